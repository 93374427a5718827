// The picture model of the CPU conversions: pixel-format classes, the working image over a frame's
// planes (described in place, or converted into 4:2:2 / 4:2:0 planes in a caller's buffer) and the
// crop and field views of public pictures.
#include <ipp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <numeric>
#include <utility>

#include "Base/VxFourCC.h"
#include "Base/VxLog.h"
#include "Base/VxPlanes.h"
#include "Base/VxVideoFormat.h"
#include "Video/VxConverter.h"
#include "Video/VxConverterImpl.h"

namespace {

using namespace VxConverterImpl;

// The three 4:2:2 (or 4:2:0 when `quarter`) planes of a w x h picture laid out over a buffer: luma,
// then Cb, then Cr, each with its own compact row bytes.
void LayoutPlanar(VxConvImage* image, LPBYTE buffer, INT w, INT h, bool quarter) {
  // Chroma is half as wide as luma, and half as high only when `quarter` is set. An 8 x 4 picture
  // as 4:2:2 has luma at byte 0, Cb (4 x 4) at 32, Cr at 48 and 64 bytes in total; as 4:2:0, Cb is
  // 4 x 2, Cr starts at 40 and the total is 48. A null buffer leaves the planes null but still
  // fills in sizes, row bytes and the total. `kind` and the regions are left to the caller.
  const INT cw = w / 2, ch = quarter ? h / 2 : h;
  image->planes[0] = buffer;
  image->planes[1] = buffer ? buffer + static_cast<ptrdiff_t>(w) * h : nullptr;
  image->planes[2] = buffer ? image->planes[1] + static_cast<ptrdiff_t>(cw) * ch : nullptr;
  image->rowBytes[0] = w;
  image->rowBytes[1] = image->rowBytes[2] = cw;
  image->size[0] = {w, h};
  image->size[1] = image->size[2] = {cw, ch};
  image->totalBytes = w * h + 2 * cw * ch;
  image->fcc = quarter ? ePX_YUV8_420_PLANE : ePX_YUV8_422_PLANE;
}

// Makes each region cover its whole plane, the state in which HasRegion answers false. It reads
// `size`, so the sizes have to be set first.
void RegionsReset(VxConvImage* image) {
  for (int p = 0; p < 3; ++p) image->region[p] = {0, 0, image->size[p].cx, image->size[p].cy};
}

// Packed, RGB or NV12 source converted into the image's planes.
IppStatus ConvertIntoPlanes(const VxConvImage* image, DWORD fcc, LPBYTE src, INT step, const QV_VID_PTR& vp) {
  // The pointers and steps are copied into local arrays, so the exchange for YVYU below does not
  // reorder the planes of the image itself.
  Ipp8u* dst[3] = {image->planes[0], image->planes[1], image->planes[2]};
  int steps[3] = {image->rowBytes[0], image->rowBytes[1], image->rowBytes[2]};
  const IppiSize roi = {image->size[0].cx, image->size[0].cy};
  switch (fcc) {
    case kYUY2:
      return ippiYCbCr422_8u_C2P3R(src, step, dst, steps, roi);
    case kYVYU:
      // YVYU is YUY2 with Cr stored before Cb, so the YUY2 routine serves once the two chroma
      // destinations trade places. The steps need no exchange because LayoutPlanar gives both
      // chroma planes the same row bytes.
      std::swap(dst[1], dst[2]);
      return ippiYCbCr422_8u_C2P3R(src, step, dst, steps, roi);
    case kUYVY:
    case kHDYC:
      return ippiCbYCr422ToYCbCr422_8u_C2P3R(src, step, dst, steps, roi);
    case kRGB24:
      return ippiBGRToYCbCr422_8u_C3P3R(src, step, dst, steps, roi);
    case kRGB32:
    case kARGB32:
      return ippiBGRToYCbCr422_8u_AC4P3R(src, step, dst, steps, roi);
    case kNV12:
      // The interleaved chroma plane comes from `vp`, since `src` and `step` describe only luma.
      // The result stays 4:2:0, so the image must have been laid out with `quarter` set, unlike
      // the other cases here, which write 4:2:2.
      return ippiYCbCr420_8u_P2P3R(src, step, Ptr(vp.lpVideoPlanes[1]), vp.cbVideoRowBytes[1], dst, steps, roi);
    default:
      return ippStsErr;
  }
}

}  // namespace

// Copies everything except the event handles, which stay with the object that holds them. Taking
// over the other image's handles would lose this one's and make both destructors close the same
// ones. Plane pointers are copied as they are, so both images then refer to the same pixels.
VxConvImage& VxConvImage::operator=(const VxConvImage& other) {
  if (this == &other) return *this;
  HANDLE own[3] = {events[0], events[1], events[2]};
  std::memcpy(static_cast<void*>(this), &other, sizeof(*this));
  std::copy(own, own + 3, events);
  return *this;
}

// Only the events are released here. The planes point into memory held by the caller, which has to
// outlive the image.
VxConvImage::~VxConvImage() {
  for (HANDLE& e : events)
    if (e) CloseHandle(e), e = nullptr;
}

// Puts the fields back to their default-constructed values but keeps the events, so an image can
// be set up again and again without creating new handles.
void VxConvImage::Reset() {
  HANDLE own[3] = {events[0], events[1], events[2]};
  *this = VxConvImage();
  std::copy(own, own + 3, events);
}

namespace VxConverter {

bool IsPlanar(DWORD fcc) { return FourCCIsPlanarYUV(fcc, true); }
bool IsRGB(DWORD fcc) { return FourCCIsRGB(fcc); }
bool Is10Bit(DWORD fcc) { return FourCCIs10Bit(fcc); }
bool IsPackedYUV(DWORD fcc) { return fcc == kYUY2 || fcc == kUYVY || fcc == kHDYC || fcc == kYVYU; }
// Gives 1 when field 1 comes first, -1 when field 2 does and 0 for no field order. An explicit
// interlace setting wins; the video format is asked only for the default setting, and only if it
// has a table row.
INT FieldOrder(const VX_VID_PROPS* props) {
  if (!props) return 0;
  if (props->eInterlace == eVxI_Field1First) return 1;
  if (props->eInterlace == eVxI_Field2First) return -1;
  if (props->eInterlace != eVxI_Default) return 0;
  return VideoFormatRow(props->eVideoFormat) ? VidPropsFieldOrder(props) : 0;
}

// Describes an RGB frame without copying pixels. Afterwards planes[0] is the top displayed row and
// the sign of rowBytes[0] tells which way the rows run in memory, so later code can walk down the
// picture in either storage order.
HRESULT InitRGB(VxConvImage* image, const QV_VID_PTR* vidPtr, const VX_VID_PROPS* props) {
  if (!image || !props) return 0;
  image->Reset();
  const DWORD fcc = Fcc(props->fccType);
  if (fcc == kRGB24) {
    image->kind = eVxCIK_RGB24;
  } else if (fcc == kRGB32 || fcc == kARGB32) {
    image->kind = eVxCIK_RGB32;
  } else {
    VX_CONV_FAIL("InitRGB");
    return 0;
  }
  image->fcc = static_cast<INT>(fcc);
  const INT h = std::abs(props->nHeight);
  image->totalBytes = std::abs(props->nRowBytes) * h;
  image->planes[0] = vidPtr ? Ptr(vidPtr->lpVideoPlanes[0]) : nullptr;
  // Without a frame the image is a description only: the plane stays null while sizes and row
  // bytes come from the properties.
  image->rowBytes[0] = vidPtr ? vidPtr->cbVideoRowBytes[0] : props->nRowBytes;
  image->size[0] = {props->nWidth, h};
  RegionsReset(image);
  // A positive height means bottom-up storage, so the top row lies last. For 720 rows of 5120
  // bytes the pointer moves on by 719 * 5120 = 3681280 bytes and the step becomes -5120. A step
  // that is already negative marks a frame that was turned before and is not turned again.
  if (props->nHeight > 0 && image->rowBytes[0] > 0) {
    if (image->planes[0]) image->planes[0] += static_cast<ptrdiff_t>(h - 1) * image->rowBytes[0];
    image->rowBytes[0] = -image->rowBytes[0];
  }
  return 0;
}

// Three-plane sources are described where they lie; NV12, packed YUV and RGB are converted into
// planes in `buffer`. If the frame has no valid first plane, the frame layout is placed over
// `buffer` instead.
HRESULT InitPlanar(VxConvImage* image, const QV_VID_PTR* vidPtr, const VX_VID_PROPS* props, LPBYTE buffer) {
  if (!image || !props) return 0;
  image->Reset();
  QV_VID_PTR vp{};
  if (vidPtr && PlaneValid(*vidPtr, 0))
    vp = *vidPtr;
  else
    FramePlanesSetup(&vp, props, buffer, false);
  const DWORD fcc = Fcc(props->fccType);
  const INT w = props->nWidth, h = std::abs(props->nHeight);
  HRESULT hr = 0;
  switch (fcc) {
    case kI420:
    case kYV12:
    case kI422:
    case kYV16: {
      const bool swap = fcc == kYV12 || fcc == kYV16;
      for (int p = 0; p < 3; ++p) {
        // Exchanges indices 1 and 2 for the formats that store Cr first: p = 1 reads plane 2, p =
        // 2 reads plane 1, and luma stays at 0. Inside the image, planes[1] is therefore Cb
        // whatever the source order.
        const int q = swap && p ? 3 - p : p;
        image->planes[p] = Ptr(vp.lpVideoPlanes[q]);
        image->rowBytes[p] = vp.cbVideoRowBytes[q];
        image->size[p] = {vp.szVideoPlanes[q].cx, vp.szVideoPlanes[q].cy};
        image->totalBytes += std::abs(image->rowBytes[p]) * image->size[p].cy;
      }
      image->fcc = (fcc == kI420 || fcc == kYV12) ? ePX_YUV8_420_PLANE : ePX_YUV8_422_PLANE;
      break;
    }
    case kNV12:
      LayoutPlanar(image, buffer, w, h, true);
      if (ConvertIntoPlanes(image, fcc, Ptr(vp.lpVideoPlanes[0]), vp.cbVideoRowBytes[0], vp) != ippStsNoErr) hr = E_FAIL;
      break;
    case kYUY2:
    case kUYVY:
    case kHDYC:
    case kYVYU:
    case kRGB24:
    case kRGB32:
    case kARGB32: {
      LayoutPlanar(image, buffer, w, h, false);
      LPBYTE src = Ptr(vp.lpVideoPlanes[0]);
      INT step = vp.cbVideoRowBytes[0];
      // When the source planes were themselves laid over `buffer`, there is no separate picture to
      // convert, and only the planar layout is set up.
      if (PlaneValid(vp, 0) && src != buffer) {
        // A bottom-up RGB source is read top row first.
        if (IsRGB(fcc) && props->nHeight > 0 && step > 0) src += static_cast<ptrdiff_t>(h - 1) * step, step = -step;
        if (ConvertIntoPlanes(image, fcc, src, step, vp) != ippStsNoErr) hr = E_FAIL;
      }
      break;
    }
    default:
      VX_CONV_FAIL("InitPlanar");
      break;
  }
  RegionsReset(image);
  image->kind = eVxCIK_Planar;
  return hr;
}

// Chooses between describing the caller's planes in place and converting into `heap`. In the
// second case the image points into the heap block, so the block must be neither resized nor
// released while the image is in use.
HRESULT InitFromVidPtr(VxConvImage* image, const QV_VID_PTR* vidPtr, const VX_VID_PROPS* props,
                       CBLOBHolder<CHeapAlloc>* heap) {
  if (!image || !props) return E_POINTER;
  const DWORD fcc = Fcc(props->fccType);
  const bool inPlace = fcc == kI420 || fcc == kYV12 || fcc == kI422 || fcc == kYV16 || fcc == kY422 || fcc == kY444;
  if (vidPtr && PlaneValid(*vidPtr, 0) && inPlace) return InitPlanar(image, vidPtr, props, nullptr);
  if (!heap) return E_POINTER;
  // Two bytes per pixel is exactly what 4:2:2 planes take, and 4:2:0 needs less: 1920 x 1080 gives
  // 4147200 bytes. The product is formed in 64 bits so that it cannot wrap before the limit below
  // is tested, and that limit keeps the cast to DWORD lossless.
  const ULONGLONG bytes = static_cast<ULONGLONG>(std::abs(props->nHeight)) * std::max<LONG>(props->nWidth, 0) * 2;
  if (bytes > 0xFFFFFFF0ull || FAILED(heap->SizeSet(static_cast<DWORD>(bytes)))) return E_OUTOFMEMORY;
  return InitPlanar(image, vidPtr, props, heap->Data());
}

// Turns a working image back into public properties and, if asked, plane pointers. For RGB it
// undoes the top-row-first form that InitRGB sets up.
HRESULT PropsGet(const VxConvImage* image, VX_VID_PROPS* props, QV_VID_PTR* vidPtr) {
  if (!image || !props) return E_POINTER;
  std::memset(props, 0, sizeof(*props));
  if (vidPtr) std::memset(vidPtr, 0, sizeof(*vidPtr));
  props->nWidth = image->size[0].cx;
  props->nHeight = image->size[0].cy;
  props->nRowBytes = std::abs(image->rowBytes[0]);
  if (image->IsPlanar()) {
    // The format is read from the plane sizes, not from `fcc`: chroma of full height and half
    // width is 4:2:2, chroma of half height is 4:2:0. Other proportions leave fccType at zero.
    if (image->size[1].cy == image->size[0].cy && image->size[1].cx == image->size[0].cx / 2)
      props->fccType = eQvCC_YV16;
    else if (image->size[1].cy == image->size[0].cy / 2)
      props->fccType = eQvCC_YV12;
    if (vidPtr)
      for (int p = 0; p < 3; ++p) {
        vidPtr->lpVideoPlanes[p] = Addr(image->planes[p]);
        vidPtr->szVideoPlanes[p] = {image->size[p].cx, image->size[p].cy};
        vidPtr->cbVideoRowBytes[p] = image->rowBytes[p];
      }
    return S_OK;
  }
  VX_CONV_ASSERT(image->IsRGB(), "IsRGB()");
  props->fccType = image->kind == eVxCIK_RGB24 ? eQvCC_RGB24 : eQvCC_ARGB32;
  // A positive step means the top row is first in memory, which public properties express as a
  // negative height.
  if (image->rowBytes[0] > 0) props->nHeight = -props->nHeight;
  if (vidPtr) {
    LPBYTE low = image->planes[0];
    // With a negative step planes[0] is the highest row in memory, so adding (height - 1) steps
    // goes back to the lowest address. With 720 rows and a step of -5120 that is 3681280 bytes
    // back, the reverse of the move in InitRGB.
    if (low && image->rowBytes[0] < 0) low += static_cast<ptrdiff_t>(image->size[0].cy - 1) * image->rowBytes[0];
    vidPtr->lpVideoPlanes[0] = Addr(low);
    vidPtr->szVideoPlanes[0] = {image->size[0].cx, image->size[0].cy};
    vidPtr->cbVideoRowBytes[0] = std::abs(image->rowBytes[0]);
  }
  return S_OK;
}

// Writes a planar image out in the destination's format. It returns 0 after a conversion, E_FAIL
// if the library reports anything but success, and 1 if the destination already is the image's own
// planes.
HRESULT FromPlanar(const VxConvImage* image, const QV_VID_PTR* dst, DWORD dstFcc, LPBYTE temp) {
  if (!image || !dst) return E_POINTER;
  VX_CONV_ASSERT(image->IsPlanar(), "IsPlanar()");
  const bool swap = dstFcc == kYV12 || dstFcc == kYV16;
  bool same = true;
  // Every plane must agree in address, row bytes and size before the copy is skipped; matching
  // luma alone is not enough, because chroma may lie elsewhere.
  for (int p = 0; p < 3; ++p) {
    const int q = swap && p ? 3 - p : p;
    same = same && Ptr(dst->lpVideoPlanes[q]) == image->planes[p] && dst->cbVideoRowBytes[q] == image->rowBytes[p] &&
           dst->szVideoPlanes[q].cx == image->size[p].cx && dst->szVideoPlanes[q].cy == image->size[p].cy;
  }
  if (same) return 1;
  LPBYTE out = Ptr(dst->lpVideoPlanes[0]);
  VX_CONV_ASSERT(out != nullptr, "pbImageDst");
  const Ipp8u* src[3] = {image->planes[0], image->planes[1], image->planes[2]};
  int steps[3] = {image->rowBytes[0], image->rowBytes[1], image->rowBytes[2]};
  const Ipp8u* srcSwapped[3] = {src[0], src[2], src[1]};
  int stepsSwapped[3] = {steps[0], steps[2], steps[1]};
  const INT step = dst->cbVideoRowBytes[0];
  const IppiSize roi = {image->size[0].cx, image->size[0].cy};
  // The chroma sampling of the image selects the library routine in each case below, since the
  // 4:2:0 and 4:2:2 routines read different numbers of chroma rows.
  const bool quarter = image->fcc == ePX_YUV8_420_PLANE;
  IppStatus st = ippStsNoErr;
  switch (dstFcc) {
    case kYUY2:
      st = quarter ? ippiYCbCr420ToYCbCr422_8u_P3C2R(src, steps, out, step, roi)
                   : ippiYCbCr422_8u_P3C2R(src, steps, out, step, roi);
      break;
    case kYVYU:  // YUY2 with the chroma planes exchanged
      st = quarter ? ippiYCbCr420ToYCbCr422_8u_P3C2R(srcSwapped, stepsSwapped, out, step, roi)
                   : ippiYCbCr422_8u_P3C2R(srcSwapped, stepsSwapped, out, step, roi);
      break;
    case kUYVY:
    case kHDYC:
      st = quarter ? ippiYCbCr420ToCbYCr422_8u_P3C2R(src, steps, out, step, roi)
                   : ippiYCbCr422ToCbYCr422_8u_P3C2R(src, steps, out, step, roi);
      break;
    case kRGB24:
      st = quarter ? ippiYCbCr420ToBGR_8u_P3C3R(src, steps, out, step, roi)
                   : ippiYCbCr422ToBGR_8u_P3C3R(src, steps, out, step, roi);
      break;
    case kRGB32:
    case kARGB32:
      // The last argument is the constant written to the fourth byte of each pixel, which makes
      // the picture fully opaque when it is read as ARGB.
      st = quarter ? ippiYCbCr420ToBGR_8u_P3C4R(src, steps, out, step, roi, 255)
                   : ippiYCbCr422ToBGR_8u_P3C4R(src, steps, out, step, roi, 255);
      break;
    case kNV12:
      st = quarter ? ippiYCbCr420_8u_P3P2R(src, steps, out, step, Ptr(dst->lpVideoPlanes[1]), dst->cbVideoRowBytes[1], roi)
                   : ippiYCbCr422ToYCbCr420_8u_P3P2R(src, steps, out, step, Ptr(dst->lpVideoPlanes[1]),
                                                     dst->cbVideoRowBytes[1], roi);
      break;
    case kI420:
    case kYV12:
    case kI422:
    case kYV16:
      // Planar destinations get a plain row copy with no resampling, so both sides must have the
      // same chroma height.
      if (quarter != (dstFcc == kI420 || dstFcc == kYV12)) {
        VX_CONV_FAIL("FromPlanar");
        return 0;
      }
      for (int p = 0; p < 3; ++p) {
        const int q = swap && p ? 3 - p : p;
        PlaneRowsCopy(image->planes[p], image->rowBytes[p], Ptr(dst->lpVideoPlanes[q]), dst->cbVideoRowBytes[q],
                      image->size[p].cx, image->size[p].cy);
      }
      break;
    default:
      VX_CONV_FAIL("FromPlanar");
      return 0;
  }
  return st == ippStsNoErr ? 0 : E_FAIL;
}

// Checks the destination, then converts. The check has to come before the turn to top row first,
// because it compares the row bytes with the properties and a negated step would no longer match.
HRESULT FromPlanarChecked(const VxConvImage* image, const QV_VID_PTR* dst, const VX_VID_PROPS* dstProps, LPBYTE temp) {
  if (!dst || !dstProps) return E_POINTER;
  VX_CONV_ASSERT(Img_VidPtrValid(dst, dstProps), "Img_VidPtrValid(_pImageDst, _pVidDest)");
  // The turn is made on a local copy, so the caller's pointers and row bytes stay as they were.
  QV_VID_PTR out = *dst;
  if (IsRGB(Fcc(dstProps->fccType)) && dstProps->nHeight > 0) TopRowFirst(&out);
  return FromPlanar(image, &out, Fcc(dstProps->fccType), temp);
}

// Selects a part of the picture, or the whole of it for a null or empty rectangle. The rectangle
// is in luma pixels and is not clipped here, so callers must keep it inside the picture. False
// means that the image is not set up or its luma region is empty.
bool RegionSet(VxConvImage* image, const RECT* rect) {
  if (!image || image->kind == eVxCIK_Empty || image->region[0].cx == 0 || image->region[0].cy == 0) return false;
  if (!rect || rect->left >= rect->right || rect->top >= rect->bottom) {
    RegionsReset(image);
    return true;
  }
  image->region[0] = {rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top};
  if (image->IsPlanar()) {
    for (int p = 1; p < 3; ++p) {
      // The chroma ratios come from the plane sizes, with 1 for an empty plane to avoid dividing
      // by zero.
      const INT hr = image->size[p].cx ? std::max(1, image->size[0].cx / image->size[p].cx) : 1;
      const INT vr = image->size[p].cy ? std::max(1, image->size[0].cy / image->size[p].cy) : 1;
      // Both edges are scaled and then subtracted, so neighbouring rectangles stay neighbours in
      // chroma. In 4:2:0, left 101 and right 301 give x = 50 and cx = 150 - 50 = 100.
      image->region[p] = {rect->left / hr, rect->top / vr, rect->right / hr - rect->left / hr,
                          rect->bottom / vr - rect->top / vr};
    }
  }
  return true;
}

// Comparing extents is enough: a region inside its plane and as large as it can only start at 0,
// 0.
bool HasRegion(const VxConvImage* image) {
  if (!image) return false;
  for (int p = 0; p < 3; ++p)
    if (image->region[p].cx != image->size[p].cx || image->region[p].cy != image->size[p].cy) return true;
  return false;
}

namespace {
// Narrows one plane to every second row without touching pixels. Field 1 starts one row later; the
// step doubles and the height halves, so 1080 rows with a step of 1920 become 540 with 3840. The
// offset uses the signed step, so it also works for bottom-up images. A negative field leaves the
// plane whole.
void FieldOfPlane(VxConvImage& image, int p, INT field) {
  if (field < 0 || !image.planes[p]) return;
  image.planes[p] += static_cast<ptrdiff_t>(field) * image.rowBytes[p];
  image.rowBytes[p] *= 2;
  image.size[p].cy /= 2;
  image.region[p].y /= 2;
  image.region[p].cy /= 2;
}
}  // namespace

// Works on a copy that still shares the pixels of the source. Luma and chroma are chosen
// separately, so a caller can pass a negative number to split only one of them.
VxConvImage FieldsGet(const VxConvImage& image, INT lumaField, INT chromaField) {
  VxConvImage out = image;
  FieldOfPlane(out, 0, lumaField);
  if (out.IsPlanar())
    for (int p = 1; p < 3; ++p) FieldOfPlane(out, p, chromaField);
  return out;
}

VxConvImage FieldGet(const VxConvImage& image, INT field) { return FieldsGet(image, field, field); }

// Describes a picture of the same size in `buffer`, in the requested kind, and carries the region
// over. No pixels are copied. Any kind other than the image's own or RGB32 becomes 4:2:2 planes.
HRESULT CloneAs(const VxConvImage* image, VxConvImage* result, LPBYTE buffer, eVxConvImageKind kind) {
  if (!image || !result) return E_POINTER;
  const RECT region = {image->region[0].x, image->region[0].y, image->region[0].x + image->region[0].cx,
                       image->region[0].y + image->region[0].cy};
  const INT w = image->size[0].cx, h = image->size[0].cy;
  if (kind == image->kind) {
    *result = *image;
    // All planes move by the same distance, so planes[0] lands on `buffer` and the others keep
    // their spacing from it.
    const ptrdiff_t shift = buffer - image->planes[0];
    for (int p = 0; p < (image->IsRGB() ? 1 : 3); ++p)
      if (result->planes[p]) result->planes[p] += shift;
  } else if (kind == eVxCIK_RGB32) {
    result->Reset();
    result->kind = eVxCIK_RGB32;
    result->fcc = eQvCC_ARGB32;
    result->size[0] = {w, h};
    result->rowBytes[0] = 4 * w;
    result->planes[0] = buffer;
    result->totalBytes = 4 * w * h;
    if (image->rowBytes[0] < 0 && buffer) {  // the image reads bottom-up storage: so does the clone
      result->planes[0] = buffer + static_cast<ptrdiff_t>(h - 1) * 4 * w;
      result->rowBytes[0] = -4 * w;
    }
  } else {
    result->Reset();
    LayoutPlanar(result, buffer, w, h, false);
    result->kind = eVxCIK_Planar;
  }
  // RegionSet refuses an image whose luma region is empty, so the regions must first cover the new
  // planes. It then works out the chroma regions afresh for the new layout.
  RegionsReset(result);
  RegionSet(result, &region);
  return S_OK;
}

namespace {

// A positive video format is sufficient by itself; otherwise width, height and pixel format must
// all be given.
bool PropsUsable(const VX_VID_PROPS* props) {
  if (!props || props->eVideoFormat == eVxVF_Disabled) return false;
  return props->eVideoFormat > 0 || (props->nWidth && props->nHeight && props->fccType);
}

bool Interlaced(const VX_VID_PROPS* props) { return FieldOrder(props) != 0; }

INT RoundUpEven(INT v) { return (v + 1) & ~1; }
INT RoundDownEven(INT v) { return v & ~1; }

}  // namespace

// Returns the properties of the cropped picture and, when planes are passed, moves them in place
// to the crop. The pixels stay where they are. Unusable properties or a null rectangle return the
// properties unchanged.
VX_VID_PROPS VidPtrCrop(const VX_VID_PROPS* props, const RECT* rectIn, QV_VID_PTR* vidPtr) {
  VX_VID_PROPS out{};
  if (!props) return out;
  out = *props;
  if (!PropsUsable(props) || !rectIn) return out;
  VX_CONV_ASSERT(props->nRowBytes > 0, "_pVidProps->nRowBytes > 0");
  const DWORD fcc = Fcc(props->fccType);
  const INT w = props->nWidth, h = std::abs(props->nHeight);
  RECT r = *rectIn;
  r.top = std::max<LONG>(r.top, 0);
  r.left = std::max<LONG>(r.left, 0);
  // Left and top are limited first, and the opposite edges are then held at or beyond them, so a
  // rectangle outside the picture ends up empty instead of having a negative size.
  r.right = std::max<LONG>(std::min<LONG>(r.right, w), r.left);
  r.bottom = std::max<LONG>(std::min<LONG>(r.bottom, h), r.top);
  // YUV pixels share chroma in pairs, so the crop shrinks inward to even columns: 5..10 becomes
  // 6..10. Rounding can make the edges cross, as 5..5 would become 6..4, hence the second limit
  // that gives 6..6.
  if (!IsRGB(fcc)) r.left = RoundUpEven(r.left), r.right = std::max<LONG>(RoundDownEven(r.right), r.left);
  // An even top row keeps the first row of the crop in the same field as the first row of the
  // frame; an odd one would exchange the fields.
  if (Interlaced(props)) r.top = RoundUpEven(r.top), r.bottom = std::max<LONG>(RoundDownEven(r.bottom), r.top);
  const bool planar = IsPlanar(fcc);
  if (vidPtr) {
    const QV_VID_PTR org = *vidPtr;
    for (int i = 0; i < 4; ++i) {
      if (!vidPtr->lpVideoPlanes[i]) continue;
      const bool chroma = i > 0 && planar;
      // NV12 is absent here because its chroma holds two bytes for every two pixels, so the byte
      // offset equals the luma column. It does take the vertical divisor below. In I420, left 100
      // and top 50 move chroma by 50 bytes and 25 rows.
      const INT hd = chroma && (fcc == kI420 || fcc == kYV12 || fcc == kI422 || fcc == kYV16) ? 2 : 1;
      const INT vd = chroma && (fcc == kI420 || fcc == kYV12 || fcc == kNV12) ? 2 : 1;
      const INT bytes = planar ? 1 : std::max(1, FourCCBitsPerPixel(fcc) / 8);
      LONGLONG addr = vidPtr->lpVideoPlanes[i] + static_cast<LONGLONG>(bytes) * (r.left / hd) +
                      static_cast<LONGLONG>(vidPtr->cbVideoRowBytes[i]) * (r.top / vd);
      vidPtr->szVideoPlanes[i] = {(r.right - r.left) / hd, (r.bottom - r.top) / vd};
      if (IsRGB(fcc) && fcc != kRGB8 && props->nHeight > 0 && vidPtr->cbVideoRowBytes[i] > 0) {
        VX_CONV_ASSERT(props->nHeight > 0 && org.szVideoPlanes[0].cy == props->nHeight, "_pVidProps->nHeight > 0 && _pVidPtr->szVideoPlanes[0].cy == _pVidProps->nHeight");
        addr += static_cast<LONGLONG>(vidPtr->szVideoPlanes[i].cy - 1) * vidPtr->cbVideoRowBytes[i];
        vidPtr->cbVideoRowBytes[i] = -vidPtr->cbVideoRowBytes[i];
        VX_CONV_ASSERT(addr >= org.lpVideoPlanes[i] &&
                           addr <= org.lpVideoPlanes[i] + (org.szVideoPlanes[i].cy - 1) * static_cast<LONGLONG>(org.cbVideoRowBytes[i]),
                       "(LONGLONG)pbVideo >= vidPtrOrg.lpVideoPlanes[i] && (LONGLONG)pbVideo <= vidPtrOrg.lpVideoPlanes[i] + "
                       "(vidPtrOrg.szVideoPlanes[i].cy - 1) * vidPtrOrg.cbVideoRowBytes[i]");
      }
      vidPtr->lpVideoPlanes[i] = addr;
    }
  }
  out.eVideoFormat = eVxVF_Custom;
  out.nWidth = r.right - r.left;
  if (!IsRGB(fcc)) out.nWidth &= ~1;
  LONG height = r.bottom - r.top;
  if (vidPtr) out.nWidth = std::min<LONG>(out.nWidth, w), height = std::min<LONG>(height, h);
  // The sign of the height carries the row order, so it is taken from the source.
  out.nHeight = props->nHeight < 0 ? -height : height;
  // With planes the crop still steps through the rows of the full frame and keeps its row bytes;
  // without them the result describes a compact picture of its own.
  if (!vidPtr) out.nRowBytes = FourCCRowBytes(fcc, out.nWidth);
  const double pixelAspect = VidPropsPixelAspect(props);
  // The display shape is width times pixel aspect against height, reduced by the common divisor:
  // 1280 x 720 with square pixels has divisor 80 and gives 16:9. The divisor is zero only when
  // both terms are, as for an empty crop, and the division is then skipped.
  LONG ax = static_cast<LONG>(std::lround(out.nWidth * pixelAspect)), ay = height;
  const LONG g = std::gcd(ax, ay);
  if (g > 0) ax /= g, ay /= g;
  out.nAspectX = static_cast<SHORT>(ax);
  out.nAspectY = static_cast<SHORT>(ay);
  return out;
}

// Lays the frame's planes over `buffer`, crops them and hands back the new start of plane 0. With
// unusable properties the start is `buffer` itself.
VX_VID_PROPS VidPtrCropBuffer(const VX_VID_PROPS* props, const RECT* rect, LPBYTE buffer, LPBYTE* plane0) {
  if (!props || !PropsUsable(props)) {
    if (plane0) *plane0 = buffer;
    return props ? *props : VX_VID_PROPS{};
  }
  QV_VID_PTR vp{};
  FramePlanesSetup(&vp, props, buffer, false);
  const VX_VID_PROPS out = VidPtrCrop(props, rect, &vp);
  if (plane0) *plane0 = Ptr(vp.lpVideoPlanes[0]);
  return out;
}

VX_VID_PROPS VidPropsCrop(const VX_VID_PROPS* props, const RECT* rect, QV_VID_PTR* vidPtr) {
  return VidPtrCrop(props, rect, vidPtr);
}

// Describes one field of a frame as a progressive picture, changing the passed planes in place.
// `field` counts in time order, 0 for the first, and `parity` becomes the stored row at which that
// field starts.
VX_VID_PROPS FieldPropsGet(const VX_VID_PROPS* props, INT field, QV_VID_PTR* vidPtr) {
  VX_CONV_ASSERT(props != nullptr, "_pVidProps");
  if (!props) return {};
  INT parity = field & 1;
  const bool secondFirst = props->eInterlace == eVxI_Field2First ||
                           (props->eInterlace == eVxI_Default && VideoFormatInterlace(props->eVideoFormat) == eVxI_Field2First);
  if (secondFirst) parity = (field + 1) % 2;
  // In bottom-up storage of an even height the top displayed row has an odd memory index, so the
  // two fields trade places.
  if (VidPropsIsBottomUp(props)) parity ^= 1;
  VX_VID_PROPS out = *props;
  out.nRowBytes *= 2;
  out.nHeight /= 2;
  out.eInterlace = eVxI_Progressive;
  out.eVideoFormat = eVxVF_Custom;
  // A field has the frame's display shape: without a stated aspect it would read as twice as wide.
  if (props->nAspectX < 1 || props->nAspectY < 1) {
    // The aspect is taken from the frame's properties, not from the halved copy. Three decimals
    // are kept: 16:9 gives 1778:1000, reduced to 889:500. Terms that do not fit a SHORT leave the
    // aspect unstated.
    const double aspect = VidPropsAspect(props);
    LONG ax = std::lround(aspect * 1000), ay = 1000;
    const LONG g = std::gcd(ax, ay);
    if (g > 0) ax /= g, ay /= g;
    if (ax > 0 && ax <= 0x7FFF && ay <= 0x7FFF) out.nAspectX = static_cast<SHORT>(ax), out.nAspectY = static_cast<SHORT>(ay);
  }
  if (vidPtr) {
    for (int i = 0; i < 4; ++i) {
      // The start moves by one original row, so this must happen before the row bytes are doubled.
      if (parity == 1 && vidPtr->lpVideoPlanes[i]) vidPtr->lpVideoPlanes[i] += vidPtr->cbVideoRowBytes[i];
      vidPtr->cbVideoRowBytes[i] *= 2;
      vidPtr->szVideoPlanes[i].cy /= 2;
    }
  }
  return out;
}

void ImageLibInitOnce() {
  // The library here needs no set-up beyond its start-up choice of instruction set; the call stays
  // so that the scaling conversions keep their one-time step.
  static std::once_flag once;
  std::call_once(once, [] {});
}

}  // namespace VxConverter

namespace VxConverterImpl {

int PlanesOf(DWORD fcc) {
  // NV12 is answered first because its Cb and Cr share one interleaved plane, while the planar
  // test below stands for three.
  if (fcc == kNV12) return 2;
  return VxConverter::IsPlanar(fcc) ? 3 : 1;
}

bool Img_VidPtrValid(const QV_VID_PTR* vidPtr, const VX_VID_PROPS* props) {
  if (!vidPtr || !props) return false;
  for (int i = 0; i < PlanesOf(Fcc(props->fccType)); ++i)
    if (!PlaneValid(*vidPtr, i)) return false;
  // The comparison is signed, so a frame already turned to a negative step does not match
  // properties with positive row bytes.
  return vidPtr->cbVideoRowBytes[0] == props->nRowBytes;
}

}  // namespace VxConverterImpl
