// The Windows Media output against ffmpeg on the same work: 720x576 UYVY pictures (25 of
// testsrc2, decoded once into memory and repeated, 25 frames a second) with stereo 48 kHz sound,
// handed to the output's frame path (CCoVxStreamWM_I: WriterNameSet, Init on a source giving that
// format, MediaReceive, Close) into an ASF file with wmv2 and wmav2, timed until the file is closed;
// and `ffmpeg -c:v wmv2 -c:a wmav2 -f asf` at the same bit rates on the same raw pictures and
// samples. Frames per second of both, their ratio and the frame count of each file.
//   build/bin/wm_bench [--frames N] [--runs R]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Base/VxModule.h"
#include "CoVxStreamWM_I.h"
#include "TypeLib/Quorvel.h"
#include "com/refcounted.h"
#include "win/utf.h"

namespace {
// Has ffmpeg make one second of raw picture and sound, wraps it in 25 frame objects, and times
// both encoders over that second repeated. OursRun sends the frame objects through the output's
// interfaces, while FfmpegRun reads the raw files in a separate process. Both return seconds, or
// -1 on failure, which ends the comparison. The sources and both recordings live in one temporary
// directory, which must last until the packets have been counted.
constexpr int kWidth = 720, kHeight = 576, kPictures = 25, kSamples = 1920;
// Kept as text because it is pasted into the output's parameters, the ffmpeg command and the
// report, which keeps the two bit rates equal.
constexpr const char* kVideoBitrate = "4000000";

double Seconds(std::chrono::steady_clock::time_point begin) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// FrameOf and Source::SenderFormatGet both use this, so the format announced at Init matches the
// frames that follow. The values are positional and depend on the member order of the structures;
// kWidth * 2 is the UYVY row, 1440 bytes.
VX_AV_PROPS Format() {
  VX_AV_PROPS props{};
  props.vidProps = {eVxVF_Custom, eQvCC_UYVY, kWidth, kHeight, kWidth * 2, eVxI_Progressive, 4, 3, 25.0, {}, {}};
  props.audProps = {2, 48000, 16, 0};
  return props;
}

// The object being recorded: it only tells its format (IVxObject is asked for, never called).
class Source : public CRefCounted<Source, IVxObject, IVxSender_I> {
 public:
  // E_NOTIMPL is a failure code, so a caller that comes to need one of these methods gets an
  // error, not an invented answer.
  STDMETHOD(ObjectNameSet)(BSTR) override { return E_NOTIMPL; }
  STDMETHOD(ObjectNameGet)(BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(ObjectStart)(IUnknown*) override { return E_NOTIMPL; }
  STDMETHOD(ObjectClose)() override { return E_NOTIMPL; }
  STDMETHOD(ObjectStateGet)(eVxState*) override { return E_NOTIMPL; }
  STDMETHOD(ObjectCallbackSet)(IVxCallback*, LONGLONG) override { return E_NOTIMPL; }
  STDMETHOD(ObjectCallbackSetFunc)(LONGLONG, LONGLONG, LONGLONG) override { return E_NOTIMPL; }
  STDMETHOD(ObjectCommandExecute)(BSTR, BSTR, IUnknown*, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(ObjectVirtualSourceCreate)(LONG, BSTR, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(ObjectFrameGet)(IVxFrame**, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(ObjectGetInternal)(BSTR, IUnknown**) override { return E_NOTIMPL; }
  STDMETHOD(SenderChannelAdd)(IUnknown*, BSTR, BSTR, INT*) override { return E_NOTIMPL; }
  STDMETHOD(SenderChannelRemove)(BSTR) override { return E_NOTIMPL; }
  STDMETHOD(SenderChannelGetCount)(INT*) override { return E_NOTIMPL; }
  STDMETHOD(SenderChannelGetByIndex)(INT, BSTR*, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(SenderNameGet)(BSTR*) override { return E_NOTIMPL; }
  // Either pointer may be null when the caller wants just the other format.
  STDMETHOD(SenderFormatGet)(VX_VID_PROPS* video, VX_AUD_PROPS* audio) override {
    const VX_AV_PROPS props = Format();
    if (video) *video = props.vidProps;
    if (audio) *audio = props.audProps;
    return S_OK;
  }
  STDMETHOD(SenderCallbackAdd)(IUnknown*, LONGLONG) override { return E_NOTIMPL; }
  STDMETHOD(SenderCallbackRemove)(IUnknown*) override { return E_NOTIMPL; }
  // S_FALSE passes a SUCCEEDED test, unlike the E_NOTIMPL of the other stubs, yet can be told from
  // S_OK.
  STDMETHOD(ProxySetSyncSource)(IUnknown*) override { return S_FALSE; }
  STDMETHOD(SenderNameRegister)(BSTR*, INT) override { return E_NOTIMPL; }
  STDMETHOD(SenderObjectRegister)(INT) override { return E_NOTIMPL; }

 private:
  // The constructor is private, so the base needs friendship to build the object; OursRun obtains
  // it through Source::Make.
  friend CRefCounted;
  Source() = default;
};

// The vectors must hold a full frame: 1440 * 576 = 829440 bytes of picture and 1920 * 4 = 7680
// bytes of sound. A factory failure shows as an empty pointer, which main tests.
CComPtr<IUnknown> FrameOf(const std::vector<char>& picture, const std::vector<char>& sound) {
  VX_AV_PROPS props = Format();
  CComPtr<IUnknown> frame;
  QvFactory_Get()->QvFrameCreateFromMem(&props, static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(picture.data())),
                                        kSamples, static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(sound.data())),
                                        &frame, nullptr);
  return frame;
}

// Each pass over the pictures continues the time line.
void FrameTimeSet(IUnknown* frame, LONGLONG index) {
  // The pointer is null if the frame lacks this interface, and its time is then left as it was.
  CComQIPtr<IVxFrame> vx(frame);
  VX_TIME time{};
  // Times are in units of 100 ns, so 400000 is the 40 ms of one frame. Index 30 runs from 12000000
  // to 12400000, where index 31 begins.
  time.rtStartTime = index * 400000;
  time.rtEndTime = time.rtStartTime + 400000;
  time.tcFrame.eTCFlags = eVxTCF_Invalid;
  if (vx) vx->FrameTimeSet(&time);
}

// The video packets of a file, by ffprobe; -1 when it cannot be read.
long FrameCount(const std::string& file) {
  // -count_packets reads through the stream instead of relying on a header, and csv=p=0 prints the
  // bare number that fscanf expects.
  const std::string cmd =
      "ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 '" + file + "'";
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return -1;
  long count = -1;
  // If ffprobe prints no number, nothing is converted and the result stays -1.
  if (std::fscanf(pipe, "%ld", &count) != 1) count = -1;
  pclose(pipe);
  return count;
}

// One recording through the output; seconds, or -1.
double OursRun(const std::vector<CComPtr<IUnknown>>& frames, int loops, const std::string& out) {
  CComPtr<IUnknown> held;
  if (FAILED(CCoVxStreamWM_I::Create(&held.p))) return -1;
  // Three interfaces of the same object: one starts and closes it, one takes the file name and
  // parameters, one takes the frames.
  CComQIPtr<IVxObject_I> object(held);
  CComQIPtr<IVxWriter> named(held);
  CComQIPtr<IVxReceiver_I> receiver(held);
  const std::u16string params = corvane::win::ToUtf16(std::string("live=false video::codec='Windows Media Video 8' ") +
                                                       "video::b=" + kVideoBitrate +
                                                       " audio::codec='Windows Media Audio 9.2' audio::b=128000");
  // The name and parameters are given before Init and before the clock starts.
  if (FAILED(named->WriterNameSet(CComBSTR(corvane::win::ToUtf16(out).c_str()), CComBSTR(params.c_str())))) return -1;
  CComPtr<Source> source = Source::Make();
  const auto begin = std::chrono::steady_clock::now();
  // Source inherits from two interfaces, so converting it straight to IUnknown would be ambiguous;
  // the cast picks one path.
  if (FAILED(object->Init(static_cast<IVxObject*>(source.p)))) return -1;
  LONGLONG index = 0;
  for (int loop = 0; loop < loops; ++loop)
    for (const CComPtr<IUnknown>& frame : frames) {
      // The same 25 objects go round in each pass, so their times are rewritten before every
      // hand-over. index is not reset: the second pass starts at 25, one second in.
      FrameTimeSet(frame, index++);
      if (FAILED(receiver->MediaReceive(nullptr, nullptr, frame))) return -1;
    }
  object->Close();
  return Seconds(begin);
}

double FfmpegRun(const std::string& video, const std::string& audio, int loops, const std::string& out) {
  // -stream_loop counts the extra passes, so 10 loops need 9 and a single loop needs 0. As an
  // input option it has to precede each -i, hence its two uses in the command.
  const std::string loop = " -stream_loop " + std::to_string(loops - 1);
  const std::string cmd = "ffmpeg -nostdin -v error -y" + loop + " -f rawvideo -pix_fmt uyvy422 -s 720x576 -r 25 -i '" +
                          video + "'" + loop + " -f s16le -ar 48000 -ac 2 -i '" + audio +
                          "' -map 0:v -map 1:a -c:v wmv2 -b:v " + kVideoBitrate + " -c:a wmav2 -b:a 128k -f asf '" + out +
                          "'";
  // This span also covers starting the ffmpeg process and reading the raw files.
  const auto begin = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) return -1;
  return Seconds(begin);
}

}  // namespace

int main(int argc, char** argv) {
  int wanted = 250, runs = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--frames") wanted = std::max(1, std::atoi(argv[i + 1]));
    if (arg == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
  }
  // Rounds up to whole passes: 250 frames give 10 loops, while 260 give 11 and so 275 frames.
  const int loops = (wanted + kPictures - 1) / kPictures;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // The process id keeps benches running at the same time out of each other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("wm_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string video = (dir / "source.uyvy").string(), audio = (dir / "source.pcm").string();
  if (std::system(("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=720x576:rate=25 -frames:v 25 -pix_fmt "
                   "uyvy422 -f rawvideo '" + video + "' -f lavfi -i sine=sample_rate=48000 -t 1 -ac 2 -f s16le '" +
                   audio + "'")
                      .c_str()) != 0) {
    std::fprintf(stderr, "ffmpeg could not make the source\n");
    return 1;
  }
  std::ifstream pictures(video, std::ios::binary), sounds(audio, std::ios::binary);
  // These hold the bytes whose addresses FrameOf passes on. Growing the outer vector moves the
  // inner ones but not their storage, so the addresses stay valid.
  std::vector<std::vector<char>> pictureData, soundData;
  std::vector<CComPtr<IUnknown>> frames;
  for (int n = 0; n < kPictures; ++n) {
    pictureData.emplace_back(static_cast<size_t>(kWidth) * 2 * kHeight);
    // 1920 samples are 48000 / 25, one frame's share; 4 bytes cover two 16-bit channels.
    soundData.emplace_back(kSamples * 4);
    pictures.read(pictureData.back().data(), static_cast<std::streamsize>(pictureData.back().size()));
    sounds.read(soundData.back().data(), static_cast<std::streamsize>(soundData.back().size()));
    frames.push_back(FrameOf(pictureData.back(), soundData.back()));
    if (!frames.back()) {
      std::fprintf(stderr, "the frame factory made no frame\n");
      return 1;
    }
  }
  std::printf("%d frames of 720x576 at 25 fps, wmv2 %s bit/s and wmav2 128 kbit/s, %d runs each\n", loops * kPictures,
              kVideoBitrate, runs);
  double ours = 1e9, theirs = 1e9;
  for (int run = 0; run < runs; ++run) {
    // Each run writes to the same two names, so the packet counts printed later belong to the last
    // run, while the times are the fastest.
    const double a = OursRun(frames, loops, (dir / "ours.wmv").string());
    const double b = FfmpegRun(video, audio, loops, (dir / "ffmpeg.wmv").string());
    if (a < 0 || b < 0) {
      std::fprintf(stderr, "a run failed (ours %.3f, ffmpeg %.3f)\n", a, b);
      return 1;
    }
    ours = std::min(ours, a);
    theirs = std::min(theirs, b);
  }
  const double count = loops * kPictures;
  std::printf("WM output : %.3f s (%.1f fps), %ld frames in the file\n", ours, count / ours,
              FrameCount((dir / "ours.wmv").string()));
  std::printf("ffmpeg    : %.3f s (%.1f fps), %ld frames in the file\n", theirs, count / theirs,
              FrameCount((dir / "ffmpeg.wmv").string()));
  // Both sides handle the same number of frames, so the ratio of speeds is the inverse ratio of
  // times: 2 s against ffmpeg's 4 s gives 2.00.
  std::printf("ratio (WM output / ffmpeg): frames per second %.2f\n", theirs / ours);
  // The frames are COM objects and are released before CoUninitialize.
  frames.clear();
  std::filesystem::remove_all(dir);
  CoUninitialize();
  return 0;
}
