// File names as the file system gives them (bytes that need not be UTF-8) in the clip record's
// UTF-16 text, and back. A byte that is not part of a valid UTF-8 sequence becomes the lone
// surrogate U+DC80 + (byte - 0x80), which no UTF-8 text decodes to: the name keeps naming its file
// through the record, and a name that is UTF-8 reads as it always did.
#pragma once
#include <string>
#include <string_view>

namespace corvane::scan {

std::u16string NativeNameToText(std::string_view bytes);
// The bytes again; other lone surrogates become U+FFFD.
std::string NativeNameFromText(std::u16string_view text);

}  // namespace corvane::scan
