// Case-insensitive word tests on the generator's parameter texts ("table, not-show",
// "multiline, remove-all").
#pragma once
#include <cwctype>
#include <string>
#include <string_view>

#include "TypeLib/ZRCHARGENLib.h"

inline std::u16string CGLower(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = static_cast<char16_t>(std::towlower(c));
  return out;
}
// The same for a text that may be null (empty then).
inline std::u16string CGLower(LPCWSTR text) { return CGLower(std::u16string_view(text ? text : u"")); }

// Whether `text` holds `word` (lower case) anywhere, in any letter case; false for null.
inline bool CGHasWord(LPCWSTR text, std::u16string_view word) {
  return text && CGLower(text).find(word) != std::u16string::npos;
}
