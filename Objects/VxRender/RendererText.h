// Case-blind text tests of the renderer's keys and settings (ASCII case).
#pragma once
#include <string_view>

#include "win/text.h"

namespace RendererText {

inline bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && _wcsnicmp(text.data(), prefix.data(), prefix.size()) == 0;
}

inline bool ContainsNoCase(std::u16string_view text, std::u16string_view part) {
  if (part.empty()) return true;
  for (size_t i = 0; i + part.size() <= text.size(); ++i)
    if (_wcsnicmp(text.data() + i, part.data(), part.size()) == 0) return true;
  return false;
}

}  // namespace RendererText
