/*
 * Computes a moving pattern in premultiplied BGRA. A pixel depends only on the frame number and
 * its own position, so a part redrawn alone matches its surroundings.
 */
#include "Flash/GeneratedPicture.h"

#include <cstddef>

namespace corvane::flash {

namespace {

// Adding 127 rounds to the nearest value: 150 at alpha 129 is 75.88 and gives 76.
uint8_t Premultiply(int colour, int alpha) { return static_cast<uint8_t>((colour * alpha + 127) / 255); }

}  // namespace

GeneratedPixel GeneratedPictureAt(int frame, int x, int y) {
  // Alpha stays within 128 to 255, so no pixel vanishes.
  const int a = 128 + ((x + y + frame) & 127);
  const int r = (x + frame) & 255;
  const int g = (y + 2 * frame) & 255;
  const int b = ((x ^ y) + 3 * frame) & 255;
  return {Premultiply(b, a), Premultiply(g, a), Premultiply(r, a), static_cast<uint8_t>(a)};
}

void GeneratedPictureDraw(int frame, int left, int top, int right, int bottom, uint8_t* bits, int stride) {
  for (int y = top; y < bottom; ++y) {
    // `bits` is the pixel at (0, 0), not at (left, top).
    uint8_t* row = bits + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = left; x < right; ++x) {
      const GeneratedPixel p = GeneratedPictureAt(frame, x, y);
      uint8_t* px = row + static_cast<std::ptrdiff_t>(x) * 4;
      px[0] = p.b;
      px[1] = p.g;
      px[2] = p.r;
      px[3] = p.a;
    }
  }
}

}  // namespace corvane::flash
