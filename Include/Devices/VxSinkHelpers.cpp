#include "Devices/VxSinkHelpers.h"

#include <cmath>

#include "Audio/VxAudioFrames.h"
#include "Base/VxModule.h"
#include "Base/VxText.h"
#include "Devices/VxTimecode.h"
#include "atlbase.h"

namespace VxSinkHelpers {
namespace {
constexpr HRESULT kHrNoFactory = static_cast<HRESULT>(0x80080001);  // CO_E_CLASS_CREATE_FAILED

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
  return static_cast<LONGLONG>(std::llroundl(scaled));
}

int TimecodeRateFromFlags(LONG flags) { return VxTimecode::RateFromFlags(flags); }

std::u16string TimecodeStatText(const VX_TIMECODE* tc) {
  if (!tc) return u"NULL";
  if (tc->eTCFlags & eVxTCF_Invalid) return u"no";
  WCHAR timecode[64];
  TimecodeToStr(tc, timecode, 64);
  const LONGLONG frames = VxTimecode::ToFrames(*tc, 0.0, -1);
  WCHAR rate[16] = u"";
  if (int r = TimecodeRateFromFlags(tc->eTCFlags)) {
    if (tc->eTCFlags & eVxTCF_Progressive_Even_Frame) r *= 2;
    swprintf(rate, 16, u"%d", r);
  }
  const LONG flags = tc->eTCFlags;
  LPCWSTR kind = (flags & eVxTCF_SrcTC)             ? u"SRC "
                 : (flags & eVxTCF_UserTC)          ? u"USER "
                 : (flags & eVxTCF_LocalTimeTC)     ? u"TIME "
                 : (flags & eVxTCF_LocalTimeSyncTC) ? u"SYNC-TIME "
                                                    : u"";
  WCHAR extra[16] = u"";
  LPCWSTR extraLabel = u"";
  if (tc->nExtraCounter != frames) {
    extraLabel = u"ExtCnt:";
    swprintf(extra, 16, u"%d", tc->nExtraCounter);
  }
  WCHAR text[129];
  swprintf(text, 129, u"%ws (%d) %ws%ws %ws%ws%ws", timecode, static_cast<int>(frames), rate,
           (flags & eVxTCF_DropFrame) ? u"DF" : u"NDF", kind, extraLabel, extra);
  return text;
}

}  // namespace VxSinkHelpers
