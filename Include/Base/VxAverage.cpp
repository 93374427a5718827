/*
 * Keeps sliding windows of samples, derives averages, spreads and rates from them, and paces waits
 * with a waitable timer. Elapsed clock times feed one kind of window directly, while the rate
 * calculator fills two parallel windows with clock times and counter values and puts each usable
 * rate into its inherited window. Its rate lock is taken before the windows' own locks, so Update
 * can call Add and Average while holding it. The timer waits share one timer handle and the
 * clock's mark.
 */
#include "Base/VxAverage.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <new>
#include <string>

#include "Base/VxLog.h"
#include "Base/VxSynchro.h"
#include "win/text.h"

namespace {
constexpr const char* kSource = "Include\\Devices\\VxCounters";

// Appends `value` with three decimals, as "%.3f" writes it in the "C" locale (the statistics
// write these texts for every frame; the general formatter parses its format and renders each
// number through the C library, several times the work).
void AppendFixed3(std::string& out, double value) {
  // 309 integer digits, a sign, the point and three decimals need 314 characters, so the
  // conversion cannot run out of room.
  char digits[352];  // the largest double in fixed notation with three decimals
  const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 3);
  out.append(digits, r.ptr);
}
}  // namespace

// ---- VxAverageCalc ----

VxAverageCalc::VxAverageCalc(INT size) { SetSize(size); }

VxAverageCalc::~VxAverageCalc() { delete[] m_pRTTimes; }

void VxAverageCalc::SetSize(INT size) {
  if (size < 2) size = 1;
  CSRWGuard guard(&m_srwLock, true);
  if (size == m_nMaxFrames) return;
  delete[] m_pRTTimes;
  m_pRTTimes = nullptr;
  m_nMaxFrames = -1;
  m_nCurIndex = -1;
  // A size that cannot be allocated leaves the calculator unsized: it then reports and answers
  // neutral values.
  if (size >= (1 << 30)) throw std::bad_alloc();
  // Accepted sizes end at 2^30 - 1, which keeps m_nMaxFrames * 2 at 2147483646 or less, within
  // INT.
  m_nMaxFrames = size;
}

bool VxAverageCalc::BufferLocked() {
  if (!m_pRTTimes && m_nMaxFrames > 0) m_pRTTimes = new (std::nothrow) double[static_cast<size_t>(m_nMaxFrames) * 2];
  return m_pRTTimes != nullptr;
}

DWORD VxAverageCalc::Add(double value) {
  CSRWGuard guard(&m_srwLock, true);
  if (!BufferLocked()) {
    // The exclusive lock is let go first, so the report does not run under it.
    guard.Release();
    VX_ASSERT_TEXT_AT(kSource, false, "m_pRTTimes");
    return 0xFFFFFFFFu;
  }
  // With size 4 the buffer holds indices 0 to 7. The ninth sample reaches index 8, so samples 4 to
  // 7 move to 0 to 3, the new one lands at 4 and the result is 5.
  ++m_nCurIndex;
  if (m_nCurIndex >= m_nMaxFrames * 2) {
    // Slide: the newest half moves to the front, the new sample follows it.
    for (INT i = 0; i < m_nMaxFrames; ++i) m_pRTTimes[i] = m_pRTTimes[m_nMaxFrames + i];
    m_nCurIndex = m_nMaxFrames;
  }
  VX_ASSERT_AT(kSource, 0 <= m_nCurIndex && m_nCurIndex < m_nMaxFrames * 2);
  m_pRTTimes[m_nCurIndex] = value;
  return static_cast<DWORD>((m_nCurIndex < m_nMaxFrames ? m_nCurIndex : m_nMaxFrames) + 1);
}

void VxAverageCalc::Reset() {
  CSRWGuard guard(&m_srwLock, true);
  // Only the index goes back; the buffer stays allocated for the next samples.
  m_nCurIndex = -1;
}

INT VxAverageCalc::WindowLocked(INT* start) const {
  if (!m_pRTTimes || m_nCurIndex < 0) {
    *start = 0;
    return 0;
  }
  *start = m_nCurIndex > m_nMaxFrames ? m_nCurIndex - m_nMaxFrames : 0;
  // With size 4 and newest index 6 the window starts at 2 and holds 5 samples, the same count Add
  // returned.
  return m_nCurIndex - *start + 1;
}

INT VxAverageCalc::StatLocked(double* mean, double* stdDev, double* min, double* max) const {
  INT start = 0;
  const INT n = WindowLocked(&start);
  // The outputs stay untouched here; StatStr relies on this to print its initial zeros for an
  // empty window.
  if (n == 0) return -1;
  const double* v = m_pRTTimes + start;
  double sum = 0, lo = v[0], hi = v[0];
  for (INT i = 0; i < n; ++i) {
    sum += v[i];
    lo = v[i] < lo ? v[i] : lo;
    hi = v[i] > hi ? v[i] : hi;
  }
  const double average = sum / n;
  double deviation = 0;
  if (n > 1) {
    // Sample deviation, summed about the mean: the same figure as n*Sum(v^2) - Sum(v)^2 without
    // losing the digits of large samples such as clock times.
    double squares = 0;
    for (INT i = 0; i < n; ++i) squares += (v[i] - average) * (v[i] - average);
    // Samples 2, 4 and 6 have mean 4 and squares summing to 8; divided by n - 1 = 2 that gives a
    // deviation of 2.
    deviation = std::sqrt(squares > 0 ? squares / (n - 1) : 0.0);
  }
  if (mean) *mean = average;
  if (stdDev) *stdDev = deviation;
  if (min) *min = lo;
  if (max) *max = hi;
  return n;
}

double VxAverageCalc::Average() const {
  if (!Sized()) {
    VX_ASSERT_TEXT_AT(kSource, false, "m_pRTTimes");
    return 0;
  }
  CSRWGuard guard(&m_srwLock, false);
  INT start = 0;
  const INT n = WindowLocked(&start);
  if (n == 0) return 0;
  if (n == 1) return m_pRTTimes[start];
  double sum = 0;
  for (INT i = 0; i < n; ++i) sum += m_pRTTimes[start + i];
  return sum / n;
}

double VxAverageCalc::RateFromAverage() const {
  INT n = 0;
  {
    CSRWGuard guard(&m_srwLock, false);
    INT start = 0;
    n = WindowLocked(&start);
  }
  if (n == 0) return 0;
  // Average takes the shared lock itself, so the guard above must have ended: slim locks are not
  // recursive. If the window is emptied in between, Average gives 0 and so does the rate.
  const double average = Average();
  return average != 0 ? 10000000.0 / average : 0.0;  // no infinite rate from zero intervals
}

DWORD VxAverageCalc::FirstLast(double* first, double* last) const {
  CSRWGuard guard(&m_srwLock, false);
  INT start = 0;
  const INT n = WindowLocked(&start);
  if (n == 0) return 0;
  if (first) *first = m_pRTTimes[start];
  if (last) *last = m_pRTTimes[m_nCurIndex];
  return static_cast<DWORD>(n);
}

INT VxAverageCalc::Stat(double* mean, double* stdDev, double* min, double* max) const {
  if (!Sized()) {
    VX_ASSERT_TEXT_AT(kSource, false, "m_pRTTimes");
    return -1;
  }
  CSRWGuard guard(&m_srwLock, false);
  return StatLocked(mean, stdDev, min, max);
}

void VxAverageCalc::StatGet(VxAverageStat* stat) const {
  if (!stat) return;
  *stat = VxAverageStat{};
  stat->nCount = Stat(&stat->dblMean, &stat->dblStdDev, &stat->dblMin, &stat->dblMax);
}

LPWSTR VxAverageCalc::StatStr(LPWSTR _pszDebug, size_t size, bool time) const {
  if (!_pszDebug || size == 0) {
    VX_ASSERT_AT(kSource, _pszDebug);
    return _pszDebug;
  }
  double mean = 0, deviation = 0, min = 0, max = 0;
  if (!Sized()) {
    VX_ASSERT_TEXT_AT(kSource, false, "m_pRTTimes");
  } else {
    CSRWGuard guard(&m_srwLock, false);
    StatLocked(&mean, &deviation, &min, &max);
  }
  // "Avg:%.03f (%.3f fps) Min:%.03f Max:%.03f Jitter:%.03f (msec)" or "Avg:%.03f Min:%.03f Max:%.03f
  // Jitter:%.03f", cut to the buffer.
  const double scale = time ? 10000.0 : 1.0;
  // The text is built from local copies after the lock is released. With time set, a mean of
  // 333667 prints as "Avg:33.367 (29.970 fps)".
  std::string text = "Avg:";
  AppendFixed3(text, mean / scale);
  if (time) {
    text += " (";
    AppendFixed3(text, mean > 0 ? 10000000.0 / mean : 0.0);
    text += " fps)";
  }
  text += " Min:";
  AppendFixed3(text, min / scale);
  text += " Max:";
  AppendFixed3(text, max / scale);
  text += " Jitter:";
  AppendFixed3(text, deviation / scale);
  if (time) text += " (msec)";
  // One place is kept for the terminator, so a buffer of size 1 receives an empty string.
  const size_t length = std::min(text.size(), size - 1);
  for (size_t i = 0; i < length; ++i) _pszDebug[i] = static_cast<WCHAR>(text[i]);
  _pszDebug[length] = 0;
  return _pszDebug;
}

// ---- VxAverageTime ----

LONGLONG VxAverageTime::OnTime(double divisor) {
  const LONGLONG d = m_clock.TimeFromMark(true);
  if (divisor == 0) divisor = 1;
  // For 1200000 elapsed and a divisor of 3, the window gets 400000 while the caller gets 1200000.
  Add(static_cast<double>(d) / divisor);
  return d;
}

LONGLONG VxAverageTime::Lap() { return m_clock.TimeFromMark(true); }

HRESULT VxAverageTimeCreate(VxAverageTime** ppAverage) {
  if (!ppAverage) return E_POINTER;
  *ppAverage = new (std::nothrow) VxAverageTime(30);
  if (!*ppAverage) return E_OUTOFMEMORY;
  (*ppAverage)->AddRef();
  return S_OK;
}

// ---- VxRateCalculator ----

VxRateCalculator::VxRateCalculator() : VxAverageCalc(8) {}

double VxRateCalculator::Update(LONGLONG value, LONGLONG* total, LONGLONG* time) {
  CSRWGuard guard(&m_srwLockRate, true);
  LONGLONG sum = 0;
  if (m_nMode != 1) {
    if (m_llCounter == VX_TIME_NONE) {
      m_clock.TimeSet(0);  // the first increment only starts the measurement
    } else {
      // Added as unsigned, so an overflowing counter wraps instead of being undefined. Increments
      // 5, 10 and 20 give totals 0, 10 and 30, as the first one is not counted.
      sum = static_cast<LONGLONG>(static_cast<ULONGLONG>(m_llCounter) + static_cast<ULONGLONG>(value));
    }
  } else {
    sum = value;
    // Values 100, 200, 50 empty both windows at 50, and the measurement starts again from that
    // value at clock time 0. An equal value is no restart.
    if (value < m_llCounter) {  // the source restarted
      m_times.Reset();
      m_values.Reset();
      m_clock.TimeSet(0);
    }
  }
  m_llCounter = sum;
  const LONGLONG now = m_clock.TimeGet();
  // Both windows have the same size and are filled as a pair under the rate lock, so their oldest
  // and newest entries belong to the same updates.
  m_times.Add(static_cast<double>(now));
  m_values.Add(static_cast<double>(m_llCounter));
  if (total) *total = m_llCounter;
  if (time) *time = now;
  const double rate = Rate();
  // Negative results, including the -1 for too few samples, are kept out of the window; the
  // returned average then rests on earlier rates.
  if (rate >= 0) Add(rate);
  return Average();
}

// Must not take the rate lock: Update calls it while holding that lock exclusively and would
// deadlock.
double VxRateCalculator::Rate() const {
  double firstTime = 0, lastTime = 0, firstValue = 0, lastValue = 0;
  const DWORD nTime = m_times.FirstLast(&firstTime, &lastTime);
  const DWORD nValues = m_values.FirstLast(&firstValue, &lastValue);
  VX_ASSERT_AT(kSource, nTime == nValues);
  if (nTime < 2 || nValues < 2 || firstTime == lastTime) return -1;
  const LONGLONG dt = VxTrunc(lastTime) - VxTrunc(firstTime);
  const LONGLONG dv = VxTrunc(lastValue) - VxTrunc(firstValue);
  if (dt == 0) return -1;
  // A rise of 24000 over 5000000 units (half a second) gives 48000 per second.
  return static_cast<double>(dv) * 10000000.0 / static_cast<double>(dt);
}

// Hides the base Reset, which is not virtual: a call through VxAverageCalc empties the window of
// rates instead.
void VxRateCalculator::Reset() {
  CSRWGuard guard(&m_srwLockRate, true);
  m_times.Reset();
  m_values.Reset();
  m_llCounter = VX_TIME_NONE;
  m_clock.TimeSet(0);
}

// ---- VzUzaroTimer ----

namespace {
PFN_VxTimerWait g_pfnWait = nullptr;
void* g_pWaitContext = nullptr;

DWORD TimerWait(DWORD count, const HANDLE* handles, DWORD timeoutMs) {
  if (PFN_VxTimerWait wait = g_pfnWait) return wait(g_pWaitContext, count, handles, timeoutMs);
  return WaitForMultipleObjects(count, handles, FALSE, timeoutMs);
}

// Twice the duration plus a second, in milliseconds; never INFINITE.
DWORD TimerTimeout(LONGLONG duration) {
  const LONGLONG ms = (duration / 10000) * 2 + 1000;
  // This is only a fallback behind the timer: 400000 (40 ms) gives 1080 ms. The cap matters
  // because INFINITE would remove the limit.
  return ms >= static_cast<LONGLONG>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
}
}  // namespace

void VzUzaroTimerTestSetWait(PFN_VxTimerWait wait, void* context) {
  g_pWaitContext = context;
  g_pfnWait = wait;
}

// A failed creation is not final, since TimerArm tries again before each use.
VzUzaroTimer::VzUzaroTimer() { m_hTimer = CreateWaitableTimerW(nullptr, TRUE, nullptr); }

VzUzaroTimer::~VzUzaroTimer() {
  if (m_hTimer) CloseHandle(m_hTimer);
}

bool VzUzaroTimer::TimerArm(LONGLONG duration) {
  if (!m_hTimer) m_hTimer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
  if (!m_hTimer) return false;
  LARGE_INTEGER due{};
  // A negative due time counts from now, whereas a positive one would be an absolute date; both
  // callers therefore pass only durations above 0.
  due.QuadPart = -duration;  // relative
  return SetWaitableTimer(m_hTimer, &due, 0, nullptr, nullptr, FALSE) != FALSE;
}

HRESULT VzUzaroTimer::Sleep(LONGLONG duration, LONGLONG* elapsed) {
  if (duration <= 0) {
    if (elapsed) *elapsed = -1;
    return S_FALSE;
  }
  MarkSet(TimeGet());
  // A timer that cannot be armed leaves this value, so it ends in the same ERROR_TIMEOUT result as
  // a wait that ran out.
  DWORD result = WAIT_FAILED;
  if (TimerArm(duration)) result = TimerWait(1, &m_hTimer, TimerTimeout(duration));
  if (elapsed) *elapsed = TimeGet() - MarkGet();
  return result == WAIT_OBJECT_0 ? S_OK : HRESULT_FROM_WIN32(ERROR_TIMEOUT);
}

DWORD VzUzaroTimer::WaitUntil(DWORD count, const HANDLE* handles, LONGLONG duration, LONGLONG* elapsed,
                              DWORD timeoutMs) {
  MarkSet(TimeGet());
  DWORD result = WAIT_FAILED;
  if (duration > 0) {
    // One of the MAXIMUM_WAIT_OBJECTS places is needed for the timer. Null handles are accepted
    // when count is 0, which waits on the timer alone.
    if (count >= MAXIMUM_WAIT_OBJECTS || (count > 0 && !handles)) {
      SetLastError(ERROR_INVALID_PARAMETER);
    } else if (TimerArm(duration)) {
      HANDLE all[MAXIMUM_WAIT_OBJECTS];
      for (DWORD i = 0; i < count; ++i) all[i] = handles[i];
      // Placed last, the timer leaves the caller's indices unchanged, and a handle signaled at the
      // same moment wins because the lowest index is reported.
      all[count] = m_hTimer;
      result = TimerWait(count + 1, all, TimerTimeout(duration));
      // With 2 handles the timer has index 2, which is no handle of the caller's.
      if (result == WAIT_OBJECT_0 + count) result = WAIT_TIMEOUT;  // the duration passed
    }
  } else {
    // The timer is not involved here, so the caller's array is passed on directly and may use all
    // the places.
    result = TimerWait(count, handles, duration < 0 ? timeoutMs : 0);
  }
  if (elapsed) *elapsed = TimeGet() - MarkGet();
  return result;
}
