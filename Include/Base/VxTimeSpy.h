// The time spy: a worker thread that watches the local wall-clock time for jumps (the system time
// set by hand or by time synchronisation, a switch to or from daylight saving time). Every period
// it compares a performance-counter clock, set to local time one period earlier, with the local
// time now and calls its owner back when the two differ by more than a threshold.
#pragma once
#include "Base/VxClock.h"
#include "Base/VxThreads.h"

class VxTimeSpy : public CSimpleThreadBase<VxTimeSpy> {
 public:
  // Called on the spy's thread, under none of its locks: clockTime is what the counter clock
  // expected, localTime what the wall clock says (both local file times, 100-ns units).
  using Callback = void (*)(void* user, LONGLONG clockTime, LONGLONG localTime, LONGLONG threshold);
  // The source of the local time (a local file time); FileTimeLocalNow unless replaced.
  using LocalTimeSource = LONGLONG (*)(void* context);

  static constexpr LONGLONG kDefaultThreshold = 1000000;  // 100 ms
  static constexpr INT kDefaultPeriodMs = 1000;

  VxTimeSpy();
  ~VxTimeSpy();
  VxTimeSpy(const VxTimeSpy&) = delete;
  VxTimeSpy& operator=(const VxTimeSpy&) = delete;

  // (Re)starts the spy: a running thread is stopped first; the first check runs at once. A
  // threshold of 0 or less turns the callback off; the period is at least 1 ms.
  HRESULT Start(Callback callback, void* user, LONGLONG threshold = kDefaultThreshold,
                INT periodMs = kDefaultPeriodMs);
  // Stops the thread (waiting for it) and clears callback, user data, threshold and period.
  // S_FALSE when no thread ran; 0x80070610 on the spy's own thread, which then keeps running.
  HRESULT Stop();

  // Replaces the local time source (null restores the system's); only while the spy is stopped.
  void LocalTimeSourceSet(LocalTimeSource source, void* context);

  // The thread's routine (CSimpleThreadBase).
  DWORD RunThread();

 private:
  LONGLONG LocalNow() const { return m_pfnLocalTime ? m_pfnLocalTime(m_pLocalTimeContext) : FileTimeLocalNow(); }

  VzUzaro m_clock;  // re-set to local time every cycle
  LONGLONG m_llThreshold = 0;
  INT m_nPeriodMs = 0;
  Callback m_pfnCallback = nullptr;
  void* m_pUser = nullptr;
  LocalTimeSource m_pfnLocalTime = nullptr;
  void* m_pLocalTimeContext = nullptr;
};
