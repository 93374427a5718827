// Clocks, FILETIME/SYSTEMTIME conversions and local time.
#include <atomic>
#include <ctime>

#include "system/SystemUtil.h"
#include "win/testhooks.h"
#include "win/time.h"

using namespace corvane::win::sys;

namespace {

constexpr int64_t kTicksPerMs = 10'000;
// With 100-ns ticks, a minute is 600,000,000 and a day 864,000,000,000. Both are signed 64-bit, so
// sums with negative offsets work.
constexpr int64_t kTicksPerMinute = 60 * kTicksPerSecond;
constexpr int64_t kTicksPerDay = 86'400 * kTicksPerSecond;
// Must agree with kUnixEpochTicks: 134774 days * 86400 s * 10,000,000 = 116444736000000000.
constexpr int64_t kDays1601To1970 = 134'774;
// From here on the top bit is set, and the value would turn negative in the signed arithmetic used
// throughout.
constexpr uint64_t kMaxFileTime = 0x8000000000000000ull;  // FILETIME values stop below this

// Nanoseconds are cut to whole 100-ns ticks. The starting point is the clock's own, so monotonic
// readings are good for differences, not for dates.
int64_t ClockTicks(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kTicksPerSecond + ts.tv_nsec / 100;
}

std::atomic<int64_t> g_systemTimeShift{0};  // see CorvaneTestSetSystemTimeShift

uint64_t NowTicks() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // A negative shift becomes a large unsigned number, and the wrapping addition then subtracts: a
  // shift of -1 gives one tick earlier.
  return TicksFromTimespec(ts) + static_cast<uint64_t>(g_systemTimeShift.load(std::memory_order_relaxed));
}

// ---- civil dates (proleptic Gregorian), days counted from 1970-01-01 ----
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are taken to start in March, so January and February belong to the year before and a
  // leap day falls at the very end.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are adjusted to round down, which keeps yoe
  // within 0..399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Days before a month, counted from March: for 1 May the index is 2 and (153 * 2 + 2) / 5 = 61,
  // March's 31 plus April's 30.
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 moves day 0 from 0000-03-01 to 1970-01-01.
  // Check: 1970-01-01 gives era 4 and doe 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil, with the same March-based years; the two must keep the same
// constants.
void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. For 1970-01-01 doe is 135080, and (135080 - 92
  // + 3 - 0) / 365 = 369, the year 1969 counted from March.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2);
}

unsigned WeekdayFromDays(int64_t days1970) {  // 0 = Sunday; 1970-01-01 was a Thursday
  // Days before 1970 can give a negative remainder: -5 gives -1, which becomes 6, a Saturday.
  const int64_t w = (days1970 + 4) % 7;
  return static_cast<unsigned>(w < 0 ? w + 7 : w);
}

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1..12, as it indexes the table; callers check it before they get here.
unsigned DaysInMonth(int64_t y, unsigned m) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

void TicksToSystemTime(uint64_t ticks, SYSTEMTIME* st) {
  // Split into whole days and a remainder within the day. A remainder of 3661 seconds becomes
  // 01:01:01 through the divisions below.
  const int64_t days = static_cast<int64_t>(ticks / kTicksPerDay);
  const int64_t rem = static_cast<int64_t>(ticks % kTicksPerDay);
  int64_t y = 0;
  unsigned m = 0, d = 0;
  CivilFromDays(days - kDays1601To1970, &y, &m, &d);
  st->wYear = static_cast<WORD>(y);
  st->wMonth = static_cast<WORD>(m);
  st->wDay = static_cast<WORD>(d);
  st->wDayOfWeek = static_cast<WORD>(WeekdayFromDays(days - kDays1601To1970));
  st->wHour = static_cast<WORD>(rem / (60 * kTicksPerMinute));
  st->wMinute = static_cast<WORD>(rem / kTicksPerMinute % 60);
  st->wSecond = static_cast<WORD>(rem / kTicksPerSecond % 60);
  st->wMilliseconds = static_cast<WORD>(rem / kTicksPerMs % 1000);
}

// Checks every field (the day of the week is ignored, as on Windows).
bool SystemTimeToTicks(const SYSTEMTIME& st, int64_t* ticks) {
  // The order of the tests matters: the month is proved valid before DaysInMonth uses it as an
  // index. On failure ticks is not written.
  if (st.wYear < 1601 || st.wYear > 30828 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
      st.wDay > DaysInMonth(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59 ||
      st.wMilliseconds > 999)
    return false;
  const int64_t days = DaysFromCivil(st.wYear, st.wMonth, st.wDay) + kDays1601To1970;
  const int64_t t = days * kTicksPerDay + st.wHour * 60 * kTicksPerMinute + st.wMinute * kTicksPerMinute +
                    st.wSecond * kTicksPerSecond + st.wMilliseconds * kTicksPerMs;
  if (static_cast<uint64_t>(t) >= kMaxFileTime) return false;
  *ticks = t;
  return true;
}

// Seconds east of UTC that the C library's zone (TZ) has at a UTC moment.
int64_t LibraryOffsetAt(int64_t utcTicks) {
  tzset();  // follow TZ changes
  const time_t t = static_cast<time_t>((utcTicks - kUnixEpochTicks) / kTicksPerSecond);
  tm local{};
  // A moment the library cannot convert counts as UTC. tm_gmtoff already includes daylight time
  // and is positive east of Greenwich.
  if (!localtime_r(&t, &local)) return 0;
  return local.tm_gmtoff;
}

// The local moment of a zone's transition rule in a year: the day-of-week form (wYear 0, wDay =
// week 1..5, 5 = the last) or a fixed month and day.
bool TransitionTicks(const SYSTEMTIME& rule, int64_t year, int64_t* ticks) {
  if (rule.wMonth < 1 || rule.wMonth > 12 || rule.wHour > 23 || rule.wMinute > 59) return false;
  const unsigned dim = DaysInMonth(year, rule.wMonth);
  unsigned day = rule.wDay;
  if (rule.wYear == 0) {
    if (rule.wDay < 1 || rule.wDay > 5 || rule.wDayOfWeek > 6) return false;
    const unsigned firstWeekday = WeekdayFromDays(DaysFromCivil(year, rule.wMonth, 1));
    // Finds the first such weekday, then adds weeks. Second Sunday of March 2024: the 1st is a
    // Friday (5), so 1 + 2 + 7 = 10. Week 5 can pass the month's end and is brought back: the last
    // Sunday of October 2024 starts as 34 and becomes 27.
    day = 1 + (rule.wDayOfWeek + 7 - firstWeekday) % 7 + (rule.wDay - 1) * 7u;
    while (day > dim) day -= 7;
  } else if (day < 1 || day > dim) {
    return false;
  }
  // In the fixed form too, the date is placed in the year asked for, not in the rule's own wYear.
  const int64_t days = DaysFromCivil(year, rule.wMonth, day) + kDays1601To1970;
  *ticks = days * kTicksPerDay + rule.wHour * 60 * kTicksPerMinute + rule.wMinute * kTicksPerMinute +
           rule.wSecond * kTicksPerSecond + rule.wMilliseconds * kTicksPerMs;
  return true;
}

// Seconds east of UTC for a zone given as Windows describes it.
int64_t ZoneOffsetAt(const TIME_ZONE_INFORMATION& zone, int64_t utcTicks) {
  // Bias runs opposite to the result: a zone one hour east has a bias of -60 minutes and an offset
  // of +3600 seconds, hence the minus signs on return.
  const int64_t standard = zone.Bias + zone.StandardBias;  // minutes; UTC = local + bias
  const int64_t daylight = zone.Bias + zone.DaylightBias;
  // A month of 0 marks a zone without daylight time.
  if (zone.StandardDate.wMonth == 0 || zone.DaylightDate.wMonth == 0) return -standard * 60;
  SYSTEMTIME local{};
  // The rules apply to a local year, which around New Year can differ from the UTC year, so the
  // year is read from local standard time.
  TicksToSystemTime(static_cast<uint64_t>(utcTicks - standard * kTicksPerMinute), &local);
  int64_t start = 0, end = 0;
  if (!TransitionTicks(zone.DaylightDate, local.wYear, &start) || !TransitionTicks(zone.StandardDate, local.wYear, &end))
    return -standard * 60;
  start += standard * kTicksPerMinute;  // daylight time starts at a moment of standard time
  end += daylight * kTicksPerMinute;    // and ends at a moment of daylight time
  // South of the equator daylight time spans New Year, so start comes after end and daylight is
  // everything outside [end, start). The starting moment belongs to the new period in both cases.
  const bool inDaylight = start < end ? (utcTicks >= start && utcTicks < end)    // northern
                                      : !(utcTicks >= end && utcTicks < start);  // southern
  return -(inDaylight ? daylight : standard) * 60;
}

// A null zone means the C library's own zone.
int64_t OffsetAt(const TIME_ZONE_INFORMATION* zone, int64_t utcTicks) {
  return zone ? ZoneOffsetAt(*zone, utcTicks) : LibraryOffsetAt(utcTicks);
}

// Filled in before it is published and not changed afterwards, so readers need no lock.
struct CounterHook {
  LONGLONG (*counter)(void*);
  void* context;
  const CounterHook* previous;  // every hook ever installed stays on this list
};
// Null selects the monotonic clock. The release store and acquire load make a hook's fields
// visible to a thread that sees its pointer.
std::atomic<const CounterHook*> g_counterHook{nullptr};
std::atomic<const CounterHook*> g_allHooks{nullptr};  // under the installing thread only

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

extern "C" {

void CorvaneTestSetPerformanceCounter(LONGLONG (*counter)(void* context), void* context) {
  // Earlier hooks stay allocated, kept on a list: a reader on another thread may still be using one.
  const CounterHook* hook = nullptr;
  if (counter) {
    hook = new CounterHook{counter, context, g_allHooks.load(std::memory_order_relaxed)};
    g_allHooks.store(hook, std::memory_order_relaxed);
  }
  // A null counter brings the real clock back; the list of earlier hooks is left alone.
  g_counterHook.store(hook, std::memory_order_release);
}

// Replaces the previous shift instead of adding to it. Only wall-clock readings move; the
// performance counter and tick counts do not.
void CorvaneTestSetSystemTimeShift(LONGLONG shift) { g_systemTimeShift.store(shift, std::memory_order_relaxed); }

BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
  if (!lpPerformanceCount) return Fail(ERROR_NOACCESS);
  const CounterHook* hook = g_counterHook.load(std::memory_order_acquire);
  // A hook must count in 100-ns ticks, because QueryPerformanceFrequency reports the same rate
  // whether one is installed or not.
  lpPerformanceCount->QuadPart = hook ? hook->counter(hook->context) : ClockTicks(CLOCK_MONOTONIC);
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
  if (!lpFrequency) return Fail(ERROR_NOACCESS);
  // Tied to the unit ClockTicks returns; changing one without the other would skew every measured
  // interval.
  lpFrequency->QuadPart = kTicksPerSecond;
  return TRUE;
}

// Based on the monotonic clock, so setting the system time does not disturb it, and the
// performance counter hook has no effect on it.
ULONGLONG GetTickCount64() { return static_cast<ULONGLONG>(ClockTicks(CLOCK_MONOTONIC) / kTicksPerMs); }
// Keeps the low 32 bits, so it starts again from 0 after 2^32 ms, about 49.7 days. Differences
// taken in unsigned 32-bit arithmetic survive one wrap.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime) {
  *lpSystemTimeAsFileTime = FileTimeFromTicks(NowTicks());
}

void GetSystemTimePreciseAsFileTime(LPFILETIME lpSystemTimeAsFileTime) {
  *lpSystemTimeAsFileTime = FileTimeFromTicks(NowTicks());
}

void GetSystemTime(LPSYSTEMTIME lpSystemTime) { TicksToSystemTime(NowTicks(), lpSystemTime); }

void GetLocalTime(LPSYSTEMTIME lpSystemTime) {
  // The offset is looked up for the shifted time, so a test shift across a daylight change also
  // changes the local offset.
  const int64_t now = static_cast<int64_t>(NowTicks());
  TicksToSystemTime(static_cast<uint64_t>(now + LibraryOffsetAt(now) * kTicksPerSecond), lpSystemTime);
}

BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime) {
  if (!lpFileTime || !lpSystemTime) return Fail(ERROR_INVALID_PARAMETER);
  const uint64_t ticks = TicksFromFileTime(*lpFileTime);
  // Checked before converting, since TicksToSystemTime has no way to report failure.
  if (ticks >= kMaxFileTime) return Fail(ERROR_INVALID_PARAMETER);
  TicksToSystemTime(ticks, lpSystemTime);
  return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime) {
  int64_t ticks = 0;
  if (!lpSystemTime || !lpFileTime || !SystemTimeToTicks(*lpSystemTime, &ticks)) return Fail(ERROR_INVALID_PARAMETER);
  *lpFileTime = FileTimeFromTicks(static_cast<uint64_t>(ticks));
  return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime) {
  if (!lpFileTime || !lpLocalFileTime) return Fail(ERROR_INVALID_PARAMETER);
  // Uses the offset in force now, not at the file's time, as Windows does: a summer time converted
  // in winter gets the winter offset.
  const int64_t bias = LibraryOffsetAt(static_cast<int64_t>(NowTicks())) * kTicksPerSecond;
  const int64_t local = static_cast<int64_t>(TicksFromFileTime(*lpFileTime)) + bias;
  // West of UTC, a time in the first hours of 1601 would fall before the epoch.
  if (local < 0) return Fail(ERROR_INVALID_PARAMETER);
  *lpLocalFileTime = FileTimeFromTicks(static_cast<uint64_t>(local));
  return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, LPFILETIME lpFileTime) {
  if (!lpFileTime || !lpLocalFileTime) return Fail(ERROR_INVALID_PARAMETER);
  // Uses the same present offset as FileTimeToLocalFileTime, so a round trip restores the value
  // unless the offset changes in between.
  const int64_t bias = LibraryOffsetAt(static_cast<int64_t>(NowTicks())) * kTicksPerSecond;
  const int64_t utc = static_cast<int64_t>(TicksFromFileTime(*lpLocalFileTime)) - bias;
  if (utc < 0) return Fail(ERROR_INVALID_PARAMETER);
  *lpFileTime = FileTimeFromTicks(static_cast<uint64_t>(utc));
  return TRUE;
}

BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* lpTimeZoneInformation,
                                     const SYSTEMTIME* lpUniversalTime, LPSYSTEMTIME lpLocalTime) {
  int64_t utc = 0;
  if (!lpUniversalTime || !lpLocalTime || !SystemTimeToTicks(*lpUniversalTime, &utc))
    return Fail(ERROR_INVALID_PARAMETER);
  const int64_t local = utc + OffsetAt(lpTimeZoneInformation, utc) * kTicksPerSecond;
  // The offset can push a valid UTC time out of range at either end, so the result is checked
  // again.
  if (local < 0 || static_cast<uint64_t>(local) >= kMaxFileTime) return Fail(ERROR_INVALID_PARAMETER);
  TicksToSystemTime(static_cast<uint64_t>(local), lpLocalTime);
  return TRUE;
}

BOOL TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* lpTimeZoneInformation,
                                     const SYSTEMTIME* lpLocalTime, LPSYSTEMTIME lpUniversalTime) {
  int64_t local = 0;
  if (!lpLocalTime || !lpUniversalTime || !SystemTimeToTicks(*lpLocalTime, &local))
    return Fail(ERROR_INVALID_PARAMETER);
  // The offset at the moment first guessed, then at the moment that gives.
  const int64_t guess = local - OffsetAt(lpTimeZoneInformation, local) * kTicksPerSecond;
  // Take bias 300, daylight bias -60 and daylight time from 02:00 on 10 March 2024. For 03:30
  // local, the first lookup is still standard time (-5 h) and guesses 08:30 UTC; at that moment
  // the offset is -4 h, giving the right 07:30 UTC.
  const int64_t utc = local - OffsetAt(lpTimeZoneInformation, guess) * kTicksPerSecond;
  if (utc < 0 || static_cast<uint64_t>(utc) >= kMaxFileTime) return Fail(ERROR_INVALID_PARAMETER);
  TicksToSystemTime(static_cast<uint64_t>(utc), lpUniversalTime);
  return TRUE;
}

LONG CompareFileTime(const FILETIME* lpFileTime1, const FILETIME* lpFileTime2) {
  // The halves are joined into one unsigned number first, so the high part decides and the low
  // part only breaks ties.
  const uint64_t a = TicksFromFileTime(*lpFileTime1);
  const uint64_t b = TicksFromFileTime(*lpFileTime2);
  return a < b ? -1 : (a > b ? 1 : 0);
}

}  // extern "C"
