#include "QvRateLine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Base/VxAudioCalc.h"
#include "Base/VxClock.h"
#include "Base/VxFrameHelpers.h"
#include "QvAudioConvert.h"
#include "QvConvert.h"
#include "Video/VxFrameConverter.h"

namespace corvane::runtime {
namespace {

constexpr double kMinSpeed = 0.05, kMaxSpeed = 8.0;
// Frames that wait for audio beyond this many go on with silence.
constexpr size_t kMostWaiting = 3;

bool HasPicture(const VX_VID_PROPS& v) {
  return (v.eVideoFormat & 0xFF) != eVxVF_Disabled && v.nWidth > 0 && v.nHeight != 0 && v.fccType != 0;
}

LONGLONG DurationOf(double rate) { return rate > 0 ? FrameDurationRound(rate, 0) : 400000; }

bool IsMergeHalf(const VxActiveSlot& slot) { return slot.nFieldType < 0; }

// The whole frame for a slot that weaves two pictures or stands alone; else the slot's field.
UINT FieldOf(const VxActiveSlot& slot) {
  return slot.nFieldType == eVxFrc_Field1 || slot.nFieldType == eVxFrc_Field2 ? static_cast<UINT>(slot.nFieldType)
                                                                               : static_cast<UINT>(eVxCF_Frame);
}

}  // namespace

bool QvRateLine::Needed(const VX_AV_PROPS& from, const VX_AV_PROPS& to, double speed, const QvRateSettings& settings) {
  if (!HasPicture(from.vidProps) || !HasPicture(to.vidProps)) return false;
  const bool otherRate = std::fabs(from.vidProps.dblRate - to.vidProps.dblRate) > 0.001 && from.vidProps.dblRate > 0;
  return otherRate || speed != 1.0 || settings.force;
}

double QvRateLine::SpeedOf(IQvFrame* source, const QvRateSettings& settings) {
  const double rate = settings.rate == 0 ? 1.0 : settings.rate;
  // The rate its reader has already applied, choosing and timing the frames.
  double applied = 0;
  if (FrameReaderRateGet(source, &applied) && std::fabs(applied - rate) < 0.01) return 1.0;
  return std::clamp(std::fabs(rate), kMinSpeed, kMaxSpeed);
}

void QvRateLine::Reset() {
  if (m_planner) m_planner->Reset();
  m_slots.clear();
  m_waiting.clear();
  m_audio.Clear(true);
  m_captions.Clear();
  m_stretcher.Reset();
  m_convert.Reset();
  m_lastSource.Release();
  m_lastPicture.Release();
  m_lastField = -100;
}

HRESULT QvRateLine::Convert(IQvFrame* source, const VX_AV_PROPS& from, LONG samples, const VX_AV_PROPS& to,
                            const QvRateSettings& settings, double speed, XMLNodePtr options, QvConvertLine& pictures,
                            std::deque<CComPtr<IQvFrame>>& out) {
  if (!m_planner) m_planner = CVxRatePlanner::Create();
  if (!m_planner) return E_OUTOFMEMORY;
  VX_TIME time{};
  HRESULT hr = source->QvTimeGet(&time);
  if (FAILED(hr)) return hr;
  const LONG flags = time.eFFlags;
  const bool isBreak = (flags & eQvF_Dup) == eQvF_Break;
  const bool audioBreak = isBreak && !(flags & eQvF_Live);
  const bool pause = (flags & eQvF_Pause) == eQvF_Pause;
  const bool last = (flags & eQvF_Last) != 0;
  if (audioBreak) Release(out, true);  // what waits belongs to the stream before the break
  // The audio follows the speed only when asked (keeping its pitch with stretching); it is cut at
  // its own rate otherwise, and then cannot fill the frames of another speed: they do not wait.
  const double factor = (settings.variableRate || settings.stretching) && !pause ? speed : 1.0;
  AudioPut(source, from, samples, to, factor, settings.stretching, audioBreak);
  m_audioFlows = m_audioFlows && factor == (pause ? 1.0 : speed);
  m_captions.Put(source);

  const bool forward = settings.rate >= 0;
  const INT planned =
      m_planner->CalcFrame_RC_Deq(&time, &from, &to, m_slots, forward, pause ? 1.0 : (forward ? speed : -speed), 2);
  if (planned == 0 || last) {
    VxActiveSlots ready;
    SlotsTake(source, last, ready);
    for (const auto& slot : ready) {
      CComPtr<IQvFrame> frame;
      hr = SlotFrame(*slot, to, options, pictures, frame);
      if (FAILED(hr)) return hr;
      const LONGLONG rate = to.audProps.nSamplesPerSec;
      const LONG count = static_cast<LONG>(std::llround(slot->timeOut.rtEndTime * rate / 1e7) -
                                           std::llround(slot->timeOut.rtStartTime * rate / 1e7));
      m_waiting.push_back({frame, std::max<LONG>(count, 0)});
    }
  }
  Release(out, last);
  return S_OK;
}

void QvRateLine::Flush(std::deque<CComPtr<IQvFrame>>& out) { Release(out, true); }

void QvRateLine::Release(std::deque<CComPtr<IQvFrame>>& out, bool all) {
  const bool audio = AudioFormatUsable(m_audioOut);
  while (!m_waiting.empty()) {
    Waiting& front = m_waiting.front();
    const bool ready = !audio || !m_audioFlows || m_audio.SamplesGet() >= front.samples;
    if (!all && !ready && m_waiting.size() <= kMostWaiting) return;
    // The audio of the slot's duration; silence where the buffer holds less.
    if (audio) {
      m_audio.FrameAudioGet(front.frame, &m_audioOut, -front.samples, true);
    } else {
      VX_AUD_PROPS label = m_audioOut;
      front.frame->QvAudioSet(&label, 0, 0);
    }
    out.push_back(front.frame);
    m_waiting.pop_front();
  }
}

// The slots this frame completes, in order: each takes the frame as its picture, but a merge half
// that already has its first picture takes the frame as its second (and the closing half that
// follows it is dropped); a lone merge half at the end waits for the next frame, unless this is
// the last frame.
void QvRateLine::SlotsTake(IQvFrame* source, bool last, VxActiveSlots& ready) {
  CComPtr<IUnknown> frame(source);
  while (!m_slots.empty()) {
    std::unique_ptr<VxActiveSlot>& front = m_slots.front();
    if (IsMergeHalf(*front) && !front->cpFrameSrcF1) front->cpFrameSrcF1 = frame;
    if (IsMergeHalf(*front) && m_slots.size() == 1 && !last) return;  // waits for its second picture
    if (IsMergeHalf(*front) && m_slots.size() > 1 && IsMergeHalf(*m_slots[1])) {
      front->cpFrameSrcF2 = frame;  // both halves from one frame: its picture alone
      front->nFieldType = eVxST_BothFields;
      ready.push_back(std::move(front));
      m_slots.pop_front();
      m_slots.pop_front();  // the closing half
      continue;
    }
    if (!front->cpFrameSrcF1) front->cpFrameSrcF1 = frame;
    ready.push_back(std::move(front));
    m_slots.pop_front();
  }
}

// The slot's picture: a field alone becomes a picture of its own (cut out, then scaled to the
// output); a repetition of the same source and field shares the picture already made.
HRESULT QvRateLine::SlotPicture(const VxActiveSlot& slot, const VX_AV_PROPS& to, XMLNodePtr options,
                                QvConvertLine& pictures, CComPtr<IQvFrame>& frame) {
  const UINT field = FieldOf(slot);
  const bool woven = slot.cpFrameSrcF2 && !slot.cpFrameSrcF2.IsEqualObject(slot.cpFrameSrcF1);
  if (!woven && m_lastPicture && m_lastSource.IsEqualObject(slot.cpFrameSrcF1) &&
      m_lastField == static_cast<INT>(field))
    return m_lastPicture->QvClone(eQvC_VideoRef, eQvCC_Default, &frame);
  HRESULT hr = S_OK;
  if (field < eVxCF_Frame) {
    CComQIPtr<IQvFrame> source(slot.cpFrameSrcF1);
    CComPtr<IQvFrame> cut;
    hr = source ? source->QvCut(static_cast<LONG>(field) + 1, nullptr, &cut) : E_NOINTERFACE;  // field codes from 1
    if (SUCCEEDED(hr)) hr = pictures.ConvertSlotPicture(cut, nullptr, eVxCF_Frame, to.vidProps, options, frame);
  } else {
    hr = pictures.ConvertSlotPicture(slot.cpFrameSrcF1, woven ? slot.cpFrameSrcF2.p : nullptr, eVxCF_Frame,
                                     to.vidProps, options, frame);
  }
  if (FAILED(hr)) return hr;
  m_lastSource = woven ? nullptr : slot.cpFrameSrcF1.p;
  m_lastField = static_cast<INT>(field);
  m_lastPicture = frame;
  return S_OK;
}

// The slot's frame without its audio: the picture at the slot's time (with the source's
// timecode), carrying the captions of one input, never repeated with a picture.
HRESULT QvRateLine::SlotFrame(const VxActiveSlot& slot, const VX_AV_PROPS& to, XMLNodePtr options,
                              QvConvertLine& pictures, CComPtr<IQvFrame>& frame) {
  const HRESULT hr = SlotPicture(slot, to, options, pictures, frame);
  if (FAILED(hr)) return hr;
  VX_TIME time = slot.timeOut;
  VX_TIME sourceTime{};
  if (CComQIPtr<IQvFrame> first{slot.cpFrameSrcF1}; first && SUCCEEDED(first->QvTimeGet(&sourceTime)))
    time.tcFrame = sourceTime.tcFrame;
  frame->QvTimeSet(&time);
  for (const char16_t* name : {u"C608", u"C708", u"GA94"}) frame->QvDataSet(CComBSTR(name), -1, 0);
  m_captions.Read(frame);
  return S_OK;
}

// The input's audio into the buffer, converted to the output format. When it follows the speed
// its sample rate is taken as `factor` times its own, or, keeping its pitch, its tempo is changed. Too much
// audio (more than three input frames, or two output frames) is thrown away. The buffer needs no
// silence up front: frames whose audio has not come yet wait for it.
void QvRateLine::AudioPut(IQvFrame* source, const VX_AV_PROPS& from, LONG samples, const VX_AV_PROPS& to,
                          double factor, bool keepPitch, bool audioBreak) {
  m_audioOut = to.audProps;
  m_audioFlows = false;
  if (!AudioFormatUsable(to.audProps)) {
    m_audio.Clear(true);
    return;
  }
  m_audio.FormatSet(&to.audProps);
  LONG bytes = 0;
  LONGLONG address = 0;
  if (samples <= 0 || !AudioFormatUsable(from.audProps) || FAILED(source->QvAudioGetBytes(&bytes, &address)) ||
      bytes <= 0)
    return;
  const LONGLONG inDur = DurationOf(from.vidProps.dblRate), outDur = DurationOf(to.vidProps.dblRate);
  const LONGLONG limit =
      AudTimeToSamples(&from.audProps, std::max(static_cast<LONGLONG>(3.0 * inDur / factor), 2 * outDur)) + 32;
  if (audioBreak) {
    // Audio from before a break would play out of step.
    m_audio.Clear(false);
    m_stretcher.Reset();
    m_convert.Reset();
  }
  if (m_audio.SamplesGet() > limit) {
    m_audio.Clear(false);
    ++m_overflows;
  }
  m_audioFlows = true;
  const BYTE* data = reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(address));
  VX_AUD_PROPS effective = from.audProps;
  std::vector<float> stretched;
  if (keepPitch && factor != 1.0) {
    LONG made = 0;
    if (FAILED(m_stretcher.Stretch(from.audProps, data, samples, factor, stretched, &made))) return;
    effective.nBitsPerSample = -32;
    data = reinterpret_cast<const BYTE*>(stretched.data());
    samples = made;
  } else {
    m_stretcher.Reset();
    effective.nSamplesPerSec = static_cast<LONG>(std::lround(from.audProps.nSamplesPerSec * factor));
  }
  // Into the output format with the converter of the frames that need no planner, so that the
  // sound keeps its level and exact values whichever path a frame takes.
  std::vector<BYTE> converted;
  LONG count = 0;
  if (samples > 0 && SUCCEEDED(m_convert.Convert(effective, data, samples, to.audProps, false, converted, &count)))
    m_audio.PutAudio(&to.audProps, converted.data(), static_cast<LONG>(converted.size()));
}

}  // namespace corvane::runtime
