/*
 * Checks the char16_t number parsers with tables that give, for each text, the expected value, how
 * many units were consumed and what errno holds afterwards. Integer parsers of different width and
 * sign are wrapped to one signature that returns the 64-bit pattern, so a single table serves them
 * all. The final fixture switches the thread to a locale with a comma as decimal point and shows
 * that formatting and parsing do not follow it. errno is shared by the calls, so it is zeroed
 * before the ones whose error is checked.
 */
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <locale.h>
#include <string>

#include "support/Support.h"
#include "win/text.h"

namespace {

using Parser = uint64_t (*)(const char16_t*, char16_t**, int);

// The int64_t step extends the sign before the cast, so -123 becomes the same 64-bit pattern as
// Bits(-123).
uint64_t Long(const char16_t* s, char16_t** e, int b) { return static_cast<uint64_t>(int64_t{wcstol(s, e, b)}); }
// Widening an unsigned result adds zeros, so the 32-bit maximum stays 4294967295.
uint64_t ULong(const char16_t* s, char16_t** e, int b) { return wcstoul(s, e, b); }
uint64_t LongLong(const char16_t* s, char16_t** e, int b) { return static_cast<uint64_t>(wcstoll(s, e, b)); }
uint64_t ULongLong(const char16_t* s, char16_t** e, int b) { return wcstoull(s, e, b); }
uint64_t I64(const char16_t* s, char16_t** e, int b) { return static_cast<uint64_t>(_wcstoi64(s, e, b)); }
uint64_t UI64(const char16_t* s, char16_t** e, int b) { return _wcstoui64(s, e, b); }

constexpr uint64_t Bits(int64_t v) { return static_cast<uint64_t>(v); }

}  // namespace

// long is held to 32 bits, as on Windows, even where the platform's own long has 64. So 2147483648
// clamps to INT32_MAX with ERANGE, yet all 10 digits are consumed. A minus on an unsigned parse
// wraps without an error: "-1" gives UINT32_MAX.
TEST(TextParse, IntegersParseAsWindowsLongAndClampOnOverflow) {
  struct Case {
    Parser parse;
    const char16_t* in;
    int base;
    uint64_t value;
    // Counts from the start of the text, skipped white space and sign included: "  -123xyz" gives
    // 2 + 1 + 3 = 6.
    size_t consumed;
    int err;
  } cases[] = {
      {Long, u"  -123xyz", 10, Bits(-123), 6, 0},
      {Long, u"+42", 0, 42, 3, 0},
      {Long, u"0x1F", 0, 31, 4, 0},
      {Long, u"0X1f", 16, 31, 4, 0},
      {Long, u"1f", 16, 31, 2, 0},
      {Long, u"017", 0, 15, 3, 0},
      {Long, u"019", 0, 1, 2, 0},  // octal stops at the 9
      {Long, u"0x", 16, 0, 1, 0},  // no hex digit: "0x" is no prefix, the 0 is the number
      {Long, u"0xg", 0, 0, 1, 0},
      {Long, u"zZ", 36, 35 * 36 + 35, 2, 0},
      {Long, u"1012", 2, 5, 3, 0},
      {Long, u"2147483647", 10, INT32_MAX, 10, 0},
      {Long, u"2147483648", 10, INT32_MAX, 10, ERANGE},
      {Long, u"-2147483648", 10, Bits(INT32_MIN), 11, 0},
      {Long, u"-2147483649", 10, Bits(INT32_MIN), 11, ERANGE},
      {Long, u"99999999999999999999999", 10, INT32_MAX, 23, ERANGE},
      {ULong, u"4294967295", 10, UINT32_MAX, 10, 0},
      {ULong, u"4294967296", 10, UINT32_MAX, 10, ERANGE},
      {ULong, u"-1", 10, UINT32_MAX, 2, 0},
      {ULong, u"\t\n\v\f\r 0xFFFFFFFF", 0, UINT32_MAX, 16, 0},
      {LongLong, u"9223372036854775807", 10, INT64_MAX, 19, 0},
      {LongLong, u"9223372036854775808", 10, INT64_MAX, 19, ERANGE},
      {LongLong, u"-9223372036854775808", 10, Bits(INT64_MIN), 20, 0},
      {LongLong, u"-9223372036854775809", 10, Bits(INT64_MIN), 20, ERANGE},
      {ULongLong, u"18446744073709551615", 10, UINT64_MAX, 20, 0},
      {ULongLong, u"18446744073709551616", 10, UINT64_MAX, 20, ERANGE},
      {ULongLong, u"-1", 10, UINT64_MAX, 2, 0},
      {I64, u"0x7fffffffffffffff", 16, INT64_MAX, 18, 0},
      {I64, u"-0x8000000000000001", 0, Bits(INT64_MIN), 19, ERANGE},
      {UI64, u"FFFFFFFFFFFFFFFF", 16, UINT64_MAX, 16, 0},
      // no number: the end pointer stays at the start, whatever was skipped
      {Long, u"", 10, 0, 0, 0},
      {Long, u"   ", 10, 0, 0, 0},
      {Long, u"  -", 10, 0, 0, 0},
      {Long, u"+x", 0, 0, 0, 0},
      {Long, u"\u0661", 10, 0, 0, 0},  // only ASCII digits are digits
      {Long, u"\u00a012", 10, 0, 0, 0},  // only ASCII white space is skipped
      {Long, u"12", 1, 0, 0, EINVAL},
      {Long, u"12", 37, 0, 0, EINVAL},
      {ULongLong, u"12", -2, 0, 0, EINVAL},
  };
  for (const auto& c : cases) {
    const std::string row = corvane::test::Narrow(c.in) + " base " + std::to_string(c.base);
    // Starts as null, so the consumed check also shows that the parser sets it when there is no
    // number or the base is invalid.
    char16_t* end = nullptr;
    // A successful parse leaves errno as it was, so an error from the previous row would otherwise
    // be seen again.
    errno = 0;
    EXPECT_EQ(c.value, c.parse(c.in, &end, c.base)) << row;
    EXPECT_EQ(c.consumed, static_cast<size_t>(end - c.in)) << row;
    EXPECT_EQ(c.err, errno) << row;
    // The end pointer is optional, and leaving it out must not change the value.
    EXPECT_EQ(c.value, c.parse(c.in, nullptr, c.base)) << row;
  }
}

// A part that turns out incomplete is given back: "1e+" consumes only the 1, "0x1p" stops before
// the p, and "nan(12" without its closing bracket consumes 3. In hex, 0x1.8p1 is 1.5 times 2, so
// 3.
TEST(TextParse, FloatsReadDecimalHexInfinityAndNan) {
  const double inf = HUGE_VAL;
  struct Case {
    const char16_t* in;
    double value;  // NAN for a NaN
    size_t consumed;
    int err;
  } cases[] = {
      {u"1.5", 1.5, 3, 0},
      {u"  -0.25e2x", -25.0, 9, 0},
      {u".5", 0.5, 2, 0},
      {u"5.", 5.0, 2, 0},
      {u"1e", 1.0, 1, 0},
      {u"1e+", 1.0, 1, 0},
      {u"1E-2", 0.01, 4, 0},
      {u"1,5", 1.0, 1, 0},  // ',' is never a decimal point
      {u"0x1.8p1", 3.0, 7, 0},
      {u"0X10", 16.0, 4, 0},
      {u"0x.8", 0.5, 4, 0},
      {u"0x1p", 1.0, 3, 0},
      {u"0x", 0.0, 1, 0},
      {u"0xp1", 0.0, 1, 0},
      {u"inf", inf, 3, 0},
      {u"-Infinity!", -inf, 9, 0},
      {u"infinit", inf, 3, 0},
      {u"nan", NAN, 3, 0},
      {u"+NaN(12_ab)", NAN, 11, 0},
      {u"nan(12", NAN, 3, 0},
      {u"1e400", inf, 5, ERANGE},
      {u"-1e400", -inf, 6, ERANGE},
      {u"1e-400", 0.0, 6, ERANGE},
      {u".", 0.0, 0, 0},
      {u"-", 0.0, 0, 0},
      {u"e5", 0.0, 0, 0},
      {u"", 0.0, 0, 0},
      {u"\u0661.5", 0.0, 0, 0},
  };
  for (const auto& c : cases) {
    const std::string row = corvane::test::Narrow(c.in);
    char16_t* end = nullptr;
    errno = 0;
    const double v = wcstod(c.in, &end);
    // A NaN is not equal even to itself, so EXPECT_EQ could not match it.
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(v)) << row;
    } else {
      EXPECT_EQ(c.value, v) << row;
    }
    EXPECT_EQ(c.consumed, static_cast<size_t>(end - c.in)) << row;
    EXPECT_EQ(c.err, errno) << row;
  }
  errno = 0;
  EXPECT_EQ(1.5f, wcstof(u"1.5", nullptr));
  // 3.5e38 fits a double but not a float, whose maximum is about 3.4e38, so the range must be
  // judged for float.
  EXPECT_EQ(HUGE_VALF, wcstof(u"3.5e38", nullptr));  // beyond float's range
  EXPECT_EQ(ERANGE, errno);
}

TEST(TextParse, ShortFormsParseDecimal) {
  errno = 0;
  EXPECT_EQ(42, _wtoi(u" 42abc"));
  // The base is fixed at 10, so parsing stops at the x and only the 0 counts.
  EXPECT_EQ(0, _wtoi(u"0x10"));
  EXPECT_EQ(-7, _wtol(u"-7"));
  EXPECT_EQ(0, errno);
  EXPECT_EQ(INT_MAX, _wtoi(u"99999999999"));
  EXPECT_EQ(ERANGE, errno);
  EXPECT_EQ(-9000000000LL, _wtoi64(u"-9000000000"));
  EXPECT_EQ(25.0, _wtof(u"2.5e1"));
  // The overflow above left ERANGE behind, so errno is cleared before the null argument is tried.
  errno = 0;
  EXPECT_EQ(0, _wtoi(nullptr));
  EXPECT_EQ(EINVAL, errno);
}

// A locale whose decimal point is ',', built from a one-category definition into this program's
// temporary folder; tests skip where the machine cannot build locales.
class TextLocale : public ::testing::Test {
 protected:
  // Runs once, before the first test of the fixture. Any failure leaves comma_ null, which SetUp
  // turns into a skip.
  static void SetUpTestSuite() {
    const auto dir = corvane::test::MakeTempDir("locale");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before localedef reads it.
    std::ofstream(dir / "comma.def") << "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\n"
                                        "END LC_NUMERIC\n";
    const std::string cmd = "localedef -c -f UTF-8 -i '" + (dir / "comma.def").string() + "' '" +
                            (dir / "comma.UTF-8").string() + "' >/dev/null 2>&1";
    // -1 means that no process could be started; if localedef itself fails, newlocale finds no
    // locale and returns null.
    if (std::system(cmd.c_str()) == -1) return;
    const char* saved = std::getenv("LOCPATH");
    // Copied because the pointer from getenv may no longer be valid once setenv changes the
    // variable.
    const std::string savedValue = saved ? saved : "";
    // LOCPATH is needed only while newlocale looks for the files, so the old state is put back
    // right after.
    setenv("LOCPATH", dir.c_str(), 1);
    comma_ = newlocale(LC_NUMERIC_MASK, "comma.UTF-8", static_cast<locale_t>(nullptr));
    if (saved) {
      setenv("LOCPATH", savedValue.c_str(), 1);
    } else {
      unsetenv("LOCPATH");
    }
  }
  void SetUp() override {
    if (!comma_) GTEST_SKIP() << "no locale could be built";
    // Changes the locale of this thread only.
    uselocale(comma_);
    // Proves that the C library really prints a comma now; without that the test could pass while
    // showing nothing.
    char probe[8];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    if (std::string(probe) != "1,5") GTEST_SKIP() << "the built locale has no ',' decimal point";
  }
  // Also runs after a skip in SetUp, so the thread does not keep the comma locale.
  void TearDown() override { uselocale(LC_GLOBAL_LOCALE); }

  static inline locale_t comma_ = nullptr;
};

TEST_F(TextLocale, NumbersIgnoreTheThreadLocale) {
  EXPECT_EQ(u"1.50 2.5e+00", corvane::win::Format(u"%.2f %.1e", 1.5, 2.5));
  EXPECT_EQ("0.25", corvane::win::FormatA("%g", 0.25));
  char16_t* end = nullptr;
  EXPECT_EQ(1.5, wcstod(u"1.5", &end));
  EXPECT_EQ(u'\0', *end);
  // A parser that followed the locale would read 1.5 here; this one must stop at the comma.
  EXPECT_EQ(1.0, wcstod(u"1,5", &end));
  double d = 0;
  EXPECT_EQ(1, swscanf(u"3.25", u"%lf", &d));
  EXPECT_EQ(3.25, d);
}
