// The writer against ffmpeg on the same work: 1080i50 UYVY pictures (25 of testsrc2, decoded once
// into memory and repeated, 25 frames a second, top field first) with stereo 48 kHz sound, pushed
// into a writer object (VxWriter, by its class identifier) as fast as it takes them (non-live
// frames: nothing is dropped) and recorded to MP4 with H.264 (libx264 at the preset and bitrate
// given, interlaced) and AAC, timed until the writer closed its file; and `ffmpeg` encoding the same
// raw pictures and samples with the same settings. Frames per second of both, their ratio and the
// frame count of each file. With --module the encoder module's class VxWriterFFM is driven
// directly instead of the writer (WriterNameSet, Init, MediaReceive, Close); --codec mpeg2video or
// prores compares those codecs. With --live 1 both sides take the frames at their pace, 25 a second
// (the writer's frames handed over on that clock, ffmpeg reading with -re), and the processor cores
// of each over the recording are compared instead of the speed.
//   build/bin/writer_bench [--frames N] [--preset P] [--bitrate B] [--runs R] [--codec C] [--module 1]
//                          [--live 1]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Base/VxModule.h"
#include "TypeLib/Internal.h"
#include "TypeLib/Quorvel.h"
#include "TypeLib/TESSALYLib.h"
#include "WriterBenchFrames.h"
#include "atlbase.h"
#include "win/utf.h"
#include "windows.h"

namespace {
using namespace writer_bench;
constexpr int kPictures = 25;
constexpr int kRate = 25;
const CLSID kClsid = {0x6E9E7A13, 0xD43A, 0x4E1F, {0xB1, 0xCB, 0x85, 0x6B, 0x86, 0x03, 0x00, 0xDA}};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double Seconds(std::chrono::steady_clock::time_point begin) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

double CpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Codec {
  std::string name, ours, ffmpeg;
};

Codec CodecOf(const std::string& name, const std::string& preset, const std::string& bitrate) {
  if (name == "mpeg2video")
    return {name, "format=mxf video::codec=mpeg2video video::b=15M audio::codec=pcm_s16le",
            "-c:v mpeg2video -b:v 15M -g 25 -flags +ildct+ilme -top 1 -vf scale=interl=1,format=yuv420p -c:a pcm_s16le -f mxf"};
  if (name == "prores")
    return {name, "format=mov video::codec=prores audio::codec=pcm_s16le",
            "-c:v prores_ks -profile:v standard -flags +ildct -top 1 -pix_fmt yuv422p10le -c:a pcm_s16le -f mov"};
  return {"h264",
          "format=mp4 video::codec=h264 video::b=" + bitrate + " video::preset=" + preset +
              " audio::codec=aac audio::b=192K",
          "-c:v libx264 -preset " + preset + " -b:v " + bitrate +
              " -g 25 -profile:v high -flags +ildct+ilme -x264-params tff=1 "
              "-vf scale=interl=1,format=yuv420p -c:a aac -b:a 192k -f mp4"};
}

CComPtr<IVxObject_I> NewWriterFFM() {
  HMODULE module = LoadLibraryW(u"Corvane.WriterFFM.x64.dll");
  auto get = module ? reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(GetProcAddress(module, "DllGetClassObject"))
                    : nullptr;
  CComPtr<IClassFactory> factory;
  CComPtr<IVxObject_I> object;
  if (get && SUCCEEDED(get(kClsid, IID_IClassFactory, reinterpret_cast<void**>(&factory.p))))
    factory->CreateInstance(nullptr, IID_IVxObject_I, reinterpret_cast<void**>(&object.p));
  return object;
}

// One recording through a writer object: created, given the destination, started without a
// source (the encoder sizes itself from the first frame), fed every frame and closed, which drains
// its queue and closes the file. Seconds, or -1.
// Hands frame `index` over at its time on the frame clock that starts at `begin`, when paced.
void PaceTo(bool paced, std::chrono::steady_clock::time_point begin, int index) {
  if (paced) std::this_thread::sleep_until(begin + std::chrono::milliseconds(1000 / kRate) * index);
}

double WriterRun(const std::vector<CComPtr<IUnknown>>& frames, int loops, const Codec& codec, const std::string& out,
                 bool paced) {
  CComPtr<IVxObject> writer;
  if (FAILED(CoCreateInstance(CLSID_VxWriter, nullptr, CLSCTX_ALL, IID_IVxObject, reinterpret_cast<void**>(&writer.p))))
    return -1;
  CComQIPtr<IVxProps> props(writer);
  CComQIPtr<IVxWriter> named(writer);
  CComQIPtr<IVxReceiver> receiver(writer);
  if (!props || !named || !receiver) return -1;
  props->PropsSet(CComBSTR(u"config.save"), CComBSTR(u"false"));
  props->PropsSet(CComBSTR(u"writer.close_timeout"), CComBSTR(u"0"));  // the close drains the whole queue
  const std::u16string params = corvane::win::ToUtf16(codec.ours + " video.buffers=8");
  if (FAILED(named->WriterNameSet(CComBSTR(corvane::win::ToUtf16(out).c_str()), CComBSTR(params.c_str())))) return -1;
  const auto begin = std::chrono::steady_clock::now();
  if (FAILED(writer->ObjectStart(nullptr))) return -1;
  int index = 0;
  for (int loop = 0; loop < loops; ++loop)
    for (const CComPtr<IUnknown>& frame : frames) {
      PaceTo(paced, begin, index++);
      if (FAILED(receiver->ReceiverPutFrame(nullptr, frame))) return -1;
    }
  if (FAILED(writer->ObjectClose())) return -1;
  return Seconds(begin);
}

// The video packets of a file, by ffprobe; -1 when it cannot be read.
long FrameCount(const std::string& file) {
  std::string cmd = "ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 '" +
                    file + "'";
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return -1;
  long count = -1;
  if (std::fscanf(pipe, "%ld", &count) != 1) count = -1;
  pclose(pipe);
  return count;
}

// One recording through the module; seconds, or -1.
double OursRun(const std::vector<CComPtr<IUnknown>>& frames, int loops, const Codec& codec, const std::string& out,
               bool paced) {
  CComPtr<IVxObject_I> writer = NewWriterFFM();
  CComQIPtr<IVxWriter> named(writer);
  CComQIPtr<IVxReceiver_I> receiver(writer);
  if (!named || !receiver) return -1;
  const std::u16string params = corvane::win::ToUtf16(codec.ours + " video.buffers=8");
  if (FAILED(named->WriterNameSet(CComBSTR(corvane::win::ToUtf16(out).c_str()), CComBSTR(params.c_str())))) return -1;
  const auto begin = std::chrono::steady_clock::now();
  if (FAILED(writer->Init(nullptr))) return -1;
  int index = 0;
  for (int loop = 0; loop < loops; ++loop)
    for (const CComPtr<IUnknown>& frame : frames) {
      PaceTo(paced, begin, index++);
      if (receiver->MediaReceive(CComBSTR(u""), nullptr, frame) != S_OK) return -1;
    }
  if (FAILED(writer->Close())) return -1;
  return Seconds(begin);
}

double FfmpegRun(const std::string& video, const std::string& audio, int loops, const Codec& codec,
                 const std::string& out, bool paced) {
  const std::string loop = std::string(paced ? " -re" : "") + " -stream_loop " + std::to_string(loops - 1);
  const std::string cmd = "ffmpeg -nostdin -v error -y" + loop + " -f rawvideo -pix_fmt uyvy422 -s 1920x1080 -r 25 -i '" +
                          video + "'" + loop + " -f s16le -ar 48000 -ac 2 -i '" + audio + "' -map 0:v -map 1:a " +
                          codec.ffmpeg + " '" + out + "'";
  const auto begin = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) return -1;
  return Seconds(begin);
}

}  // namespace

int main(int argc, char** argv) {
  int frameCountWanted = 100, runs = 3;
  bool module = false, live = false;
  std::string codecName = "h264", preset = "veryfast", bitrate = "15M";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--frames") frameCountWanted = std::max(1, std::atoi(argv[i + 1]));
    if (arg == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    if (arg == "--codec") codecName = argv[i + 1];
    if (arg == "--preset") preset = argv[i + 1];
    if (arg == "--bitrate") bitrate = argv[i + 1];
    if (arg == "--module") module = std::atoi(argv[i + 1]) != 0;
    if (arg == "--live") live = std::atoi(argv[i + 1]) != 0;
  }
  // Whole passes over the 25 pictures, so that ffmpeg's looped input is the same work.
  const int loops = (frameCountWanted + kPictures - 1) / kPictures;
  const Codec codec = CodecOf(codecName, preset, bitrate);
  const char* ourName = module ? "VxWriterFFM" : "VxWriter";
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const auto dir = std::filesystem::temp_directory_path() / ("writer_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string video = (dir / "source.uyvy").string(), audio = (dir / "source.pcm").string();
  std::printf("making %d pictures of 1080i50 UYVY and 1 s of stereo sound\n", kPictures);
  if (std::system(("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 25 -pix_fmt "
                   "uyvy422 -f rawvideo '" + video + "' -f lavfi -i sine=sample_rate=48000 -t 1 -ac 2 -f s16le '" +
                   audio + "'")
                      .c_str()) != 0) {
    std::fprintf(stderr, "ffmpeg could not make the source\n");
    return 1;
  }
  std::ifstream pictures(video, std::ios::binary), sounds(audio, std::ios::binary);
  std::vector<CComPtr<IUnknown>> frames;
  for (int n = 0; n < kPictures; ++n) {
    std::vector<char> picture(static_cast<size_t>(kWidth) * 2 * kHeight), sound(kSamples * 4);
    pictures.read(picture.data(), static_cast<std::streamsize>(picture.size()));
    sounds.read(sound.data(), static_cast<std::streamsize>(sound.size()));
    frames.push_back(FrameOf(picture, sound));
    if (!frames.back()) {
      std::fprintf(stderr, "the frame factory made no frame\n");
      return 1;
    }
  }
  std::printf("%d frames of 1080i50, %s (preset %s, %s), %d runs each\n", loops * kPictures, codec.name.c_str(),
              preset.c_str(), bitrate.c_str(), runs);
  double ours = 1e9, theirs = 1e9, oursCpu = 0, theirsCpu = 0;
  std::vector<double> oursCores, theirsCores;  // processor seconds a second of each run
  for (int run = 0; run < runs; ++run) {
    const double cpu0 = CpuSeconds(RUSAGE_SELF);
    const double a = module ? OursRun(frames, loops, codec, (dir / "ours.out").string(), live)
                            : WriterRun(frames, loops, codec, (dir / "ours.out").string(), live);
    const double aCpu = CpuSeconds(RUSAGE_SELF) - cpu0;
    const double cpu1 = CpuSeconds(RUSAGE_CHILDREN);
    const double b = FfmpegRun(video, audio, loops, codec, (dir / "ffmpeg.out").string(), live);
    const double bCpu = CpuSeconds(RUSAGE_CHILDREN) - cpu1;
    if (a < 0 || b < 0) {
      std::fprintf(stderr, "a run failed (ours %.3f, ffmpeg %.3f)\n", a, b);
      return 1;
    }
    oursCpu += aCpu;
    theirsCpu += bCpu;
    oursCores.push_back(aCpu / a);
    theirsCores.push_back(bCpu / b);
    if (live)
      std::printf("run %d: %s %.3f cores over %.2f s, ffmpeg -re %.3f cores over %.2f s, ratio %.2f\n", run + 1,
                  ourName, oursCores.back(), a, theirsCores.back(), b, oursCores.back() / theirsCores.back());
    ours = std::min(ours, a);
    theirs = std::min(theirs, b);
  }
  const double frameCount = loops * kPictures;
  std::printf("%-11s: %.3f s (%.1f fps), processor %.2f s a run, %ld frames in the file\n", ourName, ours,
              frameCount / ours, oursCpu / runs, FrameCount((dir / "ours.out").string()));
  std::printf("ffmpeg     : %.3f s (%.1f fps), processor %.2f s a run, %ld frames in the file\n", theirs,
              frameCount / theirs, theirsCpu / runs, FrameCount((dir / "ffmpeg.out").string()));
  std::printf("ratio (%s / ffmpeg): frames per second %.2f, processor %.2f\n", ourName, theirs / ours,
              oursCpu / theirsCpu);
  if (live)
    std::printf("live, median of %d runs: %s %.3f cores, ffmpeg -re %.3f cores, ratio %.2f\n", runs, ourName,
                Median(oursCores), Median(theirsCores), Median(oursCores) / Median(theirsCores));
  frames.clear();
  std::filesystem::remove_all(dir);
  CoUninitialize();
  return 0;
}
