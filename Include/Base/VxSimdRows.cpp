/*
 * Computes rows of pixels: weighted sums, filters, UYVY and BGRA conversion, masked blends and
 * running sums. The public functions with SIMD code cut their count to whole blocks and call
 * through the table of the active level, which is one process-wide value chosen from the CPU's
 * features; the others run a plain loop. Functions named Rows... or ...Row, and LinesWeightedSum,
 * go on to compute the rest of the row with the scalar helpers. The other block functions leave
 * the remainder unwritten, so their callers have to deal with it. The scalar forms fix the
 * arithmetic, including where 16-bit values wrap or saturate, and a change there has to be matched
 * in the SIMD forms.
 */
#include "Base/VxSimdRows.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <immintrin.h>

#include "Base/VxSimdRowsImpl.h"

// Coefficients count in 1/256, because PairToBgra and PairToUyvy shift their sums right by 8: 298
// stands for 1.164. In the second set the last number of a row is multiplied by 255 in Dot, so 129
// adds 32895, or about 128.5 after the shift.
const VX_YUV_TO_BGRA_COEFS g_YuvToBgra709 = {128, 16, 128, 298, 459, -55, -137, 542};
const VX_BGRA_TO_YUV_COEFS g_BgraToYuv709 = {{16, 157, 47, 17}, {112, -87, -26, 129}, {-10, -102, 112, 129}};

namespace {

// ---- Scalar forms: the reference arithmetic of every kernel ------------------------------------

// The 16-bit lane arithmetic of the kernels: a product keeps its low 16 bits, adds saturate.
inline uint32_t Mul16(uint32_t s, uint32_t w) { return (s * w) & 0xFFFFu; }
// Both inputs are at most 65535 here, so the 32-bit sum cannot overflow before it is limited.
inline uint32_t AddSat16(uint32_t a, uint32_t b) { return std::min<uint32_t>(a + b, 0xFFFFu); }
inline int32_t SatS16(int32_t v) { return std::clamp<int32_t>(v, -32768, 32767); }
inline BYTE Clamp8(int32_t v) { return static_cast<BYTE>(std::clamp<int32_t>(v, 0, 255)); }

// Weights count in 1/256 and the result is cut, not rounded: 100 and 101 with weights of 128 give
// 25728 >> 8 = 100. A weight up to 257 keeps the product of a full byte within 16 bits (255 * 257
// = 65535); with 258 it wraps to 254. The from and to bounds let the same code do a whole row or
// just its tail.
inline void Blend2(BYTE* out, const BYTE* a, const BYTE* b, INT from, INT to, WORD wa, WORD wb) {
  for (INT i = from; i < to; ++i)
    out[i] = static_cast<BYTE>(std::min<uint32_t>(AddSat16(Mul16(a[i], wa), Mul16(b[i], wb)) >> 8, 255));
}
inline void Blend3(BYTE* out, const BYTE* a, const BYTE* b, const BYTE* c, INT from, INT to, WORD wa, WORD wb,
                   WORD wc) {
  for (INT i = from; i < to; ++i) {
    // The terms are not negative, so the saturated result does not depend on the order of the
    // adds.
    const uint32_t s = AddSat16(AddSat16(Mul16(a[i], wa), Mul16(b[i], wb)), Mul16(c[i], wc));
    out[i] = static_cast<BYTE>(std::min<uint32_t>(s >> 8, 255));
  }
}
inline void MixBytes(BYTE* out, const BYTE* a, const BYTE* b, INT from, INT to, WORD f) {
  // f runs from 0 to 256, and both ends are exact: 0 returns a and 256 returns b. 10 and 20 with f
  // = 64 give (1920 + 1280 + 128) >> 8 = 13, so a half rounds up. An f above 256 would make 256u -
  // f wrap; RowsMix limits it first.
  for (INT i = from; i < to; ++i) out[i] = static_cast<BYTE>((a[i] * (256u - f) + b[i] * uint32_t(f) + 128) >> 8);
}
// Adding 255 before the shift rounds up: a sum of 25601 gives 101, while an exact 25600 stays 100.
// Blend2 and Blend3 cut instead, so the same weights can give a result one lower there. The
// weights are unsigned, so a filter with negative taps cannot be expressed.
inline void FilterN(INT n, BYTE* out, const BYTE* const* rows, INT from, INT to, const WORD* w) {
  for (INT i = from; i < to; ++i) {
    uint32_t s = 0;
    for (INT k = 0; k < n; ++k) s = AddSat16(s, Mul16(rows[k][i], w[k]));
    out[i] = static_cast<BYTE>(std::min<uint32_t>(AddSat16(s, 255) >> 8, 255));
  }
}

// One UYVY pair (u, y0, v, y1) to two BGRA pixels; `count` is 1 or 2 pixels written.
inline void PairToBgra(BYTE* out, const BYTE* in, INT count, const VX_YUV_TO_BGRA_COEFS* k) {
  // The pair shares one u and one v, so both are read even when one pixel is written; in[3] is
  // read for the second pixel alone.
  const int32_t u = in[0] - k->offU, v = in[2] - k->offV;
  for (INT p = 0; p < count; ++p) {
    const int32_t y = in[1 + 2 * p] - k->offY;
    // The sum may be negative. The right shift then rounds down and Clamp8 brings the result to 0.
    out[4 * p + 0] = Clamp8((k->cY * y + k->cUB * u) >> 8);
    out[4 * p + 1] = Clamp8((k->cY * y + k->cUG * u + k->cVG * v) >> 8);
    out[4 * p + 2] = Clamp8((k->cY * y + k->cVR * v) >> 8);
    out[4 * p + 3] = 255;
  }
}
// The fourth coefficient is a constant term, because it meets 255 instead of the pixel's alpha.
inline int32_t Dot(const BYTE* px, const SHORT* c) { return c[0] * px[0] + c[1] * px[1] + c[2] * px[2] + c[3] * 255; }
// Two BGRA pixels p, q to one UYVY pair (alpha is taken as 255).
inline void PairToUyvy(BYTE* out, const BYTE* p, const BYTE* q, const VX_BGRA_TO_YUV_COEFS* k) {
  // One shift by 9 both averages the two pixels and removes the 1/256 scale, so there is a single
  // rounding loss. Two grey pixels of 100 with the coefficients 112, -87, -26, 129 give 2 * 32795
  // >> 9 = 128, the neutral chroma.
  out[0] = Clamp8((Dot(p, k->u) + Dot(q, k->u)) >> 9);
  out[1] = Clamp8(Dot(p, k->y) >> 8);
  out[2] = Clamp8((Dot(p, k->v) + Dot(q, k->v)) >> 9);
  out[3] = Clamp8(Dot(q, k->y) >> 8);
}

// Rounds down to whole blocks: 37 in blocks of 16 gives 32. A count of zero or below gives 0, on
// which the callers skip the kernel.
inline INT Blocks(INT count, INT block) { return count > 0 ? count / block * block : 0; }

// The masked blend of one byte: (d * (255 - m) +s s * w +s 255) >> 8.
inline BYTE MaskBlend(uint32_t d, uint32_t s, uint32_t m, uint32_t w) {
  // The added 255 makes both ends exact when w equals m: m = 0 returns d and m = 255 returns s,
  // because x * 255 + 255 shifted by 8 is x again. In between, d = 100, s = 200 and m = 128 give
  // (12700 + 25600 + 255) >> 8 = 150. The mask m must not exceed 255, or 255 - m wraps.
  return static_cast<BYTE>(std::min<uint32_t>(AddSat16(AddSat16(Mul16(d, 255 - m), Mul16(s, w)), 255) >> 8, 255));
}

// From here on, the names ending in Scalar have the signatures that VxSimdTable expects;
// VX_SIMD_TABLE builds the names, so renaming one breaks the table.
void Blend2Scalar(BYTE* out, const BYTE* a, const BYTE* b, INT n, WORD wa, WORD wb) { Blend2(out, a, b, 0, n, wa, wb); }
void Blend3Scalar(BYTE* out, const BYTE* a, const BYTE* b, const BYTE* c, INT n, WORD wa, WORD wb, WORD wc) {
  Blend3(out, a, b, c, 0, n, wa, wb, wc);
}
void MixScalar(BYTE* out, const BYTE* a, const BYTE* b, INT n, WORD f) { MixBytes(out, a, b, 0, n, f); }
void FilterNScalar(INT taps, BYTE* out, const BYTE* const* rows, INT n, const WORD* w) { FilterN(taps, out, rows, 0, n, w); }
void YuvToBgraScalar(BYTE* bgra, const BYTE* uyvy, INT pixels, const VX_YUV_TO_BGRA_COEFS* k) {
  // Works in pairs and writes two pixels per step, so pixels must be even; the block count from
  // UyvyToBgra ensures that.
  for (INT p = 0; p < pixels; p += 2) PairToBgra(bgra + 4 * p, uyvy + 2 * p, 2, k);
}
void BgraToYuvScalar(BYTE* uyvy, const BYTE* bgra, INT pixels, const VX_BGRA_TO_YUV_COEFS* k) {
  for (INT p = 0; p < pixels; p += 2) PairToUyvy(uyvy + 2 * p, bgra + 4 * p, bgra + 4 * p + 4, k);
}
void BlendMask8Scalar(BYTE* dst, const BYTE* src, const BYTE* mask, INT n) {
  for (INT i = 0; i < n; ++i) dst[i] = MaskBlend(dst[i], src[i], mask[i], mask[i]);
}
void BlendMaskBgraScalar(BYTE* dst, const BYTE* src, const BYTE* mask, INT pixels) {
  // One mask byte serves the four bytes of its pixel, so the alpha byte is blended like the
  // colours.
  for (INT i = 0; i < 4 * pixels; ++i) dst[i] = MaskBlend(dst[i], src[i], mask[i / 4], mask[i / 4]);
}
void AlphaFromMaskScalar(BYTE* out, const BYTE* bgra, const BYTE* mask, INT pixels) {
  for (INT p = 0; p < pixels; ++p) {
    out[4 * p] = bgra[4 * p];
    out[4 * p + 1] = bgra[4 * p + 1];
    out[4 * p + 2] = bgra[4 * p + 2];
    out[4 * p + 3] = mask[p];
  }
}
void ScaleChannelsScalar(BYTE* out, const BYTE* in, INT n, const WORD* w) {
  // Unlike Mul16, the product is limited instead of wrapped: 200 * 400 = 80000 becomes 65535 and
  // gives 255.
  for (INT i = 0; i < n; ++i) out[i] = static_cast<BYTE>(std::min<uint32_t>(uint32_t(in[i]) * w[i & 3], 65535) >> 8);
}
void ColumnSumScalar(INT* out, const INT* in, const BYTE* a, const BYTE* b, INT bytes) {
  // Moves a vertical window by one row: the bytes of row a leave the sums and those of row b
  // enter. A sum of 900 with 100 leaving and 130 entering becomes 930. The result may go over the
  // input array, since an element depends on the same index alone.
  for (INT i = 0; i < bytes; ++i) out[i] = in[i] + (INT(b[i]) - INT(a[i]));
}
// Blends distances from a per-position offset, so that a level such as black or neutral chroma
// stays in place. With dst 100, src 200, offset 16, both weights 128 and r 128: (128 * 84 + 128 *
// 184 + 128) >> 8 = 134, plus 16 gives 150. Since r is added before the shift, it sets the
// rounding.
inline void AroundOffset(BYTE* dst, const BYTE* src, const WORD* wd, INT from, INT to, WORD a, INT r, const BYTE* o4) {
  for (INT i = from; i < to; ++i) {
    const int32_t o = o4[i & 3];
    dst[i] = Clamp8(((int32_t(wd[i]) * (dst[i] - o) + int32_t(a) * (src[i] - o) + r) >> 8) + o);
  }
}
void AroundOffsetScalar(BYTE* dst, const BYTE* src, const WORD* wd, INT n, WORD a, INT r, const BYTE* o4) {
  AroundOffset(dst, src, wd, 0, n, a, r, o4);
}

// The per-byte weights of one packed 4:2:2 pair: chroma c = (m0 + m1) >> 1, luma m0 and m1, in the
// byte order of the format (chroma first for UYVY).
inline void PairWeights(uint32_t m0, uint32_t m1, bool chromaFirst, uint32_t w[4]) {
  // The two pixels share their chroma bytes, so these get the mean of both masks, rounded down:
  // 255 and 0 give 127.
  const uint32_t c = (m0 + m1) >> 1;
  if (chromaFirst) {
    w[0] = c, w[1] = m0, w[2] = c, w[3] = m1;
  } else {
    w[0] = m0, w[1] = c, w[2] = m1, w[3] = c;
  }
}

// Masked blend of packed 4:2:2 over `pixels` (whole blocks of 8); `level` (null: none) scales the mask
// weights first by (m * L) >> 8 with L of the luma byte's position.
void BlendPackedScalar(BYTE* dst, const BYTE* src, const BYTE* mask, INT pixels, const WORD* level, bool chromaFirst) {
  // Byte positions of the two luma samples within a group of four. The entries of level at the
  // chroma positions are not read.
  const int y0 = chromaFirst ? 1 : 0, y1 = chromaFirst ? 3 : 2;
  for (INT p = 0; p < pixels; p += 2) {
    uint32_t m0 = mask[p], m1 = mask[p + 1];
    // The scaled mask weighs both sides, so a lower level lets more of dst through: mask 200 at
    // level 128 acts as mask 100. Levels up to 257 fit the 16-bit product for a mask of 255; above
    // that it can wrap.
    if (level) m0 = Mul16(m0, level[y0]) >> 8, m1 = Mul16(m1, level[y1]) >> 8;  // 16-bit lanes, as everywhere
    uint32_t w[4];
    PairWeights(m0, m1, chromaFirst, w);
    for (int j = 0; j < 4; ++j) dst[2 * p + j] = MaskBlend(dst[2 * p + j], src[2 * p + j], w[j], w[j]);
  }
}

void BlendMaskLevel8Scalar(BYTE* dst, const BYTE* src, const BYTE* mask, INT n, const WORD* level4) {
  // The mask reduces dst alone, and src is weighted by the level without it. Source bytes under a
  // mask of 0 are therefore still added, which suits a source already multiplied by its mask.
  for (INT i = 0; i < n; ++i) dst[i] = MaskBlend(dst[i], src[i], mask[i], level4[i & 3]);
}
void BlendMaskLevelBgraScalar(BYTE* dst, const BYTE* src, const BYTE* mask, INT pixels, const WORD* level4) {
  for (INT i = 0; i < 4 * pixels; ++i) dst[i] = MaskBlend(dst[i], src[i], mask[i / 4], level4[i & 3]);
}
void ScaleByMaskScalar(BYTE* out, const BYTE* bgra, const BYTE* mask, INT pixels) {
  // The mask loses its lowest bit and full strength is 127/128, so a byte of 255 under a mask of
  // 255 becomes 32385 >> 7 = 253, not 255.
  for (INT i = 0; i < 4 * pixels; ++i) out[i] = static_cast<BYTE>((bgra[i] * (mask[i / 4] >> 1)) >> 7);
}
void LinesSumScalar(BYTE* dst, const BYTE* const* rows, INT n, INT bytes, const BYTE* weights) {
  for (INT i = 0; i < bytes; ++i) {
    uint32_t sum = 0;
    for (INT k = 0; k < n; ++k) sum = AddSat16(sum, static_cast<uint32_t>(rows[k][i]) * weights[k]);
    // This and the next step divide by 255 with rounding, so weights count in 1/255. A value of
    // 100 under weights that add up to 255 gives 25500, then 25628, and (25628 + 100) >> 8 = 100.
    // With such weights none of the adds reaches the 16-bit limit.
    const uint32_t t = AddSat16(sum, 128);
    dst[i] = static_cast<BYTE>(AddSat16(t, t >> 8) >> 8);
  }
}
void WeightedSum2Scalar(BYTE* out, const BYTE* a, const BYTE* b, INT n, const WORD* wa4, const WORD* wb4) {
  for (INT i = 0; i < n; ++i) {
    // Both products and their sum are limited to 65535, so weights too large for the lane give 255
    // and do not wrap.
    const uint32_t x = std::min<uint32_t>(uint32_t(a[i]) * wa4[i & 3], 65535);
    const uint32_t y = std::min<uint32_t>(uint32_t(b[i]) * wb4[i & 3], 65535);
    out[i] = static_cast<BYTE>(AddSat16(x, y) >> 8);
  }
}

// One output pair a step from two source pairs of both rows: per output byte the offsets of its
// channel's two samples, chroma first (UYVY) or luma first (YUY2).
inline void HalvePairs(BYTE* out, const BYTE* a, const BYTE* b, INT from, INT to, bool chromaFirst) {
  // Eight source bytes hold two pairs. Chroma joins the same component of both pairs (bytes 0 and
  // 4 for UYVY), luma joins neighbouring pixels (1 and 3, then 5 and 7).
  static const int kChromaFirst[4][2] = {{0, 4}, {1, 3}, {2, 6}, {5, 7}}, kLumaFirst[4][2] = {{0, 2}, {1, 5}, {4, 6}, {3, 7}};
  const auto& pick = chromaFirst ? kChromaFirst : kLumaFirst;
  for (INT p = from; p < to; p += 2) {
    // An output pixel takes 2 bytes but consumes 4 in both source rows, so each row must hold
    // twice the output width.
    const BYTE *s = a + 4 * p, *t = b + 4 * p;
    for (int j = 0; j < 4; ++j)
      out[2 * p + j] = static_cast<BYTE>((s[pick[j][0]] + s[pick[j][1]] + t[pick[j][0]] + t[pick[j][1]] + 2) >> 2);
  }
}
void HalvePackedScalar(BYTE* out, const BYTE* a, const BYTE* b, INT pixels, bool chromaFirst) {
  HalvePairs(out, a, b, 0, pixels, chromaFirst);
}

// ---- SSE2 forms ---------------------------------------------------------------------------------

void Blend3Sse2(BYTE* out, const BYTE* a, const BYTE* b, const BYTE* c, INT n, WORD wa, WORD wb, WORD wc) {
  // The casts to short keep the bits of weights above 32767; the low half of a product is the same
  // for signed and unsigned factors, so this matches Mul16.
  const __m128i z = _mm_setzero_si128(), va = _mm_set1_epi16(short(wa)), vb = _mm_set1_epi16(short(wb)),
                vc = _mm_set1_epi16(short(wc));
  for (INT i = 0; i < n; i += 16) {
    const __m128i x = Load(a + i), y = Load(b + i), w = Load(c + i);
    // Works on the low or high 8 bytes widened to words. The final pack puts both halves back in
    // their original order.
    auto half = [&](auto unpack) {
      const __m128i s = _mm_adds_epu16(_mm_mullo_epi16(unpack(x, z), va), _mm_mullo_epi16(unpack(y, z), vb));
      return _mm_srli_epi16(_mm_adds_epu16(s, _mm_mullo_epi16(unpack(w, z), vc)), 8);
    };
    Store(out + i, _mm_packus_epi16(half([](__m128i p, __m128i q) { return _mm_unpacklo_epi8(p, q); }),
                                    half([](__m128i p, __m128i q) { return _mm_unpackhi_epi8(p, q); })));
  }
}
void FilterNSse2(INT taps, BYTE* out, const BYTE* const* rows, INT n, const WORD* w) {
  const __m128i z = _mm_setzero_si128(), round = _mm_set1_epi16(255);
  for (INT i = 0; i < n; i += 16) {
    // Two accumulators, for the low and high 8 bytes, stay in 16-bit lanes over the taps. The
    // saturating adds and the final 255 follow FilterN, and n must be a multiple of 16 because
    // whole registers are written.
    __m128i lo = z, hi = z;
    for (INT k = 0; k < taps; ++k) {
      const __m128i x = Load(rows[k] + i), wk = _mm_set1_epi16(short(w[k]));
      lo = _mm_adds_epu16(lo, _mm_mullo_epi16(_mm_unpacklo_epi8(x, z), wk));
      hi = _mm_adds_epu16(hi, _mm_mullo_epi16(_mm_unpackhi_epi8(x, z), wk));
    }
    Store(out + i, _mm_packus_epi16(_mm_srli_epi16(_mm_adds_epu16(lo, round), 8),
                                    _mm_srli_epi16(_mm_adds_epu16(hi, round), 8)));
  }
}

// (d * (255 - m) +s s * m +s 255) >> 8 on 8 words.
inline __m128i MaskBlend8(__m128i d, __m128i s, __m128i m) {
  // The mask words come from bytes, so the subtraction stays within 0..255.
  const __m128i inv = _mm_sub_epi16(_mm_set1_epi16(255), m);
  return _mm_srli_epi16(
      _mm_adds_epu16(_mm_adds_epu16(_mm_mullo_epi16(d, inv), _mm_mullo_epi16(s, m)), _mm_set1_epi16(255)), 8);
}
void BlendMask8Sse2(BYTE* dst, const BYTE* src, const BYTE* mask, INT n) {
  const __m128i z = _mm_setzero_si128();
  for (INT i = 0; i < n; i += 16) {
    const __m128i d = Load(dst + i), s = Load(src + i), m = Load(mask + i);
    Store(dst + i, _mm_packus_epi16(MaskBlend8(_mm_unpacklo_epi8(d, z), _mm_unpacklo_epi8(s, z), _mm_unpacklo_epi8(m, z)),
                                    MaskBlend8(_mm_unpackhi_epi8(d, z), _mm_unpackhi_epi8(s, z), _mm_unpackhi_epi8(m, z))));
  }
}
void BlendMaskBgraSse2(BYTE* dst, const BYTE* src, const BYTE* mask, INT pixels) {
  const __m128i z = _mm_setzero_si128();
  for (INT p = 0; p < pixels; p += 8) {
    // Loads exactly 8 mask bytes, one for each pixel of the step, so nothing past the mask row is
    // read at its end.
    const __m128i m8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(mask + p));
    const __m128i m16 = _mm_unpacklo_epi8(m8, m8);                                      // m0 m0 m1 m1 ...
    // Doubling twice repeats a mask byte four times: mLo covers pixels 0 to 3 and mHi pixels 4 to
    // 7, 16 bytes each.
    const __m128i mLo = _mm_unpacklo_epi16(m16, m16), mHi = _mm_unpackhi_epi16(m16, m16);  // each x4
    for (int half = 0; half < 2; ++half) {
      BYTE* d = dst + 4 * p + 16 * half;
      const __m128i mm = half ? mHi : mLo, dv = Load(d), sv = Load(src + 4 * p + 16 * half);
      Store(d, _mm_packus_epi16(
                   MaskBlend8(_mm_unpacklo_epi8(dv, z), _mm_unpacklo_epi8(sv, z), _mm_unpacklo_epi8(mm, z)),
                   MaskBlend8(_mm_unpackhi_epi8(dv, z), _mm_unpackhi_epi8(sv, z), _mm_unpackhi_epi8(mm, z))));
    }
  }
}
void AlphaFromMaskSse2(BYTE* out, const BYTE* bgra, const BYTE* mask, INT pixels) {
  const __m128i z = _mm_setzero_si128(), colour = _mm_set1_epi32(0x00FFFFFF);
  for (INT p = 0; p < pixels; p += 16) {
    const __m128i m = Load(mask + p);
    // Interleaving with zero below moves the mask byte to the top of its word, and the next unpack
    // moves that word to the top of its dword. A mask of 0xAA thus ends as 0xAA000000, the alpha
    // position of a BGRA pixel.
    const __m128i w[2] = {_mm_unpacklo_epi8(z, m), _mm_unpackhi_epi8(z, m)};  // words (0, m)
    for (int q = 0; q < 4; ++q) {
      const __m128i a = (q & 1) ? _mm_unpackhi_epi16(z, w[q >> 1]) : _mm_unpacklo_epi16(z, w[q >> 1]);
      Store(out + 4 * p + 16 * q, _mm_or_si128(_mm_and_si128(Load(bgra + 4 * p + 16 * q), colour), a));
    }
  }
}
// min(s * w, 65535) >> 8 on 8 words: a product of 65536 or more gives 255.
inline __m128i ScaleSat8(__m128i s, __m128i w) {
  // The lanes where the high half of the product is zero hold a valid low half; in the others the
  // result is forced to 255. For 200 * 400 the high half is 1, so the low half is overruled.
  const __m128i over = _mm_cmpeq_epi16(_mm_mulhi_epu16(s, w), _mm_setzero_si128());
  return _mm_or_si128(_mm_srli_epi16(_mm_mullo_epi16(s, w), 8), _mm_andnot_si128(over, _mm_set1_epi16(255)));
}
void ScaleChannelsSse2(BYTE* out, const BYTE* in, INT n, const WORD* w) {
  const __m128i z = _mm_setzero_si128();
  // Four weights repeated fill a register of words, so lane and byte position agree modulo 4 in
  // both halves of a block.
  const __m128i wv = _mm_setr_epi16(short(w[0]), short(w[1]), short(w[2]), short(w[3]), short(w[0]), short(w[1]),
                                    short(w[2]), short(w[3]));
  for (INT i = 0; i < n; i += 16) {
    const __m128i x = Load(in + i);
    Store(out + i, _mm_packus_epi16(ScaleSat8(_mm_unpacklo_epi8(x, z), wv), ScaleSat8(_mm_unpackhi_epi8(x, z), wv)));
  }
}
void ColumnSumSse2(INT* out, const INT* in, const BYTE* a, const BYTE* b, INT bytes) {
  const __m128i z = _mm_setzero_si128();
  for (INT i = 0; i < bytes; i += 16) {
    const __m128i x = Load(a + i), y = Load(b + i);
    // Byte differences lie in -255..255 and fit a signed word.
    const __m128i d[2] = {_mm_sub_epi16(_mm_unpacklo_epi8(y, z), _mm_unpacklo_epi8(x, z)),
                          _mm_sub_epi16(_mm_unpackhi_epi8(y, z), _mm_unpackhi_epi8(x, z))};
    for (int q = 0; q < 4; ++q) {
      // The sign word (0 or -1) interleaved above the difference widens it to a signed 32-bit
      // value: -30 stays -30.
      const __m128i w = d[q >> 1], sign = _mm_srai_epi16(w, 15);
      const __m128i v = (q & 1) ? _mm_unpackhi_epi16(w, sign) : _mm_unpacklo_epi16(w, sign);
      const auto* src = reinterpret_cast<const __m128i*>(in + i + 4 * q);
      // Aligned loads and stores: both INT arrays must start on a 16-byte boundary, or this form
      // faults. The byte rows go through Load.
      _mm_store_si128(reinterpret_cast<__m128i*>(out + i + 4 * q), _mm_add_epi32(_mm_load_si128(src), v));
    }
  }
}

// The four 16-bit values of a 4-position argument, twice.
inline __m128i Positions(const WORD* w) {
  return _mm_setr_epi16(short(w[0]), short(w[1]), short(w[2]), short(w[3]), short(w[0]), short(w[1]), short(w[2]),
                        short(w[3]));
}
// (d * (255 - m) +s s * w +s 255) >> 8 on 8 words.
inline __m128i MaskBlendW(__m128i d, __m128i s, __m128i m, __m128i w) {
  // Same formula as MaskBlend8, but with a separate weight for s, as MaskBlend allows.
  const __m128i inv = _mm_sub_epi16(_mm_set1_epi16(255), m);
  return _mm_srli_epi16(
      _mm_adds_epu16(_mm_adds_epu16(_mm_mullo_epi16(d, inv), _mm_mullo_epi16(s, w)), _mm_set1_epi16(255)), 8);
}
// 16 bytes of d and s blended with 16 mask words (two registers) and 16 weight words.
inline __m128i Blend16(__m128i d, __m128i s, __m128i m0, __m128i m1, __m128i w0, __m128i w1) {
  const __m128i z = _mm_setzero_si128();
  return _mm_packus_epi16(MaskBlendW(_mm_unpacklo_epi8(d, z), _mm_unpacklo_epi8(s, z), m0, w0),
                          MaskBlendW(_mm_unpackhi_epi8(d, z), _mm_unpackhi_epi8(s, z), m1, w1));
}
void BlendMaskLevel8Sse2(BYTE* dst, const BYTE* src, const BYTE* mask, INT n, const WORD* level4) {
  const __m128i z = _mm_setzero_si128(), lv = Positions(level4);
  // A block starts at a multiple of 4 bytes, so the same level register fits its low and high
  // halves.
  for (INT i = 0; i < n; i += 16) {
    const __m128i m = Load(mask + i);
    Store(dst + i, Blend16(Load(dst + i), Load(src + i), _mm_unpacklo_epi8(m, z), _mm_unpackhi_epi8(m, z), lv, lv));
  }
}
// Mask bytes of 8 pixels as words, each repeated for the 4 bytes of its pixel (4 registers of 8).
inline void MaskPerByte(const BYTE* mask, __m128i out[4]) {
  const __m128i z = _mm_setzero_si128();
  const __m128i m = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(mask)), z);  // m0..m7
  const __m128i lo = _mm_unpacklo_epi16(m, m), hi = _mm_unpackhi_epi16(m, m);                        // m0 m0 m1 m1 ..
  // lo holds m0 m0 m1 m1 m2 m2 m3 m3; pairing its dwords gives m0 four times and then m1 four
  // times.
  out[0] = _mm_unpacklo_epi32(lo, lo), out[1] = _mm_unpackhi_epi32(lo, lo);
  out[2] = _mm_unpacklo_epi32(hi, hi), out[3] = _mm_unpackhi_epi32(hi, hi);
}
void BlendMaskLevelBgraSse2(BYTE* dst, const BYTE* src, const BYTE* mask, INT pixels, const WORD* level4) {
  const __m128i lv = Positions(level4);
  for (INT p = 0; p < pixels; p += 8) {
    __m128i m[4];
    MaskPerByte(mask + p, m);
    for (int half = 0; half < 2; ++half) {
      BYTE* d = dst + 4 * p + 16 * half;
      Store(d, Blend16(Load(d), Load(src + 4 * p + 16 * half), m[2 * half], m[2 * half + 1], lv, lv));
    }
  }
}
void ScaleByMaskSse2(BYTE* out, const BYTE* bgra, const BYTE* mask, INT pixels) {
  const __m128i z = _mm_setzero_si128();
  for (INT p = 0; p < pixels; p += 8) {
    __m128i m[4];
    MaskPerByte(mask + p, m);
    for (int half = 0; half < 2; ++half) {
      const __m128i x = Load(bgra + 4 * p + 16 * half);
      // The largest product is 255 * 127 = 32385, so the low 16 bits are exact and the pack does
      // not clip.
      const __m128i lo = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(x, z), _mm_srli_epi16(m[2 * half], 1)), 7);
      const __m128i hi = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(x, z), _mm_srli_epi16(m[2 * half + 1], 1)), 7);
      Store(out + 4 * p + 16 * half, _mm_packus_epi16(lo, hi));
    }
  }
}
// Packed 4:2:2 weights of 8 pixels: chroma (m0 + m1) >> 1 per pair and the luma masks, in the
// format's byte order, as two registers of 8 words.
void BlendPackedSse2(BYTE* dst, const BYTE* src, const BYTE* mask, INT pixels, const WORD* level, bool chromaFirst) {
  const __m128i z = _mm_setzero_si128();
  const int y0 = chromaFirst ? 1 : 0, y1 = chromaFirst ? 3 : 2;
  // The mask words of a pair alternate between the first and second pixel, so the two luma levels
  // alternate too.
  const __m128i lv = level ? _mm_setr_epi16(short(level[y0]), short(level[y1]), short(level[y0]), short(level[y1]),
                                            short(level[y0]), short(level[y1]), short(level[y0]), short(level[y1]))
                           : z;
  for (INT p = 0; p < pixels; p += 8) {
    __m128i m = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(mask + p)), z);
    // Done before the chroma mean is taken, so the chroma weight follows the levelled luma masks,
    // as in the scalar form.
    if (level) m = _mm_srli_epi16(_mm_mullo_epi16(m, lv), 8);
    // A 32-bit lane holds the masks of one pair, m0 below m1. Splitting them into separate dwords
    // gives room for the sum before it is halved.
    const __m128i c = _mm_srli_epi32(_mm_add_epi32(_mm_and_si128(m, _mm_set1_epi32(0xFFFF)), _mm_srli_epi32(m, 16)), 1);
    const __m128i cc = _mm_or_si128(c, _mm_slli_epi32(c, 16));  // each pair's chroma weight twice
    // Interleaving yields c m0 c m1 for chroma-first data and m0 c m1 c otherwise, the order
    // PairWeights produces.
    const __m128i w0 = chromaFirst ? _mm_unpacklo_epi16(cc, m) : _mm_unpacklo_epi16(m, cc);
    const __m128i w1 = chromaFirst ? _mm_unpackhi_epi16(cc, m) : _mm_unpackhi_epi16(m, cc);
    Store(dst + 2 * p, Blend16(Load(dst + 2 * p), Load(src + 2 * p), w0, w1, w0, w1));
  }
}
void WeightedSum2Sse2(BYTE* out, const BYTE* a, const BYTE* b, INT n, const WORD* wa4, const WORD* wb4) {
  const __m128i z = _mm_setzero_si128(), wa = Positions(wa4), wb = Positions(wb4), ones = _mm_set1_epi16(-1);
  auto sat = [&](__m128i s, __m128i w) {  // min(s * w, 65535)
    // All ones where the product exceeds 16 bits; OR-ing that in turns the wrapped low half into
    // 65535.
    const __m128i over = _mm_xor_si128(_mm_cmpeq_epi16(_mm_mulhi_epu16(s, w), z), ones);
    return _mm_or_si128(_mm_mullo_epi16(s, w), over);
  };
  for (INT i = 0; i < n; i += 16) {
    const __m128i x = Load(a + i), y = Load(b + i);
    const __m128i lo = _mm_srli_epi16(_mm_adds_epu16(sat(_mm_unpacklo_epi8(x, z), wa), sat(_mm_unpacklo_epi8(y, z), wb)), 8);
    const __m128i hi = _mm_srli_epi16(_mm_adds_epu16(sat(_mm_unpackhi_epi8(x, z), wa), sat(_mm_unpackhi_epi8(y, z), wb)), 8);
    Store(out + i, _mm_packus_epi16(lo, hi));
  }
}

// 8 bytes a step: the offset-free values and their weights interleaved as word pairs, so that one
// pmaddwd gives wd * d' + a * s' exactly in 32 bits.
void AroundOffsetSse2(BYTE* dst, const BYTE* src, const WORD* wd, INT n, WORD a, INT r, const BYTE* o4) {
  const __m128i z = _mm_setzero_si128(), va = _mm_set1_epi16(short(a)), vr = _mm_set1_epi32(r);
  const __m128i o = _mm_setr_epi16(o4[0], o4[1], o4[2], o4[3], o4[0], o4[1], o4[2], o4[3]);
  for (INT i = 0; i < n; i += 8) {
    // Taking off the offset leaves signed words in -255..255, as the signed multiply-add below
    // needs.
    const __m128i d = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst + i)), z), o);
    const __m128i s = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i)), z), o);
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wd + i));
    // The weights are read as signed words, and so is a; both have to stay at or below 32767. No
    // alignment is needed for them.
    const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(d, s), _mm_unpacklo_epi16(w, va));
    const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(d, s), _mm_unpackhi_epi16(w, va));
    const __m128i sum = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, vr), 8), _mm_srai_epi32(_mm_add_epi32(hi, vr), 8));
    const __m128i out = _mm_add_epi16(sum, o);
    // Stores 8 bytes, the size of a step; the upper half of the packed register is a duplicate.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(out, out));
  }
}

// ---- Dispatch -----------------------------------------------------------------------------------

// The forms of the kernels that have SIMD code, one table per level. Counts are whole blocks.
struct VxSimdTable {
  // The fields are filled by position from VX_SIMD_TABLE, so a new kernel goes to the same place
  // in both lists. Several neighbours share a signature (blendMask8, blendMaskBgra,
  // alphaFromMask), and swapping them would still compile.
  void (*blend2)(BYTE*, const BYTE*, const BYTE*, INT, WORD, WORD);
  void (*blend3)(BYTE*, const BYTE*, const BYTE*, const BYTE*, INT, WORD, WORD, WORD);
  void (*filterN)(INT, BYTE*, const BYTE* const*, INT, const WORD*);
  void (*yuvToBgra)(BYTE*, const BYTE*, INT, const VX_YUV_TO_BGRA_COEFS*);
  void (*bgraToYuv)(BYTE*, const BYTE*, INT, const VX_BGRA_TO_YUV_COEFS*);
  void (*blendMask8)(BYTE*, const BYTE*, const BYTE*, INT);
  void (*blendMaskBgra)(BYTE*, const BYTE*, const BYTE*, INT);
  void (*alphaFromMask)(BYTE*, const BYTE*, const BYTE*, INT);
  void (*scaleChannels)(BYTE*, const BYTE*, INT, const WORD*);
  void (*columnSum)(INT*, const INT*, const BYTE*, const BYTE*, INT);
  void (*blendMaskLevel8)(BYTE*, const BYTE*, const BYTE*, INT, const WORD*);
  void (*blendMaskLevelBgra)(BYTE*, const BYTE*, const BYTE*, INT, const WORD*);
  void (*scaleByMask)(BYTE*, const BYTE*, const BYTE*, INT);
  void (*blendPacked)(BYTE*, const BYTE*, const BYTE*, INT, const WORD*, bool);
  void (*weightedSum2)(BYTE*, const BYTE*, const BYTE*, INT, const WORD*, const WORD*);
  void (*linesSum)(BYTE*, const BYTE* const*, INT, INT, const BYTE*);
  void (*mix)(BYTE*, const BYTE*, const BYTE*, INT, WORD);
  void (*aroundOffset)(BYTE*, const BYTE*, const WORD*, INT, WORD, INT, const BYTE*);
  void (*halvePacked)(BYTE*, const BYTE*, const BYTE*, INT, bool);
};

// The table of one instruction set: every form is named after its kernel and the set.
#define VX_SIMD_TABLE(set)                                                                                    \
  VxSimdTable {                                                                                               \
    Blend2##set, Blend3##set, FilterN##set, YuvToBgra##set, BgraToYuv##set, BlendMask8##set,                  \
        BlendMaskBgra##set, AlphaFromMask##set, ScaleChannels##set, ColumnSum##set, BlendMaskLevel8##set,     \
        BlendMaskLevelBgra##set, ScaleByMask##set, BlendPacked##set, WeightedSum2##set, LinesSum##set,        \
        Mix##set, AroundOffset##set, HalvePacked##set                                                         \
  }
const VxSimdTable kScalar = VX_SIMD_TABLE(Scalar);
const VxSimdTable kSse2 = VX_SIMD_TABLE(Sse2);
#undef VX_SIMD_TABLE
// AVX2 where it pays (the row merge, the cross-fade, the BGRA conversions, the weighted line sums and
// the packed halving), the SSE2 forms elsewhere.
const VxSimdTable kAvx2 = [] {
  // Starts as a copy, so kernels not named below keep their SSE2 form. Objects at this scope are
  // initialised in the order of their definition, which is why kSse2 has to stand above this table
  // and this one above kAvx512.
  VxSimdTable t = kSse2;
  t.linesSum = vxsimd_avx2::LinesSum;
  t.blend2 = vxsimd_avx2::Blend2;
  t.mix = vxsimd_avx2::Mix;
  t.yuvToBgra = vxsimd_avx2::YuvToBgra;
  t.bgraToYuv = vxsimd_avx2::BgraToYuv;
  t.halvePacked = vxsimd_avx2::HalvePacked;
  return t;
}();

// AVX-512BW for the conversions between UYVY and BGRA and the cross-fade of two rows.
const VxSimdTable kAvx512 = [] {
  VxSimdTable t = kAvx2;
  // The names in this list are the ones that change; the other AVX2 forms are kept from the copy.
  t.mix = vxsimd_avx2::MixAvx512;
  t.yuvToBgra = vxsimd_avx2::YuvToBgraAvx512;
  t.bgraToYuv = vxsimd_avx2::BgraToYuvAvx512;
  return t;
}();

eVxSimdLevel BestLevel() {
  // Fills the feature data that the checks below read; calling it first makes them valid even
  // during static initialisation.
  __builtin_cpu_init();
  // Both features are required, because the forms work on bytes and words, which the foundation
  // set alone does not cover.
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) return eVxSimd_AVX512;
  if (__builtin_cpu_supports("avx2")) return eVxSimd_AVX2;
  return __builtin_cpu_supports("sse2") ? eVxSimd_SSE2 : eVxSimd_Scalar;
}
const VxSimdTable* TableOf(eVxSimdLevel level) {
  // Values above the highest level also get the AVX-512 table, and values that match no case get
  // the scalar one.
  return level >= eVxSimd_AVX512 ? &kAvx512
         : level == eVxSimd_AVX2 ? &kAvx2
         : level == eVxSimd_SSE2 ? &kSse2
                                 : &kScalar;
}

struct VxSimdState {
  // Must stay declared before level, whose initial value is read from it. It is constant
  // afterwards and serves as the upper limit in VxSimdLevelSet.
  const eVxSimdLevel best = BestLevel();
  std::atomic<eVxSimdLevel> level{best};
};
VxSimdState& State() {
  // Created on first use, and the language makes that initialisation safe against several threads
  // arriving at once.
  static VxSimdState state;
  return state;
}
// The table in force; read once per kernel call.
const VxSimdTable& Active() { return *TableOf(State().level.load(std::memory_order_relaxed)); }

}  // namespace

eVxSimdLevel VxSimdLevelGet() { return State().level.load(); }
eVxSimdLevel VxSimdLevelSet(eVxSimdLevel level) {
  // Limiting the request to the detected level keeps instructions the CPU lacks from being
  // selected. Asking for AVX-512 on an AVX2 machine sets and returns AVX2. The change is
  // process-wide: a kernel already running finishes with the table it took.
  const eVxSimdLevel use = std::clamp(level, eVxSimd_Scalar, State().best);
  State().level.store(use);
  return use;
}

INT StreamCopy16(void* dst, const void* src, size_t bytes) {
  // Copies whole blocks: of 100 bytes, 96 are written and the last 4 are left to the caller.
  const size_t blocks = bytes / 16;
  auto* d = static_cast<__m128i*>(dst);
  const auto* s = static_cast<const BYTE*>(src);
  // The streaming store needs dst on a 16-byte boundary; src may lie anywhere.
  for (size_t i = 0; i < blocks; ++i)
    _mm_stream_si128(d + i, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * i)));
  // Streaming stores are weakly ordered, so the fence makes them visible before any later store,
  // such as a flag telling another thread that the data is ready.
  _mm_sfence();
  return 0;
}

INT MergeRows2(BYTE* out, const BYTE* a, const BYTE* b, INT count, WORD wa, WORD wb) {
  // For a count of 40, bytes 0 to 31 are written and 32 to 39 keep their old content; RowsBlend2
  // completes them. The count passed on is a multiple of 16, not of the width of larger registers,
  // so a wider form has to handle a leftover half itself.
  if (const INT n = Blocks(count, 16)) Active().blend2(out, a, b, n, wa, wb);
  return 0;
}

INT MergeRows3(BYTE* out, const BYTE* a, const BYTE* b, const BYTE* c, INT count, WORD wa, WORD wb, WORD wc) {
  if (const INT n = Blocks(count, 16)) Active().blend3(out, a, b, c, n, wa, wb, wc);
  return 0;
}

INT MergeRowsN(INT n, BYTE* out, const BYTE* const* rows, INT count, const WORD* weights) {
  if (const INT m = Blocks(count, 16)) Active().filterN(n, out, rows, m, weights);
  return 0;
}

INT UyvyToBgra(BYTE* bgra, const BYTE* uyvy, INT pixels, const VX_YUV_TO_BGRA_COEFS* k) {
  if (const INT n = Blocks(pixels, 8)) Active().yuvToBgra(bgra, uyvy, n, k);
  return 0;
}

INT BgraToUyvy(BYTE* uyvy, const BYTE* bgra, INT pixels, const VX_BGRA_TO_YUV_COEFS* k) {
  // The block is 4 pixels here, against 8 in the opposite direction, so a form for this kernel
  // must accept any multiple of 4.
  if (const INT n = Blocks(pixels, 4)) Active().bgraToYuv(uyvy, bgra, n, k);
  return 0;
}

INT RowsBlend2(BYTE* out, const BYTE* a, const BYTE* b, INT count, WORD wa, WORD wb) {
  MergeRows2(out, a, b, count, wa, wb);
  // Starts at the same block boundary where the kernel stopped, so no byte is skipped or done
  // twice.
  Blend2(out, a, b, Blocks(count, 16), count, wa, wb);
  return 0;
}

INT RowsMix(BYTE* out, const BYTE* a, const BYTE* b, INT count, WORD f) {
  if (!out || !a || !b || count <= 0) return 0;
  // Comes before both calls, since 256 - f is computed in the kernel as well as in the tail.
  f = std::min<WORD>(f, 256);
  if (const INT n = Blocks(count, 16)) Active().mix(out, a, b, n, f);
  MixBytes(out, a, b, Blocks(count, 16), count, f);
  return 0;
}

INT RowsBlend3(BYTE* out, const BYTE* a, const BYTE* b, const BYTE* c, INT count, WORD wa, WORD wb, WORD wc) {
  MergeRows3(out, a, b, c, count, wa, wb, wc);
  Blend3(out, a, b, c, Blocks(count, 16), count, wa, wb, wc);
  return 0;
}

INT RowsFilterN(INT taps, BYTE* out, const BYTE* base, const INT* offsets, INT count, const WORD* weights,
                INT stride) {
  if (taps <= 0 || !out || !base || !offsets || !weights || count <= 0) return 0;
  constexpr INT kMaxTaps = 64;
  const BYTE* rows[kMaxTaps];
  // Taps past 64 are dropped together with their weights, so the remaining weights then no longer
  // add up to the full sum.
  taps = std::min(taps, kMaxTaps);
  // With a stride the offsets are row numbers, without one they are byte offsets from base. The
  // product is formed in pointer width, because a row number times a stride can exceed 32 bits.
  for (INT k = 0; k < taps; ++k)
    rows[k] = base + (stride ? static_cast<ptrdiff_t>(offsets[k]) * stride : static_cast<ptrdiff_t>(offsets[k]));
  switch (taps) {
    case 1:
      // A single tap is a plain copy and its weight is ignored. The rows may overlap.
      std::memmove(out, rows[0], static_cast<size_t>(count));
      return 0;
    // Two and three taps take the blends that cut the fraction, while four or more go through the
    // filter that rounds up. Results can therefore differ by one between tap counts.
    case 2:
      return RowsBlend2(out, rows[0], rows[1], count, weights[0], weights[1]);
    case 3:
      return RowsBlend3(out, rows[0], rows[1], rows[2], count, weights[0], weights[1], weights[2]);
    default:
      MergeRowsN(taps, out, rows, count, weights);
      FilterN(taps, out, rows, Blocks(count, 16), count, weights);
      return 0;
  }
}

void LinesWeightedSum(INT n, BYTE* dst, const BYTE* base, const INT* lines, INT widthBytes, const BYTE* weights,
                      INT step) {
  if (!dst || !base || !lines || widthBytes <= 0) return;
  constexpr INT kMaxLines = 64;
  const BYTE* rows[kMaxLines];
  n = std::min(n, kMaxLines);
  // At least one row is resolved even for n of 0 or below, so lines must have a first entry; the
  // copy below uses it.
  for (INT k = 0; k < std::max<INT>(n, 1); ++k) rows[k] = base + static_cast<ptrdiff_t>(lines[k]) * step;
  // Without weights the sum has no meaning, so the first line is copied unchanged whatever n is.
  if (n <= 1 || !weights) {
    std::memmove(dst, rows[0], static_cast<size_t>(widthBytes));
    return;
  }
  // 16 bytes at a time as 16-bit lanes: a product of two bytes fits, the adds saturate.
  const INT blocks = Blocks(widthBytes, 16);
  if (blocks) Active().linesSum(dst, rows, n, blocks, weights);
  if (blocks < widthBytes) {
    // The rows move to the first byte not yet done, because LinesSumScalar counts from 0. The
    // weights belong to lines and not to columns, so they stay as they are.
    for (INT k = 0; k < n; ++k) rows[k] += blocks;
    LinesSumScalar(dst + blocks, rows, n, widthBytes - blocks, weights);
  }
}

INT RowsHalvePacked422(BYTE* out, const BYTE* a, const BYTE* b, INT outPixels, bool chromaFirst) {
  if (!out || !a || !b || outPixels <= 0) return 0;
  if (const INT n = Blocks(outPixels, 8)) Active().halvePacked(out, a, b, n, chromaFirst);
  // Output is made in pairs, so an odd last pixel is not written: of 13 pixels, the kernel does 8
  // and the tail 4.
  HalvePairs(out, a, b, Blocks(outPixels, 8), outPixels & ~1, chromaFirst);
  return 0;
}

INT YuvToBgraRow(BYTE* bgra, const BYTE* uyvy, INT pixels, const VX_YUV_TO_BGRA_COEFS* k) {
  if (!bgra || !uyvy || !k || pixels <= 0) return 0;
  UyvyToBgra(bgra, uyvy, pixels, k);
  // For 11 pixels the kernel does 8, then one pair follows at 8 and a single pixel at 10, which
  // writes 4 bytes and stays within the output row.
  for (INT p = Blocks(pixels, 8); p < pixels; p += 2)
    PairToBgra(bgra + 4 * p, uyvy + 2 * p, std::min<INT>(2, pixels - p), k);
  return 0;
}

INT BgraToYuvRow(BYTE* uyvy, const BYTE* bgra, INT pixels, const VX_BGRA_TO_YUV_COEFS* k) {
  if (!uyvy || !bgra || !k || pixels <= 0) return 0;
  BgraToUyvy(uyvy, bgra, pixels, k);
  for (INT p = Blocks(pixels, 4); p < pixels; p += 2) {
    // An odd last pixel is paired with itself, which gives it its own chroma. The pair is still
    // written in full, so 5 pixels need 12 bytes of output rather than 10.
    const BYTE* q = p + 1 < pixels ? bgra + 4 * p + 4 : bgra + 4 * p;
    PairToUyvy(uyvy + 2 * p, bgra + 4 * p, q, k);
  }
  return 0;
}

// ---- Compositing kernels ------------------------------------------------------------------------

INT AlphaFromMask(BYTE* out, const BYTE* bgra, const BYTE* mask, INT pixels) {
  if (const INT n = Blocks(pixels, 16)) Active().alphaFromMask(out, bgra, mask, n);
  return 0;
}

INT Unpremultiply(BYTE* out, const BYTE* bgra, INT pixels) {
  for (INT p = 0; p < Blocks(pixels, 4); ++p) {
    const BYTE a = bgra[4 * p + 3];
    // The factor is 255 / a in 1/256: alpha 255 gives 256 and leaves the colours alone, alpha 128
    // gives 510 and turns 64 into 127. Alpha 0 has no quotient, so its factor and colours become
    // 0. A colour larger than its alpha, such as 200 at alpha 100, is limited to 255.
    const uint32_t f = a ? static_cast<uint32_t>(std::lrintf(65280.0f / static_cast<float>(a))) : 0;
    for (int c = 0; c < 3; ++c) out[4 * p + c] = static_cast<BYTE>(std::min<uint32_t>(bgra[4 * p + c] * f, 65535) >> 8);
    out[4 * p + 3] = a;
  }
  return 0;
}

INT ScaleByMask(BYTE* out, const BYTE* bgra, const BYTE* mask, INT pixels) {
  if (const INT n = Blocks(pixels, 8)) Active().scaleByMask(out, bgra, mask, n);
  return 0;
}

INT ScaleChannels(BYTE* out, const BYTE* in, INT bytes, const WORD* weights4) {
  if (const INT n = Blocks(bytes, 16)) Active().scaleChannels(out, in, n, weights4);
  return 0;
}

INT BlendMaskBgra(BYTE* dst, const BYTE* src, const BYTE* mask, INT pixels) {
  if (const INT n = Blocks(pixels, 8)) Active().blendMaskBgra(dst, src, mask, n);
  return 0;
}

INT BlendMaskLevelBgra(BYTE* dst, const BYTE* src, const BYTE* mask, INT pixels, const WORD* level4) {
  if (const INT n = Blocks(pixels, 8)) Active().blendMaskLevelBgra(dst, src, mask, n, level4);
  return 0;
}

INT BlendMask8(BYTE* dst, const BYTE* src, const BYTE* mask, INT bytes) {
  if (const INT n = Blocks(bytes, 16)) Active().blendMask8(dst, src, mask, n);
  return 0;
}

INT RowsBlendMask8(BYTE* dst, const BYTE* src, const BYTE* mask, INT bytes) {
  if (!dst || !src || !mask || bytes <= 0) return 0;
  BlendMask8(dst, src, mask, bytes);
  // The tail repeats the mask as source weight, the same rule as in the kernel.
  for (INT i = Blocks(bytes, 16); i < bytes; ++i) dst[i] = MaskBlend(dst[i], src[i], mask[i], mask[i]);
  return 0;
}

INT BlendAroundOffset(BYTE* dst, const BYTE* src, const WORD* destWeights, INT bytes, WORD a, INT r,
                      const BYTE* offsets4) {
  // This kernel steps by 8 bytes, and RowsBlendAroundOffset uses the same size to find its tail. A
  // different block size would have to change in both.
  if (const INT n = Blocks(bytes, 8)) Active().aroundOffset(dst, src, destWeights, n, a, r, offsets4);
  return 0;
}

INT RowsBlendAroundOffset(BYTE* dst, const BYTE* src, const WORD* destWeights, INT bytes, WORD a, INT r,
                          const BYTE* offsets4) {
  if (!dst || !src || !destWeights || !offsets4 || bytes <= 0) return 0;
  BlendAroundOffset(dst, src, destWeights, bytes, a, r, offsets4);
  AroundOffset(dst, src, destWeights, Blocks(bytes, 8), bytes, a, r, offsets4);
  return 0;
}

INT BlendMaskLevel8(BYTE* dst, const BYTE* src, const BYTE* mask, INT bytes, const WORD* level4) {
  if (const INT n = Blocks(bytes, 16)) Active().blendMaskLevel8(dst, src, mask, n, level4);
  return 0;
}

INT BlendMaskLevelOffset8(BYTE* dst, const BYTE* src, const BYTE* mask, INT bytes, const WORD* level4,
                          const BYTE* offsets4) {
  for (INT i = 0; i < Blocks(bytes, 16); ++i) {
    const INT o = offsets4[i & 3];
    // Values below the offset count as 0, so 10 with an offset of 16 is treated as 16. With offset
    // 16, dst 116, src 66, mask 128 and level 256 the blend is (12700 + 12800 + 255) >> 8 = 100,
    // and the result 116.
    const BYTE d = static_cast<BYTE>(std::max(dst[i] - o, 0)), s = static_cast<BYTE>(std::max(src[i] - o, 0));
    dst[i] = Clamp8(MaskBlend(d, s, mask[i], level4[i & 3]) + o);
  }
  return 0;
}

namespace {

void OverPacked(BYTE* dst, const BYTE* src, const BYTE* mask, INT pixels, const WORD* h, const WORD* o,
                bool chromaFirst) {
  const int y0 = chromaFirst ? 1 : 0, y1 = chromaFirst ? 3 : 2;
  for (INT p = 0; p < Blocks(pixels, 8); p += 2) {
    uint32_t w[4];
    // The levels count in 1/128 here: 128 leaves the mask as it is.
    PairWeights((mask[p] * h[y0]) >> 7, (mask[p + 1] * h[y1]) >> 7, chromaFirst, w);
    for (int j = 0; j < 4; ++j) {
      // The weight left for dst, in 1/128: w = 0 gives 128, or full strength, and w = 255 gives 0.
      // The limit keeps it from going negative when the level raises w above 255.
      const int32_t dw = static_cast<int32_t>(256 - std::min<uint32_t>(w[j], 255)) >> 1;
      // The offsets come as WORD but are read as signed values.
      const int32_t off = static_cast<int16_t>(o[j]);
      const int32_t sum = SatS16(SatS16((dst[2 * p + j] - off) * dw) + SatS16((src[2 * p + j] - off) * int32_t(h[j])));
      // Adding 127 keeps dst unchanged where w is 0 and src sits at its offset: (x * 128 + 127) >>
      // 7 is x, also for negative x. The source is added without the mask, so it has to be
      // multiplied by it beforehand.
      dst[2 * p + j] = Clamp8(SatS16(SatS16(sum + 127) >> 7) + off);
    }
  }
}

}  // namespace

INT BlendMaskUyvy(BYTE* dst, const BYTE* src, const BYTE* mask, INT pixels) {
  if (const INT n = Blocks(pixels, 8)) Active().blendPacked(dst, src, mask, n, nullptr, true);
  return 0;
}
INT BlendMaskYuy2(BYTE* dst, const BYTE* src, const BYTE* mask, INT pixels) {
  if (const INT n = Blocks(pixels, 8)) Active().blendPacked(dst, src, mask, n, nullptr, false);
  return 0;
}
INT BlendMaskLevelUyvy(BYTE* dst, const BYTE* src, const BYTE* mask, INT pixels, const WORD* level4) {
  // The levels at the chroma positions have no effect, because the packed kernel derives the
  // chroma weight from the two levelled luma masks.
  if (const INT n = Blocks(pixels, 8)) Active().blendPacked(dst, src, mask, n, level4, true);
  return 0;
}
INT BlendMaskLevelYuy2(BYTE* dst, const BYTE* src, const BYTE* mask, INT pixels, const WORD* level4) {
  if (const INT n = Blocks(pixels, 8)) Active().blendPacked(dst, src, mask, n, level4, false);
  return 0;
}
INT OverLevelUyvy(BYTE* dst, const BYTE* src, const BYTE* mask, INT pixels, const WORD* halfLevel4,
                  const WORD* offsets4) {
  OverPacked(dst, src, mask, pixels, halfLevel4, offsets4, true);
  return 0;
}
INT OverLevelYuy2(BYTE* dst, const BYTE* src, const BYTE* mask, INT pixels, const WORD* halfLevel4,
                  const WORD* offsets4) {
  OverPacked(dst, src, mask, pixels, halfLevel4, offsets4, false);
  return 0;
}

INT WeightedSum2(BYTE*& out, const BYTE*& a, const BYTE*& b, INT bytes, const WORD* wa4, const WORD* wb4) {
  const INT n = Blocks(bytes, 16);
  if (n) Active().weightedSum2(out, a, b, n, wa4, wb4);
  // The pointers are references and move past the finished blocks, so the caller can go on with
  // the tail at once: for 40 bytes they advance by 32.
  out += n, a += n, b += n;
  return 0;
}

INT WeightedSum2Centred(BYTE* out, const BYTE* a, const BYTE* b, INT bytes, const SHORT* wa4, const SHORT* wb4) {
  for (INT i = 0; i < Blocks(bytes, 16); ++i) {
    // The weights are signed, in 1/256, and act on the distance from 128. Values 178 and 148 with
    // weights of 128 give (6400 + 2560) >> 8 = 35, so 163. Up to a weight of 256 a product fits 16
    // bits; larger ones can saturate.
    const int32_t sum = SatS16(SatS16((a[i] - 128) * wa4[i & 3]) + SatS16((b[i] - 128) * wb4[i & 3]));
    out[i] = Clamp8((sum >> 8) + 128);
  }
  return 0;
}

INT WeightedSum2Offset(BYTE* out, const BYTE* a, const BYTE* b, INT bytes, const WORD* wa4, const WORD* wb4,
                       const SHORT* offsets4) {
  for (INT i = 0; i < Blocks(bytes, 16); ++i) {
    const int32_t wa = wa4[i & 3], wb = wb4[i & 3], o = offsets4[i & 3];
    // Halving brings the weights to 1/128 so that the signed products fit 16 bits. When both are
    // odd the two halvings lose a whole unit, which goes back to wa: 127 and 129 become 64 and 64,
    // still a full 128.
    const int32_t wa2 = (wa >> 1) + ((wa & wb & 1) ? 1 : 0), wb2 = wb >> 1;
    const int32_t sum = SatS16(SatS16((a[i] - o) * wa2) + SatS16((b[i] - o) * wb2));
    out[i] = Clamp8(SatS16((sum >> 7) + o));
  }
  return 0;
}

INT ScaleAddOffset(BYTE* out, const BYTE* in, INT bytes, const WORD* weights4, const SHORT* offsets4) {
  for (INT i = 0; i < Blocks(bytes, 16); ++i)
    out[i] = Clamp8(int32_t(std::min<uint32_t>(uint32_t(in[i]) * weights4[i & 3], 65535) >> 8) + offsets4[i & 3]);
  return 0;
}

INT ScaleAroundOffset(BYTE* out, const BYTE* in, INT bytes, const WORD* weights4, const SHORT* offsets4) {
  for (INT i = 0; i < Blocks(bytes, 16); ++i) {
    const int32_t o = offsets4[i & 3];
    // Here the offset is taken off before the scaling: 216 at weight 128 with offset 16 gives 100
    // + 16 = 116. Halving the weight drops its lowest bit, so 257 acts like 256.
    out[i] = Clamp8(SatS16((SatS16((in[i] - o) * int32_t(weights4[i & 3] >> 1)) >> 7) + o));
  }
  return 0;
}

INT ColumnSumUpdate(INT* outSums, const INT* inSums, const BYTE* a, const BYTE* b, INT pixels) {
  // Four sums per pixel, so 4 pixels make the 16 bytes of a kernel step. Both sum arrays need
  // 16-byte alignment for the SSE2 form.
  if (const INT n = Blocks(pixels, 4)) Active().columnSum(outSums, inSums, a, b, 4 * n);
  return 0;
}

INT BoxSumLookup(INT* sums, const INT* leaving, const INT* entering, BYTE* out, INT steps, const LONGLONG* table) {
  for (INT s = 0; s < steps; ++s) {
    for (int j = 0; j < 4; ++j) {
      // The output is taken before the sums move, so sums must hold the window of the first pixel
      // on entry, and on return hold that of the pixel after the last. The low 32 bits of a table
      // entry are read as a signed value and limited to a byte. There is no range check, so the
      // sums must stay valid indexes of table.
      out[4 * s + j] = Clamp8(static_cast<int32_t>(table[sums[j]] & 0xFFFFFFFF));
      sums[j] += entering[4 * s + j] - leaving[4 * s + j];
    }
  }
  return 0;
}
