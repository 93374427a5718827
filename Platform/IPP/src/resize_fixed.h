// The 16-bit fixed-point kernels of the one-channel resize that have AVX2 forms (resize_avx2.cpp,
// built for AVX2 and called only where the processor has it).
#pragma once
#include <cstdint>

#include "ipptypes.h"

namespace corvane::ipp_resize {

// Weights in 1/2^14; horizontal sums kept in 1/2^6.
inline constexpr int32_t kFixBits = 14, kMidBits = 6;

// Target samples [0, width) of one row from a source row padded on both sides: sample x reads the
// 4 (or 8) bytes at row + start[x] with the weights w[x * 4 ...] (w[x * 8 ...]).
using HorizontalFn = void (*)(const Ipp8u* row, const int32_t* start, const int16_t* w, int32_t width, int16_t* out);
// `count` bytes of one target row from `n` rows of horizontal sums with one weight a row; width is
// the rows' length, a multiple of 16.
using VerticalFn = void (*)(const int16_t* const* rows, const int16_t* w, int32_t n, int32_t width, int32_t count,
                            Ipp8u* out);

// As the 4-tap form for groups of 8 target samples whose taps lie within 16 bytes of the group's
// first start: `shuffle` holds, for each sample's 4 taps, their byte offsets from that start.
void FixedHorizontal4ShuffleAvx2(const Ipp8u* row, const int32_t* start, const Ipp8u* shuffle, const int16_t* w,
                                 int32_t width, int16_t* out);
// Target pixels [0, width) of 4-byte pixels from two taps each: pixel x reads the 8 bytes at
// row + start[x] with the two 16-bit weights packed in pairs[x]; width a multiple of 4.
void FixedHorizontalC4PairAvx2(const Ipp8u* row, const int32_t* start, const int32_t* pairs, int32_t width,
                               int16_t* out);
void FixedHorizontal4Avx2(const Ipp8u* row, const int32_t* start, const int16_t* w, int32_t width, int16_t* out);
void FixedHorizontal8Avx2(const Ipp8u* row, const int32_t* start, const int16_t* w, int32_t width, int16_t* out);
void FixedVerticalAvx2(const int16_t* const* rows, const int16_t* w, int32_t n, int32_t width, int32_t count,
                       Ipp8u* out);
// Two target rows of the same two rows of sums, both weights positive: out[o] takes the second
// row's weight w1[o], the bytes FixedVerticalAvx2 gives each, with both rows read once.
void FixedVerticalLerp2Avx2(const int16_t* r0, const int16_t* r1, const int16_t w1[2], int32_t width, int32_t count,
                            Ipp8u* const out[2]);

}  // namespace corvane::ipp_resize
