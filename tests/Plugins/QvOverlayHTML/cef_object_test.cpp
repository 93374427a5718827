// The browser object as the overlay uses it: made by class identifier from its module, pages
// loaded through IQvBrowser, events back through the overlay's callback. What a page did is read
// from its address: the test pages write their findings into the fragment (current_url).
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>

#include "Cef.h"
#include "TypeLib/QvOverlayHTMLLib.h"
#include "TypeLib/TESSALYLib.h"
#include "com/refcounted.h"
#include "support/FakeProps.h"
#include "support/Support.h"

namespace {

using corvane::test::Eventually;
using corvane::test::MakeTempDir;
using corvane::test::Narrow;
namespace fs = std::filesystem;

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

class CefObject : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    PrivateEnvTest::SetUp();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    pages = MakeTempDir("pages");
  }
  void TearDown() override {
    if (browser) browser->BrowserClose();
    browser.Release();
    props.Release();
    CoUninitialize();
    PrivateEnvTest::TearDown();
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

// A missing file: the error event, then the error page.
TEST_F(CefObject, MissingFileShowsTheErrorPage) {
  Make();
  ASSERT_EQ(S_OK, Run(u"void 0"));
  ASSERT_TRUE(LoadsEnded(1));
  ASSERT_EQ(S_OK, Load(u"file:///no/such/page.html"));
  ASSERT_TRUE(Eventually([&] { return events->Count(u"on_load_error") == 1; }));
  EXPECT_NE(std::u16string::npos, events->Last(u"on_load_error").param.find(u"file:///no/such/page.html"));
  ASSERT_TRUE(LoadsEnded(2));
  EXPECT_EQ(0u, Url().rfind("data:text/html", 0)) << Url();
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
      EXPECT_EQ(static_cast<HRESULT>(0x800705B4), source->SourceFrameGet(0, &frame.p, nullptr));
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

}  // namespace
