// The picture of an output slot, converted by source FourCC and split into fields.
#include <cstdlib>

#include "Base/VxVideoFormat.h"

#include "QvRendererDCLog.h"
#include "Video/VxPackedKernels.h"
#include "VxDCHelper.h"
#include "ippcc.h"
#include "ippi_plane.h"

namespace DCHelper {

namespace {

using Transfer = IppStatus (*)(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi);

// Copies packed 4:2:2 as plain bytes: the single-channel copy counts bytes, so the width is
// doubled. A row of 1920 pixels becomes 3840 bytes.
IppStatus CopyRows2(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi) {
  return ippiCopy_8u_C1R(src, srcStep, dst, dstStep, IppiSize{roi.width * 2, roi.height});
}
IppStatus CopyRows4(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi) {
  return ippiCopy_8u_C1R(src, srcStep, dst, dstStep, IppiSize{roi.width * 4, roi.height});
}
// The source has no alpha, so the conversion writes the constant 0x80 into the fourth byte of each
// pixel.
IppStatus UyvyToKey(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi) {
  return ippiCbYCr422ToBGR_8u_C2C4R(src, srcStep, dst, dstStep, roi, 0x80);
}
IppStatus Yuy2ToKey(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi) {
  return ippiYCbCr422ToBGR_8u_C2C4R(src, srcStep, dst, dstStep, roi, 0x80);
}

// The transfer of a source FourCC, null for one the output does not take.
Transfer TransferOf(eQvCC fcc, bool keying, LONG height) {
  switch (fcc) {
    case eQvCC_YUY2:
      return keying ? Yuy2ToKey : ippiYCbCr422ToCbYCr422_8u_C2R;
    case eQvCC_UYVY:
    case eQvCC_HDYC:
      return keying ? UyvyToKey : CopyRows2;
    case eQvCC_RGB32:
    case eQvCC_ARGB32:
      if (keying) return CopyRows4;
      // The sign of the height gives the row order, so the size test drops it: 576 and -576 both
      // take the IPP conversion, 720 takes BgraToHdyc.
      return std::abs(height) <= 576 ? ippiBGRToCbYCr422_8u_AC4C2R : BgraToHdyc;
    default:
      return nullptr;
  }
}

bool IsRgb(eQvCC fcc) { return fcc == eQvCC_RGB32 || fcc == eQvCC_ARGB32; }

}  // namespace

void OutputPropsNormalise(VX_VID_PROPS* props) {
  // The format is saved across the row-bytes call and put back, so a named format survives it; for
  // a custom one, whatever the call leaves stands.
  const eVxVideoFormat format = props->eVideoFormat;
  VidPropsRowBytesFix(props, false, true);
  if (format != eVxVF_Custom) props->eVideoFormat = format;
}

HRESULT CopyToDC(const VX_VID_PROPS* props, const BYTE* src, BYTE* dst, size_t dstSize, bool keying, int eye) {
  if (!props || !src || !dst) return E_INVALIDARG;
  VX_VID_PROPS one = *props;
  // With a negative eye the whole picture is copied. Otherwise the second eye lies below or beside
  // the first: for 1920x1080 UYVY with 3840-byte rows, eye 1 starts 540 * 3840 = 2073600 bytes in,
  // or 1920 bytes into each row. The row step stays that of the full picture.
  if ((props->eVideoFormat & 0x1000) && eye >= 0) {
    if (props->eVideoFormat & 0x400) {
      one.nHeight = props->nHeight / 2;
      if (eye == 1) src += static_cast<size_t>(std::abs(one.nHeight)) * props->nRowBytes;
    } else {
      one.nWidth = props->nWidth / 2;
      if (eye == 1) src += props->nRowBytes / 2;
    }
  }
  const Transfer transfer = TransferOf(one.fccType, keying, one.nHeight);
  if (!transfer) return E_INVALIDARG;
  const int height = std::abs(one.nHeight);
  // Two bytes a pixel, four with keying: 1920 pixels give 3840 or 7680 bytes. The total is checked
  // against the buffer before anything is written.
  const int dstRow = one.nWidth * (keying ? 2 : 1) * 2;
  if (one.nWidth <= 0 || height <= 0 || static_cast<size_t>(dstRow) * height > dstSize) return E_INVALIDARG;
  int srcStep = props->nRowBytes;
  if (IsRgb(one.fccType) && one.nHeight > 0) {  // bottom-up: start at the last row
    src += static_cast<size_t>(height - 1) * srcStep;
    srcStep = -srcStep;
  }
  if (one.eInterlace != eVxI_Field1First && one.eInterlace != eVxI_Field2First) {
    transfer(src, srcStep, dst, dstRow, IppiSize{one.nWidth, height});
    return S_OK;
  }
  const int half = height / 2;
  const bool swap = one.eInterlace == eVxI_Field2First;
  BYTE* second = dst + static_cast<size_t>(height) * dstRow / 2;
  // The doubled source step takes every second row. Rows 0, 2, 4 go to the first half of the
  // buffer, or to the second half when field 2 comes first; the next call places rows 1, 3, 5 in
  // the other half. At 1080 rows of 3840 bytes the second half begins at byte 2073600.
  transfer(src, srcStep * 2, swap ? second : dst, dstRow, IppiSize{one.nWidth, (height + 1) / 2});
  transfer(src + srcStep, srcStep * 2, swap ? dst : second, dstRow, IppiSize{one.nWidth, half});
  return S_OK;
}

HRESULT SEH_CopyToDC(const VX_VID_PROPS* props, const BYTE* src, BYTE* dst, size_t dstSize, bool keying, int eye) {
  try {
    return CopyToDC(props, src, dst, dstSize, keying, eye);
  } catch (...) {
    char16_t fcc[5] = {};
    // The code is unpacked from its lowest byte upwards, and the fifth element stays zero to end
    // the string.
    for (int i = 0; props && i < 4; ++i) fcc[i] = static_cast<char16_t>((props->fccType >> (8 * i)) & 0xFF);
    DCR_ERROR("DCHelper::SEH_CopyToDC",
              u"SEH_CopyToDC( pSrc=0x%X, pDst=0x%X, %dx%d Row:%d fcc:%s Key:%d ): Exception 0x%X\n", DCLog::Low32(src),
              DCLog::Low32(dst), props ? props->nWidth : 0, props ? props->nHeight : 0, props ? props->nRowBytes : 0,
              fcc, keying ? 1 : 0, static_cast<unsigned>(E_ABORT));
    return E_ABORT;
  }
}

}  // namespace DCHelper
