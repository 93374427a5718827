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
// (a*(256 - f) + b*f + 128) >> 8 on 16 bytes a step: both products and their sum stay below 2^16.
inline void MixSse2(BYTE* out, const BYTE* a, const BYTE* b, INT n, WORD f) {
  const __m128i z = _mm_setzero_si128(), vf = _mm_set1_epi16(short(f)), vg = _mm_set1_epi16(short(256 - f)),
                half = _mm_set1_epi16(128);
  auto mix = [&](__m128i x, __m128i y) {
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(x, vg), _mm_mullo_epi16(y, vf)), half), 8);
  };
  for (INT i = 0; i < n; i += 16) {
    const __m128i x = Load(a + i), y = Load(b + i);
    Store(out + i, _mm_packus_epi16(mix(_mm_unpacklo_epi8(x, z), _mm_unpacklo_epi8(y, z)),
                                    mix(_mm_unpackhi_epi8(x, z), _mm_unpackhi_epi8(y, z))));
  }
}
// A sum of weights x bytes (16-bit lanes, added with saturation) divided by 255 and rounded:
// t = s + 128, then (t + (t >> 8)) >> 8, exact for every sum up to 255 x 255.
inline __m128i Div255Round(__m128i s) {
  const __m128i t = _mm_adds_epu16(s, _mm_set1_epi16(128));
  return _mm_srli_epi16(_mm_adds_epu16(t, _mm_srli_epi16(t, 8)), 8);
}
// Weighted sum of n rows of bytes (weights in 1/255, 16-bit products added with saturation), 16
// bytes a step; `bytes` a multiple of 16.
inline void LinesSumSse2(BYTE* dst, const BYTE* const* rows, INT n, INT bytes, const BYTE* weights) {
  const __m128i z = _mm_setzero_si128();
  for (INT i = 0; i < bytes; i += 16) {
    __m128i lo = z, hi = z;
    for (INT k = 0; k < n; ++k) {
      const __m128i x = Load(rows[k] + i), w = _mm_set1_epi16(static_cast<short>(weights[k]));
      lo = _mm_adds_epu16(lo, _mm_mullo_epi16(_mm_unpacklo_epi8(x, z), w));
      hi = _mm_adds_epu16(hi, _mm_mullo_epi16(_mm_unpackhi_epi8(x, z), w));
    }
    Store(dst + i, _mm_packus_epi16(Div255Round(lo), Div255Round(hi)));
  }
}
// Four UYVY pixels as words (u0 y0 v0 y1 u1 y2 v1 y3, offsets removed) to 4 BGRA pixels as 32-bit B,
// G, R sums through pmaddwd, so every sum is exact in 32 bits: the luma term per pixel, the chroma
// terms per pair, spread over the pair's two pixels.
template <class V, class Ops>
inline void YuvWordsToBgr(V w, const V& kY, const V& kBR, const V& kG, V& b, V& g, V& r) {
  const V y = Ops::madd(w, kY);                      // cY y0, cY y1, cY y2, cY y3
  const V br = Ops::madd(w, kBR);                    // cUB u0, cVR v0, cUB u1, cVR v1
  const V cb = Ops::template shuffle32<0xA0>(br);    // cUB u of each pair, twice
  const V cr = Ops::template shuffle32<0xF5>(br);    // cVR v of each pair, twice
  const V gs = Ops::madd(w, kG);                     // cUG u0, cVG v0, cUG u1, cVG v1
  const V cg = Ops::add32(gs, Ops::template shuffle32<0xB1>(gs));
  b = Ops::srai32(Ops::add32(y, cb), 8);
  r = Ops::srai32(Ops::add32(y, cr), 8);
  g = Ops::srai32(Ops::add32(y, cg), 8);
}
// B, G, R sums of 8 pixels (two groups of 4 per 128-bit lane) to 32 bytes of BGRA with A = 255,
// clamped: words first (saturating), then bytes, then the bytes interleaved pixel by pixel.
template <class V, class Ops>
inline void BgrToBgra(const V (&b)[2], const V (&g)[2], const V (&r)[2], V& out0, V& out1) {
  const V bw = Ops::packs32(b[0], b[1]), gw = Ops::packs32(g[0], g[1]), rw = Ops::packs32(r[0], r[1]);
  const V br = Ops::packus16(bw, rw), ga = Ops::packus16(gw, Ops::set16(255));  // B0..7 R0..7, G0..7 A
  const V bg = Ops::unpacklo8(br, ga), ra = Ops::unpackhi8(br, ga);
  out0 = Ops::unpacklo16(bg, ra);
  out1 = Ops::unpackhi16(bg, ra);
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
  static V set16(short v) { return _mm_set1_epi16(v); }
  static V unpacklo8(V a, V b) { return _mm_unpacklo_epi8(a, b); }
  static V unpackhi8(V a, V b) { return _mm_unpackhi_epi8(a, b); }
  static V unpackhi16(V a, V b) { return _mm_unpackhi_epi16(a, b); }
  static V evens(V a, V b) {
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
  }
  static V odds(V a, V b) {
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(3, 1, 3, 1)));
  }
};

// 16 bytes of each of two packed 4:2:2 rows to the 8 box sums of the halved row (words, not yet
// rounded), in the format's byte order: two neighbouring luma samples of both rows per luma word,
// the chroma of two neighbouring pairs of both rows per chroma word.
template <bool kChromaFirst>
inline __m128i HalveSums(__m128i a, __m128i b) {
  const __m128i low = _mm_set1_epi16(0xFF);
  const __m128i even = _mm_add_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
  const __m128i odd = _mm_add_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
  const __m128i luma = _mm_madd_epi16(kChromaFirst ? odd : even, _mm_set1_epi16(1));  // y0 + y1, y2 + y3, ... as dwords
  const __m128i chroma = kChromaFirst ? even : odd;                                    // u0 v0 u1 v1 ...
  const __m128i pairs = _mm_add_epi16(_mm_shuffle_epi32(chroma, 0x88), _mm_shuffle_epi32(chroma, 0xDD));
  const __m128i c = _mm_unpacklo_epi16(pairs, _mm_setzero_si128());  // u0 + u1, v0 + v1, u2 + u3, v2 + v3 as dwords
  return kChromaFirst ? _mm_or_si128(c, _mm_slli_epi32(luma, 16)) : _mm_or_si128(luma, _mm_slli_epi32(c, 16));
}
// Whole blocks of 8 output pixels (32 bytes of each source row) a step.
template <bool kChromaFirst>
inline void HalvePackedSse2(BYTE* out, const BYTE* a, const BYTE* b, INT pixels) {
  const __m128i two = _mm_set1_epi16(2);
  for (INT p = 0; p < pixels; p += 8) {
    const BYTE *s = a + 4 * p, *t = b + 4 * p;
    const __m128i lo = _mm_srli_epi16(_mm_add_epi16(HalveSums<kChromaFirst>(Load(s), Load(t)), two), 2);
    const __m128i hi = _mm_srli_epi16(_mm_add_epi16(HalveSums<kChromaFirst>(Load(s + 16), Load(t + 16)), two), 2);
    Store(out + 2 * p, _mm_packus_epi16(lo, hi));
  }
}
inline void HalvePackedSse2(BYTE* out, const BYTE* a, const BYTE* b, INT pixels, bool chromaFirst) {
  chromaFirst ? HalvePackedSse2<true>(out, a, b, pixels) : HalvePackedSse2<false>(out, a, b, pixels);
}

// The pmaddwd weights of the UYVY to BGRA kernel (see YuvWordsToBgr), as 32-bit pairs of words.
inline int Pair16(int lo, int hi) { return int(uint32_t(uint16_t(lo)) | uint32_t(uint16_t(hi)) << 16); }
struct YuvWeights {
  int kY, kBR0, kBR1, kG0, kG1;  // per dword: (u or v word, y word)
  explicit YuvWeights(const VX_YUV_TO_BGRA_COEFS* k)
      : kY(Pair16(0, k->cY)), kBR0(Pair16(k->cUB, 0)), kBR1(Pair16(k->cVR, 0)), kG0(Pair16(k->cUG, 0)),
        kG1(Pair16(k->cVG, 0)) {}
};

inline void YuvToBgraSse2(BYTE* bgra, const BYTE* uyvy, INT pixels, const VX_YUV_TO_BGRA_COEFS* k) {
  const YuvWeights wt(k);
  const __m128i off = _mm_setr_epi16(k->offU, k->offY, k->offV, k->offY, k->offU, k->offY, k->offV, k->offY);
  const __m128i kY = _mm_set1_epi32(wt.kY), kBR = _mm_setr_epi32(wt.kBR0, wt.kBR1, wt.kBR0, wt.kBR1),
                kG = _mm_setr_epi32(wt.kG0, wt.kG1, wt.kG0, wt.kG1);
  const __m128i z = _mm_setzero_si128();
  for (INT p = 0; p < pixels; p += 8) {
    const __m128i x = Load(uyvy + 2 * p);
    __m128i b[2], g[2], r[2], o0, o1;
    YuvWordsToBgr<__m128i, Sse2Ops>(_mm_subs_epi16(_mm_unpacklo_epi8(x, z), off), kY, kBR, kG, b[0], g[0], r[0]);
    YuvWordsToBgr<__m128i, Sse2Ops>(_mm_subs_epi16(_mm_unpackhi_epi8(x, z), off), kY, kBR, kG, b[1], g[1], r[1]);
    BgrToBgra<__m128i, Sse2Ops>(b, g, r, o0, o1);
    Store(bgra + 4 * p, o0);
    Store(bgra + 4 * p + 16, o1);
  }
}

// Four BGRA pixels (two per half) as words to their four dot products with one coefficient vector.
template <class V, class Ops>
inline V Dots4(V lo, V hi, V k) {
  const V a = Ops::madd(lo, k), b = Ops::madd(hi, k);
  return Ops::add32(Ops::evens(a, b), Ops::odds(a, b));
}

// Four BGRA pixels to 8 bytes of UYVY: per-pixel dot products through pmaddwd (alpha words set to
// 255), chroma summed over each pair.
inline void BgraToYuvSse2(BYTE* uyvy, const BYTE* bgra, INT pixels, const VX_BGRA_TO_YUV_COEFS* k) {
  const __m128i z = _mm_setzero_si128();
  const __m128i keep = _mm_setr_epi16(-1, -1, -1, 0, -1, -1, -1, 0), alpha = _mm_setr_epi16(0, 0, 0, 255, 0, 0, 0, 255);
  const __m128i ky = _mm_setr_epi16(k->y[0], k->y[1], k->y[2], k->y[3], k->y[0], k->y[1], k->y[2], k->y[3]);
  const __m128i ku = _mm_setr_epi16(k->u[0], k->u[1], k->u[2], k->u[3], k->u[0], k->u[1], k->u[2], k->u[3]);
  const __m128i kv = _mm_setr_epi16(k->v[0], k->v[1], k->v[2], k->v[3], k->v[0], k->v[1], k->v[2], k->v[3]);
  for (INT p = 0; p < pixels; p += 4) {
    const __m128i x = Load(bgra + 4 * p);
    const __m128i lo = _mm_or_si128(_mm_and_si128(_mm_unpacklo_epi8(x, z), keep), alpha);
    const __m128i hi = _mm_or_si128(_mm_and_si128(_mm_unpackhi_epi8(x, z), keep), alpha);
    const __m128i yd = _mm_srai_epi32(Dots4<__m128i, Sse2Ops>(lo, hi, ky), 8);
    __m128i ud = Dots4<__m128i, Sse2Ops>(lo, hi, ku), vd = Dots4<__m128i, Sse2Ops>(lo, hi, kv);
    ud = _mm_srai_epi32(_mm_add_epi32(ud, _mm_shuffle_epi32(ud, _MM_SHUFFLE(2, 3, 0, 1))), 9);
    vd = _mm_srai_epi32(_mm_add_epi32(vd, _mm_shuffle_epi32(vd, _MM_SHUFFLE(2, 3, 0, 1))), 9);
    const __m128i c = _mm_unpacklo_epi64(_mm_unpacklo_epi32(ud, vd), _mm_unpackhi_epi32(ud, vd));
    const __m128i words = _mm_packs_epi32(_mm_unpacklo_epi32(c, yd), _mm_unpackhi_epi32(c, yd));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(uyvy + 2 * p), _mm_packus_epi16(words, words));
  }
}

}  // namespace

// The AVX2 forms (VxSimdRowsAvx2.cpp, compiled for AVX2); counts are whole blocks of the SSE2 forms.
namespace vxsimd_avx2 {
void Blend2(BYTE* out, const BYTE* a, const BYTE* b, INT n, WORD wa, WORD wb);
void Mix(BYTE* out, const BYTE* a, const BYTE* b, INT n, WORD f);
void YuvToBgra(BYTE* bgra, const BYTE* uyvy, INT pixels, const VX_YUV_TO_BGRA_COEFS* k);
// YuvToBgra on 64-byte steps where the processor has AVX-512BW.
void YuvToBgraAvx512(BYTE* bgra, const BYTE* uyvy, INT pixels, const VX_YUV_TO_BGRA_COEFS* k);
// Mix and BgraToYuv on 64-byte steps where the processor has AVX-512BW.
void MixAvx512(BYTE* out, const BYTE* a, const BYTE* b, INT n, WORD f);
void BgraToYuvAvx512(BYTE* uyvy, const BYTE* bgra, INT pixels, const VX_BGRA_TO_YUV_COEFS* k);
void BgraToYuv(BYTE* uyvy, const BYTE* bgra, INT pixels, const VX_BGRA_TO_YUV_COEFS* k);
void LinesSum(BYTE* dst, const BYTE* const* rows, INT n, INT bytes, const BYTE* weights);
void HalvePacked(BYTE* out, const BYTE* a, const BYTE* b, INT pixels, bool chromaFirst);
}  // namespace vxsimd_avx2
