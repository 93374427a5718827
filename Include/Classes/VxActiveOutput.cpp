// The output picture of the active converter's conversion path: PutVideo_I converts each planned
// slot's picture to the output format and makes it current; SendMedia_I builds one output frame
// from the current picture and one frame's duration of the buffered audio and sends it. The two
// hand over through two events: "new video" (a picture or a new time waits to be sent) and
// "consumed" (the last picture put was sent), so that in modes 1 and 2 a source waits until its
// previous picture went out, and a live source that cannot be sent in time skips a picture.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "Base/VxFormatText.h"
#include "Base/VxFrameHelpers.h"
#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Base/VxVideoFormat.h"
#include "Classes/VxProxy2.h"
#include "DirectX/DXFrameConvert.h"
#include "XML/XMLProps.h"

namespace {
constexpr char kSource[] = "Include\\Classes\\VxProxy2";
constexpr HRESULT kHrStopping = static_cast<HRESULT>(0x80040226);   // VFW_E_NOT_RUNNING
constexpr HRESULT kHrSkipped = static_cast<HRESULT>(0x800705B4);    // ERROR_TIMEOUT
constexpr HRESULT kHrSendAgain = static_cast<HRESULT>(0x00040237);  // the send step wants the frame again
constexpr LONG kPlainBreakMask = 0x31;
constexpr LONG kDupBreakMask = 0x11;
constexpr LONG kShortSamples = 32;  // a shortage below this is owed to the next frame

DWORD PtrLow(const void* p) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); }
bool IsPlainBreak(LONG flags) { return (flags & kPlainBreakMask) == eQvF_Break; }
std::u16string TimeText(LONGLONG t) {
  WCHAR text[64];
  return RefTimeToStr(t, text);
}

// A picture record a conversion can take: not disabled, and a standard format or a custom one
// with a size and a FourCC.
bool PictureUsable(const VX_VID_PROPS& p) {
  if (p.eVideoFormat == eVxVF_Disabled) return false;
  return p.eVideoFormat > 0 || (p.nWidth >= 1 && p.nHeight != 0 && p.fccType != 0);
}
bool IsPacked422(eQvCC fcc) { return fcc == eQvCC_UYVY || fcc == eQvCC_HDYC; }

// The source's start-time mark: its "SRMT" block, else its own time.
bool StartMarkGet(IUnknown* frame, VX_TIME* mark) {
  CComQIPtr<IQvFrame> f(frame);
  if (!f) return false;
  LONG size = 0;
  if (const void* data = SideDataDataGet(frame, u"SRMT", &size); data && size == static_cast<LONG>(sizeof(VX_TIME))) {
    std::memcpy(mark, data, sizeof(VX_TIME));
    return true;
  }
  return SUCCEEDED(f->QvTimeGet(mark));
}

XMLNodePtr ObjectNode(const XMLNodePtr& props) {
  XMLNodePtr node;
  if (!props.IsEmpty()) props.Peek()->NodeGetByPath(node, u"object", false);
  return node.IsEmpty() ? props : node;
}

bool RotateAsked(const CComBSTR& rotate) {
  return rotate.m_str && (_wcsicmp(rotate, u"right") == 0 || _wcsicmp(rotate, u"left") == 0);
}
}  // namespace

// ---- PutVideo_I ----

HRESULT CActiveAVConverterCore::PutVideo_I(const VX_TIME* time, const VX_VID_PROPS* source, const VX_AV_PROPS* output,
                                           VxActiveSlot* slot, VzUzaro* clock) {
  if (!time || !source) return E_POINTER;
  if (clock) {
    const HRESULT waited = PutWait(time, source, slot, clock);
    if (waited != S_OK) return waited;
  }
  if (!slot || !slot->cpFrameSrcF1) {  // the previous picture again, at this slot's time
    PictureStore(time, slot, nullptr, nullptr);
    PictureNotify();
    return S_OK;
  }
  ResetEvent(m_evNewVideo);
  ResetEvent(m_evConsumed);
  if (!PictureUsable(*source) || !output || !PictureUsable(output->vidProps)) {
    SetEvent(m_evConsumed);  // nothing was stored: the next put need not wait for a send
    SetEvent(m_evNewVideo);
    PictureNotify();
    return S_OK;
  }
  CComPtr<IUnknown> picture;
  VX_VID_PROPS props{};
  const HRESULT hr = PictureConvert(*slot, *source, output->vidProps, picture, props);
  if (FAILED(hr) || !picture) {
    SetEvent(m_evConsumed);  // the picture before stays; a waiting source must not hang on it
    return FAILED(hr) ? hr : E_OUTOFMEMORY;
  }
  PictureStore(time, slot, picture, &props);
  PictureNotify();
  return S_OK;
}

// The wait of modes 1 and 2 until the previous picture was sent. A live slot that is already due
// and not a break is dropped; a live slot waits at most until it is due.
HRESULT CActiveAVConverterCore::PutWait(const VX_TIME* time, const VX_VID_PROPS* source, VxActiveSlot*& slot,
                                        VzUzaro* clock) {
  VX_ASSERT_TEXT_AT(kSource, m_nActiveMode.load() != eVxAM_Caller, "m_nActiveMode");
  const LONGLONG duration = ActiveFrameDuration(source->dblRate);
  const LONGLONG limit = 2 * (duration / VX_TIME_MS) * VX_TIME_MS;
  const LONGLONG t = clock->TimeGet();
  const bool live = (time->eFFlags & eQvF_Live) != 0;
  if (live && t >= 0 && slot) {
    VX_TIME mark{};
    if (!StartMarkGet(slot->cpFrameSrcF1, &mark) || !(mark.eFFlags & eQvF_Break)) slot = nullptr;
  }
  HANDLE stop = ActiveStopEvent();
  const HANDLE handles[3] = {m_evFlush, m_evConsumed, stop};
  const DWORD count = stop ? 3 : 2;
  DWORD res;
  if (live && t < 0)
    res = m_timerPut.WaitUntil(count, handles, std::min(-t, limit), nullptr, INFINITE);
  else
    res = WaitForMultipleObjects(count, handles, FALSE, live ? 0 : INFINITE);
  LPCWSTR outcome = u"DONE";
  HRESULT hr = S_OK;
  if (res == WAIT_OBJECT_0 + 1) {
  } else if (res == WAIT_OBJECT_0 + 2) {
    outcome = u"STOP2";
    SetEvent(m_evNewVideo);
    hr = kHrStopping;
  } else if (res == WAIT_TIMEOUT) {
    outcome = u"TIMEOUT";
    StatCount(u"video.skipped");
    MarkSkipped();
    hr = kHrSkipped;
  } else {
    outcome = u"FLUSH/STOP";
    StatCount(u"video.flushed");
    hr = E_ABORT;
  }
  VX_TRACE_AT(kSource, 0, "CActiveAVConverter::PutVideo_I",
              u"CActiveAVConverter(%08X)::PutVideo_I() [FRC-A] WAIT - %s (Wait:%s Rest:%s) In:%s..%s (%s) F:%d "
              u"Flags:%04X %s (EOS:%d)",
              PtrLow(this), outcome, TimeText(limit).c_str(), TimeText(-t).c_str(), TimeText(time->rtStartTime).c_str(),
              TimeText(time->rtEndTime).c_str(), TimeText(time->rtEndTime - time->rtStartTime).c_str(),
              slot ? slot->nFieldType : -1, time->eFFlags,
              slot && slot->cpFrameSrcF1 ? u"UPDATE VIDEO" : u"DUPLICATE VIDEO",
              WaitForSingleObject(m_evEOS, 0) == WAIT_OBJECT_0 ? 1 : 0);
  return hr;
}

// The slot's picture in the output format. `props` receives the output properties with the
// picture's own row bytes.
HRESULT CActiveAVConverterCore::PictureConvert(VxActiveSlot& slot, const VX_VID_PROPS& source,
                                               const VX_VID_PROPS& output, CComPtr<IUnknown>& picture,
                                               VX_VID_PROPS& props) {
  // The output as the source's picture is compared with it.
  VX_VID_PROPS target = output;
  if (source.eInterlace == eVxI_Progressive) {
    target.eInterlace = eVxI_Progressive;
    target.eVideoFormat = static_cast<eVxVideoFormat>(0);
  }
  if (IsPacked422(source.fccType) && IsPacked422(output.fccType)) target.fccType = source.fccType;
  target.dblRate = source.dblRate;
  const bool same = VidPropsEqual(&source, &target, 0);
  const INT selector = slot.nFieldType == eVxFrc_Field1 || slot.nFieldType == eVxFrc_Field2 ? slot.nFieldType : eVxFrc_Frame;

  const XMLNodePtr object = ObjectNode(ActiveProps());
  const INT quality = object.IsEmpty() ? 0 : XMLParse::PropsIntGet(object, u"scaling_quality", 0);
  if (quality == -1 && selector != eVxFrc_Frame) {  // one field on the Direct3D path
    CComPtr<IVxFrame_I> converted;
    HRESULT hr = FrameConvertDX11(slot.cpFrameSrcF1, same ? nullptr : &output, &converted, object, XMLNodePtr());
    if (FAILED(hr)) return hr;
    CComQIPtr<IQvFrame> whole(converted ? static_cast<IUnknown*>(converted.p) : slot.cpFrameSrcF1.p);
    CComPtr<IQvFrame> cut;
    if (whole) hr = whole->QvCut(selector + 1, nullptr, &cut);
    if (VX_ASSERT_TEXT_AT(kSource, cut != nullptr, "cpDest") != 1) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    VX_AV_PROPS own{};
    cut->QvAVPropsGet(&own, nullptr);
    props = own.vidProps;
    props.fccType = output.fccType;
    props.dblRate = output.dblRate;
    picture = cut;
    slot.cpFrameSrcF2.Release();
    return S_OK;
  }

  CComBSTR crop, mirror, rotate;
  if (!object.IsEmpty()) {
    XMLParse::PropsGetStr(object, u"crop", crop);
    XMLParse::PropsGetStr(object, u"mirror", mirror);
    XMLParse::PropsGetStr(object, u"rotate", rotate);
  }
  const bool cpu = slot.cpFrameSrcF2 || selector != eVxFrc_Frame || !same || crop.Length() > 0 ||
                   mirror.Length() > 0 || RotateAsked(rotate);
  if (cpu) return PictureConvertCpu(slot, same && selector == eVxFrc_Frame ? nullptr : &output, output, picture, props);

  // The picture is already in the output format: it goes out relabelled, keeping its row bytes.
  VX_AV_PROPS own{};
  CComQIPtr<IQvFrame> f(slot.cpFrameSrcF1);
  if (f) f->QvAVPropsGet(&own, nullptr);
  props = output;
  props.nRowBytes = own.vidProps.nRowBytes;
  picture = slot.cpFrameSrcF1;
  return S_OK;
}

HRESULT CActiveAVConverterCore::PictureConvertCpu(VxActiveSlot& slot, const VX_VID_PROPS* dest,
                                                  const VX_VID_PROPS& output, CComPtr<IUnknown>& picture,
                                                  VX_VID_PROPS& props) {
  CComQIPtr<IVxFrame_I> f1(slot.cpFrameSrcF1);
  CComQIPtr<IVxFrame_I> f2(slot.cpFrameSrcF2);
  if (!f1) return E_NOINTERFACE;
  const UINT field = slot.nFieldType == eVxFrc_Field1 || slot.nFieldType == eVxFrc_Field2
                         ? static_cast<UINT>(slot.nFieldType)
                         : static_cast<UINT>(eVxFrc_Frame);
  const XMLNodePtr object = ObjectNode(ActiveProps());
  CComPtr<IVxFrame_I> converted;
  HRESULT hr;
  INT quality = 0;
  {
    CAutoCS lock(&m_csConvert);
    if (!m_pConverter && FAILED(VxConverterRC2::Create(&m_pConverter))) return E_OUTOFMEMORY;
    m_avgConvertField.m_clock.TimeFromMark(true);
    hr = m_pConverter->ConvertFrame(f1, f2, dest, field, &converted, object);
    VX_ASSERT_TEXT_AT(kSource, SUCCEEDED(hr), "(((HRESULT)(hr)) >= 0)");
    quality = m_pConverter->ScaleQualityGet();
  }
  if (hr == E_OUTOFMEMORY || !converted) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  if (FAILED(hr)) return hr;
  VX_AV_PROPS own{};
  CComQIPtr<IQvFrame> result(converted);
  if (result) result->QvAVPropsGet(&own, nullptr);
  props = own.vidProps;
  props.fccType = output.fccType;
  props.dblRate = output.dblRate;
  props.eScaleType = output.eScaleType;
  props.eVideoFormat = output.eVideoFormat;
  props.eInterlace = output.eInterlace;
  picture = converted;
  slot.cpFrameSrcF2.Release();
  m_avgConvertField.OnTime();
  WCHAR text[256];
  CComBSTR asked;
  if (!object.IsEmpty()) XMLParse::PropsGetStr(object, u"scaling_quality", asked);
  StatStr(u"scaling_quality.set", asked.m_str ? asked.m_str : u"");
  StatInt(u"scaling_quality.current", quality);
  StatStr(u"video.convert_field", m_avgConvertField.StatStr(text, true));
  return S_OK;
}

// Under the video lock: the slot's time (and, with a picture, the picture and its sender) become
// what the next send takes.
void CActiveAVConverterCore::PictureStore(const VX_TIME* time, VxActiveSlot* slot, IUnknown* picture,
                                          const VX_VID_PROPS* props) {
  CAutoCS lock(&m_csVideo);
  if (slot && slot->cpFrameSrcF1) {
    m_picture.hasMark = StartMarkGet(slot->cpFrameSrcF1, &m_picture.mark);
  } else if (slot) {
    m_picture.mark = slot->timeSrc;
    m_picture.hasMark = true;
  }
  m_picture.time = *time;
  if (picture) {
    m_picture.frame = picture;
    m_picture.props = *props;
    m_picture.channel = slot->bsChannel;
    m_picture.sender = slot->cpSender;
    m_picture.mask.Release();
    CComQIPtr<IQvFrame> source(slot->cpFrameSrcF1);
    if (source) source->QvObjGet(CComBSTR(u"mask"), &m_picture.mask, FALSE);
  } else if (m_picture.frame) {
    ResetEvent(m_evConsumed);  // the next put waits until this repeat went out
  }
  SetEvent(m_evNewVideo);
}

// A picture (or a new time) waits: the thread may send, a mode-1 source waits for it.
void CActiveAVConverterCore::PictureNotify() {
  PictureReady();
  if (m_nActiveMode.load() != eVxAM_Caller) m_theThread.WakeThread();
}

// The picture goes (flush, close): nothing is sent again, and a source waiting for a send goes on.
void CActiveAVConverterCore::PictureRelease() {
  Picture gone;
  {
    CAutoCS lock(&m_csVideo);
    std::swap(gone, m_picture);
    ResetEvent(m_evNewVideo);
    SetEvent(m_evConsumed);
  }
}

// ---- SendMedia_I ----

HRESULT CActiveAVConverterCore::SendMedia_I(bool duplicate, bool, VzUzaro* clock) {
  Picture picture;
  bool stale;
  CComPtr<IQvFrame> clone;
  {
    CAutoCS lock(&m_csVideo);
    stale = WaitForSingleObject(m_evNewVideo, 0) != WAIT_OBJECT_0;
    if (!m_picture.frame) return E_UNEXPECTED;
    picture = m_picture;
    CComPtr<IUnknown> made;
    const HRESULT hr = QvFactory_Get()->QvFrameClone(m_picture.frame, &made, eQvC_VideoRef, static_cast<eQvCC>(0));
    VX_ASSERT_TEXT_AT(kSource, SUCCEEDED(hr), "(((HRESULT)(hr)) >= 0)");
    if (made) made->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(&clone));
    if (!stale) {
      SetEvent(m_evConsumed);
      ResetEvent(m_evNewVideo);
    }
  }
  if (!clone) return E_OUTOFMEMORY;
  VX_TIME time = picture.time;
  if ((duplicate || stale) && (time.eFFlags & kDupBreakMask) != eQvF_Break) {
    LONG flags = time.eFFlags | eQvF_Dup;
    if (stale) flags |= eQvF_AddedFrame;
    time.eFFlags = static_cast<eVxFrameFlags>(flags);
  }
  VX_AUD_PROPS format{};
  SendAudio(clone, time, format);
  VX_AV_PROPS props{};
  clone->QvAVPropsGet(&props, nullptr);
  props.vidProps = picture.props;
  props.audProps = format;
  clone->QvTimeSet(&time);
  clone->QvAVPropsSet(&props, nullptr);
  clone->QvAudioGain(nullptr, 0.0, 0.0);
  SendSideData(clone, picture);
  double outRate;
  {
    CAutoCS rate(&m_csRate);
    outRate = m_pRatePlanner->OutputRateGet();
  }
  SendPace(time, clock, outRate);
  return SendLoop(clone, picture, time, stale) ? 1 : 0;
}

// One frame's duration of the buffered audio onto the clone, in the buffer's format (`format`,
// empty without usable audio). Audio behind a break mark waits for the break frame; a short
// buffer fills the end of the frame and leaves silence before it. The samples copied.
LONG CActiveAVConverterCore::SendAudio(IQvFrame* clone, VX_TIME& time, VX_AUD_PROPS& format) {
  CAutoCS lock(&m_csAudio);
  m_audBuffer.FormatGet(&format);
  if (!AudPropsIsSpecified(&format, true)) {
    m_audCalcSend.Reset();
    format = VX_AUD_PROPS{};
    clone->QvAudioSet(nullptr, 0, 0);
    return 0;
  }
  const bool plainBreak = IsPlainBreak(time.eFFlags);
  const LONG brk = m_audBuffer.FirstTimeGet();
  LPCWSTR text = u"";
  LONG limit = -1;
  if (brk >= 0 && plainBreak) {
    VX_TRACE_AT(kSource, 0, "CActiveAVConverter::SendMedia_I",
                u"CActiveAVConverter(%08X)::SendMedia_I() [FRC-A AUD] [AUDIO-BREAK] HAVE BREAK Pos:%d Time:%s..%s(%ws) "
                u"(REMOVE BEFORE) F:%04X",
                PtrLow(this), brk, TimeText(time.rtStartTime).c_str(), TimeText(time.rtEndTime).c_str(), text,
                time.eFFlags);
    m_audBuffer.RemoveAudio(brk);
  } else if (brk >= 0) {
    VX_TRACE_AT(kSource, 0, "CActiveAVConverter::SendMedia_I",
                u"WARNING !!! CActiveAVConverter(%08X)::SendMedia_I() [FRC-A AUD] [AUDIO-BREAK] HAVE BREAK Pos:%d "
                u"Time:%s..%s(%ws) (SKIP - WAIT BREAK) F:%04X",
                PtrLow(this), brk, TimeText(time.rtStartTime).c_str(), TimeText(time.rtEndTime).c_str(), text,
                time.eFFlags);
    limit = brk;
  } else if (plainBreak) {
    VX_TRACE_AT(kSource, 0, "CActiveAVConverter::SendMedia_I",
                u"WARNING !!! CActiveAVConverter(%08X)::SendMedia_I() [FRC-A AUD] [AUDIO-BREAK] NO BREAK Pos:%d "
                u"Time:%s..%s(%ws) F:%04X",
                PtrLow(this), brk, TimeText(time.rtStartTime).c_str(), TimeText(time.rtEndTime).c_str(), text,
                time.eFFlags);
  }
  if (plainBreak) m_audCalcSend.Reset();
  LONG avail = m_audBuffer.SamplesGet();
  if (limit >= 0) avail = std::min(avail, limit);
  LONG need = 0;
  m_audCalcSend.BytesForFrame(&format, &time, &need);
  LONG copy = need;
  if (avail < need) {
    copy = avail;
    const LONG shortage = need - avail;
    if (shortage < kShortSamples) {
      // Owed to the next frame; rounded up so that the truncated duration there still buys them.
      m_audCalcSend.RemainderAdd(std::ceil(static_cast<double>(shortage) * VX_TIME_SECOND / format.nSamplesPerSec));
      need = avail;
    }
  }
  const LONG bytes = static_cast<LONG>(AudSamplesToBytes(&format, need));
  VX_ASSERT_TEXT_AT(kSource, bytes < 10 * 1024 * 1024, "cbAudio < 10 * 1024 * 1024");
  clone->QvAudioSet(&format, bytes, 0);
  LONG cb = 0;
  LONGLONG address = 0;
  clone->QvAudioGetBytes(&cb, &address);
  if (address && copy > 0) {
    // A frame that gets less than it needs carries its audio at its end.
    const LONG lead = brk < 0 && copy < need ? need - copy : 0;
    BYTE* dst = reinterpret_cast<BYTE*>(static_cast<uintptr_t>(address)) + AudSamplesToBytes(&format, lead);
    m_audBuffer.CopyAudio(dst, copy);
  }
  if (copy > 0) m_audBuffer.RemoveAudio(copy);
  if (copy < need) StatCount(u"audio.not_enougth");
  StatAudioBuffer();
  VX_TRACE_AT(kSource, 0, "CActiveAVConverter::SendMedia_I",
              u"CActiveAVConverter(%08X)::SendMedia_I() [FRC-A] - [%ws] AUDIO %s %d/%d Rest:%d Break:%d", PtrLow(this),
              text, copy < need ? u"LESS" : u"OK", need, copy, m_audBuffer.SamplesGet(), brk);
  return copy;
}

// The side data of the outgoing frame: captions of the queue in place of the picture's own, the
// source's mask and its start-time mark.
void CActiveAVConverterCore::SendSideData(IQvFrame* clone, const Picture& picture) {
  for (LPCWSTR name : {u"C608", u"C708", u"GA94"}) clone->QvDataSet(CComBSTR(name), -1, 0);
  m_deqANC.Read(clone);
  if (picture.mask) clone->QvObjSet(CComBSTR(u"mask"), picture.mask);
  if (!picture.hasMark) return;
  VX_TIME mark = picture.mark;
  clone->QvDataSet(CComBSTR(u"SRMT"), sizeof mark, static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(&mark)));
  const std::string start = std::to_string(mark.rtStartTime);
  clone->QvStrSet(CComBSTR(u"SRMT_START_TIME"), CComBSTR(std::u16string(start.begin(), start.end()).c_str()));
}

// A live frame of mode 2 waits until its slot is due, at most one output frame.
void CActiveAVConverterCore::SendPace(const VX_TIME& time, VzUzaro* clock, double outRate) {
  if (!clock || !(time.eFFlags & eQvF_Live)) return;
  const LONGLONG t = clock->TimeGet();
  if (t >= 0) return;
  const LONGLONG whole = static_cast<LONGLONG>(outRate);
  const LONGLONG limit = whole > 0 ? VX_TIME_SECOND / whole : 333667;
  m_timerSend.Sleep(std::min(-t, limit / VX_TIME_MS * VX_TIME_MS));
}

// Sends until the send step takes the frame (it may ask for it again, then as silence). True when
// the frame counts as a repeat.
bool CActiveAVConverterCore::SendLoop(IQvFrame* clone, const Picture& picture, VX_TIME time, bool stale) {
  while (!StopOrFlush()) {
    const HRESULT hr = MediaSend_I(picture.channel, picture.sender, clone);
    if (hr != kHrSendAgain) break;
    if (time.eFFlags & eQvF_Dup) clone->QvTimeSet(&time);
    LONG cb = 0;
    LONGLONG address = 0;
    if (SUCCEEDED(clone->QvAudioGetBytes(&cb, &address)) && address && cb > 0)
      std::memset(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), 0, static_cast<size_t>(cb));
    stale = false;
  }
  return stale;
}

bool CActiveAVConverterCore::StopOrFlush() {
  if (WaitForSingleObject(m_evFlush, 0) == WAIT_OBJECT_0) return true;
  HANDLE stop = ActiveStopEvent();
  return stop && WaitForSingleObject(stop, 0) == WAIT_OBJECT_0;
}
