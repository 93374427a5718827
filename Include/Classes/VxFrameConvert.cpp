/*
 * Allocates a frame with the requested properties, has the converter fill its buffer from the
 * source's, and gives it out only after that succeeded; until then `*out` stays null.
 */
#include "Classes/VxFrameConvert.h"

#include "DSTL/DSFrames.h"
#include "Video/VxConverter.h"
#include "atlbase.h"

namespace {
constexpr INT kScalingQuality = 2;
}

HRESULT FrameConvertTo(IUnknown* source, const VX_VID_PROPS* props, IQvFrame** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CComQIPtr<IQvFrame> in(source);
  if (!in || !props) return E_POINTER;
  CComPtr<IQvFrame> converted;
  HRESULT hr = FrameCreateFromProps(props, &converted);
  if (FAILED(hr)) return hr;
  // The converter is told what each frame reports about itself, not what `props` asked for.
  VX_AV_PROPS propsIn{}, propsOut{};
  in->QvAVPropsGet(&propsIn, nullptr);
  converted->QvAVPropsGet(&propsOut, nullptr);
  QV_VID_PTR ptrIn{}, ptrOut{};
  hr = in->QvVideoGetBytesEx(&ptrIn);
  if (SUCCEEDED(hr)) hr = converted->QvVideoGetBytesEx(&ptrOut);
  if (SUCCEEDED(hr))
    hr = VxConverter::ConvertFrame2(nullptr, &ptrIn, &ptrOut, nullptr, nullptr, &propsIn.vidProps, &propsOut.vidProps, 0,
                                     kScalingQuality, 0);
  if (FAILED(hr)) return hr;
  VX_TIME time{};
  // A source that reports no time is still converted.
  if (SUCCEEDED(in->QvTimeGet(&time))) converted->QvTimeSet(&time);
  *out = converted.Detach();
  return S_OK;
}
