// Grey masks of pictures (one byte a pixel, RGB8 when described as a picture): the alpha of ARGB32,
// the studio-range luma of YUV stretched to 0..255, the grey of RGB; scaled to the mask's size.
#include <ipp.h>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Base/VxLog.h"
#include "Base/VxVideoFormat.h"
#include "Video/VxConverter.h"
#include "Video/VxConverterImpl.h"
#include "dshow/errors.h"

using namespace VxConverterImpl;

namespace {

INT RoundUp8(INT v) { return (v + 7) & ~7; }
bool BottomUp(const VX_VID_PROPS& p) { return VxConverter::IsRGB(Fcc(p.fccType)) && p.nHeight >= 1; }

// Row r of the mask as written: from the last row upwards when the two pictures' orientations differ.
BYTE* MaskRow(BYTE* mask, INT step, INT rows, INT r, bool flip) {
  return mask + static_cast<ptrdiff_t>(flip ? rows - 1 - r : r) * step;
}

// Grey with weights 0.333 for each colour byte of 3- or 4-byte pixels, rounded.
void Grey(const BYTE* src, INT srcStep, INT bpp, BYTE* mask, INT maskStep, INT w, INT h, bool flip) {
  for (INT y = 0; y < h; ++y) {
    const BYTE* s = src + static_cast<ptrdiff_t>(y) * srcStep;
    BYTE* m = MaskRow(mask, maskStep, h, y, flip);
    for (INT x = 0; x < w; ++x, s += bpp)
      m[x] = static_cast<BYTE>(std::min(255.0, 0.333 * (s[0] + s[1] + s[2]) + 0.5));
  }
}

// Studio-range luma 16..235 stretched to 0..255: max(m - 16, 0), then min(round(m * 149 / 128), 255).
void Stretch(BYTE* mask, INT step, INT w, INT h) {
  for (INT y = 0; y < h; ++y) {
    BYTE* m = mask + static_cast<ptrdiff_t>(y) * step;
    for (INT x = 0; x < w; ++x) m[x] = static_cast<BYTE>(std::min((std::max(m[x] - 16, 0) * 149 + 64) >> 7, 255));
  }
}

#if defined(__SSE2__)
// 32 pixels at a time: the alpha shifted down in each pixel, packed twice within the 128-bit lanes,
// and the 4-pixel groups put back in order.
__attribute__((target("avx2"))) INT AlphaRowAvx2(BYTE* m, const BYTE* row, INT w) {
  INT x = 0;
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  for (; x + 32 <= w; x += 32) {
    const auto* in = reinterpret_cast<const __m256i*>(row + 4 * x);
    const __m256i a0 = _mm256_srli_epi32(_mm256_loadu_si256(in), 24);
    const __m256i a1 = _mm256_srli_epi32(_mm256_loadu_si256(in + 1), 24);
    const __m256i a2 = _mm256_srli_epi32(_mm256_loadu_si256(in + 2), 24);
    const __m256i a3 = _mm256_srli_epi32(_mm256_loadu_si256(in + 3), 24);
    const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(a0, a1), _mm256_packs_epi32(a2, a3));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(m + x), _mm256_permutevar8x32_epi32(packed, order));
  }
  return x;
}

bool HasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}
#endif

// The alpha bytes of a row of 4-byte pixels: AVX2 or SSE2 blocks (16 pixels: the alpha shifted
// down in each pixel, then packed twice), the rest one by one.
void AlphaRow(BYTE* m, const BYTE* row, INT w) {
  INT x = 0;
#if defined(__SSE2__)
  if (HasAvx2()) x = AlphaRowAvx2(m, row, w);
  for (; x + 16 <= w; x += 16) {
    const auto* in = reinterpret_cast<const __m128i*>(row + 4 * x);
    const __m128i a0 = _mm_srli_epi32(_mm_loadu_si128(in), 24), a1 = _mm_srli_epi32(_mm_loadu_si128(in + 1), 24);
    const __m128i a2 = _mm_srli_epi32(_mm_loadu_si128(in + 2), 24), a3 = _mm_srli_epi32(_mm_loadu_si128(in + 3), 24);
    const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(a0, a1), _mm_packs_epi32(a2, a3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(m + x), packed);
  }
#endif
  for (; x < w; ++x) m[x] = row[4 * x + 3];
}

bool Specified(const VX_VID_PROPS* p) { return p && p->fccType && p->nWidth && p->nHeight; }

}  // namespace

namespace VxConverter {

HRESULT MaskGetRGB32(const QV_VID_PTR* src, const VX_VID_PROPS* srcProps, const VX_VID_PROPS* maskProps,
                     const QV_VID_PTR* mask) {
  if (!VX_CONV_ASSERT(src && PlaneValid(*src, 0) && srcProps && maskProps && mask && PlaneValid(*mask, 0),
                      "Img_VidPtrValid(_pSource) && _pVidSource && _pVidDest && Img_VidPtrValid(_pDest)"))
    return E_POINTER;
  const INT w = srcProps->nWidth, h = std::abs(srcProps->nHeight);
  const INT step = RoundUp8(maskProps->nWidth);
  const bool flip = (srcProps->nHeight < 0) != (maskProps->nHeight < 0);
  Grey(Ptr(src->lpVideoPlanes[0]), src->cbVideoRowBytes[0], 4, Ptr(mask->lpVideoPlanes[0]), step, w, h, flip);
  return S_OK;
}

HRESULT MaskGet(const QV_VID_PTR* src, const VX_VID_PROPS* srcProps, const VX_VID_PROPS* maskProps,
                const QV_VID_PTR* mask) {
  if (!VX_CONV_ASSERT(src && PlaneValid(*src, 0) && srcProps && maskProps && mask && PlaneValid(*mask, 0),
                      "Img_VidPtrValid(_pSource) && _pVidSource && _pVidDest && Img_VidPtrValid(_pMaskDest8)"))
    return E_POINTER;
  const DWORD fcc = Fcc(srcProps->fccType);
  const INT w = srcProps->nWidth, h = std::abs(srcProps->nHeight);
  const bool scaled = Specified(maskProps) && (maskProps->nWidth != w || std::abs(maskProps->nHeight) != h);
  CBLOBHolder<CHeapAlloc> temp;
  BYTE* out = Ptr(mask->lpVideoPlanes[0]);
  INT step = RoundUp8(maskProps->nWidth);
  if (scaled) {
    step = RoundUp8(w);
    if (FAILED(temp.SizeSet(static_cast<DWORD>(step) * static_cast<DWORD>(h)))) return E_OUTOFMEMORY;
    out = temp.Data();
  }
  const bool flip = BottomUp(*srcProps) != BottomUp(*maskProps);
  const BYTE* s = Ptr(src->lpVideoPlanes[0]);
  const INT ss = src->cbVideoRowBytes[0];
  if (fcc == kARGB32) {
    for (INT y = 0; y < h; ++y) AlphaRow(MaskRow(out, step, h, y, flip), s + static_cast<ptrdiff_t>(y) * ss, w);
  } else if (IsPlanar(fcc) || fcc == kYUY2 || fcc == kHDYC || fcc == kUYVY) {
    const INT yo = IsPlanar(fcc) ? -1 : fcc == kYUY2 ? 0 : 1;  // luma byte of packed pairs
    for (INT y = 0; y < h; ++y) {
      BYTE* m = MaskRow(out, step, h, y, flip);
      const BYTE* row = s + static_cast<ptrdiff_t>(y) * ss;
      if (yo < 0)
        std::memcpy(m, row, static_cast<size_t>(w));
      else
        for (INT x = 0; x < w; ++x) m[x] = row[2 * x + yo];
    }
    Stretch(out, step, w, h);
  } else if (fcc == kRGB24 || fcc == kRGB32) {
    Grey(s, ss, fcc == kRGB24 ? 3 : 4, out, step, w, h, flip);
  } else {
    VX_CONV_FAIL("MaskGet(UCbCr)");
    return VFW_E_INVALIDMEDIATYPE;
  }
  if (!scaled) return S_OK;
  VX_CONV_ASSERT(Specified(maskProps), "IsSpecified( _pVidDest )");
  INT mw = maskProps->nWidth;
  if (!IsRGB(fcc)) mw &= ~1;
  const IppStatus st = ResizePlaneLinear(out, step, {w, h}, Ptr(mask->lpVideoPlanes[0]), RoundUp8(mw),
                                         {mw, std::abs(maskProps->nHeight)}, 1);
  return st == ippStsNoErr ? S_OK : E_FAIL;
}

}  // namespace VxConverter
