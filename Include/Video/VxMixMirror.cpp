// Mixing one picture onto another with a level, and mirroring or flipping a picture in place, on
// the image library's plane primitives.
#include <ipp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Base/VxVideoFormat.h"
#include "Video/VxConverter.h"
#include "Video/VxConverterImpl.h"
#include "dshow/errors.h"

using namespace VxConverterImpl;

namespace VxConverter {

namespace {

// ---- Mix ----

// The integer weight of the added picture: round(level x 128), half away from zero, in 0..128.
INT MixWeight(double level) {
  const double v = level * 128.0;
  const double r = v >= 0 ? std::floor(v + 0.5) : std::ceil(v - 0.5);
  return static_cast<INT>(std::clamp(r, 0.0, 128.0));
}

bool PropsUsable(const VX_VID_PROPS& p) {
  if (p.eVideoFormat == eVxVF_Disabled) return false;
  if (p.eVideoFormat > 0 && VideoFormatRow(p.eVideoFormat)) return true;
  return p.nWidth > 0 && p.nHeight != 0 && p.fccType != 0;
}

// FourCCs that mix alike.
DWORD MixClass(DWORD fcc) {
  if (fcc == kHDYC) return kUYVY;
  if (fcc == kRGB32) return kARGB32;
  return fcc;
}

// One block of bytes of both pictures: `bytes` a row over `rows` rows.
struct Block {
  LPBYTE dst;
  INT dstStep;
  const BYTE* add;
  INT addStep;
  INT bytes, rows;
};

// The added block scaled by H / 128 into `scratch` (rows of `bytes`); returns its start.
LPBYTE ScaledCopy(const Block& b, INT h, CBLOBHolder<CHeapAlloc>& scratch) {
  const ULONGLONG need = static_cast<ULONGLONG>(b.bytes) * b.rows;
  if (need > 0xFFFFFFF0ull) return nullptr;
  if (scratch.Capacity() < need && FAILED(scratch.SizeSet(static_cast<DWORD>(need)))) return nullptr;
  LPBYTE s = scratch.Data();
  ippiCopy_8u_C1R(b.add, b.addStep, s, b.bytes, {b.bytes, b.rows});
  ippiMulC_8u_C1IRSfs(static_cast<Ipp8u>(h), s, b.bytes, {b.bytes, b.rows}, 7);
  return s;
}

// destination = min(round(destination x K / 128) + round(added x H / 128), 255); at K = 0 a copy.
HRESULT MixBlock(const Block& b, INT h, CBLOBHolder<CHeapAlloc>& scratch) {
  if (b.bytes <= 0 || b.rows <= 0) return S_OK;
  const IppiSize roi{b.bytes, b.rows};
  if (h >= 128) {
    ippiCopy_8u_C1R(b.add, b.addStep, b.dst, b.dstStep, roi);
    return S_OK;
  }
  ippiMulC_8u_C1IRSfs(static_cast<Ipp8u>(128 - h), b.dst, b.dstStep, roi, 7);
  const LPBYTE s = ScaledCopy(b, h, scratch);
  if (!s) return E_OUTOFMEMORY;
  ippiAdd_8u_C1IRSfs(s, b.bytes, b.dst, b.dstStep, roi, 0);
  return S_OK;
}

// The added ARGB32 picture (scaled by H / 128 below level 1) laid over the destination.
HRESULT ComposeBlock(const Block& b, INT h, CBLOBHolder<CHeapAlloc>& scratch, bool copyDest) {
  if (b.bytes <= 0 || b.rows <= 0) return S_OK;
  const IppiSize roi{b.bytes / 4, b.rows};
  const BYTE* over = b.add;
  INT overStep = b.addStep;
  if (h < 128) {
    over = ScaledCopy(b, h, scratch);
    if (!over) return E_OUTOFMEMORY;
    overStep = b.bytes;
    ippiAlphaComp_8u_AC4R(over, overStep, b.dst, b.dstStep, b.dst, b.dstStep, roi, ippAlphaOverPremul);
    return S_OK;
  }
  if (!copyDest) {
    ippiAlphaComp_8u_AC4R(over, overStep, b.dst, b.dstStep, b.dst, b.dstStep, roi, ippAlphaOverPremul);
    return S_OK;
  }
  // The destination goes to the holder first, so that the composition reads and writes apart.
  const ULONGLONG need = static_cast<ULONGLONG>(b.bytes) * b.rows;
  if (need > 0xFFFFFFF0ull || (scratch.Capacity() < need && FAILED(scratch.SizeSet(static_cast<DWORD>(need)))))
    return E_OUTOFMEMORY;
  ippiCopy_8u_C1R(b.dst, b.dstStep, scratch.Data(), b.bytes, {b.bytes, b.rows});
  ippiAlphaComp_8u_AC4R(over, overStep, scratch.Data(), b.bytes, b.dst, b.dstStep, roi, ippAlphaOverPremul);
  return S_OK;
}

Block PlaneBlock(const QV_VID_PTR& dst, const QV_VID_PTR& add, int plane, INT bytesOfWidth, INT rows) {
  return Block{Ptr(dst.lpVideoPlanes[plane]), dst.cbVideoRowBytes[plane], Ptr(add.lpVideoPlanes[plane]),
               add.cbVideoRowBytes[plane], bytesOfWidth, rows};
}

HRESULT MixPlanes(const QV_VID_PTR& dst, const QV_VID_PTR& add, INT h, CBLOBHolder<CHeapAlloc>& scratch) {
  for (int p = 0; p < 4; ++p) {
    if (!dst.lpVideoPlanes[p] || !add.lpVideoPlanes[p]) continue;
    const INT w = std::min(dst.szVideoPlanes[p].cx, add.szVideoPlanes[p].cx);
    const INT rows = std::min(std::abs(dst.szVideoPlanes[p].cy), std::abs(add.szVideoPlanes[p].cy));
    if (const HRESULT hr = MixBlock(PlaneBlock(dst, add, p, w, rows), h, scratch); FAILED(hr)) return hr;
  }
  return S_OK;
}

// ---- Mirror ----

IppiAxis AxisOf(INT mode) { return mode == 1 ? ippAxsVertical : mode == 2 ? ippAxsHorizontal : ippAxsBoth; }
bool MirrorsColumns(INT mode) { return mode != 2; }
bool FlipsRows(INT mode) { return mode != 1; }

// Every unit of 4 bytes has its two luma bytes exchanged, so that each pixel pair is reversed too.
void SwapLumaPairs(LPBYTE base, INT step, INT units, INT rows, int first) {
  for (INT y = 0; y < rows; ++y) {
    LPBYTE r = base + static_cast<ptrdiff_t>(y) * step;
    for (INT u = 0; u < units; ++u) std::swap(r[4 * u + first], r[4 * u + first + 2]);
  }
}

// Rows 1..rows-1 move one row up; the last row keeps its old content.
void ShiftRowsUp(LPBYTE base, INT step, INT bytes, INT rows) {
  for (INT y = 1; y < rows; ++y)
    std::memmove(base + static_cast<ptrdiff_t>(y - 1) * step, base + static_cast<ptrdiff_t>(y) * step,
                 static_cast<size_t>(bytes));
}

bool MirrorPropsUsable(const VX_VID_PROPS& p) {
  if (p.eVideoFormat == eVxVF_Disabled) return false;
  if (p.eVideoFormat > 0) return true;
  return p.nWidth > 0 && p.nHeight != 0 && p.fccType != 0;
}

}  // namespace

HRESULT Mix(const QV_VID_PTR* dest, VX_VID_PROPS* propsDest, const QV_VID_PTR* add, const VX_VID_PROPS* propsAdd,
            double level, CBLOBHolder<CHeapAlloc>* holder) {
  if (!VX_CONV_ASSERT(propsDest && propsAdd && dest && PlaneValid(*dest, 0) && add && PlaneValid(*add, 0),
                      "_pVidDest && _pVidAdd && Img_VidPtrValid(_pMixDest) && Img_VidPtrValid(_pMixAdd)"))
    return E_POINTER;
  if (Fcc(propsAdd->fccType) == kARGB32 && Fcc(propsDest->fccType) == kRGB32) propsDest->fccType = eQvCC_ARGB32;
  const DWORD fcc = Fcc(propsDest->fccType);
  VX_CONV_ASSERT(!Is10Bit(fcc) && fcc == Fcc(propsAdd->fccType),
                 "!Is10Bit( _pVidDest->fccType ) && _pVidDest->fccType == _pVidAdd->fccType");
  if (Is10Bit(fcc)) return VFW_E_TYPE_NOT_ACCEPTED;
  if (MixClass(fcc) != MixClass(Fcc(propsAdd->fccType)) || !PropsUsable(*propsDest) || !PropsUsable(*propsAdd))
    return VFW_E_INVALIDMEDIATYPE;
  const INT h = MixWeight(level);
  const INT width = std::min(propsDest->nWidth, propsAdd->nWidth);
  const INT rows = std::min(std::abs(propsDest->nHeight), std::abs(propsAdd->nHeight));
  // The scaled copy of the added picture goes to the holder, or to a block of this call: the
  // caller's added picture is never written.
  CBLOBHolder<CHeapAlloc> local;
  CBLOBHolder<CHeapAlloc>& scratch = holder ? *holder : local;
  switch (fcc) {
    case kI420:
    case kYV12:
    case kI422:
    case kYV16:
      return MixPlanes(*dest, *add, h, scratch);
    case kYUY2:
    case kHDYC:
    case kYVYU:
    case kUYVY:
      return MixBlock(PlaneBlock(*dest, *add, 0, (width / 2) * 4, rows), h, scratch);
    case kRGB24:
      return MixBlock(PlaneBlock(*dest, *add, 0, width * 3, rows), h, scratch);
    case kRGB32:
      return MixBlock(PlaneBlock(*dest, *add, 0, width * 4, rows), h, scratch);
    case kARGB32:
      return ComposeBlock(PlaneBlock(*dest, *add, 0, width * 4, rows), h, scratch, holder != nullptr);
    default:
      return S_OK;
  }
}

HRESULT MirrorFrame(const QV_VID_PTR* vidPtr, const VX_VID_PROPS* props, INT mode) {
  if (!VX_CONV_ASSERT(vidPtr && PlaneValid(*vidPtr, 0) && props, "Img_VidPtrValid(_pInput) && _pVidPropsIn"))
    return E_INVALIDARG;
  if (!MirrorPropsUsable(*props)) return E_INVALIDARG;
  const DWORD fcc = Fcc(props->fccType);
  const IppiAxis axis = AxisOf(mode);
  const INT width = props->nWidth, rows = std::abs(props->nHeight);
  const LPBYTE base = Ptr(vidPtr->lpVideoPlanes[0]);
  const INT step = vidPtr->cbVideoRowBytes[0];
  INT rowBytes = 0;  // bytes of a packed or RGB row
  switch (fcc) {
    case kRGB32:
    case kARGB32:
      ippiMirror_8u_C4IR(base, step, {width, rows}, axis);
      rowBytes = width * 4;
      break;
    case kRGB24:
      ippiMirror_8u_C3IR(base, step, {width, rows}, axis);
      rowBytes = width * 3;
      break;
    case kI420:
    case kYV12:
    case kI422:
    case kYV16:
      for (int p = 0; p < 4; ++p)
        if (vidPtr->lpVideoPlanes[p])
          ippiMirror_8u_C1IR(Ptr(vidPtr->lpVideoPlanes[p]), vidPtr->cbVideoRowBytes[p],
                             {vidPtr->szVideoPlanes[p].cx, std::abs(vidPtr->szVideoPlanes[p].cy)}, axis);
      break;
    case kNV12:
    case kY422:
    case kY444:
      VX_CONV_FAIL("MirrorFrame");
      return E_NOTIMPL;
    default:
      ippiMirror_8u_C4IR(base, step, {width / 2, rows}, axis);
      if (MirrorsColumns(mode)) SwapLumaPairs(base, step, width / 2, rows, fcc == kUYVY || fcc == kHDYC ? 1 : 0);
      rowBytes = (width / 2) * 4;
      break;
  }
  // A flipped interlaced picture moves up one row, so that its fields keep their order.
  if (!FlipsRows(mode) || FieldOrder(props) == 0) return S_OK;
  if (rowBytes) {
    ShiftRowsUp(base, step, rowBytes, rows);
    return S_OK;
  }
  for (int p = 0; p < 4; ++p)
    if (vidPtr->lpVideoPlanes[p])
      ShiftRowsUp(Ptr(vidPtr->lpVideoPlanes[p]), vidPtr->cbVideoRowBytes[p], vidPtr->szVideoPlanes[p].cx,
                  std::abs(vidPtr->szVideoPlanes[p].cy));
  return S_OK;
}

}  // namespace VxConverter
