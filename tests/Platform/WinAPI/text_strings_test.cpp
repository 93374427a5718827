/*
 * Checks the string functions of win/text.h: length, copying, searching, comparing, case mapping
 * and the bounds-checked copies, for 16-bit text with a few narrow counterparts. The tests share
 * no state, but inside a test the steps build on one another, since a buffer filled by one call
 * can be the input or background of the next. Marker characters such as '#' fill some buffers
 * first, so a stray write shows up.
 */
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "support/Support.h"
#include "win/text.h"

using corvane::test::U16Eq;

TEST(TextStrings, LengthAtEveryAlignmentUpToTheEndOfAPage) {
  // The string ends on the last character of a page followed by one that may not be read: the
  // length is right from every start position and nothing past the terminator's page is touched.
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* memory = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  // With the second page unreadable, a read beyond the terminator's page faults at once instead of
  // going unnoticed.
  ASSERT_EQ(0, mprotect(static_cast<char*>(memory) + page, page, PROT_NONE));
  auto* end = reinterpret_cast<char16_t*>(static_cast<char*>(memory) + page) - 1;  // the terminator
  // Moving the start back one unit a round steps it through 80 bytes, so each even offset within a
  // 16- or 32-byte block is met.
  for (size_t length = 0; length < 40; ++length) {
    char16_t* start = end - length;
    for (size_t i = 0; i < length; ++i) start[i] = static_cast<char16_t>(u'a' + i % 26);
    *end = 0;
    EXPECT_EQ(length, wcslen(start));
  }
  // A terminator in the middle of an aligned run, before and after other characters.
  auto* text = static_cast<char16_t*>(memory);
  // Fresh anonymous memory is all zeros, so without this fill the search could end at a terminator
  // the test did not place.
  for (size_t i = 0; i < 64; ++i) text[i] = u'x';
  for (size_t cut = 0; cut < 40; ++cut) {
    text[cut] = 0;
    for (size_t from = 0; from <= cut; ++from) EXPECT_EQ(cut - from, wcslen(text + from));
    // The filler goes back in, or the next round would stop at the old cut: cut 6 read from 0
    // would give 5.
    text[cut] = u'x';
  }
  munmap(memory, 2 * page);
}

TEST(TextStrings, CopyConcatenateAndMeasure) {
  char16_t buf[16];
  EXPECT_EQ(buf, wcscpy(buf, u"ab"));
  EXPECT_EQ(buf, wcscat(buf, u"cd"));
  EXPECT_THAT(buf, U16Eq(u"abcd"));
  EXPECT_EQ(4u, wcslen(buf));
  EXPECT_EQ(2u, wcsnlen(buf, 2));
  EXPECT_EQ(4u, wcsnlen(buf, 10));

  wcsncat(buf, u"efgh", 2);  // appends at most 2 and always terminates
  EXPECT_THAT(buf, U16Eq(u"abcdef"));

  // wcsncpy pads with terminators up to the count, and does not terminate a cut copy
  char16_t pad[6] = {u'#', u'#', u'#', u'#', u'#', u'#'};
  wcsncpy(pad, u"xy", 5);
  // The explicit length 6 keeps the zeros embedded in the literal; built from the pointer alone,
  // the expected string would end after "xy".
  EXPECT_EQ(std::u16string(u"xy\0\0\0#", 6), std::u16string(pad, 6));
  // Only three units are written here, so the two zeros after "123" are left over from the
  // previous call and the checks depend on this order.
  wcsncpy(pad, u"123456789", 3);
  EXPECT_EQ(std::u16string(u"123\0\0#", 6), std::u16string(pad, 6));

  EXPECT_EQ(buf, lstrcpyW(buf, u"Lst"));
  EXPECT_EQ(buf, lstrcatW(buf, u"rCat"));
  EXPECT_THAT(buf, U16Eq(u"LstrCat"));
  EXPECT_EQ(7, lstrlenW(buf));
  EXPECT_EQ(0, lstrlenW(nullptr));
  EXPECT_EQ(nullptr, lstrcpyW(nullptr, u"x"));
  EXPECT_EQ(nullptr, lstrcatW(buf, nullptr));

  EXPECT_EQ(buf, lstrcpynW(buf, u"abcdef", 4));  // at most 3 characters and a terminator
  EXPECT_THAT(buf, U16Eq(u"abc"));
  // A size of 0 leaves no room even for a terminator, so the earlier "abc" must survive.
  lstrcpynW(buf, u"xyz", 0);
  EXPECT_THAT(buf, U16Eq(u"abc"));

  char16_t* dup = _wcsdup(u"dup\u00e9");
  ASSERT_NE(nullptr, dup);
  EXPECT_THAT(dup, U16Eq(u"dup\u00e9"));
  std::free(dup);
  EXPECT_EQ(nullptr, _wcsdup(nullptr));
  char* dupA = _strdup("narrow");
  EXPECT_STREQ("narrow", dupA);
  std::free(dupA);
}

TEST(TextStrings, SearchFunctions) {
  const char16_t* s = u"one,two;three";
  EXPECT_EQ(s + 3, wcschr(s, u','));
  EXPECT_EQ(s + 13, wcschr(s, u'\0'));  // the terminator is part of the string
  EXPECT_EQ(nullptr, wcschr(s, u'x'));
  EXPECT_EQ(s + 12, wcsrchr(s, u'e'));
  EXPECT_EQ(s + 13, wcsrchr(s, u'\0'));
  EXPECT_EQ(nullptr, wcsrchr(s, u'z'));
  EXPECT_EQ(s + 8, wcsstr(s, u"three"));
  EXPECT_EQ(s, wcsstr(s, u""));
  EXPECT_EQ(nullptr, wcsstr(s, u"threes"));
  // The earliest position in the text counts, not the order of the set: ',' at 3 comes before ';'
  // at 7.
  EXPECT_EQ(s + 3, wcspbrk(s, u";,"));
  EXPECT_EQ(nullptr, wcspbrk(s, u"xyz"));
  EXPECT_EQ(3u, wcsspn(s, u"noe"));
  EXPECT_EQ(0u, wcsspn(s, u""));
  EXPECT_EQ(7u, wcscspn(s, u";"));
  EXPECT_EQ(13u, wcscspn(s, u"#"));

  // the non-const overloads give writable pointers into a writable string
  char16_t buf[] = u"a=b";
  char16_t* eq = wcschr(buf, u'=');
  ASSERT_NE(nullptr, eq);
  *eq = u'\0';
  EXPECT_THAT(buf, U16Eq(u"a"));
}

TEST(TextStrings, ComparisonsUseCodeUnitOrderAndFoldOnlyAsciiCase) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    // lstrcmpW and lstrcmpiW are compared with these columns directly, so they must return exactly
    // -1, 0 or 1; the other functions only need the right sign.
    int exact;  // sign of wcscmp / lstrcmpW
    int folded;  // sign of _wcsicmp / lstrcmpiW / AsciiCaseCompare
  } cases[] = {
      {u"abc", u"abc", 0, 0},
      {u"abc", u"ABC", 1, 0},
      {u"a", u"B", 1, -1},        // code-unit order, not dictionary order
      {u"_", u"A", 1, -1},        // folding lowers: '_' (0x5F) sorts before 'a' (0x61)
      {u"ab", u"abc", -1, -1},
      {u"", u"a", -1, -1},
      {u"\u00e9", u"\u00c9", 1, 1},  // non-ASCII letters are not folded
      {u"\xD800", u"\uFFFF", -1, -1},  // a surrogate unit sorts by its value
      {u"Z", u"a", -1, 1},
      {u"Corvane.Playlist.DLL", u"corvane.playlist.dll", -1, 0},
  };
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (const auto& c : cases) {
    const std::string row = corvane::test::Narrow(c.a) + " vs " + corvane::test::Narrow(c.b);
    EXPECT_EQ(c.exact, sign(wcscmp(c.a, c.b))) << row;
    EXPECT_EQ(c.exact, lstrcmpW(c.a, c.b)) << row;
    EXPECT_EQ(c.folded, sign(_wcsicmp(c.a, c.b))) << row;
    EXPECT_EQ(c.folded, lstrcmpiW(c.a, c.b)) << row;
    EXPECT_EQ(c.folded, sign(corvane::win::AsciiCaseCompare(c.a, c.b))) << row;
    // Swapping the arguments must flip the sign, which catches a fold applied to one side only.
    EXPECT_EQ(-c.folded, lstrcmpiW(c.b, c.a)) << row;
  }
  EXPECT_EQ(0, wcsncmp(u"abcX", u"abcY", 3));
  EXPECT_GT(wcsncmp(u"abcY", u"abcX", 4), 0);
  EXPECT_EQ(0, _wcsnicmp(u"FILE.mov", u"file.MP4", 6));
  EXPECT_NE(0, _wcsnicmp(u"FILE.mov", u"file.MP4", 7));
  EXPECT_EQ(0, _stricmp("Clip.MOV", "clip.mov"));
  EXPECT_LT(_stricmp("_", "A"), 0);
  EXPECT_EQ(0, _strnicmp("ABCx", "abcy", 3));
  EXPECT_EQ(-1, lstrcmpW(nullptr, u""));
  EXPECT_EQ(0, lstrcmpiW(nullptr, nullptr));
  errno = 0;
  // This one has no order for null: it returns the error value and sets errno, cleared just before
  // so that an old value cannot pass.
  EXPECT_EQ(_NLSCMPERROR, _wcsicmp(nullptr, u"a"));
  EXPECT_EQ(EINVAL, errno);
  // views are compared with their lengths
  EXPECT_EQ(0, corvane::win::AsciiCaseCompare(std::u16string_view(u"ABCdef", 3), u"abc"));
  // A zero inside a view is an ordinary unit, so the one-unit view is a prefix of the two-unit one
  // and sorts first.
  EXPECT_LT(corvane::win::AsciiCaseCompare(std::u16string_view(u"a\0", 1), std::u16string_view(u"a\0", 2)), 0);
}

TEST(TextStrings, CaseConversionTouchesOnlyAsciiLetters) {
  char16_t buf[] = u"Mixed \u00c9\u00e9 Case_9";
  EXPECT_EQ(buf, _wcslwr(buf));
  EXPECT_THAT(buf, U16Eq(u"mixed \u00c9\u00e9 case_9"));
  EXPECT_EQ(buf, _wcsupr(buf));
  EXPECT_THAT(buf, U16Eq(u"MIXED \u00c9\u00e9 CASE_9"));
  EXPECT_EQ(buf, CharLowerW(buf));
  EXPECT_THAT(buf, U16Eq(u"mixed \u00c9\u00e9 case_9"));
  EXPECT_EQ(buf, CharUpperW(buf));
  EXPECT_THAT(buf, U16Eq(u"MIXED \u00c9\u00e9 CASE_9"));
  // a value below 0x10000 in place of the pointer is a single character
  auto asChar = [](char16_t c) { return reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(c)); };
  // The character itself travels in the pointer value, so results are compared as pointers and
  // never read through.
  EXPECT_EQ(asChar(u'q'), CharLowerW(asChar(u'Q')));
  EXPECT_EQ(asChar(u'Q'), CharUpperW(asChar(u'q')));
  EXPECT_EQ(asChar(u'\u00e9'), CharUpperW(asChar(u'\u00e9')));
  static_assert(corvane::win::AsciiLower(u'A') == u'a' && corvane::win::AsciiUpper(u'z') == u'Z');
  // '[' follows 'Z' and '`' precedes 'a', so an off-by-one at either of these range ends fails to
  // compile.
  static_assert(corvane::win::AsciiLower(u'[') == u'[' && corvane::win::AsciiUpper(u'`') == u'`');
}

// One table for the bounds-checked copies: the result, what the destination holds after, and
// that nothing past its size was written.
TEST(TextStrings, BoundsCheckedCopiesReportErrorsAndEmptyTheDestination) {
  struct Case {
    const char* name;
    errno_t (*call)(char16_t* dest);
    errno_t result;
    const char16_t* text;  // expected contents; null when the destination must be untouched
    // First index of buf that the call may not touch. It can be less than the size passed:
    // "wcsncpy_s count" passes 8 but has 3 here, as two characters and a terminator must be all
    // that is written.
    size_t size;
  } cases[] = {
      {"wcscpy_s fits", [](char16_t* d) { return wcscpy_s(d, 4, u"abc"); }, 0, u"abc", 4},
      {"wcscpy_s too long", [](char16_t* d) { return wcscpy_s(d, 3, u"abc"); }, ERANGE, u"", 3},
      {"wcscpy_s null source", [](char16_t* d) { return wcscpy_s(d, 4, nullptr); }, EINVAL, u"", 4},
      {"wcscpy_s zero size", [](char16_t* d) { return wcscpy_s(d, 0, u"a"); }, EINVAL, nullptr, 0},
      {"wcscpy_s null dest", [](char16_t*) { return wcscpy_s(nullptr, 4, u"a"); }, EINVAL, nullptr, 0},
      {"wcsncpy_s count", [](char16_t* d) { return wcsncpy_s(d, 8, u"abcdef", 2); }, 0, u"ab", 3},
      {"wcsncpy_s count too large", [](char16_t* d) { return wcsncpy_s(d, 3, u"abcdef", 5); }, ERANGE, u"", 3},
      {"wcsncpy_s short source", [](char16_t* d) { return wcsncpy_s(d, 3, u"ab", 5); }, 0, u"ab", 3},
      {"wcsncpy_s truncate", [](char16_t* d) { return wcsncpy_s(d, 4, u"abcdef", _TRUNCATE); }, STRUNCATE, u"abc", 4},
      {"wcsncpy_s truncate fits", [](char16_t* d) { return wcsncpy_s(d, 4, u"abc", _TRUNCATE); }, 0, u"abc", 4},
      {"wcsncpy_s zero count", [](char16_t* d) { return wcsncpy_s(d, 4, nullptr, 0); }, 0, u"", 4},
      {"wcsncpy_s all null", [](char16_t*) { return wcsncpy_s(nullptr, 0, nullptr, 0); }, 0, nullptr, 0},
      {"wcscat_s fits",
       [](char16_t* d) {
         // buf arrives full of '#', so the text to extend is put there first; 2 + 2 characters and
         // a terminator fill the 5 exactly.
         wcscpy(d, u"ab");
         return wcscat_s(d, 5, u"cd");
       },
       0, u"abcd", 5},
      {"wcscat_s too long",
       [](char16_t* d) {
         wcscpy(d, u"ab");
         return wcscat_s(d, 4, u"cd");
       },
       ERANGE, u"", 4},
      {"wcscat_s unterminated dest", [](char16_t* d) { return wcscat_s(d, 3, u"x"); }, EINVAL, u"", 3},
  };
  for (const auto& c : cases) {
    char16_t buf[8];
    // Besides exposing stray writes, the fill leaves no terminator, which the "unterminated dest"
    // row relies on.
    std::fill(std::begin(buf), std::end(buf), u'#');
    errno = 0;
    EXPECT_EQ(c.result, c.call(buf)) << c.name;
    if (c.result == EINVAL || c.result == ERANGE) {
      EXPECT_EQ(c.result, errno) << c.name;
    }
    if (c.text) {
      EXPECT_THAT(buf, U16Eq(c.text)) << c.name;
    }
    for (size_t i = c.size; i < 8; ++i) EXPECT_EQ(u'#', buf[i]) << c.name << " wrote at " << i;
  }
}

TEST(TextStrings, NarrowBoundsCheckedCopies) {
  char buf[8];
  EXPECT_EQ(0, strcpy_s(buf, sizeof buf, "abc"));
  EXPECT_EQ(0, strcat_s(buf, sizeof buf, "def"));
  EXPECT_STREQ("abcdef", buf);
  EXPECT_EQ(ERANGE, strcat_s(buf, sizeof buf, "gh"));
  EXPECT_STREQ("", buf);
  EXPECT_EQ(ERANGE, strcpy_s(buf, 3, "abc"));
  EXPECT_EQ(EINVAL, strcpy_s(buf, sizeof buf, nullptr));
  EXPECT_EQ(STRUNCATE, strncpy_s(buf, 4, "abcdef", _TRUNCATE));
  EXPECT_STREQ("abc", buf);
  EXPECT_EQ(0, strncpy_s(buf, sizeof buf, "abcdef", 4));
  EXPECT_STREQ("abcd", buf);
  // A count of 4 is a demand, not a limit: four characters and a terminator need 5 bytes, where
  // _TRUNCATE above settled for three characters.
  EXPECT_EQ(ERANGE, strncpy_s(buf, 4, "abcdef", 4));
  EXPECT_STREQ("", buf);
}
