/*
 * Blends an outgoing and an incoming stream of frames during a switch. After TransitionStart, the
 * outgoing side delivers picture and audio, signals that they are ready and waits until more is
 * wanted; the incoming side waits for that signal, works out its positions, mixes the picture,
 * cross-fades the audio and asks for more once the stock runs low. Both sides share the buffers,
 * the held picture and the settings under one lock, while a second lock covers picture conversion.
 * Further functions build and select transition settings, mix through a GPU transition object and
 * close objects on a pool thread.
 */
#include "Classes/VxTransImpl.h"

#include "Classes/VxTransMix.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Base/VxFormatText.h"
#include "Base/VxFrameHelpers.h"
#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Base/VxPlanes.h"
#include "Base/VxSettings.h"
#include "Base/VxSimdRows.h"
#include "Base/VxSynchro.h"
#include "Base/VxVideoFormat.h"
#include "DSTL/DSFrames.h"
#include "DirectX/DXHelpers.h"
#include "Video/VxComIdentity.h"
#include "Video/VxConverter.h"
#include "Video/VxConverterRC2.h"
#include "Video/VxFormatSame.h"
#include "TypeLib/TESSALYLib.h"
#include "XML/XMLProps.h"

namespace {
constexpr char kSource[] = "Include\\Classes\\VxTransImpl";
constexpr HRESULT kInvalidMediaType = static_cast<HRESULT>(0x80040200);  // VFW_E_INVALIDMEDIATYPE
constexpr DWORD kHandOverWaitMs = 1000;
constexpr LONG kSampleSlack = 16;
constexpr LONGLONG kResetThreshold = 100000;

DWORD PtrLow(const void* p) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); }
bool AudValid(const VX_AUD_PROPS& p) { return AudPropsIsSpecified(&p, true); }
bool VidSpecified(const VX_VID_PROPS& p) { return VidPropsIsValid(&p, true); }
bool IsGpu(const VX_VID_PROPS& p) { return (p.eGPUFlags & 0xFFF) != 0; }
// Compared with the whole mask, so a flag made of several bits counts only when all of them are
// set.
bool IsPause(LONG flags) { return (flags & eQvF_Pause) == eQvF_Pause; }
const void* AudioData(const QV_FRAME_INFO& info) { return reinterpret_cast<const void*>(static_cast<uintptr_t>(info.lpAudio)); }
LONG AudioSamples(const QV_FRAME_INFO& info) {
  return AudValid(info.avProps.audProps) ? AudBytesToBlocks(&info.avProps.audProps, static_cast<LONG>(info.cbAudio)) : 0;
}
std::u16string TimeText(LONGLONG t) {
  WCHAR text[64];
  return RefTimeToStr(t, text);
}

// Bytes of a row of plane i that belong to whole pixels, and the step that keeps pixel groups
// (a 4:2:2 pair, an RGB pixel) together.
void PlaneRow(const QV_VID_PTR& p, int i, DWORD fcc, LONG* visible, LONG* group) {
  // The row step may be negative, so its size is used. A step of 5768 bytes over 1920 pixels gives
  // 3 bytes per pixel and 5760 visible bytes, leaving 8 bytes of padding out. A plane without a
  // width counts its whole step as visible.
  const LONG step = std::abs(p.cbVideoRowBytes[i]);
  const LONG cx = p.szVideoPlanes[i].cx;
  const LONG bpp = cx > 0 ? std::max<LONG>(step / cx, 1) : 1;
  *visible = cx > 0 ? std::min(cx * bpp, step) : step;
  *group = VxConverter::IsPackedYUV(fcc) ? 4 : bpp;
}

// Copies the first `fraction` of every row of every plane from `src` to `dst`.
void PlanesCopyLeft(const QV_VID_PTR& dst, const QV_VID_PTR& src, DWORD fcc, double fraction) {
  for (int i = 0; i < 4; ++i) {
    if (!dst.lpVideoPlanes[i] || !src.lpVideoPlanes[i]) continue;
    LONG visible, group;
    PlaneRow(dst, i, fcc, &visible, &group);
    // Rounded to whole groups so that the edge never splits one: 0.3334 of 3840 bytes in groups of
    // 4 is 320.06 groups, thus 320 groups or 1280 bytes.
    const LONG bytes = static_cast<LONG>(std::lround(fraction * visible / group)) * group;
    const LONG rows = std::min(dst.szVideoPlanes[i].cy, src.szVideoPlanes[i].cy);
    for (LONG y = 0; y < rows && bytes > 0; ++y)
      std::memcpy(reinterpret_cast<BYTE*>(dst.lpVideoPlanes[i]) + static_cast<ptrdiff_t>(y) * dst.cbVideoRowBytes[i],
                  reinterpret_cast<const BYTE*>(src.lpVideoPlanes[i]) + static_cast<ptrdiff_t>(y) * src.cbVideoRowBytes[i],
                  static_cast<size_t>(std::min(bytes, visible)));
  }
}
}  // namespace

// In 256ths, in one pass over every plane.
void TransPlanesMix(const QV_VID_PTR& dst, const QV_VID_PTR& a, const QV_VID_PTR& b, DWORD fcc, WORD f) {
  for (int i = 0; i < 4; ++i) {
    if (!dst.lpVideoPlanes[i] || !a.lpVideoPlanes[i] || !b.lpVideoPlanes[i]) continue;
    LONG visible, group;
    // The destination's visible width also governs how much is read from both sources, so the
    // three pictures must have the same format and size. TransPictureMix checks this for its two
    // inputs and creates the output from the incoming one's properties.
    PlaneRow(dst, i, fcc, &visible, &group);
    const LONG rows = std::min({dst.szVideoPlanes[i].cy, a.szVideoPlanes[i].cy, b.szVideoPlanes[i].cy});
    for (LONG y = 0; y < rows; ++y) {
      BYTE* out = reinterpret_cast<BYTE*>(dst.lpVideoPlanes[i]) + static_cast<ptrdiff_t>(y) * dst.cbVideoRowBytes[i];
      const BYTE* pa = reinterpret_cast<const BYTE*>(a.lpVideoPlanes[i]) + static_cast<ptrdiff_t>(y) * a.cbVideoRowBytes[i];
      const BYTE* pb = reinterpret_cast<const BYTE*>(b.lpVideoPlanes[i]) + static_cast<ptrdiff_t>(y) * b.cbVideoRowBytes[i];
      RowsMix(out, pa, pb, visible, f);
    }
  }
}

// Null and unknown words select the mix, so an unrecognised type still gives a gradual transition.
eVxTransEffect TransEffectFromType(LPCWSTR type) {
  if (type && _wcsicmp(type, u"cut") == 0) return eVxTE_Cut;
  if (type && _wcsicmp(type, u"wipe") == 0) return eVxTE_Wipe;
  return eVxTE_Mix;
}

HRESULT TransPictureMix(IUnknown* to, IUnknown* from, double position, eVxTransEffect effect, IQvFrame** mixed) {
  if (!mixed) return E_POINTER;
  *mixed = nullptr;
  CComQIPtr<IQvFrame> incoming(to);
  CComQIPtr<IQvFrame> outgoing(from);
  if (!incoming || !outgoing) return E_POINTER;
  VX_AV_PROPS propsTo{}, propsFrom{};
  incoming->QvAVPropsGet(&propsTo, nullptr);
  outgoing->QvAVPropsGet(&propsFrom, nullptr);
  const VX_VID_PROPS& v = propsTo.vidProps;
  // Heights are compared with their sign, so 1080 and -1080 count as different. Nothing is
  // converted here; the pictures must already match.
  if (v.fccType != propsFrom.vidProps.fccType || v.nWidth != propsFrom.vidProps.nWidth ||
      v.nHeight != propsFrom.vidProps.nHeight)
    return kInvalidMediaType;
  // Every effect below writes the whole picture.
  CComPtr<IQvFrame> result;
  HRESULT hr = FrameCreateFromProps(&v, &result, false);
  if (FAILED(hr)) return hr;
  QV_VID_PTR ptrTo{}, ptrFrom{}, ptrOut{};
  // Only S_OK itself is accepted; another success code such as S_FALSE also stops here, before any
  // plane pointer is used.
  if (incoming->QvVideoGetBytesEx(&ptrTo) != S_OK || outgoing->QvVideoGetBytesEx(&ptrFrom) != S_OK ||
      result->QvVideoGetBytesEx(&ptrOut) != S_OK)
    return E_UNEXPECTED;
  const double p = std::clamp(position, 0.0, 1.0);
  const DWORD fcc = static_cast<DWORD>(v.fccType);
  switch (effect) {
    case eVxTE_Cut:
      // The outgoing picture is shown below 0.5 and the incoming one from exactly 0.5 on.
      VidPtrCopy(&ptrOut, p >= 0.5 ? &ptrTo : &ptrFrom);
      break;
    case eVxTE_Wipe:
      // The order matters: the outgoing picture fills the frame first, then the left part is
      // overwritten. At 0.25 the left quarter shows the incoming picture.
      VidPtrCopy(&ptrOut, &ptrFrom);
      PlanesCopyLeft(ptrOut, ptrTo, fcc, p);
      break;
    case eVxTE_Mix:
      // Bytes of 10-bit pictures are no samples: those go to the converter's mix, which refuses them.
      if (VxConverter::Is10Bit(fcc)) {
        // The outgoing picture is laid into the output first, since the converter is given only
        // the incoming one as a source. If it fails, the function returns before a result is
        // handed out.
        VidPtrCopy(&ptrOut, &ptrFrom);
        VX_VID_PROPS dest = v;
        hr = VxConverter::Mix(&ptrOut, &dest, &ptrTo, &v, p, nullptr);
        if (FAILED(hr)) return hr;
      } else {
        // Position 0.5 becomes 128 and 1.0 becomes 256, which a byte could not hold, hence the
        // WORD.
        TransPlanesMix(ptrOut, ptrFrom, ptrTo, fcc, static_cast<WORD>(std::lround(p * 256)));
      }
      break;
  }
  *mixed = result.Detach();
  return S_OK;
}

CVxTransitionCore::CVxTransitionCore() {
  InitializeCriticalSection(&m_csTrans);
  InitializeCriticalSection(&m_csConvert);
  // Both events are manual-reset and start unsignalled. A signal stays until it is reset
  // explicitly, so a side that arrives late still sees it.
  m_evToReady = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_evFromNeeded = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

CVxTransitionCore::~CVxTransitionCore() {
  if (m_pConverterFrom) {
    m_pConverterFrom->Close();
    m_pConverterFrom->Release();
  }
  if (m_evToReady) CloseHandle(m_evToReady);
  if (m_evFromNeeded) CloseHandle(m_evFromNeeded);
  DeleteCriticalSection(&m_csConvert);
  DeleteCriticalSection(&m_csTrans);
}

// ---- start and end ----

HRESULT CVxTransitionCore::TransitionStart(IUnknown* itemFrom, XMLNodePtr settings, INT audioSwitch) {
  if (!itemFrom || settings.IsEmpty()) return E_INVALIDARG;
  // Done before taking the lock, because TransitionEnd calls the TransOnEnded hook, which is meant
  // to run without it.
  if (TransitionRunning()) TransitionEnd(true);
  CAutoCS lock(&m_csTrans);
  m_pItemFrom = itemFrom;
  m_pXMLTrans = settings;
  m_nAudioSwitch = audioSwitch;
  // VX_TIME_NONE means that no incoming frame has set the origin yet; Transition_To_I fills it
  // from the first frame that gets as far as the positions.
  m_tTransStart = VX_TIME_NONE;
  m_bFromLast = false;
  m_cpFrameFrom.Release();
  m_audFrom.Clear(true);
  m_audTo.Clear(true);
  m_audCalc.Reset();
  m_timeCorrector = VxTimeCorrector();
  // TransitionEnd leaves both events signalled. Without these resets the first waits of the new
  // transition would return at once, with nothing delivered.
  ResetEvent(m_evToReady);
  ResetEvent(m_evFromNeeded);
  return S_OK;
}

void CVxTransitionCore::TransitionEnd(bool abort) {
  CComPtr<IUnknown> from;
  {
    CAutoCS lock(&m_csTrans);
    // Wakes whichever side is waiting. Since the lock is held, a woken incoming side can look at
    // the state only after it has been cleared, and then finds no transition.
    SetEvent(m_evToReady);
    SetEvent(m_evFromNeeded);
    // The reference moves to a local variable so that both the hook and the release of the item
    // happen outside the lock.
    from.Attach(m_pItemFrom.Detach());
    m_pXMLTrans = XMLNodePtr();
    m_cpFrameFrom.Release();
    m_audFrom.Clear(false);
    m_audTo.Clear(false);
    m_tTransStart = VX_TIME_NONE;
    m_bFromLast = false;
  }
  VX_TRACE_AT(kSource, 0, "IVxTransImpl::TransitionEnd", u"IVxTransImpl(%08X)::TransitionEnd(Abort:%d) From:%08X\n",
              PtrLow(this), abort ? 1 : 0, PtrLow(from.p));
  // Only the call that took the item out reports the end, so overlapping calls report one
  // transition once.
  if (from) TransOnEnded(from);
}

// Restarts the incoming time line within a running transition: the next frame becomes the origin
// again and counts as a first frame, while the held outgoing picture and audio stay. Does nothing
// when no transition runs.
void CVxTransitionCore::TransitionIncomingFlush() {
  CAutoCS lock(&m_csTrans);
  if (!m_pItemFrom || m_pXMLTrans.IsEmpty()) return;
  m_tTransStart = VX_TIME_NONE;
  m_audTo.Clear(true);
  m_timeCorrector = VxTimeCorrector();
}

// The answer is a snapshot; the other side may end the transition as soon as the lock is released,
// so code that acts on the state checks it again under its own lock.
bool CVxTransitionCore::TransitionRunning() {
  CAutoCS lock(&m_csTrans);
  return m_pItemFrom && !m_pXMLTrans.IsEmpty();
}

// ---- the incoming side ----

HRESULT CVxTransitionCore::Transition_To_I(IUnknown* item, IUnknown* _pFrame, IQvFrame** _ppFrameRes,
                                           const VX_AV_PROPS* output) {
  if (VX_ASSERT_AT(kSource, _pFrame && _ppFrameRes) != 1) return E_POINTER;
  *_ppFrameRes = nullptr;
  m_avgTo.m_clock.TimeFromMark(true);
  if (!ComSameObject(item, TransItemSelf())) return kWrongItemTo;
  CComQIPtr<IQvFrame> frame(_pFrame);
  QV_FRAME_INFO info{};
  FrameAVPropsGet(&info, frame);
  ToMapTime(info, frame);
  const HRESULT waited = ToWaitForAudio(info);
  // S_FALSE means that the wait gave up on the outgoing side. It becomes S_OK with a null result
  // frame, which tells the caller to go on with its own frame.
  if (waited != S_OK) return waited == S_FALSE ? S_OK : waited;
  {
    CAutoCS lock(&m_csTrans);
    // Queued only after the wait, which adds this frame's samples to those already buffered;
    // queued earlier, they would be counted twice.
    ToFeedAudio(info, output);
  }
  VX_TRACE_AT(kSource, 0, "IVxTransImpl::Transition_To_I",
              u"IVxTransImpl::Transition_To(%08X) TO (BEFORE CS) %s..%s(%s) Start:%s Audio:%d (Buf:%d) [%ws]\n", PtrLow(this),
              TimeText(info.mTime.rtStartTime).c_str(), TimeText(info.mTime.rtEndTime).c_str(),
              TimeText(info.mTime.rtEndTime - info.mTime.rtStartTime).c_str(), TimeText(m_tTransStart).c_str(),
              AudioSamples(info), m_audTo.SamplesGet(), u"");
  Positions pos{};
  bool running;
  {
    CAutoCS lock(&m_csTrans);
    // The lock was free for a moment, so the settings are checked again before they are read.
    running = VX_ASSERT_AT(kSource, !m_pXMLTrans.IsEmpty()) == 1;
    if (running) {
      if (m_tTransStart == VX_TIME_NONE) m_tTransStart = info.mTime.rtStartTime;
      running = ToPositions(info, &pos);
    }
  }
  // Positions can be lacking for two reasons: the transition has ended meanwhile, which is
  // reported, or it is still set but has no length, in which case the next line finishes it.
  if (!running && !TransitionRunning()) return kNoTransition;
  // All three spans must have passed, so a long audio fade goes on after the picture is complete.
  // The start positions decide, so a frame that crosses the end is still mixed, as is one at
  // exactly 1.
  if (!running || (pos.fromStart > 1 && pos.toStart > 1 && pos.video > 1)) return ToFinish(frame);
  return ToMix(frame, info, pos, output, _ppFrameRes);
}

// Puts the frame on the transition's own time line; the first frame is a break.
void CVxTransitionCore::ToMapTime(QV_FRAME_INFO& info, IQvFrame* frame) {
  CAutoCS lock(&m_csTrans);
  const bool first = m_timeCorrector.OffsetGet() == VX_TIME_NONE;
  VX_TIME mapped{};
  m_timeCorrector.CalcTimeEx(&mapped, &info.avProps.vidProps, &info.mTime, kResetThreshold);
  LONG flags = mapped.eFFlags;
  // Only the first frame on the time line announces a break; later frames lose the flag even if
  // their source had set it.
  flags = first ? (flags & ~0x31) | eQvF_Break : flags & ~eQvF_Break;
  mapped.eFFlags = static_cast<eVxFrameFlags>(flags);
  info.mTime = mapped;
  // The caller's own frame gets the mapped time too, so the time also holds when that frame goes
  // on without being mixed.
  if (frame) frame->QvTimeSet(&mapped);
}

// S_OK: go on; S_FALSE: the transition ended (the frame goes on untouched); kNoTransition.
HRESULT CVxTransitionCore::ToWaitForAudio(const QV_FRAME_INFO& info) {
  for (;;) {
    const DWORD res = WaitForSingleObject(m_evToReady, kHandOverWaitMs);
    if (res == WAIT_TIMEOUT) {
      // An outgoing side that has delivered nothing for 1000 ms is given up, so the incoming
      // stream is not held back any longer.
      TransitionEnd(false);
      return S_FALSE;
    }
    if (res != WAIT_OBJECT_0) return S_FALSE;
    CAutoCS lock(&m_csTrans);
    if (!m_pItemFrom || m_pXMLTrans.IsEmpty()) return kNoTransition;
    const LONG from = m_audFrom.SamplesGet();
    // With 1024 outgoing samples and an empty incoming buffer, a frame of 1040 samples passes
    // thanks to the slack of 16, while one of 1041 asks for more. After the last outgoing frame,
    // or with no outgoing audio at all, waiting is pointless, as ToMixAudio fills the gap with
    // silence.
    if (m_bFromLast || from == 0 || from + kSampleSlack >= m_audTo.SamplesGet() + AudioSamples(info)) return S_OK;
    VX_TRACE_AT(kSource, 0, "IVxTransImpl::Transition_To_I",
                u"IVxTransImpl::Transition_To(%08X) TO %s..%s(%s) Start:%s Audio:%d Mix:%d From:%d NOT ENOUGT AUDIO (NEED NEXT FROM)\n",
                PtrLow(this), TimeText(info.mTime.rtStartTime).c_str(), TimeText(info.mTime.rtEndTime).c_str(),
                TimeText(info.mTime.rtEndTime - info.mTime.rtStartTime).c_str(), TimeText(m_tTransStart).c_str(),
                AudioSamples(info), m_audTo.SamplesGet(), from);
    // Both events change under the lock that Transition_From_I needs for a delivery, so a fresh
    // "ready" signal cannot fall between the check and the reset and be lost.
    SetEvent(m_evFromNeeded);
    ResetEvent(m_evToReady);
  }
}

// Under the transition lock: the incoming audio, or silence while the outgoing side has audio.
void CVxTransitionCore::ToFeedAudio(const QV_FRAME_INFO& info, const VX_AV_PROPS* output) {
  VX_AUD_PROPS fmt = info.avProps.audProps;
  // The buffer takes the sample rate of the requested output when one is given, while PutAudio is
  // still told the frame's own format.
  if (output && output->audProps.nSamplesPerSec >= 1) fmt.nSamplesPerSec = output->audProps.nSamplesPerSec;
  VX_AUD_PROPS fromFmt{};
  m_audFrom.FormatGet(&fromFmt);
  if (info.cbAudio >= 5 && AudValid(info.avProps.audProps) && AudValid(fmt)) {
    m_audTo.FormatSet(&fmt);
    // A null pointer with a byte count stands for silence, so a paused frame keeps its length in
    // the buffer.
    m_audTo.PutAudio(&info.avProps.audProps, IsPause(info.mTime.eFFlags) ? nullptr : AudioData(info),
                     static_cast<LONG>(info.cbAudio));
  } else if ((m_audFrom.SamplesGet() > 0 || m_bFromLast) && AudValid(fromFmt)) {
    // The silence lasts as long as the frame's time span, in the outgoing format, which gives the
    // outgoing audio something to fade against.
    const LONG silence = m_audCalc.BytesForFrame(&fromFmt, &info.mTime);
    m_audTo.FormatSet(&fromFmt);
    m_audTo.PutAudio(&fromFmt, nullptr, silence);
  } else {
    m_audTo.Clear(false);
  }
}

// Each value falls back step by step: the side's own setting, then the common audio setting, then
// "time" for lengths or 0 for delays. With "time" 2 and "audio_time_from" 1, the picture and the
// incoming audio take 2 seconds and the outgoing audio takes 1. The caller holds the transition
// lock.
CVxTransitionCore::Settings CVxTransitionCore::SettingsRead() {
  XMLParse::CoXMLNode* node = m_pXMLTrans.Peek();
  Settings s{};
  s.time = XMLParse::PropsDoubleGet(node, u"time", 0);
  const double audio = XMLParse::PropsDoubleGet(node, u"audio_time", s.time);
  s.audioFrom = XMLParse::PropsDoubleGet(node, u"audio_time_from", audio);
  s.audioTo = XMLParse::PropsDoubleGet(node, u"audio_time_to", audio);
  const double delay = XMLParse::PropsDoubleGet(node, u"audio_delay", 0);
  s.delayFrom = XMLParse::PropsDoubleGet(node, u"audio_delay_from", delay);
  s.delayTo = XMLParse::PropsDoubleGet(node, u"audio_delay_to", delay);
  return s;
}

// Under the transition lock. A span of no length counts as passed (position above 1).
bool CVxTransitionCore::ToPositions(const QV_FRAME_INFO& info, Positions* pos) {
  XMLNodePtr item = TransItemProps();
  BYTE manual = 0;
  const double trans = XMLParse::PropsDoubleGet(item, u"trans_pos", 0, &manual);
  // A manual position serves as both start and end of each span, so the audio gain stays constant
  // within a frame. A value of 1 holds the finished mix; one above 1 makes the caller end the
  // transition.
  if (manual && TransManualMode()) {
    *pos = {trans, trans, trans, trans, trans};
    VX_TRACE_AT(kSource, 0, "IVxTransImpl::Transition_To_I", u"IVxTransImpl(%08X)::Transition_To() - MANUAL, Pos:%.3f\n",
                PtrLow(this), trans);
    XMLParse::Debug_XML(0, item.Get(), u"[Transition]");  // takes over the reference
    return true;
  }
  const Settings s = SettingsRead();
  const double audioTime = XMLParse::PropsDoubleGet(m_pXMLTrans.Peek(), u"audio_time", s.time);
  // Without a length for picture or audio there is nothing to divide by; the caller then finishes
  // the transition.
  if (audioTime <= 0 && s.time <= 0) return false;
  const double e0 = static_cast<double>(info.mTime.rtStartTime - m_tTransStart);
  const double e1 = static_cast<double>(info.mTime.rtEndTime - m_tTransStart);
  const double rawFrom = static_cast<double>(VxTrunc(s.delayFrom * VX_TIME_SECOND));
  const double rawTo = static_cast<double>(VxTrunc(s.delayTo * VX_TIME_SECOND));
  const double dFrom = std::max(rawFrom, 0.0);
  const double dTo = std::max(rawTo, 0.0);
  auto at = [](double elapsed, double seconds) {
    // The lower limit of 0 keeps a delayed fade at its start. With a delay of 1 s and a length of
    // 2 s, 0.5 s elapsed gives 0 and 2 s elapsed gives 0.5.
    return seconds > 0 ? std::max(elapsed / (seconds * VX_TIME_SECOND), 0.0) : 2.0;
  };
  // A negative audio delay cannot start the audio before the transition, so the picture is held
  // back by that amount. With a delay of -0.5 s and a length of 2 s, at 1 s the picture stands at
  // 0.25 and the audio at 0.5.
  const double early = std::min(rawFrom, rawTo);
  pos->fromStart = at(e0 - dFrom, s.audioFrom);
  pos->fromEnd = at(e1 - dFrom, s.audioFrom);
  pos->toStart = at(e0 - dTo, s.audioTo);
  pos->toEnd = at(e1 - dTo, s.audioTo);
  pos->video = at(early < 0 ? e0 + early : e0, s.time);
  VX_TRACE_AT(kSource, 0, "IVxTransImpl::Transition_To_I",
              u"IVxTransImpl::Transition_OnMedia(%08X) TO %s..%s(%s) Start:%s Audio:%d (Buf:%d) Pos A:%.3f-%.3f V:%.3f\n",
              PtrLow(this), TimeText(info.mTime.rtStartTime).c_str(), TimeText(info.mTime.rtEndTime).c_str(),
              TimeText(info.mTime.rtEndTime - info.mTime.rtStartTime).c_str(), TimeText(m_tTransStart).c_str(),
              AudioSamples(info), m_audTo.SamplesGet(), pos->fromStart, pos->toStart, pos->video);
  return true;
}

// The transition is over: the frame goes on with everything the incoming audio buffer holds.
HRESULT CVxTransitionCore::ToFinish(IQvFrame* frame) {
  {
    CAutoCS lock(&m_csTrans);
    VX_AUD_PROPS fmt{};
    m_audTo.FormatGet(&fmt);
    if (frame && AudValid(fmt)) {
      // The resampler is emptied before the samples are counted, so that its remainder goes out
      // with this frame.
      m_audTo.ResamplerTailFlush();
      if (m_audTo.SamplesGet() > 0) m_audTo.FrameAudioGet(frame, &fmt, m_audTo.SamplesGet(), true);
    }
  }
  // Called after the lock has been released, since it runs the end hook.
  TransitionEnd(false);
  return S_OK;
}

HRESULT CVxTransitionCore::ToMix(IQvFrame* frame, const QV_FRAME_INFO& info, Positions pos, const VX_AV_PROPS* output,
                                 IQvFrame** result) {
  // Spans can end at different times; one that has passed is held at 1 while the others go on.
  for (double* p : {&pos.fromStart, &pos.fromEnd, &pos.toStart, &pos.toEnd, &pos.video}) *p = std::min(*p, 1.0);
  CAutoCS lock(&m_csTrans);
  // The next incoming frame has to wait for a new delivery, unless the last outgoing frame has
  // arrived: after that nobody would signal again.
  if (!m_bFromLast) ResetEvent(m_evToReady);
  CComPtr<IQvFrame> out;
  const VX_VID_PROPS& v = info.avProps.vidProps;
  if (VidSpecified(v) && (info.cbVideo >= 5 || IsGpu(v)) && m_cpFrameFrom)
    TransMixPicture(frame, m_cpFrameFrom, pos.video, output && VidSpecified(output->vidProps) ? output : nullptr, &out);
  // If there is no outgoing picture or the mix fails, the incoming picture goes out as it is, and
  // the audio is still cross-faded into it.
  if (!out) out = frame;
  const LONG mixed = m_audTo.SamplesGet() > 0 ? ToMixAudio(out, pos) : 0;
  if (out != frame) FrameInfoCopy(frame, out);
  // What was mixed now serves as the estimate for the next frame: after mixing 960 samples, 1000
  // left over are enough to go on without the outgoing side, while 900 make it deliver again.
  const bool repeat = mixed >= 1 && m_audFrom.SamplesGet() >= mixed;
  VX_TRACE_AT(kSource, 0, "IVxTransImpl::Transition_To_I",
              u"IVxTransImpl::Transition_To(%08X) OUT %s..%s(%s) AR:%dx%d AUDIO: From:%d Mix:%d Mixed:%d %ws\n", PtrLow(this),
              TimeText(info.mTime.rtStartTime).c_str(), TimeText(info.mTime.rtEndTime).c_str(),
              TimeText(info.mTime.rtEndTime - info.mTime.rtStartTime).c_str(), v.nAspectX, v.nAspectY,
              m_audFrom.SamplesGet(), m_audTo.SamplesGet(), mixed, repeat ? u"FROM REPEAT" : u"FROM DONE");
  SetEvent(repeat ? m_evToReady : m_evFromNeeded);
  VX_TRACE_AT(kSource, 0, "IVxTransImpl::Transition_To_I", u"IVxTransImpl::Transition_ToF(%08X V:%.3f) [%ws]\n",
              PtrLow(this), pos.video, u"");
  m_avgTo.OnTime();
  StatCounter(u"transition.to", m_avgTo);
  *result = out.Detach();
  return S_OK;
}

// Under the transition lock: cross-fades the common length of both buffers into `result`.
LONG CVxTransitionCore::ToMixAudio(IQvFrame* result, const Positions& pos) {
  VX_AUD_PROPS fmt{};
  m_audTo.FormatGet(&fmt);
  // Both buffers need one format before their samples can be added, and the incoming one sets it.
  m_audFrom.FormatSet(&fmt);
  const LONG to = m_audTo.SamplesGet();
  const LONG from = m_audFrom.SamplesGet();
  // Silence makes up for missing outgoing audio: after the last frame, 400 samples against 960 get
  // 560 more. While further frames are expected, only the common length is mixed and the rest
  // stays buffered.
  if (from == 0 || (m_bFromLast && from < to)) m_audFrom.PutAudio(&fmt, nullptr, static_cast<LONG>(AudSamplesToBytes(&fmt, to - from)));
  const LONG lAudioMixEst = std::min(m_audTo.SamplesGet(), m_audFrom.SamplesGet());
  const double gainTo = pos.toStart;
  // The gain moves a little with each sample so that frames join without a jump. From 0.2 to 0.3
  // over 999 samples, the incoming step is 0.1 / 1000 = 0.0001; with equal positions the outgoing
  // gain starts at 0.8 and falls by the same step.
  const double stepTo = (pos.toEnd - pos.toStart) / (lAudioMixEst + 1);
  const double gainFrom = 1.0 - pos.fromStart;
  const double stepFrom = (pos.fromStart - pos.fromEnd) / (lAudioMixEst + 1);
  const LONG lAudioMix = m_audTo.AddFrom(&m_audFrom, gainFrom, gainTo, stepFrom, stepTo);
  VX_TRACE_AT(kSource, 0, "IVxTransImpl::Transition_To_I",
              u"IVxTransImpl(%08X)::Transition_To() AUDIO MIX Gain:%.3f(%.3f) Step:%.5f(%.5f) From:%d To:%d Mix:%d\n",
              PtrLow(this), gainTo, gainFrom, stepTo, stepFrom, m_audFrom.SamplesGet(), m_audTo.SamplesGet(), lAudioMix);
  VX_ASSERT_AT(kSource, lAudioMixEst == lAudioMix);
  if (lAudioMix <= 0) return 0;
  // Drops the used outgoing samples, so the next frame continues with those that follow and ToMix
  // counts only what is left.
  m_audFrom.RemoveAudio(lAudioMix);
  m_audTo.FrameAudioGet(result, &fmt, lAudioMix, true);
  m_avgMix.OnTime();
  StatCounter(u"transition.mix_audio", m_avgMix);
  return lAudioMix;
}

// ---- the outgoing side ----

HRESULT CVxTransitionCore::Transition_From_I(IUnknown* item, IUnknown* _pFrame, const VX_AV_PROPS* output, LONG) {
  if (VX_ASSERT_AT(kSource, _pFrame) != 1) return E_POINTER;
  m_avgFrom.m_clock.TimeFromMark(true);
  QV_FRAME_INFO info{};
  FrameAVPropsGet(&info, _pFrame);
  bool full;
  {
    CAutoCS lock(&m_csTrans);
    if (!m_pItemFrom || m_pXMLTrans.IsEmpty()) return kNoTransition;
    if (!ComSameObject(item, m_pItemFrom)) return kWrongItemFrom;
    // When a picture is held and the buffered audio roughly covers this frame, the new picture is
    // neither converted nor kept, which saves the conversion. The frame's audio is still added.
    full = m_cpFrameFrom && m_audFrom.SamplesGet() > 0 && AudioSamples(info) < m_audFrom.SamplesGet() + kSampleSlack;
  }
  VX_TRACE_AT(kSource, 0, "IVxTransImpl::Transition_From_I", u"Transition_From() %ws\n", full ? u"FULL" : u"");
  const VX_VID_PROPS& v = info.avProps.vidProps;
  CComPtr<IUnknown> picture = _pFrame;
  if (!((info.cbVideo == 0 && !IsGpu(v)) || !VidSpecified(v) || full)) {
    // Runs without the transition lock, so the incoming side can go on mixing during a slow
    // conversion.
    const HRESULT converted = FromConvert(_pFrame, info, output, picture);
    if (FAILED(converted)) return converted;
  }
  {
    CAutoCS lock(&m_csTrans);
    // Checked a second time because the transition may have ended, or started with another item,
    // while the lock was free.
    if (!m_pItemFrom || m_pXMLTrans.IsEmpty()) return kNoTransition;
    if (!ComSameObject(item, m_pItemFrom)) return kWrongItemFrom;
    const bool hasPicture = VidSpecified(v) && (info.cbVideo >= 4 || IsGpu(v));
    if (!full && hasPicture) m_cpFrameFrom = picture;
    VX_ASSERT_AT(kSource, m_cpFrameFrom);
    // From here on the incoming side stops waiting for deliveries and pads missing outgoing audio
    // with silence.
    if (hasPicture && (info.mTime.eFFlags & eQvF_Last)) m_bFromLast = true;
    if (info.cbAudio >= 5 && AudValid(info.avProps.audProps)) {
      // With the audio switched off, the samples are still counted but put in as silence, so the
      // pacing between both sides does not change.
      const bool silent = m_nAudioSwitch == 0 || IsPause(info.mTime.eFFlags);
      m_audFrom.PutAudio(&info.avProps.audProps, silent ? nullptr : AudioData(info), static_cast<LONG>(info.cbAudio));
    }
    VX_TRACE_AT(kSource, 0, "IVxTransImpl::Transition_From_I",
                u"IVxTransImpl::Transition_OnMedia(%08X) FROM %s..%s(%s) Audio:%d (Buf:%d) [%ws]\n", PtrLow(this),
                TimeText(info.mTime.rtStartTime).c_str(), TimeText(info.mTime.rtEndTime).c_str(),
                TimeText(info.mTime.rtEndTime - info.mTime.rtStartTime).c_str(), AudioSamples(info),
                m_audFrom.SamplesGet(), u"");
    // Done under the lock that the incoming side also holds when it asks for more, so its request
    // cannot arrive before this reset and be wiped out.
    ResetEvent(m_evFromNeeded);
    SetEvent(m_evToReady);
  }
  // The lock is free during this wait, because the incoming side needs it to mix and to answer.
  const DWORD res = WaitForSingleObject(m_evFromNeeded, kHandOverWaitMs);
  VX_TRACE_AT(kSource, 0, "IVxTransImpl::Transition_From_I", u"IVxTransImpl::Transition_OnMedia(%08X) FROM %s..%s(%s) WAIT=%d\n",
              PtrLow(this), TimeText(info.mTime.rtStartTime).c_str(), TimeText(info.mTime.rtEndTime).c_str(),
              TimeText(info.mTime.rtEndTime - info.mTime.rtStartTime).c_str(), static_cast<INT>(res));
  m_avgFrom.OnTime();
  StatCounter(u"transition.put_from", m_avgFrom);
  // S_FALSE says that nothing was asked for within 1000 ms. S_OK can also mean that TransitionEnd
  // woke this side.
  return res == WAIT_OBJECT_0 ? S_OK : S_FALSE;
}

// The outgoing picture in the incoming side's format, outside the transition lock. `picture`
// holds the frame itself unless a conversion gave another; E_OUTOFMEMORY when the converter
// cannot be made.
HRESULT CVxTransitionCore::FromConvert(IUnknown* frame, const QV_FRAME_INFO& info, const VX_AV_PROPS* output,
                                       CComPtr<IUnknown>& picture) {
  // The unconverted frame is the default result, so the paths below that cannot convert still
  // leave a picture.
  picture = frame;
  VX_VID_PROPS target{};
  if (!TransTargetVideo(output, &target) || !VidSpecified(target)) return S_OK;
  const VX_VID_PROPS& v = info.avProps.vidProps;
  // Only the pixel format and the size count; a difference in rate or aspect alone does not cause
  // a conversion.
  if (target.fccType == v.fccType && target.nWidth == v.nWidth && target.nHeight == v.nHeight) return S_OK;
  // The converter and its properties are kept between calls, so one conversion at a time may use
  // them.
  CAutoCS lock(&m_csConvert);
  if (IsGpu(v)) {
    // On the GPU pipeline the picture stays as it is; otherwise the frame converts itself.
    if (GpuPipelineEnabled()) return S_OK;
    CComQIPtr<IQvFrame> gpu(frame);
    VX_AV_PROPS props{};
    props.vidProps = target;
    props.vidProps.dblRate = 0;
    CComPtr<IQvFrame> cpFrameIn;
    if (gpu) gpu->QvConvert(&props, &cpFrameIn);
    if (VX_ASSERT_AT(kSource, cpFrameIn) == 1) picture = cpFrameIn;
    return S_OK;
  }
  if (!ConverterFromMake()) return E_OUTOFMEMORY;
  CComQIPtr<IVxFrame_I> source(frame);
  CComPtr<IVxFrame_I> converted;
  const HRESULT hr = source ? m_pConverterFrom->ConvertFrame(source, nullptr, &target, 2, &converted, m_pConvertProps)
                            : E_NOINTERFACE;
  VX_ASSERT_HR_AT(kSource, hr);
  CComQIPtr<IQvFrame> result(converted);
  // A failed conversion does not fail the delivery; the original picture is kept.
  if (FAILED(hr) || !result) return S_OK;
  VX_AV_PROPS props{};
  result->QvAVPropsGet(&props, nullptr);
  // Scaling must not change the shape shown, so the source's aspect is put back. If it has none,
  // the pixel size stands in: 720 by -576 gives 720:576.
  props.vidProps.nAspectX = v.nAspectX ? v.nAspectX : static_cast<SHORT>(v.nWidth);
  props.vidProps.nAspectY = v.nAspectY ? v.nAspectY : static_cast<SHORT>(std::abs(v.nHeight));
  result->QvAVPropsSet(&props, nullptr);
  picture = result;
  return S_OK;
}

// The converter of the outgoing pictures, made on first use with "scaling_quality" 2.
bool CVxTransitionCore::ConverterFromMake() {
  if (m_pConverterFrom) return true;
  if (FAILED(VxConverterRC2::Create(&m_pConverterFrom)) || !m_pConverterFrom) return false;
  m_pConvertProps = XMLParse::XMLNodeNew(u"m-props");
  const INT quality = 2;
  XMLParse::PropsIntSet(m_pConvertProps, u"scaling_quality", &quality, true, false);
  return true;
}

// ---- hooks' defaults and helpers ----

HRESULT CVxTransitionCore::TransMixPicture(IUnknown* to, IUnknown* from, double position, const VX_AV_PROPS*,
                                           IQvFrame** mixed) {
  // Reads the settings, so the transition lock must be held; ToMix calls it that way.
  CComBSTR type;
  XMLParse::PropsGetStr(m_pXMLTrans, u"type", type);
  return TransPictureMix(to, from, position, TransEffectFromType(type), mixed);
}

bool CVxTransitionCore::TransTargetVideo(const VX_AV_PROPS* output, VX_VID_PROPS* target) {
  // Without a specified output there is no target, and FromConvert then leaves the picture as it
  // is.
  if (!output || !VidSpecified(output->vidProps)) return false;
  *target = output->vidProps;
  return true;
}

void CVxTransitionCore::StatCounter(LPCWSTR key, VxAverageTime& counter) {
  XMLNodePtr stat = TransItemStatNode();
  WCHAR text[256];
  if (!stat.IsEmpty()) XMLParse::PropsStringSet(stat, key, counter.StatStr(text, true), true, false);
}

void CVxTransitionCore::OutgoingPictureHold(IUnknown* frame, bool ended) {
  CAutoCS lock(&m_csTrans);
  if (!m_pItemFrom || m_pXMLTrans.IsEmpty()) return;
  // A picture that is already held is not replaced. Unlike Transition_From_I, this call adds no
  // audio and does not wait; its signal alone lets the incoming side go on.
  if (frame && !m_cpFrameFrom) m_cpFrameFrom = frame;
  if (ended) m_bFromLast = true;
  SetEvent(m_evToReady);
}

void CVxTransitionCore::ItemObjectSet(IUnknown* object) {
  CAutoCS lock(&m_csTrans);
  m_pItemObject = object;
}

CComPtr<IUnknown> CVxTransitionCore::ItemObjectDetach_I() {
  CAutoCS lock(&m_csTrans);
  CComPtr<IUnknown> object;
  // The stored reference moves to the caller without a change in the count, so a final release
  // happens outside the lock.
  object.Attach(m_pItemObject.Detach());
  return object;
}

bool CVxTransitionCore::ItemObjectRelease_I(IUnknown* object) {
  // Declared outside the locked block so that the object is released only after the lock is gone;
  // its destruction may run foreign code.
  CComPtr<IUnknown> released;
  {
    CAutoCS lock(&m_csTrans);
    if (!m_pItemObject || !ComSameObject(object, m_pItemObject)) return false;
    released.Attach(m_pItemObject.Detach());
  }
  return true;
}

// ---- the item's transition state ----

HRESULT TransObjectDisconnect(IUnknown* object) {
  CComQIPtr<IVxObject_I> steps(object);
  return steps ? steps->SetInterface(nullptr, 1) : E_NOINTERFACE;
}

namespace {
// Owns the reference taken by TransObjectCloseQueued and gives it back after closing. IVxObject_I
// is preferred, and IVxObject is tried only when the first is absent.
DWORD WINAPI TransObjectClose_Thread(LPVOID args) {
  IUnknown* object = static_cast<IUnknown*>(args);
  if (CComQIPtr<IVxObject_I> steps{object})
    steps->Close();
  else if (CComQIPtr<IVxObject> shell{object})
    shell->ObjectClose();
  object->Release();
  return 0;
}
}  // namespace

void TransObjectCloseQueued(IUnknown* object) {
  if (!object) return;
  // Taken before queuing, because the worker may finish before the queuing call returns. If
  // nothing was queued, the reference is given back here.
  object->AddRef();
  if (!QueueUserWorkItem(TransObjectClose_Thread, object, 0)) object->Release();
}

CComPtr<IQvTransition> TransGpuMake() {
  CComBSTR pipeline;
  if (FactoryPropsGetBSTR(u"gpu_pipeline", &pipeline) != S_OK || !pipeline.m_str) return {};
  // Only "true" in any case or "1" turns the GPU transition on; otherwise the caller gets a null
  // pointer.
  if (_wcsicmp(pipeline.m_str, u"true") != 0 && _wcsicmp(pipeline.m_str, u"1") != 0) return {};
  CActCtxActivator context;
  // Must come before the object is created, so that class lookup runs with this activation
  // context.
  context.Activate();
  CComPtr<IQvTransition> transition;
  if (FAILED(CoCreateInstance(CLSID_QvConverter, nullptr, CLSCTX_ALL, IID_IQvTransition,
                              reinterpret_cast<void**>(&transition))))
    transition.Release();
  return transition;
}

bool TransLinkMatches(IUnknown* link, IUnknown* inner) {
  CComPtr<IUnknown> side = link;
  if (CComQIPtr<IVxItem> item{link}) {
    // The pointer must be empty before its address is passed on, as CComPtr would otherwise lose
    // the reference it holds.
    side.Release();
    item->ItemInnerGet(&side);
  }
  // Two missing sides match each other, while one missing side matches nothing.
  if (!side || !inner) return !side && !inner;
  return ComSameObject(side, inner);
}

// ---- the start and the GPU mix of a switch ----

namespace {
// A node counts only if at least one length is above 0; a type or a delay alone makes no
// transition.
bool NodeCounts(const XMLNodePtr& node) {
  if (node.IsEmpty()) return false;
  for (LPCWSTR key : {u"time", u"audio_time", u"audio_time_from", u"audio_time_to"})
    if (XMLParse::PropsDoubleGet(node, key, 0) > 0) return true;
  return false;
}

XMLNodePtr ChildNode(const XMLNodePtr& tree, LPCWSTR name) {
  XMLNodePtr node;
  if (tree.IsEmpty() || !tree.Peek()->NodeGetByPath(node, name, false)) return {};
  return node;
}
}  // namespace

// The outgoing item's "transition_out" wins only when asked for and of some length; otherwise the
// incoming item's "transition_in" is used, or an empty node when that has no length either.
XMLNodePtr TransNodeGet(const XMLNodePtr& from, const XMLNodePtr& to, bool outgoingFirst) {
  if (outgoingFirst) {
    XMLNodePtr out = ChildNode(from, u"transition_out");
    if (NodeCounts(out)) return out;
  }
  XMLNodePtr in = ChildNode(to, u"transition_in");
  return NodeCounts(in) ? in : XMLNodePtr();
}

XMLNodePtr TransitionDescBuild(LPCWSTR param, double time) {
  const bool empty = !param || !*param;
  if (empty && time == 0) return {};
  XMLNodePtr description = XMLParse::XMLNodeNew(u"transition");
  if (!empty) {
    // The text is parsed into a scratch node first, so only the value of its "transition" entry
    // reaches the description.
    XMLNodePtr scratch = XMLParse::XMLNodeNew(u"props");
    scratch.Peek()->PropsSetFromString(param);
    CComBSTR value;
    BYTE found = 0;
    XMLParse::PropsGetStr(scratch, u"transition", value, nullptr, &found);
    if (found && value.m_str) {
      const std::u16string_view text(value.m_str);
      // "wipe" has no "=" and becomes the type; "time=2" is read as properties; "wipe(a=1)" has
      // both parentheses and is taken whole as the type.
      const bool typeOnly = text.find(u'=') == std::u16string_view::npos ||
                            (text.find(u'(') != std::u16string_view::npos && text.find(u')') != std::u16string_view::npos);
      if (typeOnly)
        description.Peek()->AttrStringSet(u"type", value.m_str, true);
      else
        description.Peek()->PropsSetFromString(value.m_str);
    }
  }
  // The argument overrides any time given in the text. 2 gives a description with time 2, -1 gives
  // one without a time, and 0 removes the time and so ends in an empty node.
  if (time > 0)
    description.Peek()->AttrDoubleSet(u"time", time, true);
  else
    XMLParse::PropsRemove(description, u"time");
  if (time < 0 || XMLParse::PropsDoubleGet(description, u"time", 0) > 0) return description;
  return {};
}

// Three answers: 1 for on, 0 for off, and -1 when the setting is missing or not one of the listed
// words, so the caller can tell "not set" from "off".
INT TransAudioSetting(const XMLNodePtr& node) {
  CComBSTR text;
  XMLParse::PropsGetStr(node, u"audio", text);
  if (!text.m_str) return -1;
  for (LPCWSTR word : {u"true", u"on", u"1", u"yes"})
    if (_wcsicmp(text.m_str, word) == 0) return 1;
  for (LPCWSTR word : {u"false", u"off", u"0", u"no"})
    if (_wcsicmp(text.m_str, word) == 0) return 0;
  return -1;
}

HRESULT TransGpuMix(IQvTransition* gpu, CVxTransMix& mix, const XMLNodePtr& settings, IQvFrame* to, IQvFrame* from,
                    double position, const VX_VID_PROPS* requested, IQvFrame** out) {
  *out = nullptr;
  VX_AV_PROPS toProps{}, fromProps{};
  to->QvAVPropsGet(&toProps, nullptr);
  from->QvAVPropsGet(&fromProps, nullptr);
  const VX_VID_PROPS target = mix.Target(toProps.vidProps, requested);
  WCHAR text[256];
  VX_TRACE_AT(kSource, eVxLL_Trace, "IVxTransImpl::Transition_MixVideo_I", u"GPU From:%ws",
              VidPropsToStr2(&fromProps.vidProps, text));
  CComPtr<IQvFrame> incoming = to;
  // The incoming frame is converted only when its format differs from the target and the GPU
  // pipeline is off.
  if (VidPropsSameFormat(target, toProps) || GpuPipelineEnabled()) {
    VX_TRACE_AT(kSource, eVxLL_Trace, "IVxTransImpl::Transition_MixVideo_I", u"GPU To:%ws (KEEP:%ws) ",
                VidPropsToStr2(&toProps.vidProps, text), u"");
  } else {
    VX_AV_PROPS wanted{};
    wanted.vidProps = target;
    // Emptied before its address is passed; the frame itself stays alive through the caller's
    // reference.
    incoming.Release();
    to->QvConvert(&wanted, &incoming);
    VX_TRACE_AT(kSource, eVxLL_Trace, "IVxTransImpl::Transition_MixVideo_I", u"GPU To:%ws (CNV:%ws) ",
                VidPropsToStr2(&toProps.vidProps, text), u"");
    if (!VX_CHECK_TEXT_AT(kSource, incoming != nullptr, "qpQvFrameTo")) return E_UNEXPECTED;
  }
  CComBSTR type, attributes;
  XMLParse::PropsGetStr(settings, u"type", type);
  if (!settings.IsEmpty()) static_cast<IVxAttributes*>(settings.Peek())->AttributesSave(&attributes.m_str);
  CComPtr<IQvFrame> result;
  const HRESULT hr = gpu->TransitionMake(nullptr, from, incoming, position, &result, type, attributes);
  if (!VX_CHECK_TEXT_AT(kSource, SUCCEEDED(hr), "(((HRESULT)(hr)) >= 0)")) return hr;
  // Success without a frame falls back to the incoming picture, converted or not, so the caller
  // still gets one.
  if (!result) result = incoming;
  VX_AV_PROPS props{};
  result->QvAVPropsGet(&props, nullptr);
  // Only when no format was requested does the aspect move between both pictures with the
  // position. 1.333 against 1.778 qualifies, while rounding differences up to 0.01 are ignored.
  if (!requested && std::fabs(TransAspectRatio(fromProps.vidProps) - TransAspectRatio(toProps.vidProps)) > 0.01) {
    TransAspectBetween(props.vidProps, fromProps.vidProps, toProps.vidProps, position);
    result->QvAVPropsSet(&props, nullptr);
    VX_TRACE_AT(kSource, eVxLL_Trace, "IVxTransImpl::Transition_MixVideo_I", u"GPU Res (CorrectAR) (%.3f):%ws", position,
                VidPropsToStr2(&props.vidProps, text));
  } else {
    VX_TRACE_AT(kSource, eVxLL_Trace, "IVxTransImpl::Transition_MixVideo_I", u"GPU Res (%.3f):%ws", position,
                VidPropsToStr2(&props.vidProps, text));
  }
  *out = result.Detach();
  return S_OK;
}
