/*
 * Paces a caller against an adjustable clock in 100 ns units, in one of two ways. Slot pacing lays
 * a grid of equal periods from an origin and waits for the next slot; it returns S_OK for a
 * regular slot and S_FALSE when the grid was started or moved. Time pacing waits until the clock
 * reaches a frame's start time and sets the clock to the stream when the two drift too far apart.
 * Both read the same output clock, and Reset clears the state of both and pulses the event they
 * normally wait on.
 */
#include "Base/VxRateTimer.h"

#include <algorithm>
#include <cmath>

#include "Base/VxAudioCalc.h"
#include "Base/VxFrameHelpers.h"
#include "Base/VxLog.h"
#include "Base/VxSynchro.h"

namespace {

constexpr const char* kSource = "Include\\Base\\VxRateTimer";
constexpr const char* kFnSlot = "VxRateTimer::_WaitTimeSlotEx";
constexpr const char* kFnSample = "VxRateTimer::WaitSampleTime";
constexpr const char* kFnReset = "VxRateTimer::Reset";

// Slot pacing does not wait for 0.5 ms or less.
constexpr LONGLONG kMinSlotWait = 5000;
// Time pacing keeps its clock while a frame is due between 5 s ago and 1 s ahead, and the
// previous call ended at most 1 s ago; a re-set clock waits the frame's duration, at most 1 s.
constexpr LONGLONG kKeepBehind = -50000000;
constexpr LONGLONG kKeepAhead = 10000000;
constexpr LONGLONG kMaxGap = 10000000;
constexpr LONGLONG kMaxResetWait = 10000000;
// 10 ms in 100 ns units, passed to the time corrector by WaitSampleTime.
constexpr LONGLONG kCorrectorTolerance = 100000;

// Audio that the pacing can size: 1..128 channels, more than 800 samples per second, 16, 20, 24,
// 32 integer bits or 32-bit float.
bool AudioUsable(const VX_AUD_PROPS& a) {
  const LONG bits = a.nBitsPerSample;
  return a.nChannels >= 1 && a.nChannels <= 128 && a.nSamplesPerSec > 800 &&
         (bits == -32 || bits == 16 || bits == 20 || bits == 24 || bits == 32);
}

// Each object carries its own buffer, so several can appear in one trace call without overwriting
// each other. A temporary lives until the end of the full expression, which keeps the pointer
// valid during the call; the explicit LPCWSTR cast is needed because variadic arguments are not
// converted.
struct TimeText {
  WCHAR text[64];
  explicit TimeText(LONGLONG t) { RefTimeToStr(t, text); }
  operator LPCWSTR() const { return text; }
};

}  // namespace

// Reads a 7-bit level from bits 24 to 30 of the frame flags and derives a clock rate from it.
// Level 0 means no report: the function returns false and leaves both outputs untouched.
bool VxRateTimerSpeedUp(LONG frameFlags, double* buffer, double* rate) {
  const LONG v = static_cast<LONG>((static_cast<DWORD>(frameFlags) & 0x7F000000u) >> 24);
  if (v == 0) return false;
  // 64 is the middle: 1 gives -1.0, 64 gives 0 and 126 gives 1.0. The rate stays at 1.0 from -0.5
  // to 0.1, then rises evenly up to 1.2 at 0.5. Level 95 gives 31 / 62 = 0.5 and so 1.2; level 32
  // gives about -0.51 and so 0.95.
  const double fill = v >= 64 ? (v - 64) / 62.0 : (v - 64) / 63.0;
  double r = 1.0;
  if (fill > 0.5)
    r = 1.2;
  else if (fill > 0.1)
    r = 1.0 + (fill - 0.1) * 0.5;
  else if (fill < -0.5)
    r = 0.95;
  if (buffer) *buffer = fill;
  if (rate) *rate = r;
  return true;
}

// Sample sizes are rounded up to whole bytes and the sign that marks float is dropped: 20 bits
// take 3 bytes and -32 takes 4, so 1024 stereo samples of 20 bits are 6144 bytes. The product is
// formed in 64 bits so that the cap can work. Unusable audio gives 0, which tells WaitSampleTime
// to leave the end time alone.
INT VxRateTimerAudioBytes(const VX_AV_PROPS* props, LONG samples) {
  if (!props || samples <= 0 || !AudioUsable(props->audProps)) return 0;
  const LONGLONG bytes =
      static_cast<LONGLONG>(samples) * props->audProps.nChannels * ((std::abs(props->audProps.nBitsPerSample) + 7) / 8);
  return bytes > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<INT>(bytes);
}

VxRateTimer::VxRateTimer() {
  // Comes first because Reset takes this lock. Throwing here also means that the destructor does
  // not run and never deletes a section that was not set up.
  if (!InitializeCriticalSectionAndSpinCount(&m_cs, 0)) throw static_cast<HRESULT>(HRESULT_FROM_WIN32(GetLastError()));
  m_avgDelay.SetSize(16);
  Reset();
}

// No thread may still be waiting in the timer, because its event and its lock go away here.
VxRateTimer::~VxRateTimer() {
  if (m_hWaitEvent) CloseHandle(m_hWaitEvent);
  DeleteCriticalSection(&m_cs);
}

HANDLE VxRateTimer::WaitEvent() {
  // Created once, by the pacing thread; Reset only pulses an event that exists.
  if (!m_hWaitEvent) {
    // Manual-reset and initially unsignalled; since it is only pulsed, it never stays set. It is
    // created outside the lock, so the second test below closes the surplus handle if another
    // thread was quicker. If creation fails, the result is null and the callers wait without a
    // handle.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EnterCriticalSection(&m_cs);
    if (!m_hWaitEvent)
      m_hWaitEvent = event;
    else if (event)
      CloseHandle(event);
    LeaveCriticalSection(&m_cs);
  }
  return m_hWaitEvent;
}

// Returns the time since the last mark and moves the mark, so it may be called only once per trace
// line.
LONGLONG VxRateTimer::LogStep(LONGLONG now) {
  const LONGLONG step = now - m_clockOut.MarkGet();
  m_clockOut.MarkSet(now);
  return step;
}

void VxRateTimer::Reset() {
  CAutoCS lock(&m_cs);
  if (VxLogIsOpen()) VX_TRACE_AT(kSource, 0, kFnReset, u"VxRateTimer:Reset(%ws)\n", (LPCWSTR)TimeText(kResetClock));
  m_clockOut.TimeSet(kResetClock);
  m_timeCorrector.ResetTime(0);
  // Releases only threads that are waiting at this moment. As the lock is held, a released
  // WaitSampleTime stores its end time only after Reset has written its own values.
  if (m_hWaitEvent) PulseEvent(m_hWaitEvent);
  m_llSlotNext = -1;
  // No valid period equals 0, so the next slot call is certain to start a new grid.
  m_dblWaitPeriodRT = 0.0;
  m_llSlotOrigin = 0;
  m_llLastWaitEnd = kNoWaitEnd;
  m_avgDelay.Reset();
}

void VxRateTimer::GridStart(double period, LONGLONG now) {
  if (VxLogIsOpen()) {
    VX_TRACE_AT(kSource, 0, kFnSlot, u"(%08X) (Period:%s->%s) - RESET(Period Step:%ws) Idx:%I64d Offset:%s->%s",
                static_cast<DWORD>(reinterpret_cast<uintptr_t>(this)), (LPCWSTR)TimeText(VxRound(m_dblWaitPeriodRT)),
                (LPCWSTR)TimeText(VxRound(period)), (LPCWSTR)TimeText(now - m_clockOut.MarkGet()), m_llSlotNext,
                (LPCWSTR)TimeText(m_llSlotOrigin), (LPCWSTR)TimeText(now));
  }
  // The current call takes slot 0, so the next one due is slot 1, one period after `now`. Old
  // delays say nothing about a new period, hence the cleared average.
  m_llSlotNext = 1;
  m_llSlotOrigin = now;
  m_dblWaitPeriodRT = period;
  VX_ASSERT_TEXT_AT(kSource, m_dblWaitPeriodRT > 0.0, "m_dblWaitPeriodRT > 0.0");
  m_avgDelay.Reset();
  m_clockOut.MarkSet(now);
}

// Moves the grid's origin when the caller missed its slot or does not want to wait.
void VxRateTimer::GridReanchor(double period, LONGLONG now) {
  const LONGLONG elapsed = now - m_llSlotOrigin;
  const double due = static_cast<double>(m_llSlotNext) * period;
  const double delay = (static_cast<double>(elapsed) - due) / 10000.0;
  LONGLONG origin = now;
  // `delay` is in milliseconds, hence the factor. When off by less than a period, the origin lands
  // halfway between the due time and now, so half of the error is made up. With a 40 ms period,
  // slot 3 is due at 120 ms; arriving at 130 ms puts the origin at 125 ms and the next slot at 165
  // ms, 35 ms away. A larger error restarts the grid at `now`.
  if (std::fabs(delay) * 10000.0 < period) {
    origin = m_llSlotOrigin + VxRound((static_cast<double>(elapsed) + due) / 2.0);
    m_avgDelay.Add(delay);
  }
  if (VxLogIsOpen()) {
    WCHAR avg[128];
    m_avgDelay.StatStr(avg, false);
    VX_TRACE_AT(kSource, 0, kFnSlot,
                u"(%08X) (Period:%s Slot:%.3f/%I64d Time:%ws Next:%ws) - RESET(CALC Step:%ws) Idx:%I64d "
                u"Offset:%ws->%ws Delay:%.3f AVG:%ws",
                static_cast<DWORD>(reinterpret_cast<uintptr_t>(this)), (LPCWSTR)TimeText(VxRound(period)),
                static_cast<double>(elapsed) / period, m_llSlotNext, (LPCWSTR)TimeText(elapsed),
                (LPCWSTR)TimeText(VxRound(due)), (LPCWSTR)TimeText(LogStep(now)), m_llSlotNext,
                (LPCWSTR)TimeText(m_llSlotOrigin), (LPCWSTR)TimeText(origin), delay, (LPCWSTR)avg);
  }
  m_llSlotNext = 1;
  m_llSlotOrigin = origin;
}

void VxRateTimer::SlotWaitLogged(double period, LONGLONG slot, LONGLONG now, INT shown) {
  const LONGLONG elapsed = now - m_llSlotOrigin;
  // Measured from the grid's origin and not from the previous wait, so small wait errors do not
  // add up.
  const LONGLONG wait = VxRound(static_cast<double>(slot) * period) - elapsed;
  HANDLE event = WaitEvent();
  LONGLONG real = 0;
  DWORD result = static_cast<DWORD>(-1);
  if (wait > kMinSlotWait) result = m_clockWait.WaitUntil(event ? 1 : 0, &event, wait, &real, INFINITE);
  if (VxLogIsOpen()) {
    VX_TRACE_AT(kSource, 0, kFnSlot,
                u"(%08X) (Period:%s Slot:%.3f MaxStep:%d) - Time:%s (Step:%s) Slot:%I64d->%I64d (Skip:%d) "
                u"Wait:%s(%s)=%d",
                static_cast<DWORD>(reinterpret_cast<uintptr_t>(this)), (LPCWSTR)TimeText(VxRound(period)),
                static_cast<double>(elapsed) / period, shown, (LPCWSTR)TimeText(elapsed), (LPCWSTR)TimeText(LogStep(now)),
                m_llSlotNext, slot + 1, static_cast<INT>(slot - m_llSlotNext), (LPCWSTR)TimeText(wait),
                (LPCWSTR)TimeText(real - wait), static_cast<INT>(result));
  }
  // Advances even if the wait was skipped or cut short. After a Reset during the wait this value
  // does not matter, because the cleared period starts a new grid anyway.
  m_llSlotNext = slot + 1;
}

// S_OK means that the grid fits and the caller goes on to pace; S_FALSE means that a grid was just
// started and the call is finished.
HRESULT VxRateTimer::SlotGridFor(double period, LONGLONG now) {
  VX_ASSERT_TEXT_AT(kSource, period > 0, "_dblWaitPeriodRT > 0");
  // Written as a negation so that NaN is rejected too.
  if (!(period > 0)) return E_INVALIDARG;
  // An exact comparison: a period that differs in the last digit counts as a new frame rate and
  // restarts the grid. Callers have to pass a steady value.
  if (period == m_dblWaitPeriodRT) {
    VX_ASSERT_AT(kSource, m_dblWaitPeriodRT > 0);
    return m_dblWaitPeriodRT < 0 ? E_UNEXPECTED : S_OK;
  }
  // First call after Reset or a new frame rate: slot 0 starts now, nothing is waited.
  GridStart(period, now);
  return S_FALSE;
}

HRESULT VxRateTimer::_WaitTimeSlotEx(double period, INT maxStep) {
  const LONGLONG now = m_clockOut.TimeGet();
  if (const HRESULT hr = SlotGridFor(period, now); hr != S_OK) return hr;

  VX_ASSERT_AT(kSource, m_llSlotNext > 0);
  const LONGLONG elapsed = now - m_llSlotOrigin;
  const double position = static_cast<double>(elapsed) / period;
  // The first slot that has not begun: position 2.4 gives 3. If slot 3 is due, it is waited for;
  // if slot 2 is due, it has already begun and the grid is moved.
  const LONGLONG llWaitSlot = static_cast<LONGLONG>(position) + 1;

  if (llWaitSlot > m_llSlotNext) {
    // The slot to wait for has begun already: re-anchor instead of catching up.
    GridReanchor(period, now);
    return S_FALSE;
  }

  VX_ASSERT_AT(kSource, llWaitSlot + 1 >= m_llSlotNext);
  SlotWaitLogged(period, m_llSlotNext, now, maxStep);
  return S_OK;
}

HRESULT VxRateTimer::_WaitTimeSlotEx(double period, VxSlotMode mode) {
  const LONGLONG now = m_clockOut.TimeGet();
  if (const HRESULT hr = SlotGridFor(period, now); hr != S_OK) return hr;
  // Mode 0 never waits; each call just moves the grid to the present.
  if (mode.Value() == 0) {
    GridReanchor(period, now);
    return S_FALSE;
  }
  const double position = static_cast<double>(now - m_llSlotOrigin) / period;
  // The next slot not begun, no earlier than the due one; a count caps it.
  LONGLONG slot = std::max(m_llSlotNext, static_cast<LONGLONG>(std::floor(position)) + 1);
  // If slot 3 is due at position 5.4, the first slot not begun is 6. Mode 1 caps this at 3, which
  // has passed, so there is no wait; mode 2 caps it at 4, and a negative mode skips ahead and
  // waits for 6.
  if (mode.Value() >= 1) slot = std::min(slot, m_llSlotNext + mode.Value() - 1);
  SlotWaitLogged(period, slot, now, mode.Value());
  return S_OK;
}

HRESULT VxRateTimer::WaitTimeSlotFrame(IUnknown* frame, VxSlotMode mode) {
  CComQIPtr<IQvFrame> qvFrame(frame);
  if (!qvFrame) return E_INVALIDARG;
  VX_TIME time{};
  VX_AV_PROPS props{};
  LONG samples = 0;
  // Both records start zeroed, so a frame that fills in no times has length 0 and ends in
  // E_INVALIDARG below.
  qvFrame->QvTimeGet(&time);
  qvFrame->QvAVPropsGet(&props, &samples);
  const double length = static_cast<double>(time.rtEndTime) - static_cast<double>(time.rtStartTime);
  if (!(length > 0)) return E_INVALIDARG;
  return _WaitTimeSlotEx(FrameDurationNormalize(props.vidProps.dblRate, length), mode);
}

// Gives the place on the grid in periods, so 2.25 is a quarter into slot 2; -1 means that no grid
// has been started.
double VxRateTimer::SlotPositionGet() {
  if (!(m_dblWaitPeriodRT > 0)) return -1.0;
  return static_cast<double>(m_clockOut.TimeGet() - m_llSlotOrigin) / m_dblWaitPeriodRT;
}

HRESULT VxRateTimer::WaitFrameSlot(IUnknown* frame) {
  const double duration = FrameDurationGet(frame, nullptr, 0.0);
  if (!(duration > 0)) return E_INVALIDARG;
  // The plain int selects the overload that moves the grid when the caller is late, instead of
  // skipping slots.
  return _WaitTimeSlotEx(duration, -2);
}

HRESULT VxRateTimer::WaitSampleTime(const VX_AV_PROPS* props, const VX_TIME* time, HANDLE* waitHandle,
                                    INT audioBytes, LONGLONG maxWait) {
  VX_ASSERT_AT(kSource, time);
  if (!time) return E_INVALIDARG;
  VX_TIME in = *time;
  // Audio without an end time gets one from its size; 192000 bytes of 48 kHz stereo 16-bit sound
  // last one second. The length matters because it becomes the wait after the clock is re-set.
  if (props && audioBytes > 0 && in.rtStartTime == in.rtEndTime)
    in.rtEndTime = in.rtStartTime + AudBytesToTime(&props->audProps, audioBytes);
  VX_TIME corrected{};
  m_timeCorrector.CalcTimeEx(&corrected, props ? &props->vidProps : nullptr, &in, kCorrectorTolerance);
  const bool log = VxLogIsOpen();

  LONGLONG wait = 0;
  {
    // Covers the decision and the clock change together, but ends before the wait: Reset needs the
    // same lock to pulse the event, so holding it longer would make the wait impossible to
    // interrupt.
    CAutoCS lock(&m_cs);
    double buffer = 0, rate = 1.0;
    if (VxRateTimerSpeedUp(time->eFFlags, &buffer, &rate)) {
      // Applied before the clock is read. A frame without a report keeps the last rate.
      m_clockOut.RateSet(rate);
      if (log) VX_TRACE_AT(kSource, 0, kFnSample, u"Rate Speed-up:%.3f Buffer:%.3f", m_clockOut.RateGet(), buffer);
    }
    const LONGLONG clock = m_clockOut.TimeGet();
    wait = corrected.rtStartTime - clock;
    const LONGLONG gap = clock - m_llLastWaitEnd;
    // The gap is tested in both directions because setting the clock can also move it back. A
    // frame at 12.00 s with the clock at 11.96 s keeps the clock and waits 40 ms; a frame at 20 s
    // is 8 s ahead and re-sets it.
    const bool keep = wait >= kKeepBehind && wait <= kKeepAhead && gap <= kMaxGap && gap >= -kMaxGap;
    if (!keep) {
      // First frame after Reset, a jump in the stream or a stall: the clock follows the stream.
      if (log) {
        VX_TRACE_AT(kSource, 0, kFnSample,
                    u"VxRateTimer::WaitSampleTime(%s..%s) - RESET clock:%s (last:%ws) (Original:%ws Corr:%.5f ) "
                    u"(wait:%s)\n",
                    (LPCWSTR)TimeText(corrected.rtStartTime), (LPCWSTR)TimeText(corrected.rtEndTime),
                    (LPCWSTR)TimeText(clock), (LPCWSTR)TimeText(m_llLastWaitEnd), (LPCWSTR)TimeText(clock),
                    m_clockOut.RateGet(), (LPCWSTR)TimeText(clock - corrected.rtStartTime));
      }
      // Waiting for the frame's length lines up the next one: a 40 ms frame at 20 s sets the clock
      // to 20 s, and after the wait the frame at 20.04 s is due almost at once.
      m_clockOut.TimeSet(corrected.rtStartTime);
      wait = corrected.rtEndTime - corrected.rtStartTime;
      if (wait > kMaxResetWait) wait = kMaxResetWait;
    }
  }

  // A late frame returns at once with S_OK, which lets the caller catch up.
  if (wait > 0) {
    if (log) {
      VX_TRACE_AT(kSource, 0, kFnSample, u"VxRateTimer::WaitSampleTime(%s..%s) - WAIT clock:%s (Wait:%s Max:%s)\n",
                  (LPCWSTR)TimeText(corrected.rtStartTime), (LPCWSTR)TimeText(corrected.rtEndTime),
                  (LPCWSTR)TimeText(m_clockOut.TimeGet()), (LPCWSTR)TimeText(-wait), (LPCWSTR)TimeText(maxWait));
    }
    // A caller's handle takes the place of the timer's own event, so Reset cannot end such a wait;
    // the caller has to signal the handle.
    HANDLE handle = waitHandle && *waitHandle ? *waitHandle : WaitEvent();
    LONGLONG real = 0;
    const DWORD result = m_clockWait.WaitUntil(handle ? 1 : 0, &handle, wait, &real, INFINITE);
    if (log) {
      const LONGLONG clock = m_clockOut.TimeGet();
      VX_TRACE_AT(kSource, 0, kFnSample,
                  u"(%s..%s) - WAIT DONE clock:%s (Original:%ws Corr:%.5f) (wait:%s, Max:%s) res=%d real:%s",
                  (LPCWSTR)TimeText(corrected.rtStartTime), (LPCWSTR)TimeText(corrected.rtEndTime),
                  (LPCWSTR)TimeText(clock), (LPCWSTR)TimeText(clock), m_clockOut.RateGet(), (LPCWSTR)TimeText(wait),
                  (LPCWSTR)TimeText(maxWait), static_cast<INT>(result), (LPCWSTR)TimeText(real));
    }
  } else if (log) {
    const LONGLONG clock = m_clockOut.TimeGet();
    VX_TRACE_AT(kSource, 0, kFnSample, u"(%s..%s) - WAIT SKIP clock:%s (Original:%ws Corr:%.5f)  (wait:%s)\n",
                (LPCWSTR)TimeText(corrected.rtStartTime), (LPCWSTR)TimeText(corrected.rtEndTime),
                (LPCWSTR)TimeText(clock), (LPCWSTR)TimeText(clock), m_clockOut.RateGet(), (LPCWSTR)TimeText(-wait));
  }
  {
    // A Reset on another thread may release this wait and write the same state.
    CAutoCS lock(&m_cs);
    // Stored even when nothing was waited for, since the next call measures its gap from here: a
    // caller that stays away for 1.5 s of clock time gets a re-set clock.
    m_llLastWaitEnd = m_clockOut.TimeGet();
  }
  return S_OK;
}

HRESULT VxRateTimer::WaitFrame(IUnknown* frame, HANDLE* waitHandle) {
  CComQIPtr<IQvFrame> qpVxFrame(frame);
  VX_ASSERT_AT(kSource, qpVxFrame);
  if (!qpVxFrame) return E_POINTER;
  VX_AV_PROPS props{};
  LONG samples = 0;
  FrameInfoGet(&props, frame, &samples);
  VX_TIME time{};
  qpVxFrame->QvTimeGet(&time);
  // A frame without usable audio gives 0 bytes, so its own end time is kept.
  return WaitSampleTime(&props, &time, waitHandle, VxRateTimerAudioBytes(&props, samples), -1);
}
