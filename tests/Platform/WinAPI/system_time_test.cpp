/*
 * Checks the performance counter, tick counts and system time against real sleeps and the C
 * library, then the conversions between FILETIME and SYSTEMTIME, and last the shift between UTC
 * and local time. Ticks and Ft move between a FILETIME and one 64-bit count of 100 ns, so expected
 * values are plain arithmetic, while St and Text build and print calendar records. The counter
 * hook and TZ are process-wide: the test that sets the hook removes it again, and the
 * LocalTimeTest fixture saves and restores TZ.
 */
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include "support/Support.h"
#include "win/testhooks.h"
#include "win/time.h"

namespace {

// The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
uint64_t Ticks(const FILETIME& ft) { return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }
FILETIME Ft(uint64_t ticks) { return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)}; }

// The argument order differs from the record's: SYSTEMTIME holds the weekday between month and
// day, here it comes last and defaults to 0, Sunday.
SYSTEMTIME St(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0, WORD s = 0, WORD ms = 0, WORD dow = 0) {
  return SYSTEMTIME{y, mo, dow, d, h, mi, s, ms};
}

// Every field but the day of the week, which only FileTimeToSystemTime fills in.
std::string Text(const SYSTEMTIME& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u.%03u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                t.wSecond, t.wMilliseconds);
  return buf;
}

// 3,600 seconds of 10,000,000 ticks.
constexpr uint64_t kHour = 36'000'000'000ull;

}  // namespace

TEST(SystemClock, PerformanceCounterRunsAt10MHzAndTestsCanInjectItRealClock) {
  LARGE_INTEGER frequency{}, a{}, b{};
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  EXPECT_EQ(10'000'000, frequency.QuadPart);
  ASSERT_TRUE(QueryPerformanceCounter(&a));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(QueryPerformanceCounter(&b));
  // A 20 ms sleep is 200,000 ticks at 10 MHz; the lower bound leaves 5 ms for coarse clocks, the
  // upper one allows for a busy machine.
  EXPECT_GE(b.QuadPart - a.QuadPart, 150'000);     // >= 15 ms
  EXPECT_LT(b.QuadPart - a.QuadPart, 20'000'000);  // < 2 s

  LONGLONG fake = 123;
  CorvaneTestSetPerformanceCounter([](void* context) { return *static_cast<LONGLONG*>(context); }, &fake);
  LARGE_INTEGER c{};
  QueryPerformanceCounter(&c);
  EXPECT_EQ(123, c.QuadPart);
  // The hook reads the variable at each query, so a new value needs no new registration. This one
  // doesn't fit in 32 bits, so a truncated counter would show.
  fake = 5'000'000'000;
  QueryPerformanceCounter(&c);
  EXPECT_EQ(5'000'000'000, c.QuadPart);
  // Without this, later queries would go on reading a local variable that no longer exists.
  CorvaneTestSetPerformanceCounter(nullptr, nullptr);
  QueryPerformanceCounter(&c);
  EXPECT_GE(c.QuadPart, b.QuadPart);  // the real clock again
  EXPECT_LT(c.QuadPart - b.QuadPart, 20'000'000);
}

TEST(SystemClock, TickCountsAreMillisecondsOfOneClockRealClock) {
  const ULONGLONG t64 = GetTickCount64();
  const DWORD t32 = GetTickCount();
  // The subtraction is modulo 2^32, so it holds across a wrap: low bits 0xFFFFFFFF followed by a
  // tick count of 4 give 5.
  EXPECT_LT(static_cast<DWORD>(t32 - static_cast<DWORD>(t64)), 1000u);  // the low 32 bits, wrapping
  // Unsigned as well: a timeGetTime behind the earlier GetTickCount would wrap to a huge value and
  // fail.
  EXPECT_LT(timeGetTime() - t32, 1000u);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const ULONGLONG later = GetTickCount64();
  EXPECT_GE(later - t64, 15u);
  EXPECT_LT(later - t64, 2000u);
  EXPECT_EQ(static_cast<MMRESULT>(TIMERR_NOERROR), timeBeginPeriod(1));
  EXPECT_EQ(static_cast<MMRESULT>(TIMERR_NOERROR), timeEndPeriod(1));
  EXPECT_EQ(static_cast<MMRESULT>(TIMERR_NOCANDO), timeBeginPeriod(0));
}

TEST(SystemClock, SystemTimeIsTheCLibrarysTimeIn100nsSince1601) {
  FILETIME ft{}, precise{};
  GetSystemTimeAsFileTime(&ft);
  GetSystemTimePreciseAsFileTime(&precise);
  // 11,644,473,600 is the number of seconds from 1601 to 1970, the same distance as the 1970 row
  // of the conversion table below divided by 10,000,000.
  const int64_t unixSeconds = static_cast<int64_t>(Ticks(ft) / 10'000'000) - 11'644'473'600;
  EXPECT_LE(std::llabs(unixSeconds - static_cast<int64_t>(std::time(nullptr))), 2);
  // The precise time is read second, so it may not be the smaller one; the unsigned difference in
  // the next check relies on that.
  EXPECT_GE(Ticks(precise), Ticks(ft));
  EXPECT_LT(Ticks(precise) - Ticks(ft), 20'000'000u);
  SYSTEMTIME st{};
  GetSystemTime(&st);
  const time_t now = std::time(nullptr);
  tm utc{};
  gmtime_r(&now, &utc);
  EXPECT_EQ(utc.tm_year + 1900, st.wYear);
  EXPECT_EQ(utc.tm_wday, st.wDayOfWeek);
}

TEST(SystemTime, FileTimesConvertToCalendarFieldsOverTheWholeRange) {
  struct Case {
    uint64_t ticks;
    SYSTEMTIME expected;
  } cases[] = {
      {0, St(1601, 1, 1, 0, 0, 0, 0, 1)},                                 // a Monday
      {116444736000000000ull, St(1970, 1, 1, 0, 0, 0, 0, 4)},             // a Thursday
      {133536836967890000ull, St(2024, 2, 29, 12, 34, 56, 789, 4)},       // leap day
      {0x7FFFFFFFFFFFFFFFull, St(30828, 9, 14, 2, 48, 5, 477, 4)},        // the last valid value
  };
  for (const auto& c : cases) {
    const FILETIME ft = Ft(c.ticks);
    SYSTEMTIME st{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &st)) << c.ticks;
    EXPECT_EQ(Text(c.expected), Text(st)) << c.ticks;
    EXPECT_EQ(c.expected.wDayOfWeek, st.wDayOfWeek) << c.ticks;
    FILETIME back{};
    ASSERT_TRUE(SystemTimeToFileTime(&st, &back)) << c.ticks;
    // SYSTEMTIME stops at milliseconds, which are 10,000 ticks, so the rest is lost on the way
    // back. The largest value ends in 5807 and returns ending in 0000; the other rows are whole
    // milliseconds and return unchanged.
    EXPECT_EQ(c.ticks - c.ticks % 10'000, Ticks(back));  // milliseconds survive the round trip
  }
  // The smallest and the largest count with the top bit set: valid file times end at 63 bits.
  for (uint64_t tooLarge : {0x8000000000000000ull, 0xFFFFFFFFFFFFFFFFull}) {
    const FILETIME ft = Ft(tooLarge);
    SYSTEMTIME st{};
    SetLastError(0);
    EXPECT_FALSE(FileTimeToSystemTime(&ft, &st)) << tooLarge;
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  }
}

TEST(SystemTime, SystemTimeToFileTimeChecksEveryField) {
  // One field is wrong in each record while the others are valid, so a refusal can be traced to
  // that field's check.
  const SYSTEMTIME invalid[] = {
      St(1600, 12, 31), St(2024, 0, 1), St(2024, 13, 1), St(2024, 1, 0), St(2024, 4, 31),
      St(2023, 2, 29),  St(1900, 2, 29),  // not leap years
      St(2024, 1, 1, 24), St(2024, 1, 1, 0, 60), St(2024, 1, 1, 0, 0, 60), St(2024, 1, 1, 0, 0, 0, 1000),
  };
  for (const auto& st : invalid) {
    FILETIME ft{};
    SetLastError(0);
    EXPECT_FALSE(SystemTimeToFileTime(&st, &ft)) << Text(st);
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError()) << Text(st);
  }
  const SYSTEMTIME leap = St(2000, 2, 29);  // divisible by 400
  // 1 January 2024 was a Monday, 1, and not the 6 given here.
  const SYSTEMTIME wrongWeekday = St(2024, 1, 1, 0, 0, 0, 0, 6);  // ignored
  FILETIME ft{};
  EXPECT_TRUE(SystemTimeToFileTime(&leap, &ft));
  EXPECT_TRUE(SystemTimeToFileTime(&wrongWeekday, &ft));
}

// The last two rows differ in both halves and in opposite directions: 0x100000000 has the larger
// high half but the smaller low half, so comparing the low halves first would reverse the result.
TEST(SystemTime, CompareFileTimeOrdersBothHalves) {
  struct Case {
    uint64_t a, b;
    LONG expected;
  } cases[] = {{5, 5, 0}, {4, 5, -1}, {6, 5, 1}, {0x100000000ull, 0xFFFFFFFFull, 1}, {0xFFFFFFFFull, 0x100000000ull, -1}};
  for (const auto& c : cases) {
    const FILETIME a = Ft(c.a), b = Ft(c.b);
    EXPECT_EQ(c.expected, CompareFileTime(&a, &b)) << c.a << " " << c.b;
  }
}

// Local time follows TZ; each test sets it and the fixture puts it back.
class LocalTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    hadZone_ = tz != nullptr;
    // Copied, because the pointer from getenv may not outlive the setenv calls of the test.
    if (tz) savedZone_ = tz;
  }
  void TearDown() override {
    // An unset TZ and an empty one are different settings, which is why a flag is kept beside the
    // saved text.
    if (hadZone_) setenv("TZ", savedZone_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  // tzset makes the C library take up the new value; localtime_r isn't required to reread TZ by
  // itself.
  static void UseZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  bool hadZone_ = false;
  std::string savedZone_;
};

TEST_F(LocalTimeTest, TheOffsetInForceAtEachMomentAppliesForTZAndForAZoneRecord) {
  // The same zones as POSIX rules (for TZ) and as Windows describes them.
  TIME_ZONE_INFORMATION berlin{};
  // A bias is the minutes to add to local time to get UTC, so zones east of Greenwich are
  // negative. In summer DaylightBias is added: -60 + -60 = -120, and 12:00 UTC on 1 July becomes
  // 14:00.
  berlin.Bias = -60;
  // Year 0 marks a yearly rule in which the day field is the week of the month and the weekday,
  // left at St's default, is Sunday. The hour is in the local time in force before the change:
  // 03:00 summer time here and 02:00 standard time below are both 01:00 UTC, the moment the rows
  // around the changes test.
  berlin.StandardDate = St(0, 10, 5, 3);  // the last (5th) Sunday of October, 03:00
  berlin.DaylightDate = St(0, 3, 5, 2);   // the last Sunday of March, 02:00
  berlin.DaylightBias = -60;
  // Daylight time starts in October and ends in April, so it spans the new year: 12:00 UTC on 1
  // January is 23:00, eleven hours ahead.
  TIME_ZONE_INFORMATION sydney{};
  sydney.Bias = -600;
  sydney.StandardDate = St(0, 4, 1, 3);  // the first Sunday of April
  sydney.DaylightDate = St(0, 10, 1, 2);  // the first Sunday of October
  sydney.DaylightBias = -60;
  struct Case {
    const char* tz;
    const TIME_ZONE_INFORMATION* zone;
    SYSTEMTIME utc, local;
    bool unambiguous;  // the local time occurs once, so it converts back
  } cases[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", &berlin, St(2024, 1, 15, 12), St(2024, 1, 15, 13), true},
      {"CET-1CEST,M3.5.0,M10.5.0/3", &berlin, St(2024, 7, 1, 12), St(2024, 7, 1, 14), true},
      {"CET-1CEST,M3.5.0,M10.5.0/3", &berlin, St(2024, 3, 31, 0, 59, 59), St(2024, 3, 31, 1, 59, 59), true},
      {"CET-1CEST,M3.5.0,M10.5.0/3", &berlin, St(2024, 3, 31, 1), St(2024, 3, 31, 3), true},
      {"CET-1CEST,M3.5.0,M10.5.0/3", &berlin, St(2024, 10, 27, 0, 59, 59), St(2024, 10, 27, 2, 59, 59), false},
      {"CET-1CEST,M3.5.0,M10.5.0/3", &berlin, St(2024, 10, 27, 1), St(2024, 10, 27, 2), false},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", &sydney, St(2024, 1, 1, 12), St(2024, 1, 1, 23), true},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", &sydney, St(2024, 7, 1, 12), St(2024, 7, 1, 22), true},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", &sydney, St(2024, 12, 31, 13, 30), St(2025, 1, 1, 0, 30), true},
  };
  for (const auto& c : cases) {
    UseZone(c.tz);
    // A null zone means the one TZ sets, so both sources of the rules must give the same result.
    for (const TIME_ZONE_INFORMATION* zone : {static_cast<const TIME_ZONE_INFORMATION*>(nullptr), c.zone}) {
      const char* which = zone ? "zone record" : c.tz;
      SYSTEMTIME local{}, utc{};
      ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(zone, &c.utc, &local)) << which;
      EXPECT_EQ(Text(c.local), Text(local)) << which << " at " << Text(c.utc);
      // On 27 October the hour from 02:00 runs twice: 00:59:59 UTC is 02:59:59 in summer time, and
      // one second later it is 02:00 in standard time. Such a local time has two UTC answers, so
      // none is checked.
      if (!c.unambiguous) continue;
      ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(zone, &c.local, &utc)) << which;
      EXPECT_EQ(Text(c.utc), Text(utc)) << which << " from " << Text(c.local);
    }
  }
  const SYSTEMTIME invalid = St(2024, 2, 30);
  SYSTEMTIME out{};
  EXPECT_FALSE(SystemTimeToTzSpecificLocalTime(nullptr, &invalid, &out));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
}

TEST_F(LocalTimeTest, LocalFileTimesUseTheBiasInForceNow) {
  UseZone("IST-5:30");
  const uint64_t t = 133536836967890000ull;
  // Five and a half hours, 198,000,000,000 ticks; multiplying first keeps the half hour that 11 /
  // 2 alone would drop.
  const uint64_t shift = kHour * 11 / 2;
  const FILETIME ft = Ft(t);
  FILETIME local{}, back{};
  ASSERT_TRUE(FileTimeToLocalFileTime(&ft, &local));
  EXPECT_EQ(t + shift, Ticks(local));
  ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
  EXPECT_EQ(t, Ticks(back));

  SYSTEMTIME st{}, lt{};
  GetSystemTime(&st);
  GetLocalTime(&lt);
  FILETIME a{}, b{};
  ASSERT_TRUE(SystemTimeToFileTime(&st, &a));
  ASSERT_TRUE(SystemTimeToFileTime(&lt, &b));
  // Adding 2 s before comparing turns a window of 2 s either way into one unsigned check: a
  // difference of -1 s becomes 1 s and passes, one of -3 s wraps to a huge value and fails.
  EXPECT_LT(Ticks(b) - Ticks(a) - shift + 20'000'000, 40'000'000u);  // within 2 s of 5:30

  // Windows applies today's bias even to a moment in the other season.
  UseZone("CET-1CEST,M3.5.0,M10.5.0/3");
  const time_t now = std::time(nullptr);
  tm today{};
  localtime_r(&now, &today);
  const uint64_t january = 133497504000000000ull;  // 2024-01-15 00:00 UTC
  const FILETIME winter = Ft(january);
  ASSERT_TRUE(FileTimeToLocalFileTime(&winter, &local));
  // tm_gmtoff is the offset of today in seconds. When the test runs in summer it is 7,200, and the
  // January moment must move by two hours although Berlin was one hour ahead then.
  EXPECT_EQ(january + static_cast<uint64_t>(today.tm_gmtoff) * 10'000'000, Ticks(local));
}
