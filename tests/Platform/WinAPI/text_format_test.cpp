/*
 * Tests printf-style formatting for UTF-16 and UTF-8 output through two front ends: a typed one
 * that knows each argument's real type, and a va_list one that has to trust the format string. The
 * first tables run one format through both and compare each result with the same literal. Later
 * tests cover what only one of them can do, such as reporting a mismatched argument. The rest
 * drives the Windows-named buffer, counting and stream functions and checks the return value, the
 * text left behind and the memory that must stay untouched. Small variadic helpers build the
 * va_list that the v-forms need.
 */
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>

#include "support/Support.h"
#include "win/text.h"

using corvane::test::Narrow;
using corvane::win::Format;
using corvane::win::FormatA;
using namespace std::string_literals;

namespace {

// The same format through the C varargs core, to check that both front ends agree.
std::u16string VarW(const char16_t* fmt, ...) {
  // va_start and va_end have to run in the same function, so the result waits in a local until the
  // list is closed.
  va_list ap;
  va_start(ap, fmt);
  std::u16string s = corvane::win::VFormatW(fmt, ap);
  va_end(ap);
  return s;
}

std::string VarA(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = corvane::win::VFormatA(fmt, ap);
  va_end(ap);
  return s;
}

// Both results are computed while the row is being built, so Check handles finished strings and
// knows nothing of the arguments.
struct WideRow {
  std::u16string expected;
  std::u16string typed;
  std::u16string varargs;
  // Reported on failure, since the assertion's own location is the loop in Check, which is the
  // same for every row.
  int line;
};
struct NarrowRow {
  std::string expected;
  std::string typed;
  std::string varargs;
  int line;
};

// The arguments are expanded twice, once for each front end, so an argument with a side effect
// would act twice in one row. They must also suit C varargs: a std::u16string would do for Format
// but not for VarW.
#define W(expected, ...) WideRow{expected, Format(__VA_ARGS__), VarW(__VA_ARGS__), __LINE__}
#define A(expected, ...) NarrowRow{expected, FormatA(__VA_ARGS__), VarA(__VA_ARGS__), __LINE__}

// Both sides go through Narrow, so they are compared and printed as char text instead of UTF-16
// units.
void Check(const std::vector<WideRow>& rows) {
  for (const auto& r : rows) {
    EXPECT_EQ(Narrow(r.expected), Narrow(r.typed)) << "typed, line " << r.line;
    EXPECT_EQ(Narrow(r.expected), Narrow(r.varargs)) << "varargs, line " << r.line;
  }
}
// The rows pick the overload: a braced list of A rows can only become this vector, and a list of W
// rows only the other.
void Check(const std::vector<NarrowRow>& rows) {
  for (const auto& r : rows) {
    EXPECT_EQ(r.expected, r.typed) << "typed, line " << r.line;
    EXPECT_EQ(r.expected, r.varargs) << "varargs, line " << r.line;
  }
}

}  // namespace

// In a wide format %s and %c take UTF-16, while %S, %C and the h forms take char. An unknown
// conversion such as %y and a lone % at the end are copied to the output as they stand.
TEST(TextFormat, MessageDialectCases) {
  // The literal 9223372036854775808 does not fit a signed 64-bit type, so the minimum is reached
  // by subtracting one from its neighbour.
  const int64_t big = -9223372036854775807LL - 1;
  // Some rows worked through: %hd keeps the low 16 bits, so 70000 prints 70000 - 65536 = 4464.
  // %.0d prints nothing for 0 but still prints 1. In %5.3d the precision first makes -007, then
  // the width adds one space. In %#07x the zeros go between the prefix and the digits, giving
  // 0x0001f. A star width of -4 means left-aligned in 4 columns.
  Check({
      W(u"[wide|narrow]", u"[%ws|%hs]", u"wide", "narrow"),
      W(u"-9223372036854775808", u"%I64d", big),
      W(u"18446744073709551615 DEADBEEFCAFE", u"%I64u %I64X", ~0ULL, 0xDEADBEEFCAFEULL),
      W(u"0000BEEF 80004005 000000ff", u"%08X %08X %08x", 0xBEEFu, E_FAIL, 255),
      W(u"hr=0x8007000E in Open(clip.mov)", u"hr=0x%08X in %hs(%ws)", E_OUTOFMEMORY, "Open", u"clip.mov"),
      W(u"   42|42   |00042|-0042", u"%5d|%-5d|%05d|%05d", 42, 42, 42, -42),
      W(u"+5  5 -5 +0", u"%+d % d %+d %+i", 5, 5, -5, 0),
      W(u"007|| -007|1", u"%.3d|%.0d|%5.3d|%.0d", 7, 0, -7, 1),
      W(u"0xff 0XFF 010 0 0x0001f", u"%#x %#X %#o %#x %#07x", 255, 255, 8, 0, 31),
      W(u"   1|2   |003|4   ", u"%*d|%-*d|%.*d|%*d", 4, 1, 4, 2, 3, 3, -4, 4),
      W(u"-1 4000000000 4294967295", u"%ld %lu %u", LONG(-1), ULONG(4000000000u), -1),
      W(u"-5 -6 7 -8 9", u"%lld %zd %zu %Id %jd", -5LL, ptrdiff_t(-6), size_t(7), ptrdiff_t(-8), int64_t(9)),
      W(u"-1 65535 -1 255 4464", u"%hd %hu %hhd %hhu %hd", 65535, -1, 255, -1, 70000),
      W(u"-3 17", u"%I32d %o", -3, 15),
      W(u"a\u00e9b|x|y|z|  q|r  ", u"%c%c%C|%wc|%hc|%lc|%3c|%-3c", u'a', u'\u00e9', 'b', u'x', 'y', u'z', u'q', u'r'),
      W(u"ab|   ab|ab   |(null)|(null)", u"%.2s|%5s|%-5s|%s|%hs", u"abc", u"ab", u"ab",
        static_cast<const char16_t*>(nullptr), static_cast<const char*>(nullptr)),
      W(u"00000000DEADBEEF|0000000000000000|    0000000000000001", u"%p|%p|%20p",
        reinterpret_cast<void*>(0xDEADBEEF), static_cast<void*>(nullptr), reinterpret_cast<void*>(1)),
      W(u"100% %y %", u"100%% %y %"),
      W(u"1.500000 2.35 1.234568e+04 0.0001 1e-05", u"%f %.2f %e %g %g", 1.5, 2.346, 12345.678, 0.0001, 0.00001),
      W(u"     3.142|3.1e+04   |+3|-02.3|3.", u"%10.3f|%-10.1e|%+.0f|%05.1f|%#.0f", 3.14159, 31415.9, 2.6, -2.34, 3.0),
      W(u"0x1p+0 1E-10 1.500000E+00 inf NAN -inf", u"%a %G %E %f %F %e", 1.0, 1e-10, 1.5, INFINITY, NAN, -INFINITY),
      W(u"  2.50|2.5", u"%*.*f|%g", 6, 2, 2.5, 2.5),
      W(u"1.500000", u"%Lf", 1.5L),
  });
}

// Here %s and %c take char, and %S and %C take char16_t, the reverse of the wide format; the h, l
// and w prefixes fix the width in both.
TEST(TextFormat, NarrowFormatsSwapTheMeaningOfSAndC) {
  const char16_t* japanese = u"\u65e5\u672c\u8a9e";  // three 3-byte characters in UTF-8
  // With three bytes to a character, a precision of 2 prints nothing, 3 and 5 print one character
  // and 6 prints two. The accented letter takes two bytes, so %5S adds three spaces. The lone
  // surrogate 0xD800 has no UTF-8 form and comes out as U+FFFD, the bytes EF BF BD.
  Check({
      A("[n|w|h|l|ww]", "[%s|%S|%hs|%ls|%ws]", "n", u"w", "h", u"l", u"ww"),
      A("abcde", "%c%C%hc%lc%wc", 'a', u'b', 'c', u'd', u'e'),
      A("Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5", "%S", u"Gr\u00fc\u00dfe \u65e5"),
      A("\xC3\xA9|\xEF\xBF\xBD", "%C|%C", u'\u00e9', u'\xD800'),
      // precision counts output bytes and never splits a character
      A("||\xE6\x97\xA5|\xE6\x97\xA5|\xE6\x97\xA5\xE6\x9C\xAC|", "|%.2S|%.3S|%.5S|%.6S|", japanese, japanese, japanese,
        japanese),
      A("   \xC3\xA9|", "%5S|", u"\u00e9"),  // width counts bytes too
      A("0000BEEF|-1|wide|narrow", "%08X|%I64d|%ws|%hs", 0xBEEFu, -1LL, u"wide", "narrow"),
      A("0000000000001234|(null)|(null)", "%p|%s|%S", reinterpret_cast<void*>(0x1234),
        static_cast<const char*>(nullptr), static_cast<const char16_t*>(nullptr)),
      A("  1.5|2.50e+00|", "%5.1f|%-6.2e|", 1.5, 2.5),
  });
  // In wide output the precision counts UTF-16 units, not source bytes: %.1S keeps the whole
  // accented letter although it is two bytes long. The four-byte emoji needs two units, so a
  // precision of 1 drops it and 2 keeps it.
  Check({
      W(u"caf\u00e9|\u00e9|", u"%S|%.1S|", "caf\xC3\xA9", "\xC3\xA9t\xC3\xA9"),
      // a surrogate pair fits whole or not at all
      W(u"||\U0001F3AC", u"|%.1S|%.2S", "\xF0\x9F\x8E\xAC", "\xF0\x9F\x8E\xAC"),
      W(u"\uFFFD|", u"%hc|", static_cast<char>(0xE9)),  // a lone non-ASCII byte is no character
  });
}

// The formatter may not search for a terminator before it applies the precision, because that
// search would leave the array. Only the va_list side is used here, as it receives bare pointers
// with no length.
TEST(TextFormat, PrecisionBoundsTheReadOfUnterminatedText) {
  const char16_t wide[3] = {u'a', u'b', u'c'};  // no terminator
  const char narrow[3] = {'x', 'y', 'z'};
  EXPECT_EQ(u"ab|xy", VarW(u"%.2s|%.2hs", wide, narrow));
  EXPECT_EQ("ab|xy", VarA("%.2S|%.2s", wide, narrow));
  // The precision counts output units while the source holds bytes; two ASCII bytes already make
  // two units, so reading can stop there.
  EXPECT_EQ(u"xy", VarW(u"%.2S", narrow));
}

// The typed side converts by the argument's type and then narrows to the conversion's length. So
// 0x100000005 under %d keeps its low 32 bits and prints 5, and an int -1 under %I64u is first
// widened with its sign and prints 18446744073709551615.
TEST(TextFormat, TypedArgumentsConvertByTheirRealType) {
  // The length is passed because the pointer-only constructor would stop at the embedded NUL. The
  // expected literal carries the s suffix for the same reason.
  const std::u16string withNul(u"a\0b", 3);
  const std::u16string_view cut(u"abcdef", 3);  // a view is not terminated
  std::string utf8 = "caf\xC3\xA9";
  EXPECT_EQ(u"abc|a\0b|caf\u00e9|xy"s, Format(u"%s|%s|%s|%.2s", cut, withNul, utf8, std::string_view("xyz")));
  EXPECT_EQ("abc|caf\xC3\xA9|ab", FormatA("%s|%s|%.2hs", cut, utf8, std::u16string(u"abc")));
  // text of either width is right for any string conversion
  EXPECT_EQ(u"w n", Format(u"%hs %ls", u"w", "n"));

  // integers are converted as the conversion's length says
  EXPECT_EQ(u"5 -1 18446744073709551615 4294967295 4464",
            Format(u"%d %I64d %I64u %u %hd", int64_t(0x100000005), -1, -1, int64_t(-1), 70000));
  // An unscoped enum and a bool count as integers, and an integer given to %f is converted, so 3
  // prints as 3.000000.
  enum Color { kRed = 2 };
  EXPECT_EQ(u"2 1 3.000000 7", Format(u"%d %d %f %lu", kRed, true, 3, DWORD(7)));

  // char16_t and char32_t arguments are characters for %c in either output
  EXPECT_EQ(u"\u00e9\U0001F3AC", Format(u"%c%hc", u'\u00e9', U'\U0001F3AC'));
  EXPECT_EQ("\xC3\xA9\xF0\x9F\x8E\xAC", FormatA("%c%c", u'\u00e9', U'\U0001F3AC'));

  // pointers, including text pointers, for %p; null pointers as "(null)" for %s
  int value = 0;
  EXPECT_EQ(u"0000000000000000|(null)", Format(u"%p|%s", nullptr, nullptr));
  // The pointer's own type must not matter: an int* prints the same address text as a const void*.
  EXPECT_EQ(Format(u"%p", static_cast<const void*>(&value)), Format(u"%p", &value));
}

// Only the typed side is called, since a va_list carries no types and a mismatch there would be
// undefined behaviour. A bad field prints its marker and the text around it still comes out, as in
// [1|(bad arg)]. A null const void* is refused for %s, although a plain nullptr prints as (null),
// because its type is not text.
TEST(TextFormat, MismatchedOrMissingArgumentsPrintBadArg) {
  struct Case {
    std::u16string got;
    const char16_t* expected;
  } cases[] = {
      {Format(u"[%s]", 42), u"[(bad arg)]"},
      {Format(u"[%d]", u"text"), u"[(bad arg)]"},
      {Format(u"[%d]", 2.5), u"[(bad arg)]"},
      {Format(u"[%f]", "1.5"), u"[(bad arg)]"},
      {Format(u"[%c]", u"c"), u"[(bad arg)]"},
      {Format(u"[%p]", 1.0), u"[(bad arg)]"},
      {Format(u"[%d|%s]", 1), u"[1|(bad arg)]"},
      {Format(u"[%s]"), u"[(bad arg)]"},
      {Format(u"[%*d]", 3), u"[(bad arg)]"},      // the width took the only argument
      {Format(u"[%d]", 1, u"extra"), u"[1]"},       // extra arguments are ignored
      {Format(u"[%s]", static_cast<const void*>(nullptr)), u"[(bad arg)]"},
  };
  for (const auto& c : cases) EXPECT_EQ(Narrow(c.expected), Narrow(c.got));
}

// %n prints nothing itself; it stores how many units have been produced before it, here 3 after
// "abc".
TEST(TextFormat, CountConversionStoresTheLengthSoFar) {
  int typed = -1;
  long long other = -1;
  EXPECT_EQ(u"abc def", Format(u"abc%n def%n", &typed, &other));
  EXPECT_EQ(3, typed);
  EXPECT_EQ(-1, other);  // only an int* is written through

  // The va_list side cannot see the pointer's type, so the length prefix decides how many bytes
  // are stored: h for short, I64 for int64_t. Storing a full int through &n16 would overwrite
  // memory next to it.
  int n32 = -1;
  short n16 = -1;
  int64_t n64 = -1;
  EXPECT_EQ(u"ab", VarW(u"a%nb%hn%I64n", &n32, &n16, &n64));
  EXPECT_EQ(1, n32);
  EXPECT_EQ(2, n16);
  EXPECT_EQ(2, n64);
}

// The same list is formatted twice without a new va_start. This works only if VFormatW reads from
// a copy of the list.
TEST(TextFormat, VaListIsNotConsumedForTheCaller) {
  auto twice = [](const char16_t* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char16_t buf[16];
    // If this call moved the caller's list on, the next one would start after "x" and read
    // arguments that were never passed.
    corvane::win::VFormatW(buf, 16, fmt, ap);
    std::u16string second = corvane::win::VFormatW(fmt, ap);
    va_end(ap);
    return std::u16string(buf) + u"/" + second;
  };
  EXPECT_EQ(u"7 x/7 x", twice(u"%d %s", 7, u"x"));
}

namespace {

// Takes the function as a parameter, so the v-forms that share this signature, such as vswprintf_s
// and _vsnwprintf, need one helper between them.
int CallV(int (*f)(char16_t*, size_t, const char16_t*, va_list), char16_t* b, size_t n, const char16_t* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int r = f(b, n, fmt, ap);
  va_end(ap);
  return r;
}

// Separate from CallV because this form takes both a buffer size and a limit on the characters to
// write.
int CallVS(char16_t* b, size_t n, size_t max, const char16_t* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int r = _vsnwprintf_s(b, n, max, fmt, ap);
  va_end(ap);
  return r;
}

// Returns an HRESULT, so the table can tell a short buffer from an invalid size.
HRESULT CallCch(char16_t* b, size_t n, const char16_t* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const HRESULT r = StringCchVPrintfW(b, n, fmt, ap);
  va_end(ap);
  return r;
}

int CallA(int (*f)(char*, size_t, const char*, va_list), char* b, size_t n, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int r = f(b, n, fmt, ap);
  va_end(ap);
  return r;
}

int CallAS(char* b, size_t n, size_t max, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int r = _vsnprintf_s(b, n, max, fmt, ap);
  va_end(ap);
  return r;
}

}  // namespace

// Each call writes u"abcdef" (6 units) into a buffer of '#'; nothing past the count it was given
// may change (a count of 0 leaves the buffer as it was).
TEST(TextFormat, WideBufferFormsReportOverflowAsWindowsDoes) {
  // Two kinds of shortfall differ in the _s rows. A limit below the size is a requested cut: size
  // 8 with limit 3 leaves "abc". A limit above the size is no help: size 4 with limit 10 lets all
  // six characters through, overflows and leaves an empty string. The StringCb forms count bytes,
  // so 8 bytes are 4 units and leave "abc", while 1 byte holds no whole unit and is invalid.
  struct Case {
    const char* name;
    std::function<int(char16_t*)> call;
    int result;
    std::u16string text;
    // Units the call may touch, terminator included: "abc" needs 4 even when the buffer size
    // passed is 8.
    size_t count;
  } cases[] = {
      {"swprintf_s fits", [](char16_t* b) { return swprintf_s(b, 7, u"%s", u"abcdef"); }, 6, u"abcdef", 7},
      {"swprintf_s overflow", [](char16_t* b) { return swprintf_s(b, 6, u"%s", u"abcdef"); }, -1, u"", 6},
      {"vswprintf_s overflow", [](char16_t* b) { return CallV(vswprintf_s, b, 6, u"%s", u"abcdef"); }, -1, u"", 6},
      {"_snwprintf_s truncate", [](char16_t* b) { return _snwprintf_s(b, 4, _TRUNCATE, u"%s", u"abcdef"); }, -1,
       u"abc", 4},
      {"_snwprintf_s truncate fits", [](char16_t* b) { return _snwprintf_s(b, 7, _TRUNCATE, u"%s", u"abcdef"); },
       6, u"abcdef", 7},
      {"_snwprintf_s count below size", [](char16_t* b) { return _snwprintf_s(b, 8, 3, u"%s", u"abcdef"); }, -1,
       u"abc", 4},
      {"_snwprintf_s count exact", [](char16_t* b) { return _snwprintf_s(b, 8, 6, u"%s", u"abcdef"); }, 6,
       u"abcdef", 7},
      {"_snwprintf_s count above size", [](char16_t* b) { return _snwprintf_s(b, 4, 10, u"%s", u"abcdef"); }, -1,
       u"", 4},
      {"_vsnwprintf_s count below size", [](char16_t* b) { return CallVS(b, 8, 2, u"%s", u"abcdef"); }, -1, u"ab", 3},
      {"_snwprintf cut", [](char16_t* b) { return _snwprintf(b, 4, u"%s", u"abcdef"); }, -1, u"abc", 4},
      {"_snwprintf exact", [](char16_t* b) { return _snwprintf(b, 6, u"%s", u"abcdef"); }, -1, u"abcde", 6},
      {"_snwprintf fits", [](char16_t* b) { return _snwprintf(b, 7, u"%s", u"abcdef"); }, 6, u"abcdef", 7},
      {"_snwprintf zero count", [](char16_t* b) { return _snwprintf(b, 0, u"%s", u"abcdef"); }, -1, u"", 0},
      {"_vsnwprintf cut", [](char16_t* b) { return CallV(_vsnwprintf, b, 3, u"%s", u"abcdef"); }, -1, u"ab", 3},
      {"swprintf cut", [](char16_t* b) { return swprintf(b, 4, u"%s", u"abcdef"); }, -1, u"abc", 4},
      {"swprintf fits", [](char16_t* b) { return swprintf(b, 7, u"%s", u"abcdef"); }, 6, u"abcdef", 7},
      {"wsprintfW", [](char16_t* b) { return wsprintfW(b, u"%s", u"abcdef"); }, 6, u"abcdef", 7},
      {"StringCchPrintfW ok", [](char16_t* b) { return StringCchPrintfW(b, 7, u"%s", u"abcdef"); }, S_OK, u"abcdef",
       7},
      {"StringCchPrintfW short",
       [](char16_t* b) { return StringCchPrintfW(b, 4, u"%s", u"abcdef"); }, STRSAFE_E_INSUFFICIENT_BUFFER, u"abc", 4},
      {"StringCchPrintfW zero",
       [](char16_t* b) { return StringCchPrintfW(b, 0, u"%s", u"abcdef"); }, STRSAFE_E_INVALID_PARAMETER,
       u"", 0},
      {"StringCchPrintfW too large",
       [](char16_t* b) { return StringCchPrintfW(b, size_t(STRSAFE_MAX_CCH) + 1, u"%s", u"abcdef"); },
       STRSAFE_E_INVALID_PARAMETER, u"", 1},
      {"StringCbPrintfW short",
       [](char16_t* b) { return StringCbPrintfW(b, 8, u"%s", u"abcdef"); }, STRSAFE_E_INSUFFICIENT_BUFFER, u"abc", 4},
      {"StringCbPrintfW one byte",
       [](char16_t* b) { return StringCbPrintfW(b, 1, u"%s", u"abcdef"); }, STRSAFE_E_INVALID_PARAMETER,
       u"", 0},
      {"StringCchVPrintfW short", [](char16_t* b) { return CallCch(b, 6, u"%s", u"abcdef"); },
       STRSAFE_E_INSUFFICIENT_BUFFER, u"abcde", 6},
  };
  for (const auto& c : cases) {
    char16_t buf[16];
    // Refilled for each case, so text left by one call cannot satisfy the next.
    std::fill(std::begin(buf), std::end(buf), u'#');
    EXPECT_EQ(c.result, c.call(buf)) << c.name;
    // With a count of 0 not even a terminator is written, and reading buf as a string would run
    // past its end.
    if (c.count > 0) {
      EXPECT_EQ(Narrow(c.text), Narrow(buf)) << c.name;
    }
    // Starts at the first unit the call had no right to change.
    for (size_t i = c.count; i < 16; ++i) EXPECT_EQ(u'#', buf[i]) << c.name << " wrote at " << i;
  }
}

// The same rules for char buffers. A size equal to the text length is still too small, because the
// terminator needs a place: _vsnprintf with 6 returns -1 and leaves "abcde".
TEST(TextFormat, NarrowBufferFormsReportOverflowAsWindowsDoes) {
  struct Case {
    const char* name;
    std::function<int(char*)> call;
    int result;
    std::string text;
    size_t count;
  } cases[] = {
      {"sprintf_s fits", [](char* b) { return sprintf_s(b, 7, "%s", "abcdef"); }, 6, "abcdef", 7},
      {"sprintf_s overflow", [](char* b) { return sprintf_s(b, 6, "%s", "abcdef"); }, -1, "", 6},
      {"vsprintf_s overflow", [](char* b) { return CallA(vsprintf_s, b, 6, "%s", "abcdef"); }, -1, "", 6},
      {"_snprintf_s truncate", [](char* b) { return _snprintf_s(b, 4, _TRUNCATE, "%s", "abcdef"); }, -1, "abc", 4},
      {"_snprintf_s count below size", [](char* b) { return _snprintf_s(b, 8, 3, "%s", "abcdef"); }, -1, "abc", 4},
      {"_snprintf_s count above size", [](char* b) { return _snprintf_s(b, 4, 10, "%s", "abcdef"); }, -1, "", 4},
      {"_vsnprintf_s truncate", [](char* b) { return CallAS(b, 3, _TRUNCATE, "%s", "abcdef"); }, -1, "ab", 3},
      {"_snprintf cut", [](char* b) { return _snprintf(b, 4, "%s", "abcdef"); }, -1, "abc", 4},
      {"_snprintf fits", [](char* b) { return _snprintf(b, 7, "%s", "abcdef"); }, 6, "abcdef", 7},
      {"_vsnprintf exact", [](char* b) { return CallA(_vsnprintf, b, 6, "%s", "abcdef"); }, -1, "abcde", 6},
      {"StringCchPrintfA short", [](char* b) { return StringCchPrintfA(b, 4, "%s", "abcdef"); },
       STRSAFE_E_INSUFFICIENT_BUFFER, "abc", 4},
      {"StringCchPrintfA ok", [](char* b) { return StringCchPrintfA(b, 7, "%s", "abcdef"); }, S_OK, "abcdef", 7},
  };
  for (const auto& c : cases) {
    char buf[16];
    std::fill(std::begin(buf), std::end(buf), '#');
    EXPECT_EQ(c.result, c.call(buf)) << c.name;
    // Reading up to the terminator is allowed here because no row has a count of 0, so each call
    // must have written one.
    EXPECT_EQ(c.text, std::string(buf)) << c.name;
    for (size_t i = c.count; i < 16; ++i) EXPECT_EQ('#', buf[i]) << c.name << " wrote at " << i;
  }
}

TEST(TextFormat, LengthQueriesAndInvalidArguments) {
  // "abcde-007" is nine characters; the terminator is not counted.
  EXPECT_EQ(9, _scwprintf(u"%s-%03d", u"abcde", 7));
  EXPECT_EQ(9, _scprintf("%S-%03d", u"abcde", 7));
  EXPECT_EQ(4, _scprintf("%S", u"\u00e9\u00e9"));  // bytes of the UTF-8 output
  EXPECT_EQ(6, _snwprintf(nullptr, 0, u"%s", u"abcdef"));  // a null buffer asks for the length
  EXPECT_EQ(6, _snprintf(nullptr, 0, "%s", "abcdef"));
  // Unlike _snwprintf above, swprintf treats a null buffer as a failure and not as a question
  // about the length.
  EXPECT_EQ(-1, swprintf(nullptr, 0, u"%s", u"abcdef"));
  auto countW = [](const char16_t* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int r = _vscwprintf(fmt, ap);
    va_end(ap);
    return r;
  };
  auto countA = [](const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int r = _vscprintf(fmt, ap);
    va_end(ap);
    return r;
  };
  // -1234567 takes 8 characters, the bar 1 and "ab" 2, which makes 11.
  EXPECT_EQ(11, countW(u"%I64d|%hs", -1234567LL, "ab"));
  EXPECT_EQ(11, countA("%I64d|%S", -1234567LL, u"ab"));

  // Cleared first, so that EINVAL below can only come from the call under test.
  errno = 0;
  EXPECT_EQ(-1, swprintf_s(nullptr, 8, u"x"));
  EXPECT_EQ(EINVAL, errno);
  // Filled with a marker, so a zero in buf[0] shows that the call with a null format emptied the
  // buffer.
  char16_t buf[4] = {u'#', u'#', u'#', u'#'};
  EXPECT_EQ(-1, swprintf_s(buf, 4, nullptr));
  EXPECT_EQ(u'\0', buf[0]);
  EXPECT_EQ(-1, _scwprintf(nullptr));
  EXPECT_HR(STRSAFE_E_INVALID_PARAMETER, StringCchPrintfW(nullptr, 4, u"x"));
}

TEST(TextFormat, WsprintfWritesAtMost1023Characters) {
  const std::u16string longText(2000, u'x');
  // wsprintfW is given no size and may fill 1024 units, 1023 characters and a terminator, so the
  // buffer has to be larger than that.
  std::u16string buf(1100, u'#');
  EXPECT_EQ(1023, wsprintfW(buf.data(), u"%s", longText.c_str()));
  // Going through c_str() measures up to the terminator, which proves that it sits at index 1023.
  EXPECT_EQ(1023u, std::u16string(buf.c_str()).size());
  EXPECT_EQ(u'#', buf[1024]);

  auto viaList = [](char16_t* out, const char16_t* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int r = wvsprintfW(out, fmt, ap);
    va_end(ap);
    return r;
  };
  std::u16string other(1100, u'#');
  // The %d falls behind the cut, so its 5 never appears and the result is still 1023.
  EXPECT_EQ(1023, viaList(other.data(), u"%s%d", longText.c_str(), 5));
  EXPECT_EQ(u'#', other[1024]);
  // The buffer still holds the long text, so this short result reads correctly only if its own
  // terminator is written.
  EXPECT_EQ(5, viaList(other.data(), u"%hs=%d", "abc", 7));
  EXPECT_THAT(other.c_str(), corvane::test::U16Eq(u"abc=7"));
}

TEST(TextFormat, StreamsReceiveUtf8) {
  FILE* f = std::tmpfile();
  ASSERT_NE(nullptr, f);
  // Five letters, the equals sign, the digit and the newline make 8 units, though the file
  // receives 10 bytes, as two of the letters take two bytes each.
  EXPECT_EQ(8, fwprintf(f, u"%s=%d\n", u"Gr\u00fc\u00dfe", 5));  // UTF-16 units written
  // A stream open for update must be repositioned between writing and reading.
  std::rewind(f);
  char bytes[32] = {};
  const size_t n = std::fread(bytes, 1, sizeof bytes, f);
  std::fclose(f);
  // The literal is split before the e, which is a hex digit and would otherwise be taken into the
  // \x9F escape.
  EXPECT_EQ("Gr\xC3\xBC\xC3\x9F" "e=5\n", std::string(bytes, n));

  testing::internal::CaptureStdout();
  EXPECT_EQ(6, wprintf(u"%hs|%c\n", "\xC3\xA9t\xC3\xA9", u'x'));
  // stdout may be buffered, so the text is pushed out before the capture is read.
  std::fflush(stdout);
  EXPECT_EQ("\xC3\xA9t\xC3\xA9|x\n", testing::internal::GetCapturedStdout());
}

// These lengths would show up a fixed-size work buffer: 5000 characters plus two brackets and a
// newline make 5003, and %400.1f pads "1.0" with 397 spaces.
TEST(TextFormat, LongOutputIsNotCut) {
  const std::u16string longText(5000, u'z');
  EXPECT_EQ(5003u, Format(u"[%s]\n", longText).size());
  EXPECT_EQ(400u, FormatA("%400.1f", 1.0).size());
  EXPECT_EQ(u"1." + std::u16string(300, u'0'), Format(u"%.300f", 1.0));
}

// Widths, and precisions that pad or compute digits, are bounded: beyond 65536 the call fails at
// once with an empty result instead of building or computing a huge text.
TEST(TextFormat, FieldsBeyondTheBoundFailTheCall) {
  // The bound itself is still allowed. In the next line the 65536 decimals follow "1.", which
  // gives 65538.
  EXPECT_EQ(65536u, Format(u"%65536d", 1).size());
  EXPECT_EQ(65538u, FormatA("%.65536f", 1.0).size());
  const std::u16string text(70000, u'q');
  EXPECT_EQ(70000u, Format(u"%.999999999s", text).size());  // a precision that only cuts a text
  // A negative star width normally means left alignment in its absolute value, but INT_MIN has no
  // positive counterpart in int, so it needs care before the sign is turned. The last row shows
  // that a bad field fails the call even after earlier fields were formatted.
  struct Case {
    const char* what;
    std::function<int()> call;
  } cases[] = {
      {"width", [] { return _scwprintf(u"%999999999d", 1); }},
      {"star width", [] { return _scwprintf(u"%*d", 65537, 1); }},
      {"negative star width", [] { return _scwprintf(u"%*d", INT_MIN, 1); }},
      {"integer precision", [] { return _scprintf("%.65537d", 1); }},
      {"float precision", [] { return _scprintf("%.999999999f", 1.0); }},
      {"star precision", [] { return _scwprintf(u"%.*e", 100000, 1.0); }},
      {"text width", [] { return _scwprintf(u"%100000s", u"a"); }},
      {"after other output", [] { return _scwprintf(u"abc %d %999999999x", 1, 2); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(-1, c.call());
  }
  char16_t buf[8] = {u'#', u'#', u'#', u'#', u'#', u'#', u'#', u'#'};
  // The "ab" in front of the bad field must not survive: the buffer ends up empty, not partly
  // filled.
  EXPECT_EQ(-1, swprintf_s(buf, 8, u"ab%999999999d", 1));
  EXPECT_EQ(u'\0', buf[0]);
  EXPECT_EQ(-1, _snwprintf(buf, 8, u"ab%999999999d", 1));
  EXPECT_EQ(u'\0', buf[0]);
  // This function reports the failure as 0 characters, where the two calls above return -1.
  EXPECT_EQ(0, wsprintfW(buf, u"ab%999999999d", 1));
  EXPECT_HR(STRSAFE_E_INVALID_PARAMETER, StringCchPrintfW(buf, 8, u"ab%999999999d", 1));
  // Format and VFormatW return nothing but the text, so an empty string is their only sign of
  // failure.
  EXPECT_EQ(u"", Format(u"ab%999999999d", 1));
  EXPECT_EQ(u"", VarW(u"ab%999999999d", 1));
  FILE* f = std::tmpfile();
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(-1, fwprintf(f, u"ab%999999999d", 1));
  // A position of 0 shows that not even the leading "ab" reached the stream.
  EXPECT_EQ(0, std::ftell(f));
  std::fclose(f);
}
