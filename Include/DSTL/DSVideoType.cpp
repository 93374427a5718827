#include "DSTL/DSVideoType.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Base/VxClock.h"
#include "Base/VxFourCC.h"
#include "Base/VxLog.h"
#include "Base/VxVideoFormat.h"

namespace {

constexpr const char* kSource = "Include\\DSTL\\DSUtils";

LONG RectWidth(const RECT& rc) { return rc.right - rc.left; }

// The bitmap header of a block of the format type: VIDEOINFOHEADER2's place for VideoInfo2 and
// MPEG2Video, VIDEOINFOHEADER's otherwise. The caller has made sure the block covers it.
const BITMAPINFOHEADER* HeaderOf(const AM_MEDIA_TYPE* pmt) {
  const bool v2 = GuidEqual(pmt->formattype, FORMAT_VideoInfo2) || GuidEqual(pmt->formattype, FORMAT_MPEG2Video);
  return reinterpret_cast<const BITMAPINFOHEADER*>(pmt->pbFormat + (v2 ? offsetof(VIDEOINFOHEADER2, bmiHeader)
                                                                       : offsetof(VIDEOINFOHEADER, bmiHeader)));
}

// The target rectangle sits at the same place in every video format record.
const RECT& TargetOf(const AM_MEDIA_TYPE* pmt) {
  return reinterpret_cast<const VIDEOINFOHEADER*>(pmt->pbFormat)->rcTarget;
}

SHORT ClampShort(LONGLONG v) { return static_cast<SHORT>(std::clamp<LONGLONG>(v, -32768, 32767)); }

void AspectReduced(LONGLONG x, LONGLONG y, VX_VID_PROPS* props) {
  const LONGLONG d = gcd(x, y);
  props->nAspectX = ClampShort(x / d);
  props->nAspectY = ClampShort(y / d);
}

HRESULT CheckVideoCommon(const AM_MEDIA_TYPE* pmt) {
  if (!pmt) return E_POINTER;
  if (!GuidEqual(pmt->majortype, MEDIATYPE_Video)) return VFW_E_INVALIDMEDIATYPE;
  if (!GuidIsSet(pmt->subtype)) return VFW_E_INVALIDSUBTYPE;
  if (pmt->cbFormat == 0 || !pmt->pbFormat) return VFW_E_INVALIDMEDIATYPE;
  return S_OK;
}

HRESULT CheckBlockSize(const AM_MEDIA_TYPE* pmt, bool older) {
  const GUID& ft = pmt->formattype;
  ULONG need = 0;
  if (GuidEqual(ft, FORMAT_VideoInfo2))
    need = sizeof(VIDEOINFOHEADER2);
  else if (GuidEqual(ft, FORMAT_VideoInfo))
    need = sizeof(VIDEOINFOHEADER);
  else if (!older && GuidEqual(ft, FORMAT_MPEG2Video))
    need = sizeof(MPEG2VIDEOINFO);
  else if (!older && GuidEqual(ft, FORMAT_MPEGVideo))
    need = sizeof(MPEG1VIDEOINFO);
  return need && pmt->cbFormat >= need ? S_OK : VFW_E_INVALIDMEDIATYPE;
}

}  // namespace

LONGLONG gcd(LONGLONG a, LONGLONG b) {
  // Magnitudes in unsigned arithmetic, so that the most negative value does not overflow.
  ULONGLONG x = a < 0 ? 0 - static_cast<ULONGLONG>(a) : static_cast<ULONGLONG>(a);
  ULONGLONG y = b < 0 ? 0 - static_cast<ULONGLONG>(b) : static_cast<ULONGLONG>(b);
  while (y) {
    const ULONGLONG t = x % y;
    x = y;
    y = t;
  }
  return x ? static_cast<LONGLONG>(x) : 1;
}

INT DibSubtypeIndex(DWORD code) {
  const VX_DIB_FORMAT* table = DibFormatTable();
  for (INT i = 0; i < kDibFormatRows; ++i)
    if (table[i].subtype.Data1 == code) return i;
  return -1;
}

INT DibSubtypeIndexByGuid(REFGUID subtype) {
  const VX_DIB_FORMAT* table = DibFormatTable();
  for (INT i = 0; i < kDibFormatRows; ++i)
    if (GuidEqual(table[i].subtype, subtype)) return i;
  return -1;
}

INT DibSizeCheck(DWORD code, LONG width, LONG height, LONG stride) {
  const INT index = DibSubtypeIndex(code);
  if (index < 0 || width == 0 || height == 0 || (stride != 0 && stride < width)) return -1;
  const VX_DIB_FORMAT& row = DibFormatTable()[index];
  if (width % row.nWidthMultiple != 0 || stride % row.nWidthMultiple != 0 || height % row.nHeightMultiple != 0)
    return -1;
  return index;
}

HRESULT VideoInfoFromMediaType(const AM_MEDIA_TYPE* pmt, DS_VIDEO_SIZE* pSize) {
  if (!pSize || !pmt) return E_POINTER;
  const bool v1 = GuidEqual(pmt->formattype, FORMAT_VideoInfo);
  const bool v2 = GuidEqual(pmt->formattype, FORMAT_VideoInfo2);
  if (!GuidEqual(pmt->majortype, MEDIATYPE_Video) || (!v1 && !v2) || !pmt->pbFormat) return VFW_E_INVALID_MEDIA_TYPE;
  if (v1 && VX_ASSERT_TEXT_AT(kSource, pmt->cbFormat >= sizeof(VIDEOINFOHEADER),
                              "pmt->cbFormat >= sizeof(VIDEOINFOHEADER)") != 1)
    return -1;
  if (v2 && VX_ASSERT_TEXT_AT(kSource, pmt->cbFormat >= sizeof(VIDEOINFOHEADER2),
                              "pmt->cbFormat >= sizeof(VIDEOINFOHEADER2)") != 1)
    return -1;
  const RECT& source = v1 ? reinterpret_cast<const VIDEOINFOHEADER*>(pmt->pbFormat)->rcSource
                          : reinterpret_cast<const VIDEOINFOHEADER2*>(pmt->pbFormat)->rcSource;
  const BITMAPINFOHEADER& bmi = v1 ? reinterpret_cast<const VIDEOINFOHEADER*>(pmt->pbFormat)->bmiHeader
                                   : reinterpret_cast<const VIDEOINFOHEADER2*>(pmt->pbFormat)->bmiHeader;
  const LONG sourceWidth = source.right - source.left;
  const LONG width = sourceWidth ? sourceWidth : bmi.biWidth;
  if (bmi.biWidth == 0 || bmi.biHeight == 0 || width > bmi.biWidth) return VFW_E_INVALID_MEDIA_TYPE;
  pSize->fcc = pmt->subtype.Data1;
  pSize->nWidth = width;
  pSize->nHeight = bmi.biHeight;
  pSize->nBitmapWidth = bmi.biWidth;
  return S_OK;
}

HRESULT VideoMediaTypeConvert(AM_MEDIA_TYPE* pmt, const AM_MEDIA_TYPE* source, REFGUID formattype, DWORD code,
                              LONG interlaceFlags, LONG aspectX, LONG aspectY) {
  if (!pmt) return E_POINTER;
  DS_VIDEO_SIZE size{};
  if (VideoInfoFromMediaType(source, &size) != S_OK) return VFW_E_INVALID_MEDIA_TYPE;
  const bool sourceV2 = GuidEqual(source->formattype, FORMAT_VideoInfo2);
  const bool wantV1 = GuidEqual(formattype, FORMAT_VideoInfo), wantV2 = GuidEqual(formattype, FORMAT_VideoInfo2);
  const bool v2 = wantV2 || (!wantV1 && sourceV2);
  if (!code) code = size.fcc;
  const LONG stride = size.nBitmapWidth != size.nWidth ? size.nBitmapWidth : 0;
  CDSMediaType made;
  HRESULT hr = VideoMediaTypeCreate(&made, code, v2 ? FORMAT_VideoInfo2 : FORMAT_VideoInfo, size.nWidth, size.nHeight,
                                    stride);
  if (FAILED(hr)) return hr;
  // Both records begin with the rectangles, bit rates and frame duration.
  const auto* from = reinterpret_cast<const VIDEOINFOHEADER*>(source->pbFormat);
  auto* to = reinterpret_cast<VIDEOINFOHEADER*>(made.pbFormat);
  to->rcSource = from->rcSource;
  to->rcTarget = from->rcTarget;
  to->dwBitRate = from->dwBitRate;
  to->dwBitErrorRate = from->dwBitErrorRate;
  to->AvgTimePerFrame = from->AvgTimePerFrame;
  if (v2) {
    auto* to2 = reinterpret_cast<VIDEOINFOHEADER2*>(made.pbFormat);
    const auto* from2 = sourceV2 ? reinterpret_cast<const VIDEOINFOHEADER2*>(source->pbFormat) : nullptr;
    if (interlaceFlags != -1)
      to2->dwInterlaceFlags = static_cast<DWORD>(interlaceFlags);
    else if (from2)
      to2->dwInterlaceFlags = from2->dwInterlaceFlags;
    if (aspectX && aspectY) {
      to2->dwPictAspectRatioX = static_cast<DWORD>(aspectX);
      to2->dwPictAspectRatioY = static_cast<DWORD>(aspectY);
    } else if (from2 && from2->dwPictAspectRatioX && from2->dwPictAspectRatioY) {
      to2->dwPictAspectRatioX = from2->dwPictAspectRatioX;
      to2->dwPictAspectRatioY = from2->dwPictAspectRatioY;
    } else {
      const LONG height = std::abs(size.nHeight);
      const LONGLONG divisor = gcd(size.nWidth, height);
      to2->dwPictAspectRatioX = static_cast<DWORD>(size.nWidth / divisor);
      to2->dwPictAspectRatioY = static_cast<DWORD>(height / divisor);
    }
  }
  return MediaTypeAssign(pmt, &made);
}

GUID FourCCToSubtype(DWORD code) {
  switch (code) {
    case static_cast<DWORD>(eQvCC_ARGB32): return MEDIASUBTYPE_ARGB32;
    case static_cast<DWORD>(eQvCC_RGB8): return MEDIASUBTYPE_RGB8;
    case static_cast<DWORD>(eQvCC_RGB565): return MEDIASUBTYPE_RGB565;
    case static_cast<DWORD>(eQvCC_RGB555): return MEDIASUBTYPE_RGB555;
    case static_cast<DWORD>(eQvCC_RGB24): return MEDIASUBTYPE_RGB24;
    case static_cast<DWORD>(eQvCC_RGB32): return MEDIASUBTYPE_RGB32;
    default: return corvane::dshow::FourCCSubtype(code);
  }
}

HRESULT VideoMediaTypeSet(AM_MEDIA_TYPE* pmt, REFGUID subtype, REFGUID formattype, ULONG cb, const void* data) {
  if (!pmt) return E_POINTER;
  BYTE* block = nullptr;
  if (cb != 0) {
    block = FormatBlockAlloc(cb, data);
    if (!block) return E_OUTOFMEMORY;
  }
  MediaTypeReset(pmt);
  pmt->majortype = MEDIATYPE_Video;
  pmt->subtype = subtype;
  pmt->formattype = formattype;
  pmt->cbFormat = cb;
  pmt->pbFormat = block;
  return S_OK;
}

HRESULT VideoMediaTypeCreate(AM_MEDIA_TYPE* pmt, DWORD code, REFGUID formattype, LONG width, LONG height,
                             LONG stride) {
  if (!pmt) return E_POINTER;
  const bool v2 = GuidEqual(formattype, FORMAT_VideoInfo2);
  if (!v2 && !GuidEqual(formattype, FORMAT_VideoInfo)) return E_INVALIDARG;
  const INT index = DibSizeCheck(code, width, height, stride);
  if (index < 0) return E_INVALIDARG;
  const VX_DIB_FORMAT& row = DibFormatTable()[index];
  const LONG bitmapWidth = stride ? stride : width;

  VIDEOINFOHEADER2 vih2{};
  VIDEOINFOHEADER vih{};
  RECT* rects = v2 ? &vih2.rcSource : &vih.rcSource;
  BITMAPINFOHEADER& bmi = v2 ? vih2.bmiHeader : vih.bmiHeader;
  if (bitmapWidth != width) rects[0] = rects[1] = RECT{0, 0, width, std::abs(height)};
  if (v2) {
    vih2.dwPictAspectRatioX = 4;
    vih2.dwPictAspectRatioY = 3;
  }
  bmi.biSize = sizeof(BITMAPINFOHEADER);
  bmi.biWidth = bitmapWidth;
  bmi.biHeight = height;
  bmi.biPlanes = 1;
  bmi.biBitCount = row.nBitCount;
  bmi.biCompression = row.bYUV ? code : BI_RGB;
  bmi.biSizeImage = DibImageSize(&row, bitmapWidth, height);

  const ULONG cb = v2 ? sizeof(VIDEOINFOHEADER2) : sizeof(VIDEOINFOHEADER);
  HRESULT hr = VideoMediaTypeSet(pmt, row.subtype, formattype, cb, v2 ? static_cast<const void*>(&vih2) : &vih);
  if (FAILED(hr)) return hr;
  pmt->lSampleSize = bmi.biSizeImage;
  return S_OK;
}

REFERENCE_TIME VideoMediaTypeFrameTime(const AM_MEDIA_TYPE* pmt) {
  if (!MediaTypeIsVideo(pmt) || !pmt->pbFormat || pmt->cbFormat < sizeof(VIDEOINFOHEADER)) return 0;
  return reinterpret_cast<const VIDEOINFOHEADER*>(pmt->pbFormat)->AvgTimePerFrame;
}

HRESULT VideoMediaTypeCheck(const AM_MEDIA_TYPE* pmt) {
  HRESULT hr = CheckVideoCommon(pmt);
  return FAILED(hr) ? hr : CheckBlockSize(pmt, false);
}

HRESULT VideoMediaTypeCheckVI(const AM_MEDIA_TYPE* pmt) {
  HRESULT hr = CheckVideoCommon(pmt);
  return FAILED(hr) ? hr : CheckBlockSize(pmt, true);
}

INT VideoMediaTypeSize(const AM_MEDIA_TYPE* pmt, LONG* pWidth, LONG* pHeight, LONG* pBitmapWidth) {
  if (!MediaTypeIsVideo(pmt) || !pmt->pbFormat || FAILED(CheckBlockSize(pmt, true))) return -1;
  const BITMAPINFOHEADER* bmi = HeaderOf(pmt);
  const LONG bitmapWidth = bmi->biWidth;
  LONG height = bmi->biHeight;
  if (bitmapWidth == 0 || height == 0) return -1;
  const LONG target = RectWidth(TargetOf(pmt));
  if (target != 0 && target > bitmapWidth) return -1;
  const LONG width = target ? target : bitmapWidth;
  const INT index = DibSubtypeIndexByGuid(pmt->subtype);
  if (index < 0) return -1;
  const VX_DIB_FORMAT& row = DibFormatTable()[index];
  if (row.bYUV && height < 0) height = -height;
  if (width % row.nWidthMultiple != 0 || bitmapWidth % row.nWidthMultiple != 0 ||
      height % row.nHeightMultiple != 0)
    return -1;
  if (pWidth) *pWidth = width;
  if (pHeight) *pHeight = height;
  if (pBitmapWidth) *pBitmapWidth = bitmapWidth;
  return index;
}

INT VideoMediaTypeSizeGet(const AM_MEDIA_TYPE* pmt, DS_VIDEO_SIZE* pSize) {
  if (!pSize) return E_POINTER;
  const INT index = VideoMediaTypeSize(pmt, &pSize->nWidth, &pSize->nHeight, &pSize->nBitmapWidth);
  if (index >= 0) pSize->fcc = DibFormatTable()[index].subtype.Data1;
  return index;
}

HRESULT VideoMediaTypeInfo(const AM_MEDIA_TYPE* pmt, DS_VIDEO_SIZE* pSize) {
  if (!pSize) return E_POINTER;
  *pSize = DS_VIDEO_SIZE{};
  HRESULT hr = VideoMediaTypeCheck(pmt);
  if (FAILED(hr)) return hr;
  const BITMAPINFOHEADER* bmi = HeaderOf(pmt);
  const RECT& target = TargetOf(pmt);
  pSize->fcc = pmt->subtype.Data1;
  pSize->nBitmapWidth = bmi->biWidth;
  pSize->nHeight = bmi->biHeight;
  const bool empty = target.right <= target.left || target.bottom <= target.top;
  pSize->nWidth = empty ? bmi->biWidth : RectWidth(target);
  return S_OK;
}

INT VideoInfoRowBytes(const DS_VIDEO_SIZE* pSize) {
  if (!pSize) return 0;
  return FourCCRowBytes(pSize->fcc, pSize->nBitmapWidth ? pSize->nBitmapWidth : pSize->nWidth);
}

HRESULT VidPropsFromMediaType(const AM_MEDIA_TYPE* _pMT, VX_VID_PROPS* pVidProps) {
  if (!_pMT || !pVidProps) return E_INVALIDARG;
  DS_VIDEO_SIZE size{};
  if (VideoMediaTypeSizeGet(_pMT, &size) < 0) {
    size = DS_VIDEO_SIZE{};
    if (SUCCEEDED(VideoMediaTypeCheck(_pMT))) {
      const BITMAPINFOHEADER* bmi = HeaderOf(_pMT);
      const LONG target = RectWidth(TargetOf(_pMT));
      size.fcc = _pMT->subtype.Data1;
      size.nBitmapWidth = bmi->biWidth;
      size.nWidth = target ? target : bmi->biWidth;
      size.nHeight = bmi->biHeight;
    }
  }
  VX_VID_PROPS& props = *pVidProps;
  props.fccType = static_cast<eQvCC>(size.fcc);
  props.nWidth = size.nWidth;
  props.nHeight = size.nHeight;
  props.nRowBytes = VideoInfoRowBytes(&size);
  if (props.nRowBytes == 0) props.nRowBytes = 4 * size.nWidth;

  LONGLONG frameTime = VideoMediaTypeFrameTime(_pMT);
  const double snapped = FrameDurationSnap(&frameTime);
  props.dblRate = snapped > 0 ? VX_TIME_SECOND / snapped : 0.0;

  const LONGLONG width = props.nWidth;
  const LONGLONG height = std::abs(static_cast<LONGLONG>(props.nHeight));
  if (GuidEqual(_pMT->formattype, FORMAT_VideoInfo2)) {
    VX_ASSERT_AT(kSource, _pMT->cbFormat >= sizeof(VIDEOINFOHEADER2));
    if (_pMT->cbFormat < sizeof(VIDEOINFOHEADER2) || !_pMT->pbFormat) return E_UNEXPECTED;
    const auto* vih2 = reinterpret_cast<const VIDEOINFOHEADER2*>(_pMT->pbFormat);
    const DWORD flags = vih2->dwInterlaceFlags;
    props.eInterlace = !(flags & AMINTERLACE_IsInterlaced) ? eVxI_Progressive
                       : (flags & AMINTERLACE_Field1First) ? eVxI_Field1First
                                                           : eVxI_Field2First;
    AspectReduced(vih2->dwPictAspectRatioX, vih2->dwPictAspectRatioY, &props);
    const bool is43 = props.nAspectX == 4 && props.nAspectY == 3;
    const bool isPixels =
        static_cast<LONGLONG>(props.nAspectX) * height == static_cast<LONGLONG>(props.nAspectY) * width;
    if (((width > 720 || height > 576) && is43) || isPixels) AspectReduced(width, height, &props);
  } else {
    props.eInterlace = eVxI_Progressive;
    AspectReduced(width, height, &props);
    if (VidPropsIsSD(&props)) {
      if (snapped >= 333001 && snapped <= 333999)
        props.eInterlace = eVxI_Field2First;
      else if (snapped == 400000)
        props.eInterlace = eVxI_Field1First;
      props.nAspectX = 4;
      props.nAspectY = 3;
    }
  }
  if ((width == 960 && height == 720) || (width == 1440 && height == 1080)) {
    props.nAspectX = 16;
    props.nAspectY = 9;
  }
  VidPropsRowBytesFix(&props, false, true);
  return S_OK;
}

bool VideoFormatIsSD(LONG format) { return VideoFormatClass(format & 0xFF) == 0; }

bool VidPropsIsSD(const VX_VID_PROPS* pVidProps) {
  if (!pVidProps) return false;
  const LONG height = std::abs(pVidProps->nHeight);
  if (pVidProps->nWidth == 720 && (height == 576 || height == 486 || height == 480)) return true;
  return VideoFormatIsSD(pVidProps->eVideoFormat);
}
