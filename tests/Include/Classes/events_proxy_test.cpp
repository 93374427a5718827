// The event proxy on a small test object: advise cookies and unadvise, the synchronous and the
// queued delivery of events to callbacks and sinks, the bounded queue with a blocked drainer, the
// hidden event window and the frame notifications with their sync settings.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../Base/LogCapture.h"
#include "Base/VxModule.h"
#include "Classes/VxEvents.h"
#include "Devices/VxPropsImpl.h"
#include "com/refcounted.h"
#include "support/Support.h"

using corvane::test::U16Eq;

namespace {

std::u16string Text(BSTR text) { return text ? std::u16string(text) : u"(null)"; }
// "e17" and the like.
std::u16string Numbered(const char* prefix, size_t i) {
  const std::string n = prefix + std::to_string(i);
  return std::u16string(n.begin(), n.end());
}

// What a receiver was given, and on which thread.
struct Call {
  DISPID dispid = 0;  // sinks: the dispatch identifier; callbacks: 1 OnEvent, 2 OnFrame
  DWORD thread = 0;
  std::u16string channel, name, param;
  IUnknown* object = nullptr;  // not held
  UINT args = 0;
};

// Records calls; the first call whose name is "block" waits until Release().
class CallLog {
 public:
  void Add(Call call) {
    // A slow receiver: the record is noted only after a while.
    if (call.name == u"slow") std::this_thread::sleep_for(std::chrono::milliseconds(150));
    std::unique_lock lock(m_mutex);
    const bool block = call.name == u"block";
    m_calls.push_back(std::move(call));
    m_changed.notify_all();
    if (block) {
      m_blocked = true;
      m_changed.notify_all();
      m_changed.wait(lock, [this] { return m_released; });
    }
  }
  std::vector<Call> Calls() {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }
  size_t Count() {
    std::lock_guard lock(m_mutex);
    return m_calls.size();
  }
  // Waits (bounded) until `n` calls were recorded.
  bool WaitCount(size_t n) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_calls.size() >= n; });
  }
  bool WaitBlocked() {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_blocked; });
  }
  void Reset() {
    std::lock_guard lock(m_mutex);
    m_calls.clear();
  }
  void Release() {
    std::lock_guard lock(m_mutex);
    m_released = true;
    m_changed.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Call> m_calls;
  bool m_blocked = false;
  bool m_released = false;
};

// A dispatch sink answering the connection interfaces it is given.
class TestSink final : public CRefCounted<TestSink, IDispatch> {
 public:
  explicit TestSink(std::vector<IID> iids) : m_iids(std::move(iids)) {}
  void FinalRelease() override {}  // lives on the test's stack
  HRESULT QueryMore(REFIID riid, void** ppv) override {
    for (const IID& iid : m_iids)
      if (IsEqualIID(riid, iid)) return Answer(static_cast<IDispatch*>(this), ppv);
    return E_NOINTERFACE;
  }
  STDMETHOD(GetTypeInfoCount)(UINT*) override { return E_NOTIMPL; }
  STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHOD(Invoke)(DISPID dispid, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    Call call;
    call.dispid = dispid;
    call.thread = GetCurrentThreadId();
    call.args = params->cArgs;
    VARIANT* a = params->rgvarg;  // last argument first
    if (params->cArgs == 4) {
      call.object = a[0].punkVal;
      call.param = Text(a[1].bstrVal);
      call.name = Text(a[2].bstrVal);
      call.channel = Text(a[3].bstrVal);
    } else if (params->cArgs == 2) {
      call.object = a[0].punkVal;
      call.channel = Text(a[1].bstrVal);
    }
    log.Add(std::move(call));
    return m_hr;
  }

  CallLog log;
  HRESULT m_hr = S_OK;

 private:
  std::vector<IID> m_iids;
};

class TestCallback final : public CRefCounted<TestCallback, IVxCallback> {
 public:
  void FinalRelease() override {}  // lives on the test's stack
  STDMETHOD(OnEvent)(LONGLONG user, BSTR channel, BSTR name, BSTR param, IUnknown* object) override {
    m_user = user;
    log.Add({1, GetCurrentThreadId(), Text(channel), Text(name), Text(param), object, 4});
    return S_OK;
  }
  STDMETHOD(OnFrame)(LONGLONG user, BSTR channel, IUnknown* frame) override {
    m_user = user;
    if (frame) frame->AddRef();  // kept so that copies can be examined after the call
    std::lock_guard lock(m_framesLock);
    m_frames.emplace_back();
    m_frames.back().Attach(frame);
    log.Add({2, GetCurrentThreadId(), Text(channel), u"", u"", frame, 2});
    return S_OK;
  }
  std::vector<CComPtr<IUnknown>> Frames() {
    std::lock_guard lock(m_framesLock);
    return m_frames;
  }

  CallLog log;
  std::atomic<LONGLONG> m_user{0};

 private:
  std::mutex m_framesLock;
  std::vector<CComPtr<IUnknown>> m_frames;
};

CallLog g_funcLog;
HRESULT FuncOnEvent(LONGLONG, BSTR channel, BSTR name, BSTR param, IUnknown* object) {
  g_funcLog.Add({1, GetCurrentThreadId(), Text(channel), Text(name), Text(param), object, 4});
  return S_OK;
}

// A media object with the property tree and the event proxy, and a plug-in hook that counts.
class CTestObject : public CComObjectRootEx<CComMultiThreadModel>,
                    public IVxPropsImpl<CTestObject, IVxProps>,
                    public CProxyIVxEvents_VB2<CTestObject> {
 public:
  BEGIN_COM_MAP(CTestObject)
  COM_INTERFACE_ENTRY(IVxProps)
  COM_INTERFACE_ENTRY(IConnectionPointContainer)
  END_COM_MAP()

  HRESULT Callback_OnEvent(BSTR, BSTR name, BSTR, IUnknown*) {
    if (name && std::u16string(name) == u"plugin") ++m_nPluginCalls;
    return S_OK;
  }
  HRESULT Object_OnFrame(IUnknown* frame) {
    m_lastFrame = frame;
    return S_OK;
  }

  void Set(const char16_t* key, const char16_t* value) { PropsSet(CComBSTR(key), CComBSTR(value)); }

  std::atomic<int> m_nPluginCalls{0};
  std::atomic<IUnknown*> m_lastFrame{nullptr};
};

class EventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_HR(S_OK, CComObject<CTestObject>::CreateInstance(&obj_));
    obj_->AddRef();
  }
  void TearDown() override {
    if (obj_) obj_->Release();
  }
  void Advise(IUnknown* sink, DWORD* cookie) { ASSERT_HR(S_OK, obj_->Advise(sink, cookie)); }
  // A frame of the factory with 16 bytes of picture and a start time.
  static CComPtr<IUnknown> MakeFrame(LONGLONG start) {
    CComPtr<IUnknown> frame;
    EXPECT_HR(S_OK, QvFactory_Get()->QvFrameCreatePlain(16, &frame));
    CComQIPtr<IQvFrame> qv(frame);
    VX_TIME time{};
    time.rtStartTime = start;
    time.rtEndTime = start + 400000;
    qv->QvTimeSet(&time);
    return frame;
  }
  static void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }

  CComObject<CTestObject>* obj_ = nullptr;
};

// ---- connection points ----

TEST_F(EventsTest, CookiesFollowTheStrongestInterfaceOfTheSink) {
  TestSink full({IID_IVxEvents}), frame({IID_IVxEventsFrame}), event({IID_IVxEventsEvent}),
      both({IID_IVxEvents, IID_IVxEventsEvent}), frame2({IID_IVxEventsFrame});
  const struct {
    TestSink* sink;
    DWORD cookie;
  } cases[] = {{&full, 1}, {&frame, 0x10001}, {&event, 0x20001}, {&both, 2}, {&frame2, 0x10002}};
  // Advise on the event point: the array is chosen by the sink, not by the point.
  CComPtr<IConnectionPoint> point;
  ASSERT_HR(S_OK, obj_->FindConnectionPoint(IID_IVxEventsEvent, &point));
  for (const auto& c : cases) {
    DWORD cookie = 77;
    EXPECT_HR(S_OK, point->Advise(c.sink, &cookie));
    EXPECT_EQ(c.cookie, cookie);
    EXPECT_EQ(2u, c.sink->Refs());  // the proxy holds one reference
  }
  EXPECT_TRUE(obj_->HasSinks());

  // A sink with none of the three, and null arguments.
  TestSink none({});
  DWORD cookie = 77;
  EXPECT_HR(CONNECT_E_CANNOTCONNECT, obj_->Advise(&none, &cookie));
  EXPECT_EQ(0u, cookie);
  EXPECT_EQ(1u, none.Refs());
  EXPECT_HR(E_POINTER, obj_->Advise(nullptr, &cookie));
  EXPECT_HR(E_POINTER, obj_->Advise(&full, nullptr));

  // The frame point lists its own sinks with their real cookies.
  CComPtr<IConnectionPoint> framePoint;
  ASSERT_HR(S_OK, obj_->FindConnectionPoint(IID_IVxEventsFrame, &framePoint));
  CComPtr<IEnumConnections> connections;
  ASSERT_HR(S_OK, framePoint->EnumConnections(&connections));
  CONNECTDATA data[4] = {};
  ULONG fetched = 0;
  EXPECT_HR(S_FALSE, connections->Next(4, data, &fetched));
  ASSERT_EQ(2u, fetched);
  EXPECT_EQ(0x10001u, data[0].dwCookie);
  EXPECT_EQ(0x10002u, data[1].dwCookie);
  for (ULONG i = 0; i < fetched; ++i) data[i].pUnk->Release();
  connections.Release();  // the enumerator's own copies go with it

  // Unadvise: each cookie once; a slot is reused.
  EXPECT_HR(S_OK, obj_->Unadvise(0x10001));
  EXPECT_EQ(1u, frame.Refs());
  const DWORD bad[] = {0x10001, 0, 0x10000, 9, 0x20005, 0x30001, 0xFFFFFFFFu};
  for (DWORD c : bad) EXPECT_HR(CONNECT_E_NOCONNECTION, obj_->Unadvise(c)) << std::hex << c;
  EXPECT_HR(S_OK, obj_->Advise(&frame, &cookie));
  EXPECT_EQ(0x10001u, cookie);

  for (DWORD c : {1u, 2u, 0x10001u, 0x10002u, 0x20001u}) EXPECT_HR(S_OK, obj_->Unadvise(c));
  EXPECT_FALSE(obj_->HasSinks());
  for (const auto& c : cases) EXPECT_EQ(1u, c.sink->Refs());
}

TEST_F(EventsTest, ContainerFindsAndListsTheThreePoints) {
  CComPtr<IConnectionPoint> point;
  EXPECT_HR(CONNECT_E_NOCONNECTION, obj_->FindConnectionPoint(IID_IVxCallback, &point));
  CComPtr<IEnumConnectionPoints> points;
  ASSERT_HR(S_OK, obj_->EnumConnectionPoints(&points));
  IConnectionPoint* all[4] = {};
  ULONG fetched = 0;
  EXPECT_HR(S_FALSE, points->Next(4, all, &fetched));
  ASSERT_EQ(3u, fetched);
  const IID* expected[] = {&IID_IVxEvents, &IID_IVxEventsEvent, &IID_IVxEventsFrame};
  for (ULONG i = 0; i < fetched; ++i) {
    IID iid{};
    EXPECT_HR(S_OK, all[i]->GetConnectionInterface(&iid));
    EXPECT_TRUE(IsEqualIID(*expected[i], iid));
    CComPtr<IConnectionPointContainer> container;
    EXPECT_HR(S_OK, all[i]->GetConnectionPointContainer(&container));
    EXPECT_EQ(static_cast<IConnectionPointContainer*>(obj_), container.p);
    all[i]->Release();
  }
}

// ---- events ----

TEST_F(EventsTest, SynchronousRaiseReachesSinksBeforeItReturns) {
  TestSink full({IID_IVxEvents}), event({IID_IVxEventsEvent});
  TestCallback callback;
  DWORD c1 = 0, c2 = 0;
  Advise(&full, &c1);
  Advise(&event, &c2);
  obj_->CallbackSet(&callback, 42);
  obj_->EventsOpen();
  CComPtr<IUnknown> object = MakeFrame(0);

  EXPECT_HR(S_OK, obj_->Events_OnEvent(u"item", u"EOF", u"param", object, true));
  const DWORD me = GetCurrentThreadId();
  for (TestSink* sink : {&full, &event}) {
    const auto calls = sink->log.Calls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(1, calls[0].dispid);
    EXPECT_EQ(4u, calls[0].args);
    EXPECT_EQ(u"item", calls[0].channel);
    EXPECT_EQ(u"EOF", calls[0].name);
    EXPECT_EQ(u"param", calls[0].param);
    EXPECT_EQ(object.p, calls[0].object);
    EXPECT_NE(me, calls[0].thread);  // the events thread
  }
  // The callback ran on the raising thread (callback_sync follows the sync flag), once.
  const auto calls = callback.log.Calls();
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ(me, calls[0].thread);
  EXPECT_EQ(42, callback.m_user.load());
  obj_->StopEvents();
  EXPECT_EQ(1u, callback.log.Count());
  obj_->CallbackSet(nullptr, 0);
  obj_->Unadvise(c1);
  obj_->Unadvise(c2);
}

TEST_F(EventsTest, QueuedEventsReachCallbacksInOrderOnTheEventsThread) {
  TestCallback callback;
  obj_->CallbackSet(&callback, 7);
  obj_->CallbackSetFunc(reinterpret_cast<LONGLONG>(&FuncOnEvent), 0, 7);
  obj_->EventsOpen();
  g_funcLog.Reset();
  const DWORD me = GetCurrentThreadId();
  constexpr int kEvents = 200;
  for (int i = 0; i < kEvents; ++i) obj_->Events_OnEvent(u"ch", Numbered("e", i).c_str(), nullptr, nullptr, false);
  ASSERT_TRUE(callback.log.WaitCount(kEvents));
  ASSERT_TRUE(g_funcLog.WaitCount(kEvents));
  const auto calls = callback.log.Calls();
  for (int i = 0; i < kEvents; ++i) {
    EXPECT_NE(me, calls[i].thread);
    EXPECT_EQ(u"(null)", calls[i].param);
    EXPECT_EQ(Numbered("e", i), calls[i].name);
  }
  EXPECT_EQ(kEvents, static_cast<int>(g_funcLog.Count()));
  obj_->StopEvents();
  obj_->CallbackSet(nullptr, 0);
  obj_->CallbackSetFunc(0, 0, 0);
}

TEST_F(EventsTest, ClosedProxyQueuesNothingButDirectCallbacksStillRun) {
  TestSink full({IID_IVxEvents});
  TestCallback callback;
  DWORD cookie = 0;
  Advise(&full, &cookie);
  obj_->CallbackSet(&callback, 1);
  obj_->Set(u"on_event.callback_sync", u"true");
  // Never started: the proxy is closed.
  EXPECT_HR(S_OK, obj_->Events_OnEvent(u"ch", u"plugin", u"p", nullptr, false));
  EXPECT_EQ(1, obj_->m_nPluginCalls.load());
  EXPECT_EQ(1u, callback.log.Count());
  EXPECT_EQ(GetCurrentThreadId(), callback.log.Calls()[0].thread);
  EXPECT_HR(S_FALSE, obj_->Put_OnEvent(u"ch", u"x", nullptr, nullptr, false));
  EXPECT_HR(S_FALSE, obj_->Put_OnFrame(u"ch", nullptr, false));
  EXPECT_EQ(0u, obj_->EventsQueueSize());

  // Open, then closed again at the end of a close: nothing more is queued.
  obj_->EventsOpen();
  obj_->ReleaseWaiters(true);
  obj_->ReleaseWaiters(false);
  EXPECT_HR(S_FALSE, obj_->Put_OnEvent(u"ch", u"x", nullptr, nullptr, true));
  EXPECT_EQ(0u, full.log.Count());
  obj_->CallbackSet(nullptr, 0);
  obj_->Unadvise(cookie);
}

TEST_F(EventsTest, BlockedDrainerKeepsTheNewest1024AndWarnsForEachDroppedRecord) {
  TestCallback callback;
  obj_->CallbackSet(&callback, 1);
  obj_->EventsOpen();
  obj_->Events_OnEvent(u"ch", u"block", nullptr, nullptr, false);
  ASSERT_TRUE(callback.log.WaitBlocked());

  std::vector<std::u16string> removes;
  {
    corvane::test::LogCapture capture;
    for (int i = 0; i < 1100; ++i) obj_->Events_OnEvent(u"ch", Numbered("e", i).c_str(), u"p", nullptr, false);
    EXPECT_EQ(kVxEventsQueueMax, obj_->EventsQueueSize());
    for (const auto& line : capture.Lines())
      if (line.text.find(u"REMOVE") != std::u16string::npos) {
        EXPECT_EQ(eVxLL_Warning, line.level);
        removes.push_back(line.text);
      }
  }
  ASSERT_EQ(76u, removes.size());
  EXPECT_THAT(removes.front(), U16Eq(u"Deq:1025 REMOVE Ch:ch Name:e0 Param:p "));
  EXPECT_THAT(removes.back(), U16Eq(u"Deq:1025 REMOVE Ch:ch Name:e75 Param:p "));

  callback.log.Release();
  ASSERT_TRUE(callback.log.WaitCount(1 + 1024));
  const auto calls = callback.log.Calls();
  ASSERT_EQ(1025u, calls.size());
  for (size_t i = 1; i < calls.size(); ++i) EXPECT_EQ(Numbered("e", 75 + i), calls[i].name);
  obj_->StopEvents();
  obj_->CallbackSet(nullptr, 0);
}

TEST_F(EventsTest, RealClockSynchronousRaiseDoesNotWaitOnceWaitersAreReleased) {
  TestCallback callback;
  obj_->CallbackSet(&callback, 1);
  obj_->EventsOpen();
  obj_->Events_OnEvent(u"ch", u"block", nullptr, nullptr, false);
  ASSERT_TRUE(callback.log.WaitBlocked());
  obj_->ReleaseWaiters(true);  // the start of a close
  obj_->Set(u"on_event.callback_sync", u"false");
  const auto t0 = std::chrono::steady_clock::now();
  obj_->Events_OnEvent(u"ch", u"late", nullptr, nullptr, true);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
  EXPECT_EQ(1u, obj_->EventsQueueSize());
  callback.log.Release();
  ASSERT_TRUE(callback.log.WaitCount(2));
  EXPECT_EQ(u"late", callback.log.Calls()[1].name);  // delivered once, by the drainer
  obj_->StopEvents();
  EXPECT_EQ(2u, callback.log.Count());
  obj_->CallbackSet(nullptr, 0);
}

TEST_F(EventsTest, RealClockEachSynchronousPosterWaitsForItsOwnRecord) {
  TestSink sink({IID_IVxEvents});
  DWORD cookie = 0;
  Advise(&sink, &cookie);
  obj_->EventsOpen();
  auto delivered = [&](const char16_t* name) {
    for (const Call& c : sink.log.Calls())
      if (c.name == name) return true;
    return false;
  };
  std::atomic<bool> firstSaw{false}, secondSaw{false};
  std::thread first([&] {
    obj_->Events_OnEvent(u"ch", u"block", nullptr, nullptr, true);
    firstSaw = delivered(u"block");
  });
  ASSERT_TRUE(sink.log.WaitBlocked());
  // Queued behind the blocked record: the delivery of that one must not release this poster.
  std::thread second([&] {
    obj_->Events_OnEvent(u"ch", u"slow", nullptr, nullptr, true);
    secondSaw = delivered(u"slow");
  });
  while (obj_->EventsQueueSize() < 1) std::this_thread::yield();
  sink.log.Release();
  first.join();
  second.join();
  EXPECT_TRUE(firstSaw.load());
  EXPECT_TRUE(secondSaw.load()) << "the second poster returned before its own record reached the sink";
  obj_->StopEvents();
  obj_->Unadvise(cookie);
}

// ---- the event window ----

TEST_F(EventsTest, EventWindowDeliversOnTheAdvisingThreadAndGoesWithTheLastSink) {
  TestSink full({IID_IVxEvents});
  obj_->Set(u"events.use_window", u"true");
  DWORD cookie = 0;
  Advise(&full, &cookie);
  const HWND window = obj_->EventsWindow();
  ASSERT_NE(nullptr, window);
  EXPECT_TRUE(IsWindow(window));
  obj_->EventsOpen();

  // Raised elsewhere, delivered when this thread dispatches its messages.
  std::thread([&] { obj_->Events_OnEvent(u"ch", u"async", nullptr, nullptr, false); }).join();
  EXPECT_EQ(0u, full.log.Count());
  Pump();
  ASSERT_EQ(1u, full.log.Count());
  EXPECT_EQ(GetCurrentThreadId(), full.log.Calls()[0].thread);

  // A synchronous raise on the window's own thread is delivered during its wait.
  obj_->Events_OnEvent(u"ch", u"sync", nullptr, nullptr, true);
  ASSERT_EQ(2u, full.log.Count());
  EXPECT_EQ(u"sync", full.log.Calls()[1].name);

  // The last Unadvise destroys the window; a new Advise makes another one.
  EXPECT_HR(S_OK, obj_->Unadvise(cookie));
  EXPECT_EQ(nullptr, obj_->EventsWindow());
  EXPECT_FALSE(IsWindow(window));
  Advise(&full, &cookie);
  EXPECT_NE(nullptr, obj_->EventsWindow());
  EXPECT_HR(S_OK, obj_->Unadvise(cookie));
}

TEST_F(EventsTest, WindowOfAnotherThreadIsReleasedWhenTheObjectGoes) {
  TestSink full({IID_IVxEvents});
  obj_->Set(u"events.use_window", u"true");
  HWND window = nullptr;
  std::mutex m;
  std::condition_variable cv;
  bool made = false, done = false;
  std::thread owner([&] {
    DWORD cookie = 0;
    obj_->Advise(&full, &cookie);
    window = obj_->EventsWindow();
    {
      std::lock_guard lock(m);
      made = true;
    }
    cv.notify_all();
    // Dispatch until the window is gone.
    for (int i = 0; i < 2000 && IsWindow(window); ++i) {
      Pump();
      Sleep(1);
    }
    std::lock_guard lock(m);
    done = true;
    cv.notify_all();
  });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return made; });
  }
  ASSERT_NE(nullptr, window);
  obj_->Release();  // the object goes while the window's thread still runs
  obj_ = nullptr;
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
  }
  owner.join();
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(1u, full.Refs());
}

TEST_F(EventsTest, RealClockWindowWhoseThreadEndedDoesNotHoldSynchronousRaisers) {
  TestSink full({IID_IVxEvents});
  obj_->Set(u"events.use_window", u"true");
  DWORD cookie = 0;
  std::thread([&] { obj_->Advise(&full, &cookie); }).join();  // its window goes with the thread
  ASSERT_NE(0u, cookie);
  obj_->EventsOpen();
  corvane::test::LogCapture capture;
  const auto t0 = std::chrono::steady_clock::now();
  obj_->Events_OnEvent(u"ch", u"lost", nullptr, nullptr, true);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
  EXPECT_EQ(1u, obj_->EventsQueueSize());  // it waits for a wake-up that never comes
  EXPECT_EQ(0u, full.log.Count());
  EXPECT_FALSE(capture.Matching(u"bOK").empty());
  EXPECT_FALSE(capture.Matching(u"IsWindow").empty());
  EXPECT_HR(S_OK, obj_->Unadvise(cookie));
  EXPECT_EQ(nullptr, obj_->EventsWindow());
}

// ---- frames ----

TEST_F(EventsTest, FrameNotificationsFollowTheSyncSettings) {
  obj_->EventsOpen();
  {
    // With neither a callback nor a sink only the last frame is recorded.
    CComPtr<IUnknown> frame = MakeFrame(0);
    EXPECT_HR(S_OK, obj_->Callback_OnFrame(CComBSTR(u"out"), frame, false, false));
    EXPECT_EQ(frame.p, obj_->m_lastFrame.load());
    EXPECT_EQ(0u, obj_->EventsQueueSize());
  }
  TestCallback callback;
  obj_->CallbackSet(&callback, 5);
  const DWORD me = GetCurrentThreadId();
  struct Case {
    const char16_t* callbackSync;  // null: not set
    bool sync, withData;
    bool onThisThread, sameFrame;
    ULONG video;  // bytes of picture the callback's frame carries
  } const cases[] = {
      {nullptr, false, false, false, false, 0},  // a copy of the properties only
      {nullptr, false, true, false, false, 16},  // a copy with the media
      {nullptr, true, false, true, true, 16},    // the frame itself, on this thread
      {u"true", false, false, true, true, 16},   // callback_sync against the flag: direct, once
      {u"false", true, false, false, true, 16},  // the other way: queued, the frame itself, once
  };
  size_t seen = 0;
  for (const Case& c : cases) {
    if (c.callbackSync) obj_->Set(u"on_frame.callback_sync", c.callbackSync);
    CComPtr<IUnknown> frame = MakeFrame(1000);
    EXPECT_HR(S_OK, obj_->Callback_OnFrame(CComBSTR(u"out"), frame, c.sync, c.withData));
    EXPECT_EQ(frame.p, obj_->m_lastFrame.load());
    ASSERT_TRUE(callback.log.WaitCount(++seen));
    Sleep(20);  // a second delivery would show here
    obj_->StopEvents();  // drains nothing more: the queue is empty
    obj_->EventsOpen();
    ASSERT_EQ(seen, callback.log.Count()) << "each frame reaches the callback once";
    const Call call = callback.log.Calls().back();
    EXPECT_EQ(2, call.dispid);
    EXPECT_EQ(u"out", call.channel);
    EXPECT_EQ(c.onThisThread, call.thread == me);
    EXPECT_EQ(c.sameFrame, call.object == frame.p);
    CComQIPtr<IQvFrame> got(callback.Frames().back());
    ASSERT_TRUE(got);
    QV_FRAME_INFO info{};
    ASSERT_HR(S_OK, got->QvAllGet(&info));
    EXPECT_EQ(c.video, info.cbVideo);
    EXPECT_EQ(1000, info.mTime.rtStartTime);
  }
  obj_->CallbackSet(nullptr, 0);
}

TEST_F(EventsTest, FramesAndEventsReachSinksInTheOrderQueued) {
  TestSink full({IID_IVxEvents}), frames({IID_IVxEventsFrame});
  DWORD c1 = 0, c2 = 0;
  Advise(&full, &c1);
  Advise(&frames, &c2);
  obj_->EventsOpen();
  // Without a sink or callback only the last frame is recorded; here there are sinks.
  for (int i = 0; i < 30; ++i) {
    if (i % 3 == 0)
      obj_->Events_OnEvent(u"ev", u"tick", nullptr, nullptr, false);
    else
      obj_->Callback_OnFrame(CComBSTR(u"fr"), MakeFrame(i), i == 29, false);
  }
  // The last frame was synchronous: everything before it has been delivered too.
  ASSERT_EQ(30u, full.log.Count());
  const auto calls = full.log.Calls();
  for (int i = 0; i < 30; ++i) EXPECT_EQ(i % 3 == 0 ? 1 : 2, calls[i].dispid) << i;
  ASSERT_EQ(20u, frames.log.Count());
  for (const Call& call : frames.log.Calls()) {
    EXPECT_EQ(1, call.dispid);
    EXPECT_EQ(2u, call.args);
    EXPECT_EQ(u"fr", call.channel);
  }
  // A null channel and a null frame are delivered as such.
  obj_->Put_OnFrame(nullptr, nullptr, true);
  ASSERT_EQ(31u, full.log.Count());
  EXPECT_EQ(u"(null)", full.log.Calls().back().channel);
  EXPECT_EQ(nullptr, full.log.Calls().back().object);
  obj_->StopEvents();
  obj_->Unadvise(c1);
  obj_->Unadvise(c2);
}

TEST_F(EventsTest, SinkFailureDoesNotStopTheOthersAndTheLastResultIsReturned) {
  TestSink first({IID_IVxEventsEvent}), second({IID_IVxEvents});
  first.m_hr = E_FAIL;
  DWORD c1 = 0, c2 = 0;
  Advise(&first, &c1);
  Advise(&second, &c2);
  CComBSTR ch(u"c"), name(u"n");
  EXPECT_HR(S_OK, obj_->Fire_OnEvent(ch, name, nullptr, nullptr));
  EXPECT_EQ(1u, first.log.Count());
  EXPECT_EQ(1u, second.log.Count());
  second.m_hr = E_UNEXPECTED;
  first.m_hr = S_OK;
  EXPECT_HR(E_UNEXPECTED, obj_->Fire_OnEvent(ch, name, nullptr, nullptr));
  EXPECT_HR(E_UNEXPECTED, obj_->Fire_OnFrame(ch, nullptr));  // only the full sink takes frames
  obj_->Unadvise(c1);
  obj_->Unadvise(c2);
  EXPECT_HR(S_OK, obj_->Fire_OnFrame(ch, nullptr));
}

}  // namespace
