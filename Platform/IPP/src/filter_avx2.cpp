// See filter_avx2.h. Sixteen channel values at a time: each weight adds its bytes widened to 16
// bits, the sums go to single precision for the division (exact toward zero for sums below 2^24)
// and are packed back with saturation.
#include "filter_avx2.h"

#include <immintrin.h>

#include <cstddef>
#include <vector>

bool FilterAvx2Available() { return __builtin_cpu_supports("avx2"); }

namespace {

struct Tap {
  ptrdiff_t offset;  // from the output position in the source, in bytes
  int16_t weight;
};
// A weight in every 16-bit lane.
struct alignas(32) Lanes {
  int16_t w[16];
};

// Sixteen quotients from sixteen sums, saturated to bytes, in order in the low half.
inline __m128i Quotients(__m256i sums, __m256 divisor) {
  const __m256 lo = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm256_castsi256_si128(sums)));
  const __m256 hi = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm256_extracti128_si256(sums, 1)));
  const __m256i qlo = _mm256_cvttps_epi32(_mm256_div_ps(lo, divisor));
  const __m256i qhi = _mm256_cvttps_epi32(_mm256_div_ps(hi, divisor));
  // The packs work within each 128-bit half: put the halves back in order after each.
  const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(qlo, qhi), 0xD8);
  const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
  return _mm256_castsi256_si128(bytes);
}

inline Ipp8u Saturated(int32_t sum, int32_t divisor) {
  const int32_t q = sum / divisor;  // toward zero
  return static_cast<Ipp8u>(q < 0 ? 0 : q > 255 ? 255 : q);
}

}  // namespace

void FilterRows16Avx2(const Ipp8u* src, int32_t srcStep, Ipp8u* dst, int32_t dstStep, IppiSize size,
                      const Ipp16s* taps, int32_t kw, int32_t kh, int32_t divisor) {
  const int32_t ax = (kw - 1) / 2, ay = (kh - 1) / 2;
  std::vector<Tap> used;
  for (int32_t j = 0; j < kh; ++j)
    for (int32_t i = 0; i < kw; ++i)
      if (const Ipp16s k = taps[static_cast<size_t>(j) * kw + i]; k != 0)
        used.push_back({static_cast<ptrdiff_t>(j - ay) * srcStep + static_cast<ptrdiff_t>(i - ax) * 4, k});
  std::vector<Lanes> weights(used.size());
  for (size_t t = 0; t < used.size(); ++t)
    for (int16_t& w : weights[t].w) w = used[t].weight;
  const __m256 div = _mm256_set1_ps(static_cast<float>(divisor));
  const size_t rowBytes = 4 * static_cast<size_t>(size.width), vectorBytes = rowBytes & ~size_t{15};
  for (int32_t y = 0; y < size.height; ++y) {
    const Ipp8u* in = src + static_cast<ptrdiff_t>(y) * srcStep;
    Ipp8u* out = dst + static_cast<ptrdiff_t>(y) * dstStep;
    size_t c = 0;
    for (; c < vectorBytes; c += 16) {
      __m256i sums = _mm256_setzero_si256();
      for (size_t t = 0; t < used.size(); ++t) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + used[t].offset + c));
        sums = _mm256_add_epi16(sums, _mm256_mullo_epi16(_mm256_cvtepu8_epi16(bytes),
                                                         _mm256_load_si256(reinterpret_cast<const __m256i*>(weights[t].w))));
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c), Quotients(sums, div));
    }
    for (; c < rowBytes; ++c) {
      int32_t sum = 0;
      for (const Tap& t : used) sum += t.weight * in[t.offset + static_cast<ptrdiff_t>(c)];
      out[c] = Saturated(sum, divisor);
    }
  }
}
