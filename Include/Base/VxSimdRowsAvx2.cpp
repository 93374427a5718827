// The AVX2 forms of the row kernels: the arithmetic of the SSE2 forms on 32-byte steps, lane by lane.
// This unit is compiled for AVX2 and only called when the processor has it.
#include <algorithm>

#include "Base/VxSimdRowsImpl.h"

namespace {


struct Avx2Ops {
  using V = __m256i;
  static V set32(int v) { return _mm256_set1_epi32(v); }
  static V srli32(V a, int n) { return _mm256_srli_epi32(a, n); }
  static V slli32(V a, int n) { return _mm256_slli_epi32(a, n); }
  static V srai32(V a, int n) { return _mm256_srai_epi32(a, n); }
  static V and_(V a, V b) { return _mm256_and_si256(a, b); }
  static V or_(V a, V b) { return _mm256_or_si256(a, b); }
  template <int M>
  static V shuffle32(V a) { return _mm256_shuffle_epi32(a, M); }
  static V madd(V a, V b) { return _mm256_madd_epi16(a, b); }
  static V add32(V a, V b) { return _mm256_add_epi32(a, b); }
  static V packs32(V a, V b) { return _mm256_packs_epi32(a, b); }
  static V packus16(V a, V b) { return _mm256_packus_epi16(a, b); }
  static V unpacklo16(V a, V b) { return _mm256_unpacklo_epi16(a, b); }
  static V unpacklo32(V a, V b) { return _mm256_unpacklo_epi32(a, b); }
  static V unpackhi32(V a, V b) { return _mm256_unpackhi_epi32(a, b); }
  static V unpackhi64(V a, V b) { return _mm256_unpackhi_epi64(a, b); }
  static V set16(short v) { return _mm256_set1_epi16(v); }
  static V unpacklo8(V a, V b) { return _mm256_unpacklo_epi8(a, b); }
  static V unpackhi8(V a, V b) { return _mm256_unpackhi_epi8(a, b); }
  static V unpackhi16(V a, V b) { return _mm256_unpackhi_epi16(a, b); }
  static V evens(V a, V b) {
    return _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
  }
  static V odds(V a, V b) {
    return _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(3, 1, 3, 1)));
  }
};

}  // namespace

namespace vxsimd_avx2 {

inline __m256i Load256(const BYTE* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void Store256(BYTE* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

void Blend2(BYTE* out, const BYTE* a, const BYTE* b, INT n, WORD wa, WORD wb) {
  const __m256i z = _mm256_setzero_si256(), va = _mm256_set1_epi16(short(wa)), vb = _mm256_set1_epi16(short(wb));
  INT i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i x = Load256(a + i), y = Load256(b + i);
    const __m256i lo = _mm256_srli_epi16(_mm256_adds_epu16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(x, z), va),
                                                           _mm256_mullo_epi16(_mm256_unpacklo_epi8(y, z), vb)), 8);
    const __m256i hi = _mm256_srli_epi16(_mm256_adds_epu16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(x, z), va),
                                                           _mm256_mullo_epi16(_mm256_unpackhi_epi8(y, z), vb)), 8);
    Store256(out + i, _mm256_packus_epi16(lo, hi));
  }
  if (i < n) Blend2Sse2(out + i, a + i, b + i, n - i, wa, wb);
}

void Mix(BYTE* out, const BYTE* a, const BYTE* b, INT n, WORD f) {
  const __m256i z = _mm256_setzero_si256(), vf = _mm256_set1_epi16(short(f)), vg = _mm256_set1_epi16(short(256 - f)),
                half = _mm256_set1_epi16(128);
  auto mix = [&](__m256i x, __m256i y) {
    return _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(x, vg), _mm256_mullo_epi16(y, vf)), half), 8);
  };
  INT i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i x = Load256(a + i), y = Load256(b + i);
    Store256(out + i, _mm256_packus_epi16(mix(_mm256_unpacklo_epi8(x, z), _mm256_unpacklo_epi8(y, z)),
                                          mix(_mm256_unpackhi_epi8(x, z), _mm256_unpackhi_epi8(y, z))));
  }
  if (i < n) MixSse2(out + i, a + i, b + i, n - i, f);
}

namespace {

// A coefficient c as 256 h + l with l in [-128, 127]: (c x) >> 8 = h x + ((l x) >> 8) whenever the
// sum of the l terms fits in 16 bits, so a channel needs only 16-bit lanes.
struct Split {
  int h, l;
  explicit Split(int c) : h((c + 128) >> 8), l(c - 256 * ((c + 128) >> 8)) {}
};

// The 16-bit form of one output channel: the luma split and the chroma splits as byte pairs for
// pmaddubsw, luma with U (blue) or luma with V (red); the offset terms as constants. Green takes
// blue's sums and adds a (U, V) pair's with the differences to blue's U weights.
struct Channel16 {
  Split u, v;
  int constL, constH;
  Channel16(const VX_YUV_TO_BGRA_COEFS* k, Split y, int cu, int cv)
      : u(cu), v(cv), constL(-(y.l * k->offY + u.l * k->offU + v.l * k->offV)),
        constH(-(y.h * k->offY + u.h * k->offU + v.h * k->offV)) {}

  // Whether every sum of the form stays in 16 bits for all byte inputs: pmaddubsw's pair sums do
  // not saturate, the low sum (added with wrap-around) and the whole result truly fit. `pairU`:
  // luma goes with U (else with V, and U has no weight); `blue`: the channel is green's (U, V)
  // pair added to blue's sums, else null.
  bool Fits(const VX_YUV_TO_BGRA_COEFS* k, Split y, bool pairU, const Channel16* blue = nullptr) const {
    auto range = [](int c, int off, int& lo, int& hi) {
      const int a = c * (0 - off), b = c * (255 - off);
      lo += std::min(a, b), hi += std::max(a, b);
    };
    auto fits = [](int lo, int hi) { return lo >= -32768 && hi <= 32767; };
    auto pairFits = [&](int a, int b) {
      int lo = 0, hi = 0;
      range(a, 0, lo, hi), range(b, 0, lo, hi);
      return fits(lo, hi);
    };
    auto weight = [](int w) { return w >= -128 && w <= 127; };
    const bool pairs =
        blue ? weight(u.l - blue->u.l) && weight(u.h - blue->u.h) && pairFits(u.l - blue->u.l, v.l) &&
                   pairFits(u.h - blue->u.h, v.h)
        : pairU ? v.l == 0 && v.h == 0 && pairFits(y.l, u.l) && pairFits(y.h, u.h)
                : u.l == 0 && u.h == 0 && pairFits(y.l, v.l) && pairFits(y.h, v.h);
    int low[2] = {}, high[2] = {};
    range(y.l, k->offY, low[0], low[1]), range(u.l, k->offU, low[0], low[1]), range(v.l, k->offV, low[0], low[1]);
    range(y.h, k->offY, high[0], high[1]), range(u.h, k->offU, high[0], high[1]), range(v.h, k->offV, high[0], high[1]);
    return pairs && fits(low[0], low[1]) && fits(high[0] - 128, high[1] + 128);
  }
};

inline short PairWord(int a, int b) { return short((a & 0xFF) | (b & 0xFF) << 8); }
inline __m256i BytePair(int a, int b) { return _mm256_set1_epi16(PairWord(a, b)); }

struct YuvToBgra16 {
  Split y;
  Channel16 b, g, r;
  explicit YuvToBgra16(const VX_YUV_TO_BGRA_COEFS* k)
      : y(k->cY), b(k, y, k->cUB, 0), g(k, y, k->cUG, k->cVG), r(k, y, 0, k->cVR) {}
  bool Fits(const VX_YUV_TO_BGRA_COEFS* k) const {
    return b.Fits(k, y, true) && g.Fits(k, y, true, &b) && r.Fits(k, y, false);
  }
};

// 16 pixels a step, every lane 16 bits: per channel pmaddubsw((Y, U or V), h) + (pmaddubsw((Y, U
// or V), l) + constants) >> 8, green's sums blue's plus pmaddubsw((U, V), h or l): the same values
// as the 32-bit sums.
void YuvToBgraWords(BYTE* bgra, const BYTE* uyvy, INT pixels, const YuvToBgra16& f) {
  struct Weights {
    __m256i l, h, constL, constH;
    Weights(int yl, int cl, int yh, int ch, const Channel16& c)
        : l(BytePair(yl, cl)), h(BytePair(yh, ch)), constL(_mm256_set1_epi16(short(c.constL))),
          constH(_mm256_set1_epi16(short(c.constH))) {}
  };
  const Weights wb(f.y.l, f.b.u.l, f.y.h, f.b.u.h, f.b), wr(f.y.l, f.r.v.l, f.y.h, f.r.v.h, f.r),
      wg(f.g.u.l - f.b.u.l, f.g.v.l, f.g.u.h - f.b.u.h, f.g.v.h, f.g);
  const __m256i alpha = _mm256_set1_epi16(255);
  // Each pixel's Y byte with its pair's U byte, with its V byte, and the pair's U and V bytes.
  const __m256i pairYu = _mm256_setr_epi8(1, 0, 3, 0, 5, 4, 7, 4, 9, 8, 11, 8, 13, 12, 15, 12, 1, 0, 3, 0, 5, 4, 7, 4,
                                          9, 8, 11, 8, 13, 12, 15, 12);
  const __m256i pairYv = _mm256_setr_epi8(1, 2, 3, 2, 5, 6, 7, 6, 9, 10, 11, 10, 13, 14, 15, 14, 1, 2, 3, 2, 5, 6, 7, 6,
                                          9, 10, 11, 10, 13, 14, 15, 14);
  const __m256i pairUv = _mm256_setr_epi8(0, 2, 0, 2, 4, 6, 4, 6, 8, 10, 8, 10, 12, 14, 12, 14, 0, 2, 0, 2, 4, 6, 4, 6, 8,
                                          10, 8, 10, 12, 14, 12, 14);
#pragma GCC unroll 2
  for (INT p = 0; p + 16 <= pixels; p += 16) {
    // Pixels 0-3 and 8-11 in the low lane, 4-7 and 12-15 in the high one, so that the interleave at
    // the end gives pixels 0-7 and 8-15 in order.
    const __m256i x = _mm256_permute4x64_epi64(Load256(uyvy + 2 * p), 0xD8);
    const __m256i yu = _mm256_shuffle_epi8(x, pairYu), yv = _mm256_shuffle_epi8(x, pairYv),
                  uv = _mm256_shuffle_epi8(x, pairUv);
    auto channel = [](__m256i l, __m256i h, const Weights& w) {
      return _mm256_add_epi16(_mm256_add_epi16(h, w.constH), _mm256_srai_epi16(_mm256_add_epi16(l, w.constL), 8));
    };
    const __m256i bl = _mm256_maddubs_epi16(yu, wb.l), bh = _mm256_maddubs_epi16(yu, wb.h);
    const __m256i b = channel(bl, bh, wb);
    const __m256i r = channel(_mm256_maddubs_epi16(yv, wr.l), _mm256_maddubs_epi16(yv, wr.h), wr);
    const __m256i g = channel(_mm256_add_epi16(bl, _mm256_maddubs_epi16(uv, wg.l)),
                              _mm256_add_epi16(bh, _mm256_maddubs_epi16(uv, wg.h)), wg);
    const __m256i br = _mm256_packus_epi16(b, r), ga = _mm256_packus_epi16(g, alpha);
    const __m256i bg = _mm256_unpacklo_epi8(br, ga), ra = _mm256_unpackhi_epi8(br, ga);
    Store256(bgra + 4 * p, _mm256_unpacklo_epi16(bg, ra));
    Store256(bgra + 4 * p + 32, _mm256_unpackhi_epi16(bg, ra));
  }
}

// The same arithmetic as YuvToBgraWords, 32 pixels a step on AVX-512BW: each 128-bit lane holds
// pixels 4k-4k+3 and 16+4k-16+4k+3, so that the interleave at the end gives pixels 0-15 and 16-31.
__attribute__((target("avx512f,avx512bw"))) void YuvToBgraWords512(BYTE* bgra, const BYTE* uyvy, INT pixels,
                                                                    const YuvToBgra16& f) {
  const __m512i bl = _mm512_set1_epi16(PairWord(f.y.l, f.b.u.l)), bh = _mm512_set1_epi16(PairWord(f.y.h, f.b.u.h));
  const __m512i rl = _mm512_set1_epi16(PairWord(f.y.l, f.r.v.l)), rh = _mm512_set1_epi16(PairWord(f.y.h, f.r.v.h));
  const __m512i gl = _mm512_set1_epi16(PairWord(f.g.u.l - f.b.u.l, f.g.v.l));
  const __m512i gh = _mm512_set1_epi16(PairWord(f.g.u.h - f.b.u.h, f.g.v.h));
  const __m512i bcl = _mm512_set1_epi16(short(f.b.constL)), bch = _mm512_set1_epi16(short(f.b.constH));
  const __m512i rcl = _mm512_set1_epi16(short(f.r.constL)), rch = _mm512_set1_epi16(short(f.r.constH));
  const __m512i gcl = _mm512_set1_epi16(short(f.g.constL)), gch = _mm512_set1_epi16(short(f.g.constH));
  const __m512i alpha = _mm512_set1_epi16(255);
  const __m512i pairYu = _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_setr_epi8(1, 0, 3, 0, 5, 4, 7, 4, 9, 8, 11, 8, 13, 12, 15, 12));
  const __m512i pairYv = _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_setr_epi8(1, 2, 3, 2, 5, 6, 7, 6, 9, 10, 11, 10, 13, 14, 15, 14));
  const __m512i pairUv = _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_setr_epi8(0, 2, 0, 2, 4, 6, 4, 6, 8, 10, 8, 10, 12, 14, 12, 14));
  const __m512i quads = _mm512_setr_epi64(0, 4, 1, 5, 2, 6, 3, 7);
  for (INT p = 0; p + 32 <= pixels; p += 32) {
    const __m512i x = _mm512_maskz_permutexvar_epi64(0xFF, quads, _mm512_loadu_si512(uyvy + 2 * p));
    const __m512i yu = _mm512_shuffle_epi8(x, pairYu), yv = _mm512_shuffle_epi8(x, pairYv),
                  uv = _mm512_shuffle_epi8(x, pairUv);
    const __m512i sbl = _mm512_maddubs_epi16(yu, bl), sbh = _mm512_maddubs_epi16(yu, bh);
    const __m512i b = _mm512_add_epi16(_mm512_add_epi16(sbh, bch), _mm512_srai_epi16(_mm512_add_epi16(sbl, bcl), 8));
    const __m512i r = _mm512_add_epi16(_mm512_add_epi16(_mm512_maddubs_epi16(yv, rh), rch),
                                       _mm512_srai_epi16(_mm512_add_epi16(_mm512_maddubs_epi16(yv, rl), rcl), 8));
    const __m512i sgl = _mm512_add_epi16(sbl, _mm512_maddubs_epi16(uv, gl));
    const __m512i sgh = _mm512_add_epi16(sbh, _mm512_maddubs_epi16(uv, gh));
    const __m512i g = _mm512_add_epi16(_mm512_add_epi16(sgh, gch), _mm512_srai_epi16(_mm512_add_epi16(sgl, gcl), 8));
    const __m512i br = _mm512_packus_epi16(b, r), ga = _mm512_packus_epi16(g, alpha);
    const __m512i bg = _mm512_unpacklo_epi8(br, ga), ra = _mm512_unpackhi_epi8(br, ga);
    _mm512_storeu_si512(bgra + 4 * p, _mm512_unpacklo_epi16(bg, ra));
    _mm512_storeu_si512(bgra + 4 * p + 64, _mm512_unpackhi_epi16(bg, ra));
  }
}

// The 32-bit form for coefficients whose sums do not fit in 16 bits.
void YuvToBgraDwords(BYTE* bgra, const BYTE* uyvy, INT pixels, const VX_YUV_TO_BGRA_COEFS* k) {
  const YuvWeights wt(k);
  const __m256i z = _mm256_setzero_si256();
  const __m256i off = _mm256_setr_epi16(k->offU, k->offY, k->offV, k->offY, k->offU, k->offY, k->offV, k->offY,
                                        k->offU, k->offY, k->offV, k->offY, k->offU, k->offY, k->offV, k->offY);
  const __m256i kY = _mm256_set1_epi32(wt.kY);
  const __m256i kBR = _mm256_setr_epi32(wt.kBR0, wt.kBR1, wt.kBR0, wt.kBR1, wt.kBR0, wt.kBR1, wt.kBR0, wt.kBR1);
  const __m256i kG = _mm256_setr_epi32(wt.kG0, wt.kG1, wt.kG0, wt.kG1, wt.kG0, wt.kG1, wt.kG0, wt.kG1);
  for (INT p = 0; p + 16 <= pixels; p += 16) {
    const __m256i x = Load256(uyvy + 2 * p);  // lanes: pixels 0-7 | 8-15
    __m256i b[2], g[2], r[2], o0, o1;
    YuvWordsToBgr<__m256i, Avx2Ops>(_mm256_subs_epi16(_mm256_unpacklo_epi8(x, z), off), kY, kBR, kG, b[0], g[0], r[0]);
    YuvWordsToBgr<__m256i, Avx2Ops>(_mm256_subs_epi16(_mm256_unpackhi_epi8(x, z), off), kY, kBR, kG, b[1], g[1], r[1]);
    BgrToBgra<__m256i, Avx2Ops>(b, g, r, o0, o1);  // pixels 0-3 | 8-11 and 4-7 | 12-15
    Store256(bgra + 4 * p, _mm256_permute2x128_si256(o0, o1, 0x20));
    Store256(bgra + 4 * p + 32, _mm256_permute2x128_si256(o0, o1, 0x31));
  }
}

}  // namespace

void YuvToBgra(BYTE* bgra, const BYTE* uyvy, INT pixels, const VX_YUV_TO_BGRA_COEFS* k) {
  const YuvToBgra16 words(k);
  if (words.Fits(k))
    YuvToBgraWords(bgra, uyvy, pixels, words);
  else
    YuvToBgraDwords(bgra, uyvy, pixels, k);
  const INT p = pixels / 16 * 16;
  if (p < pixels) YuvToBgraSse2(bgra + 4 * p, uyvy + 2 * p, pixels - p, k);
}

void YuvToBgraAvx512(BYTE* bgra, const BYTE* uyvy, INT pixels, const VX_YUV_TO_BGRA_COEFS* k) {
  const YuvToBgra16 words(k);
  if (!words.Fits(k)) {
    YuvToBgra(bgra, uyvy, pixels, k);
    return;
  }
  YuvToBgraWords512(bgra, uyvy, pixels, words);
  const INT p = pixels / 32 * 32;
  if (p < pixels) YuvToBgra(bgra + 4 * p, uyvy + 2 * p, pixels - p, k);
}

void BgraToYuv(BYTE* uyvy, const BYTE* bgra, INT pixels, const VX_BGRA_TO_YUV_COEFS* k) {
  const __m256i z = _mm256_setzero_si256();
  const __m256i keep = _mm256_setr_epi16(-1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1, 0);
  const __m256i alpha = _mm256_setr_epi16(0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255);
  auto weights = [](const SHORT* c) {
    return _mm256_setr_epi16(c[0], c[1], c[2], c[3], c[0], c[1], c[2], c[3], c[0], c[1], c[2], c[3], c[0], c[1], c[2], c[3]);
  };
  const __m256i ky = weights(k->y), ku = weights(k->u), kv = weights(k->v);
  INT p = 0;
  // 16 pixels a step. A pair's chroma takes the sum of its two pixels' words (at most 510 each) in
  // one pmaddwd: the same 32-bit sum as the two pixels' dot products added.
  for (; p + 16 <= pixels; p += 16) {
    __m256i luma[2], chroma[2];
    for (int h = 0; h < 2; ++h) {
      const __m256i x = Load256(bgra + 4 * p + 32 * h);                                            // pixels 0-3 | 4-7
      const __m256i lo = _mm256_or_si256(_mm256_and_si256(_mm256_unpacklo_epi8(x, z), keep), alpha);  // 0, 1 | 4, 5
      const __m256i hi = _mm256_or_si256(_mm256_and_si256(_mm256_unpackhi_epi8(x, z), keep), alpha);  // 2, 3 | 6, 7
      luma[h] = _mm256_srai_epi32(_mm256_hadd_epi32(_mm256_madd_epi16(lo, ky), _mm256_madd_epi16(hi, ky)), 8);
      const __m256i pairs = _mm256_add_epi16(_mm256_unpacklo_epi64(lo, hi), _mm256_unpackhi_epi64(lo, hi));
      const __m256i uv = _mm256_srai_epi32(_mm256_hadd_epi32(_mm256_madd_epi16(pairs, ku), _mm256_madd_epi16(pairs, kv)), 9);
      chroma[h] = _mm256_shuffle_epi32(uv, _MM_SHUFFLE(3, 1, 2, 0));  // U V of pair 0, U V of pair 1
    }
    // Words U Y V Y per pair; the packs leave pixels 0-3, 8-11 | 4-7, 12-15.
    auto words = [&](int h) {
      return _mm256_packs_epi32(_mm256_unpacklo_epi32(chroma[h], luma[h]), _mm256_unpackhi_epi32(chroma[h], luma[h]));
    };
    const __m256i bytes = _mm256_packus_epi16(words(0), words(1));
    Store256(uyvy + 2 * p, _mm256_permute4x64_epi64(bytes, _MM_SHUFFLE(3, 1, 2, 0)));
  }
  if (p < pixels) BgraToYuvSse2(uyvy + 2 * p, bgra + 4 * p, pixels - p, k);
}

// GCC 12 takes the undefined first operand of the unmasked AVX-512 intrinsics for an uninitialised
// variable.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#define VX_AVX512 __attribute__((target("avx512f,avx512bw")))
VX_AVX512 inline __m512i WordPair512(SHORT lo, SHORT hi) { return _mm512_set1_epi32(int(WORD(lo)) | int(WORD(hi)) << 16); }
// Clamped to 0-255 as the saturating packs of the other forms give.
VX_AVX512 inline __m512i Clamp255(__m512i c) {
  return _mm512_min_epi32(_mm512_max_epi32(c, _mm512_setzero_si512()), _mm512_set1_epi32(255));
}

// The same sums as BgraToYuv, 16 pixels a step on AVX-512BW without shuffles: each pixel's dword
// splits into its B, R words and its G, 255 words, two pmaddwd and an add give its Y sum, and the
// neighbour's words added into each qword's low dword give the pair's U and V sums. Only the last
// narrowing to bytes shuffles: the kernel leaves the shuffle port free, which keeps it fast when
// several cores convert at once.
VX_AVX512 void BgraToYuvAvx512(BYTE* uyvy, const BYTE* bgra, INT pixels, const VX_BGRA_TO_YUV_COEFS* k) {
  auto pair = WordPair512;
  const __m512i yBR = pair(k->y[0], k->y[2]), yGA = pair(k->y[1], k->y[3]);
  const __m512i uBR = pair(k->u[0], k->u[2]), uGA = pair(k->u[1], k->u[3]);
  const __m512i vBR = pair(k->v[0], k->v[2]), vGA = pair(k->v[1], k->v[3]);
  const __m512i evenBytes = _mm512_set1_epi32(0x00FF00FF), lowByte = _mm512_set1_epi32(0xFF);
  const __m512i alpha = _mm512_set1_epi32(0x00FF0000);
  INT p = 0;
  for (; p + 16 <= pixels; p += 16) {
    const __m512i x = _mm512_loadu_si512(bgra + 4 * p);
    const __m512i br = _mm512_and_si512(x, evenBytes);
    const __m512i ga = _mm512_ternarylogic_epi32(_mm512_srli_epi32(x, 8), lowByte, alpha, 0xEA);  // (a & b) | c
    const __m512i y = _mm512_srai_epi32(_mm512_add_epi32(_mm512_madd_epi16(br, yBR), _mm512_madd_epi16(ga, yGA)), 8);
    const __m512i br2 = _mm512_add_epi32(br, _mm512_srli_epi64(br, 32));
    const __m512i ga2 = _mm512_add_epi32(ga, _mm512_srli_epi64(ga, 32));
    const __m512i u = _mm512_srai_epi32(_mm512_add_epi32(_mm512_madd_epi16(br2, uBR), _mm512_madd_epi16(ga2, uGA)), 9);
    const __m512i v = _mm512_srai_epi32(_mm512_add_epi32(_mm512_madd_epi16(br2, vBR), _mm512_madd_epi16(ga2, vGA)), 9);
    // Per pair the words U, Y0, V, Y1: U and V in the even and odd dwords, each Y above its chroma.
    const __m512i uv = _mm512_mask_blend_epi32(0xAAAA, u, _mm512_slli_epi64(v, 32));
    const __m512i words = _mm512_or_si512(Clamp255(uv), _mm512_slli_epi32(Clamp255(y), 16));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(uyvy + 2 * p), _mm512_cvtepi16_epi8(words));
  }
  if (p < pixels) BgraToYuv(uyvy + 2 * p, bgra + 4 * p, pixels - p, k);
}

// (x * (256 - f) + y * f + 128) >> 8 on the 16-bit lanes of one half of 64 byte pairs.
VX_AVX512 inline __m512i MixWords512(__m512i x, __m512i y, __m512i vg, __m512i vf) {
  const __m512i sum = _mm512_add_epi16(_mm512_mullo_epi16(x, vg), _mm512_mullo_epi16(y, vf));
  return _mm512_srli_epi16(_mm512_add_epi16(sum, _mm512_set1_epi16(128)), 8);
}

// Mix on 64-byte steps: the same 16-bit sums of each byte pair.
VX_AVX512 void MixAvx512(BYTE* out, const BYTE* a, const BYTE* b, INT n, WORD f) {
  const __m512i z = _mm512_setzero_si512(), vf = _mm512_set1_epi16(short(f)), vg = _mm512_set1_epi16(short(256 - f));
  INT i = 0;
  for (; i + 64 <= n; i += 64) {
    const __m512i x = _mm512_loadu_si512(a + i), y = _mm512_loadu_si512(b + i);
    const __m512i lo = MixWords512(_mm512_unpacklo_epi8(x, z), _mm512_unpacklo_epi8(y, z), vg, vf);
    const __m512i hi = MixWords512(_mm512_unpackhi_epi8(x, z), _mm512_unpackhi_epi8(y, z), vg, vf);
    _mm512_storeu_si512(out + i, _mm512_packus_epi16(lo, hi));
  }
  if (i < n) Mix(out + i, a + i, b + i, n - i, f);
}
#undef VX_AVX512
#pragma GCC diagnostic pop

// Div255Round of 16 lanes.
inline __m256i Div255Round256(__m256i s) {
  const __m256i t = _mm256_adds_epu16(s, _mm256_set1_epi16(128));
  return _mm256_srli_epi16(_mm256_adds_epu16(t, _mm256_srli_epi16(t, 8)), 8);
}

void LinesSum(BYTE* dst, const BYTE* const* rows, INT n, INT bytes, const BYTE* weights) {
  const __m256i z = _mm256_setzero_si256();
  __m256i w[64];
  for (INT k = 0; k < n; ++k) w[k] = _mm256_set1_epi16(static_cast<short>(weights[k]));
  INT i = 0;
  for (; i + 32 <= bytes; i += 32) {
    __m256i lo = z, hi = z;
    for (INT k = 0; k < n; ++k) {
      const __m256i x = Load256(rows[k] + i);
      lo = _mm256_adds_epu16(lo, _mm256_mullo_epi16(_mm256_unpacklo_epi8(x, z), w[k]));
      hi = _mm256_adds_epu16(hi, _mm256_mullo_epi16(_mm256_unpackhi_epi8(x, z), w[k]));
    }
    Store256(dst + i, _mm256_packus_epi16(Div255Round256(lo), Div255Round256(hi)));
  }
  if (i < bytes) {
    const BYTE* rest[64];
    for (INT k = 0; k < n; ++k) rest[k] = rows[k] + i;
    LinesSumSse2(dst + i, rest, n, bytes - i, weights);
  }
}

namespace {

// 16 output pixels (64 bytes of each source row) a step: each 8-byte group's bytes reordered so that
// the two samples of every output byte are neighbours, pmaddubsw by ones sums them (the same sums as
// the SSE2 form's), the lanes' packs put back in order.
template <bool kChromaFirst>
void HalvePackedRows(BYTE* out, const BYTE* a, const BYTE* b, INT pixels) {
  const __m256i order = kChromaFirst ? _mm256_setr_epi8(0, 4, 1, 3, 2, 6, 5, 7, 8, 12, 9, 11, 10, 14, 13, 15, 0, 4, 1, 3,
                                                        2, 6, 5, 7, 8, 12, 9, 11, 10, 14, 13, 15)
                                     : _mm256_setr_epi8(0, 2, 1, 5, 4, 6, 3, 7, 8, 10, 9, 13, 12, 14, 11, 15, 0, 2, 1, 5,
                                                        4, 6, 3, 7, 8, 10, 9, 13, 12, 14, 11, 15);
  const __m256i ones = _mm256_set1_epi8(1), two = _mm256_set1_epi16(2);
  auto rounded = [&](const BYTE* s, const BYTE* t) {
    const __m256i sums = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(Load256(s), order), ones),
                                          _mm256_maddubs_epi16(_mm256_shuffle_epi8(Load256(t), order), ones));
    return _mm256_srli_epi16(_mm256_add_epi16(sums, two), 2);
  };
  INT p = 0;
  for (; p + 16 <= pixels; p += 16) {
    const BYTE *s = a + 4 * p, *t = b + 4 * p;
    const __m256i packed = _mm256_packus_epi16(rounded(s, t), rounded(s + 32, t + 32));
    Store256(out + 2 * p, _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0)));
  }
  if (p < pixels) HalvePackedSse2<kChromaFirst>(out + 2 * p, a + 4 * p, b + 4 * p, pixels - p);
}

}  // namespace

void HalvePacked(BYTE* out, const BYTE* a, const BYTE* b, INT pixels, bool chromaFirst) {
  chromaFirst ? HalvePackedRows<true>(out, a, b, pixels) : HalvePackedRows<false>(out, a, b, pixels);
}

}  // namespace vxsimd_avx2
