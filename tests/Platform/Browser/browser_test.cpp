// The browser framework over WebKit: a client on a manager thread of its own, as the overlay has,
// gets its browser, loads, paints and page events on that thread.
#include <gtest/gtest.h>

#include "Cef.h"
#include "atlbase.h"
#include "d3d11cpu.h"
#include "win/pipe.h"
#include "support/AudioEndpoints.h"
#include "support/Support.h"
#include "support/WebKitReference.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

namespace {

using namespace std::chrono_literals;
using corvane::test::MakeTempDir;
using Clock = std::chrono::steady_clock;

struct Paint {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
  Clock::time_point at;
  std::string shared;  // shared-texture paints: how the reading went ("ok"); empty for CPU paints
  // BGRA of one pixel.
  std::array<int, 4> At(int x, int y) const {
    const uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

// Records every callback; the test thread waits for what it needs.
class Recorder {
 public:
  template <class Pred>
  bool WaitFor(Pred pred, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, limit, [&] { return pred(); });
  }
  template <class F>
  auto With(F f) {
    std::lock_guard lock(m_lock);
    return f();
  }
  template <class F>
  void Change(F f) {
    {
      std::lock_guard lock(m_lock);
      f();
    }
    m_changed.notify_all();
  }

  std::thread::id ui;
  bool offThread = false;
  int created = 0, closed = 0;
  std::vector<std::string> loadEnds, titles, consoles, popups;
  int loadStarts = 0;
  std::vector<std::pair<int, std::string>> errors;
  std::vector<Paint> paints;
  // Process messages from the page: name, then each argument as "i:<number>" or "s:<text>".
  std::vector<std::vector<std::string>> messages;
  Clock::time_point initAt{}, createdAt{}, firstLoadEndAt{};

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
};

class TestClient : public CefClient,
                   public CefLifeSpanHandler,
                   public CefLoadHandler,
                   public CefDisplayHandler,
                   public CefRenderHandler {
 public:
  explicit TestClient(Recorder& rec) : m_rec(rec) {}
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }

  void OnAfterCreated(CefRefPtr<CefBrowser> b) override {
    {
      std::lock_guard lock(m_browserLock);
      m_browser = b;
    }
    Note([&] {
      ++m_rec.created;
      m_rec.createdAt = Clock::now();
    });
  }
  void OnBeforeClose(CefRefPtr<CefBrowser>) override {
    {
      std::lock_guard lock(m_browserLock);
      m_browser = nullptr;
    }
    Note([&] { ++m_rec.closed; });
    CefQuitMessageLoop();
  }
  bool OnBeforePopup(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, const CefString& url, const CefString&,
                     bool) override {
    Note([&] { m_rec.popups.push_back(url.ToString()); });
    frame->LoadURL(url);
    return true;
  }
  void OnLoadStart(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, cef_transition_type_t) override {
    Note([&] { ++m_rec.loadStarts; });
  }
  void OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, int) override {
    std::string url = frame->GetURL().ToString();
    Note([&] {
      if (m_rec.loadEnds.empty()) m_rec.firstLoadEndAt = Clock::now();
      m_rec.loadEnds.push_back(url);
    });
  }
  void OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, cef_errorcode_t code, const CefString&,
                   const CefString& url) override {
    Note([&] { m_rec.errors.emplace_back(code, url.ToString()); });
  }
  void OnTitleChange(CefRefPtr<CefBrowser>, const CefString& title) override {
    Note([&] { m_rec.titles.push_back(title.ToString()); });
  }
  bool OnConsoleMessage(CefRefPtr<CefBrowser>, cef_log_severity_t, const CefString& message, const CefString&,
                        int) override {
    Note([&] { m_rec.consoles.push_back(message.ToString()); });
    return true;
  }
  void GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) override {
    Note([] {});
    rect = CefRect(0, 0, width.load(), height.load());
  }
  void OnPaint(CefRefPtr<CefBrowser>, cef_paint_element_type_t, const RectList&, const void* buffer, int w,
               int h) override {
    Paint p;
    p.width = w;
    p.height = h;
    p.at = Clock::now();
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    if (keepPixels) p.pixels.assign(bytes, bytes + static_cast<size_t>(w) * h * 4);
    Note([&] { m_rec.paints.push_back(std::move(p)); });
  }

  // A shared-texture paint read back on a device of `readerAdapter` (null: the first adapter):
  // opened, taken under key 1 of its keyed mutex, copied out and handed back under key 0.
  void OnAcceleratedPaint(CefRefPtr<CefBrowser>, cef_paint_element_type_t, const RectList&, void* handle) override {
    Paint p;
    p.at = Clock::now();
    p.shared = ReadShared(handle, p);
    Note([&] { m_rec.paints.push_back(std::move(p)); });
  }
  std::string ReadShared(void* handle, Paint& p) {
    CComPtr<ID3D11Device> device;
    CComPtr<ID3D11DeviceContext> context;
    const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
    D3D11CreateDevice(readerAdapter, readerAdapter ? D3D_DRIVER_TYPE_UNKNOWN : D3D_DRIVER_TYPE_HARDWARE, nullptr, 0,
                      &level, 1, D3D11_SDK_VERSION, &device, nullptr, &context);
    CComPtr<ID3D11Texture2D> texture;
    if (!device || FAILED(device->OpenSharedResource(handle, IID_ID3D11Texture2D, reinterpret_cast<void**>(&texture))))
      return "not opened";
    CComQIPtr<IDXGIKeyedMutex> keyed(texture);
    if (!keyed || keyed->AcquireSync(1, 0) != S_OK) return "not released under key 1";
    D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    D3D11_TEXTURE2D_DESC copyDesc = desc;
    copyDesc.Usage = D3D11_USAGE_STAGING;
    copyDesc.BindFlags = 0;
    copyDesc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    copyDesc.MiscFlags = 0;
    CComPtr<ID3D11Texture2D> staging;
    device->CreateTexture2D(&copyDesc, nullptr, &staging);
    context->CopyResource(staging, texture);
    keyed->ReleaseSync(0);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (!staging || FAILED(context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) return "not read";
    p.width = static_cast<int>(desc.Width);
    p.height = static_cast<int>(desc.Height);
    for (int y = 0; y < p.height; ++y) {
      const auto* row = static_cast<const uint8_t*>(mapped.pData) + static_cast<size_t>(y) * mapped.RowPitch;
      p.pixels.insert(p.pixels.end(), row, row + static_cast<size_t>(p.width) * 4);
    }
    context->Unmap(staging, 0);
    return desc.Format == DXGI_FORMAT_B8G8R8A8_UNORM ? "ok" : "format";
  }

  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source,
                                CefRefPtr<CefProcessMessage> message) override {
    std::vector<std::string> m{message->GetName().ToString()};
    auto args = message->GetArgumentList();
    for (size_t i = 0; i < args->GetSize(); ++i)
      m.push_back(args->IsInt(i) ? "i:" + std::to_string(args->GetInt(i)) : "s:" + args->GetString(i).ToString());
    if (source != PID_RENDERER || !browser || !frame || !frame->IsMain()) m.push_back("wrong origin");
    Note([&] { m_rec.messages.push_back(std::move(m)); });
    return true;
  }

  CefRefPtr<CefBrowser> Browser() {
    std::lock_guard lock(m_browserLock);
    return m_browser;
  }

  std::atomic<int> width{320}, height{240};
  std::atomic<bool> keepPixels{true};
  CComPtr<IDXGIAdapter> readerAdapter;
  bool sharedTextures = false;  // the window asks for shared-texture paints
  std::string adapterLuid;      // "use-adapter-luid", when not empty
  std::string soundPipeId;      // "cef-zr-id" with "cef-zr" (else the sound is muted), when not empty

 private:
  template <class F>
  void Note(F f) {
    const bool off = std::this_thread::get_id() != m_rec.ui;
    m_rec.Change([&] {
      m_rec.offThread |= off;
      f();
    });
  }
  Recorder& m_rec;
  std::mutex m_browserLock;
  CefRefPtr<CefBrowser> m_browser;
};

class TestApp : public CefApp, public CefBrowserProcessHandler {
 public:
  TestApp(CefRefPtr<TestClient> client, std::string url, int rate, CefRefPtr<CefSchemeHandlerFactory> factory)
      : m_client(client), m_url(std::move(url)), m_rate(rate), m_factory(factory) {}
  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }
  void OnBeforeCommandLineProcessing(const CefString&, CefRefPtr<CefCommandLine> cl) override {
    cl->AppendSwitchWithValue("cef-test", "yes");
    if (m_client->soundPipeId.empty()) {
      cl->AppendSwitch("--mute-audio");
    } else {
      cl->AppendSwitchWithValue("cef-zr", "true");
      cl->AppendSwitchWithValue("cef-zr-id", m_client->soundPipeId);
    }
    if (!m_client->adapterLuid.empty()) cl->AppendSwitchWithValue("use-adapter-luid", m_client->adapterLuid);
  }
  void OnContextInitialized() override {
    if (m_factory) CefRegisterSchemeHandlerFactory("http", "sync", m_factory);
    CefWindowInfo info;
    info.SetAsWindowless(nullptr);
    info.shared_texture_enabled = m_client->sharedTextures ? 1 : 0;
    CefBrowserSettings settings;
    settings.windowless_frame_rate = m_rate;
    CefBrowserHost::CreateBrowserSync(info, m_client, m_url, settings, nullptr, nullptr);
  }

 private:
  CefRefPtr<TestClient> m_client;
  std::string m_url;
  int m_rate;
  CefRefPtr<CefSchemeHandlerFactory> m_factory;
};

// One manager thread: initialise, run the loop until the last browser closed, shut down.
class Session {
 public:
  explicit Session(const std::string& url, int width = 320, int height = 240, int rate = 30,
                   CefRefPtr<CefSchemeHandlerFactory> factory = nullptr,
                   const std::function<void(TestClient&)>& setup = nullptr) {
    m_client = new TestClient(rec);
    if (setup) setup(*m_client);
    m_client->width = width;
    m_client->height = height;
    m_dataDir = MakeTempDir("cef");
    std::mutex m;
    std::condition_variable cv;
    bool ready = false;
    m_thread = std::thread([&, url, rate, factory] {
      rec.ui = std::this_thread::get_id();
      CefSettings settings;
      settings.no_sandbox = 1;
      settings.windowless_rendering_enabled = 1;
      settings.cache_path = m_dataDir.string();
      settings.log_severity = LOGSEVERITY_DISABLE;
      rec.initAt = Clock::now();
      {
        std::lock_guard lock(m);
        ready = true;
      }
      cv.notify_all();
      CefInitialize(CefMainArgs(), settings, new TestApp(m_client, url, rate, factory), nullptr);
      commandLine = CefCommandLine::GetGlobalCommandLine();
      CefRunMessageLoop();
      CefShutdown();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return ready; });
  }
  ~Session() { Close(); }

  CefRefPtr<CefBrowser> Browser() {
    rec.WaitFor([&] { return rec.created > 0; });
    return m_client->Browser();
  }
  void Close() {
    if (!m_thread.joinable()) return;
    if (auto b = m_client->Browser()) b->GetHost()->TryCloseBrowser();
    m_thread.join();
  }
  bool WaitLoads(size_t n) {
    return rec.WaitFor([&] { return rec.loadEnds.size() >= n; });
  }
  size_t Paints() {
    return rec.With([&] { return rec.paints.size(); });
  }
  Paint LastPaint() {
    return rec.With([&] { return rec.paints.empty() ? Paint() : rec.paints.back(); });
  }
  // Waits for the first page loaded and painted (a still page may paint before its load ends).
  bool WaitShown() {
    return WaitLoads(1) && rec.WaitFor([&] { return !rec.paints.empty(); });
  }
  // Runs a script and waits for the title it sets.
  bool TitleAfter(const std::string& script, const std::string& title) {
    Browser()->GetMainFrame()->ExecuteJavaScript(script, "file:///", 0);
    return rec.WaitFor([&] { return !rec.titles.empty() && rec.titles.back() == title; });
  }

  Recorder rec;
  CefRefPtr<CefCommandLine> commandLine;
  CefRefPtr<TestClient> m_client;

 private:
  std::filesystem::path m_dataDir;
  std::thread m_thread;
};

std::string PageFile(const std::filesystem::path& dir, const std::string& name, const std::string& html) {
  std::ofstream(dir / name) << html;
  return "file://" + (dir / name).string();
}

std::string DataUrl(const std::string& html) {
  std::string out = "data:text/html,";
  for (char c : html) {
    if (std::isalnum(static_cast<unsigned char>(c))) out += c;
    else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
      out += buf;
    }
  }
  return out;
}

// A first paint of the page's own content: the browser is created, the page loaded and painted
// in its view size, and every callback so far ran on the manager thread.
TEST(CefBrowser, CreatesLoadsAndPaintsOnTheManagerThread) {
  Session s(DataUrl("<html><body style='margin:0;background:rgb(255,0,0)'></body></html>"), 1280, 720);
  ASSERT_TRUE(s.WaitLoads(1));
  ASSERT_TRUE(s.rec.WaitFor([&] {
    return !s.rec.paints.empty() && s.rec.paints.back().At(640, 360) == std::array<int, 4>{0, 0, 255, 255};
  }));
  const Paint p = s.LastPaint();
  EXPECT_EQ(p.width, 1280);
  EXPECT_EQ(p.height, 720);
  s.rec.With([&] {
    EXPECT_EQ(s.rec.created, 1);
    EXPECT_LT(s.rec.firstLoadEndAt - s.rec.initAt, 2s);
    EXPECT_LT(s.rec.paints.front().at - s.rec.initAt, 2s);
    return 0;
  });
  s.Close();
  EXPECT_EQ(s.rec.closed, 1);
  EXPECT_FALSE(s.rec.offThread);
}

// A still page painted here equals the same page rendered by WebKit's own GStreamer source, both
// transparent and BGRA.
TEST(CefBrowser, StillPageMatchesWebKitsOwnRendering) {
  auto dir = MakeTempDir("cefstill");
  const std::string page = PageFile(
      dir, "still.html",
      "<html><body style='margin:0;font-family:DejaVu Sans;font-size:40px'>"
      "<div style='position:absolute;left:100px;top:100px;width:400px;height:200px;background:rgb(30,140,220)'></div>"
      "<p style='position:absolute;left:600px;top:300px;color:#c02020'>Corvane still page</p>"
      "<div style='position:absolute;left:200px;top:450px;width:300px;height:150px;"
      "background:rgba(0,200,0,0.5);border-radius:30px'></div></body></html>");
  const size_t frameBytes = 1280u * 720u * 4u;
  const std::vector<uint8_t> reference = corvane::test::WebKitReferenceFrame(
      page, 1280, 720, (dir / "reference.raw").string(), [](const std::vector<uint8_t>& frame) {
        const uint8_t* box = &frame[(200u * 1280u + 200u) * 4u];
        return box[0] == 220 && box[3] == 255;
      });
  ASSERT_FALSE(reference.empty()) << "WebKit's source never showed the page";

  Session s(page, 1280, 720);
  ASSERT_TRUE(s.WaitLoads(1));
  // The page's paints come after its load: one of them must match.
  EXPECT_TRUE(s.rec.WaitFor([&] {
    return !s.rec.paints.empty() && s.rec.paints.back().pixels.size() == frameBytes &&
           corvane::test::Psnr(s.rec.paints.back().pixels, reference) >= 45.0;
  }));
  const Paint p = s.LastPaint();
  ASSERT_EQ(p.pixels.size(), frameBytes);
  EXPECT_EQ(p.At(200, 200), (std::array<int, 4>{220, 140, 30, 255}));
  EXPECT_EQ(p.At(1200, 700), (std::array<int, 4>{0, 0, 0, 0}));
  RecordProperty("psnr", std::to_string(corvane::test::Psnr(p.pixels, reference)));
}

// Transparent where the page paints nothing; premultiplied where it paints half alpha.
TEST(CefBrowser, PaintsTransparentBackgroundAndPremultipliedAlpha) {
  Session s(DataUrl("<html><body style='margin:0'><div style='width:100px;height:100px;"
                    "background:rgba(0,0,255,0.5)'></div></body></html>"));
  ASSERT_TRUE(s.rec.WaitFor([&] { return !s.rec.paints.empty() && s.rec.paints.back().At(50, 50)[3] != 0; }));
  const Paint p = s.LastPaint();
  EXPECT_EQ(p.At(200, 200), (std::array<int, 4>{0, 0, 0, 0}));
  auto half = p.At(50, 50);
  EXPECT_NEAR(half[3], 128, 2);
  EXPECT_NEAR(half[0], 128, 2);  // blue premultiplied by alpha
  EXPECT_EQ(half[1], 0);
  EXPECT_EQ(half[2], 0);
}

// A window with shared textures paints through OnAcceleratedPaint only: each paint a B8G8R8A8
// texture of the adapter the command line names, released under key 1, holding the page. A device
// of another adapter cannot open it.
TEST(CefBrowser, SharedTexturePaintsComeOnTheNamedAdapter) {
  const UINT index = D3D11Cpu_AdapterAdd(0x10DE, u"Browser paints");
  CComPtr<IDXGIAdapter> named;
  ASSERT_EQ(S_OK, D3D11Cpu_AdapterGet(index, &named));
  DXGI_ADAPTER_DESC desc{};
  named->GetDesc(&desc);
  const std::string luid = std::to_string(desc.AdapterLuid.HighPart) + "," + std::to_string(desc.AdapterLuid.LowPart);
  const std::string red = DataUrl("<html><body style='margin:0;background:rgb(255,0,0)'></body></html>");
  for (const bool onNamed : {true, false}) {
    SCOPED_TRACE(onNamed ? "read on the named adapter" : "read on the first adapter");
    Session s(red, 64, 48, 30, nullptr, [&](TestClient& c) {
      c.sharedTextures = true;
      c.adapterLuid = luid;
      if (onNamed) c.readerAdapter = named;
    });
    ASSERT_TRUE(s.WaitShown());
    const Paint p = s.LastPaint();
    if (!onNamed) {
      EXPECT_EQ("not opened", p.shared);
      continue;
    }
    ASSERT_EQ("ok", p.shared);
    ASSERT_TRUE(s.rec.WaitFor([&] {
      const Paint& last = s.rec.paints.back();
      return !last.pixels.empty() && last.At(10, 10) == (std::array<int, 4>{0, 0, 255, 255});
    }));
    const Paint shown = s.LastPaint();
    EXPECT_EQ(64, shown.width);
    EXPECT_EQ(48, shown.height);
    EXPECT_EQ(shown.At(63, 47), (std::array<int, 4>{0, 0, 255, 255}));
    for (const Paint& each : s.rec.With([&] { return s.rec.paints; })) EXPECT_EQ("ok", each.shared);
  }
}

// A manager thread that ends does not end the framework: a later thread initialises again.
TEST(CefBrowser, InitialisesAgainOnANewThreadAfterShutdown) {
  for (int round = 0; round < 2; ++round) {
    Session s(DataUrl("<title>round</title><p>x</p>"));
    ASSERT_TRUE(s.WaitLoads(1)) << "round " << round;
    ASSERT_TRUE(s.rec.WaitFor([&] { return !s.rec.paints.empty(); })) << "round " << round;
    s.Close();
    EXPECT_FALSE(s.rec.offThread);
  }
}

// Two initialisations at once, each on its own thread with its own browser.
TEST(CefBrowser, TwoManagerThreadsRunSideBySide) {
  Session a(DataUrl("<title>a</title>")), b(DataUrl("<title>b</title>"));
  ASSERT_TRUE(a.WaitLoads(1));
  ASSERT_TRUE(b.WaitLoads(1));
  EXPECT_TRUE(a.TitleAfter("document.title='from a'", "from a"));
  EXPECT_TRUE(b.TitleAfter("document.title='from b'", "from b"));
  a.Close();
  EXPECT_TRUE(b.TitleAfter("document.title='b still'", "b still"));
  EXPECT_FALSE(a.rec.offThread);
  EXPECT_FALSE(b.rec.offThread);
}

TEST(CefBrowser, ResizeAsksTheViewRectAndPaintsTheNewSize) {
  Session s(DataUrl("<body style='background:green'></body>"), 320, 240);
  ASSERT_TRUE(s.rec.WaitFor([&] { return !s.rec.paints.empty(); }));
  s.m_client->width = 400;
  s.m_client->height = 300;
  s.Browser()->GetHost()->WasResized();
  ASSERT_TRUE(s.rec.WaitFor([&] { return s.rec.paints.back().width == 400 && s.rec.paints.back().height == 300; }));
}

// Scripts, the console and the title, and the wheel scrolling the page.
TEST(CefBrowser, ScriptsConsoleTitleAndWheel) {
  Session s(DataUrl("<body style='height:5000px;margin:0'><script>console.log('ready ' + (1+1));"
                    "onscroll=function(){document.title='y'+scrollY;};</script></body>"));
  ASSERT_TRUE(s.WaitShown());
  ASSERT_TRUE(s.rec.WaitFor([&] { return !s.rec.consoles.empty(); }));
  EXPECT_EQ(s.rec.With([&] { return s.rec.consoles.front(); }), "ready 2");
  EXPECT_TRUE(s.TitleAfter("console.warn('w', 3); document.title='set'", "set"));
  EXPECT_EQ(s.rec.With([&] { return s.rec.consoles.back(); }), "w 3");
  CefMouseEvent at;
  at.x = 100;
  at.y = 100;
  // WebKit drops wheel events that come before the page's scrolling is set up: sent again until
  // one scrolls.
  bool scrolled = false;
  for (int attempt = 0; attempt < 20 && !scrolled; ++attempt) {
    s.Browser()->GetHost()->SendMouseWheelEvent(at, 0, -300);
    scrolled = s.rec.WaitFor([&] { return !s.rec.titles.empty() && s.rec.titles.back().rfind("y", 0) == 0; }, 500ms);
  }
  ASSERT_TRUE(scrolled);
  EXPECT_GT(std::stoi(s.rec.With([&] { return s.rec.titles.back(); }).substr(1)), 0);
}

// Process messages both ways: the page's render side hears a message from the browser and its answer
// comes back to the client on the manager thread, arguments typed as sent; a page also sends on its
// own, and a page without a receiver drops what it is sent.
TEST(CefBrowser, ProcessMessagesRelayBetweenBrowserAndPage) {
  Session s(DataUrl("<script>cefProcess.send('hello', 'from page');"
                    "cefProcess.onmessage=function(n,a){cefProcess.send(n+'-reply',a[0]+1,a[1]+'!',a.length,0.5,"
                    "-2147483648,4294967296,null);};</script>"));
  ASSERT_TRUE(s.WaitLoads(1));
  ASSERT_TRUE(s.rec.WaitFor([&] { return !s.rec.messages.empty(); }));
  EXPECT_EQ(s.rec.With([&] { return s.rec.messages.front(); }), (std::vector<std::string>{"hello", "s:from page"}));

  CefRefPtr<CefProcessMessage> ping = CefProcessMessage::Create("ping");
  ping->GetArgumentList()->SetInt(0, 41);
  ping->GetArgumentList()->SetString(1, "hi");
  s.Browser()->GetMainFrame()->SendProcessMessage(PID_RENDERER, ping);
  ASSERT_TRUE(s.rec.WaitFor([&] { return s.rec.messages.size() >= 2; }));
  EXPECT_EQ(s.rec.With([&] { return s.rec.messages.back(); }),
            (std::vector<std::string>{"ping-reply", "i:42", "s:hi!", "i:2", "s:0.5", "i:-2147483648", "s:4294967296",
                                      "s:null"}));

  // A new page has a fresh relay: nothing answers until that page sets its receiver.
  s.Browser()->GetMainFrame()->LoadURL(DataUrl("<title>quiet</title>"));
  ASSERT_TRUE(s.WaitLoads(2));
  s.Browser()->GetMainFrame()->SendProcessMessage(PID_RENDERER, ping);
  ASSERT_TRUE(s.TitleAfter("cefProcess.onmessage=function(n){cefProcess.send(n+'-late');};document.title='set'",
                           "set"));
  s.Browser()->GetMainFrame()->SendProcessMessage(PID_RENDERER, CefProcessMessage::Create("again"));
  ASSERT_TRUE(s.rec.WaitFor([&] { return s.rec.messages.size() >= 3; }));
  EXPECT_EQ(s.rec.With([&] { return s.rec.messages.back(); }), (std::vector<std::string>{"again-late"}));
  EXPECT_EQ(s.rec.With([&] { return s.rec.messages.size(); }), 3u);
  EXPECT_FALSE(s.rec.offThread);
}

// A click reaches the page at the position given.
TEST(CefBrowser, MouseClickReachesThePage) {
  Session s(DataUrl("<body style='margin:0'><script>onmousedown=function(e){document.title='d'+e.button+':'+"
                    "e.clientX+','+e.clientY;};onmouseup=function(e){document.title+=' up';};</script></body>"));
  ASSERT_TRUE(s.WaitShown());
  CefMouseEvent at;
  at.x = 30;
  at.y = 40;
  auto host = s.Browser()->GetHost();
  host->SendMouseMoveEvent(at, false);
  host->SendMouseClickEvent(at, MBT_LEFT, false, 1);
  host->SendMouseClickEvent(at, MBT_LEFT, true, 1);
  EXPECT_TRUE(s.rec.WaitFor([&] { return !s.rec.titles.empty() && s.rec.titles.back() == "d0:30,40 up"; }));
}

// Load errors carry the framework's codes; a popup request goes to the client and opens nothing.
TEST(CefBrowser, LoadErrorsAndPopups) {
  auto dir = MakeTempDir("cefpages");
  std::string target = PageFile(dir, "target.html", "<title>target</title>");
  Session s(PageFile(dir, "start.html", "<title>start</title>"));
  ASSERT_TRUE(s.WaitLoads(1));
  auto frame = s.Browser()->GetMainFrame();
  frame->LoadURL("file://" + (dir / "missing.html").string());
  ASSERT_TRUE(s.rec.WaitFor([&] { return !s.rec.errors.empty(); }));
  EXPECT_EQ(s.rec.With([&] { return s.rec.errors.back().first; }), ERR_FILE_NOT_FOUND);

  frame->ExecuteJavaScript("window.open('" + target + "')", "file:///", 0);
  ASSERT_TRUE(s.rec.WaitFor([&] { return !s.rec.popups.empty(); }));
  EXPECT_EQ(s.rec.With([&] { return s.rec.popups.front(); }), target);
  ASSERT_TRUE(s.rec.WaitFor([&] { return !s.rec.loadEnds.empty() && s.rec.loadEnds.back() == target; }));
  EXPECT_EQ(s.rec.created, 1);
  EXPECT_TRUE(s.Browser()->CanGoBack());
  s.Browser()->GoBack();
  EXPECT_TRUE(s.rec.WaitFor([&] { return s.rec.loadEnds.back().find("start.html") != std::string::npos; }));
}

// A loopback port that takes connections and never answers, and one that refuses them.
class SilentPort {
 public:
  SilentPort() {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(m_fd, 4);
    socklen_t len = sizeof addr;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  ~SilentPort() { close(m_fd); }
  static int Refusing() {
    SilentPort closed;
    return closed.port;  // closed again when this returns
  }
  int port = 0;

 private:
  int m_fd = -1;
};

// A load that another one cancels reports the aborted code; a refused connection its own.
TEST(CefBrowser, LoadErrorCodes) {
  SilentPort silent;
  const int refusing = SilentPort::Refusing();
  Session s(DataUrl("<p>start</p>"));
  ASSERT_TRUE(s.WaitLoads(1));
  auto browser = s.Browser();
  auto frame = browser->GetMainFrame();
  const std::string hanging = "http://127.0.0.1:" + std::to_string(silent.port) + "/never";
  const int started = s.rec.With([&] { return s.rec.loadStarts; });
  frame->LoadURL(hanging);
  ASSERT_TRUE(browser->IsLoading());
  ASSERT_TRUE(s.rec.WaitFor([&] { return s.rec.loadStarts > started; }));
  frame->LoadURL(DataUrl("<p>next</p>"));
  ASSERT_TRUE(s.rec.WaitFor([&] { return !s.rec.errors.empty(); }));
  EXPECT_EQ(s.rec.With([&] { return s.rec.errors.back(); }), (std::pair<int, std::string>{ERR_ABORTED, hanging}));
  ASSERT_TRUE(s.WaitLoads(2));

  frame->LoadURL("http://127.0.0.1:" + std::to_string(refusing) + "/");
  ASSERT_TRUE(s.rec.WaitFor([&] { return s.rec.errors.size() >= 2; }));
  EXPECT_EQ(s.rec.With([&] { return s.rec.errors.back().first; }), ERR_CONNECTION_REFUSED);
}

TEST(CefBrowser, ZoomLevelScalesByPowersOfOnePointTwo) {
  Session s(DataUrl("<body></body>"));
  ASSERT_TRUE(s.WaitLoads(1));
  auto host = s.Browser()->GetHost();
  host->SetZoomLevel(2.0);
  EXPECT_DOUBLE_EQ(host->GetZoomLevel(), 2.0);
  // The page sees 1.44 times fewer CSS pixels across its view.
  EXPECT_TRUE(s.TitleAfter("document.title=String(Math.round(innerWidth*1.44))", "320"));
}

// Tasks posted to the UI thread from elsewhere run there; the switches of the application are
// kept in order as given.
TEST(CefBrowser, PostedTasksRunOnTheUiThreadAndSwitchesAreRecorded) {
  Session s(DataUrl("<body></body>"));
  ASSERT_TRUE(s.WaitLoads(1));
  std::atomic<bool> onUi{false}, ran{false};
  EXPECT_FALSE(CefCurrentlyOn(TID_UI));
  std::atomic<bool> second{true};
  CefPostTask(TID_UI, CefCreateClosureTask([&] {
                onUi = CefCurrentlyOn(TID_UI);
                second = CefInitialize(CefMainArgs(), CefSettings(), nullptr, nullptr);  // one a thread
                s.rec.Change([&] { ran = true; });
              }));
  ASSERT_TRUE(s.rec.WaitFor([&] { return ran.load(); }));
  EXPECT_TRUE(onUi);
  EXPECT_FALSE(second);
  auto list = s.commandLine->GetSwitchList();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].first.ToString(), "cef-test");
  EXPECT_EQ(list[0].second.ToString(), "yes");
  EXPECT_EQ(list[1].first.ToString(), "--mute-audio");
  EXPECT_TRUE(s.commandLine->HasSwitch("mute-audio"));
}

// Serves "http://sync/<name>": a script setting the title for "ok", 404 for anything else; the
// handler answers through its callbacks from another thread, as a slow source would.
class SyncFactory : public CefSchemeHandlerFactory {
 public:
  class Resource : public CefResourceHandler {
   public:
    explicit Resource(SyncFactory& owner) : m_owner(owner) {}
    bool ProcessRequest(CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback) override {
      const std::string url = request->GetURL().ToString();
      {
        std::lock_guard lock(m_owner.lock);
        m_owner.urls.push_back(url);
        m_owner.onUi |= CefCurrentlyOn(TID_UI);
      }
      m_found = url.find("/ok") != std::string::npos;
      std::thread([callback] { callback->Continue(); }).detach();
      return true;
    }
    void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& length, CefString&) override {
      response->SetStatus(m_found ? 200 : 404);
      response->SetMimeType("application/javascript");
      length = static_cast<int64_t>(kBody.size());
    }
    bool ReadResponse(void* out, int size, int& read, CefRefPtr<CefCallback>) override {
      const std::string body = m_found ? kBody : "";
      if (m_offset >= body.size()) return false;
      read = std::min<int>(size, static_cast<int>(body.size() - m_offset));
      std::memcpy(out, body.data() + m_offset, static_cast<size_t>(read));
      m_offset += static_cast<size_t>(read);
      return true;
    }
    void Cancel() override {}

   private:
    SyncFactory& m_owner;
    bool m_found = false;
    size_t m_offset = 0;
  };
  CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>, const CefString& scheme,
                                       CefRefPtr<CefRequest>) override {
    std::lock_guard lock(this->lock);
    withBrowser |= static_cast<bool>(browser);
    schemes.push_back(scheme.ToString());
    return new Resource(*this);
  }
  static inline const std::string kBody = "document.title = 'served';";
  std::mutex lock;
  std::vector<std::string> urls, schemes;
  bool onUi = false, withBrowser = false;
};

// A registered scheme and domain is served to the page by the client's handlers, off the UI thread.
TEST(CefBrowser, RegisteredSchemeServesThePage) {
  CefRefPtr<SyncFactory> factory = new SyncFactory;
  Session s(DataUrl("<script src='http://sync/missing.js' onerror=\"document.title='404 seen'\"></script>"), 320, 240,
            30, factory);
  ASSERT_TRUE(s.rec.WaitFor([&] { return !s.rec.titles.empty() && s.rec.titles.back() == "404 seen"; }));
  s.Browser()->GetMainFrame()->ExecuteJavaScript(
      "var e=document.createElement('script');e.src='http://sync/ok.js?x=a%20b';document.head.appendChild(e);",
      "file:///", 0);
  ASSERT_TRUE(s.rec.WaitFor([&] { return s.rec.titles.back() == "served"; }));
  std::lock_guard lock(factory->lock);
  ASSERT_EQ(factory->urls.size(), 2u);
  EXPECT_EQ(factory->urls[1], "http://sync/ok.js?x=a%20b");
  EXPECT_EQ(factory->schemes[1], "http");
  EXPECT_TRUE(factory->withBrowser);
  EXPECT_FALSE(factory->onUi);
}

// An animated page paints no more often than the browser's frame rate.
TEST(CefBrowser, RealClockAnimatedPageKeepsToTheFrameRate) {
  Session s(DataUrl("<body><div id=d style='width:50px;height:50px;background:red'></div><script>"
                    "var n=0;function f(){n++;d.style.marginLeft=(n%200)+'px';requestAnimationFrame(f);}f();"
                    "</script></body>"),
            320, 240, 10);
  s.m_client->keepPixels = false;
  ASSERT_TRUE(s.WaitLoads(1));
  ASSERT_TRUE(s.rec.WaitFor([&] { return s.rec.paints.size() >= 3; }));
  const size_t start = s.Paints();
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(2s);  // the rate itself is what is measured
  const size_t painted = s.Paints() - start;
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  EXPECT_LE(painted, static_cast<size_t>(std::ceil(10 * seconds)) + 1);
  EXPECT_GE(painted, 4u);
}

}  // namespace

// The page's sound in the sound pipe: a WebAudio 1 kHz sine at -12 dBFS arrives converted to the
// playback endpoint's mix format (48 kHz stereo float) with its level and frequency, and again for
// the next reader.
class CefBrowserSound : public corvane::test::AudioEndpointsTest {
 protected:
  void SetUp() override {
    AudioEndpointsTest::SetUp();
    AlsaSet(false);
    EndpointsSet(u"null|Speakers");
    DefaultSet(eRender, u"Speakers");
  }
  static constexpr char kPipeId[] = "31337";
  static std::u16string PipeName() { return u"\\\\.\\pipe\\ZrPipe_I_31337"; }
  static void WithSound(TestClient& c) { c.soundPipeId = kPipeId; }

  // `frames` stereo sample frames of the pipe (fewer when it gives no more within 20 s).
  static std::vector<float> PipeRead(size_t frames) {
    std::vector<float> sound(frames * 2);
    if (!corvane::test::Eventually([&] { return WaitNamedPipeW(PipeName().c_str(), 10) != FALSE; })) return {};
    HANDLE pipe = CreateFileW(PipeName().c_str(), GENERIC_READ, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return {};
    size_t have = 0;
    const auto deadline = Clock::now() + 20s;
    while (have < sound.size() * sizeof(float) && Clock::now() < deadline) {
      DWORD available = 0;
      if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) break;
      if (available == 0) {
        std::this_thread::sleep_for(5ms);
        continue;
      }
      DWORD got = 0;
      const DWORD want = static_cast<DWORD>(std::min<size_t>(available, sound.size() * sizeof(float) - have));
      if (!ReadFile(pipe, reinterpret_cast<char*>(sound.data()) + have, want, &got, nullptr)) break;
      have += got;
    }
    CloseHandle(pipe);
    sound.resize(have / sizeof(float) / 2 * 2);
    return sound;
  }
  // The peak level in dBFS of the tone `hz` in the left channel of frames [from, to) (Goertzel).
  static double ToneDb(const std::vector<float>& sound, size_t from, size_t to, double hz) {
    const double w = 2 * M_PI * hz / 48000.0, k = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = from; i < to; ++i) {
      const double s0 = sound[i * 2] + k * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
    return 20 * std::log10(2 * std::sqrt(std::max(power, 1e-30)) / static_cast<double>(to - from));
  }
};

TEST_F(CefBrowserSound, APagesSineReachesTheSoundPipeInTheEndpointsFormatRealClock) {
  Session s(DataUrl("<script>var c=new AudioContext();var o=c.createOscillator();var g=c.createGain();"
                    "o.frequency.value=1000;g.gain.value=0.25118864;o.connect(g);g.connect(c.destination);o.start();"
                    "</script>"),
            320, 240, 30, nullptr, &WithSound);
  // One second of sound; the second half is measured (the start may ramp up).
  constexpr size_t kFrames = 48000;
  const std::vector<float> sound = PipeRead(kFrames);
  ASSERT_EQ(kFrames * 2, sound.size());
  // A reader that comes back gets the sound again (opening again, as the handler's reader does,
  // should it meet the writer still dropping the reader before).
  DWORD again = 0;
  const auto until = Clock::now() + 20s;
  while (again == 0 && Clock::now() < until) {
    if (!WaitNamedPipeW(PipeName().c_str(), 10)) continue;
    HANDLE pipe = CreateFileW(PipeName().c_str(), GENERIC_READ, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) continue;
    float block[256];
    if (!ReadFile(pipe, block, sizeof block, &again, nullptr)) again = 0;
    CloseHandle(pipe);
  }
  EXPECT_GT(again, 0u);
  double sum = 0;
  int crossings = 0;
  for (size_t i = kFrames / 2; i < kFrames; ++i) {
    const float left = sound[i * 2];
    EXPECT_FLOAT_EQ(left, sound[i * 2 + 1]) << i;
    sum += static_cast<double>(left) * left;
    if (sound[(i - 1) * 2] < 0 && left >= 0) ++crossings;
  }
  const double peakDb = 20 * std::log10(std::sqrt(sum / (kFrames / 2)) * std::sqrt(2.0));
  EXPECT_NEAR(-12.0, peakDb, 0.5);
  EXPECT_NEAR(500, crossings, 5) << "1 kHz over half a second";
}

// A media element and a Web Audio graph of one page, both started by the page's script without any
// gesture, as a page on air is: both tones reach the pipe at their levels.
TEST_F(CefBrowserSound, MediaElementAndWebAudioPlayWithoutAGestureRealClock) {
  const auto dir = MakeTempDir("cef-sound");
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -nostdin -v error -f lavfi -i 'aevalsrc=0.125*sin(2*PI*700*t)|"
                                        "0.125*sin(2*PI*700*t):s=48000' -t 8 -c:a libvorbis -q:a 8 -y '" + (dir / "tone.ogg").string() + "'"));
  const std::string page = PageFile(
      dir, "page.html",
      "<audio id=a src='tone.ogg' loop></audio><script>"
      "a.play().catch(function(e){document.title='refused: '+e.name;});"
      "var c=new AudioContext();c.resume();var o=c.createOscillator();var g=c.createGain();"
      "o.frequency.value=1300;g.gain.value=0.25118864;o.connect(g);g.connect(c.destination);o.start();"
      "</script>");
  Session s(page, 320, 240, 30, nullptr, &WithSound);
  // Three seconds; the last second is measured (the element starts after the file is read).
  constexpr size_t kFrames = 3 * 48000;
  const std::vector<float> sound = PipeRead(kFrames);
  ASSERT_EQ(kFrames * 2, sound.size());
  const std::string title = s.rec.With([&] { return s.rec.titles.empty() ? std::string() : s.rec.titles.back(); });
  EXPECT_EQ("", title);
  // Frame by frame (40 ms): each tone at its level in the frames of the last second. A loaded
  // machine may hold one stream back past the mix's wait for it, which costs a frame or two.
  struct Tone {
    double hz, db;
    const char* what;
  };
  for (const Tone& tone : {Tone{700, -18.06, "the media element's 700 Hz (1/8 full scale)"},
                           Tone{1300, -12.0, "the Web Audio 1300 Hz"}}) {
    std::string off;
    int frames = 0, offFrames = 0;
    for (size_t at = 2 * 48000; at + 1920 <= kFrames; at += 1920, ++frames) {
      const double db = ToneDb(sound, at, at + 1920, tone.hz);
      if (std::fabs(db - tone.db) <= 1.0) continue;
      ++offFrames;
      off += " " + std::to_string(frames) + ":" + std::to_string(db);
    }
    EXPECT_LE(offFrames, 2) << tone.what << ": the frames off its level:" << off;
  }
  EXPECT_LT(ToneDb(sound, 2 * 48000, kFrames, 1000), -50) << "no other tone";
}
