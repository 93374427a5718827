// Mixing a picture onto a picture of the same format: through an alpha plane (per-format rules,
// whole pictures or one field) and with two weights.
#include <immintrin.h>
#include <ipp.h>

#include <algorithm>

#include "Base/VxSimdRows.h"
#include "CGPixels.h"
#include "ImgPic.h"
#include "ImgRoutines.h"

namespace {

constexpr DWORD Code(eQvCC c) { return static_cast<DWORD>(c); }

inline BYTE Sat(int v) { return static_cast<BYTE>(std::clamp(v, 0, 255)); }

// One row of the mix: target, source and alpha rows at the rectangles' left edges, the width in
// pixels and the global alpha g (-1: straight).
struct MixRow {
  BYTE* d;
  const BYTE* s;
  const BYTE* a;
  LONG n;
  int g;
};

// Planar luma, one byte per pixel.
void MixLuma(const MixRow& r) {
  for (LONG x = 0; x < r.n; ++x) {
    const int S = r.s[x], D = r.d[x], A = r.a[x];
    r.d[x] = r.g < 0 ? static_cast<BYTE>(std::min(((((255 - A) * D + 255) >> 8) + ((S * A + 255) >> 8)), 255))
                     : Sat(16 + ((r.g * (S - 16) + (255 - A) * (D - 16) + 255) >> 8));
  }
}

// Planar chroma: `n` chroma pixels, each under the mean alpha of its two pixels.
void MixChroma(const MixRow& r) {
  for (LONG x = 0; x < r.n; ++x) {
    const int S = r.s[x], D = r.d[x], A = (r.a[2 * x] + r.a[2 * x + 1]) >> 1;
    // Clamped: a wrapped low byte would turn a saturated colour into its opposite.
    r.d[x] = r.g < 0 ? static_cast<BYTE>((D * (255 - A) + S * A + 255) >> 8)
                     : Sat(128 + (((255 - A) * (D - 128) + r.g * (S - 128) + 255) >> 8));
  }
}

// Packed 4:2:2: `lumaFirst` for YUY2 and YVYU (luma at bytes 0 and 2), else luma at 1 and 3.
void MixPacked(const MixRow& r, bool lumaFirst) {
  if (r.g < 0) return ImgMixPackedStraight(r.d, r.s, r.a, static_cast<size_t>(r.n));
  ImgMixPackedPremulSse2(r.d, r.s, r.a, static_cast<size_t>(r.n), r.g, lumaFirst);
}

// RGB24 and RGB32 through the alpha plane: every byte of a pixel under its alpha.
void MixRGB(const MixRow& r, int bytes) {
  for (LONG x = 0; x < r.n; ++x) {
    const int A = r.a[x], e = r.g < 0 ? A : r.g;
    for (int i = 0; i < bytes; ++i) {
      BYTE& D = r.d[bytes * x + i];
      D = Sat((D * (255 - A) + e * r.s[bytes * x + i] + 255) >> 8);
    }
  }
}

// ARGB32: the source's own alpha, composited over the target; the target is straight again after.
void MixARGB(const MixRow& r) {
  constexpr LONG kPiece = 1024;
  alignas(32) BYTE scaled[kPiece * 4];
  for (LONG x0 = 0; x0 < r.n; x0 += kPiece) {
    const LONG n = std::min(kPiece, r.n - x0);
    BYTE* d = r.d + 4 * x0;
    const BYTE* s = r.s + 4 * x0;
    const IppiSize roi{static_cast<int>(n), 1};
    if (r.g < 0) {
      ippiAlphaComp_8u_AC4R(s, 4 * n, d, 4 * n, d, 4 * n, roi, ippAlphaOver);
    } else {
      // The source weighted by g into a row of its own: the caller's picture stays as it was.
      const BYTE* over = s;
      if (r.g < 255) {
        for (LONG i = 0; i < 4 * n; ++i) {
          const int v = s[i] * r.g + 128;
          scaled[i] = static_cast<BYTE>((v + (v >> 8)) >> 8);
        }
        over = scaled;
      }
      ippiAlphaComp_8u_AC4R(over, 4 * n, d, 4 * n, d, 4 * n, roi, ippAlphaOverPremul);
    }
    UnpremultiplyAlphaRow(d, d, static_cast<size_t>(n));
  }
}

// The pictures of one mix: source, alpha plane and target with their prepared rectangles.
struct MixJob {
  ImgPic src, alpha, dst;
  RECT s, d;
  int g;
};

void MixPlanar(const MixJob& j) {
  const LONG w = j.s.right - j.s.left, h = j.s.bottom - j.s.top, step = j.src.ChromaRowStep();
  for (LONG y = 0; y < h; ++y)
    MixLuma({j.dst.Row(0, j.d.top + y) + j.d.left, j.src.Row(0, j.s.top + y) + j.s.left,
             j.alpha.Row(0, j.s.top + y) + j.s.left, w, j.g});
  for (INT k = 1; k < 3; ++k)
    for (LONG y = 0; y < (h + step - 1) / step; ++y)
      MixChroma({j.dst.Row(k, j.d.top / step + y) + j.d.left / 2, j.src.Row(k, j.s.top / step + y) + j.s.left / 2,
                 j.alpha.Row(0, j.s.top + step * y) + j.s.left, w / 2, j.g});
}

void MixRows(const MixJob& j) {
  const DWORD f = j.src.fcc;
  if (Img_IsPlanar(f)) return MixPlanar(j);
  const LONG w = j.s.right - j.s.left, h = j.s.bottom - j.s.top;
  const INT bpp = j.src.BytesPerPixel();
  for (LONG y = 0; y < h; ++y) {
    const MixRow row{j.dst.Row(0, j.d.top + y) + bpp * j.d.left, j.src.Row(0, j.s.top + y) + bpp * j.s.left,
                     j.alpha.base ? j.alpha.Row(0, j.s.top + y) + j.s.left : nullptr, w, j.g};
    if (f == Code(eQvCC_YUY2) || f == Code(eQvCC_YVYU))
      MixPacked(row, true);
    else if (f == Code(eQvCC_UYVY) || f == Code(eQvCC_HDYC))
      MixPacked(row, false);
    else if (f == Code(eQvCC_RGB24))
      MixRGB(row, 3);
    else if (f == Code(eQvCC_RGB32))
      MixRGB(row, 4);
    else if (f == Code(eQvCC_ARGB32))
      MixARGB(row);
  }
}

}  // namespace

void ImgMixPackedStraightScalar(BYTE* d, const BYTE* s, const BYTE* a, size_t pixels) {
  for (size_t i = 0; i < 2 * pixels; ++i) {
    const int A = a[i / 2];
    d[i] = static_cast<BYTE>((d[i] * (255 - A) + s[i] * A + 255) >> 8);
  }
}

void ImgMixPackedPremulScalar(BYTE* d, const BYTE* s, const BYTE* a, size_t pixels, int g, bool lumaFirst) {
  for (size_t x = 0; x < pixels; x += 2) {
    BYTE* dd = d + 2 * x;
    const BYTE* ss = s + 2 * x;
    const int a1 = a[x], a2 = x + 1 < pixels ? a[x + 1] : a[x];
    const int t = 256 - ((g * ((a1 + a2) / 2)) >> 8);
    for (int i = 0; i < 4 && 2 * x + i < 2 * pixels; ++i) {
      const bool luma = (i % 2 == 0) == lumaFirst;
      if (luma) {
        const int A = i < 2 ? a1 : a2;
        const int w = (256 - ((g * A) >> 8)) * (dd[i] - 16) + g * (ss[i] - 16);
        dd[i] = w < -4096 ? 0 : w < 0xEF00 ? static_cast<BYTE>((w >> 8) + 16) : 255;
      } else {
        const int c = t * (dd[i] - 128) + g * (ss[i] - 128);
        dd[i] = c < -32768 ? 0 : c < 0x7F00 ? static_cast<BYTE>((c >> 8) + 128) : 255;
      }
    }
  }
}

void ImgMixPackedPremulSse2(BYTE* d, const BYTE* s, const BYTE* a, size_t pixels, int g, bool lumaFirst) {
  // Eight pixels (sixteen bytes) at a time. Each byte takes w = X (d - o) + g (s - o), exact in 32
  // bits through pairs of 16-bit products, where o is 16 for luma and 128 for chroma and X is
  // 256 - g A / 256 with the pixel's alpha (luma) or the pair's mean alpha (chroma); the byte is
  // (w >> 8) + o clamped to 0..255, the scalar rule's three cases in one.
  const __m128i zero = _mm_setzero_si128(), gv = _mm_set1_epi16(static_cast<short>(g)), full = _mm_set1_epi16(256);
  const __m128i offset = lumaFirst ? _mm_set_epi16(128, 16, 128, 16, 128, 16, 128, 16)
                                   : _mm_set_epi16(16, 128, 16, 128, 16, 128, 16, 128);
  // Four pixels' bytes from their alphas (16-bit lanes 0 to 3).
  const auto half = [&](__m128i dd, __m128i ss, __m128i alpha) {
    const __m128i pairs = _mm_add_epi16(alpha, _mm_srli_si128(alpha, 2));
    const __m128i mean = _mm_srli_epi16(_mm_shufflelo_epi16(pairs, _MM_SHUFFLE(2, 2, 0, 0)), 1);
    const __m128i lanes = lumaFirst ? _mm_unpacklo_epi16(alpha, mean) : _mm_unpacklo_epi16(mean, alpha);
    const __m128i x = _mm_sub_epi16(full, _mm_srli_epi16(_mm_mullo_epi16(gv, lanes), 8));
    const __m128i dc = _mm_sub_epi16(dd, offset), sc = _mm_sub_epi16(ss, offset);
    const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(x, gv), _mm_unpacklo_epi16(dc, sc));
    const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(x, gv), _mm_unpackhi_epi16(dc, sc));
    return _mm_add_epi16(_mm_packs_epi32(_mm_srai_epi32(lo, 8), _mm_srai_epi32(hi, 8)), offset);
  };
  size_t x = 0;
  for (; x + 8 <= pixels; x += 8) {
    const __m128i a16 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + x)), zero);
    const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 2 * x));
    const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * x));
    const __m128i lo = half(_mm_unpacklo_epi8(dv, zero), _mm_unpacklo_epi8(sv, zero), a16);
    const __m128i hi = half(_mm_unpackhi_epi8(dv, zero), _mm_unpackhi_epi8(sv, zero), _mm_srli_si128(a16, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * x), _mm_packus_epi16(lo, hi));
  }
  ImgMixPackedPremulScalar(d + 2 * x, s + 2 * x, a + x, pixels - x, g, lumaFirst);
}

void ImgMixPackedStraightSse2(BYTE* d, const BYTE* s, const BYTE* a, size_t pixels) {
  // Eight pixels (sixteen bytes) at a time; every sum stays below 65536 in the 16-bit lanes.
  const __m128i zero = _mm_setzero_si128(), all = _mm_set1_epi16(255);
  size_t x = 0;
  for (; x + 8 <= pixels; x += 8) {
    const __m128i a8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + x));
    const __m128i a16 = _mm_unpacklo_epi8(a8, a8);  // each alpha twice: one per byte of its pixel
    const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 2 * x));
    const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * x));
    auto half = [&](__m128i dd, __m128i ss, __m128i aa) {
      const __m128i keep = _mm_sub_epi16(all, aa);
      return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(dd, keep), _mm_mullo_epi16(ss, aa)), all), 8);
    };
    const __m128i lo = half(_mm_unpacklo_epi8(dv, zero), _mm_unpacklo_epi8(sv, zero), _mm_unpacklo_epi8(a16, zero));
    const __m128i hi = half(_mm_unpackhi_epi8(dv, zero), _mm_unpackhi_epi8(sv, zero), _mm_unpackhi_epi8(a16, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * x), _mm_packus_epi16(lo, hi));
  }
  ImgMixPackedStraightScalar(d + 2 * x, s + 2 * x, a + x, pixels - x);
}

namespace {
// (d (255 - a) + s a + 255) >> 8 in 16-bit lanes.
__attribute__((target("avx2"))) inline __m256i MixHalfAvx2(__m256i d, __m256i s, __m256i a) {
  const __m256i all = _mm256_set1_epi16(255), keep = _mm256_sub_epi16(all, a);
  return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(d, keep), _mm256_mullo_epi16(s, a)), all),
                           8);
}
}  // namespace

__attribute__((target("avx2"))) void ImgMixPackedStraightAvx2(BYTE* d, const BYTE* s, const BYTE* a, size_t pixels) {
  // Sixteen pixels (32 bytes) at a time, the SSE2 rule in each 16-byte lane.
  const __m256i zero = _mm256_setzero_si256();
  size_t x = 0;
  for (; x + 16 <= pixels; x += 16) {
    const __m128i a8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
    // Each alpha twice, one per byte of its pixel: pixels 0-7 in the low lane, 8-15 in the high.
    const __m256i a16 = _mm256_set_m128i(_mm_unpackhi_epi8(a8, a8), _mm_unpacklo_epi8(a8, a8));
    const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + 2 * x));
    const __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 2 * x));
    const __m256i lo =
        MixHalfAvx2(_mm256_unpacklo_epi8(dv, zero), _mm256_unpacklo_epi8(sv, zero), _mm256_unpacklo_epi8(a16, zero));
    const __m256i hi =
        MixHalfAvx2(_mm256_unpackhi_epi8(dv, zero), _mm256_unpackhi_epi8(sv, zero), _mm256_unpackhi_epi8(a16, zero));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 2 * x), _mm256_packus_epi16(lo, hi));
  }
  ImgMixPackedStraightSse2(d + 2 * x, s + 2 * x, a + x, pixels - x);
}

void ImgMixPackedStraight(BYTE* d, const BYTE* s, const BYTE* a, size_t pixels) {
  if (VxSimdLevelGet() >= eVxSimd_AVX2) return ImgMixPackedStraightAvx2(d, s, a, pixels);
  ImgMixPackedStraightSse2(d, s, a, pixels);
}

HRESULT Img_MixAlpha1Ch(const BYTE* src, const BYTE* alpha, BYTE* dst, INT globalAlpha, const PIC_PROPS* srcProps,
                        const PIC_PROPS* dstProps, bool alphaBottomUp, const RECT* srcRect, const RECT* dstRect,
                        INT field) {
  if (!src || !dst || !srcProps || !dstProps) return E_INVALIDARG;
  if (!alpha && srcProps->fccType != Code(eQvCC_ARGB32)) return E_INVALIDARG;
  if (srcProps->fccType != dstProps->fccType) return E_NOTIMPL;
  MixJob j;
  if (!ImgPic::From(src, srcProps, &j.src) || !ImgPic::From(dst, dstProps, &j.dst)) return E_INVALIDARG;
  if (alpha) j.alpha = ImgPic::AlphaOf(alpha, srcProps, alphaBottomUp);
  const HRESULT hr = Img_PrepareRects(srcProps, dstProps, &j.s, &j.d, false, srcRect, dstRect);
  if (hr != S_OK) return hr;
  j.g = globalAlpha < 0 ? -1 : globalAlpha >= 255 ? 256 : globalAlpha;
  if (field == 0 || field == 1) {
    j.s.top /= 2, j.s.bottom /= 2, j.d.top /= 2, j.d.bottom /= 2;
    if (j.s.top >= j.s.bottom || j.d.top >= j.d.bottom) return S_FALSE;
    // Fields are counted in stored rows: when exactly one picture is stored bottom-up, a displayed
    // field is the other stored one there. The alpha plane follows the source row by row.
    const INT dstField = j.src.bottomUp != j.dst.bottomUp ? 1 - field : field;
    const INT alphaField = j.src.bottomUp != alphaBottomUp && j.src.height % 2 == 0 ? 1 - field : field;
    j.src = j.src.Field(field), j.dst = j.dst.Field(dstField);
    if (alpha) j.alpha = j.alpha.Field(alphaField);
  }
  MixRows(j);
  return S_OK;
}

namespace {

// second = offset + ((w1 (first - offset) + w2 (second - offset)) >> 8), clamped, over n bytes;
// `chromaMask` picks the bytes (by position modulo 4) whose offset is 128.
void WeightRow(const BYTE* first, BYTE* second, LONG n, int w1, int w2, unsigned chromaMask) {
  for (LONG i = 0; i < n; ++i) {
    const int h = (chromaMask >> (i & 3)) & 1 ? 128 : 0;
    second[i] = Sat(h + ((w1 * (first[i] - h) + w2 * (second[i] - h)) >> 8));
  }
}

}  // namespace

HRESULT Img_MixWeighted(const BYTE* first, BYTE* second, INT w1, INT w2, const PIC_PROPS* firstProps,
                        const PIC_PROPS* secondProps) {
  if (!first || !second || !firstProps || !secondProps) return E_INVALIDARG;
  if (firstProps->fccType != secondProps->fccType) return E_NOTIMPL;
  ImgPic a, b;
  if (!ImgPic::From(first, firstProps, &a) || !ImgPic::From(second, secondProps, &b)) return E_INVALIDARG;
  RECT ra, rb;
  const HRESULT hr = Img_PrepareRects(firstProps, secondProps, &ra, &rb, false, nullptr, nullptr);
  if (hr != S_OK) return hr;
  w1 = std::clamp(w1, -32768, 32767), w2 = std::clamp(w2, -32768, 32767);
  const DWORD f = a.fcc;
  const LONG w = ra.right - ra.left, h = ra.bottom - ra.top;
  if (Img_IsPlanar(f)) {
    const LONG step = a.ChromaRowStep();
    for (LONG y = 0; y < h; ++y) WeightRow(a.Row(0, y), b.Row(0, y), w, w1, w2, 0);
    for (INT k = 1; k < 3; ++k)
      for (LONG y = 0; y < (h + step - 1) / step; ++y) WeightRow(a.Row(k, y), b.Row(k, y), w / 2, w1, w2, 0xF);
    return S_OK;
  }
  unsigned chroma = 0;
  if (f == Code(eQvCC_YUY2) || f == Code(eQvCC_YVYU)) chroma = 0xA;
  if (f == Code(eQvCC_UYVY) || f == Code(eQvCC_HDYC)) chroma = 0x5;
  if (!Img_IsPacked422(f) && f != Code(eQvCC_RGB24) && f != Code(eQvCC_RGB32) && f != Code(eQvCC_ARGB32)) return S_OK;
  for (LONG y = 0; y < h; ++y) WeightRow(a.Row(0, y), b.Row(0, y), w * a.BytesPerPixel(), w1, w2, chroma);
  return S_OK;
}
