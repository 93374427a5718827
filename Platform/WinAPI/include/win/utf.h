// UTF-16 <-> UTF-8 at the edge of the operating system, and Windows paths to POSIX paths.
#pragma once
#include <string>
#include <string_view>

namespace corvane::win {

// Invalid sequences (lone surrogates, malformed UTF-8) become U+FFFD; both directions never fail.
// `replaced`, when given, tells whether anything was replaced.
std::string ToUtf8(std::u16string_view text, bool* replaced = nullptr);
std::u16string ToUtf16(std::string_view text, bool* replaced = nullptr);

// Null-tolerant forms for the API's pointer arguments.
std::string ToUtf8(const char16_t* text);

// One code point as UTF-8 into `out` (room for 4 bytes); surrogates and values past U+10FFFF
// become U+FFFD. Returns the bytes written.
size_t EncodeUtf8(char32_t cp, char* out);

// A Windows path as the file system here reads it: both separators become '/'.
std::string PathToNative(std::u16string_view path);
std::string PathToNative(const char16_t* path);

}  // namespace corvane::win
