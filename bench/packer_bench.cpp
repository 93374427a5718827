// The packer on the real clock while every core is busy: a producer delivers frames (and their
// audio) at the output rate with a random jitter, the packer paces them out on its own thread, and
// the output times are compared with the ideal frame grid.
//
//   build/bin/packer_bench [--seconds S] [--fps F] [--load THREADS] [--jitter MS] [--no-audio]
//                          [--priority P] [--realtime]
//
// The packer thread asks for the Windows thread priority P (15, time-critical, by default);
// --realtime turns on the setting CORVANE_REALTIME_THREADS, which lets the highest and the
// time-critical priorities take the real-time class. Reports how the packer thread is really
// scheduled, the median, 99th percentile and maximum deviation of output frame times from the grid,
// and the number of duplicated (repeated) and skipped frames at output and of frames dropped at
// input.
#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include "Base/VxModule.h"
#include "BenchThreads.h"
#include "Quorvel/QvPacker2.h"
#include "XML/XMLProps.h"

namespace {

LONGLONG Now100ns() {
  LARGE_INTEGER counter{}, frequency{};
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  return static_cast<LONGLONG>(static_cast<double>(counter.QuadPart) * 1e7 / static_cast<double>(frequency.QuadPart));
}

struct Sent {
  LONGLONG slot;
  LONGLONG time;
  LONG flags;
};

struct Recorder {
  std::mutex lock;
  std::vector<Sent> sent;
};

INT Callback(void* user, IQvFrame* frame, LONGLONG value, LPCWSTR) {
  if (!frame) return 0;
  auto* recorder = static_cast<Recorder*>(user);
  const LONGLONG now = Now100ns();
  VX_TIME time{};
  frame->QvTimeGet(&time);
  std::lock_guard guard(recorder->lock);
  recorder->sent.push_back({value, now, time.eFFlags});
  return 0;
}

// The frame factory: the process's one, else straight from the runtime module beside the program
// (a bench has no manifest).
IQvFactory* Factory() {
  static IQvFactory* factory = [] {
    IQvFactory* f = QvFactory_Get();
    if (!f) {
      void* made = nullptr;
      if (SUCCEEDED(ModuleObjectCreate(u"libs/Corvane.Runtime.dll", CLSID_QvFactory, &made)))
        f = static_cast<IQvFactory*>(made);
    }
    return f;
  }();
  return factory;
}

CComPtr<IQvFrame> MakeFrame(double fps) {
  VX_AV_PROPS props{};
  props.vidProps.fccType = eQvCC_UYVY;
  props.vidProps.nWidth = 64;
  props.vidProps.nHeight = 36;
  props.vidProps.dblRate = fps;
  props.vidProps.eInterlace = eVxI_Progressive;
  CComPtr<IUnknown> made;
  CComPtr<IQvFrame> frame;
  IQvFactory* factory = Factory();
  if (factory && SUCCEEDED(factory->QvFrameCreateFromMem(&props, 0, 0, 0, &made, nullptr)) && made)
    made->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(&frame));
  return frame;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 60;
  double fps = 50;
  unsigned load = std::max(1u, std::thread::hardware_concurrency());
  double jitterMs = 4;
  bool audio = true;
  INT priority = THREAD_PRIORITY_TIME_CRITICAL;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--seconds" && hasValue) seconds = std::atof(argv[++i]);
    else if (arg == "--fps" && hasValue) fps = std::atof(argv[++i]);
    else if (arg == "--load" && hasValue) load = static_cast<unsigned>(std::atoi(argv[++i]));
    else if (arg == "--jitter" && hasValue) jitterMs = std::atof(argv[++i]);
    else if (arg == "--no-audio") audio = false;
    else if (arg == "--priority" && hasValue) priority = std::atoi(argv[++i]);
    else if (arg == "--realtime") setenv("CORVANE_REALTIME_THREADS", "1", 1);
    else {
      std::fprintf(stderr,
                   "usage: %s [--seconds S] [--fps F] [--load THREADS] [--jitter MS] [--no-audio] [--priority P] "
                   "[--realtime]\n",
                   argv[0]);
      return 2;
    }
  }
  if (!(fps > 0) || !(seconds > 0)) return 2;
  if (!Factory()) {
    std::fprintf(stderr, "no frame factory (Corvane.Runtime) found\n");
    return 1;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);

  CoreLoad busy(load);  // every core busy

  Recorder recorder;
  XMLNodePtr props = XMLParse::XMLNodeNew(u"m-props");
  XMLParse::PropsIntSet(props, u"packer.thread_priority", &priority, true, false);
  auto* packer = new QvPacker2;
  packer->AddRef();
  {
    XMLParse::XMLPropsRoot root(props);
    packer->Init(root, &Callback, &recorder);
  }

  // The producer: one frame (and its audio) per period, each late or early by up to the jitter.
  const LONGLONG period = static_cast<LONGLONG>(1e7 / fps + 0.5);
  const LONGLONG frames = static_cast<LONGLONG>(seconds * fps + 0.5);
  const VX_AUD_PROPS audProps{2, 48000, 16, 0};
  const LONG samples = static_cast<LONG>(48000 / fps);
  std::vector<SHORT> pcm(static_cast<size_t>(samples) * 2, 100);
  std::mt19937 random(12345);
  std::uniform_int_distribution<LONGLONG> jitter(-static_cast<LONGLONG>(jitterMs * 10000),
                                                 static_cast<LONGLONG>(jitterMs * 10000));
  const LONGLONG start = Now100ns();
  std::vector<Scheduling> raised;
  bool looked = false;
  for (LONGLONG i = 0; i < frames; ++i) {
    if (!looked && i >= std::min<LONGLONG>(frames - 1, static_cast<LONGLONG>(fps))) {
      raised = RaisedThreads();  // a second in, the packer thread has applied its priority
      looked = true;
    }
    const LONGLONG due = start + i * period + jitter(random);
    for (LONGLONG now = Now100ns(); now < due; now = Now100ns()) {
      const LONGLONG ms = (due - now) / 10000;
      if (ms > 1)
        Sleep(static_cast<DWORD>(ms - 1));
      else
        std::this_thread::yield();
    }
    CComPtr<IQvFrame> frame = MakeFrame(fps);
    VX_TIME time{};
    time.rtStartTime = i * period;
    time.rtEndTime = (i + 1) * period;
    frame->QvTimeSet(&time);
    if (audio) {
      VX_AUD_PROPS p = audProps;
      packer->Audio_Put(100000, &p, reinterpret_cast<BYTE*>(pcm.data()),
                        static_cast<DWORD>(pcm.size() * sizeof(SHORT)));
    }
    packer->QvPacker_PutVideo(frame, fps);
  }
  const LONGLONG producerEnd = Now100ns();
  Sleep(200);
  const INT skipIn = packer->SkipInGet();
  const INT dupOut = packer->DupOutGet();
  packer->ThreadStop();
  busy.Stop();
  packer->Reset();
  packer->Release();

  // Frames sent while input came in; the first slot goes out at once by design, one period ahead of
  // the grid that starts with slot 1, and is left out.
  std::vector<Sent> sent;
  {
    std::lock_guard guard(recorder.lock);
    for (const Sent& s : recorder.sent)
      if (s.slot > 0 && s.time <= producerEnd) sent.push_back(s);
  }
  if (sent.size() < 2) {
    std::fprintf(stderr, "too few frames sent (%zu)\n", sent.size());
    return 1;
  }
  // The grid: slot s at origin + s x period; the origin is the median of the sent frames' offsets.
  const double d = 1e7 / fps;
  std::vector<double> offsets;
  for (const Sent& s : sent) offsets.push_back(static_cast<double>(s.time) - static_cast<double>(s.slot) * d);
  const double origin = Percentile(offsets, 0.5);
  std::vector<double> deviations;
  size_t repeated = 0, skipped = 0;
  for (size_t i = 0; i < sent.size(); ++i) {
    deviations.push_back(std::fabs(offsets[i] - origin) / 10.0);  // microseconds
    if (sent[i].flags & eQvF_AddedFrame) ++repeated;
    if (sent[i].flags & eQvF_SkippedFrame) ++skipped;
  }
  std::printf("packer_bench: %.0f fps, %.1f s, %u busy threads, jitter +-%.1f ms, audio %s\n", fps, seconds, load,
              jitterMs, audio ? "on" : "off");
  const char* setting = std::getenv("CORVANE_REALTIME_THREADS");
  std::printf("  packer thread priority %d, real-time setting %s: ", priority,
              setting && *setting && std::strcmp(setting, "0") ? "on" : "off");
  if (raised.empty()) {
    std::printf("%s\n",
                priority == THREAD_PRIORITY_NORMAL ? "normal, nothing to apply" : "not applied (recorded only)");
  } else {
    std::printf("applied:");
    for (const Scheduling& s : raised) std::printf(" %s", Describe(s).c_str());
    std::printf("\n");
  }
  std::printf("  frames in: %" PRId64 "  frames out: %zu  slots: %" PRId64 "..%" PRId64 "\n", frames, sent.size(),
              sent.front().slot, sent.back().slot);
  std::printf("  deviation from the grid: median %.1f us  p99 %.1f us  max %.1f us\n", Percentile(deviations, 0.5),
              Percentile(deviations, 0.99), Percentile(deviations, 1.0));
  std::printf("  duplicated frames out: %zu  skipped at output: %zu  dropped at input: %d"
              "  (queue found empty %d times, input end included)\n",
              repeated, skipped, skipIn, dupOut);
  CoUninitialize();
  return 0;
}
