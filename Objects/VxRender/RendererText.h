// Case-blind text tests of the renderer's keys and settings (ASCII case).
#pragma once
#include <string_view>

#include "Base/VxStrUtil.h"
#include "win/text.h"

namespace RendererText {

inline bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && _wcsnicmp(text.data(), prefix.data(), prefix.size()) == 0;
}

inline bool ContainsNoCase(std::u16string_view text, std::u16string_view part) { return StrContainsNoCase(text, part); }

}  // namespace RendererText
