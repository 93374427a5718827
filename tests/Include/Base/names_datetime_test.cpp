/*
 * Checks how schedule times go from text to a VX_DATETIME record, from a partial record to a full
 * moment, and from a record to 100-ns units or a SYSTEMTIME. Expected moments come from the
 * system's own SystemTimeToFileTime rather than from the conversions being tested. Resolution is
 * given a fixed "now", so the results don't depend on when the tests run. Zero year, month and day
 * fields mean that no date was given, which decides between a plain time of day and a dated
 * moment.
 */
#include <climits>
// Schedule dates and times: reading them from text, resolving partial dates against "now" and
// converting them to 100-ns times.
#include "Base/VxDateTime.h"
#include "support/Support.h"

namespace {

// The fields are converted as they stand, with no time-zone shift. An impossible date fails the
// EXPECT_TRUE, and the calling test then continues with a meaningless value.
LONGLONG FileTimeOf(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second = 0, WORD ms = 0) {
  SYSTEMTIME st{};
  st.wYear = year;
  st.wMonth = month;
  st.wDay = day;
  st.wHour = hour;
  st.wMinute = minute;
  st.wSecond = second;
  st.wMilliseconds = ms;
  FILETIME ft{};
  EXPECT_TRUE(SystemTimeToFileTime(&st, &ft));
  // The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
  return static_cast<LONGLONG>((static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

void ExpectRecord(const VX_DATETIME& got, const VX_DATETIME& want) {
  EXPECT_EQ(want.nYear, got.nYear);
  EXPECT_EQ(want.nMonth, got.nMonth);
  EXPECT_EQ(want.nDay, got.nDay);
  EXPECT_EQ(want.nHour, got.nHour);
  EXPECT_EQ(want.nMinute, got.nMinute);
  EXPECT_EQ(want.nSecond, got.nSecond);
  EXPECT_EQ(want.nMilliseconds, got.nMilliseconds);
}

TEST(DateTimeFromStr, ReadsDatesTimesAndFractionsOfASecond) {
  struct Case {
    const char16_t* text;
    VX_DATETIME want;
  } cases[] = {
      {u"2024/05/01 10:20:30.5", {2024, 5, 1, 10, 20, 30, 500}},  // ".5" is half a second
      {u"2024-05-01 10:20:30", {2024, 5, 1, 10, 20, 30, 0}},
      {u"2024/12/31 23:59:59.999", {2024, 12, 31, 23, 59, 59, 999}},
      {u"10:20:30.25", {0, 0, 0, 10, 20, 30, 250}},
      {u"10:20:30.125", {0, 0, 0, 10, 20, 30, 125}},
      {u"10:20:30.1239", {0, 0, 0, 10, 20, 30, 123}},  // beyond milliseconds is dropped
      {u"10:20:30.05", {0, 0, 0, 10, 20, 30, 50}},
      {u"08:00", {0, 0, 0, 8, 0, 0, 0}},
      {u"7", {0, 0, 0, 7, 0, 0, 0}},
      {u"", {}},
      {u"garbage", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(corvane::test::Narrow(c.text));
    VX_DATETIME got{1, 2, 3, 4, 5, 6, 7};  // cleared first
    EXPECT_EQ(&got, VxDateTime::DateTimeFromStr(&got, c.text));
    ExpectRecord(got, c.want);
  }
  // Null text clears the record just as unreadable text does, so no old field survives.
  VX_DATETIME got{1, 2, 3, 4, 5, 6, 7};
  VxDateTime::DateTimeFromStr(&got, nullptr);
  ExpectRecord(got, {});
  EXPECT_EQ(nullptr, VxDateTime::DateTimeFromStr(nullptr, u"10:00"));
}

TEST(DateTimeResolve, FillsTheDateFromTodayAndMovesAnEarlierTimeOfDayToTomorrow) {
  // The last day of a month makes the move to tomorrow carry into the next one: 08:00 is before
  // 09:00, so May 31 becomes June 1. Only a strictly earlier time moves; 09:00 itself stays today.
  const LONGLONG now = FileTimeOf(2024, 5, 31, 9, 0);  // 09:00 local time on the last of May
  struct Case {
    const char* what;
    VX_DATETIME in;
    VX_DATETIME want;
    LONGLONG wantFileTime;
  } cases[] = {
      {"earlier time of day: tomorrow", {0, 0, 0, 8, 0, 0, 0}, {2024, 6, 1, 8, 0, 0, 0}, FileTimeOf(2024, 6, 1, 8, 0)},
      {"later time of day: today", {0, 0, 0, 10, 30, 0, 0}, {2024, 5, 31, 10, 30, 0, 0},
       FileTimeOf(2024, 5, 31, 10, 30)},
      {"now itself: today", {0, 0, 0, 9, 0, 0, 0}, {2024, 5, 31, 9, 0, 0, 0}, now},
      {"a day given: no move to tomorrow", {0, 0, 15, 8, 0, 0, 0}, {2024, 5, 15, 8, 0, 0, 0},
       FileTimeOf(2024, 5, 15, 8, 0)},
      {"a full date", {2023, 1, 2, 3, 4, 5, 6}, {2023, 1, 2, 3, 4, 5, 6}, FileTimeOf(2023, 1, 2, 3, 4, 5, 6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VX_DATETIME out{};
    LONGLONG fileTime = 0;
    EXPECT_EQ(&out, DateTimeResolveAt(&out, &c.in, &fileTime, now));
    ExpectRecord(out, c.want);
    EXPECT_EQ(c.wantFileTime, fileTime);
  }
  VX_DATETIME out{};
  LONGLONG fileTime = 0;
  DateTimeResolveAt(&out, nullptr, &fileTime, now);  // no input: now
  ExpectRecord(out, {2024, 5, 31, 9, 0, 0, 0});
  EXPECT_EQ(now, fileTime);
}

TEST(SysTimeToRefTime, TimeOfDayOrTheResolvedMoment) {
  const VX_DATETIME tenSeconds{0, 0, 0, 0, 0, 10, 0};
  EXPECT_EQ(100000000, SysTimeToRefTime(&tenSeconds));
  const VX_DATETIME dayTime{0, 0, 0, 1, 2, 3, 4};
  // 1:02:03.004 is 3723 seconds and 4 ms, so 37,230,000,000 + 40,000 = 37,230,040,000 units.
  EXPECT_EQ(4 * 10000LL + (3600 + 2 * 60 + 3) * 10000000LL, SysTimeToRefTime(&dayTime));
  const VX_DATETIME dated{2024, 5, 1, 10, 0, 0, 0};
  EXPECT_EQ(FileTimeOf(2024, 5, 1, 10, 0), SysTimeToRefTime(&dated));
  EXPECT_EQ(0, SysTimeToRefTime(nullptr));
  // An hour field of nine digits (or any 32-bit fields) gives a bounded time, not an overflow.
  VX_DATETIME huge{};
  VxDateTime::DateTimeFromStr(&huge, u"999999999");
  EXPECT_EQ(999999999, huge.nHour);
  // The hours are capped at 100,000,000, which gives 3.6e18 and fits a LONGLONG (about 9.2e18).
  // The 999,999,999 hours as read would need about 3.6e19.
  EXPECT_EQ(100000000LL * 3600 * 10000000, SysTimeToRefTime(&huge));
  const VX_DATETIME extremes{0, 0, 0, INT_MIN, INT_MIN, INT_MIN, INT_MIN};
  EXPECT_LT(SysTimeToRefTime(&extremes), 0);

  SYSTEMTIME st{};
  // A stale weekday, to show that the conversion resets the field to 0 instead of keeping it or
  // working out the real day.
  st.wDayOfWeek = 5;
  const VX_DATETIME in{2024, 5, 1, 10, 20, 30, 500};
  EXPECT_EQ(&st, DateTimeToSystemTime(&st, &in));
  EXPECT_EQ(2024, st.wYear);
  EXPECT_EQ(5, st.wMonth);
  EXPECT_EQ(1, st.wDay);
  EXPECT_EQ(10, st.wHour);
  EXPECT_EQ(500, st.wMilliseconds);
  EXPECT_EQ(0, st.wDayOfWeek);
}

}  // namespace
