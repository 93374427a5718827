// The timer service a Flash control finds through its site, and the one OLE timer it hands out. The
// timer's time starts at 0 and grows only by its ticks, each by the interval the control asked for,
// so the movie follows the item's frames (ticked by the site) or a reference clock that releases the
// shell's tick semaphore once per interval.
#pragma once
#include "Base/VxAutoObj.h"
#include "Flash/FlashAudio.h"
#include "atlcom.h"
#include "com/oletimer.h"
#include "dshow.h"

class COleTimer : public CComObjectRootEx<CComSingleThreadModel>, public ITimer {
 public:
  BEGIN_COM_MAP(COleTimer)
  COM_INTERFACE_ENTRY(ITimer)
  END_COM_MAP()

  void FinalRelease();

  // ---- ITimer, as the control calls it ----
  STDMETHOD(Advise)(VARIANT vtimeMin, VARIANT vtimeMax, VARIANT vtimeInterval, DWORD flags, ITimerSink* sink,
                    DWORD* cookie) override;
  STDMETHOD(Unadvise)(DWORD cookie) override;
  STDMETHOD(Freeze)(BOOL) override { return E_NOTIMPL; }
  STDMETHOD(GetTime)(VARIANT* time) override;

  // ---- what the site uses ----
  // Cancels the clock advise and runs on `clock`, or on a clock of its own when `clock` is null and a
  // semaphore is given, or without a clock; the clock's advise releases `semaphore`.
  void AttachClock(IReferenceClock* clock, HANDLE semaphore);
  void SetEnabled(bool enabled);
  bool Enabled() const { return m_enabled; }
  bool HasSink() const { return m_sink != nullptr; }
  bool AdvisedOnClock() const { return m_advised; }
  // Advises the clock periodically at the interval, the first time delayed by the advise's start.
  void StartAdvise();
  // Tells the listener the time, calls the sink, and moves the time on by one interval (10 ms for a
  // one-shot advise).
  void Tick();
  // Ends a one-shot advise after its tick, and an advise whose end has passed.
  void StopIfDone();
  void ResetElapsed() { m_elapsed = 0; }
  DWORD GetInterval() const { return m_interval; }
  void SetListener(IFlashAudioPut* listener);

 private:
  void CancelAdvise();
  DWORD ElapsedMs() const { return static_cast<DWORD>(m_elapsed / 10'000); }

  DWORD m_start = 0;     // ms: delays the first clock advise
  DWORD m_end = 0;       // ms: 0 = no end
  DWORD m_interval = 0;  // ms: 0 = one tick only
  CComPtr<ITimerSink> m_sink;
  bool m_enabled = false;
  LONGLONG m_elapsed = 0;  // 100 ns
  CComPtr<IReferenceClock> m_clock;
  HANDLE m_semaphore = nullptr;
  bool m_advised = false;
  DWORD_PTR m_cookie = 0;
  CComPtr<IFlashAudioPut> m_listener;
};

class CTimerService : public CComObjectRootEx<CComSingleThreadModel>, public ITimerService {
 public:
  BEGIN_COM_MAP(CTimerService)
  COM_INTERFACE_ENTRY(ITimerService)
  END_COM_MAP()

  void FinalRelease() { m_timer.Release(); }

  // Every caller shares the one timer, made on the first call.
  STDMETHOD(CreateTimer)(ITimer* referenceTimer, ITimer** timer) override;
  STDMETHOD(GetNamedTimer)(REFGUID, ITimer**) override { return E_NOTIMPL; }
  STDMETHOD(SetNamedTimerReference)(REFGUID, ITimer*) override { return E_NOTIMPL; }

  // The timer with a reference, null before the control asked for one.
  CComPtr<CComObject<COleTimer>> Timer() const;

 private:
  CAutoObjLocked<CComObject<COleTimer>> m_timer;
};
