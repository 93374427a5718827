// The browser substitutes a Flash control finds through its site: the browser object, the page
// window with its document and location, and the window's script channel to the Flash shell.
#include <string>
#include <vector>

#include "Flash/FlashBrowser.h"
#include "FlashTestObjects.h"
#include "support/Support.h"

namespace {

TEST(FlashBrowser, WindowRunsScriptsThroughItsHandler) {
  CComPtr<CComObject<CHTMLWindow2>> window = corvane::test::NewFlashObject<CHTMLWindow2>();
  // Seeded with a text so that VT_EMPTY below proves execScript overwrote it.
  CComVariant result(u"old");
  // No handler: the result comes back empty.
  EXPECT_HR(S_OK, window->execScript(CComBSTR(u"f()"), CComBSTR(u"JavaScript"), &result));
  EXPECT_EQ(VT_EMPTY, result.vt);

  // The recorder is on the stack and its AddRef and Release count nothing, so the window's pointer
  // to it cannot keep it alive. Declared after the window, it is destroyed first; the detach
  // further down comes before that.
  corvane::test::ScriptRecorder handler;
  window->SetScriptHandler(&handler);
  const std::u16string call = u"try { __flash__toXML(notify(\"a\",2)) ; } catch (e) { \"<undefined/>\"; }";
  // Seeded again: with a handler attached the result must still come back empty, since RunScript
  // has no output to pass on.
  result = CComVariant(7);
  EXPECT_HR(S_OK, window->execScript(CComBSTR(call.c_str()), nullptr, &result));
  EXPECT_EQ(VT_EMPTY, result.vt);
  EXPECT_HR(S_OK, window->execScript(nullptr, CComBSTR(u"JavaScript"), &result));  // a null text reaches nobody
  EXPECT_HR(S_OK, window->execScript(CComBSTR(u"g()"), nullptr, nullptr));
  // Exactly two entries, in call order and unaltered: the null text succeeded without being passed
  // on, and g() got through with neither language nor result given.
  EXPECT_EQ((std::vector<std::u16string>{call, u"g()"}), handler.scripts);
  window->SetScriptHandler(nullptr);
  EXPECT_HR(S_OK, window->execScript(CComBSTR(u"h()"), nullptr, nullptr));
  // Still 2: h() succeeded but no longer reached the detached recorder.
  EXPECT_EQ(2u, handler.scripts.size());
}

TEST(FlashBrowser, WindowLeadsToOneDocumentAndOneLocation) {
  CComPtr<CComObject<CHTMLWindow2>> window = corvane::test::NewFlashObject<CHTMLWindow2>();
  CComPtr<IHTMLDocument2> first, second;
  ASSERT_HR(S_OK, window->get_document(&first));
  ASSERT_HR(S_OK, window->get_document(&second));
  // Equal pointers show that the window hands out one document, not a new one per call.
  EXPECT_EQ(first.p, second.p);
  EXPECT_HR(E_POINTER, window->get_document(nullptr));
  BSTR title = SysAllocString(u"held by the caller");  // freed by the getter
  ASSERT_HR(S_OK, first->get_title(&title));
  EXPECT_EQ(std::u16string(u"Flash object"), std::u16string(title));
  SysFreeString(title);
  EXPECT_HR(E_POINTER, first->get_title(nullptr));
  CComBSTR url;
  EXPECT_HR(E_NOTIMPL, first->get_URL(&url));
  EXPECT_TRUE(CComQIPtr<IHTMLDocument>(first));
  EXPECT_TRUE(CComQIPtr<IDebugQueryInterface>(first));

  CComPtr<IHTMLLocation> location, again;
  ASSERT_HR(S_OK, window->get_location(&location));
  ASSERT_HR(S_OK, window->get_location(&again));
  EXPECT_EQ(location.p, again.p);
  EXPECT_HR(E_POINTER, window->get_location(nullptr));
  // Starts non-null so that the null below shows the getter wrote it; the missing hash comes back
  // as a null BSTR with S_OK, not as an error.
  BSTR hash = SysAllocString(u"#old");
  ASSERT_HR(S_OK, location->get_hash(&hash));
  EXPECT_EQ(nullptr, hash);
  // This getter answers a null pointer with E_INVALIDARG, unlike the E_POINTER of the others
  // tested here.
  EXPECT_HR(E_INVALIDARG, location->get_hash(nullptr));
  BSTR href = nullptr;
  EXPECT_HR(E_NOTIMPL, location->get_href(&href));
  EXPECT_EQ(nullptr, href);
  // The window releases both when it goes, while a caller still holds them.
  window.Release();
  CComBSTR stillThere;
  EXPECT_HR(S_OK, second->get_title(&stillThere));
}

TEST(FlashBrowser, BrowserAnswersItsAddressAndNoMore) {
  CComPtr<CComObject<CWebBrowserApp>> browser = corvane::test::NewFlashObject<CWebBrowserApp>();
  BSTR url = SysAllocString(u"about:blank");
  ASSERT_HR(S_OK, browser->get_LocationURL(&url));
  EXPECT_EQ(std::u16string(u"file:///C:/dummy.html"), std::u16string(url));
  SysFreeString(url);
  EXPECT_HR(E_POINTER, browser->get_LocationURL(nullptr));

  // IWebBrowser2 extends IWebBrowserApp, so its refusal marks where the browser's chain of
  // interfaces ends.
  struct Face {
    const char* name;
    IID iid;
    bool answered;
  } faces[] = {
      {"IWebBrowser", IID_IWebBrowser, true},   {"IWebBrowserApp", IID_IWebBrowserApp, true},
      {"IDispatch", IID_IDispatch, true},       {"marker", IID_IDebugQueryInterface, true},
      {"IWebBrowser2", IID_IWebBrowser2, false}, {"IHTMLWindow2", IID_IHTMLWindow2, false},
  };
  for (const Face& f : faces) {
    // Fresh for each row, so the reference from a successful query is released before the next
    // one.
    CComPtr<IUnknown> face;
    EXPECT_HR(f.answered ? S_OK : E_NOINTERFACE, browser->QueryInterface(f.iid, reinterpret_cast<void**>(&face))) << f.name;
  }
  // Everything else, the four operations of IDispatch included, is not served.
  UINT count = 9;
  EXPECT_HR(E_NOTIMPL, browser->GetTypeInfoCount(&count));
  // The 9 survives: the refused call leaves its output alone.
  EXPECT_EQ(9u, count);
  EXPECT_HR(E_NOTIMPL, browser->Navigate(CComBSTR(u"x"), nullptr, nullptr, nullptr, nullptr));
  EXPECT_HR(E_NOTIMPL, browser->Quit());
  LONG width = 0;
  EXPECT_HR(E_NOTIMPL, browser->get_Width(&width));
}

}  // namespace
