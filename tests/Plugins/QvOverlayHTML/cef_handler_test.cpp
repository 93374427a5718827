// The client handler over a recording browser: the addresses it loads, the scripts it runs and in
// what order, the texts it builds and the events it sends, without a browser engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "CefFakes.h"
#include "LogCapture.h"
#include "VxCefHandler.h"
#include "XML/XMLProps.h"
#include "support/Support.h"

namespace {

using corvane::test::MakeTempDir;
using corvane::test::Narrow;
using namespace corvane::test::cef;

// Each test gets a handler on its own property tree and a fake browser that only records. No page
// ever finishes loading by itself, so a test plays the engine's part: it calls LoadContent, then
// LoadEnd or OnLoadError, and compares what the handler left in `calls` and `sink`.
class CefHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tree stays in reach of the tests: some change a setting after the handler is made, and
    // the handler must still follow it.
    props = XMLParse::XMLNodeNew(u"m-props");
    handler = VxCefHandler::Make(props, &sink);
    handler->DirectorySet(u"C:\\plug\\");
    frame = new FakeFrame(calls);
    browser = new FakeBrowser(frame);
    // The handler has a browser from here until OnBeforeClose; after that call it refuses pages
    // and scripts.
    handler->OnAfterCreated(browser);
  }
  // Also runs after the test that has already closed the browser, so OnBeforeClose has to stand a
  // second call.
  void TearDown() override { handler->OnBeforeClose(browser); }
  void LoadEnd() { handler->OnLoadEnd(browser, frame, 200); }

  // Drops the address recorded as the second half of each pair, for tests that check only the code
  // and its order.
  std::vector<std::string> Codes() {
    std::vector<std::string> out;
    for (const auto& s : calls.scripts) out.push_back(s.first);
    return out;
  }

  XMLNodePtr props;
  // The handler gets this object's plain address, so it is declared before `handler` and destroyed
  // after it.
  Sink sink;
  CComPtr<VxCefHandler> handler;
  // Declared before the fake frame that writes into it, so the members are destroyed in the order
  // browser, frame, record.
  Calls calls;
  CefRefPtr<FakeFrame> frame;
  CefRefPtr<FakeBrowser> browser;
};

// Starts with the apostrophe that closes the innerHTML text. The loop then evaluates each script
// element, because a browser doesn't run script elements inserted through innerHTML.
const std::string kHtmlTail =
    "';var scripts = document.getElementsByTagName('script');for(var i=0;i<scripts.length;i++){eval(scripts[i].text);}";
// The last script of a finished load while "scrollbars.enabled" is not set; a test that wants only
// its own scripts sets that property to "true".
const std::string kScrollbars =
    "var link = document.createElement('link');link.setAttribute('rel', 'stylesheet');link.setAttribute('type', "
    "'text/css');link.setAttribute('href', 'data:text/css;charset=utf-8;base64,"
    "Ojotd2Via2l0LXNjcm9sbGJhciB7IHdpZHRoOiAwcHg7IH0=');document.getElementsByTagName('head')[0].appendChild(link);";

TEST_F(CefHandler, LoadContentAddresses) {
  struct Case {
    const char16_t* text;
    eCefContent mode;
    std::string url;
  };
  const Case cases[] = {
      {u"C:\\pages\\a.html", eCefContent::LocalFile, "file:///C:/pages/a.html"},
      {u"/srv/pages/a.html", eCefContent::LocalFile, "file:///srv/pages/a.html"},
      {nullptr, eCefContent::LocalFile, "file:///"},
      {u"http://host/a\\b.html", eCefContent::Url, "http://host/a/b.html"},
      {u"<p>x</p>", eCefContent::Html, "file:///C:/plug/cef_dummy.htm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    // One handler serves all the cases, so the record is emptied for the count below to mean one
    // load per call. No load is ended in between: a new one is accepted while another is pending.
    calls.loads.clear();
    ASSERT_EQ(S_OK, handler->LoadContent(c.text, c.mode));
    ASSERT_EQ(1u, calls.loads.size());
    EXPECT_EQ(c.url, calls.loads[0]);
  }
}

// The HTML script, the default style sheet, the scripts sent during the load in their order, then
// the hidden scroll bars; all on the page's address. The HTML keeps its backslashes and line breaks.
TEST_F(CefHandler, ScriptsQueuedDuringALoadRunAfterItInOrder) {
  handler->DefaultCssSet(u"C:\\css\\look.css");  // no such file: linked as an address
  // The text ends in a backslash, the letter n and a real line break. All three reach the script
  // unchanged; only the apostrophe gains a backslash, as it would otherwise end the script's
  // string.
  ASSERT_EQ(S_OK, handler->LoadContent(u"<b>it's</b>\\n\n", eCefContent::Html));
  ASSERT_EQ(S_OK, handler->ExecJavascript(u"one()"));
  ASSERT_EQ(S_OK, handler->ExecJavascript(u"two()"));
  EXPECT_TRUE(calls.scripts.empty());
  LoadEnd();
  const std::vector<std::string> want = {
      "document.getElementsByTagName('html')[0].innerHTML = '<b>it\\'s</b>\\n\n" + kHtmlTail,
      "var link = document.createElement('link');link.setAttribute('rel', 'stylesheet');link.setAttribute('type', "
      "'text/css');link.setAttribute('href', 'C:/css/look.css');document.getElementsByTagName('head')[0].appendChild(link);",
      "one()",
      "two()",
      kScrollbars,
  };
  EXPECT_EQ(want, Codes());
  for (const auto& s : calls.scripts) EXPECT_EQ("file:///shown.html", s.second);
  EXPECT_EQ(std::vector<std::string>{"CEF|on_load_end|file:///shown.html"}, sink.events);

  calls.scripts.clear();
  ASSERT_EQ(S_OK, handler->ExecJavascript(u"now()"));  // no load pending: at once
  ASSERT_EQ(1u, calls.scripts.size());
  EXPECT_EQ("file:///", calls.scripts[0].second);
}

TEST_F(CefHandler, ASecondLoadDropsTheFirstLoadsScripts) {
  // Keeps the scroll bar script out, which would otherwise follow forB() in the list.
  XMLParse::PropsStringSet(props, u"scrollbars.enabled", u"true", true, false);
  ASSERT_EQ(S_OK, handler->LoadContent(u"http://a/", eCefContent::Url));
  ASSERT_EQ(S_OK, handler->ExecJavascript(u"forA()"));
  ASSERT_EQ(S_OK, handler->LoadContent(u"http://b/", eCefContent::Url));
  ASSERT_EQ(S_OK, handler->ExecJavascript(u"forB()"));
  // One end serves both loads: forA() was already dropped when the second LoadContent came.
  LoadEnd();
  EXPECT_EQ(std::vector<std::string>{"forB()"}, Codes());
}

TEST_F(CefHandler, PageEventsFollowTheSubscription) {
  EXPECT_EQ(S_FALSE, handler->SendEventToJS(u"src", u"ev", u"p", nullptr));
  EXPECT_TRUE(Subscribe(handler, browser, frame, "event", "onEv"));
  struct Case {
    const char16_t* param;
    std::string script;
  };
  // A parameter with text makes a call with four arguments, the last empty here. An empty or null
  // one makes the shorter call, so a page function must not count on a fourth argument.
  const Case cases[] = {
      {u"it's", "onEv('src', 'ev', 'it\\'s', '');"},
      {u"", "onEv('src', 'ev', '');"},  // three arguments
      {nullptr, "onEv('src', 'ev', '');"},
  };
  for (const Case& c : cases) {
    calls.scripts.clear();
    EXPECT_EQ(S_OK, handler->SendEventToJS(u"src", u"ev", c.param, nullptr));
    EXPECT_EQ(std::vector<std::string>{c.script}, Codes());
  }
  handler->LoadContent(u"http://next/", eCefContent::Url);  // the new page subscribes anew
  EXPECT_EQ(S_FALSE, handler->SendEventToJS(u"src", u"ev", u"p", nullptr));
}

// A load that fails ends (a cancelled one gave way to another and does not): the error is logged
// and sent, the scripts sent meanwhile run on the page that stays, whose event function is back;
// no error page is loaded. A load that ended forgets the page before it.
TEST_F(CefHandler, AFailedLoadEndsAndThePageShownStays) {
  ASSERT_TRUE(Subscribe(handler, browser, frame, "event", "onEv"));
  ASSERT_EQ(S_OK, handler->LoadContent(u"file:///missing.html", eCefContent::Url));
  EXPECT_EQ(S_FALSE, handler->SendEventToJS(u"src", u"ev", u"", nullptr));  // the new page has none yet
  ASSERT_EQ(S_OK, handler->ExecJavascript(u"during()"));
  // A cancelled load leaves the queue waiting: during() runs only after the real failure below.
  handler->OnLoadError(browser, frame, ERR_ABORTED, "cancelled", "file:///missing.html");
  EXPECT_TRUE(calls.scripts.empty());
  corvane::test::LogCapture log;
  calls.loads.clear();
  handler->OnLoadError(browser, frame, ERR_FILE_NOT_FOUND, "not found", "file:///missing.html");
  EXPECT_TRUE(calls.loads.empty());
  EXPECT_EQ(std::vector<std::string>{"during()"}, Codes());
  const std::string text = "Failed to load URL file:///missing.html with error not found (-6).";
  // Stops the test here if nothing was sent, since back() on an empty vector is undefined.
  ASSERT_FALSE(sink.events.empty());
  EXPECT_EQ("CEF|on_load_error|" + text, sink.events.back());
  const auto lines = log.Lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const corvane::test::CapturedLine& l) {
    return l.level == eVxLL_Warning && Narrow(l.text) == text;
  }));
  calls.scripts.clear();
  ASSERT_EQ(S_OK, handler->ExecJavascript(u"after()"));  // no load waits: at once
  // No new subscription was made: onEv is the function registered before the failed load, put back
  // with its page.
  EXPECT_EQ(S_OK, handler->SendEventToJS(u"src", u"ev", u"", nullptr));
  EXPECT_EQ((std::vector<std::string>{"after()", "onEv('src', 'ev', '');"}), Codes());

  // This load succeeds without subscribing, so onEv is forgotten for good. The refused load after
  // it can only bring back a page that has no function.
  ASSERT_EQ(S_OK, handler->LoadContent(u"http://ok/", eCefContent::Url));
  LoadEnd();
  ASSERT_EQ(S_OK, handler->LoadContent(u"http://refused/", eCefContent::Url));
  handler->OnLoadError(browser, frame, ERR_CONNECTION_REFUSED, "refused", "http://refused/");
  EXPECT_EQ(S_FALSE, handler->SendEventToJS(u"src", u"ev", u"", nullptr));  // the page shown registered none
}

TEST_F(CefHandler, StyleSheetsAndScriptFiles) {
  struct Case {
    const char16_t* sheet;
    eCefContent kind;
    std::string href;
  };
  // Sheet text is encoded from its UTF-8 bytes: "a{}" is three bytes and needs no padding, while
  // "é{}" is four bytes and ends in "==". One byte for the "é" would give three bytes and no
  // padding.
  const Case cases[] = {
      {u"a{}", eCefContent::Html, "data:text/css;charset=utf-8;base64,YXt9"},
      {u"\u00e9{}", eCefContent::Html, "data:text/css;charset=utf-8;base64,w6l7fQ=="},  // UTF-8 first
      {u"http://x\\y.css", eCefContent::Url, "http://x/y.css"},
      {u"C:\\s\\y.css", eCefContent::LocalFile, "file:///C:/s/y.css"},
  };
  for (const Case& c : cases) {
    const std::string script = CefString(VxCefHandler::BuildCssScript(c.sheet, c.kind)).ToString();
    EXPECT_NE(std::string::npos, script.find("link.setAttribute('href', '" + c.href + "');")) << script;
  }
  EXPECT_TRUE(VxCefHandler::BuildCssScript(nullptr, eCefContent::Html).empty());
  EXPECT_TRUE(VxCefHandler::BuildCssScript(u"", eCefContent::Html).empty());

  // The flag marks a local path, which is turned into a file address; without it the address goes
  // in as given. No load is pending, so both scripts run at once.
  ASSERT_EQ(S_OK, handler->InjectScriptFile(u"C:\\js\\a.js", true));
  ASSERT_EQ(S_OK, handler->InjectScriptFile(u"http://h/b.js", false));
  ASSERT_EQ(2u, calls.scripts.size());
  EXPECT_NE(std::string::npos, calls.scripts[0].first.find("script.setAttribute('src', 'file:///C:/js/a.js');"));
  EXPECT_NE(std::string::npos, calls.scripts[1].first.find("script.setAttribute('src', 'http://h/b.js');"));
}

TEST_F(CefHandler, LocalPathsTransparencyAndViewPoints) {
  const auto dir = MakeTempDir("www.local");
  std::ofstream(dir / "page.html") << "x";
  const auto plain = MakeTempDir("plain");
  std::ofstream(plain / "page.html") << "x";
  bool folder = false;
  EXPECT_FALSE(VxCefHandler::IsLocalPath((dir / "page.html").u16string()));  // "www." wins over the file
  EXPECT_TRUE(VxCefHandler::IsLocalPath((plain / "page.html").u16string(), &folder));
  EXPECT_FALSE(folder);
  EXPECT_TRUE(VxCefHandler::IsLocalPath(plain.u16string(), &folder));
  EXPECT_TRUE(folder);
  EXPECT_FALSE(VxCefHandler::IsLocalPath((plain / "none.html").u16string()));

  struct Case {
    const char16_t* value;
    INT mode;
  };
  // The null case removes the property instead of writing it, because the "0" of the case before
  // would otherwise still be there and absence would go untested.
  for (const Case& c : {Case{u"AUTO", -1}, Case{u"true", 1}, Case{u"0", 0}, Case{nullptr, 0}}) {
    if (c.value) XMLParse::PropsStringSet(props, u"transparency", c.value, true, false);
    else XMLParse::PropsRemove(props, u"transparency");
    EXPECT_EQ(c.mode, handler->ReadTransparency()) << Narrow(c.value);
  }

  // Fractions of a 1920 x 1080 view: 0.5 gives 960 and 540. 1.0 gives 1920 and 1080, one past the
  // last pixel, so the result is not clamped to the view.
  const POINT centre = handler->RelativeToViewPoint(0.5, 0.5), corner = handler->RelativeToViewPoint(1.0, 1.0);
  EXPECT_EQ(960, centre.x);
  EXPECT_EQ(540, centre.y);
  EXPECT_EQ(1920, corner.x);
  EXPECT_EQ(1080, corner.y);

  // The dummy page is recognised both as an address and as a plain path, but a fragment makes it a
  // different address.
  EXPECT_TRUE(handler->IsDummyPageURL(u"file:///C:/plug/cef_dummy.htm"));
  EXPECT_TRUE(handler->IsDummyPageURL(u"C:\\plug\\cef_dummy.htm"));
  EXPECT_FALSE(handler->IsDummyPageURL(u"file:///C:/plug/cef_dummy.htm#x"));
}

// A view paint marks the statistics with its mode; a popup's paint is no view paint.
TEST_F(CefHandler, ViewPaintsWriteTheStatisticsMode) {
  const uint32_t pixel = 0;
  EXPECT_FALSE(XMLParse::PropsAttrHas(props, u"stat::mode"));
  // The popup's paint has to come first: once a view paint has written the attribute, its absence
  // proves nothing.
  handler->OnPaint(browser, PET_POPUP, RectList{CefRect(0, 0, 1, 1)}, &pixel, 1, 1);
  EXPECT_FALSE(XMLParse::PropsAttrHas(props, u"stat::mode"));
  handler->OnPaint(browser, PET_VIEW, RectList{CefRect(0, 0, 1, 1)}, &pixel, 1, 1);
  CComBSTR mode;
  EXPECT_EQ("CPU", Narrow(XMLParse::PropsGetStr(props, u"stat::mode", mode).m_str));
}

TEST_F(CefHandler, PopupsErrorsAndClosing) {
  // True refuses the popup window; its address is loaded in the existing browser instead.
  EXPECT_TRUE(handler->OnBeforePopup(browser, frame, "http://popup/", "", true));
  EXPECT_EQ(std::vector<std::string>{"http://popup/"}, calls.loads);

  calls.loads.clear();
  handler->OnLoadError(browser, frame, ERR_ABORTED, "aborted", "http://a/");
  EXPECT_TRUE(calls.loads.empty());  // no error page for a cancelled load
  handler->OnLoadError(browser, frame, ERR_FILE_NOT_FOUND, "not found", "file:///x.html");
  EXPECT_TRUE(calls.loads.empty());  // no error page either: the page shown stays
  // Guards the index used next: the text of the failed load must be the second and last event.
  ASSERT_EQ(2u, sink.events.size());
  EXPECT_EQ("CEF|on_load_error|Failed to load URL file:///x.html with error not found (-6).", sink.events[1]);

  handler->OnBeforeClose(browser);
  EXPECT_FALSE(handler->_GetBrowser());
  // The two calls refuse with different codes once the browser is gone: E_INVALIDARG for a page,
  // E_UNEXPECTED for a script.
  EXPECT_EQ(E_INVALIDARG, handler->LoadContent(u"http://a/", eCefContent::Url));
  EXPECT_EQ(E_UNEXPECTED, handler->ExecJavascript(u"x()"));
}

}  // namespace
