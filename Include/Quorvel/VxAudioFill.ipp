// VxAudioFill members: puts from the producer, fills and flushes from the output thread. Included
// only by the owner's source (QvPacker2.cpp), which instantiates them.
#pragma once
#include "Quorvel/VxAudioFill.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Base/VxFormatText.h"
#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Base/VxSynchro.h"
#include "Helpers/VxStat.h"
#include "Quorvel/QvPackerTrace.h"
#include "XML/XMLProps.h"

namespace {

using QvPackerTrace::kSource;
using QvPackerTrace::Tx;
constexpr const char* kPut = "VxAudioFill<class QvPacker2>::Audio_PutEx";
constexpr const char* kFill = "VxAudioFill<class QvPacker2>::Audio_Fill";
constexpr const char* kFlush = "VxAudioFill<class QvPacker2>::Audio_Flush";
constexpr const char* kAudioFlushFrames = "VxAudioFill<class QvPacker2>::Audio_FlushByFrames";
constexpr const char* kFlushAudio = "VxAudioFill<class QvPacker2>::_FlushAudio";
constexpr const char* kSizeSet = "VxAudioFill<class QvPacker2>::Audio_BufferSizeSet";

struct AudTx {
  WCHAR b[96];
  explicit AudTx(const VX_AUD_PROPS* props) { VxFormatText::AudPropsToStr(props, b); }
};

bool IsSpecified(const VX_AUD_PROPS* props) { return AudPropsIsSpecified(props, true); }

bool SameFormat(const VX_AUD_PROPS& a, const VX_AUD_PROPS& b) {
  return a.nChannels == b.nChannels && a.nBitsPerSample == b.nBitsPerSample && a.nSamplesPerSec == b.nSamplesPerSec;
}

const LPCWSTR kAudioStats[] = {
    u"stat::packer.audio_min",        u"stat::packer.audio_max",         u"stat::packer.audio_clock_diff",
    u"stat::packer.audio_input",      u"stat::packer.audio_rate",        u"stat::packer.audio_jitter",
    u"stat::packer.audio_msec",       u"stat::packer.audio_not_enough",  u"stat::packer.audio_overflow",
    u"stat::packer.audio_flush",      u"stat::packer.audio_overflow_msec", u"stat::packer.audio_flush_msec",
};

}  // namespace

// ---- VxAudioFill ----

template <class T>
VxAudioFill<T>::VxAudioFill() {
  m_shHaveAudio = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_shHaveBuffer = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  m_hCancel = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

template <class T>
VxAudioFill<T>::~VxAudioFill() {
  if (m_hCancel) CloseHandle(m_hCancel);
  if (m_shHaveBuffer) CloseHandle(m_shHaveBuffer);
  if (m_shHaveAudio) CloseHandle(m_shHaveAudio);
  m_pBuffer.Release();
}

template <class T>
LONGLONG VxAudioFill<T>::BufferedLocked(VxAudioBufferTime* buffer) const {
  return buffer ? buffer->DurationGet() : -1;
}

template <class T>
LONGLONG VxAudioFill<T>::Audio_BufferedGet() {
  CSRWGuard lock(&m_srwAudio, false);
  return BufferedLocked(m_pBuffer.Peek());
}

template <class T>
void VxAudioFill<T>::Audio_BufferSizeSet(LONGLONG rtMin, LONGLONG rtMax) {
  CSRWGuard lock(&m_srwAudio, true);
  m_rtMin = rtMin >= 0 ? rtMin : 0;
  m_rtMax = rtMin < rtMax ? rtMax : 0;
  const LONGLONG buffered = BufferedLocked(m_pBuffer.Peek());
  // New limits wake the consumer only when more than the minimum is held; no buffer (-1) never.
  if (buffered > m_rtMin && m_pBuffer.Peek()) SetEvent(m_shHaveAudio);
  if (m_rtMax < 1 || buffered < m_rtMax) SetEvent(m_shHaveBuffer);
  const XMLNodePtr node = Owner().PropsNode();
  QvPackerStat::Double(node, u"stat::packer.audio_min", static_cast<double>(rtMin) / 10000.0);
  QvPackerStat::Double(node, u"stat::packer.audio_max", static_cast<double>(m_rtMax) / 10000.0);
  PACKER_TRACE(0, kSizeSet, u"BUFFER Size:%s Min:%s Max:%s", Tx(buffered).b, Tx(rtMin).b, Tx(m_rtMax).b);
}

template <class T>
HRESULT VxAudioFill<T>::Audio_PutEx(LONGLONG rtWait, const VX_AUD_PROPS* _pAudProps, BYTE** _ppbAudioCh,
                                    DWORD cbAudio, bool, LONGLONG) {
  if (VX_ASSERT_AT(kSource, _ppbAudioCh && IsSpecified(_pAudProps)) != 1 || !_ppbAudioCh || !IsSpecified(_pAudProps))
    return E_INVALIDARG;
  const VX_AUD_PROPS props = *_pAudProps;
  const LONG block = props.nChannels * AudBytesPerSample(props.nBitsPerSample);
  const LONG samples = block > 0 ? static_cast<LONG>(cbAudio / static_cast<DWORD>(block)) : 0;
  const LONGLONG now = Owner().PackerClock().TimeGet();
  PACKER_TRACE(0, kPut, u"(%ws %d samples, %ws) Time:%ws", AudTx(&props).b, samples, u"INTERLEAVED", Tx(now).b);
  const XMLNodePtr node = Owner().PropsNode();

  // Input statistics.
  WCHAR text[256];
  m_avgInput.OnTime();
  if (m_llRateTotal == VX_TIME_NONE) {
    m_clockRate.TimeSet(0);
    m_llRateTotal = 0;
  } else {
    m_llRateTotal += samples;
  }
  m_rateCalc.Update(samples);
  const LONGLONG elapsed = m_clockRate.TimeGet();
  m_avgClockDiff.Add(static_cast<double>(AudSamplesToTime(&props, m_llRateTotal) - elapsed) / 10000.0);
  QvPackerStat::Text(node, u"stat::packer.audio_clock_diff", m_avgClockDiff.StatStr(text, false));
  QvPackerStat::Text(node, u"stat::packer.audio_input", m_avgInput.StatStr(text, true));
  QvPackerStat::Text(node, u"stat::packer.audio_rate", m_rateCalc.StatStr(text, false));
  {
    XMLParse::XMLPropsRoot root(node);
    if (root) VxStat::StatTimedValueSet(root, u"stat::latest_audio", 0);
  }

  // Room: wait for the buffer to drop below its maximum.
  if (rtWait != 0 && Audio_HasBuffer()) {
    const HANDLE handles[2] = {m_hCancel, m_shHaveBuffer};
    LONGLONG waited = 0;
    const DWORD r = m_clockPutWait.WaitUntil(2, handles, std::llabs(rtWait), &waited);
    if (r == WAIT_OBJECT_0 + 1) {
      // room
    } else if (rtWait > 0 && r == WAIT_TIMEOUT) {
      PACKER_TRACE(0, kPut, u"Wait(m_shHaveBuffer) = %d (Wait:%s/%s) FORCE REMOVE", r, Tx(waited).b, Tx(rtWait).b);
    } else {
      PACKER_TRACE(0, kPut, u"Wait(m_shHaveBuffer) = %d (Wait:%s/%s) CANCEL", r, Tx(waited).b, Tx(rtWait).b);
      return r == WAIT_TIMEOUT ? HRESULT_FROM_WIN32(ERROR_TIMEOUT) : E_ABORT;
    }
  }

  CComPtr<IQvFrame> audioOnly;
  LONGLONG audioOnlyPos = 0;
  {
    CSRWGuard lock(&m_srwAudio, true);
    if (m_pBuffer.IsEmpty()) {
      VxAudioBufferTime* made = nullptr;
      if (FAILED(VxAudioBufferTime::Create(&made))) return E_OUTOFMEMORY;
      m_pBuffer.Set(made);
      made->Release();
      ResetEvent(m_hCancel);
      m_rtBufferStart = VX_TIME_NONE;
    }
    VxAudioBufferTime* buffer = m_pBuffer.Peek();
    LONGLONG buffered = BufferedLocked(buffer);
    const LONGLONG put = AudSamplesToTime(&props, samples);

    // Where the buffer's first sample lies on the packer clock.
    const LONGLONG expected = now - buffered - put;
    if (m_rtBufferStart == VX_TIME_NONE || std::llabs(expected - m_rtBufferStart) > 5000000) {
      PACKER_TRACE(eVxLL_Warning, kPut, u"[AUD-T] SET/RESET m_rtBufferStart=%ws (Clock:%ws Put:%ws) DIFF:%ws",
                   Tx(expected).b, Tx(now).b, Tx(put).b,
                   Tx(m_rtBufferStart == VX_TIME_NONE ? VX_TIME_NONE : expected - m_rtBufferStart).b);
      m_rtBufferStart = expected;
      m_avgJitter.Reset();
    } else {
      m_avgJitter.Add(static_cast<double>(expected - m_rtBufferStart) / 10000.0);
      PACKER_TRACE(0, kPut, u"[AUD-T] UPDATE m_rtBufferStart=%ws (Clock:%ws Put:%ws) DIFF:%ws", Tx(expected).b,
                   Tx(now).b, Tx(put).b, Tx(expected - m_rtBufferStart).b);
      m_rtBufferStart = expected;
      QvPackerStat::Text(node, u"stat::packer.audio_jitter", m_avgJitter.StatStr(text, false));
    }

    // Overflow: back down to the minimum.
    if (m_rtMax >= 1 && buffered >= m_rtMax) {
      const LONGLONG remove = buffered - m_rtMin;
      const LONG removed = buffer->RemoveAudio(static_cast<LONG>(buffer->TimeToSamples(remove)));
      const LONGLONG removedTime = buffer->SamplesToTime(removed);
      m_rtBufferStart += removedTime;
      const LONGLONG after = BufferedLocked(buffer);
      PACKER_TRACE(0, kPut, u"BUFFER:%s->%s (Put:%s Min:%s Max:%s) OVERFLOW (REMOVE AUDIO):%s", Tx(buffered).b,
                   Tx(after).b, Tx(put).b, Tx(m_rtMin).b, Tx(m_rtMax).b, Tx(removedTime).b);
      QvPackerStat::Add(node, u"stat::packer.audio_overflow", 1);
      QvPackerStat::AddDouble(node, u"stat::packer.audio_overflow_msec", static_cast<double>(removedTime) / 10000.0);
      buffered = after;
    }
    QvPackerStat::Double(node, u"stat::packer.audio_msec", static_cast<double>(buffered) / 10000.0);

    // The buffer follows the format of the incoming audio.
    VX_AUD_PROPS held{};
    buffer->FormatGet(&held);
    if (buffer->HasFormat() && !SameFormat(held, props)) {
      PACKER_TRACE(0, kPut, u"Change buffer props(AUTO):%ws->%ws", AudTx(&held).b, AudTx(&props).b);
      buffer->FormatSet(&props);
    }
    const HRESULT hr = buffer->PutAudio(&props, *_ppbAudioCh, static_cast<LONG>(cbAudio));
    if (FAILED(hr)) return hr;
    const LONGLONG now_buffered = BufferedLocked(buffer);
    PACKER_TRACE(0, kPut, u"Aud:%ws->%ws BUFFER:%s->%s (Put:%s Min:%s Max:%s)", AudTx(&props).b, AudTx(&held).b,
                 Tx(buffered).b, Tx(now_buffered).b, Tx(put).b, Tx(m_rtMin).b, Tx(m_rtMax).b);
    if (now_buffered >= m_rtMin) {
      PACKER_TRACE(0, kPut, u"BUFFER PUT:%s->%s (Put:%s Min:%s Max:%s) [AEVENT AUD SET]", Tx(buffered).b,
                   Tx(now_buffered).b, Tx(put).b, Tx(m_rtMin).b, Tx(m_rtMax).b);
      SetEvent(m_shHaveAudio);
    }
    const bool full = m_rtMax >= 1 && now_buffered >= m_rtMax;
    if (Owner().HasFrameDuration()) {
      // Without a maximum the producer is never held back.
      if (full) {
        PACKER_TRACE(0, kPut, u"BUFFER:%s->%s (Put:%s Min:%s Max:%s) [AEVENT BUF RESET]", Tx(buffered).b,
                     Tx(now_buffered).b, Tx(put).b, Tx(m_rtMin).b, Tx(m_rtMax).b);
        ResetEvent(m_shHaveBuffer);
      }
    } else if (full || m_rtMax < 1) {
      // No video rate: the buffered audio goes out as one audio-only frame.
      VX_AV_PROPS avProps{};
      VX_AV_PROPS& av = avProps;
      buffer->FormatGet(&av.audProps);
      VX_ASSERT_AT(kSource, IsSpecified(&avProps.audProps));
      av.vidProps.eVideoFormat = eVxVF_Disabled;
      BYTE* data = nullptr;
      const LONG count = buffer->AudioPtrGet(&data);
      CComPtr<IUnknown> made;
      if (count > 0 && SUCCEEDED(FrameCreateFromMem(&av, count, static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(data)),
                                                    &made)) &&
          made) {
        made->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(&audioOnly));
      }
      buffer->RemoveAudio(-1);
      m_rtBufferStart = VX_TIME_NONE;
      if (audioOnly) {
        VX_TIME time{};
        audioOnly->QvTimeGet(&time);
        time.rtStartTime = AudSamplesToTime(&av.audProps, m_llAudioOnlyPos);
        time.rtEndTime = AudSamplesToTime(&av.audProps, m_llAudioOnlyPos + count);
        LONG flags = time.eFFlags;
        flags = m_llAudioOnlyPos == 0 ? ((flags & ~0x30) | eQvF_Break) : (flags & ~eQvF_Break);
        time.eFFlags = static_cast<eVxFrameFlags>(flags);
        audioOnly->QvTimeSet(&time);
        QvPackerStat::Text(node, u"stat::packer.audio", AudTx(&av.audProps).b);
        audioOnlyPos = m_llAudioOnlyPos;
        m_llAudioOnlyPos += count;
      }
    }
  }
  // The owner's callback runs without the audio lock: it may put audio again.
  if (audioOnly) Owner().PackerCallback(audioOnly, audioOnlyPos, nullptr);
  return S_OK;
}

template <class T>
LONG VxAudioFill<T>::Audio_SamplesForFrame(IQvFrame* frame, VX_AUD_PROPS* props) {
  if (!frame) return -1;
  CSRWGuard lock(&m_srwAudio, false);
  VxAudioBufferTime* buffer = m_pBuffer.Peek();
  if (!buffer) return static_cast<LONG>(0x800710D2);  // HRESULT_FROM_WIN32(ERROR_EMPTY)
  VX_AUD_PROPS settled = props ? *props : VX_AUD_PROPS{};
  VX_AV_PROPS av{};
  LONG frameSamples = 0;
  frame->QvAVPropsGet(&av, &frameSamples);
  VX_AUD_PROPS source = av.audProps;
  if (!AudPropsIsSpecified(&source, true)) buffer->FormatGet(&source);
  if (settled.nChannels == 0) settled.nChannels = source.nChannels;
  if (settled.nSamplesPerSec == 0) settled.nSamplesPerSec = source.nSamplesPerSec;
  if (settled.nBitsPerSample == 0) settled.nBitsPerSample = source.nBitsPerSample;
  if (!AudPropsIsSpecified(&settled, true)) return -1;
  if (props) *props = settled;
  VX_TIME time{};
  frame->QvTimeGet(&time);
  LONG samples = 0;
  if (time.rtStartTime == time.rtEndTime)
    m_calcFrame.BytesForRate(&settled, av.vidProps.dblRate > 0 ? av.vidProps.dblRate : 25.0, &samples, false);
  else
    m_calcFrame.BytesForFrame(&settled, &time, &samples);
  return samples;
}

template <class T>
HRESULT VxAudioFill<T>::Audio_Fill(LONGLONG rtLimit, VX_AUD_PROPS* _pAudProps, LONG count, IQvFrame* frame,
                                   bool consume) {
  VX_ASSERT_AT(kSource, IsSpecified( _pAudProps ));
  if (!frame || !_pAudProps) return E_POINTER;
  const XMLNodePtr node = Owner().PropsNode();
  const LONG need = std::abs(count);
  LONGLONG rest = rtLimit;
  for (;;) {
    const HANDLE handles[2] = {m_hCancel, m_shHaveAudio};
    LONGLONG waited = 0;
    const DWORD r = m_clockFillWait.WaitUntil(2, handles, rest, &waited);
    if (r == WAIT_OBJECT_0 + 1) {
      rest = std::max<LONGLONG>(0, rest - waited);
      CSRWGuard lock(&m_srwAudio, true);
      VxAudioBufferTime* buffer = m_pBuffer.Peek();
      if (!buffer) return E_ABORT;
      if (buffer->SamplesGet() >= need) {
        // Enough: fill.
        const LONGLONG buffered = BufferedLocked(buffer);
        PACKER_TRACE(0, kFill, u"BUFFER:%s(%d) (Min:%s Max:%s) Need:%s(%d) FILL (MaxWaitRest:%s)", Tx(buffered).b,
                     buffer->SamplesGet(), Tx(m_rtMin).b, Tx(m_rtMax).b,
                     Tx(AudSamplesToTime(_pAudProps, need)).b, need, Tx(rest).b);
        const LONG taken = buffer->FrameAudioGet(frame, _pAudProps, count, consume);
        if (consume && taken > 0 && m_rtBufferStart != VX_TIME_NONE)
          m_rtBufferStart += buffer->SamplesToTime(taken);
        const LONGLONG after = BufferedLocked(buffer);
        if (buffer->SamplesGet() == 0) {
          PACKER_TRACE(0, kFill, u"BUFFER:%s(%d) (Min:%s Max:%s) [AEVENT AUD RESET]", Tx(after).b, 0, Tx(m_rtMin).b,
                       Tx(m_rtMax).b);
          ResetEvent(m_shHaveAudio);
        }
        if (after <= m_rtMax) {
          PACKER_TRACE(0, kFill, u"BUFFER:%s(%d) (Min:%s Max:%s) [AEVENT BUF SET]", Tx(after).b,
                       buffer->SamplesGet(), Tx(m_rtMin).b, Tx(m_rtMax).b);
          SetEvent(m_shHaveBuffer);
        } else if (m_rtMax < 1) {
          SetEvent(m_shHaveBuffer);
        }
        return count == taken ? S_OK : S_FALSE;
      }
      PACKER_TRACE(0, kFill, u"BUFFER:%s(%d) (Min:%s Max:%s) Need:%s(%d) WAIT [AEVENT AUD RESET] (MaxWait:%s)",
                   Tx(BufferedLocked(buffer)).b, buffer->SamplesGet(), Tx(m_rtMin).b, Tx(m_rtMax).b,
                   Tx(AudSamplesToTime(_pAudProps, need)).b, need, Tx(rest).b);
      ResetEvent(m_shHaveAudio);
      continue;
    }
    // Time limit passed or cancelled: the frame carries silence of its full length.
    PACKER_TRACE(0, kFill, u"Wait(m_shHaveAudio) = %d (Wait:%s/%s) CANCEL", r, Tx(waited).b, Tx(rtLimit).b);
    QvPackerStat::Add(node, u"stat::packer.audio_not_enough", 1);
    if (count < 0) {
      CSRWGuard lock(&m_srwAudio, false);
      VxAudioBufferTime* buffer = m_pBuffer.Peek();
      if (buffer) {
        PACKER_TRACE(0, kFill, u"BUFFER:%s(%d) (Min:%s Max:%s) Need:%s(%d) FILL SILENCE (MaxWaitRest:%s)",
                     Tx(BufferedLocked(buffer)).b, buffer->SamplesGet(), Tx(m_rtMin).b, Tx(m_rtMax).b,
                     Tx(AudSamplesToTime(_pAudProps, need)).b, need, Tx(rest).b);
        buffer->FrameAudioGet(frame, _pAudProps, count, false);
        if (buffer->SamplesGet() > 0) {
          LONG cb = 0;
          LONGLONG address = 0;
          if (SUCCEEDED(frame->QvAudioGetBytes(&cb, &address)) && address && cb > 0)
            std::memset(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), 0, static_cast<size_t>(cb));
        }
      } else {
        PACKER_TRACE(eVxLL_Warning, kFill, u"Audio Closed");
      }
    }
    return r == WAIT_TIMEOUT ? HRESULT_FROM_WIN32(ERROR_TIMEOUT) : E_ABORT;
  }
}

template <class T>
LONG VxAudioFill<T>::_FlushAudio(LONG samples) {
  VxAudioBufferTime* buffer = m_pBuffer.Peek();
  if (!buffer) return -1;
  const LONG n = std::min(std::max(samples, 0), buffer->SamplesGet());
  PACKER_TRACE(0, kFlushAudio, u"BUFFER:%s(%d) (Min:%s Max:%s) Remove:%s(%d)", Tx(BufferedLocked(buffer)).b,
               buffer->SamplesGet(), Tx(m_rtMin).b, Tx(m_rtMax).b, Tx(buffer->SamplesToTime(n)).b, n);
  if (n >= 1) {
    const XMLNodePtr node = Owner().PropsNode();
    QvPackerStat::Add(node, u"stat::packer.audio_flush", 1);
    QvPackerStat::AddDouble(node, u"stat::packer.audio_flush_msec",
                            static_cast<double>(buffer->SamplesToTime(n)) / 10000.0);
    buffer->RemoveAudio(n);
    if (m_rtBufferStart != VX_TIME_NONE) m_rtBufferStart += buffer->SamplesToTime(n);
  }
  const LONGLONG after = BufferedLocked(buffer);
  if (buffer->SamplesGet() == 0) {
    PACKER_TRACE(0, kFlushAudio, u"BUFFER:%s(%d) (Min:%s Max:%s) [AEVENT AUD RESET]", Tx(after).b, 0,
                 Tx(m_rtMin).b, Tx(m_rtMax).b);
    ResetEvent(m_shHaveAudio);
  }
  if (m_rtMax < 1 || after <= m_rtMax) {
    PACKER_TRACE(0, kFlushAudio, u"BUFFER:%s(%d) (Min:%s Max:%s) [AEVENT BUF SET]", Tx(after).b,
                 buffer->SamplesGet(), Tx(m_rtMin).b, Tx(m_rtMax).b);
    SetEvent(m_shHaveBuffer);
  }
  m_rateCalc.Reset();
  m_avgClockDiff.Reset();
  m_llRateTotal = VX_TIME_NONE;
  return n;
}

template <class T>
LONG VxAudioFill<T>::Audio_Flush(LONGLONG rtKeepAfterMin) {
  CSRWGuard lock(&m_srwAudio, true);
  VxAudioBufferTime* buffer = m_pBuffer.Peek();
  if (!buffer) return -1;
  PACKER_TRACE(0, kFlush, u"(rtKeepAfterMin=%ws)", Tx(rtKeepAfterMin).b);
  const LONGLONG remove = BufferedLocked(buffer) - m_rtMin - rtKeepAfterMin;
  return _FlushAudio(remove > 0 ? static_cast<LONG>(buffer->TimeToSamples(remove)) : 0);
}

template <class T>
INT VxAudioFill<T>::Audio_FlushByFrames(INT frames, double duration) {
  CSRWGuard lock(&m_srwAudio, true);
  VxAudioBufferTime* buffer = m_pBuffer.Peek();
  if (!buffer) return frames;
  const LONGLONG buffered = BufferedLocked(buffer);
  const LONGLONG whole = duration >= 1 ? buffered / VxRound(duration) : 0;
  const INT n = static_cast<INT>(std::min<LONGLONG>(std::max(frames, 0), whole));
  const LONGLONG removeTime = VxRound(n * duration);
  const LONG removed = _FlushAudio(static_cast<LONG>(buffer->TimeToSamples(removeTime)));
  PACKER_TRACE(0, kAudioFlushFrames, u"(%d Frames (%ws each)) Audio:%d/%ws (max) Removed:%d (%ws/%ws)", frames,
               Tx(VxRound(duration)).b, n, Tx(buffered).b, removed, Tx(buffer->SamplesToTime(removed)).b,
               Tx(removeTime).b);
  return n;
}

template <class T>
void VxAudioFill<T>::Audio_ClearLocked() {
  if (VxAudioBufferTime* buffer = m_pBuffer.Peek()) buffer->RemoveAudio(-1);
  ResetEvent(m_shHaveAudio);
  SetEvent(m_shHaveBuffer);
  m_llAudioOnlyPos = 0;
  m_rtBufferStart = VX_TIME_NONE;
}

template <class T>
void VxAudioFill<T>::Audio_Reset() {
  {
    CSRWGuard lock(&m_srwAudio, true);
    m_pBuffer.Release();
    m_rateCalc.Reset();
    m_avgClockDiff.Reset();
    m_llRateTotal = VX_TIME_NONE;
    m_calcFrame.Reset();
    m_llAudioOnlyPos = 0;
    m_rtBufferStart = VX_TIME_NONE;
    ResetEvent(m_shHaveAudio);
    SetEvent(m_shHaveBuffer);
    SetEvent(m_hCancel);
  }
  const XMLNodePtr node = Owner().PropsNode();
  for (LPCWSTR key : kAudioStats) QvPackerStat::Remove(node, key);
}

template <class T>
LONGLONG VxAudioFill<T>::Audio_BufferStartGet() {
  CSRWGuard lock(&m_srwAudio, false);
  return m_rtBufferStart;
}

// ---- VxAudioFill_MultiChannel ----

template <class T>
VxAudioFill_MultiChannel<T>::VxAudioFill_MultiChannel() {
  if (!InitializeCriticalSectionAndSpinCount(&m_csChannels, 0)) throw HResultFromLastError();
}

template <class T>
VxAudioFill_MultiChannel<T>::~VxAudioFill_MultiChannel() {
  m_arrChannels.clear();
  m_llChannelsA = 0;
  m_llChannelsB = 0;
  DeleteCriticalSection(&m_csChannels);
}
