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

// The factor in each of the four 16-bit lanes of a pixel (B, G, R, A), one load per pixel.
constexpr std::array<uint64_t, 256> MakeLaneFactors() {
  std::array<uint64_t, 256> lanes{};
  for (size_t a = 0; a < 256; ++a) lanes[a] = 0x0001000100010001ull * kFactors[a];
  return lanes;
}
constexpr std::array<uint64_t, 256> kLaneFactors = MakeLaneFactors();

uint16_t FactorOf(const uint8_t* pixel) { return kFactors[pixel[3]]; }
long long LanesOf(const uint8_t* pixel) { return static_cast<long long>(kLaneFactors[pixel[3]]); }

// (c x k) >> 8 as the high half of (c << 8) x k; interleaving the bytes above zeros gives c << 8.
__attribute__((target("sse4.1"))) __m128i GroupSse41(__m128i px, const uint8_t* src) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i klo = _mm_set_epi64x(LanesOf(src + 4), LanesOf(src));
  const __m128i khi = _mm_set_epi64x(LanesOf(src + 12), LanesOf(src + 8));
  const __m128i rlo = _mm_mulhi_epu16(_mm_unpacklo_epi8(zero, px), klo);
  const __m128i rhi = _mm_mulhi_epu16(_mm_unpackhi_epi8(zero, px), khi);
  const __m128i colours = _mm_packus_epi16(rlo, rhi);
  return _mm_blendv_epi8(colours, px, _mm_set1_epi32(static_cast<int>(0xFF000000u)));
}

__attribute__((target("sse4.1"))) void GroupsSse41(uint8_t* dst, const uint8_t* src, size_t groups) {
  for (size_t g = 0; g < groups; ++g, src += 16, dst += 16) {
    const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), GroupSse41(px, src));
  }
}

// Two groups of four a step, by the same formula. The byte interleave works within each 128-bit
// half (pixels 0, 1, 4, 5 low and 2, 3, 6, 7 high), and the pack puts them back in order.
__attribute__((target("avx2"))) void GroupsAvx2(uint8_t* dst, const uint8_t* src, size_t groups) {
  const __m256i alphaMask = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  const __m256i zero = _mm256_setzero_si256();
  size_t g = 0;
  for (; g + 2 <= groups; g += 2, src += 32, dst += 32) {
    const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
    const __m256i klo = _mm256_set_epi64x(LanesOf(src + 20), LanesOf(src + 16), LanesOf(src + 4), LanesOf(src));
    const __m256i khi = _mm256_set_epi64x(LanesOf(src + 28), LanesOf(src + 24), LanesOf(src + 12), LanesOf(src + 8));
    const __m256i rlo = _mm256_mulhi_epu16(_mm256_unpacklo_epi8(zero, px), klo);
    const __m256i rhi = _mm256_mulhi_epu16(_mm256_unpackhi_epi8(zero, px), khi);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_blendv_epi8(_mm256_packus_epi16(rlo, rhi), px, alphaMask));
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

using GroupsFn = void (*)(uint8_t*, const uint8_t*, size_t);
GroupsFn GroupsPick() {
  if (__builtin_cpu_supports("avx2")) return GroupsAvx2;
  if (__builtin_cpu_supports("sse4.1")) return GroupsSse41;
  return GroupsPlain;
}

}  // namespace

void UnpremultiplyAlphaGroups(uint8_t* dst, const uint8_t* src, size_t groups) {
  static const GroupsFn groupsFn = GroupsPick();
  groupsFn(dst, src, groups);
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
