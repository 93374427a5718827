#include "Base/VxStrUtil.h"

#include <string>

namespace {

bool IsTrimmed(char16_t c) { return c == u' ' || c == u'\r' || c == u'\n' || c == u'\t'; }

std::u16string Trim(const char16_t* text) {
  std::u16string s(text);
  size_t b = 0, e = s.size();
  while (b < e && IsTrimmed(s[b])) ++b;
  while (e > b && IsTrimmed(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// 0 false, 1 true, -1 neither.
int WordValue(const std::u16string& s) {
  if (s == u"0") return 0;
  if (s == u"1") return 1;
  for (const char16_t* w : {u"false", u"off", u"no"})
    if (_wcsicmp(s.c_str(), w) == 0) return 0;
  for (const char16_t* w : {u"true", u"yes", u"on"})
    if (_wcsicmp(s.c_str(), w) == 0) return 1;
  return -1;
}

}  // namespace

bool StrIsTrue(const char16_t* text) {
  if (!text || !*text) return false;
  const std::u16string s = Trim(text);
  const int word = WordValue(s);
  if (word >= 0) return word == 1;
  return wcstod(s.c_str(), nullptr) > 0;
}

INT StrToBoolDefault(const char16_t* text, INT defaultValue) {
  if (!text || !*text) return defaultValue;
  const std::u16string s = Trim(text);
  const int word = WordValue(s);
  if (word >= 0) return word;
  const LONG value = wcstol(s.c_str(), nullptr, 10);
  return value != 0 ? value : defaultValue;
}
