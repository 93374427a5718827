/*
 * Decides for each incoming frame whether it is converted before it goes on to
 * ProxyHostReceiveProxy, and carries the end and flush signals beside it. A converted frame passes
 * geometry, target format, conversion and pacing in that order; when no conversion runs or it
 * gives nothing, the frame takes the NoConversion route, which also clears the conversion state.
 * End and flush first check the sender with the packer, then split by m_nInternalReceiver between
 * the packer and the active converter with the sender. The loudness step works on the frame in
 * place with two meters kept across frames.
 */
#include "Classes/VxProxyImpl2.h"

#include <cmath>

#include "Base/VxClock.h"
#include "Base/VxFrameHelpers.h"
#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Base/VxSettings.h"
#include "Base/VxText.h"
#include "DirectX/DXFrameConvert.h"
#include "DirectX/VxAudioProps.h"
#include "Helpers/VxStat.h"
#include "XML/XMLProps.h"

namespace {
constexpr char kSource[] = "Include\\Classes\\VxProxyImpl2";
constexpr HRESULT kHrOutOfSync = static_cast<HRESULT>(0x80040203);  // VFW_E_ENUM_OUT_OF_SYNC

DWORD PtrLow(const void* p) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); }

std::u16string FrameText(IUnknown* frame) {
  WCHAR text[512];
  return FrameToStr(frame, text);
}

bool IsGpuFrame(IUnknown* frame) {
  VX_AV_PROPS props{};
  FrameInfoGet(&props, frame);
  return props.vidProps.eGPUFlags != eGTF_CPU_Frame;
}

}  // namespace

// ---- CVxProxyCore ----

CVxProxyCore::CVxProxyCore() {
  m_audCalcRepeat.Reset();
  m_rcTimer.OutputClock().RateSet(1.001);
}

CVxProxyCore::~CVxProxyCore() {
  m_apLufsProvider.Release();
  m_apLufsOutput.Release();
}

void CVxProxyCore::StatStr(LPCWSTR key, LPCWSTR value) {
  // An object without a statistics node records nothing, so callers need no check of their own.
  XMLNodePtr stat = ProxyHostStat();
  if (!stat.IsEmpty()) XMLParse::PropsStringSet(stat, key, value, true, false);
}

void CVxProxyCore::StatRemove(LPCWSTR key) {
  XMLNodePtr stat = ProxyHostStat();
  if (!stat.IsEmpty()) XMLParse::PropsRemove(stat, key);
}

bool CVxProxyCore::SettingBool(LPCWSTR key, bool def) {
  return XMLParse::PropsBoolGet(ProxyHostProps(), key, def ? 1 : 0) != 0;
}

INT CVxProxyCore::SettingInt(LPCWSTR key, INT def) { return XMLParse::PropsIntGet(ProxyHostProps(), key, def); }

// ---- MediaReceive ----

HRESULT CVxProxyCore::Proxy_MediaReceive(BSTR name, IUnknown* sender, IUnknown* frame) {
  // ConvertStep takes this pointer by reference and may put a prepared frame in it, while the
  // caller's own pointer stays as it was.
  CComPtr<IUnknown> held(frame);  // the frame lives through the call
  if (!ConversionRuns(held)) return NoConversion(name, sender, held);
  return ConvertStep(name, sender, held);
}

// As an internal receiver the object converts only if "internal.convert_frame" is on, so even a
// GPU frame passes unconverted without it. Otherwise a GPU frame is enough, whatever
// "qvconverter.enabled" says.
bool CVxProxyCore::ConversionRuns(IUnknown* frame) {
  if (m_nInternalReceiver.load() > 0 && !SettingBool(u"internal.convert_frame", false)) return false;
  return SettingBool(u"qvconverter.enabled", false) || IsGpuFrame(frame);
}

// With a play rate of 2.0 and a reader rate of 1.995 the difference of 0.005 is within the
// tolerance and the answer is 1.0; with a reader rate of 1.0 it stays 2.0, so the rate is not
// applied twice.
double CVxProxyCore::ConversionRate(IUnknown* frame) {
  const double rate = ProxyHostRate();
  double reader = 0;
  // The reader has already applied the play rate.
  if (FrameReaderRateGet(frame, &reader) && std::fabs(reader - rate) < 0.01) return 1.0;
  return rate;
}

HRESULT CVxProxyCore::ConvertStep(BSTR name, IUnknown* sender, CComPtr<IUnknown>& frame) {
  // Read from the frame as it arrived, because PrepareFrame may put another object in its place.
  double rate = ConversionRate(frame);
  PrepareFrame(frame);
  bool force = false;
  VX_AV_PROPS target = ConversionTarget(frame, &rate, &force);
  ProxyActive().LastInputMark();
  CVxFrameList frames;
  const HRESULT hr = RunConversion(frame, &target, rate, force, frames);
  // An answer of 1 lands here as well as a failure. The frame sent on is the prepared one if
  // PrepareFrame replaced it, so the geometry holds without a conversion.
  if (hr != 0) return NoConversion(name, sender, frame);  // the frame goes on as it is
  ConversionStats(frame, target);
  return DeliverConverted(name, sender, frames);
}

// The picture with the object's geometry (crop, mirror, turn); a new frame replaces the input.
void CVxProxyCore::PrepareFrame(CComPtr<IUnknown>& frame) {
  CComPtr<IUnknown> prepared;
  // A failure, a null result or the same COM object leaves the input frame in place; preparation
  // never stops the frame.
  if (SUCCEEDED(ProxyHostFramePrepare(frame, ProxyHostProps(), &prepared)) && prepared &&
      !prepared.IsEqualObject(frame))
    frame = prepared;
}

// The object's Convert format; a pause frame keeps its rate and picture format.
VX_AV_PROPS CVxProxyCore::ConversionTarget(IUnknown* frame, double* rate, bool* force) {
  const VX_TIME time = FrameTimeGet(frame);
  VX_AV_PROPS target = ProxyHostConvertFormat();
  // Conversion is forced for a CPU frame when the Convert format sets something for video and the
  // GPU pipeline is on.
  const bool gpu = FormatVidSetsAnything(target.vidProps) && !IsGpuFrame(frame) && GpuPipelineIsOn();
  *force = SettingBool(u"force_conversion", false) || gpu;
  // The whole mask must be set. The rate of 1.0 then overrides what ConversionRate found for the
  // frame.
  if ((time.eFFlags & eQvF_Pause) == eQvF_Pause) {
    target.vidProps.eVideoFormat = static_cast<eVxVideoFormat>(0);
    target.vidProps.dblRate = 0;
    *rate = 1.0;
  }
  return target;
}

// 0 with the converted frames in `frames`; 1 when no conversion is needed; a failure (logged).
HRESULT CVxProxyCore::RunConversion(IUnknown* frame, VX_AV_PROPS* target, double rate, bool force,
                                    CVxFrameList& frames) {
  HRESULT hr;
  // A reader that converts by itself counts as "no conversion needed": the list stays empty and
  // the frame goes on unconverted.
  if (ProxyHostReaderConverts(rate)) {
    ProxyHostStatGet();
    hr = 1;
  } else {
    // The target goes by pointer, and ConvertStep hands the same structure to ConversionStats
    // afterwards.
    hr = ProxyHostFormatConvert(frame, target, frames, rate, force);
    if (hr == 1) ProxyHostStatGet();
  }
  XMLNodePtr stat = ProxyHostStat();
  // Counted before the failure branch below empties the list.
  INT deq = static_cast<INT>(frames.size());
  if (!stat.IsEmpty()) XMLParse::PropsIntSet(stat, u"qvconvert.deq", &deq, true, false);
  if (hr != 0) {
    // Written for "no conversion needed" (1) as well: any answer but 0 leaves the frame as it is.
    VX_TRACE_AT(kSource, eVxLL_Warning, "IVxProxyImpl2::MediaReceive", u"pT->Format_Convert(%ws) FAILED hr=%08X",
                FrameText(frame).c_str(), static_cast<DWORD>(hr));
    frames.clear();
  }
  return hr;
}

void CVxProxyCore::ConversionStats(IUnknown* input, const VX_AV_PROPS& target) {
  VxAverageTime& counters = ProxyActive().ConversionCounters();
  counters.OnTime(1.0);
  WCHAR text[256];
  StatStr(u"qvconvert.time", counters.StatStr(text, true));
  VX_AV_PROPS in{};
  FrameInfoGet(&in, input);
  // Two buffers, since the input and output texts are both needed within one expression.
  WCHAR a[256], b[256];
  StatStr(u"qvconvert.video", (std::u16string(VidPropsToStr(&in.vidProps, a)) + u"->" + VidPropsToStr(&target.vidProps, b)).c_str());
  StatStr(u"qvconvert.audio", (std::u16string(VxText::AudPropsToStr(&in.audProps, a, 256)) + u"->" +
                               VxText::AudPropsToStr(&target.audProps, b, 256)).c_str());
}

// Sends the frames in list order, each one paced just before its delivery. The first failure ends
// the loop; any success code of the receiver, such as 1, becomes S_OK.
HRESULT CVxProxyCore::DeliverConverted(BSTR name, IUnknown* sender, CVxFrameList& frames) {
  for (size_t i = 0; i < frames.size(); ++i) {
    RateControl(frames[i]);
    const HRESULT hr = ProxyHostReceiveProxy(name, sender, frames[i]);
    if (FAILED(hr)) {
      VX_TRACE_AT(kSource, eVxLL_Error, "IVxProxyImpl2::MediaReceive", u"MediaReceive_I(%ws) FAILED hr=%08X",
                  FrameText(frames[i]).c_str(), static_cast<DWORD>(hr));
      frames.clear();  // the frames not yet delivered go with the failure
      return hr;
    }
    // Drops the list's reference at once, so that delivered frames are not kept while later ones
    // wait in RateControl.
    frames[i].Release();
  }
  return S_OK;
}

// Live frames are paced on the rate-control timer; other frames leave it reset.
void CVxProxyCore::RateControl(IUnknown* frame) {
  // Zeroed first, so that a frame without IQvFrame has no live flag and is treated as not live.
  VX_TIME time{};
  CComQIPtr<IQvFrame> qv(frame);
  if (qv) qv->QvTimeGet(&time);
  if (!(time.eFFlags & eQvF_Live)) {
    StatRemove(u"qvconvert.rc_sync_avg");
    StatRemove(u"qvconvert.rc_sync_last");
    StatRemove(u"qvconvert.rc_wait");
    m_rcTimer.Reset();
    return;
  }
  // This and the OnTime below enclose the wait; work placed between them would be counted into
  // "qvconvert.rc_wait".
  m_avgRcWait.m_clock.TimeFromMark(true);
  const HRESULT hr = m_rcTimer.WaitFrameSlot(frame);
  m_avgRcWait.OnTime();
  WCHAR text[256];
  StatStr(u"qvconvert.rc_wait", m_avgRcWait.StatStr(text, true));
  if (hr == S_FALSE) {
    StatStr(u"qvconvert.rc_sync_avg", m_rcTimer.DelayAverages().StatStr(text, false));
    XMLNodePtr stat = ProxyHostStat();
    if (!stat.IsEmpty()) VxStat::StatTimedValueSet(stat.Peek(), u"qvconvert.rc_sync_last", 0);
  }
}

HRESULT CVxProxyCore::NoConversion(BSTR name, IUnknown* sender, IUnknown* frame) {
  // Pacing starts afresh when conversion resumes, instead of going on from the slot of an older
  // frame.
  m_rcTimer.Reset();
  XMLNodePtr stat = ProxyHostStat();
  if (!stat.IsEmpty()) {
    // Must come before the write below: "qvconvert.time" carries the same prefix and would be
    // removed with the old figures.
    VxStat::StatRemovePrefix(stat.Peek(), u"qvconvert.");
    XMLParse::PropsStringSet(stat, u"qvconvert.time", u"no_conversion", true, false);
  }
  return ProxyHostReceiveProxy(name, sender, frame);
}

// ---- MediaEnd and MediaFlush ----

HRESULT CVxProxyCore::Proxy_MediaEnd(BSTR name, IUnknown* sender, INT flag) {
  // Checked before the trace but acted on after it, so a refused call still appears in the log.
  const bool valid = ProxyPacker().Packer_IsValidSender(sender);
  VX_TRACE_AT(kSource, 0, "IVxProxyImpl2::MediaEnd", u"%s(%08X): MediaEnd(%ws, %d) - Video EOS, All Audio",
              ProxyHostClass(), PtrLow(this), name ? name : u"", flag);
  if (!valid) return kHrOutOfSync;
  // As an internal receiver the packer always gets the end, and its result is the one returned.
  // The sender is told too unless the converter answers 1, and its result is dropped.
  if (m_nInternalReceiver.load() > 0) {
    const HRESULT hr = ProxyPacker().Packer_MediaEnd(name, sender, flag);
    if (ProxyActive().MediaEnd_Active() != 1) ProxySender().Sender_EndOfMedia(sender, flag);
    return hr;
  }
  if (ProxyActive().MediaEnd_Active() == 1) return S_OK;
  return ProxySender().Sender_EndOfMedia(sender, flag);
}

HRESULT CVxProxyCore::Proxy_MediaFlush(BSTR name, IUnknown* sender, INT flag) {
  VX_TRACE_AT(kSource, 0, "IVxProxyImpl2::MediaFlush", u"%s: MediaFlush(%ws)", ProxyHostClass(), name ? name : u"");
  if (!ProxyPacker().Packer_IsValidSender(sender)) {
    VX_TRACE_AT(kSource, 0, "IVxProxyImpl2::MediaFlush", u"%s(%08X): MediaFlush(%ws, %d) - Video EOS, All Audio",
                ProxyHostClass(), PtrLow(this), name ? name : u"", flag);
    return kHrOutOfSync;
  }
  ProxyPlugins().Plugins_OnMediaFlush(sender, static_cast<ULONG>(flag));
  if (m_nInternalReceiver.load() > 0) {
    // From VX_PLAY this gives VX_SKIP_REST: PreSendMedia then drops frames until one with the
    // break flag arrives. A pause cycle running on another thread sees the change at its next pass
    // and ends.
    Proxy_SetState(0.0, VX_SKIP_REST);
    return ProxyPacker().Packer_MediaFlush(name, sender, flag);
  }
  // Has to be read before Proxy_SetState changes the state. With the states numbered 0 to 5,
  // VX_PLAY (0) and VX_SKIP_REST (4) give 0, while 1, 2, 3 and VX_PAUSE_REPEAT_FRAME (5 & 3 = 1)
  // count as paused.
  const bool paused = (m_lState.load() & 3) != 0;
  const INT taken = ProxyActive().MediaFlush_Active(flag != 0, paused);
  Proxy_SetState(0.0, VX_SKIP_REST);
  // The sender is not called on this path, so the source side is flushed directly.
  if (taken == 1) {
    ProxySource().Source_Flush();
    return S_OK;
  }
  return ProxySender().Sender_Flush();
}

// ---- the loudness step ----

HRESULT CVxProxyCore::AudioNormalize_I(IUnknown* frame, CoXMLNode* node) {
  CComPtr<CoXMLNode> holder;
  holder.Attach(node);  // the caller's reference, released on every path
  const HRESULT hr = AudioPropsGainRead(frame, node);
  // The result is that of the gain step on every path; metering and normalisation do not change
  // it.
  if (!node || !XMLParse::PropsBoolGet(node, u"audio.lufs", 0)) return hr;

  if (m_apLufsProvider.IsEmpty()) m_apLufsProvider.Set(new VxEbur128());
  CAutoObj<VxEbur128> input(m_apLufsProvider);
  VX_ASSERT_TEXT_AT(kSource, !input.IsEmpty(), "m_apLufsProvider");
  // Measured before the normalisation below touches the frame, and only while the object runs.
  if (!input.IsEmpty() && ProxyHostState() == eVxS_Running) input.Peek()->LufsStateUpdate(frame, node, false);

  if (XMLParse::PropsBoolGet(node, u"audio.gain_normalization", 0)) {
    node->AddRef();  // the helper takes a reference of its own
    LufsHelpers::SetAudioNormalizationOnFrame(frame, node);
    if (m_apLufsOutput.IsEmpty()) m_apLufsOutput.Set(new VxEbur128());
    CAutoObj<VxEbur128> output(m_apLufsOutput);
    if (!output.IsEmpty()) output.Peek()->LufsStateUpdate(frame, node, true);
  }
  return hr;
}

// The frame preparation of the media path: the picture geometry of the object's settings.
HRESULT ProxyFramePrepareDefault(IUnknown* frame, const XMLNodePtr& props, IUnknown** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CComPtr<IVxFrame_I> prepared;
  const HRESULT hr = FrameConvertDX11(frame, nullptr, &prepared, props, XMLNodePtr());
  // The caller finds null in *out after a failure and owns the reference after a success.
  // PrepareFrame tests for null in both cases.
  if (FAILED(hr)) return hr;
  *out = prepared.Detach();
  return hr;
}
