#include <cerrno>
#include <string>

#include "support/Support.h"
#include "win/text.h"

using corvane::test::U16Eq;

TEST(TextScan, IntegerConversionsBasesAndWidths) {
  int d = 0, i = 0, x = 0, o = 0;
  unsigned u = 0;
  EXPECT_EQ(5, swscanf(u" -12 0x1f 42 ff 17", u"%d %i %u %x %o", &d, &i, &u, &x, &o));
  EXPECT_EQ(-12, d);
  EXPECT_EQ(31, i);
  EXPECT_EQ(42u, u);
  EXPECT_EQ(255, x);
  EXPECT_EQ(15, o);

  EXPECT_EQ(3, swscanf(u"017 0X1A 9", u"%i %X %i", &i, &x, &d));
  EXPECT_EQ(15, i);
  EXPECT_EQ(26, x);
  EXPECT_EQ(9, d);

  int a = 0, b = 0, c = 0;
  EXPECT_EQ(3, swscanf(u"123456", u"%2d%3d%d", &a, &b, &c));
  EXPECT_EQ(12, a);
  EXPECT_EQ(345, b);
  EXPECT_EQ(6, c);

  EXPECT_EQ(1, swscanf(u"-1", u"%u", &u));
  EXPECT_EQ(UINT32_MAX, u);
}

TEST(TextScan, LengthModifiersWriteTheirWidthOnly) {
  // Each target sits before a guard that must survive.
  struct {
    int8_t v;
    int8_t guard;
  } hh{0, 0x5A};
  struct {
    int16_t v;
    int16_t guard;
  } h{0, 0x5A5A};
  struct {
    LONG v;  // %l is Windows' 32-bit long
    int32_t guard;
  } l{0, 0x5A5A5A5A};
  int64_t ll = 0, i64 = 0;
  uint64_t u64 = 0;
  EXPECT_EQ(6, swscanf(u"-5 -300 -70000 -5000000000 0x7fffffffffffffff 18446744073709551615",
                       u"%hhd %hd %ld %lld %I64x %I64u", &hh.v, &h.v, &l.v, &ll, &i64, &u64));
  EXPECT_EQ(-5, hh.v);
  EXPECT_EQ(0x5A, hh.guard);
  EXPECT_EQ(-300, h.v);
  EXPECT_EQ(0x5A5A, h.guard);
  EXPECT_EQ(-70000, l.v);
  EXPECT_EQ(0x5A5A5A5A, l.guard);
  EXPECT_EQ(-5000000000LL, ll);
  EXPECT_EQ(INT64_MAX, i64);
  EXPECT_EQ(UINT64_MAX, u64);
}

TEST(TextScan, SuppressionAndCount) {
  int v = 0, n1 = -1, n2 = -1;
  EXPECT_EQ(1, swscanf(u"1 2 3", u"%*d %d %*d", &v));
  EXPECT_EQ(2, v);
  EXPECT_EQ(1, swscanf(u"ab  12x", u"ab %n%d%n", &n1, &v, &n2));  // %n is not counted
  EXPECT_EQ(4, n1);
  EXPECT_EQ(6, n2);
  EXPECT_EQ(12, v);
  int64_t n64 = -1;
  EXPECT_EQ(0, swscanf(u"abc", u"abc%I64n", &n64));
  EXPECT_EQ(3, n64);
}

TEST(TextScan, StringsCharactersAndSets) {
  char16_t a[16], b[16], c[16];
  EXPECT_EQ(2, swscanf(u"  hello\tworld ", u"%s %s", a, b));
  EXPECT_THAT(a, U16Eq(u"hello"));
  EXPECT_THAT(b, U16Eq(u"world"));
  EXPECT_EQ(2, swscanf(u"abcdefgh", u"%5s%s", a, b));
  EXPECT_THAT(a, U16Eq(u"abcde"));
  EXPECT_THAT(b, U16Eq(u"fgh"));

  EXPECT_EQ(3, swscanf(u"name=Clip 01.mov;rest", u"%[^=]=%[^;];%s", a, b, c));
  EXPECT_THAT(a, U16Eq(u"name"));
  EXPECT_THAT(b, U16Eq(u"Clip 01.mov"));
  EXPECT_THAT(c, U16Eq(u"rest"));
  EXPECT_EQ(2, swscanf(u"abc-XYZ]9", u"%[a-z-]%[]A-Z]", a, b));
  EXPECT_THAT(a, U16Eq(u"abc-"));
  EXPECT_THAT(b, U16Eq(u"XYZ]"));
  EXPECT_EQ(1, swscanf(u"ab\u00e9cd", u"%3[a-z\u00e9]", a));  // a width, and a non-ASCII member
  EXPECT_THAT(a, U16Eq(u"ab\u00e9"));
  EXPECT_EQ(0, swscanf(u"123", u"%[a-z]", a));

  // %c skips no white space, takes `width` characters and writes no terminator
  char16_t chars[4] = {u'#', u'#', u'#', u'#'};
  EXPECT_EQ(2, swscanf(u" xyz", u"%c%2c", &chars[0], &chars[1]));
  EXPECT_EQ(std::u16string(u" xy#"), std::u16string(chars, 4));
  EXPECT_EQ(0, swscanf(u"x", u"%*c%c", &chars[0]));  // input ends after a (suppressed) conversion

  // narrow destinations: %hs, %S and %h[ write UTF-8; a %hc field holds one byte per character
  char n1[16], n2[16], n3[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(3, swscanf(u"caf\u00e9 x\u00e9 \u00e9a", u"%hs %S %2hc", n1, n2, n3));
  EXPECT_STREQ("caf\xC3\xA9", n1);
  EXPECT_STREQ("x\xC3\xA9", n2);
  EXPECT_EQ(std::string("?a##"), std::string(n3, 4));
  EXPECT_EQ(1, swscanf(u"k=v", u"%h[^=]", n1));
  EXPECT_STREQ("k", n1);
  EXPECT_EQ(1, swscanf(u"wide", u"%ls", a));
  EXPECT_THAT(a, U16Eq(u"wide"));
}

TEST(TextScan, FloatConversions) {
  float f = 0;
  double d = 0, e = 0;
  long double ld = 0;
  EXPECT_EQ(4, swscanf(u"1.5 -2.5e3 0x1p-2 inf", u"%f %lf %Lf %le", &f, &d, &ld, &e));
  EXPECT_EQ(1.5f, f);
  EXPECT_EQ(-2500.0, d);
  EXPECT_EQ(0.25L, ld);
  EXPECT_EQ(HUGE_VAL, e);
  EXPECT_EQ(2, swscanf(u"1.2345", u"%4lf%lf", &d, &e));
  EXPECT_EQ(1.23, d);
  EXPECT_EQ(45.0, e);
  EXPECT_EQ(1, swscanf(u"7e", u"%lg", &d));  // an exponent mark without digits is left unread
  EXPECT_EQ(7.0, d);
  EXPECT_EQ(0, swscanf(u"x1", u"%lf", &d));
}

TEST(TextScan, LiteralsWhiteSpaceAndResults) {
  struct Case {
    const char16_t* in;
    const char16_t* fmt;
    int result;
  } cases[] = {
      {u"", u"%d", -1},          // input ends before the first conversion
      {u"   ", u"%d", -1},
      {u"", u"x%d", -1},
      {u"abc", u"%d", 0},        // a matching failure is no input failure
      {u"x", u"y%d", 0},
      {u"12", u"%d %d", 1},
      {u"12 ab", u"%d %d", 1},
      {u"7,8", u"%d,%d", 2},
      {u"7 , 8", u"%d , %d", 2},
      {u"7 ,8", u"%d,%d", 1},    // a literal does not skip white space
      {u"100%", u"%d%%", 1},
      {u"100 %5", u"%d%%%d", 2},  // %% skips white space first
      {u"5", u"%*d%d", 0},       // a suppressed conversion completed: no longer EOF
      {u"5", u"%d%n", 1},
      {u"1 2", u"%d %d %q", 2},   // an unknown conversion stops the scan
      {u"ab", u"ab", 0},
  };
  for (const auto& c : cases) {
    int a = 0, b = 0;
    EXPECT_EQ(c.result, swscanf(c.in, c.fmt, &a, &b))
        << corvane::test::Narrow(c.in) << " with " << corvane::test::Narrow(c.fmt);
  }
  errno = 0;
  EXPECT_EQ(-1, swscanf(nullptr, u"%d"));
  EXPECT_EQ(EINVAL, errno);
}

TEST(TextScan, SecureFormTakesABufferSizeAfterEachTextField) {
  char16_t small[4] = {u'#', u'#', u'#', u'#'};
  int n = 0;
  EXPECT_EQ(2, swscanf_s(u"abc 7", u"%s %d", small, 4u, &n));
  EXPECT_THAT(small, U16Eq(u"abc"));
  EXPECT_EQ(7, n);
  EXPECT_EQ(0, swscanf_s(u"abcd 8", u"%s %d", small, 4u, &n));  // no room for the terminator
  EXPECT_EQ(u'\0', small[0]);
  EXPECT_EQ(7, n);

  char16_t c[2] = {u'#', u'#'};
  EXPECT_EQ(1, swscanf_s(u"q", u"%c", c, 1u));
  EXPECT_EQ(u'q', c[0]);
  EXPECT_EQ(0, swscanf_s(u"qr", u"%2c", c, 1u));

  char narrow[3];
  EXPECT_EQ(1, swscanf_s(u"\u00e9", u"%hs", narrow, 3u));  // two bytes and a terminator
  EXPECT_STREQ("\xC3\xA9", narrow);
  EXPECT_EQ(0, swscanf_s(u"\u00e9", u"%hs", narrow, 2u));

  EXPECT_EQ(1, swscanf_s(u"skip keep", u"%*s %3[a-z]", small, 4u));  // suppressed fields take no size
  EXPECT_THAT(small, U16Eq(u"kee"));
}
