// The texts of the executable's version record, as a program reads its own version.
#pragma once
#include <string>
#include <string_view>

namespace corvane::win {

// A text of the executable's version record under the first translation it lists
// ("\\StringFileInfo\\<language><code page>\\<key>"); empty when the record, its translation or
// the entry is missing.
std::u16string ProgramVersionText(std::u16string_view key);

}  // namespace corvane::win
