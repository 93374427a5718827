// Worker threads and thread-pool tasks of the core: CSimpleThreadBase<T> (one dedicated thread
// woken through an auto-reset event and a running flag), the CBaseThread<T> family (a thread
// that waits on its stop event and one event of the caller, optionally in an apartment and with a
// message loop), Task<T> (a job on the process's thread pool bound to a component object) and the
// construction and teardown of the worker arrays CParallelThreads<T, PP>.
#pragma once
#include <atomic>
#include <new>
#include <string>

#include "Base/VxHandles.h"
#include "Base/VxLog.h"
#include "Base/VxWaitable.h"
#include "objbase.h"

namespace VxThreads {
// "Task<class X>::_ThreadEntry" from a template's __PRETTY_FUNCTION__ and "Task<class %s>::_ThreadEntry":
// the name of the first template argument in the dialect of the system's trace lines.
std::string QualifiedName(const char* prettyFunction, const char* pattern);
// Writes the warning of a worker record destroyed with its thread alive.
void WarnNotStopped(DWORD threadId, const std::string& function);
// The HRESULT of a failed system call: the last error's, or E_FAIL when there is none.
inline HRESULT LastErrorHr() { return HResultFromLastError(); }
// Raises the calling thread to `wanted` (a Windows thread priority) while that is above the
// thread's own priority, and gives it its own back once nothing asks for more: a thread that
// makes what raised threads wait for works at their priority.
void PriorityFollow(INT wanted);
}  // namespace VxThreads

// ---- CSimpleThreadBase<T> ----

// The state of a worker thread.
enum eVxThreadState : INT {
  eVxTS_None = 0,      // no thread (an ended thread's handles are closed)
  eVxTS_Running = 1,
  eVxTS_Stopping = 2,  // asked to stop but alive
};

// One worker thread owned by an object of class T. Plain form: the thread runs `T::RunThread()`
// of the owner. Indexed form: the thread runs `T::WorkerThread(record)` and reads the owner and
// the worker index from the record. The routine loops while IsRunning(), waiting on m_hWakeEvent.
//
// Linux cannot kill one thread safely: a stop with termination allowed whose wait timed out does not
// kill the thread. The thread is recorded as abandoned: it stays eVxTS_Stopping with its handle held until
// it has really ended, and then ends with the exit code of a terminated thread (0xFFFFFFFF).
template <class T>
class CSimpleThreadBase {
 public:
  static constexpr DWORD kTerminatedExitCode = 0xFFFFFFFFu;

  CSimpleThreadBase() {
    if (!InitializeCriticalSectionAndSpinCount(&m_csApi, 0)) throw VxThreads::LastErrorHr();
    if (!InitializeCriticalSectionAndSpinCount(&m_csState, 0)) {
      const HRESULT hr = VxThreads::LastErrorHr();
      DeleteCriticalSection(&m_csApi);
      throw hr;
    }
  }
  ~CSimpleThreadBase() {
    if (ThreadState() != eVxTS_None)
      VxThreads::WarnNotStopped(
          m_dwThreadId, VxThreads::QualifiedName(__PRETTY_FUNCTION__, "CSimpleThreadBase<class %s>::~CSimpleThreadBase"));
    StopThread(INFINITE, false);
    DeleteCriticalSection(&m_csState);
    DeleteCriticalSection(&m_csApi);
  }
  CSimpleThreadBase(const CSimpleThreadBase&) = delete;
  CSimpleThreadBase& operator=(const CSimpleThreadBase&) = delete;

  // Stops an earlier thread (waiting without limit), then runs owner->RunThread() on a new thread.
  HRESULT StartThread(T* owner) { return Start(owner, 0, false, &CSimpleThreadBase::PlainProc); }
  // Stops an earlier thread, then runs T::WorkerThread(this) on a new thread.
  HRESULT StartThread(T* owner, INT index) { return Start(owner, index, true, &CSimpleThreadBase::IndexedProc); }
  // Runs T::WorkerThread(this) on a new thread only when there is none: 0x80070050 while one exists.
  HRESULT StartThreadOnce(T* owner, INT index) {
    return Start(owner, index, true, &CSimpleThreadBase::IndexedProc, false);
  }

  // Asks the thread to end and waits up to `timeoutMs`. S_FALSE without a thread, 0x80070610 on
  // the worker itself (the running flag is cleared, the wake event is not set), 0x800705B4 when it
  // still runs after the wait (handles kept, eVxTS_Stopping), S_OK when it has ended (handles closed).
  HRESULT StopThread(DWORD timeoutMs = INFINITE, bool terminate = false) {
    EnterCriticalSection(&m_csApi);
    m_bRunning.store(false);
    HRESULT hr = S_OK;
    if (ThreadState() == eVxTS_None) {
      hr = S_FALSE;
    } else if (GetCurrentThreadId() == ThreadId()) {
      hr = HRESULT_FROM_WIN32(ERROR_POSSIBLE_DEADLOCK);
    } else {
      EnterCriticalSection(&m_csState);
      const HANDLE thread = m_hThread;
      if (thread) {
        m_bRunning.store(false);
        SetEvent(m_hWakeEvent);
      }
      LeaveCriticalSection(&m_csState);
      if (thread && WaitForSingleObject(thread, timeoutMs) != WAIT_OBJECT_0 && terminate)
        m_bAbandoned.store(true);  // see the class comment: it ends on its own, as if terminated
      EnterCriticalSection(&m_csState);
      if (m_hThread && WaitForSingleObject(m_hThread, 0) == WAIT_TIMEOUT)
        hr = HRESULT_FROM_WIN32(ERROR_TIMEOUT);
      else
        CloseThreadHandles();
      LeaveCriticalSection(&m_csState);
    }
    LeaveCriticalSection(&m_csApi);
    return hr;
  }

  // The thread's state; an ended thread's handles are closed here.
  eVxThreadState ThreadState() {
    EnterCriticalSection(&m_csState);
    eVxThreadState state = eVxTS_None;
    if (m_hThread) {
      if (WaitForSingleObject(m_hThread, 0) == WAIT_TIMEOUT)
        state = m_bRunning.load() ? eVxTS_Running : eVxTS_Stopping;
      else
        CloseThreadHandles();
    }
    LeaveCriticalSection(&m_csState);
    return state;
  }

  // Wakes the thread; with mode >= 0 also asks it to stop. False without a thread.
  bool SignalThread(HANDLE* threadHandle, INT mode) {
    EnterCriticalSection(&m_csState);
    if (threadHandle) *threadHandle = m_hThread;
    const bool exists = m_hThread != nullptr;
    if (exists) {
      if (mode >= 0) m_bRunning.store(false);
      SetEvent(m_hWakeEvent);
    }
    LeaveCriticalSection(&m_csState);
    return exists;
  }
  void WakeThread() {
    EnterCriticalSection(&m_csState);
    if (m_hThread) SetEvent(m_hWakeEvent);
    LeaveCriticalSection(&m_csState);
  }

  // Read by the routine without a lock; the wake event set after a stop request makes it visible.
  bool IsRunning() const { return m_bRunning.load(); }
  DWORD ThreadId() const { return __atomic_load_n(&m_dwThreadId, __ATOMIC_SEQ_CST); }
  HANDLE WakeEvent() const { return m_hWakeEvent; }
  T* Owner() const { return m_pOwner; }
  INT Index() const { return m_nIndex; }

 private:
  using ThreadRoutine = unsigned(__stdcall*)(void*);

  HRESULT Start(T* owner, INT index, bool indexed, ThreadRoutine routine, bool stopEarlier = true) {
    if (!owner) return E_INVALIDARG;
    EnterCriticalSection(&m_csApi);
    HRESULT hr = stopEarlier ? StopThread(INFINITE, false) : S_OK;
    if (FAILED(hr) && !indexed) {
      LeaveCriticalSection(&m_csApi);
      return hr;
    }
    SetLastError(0);
    EnterCriticalSection(&m_csState);
    if (m_hThread) {
      hr = HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
    } else if (HANDLE wake = CreateEventW(nullptr, FALSE, FALSE, nullptr); !wake) {
      hr = VxThreads::LastErrorHr();
    } else {
      m_pOwner = owner;
      m_nIndex = index;
      m_bAbandoned.store(false);
      unsigned id = 0;
      const auto thread =
          reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, routine, this, CREATE_SUSPENDED, &id));
      if (!thread) {
        hr = VxThreads::LastErrorHr();
        CloseHandle(wake);
      } else {
        m_hThread = thread;
        __atomic_store_n(&m_dwThreadId, static_cast<DWORD>(id), __ATOMIC_SEQ_CST);
        m_hWakeEvent = wake;
        m_bRunning.store(true);
        ResumeThread(thread);
        hr = S_OK;
      }
    }
    LeaveCriticalSection(&m_csState);
    LeaveCriticalSection(&m_csApi);
    return hr;
  }

  static unsigned __stdcall PlainProc(void* argument) {
    auto* self = static_cast<CSimpleThreadBase*>(argument);
    return self->ExitCode(self->m_pOwner->RunThread());
  }
  static unsigned __stdcall IndexedProc(void* argument) {
    auto* self = static_cast<CSimpleThreadBase*>(argument);
    return self->ExitCode(T::WorkerThread(self));
  }
  DWORD ExitCode(DWORD result) const { return m_bAbandoned.load() ? kTerminatedExitCode : result; }

  // With the state lock held.
  void CloseThreadHandles() {
    if (m_hWakeEvent) CloseHandle(m_hWakeEvent);
    if (m_hThread) CloseHandle(m_hThread);
    m_hWakeEvent = nullptr;
    m_hThread = nullptr;
    __atomic_store_n(&m_dwThreadId, 0u, __ATOMIC_SEQ_CST);
    m_bRunning.store(false);
  }

  CRITICAL_SECTION m_csApi;    // serialises starts and stops
  CRITICAL_SECTION m_csState;  // guards handle, id, event and flag; never held during a wait
  HANDLE m_hThread = nullptr;
  DWORD m_dwThreadId = 0;
  HANDLE m_hWakeEvent = nullptr;
  std::atomic<bool> m_bRunning{false};
  T* m_pOwner = nullptr;
  INT m_nIndex = 0;
  std::atomic<bool> m_bAbandoned{false};
};

// ---- CBaseThread<T> family ----

// A thread that waits on its own stop event (slot 0) and one or two handles of the owner (slots 1
// and 2) and hands every signal to the receiver: T::ThreadFun(k) for owner handle k + 1,
// ThreadFun(0xFFFFFFFF) when the loop has ended. A receiver with OnThreadEvent(int) gets that call
// instead (k, and -1 at the end). Of several signalled handles the lowest slot wins.
template <class T>
class CBaseThread : public CWaitableObj {
 public:
  static constexpr DWORD kLoopEnded = 0xFFFFFFFFu;

  CBaseThread() {
    if (!InitializeCriticalSectionAndSpinCount(&m_cs, 0)) throw VxThreads::LastErrorHr();
  }
  virtual ~CBaseThread() {
    StopForDestruction();
    DeleteCriticalSection(&m_cs);
  }
  CBaseThread(const CBaseThread&) = delete;
  CBaseThread& operator=(const CBaseThread&) = delete;

  HRESULT Start(T* receiver, HANDLE* event) {
    if (!event) return E_INVALIDARG;
    return StartWith(receiver, event, 1);
  }
  HRESULT Start(T* receiver, HANDLE event) {
    if (!event) return E_INVALIDARG;
    return Start(receiver, &event);
  }
  // With two owner handles: `first` signals ThreadFun(0), `second` ThreadFun(1).
  HRESULT Start(T* receiver, HANDLE first, HANDLE second) {
    if (!first || !second) return E_INVALIDARG;
    const HANDLE events[] = {first, second};
    return StartWith(receiver, events, 2);
  }

  // Asks the thread to end and waits up to `timeoutMs`. S_FALSE on the worker itself, on a
  // time-out (the thread then closes its own handles as it ends) or while another Stop runs.
  HRESULT Stop(DWORD timeoutMs) {
    if (InterlockedIncrement(&m_nStop) > 1) {
      InterlockedDecrement(&m_nStop);
      return S_FALSE;
    }
    HRESULT hr = S_OK;
    EnterCriticalSection(&m_cs);
    if (!m_hThread) {
      hr = S_OK;
    } else if (m_bFinished) {
      ThreadHandleClose();
    } else {
      SetEvent(m_pHandles[0]);
      if (GetCurrentThreadId() == m_dwThreadId) {
        m_bCloseOnExit = true;
        hr = S_FALSE;
      } else {
        m_bCloseOnExit = false;
        const HANDLE thread = m_hThread;
        LeaveCriticalSection(&m_cs);
        hr = Wait(thread, timeoutMs);
        EnterCriticalSection(&m_cs);
        if (m_hThread == thread) {
          // Only an ended thread gives up its handles here: a running one still waits on them.
          if (m_bFinished)
            ThreadHandleClose();
          else
            m_bCloseOnExit = true;
        }
        if (hr == S_OK && m_hThread) hr = S_FALSE;
      }
    }
    LeaveCriticalSection(&m_cs);
    InterlockedDecrement(&m_nStop);
    return hr;
  }

  // Sets the stop event, waits without limit and closes the handles; never on the worker itself.
  void StopWait() {
    EnterCriticalSection(&m_cs);
    if (m_hThread && !m_bFinished) {
      m_bCloseOnExit = false;
      const HANDLE thread = m_hThread;
      const HANDLE stop = m_pHandles[0];
      LeaveCriticalSection(&m_cs);
      SetEvent(stop);
      WaitForSingleObject(thread, INFINITE);
      EnterCriticalSection(&m_cs);
    }
    if (m_hThread) ThreadHandleClose();
    LeaveCriticalSection(&m_cs);
  }

  bool IsFinished() {
    EnterCriticalSection(&m_cs);
    const bool finished = m_bFinished;
    LeaveCriticalSection(&m_cs);
    return finished;
  }
  DWORD ThreadId() {
    EnterCriticalSection(&m_cs);
    const DWORD id = m_dwThreadId;
    LeaveCriticalSection(&m_cs);
    return id;
  }

 protected:
  // Calls the receiver's OnThreadEvent or ThreadFun; E_UNEXPECTED when it throws.
  HRESULT OnEvent(DWORD index) {
    try {
      if constexpr (requires(T* r) { r->OnThreadEvent(0); })
        m_pReceiver->OnThreadEvent(static_cast<int>(index));
      else
        m_pReceiver->ThreadFun(index);
    } catch (...) {
      return E_UNEXPECTED;
    }
    return S_OK;
  }
  virtual HRESULT InitThread() { return S_OK; }
  virtual void UninitThread() {}
  virtual HRESULT RunLoop() { return HandleLoop(); }

  HRESULT HandleLoop() {
    HRESULT hr = S_OK;
    for (;;) {
      SetLastError(0);
      const DWORD r = WaitForMultipleObjects(static_cast<DWORD>(m_nHandles), m_pHandles, FALSE, INFINITE);
      if (r == WAIT_OBJECT_0) break;
      if (r < WAIT_OBJECT_0 + static_cast<DWORD>(m_nHandles)) {
        hr = OnEvent(r - WAIT_OBJECT_0 - 1);
        if (hr != S_OK) break;
        continue;
      }
      hr = VxThreads::LastErrorHr();
      break;
    }
    OnEvent(kLoopEnded);
    return hr;
  }

  HRESULT MessageLoop() {
    const DWORD count = static_cast<DWORD>(m_nHandles);
    HRESULT hr = S_OK;
    for (bool done = false; !done;) {
      MSG msg;
      while (!done && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
          hr = static_cast<HRESULT>(msg.wParam);
          done = true;
          break;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
        SetLastError(0);
        const DWORD r = WaitForMultipleObjects(count, m_pHandles, FALSE, 0);
        if (r == WAIT_OBJECT_0) {
          hr = S_OK;
          done = true;
        } else if (r < WAIT_OBJECT_0 + count) {
          hr = OnEvent(r - WAIT_OBJECT_0 - 1);
          done = hr != S_OK;
        } else if (r != WAIT_TIMEOUT) {
          hr = VxThreads::LastErrorHr();
          done = true;
        }
      }
      if (done) break;
      SetLastError(0);
      const DWORD r = MsgWaitForMultipleObjects(count, m_pHandles, FALSE, INFINITE, QS_ALLINPUT);
      if (r == WAIT_OBJECT_0) break;
      if (r == WAIT_OBJECT_0 + count) continue;  // messages arrived
      if (r < WAIT_OBJECT_0 + count) {
        hr = OnEvent(r - WAIT_OBJECT_0 - 1);
        done = hr != S_OK;
        continue;
      }
      hr = VxThreads::LastErrorHr();
      break;
    }
    OnEvent(kLoopEnded);
    return hr;
  }

  // Closes the thread and stop-event handles and frees the handle array; with the lock held.
  void ThreadHandleClose() {
    if (m_hThread) CloseHandle(m_hThread);
    m_hThread = nullptr;
    m_dwThreadId = 0;
    if (m_pHandles) {
      if (m_pHandles[0]) CloseHandle(m_pHandles[0]);
      delete[] m_pHandles;
    }
    m_pHandles = nullptr;
    m_nHandles = 0;
    m_bCloseOnExit = false;
    m_pReceiver = nullptr;
  }

  // The destructor's stop. Derived classes call it first in their own destructors, so that the
  // thread never runs their virtual steps while they are being destroyed; later calls do nothing.
  void StopForDestruction() {
    if (GetCurrentThreadId() == ThreadId()) return;  // an owner never destroys it on its own worker
    if (InterlockedIncrement(&m_nStart) > 1) return;   // a Start runs, or the stop was done already
    EnterCriticalSection(&m_cs);
    const HANDLE thread = m_hThread;
    LeaveCriticalSection(&m_cs);
    if (InterlockedIncrement(&m_nStop) > 1 && thread) {
      // A Stop runs on another thread: wait for the thread, then for that Stop to finish.
      InterlockedDecrement(&m_nStop);
      Wait(thread, INFINITE);
      while (__atomic_load_n(&m_nStop, __ATOMIC_SEQ_CST) > 0) Sleep(10);
    } else {
      StopWait();
    }
  }

  LONG volatile m_nStart = 0;
  LONG volatile m_nStop = 0;
  CRITICAL_SECTION m_cs;
  HANDLE m_hThread = nullptr;
  DWORD m_dwThreadId = 0;
  bool m_bCloseOnExit = false;
  bool m_bFinished = true;
  INT m_nHandles = 0;
  HANDLE* m_pHandles = nullptr;
  T* m_pReceiver = nullptr;

 private:
  HRESULT StartWith(T* receiver, const HANDLE* events, INT count) {
    if (!receiver) return E_INVALIDARG;
    if (InterlockedIncrement(&m_nStart) > 1) {
      InterlockedDecrement(&m_nStart);
      return S_FALSE;
    }
    HRESULT hr = S_FALSE;
    EnterCriticalSection(&m_cs);
    if (!m_hThread) hr = StartLocked(receiver, events, count);
    LeaveCriticalSection(&m_cs);
    InterlockedDecrement(&m_nStart);
    return hr;
  }

  HRESULT StartLocked(T* receiver, const HANDLE* events, INT count) {
    SetLastError(0);
    const HANDLE stop = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!stop) return VxThreads::LastErrorHr();
    m_pHandles = new (std::nothrow) HANDLE[1 + count];
    if (!m_pHandles) {
      CloseHandle(stop);
      return E_OUTOFMEMORY;
    }
    m_pHandles[0] = stop;
    for (INT i = 0; i < count; ++i) m_pHandles[1 + i] = events[i];
    m_nHandles = 1 + count;
    unsigned id = 0;
    m_hThread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &CBaseThread::ThreadProc, this, CREATE_SUSPENDED, &id));
    if (!m_hThread) {
      const HRESULT hr = VxThreads::LastErrorHr();
      ThreadHandleClose();
      return hr;
    }
    m_dwThreadId = id;
    m_bFinished = false;
    m_pReceiver = receiver;
    ResumeThread(m_hThread);
    return S_OK;
  }

  static unsigned __stdcall ThreadProc(void* argument) {
    auto* self = static_cast<CBaseThread*>(argument);
    HRESULT hr = self->InitThread();
    if (hr == S_OK) {
      hr = self->RunLoop();
      self->UninitThread();
    }
    EnterCriticalSection(&self->m_cs);
    self->m_bFinished = true;
    if (self->m_bCloseOnExit) self->ThreadHandleClose();
    LeaveCriticalSection(&self->m_cs);
    return static_cast<unsigned>(hr);
  }
};

// The same thread inside a component apartment (CoInitializeEx with dwCoInit).
template <class T, DWORD dwCoInit = COINIT_MULTITHREADED>
class CComBaseThread : public CBaseThread<T> {
 public:
  ~CComBaseThread() override { this->StopForDestruction(); }

 protected:
  HRESULT InitThread() override { return CoInitializeEx(nullptr, dwCoInit); }
  void UninitThread() override { CoUninitialize(); }
};

// ... with a window-message loop; waits of its owner pump messages.
template <class T, DWORD dwCoInit = COINIT_MULTITHREADED>
class CComWinThread : public CComBaseThread<T, dwCoInit> {
 public:
  CComWinThread() {
    this->m_bPump = true;
    this->m_bQuit = true;
  }
  ~CComWinThread() override { this->StopForDestruction(); }

 protected:
  HRESULT RunLoop() override { return this->MessageLoop(); }
};

// ... with the message loop only while m_bMessageLoop is set (else the handle loop).
template <class T, DWORD dwCoInit = COINIT_MULTITHREADED>
class CComUnifiedThread : public CComWinThread<T, dwCoInit> {
 public:
  CComUnifiedThread() { this->m_bPump = false; }
  ~CComUnifiedThread() override { this->StopForDestruction(); }

  bool m_bMessageLoop = false;

 protected:
  HRESULT RunLoop() override { return m_bMessageLoop ? this->MessageLoop() : this->HandleLoop(); }
};

// ---- Task<T> ----

// A one-shot job on the process's default thread pool, bound to a component object of class T
// (one reference from construction until the job has run). The job is the subclass's ThreadEntry,
// so the subclass's destructor calls WaitForJob() first: a job submitted but not started yet still
// runs once, while the subclass's members exist. The base destructor waits again for a job that is
// running, but cancels one that has not started (its ThreadEntry is gone by then). A task is never
// destroyed from its own job.
template <class T>
class Task {
 public:
  explicit Task(T* owner) : m_pOwner(owner) {
    if (m_pOwner) m_pOwner->AddRef();
  }
  virtual void ThreadEntry() = 0;
  virtual ~Task() {
    if (m_pWork) {
      WaitForThreadpoolWorkCallbacks(m_pWork, TRUE);
      CloseThreadpoolWork(m_pWork);
      m_pWork = nullptr;
    }
    ReleaseOwner();
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  // Submits the job once; a previous run is waited for first.
  void Start() {
    if (m_pWork) {
      WaitForThreadpoolWorkCallbacks(m_pWork, FALSE);
      CloseThreadpoolWork(m_pWork);
      m_pWork = nullptr;
    }
    m_pWork = CreateThreadpoolWork(&Task::_ThreadEntry, this, nullptr);
    if (m_pWork) SubmitThreadpoolWork(m_pWork);
  }

  T* Owner() const { return __atomic_load_n(&m_pOwner, __ATOMIC_SEQ_CST); }

 protected:
  // Waits for the submitted job, queued or running, without cancelling it.
  void WaitForJob() {
    if (m_pWork) WaitForThreadpoolWorkCallbacks(m_pWork, FALSE);
  }

  PTP_WORK m_pWork = nullptr;
  T* m_pOwner;

 private:
  void ReleaseOwner() {
    if (T* owner = __atomic_exchange_n(&m_pOwner, nullptr, __ATOMIC_SEQ_CST)) owner->Release();
  }

  static void _ThreadEntry(PTP_CALLBACK_INSTANCE, PVOID context, PTP_WORK) {
    auto* self = static_cast<Task*>(context);
    if (VxLogIsOpen())
      VX_TRACE_AT("Include\\Base\\VxHelpers", eVxLL_Trace, FunctionName(), u"[P-START Thread:%08X]",
                  GetCurrentThreadId());
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    self->ThreadEntry();
    self->ReleaseOwner();
    if (SUCCEEDED(hr)) CoUninitialize();
    if (VxLogIsOpen())
      VX_TRACE_AT("Include\\Base\\VxHelpers", eVxLL_Trace, FunctionName(), u"[P-END Thread:%08X]",
                  GetCurrentThreadId());
  }
  static const char* FunctionName() {
    static const std::string name = VxThreads::QualifiedName(__PRETTY_FUNCTION__, "Task<class %s>::_ThreadEntry");
    return name.c_str();
  }
};

// ---- CParallelThreads<T, PP> ----

// The worker array of the threaded converters: one indexed worker record and one completion event
// per worker. How the owner starts the workers and hands out the bands lies with the converters;
// this gives construction and teardown.
template <class T, class PP>
class CParallelThreads {
 public:
  using Worker = CSimpleThreadBase<CParallelThreads>;

  CParallelThreads() {
    if (!InitializeCriticalSectionAndSpinCount(&m_cs, 0)) throw VxThreads::LastErrorHr();
  }
  ~CParallelThreads() {
    Close();
    DeleteCriticalSection(&m_cs);
  }
  CParallelThreads(const CParallelThreads&) = delete;
  CParallelThreads& operator=(const CParallelThreads&) = delete;

  // Stops every worker in index order (waiting without limit), then frees the records and the
  // completion events. A second call does nothing.
  void Close() {
    if (m_pThreads) {
      for (INT i = 0; i < m_nThreads; ++i) m_pThreads[i].StopThread(INFINITE, false);
      delete[] m_pThreads;
      m_pThreads = nullptr;
    }
    delete[] m_pEvents;
    m_pEvents = nullptr;
    m_nThreads = 0;
  }

  Worker* m_pThreads = nullptr;
  INT m_nThreads = 0;
  CAutoHandle* m_pEvents = nullptr;
  CRITICAL_SECTION m_cs;
};
