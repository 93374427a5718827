// What the text area's sources share: the C locale, character classes, number scanning and the
// printf core that every printf name (narrow and wide, va_list and type-checked) runs on.
#pragma once
#include <locale.h>

#include <cstdarg>
#include <string>

#include "win/text.h"

namespace corvane::win::text {

// A "C" locale for the C library's number conversions, so that results never depend on the
// process locale. Created on first use and never freed.
locale_t CLocale();

constexpr bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }
constexpr bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
// 0-35 for 0-9, a-z, A-Z; 99 for everything else.
constexpr unsigned DigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'z') return c - u'a' + 10;
  if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
  return 99;
}

// [sign][0x or 0 prefix]digits at s, reading at most max units; base is 0 (prefix decides) or 2-36.
// "0x" counts as a prefix only when a hex digit follows it. consumed is 0 when there is no digit;
// on overflow magnitude is UINT64_MAX.
struct ParsedInteger {
  size_t consumed = 0;
  bool negative = false;
  bool overflow = false;
  uint64_t magnitude = 0;
};
ParsedInteger ScanInteger(const char16_t* s, size_t max, int base);

// The length of the longest prefix of s (at most max units) that reads as a floating-point number
// as strtod reads it (decimal, hexadecimal, inf, infinity, nan, nan(...)); 0 when there is none.
// The prefix, all ASCII, is copied to *ascii.
size_t ScanFloat(const char16_t* s, size_t max, std::string* ascii);

struct TextRef {
  const void* data;
  size_t length;  // FormatArg::kTerminated when terminated
  bool wide;
};

// Where the formatter's arguments come from: a va_list (read as the conversion says) or the
// type-checked front end's captured values (converted from what they are). Each call returns false
// when the argument is missing or of a kind that the conversion cannot take.
class ArgReader {
 public:
  explicit ArgReader(va_list args);
  ArgReader(const FormatArg* args, size_t count);
  ~ArgReader();
  ArgReader(const ArgReader&) = delete;
  ArgReader& operator=(const ArgReader&) = delete;

  bool Typed() const { return typed_; }
  bool Integer(bool is64, uint64_t* bits);
  bool Floating(bool isLong, long double* value);
  bool Pointer(uint64_t* bits);
  bool Text(bool wide, TextRef* text);
  // *codePoint tells that *value is a whole code point rather than a char/char16_t unit.
  bool Character(uint32_t* value, bool* codePoint);
  int Star();
  void StoreCount(int bits, size_t count);

 private:
  const FormatArg* Next() { return next_ < count_ ? &args_[next_++] : nullptr; }

  bool typed_;
  const FormatArg* args_ = nullptr;
  size_t count_ = 0;
  size_t next_ = 0;
  va_list ap_;
};

// Formats into buf (at most count-1 units and a terminator, when buf and count are given) and
// appends the whole output to *out when given. Returns the length of the whole output, or
// kFormatFailed (buf empty, *out as it was) when a directive asks for a field beyond the bound.
size_t FormatCore(const char16_t* format, ArgReader& args, char16_t* buf, size_t count, std::u16string* out);
size_t FormatCore(const char* format, ArgReader& args, char* buf, size_t count, std::string* out);

}  // namespace corvane::win::text
