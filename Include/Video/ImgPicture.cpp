/*
 * Works out where planes, rows and pixels lie in a picture buffer and builds rectangle clipping
 * and copying on top of that. Img_PlaneLayout decides whether a record is usable at all;
 * Img_PixelOffset takes its pitches and turns a pixel into an offset inside each plane.
 * Img_CopyRect combines the layouts of both pictures with the rectangles from Img_PrepareRects and
 * then copies row by row. The colour functions stand apart and use only their argument. No state
 * is kept between calls.
 */
#include "Video/ImgPicture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr DWORD Code(eQvCC c) { return static_cast<DWORD>(c); }

inline LONG RoundHalfAway(double v) { return static_cast<LONG>(v >= 0 ? v + 0.5 : v - 0.5); }
// Clearing the lowest bit rounds towards minus infinity, so negative edges widen outwards too: -3
// becomes -4, and EvenUp turns -3 into -2.
inline LONG EvenDown(LONG v) { return v & ~1; }
inline LONG EvenUp(LONG v) { return (v + 1) & ~1; }
inline BYTE Clamp255(double v) { return static_cast<BYTE>(std::clamp<LONG>(RoundHalfAway(v), 0, 255)); }

bool RectEmpty(const RECT& r) { return r.left >= r.right || r.top >= r.bottom; }

RECT WholeOf(const PIC_PROPS* p) { return RECT{0, 0, p->nWidth, std::abs(p->nHeight)}; }

// Clips [lo, hi) to [0, limit) and moves the matching edges of the other rectangle by the cut
// times `f`.
void ClipAxis(LONG& lo, LONG& hi, LONG limit, LONG& otherLo, LONG& otherHi, double f) {
  // The cut has to be read before lo is reset to 0. With lo = -10 and f = 2 the other rectangle's
  // low edge moves in by 20. A rectangle wholly outside ends with lo >= hi, which the caller
  // detects as empty.
  if (lo < 0) otherLo += RoundHalfAway(-lo * f), lo = 0;
  if (hi > limit) otherHi -= RoundHalfAway((hi - limit) * f), hi = limit;
}

DWORD PackYUV(double y, double u, double v) { return Clamp255(y) | Clamp255(u) << 8 | Clamp255(v) << 16; }

}  // namespace

bool Img_IsRGB(DWORD f) {
  return f == Code(eQvCC_RGB8) || f == Code(eQvCC_RGB565) || f == Code(eQvCC_RGB555) || f == Code(eQvCC_RGB24) ||
         f == Code(eQvCC_RGB32) || f == Code(eQvCC_ARGB32);
}
bool Img_IsPlanar(DWORD f) {
  return f == Code(eQvCC_I420) || f == Code(eQvCC_YV12) || f == Code(eQvCC_I422) || f == Code(eQvCC_YV16);
}
bool Img_IsPacked422(DWORD f) {
  return f == Code(eQvCC_YUY2) || f == Code(eQvCC_YVYU) || f == Code(eQvCC_UYVY) || f == Code(eQvCC_HDYC);
}
bool Img_IsYUV(DWORD f) { return Img_IsPlanar(f) || Img_IsPacked422(f); }
bool Img_Is420(DWORD f) { return f == Code(eQvCC_I420) || f == Code(eQvCC_YV12) || f == Code(eQvCC_NV12); }

INT Img_Bits(DWORD f) {
  if (f == Code(eQvCC_I420) || f == Code(eQvCC_YV12)) return 12;
  if (f == Code(eQvCC_I422) || f == Code(eQvCC_YV16) || Img_IsPacked422(f)) return 16;
  if (f == Code(eQvCC_RGB565) || f == Code(eQvCC_RGB555)) return 16;
  if (f == Code(eQvCC_RGB8)) return 8;
  if (f == Code(eQvCC_RGB24)) return 24;
  if (f == Code(eQvCC_RGB32) || f == Code(eQvCC_ARGB32)) return 32;
  return 0;
}

bool Img_PlaneLayout(const PIC_PROPS* p, LONG offsets[3], LONG pitches[3], bool* bottomUp, bool packedAsPlanar) {
  if (!p || p->nWidth < 0 || (p->nRowWidth != 0 && p->nRowWidth < p->nWidth)) return false;
  const DWORD f = p->fccType;
  const INT bits = Img_Bits(f);
  if (bits == 0) return false;
  const LONG R = Img_RowWidth(p), H = std::abs(p->nHeight);
  // One chroma sample serves two pixels across, so an odd width or row width would leave half a
  // sample.
  if (Img_IsYUV(f) && (p->nWidth % 2 != 0 || R % 2 != 0)) return false;
  if (bottomUp) *bottomUp = Img_IsRGB(f) && p->nHeight > 0;
  if (Img_IsPlanar(f) || (packedAsPlanar && Img_IsPacked422(f))) {
    const bool is420 = Img_Is420(f);
    // The chroma planes follow the luma directly. For 720 x 480 luma takes 345600 bytes; the third
    // plane starts at 432000 in 4:2:0 (a quarter plane later) and at 518400 in 4:2:2 (half a plane
    // later).
    offsets[0] = 0, offsets[1] = R * H, offsets[2] = is420 ? R * H * 5 / 4 : R * H * 3 / 2;
    pitches[0] = R, pitches[1] = pitches[2] = R / 2;
    return true;
  }
  offsets[0] = offsets[1] = offsets[2] = 0;
  // Rows are padded to 4 bytes: 5 pixels of 24 bits are 15 bytes and take 16. A zero pitch in the
  // second entry tells callers that the picture has a single plane.
  pitches[0] = (bits * R / 8 + 3) & ~3;
  pitches[1] = pitches[2] = 0;
  return true;
}

bool Img_PixelOffset(const PIC_PROPS* p, LONG x, LONG y, LONG offsets[3], bool packedAsPlanar) {
  LONG planes[3], pitches[3];
  if (!Img_PlaneLayout(p, planes, pitches, nullptr, packedAsPlanar)) return false;
  if (pitches[1] == 0) {
    offsets[0] = x * (Img_Bits(p->fccType) / 8) + y * pitches[0];
    offsets[1] = offsets[2] = 0;
    return true;
  }
  // Chroma offsets are relative to their own plane, so the caller adds the plane offset. In 4:2:0
  // with a row width of 720, pixel (10, 6) gives 10 + 6 * 720 = 4330 for luma and 5 + 3 * 360 =
  // 1085 for chroma.
  const LONG cy = Img_Is420(p->fccType) ? y / 2 : y;
  offsets[0] = x + y * pitches[0];
  offsets[1] = offsets[2] = x / 2 + cy * pitches[1];
  return true;
}

HRESULT Img_PrepareRects(const PIC_PROPS* src, const PIC_PROPS* dst, RECT* srcOut, RECT* dstOut, bool scale,
                         const RECT* srcRect, const RECT* dstRect) {
  if (!src || !dst || !srcOut || !dstOut) return E_INVALIDARG;
  if ((srcRect && RectEmpty(*srcRect)) || (dstRect && RectEmpty(*dstRect))) return E_INVALIDARG;
  RECT s = srcRect ? *srcRect : WholeOf(src);
  RECT d = dstRect ? *dstRect : WholeOf(dst);
  // One YUV or 4:2:0 side is enough to force even edges on both rectangles, so that they keep
  // matching.
  const bool yuv = Img_IsYUV(src->fccType) || Img_IsYUV(dst->fccType);
  const bool rows2 = Img_Is420(src->fccType) || Img_Is420(dst->fccType);
  // Chroma is shared by pixel pairs (and row pairs in 4:2:0): edges widen to the pairs they cut.
  auto widen = [&](RECT& r) {
    if (yuv) r.left = EvenDown(r.left), r.right = EvenUp(r.right);
    if (rows2) r.top = EvenDown(r.top), r.bottom = EvenUp(r.bottom);
  };
  widen(s), widen(d);
  double fx = 1, fy = 1;
  if (scale) {
    // The factors come from the widened rectangles, before any clipping; later cuts must not
    // change the scale.
    fx = static_cast<double>(d.right - d.left) / (s.right - s.left);
    fy = static_cast<double>(d.bottom - d.top) / (s.bottom - s.top);
  } else {
    const LONG w = std::min(s.right - s.left, d.right - d.left), h = std::min(s.bottom - s.top, d.bottom - d.top);
    s.right = s.left + w, d.right = d.left + w;
    s.bottom = s.top + h, d.bottom = d.top + h;
  }
  ClipAxis(s.left, s.right, src->nWidth, d.left, d.right, fx);
  ClipAxis(s.top, s.bottom, std::abs(src->nHeight), d.top, d.bottom, fy);
  // The target is clipped second, with the inverse factors, on edges the source cut may already
  // have moved. At fx = 2, a target 50 pixels too wide takes 25 from the right of the source.
  ClipAxis(d.left, d.right, dst->nWidth, s.left, s.right, 1 / fx);
  ClipAxis(d.top, d.bottom, std::abs(dst->nHeight), s.top, s.bottom, 1 / fy);
  if (scale) {
    // A scaled cut can move the other rectangle's edge into a pair; widened, it stays inside.
    widen(s), widen(d);
    s.right = std::min(s.right, src->nWidth), s.bottom = std::min(s.bottom, std::abs(src->nHeight));
    d.right = std::min(d.right, dst->nWidth), d.bottom = std::min(d.bottom, std::abs(dst->nHeight));
  }
  *srcOut = s, *dstOut = d;
  // The rectangles are already stored here, so with S_FALSE the outputs hold clipped but unusable
  // values.
  if (RectEmpty(s) || RectEmpty(d) || s.right <= 0 || d.right <= 0 || s.bottom <= 0 || d.bottom <= 0) return S_FALSE;
  return S_OK;
}

HRESULT Img_CopyRect(const BYTE* src, BYTE* dst, const PIC_PROPS* srcProps, const PIC_PROPS* dstProps,
                     const RECT* srcRect, const RECT* dstRect) {
  if (!src || !dst || !srcProps || !dstProps) return E_INVALIDARG;
  if (srcProps->fccType != dstProps->fccType) return E_NOTIMPL;
  LONG so[3], sp[3], dof[3], dp[3];
  bool sUp = false, dUp = false;
  if (!Img_PlaneLayout(srcProps, so, sp, &sUp) || !Img_PlaneLayout(dstProps, dof, dp, &dUp)) return E_INVALIDARG;
  RECT s, d;
  const HRESULT hr = Img_PrepareRects(srcProps, dstProps, &s, &d, false, srcRect, dstRect);
  // S_FALSE is passed on as well: nothing is copied when the rectangles miss their pictures.
  if (hr != S_OK) return hr;
  const LONG w = s.right - s.left, h = s.bottom - s.top;
  const LONG sH = std::abs(srcProps->nHeight), dH = std::abs(dstProps->nHeight);
  const INT planes = sp[1] == 0 ? 1 : 3;
  for (INT k = 0; k < planes; ++k) {
    const bool chroma = k > 0;
    const LONG vsub = chroma && Img_Is420(srcProps->fccType) ? 2 : 1, hsub = chroma ? 2 : 1;
    const LONG bytes = planes == 1 ? w * Img_Bits(srcProps->fccType) / 8 : w / hsub;
    // Only RGB pictures can be bottom-up and they have one plane, so the flipped branch never
    // meets row subsampling. With 480 rows, displayed row 0 is stored row 479.
    for (LONG r = 0; r < h / vsub; ++r) {
      // Displayed row r of the rectangle, turned into its stored row on bottom-up pictures.
      const LONG sy = sUp ? sH - 1 - (s.top + r) : s.top / vsub + r;
      const LONG dy = dUp ? dH - 1 - (d.top + r) : d.top / vsub + r;
      LONG sOff[3], dOff[3];
      // Img_PixelOffset expects a luma row and halves it itself for 4:2:0, so the chroma row is
      // multiplied by vsub first.
      Img_PixelOffset(srcProps, s.left, sy * vsub, sOff);
      Img_PixelOffset(dstProps, d.left, dy * vsub, dOff);
      std::memcpy(dst + dof[k] + dOff[k], src + so[k] + sOff[k], static_cast<size_t>(bytes));
    }
  }
  return S_OK;
}

DWORD Img_ColorToYUV(DWORD c) {
  // Red is the lowest byte and the top byte is ignored. White gives Y = 0.859 * 255 + 16 = 235
  // with U and V at 128; pure red gives 82, 90, 240.
  const double r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
  return PackYUV(0.257 * r + 0.504 * g + 0.098 * b + 16, -0.148 * r - 0.291 * g + 0.439 * b + 128,
                 0.439 * r - 0.368 * g - 0.071 * b + 128);
}

DWORD Img_ColorToYUV709(DWORD c) {
  // White again lands on 235, 128, 128, but pure red becomes 63, 102, 240, so the two matrices are
  // not interchangeable.
  const double r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
  return PackYUV(0.183 * r + 0.614 * g + 0.062 * b + 16, -0.101 * r - 0.339 * g + 0.439 * b + 128,
                 0.439 * r - 0.399 * g - 0.040 * b + 128);
}
