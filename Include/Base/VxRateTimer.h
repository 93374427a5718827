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

// How a slot wait picks its slot (see VxRateTimer::_WaitTimeSlotEx with a mode).
class VxSlotMode {
 public:
  // Re-anchors the grid on the present moment and waits for nothing.
  static constexpr VxSlotMode Anchor() { return VxSlotMode(0); }
  // Waits for the next slot that has not begun.
  static constexpr VxSlotMode NextFree() { return VxSlotMode(-1); }
  // Waits for the next slot not begun, but for none past `count` - 1 slots after the due one
  // (1: exactly the due slot). A count below 1 means NextFree.
  static constexpr VxSlotMode Within(INT count) { return VxSlotMode(count < 1 ? -1 : count); }
  constexpr INT Value() const { return m_value; }

 private:
  constexpr explicit VxSlotMode(INT value) : m_value(value) {}
  INT m_value;
};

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

  // Slot pacing by mode. A period other than the current one (also the first call after Reset)
  // starts the grid now and returns S_FALSE without waiting; so does Anchor. Otherwise the wait
  // for the slot the mode picks (a wait of 0.5 ms or less is skipped), the slot after it becomes
  // the due one, and S_OK. E_INVALIDARG for a period not above 0.
  HRESULT _WaitTimeSlotEx(double period, VxSlotMode mode);
  // The slot wait by mode with the frame's duration; E_INVALIDARG when it has none.
  HRESULT WaitTimeSlotFrame(IUnknown* frame, VxSlotMode mode);
  // Slots passed since slot 0 began, -1 before the grid has a period.
  double SlotPositionGet();
  // The due slot, 0 before the grid has a period.
  LONGLONG SlotDueGet() const { return m_dblWaitPeriodRT > 0 ? m_llSlotNext : 0; }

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
  // Starts the grid now for a new period.
  void GridStart(double period, LONGLONG now);
  // E_INVALIDARG for a period not above 0, S_FALSE when the grid started now for it, else S_OK.
  HRESULT SlotGridFor(double period, LONGLONG now);
  // Moves slot 0 of the grid for a caller at `now` and makes slot 1 the due one: half-way towards
  // the caller when it is less than a period off the due slot (and that drift is averaged), else
  // to the present moment.
  void GridReanchor(double period, LONGLONG now);
  // Waits for the start of `slot` (logged with `shown` as the step), and makes the slot after it
  // the due one.
  void SlotWaitLogged(double period, LONGLONG slot, LONGLONG now, INT shown);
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
