// The browser side's costs: CoCEFObject from its creation to its first paint (and to its page
// loaded), and script round trips (a script sets the page's title, the title comes back) through
// Platform/Browser beside the same through the bare WebKit API. WebKit binds itself to one thread a process, so the bare run is made
// in a child process forked before anything touches WebKit.
// Then the overlay: a 1080p animated page pulled at 50 paints a second through CoCEFObject and
// composited by QvOverlayHTML onto 1080i50 UYVY frames at the output's pace, beside GStreamer's
// wpevideosrc ! videoconvert ! compositor over videotestsrc on the same page and size: frames a
// second, repeated frames, host milliseconds a frame and CPU a frame of the whole process tree.
//   build/bin/html_bench [--runs N] [--trips N] [--frames N]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wpe/fdo.h>
#include <wpe/unstable/fdo-shm.h>
#include <wpe/webkit.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base/VxModule.h"
#include "Cef.h"
#include "TypeLib/QvOverlayHTMLLib.h"
#include "TypeLib/TESSALYLib.h"
#include "com/refcounted.h"
#include "objbase.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

const char kPage[] = "data:text/html,<title>start</title><p>round trips</p>";

// ---- the bare WebKit API, in the child process ----
struct Bare {
  wpe_view_backend_exportable_fdo* exportable = nullptr;
  WebKitWebView* view = nullptr;
  GMainLoop* loop = nullptr;
  int trips = 0, done = 0;
  Clock::time_point started;
  double ms = 0;

  void Next() {
    const std::string script = "document.title='t" + std::to_string(done) + "'";
    webkit_web_view_run_javascript(view, script.c_str(), nullptr, nullptr, nullptr);
  }
};

double BareRoundTrips(int trips) {
  wpe_loader_init("libWPEBackend-fdo-1.0.so.1");
  wpe_fdo_initialize_shm();
  static Bare bare;
  bare.trips = trips;
  static const wpe_view_backend_exportable_fdo_client client = {
      nullptr, nullptr,
      [](void*, wpe_fdo_shm_exported_buffer* b) {
        wpe_view_backend_exportable_fdo_dispatch_release_shm_exported_buffer(bare.exportable, b);
        wpe_view_backend_exportable_fdo_dispatch_frame_complete(bare.exportable);
      },
      nullptr, nullptr};
  bare.exportable = wpe_view_backend_exportable_fdo_create(&client, nullptr, 320, 240);
  WebKitWebViewBackend* backend =
      webkit_web_view_backend_new(wpe_view_backend_exportable_fdo_get_view_backend(bare.exportable), nullptr, nullptr);
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  bare.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "backend", backend, "web-context", context, nullptr));
  g_signal_connect(bare.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer) {
                     if (e != WEBKIT_LOAD_FINISHED) return;
                     bare.started = Clock::now();
                     bare.Next();
                   }),
                   nullptr);
  g_signal_connect(bare.view, "notify::title", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer) {
                     const char* title = webkit_web_view_get_title(bare.view);
                     if (!title || std::string(title) != "t" + std::to_string(bare.done)) return;
                     if (++bare.done == bare.trips) {
                       bare.ms = Ms(Clock::now() - bare.started);
                       g_main_loop_quit(bare.loop);
                     } else {
                       bare.Next();
                     }
                   }),
                   nullptr);
  webkit_web_view_load_uri(bare.view, kPage);
  bare.loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(bare.loop);
  return bare.ms;
}

// Runs the bare measurement in a child; its result comes back through a pipe.
double BareInChild(int trips) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const double ms = BareRoundTrips(trips);
    if (write(fds[1], &ms, sizeof ms) != static_cast<ssize_t>(sizeof ms)) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  double ms = -1;
  if (read(fds[0], &ms, sizeof ms) != static_cast<ssize_t>(sizeof ms)) ms = -1;
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return ms;
}

// ---- Platform/Browser: a client on a manager thread of its own ----
class TitleClient : public CefClient, public CefDisplayHandler, public CefLifeSpanHandler, public CefLoadHandler,
                    public CefRenderHandler {
 public:
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }
  void OnAfterCreated(CefRefPtr<CefBrowser> b) override { Change([&] { browser = b; }); }
  void OnBeforeClose(CefRefPtr<CefBrowser>) override {
    Change([&] { browser = nullptr; });
    CefQuitMessageLoop();
  }
  void OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int) override { Change([&] { loaded = true; }); }
  void OnTitleChange(CefRefPtr<CefBrowser>, const CefString& t) override { Change([&] { title = t.ToString(); }); }
  void GetViewRect(CefRefPtr<CefBrowser>, CefRect& r) override { r = CefRect(0, 0, 320, 240); }
  void OnPaint(CefRefPtr<CefBrowser>, cef_paint_element_type_t, const RectList&, const void*, int, int) override {}

  template <class F>
  void Change(F f) {
    {
      std::lock_guard lock(m);
      f();
    }
    cv.notify_all();
  }
  template <class P>
  void Wait(P p) {
    std::unique_lock lock(m);
    cv.wait(lock, p);
  }
  std::mutex m;
  std::condition_variable cv;
  CefRefPtr<CefBrowser> browser;
  bool loaded = false;
  std::string title;
};

class BenchApp : public CefApp, public CefBrowserProcessHandler {
 public:
  explicit BenchApp(CefRefPtr<TitleClient> c) : m_client(c) {}
  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }
  void OnContextInitialized() override {
    CefWindowInfo info;
    info.SetAsWindowless(nullptr);
    CefBrowserHost::CreateBrowserSync(info, m_client, kPage, CefBrowserSettings(), nullptr, nullptr);
  }

 private:
  CefRefPtr<TitleClient> m_client;
};

double LibraryRoundTrips(int trips) {
  CefRefPtr<TitleClient> client = new TitleClient;
  std::thread manager([&] {
    CefSettings settings;
    settings.windowless_rendering_enabled = 1;
    CefInitialize(CefMainArgs(), settings, new BenchApp(client), nullptr);
    CefRunMessageLoop();
    CefShutdown();
  });
  client->Wait([&] { return client->loaded && client->browser; });
  CefRefPtr<CefFrame> frame = client->browser->GetMainFrame();
  const auto started = Clock::now();
  for (int i = 0; i < trips; ++i) {
    const std::string want = "t" + std::to_string(i);
    frame->ExecuteJavaScript("document.title='" + want + "'", "file:///", 0);
    client->Wait([&] { return client->title == want; });
  }
  const double ms = Ms(Clock::now() - started);
  client->browser->GetHost()->TryCloseBrowser();
  manager.join();
  return ms;
}

// ---- CoCEFObject: created and given HTML text, until its first paint and until that page has
// loaded. A view paint reaches the object as its statistics mode ("stat::mode" = "CPU"), which the
// bench reads through the object's property interface.
class LoadEvents : public CRefCounted<LoadEvents, IVxCallback> {
 public:
  STDMETHOD(OnEvent)(LONGLONG, BSTR, BSTR event, BSTR, IUnknown*) override {
    if (event && std::u16string_view(event) == u"on_load_end") {
      std::lock_guard lock(m);
      ++ends;
    }
    return S_OK;
  }
  STDMETHOD(OnFrame)(LONGLONG, BSTR, IUnknown*) override { return S_OK; }
  int Ends() {
    std::lock_guard lock(m);
    return ends;
  }
  std::mutex m;
  int ends = 0;
};

struct StartTimes {
  double firstPaint = -1, pageLoaded = -1;
};

bool Painted(IVxProps* props) {
  CComBSTR mode;
  return SUCCEEDED(props->PropsGet(CComBSTR(u"stat::mode"), &mode)) && mode.m_str &&
         std::u16string_view(mode.m_str) == u"CPU";
}

StartTimes ObjectStart() {
  StartTimes t;
  const auto started = Clock::now();
  CComPtr<IQvBrowser> browser;
  if (FAILED(CoCreateInstance(CLSID_CoCEFObject, nullptr, CLSCTX_INPROC_SERVER, IID_IQvBrowser,
                              reinterpret_cast<void**>(&browser.p))))
    return t;
  CComQIPtr<IVxProps> props(browser);
  CComPtr<LoadEvents> events = LoadEvents::Make();
  CComQIPtr<IVxCallback> callback(browser);
  callback->OnEvent(0, nullptr, CComBSTR(u"_set_plugin_interface_"), nullptr, static_cast<IVxCallback*>(events));
  browser->BrowserHtmlDisplay(CComBSTR(u"<p style='font-size:80px'>first page</p>"));
  // Polled every 0.2 ms: the object raises no event for a paint.
  const auto limit = started + std::chrono::seconds(10);
  while (Clock::now() < limit && (t.firstPaint < 0 || t.pageLoaded < 0)) {
    if (t.firstPaint < 0 && props && Painted(props)) t.firstPaint = Ms(Clock::now() - started);
    if (t.pageLoaded < 0 && events->Ends() >= 2) t.pageLoaded = Ms(Clock::now() - started);  // the dummy page, then ours
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  browser->BrowserClose();
  return t;
}


// ---- the overlay against GStreamer ----
const char kAnimatedPage[] =
    "<html><body style='margin:0;background:transparent;overflow:hidden'>"
    "<div id='bar' style='position:absolute;left:0;bottom:80px;width:1920px;height:160px;"
    "background:linear-gradient(90deg,rgba(0,40,120,0.85),rgba(0,120,200,0.85))'></div>"
    "<div id='box' style='position:absolute;top:100px;width:300px;height:300px;background:rgba(255,200,0,0.9);"
    "border-radius:40px'></div><p id='t' style='position:absolute;left:60px;bottom:120px;font:64px sans-serif;"
    "color:white;margin:0'>0</p><script>var n=0;function step(){n++;"
    "document.getElementById('box').style.left=(n*8%1600)+'px';document.getElementById('t').textContent='Frame '+n;"
    "requestAnimationFrame(step);}requestAnimationFrame(step);</script></body></html>";

// CPU time (user + system, seconds) of a process and all its descendants, from /proc. Processes
// that ended are kept at the last value seen, so the tree is sampled while it runs.
class TreeCpu {
 public:
  explicit TreeCpu(pid_t root) : m_root(root) {}
  void Sample() {
    std::map<pid_t, pid_t> parents;
    std::map<pid_t, double> cpu;
    if (DIR* dir = opendir("/proc")) {
      while (dirent* e = readdir(dir)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0) continue;
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::vector<std::string> fields;
        std::string field;
        for (size_t i = close + 2; i <= line.size(); ++i) {
          if (i == line.size() || line[i] == ' ') {
            fields.push_back(field);
            field.clear();
          } else {
            field += line[i];
          }
        }
        if (fields.size() < 13) continue;
        parents[pid] = static_cast<pid_t>(std::atoi(fields[1].c_str()));
        cpu[pid] = (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) / sysconf(_SC_CLK_TCK);
      }
      closedir(dir);
    }
    for (const auto& [pid, seconds] : cpu) {
      pid_t p = pid;
      for (int depth = 0; depth < 16 && p > 1 && p != m_root; ++depth) p = parents.count(p) ? parents[p] : 0;
      if (p == m_root) m_last[pid] = seconds;
    }
  }
  double Seconds() const {
    double sum = 0;
    for (const auto& [pid, seconds] : m_last) sum += seconds;
    return sum;
  }

 private:
  pid_t m_root;
  std::map<pid_t, double> m_last;
};

struct OverlayRun {
  double fps = 0, repeats = 0, hostMs = 0, cpuMs = 0;
  int frames = 0;
};

CComPtr<IQvFrame> UyvyFrame() {
  VX_AV_PROPS props{};
  props.vidProps.fccType = eQvCC_UYVY;
  props.vidProps.nWidth = 1920;
  props.vidProps.nHeight = 1080;
  props.vidProps.nRowBytes = 3840;
  props.vidProps.dblRate = 25;
  props.vidProps.eInterlace = eVxI_Field1First;
  CComPtr<IUnknown> made;
  QvFactory_Get()->QvFrameCreateFromMem(&props, 0, 0, 0, &made, nullptr);
  CComQIPtr<IQvFrame> frame(made);
  LONG size = 0;
  LONGLONG address = 0;
  frame->QvVideoGetBytes(&size, &address);
  auto* bytes = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
  for (LONG i = 0; i + 4 <= size; i += 4) bytes[i] = 128, bytes[i + 1] = 60, bytes[i + 2] = 128, bytes[i + 3] = 60;
  return CComPtr<IQvFrame>(frame.p);
}

// A checksum of the frame's rows where the page's animated box and text move.
uint64_t AnimatedRows(IQvFrame* frame) {
  LONG size = 0;
  LONGLONG address = 0;
  frame->QvVideoGetBytes(&size, &address);
  const auto* bytes = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address));
  uint64_t sum = 1469598103934665603ull;
  for (LONG row : {250, 920}) {
    for (LONG i = 0; i < 3840; ++i) sum = (sum ^ bytes[row * 3840 + i]) * 1099511628211ull;
  }
  return sum;
}

OverlayRun OverlayOurs(int frames) {
  OverlayRun run;
  CComPtr<IQvBrowser> overlay;
  if (FAILED(CoCreateInstance(CLSID_QvOverlayHTML, nullptr, CLSCTX_INPROC_SERVER, IID_IQvBrowser,
                              reinterpret_cast<void**>(&overlay.p))))
    return run;
  CComQIPtr<IVxProps> props(overlay);
  CComQIPtr<IVxPlugin> plugin(overlay);
  props->PropsSet(CComBSTR(u"dst.alpha"), CComBSTR(u"100%"));
  overlay->BrowserHtmlDisplay(CComBSTR(CefString(kAnimatedPage).c_str()));
  // Warm up: the page loaded and painting at the frame size.
  for (int i = 0; i < 50; ++i) {
    CComPtr<IQvFrame> f = UyvyFrame();
    plugin->OnMediaReceive(0, nullptr, f, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  TreeCpu cpu(getpid());
  cpu.Sample();
  const double cpuStart = cpu.Seconds();
  const auto started = Clock::now();
  double host = 0;
  uint64_t previous = 0;
  int repeats = 0;
  for (int i = 0; i < frames; ++i) {
    CComPtr<IQvFrame> f = UyvyFrame();
    const auto t0 = Clock::now();
    plugin->OnMediaReceive(0, nullptr, f, nullptr);
    host += Ms(Clock::now() - t0);
    const uint64_t sum = AnimatedRows(f);
    repeats += i > 0 && sum == previous;
    previous = sum;
    if (i % 10 == 0) cpu.Sample();
    std::this_thread::sleep_until(started + std::chrono::microseconds(40000LL * (i + 1)));  // 25 frames a second
  }
  const double seconds = Ms(Clock::now() - started) / 1000;
  cpu.Sample();
  run.frames = frames;
  run.fps = frames / seconds;
  run.repeats = 100.0 * repeats / frames;
  run.hostMs = host / frames;
  run.cpuMs = (cpu.Seconds() - cpuStart) * 1000 / frames;
  overlay->BrowserClose();
  return run;
}

// Reads what the child wrote to `fd` into `said`, waiting up to `ms`; closes `fd` (and sets it to -1)
// at its end.
void ReadSome(int& fd, std::string& said, int ms) {
  if (fd < 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return;
  }
  pollfd ready{fd, POLLIN, 0};
  if (poll(&ready, 1, ms) <= 0) return;
  char buffer[4096];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  if (got > 0) {
    said.append(buffer, static_cast<size_t>(got));
  } else {
    close(fd);
    fd = -1;
  }
}

// One run of the anchor, its messages on a pipe: the time and the process tree's CPU are taken when
// gst-launch-1.0 says that the stream has ended. What comes after is its teardown, which the figure
// leaves out as it leaves out our overlay's close; on a busy machine gst-launch-1.0 often aborts
// there (signal 6, in WebKit, as wpevideosrc lets go of its web view while the pipeline goes to
// NULL), after every frame has passed, so such a run counts.
OverlayRun OverlayGStreamerOnce(int frames) {
  OverlayRun run;
  const auto dir = std::filesystem::temp_directory_path() / ("html-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "page.html") << kAnimatedPage;
  const std::string videoFrames = std::to_string(frames), pageFrames = std::to_string(frames * 2);
  const std::string location = "location=file://" + (dir / "page.html").string();
  int messages[2];
  if (pipe2(messages, O_CLOEXEC) != 0) return run;
  const auto started = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(messages[1], STDOUT_FILENO);
    const std::string wpeBuffers = "num-buffers=" + pageFrames, testBuffers = "num-buffers=" + videoFrames;
    execlp("gst-launch-1.0", "gst-launch-1.0", "videotestsrc", testBuffers.c_str(), "!",
           "video/x-raw,format=UYVY,width=1920,height=1080,framerate=25/1", "!", "c.sink_0", "wpevideosrc",
           location.c_str(), "draw-background=false", wpeBuffers.c_str(), "!",
           "video/x-raw,width=1920,height=1080,framerate=50/1", "!", "videoconvert", "!", "c.sink_1", "compositor",
           "name=c", "!", "video/x-raw,format=UYVY", "!", "fakesink", "sync=true", nullptr);
    _exit(127);
  }
  close(messages[1]);
  int fd = messages[0];
  TreeCpu cpu(pid);
  std::string said;
  bool ended = false;
  double seconds = 0, cpuSeconds = 0;
  int status = 0;
  for (bool exited = false; !exited;) {
    cpu.Sample();
    ReadSome(fd, said, 100);
    exited = waitpid(pid, &status, WNOHANG) != 0;
    if (exited) ReadSome(fd, said, 0);  // the last lines, written just before the end
    if (!ended && said.find("Got EOS from element") != std::string::npos) {
      ended = true;
      cpu.Sample();
      seconds = Ms(Clock::now() - started) / 1000;
      cpuSeconds = cpu.Seconds();
    }
  }
  if (fd >= 0) close(fd);
  std::filesystem::remove_all(dir);
  const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!clean) {
    const std::string how = WIFSIGNALED(status) ? "by signal " + std::to_string(WTERMSIG(status))
                                                : "with status " + std::to_string(WEXITSTATUS(status));
    std::printf("GStreamer anchor: gst-launch-1.0 ended %s%s\n", how.c_str(),
                ended ? " in its teardown, after the end of the stream; its run counts" : "; its run is not counted");
  }
  if (!ended) return run;
  run.frames = frames;
  run.fps = frames / seconds;
  run.cpuMs = cpuSeconds * 1000 / frames;
  return run;
}
// A run that ends before the end of the stream gives no figure, so the anchor runs again, a few
// times at most.
OverlayRun OverlayGStreamer(int frames) {
  constexpr int kAttempts = 10;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    const OverlayRun run = OverlayGStreamerOnce(frames);
    if (run.frames) return run;
    if (attempt < kAttempts) std::printf("GStreamer anchor: run again (%d of %d)\n", attempt + 1, kAttempts);
  }
  return {};
}
}  // namespace

int main(int argc, char** argv) {
  int runs = 3, trips = 1000, frames = 250;
  for (int i = 1; i + 1 < argc; ++i) {
    if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--trips")) trips = std::max(1, std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--frames")) frames = std::max(10, std::atoi(argv[++i]));
  }
  const OverlayRun gst = OverlayGStreamer(frames);
  std::vector<double> bare, ours;
  for (int r = 0; r < runs; ++r) bare.push_back(BareInChild(trips));
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  std::vector<double> paints, loads;
  for (int r = 0; r < runs; ++r) {
    const StartTimes t = ObjectStart();
    paints.push_back(t.firstPaint);
    loads.push_back(t.pageLoaded);
  }
  for (int r = 0; r < runs; ++r) ours.push_back(LibraryRoundTrips(trips));
  const OverlayRun overlay = OverlayOurs(frames);
  CoUninitialize();

  const double b = Median(bare), o = Median(ours);
  std::printf("CoCEFObject start to its first paint: %.1f ms (median of %d, first run %.1f ms; goal: under 1000 ms)\n",
              Median(paints), runs, paints.front());
  std::printf("CoCEFObject start to its HTML page loaded: %.1f ms (median of %d)\n", Median(loads), runs);
  std::printf("%d script round trips: Platform/Browser %.1f ms (%.1f us each), bare WebKit %.1f ms (%.1f us each)\n",
              trips, o, o * 1000 / trips, b, b * 1000 / trips);
  std::printf("ratio Platform/Browser / bare WebKit: %.2f (goal: at most 1.50)\n", b > 0 ? o / b : 0.0);
  std::printf("overlay, %d frames of 1080i50 UYVY with a 1080p animated page: QvOverlayHTML %.2f frames a second (goal 25, "
              "50 fields), %.1f%% repeated, "
              "%.2f host ms a frame, %.2f CPU ms a frame (process tree)\n",
              overlay.frames, overlay.fps, overlay.repeats, overlay.hostMs, overlay.cpuMs);
  if (!gst.frames) {
    std::printf("GStreamer wpevideosrc ! videoconvert ! compositor over videotestsrc: no run ended well, no figure "
                "and no ratio\n");
    return 1;
  }
  std::printf("GStreamer wpevideosrc ! videoconvert ! compositor over videotestsrc: %.2f frames a second, %.2f CPU ms "
              "a frame\n",
              gst.fps, gst.cpuMs);
  std::printf("ratio CPU a frame QvOverlayHTML / GStreamer: %.2f (goal: the output's pace held, at most 1%% repeated, "
              "ratio at most 1.00)\n",
              overlay.cpuMs / gst.cpuMs);
  return 0;
}
