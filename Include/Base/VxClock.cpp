#include "Base/VxClock.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "win/modulestorage.h"

// ---- rounding ----

LONGLONG VxRound(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9.2233720368547758e18) return VX_TIME_INFINITE;
  if (value <= -9.2233720368547758e18) return VX_TIME_NONE;
  return static_cast<LONGLONG>(value >= 0 ? value + 0.5 : value - 0.5);
}

LONGLONG VxTrunc(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9.2233720368547758e18) return VX_TIME_INFINITE;
  if (value <= -9.2233720368547758e18) return VX_TIME_NONE;
  return static_cast<LONGLONG>(value);
}

LONGLONG VxMulDivRound(LONGLONG a, LONGLONG b, LONGLONG c) {
  if (c == 0) return 0;
  __int128 n = static_cast<__int128>(a) * b;
  const bool negative = (n < 0) != (c < 0);
  unsigned __int128 un = n < 0 ? -static_cast<unsigned __int128>(n) : static_cast<unsigned __int128>(n);
  const unsigned __int128 uc =
      c < 0 ? static_cast<unsigned __int128>(-static_cast<__int128>(c)) : static_cast<unsigned __int128>(c);
  unsigned __int128 q = un / uc;
  if ((un % uc) * 2 >= uc) ++q;  // half away from zero
  constexpr unsigned __int128 kMax = static_cast<unsigned __int128>(VX_TIME_INFINITE);
  if (negative) return q > kMax ? VX_TIME_NONE : -static_cast<LONGLONG>(q);
  return q > kMax ? VX_TIME_INFINITE : static_cast<LONGLONG>(q);
}

// ---- seconds ----

bool VxSecondsHeld(double seconds) { return seconds >= -VX_SECONDS_MAX && seconds <= VX_SECONDS_MAX; }

double VxSecondsHold(double seconds) {
  if (std::isnan(seconds)) return 0;
  return std::clamp(seconds, -VX_SECONDS_MAX, VX_SECONDS_MAX);
}

LONGLONG VxSecondsToTime(double seconds) { return VxRound(seconds * static_cast<double>(VX_TIME_SECOND)); }

namespace {
bool IsTimeEnd(LONGLONG time) { return time == VX_TIME_INFINITE || time == VX_TIME_NONE; }
}  // namespace

LONGLONG VxTimeAdd(LONGLONG a, LONGLONG b) {
  if (IsTimeEnd(a)) return a;
  if (IsTimeEnd(b)) return b;
  LONGLONG sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? VX_TIME_INFINITE : VX_TIME_NONE;
}

LONGLONG VxTimeSub(LONGLONG a, LONGLONG b) {
  if (IsTimeEnd(a)) return a;
  if (IsTimeEnd(b)) return b == VX_TIME_INFINITE ? VX_TIME_NONE : VX_TIME_INFINITE;
  LONGLONG difference = 0;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  return b < 0 ? VX_TIME_INFINITE : VX_TIME_NONE;
}

// ---- VzUzaro ----

namespace {
LONGLONG CounterRead() {
  LARGE_INTEGER value{};
  QueryPerformanceCounter(&value);
  return value.QuadPart;
}
}  // namespace

VzUzaro::VzUzaro() {
  LARGE_INTEGER frequency{};
  if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0) frequency.QuadPart = VX_TIME_SECOND;
  m_llFrequency = frequency.QuadPart;
  m_llOrigin.store(CounterRead(), std::memory_order_relaxed);
}

VzUzaro::~VzUzaro() {
  if (CRITICAL_SECTION* lock = m_pRateLock.load(std::memory_order_acquire)) {
    DeleteCriticalSection(lock);
    delete lock;
  }
}

LONGLONG VzUzaro::NextCounter() {
  const LONGLONG now = CounterRead();
  LONGLONG last = m_llLastCounter.load(std::memory_order_relaxed);
  for (;;) {
    const LONGLONG next = now > last ? now : last + 1;
    if (m_llLastCounter.compare_exchange_weak(last, next, std::memory_order_relaxed)) return next;
  }
}

CRITICAL_SECTION* VzUzaro::RateLock() {
  CRITICAL_SECTION* lock = m_pRateLock.load(std::memory_order_acquire);
  if (lock) return lock;
  auto* mine = new CRITICAL_SECTION;
  InitializeCriticalSection(mine);
  if (m_pRateLock.compare_exchange_strong(lock, mine, std::memory_order_acq_rel)) return mine;
  DeleteCriticalSection(mine);  // another thread installed its lock first
  delete mine;
  return lock;
}

// The rate lock, or null while the clock has never been re-based (its time is then the counter's).
// The lock is always created before the first re-base.
CRITICAL_SECTION* VzUzaro::RateLockIfRebased() const {
  CRITICAL_SECTION* lock = m_pRateLock.load(std::memory_order_acquire);
  if (lock) return lock;
  if (!m_bRebased.load(std::memory_order_acquire)) return nullptr;
  return m_pRateLock.load(std::memory_order_acquire);
}

// Once a re-base point is set the time runs on from it at the rate (1 for 0 or less), so that a
// re-base at time 0 or a return to normal speed does not step the time.
LONGLONG VzUzaro::MapLocked(LONGLONG ticks, double rate) const {
  if (!m_bRebased.load(std::memory_order_relaxed)) return ticks;
  const LONGLONG since = ticks - m_llRebasePoint;
  const LONGLONG scaled = rate > 0 ? VxRound(static_cast<double>(since) * rate) : since;
  return scaled + m_llRebaseBase;
}

LONGLONG VzUzaro::CounterToTime(LONGLONG ticks, double rate) {
  CRITICAL_SECTION* lock = RateLockIfRebased();
  if (!lock) return ticks;
  EnterCriticalSection(lock);
  const LONGLONG mapped = MapLocked(ticks, rate);
  LeaveCriticalSection(lock);
  return mapped;
}

LONGLONG VzUzaro::TimeGet() {
  const LONGLONG fixed = m_llFixed.load(std::memory_order_relaxed);
  if (fixed != VX_TIME_NONE) return fixed;
  CRITICAL_SECTION* lock = RateLockIfRebased();
  if (!lock) return VxMulDivRound(NextCounter() - m_llOrigin.load(std::memory_order_relaxed), VX_TIME_SECOND,
                                  m_llFrequency);
  EnterCriticalSection(lock);  // the origin and the re-base point move together
  const LONGLONG elapsed = NextCounter() - m_llOrigin.load(std::memory_order_relaxed);
  const LONGLONG mapped = MapLocked(elapsed, m_dblRate.load(std::memory_order_relaxed));
  LeaveCriticalSection(lock);
  return VxMulDivRound(mapped, VX_TIME_SECOND, m_llFrequency);
}

void VzUzaro::TimeSet(LONGLONG time) {
  CRITICAL_SECTION* lock = RateLock();
  EnterCriticalSection(lock);
  const LONGLONG counter = NextCounter();
  const LONGLONG base = TimeToCounter(time);
  m_llOrigin.store(counter - base, std::memory_order_relaxed);
  m_llMark.store(time, std::memory_order_relaxed);
  m_llRebasePoint = base;
  m_llRebaseBase = base;
  m_bRebased.store(true, std::memory_order_release);
  m_llFixed.store(VX_TIME_NONE, std::memory_order_relaxed);
  LeaveCriticalSection(lock);
}

LONGLONG VzUzaro::TimeFromMark(bool reset, LONGLONG* current) {
  const LONGLONG now = TimeGet();
  const LONGLONG diff = now - m_llMark.load(std::memory_order_relaxed);
  if (reset) m_llMark.store(now, std::memory_order_relaxed);
  if (current) *current = now;
  return diff;
}

LONGLONG VzUzaro::TimeToCounter(LONGLONG time) const { return VxMulDivRound(m_llFrequency, time, VX_TIME_SECOND); }

LONGLONG VzUzaro::CounterToRefTime(LONGLONG ticks) const {
  return VxMulDivRound(ticks, VX_TIME_SECOND, m_llFrequency);
}

LONGLONG VzUzaro::CounterGet() { return NextCounter() - m_llOrigin.load(std::memory_order_relaxed); }

double VzUzaro::RateSet(double rate) {
  CRITICAL_SECTION* lock = RateLock();
  EnterCriticalSection(lock);
  const double old = m_dblRate.load(std::memory_order_relaxed);
  double result = old;
  if (rate != old || !m_bRebased.load(std::memory_order_relaxed) || m_llRebaseBase == 0 || m_llRebasePoint == 0) {
    const LONGLONG elapsed = NextCounter() - m_llOrigin.load(std::memory_order_relaxed);
    m_llRebaseBase = MapLocked(elapsed, old);
    m_llRebasePoint = elapsed;
    m_bRebased.store(true, std::memory_order_release);
    result = 0.0;
  }
  m_dblRate.store(rate, std::memory_order_relaxed);
  LeaveCriticalSection(lock);
  return result;
}

VzUzaro& VzUzaroModule() {
  // Never destroyed: other threads and static destructors may still read it at exit.
  static corvane::win::ModuleStorage<VzUzaro> storage;
  static VzUzaro* clock = storage.Make();
  return *clock;
}

namespace {
// Starts the module clock when the module loads.
[[maybe_unused]] const VzUzaro& g_moduleClockAtLoad = VzUzaroModule();
}  // namespace

// ---- frame durations ----

namespace {

struct StandardDuration {
  LONGLONG from;
  LONGLONG to;
  double exact;
  LONGLONG rounded;
};

constexpr StandardDuration kStandardDurations[] = {
    {166600, 166700, 166666.66666666666, 166667},  // 60
    {166800, 166900, 166833.33333333334, 166833},  // 59.94
    {199950, 200050, 200000.0, 200000},            // 50
    {333300, 333400, 333333.3333333333, 333333},   // 30
    {333600, 333700, 333666.6666666667, 333667},   // 29.97
    {399950, 400050, 400000.0, 400000},            // 25
    {416600, 416700, 416666.6666666667, 416667},   // 24
    {417000, 417200, 417083.3333333333, 417083},   // 23.976
};

const StandardDuration* StandardFind(LONGLONG duration) {
  for (const auto& row : kStandardDurations)
    if (duration >= row.from && duration <= row.to) return &row;
  return nullptr;
}

}  // namespace

double FrameDurationNormalize(double rate, double duration) {
  if (rate > 0) duration = static_cast<double>(VX_TIME_SECOND) / std::fabs(rate);
  const StandardDuration* row = StandardFind(VxRound(duration));
  return row ? row->exact : duration;
}

LONGLONG FrameDurationRound(double rate, LONGLONG duration) {
  if (rate != 0) duration = VxRound(static_cast<double>(VX_TIME_SECOND) / std::fabs(rate));
  const StandardDuration* row = StandardFind(duration);
  return row ? row->rounded : duration;
}

double FrameDurationSnap(LONGLONG* duration, bool* matched) {
  const LONGLONG value = duration ? *duration : 0;
  const StandardDuration* row = value >= 0 ? StandardFind(value) : nullptr;  // negative never matches
  if (matched) *matched = row != nullptr;
  if (!row) return static_cast<double>(value);
  if (duration) *duration = row->rounded;
  return row->exact;
}

double FrameRateFromDuration(LONGLONG duration, bool snap, double defaultRate) {
  const double d = snap ? FrameDurationSnap(&duration) : static_cast<double>(duration);
  return d == 0 ? defaultRate : static_cast<double>(VX_TIME_SECOND) / std::fabs(d);
}

double VidPropsFrameDuration(const VX_VID_PROPS* props, double defaultDuration) {
  if (!props) return defaultDuration;
  const double d = FrameDurationNormalize(props->dblRate, 0);
  return d > 0 ? d : defaultDuration;
}

double FrameDurationGet(IUnknown* frame, double* rate, double defaultRate) {
  CComQIPtr<IQvFrame> qvFrame(frame);
  if (!qvFrame) {
    if (rate) *rate = defaultRate;
    return FrameDurationNormalize(defaultRate, 0);
  }
  VX_TIME time{};
  VX_AV_PROPS props{};
  LONG samples = 0;
  qvFrame->QvTimeGet(&time);
  qvFrame->QvAVPropsGet(&props, &samples);
  double d = static_cast<double>(time.rtEndTime) - static_cast<double>(time.rtStartTime);
  if (d <= 0 && props.audProps.nSamplesPerSec > 0)
    d = static_cast<double>(samples) * VX_TIME_SECOND / props.audProps.nSamplesPerSec;
  double result = FrameDurationNormalize(props.vidProps.dblRate, d);
  if (result <= 0) result = VX_TIME_SECOND / (defaultRate > 0 ? defaultRate : 25.0);
  if (rate) *rate = VX_TIME_SECOND / result;
  return result;
}

VX_TIME FrameTimeGet(IUnknown* frame, LONGLONG* duration, double defaultRate) {
  VX_TIME time{};
  CComQIPtr<IQvFrame> qvFrame(frame);
  if (qvFrame) qvFrame->QvTimeGet(&time);
  if (duration) {
    const __int128 length = static_cast<__int128>(time.rtEndTime) - time.rtStartTime;
    if (length > VX_TIME_MS)
      *duration = length > VX_TIME_INFINITE ? VX_TIME_INFINITE : static_cast<LONGLONG>(length);
    else
      *duration = VxTrunc(FrameDurationGet(frame, nullptr, defaultRate) + 0.5);
  }
  return time;
}

// ---- dates ----

LONGLONG FileTimeNow() {
  FILETIME ft{};
  GetSystemTimeAsFileTime(&ft);
  return static_cast<LONGLONG>((static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

LONGLONG FileTimeLocalNow() {
  FILETIME ft{}, local{};
  GetSystemTimeAsFileTime(&ft);
  if (!FileTimeToLocalFileTime(&ft, &local)) local = ft;
  return static_cast<LONGLONG>((static_cast<ULONGLONG>(local.dwHighDateTime) << 32) | local.dwLowDateTime);
}

VX_DATETIME VxDateTimeFromSystemTime(const SYSTEMTIME* time) {
  VX_DATETIME dt{};
  if (!time) return dt;
  dt.nYear = time->wYear;
  dt.nMonth = time->wMonth;
  dt.nDay = time->wDay;
  dt.nHour = time->wHour;
  dt.nMinute = time->wMinute;
  dt.nSecond = time->wSecond;
  dt.nMilliseconds = time->wMilliseconds;
  return dt;
}

VX_DATETIME VxDateTimeFromFileTime(LONGLONG fileTime) {
  FILETIME ft{static_cast<DWORD>(static_cast<ULONGLONG>(fileTime)),
              static_cast<DWORD>(static_cast<ULONGLONG>(fileTime) >> 32)};
  SYSTEMTIME st{};
  const bool converted = FileTimeToSystemTime(&ft, &st) != FALSE;
  if (!converted) st = SYSTEMTIME{};
  VX_DATETIME dt = VxDateTimeFromSystemTime(&st);
  if (!converted || st.wYear < 1800) dt.nYear = dt.nMonth = dt.nDay = 0;
  return dt;
}

// ---- texts ----

LPCWSTR VxDateTimeToStr(const VX_DATETIME* time, LPWSTR buffer, size_t size) {
  if (!buffer || size == 0) return nullptr;
  const VX_DATETIME t = time ? *time : VX_DATETIME{};
  if (t.nDay > 0) {
    if (t.nMilliseconds > 0)
      swprintf_s(buffer, size, u"%04d/%02d/%02d %02d:%02d:%02d.%03d", t.nYear, t.nMonth, t.nDay, t.nHour, t.nMinute,
                 t.nSecond, t.nMilliseconds);
    else
      swprintf_s(buffer, size, u"%04d/%02d/%02d %02d:%02d:%02d", t.nYear, t.nMonth, t.nDay, t.nHour, t.nMinute,
                 t.nSecond);
  } else if (t.nMilliseconds > 0) {
    swprintf_s(buffer, size, u"%02d:%02d:%02d.%03d", t.nHour, t.nMinute, t.nSecond, t.nMilliseconds);
  } else {
    swprintf_s(buffer, size, u"%02d:%02d:%02d", t.nHour, t.nMinute, t.nSecond);
  }
  return buffer;
}

LPCWSTR DateTimeToStr(const SYSTEMTIME* time, LPWSTR buffer, size_t size) {
  if (!buffer || size == 0) return nullptr;
  const SYSTEMTIME t = time ? *time : SYSTEMTIME{};
  const int ms = t.wMilliseconds;
  if (t.wYear != 0) {
    if (ms != 0)
      swprintf_s(buffer, size, u"%04d-%02d-%02d %02d:%02d:%02d.%03d", int{t.wYear}, int{t.wMonth}, int{t.wDay},
                 int{t.wHour}, int{t.wMinute}, int{t.wSecond}, ms);
    else
      swprintf_s(buffer, size, u"%04d-%02d-%02d %02d:%02d:%02d", int{t.wYear}, int{t.wMonth}, int{t.wDay},
                 int{t.wHour}, int{t.wMinute}, int{t.wSecond});
  } else if (ms != 0) {
    swprintf_s(buffer, size, u"%02d:%02d:%02d.%03d", int{t.wHour}, int{t.wMinute}, int{t.wSecond}, ms);
  } else {
    swprintf_s(buffer, size, u"%02d:%02d:%02d", int{t.wHour}, int{t.wMinute}, int{t.wSecond});
  }
  return buffer;
}

LPCWSTR RefTimeToStr(LONGLONG time, LPWSTR buffer, size_t size) {
  if (!buffer || size == 0) return nullptr;
  if (time == VX_TIME_INFINITE) {
    swprintf_s(buffer, size, u"*");
    return buffer;
  }
  if (time == VX_TIME_NONE) {
    swprintf_s(buffer, size, u"-");
    return buffer;
  }
  const UINT sub = static_cast<UINT>(std::llabs(time % VX_TIME_MS));
  const UINT ms = static_cast<UINT>(std::llabs((time / VX_TIME_MS) % 1000));
  const LONGLONG s = time / VX_TIME_SECOND;
  const LONGLONG g = s / 1000000000;
  const LONGLONG rest = s - g * 1000000000;
  if (g != 0) {
    const UINT absRest = static_cast<UINT>(std::llabs(rest));
    if (sub != 0)
      swprintf_s(buffer, size, u"%d%09u.%03u'%04u", static_cast<INT>(g), absRest, ms, sub);
    else
      swprintf_s(buffer, size, u"%d%09u.%03u", static_cast<INT>(g), absRest, ms);
  } else if (time < 0 && rest == 0) {  // between -1 s and 0: the sign has no digit of its own
    if (sub != 0)
      swprintf_s(buffer, size, u"-%u.%03u'%04u", 0u, ms, sub);
    else
      swprintf_s(buffer, size, u"-%u.%03u", 0u, ms);
  } else {
    if (sub != 0)
      swprintf_s(buffer, size, u"%d.%03u'%04u", static_cast<INT>(rest), ms, sub);
    else
      swprintf_s(buffer, size, u"%d.%03u", static_cast<INT>(rest), ms);
  }
  return buffer;
}
