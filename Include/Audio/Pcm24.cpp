#include "Audio/Pcm24.h"

void Pack24(const uint8_t* s32, size_t values, uint8_t* s24) {
  // Byte by byte from the front: in place, no write reaches a byte not yet read.
  for (size_t i = 0; i < values; ++i)
    for (size_t b = 0; b < 3; ++b) s24[3 * i + b] = s32[4 * i + 1 + b];
}

void Unpack24(const uint8_t* s24, size_t values, uint8_t* s32) {
  for (size_t i = 0; i < values; ++i) {
    s32[4 * i] = 0;
    for (size_t b = 0; b < 3; ++b) s32[4 * i + 1 + b] = s24[3 * i + b];
  }
}
