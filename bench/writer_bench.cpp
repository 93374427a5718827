// The encoder module against ffmpeg on the same work: 1080i25 UYVY pictures (25 of testsrc2,
// repeated) with stereo 48 kHz sound, encoded to H.264 and AAC in MP4 through the module's class
// VxWriterFFM driven as the writer drives it (WriterNameSet, Init, MediaReceive of frames of the
// frame factory, Close), and by `ffmpeg` reading the same raw pictures and samples with the same
// settings; times, their ratio and the processor time each took.
//   build/bin/writer_bench [--loops L] [--runs R] [--codec h264|mpeg2video|prores]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Base/VxModule.h"
#include "TypeLib/Internal.h"
#include "TypeLib/Quorvel.h"
#include "TypeLib/TESSALYLib.h"
#include "atlbase.h"
#include "win/utf.h"
#include "windows.h"

namespace {
constexpr int kWidth = 1920, kHeight = 1080, kPictures = 25, kSamples = 1920;
const CLSID kClsid = {0x6E9E7A13, 0xD43A, 0x4E1F, {0xB1, 0xCB, 0x85, 0x6B, 0x86, 0x03, 0x00, 0xDA}};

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

Codec CodecOf(const std::string& name) {
  if (name == "mpeg2video")
    return {name, "format=mxf video::codec=mpeg2video video::b=15M audio::codec=pcm_s16le",
            "-c:v mpeg2video -b:v 15M -g 25 -flags +ildct+ilme -top 1 -vf scale=interl=1,format=yuv420p -c:a pcm_s16le -f mxf"};
  if (name == "prores")
    return {name, "format=mov video::codec=prores audio::codec=pcm_s16le",
            "-c:v prores_ks -profile:v standard -flags +ildct -top 1 -pix_fmt yuv422p10le -c:a pcm_s16le -f mov"};
  return {"h264", "format=mp4 video::codec=h264 video::b=15M video::preset=veryfast audio::codec=aac audio::b=192K",
          "-c:v libx264 -preset veryfast -b:v 15M -g 25 -profile:v high -flags +ildct+ilme -x264-params tff=1 "
          "-vf scale=interl=1,format=yuv420p -c:a aac -b:a 192k -f mp4"};
}

CComPtr<IUnknown> FrameOf(const std::vector<char>& picture, const std::vector<char>& sound) {
  VX_AV_PROPS props{};
  props.vidProps.fccType = eQvCC_UYVY;
  props.vidProps.nWidth = kWidth;
  props.vidProps.nHeight = kHeight;
  props.vidProps.nRowBytes = kWidth * 2;
  props.vidProps.eInterlace = eVxI_Field1First;
  props.vidProps.nAspectX = 16;
  props.vidProps.nAspectY = 9;
  props.vidProps.dblRate = 25.0;
  props.audProps = {2, 48000, 16, 0};
  CComPtr<IUnknown> frame;
  QvFactory_Get()->QvFrameCreateFromMem(&props, static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(picture.data())),
                                        kSamples, static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(sound.data())),
                                        &frame, nullptr);
  return frame;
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

// One recording through the module; seconds, or -1.
double OursRun(const std::vector<CComPtr<IUnknown>>& frames, int loops, const Codec& codec, const std::string& out) {
  CComPtr<IVxObject_I> writer = NewWriterFFM();
  CComQIPtr<IVxWriter> named(writer);
  CComQIPtr<IVxReceiver_I> receiver(writer);
  if (!named || !receiver) return -1;
  const std::u16string params = corvane::win::ToUtf16(codec.ours + " video.buffers=8");
  if (FAILED(named->WriterNameSet(CComBSTR(corvane::win::ToUtf16(out).c_str()), CComBSTR(params.c_str())))) return -1;
  const auto begin = std::chrono::steady_clock::now();
  if (FAILED(writer->Init(nullptr))) return -1;
  for (int loop = 0; loop < loops; ++loop)
    for (const CComPtr<IUnknown>& frame : frames)
      if (receiver->MediaReceive(CComBSTR(u""), nullptr, frame) != S_OK) return -1;
  if (FAILED(writer->Close())) return -1;
  return Seconds(begin);
}

double FfmpegRun(const std::string& video, const std::string& audio, int loops, const Codec& codec,
                 const std::string& out) {
  const std::string loop = " -stream_loop " + std::to_string(loops - 1);
  const std::string cmd = "ffmpeg -nostdin -v error -y" + loop + " -f rawvideo -pix_fmt uyvy422 -s 1920x1080 -r 25 -i '" +
                          video + "'" + loop + " -f s16le -ar 48000 -ac 2 -i '" + audio + "' -map 0:v -map 1:a " +
                          codec.ffmpeg + " '" + out + "'";
  const auto begin = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) return -1;
  return Seconds(begin);
}

}  // namespace

int main(int argc, char** argv) {
  int loops = 4, runs = 3;
  std::string codecName = "h264";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--loops") loops = std::max(1, std::atoi(argv[i + 1]));
    if (arg == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    if (arg == "--codec") codecName = argv[i + 1];
  }
  const Codec codec = CodecOf(codecName);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const auto dir = std::filesystem::temp_directory_path() / ("writer_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string video = (dir / "source.uyvy").string(), audio = (dir / "source.pcm").string();
  std::printf("making %d pictures of 1080i25 UYVY and 1 s of stereo sound\n", kPictures);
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
  std::printf("%d frames of 1080i25, %s, %d runs each\n", loops * kPictures, codec.name.c_str(), runs);
  double ours = 1e9, theirs = 1e9, oursCpu = 0, theirsCpu = 0;
  for (int run = 0; run < runs; ++run) {
    const double cpu0 = CpuSeconds(RUSAGE_SELF);
    const double a = OursRun(frames, loops, codec, (dir / "ours.out").string());
    oursCpu += CpuSeconds(RUSAGE_SELF) - cpu0;
    const double cpu1 = CpuSeconds(RUSAGE_CHILDREN);
    const double b = FfmpegRun(video, audio, loops, codec, (dir / "ffmpeg.out").string());
    theirsCpu += CpuSeconds(RUSAGE_CHILDREN) - cpu1;
    if (a < 0 || b < 0) {
      std::fprintf(stderr, "a run failed (ours %.3f, ffmpeg %.3f)\n", a, b);
      return 1;
    }
    ours = std::min(ours, a);
    theirs = std::min(theirs, b);
  }
  const double frameCount = loops * kPictures;
  std::printf("VxWriterFFM: %.3f s (%.1f fps), processor %.2f s a run\n", ours, frameCount / ours, oursCpu / runs);
  std::printf("ffmpeg:      %.3f s (%.1f fps), processor %.2f s a run\n", theirs, frameCount / theirs, theirsCpu / runs);
  std::printf("ratio (VxWriterFFM / ffmpeg): time %.2f, processor %.2f\n", ours / theirs, oursCpu / theirsCpu);
  frames.clear();
  std::filesystem::remove_all(dir);
  CoUninitialize();
  return 0;
}
