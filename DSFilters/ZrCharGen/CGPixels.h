// Pixel routines of the generator's pictures (32-bit BGRA, premultiplied alpha).
#pragma once
#include <cstddef>
#include <cstdint>

// Premultiplied to straight alpha; the alpha byte is copied. Groups of four pixels take the vector
// path (factor round(65280 / a) limited to 32767, each colour min(255, c x factor >> 8), black for
// alpha 0); the last zero to three pixels take the exact scalar form (c x 256 / a rounded, 255 at
// most, colours kept for alpha 0). `dst` may be `src`.
void UnpremultiplyAlphaRow(uint8_t* dst, const uint8_t* src, size_t pixels);

// The two paths alone, for the checks of each formula.
void UnpremultiplyAlphaGroups(uint8_t* dst, const uint8_t* src, size_t groups);
void UnpremultiplyAlphaScalar(uint8_t* dst, const uint8_t* src, size_t pixels);
