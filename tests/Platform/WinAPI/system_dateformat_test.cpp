// Date and time pictures: the pictures and quotes, the sizes asked for and the failures with their
// last errors.
#include <cstdlib>
#include <string>

#include "support/Support.h"
#include "win/datetime.h"
#include "win/utf.h"

namespace {

SYSTEMTIME St(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0, WORD s = 0, WORD ms = 0) {
  return SYSTEMTIME{y, mo, 0, d, h, mi, s, ms};
}

class DateFormat : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("LC_ALL")) saved_ = old, had_ = true;
    setenv("LC_ALL", "C", 1);
  }
  void TearDown() override {
    if (had_) setenv("LC_ALL", saved_.c_str(), 1);
    else unsetenv("LC_ALL");
  }
  std::string saved_;
  bool had_ = false;
};

TEST_F(DateFormat, Pictures) {
  const SYSTEMTIME t = St(2026, 3, 4, 15, 7, 9);
  const struct {
    bool date;
    const char16_t* picture;
    const char* expected;
  } cases[] = {
      {true, u"d dd ddd dddd", "4 04 Wed Wednesday"}, {true, u"M MM MMM MMMM", "3 03 Mar March"},
      {true, u"y yy yyyy yyyyy", "26 26 2026 2026"},   {true, u"g 'd''M' ''", "A.D. d'M '"},
      {true, u"'open", "open"},                        {true, u"x-d/M", "x-4/3"},
      {false, u"h hh H HH m mm s ss", "3 03 15 15 7 07 9 09"}, {false, u"t tt 'h'", "P PM h"},
  };
  for (const auto& c : cases) {
    WCHAR out[64];
    const INT n = c.date ? GetDateFormatW(LOCALE_USER_DEFAULT, 0, &t, c.picture, out, 64)
                         : GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &t, c.picture, out, 64);
    ASSERT_GT(n, 0) << corvane::win::ToUtf8(c.picture);
    EXPECT_EQ(c.expected, corvane::win::ToUtf8(out));
    EXPECT_EQ(static_cast<INT>(std::char_traits<char16_t>::length(out)) + 1, n);
  }
  WCHAR out[64];
  ASSERT_GT(GetDateFormatW(LOCALE_USER_DEFAULT, 0, &t, nullptr, out, 64), 0);
  EXPECT_EQ("03/04/26", corvane::win::ToUtf8(out));
  ASSERT_GT(GetTimeFormatW(LOCALE_INVARIANT, 0, &t, nullptr, out, 64), 0);
  EXPECT_EQ("15:07:09", corvane::win::ToUtf8(out));
}

TEST_F(DateFormat, SizesAndFailures) {
  const SYSTEMTIME t = St(2026, 3, 4, 15, 7, 9);
  WCHAR out[16] = {u'x', 0};
  EXPECT_EQ(11, GetDateFormatW(LOCALE_USER_DEFAULT, 0, &t, u"yyyy-MM-dd", nullptr, 0)) << "the size needed";
  EXPECT_EQ(11, GetDateFormatW(LOCALE_USER_DEFAULT, 0, &t, u"yyyy-MM-dd", out, 11));
  const SYSTEMTIME badDate = St(2026, 2, 29), badMonth = St(2026, 13, 1), badTime = St(2026, 3, 4, 24, 0, 0);
  const struct {
    const char* name;
    bool date;
    LCID locale;
    DWORD flags;
    const SYSTEMTIME* time;
    LPWSTR buffer;
    INT size;
    DWORD error;
  } cases[] = {
      {"too small", true, LOCALE_USER_DEFAULT, 0, &t, out, 10, ERROR_INSUFFICIENT_BUFFER},
      {"no such day", true, LOCALE_USER_DEFAULT, 0, &badDate, out, 16, ERROR_INVALID_PARAMETER},
      {"no such month", true, LOCALE_USER_DEFAULT, 0, &badMonth, out, 16, ERROR_INVALID_PARAMETER},
      {"unknown locale", true, 0x0409, 0, &t, out, 16, ERROR_INVALID_PARAMETER},
      {"null buffer with a size", true, LOCALE_USER_DEFAULT, 0, &t, nullptr, 16, ERROR_INVALID_PARAMETER},
      {"negative size", true, LOCALE_USER_DEFAULT, 0, &t, out, -1, ERROR_INVALID_PARAMETER},
      {"flags", true, LOCALE_USER_DEFAULT, 2, &t, out, 16, ERROR_INVALID_FLAGS},
      {"hour 24", false, LOCALE_USER_DEFAULT, 0, &badTime, out, 16, ERROR_INVALID_PARAMETER},
      {"time too small", false, LOCALE_USER_DEFAULT, 0, &t, out, 5, ERROR_INSUFFICIENT_BUFFER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    out[0] = u'x', out[1] = 0;
    SetLastError(0);
    const INT n = c.date ? GetDateFormatW(c.locale, c.flags, c.time, u"yyyy-MM-dd", c.buffer, c.size)
                         : GetTimeFormatW(c.locale, c.flags, c.time, u"HH:mm:ss", c.buffer, c.size);
    EXPECT_EQ(0, n);
    EXPECT_EQ(c.error, GetLastError());
    EXPECT_EQ(u'x', out[0]) << "nothing written";
  }
}

}  // namespace
