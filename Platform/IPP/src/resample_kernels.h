// The vector dot products behind the polyphase resampler, one set per instruction set.
//
// Taps lie in rows of `stride` floats, one row per phase; stride is the tap count rounded up to 8
// and the taps beyond the count are 0. Inputs are float samples; every dot product reads `stride`
// values from its start, the ones beyond the tap count are masked out (so that whatever lies there,
// even an infinity, adds nothing), but they must be readable.
#pragma once
#include <cstdint>

namespace corvane::ipp {

// The outputs of one call: output j reads x + its start, with the taps of its phase; from one
// output to the next the start advances by stepWhole, and by one more when the phase passes
// `phases` after adding stepPhase.
struct DotRun {
  const float* x;
  const float* rows;
  int32_t stride;
  int32_t taps;
  int32_t phases;
  int32_t phase;
  int32_t stepWhole;
  int32_t stepPhase;
  int32_t count;
};

struct DotKernel {
  // Float sums of the run's outputs into sums[0 .. count).
  void (*dotFloat)(const DotRun& run, float* sums);
  // One output in double precision: every product is exact (float by float), only the additions round.
  double (*dotDouble)(const float* x, const float* row, int32_t stride, int32_t taps);
  // The most roundings that any one product passes through on its way into the result, for a
  // row of `stride` floats: the error of a result is at most that many units in the last place
  // (2^-24 for float, 2^-53 for double) of the sum of the products' magnitudes.
  int32_t (*floatDepth)(int32_t stride);
  int32_t (*doubleDepth)(int32_t stride);
  // Copies n 16-bit samples to floats and returns the largest magnitude.
  int32_t (*widen)(const int16_t* src, int32_t n, float* dst);
  // out[j] = sums[j] x norm, multiplied in double.
  void (*scale32f)(const float* sums, int32_t n, double norm, float* out);
  // out[j] = sums[j] x norm (in double) rounded in the current rounding mode and saturated to 16
  // bits. The index of every output whose scaled sum lies within `guard` (below 0.25) of a
  // rounding boundary, a half, goes to `suspects` (room for n + 4 entries); returns how many did.
  int32_t (*round16)(const float* sums, int32_t n, double norm, double guard, int16_t* out, int32_t* suspects);
};

// Null when this build or processor family has no such code.
const DotKernel* Sse2Kernel();
const DotKernel* Avx2Kernel();

}  // namespace corvane::ipp
