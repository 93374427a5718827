// The generator's clients: callback registrations, the events on pool threads or on the raising
// thread, the connection-point sinks, the Flash external calls, keying, the time offset, the
// property frame and the task queue.
#include <atomic>
#include <condition_variable>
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

using corvane::test::LogCapture;

// One notification as a client saw it.
struct Heard {
  Heard() = default;
  explicit Heard(std::string m, LONGLONG c = 0, std::u16string i = {}, std::u16string k = {}, std::u16string p = {})
      : method(std::move(m)), cookie(c), id(std::move(i)), kind(std::move(k)), param(std::move(p)) {}
  std::string method;
  LONGLONG cookie = 0;
  // What `kind` holds depends on the notification: the event type for OnCGEvent, the method name
  // for OnFlashCallback, "1" or "0" for OnTransitionDone. It stays empty for the others.
  std::u16string id, kind, param;
  // Filled in by Journal::Add, not by the client that builds the entry.
  DWORD thread = 0;
};

// Collects notifications; waits for a number of them.
class Journal {
 public:
  // Must be called on the thread that delivers the notification, because the thread id is taken
  // here and the tests compare it with the raising thread.
  void Add(Heard heard) {
    std::lock_guard<std::mutex> lock(mutex_);
    heard.thread = GetCurrentThreadId();
    heard_.push_back(std::move(heard));
    changed_.notify_all();
  }
  // Returns a copy of everything heard once `count` entries are there, or after ten seconds with
  // whatever came. The result can be shorter or longer than `count`, so callers check the size
  // before they index it.
  std::vector<Heard> WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return heard_.size() >= count; });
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

// A null BSTR reads as an empty string, since building a std::u16string from a null pointer is
// undefined.
std::u16string Str(BSTR text) { return text ? std::u16string(text) : u""; }

// A client callback; `gate`, when given, holds every call until it is opened.
class Callback : public CRefCounted<Callback, IZrCharGenCallback> {
 public:
  // The journal and both events are borrowed. They have to stay valid for as long as a call can
  // still arrive.
  Callback(Journal* journal, HANDLE entered = nullptr, HANDLE gate = nullptr)
      : journal_(journal), entered_(entered), gate_(gate) {}
  STDMETHOD(OnFrame)(LONGLONG cookie, DOUBLE, LONG, LONG) override { return Note(Heard{"OnFrame", cookie}); }
  STDMETHOD(OnEndOfClip)(LONGLONG cookie, BSTR id) override { return Note(Heard{"OnEndOfClip", cookie, Str(id)}); }
  STDMETHOD(OnTransitionDone)(LONGLONG cookie, BSTR id, VARIANT_BOOL show) override {
    // VARIANT_TRUE is -1, so the flag is tested for non-zero and stored as "1" or "0".
    return Note(Heard{"OnTransitionDone", cookie, Str(id), show ? u"1" : u"0"});
  }
  STDMETHOD(OnFlashCallback)(LONGLONG cookie, BSTR id, BSTR method, BSTR params) override {
    return Note(Heard{"OnFlashCallback", cookie, Str(id), Str(method), Str(params)});
  }
  STDMETHOD(OnCGEvent)(LONGLONG cookie, BSTR id, BSTR type, BSTR param) override {
    return Note(Heard{"OnCGEvent", cookie, Str(id), Str(type), Str(param)});
  }

 private:
  // The order matters: `entered` is signalled first, then the gate is waited for, and only then is
  // the call recorded. A test that sees `entered` knows the client is inside the call and that the
  // journal has no entry for it yet.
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
  // The dispatch id goes into the method name, so id 5 would read "sink:5", and tests build the
  // same text from the DISPID constants. Of the arguments only the first declared one is kept, and
  // only if it is a string.
  STDMETHOD(Invoke)(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    Heard heard{"sink:" + std::to_string(id)};
    // Arguments come last first.
    if (params && params->cArgs >= 1 && params->rgvarg[params->cArgs - 1].vt == VT_BSTR)
      heard.id = Str(params->rgvarg[params->cArgs - 1].bstrVal);
    journal_->Add(std::move(heard));
    return S_OK;
  }
  // A connection point asks its sink for the event interface by IID. That interface is called
  // through Invoke, so the plain IDispatch pointer answers for it.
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
  // `cg_` may be null here, either because Make was not reached or because the test gave its
  // reference away. The events are closed first, so no client may still be waiting on one when a
  // test ends.
  void TearDown() override {
    for (HANDLE event : events_) CloseHandle(event);
    if (cg_) cg_->Release();
    PrivateEnvTest::TearDown();
  }
  // A started generator; `sync` sets "on_event.sync" in the registry defaults it starts from.
  void Make(bool sync = false) {
    const DWORD value = sync ? 1 : 0;
    // The value has to be written before the instance is created, as the generator takes its
    // defaults from there.
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetKeyValueW(HKEY_CURRENT_USER, kCharGenRegistryKey, u"on_event.sync", REG_DWORD, &value, 4));
    ASSERT_HR(S_OK, CComObject<CCoCharGen>::CreateInstance(&cg_));
    // CreateInstance hands out an object with a reference count of zero. This AddRef makes the one
    // reference the fixture owns, which TearDown gives back.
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
  // The events are manual-reset and start unsignalled: once a gate is set it stays open for later
  // calls too. The fixture owns the handles and closes them in TearDown.
  HANDLE Event() {
    events_.push_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    return events_.back();
  }
  HRESULT CGEvent() { return cg_->Put_OnCGEvent(CComBSTR(u"ticker"), CComBSTR(u"TickerModified"), CComBSTR(u"a.txt")); }

  // Raw pointer holding one counted reference. A test that passes that reference on must set this
  // to null, or TearDown releases it a second time.
  CComObject<CCoCharGen>* cg_ = nullptr;
  std::vector<HANDLE> events_;
};

TEST_F(CharGenEventsTest, RegistrationsKeepOneEntryPerCallback) {
  Make();
  Journal journal;
  CComPtr<Callback> a = Callback::Make(&journal), b = Callback::Make(&journal), c = Callback::Make(&journal);
  EXPECT_HR(E_NOINTERFACE, cg_->AddCallback(nullptr, 1));
  EXPECT_HR(S_OK, cg_->AddCallback(a, 7));
  // The callback pointer is the key, not the cookie: a new cookie does not make it a new
  // registration, while `b` may share cookie 7 with `a`.
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_FILE_EXISTS), cg_->AddCallback(a, 8)) << "the same callback twice";
  EXPECT_HR(S_OK, cg_->AddCallback(b, 7));
  EXPECT_HR(S_OK, cg_->AddCallback(c, 9));
  EXPECT_HR(S_OK, cg_->RemoveCallback2(7)) << "both of cookie 7";
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), cg_->RemoveCallback2(7));
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), cg_->RemoveCallback(a));
  // The one reference left is the test's own smart pointer, so the refused second AddCallback kept
  // none either.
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
  // Three entries are due: one for each of the two callbacks and one for the sink. Their order is
  // not fixed on pool threads, so the loop sorts them by method name.
  std::vector<Heard> heard = journal.WaitFor(3);
  ASSERT_EQ(3u, heard.size());
  std::vector<LONGLONG> cookies;
  int sinkCalls = 0;
  for (const Heard& h : heard) {
    EXPECT_NE(GetCurrentThreadId(), h.thread) << h.method;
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
    // The setting is read at the start, so each round needs a new generator. The old one is
    // released here because Make overwrites the pointer.
    if (cg_) cg_->Release();
    cg_ = nullptr;
    Make(sync);
    Journal journal;
    HANDLE entered = Event(), gate = Event();
    CComPtr<Callback> blocking = Callback::Make(&journal, entered, gate);
    ASSERT_HR(S_OK, cg_->AddCallback(blocking, 5));
    std::atomic<bool> returned{false};
    // A plain variable is enough: it is written on the raising thread and read only after the
    // join.
    DWORD raiser = 0;
    std::thread raise([&] {
      raiser = GetCurrentThreadId();
      cg_->Put_OnEndOfClip(CComBSTR(u"clip"));
      returned.store(true);
    });
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(entered, 10000));
    if (sync) {
      // No race here: the gate is still shut, so a synchronous raise cannot have returned.
      EXPECT_FALSE(returned.load()) << "the raise waits for the client";
    } else {
      // Joining before the gate opens is the actual check, since this would hang if the raise
      // waited for the client.
      raise.join();
      EXPECT_TRUE(returned.load()) << "the raise returned while the client is still blocked";
    }
    SetEvent(gate);
    if (raise.joinable()) raise.join();
    const std::vector<Heard> heard = journal.WaitFor(1);
    ASSERT_EQ(1u, heard.size());
    EXPECT_EQ(u"clip", heard[0].id);
    // Checks both directions: the same thread in the synchronous round, a different one in the
    // asynchronous round.
    EXPECT_EQ(sync, heard[0].thread == raiser);
  }
}

TEST_F(CharGenEventsTest, CallExternalReachesClientsAndRepliesToTheMovie) {
  // Synchronous events make the order fixed, so the callback can be expected at index 0 and the
  // sink at index 1.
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

TEST_F(CharGenEventsTest, StoppedGeneratorDeliversNothingToSinks) {
  Make();
  Journal journal;
  CComPtr<Sink> sink = Sink::Make(&journal);
  Advise(sink);
  ASSERT_HR(S_OK, cg_->MixingStop());
  CGEvent();
  ASSERT_HR(S_OK, cg_->MixingStart());
  // This second event serves as a marker. The test need not wait out a timeout to show that
  // nothing came: the first entry heard must be this one and not the "ticker" event.
  cg_->Put_OnTransitionDone(CComBSTR(u"shown"), 1);
  const std::vector<Heard> heard = journal.WaitFor(1);
  ASSERT_EQ(1u, heard.size());
  EXPECT_EQ(u"shown", heard[0].id) << "the event raised while stopped was dropped";
}

TEST_F(CharGenEventsTest, KeyingAndTimeOffset) {
  Make();
  LONG keying = -1;
  // The mode is told twice, by the return value (S_OK on, S_FALSE off) and by the output, which is
  // 1 or 0. Enabling with 5 therefore reads back as 1, and a null output still gets the return
  // value.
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
  // Seconds are stored in units of 100 ns, so 1.5 becomes 15000000. The two smallest cases are
  // half a unit, 0.00000005 x 10000000 = 0.5, and show that halves round away from zero to 1 and
  // -1.
  for (const Case& c : {Case{-0.00000005, 0, -1}, Case{0.00000005, 0, 1}, Case{1.5, 1, 15000000}, Case{-2.0, 0, -20000000}}) {
    EXPECT_HR(S_OK, cg_->SetTimeOffset(c.seconds, c.streamTime));
    // Starts as the opposite of the expected flag, so the check fails if the call leaves it
    // unwritten.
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
  // Blocks until the other thread cancels the frame, which is why that thread is started first.
  EXPECT_HR(S_OK, cg_->ShowPropertiesPage(0x1234)) << "not a window: the active window owns the frame";
  closer.join();
}

TEST_F(CharGenEventsTest, TasksQueueInOrderWithTimesInMilliseconds) {
  Make();
  // The capture has to exist before the tasks are added, as their log lines are what the test
  // reads.
  LogCapture log;
  CGTask first;
  first.bsComposition = u"lower-third";
  first.bsLayer = u"top";
  first.dblTime = 0.5;
  first.dblIntro = 0.25;
  // The copy keeps the layer and the intro time, so only the composition and the start time
  // differ.
  CGTask second = first;
  second.bsComposition = u"bug";
  second.dblTime = 1.0;
  cg_->AddTask(first);
  cg_->AddTask(second);
  const std::vector<std::u16string> lines = log.Matching(u"AddTask() - SCHEDULE");
  ASSERT_EQ(2u, lines.size());
  // The intro of 0.25 prints as 0.250, and the two times left unset print as 0.000.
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
    // The exchange takes the pointer and clears it in one step, so a repeated or concurrent call
    // cannot release the reference twice.
    if (IUnknown* last = generator.exchange(nullptr)) last->Release();
    return S_OK;
  }
  HRESULT QueryMore(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IZrCharGenEvents)) return Answer(static_cast<IDispatch*>(this), ppv);
    return E_NOINTERFACE;
  }
  // Holds a counted reference that the handler gives back. It is atomic because the test thread
  // stores it while the handler may run on another thread.
  std::atomic<IUnknown*> generator{nullptr};
};

TEST_F(CharGenEventsTest, ASinkMayReleaseTheGeneratorFromItsHandler) {
  Make();
  CComPtr<ReleasingSink> sink = ReleasingSink::Make();
  Advise(sink);
  // Read up front, because the generator cannot be asked once the event has been raised.
  const unsigned taskThread = cg_->TaskThreadId();
  CComObject<CCoCharGen>* generator = cg_;
  cg_ = nullptr;  // the sink holds the last reference now
  // The fixture's reference moves to the sink without an AddRef. It is stored only after Advise,
  // when the test needs the generator no more except to raise the event.
  sink->generator.store(generator->GetUnknown());
  // The generator may be destroyed as a result of this call, so the pointer must not be used after
  // it.
  generator->Put_OnCGEvent(CComBSTR(u"item"), CComBSTR(u"FileModified"), nullptr);
  // The end of the generator's task thread is the sign that it was destroyed, as the object itself
  // can no longer be looked at.
  EXPECT_TRUE(corvane::test::ThreadGone(taskThread, 10000)) << "the generator went";
  EXPECT_EQ(nullptr, sink->generator.load());
}

}  // namespace
