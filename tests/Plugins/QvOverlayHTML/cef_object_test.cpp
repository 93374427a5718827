// The browser object as the overlay uses it: made by class identifier from its module, pages
// loaded through IQvBrowser, events back through the overlay's callback. What a page did is read
// from its address: the test pages write their findings into the fragment (current_url).
#include <gtest/gtest.h>

#include <condition_variable>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "Base/VxModule.h"
#include "Cef.h"
#include "TypeLib/QvOverlayHTMLLib.h"
#include "TypeLib/TESSALYLib.h"
#include "com/refcounted.h"
#include "support/AudioEndpoints.h"
#include "support/FakeProps.h"
#include "support/Servers.h"
#include "support/Support.h"
#include "support/WebKitReference.h"
#include "win/utf.h"

namespace {

using corvane::test::Eventually;
using corvane::test::MakeTempDir;
using corvane::test::Narrow;
namespace fs = std::filesystem;

// The output a frame request asks for: top-down ARGB32 at 25 frames a second, progressive.
VX_AV_PROPS Argb(LONG width, LONG height) {
  VX_AV_PROPS want{};
  want.vidProps.fccType = eQvCC_ARGB32;
  want.vidProps.nWidth = width;
  want.vidProps.nHeight = -height;
  want.vidProps.dblRate = 25;
  want.vidProps.eInterlace = eVxI_Progressive;
  return want;
}

const uint8_t* BytesOf(IQvFrame* frame, LONG* size = nullptr) {
  LONG bytes = 0;
  LONGLONG address = 0;
  frame->QvVideoGetBytes(&bytes, &address);
  if (size) *size = bytes;
  return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address));
}

// The centre pixel (B, G, R, A) of a frame of the source at the size of `want`; false without one.
bool CentrePixel(IQvSource* source, VX_AV_PROPS want, uint8_t (&pixel)[4], VX_AV_PROPS* got = nullptr) {
  CComPtr<IQvFrame> frame;
  if (source->SourceFrameConvertedGet(&want, 10000000, &frame.p, nullptr) != S_OK || !frame) return false;
  VX_AV_PROPS props{};
  frame->QvAVPropsGet(&props, nullptr);
  if (got) *got = props;
  LONG size = 0;
  const uint8_t* bytes = BytesOf(frame, &size);
  const LONG width = props.vidProps.nWidth, height = std::abs(props.vidProps.nHeight);
  if (!bytes || size < props.vidProps.nRowBytes * height) return false;
  std::memcpy(pixel, bytes + height / 2 * props.vidProps.nRowBytes + width / 2 * 4, 4);
  return true;
}

// The overlay's callback: the events the object raises.
class EventLog : public CRefCounted<EventLog, IVxCallback> {
 public:
  STDMETHOD(OnEvent)(LONGLONG, BSTR name, BSTR event, BSTR param, IUnknown* object) override {
    std::lock_guard lock(m_lock);
    events.push_back({name ? name : u"", event ? event : u"", param ? param : u"", object != nullptr});
    return S_OK;
  }
  STDMETHOD(OnFrame)(LONGLONG, BSTR, IUnknown*) override { return S_OK; }
  struct Event {
    std::u16string name, event, param;
    bool object;
  };
  size_t Count(std::u16string_view event) {
    std::lock_guard lock(m_lock);
    return static_cast<size_t>(std::count_if(events.begin(), events.end(), [&](const Event& e) { return e.event == event; }));
  }
  Event Last(std::u16string_view event) {
    std::lock_guard lock(m_lock);
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (it->event == event) return *it;
    return {};
  }
  std::mutex m_lock;
  std::vector<Event> events;
};

// A host with one property, "current::x".
class FakeHost : public CRefCounted<FakeHost, corvane::test::FakeQvProps> {
 public:
  STDMETHOD(PropsGet)(BSTR name, BSTR* value) override {
    asked = name ? name : u"";
    *value = SysAllocString(u"from host");
    return S_OK;
  }
  std::u16string asked;
};

class CefObject : public corvane::test::AudioEndpointsTest {
 protected:
  void SetUp() override {
    AudioEndpointsTest::SetUp();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    pages = MakeTempDir("pages");
  }
  void TearDown() override {
    if (browser) browser->BrowserClose();
    browser.Release();
    props.Release();
    CoUninitialize();
    AudioEndpointsTest::TearDown();
  }
  // A new object with the given settings, its callback set; nothing started.
  void Make(std::initializer_list<std::pair<const char16_t*, const char16_t*>> settings = {}) {
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_CoCEFObject, nullptr, CLSCTX_INPROC_SERVER, IID_IQvBrowser,
                                     reinterpret_cast<void**>(&browser.p)));
    ASSERT_EQ(S_OK, browser->QueryInterface(IID_IVxProps, reinterpret_cast<void**>(&props.p)));
    Set(u"cef.cache_path", CComBSTR((Dir() / "profile").u16string().c_str()));
    for (const auto& [name, value] : settings) Set(name, value);
    CComQIPtr<IVxCallback> callback(browser);
    ASSERT_EQ(S_OK, callback->OnEvent(0, nullptr, CComBSTR(u"_set_plugin_interface_"), nullptr,
                                      static_cast<IVxCallback*>(events)));
  }
  void Set(LPCWSTR name, LPCWSTR value) { ASSERT_EQ(S_OK, props->PropsSet(CComBSTR(name), CComBSTR(value))); }
  std::u16string Get(LPCWSTR name, HRESULT* result = nullptr) {
    CComBSTR value;
    const HRESULT hr = props->PropsGet(CComBSTR(name), &value);
    if (result) *result = hr;
    return value.m_str ? std::u16string(value.m_str) : std::u16string();
  }
  std::string Url() { return Narrow(Get(u"current_url")); }
  // Waits for the page to write `fragment` into its address.
  bool Reports(const std::string& fragment) {
    return Eventually([&] {
      const std::string url = Url();
      return url.size() >= fragment.size() + 1 && url.substr(url.size() - fragment.size() - 1) == "#" + fragment;
    });
  }
  bool LoadsEnded(size_t n) {
    return Eventually([&] { return events->Count(u"on_load_end") >= n; });
  }
  fs::path Page(const std::string& name, const std::string& html) {
    std::ofstream(pages / name) << html;
    return pages / name;
  }
  HRESULT Load(const std::u16string& text) { return browser->BrowserPageLoad(CComBSTR(text.c_str())); }
  HRESULT Run(const char16_t* script) { return browser->BrowserJavascriptExecute(CComBSTR(script)); }

  fs::path pages;
  CComPtr<IQvBrowser> browser;
  CComPtr<IVxProps> props;
  CComPtr<EventLog> events = EventLog::Make();
};

// A script that writes the page's findings: order list, body text and so on.
constexpr char16_t kReportOrder[] = u"location.hash = (window.order || []).join('-');";

TEST_F(CefObject, PageLoadRefusesNullAndEmptyWithoutStarting) {
  Make();
  EXPECT_EQ(E_INVALIDARG, browser->BrowserPageLoad(nullptr));
  EXPECT_EQ(E_INVALIDARG, browser->BrowserPageLoad(CComBSTR(u"")));
  EXPECT_EQ(S_FALSE, browser->BrowserClose());  // no manager thread ran
}

TEST_F(CefObject, StartsOnTheDummyPageWithItsSwitches) {
  Make({{u"cef.config_string", u"--first=1,--second;--a=b=c"}});
  ASSERT_EQ(S_OK, Run(u"void 0"));
  ASSERT_TRUE(LoadsEnded(1));
  EXPECT_EQ("", Narrow(Get(u"CURRENT_URL")));  // the dummy page, named in any case
  HRESULT hr = S_OK;
  CComBSTR untouched(u"kept");
  EXPECT_EQ(S_FALSE, props->PropsGet(CComBSTR(u"load_progress"), &untouched));
  EXPECT_EQ("kept", Narrow(std::u16string(untouched.m_str)));
  EXPECT_TRUE(Eventually([&] { return Get(u"stat::mode") == u"CPU"; }));  // the dummy page painted
  const std::u16string id = Get(u"CefZrID", &hr);
  ASSERT_FALSE(id.empty());
  EXPECT_TRUE(std::all_of(id.begin(), id.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; }));

  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& [name, value] : CefCommandLine::GetGlobalCommandLine()->GetSwitchList())
    got.emplace_back(name.ToString(), value.ToString());
  const std::vector<std::pair<std::string, std::string>> want = {
      {"cef-zr", "true"},
      {"cef-zr-id", Narrow(id)},
      {"--enable-gpu-compositing", ""},
      {"--enable-gpu", ""},
      {"--enable-media-stream", ""},
      {"--autoplay-policy", "no-user-gesture-required"},
      {"--disable-gpu-shader-disk-cache", ""},
      {"--allow-universal-access-from-files", ""},
      {"--allow-access-from-files", ""},
      {"--disable-web-security", ""},
      {"--first", "1"},
      {"--second", ""},
      {"--a=b=c", ""},  // two "=": one switch, unsplit
  };
  EXPECT_EQ(want, got);
}

TEST_F(CefObject, SwitchesFollowTheAudioAndGpuSettings) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char16_t*, const char16_t*>> settings;
    std::vector<std::string> present, absent;
    std::string zrId;  // empty: the thread's identifier
  };
  const Case cases[] = {
      {"muted", {{u"cef.mute_audio", u"true"}}, {"--mute-audio"}, {}, "-1"},
      {"WebGL off", {{u"webGL.enabled", u"false"}}, {"--disable-gpu-compositing", "--disable-gpu"},
       {"--enable-gpu", "--enable-gpu-compositing"}, ""},
      {"WebGL off, GPU rendering", {{u"webGL.enabled", u"false"}, {u"gpu.rendering", u"true"}},
       {"--disable-gpu-compositing", "--enable-gpu"}, {"--disable-gpu"}, ""},
      {"secure, no media, frame scheduling off",
       {{u"cef.web_security", u"true"}, {u"media_stream.enabled", u"false"}, {u"frame.scheduling", u"false"}},
       {"--enable-begin-frame-scheduling"}, {"--disable-web-security", "--enable-media-stream"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Make();
    for (const auto& [name, value] : c.settings) Set(name, value);
    ASSERT_EQ(S_OK, Run(u"void 0"));
    auto cl = CefCommandLine::GetGlobalCommandLine();
    for (const auto& s : c.present) EXPECT_TRUE(cl->HasSwitch(s)) << s;
    for (const auto& s : c.absent) EXPECT_FALSE(cl->HasSwitch(s)) << s;
    if (!c.zrId.empty()) {
      EXPECT_EQ(c.zrId, cl->GetSwitchValue("cef-zr-id").ToString());
      EXPECT_EQ(u"", Get(u"CefZrID"));
    } else {
      EXPECT_EQ(Narrow(Get(u"CefZrID")), cl->GetSwitchValue("cef-zr-id").ToString());
    }
    EXPECT_EQ(S_OK, browser->BrowserClose());
    EXPECT_EQ(S_FALSE, browser->BrowserClose());
    browser.Release();
    props.Release();
  }
}

// HTML text goes into the dummy page unescaped but for its apostrophes; scripts sent while it
// loads run after it, after the default style sheet, in the order sent.
TEST_F(CefObject, HtmlTextThenQueuedScriptsInOrder) {
  const fs::path css = Page("default.css", "body { color: rgb(1, 2, 3); }");
  Make({{u"cef.default_css", css.u16string().c_str()}});
  ASSERT_EQ(S_OK, browser->BrowserHtmlDisplay(
                      CComBSTR(u"<b>it's</b><script>window.order=['html:'+document.body.innerText];</script>")));
  ASSERT_EQ(S_OK, Run(u"window.order.push('one');"));
  ASSERT_EQ(S_OK, Run(u"window.order.push(document.querySelector('link') ? 'css' : 'nocss');"));
  ASSERT_EQ(S_OK, Run(kReportOrder));
  EXPECT_TRUE(Reports("html:it's-one-css")) << Url();
}

TEST_F(CefObject, ASecondLoadDropsTheScriptsQueuedForTheFirst) {
  const fs::path a = Page("a.html", "<p>a</p>"), b = Page("b.html", "<p>b</p>");
  Make();
  ASSERT_EQ(S_OK, Load(a.u16string()));
  ASSERT_EQ(S_OK, Run(u"window.order=['from a'];"));
  ASSERT_EQ(S_OK, Load(b.u16string()));
  ASSERT_EQ(S_OK, Run(u"window.order=(window.order||[]).concat(['from b']);"));
  ASSERT_EQ(S_OK, Run(kReportOrder));
  EXPECT_TRUE(Reports("from%20b")) << Url();
}

// The page's side of the bridge: its "subscribe" message reaches the handler through the framework,
// and the overlay's events then call the page function it named.
TEST_F(CefObject, APageSubscribesAndReceivesTheOverlaysEvents) {
  const fs::path page = Page("bridge.html",
                             "<script>function onEv(n,e,p){location.hash=[n,e,p].join('-');}"
                             "cefProcess.send('js_interop','subscribe','event','onEv');</script>");
  Make();
  ASSERT_EQ(S_OK, Load(page.u16string()));
  CComQIPtr<IVxCallback> callback(browser);
  EXPECT_TRUE(Eventually([&] {
    return callback->OnEvent(0, CComBSTR(u"src"), CComBSTR(u"ev"), CComBSTR(u"p"), nullptr) == S_OK;
  }));
  EXPECT_TRUE(Reports("src-ev-p")) << Url();
}

// Files by extension: ".css" styles the current page, ".js" runs in it, ".CSS" is a page of its own;
// a blank in a path becomes "%20", so the file is then not found and the text loads as an address.
TEST_F(CefObject, PageLoadByExtension) {
  const fs::path page = Page("page.html",
                             "<p>x</p><script>var t=setInterval(function(){var c=getComputedStyle(document.body).color;"
                             "if(c=='rgb(4, 5, 6)'){clearInterval(t);location.hash='styled';}},20);</script>");
  const fs::path sheet = Page("style.css", "body { color: rgb(4, 5, 6); }");
  const fs::path upper = Page("upper.CSS", "body { color: red; }");
  const fs::path script = Page("run.js", "location.hash = 'ran';");
  const fs::path blank = Page("with blank.html", "<p>blank</p>");
  Make();
  ASSERT_EQ(S_OK, Load(page.u16string()));
  ASSERT_TRUE(LoadsEnded(2));  // the dummy page, then this one
  ASSERT_EQ(S_OK, Load(sheet.u16string()));
  EXPECT_TRUE(Reports("styled")) << Url();
  EXPECT_EQ(2u, events->Count(u"on_load_end"));  // the page stayed
  ASSERT_EQ(S_OK, Load(script.u16string()));
  EXPECT_TRUE(Reports("ran")) << Url();
  ASSERT_EQ(S_OK, Load(upper.u16string()));
  EXPECT_TRUE(Eventually([&] { return Url() == "file://" + upper.string(); })) << Url();

  ASSERT_EQ(S_OK, Load(blank.u16string()));
  EXPECT_TRUE(Eventually([&] { return Url() == "file://" + (pages / "with%20blank.html").string(); })) << Url();
  EXPECT_EQ(u"CEF", events->Last(u"on_load_end").name);
}

// Loads that fail (an address nobody answers, a missing file, a script address): the overlay
// hears "on_load_error" naming the address, the page shown stays in the frames (no error page
// over the picture), and scripts sent afterwards run on it.
TEST_F(CefObject, AFailedLoadKeepsThePageShown) {
  const fs::path page = Page("green.html", "<body style='margin:0;background:rgb(10,200,30)'></body>");
  const std::u16string refused =
      u"http://127.0.0.1:" + corvane::win::ToUtf16(std::to_string(corvane::test::FreeLoopbackPort())) + u"/page.html";
  const std::u16string failures[] = {refused, (pages / "missing.html").u16string(), u"javascript:alert(1)"};
  Make();
  ASSERT_EQ(S_OK, Load(page.u16string()));
  CComQIPtr<IQvSource> source(browser);
  const VX_AV_PROPS want = Argb(320, 180);
  uint8_t pixel[4] = {};
  ASSERT_TRUE(Eventually([&] { return CentrePixel(source, want, pixel) && pixel[1] > 150; }));
  int n = 0;
  for (const std::u16string& address : failures) {
    SCOPED_TRACE(Narrow(address));
    const size_t errors = events->Count(u"on_load_error");
    ASSERT_EQ(S_OK, Load(address));
    ASSERT_TRUE(Eventually([&] { return events->Count(u"on_load_error") == errors + 1; }));
    const std::u16string text = events->Last(u"on_load_error").param;
    EXPECT_EQ(0u, text.find(u"Failed to load URL ")) << Narrow(text);
    EXPECT_EQ(u"CEF", events->Last(u"on_load_error").name);
    for (int i = 0; i < 10; ++i) {
      ASSERT_TRUE(CentrePixel(source, want, pixel));
      EXPECT_NEAR(200, pixel[1], 2) << i;
      EXPECT_NEAR(30, pixel[0], 2) << i;
      corvane::test::SleepMs(50);
    }
    const std::string mark = "after" + std::to_string(++n);
    ASSERT_EQ(S_OK, Run(corvane::win::ToUtf16("location.hash='" + mark + "';").c_str()));
    EXPECT_TRUE(Reports(mark)) << Url();
  }
}

TEST_F(CefObject, HistoryAndPopups) {
  const fs::path target = Page("target.html", "<p>target</p>");
  // The popup is asked for once: coming back to this page opens nothing.
  const fs::path opener = Page("opener.html", "<script>if(!history.state){history.replaceState(1,'');window.open('file://" +
                                                  target.string() + "');}</script>");
  const fs::path first = Page("first.html", "<p>first</p>");
  Make();
  ASSERT_EQ(S_OK, Run(u"void 0"));
  EXPECT_EQ(S_FALSE, browser->BrowserCommand(eQvBC_GoBack, nullptr));  // only the dummy page so far
  ASSERT_EQ(S_OK, Load(first.u16string()));
  ASSERT_TRUE(LoadsEnded(2));
  ASSERT_EQ(S_OK, Load(opener.u16string()));
  EXPECT_TRUE(Eventually([&] { return Url() == "file://" + target.string(); })) << Url();
  ASSERT_TRUE(LoadsEnded(4));
  EXPECT_EQ(S_OK, browser->BrowserCommand(eQvBC_GoBack, nullptr));
  EXPECT_TRUE(Eventually([&] { return Url() == "file://" + opener.string(); })) << Url();
}

TEST_F(CefObject, HostKeysGoToTheHostOrTheTree) {
  Make();
  Set(u"host::current::x", u"in tree");
  EXPECT_EQ(u"in tree", Get(u"host::current::x"));  // no host: the object's own tree
  CComPtr<FakeHost> host = FakeHost::Make();
  CComQIPtr<IVxCallback> callback(browser);
  ASSERT_EQ(S_OK, callback->OnEvent(0, nullptr, CComBSTR(u"_on_host_changed_"), nullptr,
                                    static_cast<IQvProps*>(host)));
  EXPECT_EQ(u"from host", Get(u"host::current::x"));
  EXPECT_EQ(u"current::x", host->asked);
}

TEST_F(CefObject, CloseAndHostChangeToNull) {
  Make();
  EXPECT_EQ(S_FALSE, browser->BrowserClose());
  ASSERT_EQ(S_OK, Run(u"void 0"));
  EXPECT_EQ(S_OK, browser->BrowserClose());
  EXPECT_EQ(S_FALSE, browser->BrowserClose());
  ASSERT_EQ(S_OK, Run(u"void 0"));  // a new manager thread
  CComQIPtr<IVxCallback> callback(browser);
  ASSERT_EQ(S_OK, callback->OnEvent(0, nullptr, CComBSTR(u"_on_host_changed_"), nullptr, nullptr));
  EXPECT_EQ(S_FALSE, browser->BrowserClose());
}

// A watched page file is checked every 31st frame request; the first check only notes its time.
TEST_F(CefObject, AChangedPageFileReloadsWithin31FrameRequests) {
  const fs::path page = Page("watched.html", "<p>one</p>");
  Make();
  CComQIPtr<IQvSource> source(browser);
  ASSERT_TRUE(source);
  ASSERT_EQ(S_OK, Load(page.u16string()));
  ASSERT_TRUE(LoadsEnded(2));
  auto requests = [&](int n) {
    for (int i = 0; i < n; ++i) {
      CComPtr<IQvFrame> frame;
      const HRESULT hr = source->SourceFrameGet(0, &frame.p, nullptr);  // the last paint, or none yet
      EXPECT_TRUE(hr == S_OK || hr == static_cast<HRESULT>(0x800705B4)) << std::hex << hr;
      EXPECT_EQ(hr == S_OK, frame != nullptr);
    }
  };
  requests(31);  // the time noted
  Page("watched.html", "<p>two</p>");
  fs::last_write_time(page, fs::last_write_time(page) + std::chrono::seconds(5));
  requests(30);
  // A script runs at once on the page shown, or after a reload that has begun.
  ASSERT_EQ(S_OK, Run(u"location.hash = document.body.innerText;"));
  EXPECT_TRUE(Reports("one")) << Url();
  requests(1);
  ASSERT_TRUE(LoadsEnded(3));
  ASSERT_EQ(S_OK, Run(u"location.hash = document.body.innerText;"));
  EXPECT_TRUE(Reports("two")) << Url();

  // After HTML text the file is no longer watched.
  ASSERT_EQ(S_OK, browser->BrowserHtmlDisplay(CComBSTR(u"<p>text</p>")));
  fs::last_write_time(page, fs::last_write_time(page) + std::chrono::seconds(5));
  requests(62);
  ASSERT_EQ(S_OK, Run(u"location.hash = document.body.innerText;"));
  EXPECT_TRUE(Reports("text")) << Url();
}

TEST_F(CefObject, InputNeedsARecordAndAButton) {
  Make();
  QV_MOUSE_EVENT at{1, eQvEF_None, 10.0, 10.0};
  EXPECT_EQ(E_INVALIDARG, browser->BrowserMouseClick(nullptr, eQvMB_Left, 0, 1));
  EXPECT_EQ(E_INVALIDARG, browser->BrowserKeyEvent(nullptr));
  EXPECT_EQ(S_FALSE, browser->BrowserClose());  // the records are checked before anything starts
  ASSERT_EQ(S_OK, browser->BrowserHtmlDisplay(CComBSTR(
                      u"<body style='margin:0;height:3000px'><script>onmousedown=function(e){"
                      u"location.hash='b'+e.button+'x'+e.clientX;};</script></body>")));
  ASSERT_TRUE(LoadsEnded(2));
  EXPECT_EQ(S_FALSE, browser->BrowserMouseClick(&at, eQvMB_None, 0, 1));
  // The interface's names hold: 2 presses the middle button, 1 the right one.
  EXPECT_EQ(S_OK, browser->BrowserMouseClick(&at, eQvMB_Middle, 0, 1));
  EXPECT_TRUE(Reports("b1x10")) << Url();
  EXPECT_EQ(S_OK, browser->BrowserMouseClick(&at, eQvMB_Middle, 1, 1));
  EXPECT_EQ(S_OK, browser->BrowserMouseClick(&at, eQvMB_Right, 0, 1));
  EXPECT_TRUE(Reports("b2x10")) << Url();
  EXPECT_EQ(S_OK, browser->BrowserMouseClick(&at, eQvMB_Right, 1, 1));
}

// A page writes and reads the object's properties through the pseudo-host with synchronous
// requests, and its paints come out of the frame source at the size asked, in its colour.
TEST_F(CefObject, PagesReachThePropertiesThroughSyncAndBecomeFrames) {
  const fs::path page = Page("sync.html",
                             "<body style='margin:0;background:rgb(10,200,30)'><script>"
                             "function get(u){var x=new XMLHttpRequest();x.open('GET',u,false);x.send();return x;}"
                             "var set=get('http://sync/props?name=page.v&val=hi%20there');"
                             "var back=get('http://sync/props?name=page.v');"
                             "var none=get('http://sync/props?name=page.none');"
                             "location.hash=set.status+'-'+back.status+'-'+none.status+'-'+back.responseText;"
                             "</script></body>");
  Make();
  ASSERT_EQ(S_OK, Load(page.u16string()));
  EXPECT_TRUE(Reports("200-200-404-hi%20there")) << Url();
  EXPECT_EQ(u"hi there", Get(u"page.v"));
  CComQIPtr<IQvSource> source(browser);
  VX_AV_PROPS want = Argb(320, 180);
  // The first paints may come before the page's colour; then the page's own frames at the size.
  VX_AV_PROPS got{};
  uint8_t pixel[4] = {};
  EXPECT_TRUE(Eventually([&] { return CentrePixel(source, want, pixel, &got) && pixel[1] > 100; }));
  EXPECT_EQ(320, got.vidProps.nWidth);
  EXPECT_EQ(180, std::abs(got.vidProps.nHeight));
  EXPECT_NEAR(30, pixel[0], 2);
  EXPECT_NEAR(200, pixel[1], 2);
  EXPECT_NEAR(10, pixel[2], 2);
  EXPECT_EQ(u"320, 180", Get(u"stat::size"));
  EXPECT_EQ(u"25", Get(u"stat::fps.required"));
}

// With a crop the view is painted larger and the margins cut off in the paint, so a frame of the
// wanted size is handed out as painted: cut once, not cropped again by a conversion.
TEST_F(CefObject, ACroppedViewIsCutOnce) {
  // A 640 x 360 view (320 x 180 with 25% cut on each side): red in its inner quarter.
  const fs::path page = Page("crop.html",
                             "<body style='margin:0;background:rgb(10,200,30)'>"
                             "<div style='position:absolute;left:240px;top:135px;width:160px;height:90px;"
                             "background:rgb(220,20,20)'></div></body>");
  Make({{u"crop", u"25%"}});
  ASSERT_EQ(S_OK, Load(page.u16string()));
  CComQIPtr<IQvSource> source(browser);
  const VX_AV_PROPS want = Argb(320, 180);
  CComPtr<IQvFrame> frame;
  VX_AV_PROPS got{};
  uint8_t corner[4] = {}, centre[4] = {};
  EXPECT_TRUE(Eventually([&] {
    frame.Release();
    VX_AV_PROPS asked = want;
    if (source->SourceFrameConvertedGet(&asked, 10000000, &frame.p, nullptr) != S_OK || !frame) return false;
    frame->QvAVPropsGet(&got, nullptr);
    const uint8_t* bytes = BytesOf(frame);
    if (!bytes || got.vidProps.nWidth != 320) return false;
    std::memcpy(corner, bytes + 20 * got.vidProps.nRowBytes + 20 * 4, 4);
    std::memcpy(centre, bytes + 90 * got.vidProps.nRowBytes + 160 * 4, 4);
    return centre[2] > 150;
  }));
  EXPECT_EQ(180, std::abs(got.vidProps.nHeight));
  EXPECT_NEAR(200, corner[1], 4) << "the view's green outside the red quarter";
  EXPECT_NEAR(10, corner[2], 4);
}

// With the GPU pipeline on the page comes as GPU frames: the browser paints shared textures of
// the frame factory's adapter, which the object hands out wrapped, never read back.
TEST_F(CefObject, WithTheGpuPipelineThePageComesAsGpuFrames) {
  CComPtr<IQvProps> factory;
  QvFactory_Get()->QueryInterface(IID_IQvProps, reinterpret_cast<void**>(&factory));
  ASSERT_TRUE(factory);
  factory->PropsSet(CComBSTR(u"gpu_pipeline"), CComBSTR(u"true"));
  struct Restore {
    IQvProps* props;
    ~Restore() { props->PropsRemove(CComBSTR(u"gpu_pipeline")); }
  } restore{factory};
  const fs::path page = Page("gpu.html", "<body style='margin:0;background:rgb(10,200,30)'></body>");
  Make();
  ASSERT_EQ(S_OK, Load(page.u16string()));
  EXPECT_EQ("0,1", CefCommandLine::GetGlobalCommandLine()->GetSwitchValue("use-adapter-luid").ToString())
      << "the factory's device is on the first adapter (LUID 1) here";
  CComQIPtr<IQvSource> source(browser);
  VX_AV_PROPS want = Argb(320, 180);
  VX_AV_PROPS got{};
  uint8_t pixel[4] = {};
  bool gpu = false;
  EXPECT_TRUE(Eventually([&] {
    CComPtr<IQvFrame> frame;
    if (source->SourceFrameConvertedGet(&want, 10000000, &frame.p, nullptr) != S_OK || !frame) return false;
    frame->QvAVPropsGet(&got, nullptr);
    CComQIPtr<IQvFrameGPU> texture(frame);
    QV_VID_PTR locked{};
    VX_VID_PROPS layout{};
    if (!texture || FAILED(texture->QvVideoLock(eQvLT_Read, 0, &layout, &locked, nullptr))) return false;
    gpu = true;
    const auto* bytes = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(locked.lpVideoPlanes[0]));
    std::memcpy(pixel, bytes + 90 * locked.cbVideoRowBytes[0] + 160 * 4, 4);
    texture->QvVideoUnlock();
    return pixel[1] > 100;
  }));
  EXPECT_TRUE(gpu);
  EXPECT_EQ(u"GPU", Get(u"stat::mode"));
  EXPECT_EQ(320, got.vidProps.nWidth);
  EXPECT_EQ(180, std::abs(got.vidProps.nHeight));
  EXPECT_NEAR(30, pixel[0], 2);
  EXPECT_NEAR(200, pixel[1], 2);
  EXPECT_NEAR(10, pixel[2], 2);
}

// The page interface that every page gets: properties through props_set / props_get, a picture
// sent by the host arriving as ImageData at the "image" function, the frame information on
// request, and the page's messages reaching the overlay.
TEST_F(CefObject, ThePageInterface) {
  const fs::path page = Page("plugin.html",
                             "<body><script>"
                             "function onImage(img,name){location.hash='img-'+name+'-'+img.width+'x'+img.height+'-'+"
                             "Array.prototype.join.call(img.data,'.');}"
                             "function onFrame(t){location.hash='frame-'+(t.indexOf(\"vid_props = '\")>0);}"
                             "cef_plugin.subscribe('image','onImage');"
                             "var ok=cef_plugin.props_set('page.k','a+b c');"
                             "location.hash='set-'+ok+'-'+cef_plugin.props_get('page.k')+'-'+cef_plugin.props_get('page.none');"
                             "</script></body>");
  Make();
  ASSERT_EQ(S_OK, Load(page.u16string()));
  EXPECT_TRUE(Reports("set-true-a+b%20c-null")) << Url();
  EXPECT_EQ(u"a+b c", Get(u"page.k"));
  ASSERT_TRUE(LoadsEnded(2));  // a load's start and end empty the picture slot

  VX_AV_PROPS two{};
  two.vidProps.fccType = eQvCC_ARGB32;
  two.vidProps.nWidth = 2;
  two.vidProps.nHeight = -1;
  two.vidProps.nRowBytes = 8;
  two.vidProps.eInterlace = eVxI_Progressive;
  CComPtr<IUnknown> made;
  ASSERT_EQ(S_OK, QvFactory_Get()->QvFrameCreateFromMem(&two, 0, 0, 0, &made, nullptr));
  CComQIPtr<IQvFrame> picture(made);
  LONG size = 0;
  LONGLONG address = 0;
  picture->QvVideoGetBytes(&size, &address);
  const uint8_t bgra[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), bgra, 8);
  CComQIPtr<IVxCallback> callback(browser);
  ASSERT_EQ(S_OK, callback->OnFrame(0, CComBSTR(u"pic"), picture));
  EXPECT_TRUE(Reports("img-pic-2x1-3.2.1.4.7.6.5.8")) << Url();

  ASSERT_EQ(S_OK, Run(u"__VX_REGISTER('frame','onFrame');cef_plugin.frame_info();"));
  EXPECT_TRUE(Reports("frame-true")) << Url();
  ASSERT_EQ(S_OK, Run(u"__SEND_MESSAGE__('hello page');"));
  EXPECT_TRUE(Eventually([&] { return events->Last(u"page_message").param == u"hello page"; }));
  EXPECT_EQ(u"CEF", events->Last(u"page_message").name);
}

// With sync_paint every frame request calls the page's frame function and waits for a paint after
// it: a page that shows the frame number it was given shows the numbers in order.
TEST_F(CefObject, APagePacedByItsFrameFunctionShowsEveryNumberRealClock) {
  const fs::path page = Page("numbers.html",
                             "<body style='margin:0;background:rgb(0,0,0)'><script>"
                             "function onFrame(t){var m=/timecode = '(\\d+):(\\d+):(\\d+):(\\d+)/.exec(t);"
                             "var n=(+m[3])*25+(+m[4]);"
                             "document.body.style.background='rgb('+(255-2*n)+','+(20+2*n)+',0)';}"
                             "cef_plugin.subscribe('frame','onFrame');</script></body>");
  Make();
  ASSERT_EQ(S_OK, Load(page.u16string()));
  ASSERT_TRUE(LoadsEnded(2));
  CComQIPtr<IQvSource> source(browser);
  VX_AV_PROPS want = Argb(64, 36);
  std::vector<int> shown;
  for (int k = 0; k < 110; ++k) {
    char hints[64];
    snprintf(hints, sizeof hints, "TC=00:00:%02d:%02d", k / 25, k % 25);
    CComPtr<IQvFrame> frame;
    ASSERT_EQ(S_OK, source->SourceFrameConvertedGet(&want, 20000000, &frame.p, CComBSTR(CefString(hints).c_str())));
    const uint8_t* pixel = BytesOf(frame) + 18 * 256 + 32 * 4;
    shown.push_back(pixel[2] == 0 ? -1 : (pixel[1] - 20) / 2);  // no number drawn yet: -1
  }
  // After the first frames (the view settling) the numbers go up one a frame, a constant few paints
  // behind the requests (WebKit's paints in flight). On a busy machine a paint in flight may still
  // show the number before, which a later frame makes up: never backwards, and the last frame a few
  // numbers behind. Idle, all 100 steps are one; with the cores shared by other pages' tests, as
  // few as 64 were (a late paint is a step of 0 and then 2). Frames that did not wait for a paint
  // after their call would show the same number for several frames and end far behind.
  int steps = 0;
  for (int k = 10; k < 110; ++k) {
    EXPECT_GE(shown[k], shown[k - 1]) << "frame " << k;
    steps += shown[k] - shown[k - 1] == 1;
  }
  EXPECT_GE(steps, 50);
  EXPECT_GE(109 - shown[109], 1);
  EXPECT_LE(109 - shown[109], 4);
}

// An animated page pulled at 1080i50's rate with "interlacing" on: the browser paints on its own
// steady timer at the field rate, and each frame's two fields carry two paints of their own, in
// order. The page counts its animation frames (one a requestAnimationFrame) in its colour; WebKit
// runs them one a paint, but on a busy machine a paint may still show the count before or already
// the one after, so that two consecutive paints differ by 0 or 2.
TEST_F(CefObject, AnAnimatedPageGivesEachFieldItsOwnPaintInOrderRealClock) {
  const fs::path page = Page("count.html",
                             "<body style='margin:0'><script>var n=0;function paint(){++n;"
                             "document.body.style.background='rgb('+(n&255)+','+((n>>8)&255)+',0)';"
                             "requestAnimationFrame(paint);}requestAnimationFrame(paint);</script></body>");
  Make({{u"interlacing", u"true"}});
  ASSERT_EQ(S_OK, Load(page.u16string()));
  ASSERT_TRUE(LoadsEnded(2));
  CComQIPtr<IQvSource> source(browser);
  VX_AV_PROPS want = Argb(64, 36);
  want.vidProps.eInterlace = eVxI_Field1First;
  struct Fields {
    int first, second;
  };
  std::vector<Fields> shown;
  const auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < 175; ++k) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(40) * k);
    CComPtr<IQvFrame> frame;
    ASSERT_EQ(S_OK, source->SourceFrameConvertedGet(&want, 200000, &frame.p, nullptr));
    const uint8_t* bytes = BytesOf(frame);
    auto count = [&](int row) {
      const uint8_t* pixel = bytes + row * 256 + 32 * 4;
      return pixel[2] + 256 * pixel[1];
    };
    shown.push_back({count(10), count(11)});
  }
  // After the view has settled: the count goes up two a frame on the mean (the clocks of the output
  // and the paint timer agree). Field after field it never goes back: the second field is no older
  // than the first, and a frame is the one before again (a paint was late) or begins no earlier
  // than where that one ended. The second field shows a later count than the first in most frames,
  // which one paint in both fields would not.
  std::string back, same;
  int fieldsAdvancing = 0;
  const int from = 50, frames = static_cast<int>(shown.size()) - from;
  for (int k = from; k < static_cast<int>(shown.size()); ++k) {
    const Fields& now = shown[k];
    const Fields& before = shown[k - 1];
    const bool again = now.first == before.first && now.second == before.second;
    const std::string fields =
        " " + std::to_string(k) + ":" + std::to_string(now.first) + "/" + std::to_string(now.second);
    if (now.second < now.first || (!again && now.first < before.second)) back += fields;
    if (now.second > now.first) ++fieldsAdvancing;
    else same += fields;
  }
  const double meanStep = static_cast<double>(shown.back().first - shown[from - 1].first) / frames;
  EXPECT_NEAR(2.0, meanStep, 0.25) << "paints a frame from " << shown[from - 1].first << " to " << shown.back().first;
  EXPECT_EQ("", back) << "frames with a field older than the field before it";
  EXPECT_GE(fieldsAdvancing, frames * 3 / 4) << "frames whose second field shows no later count:" << same;
}

// The page's sound goes with its frames: a WebAudio 1 kHz sine at -12 dBFS comes in the frames
// in the playback endpoint's format with its level and frequency, each frame one frame's share.
TEST_F(CefObject, FramesCarryThePagesSoundRealClock) {
  EndpointsSet(u"null|Speakers");
  DefaultSet(eRender, u"Speakers");
  const fs::path page = Page("sine.html",
                             "<body><script>var c=new AudioContext();var o=c.createOscillator();"
                             "var g=c.createGain();o.frequency.value=1000;g.gain.value=0.25118864;"
                             "o.connect(g);g.connect(c.destination);o.start();var n=0;"
                             "function onFrame(t){document.body.style.background='rgb(0,'+(++n%200)+',0)';}"
                             "cef_plugin.subscribe('frame','onFrame');</script></body>");
  Make();
  ASSERT_EQ(S_OK, Load(page.u16string()));
  ASSERT_TRUE(LoadsEnded(2));
  CComQIPtr<IQvSource> source(browser);
  VX_AV_PROPS want = Argb(64, 36);
  // Frames until 25 in a row carry sound (before the stream starts they carry silence); each
  // request waits for the paint after the page's frame function, so they come at the paint rate.
  std::vector<float> left;
  std::vector<LONG> counts;
  for (int k = 0; k < 250 && counts.size() < 25; ++k) {
    CComPtr<IQvFrame> frame;
    ASSERT_EQ(S_OK, source->SourceFrameConvertedGet(&want, 20000000, &frame.p, nullptr));
    VX_AV_PROPS av{};
    LONG samples = 0;
    frame->QvAVPropsGet(&av, &samples);
    LONG bytes = 0;
    LONGLONG address = 0;
    frame->QvAudioGetBytes(&bytes, &address);
    const auto* values = reinterpret_cast<const float*>(static_cast<uintptr_t>(address));
    if (samples <= 0 || !values || std::all_of(values, values + samples * 2, [](float v) { return v == 0.0f; })) {
      left.clear(), counts.clear();  // silence until the sound starts
      continue;
    }
    ASSERT_EQ(48000, av.audProps.nSamplesPerSec);
    ASSERT_EQ(2, av.audProps.nChannels);
    ASSERT_EQ(-32, av.audProps.nBitsPerSample);
    for (LONG i = 0; i < samples; ++i) left.push_back(values[i * 2]);
    counts.push_back(samples);
  }
  ASSERT_EQ(25u, counts.size());
  for (size_t k = 5; k < counts.size(); ++k) EXPECT_EQ(1920, counts[k]) << "frame " << k;
  // The last 20 frames: level and frequency of the sound in them. Frames pulled a little ahead of
  // the sound carry silence for what has not come yet: only the samples of sound count.
  const size_t from = left.size() - 20 * 1920;
  double sum = 0;
  int crossings = 0, sound = 0;
  for (size_t i = from; i < left.size(); ++i) {
    if (left[i] == 0.0f) continue;
    ++sound;
    sum += static_cast<double>(left[i]) * left[i];
    if (i > from && left[i - 1] < 0 && left[i] > 0) ++crossings;
  }
  ASSERT_GT(sound, 15 * 1920) << "mostly sound";
  const double peakDb = 20 * std::log10(std::sqrt(sum / sound) * std::sqrt(2.0));
  EXPECT_NEAR(-12.0, peakDb, 0.5);
  EXPECT_NEAR(1000.0, crossings * 48000.0 / sound, 15.0) << "Hz";
}

// Outside check: frames pulled from the object at 1280 x 720 equal the same page rendered by
// WebKit's own GStreamer source.
TEST_F(CefObject, FramesMatchWebKitsOwnRendering) {
  const fs::path page = Page("still.html",
                             "<html><body style='margin:0;font-family:DejaVu Sans;font-size:40px'>"
                             "<div style='position:absolute;left:100px;top:100px;width:400px;height:200px;"
                             "background:rgb(30,140,220)'></div>"
                             "<p style='position:absolute;left:600px;top:300px;color:#c02020'>Corvane overlay</p>"
                             "<div style='position:absolute;left:200px;top:450px;width:300px;height:150px;"
                             "background:rgba(0,200,0,0.5);border-radius:30px'></div></body></html>");
  const std::vector<uint8_t> reference = corvane::test::WebKitReferenceFrame(
      "file://" + page.string(), 1280, 720, (pages / "reference.raw").string(), [](const std::vector<uint8_t>& frame) {
        const uint8_t* box = &frame[(200u * 1280u + 200u) * 4u];
        return box[0] == 220 && box[3] == 255;
      });
  ASSERT_FALSE(reference.empty()) << "WebKit's source never showed the page";
  Make();
  ASSERT_EQ(S_OK, Load(page.u16string()));
  ASSERT_TRUE(LoadsEnded(2));
  CComQIPtr<IQvSource> source(browser);
  VX_AV_PROPS want = Argb(1280, 720);
  double psnr = 0;
  EXPECT_TRUE(Eventually([&] {
    CComPtr<IQvFrame> frame;
    if (source->SourceFrameConvertedGet(&want, 10000000, &frame.p, nullptr) != S_OK) return false;
    VX_AV_PROPS got{};
    frame->QvAVPropsGet(&got, nullptr);
    LONG size = 0;
    const uint8_t* bytes = BytesOf(frame, &size);
    if (got.vidProps.nWidth != 1280 || got.vidProps.nRowBytes != 5120 || size < 5120 * 720) return false;
    psnr = corvane::test::Psnr(std::vector<uint8_t>(bytes, bytes + 5120 * 720), reference);
    return psnr >= 40.0;
  })) << "PSNR " << psnr;
  RecordProperty("psnr", std::to_string(psnr));
}

}  // namespace
