#include "Base/VxAlphaFill.h"

#include <bit>
#include <cstdint>
#include <cstring>

void PixelsAlphaOpaque(BYTE* data, LONG rowBytes, LONG width, LONG rows) {
  static_assert(std::endian::native == std::endian::little, "the alpha byte is a pixel word's top byte");
  if (!data || width <= 0 || rows <= 0) return;
  for (LONG y = 0; y < rows; ++y) {
    BYTE* row = data + static_cast<size_t>(y) * static_cast<size_t>(rowBytes);
    // Whole pixel words, so that the loop runs several pixels a step.
    for (LONG x = 0; x < width; ++x) {
      uint32_t pixel;
      std::memcpy(&pixel, row + 4 * x, 4);
      pixel |= 0xFF000000u;
      std::memcpy(row + 4 * x, &pixel, 4);
    }
  }
}
