// Shared pieces of the row kernels' SIMD forms, included by the SSE2 and the AVX2 translation units.
// Everything here has internal linkage, so each unit keeps the copy compiled with its own flags.
#pragma once
#include <cstdint>

#include <immintrin.h>

#include "Base/VxSimdRows.h"

namespace {

inline __m128i Load(const BYTE* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(BYTE* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

inline void Blend2Sse2(BYTE* out, const BYTE* a, const BYTE* b, INT n, WORD wa, WORD wb) {
  const __m128i z = _mm_setzero_si128(), va = _mm_set1_epi16(short(wa)), vb = _mm_set1_epi16(short(wb));
  for (INT i = 0; i < n; i += 16) {
    const __m128i x = Load(a + i), y = Load(b + i);
    const __m128i lo = _mm_srli_epi16(
        _mm_adds_epu16(_mm_mullo_epi16(_mm_unpacklo_epi8(x, z), va), _mm_mullo_epi16(_mm_unpacklo_epi8(y, z), vb)), 8);
    const __m128i hi = _mm_srli_epi16(
        _mm_adds_epu16(_mm_mullo_epi16(_mm_unpackhi_epi8(x, z), va), _mm_mullo_epi16(_mm_unpackhi_epi8(y, z), vb)), 8);
    Store(out + i, _mm_packus_epi16(lo, hi));
  }
}
// Four UYVY pixels as words (u0 y0 v0 y1 u1 y2 v1 y3, offsets removed) to 4 BGRA pixels as 32-bit B,
// G, R sums: (y, u) and (y, v) pairs per pixel feed pmaddwd, so every sum is exact in 32 bits.
template <class V, class Ops>
inline void YuvWordsToBgr(V w, const V& kYB, const V& kYR, const V& kY0, const V& kUV, V& b, V& g, V& r) {
  const V ys = Ops::srli32(w, 16);
  const V ev = Ops::and_(w, Ops::set32(0xFFFF));
  const V u = Ops::template shuffle32<0xA0>(ev), v = Ops::template shuffle32<0xF5>(ev);
  const V yu = Ops::or_(ys, Ops::slli32(u, 16)), yv = Ops::or_(ys, Ops::slli32(v, 16));
  const V uv = Ops::or_(Ops::and_(u, Ops::set32(0xFFFF)), Ops::slli32(v, 16));
  b = Ops::srai32(Ops::madd(yu, kYB), 8);
  r = Ops::srai32(Ops::madd(yv, kYR), 8);
  g = Ops::srai32(Ops::add32(Ops::madd(yu, kY0), Ops::madd(uv, kUV)), 8);
}
// B, G, R sums of 4 pixels (per 128-bit lane) to 16 bytes of BGRA with A = 255, clamped.
template <class V, class Ops>
inline V BgrToBgra(const V& b, const V& g, const V& r) {
  const V bg = Ops::packs32(b, g), ra = Ops::packs32(r, Ops::set32(255));
  const V t0 = Ops::unpacklo16(bg, Ops::unpackhi64(bg, bg)), t1 = Ops::unpacklo16(ra, Ops::unpackhi64(ra, ra));
  return Ops::packus16(Ops::unpacklo32(t0, t1), Ops::unpackhi32(t0, t1));
}

struct Sse2Ops {
  using V = __m128i;
  static V set32(int v) { return _mm_set1_epi32(v); }
  static V srli32(V a, int n) { return _mm_srli_epi32(a, n); }
  static V slli32(V a, int n) { return _mm_slli_epi32(a, n); }
  static V srai32(V a, int n) { return _mm_srai_epi32(a, n); }
  static V and_(V a, V b) { return _mm_and_si128(a, b); }
  static V or_(V a, V b) { return _mm_or_si128(a, b); }
  template <int M>
  static V shuffle32(V a) { return _mm_shuffle_epi32(a, M); }
  static V madd(V a, V b) { return _mm_madd_epi16(a, b); }
  static V add32(V a, V b) { return _mm_add_epi32(a, b); }
  static V packs32(V a, V b) { return _mm_packs_epi32(a, b); }
  static V packus16(V a, V b) { return _mm_packus_epi16(a, b); }
  static V unpacklo16(V a, V b) { return _mm_unpacklo_epi16(a, b); }
  static V unpacklo32(V a, V b) { return _mm_unpacklo_epi32(a, b); }
  static V unpackhi32(V a, V b) { return _mm_unpackhi_epi32(a, b); }
  static V unpackhi64(V a, V b) { return _mm_unpackhi_epi64(a, b); }
};

struct YuvConsts128 {
  __m128i off, kYB, kYR, kY0, kUV;
  explicit YuvConsts128(const VX_YUV_TO_BGRA_COEFS* k)
      : off(_mm_setr_epi16(k->offU, k->offY, k->offV, k->offY, k->offU, k->offY, k->offV, k->offY)),
        kYB(_mm_set1_epi32(int(uint16_t(k->cY)) | int(uint32_t(uint16_t(k->cUB)) << 16))),
        kYR(_mm_set1_epi32(int(uint16_t(k->cY)) | int(uint32_t(uint16_t(k->cVR)) << 16))),
        kY0(_mm_set1_epi32(int(uint16_t(k->cY)))),
        kUV(_mm_set1_epi32(int(uint16_t(k->cUG)) | int(uint32_t(uint16_t(k->cVG)) << 16))) {}
};

inline void YuvToBgraSse2(BYTE* bgra, const BYTE* uyvy, INT pixels, const VX_YUV_TO_BGRA_COEFS* k) {
  const YuvConsts128 c(k);
  const __m128i z = _mm_setzero_si128();
  for (INT p = 0; p < pixels; p += 8) {
    const __m128i x = Load(uyvy + 2 * p);
    __m128i b, g, r;
    YuvWordsToBgr<__m128i, Sse2Ops>(_mm_subs_epi16(_mm_unpacklo_epi8(x, z), c.off), c.kYB, c.kYR, c.kY0, c.kUV, b, g, r);
    Store(bgra + 4 * p, BgrToBgra<__m128i, Sse2Ops>(b, g, r));
    YuvWordsToBgr<__m128i, Sse2Ops>(_mm_subs_epi16(_mm_unpackhi_epi8(x, z), c.off), c.kYB, c.kYR, c.kY0, c.kUV, b, g, r);
    Store(bgra + 4 * p + 16, BgrToBgra<__m128i, Sse2Ops>(b, g, r));
  }
}

}  // namespace

// The AVX2 forms (VxSimdRowsAvx2.cpp, compiled for AVX2); counts are whole blocks of the SSE2 forms.
namespace vxsimd_avx2 {
void Blend2(BYTE* out, const BYTE* a, const BYTE* b, INT n, WORD wa, WORD wb);
void YuvToBgra(BYTE* bgra, const BYTE* uyvy, INT pixels, const VX_YUV_TO_BGRA_COEFS* k);
}  // namespace vxsimd_avx2
