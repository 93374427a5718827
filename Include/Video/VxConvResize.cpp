// Scaling between working images: RGB pairs, planar pairs plane by plane (large pictures with the
// chroma planes on a pool work item), and mixed pairs through a planar 4:2:2 intermediate.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Base/VxFourCC.h"
#include "Base/VxLog.h"
#include "Base/VxPlanes.h"
#include "Video/ImgResizer.h"
#include "Video/VxConverter.h"
#include "Video/VxConverterImpl.h"

namespace VxConverter {

namespace {

// Scales the region of one working image into the region of another, on a path chosen by the kinds
// of the two. ImageResize is the general entry: RGB pairs go to Copy_Resize, planar pairs to
// ResizePlanar, and mixed pairs pass through planar 4:2:2 in the caller's holder, so that their
// scaling also runs in ResizePlanar. Both paths end in ResizeRegion, or in a row copy when the
// regions have equal sizes. A destination with a region is painted first and the picture written
// over it, so that order must stay. The optional resizers are indexed by plane, which lets two
// threads share one set.
constexpr INT kNearest = 1, kLinear = 2, kCatmullRom = 6, kSuper = 8;

// Each plane has a region in its own samples, so x and y are used unscaled. With x 10, y 2, 4
// bytes a pixel and a row step of 7680 the offset is 15360 + 40 = 15400.
LPBYTE RegionAt(const VxConvImage& image, INT plane, INT bytesPerPixel) {
  const VxConvImage::Region& r = image.region[plane];
  return image.planes[plane] + static_cast<ptrdiff_t>(r.y) * image.rowBytes[plane] +
         static_cast<ptrdiff_t>(r.x) * bytesPerPixel;
}

// Super-sampling only reduces: an enlargement in either direction takes Catmull-Rom instead.
INT MethodFor(INT method, const VxConvImage::Region& from, const VxConvImage::Region& to) {
  // From 1920 x 1080 to 1280 x 1440 the height grows, so kSuper becomes kCatmullRom although the
  // width shrinks.
  return (method == kSuper && (to.cx > from.cx || to.cy > from.cy)) ? kCatmullRom : method;
}

// `channels` is also the bytes a pixel, as samples are 8 bits wide. A caller's resizer keeps its
// set-up for the next call; the local one ends with this call.
HRESULT ResizeRegion(const VxConvImage& src, const VxConvImage& dst, INT plane, INT channels, INT method,
                     CImgResizer* resizer) {
  const VxConvImage::Region& a = src.region[plane];
  const VxConvImage::Region& b = dst.region[plane];
  CImgResizer local;
  CImgResizer& r = resizer ? *resizer : local;
  IppStatus st = r.Setup({a.cx, a.cy}, {b.cx, b.cy}, MethodFor(method, a, b), channels);
  if (st == ippStsNoErr)
    st = r.Run(RegionAt(src, plane, channels), src.rowBytes[plane], RegionAt(dst, plane, channels),
               dst.rowBytes[plane]);
  // Anything but ippStsNoErr counts as a failure, IPP's positive warning codes included.
  return st == ippStsNoErr ? S_OK : E_FAIL;
}

void FillPlane(const VxConvImage& image, INT plane, const BYTE* pixel, INT bytesPerPixel) {
  for (INT y = 0; y < image.size[plane].cy; ++y) {
    LPBYTE row = image.planes[plane] + static_cast<ptrdiff_t>(y) * image.rowBytes[plane];
    for (INT x = 0; x < image.size[plane].cx; ++x) std::memcpy(row + x * bytesPerPixel, pixel, bytesPerPixel);
  }
}

// Kinds other than eVxCIK_RGB24 count as 4 bytes, so the images must have passed IsRGB first.
INT RgbBytes(const VxConvImage& image) { return image.kind == eVxCIK_RGB24 ? 3 : 4; }

// The region of a 3- or 4-byte image copied into one of the same size; a fourth byte added is 255.
void CopyRegionRGB(const VxConvImage& src, const VxConvImage& dst) {
  const INT sb = RgbBytes(src), db = RgbBytes(dst);
  // Only the source region gives the size, so SameRegionSize must hold before the call.
  const VxConvImage::Region& r = src.region[0];
  for (INT y = 0; y < r.cy; ++y) {
    const BYTE* s = RegionAt(src, 0, sb) + static_cast<ptrdiff_t>(y) * src.rowBytes[0];
    BYTE* d = RegionAt(dst, 0, db) + static_cast<ptrdiff_t>(y) * dst.rowBytes[0];
    // Equal pixel sizes keep the fourth byte as it is; 255 is written only when going from 3 to 4
    // bytes.
    if (sb == db) {
      std::memcpy(d, s, static_cast<size_t>(r.cx) * sb);
      continue;
    }
    for (INT x = 0; x < r.cx; ++x) {
      std::memcpy(d + x * db, s + x * sb, 3);
      if (db == 4) d[x * 4 + 3] = 255;
    }
  }
}

bool SameRegionSize(const VxConvImage& a, const VxConvImage& b, INT plane) {
  return a.region[plane].cx == b.region[plane].cx && a.region[plane].cy == b.region[plane].cy;
}

// An ARGB32 image of `like`'s size and region over `buffer`.
VxConvImage Argb32Like(const VxConvImage& like, LPBYTE buffer) {
  VxConvImage image;
  image.kind = eVxCIK_RGB32;
  image.fcc = static_cast<INT>(eQvCC_ARGB32);
  image.planes[0] = buffer;
  // Rows are packed without padding, so the buffer must hold width x 4 x height bytes, the amount
  // Copy_Resize reserves.
  image.rowBytes[0] = like.size[0].cx * 4;
  image.size[0] = like.size[0];
  // Keeping the region makes the step between this image and `like` a copy of equal sizes.
  image.region[0] = like.region[0];
  image.totalBytes = image.rowBytes[0] * image.size[0].cy;
  return image;
}

// Lives on the stack of ResizePlanar, so the work item may use it only until it signals `done`.
struct ChromaJob {
  const VxConvImage* src;
  const VxConvImage* dst;
  INT method;
  CImgResizer* resizers;
  HRESULT result;
  HANDLE done;
};

DWORD WINAPI ChromaJobProc(LPVOID context) {
  auto* job = static_cast<ChromaJob*>(context);
  job->result = ResizePlane(job->src, job->dst, job->method, 1, job->resizers);
  if (SUCCEEDED(job->result)) job->result = ResizePlane(job->src, job->dst, job->method, 2, job->resizers);
  // Must come last: the waiting thread then closes the event and drops the job, so nothing may
  // touch `job` after this.
  SetEvent(job->done);
  return 0;
}

}  // namespace

// Ten is taken off once only: 13 becomes 3 and gives linear, while 20 becomes 10 and gives 16.
INT ResizeMethodFromQuality(INT quality) {
  if (quality >= 10) quality -= 10;
  if (quality <= 1) return kNearest;
  if (quality <= 3) return kLinear;
  if (quality <= 7) return kCatmullRom;
  if (quality == 8) return kSuper;
  return 16;
}

HRESULT ResizePlane(const VxConvImage* src, const VxConvImage* dst, INT method, INT plane, CImgResizer* resizers) {
  const bool planar = src && dst && src->IsPlanar() && dst->IsPlanar();
  VX_CONV_ASSERT(planar, "pFrameDest && IsPlanar() && pFrameDest->IsPlanar()");
  if (!planar || plane < 0 || plane > 2) return E_INVALIDARG;
  if (HasRegion(dst)) {
    const BYTE fill = static_cast<BYTE>(dst->fill[plane]);
    FillPlane(*dst, plane, &fill, 1);
  }
  // Equal sizes need no filter, whatever the method, and leave the plane's resizer untouched.
  if (SameRegionSize(*src, *dst, plane)) {
    const VxConvImage::Region& r = src->region[plane];
    for (INT y = 0; y < r.cy; ++y)
      std::memcpy(RegionAt(*dst, plane, 1) + static_cast<ptrdiff_t>(y) * dst->rowBytes[plane],
                  RegionAt(*src, plane, 1) + static_cast<ptrdiff_t>(y) * src->rowBytes[plane], static_cast<size_t>(r.cx));
    return S_OK;
  }
  return ResizeRegion(*src, *dst, plane, 1, method, resizers ? &resizers[plane] : nullptr);
}

HRESULT ResizePlanar(const VxConvImage* src, const VxConvImage* dst, INT lumaMethod, INT chromaMethod,
                     CImgResizer* resizers) {
  const bool planar = src && dst && src->IsPlanar() && dst->IsPlanar();
  VX_CONV_ASSERT(planar, "IsPlanar() && pFrameDest->IsPlanar()");
  if (!planar) return E_INVALIDARG;
  // Both pictures must fit: 720 x 576 to 1280 x 720 already uses the work item.
  const bool small = src->size[0].cx <= 720 && std::abs(src->size[0].cy) <= 576 && dst->size[0].cx <= 720 &&
                     std::abs(dst->size[0].cy) <= 576;
  ChromaJob job{src, dst, chromaMethod, resizers, S_OK, nullptr};
  if (!small) job.done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // A small picture leaves `done` null and so shares this branch with a failed event or queue
  // call: the planes then run here in the order 0, 1, 2 and stop at the first failure.
  if (!job.done || !QueueUserWorkItem(ChromaJobProc, &job, 0)) {
    if (job.done) CloseHandle(job.done);
    for (INT p = 0; p < 3; ++p)
      if (const HRESULT hr = ResizePlane(src, dst, p ? chromaMethod : lumaMethod, p, resizers); FAILED(hr)) return hr;
    return S_OK;
  }
  // Luma runs on this thread while the work item takes planes 1 and 2. A luma failure must not
  // return early, since the work item still uses `job` on this stack.
  const HRESULT luma = ResizePlane(src, dst, lumaMethod, 0, resizers);
  // Both images and the resize set-ups stay in use until the work item ends: wait for it.
  if (WaitForSingleObject(job.done, 10000) != WAIT_OBJECT_0) {
    VX_TRACE_AT(VxConverterImpl::kConverterSource, eVxLL_Warning, "VxConverter::ResizePlanar",
                u"VxConverter::ResizePlanar: chroma planes late (over 10 s), waiting for them");
    WaitForSingleObject(job.done, INFINITE);
  }
  CloseHandle(job.done);
  // The luma error wins when both fail. job.result may be read only after the wait, as the work
  // item writes it.
  return FAILED(luma) ? luma : job.result;
}

// Calls itself once when the pixel sizes differ: of the two inner calls one has equal pixel sizes
// and the other equal region sizes, so neither needs a buffer.
HRESULT Copy_Resize(const VxConvImage* src, const VxConvImage* dst, INT quality, CBLOBHolder<CHeapAlloc>* buffer) {
  const bool rgb = src && dst && src->IsRGB() && dst->IsRGB();
  VX_CONV_ASSERT(rgb, "IsRGB() && pFrameDest->IsRGB()");
  if (!rgb) return E_INVALIDARG;
  const INT sb = RgbBytes(*src), db = RgbBytes(*dst);
  auto fill = [&] {
    // The first `db` bytes of the fill array form one pixel in memory order: on a little-endian
    // machine a fill[0] of 0x00112233 is written as 33 22 11 00 for 4 bytes.
    if (HasRegion(dst)) FillPlane(*dst, 0, reinterpret_cast<const BYTE*>(dst->fill), db);
  };
  if (SameRegionSize(*src, *dst, 0)) {
    fill();
    CopyRegionRGB(*src, *dst);
    return S_OK;
  }
  const INT method = ResizeMethodFromQuality(quality);
  if (sb != db) {
    // Through an ARGB32 image: scale then drop the fourth byte, or add it then scale.
    const VxConvImage& like = sb == 4 ? *dst : *src;
    // `like` is the 3-byte side in both directions, and the intermediate takes its size: 1280 x
    // 720 needs 3,686,400 bytes.
    const ULONGLONG bytes = static_cast<ULONGLONG>(like.size[0].cx) * 4 * std::abs(like.size[0].cy);
    CBLOBHolder<CHeapAlloc> local;
    CBLOBHolder<CHeapAlloc>& holder = buffer ? *buffer : local;
    if (holder.Capacity() < bytes && FAILED(holder.SizeSet(static_cast<DWORD>(bytes)))) return E_OUTOFMEMORY;
    const VxConvImage mid = Argb32Like(like, holder.Data());
    if (sb == 4) {
      if (const HRESULT hr = Copy_Resize(src, &mid, quality, nullptr); FAILED(hr)) return hr;
      // The regions are equal here, so this is a copy that drops the fourth byte and kLinear has
      // no effect.
      return Copy_Resize(&mid, dst, kLinear, nullptr);
    }
    if (const HRESULT hr = Copy_Resize(src, &mid, kLinear, nullptr); FAILED(hr)) return hr;
    return Copy_Resize(&mid, dst, quality, nullptr);
  }
  fill();
  return ResizeRegion(*src, *dst, 0, sb, method, nullptr);
}

HRESULT ImageResize(const VxConvImage* src, const VxConvImage* dst, INT lumaMethod, INT chromaMethod,
                    CBLOBHolder<CHeapAlloc>* buffer, CImgResizer* resizers) {
  if (!src || !dst) return E_POINTER;
  if (src->IsRGB() && dst->IsRGB()) return Copy_Resize(src, dst, lumaMethod, buffer);
  if (src->IsPlanar() && dst->IsPlanar()) return ResizePlanar(src, dst, lumaMethod, chromaMethod, resizers);
  VX_CONV_ASSERT(buffer, "pBuffer");
  if (!buffer) return E_INVALIDARG;
  const VxConvImage& rgbSide = src->IsRGB() ? *src : *dst;
  // Planar 4:2:2 takes 2 bytes a pixel: full luma and two chroma planes of half the width. An RGB
  // destination needs as much again as scratch for FromPlanarChecked, so 1920 x 1080 asks for
  // 4,147,200 bytes with an RGB source and 8,294,400 with an RGB destination.
  const ULONGLONG d = 2ull * rgbSide.size[0].cx * std::abs(rgbSide.size[0].cy);
  const ULONGLONG need = src->IsRGB() ? d : 2 * d;
  if (buffer->Capacity() < need && FAILED(buffer->SizeSet(static_cast<DWORD>(need)))) return E_OUTOFMEMORY;
  LPBYTE mem = buffer->Data();
  VxConvImage mid;
  if (src->IsRGB()) {
    VX_VID_PROPS props;
    QV_VID_PTR ptr;
    if (const HRESULT hr = PropsGet(src, &props, &ptr); FAILED(hr)) return hr;
    if (const HRESULT hr = InitPlanar(&mid, &ptr, &props, mem); FAILED(hr)) return hr;
    RegionSet(&mid, nullptr);
    // The source's region is carried over to the intermediate, so that the scaling reads the same
    // part of the picture.
    const VxConvImage::Region& r = src->region[0];
    const RECT rect{r.x, r.y, r.x + r.cx, r.y + r.cy};
    RegionSet(&mid, &rect);
    return ResizePlanar(&mid, dst, lumaMethod, chromaMethod, resizers);
  }
  // The intermediate is modelled on the destination, so the scaling is done in YUV and the
  // finished picture is then converted to RGB.
  if (const HRESULT hr = CloneAs(dst, &mid, mem, eVxCIK_Planar); FAILED(hr)) return hr;
  if (const HRESULT hr = ResizePlanar(src, &mid, lumaMethod, chromaMethod, resizers); FAILED(hr)) return hr;
  VX_VID_PROPS props;
  QV_VID_PTR ptr;
  if (const HRESULT hr = PropsGet(dst, &props, &ptr); FAILED(hr)) return hr;
  return FromPlanarChecked(&mid, &ptr, &props, mem + d);
}

}  // namespace VxConverter
