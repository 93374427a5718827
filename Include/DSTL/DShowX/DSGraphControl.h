// Graph control from threads that must not block on a graph for ever: CMediaControl changes and
// reads the graph's state with a bounded wait (optionally dispatching the caller's window messages
// while it waits), CMediaEvent reads and frees the graph's events, and CGraphThreadControl hands
// every graph event to a receiver on a thread of its own. Each public call takes an ownership mark
// for its duration; a second caller (or a re-entering one) fails at once with E_FAIL and a logged
// line instead of waiting.
#pragma once
#include "Base/VxThreads.h"
#include "dshow.h"

// The time source of the bounded waits (milliseconds, 32-bit wrapping); tests drive their own.
using GraphTickSource = DWORD (*)(void* context);

// The receiver of a graph's events, implemented by the graph's owner.
class CThreadEventReceiver {
 public:
  // While the parameters are still valid.
  virtual void OnGraphEvent(LONG code, LONG_PTR param1, LONG_PTR param2) {}
  // After the parameters were freed; those that carried pointers, handles or data are 0.
  virtual void OnGraphEventFreed(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;
  // The event thread is ending.
  virtual void OnThreadEnd() {}

 protected:
  ~CThreadEventReceiver() = default;
};

class CMediaControl {
 public:
  CMediaControl();
  virtual ~CMediaControl();
  CMediaControl(const CMediaControl&) = delete;
  CMediaControl& operator=(const CMediaControl&) = delete;

  // Takes the graph's IMediaControl (a null graph only clears: E_INVALIDARG).
  HRESULT SetMediaControl(IUnknown* graph);
  // Changes the state, waiting up to `waitMs` in all (0: no wait), with the caller's window
  // messages dispatched while it waits when `messageLoop` is set. To State_Stopped a running
  // graph is paused first; a graph still changing state when the call begins gives E_FAIL.
  HRESULT SetState(FILTER_STATE state, DWORD waitMs, bool messageLoop);
  // The state (State_Stopped preset): S_OK, VFW_S_CANT_CUE, VFW_S_STATE_INTERMEDIATE when the wait
  // ended before the graph settled, S_FALSE when a WM_QUIT ended the wait (the message is posted
  // again), or a failure.
  HRESULT GetState(FILTER_STATE* state, DWORD waitMs, bool messageLoop);
  // Waits until the graph is in the wanted state: S_OK; VFW_S_CANT_CUE in the wanted state;
  // VFW_E_TIME_EXPIRED when the graph is still changing after a wait; VFW_E_WRONG_STATE in another
  // state.
  HRESULT WaitForCompleteOperation(FILTER_STATE wanted, DWORD waitMs, bool messageLoop);
  bool IsSet();

  // The time source of the waits (null restores the system's tick count).
  void SetTickSource(GraphTickSource tick, void* context);

  // 0 for no wait; else what is left of `totalMs` since `startTick`, and once that is used up the
  // smaller of the total and 10 ms.
  DWORD RemainingWait(DWORD startTick, DWORD totalMs);

 protected:
  HRESULT InternalSetState(FILTER_STATE state, DWORD waitMs, bool messageLoop);
  HRESULT InternalGetState(FILTER_STATE* state, DWORD waitMs, bool messageLoop);
  HRESULT InternalWaitForCompleteOperation(FILTER_STATE wanted, DWORD waitMs, bool messageLoop);
  HRESULT Operation(FILTER_STATE state, DWORD startTick, DWORD waitMs, bool messageLoop);
  // The held interface with a reference (null when none).
  CComPtr<IMediaControl> CurrentMediaControl();
  // Whether `control` is still the held interface.
  HRESULT IsValidMediaControl(IMediaControl* control);
  // Dispatches every queued message of the calling thread; S_FALSE after a WM_QUIT (posted again).
  HRESULT MessageLoop();
  void ClearMediaControl();
  DWORD Now();

 private:
  CComPtr<IMediaControl> m_spMediaControl;
  LONG volatile m_dwUsingThread = 0;
  CComAutoCriticalSection m_cs;
  GraphTickSource m_pfnTick = nullptr;
  void* m_pTickContext = nullptr;
};

class CMediaEvent {
 public:
  CMediaEvent() = default;
  virtual ~CMediaEvent();
  CMediaEvent(const CMediaEvent&) = delete;
  CMediaEvent& operator=(const CMediaEvent&) = delete;

  // Takes the graph's IMediaEventEx (a null graph only clears: E_INVALIDARG).
  HRESULT SetMediaEvent(IUnknown* graph);
  // One event without waiting: S_OK, E_ABORT when the queue is empty, or a failure.
  virtual HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2);
  // Frees the parameters through the graph; a graph that throws gives E_FAIL.
  HRESULT FreeEvent(LONG code, LONG_PTR param1, LONG_PTR param2);
  HRESULT GetHandle(HANDLE* event);
  bool IsSet() const { return m_spMediaEvent != nullptr; }

 protected:
  void ClearMediaEvent() { m_spMediaEvent.Release(); }

 private:
  CComPtr<IMediaEventEx> m_spMediaEvent;
  LONG volatile m_dwUsingThread = 0;
};

class CGraphThreadControl : public CMediaControl, public CMediaEvent {
 public:
  CGraphThreadControl();
  ~CGraphThreadControl() override;

  // Takes the graph's control and events and starts the event thread, which hands every event to
  // the receiver. Fails on a running control: the owner calls End first.
  HRESULT Begin(CThreadEventReceiver* receiver, IUnknown* graph);
  // Stops the graph (no wait), ends the event thread waiting up to `timeoutMs` (on the event
  // thread itself it only asks it to end) and lets the interfaces go.
  HRESULT End(DWORD timeoutMs);
  // Takes the graph's control and events without a thread.
  HRESULT SetGraph(IUnknown* graph);
  bool IsIdle();

  // The event thread's call: 0 when the graph's event handle is signalled, 0xFFFFFFFF when the
  // thread ends.
  void ThreadFun(DWORD index);

  // Sets the parameters of the codes that carry pointers, handles or data to 0.
  static void ClearPointerParams(LONG code, LONG_PTR* param1, LONG_PTR* param2);

 protected:
  // Drains the graph's events.
  virtual void ProcessEvents();
  virtual void OnGraphEventHook(LONG code, LONG_PTR param1, LONG_PTR param2) {}

 private:
  HRESULT InternalBegin(IUnknown* graph);
  HRESULT InternalEnd(DWORD timeoutMs);
  HRESULT TakeGraph(IUnknown* graph);
  bool ThreadHeld() { return m_theThread.ThreadId() != 0; }

  CThreadEventReceiver* m_pEventReceiver = nullptr;
  CComAutoCriticalSection m_csGraph;  // declared before the thread, so it outlives it
  LONG volatile m_dwUsingThread = 0;
  CComUnifiedThread<CGraphThreadControl, 0> m_theThread;
};
