// AVX2 forms of the fixed-point resize kernels: the same sums as the SSE2 forms in resize.cpp,
// twice as many samples a step. The horizontal taps are fetched with plain loads, which are
// faster than gathers on the processors measured.
#include <immintrin.h>

#include <algorithm>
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

// The 8 bytes at a and the 8 bytes at b in one vector.
inline __m128i Load2x64(const Ipp8u* a, const Ipp8u* b) {
  const __m128d lo = _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)));
  return _mm_castpd_si128(_mm_loadh_pd(lo, reinterpret_cast<const double*>(b)));
}

// The 4 bytes at row + start[0 .. 3] in one vector.
inline __m128i Load4x32(const Ipp8u* row, const int32_t* start) {
  int32_t v[4];
  for (int32_t j = 0; j < 4; ++j) std::memcpy(v + j, row + start[j], 4);
  return _mm_setr_epi32(v[0], v[1], v[2], v[3]);
}

}  // namespace

void FixedHorizontal4Avx2(const Ipp8u* row, const int32_t* start, const int16_t* w, int32_t width, int16_t* out) {
  const __m256i z = _mm256_setzero_si256();
  for (int32_t x = 0; x < width; x += 8) {
    const __m256i px = _mm256_setr_m128i(Load4x32(row, start + x), Load4x32(row, start + x + 4));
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
      const __m256i px = _mm256_setr_m128i(Load2x64(row + start[x0], row + start[x0 + 1]),  // 0, 1 | 2, 3
                                           Load2x64(row + start[x0 + 2], row + start[x0 + 3]));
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

void FixedHorizontalC4PairAvx2(const Ipp8u* row, const int32_t* start, const int32_t* pairs, int32_t width,
                               int16_t* out) {
  const __m256i z = _mm256_setzero_si256();
  // In each 8-byte pixel pair, channel c of the first pixel beside channel c of the second.
  const __m256i interleave = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15,  //
                                              0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
  const __m256i even = _mm256_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2), odd = _mm256_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3);
  for (int32_t x = 0; x < width; x += 4) {
    // Target pixels x, x + 1 | x + 2, x + 3, each its two source pixels.
    const __m256i px = _mm256_shuffle_epi8(_mm256_setr_m128i(Load2x64(row + start[x], row + start[x + 1]),
                                                             Load2x64(row + start[x + 2], row + start[x + 3])),
                                           interleave);
    const __m256i w = _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs + x)));
    const __m256i a = _mm256_madd_epi16(_mm256_unpacklo_epi8(px, z), _mm256_permutevar8x32_epi32(w, even));  // x | x + 2
    const __m256i b = _mm256_madd_epi16(_mm256_unpackhi_epi8(px, z), _mm256_permutevar8x32_epi32(w, odd));   // x + 1 | x + 3
    const __m256i sums = _mm256_packs_epi32(Round32(a, kFixBits - kMidBits), Round32(b, kFixBits - kMidBits));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + int64_t{x} * 4), sums);
  }
}

namespace {

// The vertical sums with the row pairs and their weight pairs set up once a target row; `Pairs`
// fixed (the linear filter's one pair) lets the compiler unroll the taps.
template <int32_t Pairs>
void VerticalPairs(const int16_t* const* rows, const __m256i* weights, int32_t pairs, int32_t width, int32_t count,
                   Ipp8u* out) {
  const int32_t np = Pairs > 0 ? Pairs : pairs;
  const __m256i z = _mm256_setzero_si256();
  for (int32_t i = 0; i < width; i += 16) {
    __m256i lo = _mm256_setzero_si256(), hi = lo;
    for (int32_t p = 0; p < np; ++p) {
      const __m256i r0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2 * p] + i));
      const __m256i r1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2 * p + 1] + i));
      lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(r0, r1), weights[p]));
      hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(r0, r1), weights[p]));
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

// Two rows with positive weights (w1 the second's, below 1): r0 + (r1 - r0) * w1 in 16 bits, the
// product rounded once (pmulhrsw), then rounded to bytes; 32 bytes a step. `Outputs` target rows
// come from the same two rows, each with its own weight, so that every row is read once for all.
template <int32_t Outputs>
void VerticalLerps(const int16_t* r0, const int16_t* r1, const int16_t* w1, int32_t width, int32_t count,
                   Ipp8u* const* out) {
  __m256i f[Outputs];
  for (int32_t o = 0; o < Outputs; ++o) f[o] = _mm256_set1_epi16(static_cast<int16_t>(2 * w1[o]));  // in 1/2^15
  const __m256i half = _mm256_set1_epi16(1 << (kMidBits - 1));
  auto words = [&](__m256i a, __m256i diff, int32_t o) {
    const __m256i v = _mm256_add_epi16(a, _mm256_mulhrs_epi16(diff, f[o]));
    return _mm256_srai_epi16(_mm256_add_epi16(v, half), kMidBits);
  };
  auto load = [](const int16_t* r, int32_t i) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + i)); };
  int32_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m256i a0 = load(r0, i), a1 = load(r0, i + 16);
    const __m256i d0 = _mm256_sub_epi16(load(r1, i), a0), d1 = _mm256_sub_epi16(load(r1, i + 16), a1);
    for (int32_t o = 0; o < Outputs; ++o) {
      const __m256i bytes = _mm256_packus_epi16(words(a0, d0, o), words(a1, d1, o));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[o] + i), _mm256_permute4x64_epi64(bytes, _MM_SHUFFLE(3, 1, 2, 0)));
    }
  }
  for (; i < width && i < count; i += 16) {
    const __m256i a = load(r0, i), d = _mm256_sub_epi16(load(r1, i), a);
    for (int32_t o = 0; o < Outputs; ++o) {
      const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words(a, d, o), _mm256_setzero_si256()),
                                                     _MM_SHUFFLE(3, 1, 2, 0));
      alignas(16) Ipp8u tail[16];
      _mm_store_si128(reinterpret_cast<__m128i*>(tail), _mm256_castsi256_si128(bytes));
      std::memcpy(out[o] + i, tail, static_cast<size_t>(std::min(16, count - i)));
    }
  }
}

}  // namespace

void FixedVerticalAvx2(const int16_t* const* rows, const int16_t* w, int32_t n, int32_t width, int32_t count,
                       Ipp8u* out) {
  if (n == 2 && w[0] > 0 && w[1] > 0) return VerticalLerps<1>(rows[0], rows[1], w + 1, width, count, &out);
  // Rows in pairs with their two weights side by side; an odd last row pairs with itself at weight 0.
  const int16_t* paired[16];
  __m256i weights[8];
  const int32_t pairs = (n + 1) / 2;
  for (int32_t p = 0; p < pairs; ++p) {
    const bool second = 2 * p + 1 < n;
    paired[2 * p] = rows[2 * p];
    paired[2 * p + 1] = rows[second ? 2 * p + 1 : 2 * p];
    const uint32_t hi = second ? static_cast<uint16_t>(w[2 * p + 1]) : 0u;
    weights[p] = _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(w[2 * p]) | (hi << 16)));
  }
  if (pairs == 1) return VerticalPairs<1>(paired, weights, pairs, width, count, out);
  if (pairs == 2) return VerticalPairs<2>(paired, weights, pairs, width, count, out);
  VerticalPairs<0>(paired, weights, pairs, width, count, out);
}

void FixedVerticalLerp2Avx2(const int16_t* r0, const int16_t* r1, const int16_t w1[2], int32_t width, int32_t count,
                            Ipp8u* const out[2]) {
  VerticalLerps<2>(r0, r1, w1, width, count, out);
}

}  // namespace corvane::ipp_resize
