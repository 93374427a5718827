#include "Base/VxPlanes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Base/VxFourCC.h"
#include "Base/VxLog.h"
#include "Base/VxSimdRows.h"

namespace {

const char kSource[] = "Include\\Base\\VxHelpers";

inline LONG Abs32(LONG v) { return v >= 0 ? v : -v; }

// The log's text of the check that two planes have the same height, as abs() spells it out.
constexpr char kSameHeightExpr[] =
    "( ((_vidPtrDest->szVideoPlanes[n].cy) >= 0)? (_vidPtrDest->szVideoPlanes[n].cy) : -(_vidPtrDest->szVideoPlanes[n].cy) ) "
    "== ( ((_vidPtrSrc->szVideoPlanes[n].cy) >= 0)? (_vidPtrSrc->szVideoPlanes[n].cy) : -(_vidPtrSrc->szVideoPlanes[n].cy) )";

inline bool HasBuffer(LPBYTE buffer) { return buffer && buffer != reinterpret_cast<LPBYTE>(static_cast<intptr_t>(-1)); }
inline LPBYTE Ptr(LONGLONG address) { return reinterpret_cast<LPBYTE>(static_cast<intptr_t>(address)); }
inline LONGLONG Addr(const BYTE* p) { return static_cast<LONGLONG>(reinterpret_cast<intptr_t>(p)); }

bool IsQuarterChroma(DWORD fcc) { return fcc == static_cast<DWORD>(eQvCC_I420) || fcc == static_cast<DWORD>(eQvCC_YV12); }
bool IsHalfChroma(DWORD fcc) {
  return fcc == static_cast<DWORD>(eQvCC_I422) || fcc == static_cast<DWORD>(eQvCC_Y422) ||
         fcc == static_cast<DWORD>(eQvCC_YV16);
}
bool IsNV12(DWORD fcc) { return fcc == static_cast<DWORD>(eQvCC_NV12); }
bool IsY444(DWORD fcc) { return fcc == static_cast<DWORD>(eQvCC_Y444); }

// Horizontal and vertical divisors of a plane against plane 0, as the plane set-up lays them out.
void PlaneDivisors(DWORD fcc, int plane, INT* g, INT* f) {
  *g = 1;
  *f = 1;
  if (plane != 1 && plane != 2) return;
  if (IsQuarterChroma(fcc)) {
    *g = 2;
    *f = 2;
  } else if (IsNV12(fcc)) {
    if (plane == 1) *f = 2;
  } else if (IsHalfChroma(fcc)) {
    *g = 2;
  }
}

// Row step of plane 0: the FourCC's row bytes or the given ones, whichever is larger, with the sign of
// the given ones.
LONG FirstStep(DWORD fcc, LONG width, LONG rowBytes) {
  const LONG s = std::max<LONG>(FourCCRowBytes(fcc, width), Abs32(rowBytes));
  return rowBytes < 0 ? -s : s;
}

RECT WholeRect(const VX_VID_PROPS* props) { return RECT{0, 0, props->nWidth, Abs32(props->nHeight)}; }
bool RectEqual(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
inline LONG Even(LONG v) { return v & ~1; }

}  // namespace

bool Img_VidPtrValid(const QV_VID_PTR* vidPtr) {
  return vidPtr && vidPtr->lpVideoPlanes[0] && vidPtr->szVideoPlanes[0].cx && vidPtr->szVideoPlanes[0].cy &&
         vidPtr->cbVideoRowBytes[0];
}

void FramePlanesSetup(QV_VID_PTR* out, const VX_VID_PROPS* props, LPBYTE buffer, bool flipBottomUp) {
  if (!out) return;
  std::memset(out, 0, sizeof(*out));
  if (!props) return;
  const DWORD fcc = static_cast<DWORD>(props->fccType);
  const LONG w = props->nWidth, h = Abs32(props->nHeight);
  LONG step = FirstStep(fcc, w, props->nRowBytes);
  const bool addresses = HasBuffer(buffer);
  out->lpVideoPlanes[0] = Addr(buffer);
  out->szVideoPlanes[0] = {w, h};
  out->cbVideoRowBytes[0] = step;

  if (FourCCIsPlanarYUV(fcc, true)) {
    const LONGLONG plane1 = Addr(buffer) + static_cast<LONGLONG>(step) * h;
    if (IsNV12(fcc)) {
      out->szVideoPlanes[1] = {w, h / 2};
      out->cbVideoRowBytes[1] = step;
      if (addresses) out->lpVideoPlanes[1] = plane1;
      return;
    }
    // Y444 has full-size chroma planes; the 4:2:0 and 4:2:2 codes half-width ones.
    const bool full = IsY444(fcc);
    const LONG cx = full ? w : w / 2, cs = full ? step : step / 2, cy = IsQuarterChroma(fcc) ? h / 2 : h;
    for (int p = 1; p <= 2; ++p) {
      out->szVideoPlanes[p] = {cx, cy};
      out->cbVideoRowBytes[p] = cs;
    }
    if (addresses) {
      out->lpVideoPlanes[1] = plane1;
      out->lpVideoPlanes[2] = plane1 + static_cast<LONGLONG>(cs) * cy;
    }
    return;
  }
  if (flipBottomUp && addresses && VidPropsIsBottomUp(props) && h > 0) {
    out->lpVideoPlanes[0] = Addr(buffer) + static_cast<LONGLONG>(h - 1) * step;
    out->cbVideoRowBytes[0] = -step;
  }
}

void FramePlanesSetupRaw(QV_VID_PTR* out, const VX_PLANES_SIZE* size, LPBYTE buffer) {
  if (!out) return;
  if (!size) {
    std::memset(out, 0, sizeof(*out));
    return;
  }
  VX_VID_PROPS props{};
  props.fccType = size->fccType;
  props.nWidth = size->nWidth;
  props.nHeight = size->nHeight;
  props.nRowBytes = size->nRowBytes;
  FramePlanesSetup(out, &props, buffer, false);
}

bool FramePlanesValid(const QV_VID_PTR* vidPtr, const VX_VID_PROPS* props) {
  if (!vidPtr) return false;
  int count = 1;
  if (props) {
    // The first step must be the one that the plane set-up gives these properties (their own row
    // bytes, or the FourCC's when those are unset or smaller).
    const DWORD fcc = static_cast<DWORD>(props->fccType);
    if (vidPtr->cbVideoRowBytes[0] != FirstStep(fcc, props->nWidth, props->nRowBytes)) return false;
    if (IsNV12(fcc))
      count = 2;
    else if (FourCCIsPlanarYUV(fcc, false))
      count = 3;
  }
  for (int p = 0; p < count; ++p)
    if (!vidPtr->lpVideoPlanes[p] || !vidPtr->szVideoPlanes[p].cx || !vidPtr->szVideoPlanes[p].cy ||
        !vidPtr->cbVideoRowBytes[p])
      return false;
  return true;
}

namespace {
// Bytes spanned by the planes that FramePlanesSetup lays out for these properties.
ULONGLONG PlanesBytes(const VX_VID_PROPS& p) {
  const DWORD fcc = static_cast<DWORD>(p.fccType);
  const ULONGLONG h = static_cast<ULONGLONG>(Abs32(p.nHeight));
  const ULONGLONG s = static_cast<ULONGLONG>(Abs32(FirstStep(fcc, p.nWidth, p.nRowBytes)));
  if (IsQuarterChroma(fcc)) return h * s + 2 * (h / 2) * (s / 2);
  if (IsNV12(fcc)) return h * s + (h / 2) * s;
  if (IsHalfChroma(fcc)) return h * s + 2 * h * (s / 2);
  if (IsY444(fcc)) return 3 * h * s;
  return h * s;
}
}  // namespace

ULONGLONG VidPropsBufferSize(const VX_VID_PROPS* props) {
  if (!props) return 0;
  if (props->nRowBytes > 0 && props->nHeight != 0) return PlanesBytes(*props);
  VX_VID_PROPS p = *props;
  VidPropsRowBytesFix(&p, false, true);
  // The normalised record may round odd sizes down; the buffer still has to hold the planes that the
  // plane set-up lays out for the record as given.
  return std::max(PlanesBytes(p), PlanesBytes(*props));
}

ULONGLONG VidPropsVideoSize(const VX_VID_PROPS* props) { return props ? VidPropsBufferSize(props) : 0; }

bool VidPropsRowsWhole(const VX_VID_PROPS* props) {
  if (!props || props->nWidth <= 0 || props->nHeight == 0) return false;
  const DWORD fcc = static_cast<DWORD>(props->fccType);
  const bool planar = FourCCIsPlanarYUV(fcc, true);
  const INT bits = FourCCBitsPerPixel(fcc);
  if (FourCCIs10Bit(fcc) || (!planar && (bits <= 0 || bits % 8 != 0))) return false;
  QV_VID_PTR planes;
  FramePlanesSetup(&planes, props, nullptr, false);
  ULONGLONG bytes = 0;
  for (int p = 0; p < 4 && planes.cbVideoRowBytes[p]; ++p) {
    const LONG width = planes.szVideoPlanes[p].cx;
    // NV12's second plane holds both chroma samples of every pixel pair: whole pairs only.
    const LONG samples = planar ? width : width * (bits / 8);
    if (std::abs(planes.cbVideoRowBytes[p]) != samples) return false;
    const LONG subsampled = IsNV12(fcc) ? 2 : FourCCPlaneDivisors(fcc, p).first;
    if (planar && p > 0 && (IsNV12(fcc) ? props->nWidth % 2 : width * subsampled - props->nWidth) != 0) return false;
    bytes += static_cast<ULONGLONG>(samples) * static_cast<ULONGLONG>(std::abs(planes.szVideoPlanes[p].cy));
  }
  return bytes == VidPropsBufferSize(props);
}

ULONGLONG VidPtrSize(const QV_VID_PTR* _pVidPtr) {
  if (VX_ASSERT_AT(kSource, _pVidPtr) != 1) return 0;
  ULONGLONG total = 0;
  for (int p = 0; p < 4; ++p)
    total += static_cast<ULONGLONG>(Abs32(_pVidPtr->cbVideoRowBytes[p])) *
             static_cast<ULONGLONG>(Abs32(_pVidPtr->szVideoPlanes[p].cy));
  return total;
}

LPBYTE VidPtrBufferStart(const QV_VID_PTR* vidPtr, INT* step) {
  if (!vidPtr) return nullptr;
  LONGLONG start = vidPtr->lpVideoPlanes[0];
  const LONG s = vidPtr->cbVideoRowBytes[0];
  if (start && s < 0 && vidPtr->szVideoPlanes[0].cy > 0)
    start += static_cast<LONGLONG>(s) * (vidPtr->szVideoPlanes[0].cy - 1);
  if (step && s != 0) *step = Abs32(s);
  return Ptr(start);
}

void VidPtrCrop(QV_VID_PTR* out, DWORD fcc, const QV_VID_PTR* _vidPtr, INT left, INT top, INT right, INT bottom) {
  if (!out) return;
  if (VX_ASSERT_AT(kSource, Img_VidPtrValid(_vidPtr)) != 1) {
    std::memset(out, 0, sizeof(*out));
    return;
  }
  QV_VID_PTR vpRes = *_vidPtr;
  for (int i = 0; i < 4; ++i) {
    if (!vpRes.lpVideoPlanes[i]) continue;
    INT g, f;
    PlaneDivisors(fcc, i, &g, &f);
    vpRes.lpVideoPlanes[i] += static_cast<LONGLONG>(top / f) * vpRes.cbVideoRowBytes[i] + left / g;
    vpRes.szVideoPlanes[i].cx -= (left + right) / g;
    vpRes.szVideoPlanes[i].cy -= (top + bottom) / f;
    // A crop larger than the plane leaves an empty plane rather than a negative size.
    if (VX_ASSERT_AT(kSource, vpRes.szVideoPlanes[i].cy >= 0) != 1) vpRes.szVideoPlanes[i].cy = 0;
    if (vpRes.szVideoPlanes[i].cx < 0) vpRes.szVideoPlanes[i].cx = 0;
  }
  *out = vpRes;
}

void VidPtrToBottomUp(VX_VID_PROPS* out, const VX_VID_PROPS* _pVidProps, QV_VID_PTR* _pVideo) {
  if (VX_ASSERT_AT(kSource, _pVidProps && _pVideo && _pVideo->lpVideoPlanes[0]) != 1) {
    if (out && _pVidProps) *out = *_pVidProps;
    return;
  }
  if (!out) return;
  *out = *_pVidProps;
  const DWORD fcc = static_cast<DWORD>(_pVidProps->fccType);
  const LONG step = _pVideo->cbVideoRowBytes[0];
  if (!FourCCIsRGB(fcc) || fcc == static_cast<DWORD>(eQvCC_RGB8) || step >= 0) return;
  out->nHeight = Abs32(out->nHeight);
  out->nRowBytes = Abs32(out->nRowBytes);
  if (_pVideo->szVideoPlanes[0].cy > 0)
    _pVideo->lpVideoPlanes[0] += static_cast<LONGLONG>(step) * (_pVideo->szVideoPlanes[0].cy - 1);
  _pVideo->cbVideoRowBytes[0] = -step;
}

bool VidPtrCopy(const QV_VID_PTR* _vidPtrDest, const QV_VID_PTR* _vidPtrSrc, bool cached) {
  if (VX_ASSERT_AT(kSource, Img_VidPtrValid(_vidPtrDest) && Img_VidPtrValid(_vidPtrSrc)) != 1) return false;
  for (int n = 0; n < 4; ++n) {
    if (!_vidPtrSrc->lpVideoPlanes[n]) continue;
    if (VX_ASSERT_AT(kSource, _vidPtrDest->lpVideoPlanes[n]) != 1) return false;
    if (VX_ASSERT_TEXT_AT(kSource, Abs32(_vidPtrDest->szVideoPlanes[n].cy) == Abs32(_vidPtrSrc->szVideoPlanes[n].cy),
                          kSameHeightExpr) != 1)
      return false;
    VX_ASSERT_AT(kSource, _vidPtrDest->szVideoPlanes[n].cy > 0);
    const LONG ds = _vidPtrDest->cbVideoRowBytes[n], ss = _vidPtrSrc->cbVideoRowBytes[n];
    const size_t len = static_cast<size_t>(std::min(Abs32(ds), Abs32(ss)));
    LPBYTE d = Ptr(_vidPtrDest->lpVideoPlanes[n]);
    const BYTE* s = Ptr(_vidPtrSrc->lpVideoPlanes[n]);
    for (LONG row = 0; row < _vidPtrDest->szVideoPlanes[n].cy; ++row, d += ds, s += ss) {
      if (cached)
        std::memcpy(d, s, len);
      else
        memcpy_fast(d, s, len);
    }
  }
  return true;
}

LPWSTR VidPtrToStr(const QV_VID_PTR* vidPtr, LPWSTR text, size_t count) {
  if (!text || count == 0) return text;
  const size_t size = std::min<size_t>(count, 513);
  if (!vidPtr) {
    swprintf_s(text, size, u"QV_VID_PTR=NULL");
    return text;
  }
  const auto& v = *vidPtr;
  swprintf_s(text, size, u"%d(%d)x%d %I64X %d(%d)x%d %I64X %d(%d)x%d %I64X %d(%d)x%d %I64X",
             v.szVideoPlanes[0].cx, v.cbVideoRowBytes[0], v.szVideoPlanes[0].cy, v.lpVideoPlanes[0],
             v.szVideoPlanes[1].cx, v.cbVideoRowBytes[1], v.szVideoPlanes[1].cy, v.lpVideoPlanes[1],
             v.szVideoPlanes[2].cx, v.cbVideoRowBytes[2], v.szVideoPlanes[2].cy, v.lpVideoPlanes[2],
             v.szVideoPlanes[3].cx, v.cbVideoRowBytes[3], v.szVideoPlanes[3].cy, v.lpVideoPlanes[3]);
  return text;
}

void memcpy_fast(void* dst, const void* src, size_t bytes) {
  if (bytes < 128) {
    if (bytes) std::memcpy(dst, src, bytes);
    return;
  }
  auto* d = static_cast<BYTE*>(dst);
  const auto* s = static_cast<const BYTE*>(src);
  const size_t head = (16 - (reinterpret_cast<uintptr_t>(d) & 15)) & 15;
  std::memcpy(d, s, head);
  const size_t blocks = (bytes - head) / 16 * 16;
  StreamCopy16(d + head, s + head, blocks);
  std::memcpy(d + head + blocks, s + head + blocks, bytes - head - blocks);
}

bool MemCopyFast(void* dst, const void* src, size_t bytes) {
  memcpy_fast(dst, src, bytes);
  return true;
}

INT PlaneRowsCopy(const BYTE* src, INT srcStep, BYTE* dst, INT dstStep, INT cx, INT cy) {
  if (!src || !dst || cx <= 0 || cy <= 0 || Abs32(srcStep) < cx || Abs32(dstStep) < cx) return 0;
  for (INT row = 0; row < cy; ++row, src += srcStep, dst += dstStep) memcpy_fast(dst, src, static_cast<size_t>(cx));
  return 0;
}
INT PlaneRowsCopy1(const BYTE* src, INT srcStep, BYTE* dst, INT dstStep, INT cx, INT cy) {
  return PlaneRowsCopy(src, srcStep, dst, dstStep, cx, cy);
}
INT PlaneRowsCopy2(const BYTE* src, INT srcStep, BYTE* dst, INT dstStep, INT cx, INT cy) {
  return PlaneRowsCopy(src, srcStep, dst, dstStep, cx * 2, cy);
}
INT PlaneRowsCopy3(const BYTE* src, INT srcStep, BYTE* dst, INT dstStep, INT cx, INT cy) {
  return PlaneRowsCopy(src, srcStep, dst, dstStep, cx * 3, cy);
}
INT PlaneRowsCopy4(const BYTE* src, INT srcStep, BYTE* dst, INT dstStep, INT cx, INT cy) {
  return PlaneRowsCopy(src, srcStep, dst, dstStep, cx * 4, cy);
}

bool RectIsEmpty(const RECT* rect) { return !rect || rect->right == rect->left || rect->bottom == rect->top; }

INT RectOrder(RECT* rect, bool apply) {
  if (!rect) return 0;
  INT flags = 0;
  if (rect->right < rect->left) {
    flags |= 1;
    if (apply) std::swap(rect->left, rect->right);
  }
  if (rect->bottom < rect->top) {
    flags |= 2;
    if (apply) std::swap(rect->top, rect->bottom);
  }
  return flags;
}

void RectFlip(RECT* out, const RECT* rect, INT flags, bool autoFlags) {
  if (!out || !rect) return;
  RECT r = *rect;
  if (autoFlags) flags ^= RectOrder(&r, false);
  if (flags & 1) std::swap(r.left, r.right);
  if (flags & 2) std::swap(r.top, r.bottom);
  *out = r;
}

void RectClip(RECT* out, const RECT* rect, bool apply, INT width, INT height, const RECT* reference, INT* flags,
              bool clamp) {
  RECT r{0, 0, width, Abs32(height)};
  INT f = 0;
  if (!RectIsEmpty(rect)) {
    r = *rect;
    f = RectOrder(&r, apply);
  } else if (rect && !RectIsEmpty(reference)) {
    r = RECT{rect->left, rect->top, rect->right + Abs32(reference->right - reference->left),
             rect->bottom + Abs32(reference->bottom - reference->top)};
  }
  if (clamp) {
    r.left = std::max<LONG>(r.left, 0);
    r.top = std::max<LONG>(r.top, 0);
    if (width > 0) r.right = std::min<LONG>(r.right, width);
    if (height > 0) r.bottom = std::min<LONG>(r.bottom, height);
  }
  if (flags) *flags = f;
  if (out) *out = r;
}

namespace {
// Reads one signed number with base detection ("0x" hex, leading 0 octal); limited to 32 bits.
LONG ReadNumber(LPCWSTR& p) {
  bool negative = false;
  if (*p == u'-') {
    negative = true;
    ++p;
  }
  int base = 10;
  if (p[0] == u'0' && (p[1] == u'x' || p[1] == u'X') &&
      ((p[2] >= u'0' && p[2] <= u'9') || (p[2] >= u'a' && p[2] <= u'f') || (p[2] >= u'A' && p[2] <= u'F'))) {
    base = 16;
    p += 2;
  } else if (p[0] == u'0') {
    base = 8;
  }
  long long value = 0;
  for (;; ++p) {
    int digit;
    if (*p >= u'0' && *p <= u'9')
      digit = *p - u'0';
    else if (*p >= u'a' && *p <= u'f')
      digit = *p - u'a' + 10;
    else if (*p >= u'A' && *p <= u'F')
      digit = *p - u'A' + 10;
    else
      break;
    if (digit >= base) break;
    value = std::min<long long>(value * base + digit, 1LL << 32);
  }
  if (negative) value = -value;
  return static_cast<LONG>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}
inline bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
}  // namespace

HRESULT RectFromStr(LPCWSTR text, RECT* rect) {
  if (!text || !*text || !rect) return E_INVALIDARG;
  LONG n[4] = {};
  int count = 0;
  for (LPCWSTR p = text; *p;) {
    if (IsDigit(*p) || (*p == u'-' && IsDigit(p[1]))) {
      const LONG v = ReadNumber(p);
      if (count < 4) n[count] = v;
      ++count;
      if (*p == u'.')
        for (++p; IsDigit(*p); ++p) {
        }
    } else {
      ++p;
    }
  }
  switch (count) {
    case 0:
      return E_INVALIDARG;
    case 1:
      *rect = RECT{n[0], n[0], n[0], n[0]};
      break;
    case 2:
      *rect = RECT{n[0], n[1], n[0], n[1]};
      break;
    case 3:
      *rect = RECT{n[0], n[1], n[0], n[2]};
      break;
    default:
      *rect = RECT{n[0], n[1], n[2], n[3]};
      break;
  }
  return S_OK;
}

bool VidPropsFitRects(const VX_VID_PROPS* srcProps, const VX_VID_PROPS* dstProps, RECT* srcRect, RECT* dstRect) {
  if (!srcProps || !dstProps || !srcRect || !dstRect) return false;
  const LONG sw = srcProps->nWidth, sh = Abs32(srcProps->nHeight);
  const LONG tw = dstProps->nWidth, th = Abs32(dstProps->nHeight);
  const double spa = VidPropsPixelAspect(srcProps), tpa = VidPropsPixelAspect(dstProps);
  LONG mode = srcProps->eScaleType ? srcProps->eScaleType : dstProps->eScaleType;
  LONG factor = 1;
  if (mode == 0) {
    if (sw > 1099 && tw > 1279 && static_cast<LONGLONG>(Abs32(sw - tw)) * 10 <= tw && std::fabs(spa - tpa) < 0.01) {
      mode = eVxST_NoScale;
      factor = th / 2 == sh ? 2 : 1;
    } else {
      mode = eVxST_LetterBox;
      if (VidPropsAspect(srcProps) < VidPropsAspect(dstProps) && !(sh > th + 60)) mode = eVxST_Crop;
    }
  }

  RECT s = RectIsEmpty(srcRect) ? WholeRect(srcProps) : *srcRect;
  RECT t = RectIsEmpty(dstRect) ? WholeRect(dstProps) : *dstRect;
  const INT sf = RectOrder(&s, true), tf = RectOrder(&t, true);
  const LONG srw = s.right - s.left, srh = s.bottom - s.top, trw = t.right - t.left, trh = t.bottom - t.top;

  if (mode == eVxST_LetterBox || mode == eVxST_Crop) {
    auto ratio = [](double a, double b) { return std::fabs(b) < 0x1p-52 ? 0.0 : a / b; };
    const double L = ratio(trw * tpa, srw * spa), M = ratio(static_cast<double>(trh), static_cast<double>(srh));
    const double r = (L != 0 && M != 0) ? (mode == eVxST_Crop ? L / M : M / L) : 0.0;
    RECT& x = mode == eVxST_Crop ? s : t;
    // Without a ratio (an empty side) there is nothing to fit; a shrink never passes the middle, so the
    // rectangle is never turned over.
    if (r > 0 && r < 1) {
      const LONG p = std::min(Even(static_cast<LONG>(std::round((1 - r) * (x.right - x.left) * 0.5)) + 1),
                              (x.right - x.left) / 2);
      x.left += p;
      x.right -= p;
    } else if (r >= 1) {
      const LONG p = std::min(Even(static_cast<LONG>(std::round((1 - 1 / r) * (x.bottom - x.top) * 0.5)) + 1),
                              (x.bottom - x.top) / 2);
      x.top += p;
      x.bottom -= p;
    }
  } else if (mode == eVxST_NoScale) {
    const LONG w = std::min(srw, trw);
    const LONG hs = std::min(srh * factor, trh);
    const LONG ps = Even((srw - w) / 2 + 1), pt = Even((trw - w) / 2 + 1);
    // The source gives hs / factor lines (each shown factor times), so it is cropped by those.
    const LONG qs = Even((srh - hs / factor) / 2 + 1), qt = Even((trh - hs) / 2 + 1);
    s.left += ps;
    s.right -= ps;
    s.top += qs;
    s.bottom -= qs;
    t.left += pt;
    t.right -= pt;
    t.top += qt;
    t.bottom -= qt;
  }

  *srcRect = s;
  RectFlip(dstRect, &t, sf ^ tf, false);
  const bool identity = s.right - s.left == dstRect->right - dstRect->left &&
                        s.bottom - s.top == dstRect->bottom - dstRect->top && RectEqual(s, WholeRect(srcProps)) &&
                        RectEqual(*dstRect, WholeRect(dstProps)) && sw == tw && sh == th;
  return !identity;
}
