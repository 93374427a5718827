/*
 * Passes a live source's frames through and, when they fail to come in time, gives out frames from
 * the picture generator instead. SourceFrameGetEx_NoVideo works out the wait from the rate timer's
 * slots, then calls Normal or, while m_bSubstituting is set for the same source, Substituting. A
 * timeout in Normal leads to SubstituteStart. A device frame seen in Substituting clears the flag
 * but keeps m_cpSubstituted, so the next Normal call accepts a device frame only once it is in
 * step with the due slot. The timer and these members carry that state from call to call.
 */
#include "QvDeviceNoVideo.h"

#include <algorithm>
#include <cmath>

#include "Base/VxLog.h"
#include "Devices/VxSourceImpl.h"
#include "Video/VxComIdentity.h"

namespace {

constexpr char kSource[] = "Objects\\VxLive\\QvDeviceNoVideo";
constexpr HRESULT kTimeout = static_cast<HRESULT>(0x800705B4);  // ERROR_TIMEOUT
// Replaces a wait of 1 when no slot is due yet or m_cpSubstituted is still set.
constexpr LONGLONG kSlotlessWait = 1000000;                     // 100 ms
constexpr LONGLONG kNegativeWait = 5000000;                     // 500 ms
constexpr LONGLONG kFirstGenerated = 2500000;                   // 250 ms

struct TimeText {
  WCHAR text[64];
  explicit TimeText(LONGLONG t) { RefTimeToStr(t, text); }
  operator LPCWSTR() const { return text; }
};

// Reads, changes and writes back the whole time record, so the frame's times and other flags
// survive.
void FlagsAdd(IQvFrame* frame, LONG bits) {
  VX_TIME time{};
  frame->QvTimeGet(&time);
  time.eFFlags = static_cast<eVxFrameFlags>(time.eFFlags | bits);
  frame->QvTimeSet(&time);
}

// Stays all zero for a null pointer or an object without IQvFrame.
VX_AV_PROPS PropsOf(IUnknown* frame) {
  VX_AV_PROPS props{};
  if (CComQIPtr<IQvFrame> f(frame); f) f->QvAVPropsGet(&props, nullptr);
  return props;
}

}  // namespace

QvDevice_NoVideo::QvDevice_NoVideo() : m_apRateTimer(new VxRateTimer) {
  m_avLastDevice.vidProps.eVideoFormat = eVxVF_HD1080_5994i;
}

QvDevice_NoVideo::~QvDevice_NoVideo() { Reset(); }

void QvDevice_NoVideo::Reset() {
  m_theImageGen.ImageGen_Stop();
  m_avLastDevice = VX_AV_PROPS{};
  m_cpLastFrame.Release();
  m_cpSubstituted.Release();
  m_bSubstituting = false;
}

// Can hold after m_bSubstituting is cleared, because m_cpSubstituted is kept until the next Normal
// call or Reset.
bool QvDevice_NoVideo::SameSource(IUnknown* source) const { return ComSameObject(source, m_cpSubstituted); }

HRESULT QvDevice_NoVideo::DeviceGet(IUnknown* source, LONGLONG* readerId, LONGLONG wait, LONG flags,
                                    CComPtr<IQvFrame>& frame) {
  frame.Release();
  if (!source) return E_POINTER;
  CComPtr<IVxFrame> got;
  // The device's own result is returned even when the frame offers no IQvFrame, so success can
  // come with an empty `frame`; Normal checks for that.
  const HRESULT hr = CPullImpl::ReaderCommand(source, readerId, &got, wait, flags);
  frame = CComQIPtr<IQvFrame>(got);
  return hr;
}

HRESULT QvDevice_NoVideo::Generated(IQvFrame** frame, LONGLONG wait, VxSlotMode mode) {
  CComPtr<IQvFrame> made;
  const HRESULT hr = m_theImageGen.ImageGen_Get(&made, wait);
  if (FAILED(hr) || !made) {
    VX_TRACE_AT(kSource, eVxLL_Error, "QvDevice_NoVideo::SourceFrameGetEx_NoVideo",
                u"m_theImageGen.ImageGen_Get() FAILED hr=%08X", hr);
    return E_UNEXPECTED;
  }
  m_apRateTimer->WaitTimeSlotFrame(made, mode);
  *frame = made.Detach();
  return S_OK;
}

// Tries the last frame, the source's input format, the last device format and at last a fixed one.
// The source is asked only when the last frame has neither valid video nor valid audio: with valid
// audio alone, the video format comes from m_avLastDevice.
VX_AV_PROPS QvDevice_NoVideo::WantedFormat(IUnknown* source) {
  VX_AV_PROPS wanted = PropsOf(m_cpLastFrame);
  if (!ImageGenVideoValid(wanted.vidProps) && !ImageGenAudioValid(wanted.audProps)) {
    if (CComQIPtr<IVxFormat> format(source); format) {
      format->FormatVideoGet(eQvT_Input, &wanted.vidProps, nullptr, nullptr);
      format->FormatAudioGet(eQvT_Input, &wanted.audProps, nullptr, nullptr);
    }
  }
  if (!ImageGenVideoValid(wanted.vidProps) && ImageGenVideoValid(m_avLastDevice.vidProps)) wanted.vidProps = m_avLastDevice.vidProps;
  if (!ImageGenVideoValid(wanted.vidProps)) {
    wanted.vidProps = VX_VID_PROPS{};
    wanted.vidProps.eVideoFormat = eVxVF_HD1080_5994i;
  }
  return wanted;
}

HRESULT QvDevice_NoVideo::Substituting(IUnknown* source, LONGLONG* readerId, IQvFrame** frame, LONGLONG maxWait,
                                       BSTR caption) {
  CComPtr<IQvFrame> polled;
  // A zero wait only polls, so a silent device does not hold up the generated picture. A frame
  // found here just proves that the signal is back; the caller still gets a generated one.
  const HRESULT hr = DeviceGet(source, readerId, 0, eFGT_FlushBuffers, polled);
  if (polled) {
    VX_TRACE_AT(kSource, eVxLL_Info, "QvDevice_NoVideo::SourceFrameGetEx_NoVideo",
                u"Qv_SourceFrameGetEx() OK hr=%08X CANCEL FAKE (NEXT FRAME) - SKIP UNSYNC (Wait NEXT TimeSlot:%.3f/%I64d):%ws",
                hr, m_apRateTimer->SlotPositionGet(), m_apRateTimer->SlotDueGet(), u"");
    m_bSubstituting = false;  // the substituted source stays: the next calls wait for its slot
  } else if (hr == kTimeout || (FAILED(hr) && m_nPrevState < 0)) {
    VX_AV_PROPS wanted = PropsOf(m_cpLastFrame);
    if (!m_cpLastFrame) {
      if (CComQIPtr<IVxFormat> format(source); format)
        format->FormatVideoGet(eQvT_Input, &wanted.vidProps, nullptr, nullptr);
    }
    if (ImageGenVideoValid(wanted.vidProps)) m_theImageGen.ImageGen_Update(&wanted, caption);
  } else {
    VX_TRACE_AT(kSource, eVxLL_Warning, "QvDevice_NoVideo::SourceFrameGetEx_NoVideo",
                u"Qv_SourceFrameGetEx() FAILED hr=%08X DO NOT USE FAKE VIDEO", hr);
    return hr;
  }
  return Generated(frame, maxWait, VxSlotMode::NextFree());
}

HRESULT QvDevice_NoVideo::SubstituteStart(IUnknown* source, IQvFrame** frame, HRESULT cause, BSTR caption,
                                          BSTR picture, INT forceAnimation, bool slotWait, INT* state) {
  VX_TRACE_AT(kSource, eVxLL_Warning, "QvDevice_NoVideo::SourceFrameGetEx_NoVideo",
              u"Qv_SourceFrameGetEx() FAILED hr=%08X DO START FAKE VIDEO", cause);
  const bool noCaption = !caption || !*caption;
  const bool last = picture && _wcsicmp(picture, u"last") == 0;
  // With a last frame at hand, a missing caption is enough to freeze it, whatever `picture` names.
  // A captioned call freezes it only when `picture` is "last".
  if ((noCaption || last) && m_cpLastFrame) {
    m_theImageGen.ImageGen_StartFromFrame(m_cpLastFrame);
  } else {
    const VX_AV_PROPS wanted = WantedFormat(source);
    // The setting decides the moving bar: off stays off, also on a captioned picture.
    m_theImageGen.ImageGen_Start(nullptr, &wanted, picture, noCaption ? CComBSTR(u"No Video") : CComBSTR(caption),
                                 nullptr, nullptr, forceAnimation ? 1 : 0);
  }
  // Set before the first picture is asked for, so the next call for this source goes to
  // Substituting even if Generated fails here.
  m_cpSubstituted = source;
  m_bSubstituting = true;
  if (state) *state = eNVS_Started;
  return Generated(frame, kFirstGenerated, slotWait ? VxSlotMode::Within(1) : VxSlotMode::NextFree());
}

HRESULT QvDevice_NoVideo::Normal(IUnknown* source, LONGLONG* readerId, IQvFrame** frame, LONGLONG maxWait,
                                 LONG flags, INT* state, BSTR caption, BSTR picture, INT forceAnimation,
                                 bool slotWait) {
  // Must be read before m_cpSubstituted is released below, or the return from substitution would
  // go unnoticed.
  const bool same = SameSource(source);
  if (state) {
    m_nPrevState = *state;
    *state = same ? eNVS_SignalBack : eNVS_Normal;
  }
  m_cpSubstituted.Release();
  CComPtr<IQvFrame> got;
  HRESULT hr = S_OK;
  for (;;) {
    hr = DeviceGet(source, readerId, maxWait < 0 ? kNegativeWait : maxWait, flags, got);
    if (!same) {
      if (got && VX_CHECK_TEXT_AT(kSource, m_apRateTimer, "m_apRateTimer"))
        m_apRateTimer->WaitTimeSlotFrame(got, VxSlotMode::Anchor());
      break;
    }
    if (!got) break;
    const double position = m_apRateTimer->SlotPositionGet();
    // A frame may be up to 0.3 of a slot early. With slot 12 due, position 11.6 becomes 11 after
    // the cast and the frame is skipped; 11.75 becomes 12 and is accepted.
    if (static_cast<LONGLONG>(position + 0.3) < m_apRateTimer->SlotDueGet()) {
      VX_TRACE_AT(kSource, eVxLL_Warning, "QvDevice_NoVideo::SourceFrameGetEx_NoVideo", u"TimeSlot: %.3f/%I64d SKIP UNSYNC:%ws",
                  position, m_apRateTimer->SlotDueGet(), u"");
      got.Release();
      continue;
    }
    VX_TRACE_AT(kSource, eVxLL_Info, "QvDevice_NoVideo::SourceFrameGetEx_NoVideo", u"TimeSlot: %.3f/%I64d SYNC:%ws",
                position, m_apRateTimer->SlotDueGet(), u"");
    m_apRateTimer->Reset();
    break;
  }
  if (hr == kTimeout) return SubstituteStart(source, frame, hr, caption, picture, forceAnimation, slotWait, state);
  if (SUCCEEDED(hr)) {
    if (!VX_CHECK_TEXT_AT(kSource, got, "qpFrame")) return E_UNEXPECTED;
    if (same) FlagsAdd(got, eQvF_Break);
    m_bSubstituting = false;
    m_theImageGen.ImageGen_Stop();
    m_avLastDevice = PropsOf(got);
    if (!m_cpLastFrame || !ComSameObject(m_cpLastFrame, got)) m_cpLastFrame = got;
    *frame = got.Detach();
    return hr;
  }
  // The caller's previous state decides: after eNVS_SignalBack (-1) a failure other than a timeout
  // also restarts substitution, while after 0 the error goes back to the caller.
  if (m_nPrevState < 0) return SubstituteStart(source, frame, hr, caption, picture, forceAnimation, slotWait, state);
  VX_TRACE_AT(kSource, eVxLL_Warning, "QvDevice_NoVideo::SourceFrameGetEx_NoVideo",
              u"Qv_SourceFrameGetEx() FAILED hr=%08X DO NOT START FAKE VIDEO", hr);
  return hr;
}

HRESULT QvDevice_NoVideo::SourceFrameGetEx_NoVideo(IUnknown* source, LONGLONG* readerId, IQvFrame** frame,
                                                   LONGLONG maxWait, LONG flags, INT* state, BSTR caption,
                                                   BSTR picture, LONG, INT forceAnimation) {
  if (!frame) return E_POINTER;
  *frame = nullptr;
  const double position = m_apRateTimer->SlotPositionGet();
  const LONGLONG next = m_apRateTimer->SlotDueGet();
  const double period = m_apRateTimer->PeriodGet();
  const bool slotWait = maxWait == 1;
  if (slotWait) {
    if (next >= 1 && !m_cpSubstituted) {
      // The time left to the due slot plus a fifth of a period, at most 5 ms. With a period of
      // 400000 (40 ms), slot 11 due and position 10.25, this is 300000 + 50000 = 350000, or 35 ms.
      maxWait = std::llround(static_cast<double>(next) * period - position * period + std::min(0.2 * period, 50000.0));
      VX_TRACE_AT(kSource, eVxLL_Trace, "QvDevice_NoVideo::SourceFrameGetEx_NoVideo",
                  u"TimeSlot: MaxWait=%ws (Slot:%.3f/%I64d) Period:%ws", (LPCWSTR)TimeText(maxWait), position, next,
                  (LPCWSTR)TimeText(std::llround(period)));
    } else {
      maxWait = kSlotlessWait;
    }
  }
  if (m_bSubstituting && SameSource(source)) {
    if (state) *state = eNVS_Continues;
    return Substituting(source, readerId, frame, maxWait, caption);
  }
  return Normal(source, readerId, frame, maxWait, flags, state, caption, picture, forceAnimation, slotWait);
}
