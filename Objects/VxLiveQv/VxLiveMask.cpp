/*
 * Builds the mask frame in a fixed sequence: the source's picture is checked, the mask's
 * properties are derived from the target or the source, a frame is allocated for them, the mask is
 * extracted into it and the time is copied. Each failure returns before the result pointer is
 * written.
 */
#include "VxLiveMask.h"

#include <cstdlib>

#include "Base/VxFourCC.h"
#include "Base/VxFrameHelpers.h"
#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Video/VxConverter.h"
#include "atlbase.h"

namespace {
constexpr char kSource[] = "Objects\\VxLiveQv\\VxLiveMask";

// A picture the mask can be made of or sized to: not disabled, and a named format or a size with
// a pixel format.
bool Usable(const VX_VID_PROPS& v) {
  // Tested first, so that a disabled format is refused even when a size and a pixel format are
  // filled in.
  if (v.eVideoFormat == eVxVF_Disabled) return false;
  return v.eVideoFormat > 0 || (v.nWidth > 0 && v.nHeight != 0 && v.fccType != 0);
}
}  // namespace

VX_VID_PROPS MaskPropsFrom(const VX_VID_PROPS& base) {
  VX_VID_PROPS mask = base;
  const DWORD fcc = static_cast<DWORD>(base.fccType);
  mask.fccType = eQvCC_RGB8;
  mask.nHeight = -std::abs(base.nHeight);
  // Clearing the lowest bit makes a width of 721 into 720.
  if (!VxConverter::IsRGB(fcc)) mask.nWidth &= ~1;
  // One byte a pixel, so the row's pixel count is also its byte count: 1916 pixels give 1920
  // bytes.
  mask.nRowBytes = (FourCCRowPixels(fcc, base.nRowBytes) + 7) & ~7;
  return mask;
}

HRESULT FrameMaskGet(IUnknown* source, const VX_VID_PROPS* target, IQvFrame** out) {
  if (!source) return E_POINTER;
  VX_AV_PROPS sourceProps{};
  FrameInfoGet(&sourceProps, source);
  QV_VID_PTR planes{};
  FrameVidPtrGet(&planes, source);
  const VX_VID_PROPS& sv = sourceProps.vidProps;
  if (sv.eVideoFormat == eVxVF_Disabled || (sv.eVideoFormat <= 0 && (sv.nWidth <= 0 || sv.nHeight == 0 || !sv.fccType)) ||
      !planes.lpVideoPlanes[0] || !planes.szVideoPlanes[0].cx || !planes.szVideoPlanes[0].cy || !planes.cbVideoRowBytes[0])
    return E_INVALIDARG;
  if (CComQIPtr<IQvFrame> frame{source}) frame->QvWaitAsync();
  VX_AV_PROPS maskProps{};
  maskProps.vidProps = MaskPropsFrom(target && Usable(*target) ? *target : sv);
  IQvFactory* factory = QvFactory_Get();
  if (!VX_CHECK_TEXT_AT(kSource, factory != nullptr, "pFactory")) return E_UNEXPECTED;
  CComPtr<IUnknown> made;
  // The mask writes every byte of rows without padding: such a picture is not even zeroed first.
  const bool whole = maskProps.vidProps.nRowBytes == maskProps.vidProps.nWidth;
  HRESULT hr = factory->QvFrameCreateFromMem(&maskProps, 0, 0, 0, &made.p,
                                             CComBSTR(whole ? u"no_fill=true no_clear=true" : u"no_fill=true"));
  if (FAILED(hr)) {
    VX_ASSERT_TEXT_AT(kSource, false, "QvFrameCreateFromMem(mask)");
    return hr;
  }
  if (!made) return E_UNEXPECTED;
  CComPtr<IQvFrame> mask;
  if (FAILED(hr = made->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(&mask.p)))) return hr;
  QV_VID_PTR maskPlanes{};
  FrameVidPtrGet(&maskPlanes, mask);
  hr = VxConverter::MaskGet(&planes, &sv, &maskProps.vidProps, &maskPlanes);
  if (FAILED(hr)) {
    VX_ASSERT_TEXT_AT(kSource, false, "MaskGet()");
    return hr;
  }
  // A source that is no IQvFrame leaves this record zeroed, and the mask gets it so.
  VX_TIME time{};
  if (CComQIPtr<IQvFrame> frame{source}) frame->QvTimeGet(&time);
  mask->QvTimeSet(&time);
  // The caller receives a reference of its own; the local one ends with this function.
  return mask->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(out));
}
