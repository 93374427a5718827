#include "CGPixels.h"

#include <immintrin.h>

#include <array>
#include <cmath>

namespace {

// The vector path's factor of each alpha value.
constexpr std::array<uint16_t, 256> MakeFactors() {
  std::array<uint16_t, 256> factors{};
  for (int a = 1; a < 256; ++a) {
    const int k = (65280 + a / 2) / a;  // round(65280 / a)
    factors[static_cast<size_t>(a)] = static_cast<uint16_t>(k > 32767 ? 32767 : k);
  }
  return factors;
}
constexpr std::array<uint16_t, 256> kFactors = MakeFactors();

uint16_t FactorOf(const uint8_t* pixel) { return kFactors[pixel[3]]; }

__attribute__((target("sse4.1"))) __m128i GroupSse41(__m128i px, const uint8_t* src) {
  const __m128i lo = _mm_cvtepu8_epi16(px);
  const __m128i hi = _mm_cvtepu8_epi16(_mm_srli_si128(px, 8));
  const uint16_t k0 = FactorOf(src), k1 = FactorOf(src + 4), k2 = FactorOf(src + 8), k3 = FactorOf(src + 12);
  const __m128i klo = _mm_set_epi16(k1, k1, k1, k1, k0, k0, k0, k0);
  const __m128i khi = _mm_set_epi16(k3, k3, k3, k3, k2, k2, k2, k2);
  // (c x k) >> 8 as the high half of (c << 8) x k.
  const __m128i rlo = _mm_mulhi_epu16(_mm_slli_epi16(lo, 8), klo);
  const __m128i rhi = _mm_mulhi_epu16(_mm_slli_epi16(hi, 8), khi);
  const __m128i colours = _mm_packus_epi16(rlo, rhi);
  return _mm_blendv_epi8(colours, px, _mm_set1_epi32(static_cast<int>(0xFF000000u)));
}

__attribute__((target("sse4.1"))) void GroupsSse41(uint8_t* dst, const uint8_t* src, size_t groups) {
  for (size_t g = 0; g < groups; ++g, src += 16, dst += 16) {
    const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), GroupSse41(px, src));
  }
}

// Two groups of four a step, by the same formula.
__attribute__((target("avx2"))) void GroupsAvx2(uint8_t* dst, const uint8_t* src, size_t groups) {
  const __m256i alphaMask = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  size_t g = 0;
  for (; g + 2 <= groups; g += 2, src += 32, dst += 32) {
    const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
    const __m256i lo = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)));
    const __m256i hi = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16)));
    uint16_t k[8];
    for (int i = 0; i < 8; ++i) k[i] = FactorOf(src + 4 * i);
    const __m256i klo = _mm256_set_epi16(k[3], k[3], k[3], k[3], k[2], k[2], k[2], k[2], k[1], k[1], k[1], k[1],
                                         k[0], k[0], k[0], k[0]);
    const __m256i khi = _mm256_set_epi16(k[7], k[7], k[7], k[7], k[6], k[6], k[6], k[6], k[5], k[5], k[5], k[5],
                                         k[4], k[4], k[4], k[4]);
    const __m256i rlo = _mm256_mulhi_epu16(_mm256_slli_epi16(lo, 8), klo);
    const __m256i rhi = _mm256_mulhi_epu16(_mm256_slli_epi16(hi, 8), khi);
    // packus works per 128-bit lane: put the halves back in pixel order.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(rlo, rhi), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_blendv_epi8(packed, px, alphaMask));
  }
  if (g < groups) GroupsSse41(dst, src, groups - g);
}

// The group formula without vector instructions, for processors without SSE4.1.
void GroupsPlain(uint8_t* dst, const uint8_t* src, size_t groups) {
  for (size_t i = 0; i < groups * 4; ++i, src += 4, dst += 4) {
    const unsigned k = FactorOf(src);
    const uint8_t a = src[3];
    for (int c = 0; c < 3; ++c) {
      const unsigned value = (src[c] * k) >> 8;
      dst[c] = static_cast<uint8_t>(value > 255 ? 255 : value);
    }
    dst[3] = a;
  }
}

uint8_t ScalarColour(uint8_t c, uint8_t a) {
  const double value = std::round(c * 256.0 / a);  // halves away from zero
  return value >= 255.0 ? 255 : static_cast<uint8_t>(value);
}

}  // namespace

void UnpremultiplyAlphaGroups(uint8_t* dst, const uint8_t* src, size_t groups) {
  if (__builtin_cpu_supports("avx2")) GroupsAvx2(dst, src, groups);
  else if (__builtin_cpu_supports("sse4.1")) GroupsSse41(dst, src, groups);
  else GroupsPlain(dst, src, groups);
}

void UnpremultiplyAlphaScalar(uint8_t* dst, const uint8_t* src, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i, src += 4, dst += 4) {
    const uint8_t a = src[3];
    for (int c = 0; c < 3; ++c) dst[c] = a == 0 ? src[c] : ScalarColour(src[c], a);
    dst[3] = a;
  }
}

void UnpremultiplyAlphaRow(uint8_t* dst, const uint8_t* src, size_t pixels) {
  const size_t groups = pixels / 4;
  UnpremultiplyAlphaGroups(dst, src, groups);
  UnpremultiplyAlphaScalar(dst + groups * 16, src + groups * 16, pixels % 4);
}
