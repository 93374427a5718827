// The reference clock a Flash item's timer runs on when the item plays on a clock of its own: real
// time from the multimedia timer, counted from the first reading, and one-shot and periodic advises
// fired by a thread of its own that sleeps until the next one is due.
#pragma once
#include "Base/VxThreads.h"
#include "atlcom.h"
#include "dshow.h"

// The clock's state and its IReferenceClock; T is the component class built on it.
template <class T>
class IRefClockBase : public IReferenceClock {
 public:
  IRefClockBase();
  ~IRefClockBase();
  IRefClockBase(const IRefClockBase&) = delete;
  IRefClockBase& operator=(const IRefClockBase&) = delete;

  // ---- IReferenceClock ----
  // S_OK when the time advanced since the last call, S_FALSE when not; the time never goes back.
  STDMETHOD(GetTime)(REFERENCE_TIME* time) override;
  STDMETHOD(AdviseTime)(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event, DWORD_PTR* cookie) override;
  STDMETHOD(AdvisePeriodic)(REFERENCE_TIME startTime, REFERENCE_TIME period, HSEMAPHORE semaphore,
                            DWORD_PTR* cookie) override;
  STDMETHOD(Unadvise)(DWORD_PTR cookie) override;

  // The advise thread's routine.
  DWORD RunThread();

 protected:
  // Asks the multimedia timer for its finest period, makes the spare nodes and starts the advise
  // thread; a failure undoes all of it.
  HRESULT StartClock();
  // Stops the thread (waiting without limit), gives the period back and frees every node.
  void StopClock();

 private:
  struct Node {
    Node* next;
    DWORD cookie;
    LONGLONG due;     // 100 ns
    LONGLONG period;  // 100 ns; 0: one shot
    HANDLE handle;    // the caller's event or semaphore, duplicated
  };

  HRESULT AddAdvise(LONGLONG due, LONGLONG period, HANDLE handle, DWORD_PTR* cookie);
  // With the lock held.
  void AdvanceTime();
  void Insert(Node* node);
  Node* TakeSpare();
  bool GrowSpares(size_t count);
  void Recycle(Node* node);
  void FireDue();
  DWORD WaitMs() const;
  void FreeNodes();
  void ResetTime();

  CSimpleThreadBase<IRefClockBase<T>> m_worker;
  Node* m_active = nullptr;  // sorted by due time
  Node* m_spare = nullptr;
  size_t m_nodes = 0;  // every node made, active or spare
  DWORD m_nextCookie = 1;
  UINT m_timerPeriod = 0;
  DWORD m_lastTick = 0;
  bool m_timeValid = false;
  CRITICAL_SECTION m_lock;
  LONGLONG m_time = 0;
  LONGLONG m_reported = 0;
};

class CRefClock : public CComObjectRootEx<CComMultiThreadModel>, public IRefClockBase<CRefClock> {
 public:
  BEGIN_COM_MAP(CRefClock)
  COM_INTERFACE_ENTRY(IReferenceClock)
  COM_INTERFACE_ENTRY_AGGREGATE(IID_IMarshal, m_marshaler)
  END_COM_MAP()
  DECLARE_GET_CONTROLLING_UNKNOWN()

  HRESULT FinalConstruct();
  void FinalRelease();

 private:
  CComPtr<IUnknown> m_marshaler;
};
