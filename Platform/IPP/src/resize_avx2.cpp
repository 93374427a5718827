// AVX2 forms of the one-channel fixed-point resize kernels: the same sums as the SSE2 forms in
// resize.cpp, twice as many samples a step, the horizontal taps fetched with gathers.
#include <immintrin.h>

#include <cstring>

#include "resize_fixed.h"

namespace corvane::ipp_resize {

namespace {

inline __m256i Round32(__m256i v, int32_t bits) {
  return _mm256_srai_epi32(_mm256_add_epi32(v, _mm256_set1_epi32(1 << (bits - 1))), bits);
}

// Eight 32-bit sums in order to eight 16-bit samples.
inline void Store8x16(int16_t* out, __m256i v) {
  const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(v, v), _MM_SHUFFLE(3, 1, 2, 0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
}

}  // namespace

void FixedHorizontal4Avx2(const Ipp8u* row, const int32_t* start, const int16_t* w, int32_t width, int16_t* out) {
  const __m256i z = _mm256_setzero_si256();
  for (int32_t x = 0; x < width; x += 8) {
    const __m256i idx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(start + x));
    const __m256i px = _mm256_i32gather_epi32(reinterpret_cast<const int*>(row), idx, 1);
    const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + int64_t{x} * 4));       // 0..3
    const __m256i w1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + int64_t{x} * 4 + 16));  // 4..7
    // In each half: samples 0, 1 (4, 5) from the low bytes, 2, 3 (6, 7) from the high bytes.
    const __m256i ma = _mm256_madd_epi16(_mm256_unpacklo_epi8(px, z), _mm256_permute2x128_si256(w0, w1, 0x20));
    const __m256i mb = _mm256_madd_epi16(_mm256_unpackhi_epi8(px, z), _mm256_permute2x128_si256(w0, w1, 0x31));
    Store8x16(out + x, Round32(_mm256_hadd_epi32(ma, mb), kFixBits - kMidBits));
  }
}

void FixedHorizontal4ShuffleAvx2(const Ipp8u* row, const int32_t* start, const Ipp8u* shuffle, const int16_t* w,
                                 int32_t width, int16_t* out) {
  const __m256i z = _mm256_setzero_si256();
  for (int32_t x = 0; x < width; x += 8) {
    const __m256i bytes = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + start[x])));
    const __m256i px = _mm256_shuffle_epi8(bytes, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(shuffle + int64_t{x} * 4)));
    const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + int64_t{x} * 4));
    const __m256i w1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + int64_t{x} * 4 + 16));
    const __m256i ma = _mm256_madd_epi16(_mm256_unpacklo_epi8(px, z), _mm256_permute2x128_si256(w0, w1, 0x20));
    const __m256i mb = _mm256_madd_epi16(_mm256_unpackhi_epi8(px, z), _mm256_permute2x128_si256(w0, w1, 0x31));
    Store8x16(out + x, Round32(_mm256_hadd_epi32(ma, mb), kFixBits - kMidBits));
  }
}

void FixedHorizontal8Avx2(const Ipp8u* row, const int32_t* start, const int16_t* w, int32_t width, int16_t* out) {
  const __m256i z = _mm256_setzero_si256();
  for (int32_t x = 0; x < width; x += 8) {
    __m256i h[2];
    for (int32_t half = 0; half < 2; ++half) {
      const int32_t x0 = x + 4 * half;
      const __m128i idx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(start + x0));
      const __m256i px = _mm256_i32gather_epi64(reinterpret_cast<const long long*>(row), idx, 1);  // 0, 1 | 2, 3
      const __m256i w01 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + int64_t{x0} * 8));
      const __m256i w23 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + int64_t{x0} * 8 + 16));
      const __m256i ma = _mm256_madd_epi16(_mm256_unpacklo_epi8(px, z), _mm256_permute2x128_si256(w01, w23, 0x20));
      const __m256i mb = _mm256_madd_epi16(_mm256_unpackhi_epi8(px, z), _mm256_permute2x128_si256(w01, w23, 0x31));
      h[half] = _mm256_hadd_epi32(ma, mb);  // pairs of 0, 1 | 2, 3
    }
    // (0, 1, 4, 5 | 2, 3, 6, 7) into order.
    const __m256i sums = _mm256_permutevar8x32_epi32(_mm256_hadd_epi32(h[0], h[1]), _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
    Store8x16(out + x, Round32(sums, kFixBits - kMidBits));
  }
}

void FixedVerticalAvx2(const int16_t* const* rows, const int16_t* w, int32_t n, int32_t width, int32_t count,
                       Ipp8u* out) {
  const __m256i z = _mm256_setzero_si256();
  for (int32_t i = 0; i < width; i += 16) {
    __m256i lo = _mm256_setzero_si256(), hi = lo;
    for (int32_t k = 0; k < n; k += 2) {
      const __m256i r0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + i));
      const __m256i r1 = k + 1 < n ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k + 1] + i)) : z;
      const int32_t pair = static_cast<int32_t>(static_cast<uint16_t>(w[k])) |
                           (k + 1 < n ? static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(w[k + 1])) << 16) : 0);
      const __m256i wk = _mm256_set1_epi32(pair);
      lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(r0, r1), wk));
      hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(r0, r1), wk));
    }
    const __m256i words = _mm256_packs_epi32(Round32(lo, kFixBits + kMidBits), Round32(hi, kFixBits + kMidBits));
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, z), _MM_SHUFFLE(3, 1, 2, 0));
    if (i + 16 <= count) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm256_castsi256_si128(bytes));
    } else if (i < count) {
      alignas(16) Ipp8u tail[16];
      _mm_store_si128(reinterpret_cast<__m128i*>(tail), _mm256_castsi256_si128(bytes));
      std::memcpy(out + i, tail, static_cast<size_t>(count - i));
    }
  }
}

}  // namespace corvane::ipp_resize
