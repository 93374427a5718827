// Paces a stream of frames or audio blocks to real time, on the thread that delivers them. Two
// methods: slot pacing releases the caller on a fixed grid of one frame period (a caller that
// falls behind re-anchors the grid instead of catching up); time pacing releases a frame when its
// own corrected start time comes up on the timer's output clock, which runs up to 20 % faster
// while the frame reports a full upstream buffer. Times are 100-ns units.
//
// Waits go through the wait clock's waitable timer (VzUzaroTimer, replaceable in tests through
// VzUzaroTimerTestSetWait); the clocks read the performance counter.
#pragma once
#include "Base/VxAverage.h"
#include "Base/VxTimeCorrector.h"

class VxRateTimer : public AutoObjBase<VxRateTimer, IUnknown> {
 public:
  // The output clock's time after Reset (the 32-bit value 0x80000000).
  static constexpr LONGLONG kResetClock = 2147483648ll;
  // Last wait end after Reset: minus 100 days.
  static constexpr LONGLONG kNoWaitEnd = -86400000000000ll;

  VxRateTimer();
  ~VxRateTimer() override;
  VxRateTimer(const VxRateTimer&) = delete;
  VxRateTimer& operator=(const VxRateTimer&) = delete;

  // Restarts both pacing methods; a waiter on the timer's own event is released at once. Any
  // thread.
  void Reset();

  // Slot pacing with a slot of `period`. S_OK after waiting for the slot (or when it was due
  // within 0.5 ms), S_FALSE when the grid was (re)anchored without waiting (first call, new
  // period, a late call), E_INVALIDARG for a period not above 0. `maxStep` only shows in the log.
  // One thread per timer.
  HRESULT _WaitTimeSlotEx(double period, INT maxStep);
  // Slot pacing with the frame's duration (25 frames per second when the frame tells nothing).
  HRESULT WaitFrameSlot(IUnknown* frame);

  // Time pacing of one frame: waits until its corrected start is due on the output clock. A time
  // without length and with `audioBytes` > 0 lasts as long as that audio. `waitHandle` (optional)
  // ends the wait early when signalled; without it the timer's own event does (see Reset).
  // E_INVALIDARG without a time.
  HRESULT WaitSampleTime(const VX_AV_PROPS* props, const VX_TIME* time, HANDLE* waitHandle, INT audioBytes,
                         LONGLONG maxWait);
  // WaitSampleTime with the frame's properties, time and audio size; E_POINTER for an object
  // that is not a frame.
  HRESULT WaitFrame(IUnknown* frame, HANDLE* waitHandle);

  // State, for owners' diagnostics and tests.
  LONGLONG SlotNextGet() const { return m_llSlotNext; }
  double PeriodGet() const { return m_dblWaitPeriodRT; }
  LONGLONG SlotOriginGet() const { return m_llSlotOrigin; }
  LONGLONG LastWaitEndGet() const { return m_llLastWaitEnd; }
  VzUzaro& OutputClock() { return m_clockOut; }
  const VxAverageCalc& DelayAverages() const { return m_avgDelay; }

 private:
  HANDLE WaitEvent();
  // Time since the previous log line (the output clock's mark), which moves to now.
  LONGLONG LogStep(LONGLONG now);

  VzUzaroTimer m_clockWait;
  VxTimeCorrector m_timeCorrector;
  VzUzaro m_clockOut;
  CRITICAL_SECTION m_cs;
  HANDLE m_hWaitEvent = nullptr;
  LONGLONG m_llLastWaitEnd = kNoWaitEnd;
  LONGLONG m_llSlotNext = -1;
  double m_dblWaitPeriodRT = 0.0;
  LONGLONG m_llSlotOrigin = 0;
  VxAverageCalc m_avgDelay{64};
};

// Bytes of `samples` of the properties' audio when its format is usable (1..128 channels, more
// than 800 samples per second, 16, 20, 24, 32 bits or 32-bit float), else 0.
INT VxRateTimerAudioBytes(const VX_AV_PROPS* props, LONG samples);

// The buffer fill (-1.0 .. +1.0) and the output-clock rate that a frame's buffer position asks
// for; false when the flags carry no position (the rate is then left alone).
bool VxRateTimerSpeedUp(LONG frameFlags, double* buffer, double* rate);
