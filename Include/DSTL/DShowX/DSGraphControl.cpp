/*
 * Drives a filter graph's state, reads its events and delivers them to a receiver on a thread of
 * its own. A state change runs from SetState through InternalSetState and Operation to a wait for
 * completion. Each of the three classes marks itself with the calling thread's id during a public
 * call, and a second entry is refused with E_FAIL instead of waiting, so code already inside uses
 * the Internal methods. Begin takes the interfaces before it starts the thread; InternalEnd stops
 * the graph and the thread before it releases them. The lock m_csGraph keeps event fetching and
 * that release apart.
 */
#include "DSTL/DShowX/DSGraphControl.h"

#include "DSTL/DSCalls.h"
#include "windows.h"

namespace {

constexpr const char* kSource = "Include\\DSTL\\DShowX\\DSGraphControl";
// One poll of the state while messages are pumped, and also the least wait that RemainingWait
// grants once the time is used up.
constexpr DWORD kStepWaitMs = 10;

#define GC_TRACE(function, level, ...) VX_TRACE_AT(kSource, level, function, __VA_ARGS__)

// The ownership mark of one public call: taken when it was free, given back at the end.
class COwnership {
 public:
  explicit COwnership(LONG volatile& mark) : m_mark(mark) {
    // Testing and taking are one atomic step, so two threads cannot both find the mark free. The
    // previous value is kept: 0 means that this object took it. The mark is not recursive: a
    // nested call on the same thread finds its own id, for example 0x1A4, and is refused as well.
    m_owner = InterlockedCompareExchange(&m_mark, static_cast<LONG>(GetCurrentThreadId()), 0);
  }
  ~COwnership() {
    // A refused object must leave the mark alone, since it belongs to the call still in progress.
    if (Taken()) InterlockedExchange(&m_mark, 0);
  }
  COwnership(const COwnership&) = delete;
  COwnership& operator=(const COwnership&) = delete;
  bool Taken() const { return m_owner == 0; }
  DWORD Owner() const { return static_cast<DWORD>(m_owner); }

 private:
  LONG volatile& m_mark;
  LONG m_owner;
};

// Another thread's mark on the object (0 when free or the caller's own).
DWORD ForeignOwner(LONG volatile& mark) {
  // Exchanging 0 for 0 changes nothing and serves as an atomic read.
  const DWORD owner = static_cast<DWORD>(InterlockedCompareExchange(&mark, 0, 0));
  return owner == GetCurrentThreadId() ? 0 : owner;
}

// Keeps the low 32 bits for the %X of the log lines: 0x7F0012345678 is shown as 12345678. It is
// not meant for getting a pointer back.
DWORD PointerText(const void* pointer) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(pointer)); }

DWORD SystemTick(void*) { return GetTickCount(); }

LPCWSTR OperationName(FILTER_STATE state) {
  switch (state) {
    case State_Stopped: return u"Stop";
    case State_Paused: return u"Pause";
    default: return u"Run";
  }
}

}  // namespace

// ---- CMediaControl ----

CMediaControl::CMediaControl() = default;

CMediaControl::~CMediaControl() {
  // A destructor cannot refuse, so use by another thread is logged and asserted, and the interface
  // is released all the same.
  if (const DWORD owner = ForeignOwner(m_dwUsingThread)) {
    GC_TRACE("CMediaControl::~CMediaControl", eVxLL_Error, u"###Err### ~CMediaControl(): object already used by thread %04X\n",
             owner);
    VX_ASSERT_TEXT_AT(kSource, false, "~CMediaControl(): object in use yet");
  }
  m_spMediaControl.Release();
}

// The tick source must count in milliseconds, because its differences are compared with wait
// times. Passing null goes back to the system tick count.
void CMediaControl::SetTickSource(GraphTickSource tick, void* context) {
  m_pfnTick = tick;
  m_pTickContext = context;
}

DWORD CMediaControl::Now() { return m_pfnTick ? m_pfnTick(m_pTickContext) : SystemTick(nullptr); }

// What is left of a total wait. With start 1000 and total 500, tick 1200 gives 300 and tick 1600
// gives 10; a total of 5 that has run out gives 5. The result is 0 just for a total of 0, because
// 0 means "do not wait" to the callees and changes their answers.
DWORD CMediaControl::RemainingWait(DWORD startTick, DWORD totalMs) {
  if (totalMs == 0) return 0;
  // Unsigned subtraction survives the wrap of the counter: from 0xFFFFFFF0 to 0x10 it gives 32.
  const DWORD elapsed = Now() - startTick;
  if (elapsed < totalMs) return totalMs - elapsed;
  return std::min(totalMs, kStepWaitMs);
}

HRESULT CMediaControl::SetMediaControl(IUnknown* graph) {
  GC_TRACE("CMediaControl::SetMediaControl", eVxLL_Info, u"CMediaControl::SetMediaControl( 0x%X )\n", PointerText(graph));
  const COwnership mark(m_dwUsingThread);
  if (!mark.Taken()) {
    GC_TRACE("CMediaControl::SetMediaControl", eVxLL_Error,
             u"###Err### CMediaControl::SetMediaControl( 0x%X ): object already used by thread %04X\n", PointerText(graph),
             mark.Owner());
    return E_FAIL;
  }
  // The mark turns away other marked calls, while the lock protects the pointer from
  // ClearMediaControl and the readers, which take no mark.
  CComCritSecLock lock(m_cs);
  // Released before the null test, so a null graph drops the old interface and still returns
  // E_INVALIDARG.
  m_spMediaControl.Release();
  if (!graph) return E_INVALIDARG;
  if (FAILED(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m_spMediaControl)))) {
    VX_ASSERT_TEXT_AT(kSource, false, "CMediaControl::SetMediaControl(): pGraph->QI( IMediaControl ) FAILED");
    return E_NOINTERFACE;
  }
  return S_OK;
}

// Takes no mark, so it can act during another thread's state call. That call holds its own
// reference and notices the change through IsValidMediaControl.
void CMediaControl::ClearMediaControl() {
  CComCritSecLock lock(m_cs);
  m_spMediaControl.Release();
}

bool CMediaControl::IsSet() {
  CComCritSecLock lock(m_cs);
  return m_spMediaControl != nullptr;
}

// The copy is made under the lock and carries a reference, so the interface stays alive while it
// is used outside the lock.
CComPtr<IMediaControl> CMediaControl::CurrentMediaControl() {
  CComCritSecLock lock(m_cs);
  return m_spMediaControl;
}

HRESULT CMediaControl::IsValidMediaControl(IMediaControl* control) {
  CComCritSecLock lock(m_cs);
  if (!control || !m_spMediaControl) return E_FAIL;
  // The caller's copy is compared with the current member, so a graph cleared or replaced in the
  // meantime ends a wait begun on the old one.
  if (control != m_spMediaControl) {
    GC_TRACE("CMediaControl::IsValidMediaControl", eVxLL_Error,
             u"###Err### CMediaControl::IsValidMediaControl(): IMediaControl pointer was changed\n");
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CMediaControl::MessageLoop() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      GC_TRACE("CMediaControl::MessageLoop", eVxLL_Error, u"###Err### CMediaControl::MessageLoop(): received WM_QUIT\n");
      // The quit message has already been removed from the queue; it is posted again with its exit
      // code so that the thread's main message loop still ends. S_FALSE tells InternalGetState to
      // give up.
      PostQuitMessage(static_cast<INT>(msg.wParam));
      return S_FALSE;
    }
    TranslateMessage(&msg);
    // Window procedures run here and may call back into this object; the mark then refuses those
    // calls.
    DispatchMessageW(&msg);
  }
  return S_OK;
}

HRESULT CMediaControl::SetState(FILTER_STATE state, DWORD waitMs, bool messageLoop) {
  GC_TRACE("CMediaControl::SetState", eVxLL_Info, u"CMediaControl::SetState( %s, wait %u ms%s )\n", FilterStateName(state),
           waitMs, messageLoop ? u" with message loop" : u"");
  const COwnership mark(m_dwUsingThread);
  if (!mark.Taken()) {
    GC_TRACE("CMediaControl::SetState", eVxLL_Error, u"###Err### CMediaControl::SetState(): object already used by thread %04X\n",
             mark.Owner());
    return E_FAIL;
  }
  // The mark is held for the whole change, including the waits and the messages pumped during
  // them.
  return InternalSetState(state, waitMs, messageLoop);
}

HRESULT CMediaControl::InternalSetState(FILTER_STATE state, DWORD waitMs, bool messageLoop) {
  // One start time serves all steps, so reading the state, pausing and the final change share a
  // single wait. If 300 of 1000 ms are gone, the next step gets 700.
  const DWORD start = Now();
  FILTER_STATE current = State_Stopped;
  const HRESULT hr = InternalGetState(&current, RemainingWait(start, waitMs), messageLoop);
  // No new change is asked for while an earlier one is still under way.
  if (hr == VFW_S_STATE_INTERMEDIATE) {
    GC_TRACE("CMediaControl::InternalSetState", eVxLL_Info, u"CMediaControl::InternalSetState(): state GS_INTERMEDIATE\n");
    return E_FAIL;
  }
  // VFW_S_CANT_CUE with a paused graph is a settled state too: live sources deliver no data while
  // paused.
  const bool final = hr == S_OK || (hr == VFW_S_CANT_CUE && current == State_Paused);
  // This can also be S_FALSE, when WM_QUIT ended the message loop; no state change has been
  // requested then.
  if (!final) return hr;
  if (current == state) {
    GC_TRACE("CMediaControl::InternalSetState", eVxLL_Info, u"CMediaControl::InternalSetState(): graph already in state %s\n",
             FilterStateName(current));
    return S_OK;
  }
  // A running graph passes through the paused state on its way to a stop.
  if (state == State_Stopped && current == State_Running)
    if (HRESULT paused = Operation(State_Paused, start, waitMs, messageLoop); FAILED(paused)) return paused;
  // The pause before a stop may have answered S_FALSE, which is no failure, so the stop follows
  // without a completed pause.
  return Operation(state, start, waitMs, messageLoop);
}

HRESULT CMediaControl::Operation(FILTER_STATE state, DWORD startTick, DWORD waitMs, bool messageLoop) {
  const CComPtr<IMediaControl> control = CurrentMediaControl();
  if (!VX_CHECK_TEXT_AT(kSource, control != nullptr, "m_spMediaControl != 0")) return E_FAIL;
  HRESULT hr = E_FAIL;
  switch (state) {
    case State_Stopped: hr = control->Stop(); break;
    case State_Paused: hr = control->Pause(); break;
    case State_Running: hr = control->Run(); break;
    default:
      VX_ASSERT_TEXT_AT(kSource, false, "CMediaControl::Operation(): unknown FILTER_STATE");
      return E_FAIL;
  }
  // S_OK means that the state has been reached; another success code means that the graph is still
  // on its way.
  if (hr == S_OK) return S_OK;
  if (FAILED(hr)) {
    GC_TRACE("CMediaControl::Operation", eVxLL_Error, u"###Err### CMediaControl::Operation(): m_spMediaControl->%s()=0x%X\n",
             OperationName(state), hr);
    return hr;
  }
  // Still changing: wait for the state with what is left of the wait.
  if (waitMs == 0) return S_FALSE;
  hr = InternalWaitForCompleteOperation(state, RemainingWait(startTick, waitMs), messageLoop);
  if (hr == S_OK) return S_OK;
  // A paused live graph cannot cue data, so the caller gets S_FALSE and not an error.
  if (hr == VFW_S_CANT_CUE) return S_FALSE;
  GC_TRACE("CMediaControl::Operation", eVxLL_Error,
           u"###Err### CMediaControl::Operation(): WaitForCompleteOperation( %s )=0x%X\n", FilterStateName(state), hr);
  return FAILED(hr) ? hr : E_FAIL;
}

HRESULT CMediaControl::GetState(FILTER_STATE* state, DWORD waitMs, bool messageLoop) {
  const COwnership mark(m_dwUsingThread);
  if (!mark.Taken()) {
    GC_TRACE("CMediaControl::GetState", eVxLL_Error, u"###Err### CMediaControl::GetState(): object already used by thread %04X\n",
             mark.Owner());
    return E_FAIL;
  }
  return InternalGetState(state, waitMs, messageLoop);
}

HRESULT CMediaControl::InternalGetState(FILTER_STATE* state, DWORD waitMs, bool messageLoop) {
  if (!VX_CHECK_TEXT_AT(kSource, state != nullptr, "peState != 0")) return E_POINTER;
  *state = State_Stopped;
  // This local reference is used for the whole poll, even if the member changes in between.
  const CComPtr<IMediaControl> control = CurrentMediaControl();
  if (FAILED(IsValidMediaControl(control))) return E_FAIL;

  OAFilterState answer = State_Stopped;
  HRESULT hr = S_OK;
  // Without message pumping one blocking call takes the full wait, and with a wait of 0 it is a
  // single probe.
  if (!messageLoop || waitMs == 0) {
    hr = control->GetState(static_cast<LONG>(waitMs), &answer);
  } else {
    const DWORD start = Now();
    // Short polls alternate with message pumping so that windows of this thread stay responsive.
    // If every poll uses its 10 ms, a wait of 35 ms takes four polls and ends after about 40 ms,
    // because the time is checked between polls.
    hr = control->GetState(static_cast<LONG>(kStepWaitMs), &answer);
    while (hr == VFW_S_STATE_INTERMEDIATE) {
      // The caller's state is still the preset State_Stopped here, so after S_FALSE it says
      // nothing about the graph.
      if (MessageLoop() == S_FALSE) return S_FALSE;
      // A message handler may just have cleared or replaced the graph.
      if (FAILED(IsValidMediaControl(control))) return E_FAIL;
      if (Now() - start >= waitMs) break;
      hr = control->GetState(static_cast<LONG>(kStepWaitMs), &answer);
    }
  }
  *state = static_cast<FILTER_STATE>(answer);
  if (hr == S_OK) return S_OK;
  if (hr == VFW_S_CANT_CUE) {
    if (*state != State_Paused)
      GC_TRACE("CMediaControl::GetState", eVxLL_Error,
               u"###Err### CMediaControl::GetState(): spMC->GetState()=VFW_S_CANT_CUE, current %s\n", FilterStateName(*state));
    return hr;
  }
  if (hr == VFW_S_STATE_INTERMEDIATE) {
    if (waitMs)
      GC_TRACE("CMediaControl::GetState", eVxLL_Error,
               u"###Err### CMediaControl::GetState(): wait period %u ms elapsed, graph don't ready\n", waitMs);
    else
      GC_TRACE("CMediaControl::GetState", eVxLL_Info, u"CMediaControl::GetState(): spMC->GetState()=VFW_S_STATE_INTERMEDIATE\n");
    return hr;
  }
  GC_TRACE("CMediaControl::GetState", eVxLL_Error, u"###Err### CMediaControl::GetState(): spMC->GetState()=0x%X\n", hr);
  // An S_FALSE from the interface becomes E_FAIL, which reserves this method's own S_FALSE for an
  // interrupted message loop.
  return hr == S_FALSE ? E_FAIL : hr;
}

HRESULT CMediaControl::WaitForCompleteOperation(FILTER_STATE wanted, DWORD waitMs, bool messageLoop) {
  const COwnership mark(m_dwUsingThread);
  if (!mark.Taken()) {
    GC_TRACE("CMediaControl::WaitForCompleteOperation", eVxLL_Error,
             u"###Err### CMediaControl::WaitForCompleteOperation(): object already used by thread %04X\n", mark.Owner());
    return E_FAIL;
  }
  return InternalWaitForCompleteOperation(wanted, waitMs, messageLoop);
}

HRESULT CMediaControl::InternalWaitForCompleteOperation(FILTER_STATE wanted, DWORD waitMs, bool messageLoop) {
  FILTER_STATE current = State_Stopped;
  const HRESULT hr = InternalGetState(&current, waitMs, messageLoop);
  if (hr == VFW_S_CANT_CUE) return current == wanted ? hr : E_FAIL;
  // An unfinished change is a timeout when a wait was requested; after a probe with 0 it stays the
  // success code VFW_S_STATE_INTERMEDIATE.
  if (hr == VFW_S_STATE_INTERMEDIATE) return waitMs ? VFW_E_TIME_EXPIRED : hr;
  // The S_FALSE of a message loop ended by WM_QUIT becomes E_FAIL here.
  if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
  if (current == wanted) return S_OK;
  GC_TRACE("CMediaControl::WaitForCompleteOperation", eVxLL_Error,
           u"###Err### CMediaControl::WaitForCompleteOperation(): wanted state %s, current state %s\n", FilterStateName(wanted),
           FilterStateName(current));
  // The graph has settled, but in another state, so waiting longer would not help.
  return VFW_E_WRONG_STATE;
}

// ---- CMediaEvent ----

CMediaEvent::~CMediaEvent() {
  if (const DWORD owner = ForeignOwner(m_dwUsingThread)) {
    GC_TRACE("CMediaEvent::~CMediaEvent", eVxLL_Error, u"###Err### ~CMediaEvent(): object already used by thread %04X\n", owner);
    VX_ASSERT_TEXT_AT(kSource, false, "~CMediaEvent(): object in use yet");
  }
}

HRESULT CMediaEvent::SetMediaEvent(IUnknown* graph) {
  GC_TRACE("CMediaEvent::SetMediaEvent", eVxLL_Info, u"CMediaEvent::SetMediaEvent( 0x%X )\n", PointerText(graph));
  const COwnership mark(m_dwUsingThread);
  if (!mark.Taken()) {
    GC_TRACE("CMediaEvent::SetMediaEvent", eVxLL_Error,
             u"###Err### CMediaEvent::SetMediaEvent( 0x%X ): object already used by thread %04X\n", PointerText(graph),
             mark.Owner());
    return E_FAIL;
  }
  // As in SetMediaControl, the old interface goes first, so a null graph still clears it.
  m_spMediaEvent.Release();
  if (!graph) return E_INVALIDARG;
  if (FAILED(graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&m_spMediaEvent)))) {
    VX_ASSERT_TEXT_AT(kSource, false, "CMediaEvent::SetMediaEvent(): pGraph->QI( IMediaEventEx ) FAILED");
    return E_NOINTERFACE;
  }
  return S_OK;
}

HRESULT CMediaEvent::GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2) {
  if (!VX_CHECK_TEXT_AT(kSource, code != nullptr, "plEventCode != 0")) return E_POINTER;
  if (!VX_CHECK_TEXT_AT(kSource, param1 != nullptr, "plParam1 != 0")) return E_POINTER;
  if (!VX_CHECK_TEXT_AT(kSource, param2 != nullptr, "plParam2 != 0")) return E_POINTER;
  const COwnership mark(m_dwUsingThread);
  if (!mark.Taken()) {
    GC_TRACE("CMediaEvent::GetEvent", eVxLL_Error, u"###Err### CMediaEvent::GetEvent(): object already used by thread %04X\n",
             mark.Owner());
    return E_FAIL;
  }
  if (!m_spMediaEvent) {
    GC_TRACE("CMediaEvent::GetEvent", eVxLL_Error, u"###Err### CMediaEvent::GetEvent(): m_spMediaEvent == NULL\n");
    return E_FAIL;
  }
  // With a timeout of 0 the call returns at once, giving E_ABORT for an empty queue. An event
  // received here owns resources and has to go back through FreeEvent with the same three values.
  const HRESULT hr = m_spMediaEvent->GetEvent(code, param1, param2, 0);
  // An empty queue is the normal end of a drain, so it is traced and not logged as an error.
  if (hr == E_ABORT)
    GC_TRACE("CMediaEvent::GetEvent", eVxLL_Trace,
             u"CMediaEvent::GetEvent(): m_spMediaEvent->GetEvent()=E_ABORT (no more events)\n");
  else if (FAILED(hr))
    GC_TRACE("CMediaEvent::GetEvent", eVxLL_Error, u"###Err### CMediaEvent::GetEvent(): m_spMediaEvent->GetEvent()=0x%X\n", hr);
  return hr;
}

HRESULT CMediaEvent::FreeEvent(LONG code, LONG_PTR param1, LONG_PTR param2) {
  const COwnership mark(m_dwUsingThread);
  if (!mark.Taken()) {
    GC_TRACE("CMediaEvent::FreeEvent", eVxLL_Error, u"###Err### CMediaEvent::FreeEvent(): object already used by thread %04X\n",
             mark.Owner());
    return E_FAIL;
  }
  if (!m_spMediaEvent) {
    GC_TRACE("CMediaEvent::FreeEvent", eVxLL_Error, u"###Err### CMediaEvent::FreeEvent(): m_spMediaEvent == NULL\n");
    return E_FAIL;
  }
  HRESULT hr = E_FAIL;
  // Freeing releases strings and interfaces that the parameters may point to. An exception thrown
  // there becomes E_FAIL, so it does not end the thread that is delivering events.
  try {
    hr = m_spMediaEvent->FreeEventParams(code, param1, param2);
  } catch (...) {
    GC_TRACE("CMediaEvent::FreeEvent", eVxLL_Error,
             u"###Err### CMediaEvent::FreeEvent(): m_spMediaEvent->FreeEventParams() CRASHED!\n");
    return E_FAIL;
  }
  if (FAILED(hr))
    GC_TRACE("CMediaEvent::FreeEvent", eVxLL_Error,
             u"###Err### CMediaEvent::FreeEvent(): m_spMediaEvent->FreeEventParams()=0x%X\n", hr);
  return hr;
}

HRESULT CMediaEvent::GetHandle(HANDLE* event) {
  if (!VX_CHECK_TEXT_AT(kSource, event != nullptr, "phEvent != 0")) return E_POINTER;
  *event = nullptr;
  const COwnership mark(m_dwUsingThread);
  if (!mark.Taken()) {
    GC_TRACE("CMediaEvent::GetHandle", eVxLL_Error, u"###Err### CMediaEvent::GetHandle(): object already used by thread %04X\n",
             mark.Owner());
    return E_FAIL;
  }
  if (!m_spMediaEvent) {
    GC_TRACE("CMediaEvent::GetHandle", eVxLL_Error, u"###Err### CMediaEvent::GetHandle(): m_spMediaEvent == NULL\n");
    return E_FAIL;
  }
  OAEVENT handle = 0;
  // The handle belongs to the graph, which signals it while events are queued; the caller must not
  // close it.
  const HRESULT hr = m_spMediaEvent->GetEventHandle(&handle);
  if (FAILED(hr)) {
    GC_TRACE("CMediaEvent::GetHandle", eVxLL_Error,
             u"###Err### CMediaEvent::GetHandle(): m_spMediaEvent->GetEventHandle()=0x%X\n", hr);
    return hr;
  }
  *event = reinterpret_cast<HANDLE>(handle);
  return S_OK;
}

// ---- CGraphThreadControl ----

CGraphThreadControl::CGraphThreadControl() = default;

CGraphThreadControl::~CGraphThreadControl() {
  if (const DWORD owner = ForeignOwner(m_dwUsingThread)) {
    GC_TRACE("CGraphThreadControl::~CGraphThreadControl", eVxLL_Error,
             u"###Err### ~CGraphThreadControl(): object is still used by thread %04X\n", owner);
    VX_ASSERT_TEXT_AT(kSource, false, "~CGraphThreadControl(): the object is still used");
  } else {
    // Calls the internal version, since no other thread holds the mark. The graph is stopped and
    // the thread told to end with a timeout of 0.
    InternalEnd(0);
  }
  // A thread that is still ending is waited for by the thread member's own destructor.
}

HRESULT CGraphThreadControl::Begin(CThreadEventReceiver* receiver, IUnknown* graph) {
  GC_TRACE("CGraphThreadControl::Begin", eVxLL_Info, u"CGraphThreadControl::Begin()\n");
  if (!VX_CHECK_TEXT_AT(kSource, receiver != nullptr, "pEventReceiver != 0")) return E_INVALIDARG;
  if (!VX_CHECK_TEXT_AT(kSource, graph != nullptr, "pGraph != 0")) return E_INVALIDARG;
  // A thread kept from an earlier Begin has to be ended first, otherwise Start would meet one that
  // is still held.
  if (!VX_CHECK_TEXT_AT(kSource, !ThreadHeld(), "!m_theThread")) return E_FAIL;
  const COwnership mark(m_dwUsingThread);
  if (!mark.Taken()) {
    GC_TRACE("CGraphThreadControl::Begin", eVxLL_Error,
             u"###Err### CGraphThreadControl::Begin(): object already used by thread %04X\n", mark.Owner());
    return E_FAIL;
  }
  // Stored before the thread starts, because ProcessEvents uses the receiver without testing it.
  m_pEventReceiver = receiver;
  return InternalBegin(graph);
}

HRESULT CGraphThreadControl::End(DWORD timeoutMs) {
  GC_TRACE("CGraphThreadControl::End", eVxLL_Info, u"CGraphThreadControl::End( %u )\n", timeoutMs);
  const COwnership mark(m_dwUsingThread);
  if (!mark.Taken()) {
    GC_TRACE("CGraphThreadControl::End", eVxLL_Error,
             u"###Err### CGraphThreadControl::End(): object still used by thread %04X\n", mark.Owner());
    return E_FAIL;
  }
  return InternalEnd(timeoutMs);
}

HRESULT CGraphThreadControl::TakeGraph(IUnknown* graph) {
  // Held over both calls, so the event thread does not see the graph between the two changes.
  CComCritSecLock lock(m_csGraph);
  HRESULT hr = SetMediaControl(graph);
  if (SUCCEEDED(hr)) {
    hr = SetMediaEvent(graph);
    // When the event interface cannot be had, the control interface is given up too, so no
    // half-taken graph remains.
    if (FAILED(hr)) ClearMediaControl();
  }
  return hr;
}

HRESULT CGraphThreadControl::SetGraph(IUnknown* graph) { return TakeGraph(graph); }

bool CGraphThreadControl::IsIdle() {
  CComCritSecLock lock(m_csGraph);
  return !CMediaControl::IsSet() && !CMediaEvent::IsSet() && !ThreadHeld();
}

HRESULT CGraphThreadControl::InternalBegin(IUnknown* graph) {
  VX_ASSERT_TEXT_AT(kSource, !ThreadHeld(), "!m_theThread");
  VX_ASSERT_TEXT_AT(kSource, graph != nullptr, "pGraph != 0");
  VX_ASSERT_TEXT_AT(kSource, !CMediaControl::IsSet(), "!IsMediaControlSet()");
  VX_ASSERT_TEXT_AT(kSource, !CMediaEvent::IsSet(), "!IsMediaEventSet()");
  HRESULT hr = TakeGraph(graph);
  HANDLE event = nullptr;
  // Each step runs only if those before it succeeded, which leaves one place for the cleanup.
  if (SUCCEEDED(hr)) hr = GetHandle(&event);
  if (SUCCEEDED(hr) && !VX_CHECK_TEXT_AT(kSource, event != nullptr, "hEvent != 0")) hr = E_FAIL;
  if (SUCCEEDED(hr)) {
    // Started last: the thread may be signalled immediately and then needs the event interface in
    // place.
    hr = m_theThread.Start(this, event);
    if (FAILED(hr))
      GC_TRACE("CGraphThreadControl::InternalBegin", eVxLL_Error,
               u"###Err### CGraphThreadControl::InternalBegin(): m_theThread.Start()=0x%X\n", hr);
  }
  // Releases whatever was taken, so that a later Begin finds both interfaces empty.
  if (FAILED(hr)) InternalEnd(0);
  return hr;
}

HRESULT CGraphThreadControl::InternalEnd(DWORD timeoutMs) {
  HRESULT result = S_OK;
  if (CMediaControl::IsSet()) {
    // The graph is stopped before the thread and without waiting for completion. A failure is
    // remembered, but the teardown goes on.
    const HRESULT hr = SetState(State_Stopped, 0, false);
    if (FAILED(hr)) result = hr;
  }
  if (ThreadHeld()) {
    // On the event thread itself this only asks the thread to end.
    const HRESULT hr = m_theThread.Stop(timeoutMs);
    // The first failure is the one reported; a later one does not replace it.
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  // Locked after the thread has been stopped, not before: ProcessEvents takes the same lock, and
  // waiting for the thread while holding it could block both sides.
  CComCritSecLock lock(m_csGraph);
  ClearMediaControl();
  ClearMediaEvent();
  return result;
}

void CGraphThreadControl::ThreadFun(DWORD index) {
  GC_TRACE("CGraphThreadControl::ThreadFun", eVxLL_Trace, u"CCaptureGraph::ThreadFun( %i )\n", static_cast<INT>(index));
  // Index 0 drains the queue, and kLoopEnded passes the end of the thread on to the receiver;
  // other values are ignored.
  if (index == 0) {
    ProcessEvents();
  } else if (index == CComUnifiedThread<CGraphThreadControl, 0>::kLoopEnded) {
    if (VX_CHECK_TEXT_AT(kSource, m_pEventReceiver != nullptr, "m_pEventReceiver != 0")) m_pEventReceiver->OnThreadEnd();
  }
}

void CGraphThreadControl::ProcessEvents() {
  // One signal can stand for several queued events, so the queue is read until GetEvent gives
  // something other than S_OK.
  for (;;) {
    LONG code = 0;
    LONG_PTR param1 = 0, param2 = 0;
    {
      // Covers the fetch but not the callbacks, so that a receiver can call End or SetGraph from
      // its handler without this lock being held.
      CComCritSecLock lock(m_csGraph);
      if (!CMediaEvent::IsSet()) return;
      if (GetEvent(&code, &param1, &param2) != S_OK) return;
    }
    OnGraphEventHook(code, param1, param2);
    m_pEventReceiver->OnGraphEvent(code, param1, param2);
    {
      CComCritSecLock lock(m_csGraph);
      // The handler may have released the interface meanwhile. The loop then ends, and
      // OnGraphEventFreed is not called for this event.
      if (!CMediaEvent::IsSet()) return;
      FreeEvent(code, param1, param2);
    }
    // Freeing has invalidated what the parameters pointed to, so pointers are zeroed before the
    // receiver sees the values again.
    ClearPointerParams(code, &param1, &param2);
    m_pEventReceiver->OnGraphEventFreed(code, param1, param2);
  }
}

// Must know for each event code which parameter is a pointer or string. When a further code with
// such a parameter is to be handled, it belongs in this switch, or OnGraphEventFreed would receive
// a stale pointer.
void CGraphThreadControl::ClearPointerParams(LONG code, LONG_PTR* param1, LONG_PTR* param2) {
  switch (code) {
    case EC_FULLSCREEN_LOST:
    case EC_ACTIVATE:
      *param2 = 0;
      break;
    // Both parameters of this event are strings, so neither survives the freeing.
    case EC_OLE_EVENT:
      *param1 = 0;
      *param2 = 0;
      break;
    case EC_REPAINT:
    case EC_WINDOW_DESTROYED:
    case EC_DISPLAY_CHANGED:
    case EC_NOTIFY_WINDOW:
    case EC_STREAM_CONTROL_STOPPED:
    case EC_STREAM_CONTROL_STARTED:
    case EC_END_OF_SEGMENT:
    case EC_SEGMENT_STARTED:
    case EC_DEVICE_LOST:
      *param1 = 0;
      break;
    // Codes not listed keep both values.
    default:
      break;
  }
}
