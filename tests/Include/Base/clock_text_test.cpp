#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "Base/VxClock.h"
#include "support/Support.h"

namespace {

using corvane::test::U16Eq;

TEST(TimeTexts, RefTimeToStrForms) {
  struct Case {
    LONGLONG time;
    const char16_t* text;
  } cases[] = {
      {VX_TIME_NONE, u"-"},
      {VX_TIME_INFINITE, u"*"},
      {0, u"0.000"},
      {-1, u"-0.000'0001"},
      {166667, u"0.016'6667"},
      {10000000, u"1.000"},
      {-5000000, u"-0.500"},
      {-15000000, u"-1.500"},
      {-15000001, u"-1.500'0001"},
      {12345678901, u"1234.567'8901"},
      {2147483648ll, u"214.748'3648"},
      {864000000000ll, u"86400.000"},
      {15000000000000000ll, u"1500000000.000"},          // a billion seconds and more
      {15000000000000001ll, u"1500000000.000'0001"},
      {10000000000000000ll + 20000000, u"1000000002.000"},
      {-15000000000000001ll, u"-1500000000.000'0001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    WCHAR buffer[32];
    EXPECT_EQ(buffer, RefTimeToStr(c.time, buffer));
    EXPECT_THAT(buffer, U16Eq(c.text));
  }
  EXPECT_EQ(nullptr, RefTimeToStr(1, nullptr, 32));
  WCHAR tiny[4];
  RefTimeToStr(12345678901, tiny);  // does not fit: empty, never past the buffer
  EXPECT_THAT(tiny, U16Eq(u""));
}

TEST(TimeTexts, DateTexts) {
  struct Case {
    VX_DATETIME time;
    const char16_t* vxText;
    const char16_t* dateText;
  } cases[] = {
      {{2024, 3, 1, 12, 0, 5, 250}, u"2024/03/01 12:00:05.250", u"2024-03-01 12:00:05.250"},
      {{2024, 3, 1, 12, 0, 5, 0}, u"2024/03/01 12:00:05", u"2024-03-01 12:00:05"},
      {{0, 0, 0, 7, 8, 9, 10}, u"07:08:09.010", u"07:08:09.010"},
      {{0, 0, 0, 7, 8, 9, 0}, u"07:08:09", u"07:08:09"},
      {{2024, 3, 0, 7, 8, 9, 0}, u"07:08:09", u"2024-03-00 07:08:09"},  // day 0: a time of day
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(corvane::test::Narrow(c.vxText));
    WCHAR buffer[64];
    EXPECT_EQ(buffer, VxDateTimeToStr(&c.time, buffer));
    EXPECT_THAT(buffer, U16Eq(c.vxText));
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(c.time.nYear);
    st.wMonth = static_cast<WORD>(c.time.nMonth);
    st.wDay = static_cast<WORD>(c.time.nDay);
    st.wHour = static_cast<WORD>(c.time.nHour);
    st.wMinute = static_cast<WORD>(c.time.nMinute);
    st.wSecond = static_cast<WORD>(c.time.nSecond);
    st.wMilliseconds = static_cast<WORD>(c.time.nMilliseconds);
    EXPECT_EQ(buffer, DateTimeToStr(&st, buffer));
    EXPECT_THAT(buffer, U16Eq(c.dateText));
    const VX_DATETIME back = VxDateTimeFromSystemTime(&st);
    EXPECT_EQ(0, std::memcmp(&back, &c.time, sizeof back));
  }
  EXPECT_EQ(nullptr, DateTimeToStr(nullptr, nullptr, 0));
  EXPECT_EQ(nullptr, VxDateTimeToStr(nullptr, nullptr, 0));
}

TEST(Dates, FileTimesBefore1800AreTimesOfDay) {
  struct Case {
    LONGLONG fileTime;
    VX_DATETIME expected;
  } cases[] = {
      {10 * 60 * VX_TIME_SECOND, {0, 0, 0, 0, 10, 0, 0}},
      {(3600 + 2 * 60 + 3) * VX_TIME_SECOND + 4 * VX_TIME_MS, {0, 0, 0, 1, 2, 3, 4}},
      {-1, {0, 0, 0, 0, 0, 0, 0}},  // no conversion
      // 2024-03-01 12:00:05.250 UTC
      {133537680052500000ll, {2024, 3, 1, 12, 0, 5, 250}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fileTime);
    const VX_DATETIME dt = VxDateTimeFromFileTime(c.fileTime);
    EXPECT_EQ(c.expected.nYear, dt.nYear);
    EXPECT_EQ(c.expected.nMonth, dt.nMonth);
    EXPECT_EQ(c.expected.nDay, dt.nDay);
    EXPECT_EQ(c.expected.nHour, dt.nHour);
    EXPECT_EQ(c.expected.nMinute, dt.nMinute);
    EXPECT_EQ(c.expected.nSecond, dt.nSecond);
    EXPECT_EQ(c.expected.nMilliseconds, dt.nMilliseconds);
  }
}

// Sets TZ for one test and restores it.
class TimeZone {
 public:
  explicit TimeZone(const char* tz) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) saved_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~TimeZone() {
    if (had_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool had_ = false;
  std::string saved_;
};

TEST(Dates, LocalFileTimeFollowsTheZone) {
  struct Case {
    const char* tz;
    LONGLONG east;  // seconds east of UTC
  } cases[] = {{"UTC0", 0}, {"XST-3", 3 * 3600}, {"YST+5:30", -(5 * 3600 + 1800)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    TimeZone zone(c.tz);
    const LONGLONG utc = FileTimeNow();
    const LONGLONG local = FileTimeLocalNow();
    const LONGLONG utcAfter = FileTimeNow();
    EXPECT_GE(local - c.east * VX_TIME_SECOND, utc);
    EXPECT_LE(local - c.east * VX_TIME_SECOND, utcAfter);
  }
}

}  // namespace
