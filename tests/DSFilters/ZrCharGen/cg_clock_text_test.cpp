// The texts of clocks and running times: the time tokens and blinking separators of a picture,
// the date pictures of the locale that LC_ALL names, running times past 24 hours, and pictures
// the date formatter refuses.
#include <cstdlib>
#include <fstream>
#include <string>

#include "Items/CGDateTime.h"
#include "support/Support.h"
#include "win/utf.h"

namespace {

SYSTEMTIME At(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second, WORD ms = 0) {
  return SYSTEMTIME{year, month, 0, day, hour, minute, second, ms};
}

std::string Formatted(const SYSTEMTIME& time, const char16_t* picture, INT size = 64) {
  WCHAR out[256] = {};
  return corvane::win::ToUtf8(FormatDateTime(LOCALE_USER_DEFAULT, 0, time, picture, out, size));
}

// LC_ALL for the length of a test, and back.
class LocaleScope {
 public:
  explicit LocaleScope(const char* name) {
    if (const char* old = std::getenv("LC_ALL")) saved_ = old, had_ = true;
    setenv("LC_ALL", name, 1);
  }
  ~LocaleScope() {
    if (had_) setenv("LC_ALL", saved_.c_str(), 1);
    else unsetenv("LC_ALL");
  }

 private:
  std::string saved_;
  bool had_ = false;
};

TEST(CGClockText, TimeTokensAndSeparators) {
  const struct {
    SYSTEMTIME time;
    const char16_t* picture;
    const char* expected;
  } cases[] = {
      {At(2026, 12, 31, 13, 5, 7), u"HH[:]mm", "13 05"},
      {At(2026, 12, 31, 13, 5, 8), u"HH[:]mm", "13:05"},
      {At(2026, 12, 31, 13, 5, 7), u"HH[.]mm", "13 05"},
      {At(2026, 12, 31, 13, 5, 8, 500), u"ss[::]ff", "08:50"},
      {At(2026, 12, 31, 13, 5, 8, 501), u"ss[::]ff", "08 50"},
      {At(2026, 12, 31, 13, 5, 7, 250), u"ss[..]f", "07.2"},
      {At(2026, 12, 31, 13, 5, 7, 750), u"ss[..]f", "07 7"},
      {At(2026, 12, 31, 13, 5, 7, 987), u"f ff fff", "9 98 987"},
      {At(2026, 12, 31, 9, 5, 7, 45), u"fff", "045"},
      {At(2026, 12, 31, 0, 30, 0), u"hh:mm tt", "12:30 AM"},
      {At(2026, 12, 31, 13, 5, 0), u"h t H m s", "1 P 13 5 0"},
      {At(2026, 12, 31, 12, 0, 0), u"hh tt", "12 PM"},
      {At(2026, 12, 31, 13, 5, 7), u"'HH' HH", "HH 13"},
      {At(2026, 12, 31, 13, 5, 7), u"yyyy-MM-dd HH:mm:ss", "2026-12-31 13:05:07"},
      {At(0, 0, 0, 1, 2, 3), u"yyyy-MM-dd", "2000-01-01"},
      {At(2026, 3, 4, 13, 5, 7), u"d.M.yy", "4.3.26"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.expected, Formatted(c.time, c.picture)) << corvane::win::ToUtf8(c.picture);
}

// A timer of 26 hours shows 26 in the hours; its fields come from the running time alone.
TEST(CGClockText, RunningTimesPastADay) {
  SYSTEMTIME fields{};
  const LONGLONG time = 26LL * 36000000000LL + 3 * 600000000LL + 4 * 10000000LL + 5 * 10000LL;
  ElapsedToSystemTime(time, &fields);
  EXPECT_EQ(26, fields.wHour);
  EXPECT_EQ(3, fields.wMinute);
  EXPECT_EQ(4, fields.wSecond);
  EXPECT_EQ(5, fields.wMilliseconds);
  EXPECT_EQ(0, fields.wYear + fields.wMonth + fields.wDay + fields.wDayOfWeek);
  EXPECT_EQ("26:03", Formatted(fields, u"HH:mm"));
  EXPECT_EQ("26:03:04.005", Formatted(fields, u"HH:mm:ss.fff"));
  ElapsedToSystemTime(-5, &fields);
  EXPECT_EQ("00:00:00", Formatted(fields, u"HH:mm:ss")) << "a timer past its end shows zero";
}

// The text does not fit, or the default time cannot show 26 hours: the fixed refusal text.
TEST(CGClockText, RefusedPicturesGiveTheWrongFormatText) {
  LocaleScope locale("C");
  EXPECT_EQ("!!! Wrong Format !!!", Formatted(At(2026, 12, 31, 13, 5, 7), u"dddd, MMMM d yyyy", 8));
  EXPECT_EQ("!!! Wrong Format !!!", Formatted(At(2026, 2, 30, 13, 5, 7), u"HH:mm"));
  EXPECT_EQ("12/31/26 13:05:07", Formatted(At(2026, 12, 31, 13, 5, 7), nullptr));
  EXPECT_EQ("12/31/2", Formatted(At(2026, 12, 31, 13, 5, 7), nullptr, 8)) << "the default is cut to the buffer";
  SYSTEMTIME timer{};
  ElapsedToSystemTime(26LL * 36000000000LL, &timer);
  EXPECT_EQ("!!! Wrong Format !!!", Formatted(timer, nullptr));
}

// Day and month names come from the locale LC_ALL names: a German one built for the test in its
// own folder (LOCPATH), beside the C locale's English.
TEST(CGClockText, NamesFollowTheLocale) {
  const SYSTEMTIME time = At(2026, 12, 31, 13, 5, 7);
  {
    LocaleScope locale("C");
    EXPECT_EQ("Thursday 31. December 2026, Thu Dec", Formatted(time, u"dddd d. MMMM yyyy, ddd MMM"));
  }
  const auto dir = corvane::test::MakeTempDir("locale");
  const std::string cmd = "localedef -c -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0 && !std::filesystem::exists(dir / "de_DE.UTF-8"))
    GTEST_SKIP() << "no German locale could be built";
  const char* oldPath = std::getenv("LOCPATH");
  const std::string savedPath = oldPath ? oldPath : "";
  setenv("LOCPATH", dir.c_str(), 1);
  {
    LocaleScope locale("de_DE.UTF-8");
    EXPECT_EQ("Donnerstag 31. Dezember 2026, Do Dez", Formatted(time, u"dddd d. MMMM yyyy, ddd MMM"));
    EXPECT_EQ("31.12.2026 13:05:07", Formatted(time, nullptr));
  }
  if (oldPath) setenv("LOCPATH", savedPath.c_str(), 1);
  else unsetenv("LOCPATH");
}

}  // namespace
