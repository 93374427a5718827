// UTF-16 <-> UTF-8 at the edge of the operating system, and Windows paths to POSIX paths.
#pragma once
#include <string>
#include <string_view>

namespace corvane::win {

// Invalid sequences become U+FFFD; both directions never fail.
std::string ToUtf8(std::u16string_view text);
std::u16string ToUtf16(std::string_view text);

// Null-tolerant forms for the API's pointer arguments.
std::string ToUtf8(const char16_t* text);

// A Windows path as the file system here reads it: both separators become '/'.
std::string PathToNative(std::u16string_view path);
std::string PathToNative(const char16_t* path);

}  // namespace corvane::win
