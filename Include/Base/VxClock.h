// Media time of the core: 100-ns units as signed 64-bit values. The clock over the performance
// counter, snapping of frame durations to the standard rates, frame times, dates and the text form
// of times that every log line uses.
#pragma once
#include <atomic>

#include "Base/VxAutoObj.h"
#include "TypeLib/Quorvel.h"
#include "atlbase.h"

// A missing time and an infinite one.
inline constexpr LONGLONG VX_TIME_NONE = static_cast<LONGLONG>(0x8000000000000000ull);
inline constexpr LONGLONG VX_TIME_INFINITE = 0x7FFFFFFFFFFFFFFFll;
// 100-ns units per second and per millisecond.
inline constexpr LONGLONG VX_TIME_SECOND = 10000000;
inline constexpr LONGLONG VX_TIME_MS = 10000;

// Rounds half away from zero, saturating at the ends of the 64-bit range (NaN gives 0).
LONGLONG VxRound(double value);
// Truncates towards zero, saturating like VxRound.
LONGLONG VxTrunc(double value);
// round(a * b / c), half away from zero, without intermediate overflow; 0 when c is 0.
LONGLONG VxMulDivRound(LONGLONG a, LONGLONG b, LONGLONG c);

// The seconds a time from outside may have, either way: what every time unit of the objects holds
// (100-ns units far more, a count of frames in 32 bits up to 214 frames a second). About 115 days.
inline constexpr double VX_SECONDS_MAX = 1e7;
// Whether `seconds` is a finite number within -VX_SECONDS_MAX .. VX_SECONDS_MAX.
bool VxSecondsHeld(double seconds);
// `seconds` held to -VX_SECONDS_MAX .. VX_SECONDS_MAX (NaN gives 0): how a time that a document
// gives is taken, so that the sums of a list's times stay far inside 64 bits of 100-ns units.
double VxSecondsHold(double seconds);
// Seconds in 100-ns units: VxRound of seconds x 10^7, so saturating at the ends of the 64-bit
// range (NaN gives 0).
LONGLONG VxSecondsToTime(double seconds);
// Sums and differences of times that saturate at VX_TIME_INFINITE and VX_TIME_NONE instead of
// overflowing (times from outside are not trusted). A saturated operand stays saturated: an end
// plus or minus any time is that end, a time plus an end is the end, a time minus an end is the
// other end, and of two ends the first operand's wins. A sum that reached an end thus keeps it
// whatever is added or taken after.
LONGLONG VxTimeAdd(LONGLONG a, LONGLONG b);
LONGLONG VxTimeSub(LONGLONG a, LONGLONG b);

// Clock in 100-ns units over the performance counter. Reads never repeat and never go back; the
// speed can be changed (RateSet) without a step in the time. Reference-counted, and also embedded
// by value in its owners.
class VzUzaro : public AutoObjBase<VzUzaro, IUnknown> {
 public:
  VzUzaro();
  ~VzUzaro() override;

  LONGLONG TimeGet();
  // The clock reads `time` now and runs on from there.
  void TimeSet(LONGLONG time);
  // Current time minus the mark; with `reset` the mark becomes the current time.
  LONGLONG TimeFromMark(bool reset = false, LONGLONG* current = nullptr);
  LONGLONG TimeToCounter(LONGLONG time) const;
  LONGLONG CounterToRefTime(LONGLONG ticks) const;
  // Counter ticks since the origin, strictly increasing.
  LONGLONG CounterGet();
  // Counter ticks since the origin mapped to clock ticks at `rate`.
  LONGLONG CounterToTime(LONGLONG ticks, double rate);
  // Changes the speed (0 or less = normal) keeping the time continuous. Returns the current rate
  // when nothing had to be re-based, else 0.0.
  double RateSet(double rate);
  double RateGet() const { return m_dblRate.load(std::memory_order_relaxed); }

  LONGLONG MarkGet() const { return m_llMark.load(std::memory_order_relaxed); }
  void MarkSet(LONGLONG mark) { m_llMark.store(mark, std::memory_order_relaxed); }
  // The time since the mark; the mark becomes the current time.
  LONGLONG MarkStep() { return TimeFromMark(true); }
  // While not VX_TIME_NONE, TimeGet returns this time.
  void FixedTimeSet(LONGLONG time) { m_llFixed.store(time, std::memory_order_relaxed); }

 private:
  LONGLONG NextCounter();
  CRITICAL_SECTION* RateLock();
  CRITICAL_SECTION* RateLockIfRebased() const;
  LONGLONG MapLocked(LONGLONG ticks, double rate) const;

  LONGLONG m_llFrequency = 0;
  std::atomic<LONGLONG> m_llOrigin{0};
  LONGLONG m_llRebasePoint = -1;  // counter ticks since the origin at the last re-base
  LONGLONG m_llRebaseBase = 0;    // clock ticks at that point
  std::atomic<bool> m_bRebased{false};  // a re-base point is set (RateSet or TimeSet)
  std::atomic<double> m_dblRate{0.0};
  std::atomic<LONGLONG> m_llLastCounter{-1};
  std::atomic<LONGLONG> m_llMark{0};
  std::atomic<LONGLONG> m_llFixed{VX_TIME_NONE};
  std::atomic<CRITICAL_SECTION*> m_pRateLock{nullptr};
};

// The module-wide clock (attribute time stamps and the like), created when the module loads.
VzUzaro& VzUzaroModule();

// ---- frame durations ----
// The standard durations: a rounded duration within a row's range snaps to its exact value.
double FrameDurationNormalize(double rate, double duration);
LONGLONG FrameDurationRound(double rate, LONGLONG duration);
double FrameDurationSnap(LONGLONG* duration, bool* matched = nullptr);
double FrameRateFromDuration(LONGLONG duration, bool snap, double defaultRate);
double VidPropsFrameDuration(const VX_VID_PROPS* props, double defaultDuration);
double FrameDurationGet(IUnknown* frame, double* rate = nullptr, double defaultRate = 0.0);
VX_TIME FrameTimeGet(IUnknown* frame, LONGLONG* duration = nullptr, double defaultRate = 0.0);

// ---- dates ----
// The system time as a file time (UTC, 100-ns units since 1601), and the same in local time.
LONGLONG FileTimeNow();
LONGLONG FileTimeLocalNow();
VX_DATETIME VxDateTimeFromSystemTime(const SYSTEMTIME* time);
// A file time before the year 1800 gives a time of day (year, month and day 0).
VX_DATETIME VxDateTimeFromFileTime(LONGLONG fileTime);

// ---- texts; each returns the buffer (null for a null buffer) ----
// "2024/03/01 12:00:05.250", or "12:00:05.250" without a day; milliseconds only when set.
LPCWSTR VxDateTimeToStr(const VX_DATETIME* time, LPWSTR buffer, size_t size);
// "2024-03-01 12:00:05.250", or "12:00:05.250" for year 0; milliseconds only when set.
LPCWSTR DateTimeToStr(const SYSTEMTIME* time, LPWSTR buffer, size_t size);
// Seconds with milliseconds and the 100-ns rest: "1.000", "0.016'6667", "-0.500"; "-" for no time
// and "*" for infinite.
LPCWSTR RefTimeToStr(LONGLONG time, LPWSTR buffer, size_t size);

template <size_t N>
LPCWSTR VxDateTimeToStr(const VX_DATETIME* time, WCHAR (&buffer)[N]) {
  return VxDateTimeToStr(time, buffer, N);
}
template <size_t N>
LPCWSTR DateTimeToStr(const SYSTEMTIME* time, WCHAR (&buffer)[N]) {
  return DateTimeToStr(time, buffer, N);
}
template <size_t N>
LPCWSTR RefTimeToStr(LONGLONG time, WCHAR (&buffer)[N]) {
  return RefTimeToStr(time, buffer, N);
}
