// The generator's clients: callback registrations, the events on pool threads or on the raising
// thread, the connection-point sinks, the Flash external calls, keying, the time offset, the
// property frame and the task queue.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CoZrCharGen.h"
#include "FlashPlayerStub.h"
#include "LogCapture.h"
#include "com/refcounted.h"
#include "support/Support.h"
#include "win/uidriver.h"
#include "win/registry.h"

namespace {

using corvane::test::CapturedLine;
using corvane::test::LogCapture;

// Dispatches the messages waiting for this thread (or for one of its windows); how many there were.
int Pump(HWND window = nullptr) {
  int n = 0;
  MSG msg;
  while (PeekMessageW(&msg, window, 0, 0, PM_REMOVE)) {
    DispatchMessageW(&msg);
    ++n;
  }
  return n;
}

// One notification as a client saw it.
struct Heard {
  Heard() = default;
  explicit Heard(std::string m, LONGLONG c = 0, std::u16string i = {}, std::u16string k = {}, std::u16string p = {})
      : method(std::move(m)), cookie(c), id(std::move(i)), kind(std::move(k)), param(std::move(p)) {}
  std::string method;
  LONGLONG cookie = 0;
  std::u16string id, kind, param;
  DWORD thread = 0;
};

// Collects notifications; waits for a number of them.
class Journal {
 public:
  void Add(Heard heard) {
    std::lock_guard<std::mutex> lock(mutex_);
    heard.thread = GetCurrentThreadId();
    heard_.push_back(std::move(heard));
    changed_.notify_all();
  }
  // Pumps this thread's messages meanwhile: the events window may be this thread's.
  std::vector<Heard> WaitFor(size_t count) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::unique_lock<std::mutex> lock(mutex_);
    while (heard_.size() < count && std::chrono::steady_clock::now() < end) {
      lock.unlock();
      Pump();
      lock.lock();
      changed_.wait_for(lock, std::chrono::milliseconds(5), [&] { return heard_.size() >= count; });
    }
    return heard_;
  }
  std::vector<Heard> Now() {
    std::lock_guard<std::mutex> lock(mutex_);
    return heard_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Heard> heard_;
};

std::u16string Str(BSTR text) { return text ? std::u16string(text) : u""; }

// One argument as "type:value".
std::u16string ArgText(const VARIANT& v) {
  std::string text;
  switch (v.vt) {
    case VT_BSTR: return u"s:" + Str(v.bstrVal);
    case VT_R8: text = "r8:" + std::to_string(v.dblVal); break;
    case VT_I4: text = "i4:" + std::to_string(v.lVal); break;
    case VT_BOOL: text = "bool:" + std::to_string(v.boolVal); break;
    default: text = "vt" + std::to_string(v.vt); break;
  }
  return std::u16string(text.begin(), text.end());
}

// A client callback; `gate`, when given, holds every call until it is opened.
class Callback : public CRefCounted<Callback, IZrCharGenCallback> {
 public:
  Callback(Journal* journal, HANDLE entered = nullptr, HANDLE gate = nullptr)
      : journal_(journal), entered_(entered), gate_(gate) {}
  STDMETHOD(OnFrame)(LONGLONG cookie, DOUBLE, LONG, LONG) override { return Note(Heard{"OnFrame", cookie}); }
  STDMETHOD(OnEndOfClip)(LONGLONG cookie, BSTR id) override { return Note(Heard{"OnEndOfClip", cookie, Str(id)}); }
  STDMETHOD(OnTransitionDone)(LONGLONG cookie, BSTR id, VARIANT_BOOL show) override {
    return Note(Heard{"OnTransitionDone", cookie, Str(id), show ? u"1" : u"0"});
  }
  STDMETHOD(OnFlashCallback)(LONGLONG cookie, BSTR id, BSTR method, BSTR params) override {
    return Note(Heard{"OnFlashCallback", cookie, Str(id), Str(method), Str(params)});
  }
  STDMETHOD(OnCGEvent)(LONGLONG cookie, BSTR id, BSTR type, BSTR param) override {
    return Note(Heard{"OnCGEvent", cookie, Str(id), Str(type), Str(param)});
  }

 private:
  HRESULT Note(Heard heard) {
    if (entered_) SetEvent(entered_);
    if (gate_) WaitForSingleObject(gate_, INFINITE);
    journal_->Add(std::move(heard));
    return S_OK;
  }
  Journal* journal_;
  HANDLE entered_;
  HANDLE gate_;
};

// A connection-point sink of IZrCharGenEvents.
class Sink : public CRefCounted<Sink, IDispatch> {
 public:
  explicit Sink(Journal* journal) : journal_(journal) {}
  STDMETHOD(GetTypeInfoCount)(UINT*) override { return E_NOTIMPL; }
  STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHOD(Invoke)(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    Heard heard{"sink:" + std::to_string(id)};
    // Arguments come last first.
    if (params && params->cArgs >= 1 && params->rgvarg[params->cArgs - 1].vt == VT_BSTR)
      heard.id = Str(params->rgvarg[params->cArgs - 1].bstrVal);
    for (UINT i = params ? params->cArgs : 0; i-- > 0;) heard.param += ArgText(params->rgvarg[i]) + u";";
    journal_->Add(std::move(heard));
    return result;
  }
  HRESULT result = S_OK;
  HRESULT QueryMore(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IZrCharGenEvents)) return Answer(static_cast<IDispatch*>(this), ppv);
    return E_NOINTERFACE;
  }

 private:
  Journal* journal_;
};

// The reply sink of a Flash item.
using FlashShell = FlashPlayerStub;

class CharGenEventsTest : public corvane::test::PrivateEnvTest {
 protected:
  void TearDown() override {
    for (HANDLE event : events_) CloseHandle(event);
    if (cg_) cg_->Release();
    Pump();  // what was posted to windows now gone
    PrivateEnvTest::TearDown();
  }
  // A started generator; `sync` sets "on_event.sync" in the registry defaults it starts from.
  void Make(bool sync = false) {
    const DWORD value = sync ? 1 : 0;
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetKeyValueW(HKEY_CURRENT_USER, kCharGenRegistryKey, u"on_event.sync", REG_DWORD, &value, 4));
    ASSERT_HR(S_OK, CComObject<CCoCharGen>::CreateInstance(&cg_));
    cg_->AddRef();
    CComBSTR uyvy(u"UYVY");
    CG_VIDEO_PROPS video{25.0, uyvy, 1920, 1080, eCGI_Auto, 16, 9};
    ASSERT_HR(S_OK, cg_->SetVideoProperties(&video));
    ASSERT_HR(S_OK, cg_->MixingStart());
  }
  DWORD Advise(IUnknown* sink) {
    CComQIPtr<IConnectionPointContainer> container(cg_->GetUnknown());
    CComPtr<IConnectionPoint> point;
    EXPECT_HR(S_OK, container->FindConnectionPoint(IID_IZrCharGenEvents, &point));
    DWORD cookie = 0;
    EXPECT_HR(S_OK, point->Advise(sink, &cookie));
    return cookie;
  }
  HANDLE Event() {
    events_.push_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    return events_.back();
  }
  HRESULT CGEvent() { return cg_->Put_OnCGEvent(CComBSTR(u"ticker"), CComBSTR(u"TickerModified"), CComBSTR(u"a.txt")); }

  CComObject<CCoCharGen>* cg_ = nullptr;
  std::vector<HANDLE> events_;
};

TEST_F(CharGenEventsTest, RegistrationsKeepOneEntryPerCallback) {
  Make();
  Journal journal;
  CComPtr<Callback> a = Callback::Make(&journal), b = Callback::Make(&journal), c = Callback::Make(&journal);
  EXPECT_HR(E_NOINTERFACE, cg_->AddCallback(nullptr, 1));
  EXPECT_HR(S_OK, cg_->AddCallback(a, 7));
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_FILE_EXISTS), cg_->AddCallback(a, 8)) << "the same callback twice";
  EXPECT_HR(S_OK, cg_->AddCallback(b, 7));
  EXPECT_HR(S_OK, cg_->AddCallback(c, 9));
  EXPECT_HR(S_OK, cg_->RemoveCallback2(7)) << "both of cookie 7";
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), cg_->RemoveCallback2(7));
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), cg_->RemoveCallback(a));
  EXPECT_EQ(1u, corvane::test::RefCount(a)) << "a removed registration gives its reference back";
  CGEvent();
  const std::vector<Heard> heard = journal.WaitFor(1);
  ASSERT_EQ(1u, heard.size());
  EXPECT_EQ(9, heard[0].cookie) << "only the registration left";
  EXPECT_HR(S_OK, cg_->RemoveCallback(c));
}

TEST_F(CharGenEventsTest, AsyncEventsReachEachCallbackOnThePoolAndEachSinkOnce) {
  Make();
  Journal journal;
  CComPtr<Callback> one = Callback::Make(&journal), two = Callback::Make(&journal);
  CComPtr<Sink> sink = Sink::Make(&journal);
  ASSERT_HR(S_OK, cg_->AddCallback(one, 1));
  ASSERT_HR(S_OK, cg_->AddCallback(two, 2));
  Advise(sink);
  EXPECT_HR(S_OK, CGEvent());
  std::vector<Heard> heard = journal.WaitFor(3);
  ASSERT_EQ(3u, heard.size());
  std::vector<LONGLONG> cookies;
  int sinkCalls = 0;
  for (const Heard& h : heard) {
    // Callbacks run on the pool, sinks on the thread of the events window (this one).
    EXPECT_EQ(h.method != "OnCGEvent", GetCurrentThreadId() == h.thread) << h.method;
    if (h.method == "OnCGEvent") {
      cookies.push_back(h.cookie);
      EXPECT_EQ(u"ticker", h.id);
      EXPECT_EQ(u"TickerModified", h.kind);
      EXPECT_EQ(u"a.txt", h.param);
    } else {
      EXPECT_EQ("sink:" + std::to_string(IZrCharGenEvents::DISPID_OnCGEvent), h.method);
      EXPECT_EQ(u"ticker", h.id);
      ++sinkCalls;
    }
  }
  EXPECT_THAT(cookies, testing::UnorderedElementsAre(1, 2));
  EXPECT_EQ(1, sinkCalls);
}

// A blocked client holds up the raising thread only with synchronous events.
TEST_F(CharGenEventsTest, SyncEventsRunOnTheRaisingThread) {
  for (const bool sync : {true, false}) {
    SCOPED_TRACE(sync ? "sync" : "async");
    if (cg_) cg_->Release();
    cg_ = nullptr;
    Make(sync);
    Journal journal;
    HANDLE entered = Event(), gate = Event();
    CComPtr<Callback> blocking = Callback::Make(&journal, entered, gate);
    ASSERT_HR(S_OK, cg_->AddCallback(blocking, 5));
    std::atomic<bool> returned{false};
    DWORD raiser = 0;
    std::thread raise([&] {
      raiser = GetCurrentThreadId();
      cg_->Put_OnEndOfClip(CComBSTR(u"clip"));
      returned.store(true);
    });
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(entered, 10000));
    if (sync) {
      EXPECT_FALSE(returned.load()) << "the raise waits for the client";
    } else {
      raise.join();
      EXPECT_TRUE(returned.load()) << "the raise returned while the client is still blocked";
    }
    SetEvent(gate);
    if (raise.joinable()) raise.join();
    const std::vector<Heard> heard = journal.WaitFor(1);
    ASSERT_EQ(1u, heard.size());
    EXPECT_EQ(u"clip", heard[0].id);
    EXPECT_EQ(sync, heard[0].thread == raiser);
  }
}

TEST_F(CharGenEventsTest, CallExternalReachesClientsAndRepliesToTheMovie) {
  Make(true);
  Journal journal;
  CComPtr<Callback> client = Callback::Make(&journal);
  CComPtr<Sink> sink = Sink::Make(&journal);
  ASSERT_HR(S_OK, cg_->AddCallback(client, 3));
  Advise(sink);
  CComPtr<FlashShell> shell = FlashShell::Make();
  EXPECT_HR(S_OK, cg_->CallExternal(CComBSTR(u"getScore"), CComBSTR(u"<a/>"), CComBSTR(u"flash-000"), shell));
  const std::vector<Heard> heard = journal.WaitFor(2);
  ASSERT_EQ(2u, heard.size());
  EXPECT_EQ("OnFlashCallback", heard[0].method);
  EXPECT_EQ(3, heard[0].cookie);
  EXPECT_EQ(u"flash-000", heard[0].id);
  EXPECT_EQ(u"getScore", heard[0].kind);
  EXPECT_EQ(u"<a/>", heard[0].param);
  EXPECT_EQ("sink:" + std::to_string(IZrCharGenEvents::DISPID_OnFlashCallback), heard[1].method);
  EXPECT_EQ(1, shell->replies) << "the movie gets the client's (still empty) reply";
  EXPECT_EQ(u"", shell->reply);
  EXPECT_HR(S_OK, cg_->CallExternal(CComBSTR(u"m"), nullptr, nullptr, nullptr)) << "no sink";
}

// Records handled while the generator is stopped are skipped, and a waiting OnFrame producer is
// still released; after a start the next ones are fired.
TEST_F(CharGenEventsTest, EventsHandledWhileStoppedAreSkippedAndReleaseTheirProducer) {
  Make();
  Journal journal;
  CComPtr<Sink> sink = Sink::Make(&journal);
  Advise(sink);
  ASSERT_HR(S_OK, cg_->MixingStop());
  LogCapture log;
  HANDLE done = Event();
  EXPECT_HR(S_OK, cg_->CProxyIZrCharGenEvents_VB<CCoCharGen>::Put_OnFrame(1.0, 2, 3, done)) << "queued";
  EXPECT_HR(S_OK, CGEvent());
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(done, 0)) << "not handled before the window's thread pumps";
  Pump();
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(done, 0));
  EXPECT_TRUE(journal.Now().empty());
  EXPECT_THAT(log.Matching(u"RunEventsThread"),
              testing::ElementsAre(u"CProxyIZrCharGenEvents_VB::RunEventsThread( Size:1 Method ID:0) SKIP\n",
                                   u"CProxyIZrCharGenEvents_VB::RunEventsThread( Size:0 Method ID:4) SKIP\n"));
  ASSERT_HR(S_OK, cg_->MixingStart());
  cg_->Put_OnTransitionDone(CComBSTR(u"shown"), 1);
  const std::vector<Heard> heard = journal.WaitFor(1);
  ASSERT_EQ(1u, heard.size());
  EXPECT_EQ(u"shown", heard[0].id);
}

TEST_F(CharGenEventsTest, KeyingAndTimeOffset) {
  Make();
  LONG keying = -1;
  EXPECT_HR(S_FALSE, cg_->IsKeyingMode(&keying));
  EXPECT_EQ(0, keying);
  EXPECT_HR(S_OK, cg_->EnableKeyingMode(5));
  EXPECT_HR(S_OK, cg_->IsKeyingMode(&keying));
  EXPECT_EQ(1, keying);
  EXPECT_HR(S_OK, cg_->EnableKeyingMode(0));
  EXPECT_HR(S_FALSE, cg_->IsKeyingMode(&keying));
  EXPECT_EQ(0, keying);
  EXPECT_HR(S_FALSE, cg_->IsKeyingMode(nullptr));

  struct Case {
    double seconds;
    LONG streamTime;
    LONGLONG stored;
  };
  for (const Case& c : {Case{-0.00000005, 0, -1}, Case{0.00000005, 0, 1}, Case{1.5, 1, 15000000}, Case{-2.0, 0, -20000000}}) {
    EXPECT_HR(S_OK, cg_->SetTimeOffset(c.seconds, c.streamTime));
    bool streamTime = !c.streamTime;
    EXPECT_EQ(c.stored, cg_->TimeOffset(&streamTime)) << c.seconds;
    EXPECT_EQ(c.streamTime != 0, streamTime);
  }
}

TEST_F(CharGenEventsTest, PropertyFrameAnswersOkWhateverTheFrameDoes) {
  Make();
  // The frame is modal: cancelled from here once the page shows.
  std::thread closer([] {
    const HWND page = corvane::uidriver::WaitForDialogResource(107);
    if (page) corvane::uidriver::Click(GetParent(page), IDCANCEL);
  });
  EXPECT_HR(S_OK, cg_->ShowPropertiesPage(0x1234)) << "not a window: the active window owns the frame";
  closer.join();
}

TEST_F(CharGenEventsTest, TasksQueueInOrderWithTimesInMilliseconds) {
  Make();
  LogCapture log;
  CGTask first;
  first.bsComposition = u"lower-third";
  first.bsLayer = u"top";
  first.dblTime = 0.5;
  first.dblIntro = 0.25;
  CGTask second = first;
  second.bsComposition = u"bug";
  second.dblTime = 1.0;
  cg_->AddTask(first);
  cg_->AddTask(second);
  const std::vector<std::u16string> lines = log.Matching(u"AddTask() - SCHEDULE");
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ(u"CCoCharGen::AddTask() - SCHEDULE Composition:lower-third(Layer:top) (0.250-0.000-0.000) Time:0.500 Param:\n",
            lines[0]);
  EXPECT_NE(std::u16string::npos, lines[1].find(u"Composition:bug(Layer:top)"));
}

}  // namespace

namespace {

// A sink that gives up the last reference to the generator from its handler.
class ReleasingSink : public CRefCounted<ReleasingSink, IDispatch> {
 public:
  STDMETHOD(GetTypeInfoCount)(UINT*) override { return E_NOTIMPL; }
  STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHOD(Invoke)(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    if (IUnknown* last = generator.exchange(nullptr)) last->Release();
    return S_OK;
  }
  HRESULT QueryMore(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IZrCharGenEvents)) return Answer(static_cast<IDispatch*>(this), ppv);
    return E_NOINTERFACE;
  }
  std::atomic<IUnknown*> generator{nullptr};
};

TEST_F(CharGenEventsTest, ASinkMayReleaseTheGeneratorFromItsHandler) {
  Make();
  CComPtr<ReleasingSink> sink = ReleasingSink::Make();
  Advise(sink);
  const unsigned taskThread = cg_->TaskThreadId();
  CComObject<CCoCharGen>* generator = cg_;
  cg_ = nullptr;  // the sink holds the last reference now
  sink->generator.store(generator->GetUnknown());
  generator->Put_OnCGEvent(CComBSTR(u"item"), CComBSTR(u"FileModified"), nullptr);
  generator->Put_OnCGEvent(CComBSTR(u"item"), CComBSTR(u"FileModified"), nullptr);
  Pump();  // the window is this thread's
  EXPECT_EQ(nullptr, sink->generator.load());
  EXPECT_TRUE(corvane::test::ThreadGone(taskThread, 10000)) << "the generator went";
}

}  // namespace

// ---- the connection point, its queue and its window ----
namespace {

std::u16string Numbered(const char16_t* prefix, int n) {
  const std::string digits = std::to_string(n);
  return prefix + std::u16string(digits.begin(), digits.end());
}

class PlainUnknown : public CRefCounted<PlainUnknown, IUnknown> {};

std::u16string WindowTitle(HWND window) {
  WCHAR text[64] = {};
  GetWindowTextW(window, text, 64);
  return text;
}

TEST_F(CharGenEventsTest, AdviseMakesTheWindowAndCookiesFollowTheSlots) {
  Make();
  CComQIPtr<IConnectionPointContainer> container(cg_->GetUnknown());
  CComPtr<IConnectionPoint> point;
  ASSERT_HR(S_OK, container->FindConnectionPoint(IID_IZrCharGenEvents, &point));
  EXPECT_EQ(nullptr, cg_->EventsWindow()) << "no window before the first advise";
  LogCapture log;
  CComPtr<PlainUnknown> plain = PlainUnknown::Make();
  DWORD cookie = 7;
  EXPECT_HR(E_POINTER, point->Advise(nullptr, &cookie));
  EXPECT_HR(E_POINTER, point->Advise(plain, nullptr));
  EXPECT_HR(CONNECT_E_CANNOTCONNECT, point->Advise(plain, &cookie));
  EXPECT_EQ(0u, cookie);
  const HWND window = cg_->EventsWindow();
  ASSERT_TRUE(IsWindow(window)) << "made even though the sink was refused";
  EXPECT_EQ(u"~[ ZrCharGen Events ]~", WindowTitle(window));
  EXPECT_EQ(0x06CF0000, GetWindowLongPtrW(window, GWL_STYLE));
  EXPECT_EQ(0x00040100, GetWindowLongPtrW(window, GWL_EXSTYLE));
  EXPECT_EQ(GetCurrentThreadId(), GetWindowThreadProcessId(window, nullptr));

  Journal journal;
  std::vector<CComPtr<Sink>> sinks;
  for (DWORD expected = 1; expected <= 5; ++expected) {
    sinks.push_back(Sink::Make(&journal));
    EXPECT_HR(S_OK, point->Advise(sinks.back(), &cookie));
    EXPECT_EQ(expected, cookie) << "four slots, then eight";
  }
  struct Case {
    DWORD cookie;
    HRESULT hr;
  };
  for (const Case& c : {Case{0, CONNECT_E_NOCONNECTION}, Case{2, S_OK}, Case{2, CONNECT_E_NOCONNECTION},
                        Case{6, CONNECT_E_NOCONNECTION}, Case{9, CONNECT_E_NOCONNECTION}})
    EXPECT_HR(c.hr, point->Unadvise(c.cookie)) << c.cookie;
  EXPECT_HR(S_OK, point->Advise(sinks[1], &cookie));
  EXPECT_EQ(2u, cookie) << "the emptied slot is taken again";
  EXPECT_EQ(window, cg_->EventsWindow()) << "one window";

  CComPtr<IEnumConnections> connections;
  ASSERT_HR(S_OK, point->EnumConnections(&connections));
  CONNECTDATA data[8] = {};
  ULONG fetched = 0;
  EXPECT_HR(S_FALSE, connections->Next(8, data, &fetched));
  ASSERT_EQ(5u, fetched);
  for (ULONG i = 0; i < fetched; ++i) {
    EXPECT_EQ(i + 1, data[i].dwCookie);
    data[i].pUnk->Release();
  }
  EXPECT_EQ(7u, log.Matching(u"CProxyIGrabberEvents_VB::Advise - pUnkSink:").size())
      << "each advise with a sink logs, the refused one too";
  EXPECT_EQ(1u, log.Matching(u"Cookie:0, hr=0x80040202\n").size());
  EXPECT_EQ(1u, log.Matching(u"CProxyIGrabberEvents_VB::Unadvise - pUnk:00000000, Cookie:9, hr=0x80040200\n").size());
  EXPECT_EQ(1u, log.Matching(u", Cookie:5, hr=0x00000000\n").size());
}

TEST_F(CharGenEventsTest, AFullQueueKeepsThe64NewestAndOneMessageDeliversThem) {
  Make();
  Journal journal;
  CComPtr<Sink> sink = Sink::Make(&journal);
  Advise(sink);  // the window is this thread's, which does not pump while the events are put
  LogCapture log;
  for (int i = 1; i <= 65; ++i)
    EXPECT_HR(S_OK, cg_->Put_OnCGEvent(CComBSTR(Numbered(u"e", i).c_str()), CComBSTR(u"TickerModified"),
                                       CComBSTR(Numbered(u"p", i).c_str())));
  EXPECT_EQ(64u, cg_->EventsQueued());
  std::vector<CapturedLine> warnings;
  for (const CapturedLine& line : log.Lines())
    if (line.level == eVxLL_Warning) warnings.push_back(line);
  ASSERT_EQ(1u, warnings.size()) << "the 65th push drops the first";
  EXPECT_NE(std::u16string::npos, warnings[0].text.find(u"Method ID:4 TickerModified p1\n"));
  EXPECT_NE(std::u16string::npos, warnings[0].text.find(u"Deq:65"));
  EXPECT_EQ(u"CProxyIZrCharGenEvents_VB::Put_OnCGEvent(e65,TickerModified) Deq:64\n",
            log.Matching(u"Put_OnCGEvent(e65").at(0));

  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, cg_->EventsWindow(), 0, 0, PM_REMOVE));
  DispatchMessageW(&msg);
  const std::vector<Heard> heard = journal.Now();
  ASSERT_EQ(64u, heard.size()) << "one message drains the queue";
  for (size_t i = 0; i < heard.size(); ++i) EXPECT_EQ(Numbered(u"e", static_cast<int>(i) + 2), heard[i].id);
  const std::vector<std::u16string> drained = log.Matching(u"RunEventsThread");
  ASSERT_EQ(64u, drained.size());
  EXPECT_EQ(u"CProxyIZrCharGenEvents_VB::RunEventsThread( Size:63 Method ID:4)\n", drained.front());
  EXPECT_EQ(65, Pump(cg_->EventsWindow())) << "the other messages find the queue empty";
  EXPECT_EQ(64u, journal.Now().size());
  EXPECT_EQ(66u, log.Matching(u"CProxyIZrCharGenEvents_VB::OnEvent()\n").size());
}

TEST_F(CharGenEventsTest, EventsBeforeAnyAdviseAreNotQueuedAndReleaseTheirProducer) {
  Make();
  HANDLE done = Event();
  EXPECT_HR(S_FALSE, cg_->CProxyIZrCharGenEvents_VB<CCoCharGen>::Put_OnFrame(0.04, 1, 1, done));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(done, 0));
  Journal journal;
  CComPtr<Callback> callback = Callback::Make(&journal);
  ASSERT_HR(S_OK, cg_->AddCallback(callback, 1));
  EXPECT_TRUE(IsWindow(cg_->EventsWindow())) << "a registration makes the window too";
  EXPECT_HR(S_FALSE, CGEvent()) << "a callback is no sink";
  EXPECT_EQ(0u, cg_->EventsQueued());
  EXPECT_EQ(1u, journal.WaitFor(1).size()) << "the callback heard it";
}

// The producer calls, each with the dispatch identifier and the arguments a sink sees (declaration
// order), on the synchronous path: nothing is posted, and the result is the last sink's.
TEST_F(CharGenEventsTest, SyncEventsInvokeEverySinkAndAnswerTheLastResult) {
  Make(true);
  Journal journal;
  CComPtr<Sink> failing = Sink::Make(&journal), last = Sink::Make(&journal);
  failing->result = E_FAIL;
  last->result = S_FALSE;
  Advise(failing);
  Advise(last);
  Pump();  // the window's first message
  HANDLE done = Event();
  using Proxy = CProxyIZrCharGenEvents_VB<CCoCharGen>;
  struct Case {
    std::function<HRESULT(Proxy&)> put;
    DISPID dispid;
    std::u16string args;
  };
  const Case cases[] = {
      {[&](Proxy& p) { return p.Put_OnFrame(1.5, 7, 9, done); }, 1, u"r8:1.500000;i4:7;i4:9;"},
      {[](Proxy& p) { return p.Put_OnEndOfClip(u"clip"); }, 2, u"s:clip;"},
      {[](Proxy& p) { return p.Put_OnTransitionDone(u"t", VARIANT_TRUE); }, 3, u"s:t;bool:-1;"},
      {[](Proxy& p) { return p.Put_OnTransitionDone(u"t", VARIANT_FALSE); }, 3, u"s:t;bool:0;"},
      {[](Proxy& p) { return p.Put_OnFlashCallback(u"f", u"m", u"x"); }, 4, u"s:f;s:m;s:x;"},
      {[](Proxy& p) { return p.Put_OnCGEvent(u"c", u"k", nullptr); }, 5, u"s:c;s:k;s:;"},
  };
  size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dispid);
    EXPECT_HR(S_FALSE, c.put(*cg_));
    const std::vector<Heard> heard = journal.Now();
    ASSERT_EQ(seen + 2, heard.size()) << "the failing sink does not stop the next";
    for (size_t i = seen; i < heard.size(); ++i) {
      EXPECT_EQ("sink:" + std::to_string(c.dispid), heard[i].method);
      EXPECT_EQ(c.args, heard[i].param);
      EXPECT_EQ(GetCurrentThreadId(), heard[i].thread);
    }
    seen = heard.size();
    EXPECT_EQ(0, Pump(cg_->EventsWindow())) << "nothing posted";
  }
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(done, 0));
  last->result = E_UNEXPECTED;
  EXPECT_HR(E_UNEXPECTED, CGEvent());
}

// The generator's own producer passes the transition's flag as -1 or 0; the queued path keeps it.
TEST_F(CharGenEventsTest, QueuedTransitionsCarryTheFlagUnchanged) {
  Make();
  Journal journal;
  CComPtr<Sink> sink = Sink::Make(&journal);
  Advise(sink);
  EXPECT_HR(S_OK, cg_->Put_OnTransitionDone(CComBSTR(u"in"), VARIANT_TRUE));
  EXPECT_HR(S_OK, cg_->Put_OnTransitionDone(CComBSTR(u"out"), VARIANT_FALSE));
  const std::vector<Heard> heard = journal.WaitFor(2);
  ASSERT_EQ(2u, heard.size());
  EXPECT_EQ(u"s:in;bool:-1;", heard[0].param);
  EXPECT_EQ(u"s:out;bool:0;", heard[1].param);
}

TEST_F(CharGenEventsTest, ReleaseOnTheWindowsThreadFiresNothingQueuedAndLeavesNoWindow) {
  Make();
  Journal journal;
  CComPtr<Sink> sink = Sink::Make(&journal);
  Advise(sink);
  for (int i = 0; i < 3; ++i) CGEvent();
  const HWND window = cg_->EventsWindow();
  cg_->Release();
  cg_ = nullptr;
  EXPECT_FALSE(IsWindow(window));
  Pump();
  EXPECT_TRUE(journal.Now().empty());
  EXPECT_EQ(1u, corvane::test::RefCount(sink)) << "the sink's reference was given back";
}

// The window belongs to a thread that is held while events queue and the generator is released
// from another: the release waits for that thread to close the window, and nothing queued fires.
// A window thread that stays held past the wait is cut off from the generator instead.
TEST_F(CharGenEventsTest, ReleaseFromAnotherThreadClosesTheWindowOnItsOwnThread) {
  for (const bool answers : {true, false}) {
    SCOPED_TRACE(answers ? "the window's thread answers" : "the window's thread stays held");
    Make();
    Journal journal;
    CComPtr<Sink> sink = Sink::Make(&journal);
    HANDLE advised = Event(), gate = Event(), stop = Event();
    HWND window = nullptr;
    std::thread owner([&] {
      Advise(sink);
      window = cg_->EventsWindow();
      SetEvent(advised);
      WaitForSingleObject(gate, INFINITE);
      while (WaitForSingleObject(stop, 0) == WAIT_TIMEOUT) {
        Pump();
        Sleep(1);
      }
      Pump();
    });
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(advised, 10000));
    for (int i = 0; i < 3; ++i) EXPECT_HR(S_OK, CGEvent());
    CComObject<CCoCharGen>* generator = cg_;
    cg_ = nullptr;
    std::thread releaser([generator] { generator->Release(); });
    if (answers) {
      // The generator lives until its window is gone; the release has begun once the handle is let go.
      while (generator->EventsWindow()) Sleep(1);
      SetEvent(gate);
      releaser.join();
      EXPECT_FALSE(IsWindow(window)) << "closed before the release ended";
    } else {
      releaser.join();
      EXPECT_TRUE(IsWindow(window)) << "still there, cut off";
      SetEvent(gate);
    }
    SetEvent(stop);
    owner.join();
    EXPECT_FALSE(IsWindow(window));
    EXPECT_TRUE(journal.Now().empty());
  }
}

}  // namespace
