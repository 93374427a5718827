// The renderer object on the simulated DekTec card, on the real clock, while every core is busy:
// 1080i50 UYVY frames are put into the renderer at 25 fps, and the card's callbacks are compared
// with the 25 Hz grid. In the same run a bare clock_nanosleep(TIMER_ABSTIME) loop at the same
// priority shows what the machine itself allows.
//
//   build/bin/render_bench [--seconds S] [--load T] [--priority P] [--realtime]
//
// The pusher, the callback watcher and the bare loop ask for the Windows thread priority P (15,
// time-critical, by default); --realtime turns on CORVANE_REALTIME_THREADS, which lets that
// priority take the real-time class. The card's callbacks are seen by a watcher that polls the
// kit's callback count every 100 us, so the figures include up to that much of polling delay.
// Repeated frames are card frames that showed the same picture as the one before (each picture put
// carries its number), missed ones the card's frames that had no picture at all. The pusher runs one
// frame ahead of the grid (the card drops its first frame), so a tick misses only when a frame
// comes more than a period late.
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>
#include <time.h>

#include "Base/VxModule.h"
#include "BenchThreads.h"
#include "CardJournal.h"
#include "CoQvRenderer.h"
#include "CoVxRender.h"
#include "DtKitControl.h"
#include "XML/XMLProps.h"

namespace {

constexpr long long kSerial = 1234567;
constexpr int kPort = 1;
constexpr long long kPeriodNs = 40000000;  // 25 Hz
constexpr LONG kSamples = 1920;

long long NowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void SleepUntil(long long ns) {
  timespec t{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
  }
}

CComPtr<IUnknown> NumberedFrame(std::vector<BYTE>& picture, long long number) {
  static const std::vector<float> silence(2 * kSamples, 0.0f);
  std::memcpy(picture.data(), &number, sizeof number);  // a picture of its own for every frame
  VX_AV_PROPS props{};
  props.vidProps.eVideoFormat = eVxVF_HD1080_50i;
  props.vidProps.fccType = eQvCC_UYVY;
  props.vidProps.nWidth = 1920;
  props.vidProps.nHeight = 1080;
  props.vidProps.nRowBytes = 3840;
  props.vidProps.eInterlace = eVxI_Field1First;
  props.vidProps.dblRate = 25.0;
  props.audProps = VX_AUD_PROPS{2, 48000, -32, 0};
  CComPtr<IUnknown> made;
  QvFactory_Get()->QvFrameCreateFromMem(&props, reinterpret_cast<LONGLONG>(picture.data()), kSamples,
                                        reinterpret_cast<LONGLONG>(silence.data()), &made.p, nullptr);
  return made;
}

// Deviations (us) of event times from the best-fitting grid of the period (origin: the median).
std::vector<double> GridDeviations(const std::vector<long long>& times) {
  std::vector<double> offsets, out;
  for (size_t i = 0; i < times.size(); ++i)
    offsets.push_back(static_cast<double>(times[i] - times.front()) - static_cast<double>(i) * kPeriodNs);
  const double origin = Percentile(offsets, 0.5);
  for (double o : offsets) out.push_back(std::fabs(o - origin) / 1000.0);
  return out;
}

void PrintRow(const char* what, const std::vector<double>& d) {
  std::printf("  %s: p50 %.1f us  p99 %.1f us  max %.1f us  (%zu)\n", what, Percentile(d, 0.5), Percentile(d, 0.99),
              Percentile(d, 1.0), d.size());
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 20;
  unsigned load = std::max(1u, std::thread::hardware_concurrency());
  INT priority = THREAD_PRIORITY_TIME_CRITICAL;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--seconds" && hasValue) seconds = std::atof(argv[++i]);
    else if (arg == "--load" && hasValue) load = static_cast<unsigned>(std::atoi(argv[++i]));
    else if (arg == "--priority" && hasValue) priority = std::atoi(argv[++i]);
    else if (arg == "--realtime") setenv("CORVANE_REALTIME_THREADS", "1", 1);
    else {
      std::fprintf(stderr, "usage: %s [--seconds S] [--load THREADS] [--priority P] [--realtime]\n", argv[0]);
      return 2;
    }
  }
  if (!(seconds > 0)) return 2;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (!QvFactory_Get()) {
    std::fprintf(stderr, "no frame factory (Corvane.Runtime) found\n");
    return 1;
  }
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("render_bench." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path record = dir / "card.nut";
  std::string error;
  if (!DtKit::DtKitConfigure("{\"clock\":\"real\",\"cards\":[{\"category\":0,\"serial\":1234567,\"type\":2154,"
                             "\"subtype\":0,\"channels\":[{\"index\":0,\"port\":1,\"out\":true,\"output\":{\"record\":\"" +
                                 record.string() + "\",\"record_video\":false}}]}]}",
                             &error)) {
    std::fprintf(stderr, "kit: %s\n", error.c_str());
    return 1;
  }
  CCoVxRender::RendererMakeSet([](const XMLNodePtr& tree, IQvDevice** out) {
    XMLParse::PropsStringSet(tree, u"devices.enabled", u"DeckTek", true, false);
    XMLParse::PropsStringSet(tree, u"webrtc.enabled", u"false", true, false);
    XMLParse::PropsStringSet(tree, u"object.hook_quit", u"false", true, false);
    return CCoQvRenderer::CreateForTree(tree, out);
  });
  CComObject<CCoVxRender>* made = nullptr;
  if (FAILED(CComObject<CCoVxRender>::CreateInstance(&made))) return 1;
  CComPtr<IVxObject> object(made);
  if (FAILED(object->ObjectStart(nullptr))) {
    std::fprintf(stderr, "the renderer did not start\n");
    return 1;
  }
  CComQIPtr<IVxReceiver> receiver(object);

  CoreLoad busy(load);  // every core busy

  const long long frames = static_cast<long long>(seconds * 25 + 0.5);
  const long long start = NowNs() + 100000000;
  std::vector<long long> callbacks, bare;
  std::atomic<bool> pushed{false};
  std::thread pusher([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    SetThreadPriority(GetCurrentThread(), priority);
    std::vector<BYTE> picture(static_cast<size_t>(3840) * 1080, 0x80);
    // Frames 0 and 1 go at once: the card drops the first, which switches its standard, and so
    // keeps one frame in hand from the start, as a playout that pre-rolls one frame does. Without
    // it the card's ticks start at a random phase to the puts, and a put later than that phase
    // (a few ms at an unlucky start) leaves a tick without a picture.
    for (long long i = 0; i < frames; ++i) {
      SleepUntil(start + std::max(0LL, i - 1) * kPeriodNs);
      receiver->ReceiverPutFrame(nullptr, NumberedFrame(picture, i));
    }
    pushed = true;
    CoUninitialize();
  });
  std::thread watcher([&] {
    SetThreadPriority(GetCurrentThread(), priority);
    long long seen = DtKit::DtKitCallbacks(kSerial, kPort);
    for (long long next = NowNs(); !pushed.load(); next += 100000) {
      SleepUntil(next);
      const long long now = DtKit::DtKitCallbacks(kSerial, kPort);
      if (now != seen) callbacks.push_back(NowNs()), seen = now;
    }
  });
  std::thread loop([&] {
    SetThreadPriority(GetCurrentThread(), priority);
    for (long long i = 0; i < frames; ++i) {
      const long long due = start + i * kPeriodNs + kPeriodNs / 2;
      SleepUntil(due);
      bare.push_back(NowNs() - due);
    }
  });
  Sleep(1500);
  const std::vector<Scheduling> raised = RaisedThreads();
  pusher.join();
  watcher.join();
  loop.join();
  const DtKit::DtKitVideoTraffic traffic = DtKit::DtKitOutputTraffic(kSerial, kPort);
  object->ObjectClose();
  busy.Stop();
  object.Release();
  DtKit::DtKitConfigure("");

  const bench::CardTicks ticks = bench::CardFrames(record.string() + ".md5");
  std::vector<double> bareUs;
  for (long long late : bare) bareUs.push_back(static_cast<double>(late) / 1000.0);
  // The first callbacks run while the card switches to the standard: the grid starts a second in.
  std::vector<long long> steady(callbacks.begin() + std::min<size_t>(callbacks.size(), 25), callbacks.end());
  const std::vector<double> cardUs = GridDeviations(steady);

  std::printf("render_bench: 1080i50 UYVY at 25 fps, %.1f s, %u busy threads\n", seconds, load);
  const char* setting = std::getenv("CORVANE_REALTIME_THREADS");
  std::printf("  priority %d, real-time setting %s; threads with their own scheduling:\n", priority,
              setting && *setting && std::strcmp(setting, "0") ? "on" : "off");
  for (const Scheduling& s : raised) std::printf("    %s\n", Describe(s).c_str());
  if (raised.empty()) std::printf("    none\n");
  PrintRow("card callbacks from the 25 Hz grid", cardUs);
  PrintRow("bare clock_nanosleep lateness   ", bareUs);
  const double p99Bare = Percentile(bareUs, 0.99);
  std::printf("  p99 ratio card/bare: %.2f\n", p99Bare > 0 ? Percentile(cardUs, 0.99) / p99Bare : 0.0);
  std::printf("  frames put: %" PRId64 "  card frames: %zu  repeated: %zu  missed: %zu\n",
              static_cast<int64_t>(frames), ticks.frames, ticks.repeated, ticks.unfilled);
  std::printf("  card ticks that played the frame's own picture: %lld, that cleared the card's buffers: %lld\n",
              traffic.lent, traffic.clears);
  std::filesystem::remove_all(dir);
  CoUninitialize();
  return 0;
}
