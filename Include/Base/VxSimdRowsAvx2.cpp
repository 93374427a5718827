// The AVX2 forms of the row kernels: the arithmetic of the SSE2 forms on 32-byte steps, lane by lane.
// This unit is compiled for AVX2 and only called when the processor has it.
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

void YuvToBgra(BYTE* bgra, const BYTE* uyvy, INT pixels, const VX_YUV_TO_BGRA_COEFS* k) {
  const YuvWeights wt(k);
  const __m256i z = _mm256_setzero_si256();
  const __m256i off = _mm256_setr_epi16(k->offU, k->offY, k->offV, k->offY, k->offU, k->offY, k->offV, k->offY,
                                        k->offU, k->offY, k->offV, k->offY, k->offU, k->offY, k->offV, k->offY);
  const __m256i kY = _mm256_set1_epi32(wt.kY);
  const __m256i kBR = _mm256_setr_epi32(wt.kBR0, wt.kBR1, wt.kBR0, wt.kBR1, wt.kBR0, wt.kBR1, wt.kBR0, wt.kBR1);
  const __m256i kG = _mm256_setr_epi32(wt.kG0, wt.kG1, wt.kG0, wt.kG1, wt.kG0, wt.kG1, wt.kG0, wt.kG1);
  INT p = 0;
  for (; p + 16 <= pixels; p += 16) {
    const __m256i x = Load256(uyvy + 2 * p);  // lanes: pixels 0-7 | 8-15
    __m256i b[2], g[2], r[2], o0, o1;
    YuvWordsToBgr<__m256i, Avx2Ops>(_mm256_subs_epi16(_mm256_unpacklo_epi8(x, z), off), kY, kBR, kG, b[0], g[0], r[0]);
    YuvWordsToBgr<__m256i, Avx2Ops>(_mm256_subs_epi16(_mm256_unpackhi_epi8(x, z), off), kY, kBR, kG, b[1], g[1], r[1]);
    BgrToBgra<__m256i, Avx2Ops>(b, g, r, o0, o1);  // pixels 0-3 | 8-11 and 4-7 | 12-15
    Store256(bgra + 4 * p, _mm256_permute2x128_si256(o0, o1, 0x20));
    Store256(bgra + 4 * p + 32, _mm256_permute2x128_si256(o0, o1, 0x31));
  }
  if (p < pixels) YuvToBgraSse2(bgra + 4 * p, uyvy + 2 * p, pixels - p, k);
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
  for (; p + 8 <= pixels; p += 8) {
    const __m256i x = Load256(bgra + 4 * p);  // lanes: pixels 0-3 | 4-7
    const __m256i lo = _mm256_or_si256(_mm256_and_si256(_mm256_unpacklo_epi8(x, z), keep), alpha);
    const __m256i hi = _mm256_or_si256(_mm256_and_si256(_mm256_unpackhi_epi8(x, z), keep), alpha);
    const __m256i yd = _mm256_srai_epi32(Dots4<__m256i, Avx2Ops>(lo, hi, ky), 8);
    __m256i ud = Dots4<__m256i, Avx2Ops>(lo, hi, ku), vd = Dots4<__m256i, Avx2Ops>(lo, hi, kv);
    ud = _mm256_srai_epi32(_mm256_add_epi32(ud, _mm256_shuffle_epi32(ud, _MM_SHUFFLE(2, 3, 0, 1))), 9);
    vd = _mm256_srai_epi32(_mm256_add_epi32(vd, _mm256_shuffle_epi32(vd, _MM_SHUFFLE(2, 3, 0, 1))), 9);
    const __m256i c = _mm256_unpacklo_epi64(_mm256_unpacklo_epi32(ud, vd), _mm256_unpackhi_epi32(ud, vd));
    const __m256i words = _mm256_packs_epi32(_mm256_unpacklo_epi32(c, yd), _mm256_unpackhi_epi32(c, yd));
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(uyvy + 2 * p), _mm256_castsi256_si128(bytes));
  }
  if (p < pixels) BgraToYuvSse2(uyvy + 2 * p, bgra + 4 * p, pixels - p, k);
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
    Store256(dst + i, _mm256_packus_epi16(_mm256_srli_epi16(lo, 8), _mm256_srli_epi16(hi, 8)));
  }
  if (i < bytes) {
    const BYTE* rest[64];
    for (INT k = 0; k < n; ++k) rest[k] = rows[k] + i;
    LinesSumSse2(dst + i, rest, n, bytes - i, weights);
  }
}

}  // namespace vxsimd_avx2
