// IQvSourceImplAsync<T, IQvSource>: the frame-level source part of an object. Every request, whatever
// slot it comes through, becomes one _SourceFrameGetEx: the caller's hint text becomes a small
// property node (the hint set), the requested format is fixed, a frame comes from the owner's
// request hook, is stamped, converted when the caller's format, the crop setting, a forced
// conversion or a playback rate asks for it, and handed out as IQvFrame.
//
// T provides:
//   HRESULT OnSourceFrameGet(double time, LONG number, LONGLONG rtMaxWait, IQvFrame** frame, BSTR hints,
//                            CoXMLNode* hintSet);   // the frame of one request
//   HRESULT ConverterMake_I(IQvConverter** out);  // a converter when one is needed (ConverterChoose)
//   XMLNodePtr m_pXMLProps;                        // the object's settings
//   XMLNodePtr StatNodeGet();                      // where "qvconvert.*" go
//   IQvProps, so that "tc_pos" is read through the object's own routing.
// A class may hide _SourceFrameGetEx: every slot reaches it through T.
//
// Requests of one object run one after the other: the converter, the last device frame and the
// last rate are one request's state. The lock is recursive, so that an event handler called from
// inside a request may ask for a frame itself.
#pragma once
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#include "Base/VxAverage.h"
#include "Base/VxClock.h"
#include "Base/VxFormatText.h"
#include "Base/VxFourCC.h"
#include "Base/VxFrameHelpers.h"
#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Base/VxText.h"
#include "Base/VxVidPropsComplete.h"
#include "Base/VxVideoFormat.h"
#include "TypeLib/Quorvel.h"
#include "XML/XMLNode.h"
#include "XML/XMLProps.h"

namespace QvSourceRequest {
inline constexpr char kSource[] = "Include\\Devices\\QvSourceImplAsync";
inline constexpr HRESULT kNotReady = static_cast<HRESULT>(0x80040203);  // the converter holds the frame
inline constexpr HRESULT kBadFourCC = static_cast<HRESULT>(0x80040248);
inline constexpr INT kAttempts = 99;

// The requested video is a real format: a named one, or a size with a pixel format.
bool VideoReal(const VX_VID_PROPS& v);
// The requested video asks for anything at all.
bool VideoAsks(const VX_VID_PROPS& v);
bool AudioValid(const VX_AUD_PROPS& a);
bool AudioAsks(const VX_AUD_PROPS& a);
bool FourCCIsRGBBottomUp(eQvCC fcc);
// Interlaced 4:2:0 pictures are asked for as YV16 (field order `interlace`, or the format's own).
eQvCC InterlacedFourCC(eQvCC fcc, eVxInterlace interlace, eVxVideoFormat format);
// The hint set: a node "props" with the attributes of the hint line.
XMLNodePtr HintSetMake(LPCWSTR hints);
std::u16string HintText(const XMLNodePtr& hints, LPCWSTR name, LPCWSTR def);
// The hint set as one attribute line.
std::u16string HintLine(const XMLNodePtr& hints);
// Copies the setting `name` of `props` into the hint set when the tree has it.
void HintCopy(const XMLNodePtr& props, XMLNodePtr& hints, LPCWSTR name);
// The request's rate: |rate| of the hints, negated by "reverse"; written back as "rate".
double RateResolve(XMLNodePtr& hints);
// Completes the requested record from the input frame's (the steps before the conversion choice).
void RequestComplete(VX_AV_PROPS& request, bool callerFccZero, VX_AV_PROPS& input, const XMLNodePtr& props);
// Whether the completed request needs the converter.
bool ConversionNeeded(const VX_AV_PROPS& request, const VX_AV_PROPS& input, bool crop, bool forced,
                      const XMLNodePtr& props, double rate);
// The stamp of a captured frame: side data "SRMT" (its time record) and "SRMT_START_TIME".
void FrameStamp(IQvFrame* frame);
// An audio-only copy of the frame (its audio and time on a frame without video).
HRESULT AudioOnlyCopy(IQvFrame* frame, CComPtr<IQvFrame>& out);
// "qvconvert.*" of one decision.
void ConvertStats(const XMLNodePtr& stat, LPCWSTR time, const VX_AV_PROPS* input, const VX_AV_PROPS* output,
                  bool audio);
// Makes a converter by the "converter" setting: "nvmedia" tries the media converter first (passing
// it its four settings); the built-in converter otherwise or when that fails.
HRESULT ConverterChoose(const XMLNodePtr& props, IQvConverter** out);
// The frame made usable in this process.
HRESULT FrameLocal(IQvFrame* frame, CComPtr<IQvFrame>& out);
}  // namespace QvSourceRequest

template <class T, class I = IQvSource>
class ATL_NO_VTABLE IQvSourceImplAsync : public I, public IQvSourceVB6 {
 public:
  IQvSourceImplAsync() : m_timer(30) {}

  STDMETHOD(SourceFrameGet)(LONGLONG rtMaxWait, IQvFrame** ppFrame, BSTR bsHints) override {
    return this->SourceFrameConvertedGetByNumber(nullptr, -1, rtMaxWait, ppFrame, bsHints);
  }
  STDMETHOD(SourceFrameConvertedGet)(VX_AV_PROPS* pAVPropsOut, LONGLONG rtMaxWait, IQvFrame** ppFrame,
                                     BSTR bsHints) override {
    return this->SourceFrameConvertedGetByNumber(pAVPropsOut, -1, rtMaxWait, ppFrame, bsHints);
  }
  STDMETHOD(SourceFrameGetByTime)(DOUBLE dblTimeSec, LONGLONG rtMaxWait, IQvFrame** ppFrame, BSTR bsHints) override {
    return this->SourceFrameConvertedGetByTime(nullptr, dblTimeSec, rtMaxWait, ppFrame, bsHints);
  }
  STDMETHOD(SourceFrameGetByNumber)(LONG nFrameNo, LONGLONG rtMaxWait, IQvFrame** ppFrame, BSTR bsHints) override {
    return this->SourceFrameConvertedGetByNumber(nullptr, nFrameNo, rtMaxWait, ppFrame, bsHints);
  }
  STDMETHOD(SourceFrameConvertedGetByTime)(VX_AV_PROPS* pAVPropsOut, DOUBLE dblTimeSec, LONGLONG rtMaxWait,
                                           IQvFrame** ppFrame, BSTR bsHints) override {
    return static_cast<T*>(this)->_SourceFrameGetEx(dblTimeSec, -1, pAVPropsOut, rtMaxWait, ppFrame, bsHints);
  }
  STDMETHOD(SourceFrameConvertedGetByNumber)(VX_AV_PROPS* pAVPropsOut, LONG nFrameNo, LONGLONG rtMaxWait,
                                             IQvFrame** ppFrame, BSTR bsHints) override {
    return static_cast<T*>(this)->_SourceFrameGetEx(-1.0, nFrameNo, pAVPropsOut, rtMaxWait, ppFrame, bsHints);
  }
  STDMETHOD(SourceFrameConvertedGetByTimeVB6)(VX_AV_PROPS* pAVPropsOut, DOUBLE dblTimeSec, LONG nMaxWaitMsec,
                                              IQvFrame** ppFrame, BSTR bsHints) override {
    const LONGLONG wait = nMaxWaitMsec < 0 ? nMaxWaitMsec : static_cast<LONGLONG>(nMaxWaitMsec) * 10000;
    return this->SourceFrameConvertedGetByTime(pAVPropsOut, dblTimeSec, wait, ppFrame, bsHints);
  }

  bool ConverterHeld() const { return static_cast<bool>(m_cpConverter); }
  double LastRateGet() const { return m_dblLastRate; }

  HRESULT _SourceFrameGetEx(double time, LONG number, VX_AV_PROPS* requested, LONGLONG rtMaxWait, IQvFrame** ppFrame,
                            BSTR bsHints) {
    using namespace QvSourceRequest;
    if (!ppFrame) return E_POINTER;
    *ppFrame = nullptr;
    std::lock_guard<std::recursive_mutex> serial(m_requestLock);
    m_clock.TimeSet(0);
    T* self = static_cast<T*>(this);
    const XMLNodePtr& props = self->m_pXMLProps;
    XMLNodePtr hints = HintSetMake(bsHints);
    if (XMLParse::PropsAttrHas(props, u"force_conversion"))
      XMLParse::PropsStringSet(hints, u"force_conversion",
                               XMLParse::PropsBoolGet(props, u"force_conversion", 0) ? u"true" : u"false", true, false);
    VX_AV_PROPS request{};
    if (requested) request = *requested;
    const bool callerFccZero = request.vidProps.fccType == 0;
    if (VideoReal(request.vidProps)) FormatFix(request.vidProps, props);
    if (request.vidProps.fccType != 0 && !FourCCIsKnown(static_cast<DWORD>(request.vidProps.fccType))) return kBadFourCC;
    const double rate = RateResolve(hints);
    if (m_cpConverter) {
      if (const HRESULT peek = ConverterStep(time, number, request, rate, hints, ppFrame); peek != S_FALSE) {
        m_dblLastRate = rate;
        return peek;
      }
    }
    m_dblLastRate = rate;
    return Acquire(time, number, request, callerFccZero, rtMaxWait, ppFrame, bsHints, hints);
  }

 protected:
  // The requested video record normalised; the caller's pixel format kept unless the object
  // asks for the default one.
  void FormatFix(VX_VID_PROPS& video, const XMLNodePtr& props) {
    using namespace QvSourceRequest;
    const VX_VID_PROPS caller = video;
    VidPropsRowBytesFix(&video, false, false);
    if (XMLParse::PropsBoolGet(props, u"format.set_default_pixelformat", 0)) return;
    video.fccType = caller.fccType;
    video.nRowBytes = caller.nRowBytes;
    if (caller.fccType == 0 && m_cpLastDevice) {
      VX_AV_PROPS last{};
      m_cpLastDevice->QvAVPropsGet(&last, nullptr);
      video.fccType = InterlacedFourCC(last.vidProps.fccType, caller.eInterlace, caller.eVideoFormat);
    }
  }

  // The converter step: a peek for a frame the converter still holds, or its reset. S_FALSE goes
  // on to the device.
  HRESULT ConverterStep(double time, LONG number, const VX_AV_PROPS& request, double rate, XMLNodePtr& hints,
                        IQvFrame** out) {
    using namespace QvSourceRequest;
    T* self = static_cast<T*>(this);
    CComBSTR tcPos;
    if (CComQIPtr<IQvProps> own(self->GetUnknown()); own) own->PropsGet(CComBSTR(u"tc_pos"), &tcPos);
    WCHAR video[256];
    VidPropsToStr(&request.vidProps, video, 256);
    const bool asks = VideoAsks(request.vidProps) || AudioAsks(request.audProps) || std::fabs(std::fabs(rate) - 1.0) >= 0.01;
    if (std::fabs(m_dblLastRate - rate) < 0.01 && tcPos.Length() == 0 && asks) {
      m_timer.Lap();
      CComPtr<IQvFrame> held;
      VX_AV_PROPS wanted = request;
      const HRESULT hr = _ConvertFrame(&wanted, nullptr, &held.p, hints);
      if (SUCCEEDED(hr) && held) {
        WCHAR text[512];
        VX_TRACE_AT(QvSourceRequest::kSource, eVxLL_Trace, "IQvSourceImplAsync", u"(%d, %.3f, Rate:%.3f Last:%.3f) PEEK CONVERTER(NULL) VProps:%ws [%ws]", number, time,
                 rate, m_dblLastRate, video, FrameDescToStr(held, text));
        TimerSample();
        *out = held.Detach();
        return S_OK;
      }
      VX_TRACE_AT(QvSourceRequest::kSource, eVxLL_Trace, "IQvSourceImplAsync", u"(%d, %.3f, Rate:%.3f Last:%.3f) PEEK CONVERTER(NULL) VProps:%ws [EMPTY]", number, time,
               rate, m_dblLastRate, video);
      return S_FALSE;
    }
    VX_TRACE_AT(QvSourceRequest::kSource, eVxLL_Trace, "IQvSourceImplAsync", u"(%d, %.3f, Rate:%.3f Last:%.3f) RESET CONVERTER VProps:%ws", number, time, rate,
             m_dblLastRate, video);
    m_cpConverter->ConverterReset(CComBSTR(HintText(hints, u"async_id", u"qvreader_cnv").c_str()));
    return S_FALSE;
  }

  // Frames from the owner until one is handed out or the converter has held 99 of them.
  HRESULT Acquire(double time, LONG number, VX_AV_PROPS& request, bool callerFccZero, LONGLONG rtMaxWait,
                  IQvFrame** out, BSTR bsHints, XMLNodePtr& hints) {
    using namespace QvSourceRequest;
    T* self = static_cast<T*>(this);
    HRESULT last = S_OK;
    for (INT attempt = kAttempts; attempt > 0; --attempt) {
      CComPtr<IQvFrame> frame;
      if (m_cpLastDevice && XMLParse::PropsBoolGet(hints, u"repeat_last", 0)) {
        CComPtr<IUnknown> copy;
        if (IQvFactory* factory = QvFactory_Get())
          factory->QvFrameClone(m_cpLastDevice, &copy.p, eQvC_VideoRef, static_cast<eQvCC>(0));
        if (copy) copy->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(&frame.p));
      } else {
        last = self->OnSourceFrameGet(time, number, rtMaxWait, &frame.p, bsHints, hints.Peek());
        if (FAILED(last)) {
          VX_TRACE_AT(QvSourceRequest::kSource, eVxLL_Error, "IQvSourceImplAsync", u"###Err### IQvSourceImpl::_SourceFrameGetEx() - OnSourceFrameGet() FAILED hr=%08X\n",
                   last);
          return last;
        }
        m_cpLastDevice = frame;
      }
      if (frame) FrameStamp(frame);
      if (frame && !VideoReal(request.vidProps) && VideoAsks(request.vidProps)) {
        VX_AV_PROPS input{};
        frame->QvAVPropsGet(&input, nullptr);
        VX_VID_PROPS done{};
        VidPropsComplete(&done, &request.vidProps, &input.vidProps, false);
        done.fccType = InterlacedFourCC(done.fccType, request.vidProps.eInterlace, done.eVideoFormat);
        request.vidProps = done;
      }
      if (frame && request.vidProps.eVideoFormat == eVxVF_Disabled) {
        CComPtr<IQvFrame> audio;
        if (SUCCEEDED(AudioOnlyCopy(frame, audio)) && audio) frame = audio;
      }
      const HRESULT hr = _ConvertIfNeeded(requestGiven(request, callerFccZero), frame, out, hints);
      if (hr == kNotReady) {
        WCHAR text[512];
        VX_TRACE_AT(QvSourceRequest::kSource, eVxLL_Trace, "IQvSourceImplAsync", u"IQvSourceImpl::SourceFrameGet() FRAME SKIPPED (CONVERTER) Req:%d [%ws]\n", attempt - 1,
                 FrameDescToStr(frame, text));
        time = -1.0;
        number = -1;
        if (XMLParse::PropsBoolGet(hints, u"convert.no_wait", 0)) return S_FALSE;
        VX_TIME stamp{};
        if (frame) frame->QvTimeGet(&stamp);
        if (stamp.eFFlags & eQvF_Last) return kNotReady;
        continue;
      }
      WCHAR perf[64], text[512];
      VX_TRACE_AT(QvSourceRequest::kSource, FAILED(hr) ? eVxLL_Error : eVxLL_Trace, "IQvSourceImplAsync", u"%wsIQvSourceImpl::_SourceFrameGetEx() Perf:%s DONE [%ws] hr = %08X\n",
               FAILED(hr) ? u"###Err### " : u"", RefTimeToStr(m_clock.TimeGet(), perf),
               *out ? FrameDescToStr(*out, text) : u"NULL", hr);
      return hr;
    }
    return last;
  }

  // The request record to convert to: none when the caller asked for nothing.
  VX_AV_PROPS* requestGiven(VX_AV_PROPS& request, bool callerFccZero) {
    m_bCallerFccZero = callerFccZero;
    static const VX_AV_PROPS kZero{};
    return std::memcmp(&request, &kZero, sizeof(VX_AV_PROPS)) == 0 ? nullptr : &request;
  }

  HRESULT _ConvertIfNeeded(VX_AV_PROPS* requested, IQvFrame* input, IQvFrame** out, XMLNodePtr& hints) {
    using namespace QvSourceRequest;
    if (!input) return E_INVALIDARG;
    T* self = static_cast<T*>(this);
    const XMLNodePtr& props = self->m_pXMLProps;
    CComPtr<IQvFrame> frame;
    if (const HRESULT hr = FrameLocal(input, frame); FAILED(hr)) return hr;
    VX_AV_PROPS in{};
    frame->QvAVPropsGet(&in, nullptr);
    VX_AV_PROPS request{};
    bool crop = false, forced = false;
    if (requested) {
      request = *requested;
      RequestComplete(request, m_bCallerFccZero, in, props);
      if (VideoAsks(requested->vidProps)) {
        CComBSTR value;
        XMLParse::PropsGetStr(props, u"crop", value);
        crop = value.Length() > 0;
      }
      forced = XMLParse::PropsBoolGet(props, u"force_conversion", 0) && request.vidProps.eVideoFormat != 0 &&
               VidPropsEqual(&request.vidProps, &in.vidProps, 0);
    }
    const double rate = XMLParse::PropsDoubleGet(hints, u"rate", 1.0);
    XMLNodePtr stat = self->StatNodeGet();
    if (ConversionNeeded(requested ? request : in, in, crop, forced, props, rate)) {
      if (!m_cpConverter) {
        // A conversion that was asked for and cannot be made is an error, not the unconverted frame.
        const HRESULT made = self->ConverterMake_I(&m_cpConverter.p);
        if (FAILED(made) || !m_cpConverter) return FAILED(made) ? made : E_NOINTERFACE;
      }
      {
        m_timer.Lap();
        CComPtr<IQvFrame> converted;
        VX_AV_PROPS wanted = requested ? request : in;
        const HRESULT hr = _ConvertFrame(&wanted, frame, &converted.p, hints);
        if (FAILED(hr)) return hr;
        if (!converted) return kNotReady;
        frame = converted;
      }
      m_timer.OnTime(1.0);
      ConvertStats(stat, nullptr, &in, requested ? &request : &in, true);
      ConvertStatsTime(stat);
    } else {
      if (requested && request.vidProps.dblRate > 0 &&
          (request.vidProps.nAspectX != in.vidProps.nAspectX || request.vidProps.nAspectY != in.vidProps.nAspectY)) {
        VX_AV_PROPS relabel = in;
        relabel.vidProps.eVideoFormat = request.vidProps.eVideoFormat;
        relabel.vidProps.nAspectX = request.vidProps.nAspectX;
        relabel.vidProps.nAspectY = request.vidProps.nAspectY;
        frame->QvAVPropsSet(&relabel, CComBSTR(u"override"));
        ConvertStats(stat, u"0", &in, &request, false);
      } else {
        ConvertStats(stat, u"no_conversion", nullptr, nullptr, false);
      }
      m_cpConverter.Release();
    }
    if (!frame) return E_POINTER;
    *out = frame.Detach();
    return S_OK;
  }

  HRESULT _ConvertFrame(VX_AV_PROPS* requested, IQvFrame* input, IQvFrame** out, XMLNodePtr& hints) {
    using namespace QvSourceRequest;
    T* self = static_cast<T*>(this);
    const XMLNodePtr& props = self->m_pXMLProps;
    CComPtr<IQvFrame> held(input);
    VX_AV_PROPS wanted = *requested;
    if (HintText(hints, u"async_id", u"").size()) XMLParse::PropsStringSet(hints, u"async", u"true", true, false);
    for (LPCWSTR name : {u"scaling_quality", u"scaling_deinterlace_first", u"deinterlace_fields", u"timecode.conversion",
                         u"deinterlace.rate_half"})
      HintCopy(props, hints, name);
    CComBSTR cropped;
    if (held) held->QvStrGet(CComBSTR(u"cropmirrorrotated"), &cropped);
    if (lstrcmpW(cropped.m_str ? cropped.m_str : u"", u"1") != 0)
      for (LPCWSTR name : {u"crop", u"scale-type", u"mirror", u"rotate"}) HintCopy(props, hints, name);
    const std::u16string line = HintLine(hints);
    CComPtr<IQvFrame> result;
    WCHAR video[256], audio[128], inText[512];
    VidPropsToStr(&wanted.vidProps, video, 256);
    VxFormatText::AudPropsToStr(&wanted.audProps, audio, 128);
    FrameDescToStr(held, inText);
    const HRESULT hr = m_cpConverter->ConverterFrameConvert(CComBSTR(HintText(hints, u"async_id", u"qvreader_cnv").c_str()),
                                                            held, &wanted, &result.p, nullptr, CComBSTR(line.c_str()));
    if (FAILED(hr)) {
      VX_TRACE_AT(QvSourceRequest::kSource, eVxLL_Error, "IQvSourceImplAsync", u"ConverterFrameConvert(AVOut:%ws %ws In:%ws ) FAILED hr=%08X", video, audio, inText, hr);
      return hr;
    }
    if (!result) {
      VX_TRACE_AT(QvSourceRequest::kSource, eVxLL_Trace, "IQvSourceImplAsync", u"ConverterFrameConvert(AVOut:%ws %ws In:%ws ) VFW_E_ENUM_OUT_OF_SYNC", video, audio, inText);
      return kNotReady;
    }
    WCHAR outText[512];
    VX_TRACE_AT(QvSourceRequest::kSource, eVxLL_Trace, "IQvSourceImplAsync", u"ConverterFrameConvert(AVOut:%ws %ws In:%ws )=%ws", video, audio, inText,
             FrameDescToStr(result, outText));
    if (FrameGPUKind(result) != 0) result->QvWaitAsync();
    for (LPCWSTR name : {u"crop", u"mirror", u"rotate"})
      if (!HintText(hints, name, u"").empty()) {
        result->QvStrSet(CComBSTR(u"cropmirrorrotated"), CComBSTR(u"1"));
        break;
      }
    *out = result.Detach();
    return hr;
  }

  void TimerSample() {
    m_timer.OnTime(1.0);
    ConvertStatsTime(static_cast<T*>(this)->StatNodeGet());
  }
  void ConvertStatsTime(const XMLNodePtr& stat) {
    WCHAR text[256];
    if (!stat.IsEmpty()) XMLParse::PropsStringSet(stat, u"qvconvert.time", m_timer.StatStr(text, 256, true), true, false);
  }

  std::recursive_mutex m_requestLock;  // the request state below
  CComPtr<IQvConverter> m_cpConverter;
  CComPtr<IQvFrame> m_cpLastDevice;
  CComPtr<IQvFrame> m_cpLastOut;    // not recorded by the request path
  CComPtr<IQvFrame> m_cpPauseFrame;  // not recorded by the request path
  double m_dblLastRate = 0.0;
  bool m_bCallerFccZero = false;
  VzUzaro m_clock;
  VxAverageTime m_timer;
};
