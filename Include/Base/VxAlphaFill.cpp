#include "Base/VxAlphaFill.h"

void PixelsAlphaOpaque(BYTE* data, LONG rowBytes, LONG width, LONG rows) {
  if (!data || width <= 0 || rows <= 0) return;
  for (LONG y = 0; y < rows; ++y) {
    BYTE* alpha = data + static_cast<size_t>(y) * static_cast<size_t>(rowBytes) + 3;
    for (LONG x = 0; x < width; ++x) alpha[4 * x] = 0xFF;
  }
}
