// The AVX2 form of the border filter's rows, for sums that fit 16 bits and quotients toward zero.
#pragma once
#include <cstdint>

#include "ipptypes.h"

// Whether the processor runs the AVX2 form.
bool FilterAvx2Available();
// Filters `size` from `src` into `dst` with the kernel already mirrored (`taps` row by row, kw x
// kh, the anchor at its centre) and the divisor, the quotient toward zero and saturated; every
// weight times 255, summed, must stay below 2^15.
void FilterRows16Avx2(const Ipp8u* src, int32_t srcStep, Ipp8u* dst, int32_t dstStep, IppiSize size,
                      const Ipp16s* taps, int32_t kw, int32_t kh, int32_t divisor);
