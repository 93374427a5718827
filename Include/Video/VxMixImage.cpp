// Mixing a prepared picture (already in the destination's pixel format) into a rectangle of the
// output picture with a global alpha and an optional 8-bit mask, and the coloured borders around a
// rectangle. Every row rule runs on a row kernel of Base/VxSimdRows or on the image layer.
#include <ipp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Base/VxFourCC.h"
#include "Base/VxPlanes.h"
#include "Base/VxSimdRows.h"
#include "Video/ImgResizer.h"
#include "Video/VxConverter.h"
#include "Video/VxConverterImpl.h"

using namespace VxConverterImpl;

namespace VxConverter {

namespace {

// ---- Weights and plane walks ----

// alpha x scale rounded half away from zero, limited to 0..scale.
INT AlphaWeight(double alpha, INT scale) {
  const double v = alpha * scale;
  const double r = v >= 0 ? std::floor(v + 0.5) : std::ceil(v - 0.5);
  return static_cast<INT>(std::clamp(r, 0.0, static_cast<double>(scale)));
}

// The rows of one plane of both pictures over the common area, with the mask rows that go with them.
struct PlaneRows {
  LPBYTE dst;
  INT dstStep;
  const BYTE* add;
  INT addStep;
  const BYTE* mask;  // null without a mask
  INT maskStep;
  INT bytes;  // bytes of a row
  INT rows;
  LPBYTE DstRow(INT y) const { return dst + static_cast<ptrdiff_t>(y) * dstStep; }
  const BYTE* AddRow(INT y) const { return add + static_cast<ptrdiff_t>(y) * addStep; }
  const BYTE* MaskRow(INT y) const { return mask + static_cast<ptrdiff_t>(y) * maskStep; }
};

// The row rules of the formats.
enum class eRowRule {
  Blend,              // ((256 - a) * dest + a * add) >> 8; a = 256 copies
  WeightedMask,       // w = (a * m) >> 8 a pixel, (w * add + (255 - w) * dest + 255) >> 8
  PackedPictureAlpha, // destination weight 256 - a * m, luma and chroma around their offsets
  PlanePictureAlpha,  // destination weight 255 - m around the plane's offset
  PlaneStraightMask,  // w = m * a255 / 256, (add * w + dest * (255 - w)) / 256 on the image layer
};

// Plain blend: the packed and chroma rules c + (((add - c) * a + (dest - c) * (256 - a)) >> 8) give
// the same bytes, since the weights sum to 256 and c * 256 leaves the floor of the shift unchanged.
void BlendRows(const PlaneRows& p, INT a) {
  for (INT y = 0; y < p.rows; ++y) {
    if (a >= 256)
      std::memcpy(p.DstRow(y), p.AddRow(y), static_cast<size_t>(p.bytes));
    else
      RowsBlend2(p.DstRow(y), p.DstRow(y), p.AddRow(y), p.bytes, static_cast<WORD>(256 - a), static_cast<WORD>(a));
  }
}

// One mask byte a pixel of `pixelBytes` bytes: the per-byte weights (a * m) >> 8.
void WeightedMaskRows(const PlaneRows& p, INT a, INT pixelBytes) {
  std::vector<BYTE> weights(static_cast<size_t>(p.bytes));
  const INT pixels = p.bytes / pixelBytes;
  for (INT y = 0; y < p.rows; ++y) {
    const BYTE* m = p.MaskRow(y);
    for (INT x = 0; x < pixels; ++x)
      std::memset(&weights[static_cast<size_t>(x) * pixelBytes], (a * m[x]) >> 8, static_cast<size_t>(pixelBytes));
    RowsBlendMask8(p.DstRow(y), p.AddRow(y), weights.data(), pixels * pixelBytes);
  }
}

// Packed 4:2:2 with the picture's own alpha: per pair, mask bytes of 255 count as 256; the luma
// destination weight is 256 - ((a * m) >> 8), the chroma one that of the pair's mean mask.
void PackedPictureAlphaRows(const PlaneRows& p, INT a, bool chromaFirst) {
  static const BYTE kChromaFirst[4] = {128, 16, 128, 16}, kLumaFirst[4] = {16, 128, 16, 128};
  std::vector<WORD> weights(static_cast<size_t>(p.bytes));
  const INT pairs = p.bytes / 4;
  const INT y0 = chromaFirst ? 1 : 0, y1 = chromaFirst ? 3 : 2, c0 = chromaFirst ? 0 : 1, c1 = chromaFirst ? 2 : 3;
  for (INT y = 0; y < p.rows; ++y) {
    const BYTE* m = p.MaskRow(y);
    for (INT k = 0; k < pairs; ++k) {
      const INT m0 = m[2 * k] == 255 ? 256 : m[2 * k], m1 = m[2 * k + 1] == 255 ? 256 : m[2 * k + 1];
      WORD* w = &weights[static_cast<size_t>(4) * k];
      w[y0] = static_cast<WORD>(256 - ((a * m0) >> 8));
      w[y1] = static_cast<WORD>(256 - ((a * m1) >> 8));
      w[c0] = w[c1] = static_cast<WORD>(256 - ((a * ((m0 + m1) >> 1)) >> 8));
    }
    RowsBlendAroundOffset(p.DstRow(y), p.AddRow(y), weights.data(), 4 * pairs, static_cast<WORD>(a), 0,
                          chromaFirst ? kChromaFirst : kLumaFirst);
  }
}

// A plane with the picture's own alpha: ((a * (add - o) + (255 - m) * (dest - o) + 255) >> 8) + o,
// clamped; the destination weight is not reduced by alpha. With o = 128 this equals the chroma rule
// in saturating 16-bit arithmetic, whose saturation only ever reaches values the clamp gives anyway.
void PlanePictureAlphaRows(const PlaneRows& p, INT a, BYTE offset) {
  const BYTE offsets[4] = {offset, offset, offset, offset};
  std::vector<WORD> weights(static_cast<size_t>(p.bytes));
  for (INT y = 0; y < p.rows; ++y) {
    const BYTE* m = p.MaskRow(y);
    for (INT x = 0; x < p.bytes; ++x) weights[x] = static_cast<WORD>(255 - m[x]);
    RowsBlendAroundOffset(p.DstRow(y), p.AddRow(y), weights.data(), p.bytes, static_cast<WORD>(a), 255, offsets);
  }
}

// The straight mask of a plane with the image layer's vector functions, in chunks of stack rows.
bool PlaneStraightMaskRows(const PlaneRows& p, INT a255) {
  constexpr INT kChunk = 1024;
  alignas(32) Ipp8u w[kChunk];
  alignas(32) Ipp16u sum[kChunk], part[kChunk];
  for (INT y = 0; y < p.rows; ++y) {
    LPBYTE d = p.DstRow(y);
    const BYTE *s = p.AddRow(y), *m = p.MaskRow(y);
    for (INT x0 = 0; x0 < p.bytes; x0 += kChunk) {
      const INT n = std::min(kChunk, p.bytes - x0);
      if (a255 < 255) {
        if (ippsMulC_8u_Sfs(m + x0, static_cast<Ipp8u>(a255), w, n, 8) < 0) return false;
      } else {
        std::memcpy(w, m + x0, static_cast<size_t>(n));
      }
      for (INT x = 0; x < n; ++x) {
        sum[x] = static_cast<Ipp16u>(s[x0 + x] * w[x]);
        part[x] = static_cast<Ipp16u>(d[x0 + x] * (255 - w[x]));
      }
      if (ippsAdd_16u_ISfs(part, sum, n, 8) < 0) return false;
      for (INT x = 0; x < n; ++x) d[x0 + x] = static_cast<BYTE>(std::min<Ipp16u>(sum[x], 255));
    }
  }
  return true;
}

bool RunRule(eRowRule rule, const PlaneRows& p, INT a256, INT a255, INT pixelBytes, DWORD fcc, BYTE offset) {
  if (p.bytes <= 0 || p.rows <= 0) return true;
  switch (rule) {
    case eRowRule::Blend:
      BlendRows(p, a256);
      return true;
    case eRowRule::WeightedMask:
      WeightedMaskRows(p, a256, pixelBytes);
      return true;
    case eRowRule::PackedPictureAlpha:
      PackedPictureAlphaRows(p, a256, fcc == kUYVY || fcc == kHDYC);
      return true;
    case eRowRule::PlanePictureAlpha:
      PlanePictureAlphaRows(p, a256, offset);
      return true;
    case eRowRule::PlaneStraightMask:
      return PlaneStraightMaskRows(p, a255);
  }
  return true;
}

// A 32-byte aligned heap block for the temporaries of one call.
struct AlignedBuffer {
  std::unique_ptr<BYTE[]> raw;
  LPBYTE data = nullptr;
  explicit AlignedBuffer(size_t bytes) : raw(new BYTE[bytes + 32]()) {
    data = raw.get() + ((32 - reinterpret_cast<uintptr_t>(raw.get()) % 32) % 32);
  }
};

// ---- Formats ----

bool IsPlanarFamily(DWORD fcc) { return fcc == kI420 || fcc == kYV12 || fcc == kNV12 || fcc == kI422 || fcc == kYV16; }

// The displayed top row first: a bottom-up RGB side (not RGB8) still in memory order is read from its
// last row with the step negated, so that rows of both pictures correspond however each is stored.
QV_VID_PTR DisplayOrder(const QV_VID_PTR& vp, const VX_VID_PROPS& props) {
  QV_VID_PTR out = vp;
  const DWORD fcc = Fcc(props.fccType);
  if (IsRGB(fcc) && fcc != kRGB8 && props.nHeight > 0 && out.cbVideoRowBytes[0] > 0) TopRowFirst(&out);
  return out;
}

// The chroma planes' mask: the one given, else the mask plane resized to the chroma size.
const BYTE* ChromaMask(const BYTE* mask, INT maskPitch, const BYTE* chromaMask, IppiSize luma, IppiSize chroma,
                       std::unique_ptr<AlignedBuffer>& holder, INT* pitch) {
  *pitch = maskPitch;
  if (chromaMask) return chromaMask;
  const INT step = (chroma.width + 31) / 32 * 32;
  holder = std::make_unique<AlignedBuffer>(static_cast<size_t>(step) * chroma.height);
  CImgResizer resizer;
  if (resizer.Setup(luma, chroma, ippLinear, 1) < 0 || resizer.Run(mask, maskPitch, holder->data, step) < 0)
    return nullptr;
  *pitch = step;
  return holder->data;
}

struct MixJob {
  QV_VID_PTR dst, add;
  DWORD fcc;
  INT width, height;  // the common size
  bool pictureAlpha;
  const BYTE* mask;
  const BYTE* chromaMask;
  INT maskPitch;
  INT a256, a255;
  INT argbMode;
};

PlaneRows Rows(const MixJob& j, INT plane, INT bytes, INT rows, const BYTE* mask, INT maskStep) {
  return {Ptr(j.dst.lpVideoPlanes[plane]), j.dst.cbVideoRowBytes[plane], Ptr(j.add.lpVideoPlanes[plane]),
          j.add.cbVideoRowBytes[plane], mask, maskStep, bytes, rows};
}

// Packed 4:2:2, RGB and RGB8: one plane.
HRESULT MixSinglePlane(const MixJob& j) {
  const bool packed = IsPackedYUV(j.fcc);
  const INT pixelBytes = packed ? 2 : j.fcc == kRGB24 ? 3 : j.fcc == kRGB8 ? 1 : 4;
  const PlaneRows p = Rows(j, 0, j.width * pixelBytes, j.height, j.mask, j.maskPitch);
  eRowRule rule = eRowRule::Blend;
  if (j.mask) {
    if (packed)
      rule = j.pictureAlpha ? eRowRule::PackedPictureAlpha : eRowRule::WeightedMask;
    else if (j.fcc == kRGB8)
      rule = j.pictureAlpha ? eRowRule::PlanePictureAlpha : eRowRule::PlaneStraightMask;
    else
      rule = eRowRule::WeightedMask;  // RGB: the mask weighs the added bytes as well
  }
  return RunRule(rule, p, j.a256, j.a255, pixelBytes, j.fcc, 16) ? S_OK : E_FAIL;
}

// Planar 4:2:0 and 4:2:2 (NV12's chroma interleaved in one plane).
HRESULT MixPlanar(const MixJob& j) {
  const bool nv12 = j.fcc == kNV12;
  const INT hd = 2, vd = j.fcc == kI420 || j.fcc == kYV12 || nv12 ? 2 : 1;
  const IppiSize luma{j.width, j.height}, chroma{j.width / hd, j.height / vd};
  const eRowRule lumaRule = !j.mask ? eRowRule::Blend
                            : j.pictureAlpha ? eRowRule::PlanePictureAlpha
                                             : eRowRule::PlaneStraightMask;
  if (!RunRule(lumaRule, Rows(j, 0, j.width, j.height, j.mask, j.maskPitch), j.a256, j.a255, 1, j.fcc, 16))
    return E_FAIL;
  std::unique_ptr<AlignedBuffer> resized;
  const BYTE* cmask = nullptr;
  INT cpitch = 0;
  if (j.mask) {
    // NV12's interleaved plane takes one mask byte per byte: the mask at the plane's byte width.
    const IppiSize size = nv12 ? IppiSize{2 * chroma.width, chroma.height} : chroma;
    cmask = ChromaMask(j.mask, j.maskPitch, j.chromaMask, luma, size, resized, &cpitch);
    if (!cmask) return E_FAIL;
  }
  const INT bytes = nv12 ? 2 * chroma.width : chroma.width;
  for (INT plane = 1; plane <= (nv12 ? 1 : 2); ++plane) {
    const PlaneRows p = Rows(j, plane, bytes, chroma.height, cmask, cpitch);
    if (!RunRule(lumaRule, p, j.a256, j.a255, 1, j.fcc, 128)) return E_FAIL;
  }
  return S_OK;
}

// ARGB32 on the image layer's composition.
HRESULT MixArgb(const MixJob& j) {
  const IppiSize roi{j.width, j.height};
  const Ipp8u* src = Ptr(j.add.lpVideoPlanes[0]);
  INT srcStep = j.add.cbVideoRowBytes[0];
  LPBYTE dst = Ptr(j.dst.lpVideoPlanes[0]);
  const INT dstStep = j.dst.cbVideoRowBytes[0];
  const INT tempStep = 4 * j.width;
  std::unique_ptr<AlignedBuffer> masked, scaled;
  if (j.mask) {
    masked = std::make_unique<AlignedBuffer>(static_cast<size_t>(tempStep) * j.height);
    if (ippiCopy_8u_C4MR(src, srcStep, masked->data, tempStep, roi, j.mask, j.maskPitch) < 0) return E_FAIL;
    src = masked->data, srcStep = tempStep;
  }
  IppStatus status = ippStsNoErr;
  if (j.argbMode == eVxMA_Blend) {
    if (j.a255 == 0) return S_OK;
    if (j.a255 == 255) return PlaneRowsCopy(src, srcStep, dst, dstStep, tempStep, j.height) == 0 ? S_OK : E_FAIL;
    status = ippiAlphaCompC_8u_C4R(src, srcStep, static_cast<Ipp8u>(j.a255), dst, dstStep,
                                   static_cast<Ipp8u>(255 - j.a255), dst, dstStep, roi, ippAlphaPlus);
    return status < 0 ? E_FAIL : S_OK;
  }
  if (j.a255 < 255) {
    scaled = std::make_unique<AlignedBuffer>(static_cast<size_t>(tempStep) * j.height);
    const Ipp8u level[4] = {Ipp8u(j.a255), Ipp8u(j.a255), Ipp8u(j.a255), Ipp8u(j.a255)};
    if (ippiMulC_8u_C4RSfs(src, srcStep, level, scaled->data, tempStep, roi, 8) < 0) return E_FAIL;
    src = scaled->data, srcStep = tempStep;
  }
  status = ippiAlphaComp_8u_AC4R(src, srcStep, dst, dstStep, dst, dstStep, roi,
                                 j.argbMode == eVxMA_Over ? ippAlphaOver : ippAlphaOverPremul);
  return status < 0 ? E_FAIL : S_OK;
}

// Moves the planes of a picture (and nothing else) to column x and row y of plane 0.
void PlanesOffset(QV_VID_PTR* vp, DWORD fcc, INT x, INT y) {
  const bool planar = IsPlanarFamily(fcc);
  for (int i = 0; i < 4; ++i) {
    if (!vp->lpVideoPlanes[i]) continue;
    const auto [hd, vd] = planar && i > 0 ? FourCCPlaneDivisors(fcc, i) : std::pair<INT, INT>{1, 1};
    const INT bytes = planar ? (fcc == kNV12 && i == 1 ? 2 : 1) : std::max(1, FourCCBitsPerPixel(fcc) / 8);
    const INT cols = fcc == kNV12 && i == 1 ? x / 2 : x / hd;
    vp->lpVideoPlanes[i] += static_cast<LONGLONG>(bytes) * cols + static_cast<LONGLONG>(vp->cbVideoRowBytes[i]) * (y / vd);
  }
}

// Rounding of border geometry on subsampled pictures: a left or top edge away from zero to even, a
// right or bottom edge toward zero to even, a width's magnitude up to even.
LONG EvenAway(LONG v) { return v >= 0 ? (v + 1) / 2 * 2 : -((-v + 1) / 2 * 2); }
LONG EvenToward(LONG v) { return v / 2 * 2; }

}  // namespace

VX_VID_PROPS MaskPlaneProps(const VX_VID_PROPS* picture) {
  VX_VID_PROPS out{};
  if (!picture) return out;
  out.eVideoFormat = eVxVF_Custom;
  out.fccType = eQvCC_RGB8;
  out.nWidth = IsRGB(Fcc(picture->fccType)) ? picture->nWidth : (picture->nWidth + 1) & ~1;
  out.nHeight = -std::abs(picture->nHeight);
  out.nRowBytes = (out.nWidth + 7) / 8 * 8;
  out.eInterlace = eVxI_Progressive;
  return out;
}

HRESULT MixImage_Mask8(const QV_VID_PTR* dest, const VX_VID_PROPS* propsDest, const QV_VID_PTR* add,
                       const VX_VID_PROPS* propsAdd, bool pictureAlpha, const BYTE* mask, const BYTE* chromaMask,
                       INT maskPitch, double alpha, INT argbMode) {
  if (!VX_CONV_ASSERT(Img_VidPtrValid(dest) && Img_VidPtrValid(add) && propsDest && propsAdd,
                      "Img_VidPtrValid(_pDest) && Img_VidPtrValid(_pAdd) && _pVidDest && _pVidAdd"))
    return E_POINTER;
  if (!VX_CONV_ASSERT(FourCCSameFamily(Fcc(propsAdd->fccType), Fcc(propsDest->fccType)),
                      "IsSameFCC( _pVidAdd->fccType, _pVidDest->fccType )"))
    return E_INVALIDARG;
  MixJob j{};
  j.fcc = Fcc(propsAdd->fccType);
  j.a256 = AlphaWeight(alpha, 256);
  j.a255 = AlphaWeight(alpha, 255);
  j.width = std::min(propsDest->nWidth, propsAdd->nWidth);
  j.height = std::min(std::abs(propsDest->nHeight), std::abs(propsAdd->nHeight));
  if (j.width <= 0 || j.height <= 0) return S_FALSE;
  j.dst = DisplayOrder(*dest, *propsDest);
  j.add = DisplayOrder(*add, *propsAdd);
  if (!IsRGB(j.fcc)) j.width &= ~1;
  j.pictureAlpha = pictureAlpha;
  j.mask = mask;
  j.chromaMask = mask ? chromaMask : nullptr;
  j.maskPitch = maskPitch > 0 ? maskPitch : MaskPlaneProps(propsAdd).nRowBytes;
  j.argbMode = argbMode;
  if (IsPackedYUV(j.fcc) || j.fcc == kRGB24 || j.fcc == kRGB32 || j.fcc == kRGB8) return MixSinglePlane(j);
  if (IsPlanarFamily(j.fcc)) return MixPlanar(j);
  if (j.fcc == kARGB32) return MixArgb(j);
  VX_CONV_FAIL("!\"MixImage_Mask8- UNSUPPORTED FCC\"");
  return E_INVALIDARG;
}

HRESULT MixImageRect(const QV_VID_PTR* dest, const VX_VID_PROPS* propsDest, const RECT& rect, const QV_VID_PTR* add,
                     const VX_VID_PROPS* propsAdd, bool pictureAlpha, const QV_VID_PTR* mask,
                     const QV_VID_PTR* chromaMask, double alpha, INT argbMode) {
  if (!VX_CONV_ASSERT(propsDest && propsAdd && Img_VidPtrValid(dest) && Img_VidPtrValid(add),
                      "_pVidDest && _pVidAdd && Img_VidPtrValid(_pMixDest) && Img_VidPtrValid(_pMixAdd)"))
    return E_POINTER;
  QV_VID_PTR d = *dest;
  const VX_VID_PROPS cropped = VidPropsCrop(propsDest, &rect, &d);
  // Where the rectangle was limited at its left or top edge, the added picture is entered as far in.
  const DWORD fcc = Fcc(propsAdd->fccType);
  INT x = std::max<LONG>(0, -rect.left), y = std::max<LONG>(0, -rect.top);
  if (!IsRGB(fcc)) x &= ~1;  // whole pairs keep the chroma order
  QV_VID_PTR a = DisplayOrder(*add, *propsAdd);
  PlanesOffset(&a, fcc, x, y);
  VX_VID_PROPS addProps = *propsAdd;
  addProps.nWidth = std::max<LONG>(0, propsAdd->nWidth - x);
  const LONG rows = std::max<LONG>(0, std::abs(propsAdd->nHeight) - y);
  addProps.nHeight = propsAdd->nHeight < 0 ? -rows : rows;
  const BYTE* m = nullptr;
  const BYTE* cm = nullptr;
  INT pitch = 0;
  if (mask && Img_VidPtrValid(mask)) {
    pitch = mask->cbVideoRowBytes[0];
    m = Ptr(mask->lpVideoPlanes[0]) + static_cast<ptrdiff_t>(y) * pitch + x;
    if (chromaMask && Img_VidPtrValid(chromaMask)) {
      const auto [hd, vd] = FourCCPlaneDivisors(fcc, 1);
      cm = Ptr(chromaMask->lpVideoPlanes[0]) + static_cast<ptrdiff_t>(y / vd) * chromaMask->cbVideoRowBytes[0] + x / hd;
    }
  }
  return MixImage_Mask8(&d, &cropped, &a, &addProps, pictureAlpha, m, cm, pitch, alpha, argbMode);
}

HRESULT MixImageBuf(const QV_VID_PTR* dest, const VX_VID_PROPS* propsDest, const RECT& rect, LPBYTE add,
                    const VX_VID_PROPS* propsAdd, bool pictureAlpha, LPBYTE mask, double alpha) {
  QV_VID_PTR addPtr{}, maskPtr{};
  if (propsAdd) FramePlanesSetup(&addPtr, propsAdd, add, false);
  if (propsAdd && mask) {
    const VX_VID_PROPS maskProps = MaskPlaneProps(propsAdd);
    FramePlanesSetup(&maskPtr, &maskProps, mask, false);
  }
  return MixImageRect(dest, propsDest, rect, &addPtr, propsAdd, pictureAlpha, mask ? &maskPtr : nullptr, nullptr,
                      alpha, eVxMA_OverPremul);
}

namespace {

// One side of a border: the strip's extent across the side and along it.
struct Strip {
  LONG from, to;          // across the side
  LONG alongFrom, alongTo;
};

// The strip of a side at `edge` across an extent of `limit`: a positive width outward (toward lower
// values when `lowSide`), a negative one inward from the edge, or from the opposite edge moved back
// by the element size when the edge lies outside the picture.
std::pair<LONG, LONG> Across(LONG edge, LONG opposite, LONG width, bool lowSide, LONG limit, LONG elementSize) {
  LONG from, to;
  if (width > 0) {
    from = lowSide ? edge - width : edge;
    to = lowSide ? edge : edge + width;
  } else {
    const LONG base = edge < 0 || edge > limit ? (lowSide ? opposite - elementSize : opposite + elementSize) : edge;
    from = lowSide ? base : base + width;
    to = lowSide ? base - width : base;
  }
  return {std::clamp<LONG>(from, 0, limit), std::clamp<LONG>(to, 0, limit)};
}

}  // namespace

HRESULT DrawBorders(const VX_VID_PROPS* props, const QV_VID_PTR* planes, double elementWidth, double elementHeight,
                    const RECT& rectIn, double alpha, const INT* widthsIn, const DWORD* colours) {
  if (!VX_CONV_ASSERT(colours && widthsIn && Img_VidPtrValid(planes) && props,
                      "_pdwColor && _pnWidth && Img_VidPtrValid(_pInput)"))
    return E_INVALIDARG;
  if (!VX_CONV_ASSERT(props->fccType != eQvCC_NV12, "_pVidPrps->fccType != eQvCC_NV12")) return E_NOTIMPL;
  RECT r = rectIn;
  LONG w[4] = {widthsIn[0], widthsIn[1], widthsIn[2], widthsIn[3]};  // left, top, right, bottom
  const bool subsampled = !IsRGB(Fcc(props->fccType)), interlaced = FieldOrder(props) != 0;
  if (subsampled) r.left = EvenAway(r.left), r.right = EvenToward(r.right);
  if (interlaced) r.top = EvenAway(r.top), r.bottom = EvenToward(r.bottom);
  if (subsampled || interlaced)
    for (LONG& v : w) v = EvenAway(v);
  const LONG W = props->nWidth, H = std::abs(props->nHeight);
  const LONG sw = std::lround(elementWidth * W), sh = std::lround(elementHeight * H);
  auto ext = [&](LONG v) { return v >= 0 ? v : 0; };  // a strip is lengthened by a next width not negative
  const auto [l0, l1] = Across(r.left, r.right, w[0], true, W, sw);
  const auto [t0, t1] = Across(r.top, r.bottom, w[1], true, H, sh);
  const auto [r0, r1] = Across(r.right, r.left, w[2], false, W, sw);
  const auto [b0, b1] = Across(r.bottom, r.top, w[3], false, H, sh);
  // Rectangles (left, top, right, bottom) in drawing order: left, top, right, bottom.
  const RECT strips[4] = {
      {l0, w[0] > 0 ? r.top - ext(w[1]) : r.top, l1, r.bottom},
      {r.left, t0, w[1] > 0 ? r.right + ext(w[2]) : r.right, t1},
      {r0, r.top, r1, w[2] > 0 ? r.bottom + ext(w[3]) : r.bottom},
      {w[3] > 0 ? r.left - ext(w[0]) : r.left, b0, r.right, b1},
  };
  for (int side = 0; side < 4; ++side) {
    if (w[side] == 0) continue;
    RECT s = strips[side];
    s.left = std::clamp<LONG>(s.left, 0, W), s.right = std::clamp<LONG>(s.right, 0, W);
    s.top = std::clamp<LONG>(s.top, 0, H), s.bottom = std::clamp<LONG>(s.bottom, 0, H);
    if (s.right <= s.left || s.bottom <= s.top) continue;
    QV_VID_PTR vp = *planes;
    const VX_VID_PROPS part = VidPropsCrop(props, &s, &vp);
    if (part.nWidth <= 0 || part.nHeight == 0) continue;
    // A cropped bottom-up picture is described from its top row upward; a fill takes it in memory order.
    if (vp.cbVideoRowBytes[0] < 0) {
      vp.lpVideoPlanes[0] += static_cast<LONGLONG>(std::abs(vp.szVideoPlanes[0].cy) - 1) * vp.cbVideoRowBytes[0];
      vp.cbVideoRowBytes[0] = -vp.cbVideoRowBytes[0];
    }
    const HRESULT hr = ColorFill(&part, &vp, static_cast<INT>(colours[side]), alpha);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

}  // namespace VxConverter
