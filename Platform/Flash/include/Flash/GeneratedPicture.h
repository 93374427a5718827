// The picture the simulated Flash control shows for a movie without embedded video: it depends only
// on the frame number n (0-based) and the movie's declared size, so that tests know every pixel.
//
// For the pixel at column x, row y (0 <= x < width, 0 <= y < height, row 0 at the top):
//   A = 128 + ((x + y + n) mod 128)
//   R = (x + n) mod 256,  G = (y + 2n) mod 256,  B = ((x xor y) + 3n) mod 256      (straight colour)
// stored premultiplied, as the control draws: each colour c becomes (c * A + 127) / 255 (integer
// division), in memory order B, G, R, A.
#pragma once
#include <cstdint>

namespace corvane::flash {

struct GeneratedPixel {
  uint8_t b, g, r, a;
};

// The premultiplied pixel (x, y) of frame `frame`.
GeneratedPixel GeneratedPictureAt(int frame, int x, int y);

// Draws the rectangle [left, right) x [top, bottom) of frame `frame` into `bits`, a top-down BGRA
// picture whose row 0 is movie row 0 and whose rows are `stride` bytes apart.
void GeneratedPictureDraw(int frame, int left, int top, int right, int bottom, uint8_t* bits, int stride);

}  // namespace corvane::flash
