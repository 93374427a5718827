/*
 * Checks the conversions between UTF-16 and the byte code pages: UTF-8 under its own number and
 * the ANSI aliases, the single-byte Windows pages, and UTF-7. ToWide and ToMulti wrap the two
 * calls and return the count together with the last error, so a table can hold the results of many
 * calls. The tests cover size queries, explicit and terminated lengths, refused arguments, and
 * what becomes of input that has no counterpart on the other side.
 */
#include <string>

#include "support/Support.h"
#include "win/text.h"

namespace {

struct Result {
  int value;
  DWORD error;
};

// The error is cleared first and read straight after the call, so a result never carries a code
// from earlier work.
Result ToWide(UINT cp, DWORD flags, const char* in, int inLength, char16_t* out, int outLength) {
  SetLastError(0);
  const int r = MultiByteToWideChar(cp, flags, in, inLength, out, outLength);
  return {r, GetLastError()};
}

// The last two parameters are in the opposite order to the API's, so that a test can ask for the
// used-default flag without naming a default character.
Result ToMulti(UINT cp, DWORD flags, const char16_t* in, int inLength, char* out, int outLength,
               BOOL* usedDefault = nullptr, const char* defaultChar = nullptr) {
  SetLastError(0);
  const int r = WideCharToMultiByte(cp, flags, in, inLength, out, outLength, defaultChar, usedDefault);
  return {r, GetLastError()};
}

}  // namespace

TEST(TextCodePage, EveryAnsiCodePageIsUtf8) {
  // The literal is split before the e because a hex escape takes in any hex digits that follow,
  // and e is one. The text is 16 bytes and 10 UTF-16 units, the last character being a surrogate
  // pair, so the terminated conversions return 17 and 11.
  const std::string utf8 = "Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5 \xF0\x9F\x8E\xAC";
  const std::u16string utf16 = u"Gr\u00fc\u00dfe \u65e5 \U0001F3AC";
  for (UINT cp : {CP_UTF8, CP_ACP, CP_OEMCP, CP_THREAD_ACP}) {
    // -1 converts the terminator too; the size query says so
    EXPECT_EQ(static_cast<int>(utf16.size() + 1), ToWide(cp, 0, utf8.c_str(), -1, nullptr, 0).value) << cp;
    char16_t wide[32];
    ASSERT_EQ(static_cast<int>(utf16.size() + 1), ToWide(cp, 0, utf8.c_str(), -1, wide, 32).value) << cp;
    EXPECT_EQ(utf16, std::u16string(wide)) << cp;
    // an explicit length converts exactly that, without a terminator
    EXPECT_EQ(3, ToWide(cp, 0, utf8.c_str(), 4, wide, 32).value) << cp;
    EXPECT_EQ(u"Gr\u00fc", std::u16string(wide, 3)) << cp;

    EXPECT_EQ(static_cast<int>(utf8.size() + 1), ToMulti(cp, 0, utf16.c_str(), -1, nullptr, 0).value) << cp;
    char narrow[32];
    ASSERT_EQ(static_cast<int>(utf8.size() + 1), ToMulti(cp, 0, utf16.c_str(), -1, narrow, 32).value) << cp;
    EXPECT_EQ(utf8, std::string(narrow)) << cp;
    // A surrogate pair is one character: two units in, four bytes out.
    EXPECT_EQ(4, ToMulti(cp, 0, u"\U0001F3AC", 2, narrow, 32).value) << cp;
  }
  // embedded terminators are text like any other when the length is given
  char16_t wide[4];
  EXPECT_EQ(3, ToWide(CP_UTF8, 0, "a\0b", 3, wide, 4).value);
  EXPECT_EQ(std::u16string(u"a\0b", 3), std::u16string(wide, 3));
}

TEST(TextCodePage, BadArgumentsAndShortBuffersFail) {
  char16_t wide[4];
  char narrow[4];
  BOOL usedDefault = FALSE;
  struct Case {
    const char* name;
    // The calls run while the table is built, and each Result keeps its own error, which the next
    // call would otherwise replace.
    Result got;
    DWORD error;
  } cases[] = {
      {"null source", ToWide(CP_UTF8, 0, nullptr, -1, wide, 4), ERROR_INVALID_PARAMETER},
      {"empty source", ToWide(CP_UTF8, 0, "abc", 0, wide, 4), ERROR_INVALID_PARAMETER},
      {"length below -1", ToWide(CP_UTF8, 0, "abc", -2, wide, 4), ERROR_INVALID_PARAMETER},
      {"negative output size", ToWide(CP_UTF8, 0, "abc", -1, wide, -1), ERROR_INVALID_PARAMETER},
      {"null output with a size", ToWide(CP_UTF8, 0, "abc", -1, nullptr, 4), ERROR_INVALID_PARAMETER},
      {"unknown code page", ToWide(12345, 0, "abc", -1, wide, 4), ERROR_INVALID_PARAMETER},
      {"legacy flag on UTF-8", ToWide(CP_UTF8, MB_PRECOMPOSED, "abc", -1, wide, 4), ERROR_INVALID_FLAGS},
      {"unknown flag", ToWide(CP_ACP, 0x100, "abc", -1, wide, 4), ERROR_INVALID_FLAGS},
      {"output too small", ToWide(CP_UTF8, 0, "abcd", -1, wide, 4), ERROR_INSUFFICIENT_BUFFER},
      {"wide null source", ToMulti(CP_UTF8, 0, nullptr, -1, narrow, 4), ERROR_INVALID_PARAMETER},
      {"wide empty source", ToMulti(CP_UTF8, 0, u"abc", 0, narrow, 4), ERROR_INVALID_PARAMETER},
      {"wide unknown code page", ToMulti(1259, 0, u"abc", -1, narrow, 4), ERROR_INVALID_PARAMETER},
      {"UTF-8 with a default character", ToMulti(CP_UTF8, 0, u"abc", -1, narrow, 4, nullptr, "?"),
       ERROR_INVALID_PARAMETER},
      {"UTF-8 with used-default", ToMulti(CP_UTF8, 0, u"abc", -1, narrow, 4, &usedDefault),
       ERROR_INVALID_PARAMETER},
      {"UTF-8 with a legacy flag", ToMulti(CP_UTF8, WC_NO_BEST_FIT_CHARS, u"abc", -1, narrow, 4),
       ERROR_INVALID_FLAGS},
      {"wide output too small", ToMulti(CP_UTF8, 0, u"\u00e9\u00e9", -1, narrow, 4), ERROR_INSUFFICIENT_BUFFER},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(0, c.got.value) << c.name;
    EXPECT_EQ(c.error, c.got.error) << c.name;
  }
  // the legacy flags that ANSI callers pass are accepted there
  EXPECT_EQ(4, ToWide(CP_ACP, MB_PRECOMPOSED, "abc", -1, wide, 4).value);
  // The page number passed decides which flags are allowed, not the encoding behind it:
  // WC_NO_BEST_FIT_CHARS fails with CP_UTF8 in the table above but passes with CP_ACP, which is
  // UTF-8 too.
  EXPECT_EQ(4, ToMulti(CP_ACP, WC_NO_BEST_FIT_CHARS | WC_COMPOSITECHECK, u"abc", -1, narrow, 4).value);
}

TEST(TextCodePage, InvalidSequencesAreReplacedOrRejected) {
  const char* invalid[] = {
      "a\x80z",              // stray continuation byte
      "a\xC0\xAFz",          // overlong '/'
      "a\xE0\x80\xAFz",      // overlong, three bytes
      "a\xED\xA0\x80z",      // an encoded surrogate
      "a\xF4\x90\x80\x80z",  // past U+10FFFF
      "a\xF5\x80\x80\x80z",  // invalid lead byte
      "a\xE6\x97z",          // cut short
      "a\xFFz",
  };
  for (const char* s : invalid) {
    char16_t wide[16];
    const Result replaced = ToWide(CP_UTF8, 0, s, -1, wide, 16);
    // Stops here on failure, since the buffer is uninitialised and would be read as a string next.
    ASSERT_GT(replaced.value, 0) << s;
    const std::u16string text(wide);
    EXPECT_EQ(u'a', text.front()) << s;
    // A bad sequence must not swallow its neighbour: in the cut-short row the z stands where a
    // continuation byte was due and still has to come out. How many U+FFFD replace a sequence is
    // left open.
    EXPECT_EQ(u'z', text.back()) << s;
    EXPECT_NE(std::u16string::npos, text.find(u'\uFFFD')) << s;
    for (UINT cp : {CP_UTF8, CP_ACP}) {
      const Result rejected = ToWide(cp, MB_ERR_INVALID_CHARS, s, -1, wide, 16);
      EXPECT_EQ(0, rejected.value) << s;
      EXPECT_EQ(static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION), rejected.error) << s;
    }
  }
  // valid text of every length passes the strict check
  char16_t wide[16];
  // The edges of the sequence lengths: U+007F, U+0080, U+FFFF and U+10FFFF. The last takes two
  // units, so with the terminator the count is 6.
  EXPECT_EQ(6, ToWide(CP_UTF8, MB_ERR_INVALID_CHARS, "\x7F\xC2\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF", -1, wide, 16).value);

  // a lone surrogate becomes U+FFFD, or fails with WC_ERR_INVALID_CHARS
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  char narrow[16];
  // One byte for a, three for U+FFFD, one for b and the terminator.
  EXPECT_EQ(6, ToMulti(CP_UTF8, 0, lone, -1, narrow, 16).value);
  EXPECT_EQ("a\xEF\xBF\xBD" "b", std::string(narrow));
  const Result rejected = ToMulti(CP_UTF8, WC_ERR_INVALID_CHARS, lone, -1, narrow, 16);
  EXPECT_EQ(0, rejected.value);
  EXPECT_EQ(static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION), rejected.error);
  BOOL used = FALSE;
  // Still 6 bytes, so U+FFFD is written and not the one-byte default character, which would give
  // 4; the flag reports the replacement all the same.
  EXPECT_EQ(6, ToMulti(CP_ACP, 0, lone, -1, narrow, 16, &used, "?").value);
  EXPECT_TRUE(used);
  // The flag is still TRUE from the call before, so this shows that a conversion without
  // replacements resets it.
  EXPECT_EQ(4, ToMulti(CP_ACP, 0, u"abc", -1, narrow, 16, &used).value);
  EXPECT_FALSE(used);
}

// Code page 1252 is one byte a character: its letters both ways, the characters it lacks as the
// default character (one for a surrogate pair), its undefined bytes as the C1 controls.
TEST(TextCodePage, Cp1252IsOneByteACharacter) {
  const struct {
    const char16_t* wide;
    const char* bytes;
    bool usedDefault;
  } cases[] = {
      {u"abc", "abc", false},
      {u"\u00e9t\u00e9", "\xe9t\xe9", false},
      {u"\u20ac \u0152 \u2122 \u0178", "\x80 \x8c \x99 \x9f", false},
      {u"\u4e2d", "?", true},
      {u"a\U0001F600b", "a?b", true},
      {u"\u0081\u009d", "\x81\x9d", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const std::u16string wide(c.wide);
    char narrow[16] = {};
    BOOL used = FALSE;
    const Result r = ToMulti(CP_WESTERN, WC_NO_BEST_FIT_CHARS, wide.c_str(), static_cast<int>(wide.size()), narrow,
                             sizeof narrow, &used);
    // A count of 0 or less becomes an empty string, so a failed call shows as a mismatch and never
    // as a huge length.
    EXPECT_EQ(std::string(c.bytes), std::string(narrow, r.value > 0 ? r.value : 0));
    EXPECT_EQ(c.usedDefault, used != FALSE);
    // A replaced character can't be recovered: the byte ? would read back as a question mark.
    if (c.usedDefault) continue;
    char16_t back[16] = {};
    const Result w = ToWide(CP_WESTERN, 0, c.bytes, static_cast<int>(std::string(c.bytes).size()), back, 16);
    EXPECT_EQ(wide, std::u16string(back, w.value > 0 ? w.value : 0));
  }
  char narrow[4] = {};
  // The caller's default character takes the place of the ? that the table's rows get without one.
  EXPECT_EQ(1, ToMulti(CP_WESTERN, 0, u"\u4e2d", 1, narrow, 4, nullptr, "#").value);
  EXPECT_EQ('#', narrow[0]);
}

// The other single-byte Windows pages: a letter of each both ways, a character the page lacks as
// the default character, and a byte the page leaves undefined refused under MB_ERR_INVALID_CHARS.
TEST(TextCodePage, SingleBytePagesMapTheirLetters) {
  const struct {
    UINT cp;
    const char* bytes;
    const char16_t* wide;
    char undefined;  // 0: every byte is defined
  } cases[] = {
      {874, "\xa1\x80", u"\u0e01\u20ac", '\xdb'},
      {1250, "\x8a\xe8\xb9", u"\u0160\u010d\u0105", '\x81'},
      {1251, "\xc0\xff\x88", u"\u0410\u044f\u20ac", '\x98'},
      {1253, "\xc1\xf9", u"\u0391\u03c9", '\xaa'},
      {1254, "\xd0\xfe", u"\u011e\u015f", '\x8e'},
      {1255, "\xe0\xfa", u"\u05d0\u05ea", '\xff'},
      {1256, "\xc7\x81", u"\u0627\u067e", 0},
      {1257, "\xc0\xfe", u"\u0104\u017e", '\xa1'},
      {1258, "\xc3\xd2", u"\u0102\u0309", '\x8a'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cp);
    const std::string bytes(c.bytes);
    const std::u16string wide(c.wide);
    char16_t back[16] = {};
    // The strict flag shows that these bytes are defined in the page and not merely replaced.
    const Result w = ToWide(c.cp, MB_ERR_INVALID_CHARS, bytes.c_str(), static_cast<int>(bytes.size()), back, 16);
    EXPECT_EQ(wide, std::u16string(back, w.value > 0 ? w.value : 0));
    char narrow[16] = {};
    // Starts as TRUE, so the check below passes only if the call itself clears it.
    BOOL used = TRUE;
    const Result r = ToMulti(c.cp, 0, wide.c_str(), static_cast<int>(wide.size()), narrow, sizeof narrow, &used);
    EXPECT_EQ(bytes, std::string(narrow, r.value > 0 ? r.value : 0));
    EXPECT_FALSE(used);
    // a character of another script is the default character
    EXPECT_EQ(3, ToMulti(c.cp, 0, u"a\u4e2db", 3, narrow, sizeof narrow, &used, "*").value);
    EXPECT_EQ("a*b", std::string(narrow, 3));
    EXPECT_TRUE(used);
    // Page 1256 has no undefined byte to try, so its row ends here.
    if (!c.undefined) continue;
    const char undefined[2] = {c.undefined, 0};
    EXPECT_EQ(static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION),
              ToWide(c.cp, MB_ERR_INVALID_CHARS, undefined, 1, back, 16).error);
    // Without the strict flag the same byte becomes U+FFFD, unlike in page 1252, where the
    // undefined bytes map to control characters.
    ASSERT_EQ(1, ToWide(c.cp, 0, undefined, 1, back, 16).value);
    EXPECT_EQ(u'\uFFFD', back[0]);
  }
}

TEST(TextCodePage, Utf7BothWays) {
  // The text holds the characters that UTF-7 treats specially: + opens an encoded run and so needs
  // an escape of its own, and a - next to an encoded character must not be taken for the end of
  // the run.
  const std::u16string wide = u"Hi Mom -\u263a-! A+B \u65e5\u672c";
  char narrow[64] = {};
  const Result r = ToMulti(CP_UTF7, 0, wide.c_str(), static_cast<int>(wide.size()), narrow, sizeof narrow);
  ASSERT_GT(r.value, 0);
  const std::string bytes(narrow, r.value);
  EXPECT_EQ(std::string::npos, bytes.find_first_of("\x80\xff"));  // seven bits only
  char16_t back[64] = {};
  const Result w = ToWide(CP_UTF7, 0, bytes.c_str(), static_cast<int>(bytes.size()), back, 64);
  EXPECT_EQ(wide, std::u16string(back, w.value > 0 ? w.value : 0));
  // RFC 2152's examples read as written
  EXPECT_EQ(5, ToWide(CP_UTF7, 0, "A+ImIDkQ.", -1, back, 64).value);
  // The six Base64 letters ImIDkQ carry 36 bits: the units 0x2262 and 0x0391 and four bits of
  // padding. The full stop isn't a Base64 letter, so it ends the run and is kept as text.
  EXPECT_EQ(std::u16string(u"A\u2262\u0391."), std::u16string(back));
  EXPECT_EQ(4, ToWide(CP_UTF7, 0, "1+-1", -1, back, 64).value);
  // +- stands for a plain plus sign, so four characters give three units and the terminator.
  EXPECT_EQ(std::u16string(u"1+1"), std::u16string(back));
  // an 8-bit byte is not UTF-7: replaced, the rest read
  EXPECT_EQ(4, ToWide(CP_UTF7, 0, "a\xe9z", -1, back, 64).value);
  EXPECT_EQ(std::u16string(u"a\uFFFDz"), std::u16string(back));
  // as on Windows, UTF-7 takes no flags and no default character
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_FLAGS), ToWide(CP_UTF7, MB_ERR_INVALID_CHARS, "a", 1, back, 64).error);
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER),
            ToMulti(CP_UTF7, 0, u"a", 1, narrow, sizeof narrow, nullptr, "?").error);
}
