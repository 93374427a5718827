// CDeqActive<T, ITEM>: a first-in-first-out queue with a delivery thread of its own. Producers put
// items from any thread; the queue's thread hands them one at a time, in order, to the owner's
// `HRESULT OnActiveDeq(ITEM&)`, never holding the queue lock during the call. A maximum holds
// producers back (they wait for room) and then either drops the oldest item or refuses the new one;
// a minimum lets items collect before the thread is woken.
//
// The handler steers the queue: VFW_E_ENUM_OUT_OF_SYNC delivers the same item again at once,
// E_ABORT drops it and empties the queue, any other result consumes it.
//
// Statistics go to the node set with DeqStatNodeSet: "buffer.current", "buffer.max", "buffer.min",
// "buffer.overflow" and "deq.thread_priority".
//
// The thread is stopped cooperatively: DeqFree with a stop asks it to end and waits up to its time;
// one that does not end in time (still inside OnActiveDeq) is logged and left to end on its own (the
// platform cannot kill a single thread safely); puts return -2 until it has ended. An owner whose
// handler may still run calls DeqClose in its own destructor, which waits for such a thread, so that
// the owner is never freed under the call.
#pragma once
#include <atomic>
#include <deque>
#include <list>
#include <mutex>

#include "Base/VxLog.h"
#include "Base/VxThreads.h"
#include "Helpers/VxStat.h"
#include "XML/XMLProps.h"
#include "com/activation.h"
#include "dshow.h"

// The file object's queue item: a frame with the text and the companion object that came with it.
// A copy takes its own references and its own text; a text that cannot be copied throws
// E_OUTOFMEMORY to the producer.
struct DEQ_ITEM_TS {
  DEQ_ITEM_TS() = default;
  DEQ_ITEM_TS(IUnknown* frame, LPCWSTR text, IUnknown* object);
  DEQ_ITEM_TS(const DEQ_ITEM_TS& other);
  DEQ_ITEM_TS& operator=(const DEQ_ITEM_TS& other);
  ~DEQ_ITEM_TS();

  IUnknown* pFrame = nullptr;
  BSTR bsText = nullptr;
  IUnknown* pObject = nullptr;
};

namespace VxDeqActiveDetail {
inline constexpr const char* kSource = "Include\\Helpers\\VxDeqActive";
inline constexpr DWORD kStopWaitMs = 3000;
// The 32-bit id used in the queue's log lines.
inline UINT Id(const void* queue) { return static_cast<UINT>(reinterpret_cast<uintptr_t>(queue)); }
void StatSet(CoXMLNode* node, LPCWSTR key, INT value);
void StatAdd(CoXMLNode* node, LPCWSTR key);
// Creates the attribute with `value` only when it does not exist yet.
void StatCreate(CoXMLNode* node, LPCWSTR key, INT value);
}  // namespace VxDeqActiveDetail

template <class T, class ITEM>
class CDeqActive {
 public:
  CDeqActive() {
    if (!InitializeCriticalSectionAndSpinCount(&m_csQueue, 0)) throw VxThreads::LastErrorHr();
    m_hFree = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    if (!m_hFree) {
      const HRESULT hr = VxThreads::LastErrorHr();
      DeleteCriticalSection(&m_csQueue);
      throw hr;
    }
  }
  ~CDeqActive() {
    DeqClose();
    CloseHandle(m_hFree);
    m_items.clear();
    DeleteCriticalSection(&m_csQueue);
    m_pStatNode.Release();
    if (m_hTimer) CloseHandle(m_hTimer);
  }
  CDeqActive(const CDeqActive&) = delete;
  CDeqActive& operator=(const CDeqActive&) = delete;

  // The node that receives the queue's statistics (none: no statistics).
  void DeqStatNodeSet(const XMLNodePtr& node) {
    Locked lock(this);
    m_pStatNode = node;
  }

  // The capacity (0 or negative: unbounded) and the overflow policy (true: drop the oldest item,
  // false: refuse the new one). Resets the overflow count and the current count statistic.
  void DeqSetMinMax(INT capacity, bool popFront) { SetLimits(0, capacity, popFront, true); }
  // The minimum (items collected before the thread is woken; at most the maximum), the maximum
  // (0 or negative: unbounded) and the overflow policy. The counting statistics are created when
  // absent and otherwise kept.
  void DeqSetMinMax(INT minimum, INT maximum, bool dropOldest) { SetLimits(minimum, maximum, dropOldest, false); }

  // "buffer.overflow" as a mark, 1 once a put found the queue full, instead of a count of them.
  void DeqOverflowMarkSet(bool mark) {
    Locked lock(this);
    m_bOverflowMark = mark;
  }

  // Puts a copy of the item. `time` (100-ns units): negative waits for room without limit, 0 does
  // not wait, positive waits at most that long. The number of queued items after the put, -1 when
  // the queue was full and refuses, -2 when the queue thread does not run.
  INT DeqPutRT(const ITEM& item, LONGLONG time) {
    ThreadEnsure();
    const DWORD waited = WaitFree(time);
    Locked lock(this);
    if (!m_thread.IsRunning() || m_thread.ThreadState() == eVxTS_None) return -2;
    if (m_nMax > 0 && Size() >= m_nMax) {
      if (m_bOverflowMark)
        Stat(u"buffer.overflow", 1);
      else if (CoXMLNode* node = lock.StatNode())
        VxDeqActiveDetail::StatAdd(node, u"buffer.overflow");
      if (!m_bPopFront) {
        VX_TRACE_AT(VxDeqActiveDetail::kSource, eVxLL_Warning, "CDeqActive::DeqPut",
                    u"WARNING !!! CDeqActive(%08X:%04X)::DeqPut() SKIP FRAME (Exeed Max:%d(%d)/%d/%d) dwRes=%d\n", Id(),
                    Tid(), Size(), Size(), m_nMin, m_nMax, static_cast<INT>(waited));
        return -1;
      }
      VX_TRACE_AT(VxDeqActiveDetail::kSource, eVxLL_Warning, "CDeqActive::DeqPut",
                  u"WARNING !!! CDeqActive(%08X:%04X)::DeqPut() POP FRONT (Exeed Max:%d(%d)/%d/%d) dwRes=%d\n", Id(),
                  Tid(), Size(), Size(), m_nMin, m_nMax, static_cast<INT>(waited));
      m_items.pop_front();
    }
    m_items.push_back(item);
    if (Size() < m_nMin) {
      VX_TRACE_AT(VxDeqActiveDetail::kSource, eVxLL_Trace, "CDeqActive::DeqPut",
                  u"CDeqActive(%08X:%04X)::DeqPut() PUT FRAME (%d(%d)/%d/%d) WAIT MIN\n", Id(), Tid(), Size(), Size(),
                  m_nMin, m_nMax);
    } else {
      VX_TRACE_AT(VxDeqActiveDetail::kSource, eVxLL_Trace, "CDeqActive::DeqPut",
                  u"CDeqActive(%08X:%04X)::DeqPut() PUT FRAME (%d(%d)/%d/%d) AWAKE\n", Id(), Tid(), Size(), Size(),
                  m_nMin, m_nMax);
      m_thread.WakeThread();
    }
    if (m_nMax > 0 && Size() >= m_nMax) {
      VX_TRACE_AT(VxDeqActiveDetail::kSource, eVxLL_Trace, "CDeqActive::DeqPut",
                  u"CDeqActive(%08X:%04X)::DeqPut() (%d(%d)/%d/%d) RESET FREE\n", Id(), Tid(), Size(), Size(), m_nMin,
                  m_nMax);
      ResetEvent(m_hFree);
    }
    Stat(u"buffer.current", Size());
    return Size();
  }
  INT DeqPut(const ITEM& item) { return DeqPutRT(item, -1); }

  // Removes every queued item; with `stopThread` also stops the queue thread (waiting up to 3000 ms).
  // True when items were removed.
  bool DeqFree(bool stopThread) { return stopThread ? DeqFree(VxDeqActiveDetail::kStopWaitMs, true) : Clear(false); }
  // Removes every queued item and stops the queue thread, waiting up to `timeoutMs` for it (not at
  // all on the queue's own thread); with `terminate` a thread still running then is left to end on
  // its own. A producer waiting for room returns -2 at once. True when items were removed.
  bool DeqFree(DWORD timeoutMs, bool terminate) {
    const bool had = Clear(true);
    const HRESULT hr = m_thread.StopThread(timeoutMs, terminate);
    if (hr == HRESULT_FROM_WIN32(ERROR_TIMEOUT))
      VX_TRACE_AT(VxDeqActiveDetail::kSource, eVxLL_Warning, "CDeqActive::DeqFree",
                  u"WARNING !!! CDeqActive(%08X:%04X)::DeqFree() Thread:%04X NOT STOPPED in %d ms - ABANDONED\n", Id(),
                  Tid(), m_thread.ThreadId(), static_cast<INT>(timeoutMs));
    return had;
  }
  // The owner's last call: stops the thread as DeqFree does (3000 ms by default) and then waits for a
  // thread that is still inside OnActiveDeq, so that the owner outlives the call.
  void DeqClose(DWORD stopWaitMs = VxDeqActiveDetail::kStopWaitMs) {
    DeqFree(stopWaitMs, true);
    if (m_thread.ThreadState() == eVxTS_None) return;
    VX_TRACE_AT(VxDeqActiveDetail::kSource, eVxLL_Warning, "CDeqActive::DeqClose",
                u"WARNING !!! CDeqActive(%08X:%04X)::DeqClose() Thread:%04X STILL IN OnActiveDeq() - WAITING\n", Id(),
                Tid(), m_thread.ThreadId());
    m_thread.StopThread(INFINITE, false);
  }

  // Waits up to `timeoutMs` for a queue thread that was asked to stop and still ends (a stop that
  // did not wait for it) to have ended. True when a put may go in again: that thread has ended,
  // or none was ending (a running thread, one a put started meanwhile, is left alone).
  bool DeqWaitStopped(DWORD timeoutMs) {
    std::lock_guard guard(m_startLock);
    if (m_thread.ThreadState() != eVxTS_Stopping) return true;
    return m_thread.StopThread(timeoutMs, false) != HRESULT_FROM_WIN32(ERROR_TIMEOUT);
  }

  // Waits until the queue thread has taken every queued item: returns at once without a running
  // thread or when it ends; 1000 ms in which the thread takes nothing end it with a warning. The
  // item taken last may still be in OnActiveDeq.
  void DeqWait() {
    INT count = DeqSizeGet();
    ULONGLONG deadline = GetTickCount64() + 1000;
    while (count > 0 && m_thread.ThreadState() == eVxTS_Running) {
      if (GetTickCount64() >= deadline) {
        VX_TRACE_AT(VxDeqActiveDetail::kSource, eVxLL_Warning, "CDeqActive::DeqWait",
                    u"Timeout for object extracting: %d objects", count);
        return;
      }
      Sleep(1);
      const INT left = DeqSizeGet();
      if (left < count) deadline = GetTickCount64() + 1000;
      count = left;
    }
  }

  INT DeqSizeGet() {
    Locked lock(this);
    return Size();
  }

  // The priority the queue thread applies (a Windows thread priority).
  void DeqThreadPrioritySet(INT priority) {
    m_nPriority.store(priority);
    m_thread.WakeThread();
  }
  // Whether the queue thread runs (for owners and tests).
  bool DeqThreadRuns() { return m_thread.ThreadState() == eVxTS_Running; }

  // The queue thread's body.
  DWORD RunThread() {
    const HRESULT co = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    VX_ASSERT_OK_AT(VxDeqActiveDetail::kSource, co);
    INT applied = PriorityApply(m_nPriority.load());
    while (m_thread.IsRunning()) {
      if (m_nPriority.load() != applied) applied = PriorityApply(m_nPriority.load());
      const DWORD wait = WaitForSingleObject(m_thread.WakeEvent(), INFINITE);
      if (!m_thread.IsRunning()) break;
      VX_ASSERT_AT(VxDeqActiveDetail::kSource, wait == 0);
      VX_ASSERT_AT(VxDeqActiveDetail::kSource, GetCurrentThreadId() == m_thread.ThreadId());
      ITEM item;
      if (!Take(item)) continue;
      Deliver(item);
    }
    // A producer that saw this thread running may wait for room that no thread will make now: it
    // wakes and finds the thread gone (a put answers -2 then, or starts the next thread).
    SetEvent(m_hFree);
    if (SUCCEEDED(co)) CoUninitialize();
    return 0;
  }

 private:
  // The queue lock with the statistics node read under it.
  class Locked {
   public:
    explicit Locked(CDeqActive* queue) : m_pQueue(queue) { EnterCriticalSection(&queue->m_csQueue); }
    ~Locked() { LeaveCriticalSection(&m_pQueue->m_csQueue); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    CoXMLNode* StatNode() const { return m_pQueue->m_pStatNode.Peek(); }

   private:
    CDeqActive* m_pQueue;
  };

  void SetLimits(INT minimum, INT maximum, bool dropOldest, bool resetCounts) {
    Locked lock(this);
    m_nMax = maximum < 0 ? 0 : maximum;
    m_nMin = minimum < maximum ? minimum : maximum;
    m_bPopFront = dropOldest;
    if (Size() < m_nMax) {
      VX_TRACE_AT(VxDeqActiveDetail::kSource, eVxLL_Trace, "CDeqActive::DeqSetMinMax",
                  u"CDeqActive(%08X:%04X)::DeqSetMinMax() Deq:%d/%d Min:%d Max:%d) SET FREE\n", Id(), Tid(), Size(),
                  Size(), m_nMin, m_nMax);
      SetEvent(m_hFree);
    }
    Stat(u"buffer.max", maximum);
    Stat(u"buffer.min", minimum);
    if (resetCounts) {
      Stat(u"buffer.current", -1);
      Stat(u"buffer.overflow", 0);
    } else if (CoXMLNode* node = lock.StatNode()) {
      VxDeqActiveDetail::StatCreate(node, u"buffer.current", -1);
      VxDeqActiveDetail::StatCreate(node, u"buffer.overflow", 0);
    }
    if (m_nMin <= Size()) m_thread.WakeThread();
  }

  // Empties the queue (and with `stopping` asks the thread to end); wakes producers waiting for room.
  bool Clear(bool stopping) {
    Locked lock(this);
    const bool had = !m_items.empty();
    if (had) {
      VX_TRACE_AT(VxDeqActiveDetail::kSource, eVxLL_Warning, "CDeqActive::DeqFree", u"Removing from the queue: %d objects",
                  Size());
      m_items.clear();
    }
    if (stopping) m_thread.SignalThread(nullptr, 0);
    SetEvent(m_hFree);
    Stat(u"buffer.current", 0);
    return had;
  }

  UINT Id() const { return VxDeqActiveDetail::Id(this); }
  static UINT Tid() { return GetCurrentThreadId(); }
  INT Size() const { return static_cast<INT>(m_items.size()); }
  // Under the queue lock.
  void Stat(LPCWSTR key, INT value) {
    if (CoXMLNode* node = m_pStatNode.Peek()) VxDeqActiveDetail::StatSet(node, key, value);
  }

  // Starts the queue thread when none runs (the first put, and the first after a stop).
  void ThreadEnsure() {
    std::lock_guard guard(m_startLock);
    if (m_thread.ThreadState() == eVxTS_None) m_thread.StartThread(this);
  }

  // Waits for room outside the queue lock; the wait's result (WAIT_TIMEOUT when it did not wait).
  DWORD WaitFree(LONGLONG time) {
    if (time < 0) return WaitForSingleObject(m_hFree, INFINITE);
    if (time == 0) return WAIT_TIMEOUT;
    {
      Locked lock(this);
      if (!m_hTimer) m_hTimer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
    }
    if (!m_hTimer) return WaitForSingleObject(m_hFree, static_cast<DWORD>(time / 10000));
    LARGE_INTEGER due;
    due.QuadPart = -time;
    SetWaitableTimer(m_hTimer, &due, 0, nullptr, nullptr, FALSE);
    VX_TRACE_AT(VxDeqActiveDetail::kSource, eVxLL_Trace, "CDeqActive::DeqPut",
                u"CDeqActive(%08X:%04X)::DeqPut() (%d(%d)/%d/%d) WAIT FREE\n", Id(), Tid(), DeqSizeGet(), DeqSizeGet(),
                m_nMin, m_nMax);
    const HANDLE handles[2] = {m_hFree, m_hTimer};
    return WaitForMultipleObjects(2, handles, FALSE, static_cast<DWORD>(2 * (time / 10000) + 10));
  }

  INT PriorityApply(INT priority) {
    SetThreadPriority(GetCurrentThread(), priority);
    Locked lock(this);
    Stat(u"deq.thread_priority", priority);
    return priority;
  }

  // Takes the head item; false when the queue is empty.
  bool Take(ITEM& item) {
    Locked lock(this);
    if (m_items.empty()) return false;
    item = m_items.front();
    m_items.pop_front();
    if (m_nMax > 0 && Size() >= m_nMax) {
      VX_TRACE_AT(VxDeqActiveDetail::kSource, eVxLL_Trace, "CDeqActive::RunThread",
                  u"CDeqActive(%08X:%04X)::RunThread() (%d(%d)/%d/%d) KEEP BUSY\n", Id(), Tid(), Size(), Size(), m_nMin,
                  m_nMax);
    } else {
      SetEvent(m_hFree);
      VX_TRACE_AT(VxDeqActiveDetail::kSource, eVxLL_Trace, "CDeqActive::RunThread",
                  u"CDeqActive(%08X:%04X)::RunThread() (%d(%d)/%d/%d) SET FREE\n", Id(), Tid(), Size(), Size(), m_nMin,
                  m_nMax);
    }
    if (!m_items.empty()) m_thread.WakeThread();
    Stat(u"buffer.current", Size());
    VX_TRACE_AT(VxDeqActiveDetail::kSource, eVxLL_Trace, "CDeqActive::RunThread",
                u"CDeqActive(%08X:%04X)::RunThread() FRAME Ready (%d(%d)/%d/%d)\n", Id(), Tid(), Size(), Size(), m_nMin,
                m_nMax);
    return true;
  }

  // Hands the item to the owner and acts on its answer.
  void Deliver(ITEM& item) {
    const HRESULT hr = static_cast<T*>(this)->OnActiveDeq(item);
    if (hr == VFW_E_ENUM_OUT_OF_SYNC) {
      {
        Locked lock(this);
        VX_TRACE_AT(VxDeqActiveDetail::kSource, eVxLL_Trace, "CDeqActive::RunThread",
                    u"OnActiveDeq() == VFW_E_ENUM_OUT_OF_SYNC - REPEAT (Deq:%zd +1)", m_items.size());
        m_items.push_front(item);
        Stat(u"buffer.current", Size());
      }
      m_thread.WakeThread();
    } else if (hr == E_ABORT) {
      Locked lock(this);
      VX_TRACE_AT(VxDeqActiveDetail::kSource, eVxLL_Trace, "CDeqActive::RunThread", u"OnActiveDeq() == E_ABORT - CLEAR (Deq:%zd)",
                  m_items.size());
      m_items.clear();
      SetEvent(m_hFree);  // a producer waiting on the full queue has room again
      Stat(u"buffer.current", 0);
    }
  }

  HANDLE m_hFree = nullptr;  // manual reset, signalled while the queue has room
  INT m_nMax = 0;
  INT m_nMin = 0;
  bool m_bPopFront = true;
  bool m_bOverflowMark = false;
  HANDLE m_hTimer = nullptr;
  XMLNodePtr m_pStatNode;
  std::atomic<INT> m_nPriority{0};
  CRITICAL_SECTION m_csQueue;
  // A list rather than a deque: an empty one allocates nothing (an object never started holds no
  // queue memory), and a queue of a few frames costs one node each.
  std::list<ITEM> m_items;
  std::mutex m_startLock;
  CSimpleThreadBase<CDeqActive> m_thread;  // last: stopped before the rest goes
};
