/*
 * Makes frames through the module's frame factory and hands them out as IVxFrame_I, and converts
 * times and timecode flags for the sink. The two creating functions clear their output first, so a
 * failure leaves a null pointer there. FrameMakeCompatible works on a frame the caller already
 * owns and swaps the caller's pointer only once the replacement is complete.
 */
#include "Devices/VxSinkHelpers.h"

#include <cmath>

#include "Audio/VxAudioFrames.h"
#include "Base/VxModule.h"
#include "Base/VxText.h"
#include "Helpers/VxTimecode.h"
#include "atlbase.h"

namespace VxSinkHelpers {
namespace {
constexpr HRESULT kHrNoFactory = static_cast<HRESULT>(0x80080001);  // CO_E_CLASS_CREATE_FAILED

// A factory that reports success without a frame ends up here with null, which becomes
// E_UNEXPECTED.
HRESULT AsInternal(IUnknown* frame, IVxFrame_I** out) {
  if (!frame) return E_UNEXPECTED;
  return frame->QueryInterface(IID_IVxFrame_I, reinterpret_cast<void**>(out));
}
}  // namespace

HRESULT FrameCreatePlain(LONG size, IVxFrame_I** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  IQvFactory* factory = QvFactory_Get();
  if (!factory) return kHrNoFactory;
  CComPtr<IUnknown> frame;
  const HRESULT hr = factory->QvFrameCreatePlain(size, &frame);
  if (FAILED(hr)) return hr;
  return AsInternal(frame, out);
}

HRESULT FrameCreateFromMem(const VX_AV_PROPS* props, LONG samples, IVxFrame_I** out, LPCWSTR options) {
  if (!out) return E_POINTER;
  *out = nullptr;
  IQvFactory* factory = QvFactory_Get();
  if (!factory) return E_UNEXPECTED;
  VX_AV_PROPS copy = props ? *props : VX_AV_PROPS{};
  CComBSTR text(options);
  CComPtr<IUnknown> frame;
  const HRESULT hr = factory->QvFrameCreateFromMem(props ? &copy : nullptr, 0, samples, 0, &frame, text);
  if (FAILED(hr)) return hr;
  return AsInternal(frame, out);
}

HRESULT FrameMakeCompatible(bool keep, IVxFrame_I** frame, eVxFrameClone kind, DWORD fourcc) {
  if (!frame || !*frame) return E_POINTER;
  CComQIPtr<IQvFrame> public_(*frame);
  if (!public_) return E_NOINTERFACE;
  IQvFrame* held = public_.Detach();
  HRESULT hr = FrameMakeCompatible2(keep, &held, kind, fourcc);
  // Any result but S_OK, S_FALSE included, leaves the caller's pointer alone; only the extra
  // reference in held is given back.
  if (hr != S_OK) {  // kept, or the frame left as it was
    held->Release();
    return hr;
  }
  IVxFrame_I* clone = nullptr;
  hr = AsInternal(held, &clone);
  held->Release();
  if (FAILED(hr)) return hr;
  (*frame)->Release();
  *frame = clone;
  return S_OK;
}

LONGLONG TimeFromRational(LONGLONG time, const Rational* rate) {
  if (time == kNoTime || !rate || !rate->numerator || !rate->denominator) return time;
  // Long double keeps the 64-bit product exact enough for times of any practical length.
  const long double scaled = static_cast<long double>(time) * 10000000.0L * rate->numerator / rate->denominator;
  // With a rate of 1001/30000, time 1 becomes 333666.67 and is rounded to 333667; time 3 becomes
  // exactly 1001000.
  return static_cast<LONGLONG>(std::llroundl(scaled));
}

int TimecodeRateFromFlags(LONG flags) { return VxTimecode::RateFromFlags(flags); }


}  // namespace VxSinkHelpers
