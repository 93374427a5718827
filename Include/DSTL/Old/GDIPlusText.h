// Inside the GDI+ helpers: letter-case-blind text tests shared by the shape, fill and text code.
#pragma once
#include <string>
#include <string_view>

namespace GDIHelper {

// Whether `text` holds `word` / equals `word`, ASCII letters compared without case.
bool TextHasNoCase(std::u16string_view text, std::u16string_view word);
bool TextIsNoCase(std::u16string_view text, std::u16string_view word);

}  // namespace GDIHelper
