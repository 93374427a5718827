// Animated GIF files made byte by byte, for the picture loaders' tests.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace corvane::test {

// A GIF of 1 x 1 frames, each with its delay (hundredths) and its index into a palette of red and
// blue.
inline std::string GifOfFrames(const std::vector<std::pair<int, int>>& frames) {
  std::string g("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13);
  g += std::string("\xFF\x00\x00\x00\x00\xFF", 6);  // red, blue
  for (const auto& [delay, index] : frames) {
    g += std::string("\x21\xF9\x04\x00", 4);
    g.push_back(static_cast<char>(delay & 0xFF));
    g.push_back(static_cast<char>(delay >> 8));
    g += std::string("\x00\x00", 2);
    g += std::string("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);
    // LZW, 2-bit codes: clear, the index, end
    g += std::string("\x02\x02", 2);
    g.push_back(index ? '\x4C' : '\x44');
    g += std::string("\x01\x00", 2);
  }
  g.push_back('\x3B');
  return g;
}

}  // namespace corvane::test
