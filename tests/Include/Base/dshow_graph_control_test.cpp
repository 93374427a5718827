// Graph control: the steps of a stop from each state, a bounded wait that keeps dispatching the
// caller's messages on the test's clock, a WM_QUIT put back, a second caller refused, and the event
// thread handing a real graph's events to a receiver with their parameters freed.
#include <atomic>
#include <mutex>
#include <thread>

#include "DSTL/DShowX/DSGraphControl.h"
#include "LogCapture.h"
#include "com/refcounted.h"
#include "support/Support.h"
#include "windows.h"

namespace {

using corvane::test::LogCapture;

// A graph's control and events whose transitions and time the test sets: GetState advances the
// graph's clock by the time it is asked to wait while a transition is under way.
class CFakeGraph : public CRefCounted<CFakeGraph, IMediaControl, IMediaEventEx> {
 public:
  // Manual reset, starting unsignalled: Raise sets it and GetEvent resets it on finding the queue
  // empty. It therefore stays signalled while events are queued, and one wake-up can drain several
  // of them.
  CFakeGraph() : m_event(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~CFakeGraph() { CloseHandle(m_event); }

  // The cast back from void* is right only if the address was given as a CFakeGraph*. An interface
  // pointer could point to another base inside the object.
  static DWORD Tick(void* self) { return static_cast<CFakeGraph*>(self)->clock.load(); }

  STDMETHOD(GetTypeInfoCount)(UINT*) override { return E_NOTIMPL; }
  STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHOD(Invoke)(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

  STDMETHOD(Run)() override { return Change("Run", State_Running); }
  STDMETHOD(Pause)() override { return Change("Pause", State_Paused); }
  STDMETHOD(Stop)() override {
    // The gate is waited on before the call is recorded, so a test sees "Pause" alone in
    // Operations while a stop is held here. The 10 second limit keeps a test that does not open
    // the gate from hanging.
    if (stopGate) WaitForSingleObject(stopGate, 10000);
    if (stopNeverSettles) {
      // S_FALSE with the state left as it was imitates a graph that has accepted the stop but not
      // finished it. From here on GetState answers VFW_S_STATE_INTERMEDIATE.
      Record("Stop");
      inTransition = true;
      return S_FALSE;
    }
    return Change("Stop", State_Stopped);
  }
  STDMETHOD(GetState)(LONG timeout, OAFilterState* state) override {
    // The timeout becomes part of the recorded text, so a test can count the asks of one length,
    // such as "GetState 10".
    Record("GetState " + std::to_string(timeout));
    *state = this->state;
    if (!inTransition) return settled;
    // A message posted at the previous ask that is gone now was dispatched meanwhile.
    MSG msg;
    // PM_NOREMOVE leaves the message for the caller's own loop. If it is still queued, the caller
    // asked again without dispatching and the count stays as it is.
    if (posted && !PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE)) ++dispatchedBetweenAsks;
    posted = PostThreadMessageW(GetCurrentThreadId(), WM_USER, 0, 0) != FALSE;
    clock += static_cast<DWORD>(timeout);
    // The clock is simulated, so a waiting loop would otherwise spin without pause. A real
    // millisecond per ask slows it for tests that watch it from another thread.
    if (sleepPerAsk) Sleep(1);
    return VFW_S_STATE_INTERMEDIATE;
  }
  STDMETHOD(RenderFile)(BSTR) override { return E_NOTIMPL; }
  STDMETHOD(AddSourceFilter)(BSTR, IDispatch**) override { return E_NOTIMPL; }
  STDMETHOD(get_FilterCollection)(IDispatch**) override { return E_NOTIMPL; }
  STDMETHOD(get_RegFilterCollection)(IDispatch**) override { return E_NOTIMPL; }
  STDMETHOD(StopWhenReady)() override { return E_NOTIMPL; }

  STDMETHOD(GetEventHandle)(OAEVENT* handle) override {
    *handle = reinterpret_cast<OAEVENT>(m_event);
    return S_OK;
  }
  STDMETHOD(GetEvent)(LONG* code, LONG_PTR* p1, LONG_PTR* p2, LONG) override {
    std::lock_guard lock(m_lock);
    if (m_events.empty()) {
      // The reset happens under the lock that Raise also takes. Outside it, an event raised
      // between the empty check and the reset would be queued with its signal wiped out, and the
      // reader would not wake for it.
      ResetEvent(m_event);
      return E_ABORT;
    }
    std::tie(*code, *p1, *p2) = m_events.front();
    m_events.erase(m_events.begin());
    return S_OK;
  }
  STDMETHOD(WaitForCompletion)(LONG, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(CancelDefaultHandling)(LONG) override { return E_NOTIMPL; }
  STDMETHOD(RestoreDefaultHandling)(LONG) override { return E_NOTIMPL; }
  STDMETHOD(FreeEventParams)(LONG, LONG_PTR, LONG_PTR) override {
    ++frees;
    // Stands for a graph that fails while releasing parameters; the event thread has to survive
    // this.
    if (throwOnFree) throw 1;
    return S_OK;
  }
  STDMETHOD(SetNotifyWindow)(OAHWND, LONG, LONG_PTR) override { return S_OK; }
  STDMETHOD(SetNotifyFlags)(LONG) override { return S_OK; }
  STDMETHOD(GetNotifyFlags)(LONG*) override { return E_NOTIMPL; }

  void Raise(LONG code, LONG_PTR p1, LONG_PTR p2) {
    std::lock_guard lock(m_lock);
    m_events.emplace_back(code, p1, p2);
    SetEvent(m_event);
  }
  // The calls other than GetState, in order.
  std::vector<std::string> Operations() {
    std::lock_guard lock(m_lock);
    std::vector<std::string> out;
    for (const auto& c : m_calls)
      if (c.rfind("GetState", 0) != 0) out.push_back(c);
    return out;
  }
  std::vector<std::string> Calls() {
    std::lock_guard lock(m_lock);
    return m_calls;
  }

  // Atomic because a test may read or set it while another thread is inside a call on the graph.
  std::atomic<FILTER_STATE> state{State_Stopped};
  std::atomic<bool> inTransition{false};
  std::atomic<HRESULT> settled{S_OK};  // the answer of a graph that is not changing state
  bool stopNeverSettles = false;
  HANDLE stopGate = nullptr;
  std::atomic<DWORD> clock{1000};
  int dispatchedBetweenAsks = 0;
  bool posted = false;
  std::atomic<int> frees{0};
  bool throwOnFree = false;
  bool sleepPerAsk = false;

 private:
  // Completes the change at once and leaves inTransition alone, so a later GetState gives the
  // settled answer with the new state.
  HRESULT Change(const char* name, FILTER_STATE to) {
    Record(name);
    state = to;
    return S_OK;
  }
  void Record(std::string call) {
    std::lock_guard lock(m_lock);
    m_calls.push_back(std::move(call));
  }
  std::mutex m_lock;
  std::vector<std::string> m_calls;
  std::vector<std::tuple<LONG, LONG_PTR, LONG_PTR>> m_events;
  HANDLE m_event;
};

class MediaControlTest : public ::testing::Test {
 protected:
  // Also called from inside a test to start again with a fresh graph and an empty call list. The
  // cast picks one of the two COM bases, since a conversion to IUnknown would be ambiguous.
  void SetUp() override {
    graph = CFakeGraph::Make();
    control.SetTickSource(&CFakeGraph::Tick, graph.p);
    ASSERT_HR(S_OK, control.SetMediaControl(static_cast<IMediaControl*>(graph.p)));
  }
  // Messages left in the thread's queue, such as the WM_USER posted by the last GetState ask,
  // would otherwise be met by the next test on this thread.
  void DrainMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  // Declared before the control and so destroyed after it: the control's tick source is given this
  // object's plain address, which holds no reference.
  CComPtr<CFakeGraph> graph;
  CMediaControl control;
};

TEST_F(MediaControlTest, AStopPausesARunningGraphFirstAndLeavesAStoppedOneAlone) {
  struct Case {
    FILTER_STATE from;
    std::vector<std::string> operations;
  };
  const Case cases[] = {
      {State_Running, {"Pause", "Stop"}},
      {State_Paused, {"Stop"}},
      {State_Stopped, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    // Each case needs its own graph, or the operations of the case before would still be in the
    // list.
    SetUp();
    LogCapture log;
    // Set directly rather than through Run or Pause, so nothing is recorded before the stop under
    // test.
    graph->state = c.from;
    EXPECT_HR(S_OK, control.SetState(State_Stopped, 500, false));
    EXPECT_EQ(c.operations, graph->Operations());
    EXPECT_EQ(State_Stopped, graph->state.load());
    EXPECT_EQ(c.from == State_Stopped ? 1u : 0u,
              log.Matching(u"CMediaControl::InternalSetState(): graph already in state State_Stopped").size());
    EXPECT_EQ(1u, log.Matching(u"CMediaControl::SetState( State_Stopped, wait 500 ms )").size());
  }
}

TEST_F(MediaControlTest, AStopThatNeverSettlesExpiresAfterItsWaitWhileMessagesAreDispatched) {
  LogCapture log;
  graph->state = State_Running;
  graph->stopNeverSettles = true;
  // Simulated time: it advances by the length of each ask made during the transition, so the
  // bounds below do not depend on the speed of the machine.
  const DWORD begin = graph->clock;
  EXPECT_HR(VFW_E_TIME_EXPIRED, control.SetState(State_Stopped, 500, true));
  const DWORD spent = graph->clock - begin;
  EXPECT_GE(spent, 500u);
  EXPECT_LT(spent, 510u);
  EXPECT_EQ((std::vector<std::string>{"Pause", "Stop"}), graph->Operations());
  // Every ask is for 10 ms (the first reads the running state), with the queue dispatched between
  // the asks of the wait.
  const auto calls = graph->Calls();
  const size_t asks = std::count(calls.begin(), calls.end(), "GetState 10");
  // The two calls that are not asks of 10 ms are Pause and Stop, which shows that no ask used
  // another timeout.
  EXPECT_EQ(calls.size(), asks + 2);
  // Covering 500 ms in steps of 10 takes 50 asks, plus the first one, which finds the graph
  // settled and does not move the clock: 51.
  EXPECT_GE(asks, 51u);
  // Two asks cannot count a dispatch: the first of all returns before posting, and the first of
  // the wait has no earlier post to look for. With 51 asks that leaves 49.
  EXPECT_EQ(static_cast<int>(asks) - 2, graph->dispatchedBetweenAsks);
  EXPECT_EQ(1u, log.Matching(u"###Err### CMediaControl::GetState(): wait period 500 ms elapsed, graph don't ready").size());
  EXPECT_EQ(1u, log.Matching(u"###Err### CMediaControl::Operation(): WaitForCompleteOperation( State_Stopped )=0x8004022E")
                    .size());
  EXPECT_EQ(1u, log.Matching(u"CMediaControl::SetState( State_Stopped, wait 500 ms with message loop )").size());
  DrainMessages();
}

TEST_F(MediaControlTest, AGraphAlreadyChangingStateIsNotStopped) {
  LogCapture log;
  graph->state = State_Paused;
  graph->inTransition = true;
  // With no time to wait, the unfinished change makes SetState fail before it calls Pause or Stop.
  EXPECT_HR(E_FAIL, control.SetState(State_Stopped, 0, false));
  EXPECT_TRUE(graph->Operations().empty());
  EXPECT_EQ(1u, log.Matching(u"CMediaControl::InternalSetState(): state GS_INTERMEDIATE").size());
  EXPECT_EQ(1u, log.Matching(u"CMediaControl::GetState(): spMC->GetState()=VFW_S_STATE_INTERMEDIATE").size());
  graph->stopNeverSettles = false;
  FILTER_STATE state = State_Running;
  // The same situation is no failure when only the state is asked for: the intermediate code is
  // handed through and the state is still filled in.
  EXPECT_HR(VFW_S_STATE_INTERMEDIATE, control.GetState(&state, 0, false));
  EXPECT_EQ(State_Paused, state);
  DrainMessages();
}

TEST_F(MediaControlTest, StateAnswersOfTheGraphAreGivenOrTurnedIntoFailures) {
  struct Case {
    HRESULT answer;
    FILTER_STATE state;
    HRESULT result;
    const char16_t* line;  // the error line, or null for none
  };
  // VFW_S_CANT_CUE is passed on in both states but logged as an error unless the graph is paused.
  // S_FALSE, though a success code, becomes E_FAIL, and a failure of the graph keeps its own code.
  const Case cases[] = {
      {S_OK, State_Running, S_OK, nullptr},
      {VFW_S_CANT_CUE, State_Paused, VFW_S_CANT_CUE, nullptr},
      {VFW_S_CANT_CUE, State_Running, VFW_S_CANT_CUE,
       u"###Err### CMediaControl::GetState(): spMC->GetState()=VFW_S_CANT_CUE, current State_Running"},
      {S_FALSE, State_Paused, E_FAIL, u"###Err### CMediaControl::GetState(): spMC->GetState()=0x1"},
      {E_UNEXPECTED, State_Paused, E_UNEXPECTED, u"###Err### CMediaControl::GetState(): spMC->GetState()=0x8000FFFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    LogCapture log;
    graph->settled = c.answer;
    graph->state = c.state;
    FILTER_STATE state = State_Stopped;
    EXPECT_HR(c.result, control.GetState(&state, 100, false));
    // The state is handed out even when the call fails; its starting value, State_Stopped, appears
    // in no case and so would show a missing write.
    EXPECT_EQ(c.state, state);
    EXPECT_EQ(c.line ? 1u : 0u, log.Matching(u"###Err###").size());
    if (c.line) {
      EXPECT_EQ(1u, log.Matching(c.line).size());
    }
  }
  LogCapture log;
  graph->settled = S_OK;
  graph->state = State_Paused;
  // The graph has settled, but in another state than the one wanted, so the answer comes as
  // VFW_E_WRONG_STATE and not as a timeout.
  EXPECT_HR(VFW_E_WRONG_STATE, control.WaitForCompleteOperation(State_Running, 100, false));
  EXPECT_EQ(1u, log.Matching(u"wanted state State_Running, current state State_Paused").size());
  EXPECT_HR(S_OK, control.WaitForCompleteOperation(State_Paused, 100, false));
  graph->settled = VFW_S_CANT_CUE;
  EXPECT_HR(VFW_S_CANT_CUE, control.WaitForCompleteOperation(State_Paused, 100, false));
  // VFW_S_CANT_CUE counts as an arrival when the paused state is wanted, as above. Wanting
  // State_Running while the graph is paused turns the same answer into E_FAIL.
  EXPECT_HR(E_FAIL, control.WaitForCompleteOperation(State_Running, 100, false));
}

TEST_F(MediaControlTest, AQuitMessageMetWhileWaitingIsPostedAgainAndEndsTheWait) {
  LogCapture log;
  graph->state = State_Paused;
  graph->inTransition = true;
  // Queued before the wait starts, so the wait's message loop meets it. The graph has to be in
  // transition, or GetState would answer without waiting.
  PostQuitMessage(7);
  FILTER_STATE state = State_Running;
  // S_FALSE is a success code: a caller that tests only for failure would not notice that the wait
  // was broken off.
  EXPECT_HR(S_FALSE, control.GetState(&state, 500, true));
  EXPECT_EQ(1u, log.Matching(u"###Err### CMediaControl::MessageLoop(): received WM_QUIT").size());
  MSG msg{};
  bool quit = false;
  // Empties the queue as well as searching it, since WM_USER posts of the fake graph may be there
  // too. The exit code 7 must have survived the second posting.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
    if (msg.message == WM_QUIT) {
      quit = true;
      EXPECT_EQ(7u, msg.wParam);
    }
  EXPECT_TRUE(quit);
}

TEST_F(MediaControlTest, ASecondCallerIsRefusedAtOnce) {
  LogCapture log;
  CAutoHandle gate(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  graph->state = State_Running;
  graph->stopGate = gate.Get();
  HRESULT first = E_UNEXPECTED;
  DWORD firstThread = 0;
  std::thread stopper([&] {
    firstThread = GetCurrentThreadId();
    first = control.SetState(State_Stopped, 0, false);
  });
  // Wait until the first caller is inside Stop.
  for (int i = 0; i < 10000 && graph->Operations().size() < 1; ++i) Sleep(1);
  ASSERT_EQ((std::vector<std::string>{"Pause"}), graph->Operations());
  // "Pause" is recorded before Stop is entered, so this gives the first thread time to reach the
  // gate.
  Sleep(5);
  // Both calls must return while the gate is still closed; if they waited for the first caller,
  // they would be held up until its stop came through.
  EXPECT_HR(E_FAIL, control.SetState(State_Stopped, 0, false));
  FILTER_STATE state;
  EXPECT_HR(E_FAIL, control.GetState(&state, 0, false));
  SetEvent(gate.Get());
  stopper.join();
  // Read after the join, which orders the other thread's plain writes to first and firstThread
  // before these reads.
  EXPECT_HR(S_OK, first);
  WCHAR busy[96];
  swprintf(busy, 96, u"###Err### CMediaControl::SetState(): object already used by thread %04X", firstThread);
  EXPECT_EQ(1u, log.Matching(busy).size());
  EXPECT_EQ((std::vector<std::string>{"Pause", "Stop"}), graph->Operations());
}

TEST_F(MediaControlTest, RemainingWaitCountsFromTheStartAndLeavesALateStepTenMilliseconds) {
  struct Case {
    DWORD start, now, total, remaining;
  };
  // The rest is total minus elapsed: 500 - 100 = 400. Once the time is used up, 10 ms remain, or
  // the whole total if that is shorter, as with 5; a total of 0 stays 0. The last case crosses the
  // wrap of the tick count: 0x10 - 0xFFFFFFF0 is 32 in unsigned arithmetic, leaving 468.
  const Case cases[] = {
      {1000, 1000, 0, 0},          {1000, 1100, 500, 400}, {1000, 1500, 500, 10},
      {1000, 1600, 5, 5},          {0xFFFFFFF0u, 0x10, 500, 468},
  };
  for (const Case& c : cases) {
    graph->clock = c.now;
    EXPECT_EQ(c.remaining, control.RemainingWait(c.start, c.total)) << c.start << " " << c.now << " " << c.total;
  }
}

// An object that is no graph.
class CNoGraph : public CRefCounted<CNoGraph, IMemAllocatorNotifyCallbackTemp> {
 public:
  STDMETHOD(NotifyRelease)() override { return S_OK; }
};

TEST(MediaControl, InterfacesAreTakenOnlyFromAGraphThatHasThem) {
  LogCapture log;
  CMediaControl control;
  CMediaEvent events;
  auto other = CFakeGraph::Make();
  auto noGraph = CNoGraph::Make();
  EXPECT_HR(E_NOINTERFACE, control.SetMediaControl(noGraph));
  EXPECT_HR(E_NOINTERFACE, events.SetMediaEvent(noGraph));
  EXPECT_EQ(1u, log.Matching(u"CMediaControl::SetMediaControl(): pGraph->QI( IMediaControl ) FAILED").size());
  EXPECT_EQ(1u, log.Matching(u"CMediaEvent::SetMediaEvent(): pGraph->QI( IMediaEventEx ) FAILED").size());
  EXPECT_HR(E_INVALIDARG, control.SetMediaControl(nullptr));
  // Any interface of the graph will do: the events are reached by QueryInterface from its
  // IMediaControl.
  EXPECT_HR(S_OK, events.SetMediaEvent(static_cast<IMediaControl*>(other.p)));
  EXPECT_TRUE(events.IsSet());
  // A null graph is reported as an invalid argument but still releases the one held before, as
  // IsSet shows.
  EXPECT_HR(E_INVALIDARG, events.SetMediaEvent(nullptr));
  EXPECT_FALSE(events.IsSet());
  LONG code;
  LONG_PTR p1, p2;
  EXPECT_HR(E_FAIL, events.GetEvent(&code, &p1, &p2));
  EXPECT_EQ(1u, log.Matching(u"###Err### CMediaEvent::GetEvent(): m_spMediaEvent == NULL").size());
  // The output pointers are checked before the missing graph, otherwise this would be E_FAIL like
  // the call above.
  EXPECT_HR(E_POINTER, events.GetEvent(nullptr, &p1, &p2));
  FILTER_STATE state;
  EXPECT_HR(E_FAIL, control.GetState(&state, 0, false));
  EXPECT_FALSE(control.IsSet());
}

// Records what the event thread hands over; can end the control from inside a callback.
class Receiver : public CThreadEventReceiver {
 public:
  // ended is manual reset, so it stays signalled and can be checked after the thread has gone.
  // freed is auto reset and wakes one wait at a time.
  Receiver() : ended(CreateEventW(nullptr, TRUE, FALSE, nullptr)), freed(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
  ~Receiver() {
    CloseHandle(ended);
    CloseHandle(freed);
  }
  void OnGraphEvent(LONG code, LONG_PTR p1, LONG_PTR p2) override { Add("event", code, p1, p2); }
  void OnGraphEventFreed(LONG code, LONG_PTR p1, LONG_PTR p2) override {
    Add("freed", code, p1, p2);
    // Runs on the event thread itself, before freed is set, so a test that relies on endResult
    // waits for ended instead.
    if (endInside) endResult = endInside->End(500);
    SetEvent(freed);
  }
  void OnThreadEnd() override { SetEvent(ended); }
  std::vector<std::string> Seen() {
    std::lock_guard lock(m_lock);
    return m_seen;
  }
  bool WaitFreed(size_t count) {
    // Each event leaves two entries, "event" and "freed", hence 2 * count. The entries decide and
    // the handle just shortens the wait, because two signals in quick succession can merge into
    // one. The limit is about 1000 waits of 10 ms.
    for (int i = 0; i < 1000 && Seen().size() < 2 * count; ++i) WaitForSingleObject(freed, 10);
    return Seen().size() >= 2 * count;
  }

  HANDLE ended;
  HANDLE freed;
  CGraphThreadControl* endInside = nullptr;
  HRESULT endResult = E_UNEXPECTED;

 private:
  void Add(const char* kind, LONG code, LONG_PTR p1, LONG_PTR p2) {
    std::lock_guard lock(m_lock);
    m_seen.push_back(std::string(kind) + " " + std::to_string(code) + " " + std::to_string(p1) + " " + std::to_string(p2));
  }
  std::mutex m_lock;
  std::vector<std::string> m_seen;
};

class GraphThreadControlTest : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    PrivateEnvTest::SetUp();
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     reinterpret_cast<void**>(&graph)));
    sink = graph;
    // The graph manager normally handles EC_COMPLETE itself instead of passing each one on.
    // Cancelling that lets the event sent by the test arrive with its own parameters.
    ASSERT_HR(S_OK, CComQIPtr<IMediaEventEx>(graph)->CancelDefaultHandling(EC_COMPLETE));
  }
  CComPtr<IGraphBuilder> graph;
  CComQIPtr<IMediaEventSink> sink;
};

TEST_F(GraphThreadControlTest, EventsReachTheReceiverBeforeAndAfterTheirParametersAreFreed) {
  Receiver receiver;
  CGraphThreadControl control;
  EXPECT_TRUE(control.IsIdle());
  ASSERT_HR(S_OK, control.Begin(&receiver, graph));
  EXPECT_FALSE(control.IsIdle());
  ASSERT_HR(S_OK, sink->Notify(EC_OLE_EVENT, 0x1234, 0x5678));
  ASSERT_HR(S_OK, sink->Notify(EC_COMPLETE, 3, 4));
  ASSERT_TRUE(receiver.WaitFreed(2));
  // 24 is EC_OLE_EVENT with 0x1234 = 4660 and 0x5678 = 22136; both come back as 0 after freeing,
  // as they stand for data that is gone. EC_COMPLETE, code 1, carries plain values and keeps 3 and
  // 4.
  EXPECT_EQ((std::vector<std::string>{"event 24 4660 22136", "freed 24 0 0", "event 1 3 4", "freed 1 3 4"}),
            receiver.Seen());
  {
    LogCapture log;
    EXPECT_HR(E_FAIL, control.Begin(&receiver, graph));  // running: the owner ends it first
    EXPECT_EQ(1u, log.Matching(u"!m_theThread").size());
  }
  EXPECT_HR(S_OK, control.End(INFINITE));
  // A timeout of 0 is enough: End with INFINITE returns after the thread has made its OnThreadEnd
  // call.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(receiver.ended, 0));
  EXPECT_TRUE(control.IsIdle());
  ASSERT_HR(S_OK, control.Begin(&receiver, graph));  // and begins again
  EXPECT_HR(S_OK, control.End(INFINITE));
}

TEST_F(GraphThreadControlTest, EndFromInsideTheReceiverDoesNotWaitForItsOwnThread) {
  Receiver receiver;
  CGraphThreadControl control;
  receiver.endInside = &control;
  ASSERT_HR(S_OK, control.Begin(&receiver, graph));
  ASSERT_HR(S_OK, sink->Notify(EC_USER, 1, 2));
  // The signal comes from OnThreadEnd, after the callback that stored endResult, so the result can
  // be read once this wait succeeds.
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(receiver.ended, 10000));
  EXPECT_HR(S_OK, receiver.endResult);
  // OnThreadEnd still runs on the event thread, so the control may become idle slightly later.
  // Nothing here has joined the thread, hence the polling.
  for (int i = 0; i < 1000 && !control.IsIdle(); ++i) Sleep(1);
  EXPECT_TRUE(control.IsIdle());
}

TEST(GraphThreadControl, AGraphThatThrowsWhileFreeingParametersLeavesTheThreadRunning) {
  LogCapture log;
  auto graph = CFakeGraph::Make();
  graph->throwOnFree = true;
  Receiver receiver;
  CGraphThreadControl control;
  ASSERT_HR(S_OK, control.Begin(&receiver, static_cast<IMediaControl*>(graph.p)));
  graph->Raise(EC_REPAINT, 11, 12);
  ASSERT_TRUE(receiver.WaitFreed(1));
  // Raised after the first throw: its arrival shows that the event thread is still reading.
  graph->Raise(EC_ACTIVATE, 21, 22);
  ASSERT_TRUE(receiver.WaitFreed(2));
  // The parameters are cleared although freeing threw: EC_REPAINT, 5, loses its first and
  // EC_ACTIVATE, 19, its second.
  EXPECT_EQ((std::vector<std::string>{"event 5 11 12", "freed 5 0 12", "event 19 21 22", "freed 19 21 0"}), receiver.Seen());
  EXPECT_EQ(2u, log.Matching(u"###Err### CMediaEvent::FreeEvent(): m_spMediaEvent->FreeEventParams() CRASHED!").size());
  EXPECT_HR(S_OK, control.End(INFINITE));
}

TEST(GraphThreadControl, EndOnAnotherThreadMakesAWaitingGetStateFail) {
  LogCapture log;
  auto graph = CFakeGraph::Make();
  graph->state = State_Paused;
  graph->inTransition = true;
  graph->sleepPerAsk = true;
  CGraphThreadControl control;
  control.SetTickSource(&CFakeGraph::Tick, graph.p);
  ASSERT_HR(S_OK, control.SetGraph(static_cast<IMediaControl*>(graph.p)));
  HRESULT waited = E_UNEXPECTED;
  std::thread waiter([&] {
    FILTER_STATE state;
    // At 10 ms of simulated time per ask this wait would need over 200 million asks, so it cannot
    // run out during the test. It has to be ended from outside.
    waited = control.GetState(&state, 0x7FFFFFFF, true);
  });
  // Several recorded calls mean that the waiter is inside its loop before End is tried.
  for (int i = 0; i < 10000 && graph->Calls().size() < 5; ++i) Sleep(1);
  // The waiter holds the control's mark, so the stop inside End is refused; the graph is let go.
  EXPECT_HR(E_FAIL, control.End(1000));
  waiter.join();
  EXPECT_HR(E_FAIL, waited);
  EXPECT_TRUE(control.IsIdle());
  EXPECT_EQ(1u, log.Matching(u"###Err### CMediaControl::SetState(): object already used by thread").size());
}

TEST(GraphThreadControl, ParametersThatCarryDataAreCleared) {
  struct Case {
    LONG code;
    LONG_PTR p1, p2;
  };
  // Both parameters go in as 1 and 2, so a 0 marks one that is cleared. EC_OLE_EVENT loses both,
  // EC_FULLSCREEN_LOST and EC_ACTIVATE the second, and the codes of the last row keep theirs.
  const Case cases[] = {
      {EC_REPAINT, 0, 2},           {EC_FULLSCREEN_LOST, 1, 0},        {EC_ACTIVATE, 1, 0},
      {EC_WINDOW_DESTROYED, 0, 2},  {EC_DISPLAY_CHANGED, 0, 2},        {EC_OLE_EVENT, 0, 0},
      {EC_NOTIFY_WINDOW, 0, 2},     {EC_STREAM_CONTROL_STOPPED, 0, 2}, {EC_STREAM_CONTROL_STARTED, 0, 2},
      {EC_END_OF_SEGMENT, 0, 2},    {EC_SEGMENT_STARTED, 0, 2},        {EC_DEVICE_LOST, 0, 2},
      {EC_COMPLETE, 1, 2},          {EC_ERRORABORT, 1, 2},             {EC_USER, 1, 2},
  };
  for (const Case& c : cases) {
    LONG_PTR p1 = 1, p2 = 2;
    CGraphThreadControl::ClearPointerParams(c.code, &p1, &p2);
    EXPECT_EQ(c.p1, p1) << c.code;
    EXPECT_EQ(c.p2, p2) << c.code;
  }
}

}  // namespace
