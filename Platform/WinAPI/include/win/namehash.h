// A 64-bit FNV-1a hash of a name as 16 hex digits: file names for object and pipe names.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::win {

inline std::string NameHashHex(std::string_view name) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : name) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  std::string hex(16, '0');
  for (int i = 15; i >= 0; --i, hash >>= 4) hex[static_cast<size_t>(i)] = "0123456789abcdef"[hash & 0xF];
  return hex;
}

}  // namespace corvane::win
