// The browser side's costs: CoCEFObject from its creation to its first paint (and to its page
// loaded), and script round trips (a script sets the page's title, the title comes back) through
// Platform/Browser beside the same through the bare WebKit API. WebKit binds itself to one thread a process, so the bare run is made
// in a child process forked before anything touches WebKit.
//   build/bin/html_bench [--runs N] [--trips N]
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
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

}  // namespace

int main(int argc, char** argv) {
  int runs = 3, trips = 1000;
  for (int i = 1; i + 1 < argc; ++i) {
    if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--trips")) trips = std::max(1, std::atoi(argv[++i]));
  }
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
  CoUninitialize();

  const double b = Median(bare), o = Median(ours);
  std::printf("CoCEFObject start to its first paint: %.1f ms (median of %d, first run %.1f ms; goal: under 1000 ms)\n",
              Median(paints), runs, paints.front());
  std::printf("CoCEFObject start to its HTML page loaded: %.1f ms (median of %d)\n", Median(loads), runs);
  std::printf("%d script round trips: Platform/Browser %.1f ms (%.1f us each), bare WebKit %.1f ms (%.1f us each)\n",
              trips, o, o * 1000 / trips, b, b * 1000 / trips);
  std::printf("ratio Platform/Browser / bare WebKit: %.2f (goal: at most 1.50)\n", b > 0 ? o / b : 0.0);
  return 0;
}
