// The pseudo-host "http://sync" on the wire: the answers of "/data" and "/props" as the browser
// framework reads them (status, type, length, bytes), the image slot and the page's fetch script.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "Base/VxModule.h"
#include "CefFakes.h"
#include "com/refcounted.h"

namespace {

using namespace corvane::test::cef;

// The browser object's property interface: a map of texts.
class MapProps : public CRefCounted<MapProps, IVxProps> {
 public:
  // Overwrites any earlier text under the same name, so a test can check what a "val" request
  // wrote by looking straight into the map.
  STDMETHODIMP PropsSet(BSTR name, BSTR value) override {
    values[Narrow(name)] = Narrow(value);
    return S_OK;
  }
  // The caller owns the returned BSTR, since Detach gives it up. An unknown name gives S_FALSE and
  // leaves the out parameter untouched, while a stored empty text still gives S_OK. The tests rely
  // on that difference: "missing" answers 404, but "e" with an empty value answers 200.
  STDMETHODIMP PropsGet(BSTR name, BSTR* value) override {
    const auto it = values.find(Narrow(name));
    if (it == values.end()) return S_FALSE;
    *value = CComBSTR(CefString(it->second).c_str()).Detach();
    return S_OK;
  }
  STDMETHODIMP PropsGetCount(BSTR, LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP PropsGetByIndex(BSTR, LONG, BSTR*, BSTR*, LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP PropsRemove(BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP PropsInfoGet(BSTR, eVxInfoType, BSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP PropsOptionGetCount(BSTR, LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP PropsOptionGetByIndex(BSTR, LONG, BSTR*, BSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP PropsOptionSetByIndex(BSTR, LONG) override { return E_NOTIMPL; }
  STDMETHODIMP PropsOptionGet(BSTR, LONG*, BSTR*, BSTR*) override { return E_NOTIMPL; }
  std::map<std::string, std::string> values;
};

class Request : public CefRequest {
 public:
  explicit Request(std::string url) : m_url(std::move(url)) {}
  CefString GetURL() override { return m_url; }
  CefString GetMethod() override { return "GET"; }

 private:
  std::string m_url;
};

class Response : public CefResponse {
 public:
  void SetStatus(int s) override { status = s; }
  int GetStatus() override { return status; }
  void SetStatusText(const CefString&) override {}
  void SetMimeType(const CefString& m) override { mime = m.ToString(); }
  CefString GetMimeType() override { return mime; }
  // Starts at a value no answer uses, so a handler that sets no status fails the comparison.
  int status = -1;
  std::string mime;
};

class Callback : public CefCallback {
 public:
  void Continue() override { ++continued; }
  void Cancel() override {}
  int continued = 0;
};

// The length is what the headers declare and the body is what the reads delivered. They are kept
// apart so that tests can check one against the other.
struct Answer {
  int status = -1;
  std::string mime;
  int64_t length = -1;
  std::vector<uint8_t> body;
};

// A request read in pieces of `piece` bytes, as the framework does: process, headers, reads.
class Job {
 public:
  // Processing happens at construction, so several jobs can be open before one of them is read.
  // The callback is counted right after ProcessRequest returns, so Continue must be called exactly
  // once and before that return.
  Job(VxCefSchemeHandlerFactory& factory, const std::string& url)
      : m_handler(factory.Create(nullptr, nullptr, "http", new Request(url))) {
    CefRefPtr<Callback> callback = new Callback;
    EXPECT_TRUE(m_handler->ProcessRequest(new Request(url), callback));
    EXPECT_EQ(1, callback->continued);
  }
  // Must run before status, type or length are looked at. Run calls it, but a test that drives
  // ReadOnce itself has to call it first.
  void Headers() {
    CefRefPtr<Response> response = new Response;
    CefString redirect;
    m_handler->GetResponseHeaders(response, answer.length, redirect);
    answer.status = response->status, answer.mime = response->mime;
  }
  // One read; false at the end of the answer.
  bool ReadOnce(int piece) {
    std::vector<uint8_t> buffer(static_cast<size_t>(piece));
    int got = 0;
    // On false the buffer and the count are ignored, so bytes handed over together with the end
    // signal would be lost. On true the count must not exceed the piece size, because that many
    // bytes are copied out of the buffer.
    if (!m_handler->ReadResponse(buffer.data(), piece, got, new Callback)) return false;
    answer.body.insert(answer.body.end(), buffer.begin(), buffer.begin() + got);
    return true;
  }
  Answer Run(int piece = 65536) {
    Headers();
    // The cap keeps a handler that never reports its end from hanging the test. It is far above
    // the need: 16 bytes in pieces of 3 take at least six reads.
    for (int i = 0; i < 10000 && ReadOnce(piece); ++i) {
    }
    return answer;
  }
  Answer answer;

 private:
  CefRefPtr<CefResourceHandler> m_handler;
};

// A 2 x 1 ARGB32 frame with pixels (B, G, R, A) = (1, 2, 3, 4) and (5, 6, 7, 8).
CComPtr<IQvFrame> TwoPixels() {
  VX_AV_PROPS props{};
  props.vidProps.fccType = eQvCC_ARGB32;
  props.vidProps.nWidth = 2;
  // The height is negative here, yet the wire header is expected to carry 1.
  props.vidProps.nHeight = -1;
  props.vidProps.nRowBytes = 8;
  props.vidProps.eInterlace = eVxI_Progressive;
  CComPtr<IUnknown> made;
  EXPECT_EQ(S_OK, QvFactory_Get()->QvFrameCreateFromMem(&props, 0, 0, 0, &made, nullptr));
  CComQIPtr<IQvFrame> frame(made);
  LONG size = 0;
  LONGLONG address = 0;
  frame->QvVideoGetBytes(&size, &address);
  const uint8_t pixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), pixels, 8);
  // The new pointer takes its own reference before the local one is released, so the frame
  // outlives this function.
  return CComPtr<IQvFrame>(frame.p);
}

// Width 2 and height 1 as 32-bit little-endian numbers, then the pixels with blue and red swapped:
// (1, 2, 3, 4) becomes 3, 2, 1, 4. That is 8 + 8 = 16 bytes.
const std::vector<uint8_t> kTwoPixelsWire = {2, 0, 0, 0, 1, 0, 0, 0, 3, 2, 1, 4, 7, 6, 5, 8};

class SyncHost : public ::testing::Test {
 protected:
  void SetUp() override {
    props = MapProps::Make();
    props->values["a"] = "xy";
    // The factory works on the same map object the test holds, so changes are visible from both
    // sides.
    factory = new VxCefSchemeHandlerFactory(props);
  }
  Answer Get(const std::string& url, int piece = 65536) { return Job(*factory, url).Run(piece); }

  CComPtr<MapProps> props;
  CefRefPtr<VxCefSchemeHandlerFactory> factory;
};

TEST_F(SyncHost, AnswersOnTheWire) {
  struct Case {
    std::string url;
    int status;
    std::vector<uint8_t> body;
  };
  // Order matters: the last case overwrites "a", so a read of "a" placed after it would no longer
  // give "xy". Property texts travel as UTF-16 little-endian behind the mark FF FE.
  const Case cases[] = {
      {"http://sync/data?name=x", 400, {}},
      {"http://sync/props?name=a", 200, {0xFF, 0xFE, 'x', 0, 'y', 0}},
      {"http://sync/props?name=missing", 404, {}},
      {"http://sync/props?val=1", 404, {}},
      {"http://sync/other", 404, {}},
      {"http://sync/", 400, {}},
      {"http://sync/props?name=a&val=b%20c", 200, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const Answer a = Get(c.url);
    EXPECT_EQ(c.status, a.status);
    EXPECT_EQ("text/html", a.mime);
    EXPECT_EQ(static_cast<int64_t>(c.body.size()), a.length);
    EXPECT_EQ(c.body, a.body);
  }
  EXPECT_EQ("b c", props->values["a"]);
  // Only percent escapes are decoded; a plus sign stays a plus sign.
  EXPECT_EQ(200, Get("http://sync/props?name=a&val=b+c").status);
  EXPECT_EQ("b+c", props->values["a"]);
  EXPECT_EQ(200, Get("http://sync/props?name=e&val=").status);
  EXPECT_EQ((std::vector<uint8_t>{0xFF, 0xFE}), Get("http://sync/props?name=e").body);
}

// The picture as size and RGBA, the same in any read size (the header across reads of 3 bytes);
// the slot is free once it has been read.
TEST_F(SyncHost, ThePictureIsServedOnceInAnyReadSize) {
  // Pieces of 3 straddle the border between header and pixels, 8 ends exactly on it, and 4 splits
  // the header into its two numbers.
  for (int piece : {65536, 3, 8, 4}) {
    SCOPED_TRACE(piece);
    ASSERT_EQ(S_OK, factory->SetImageForCB(u"pic", TwoPixels()));
    // The name differs from the registered "pic" and the picture still comes, so the name does not
    // select it. Below, even the right name gives 400 once the slot is empty.
    const Answer a = Get("http://sync/data?name=other", piece);
    EXPECT_EQ(200, a.status);
    EXPECT_EQ(16, a.length);
    EXPECT_EQ(kTwoPixelsWire, a.body);
    EXPECT_EQ(400, Get("http://sync/data?name=pic").status);
  }
}

// A property answer while a picture is registered is the property's and leaves the picture;
// requests read interleaved keep their own answers.
TEST_F(SyncHost, OverlappingRequestsKeepTheirOwnAnswers) {
  ASSERT_EQ(S_OK, factory->SetImageForCB(u"pic", TwoPixels()));
  // The slot holds one picture, and a second is refused rather than replacing the first.
  EXPECT_EQ(static_cast<HRESULT>(0x800700AA), factory->SetImageForCB(u"next", TwoPixels()));
  props->values["b"] = "long value";
  Job data(*factory, "http://sync/data?name=pic"), a(*factory, "http://sync/props?name=a"),
      b(*factory, "http://sync/props?name=b");
  data.Headers(), a.Headers(), b.Headers();
  for (bool more = true; more;) {
    more = false;
    // The |= operator does not short-circuit, so each job is read in every round. A finished job
    // is therefore read again and has to keep returning false while the longer ones go on.
    for (Job* job : {&data, &a, &b}) more |= job->ReadOnce(4);
  }
  EXPECT_EQ(kTwoPixelsWire, data.answer.body);
  EXPECT_EQ(16, data.answer.length);
  EXPECT_EQ((std::vector<uint8_t>{0xFF, 0xFE, 'x', 0, 'y', 0}), a.answer.body);
  EXPECT_EQ("text/html", a.answer.mime);
  // Two bytes of mark plus ten characters of two bytes each.
  EXPECT_EQ(22u, b.answer.body.size());
  EXPECT_EQ(S_OK, factory->SetImageForCB(u"next", TwoPixels())) << "the slot is free after the picture was read";
  factory->ImageDrop();
  EXPECT_EQ(400, Get("http://sync/data").status);
}

// The handler registers the picture and asks the page for it; a second picture before the page
// fetched the first is dropped.
TEST_F(SyncHost, FramesToThePage) {
  Calls calls;
  CefRefPtr<FakeFrame> frame = new FakeFrame(calls);
  CefRefPtr<FakeBrowser> browser = new FakeBrowser(frame);
  Sink sink;
  CComPtr<VxCefHandler> handler = VxCefHandler::Make(XMLParse::XMLNodeNew(u"m-props"), &sink);
  // Neither the factory nor the browser has been given to the handler yet.
  EXPECT_EQ(E_UNEXPECTED, handler->SendFrameToJS(u"x", TwoPixels()));
  handler->SchemeFactorySet(factory);
  handler->OnAfterCreated(browser);
  EXPECT_EQ(S_OK, handler->SendFrameToJS(u"a\\b'c", TwoPixels()));
  // S_FALSE still counts as success, so callers must compare with S_OK to notice a dropped
  // picture. No second script is sent.
  EXPECT_EQ(S_FALSE, handler->SendFrameToJS(u"second", TwoPixels()));
  ASSERT_EQ(1u, calls.scripts.size());
  // The name is a\b'c; the backslash and the quote are both escaped so that it stays inside the
  // script's quoted string.
  EXPECT_EQ("cef_plugin.request_image('a\\\\b\\'c');", calls.scripts[0].first);
  // This read also frees the slot, without which the "third" picture below would be dropped.
  EXPECT_EQ(kTwoPixelsWire, Get("http://sync/data?name=a").body);
  EXPECT_EQ("cef_plugin.request_image('');", Narrow(VxCefHandler::RequestImageScript(nullptr).c_str()));
  // A page load empties the slot.
  EXPECT_EQ(S_OK, handler->SendFrameToJS(u"third", TwoPixels()));
  handler->LoadContent(u"http://next/", eCefContent::Url);
  EXPECT_EQ(400, Get("http://sync/data").status);
  handler->SchemeFactorySet(nullptr);
  handler->OnBeforeClose(browser);
}

TEST(SyncURLParse, TargetsAndQueries) {
  struct Case {
    const char16_t* url;
    bool parsed;
    std::u16string target;
    std::map<std::u16string, std::u16string> query;
  };
  // A repeated name keeps its last value, and only the first equals sign splits a pair. The gap in
  // "&&" yields an empty name with an empty value, whereas "=v" yields no entry. The target starts
  // after the last slash, even one behind the question mark, so "a?b/c" gives "c".
  const Case cases[] = {
      {u"http://sync/props?name=a&val=b%20c", true, u"props", {{u"name", u"a"}, {u"val", u"b c"}}},
      {u"http://sync/props?name=a=b=c&&x=1&name=z", true, u"props", {{u"name", u"z"}, {u"", u""}, {u"x", u"1"}}},
      {u"http://sync/data", true, u"data", {}},
      {u"http://sync/p?=v", true, u"p", {}},
      {u"http://sync/p?k", true, u"p", {{u"k", u""}}},
      {u"http://sync/a?b/c", true, u"c", {}},
      {u"http://sync/", false, u"", {}},
      {u"", false, u"", {}},
      {u"nothing", false, u"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.url));
    SyncURL url;
    ASSERT_EQ(c.parsed, ParseSyncURL(c.url, &url));
    // After a failed parse the contents of the result are left unchecked.
    if (!c.parsed) continue;
    EXPECT_EQ(c.target, url.target);
    EXPECT_EQ(c.query, url.query);
  }
}

}  // namespace
