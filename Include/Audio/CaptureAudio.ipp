// The audio inserter's template code, for the modules that make an inserter over a capture class
// of their own: include it in one source file and instantiate VxAudioInserter<TheCapture> there.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Audio/CaptureAudio.h"
#include "Base/VxFrameHelpers.h"
#include "Base/VxLog.h"
#include "Base/VxText.h"
#include "Base/VxVideoFormat.h"
#include "XML/XMLProps.h"
#include "win/kernel.h"

namespace VxAudioInserterDetail {

inline constexpr char kSource[] = "Include\\Audio\\CaptureAudio";
inline constexpr LONGLONG kSecond = 10000000;
inline constexpr LONGLONG kMsec = 10000;

// The integers of a channels text: digits with an optional minus sign; a fractional part is
// ignored and any other character separates.
std::vector<INT> ChannelNumbers(LPCWSTR text);
bool FrameHasVideo(const VX_VID_PROPS& v);
CComBSTR TimeText(const VX_TIME& time);
CComBSTR PerfText(VzUzaro& clock);
// Samples of the buffer's storage (16-bit integers or floats) written as the frame's samples.
void SamplesStore(const BYTE* planar, bool planarFloat, LONG count, LONG frameBits, BYTE* out);

}  // namespace VxAudioInserterDetail

using namespace VxAudioInserterDetail;
using namespace XMLParse;

template <class TCapture>
struct VxAudioInserter<TCapture>::Fill {
  VX_AV_PROPS props{};
  VX_TIME time{};
  LONG samples = 0;      // S: the frame's samples
  bool bareFrame = false;  // no video and no samples
  VX_AUD_PROPS insert{};  // the buffer's format for this frame
  std::vector<INT> targets;
};

template <class TCapture>
VxAudioInserter<TCapture>::VxAudioInserter() {
  InitializeCriticalSection(&m_csBuffer);
  m_hReady = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_hTimer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
}

template <class TCapture>
VxAudioInserter<TCapture>::~VxAudioInserter() {
  m_capture.CaptureStopOwn(false);
  m_audBuffer.Reset(true);
  m_owner.Release();
  CloseHandle(m_hReady);
  CloseHandle(m_hTimer);
  DeleteCriticalSection(&m_csBuffer);
}

template <class TCapture>
HRESULT VxAudioInserter<TCapture>::DataCallback(void* context, const VX_AUD_PROPS* format, const BYTE* data, INT bytes) {
  return static_cast<VxAudioInserter*>(context)->OnAudioData(format, data, bytes);
}

template <class TCapture>
HRESULT VxAudioInserter<TCapture>::InserterCaptureStart(LPCWSTR name, const VX_AUD_PROPS* format, CoXMLNode* owner) {
  m_owner.Set(owner);
  return m_capture.CaptureStart(name, format, owner, &DataCallback, this);
}

template <class TCapture>
void VxAudioInserter<TCapture>::InserterCaptureStop(bool forget) {
  CAutoCS lock(m_capture.CaptureCS());
  m_capture.CaptureStopOwn(forget);
  CAutoCS buffer(&m_csBuffer);
  m_audBuffer.Reset(true);
  m_calc.Reset();
  m_llLastEnd = VX_TIME_NONE;
  m_nLastDelay = 0;
}

template <class TCapture>
void VxAudioInserter<TCapture>::InserterReset() {
  CAutoCS buffer(&m_csBuffer);
  m_audBuffer.Reset(true);
}

template <class TCapture>
HRESULT VxAudioInserter<TCapture>::OnAudioData(const VX_AUD_PROPS* format, const BYTE* data, INT bytes) {
  CAutoCS lock(&m_csBuffer);
  if (!m_audBuffer.HasFormat()) return S_FALSE;  // no frame asked for audio since the last reset
  m_audBuffer.PutAudio(format, data, bytes, false, true);

  XMLNodePtr owner(m_owner);
  const LONG delay = PropsIntGet(owner, u"external_audio.delay", 0) * static_cast<LONG>(kMsec);
  if (delay < m_nLastDelay) {
    const LONG remove = static_cast<LONG>(m_audBuffer.TimeToSamples(m_nLastDelay - delay));
    m_audBuffer.RemoveAudio(remove);
    VX_TRACE_AT(kSource, 0, "VxAudioInserter::OnAudioData",
                u"(%08X)m_audBuffer.OnAudioData - DELAY changed(old:%d, new:%d), REMOVE:%d samples",
                static_cast<DWORD>(reinterpret_cast<uintptr_t>(this)), m_nLastDelay, delay, remove);
  }
  m_nLastDelay = delay;
  const LONGLONG duration = m_audBuffer.DurationGet();
  if (duration > delay + kSecond) {
    const LONG remove = static_cast<LONG>(m_audBuffer.TimeToSamples(duration - delay - kSecond));
    m_audBuffer.RemoveAudio(remove);
    WCHAR text[64];
    VX_TRACE_AT(kSource, 0, "VxAudioInserter::OnAudioData",
                u"(%08X)m_audBuffer.OnAudioData - BUFFER OVERFLOW (%ws sec) REMOVE:%d samples",
                static_cast<DWORD>(reinterpret_cast<uintptr_t>(this)), RefTimeToStr(duration, text), remove);
  }
  const LONG packet = AudBytesToBlocks(format, bytes);
  m_nMaxPacket = std::max(m_nMaxPacket, packet);
  const LONG have = m_audBuffer.SamplesGet();
  if (m_llWanted >= 1 && have > m_llWanted) {
    VX_TRACE_AT(kSource, 0, "VxAudioInserter::OnAudioData", u"(%08X) (%d bytes) READY Need:%d Have:%d",
                static_cast<DWORD>(reinterpret_cast<uintptr_t>(this)), bytes, static_cast<INT>(m_llWanted), have);
    SetEvent(m_hReady);
    m_llWanted = -1;
  } else {
    VX_TRACE_AT(kSource, 0, "VxAudioInserter::OnAudioData", u"(%08X) (%d bytes) NOT READY Need:%d Have:%d",
                static_cast<DWORD>(reinterpret_cast<uintptr_t>(this)), bytes, static_cast<INT>(m_llWanted), have);
  }
  return S_FALSE;
}

// Steps 2 and 3 of a fill: the insert format and the frame channels that receive the captured ones,
// with the frame's new channel layout.
template <class TCapture>
HRESULT VxAudioInserter<TCapture>::FillTargets(Fill& fill, IQvFrame* frame, bool insert, LPCWSTR channels) {
  const VX_AUD_PROPS captured = m_capture.CaptureFormatGet();
  VX_AUD_PROPS& audio = fill.props.audProps;
  const bool valid = AudPropsIsSpecified(&audio, true) && audio.nChannels > 0;
  const LONG n = captured.nChannels;
  const LONG f = audio.nChannels;
  if (valid) {
    fill.insert = VX_AUD_PROPS{n, audio.nSamplesPerSec, audio.nBitsPerSample, 0};
  } else {
    fill.insert = captured;
    fill.insert.nTrackSplitBits = 0;
  }
  const std::vector<INT> numbers = ChannelNumbers(channels);
  const bool append = channels && std::u16string_view(channels) == u"append";
  auto sequence = [](LONG count, LONG shift) {
    std::vector<INT> list;
    for (LONG i = 0; i < count; ++i) list.push_back(static_cast<INT>(i + shift));
    return list;
  };

  if (!valid) {
    // The frame takes the insert format with as many channels as the targets need.
    fill.targets = numbers.empty() ? sequence(n, 0) : numbers;
    audio = fill.insert;
    audio.nChannels = numbers.empty() ? n : *std::max_element(numbers.begin(), numbers.end()) + 1;
    return frame->QvAVPropsSet(&fill.props, nullptr);
  }
  if (!insert && channels && *channels && !append) {
    // Overwrite: the device audio replaces the listed channels; missing ones are added (at most 16).
    fill.targets = numbers.empty() ? sequence(n, 0) : numbers;
    const INT highest = *std::max_element(fill.targets.begin(), fill.targets.end());
    if (highest < f) return S_OK;
    const LONG count = std::min<LONG>(highest + 1, 16);
    std::vector<INT> layout = sequence(f, 0);
    layout.resize(static_cast<size_t>(count), -1);
    CComBSTR remap;
    IntArrayToStr(layout.data(), static_cast<INT>(layout.size()), &remap);
    audio.nChannels = count;
    return frame->QvAVPropsSet(&fill.props, remap);
  }
  // Insertion: new channels at the targets, the frame's own channels moved up around them.
  if (numbers.empty()) {
    const LONG limit = append ? f + n : 128;
    fill.targets = sequence(n, std::min(f, limit - n));
  } else {
    fill.targets = numbers;
  }
  std::vector<INT> layout = sequence(f, 0);
  for (const INT t : fill.targets) {
    if (t < 0) continue;
    if (layout.size() < static_cast<size_t>(t)) layout.resize(static_cast<size_t>(t), 0);
    layout.insert(layout.begin() + t, -1);
  }
  if (layout.size() > 128) layout.resize(128);
  CComBSTR remap;
  IntArrayToStr(layout.data(), static_cast<INT>(layout.size()), &remap);
  audio.nChannels = static_cast<LONG>(layout.size());
  return frame->QvAVPropsSet(&fill.props, remap);
}

// Step 4: a frame without samples gets silence for its time span (or its video rate's frame time),
// consecutive frames adding up exactly through the carry.
template <class TCapture>
HRESULT VxAudioInserter<TCapture>::FillSize(Fill& fill, IQvFrame* frame) {
  if (fill.samples != 0) return S_OK;
  const VX_TIME& t = fill.time;
  const LONGLONG span = t.rtEndTime - t.rtStartTime;
  VX_AUD_PROPS& audio = fill.props.audProps;
  LONG samples = 0;
  if (span > kMsec) {
    const bool continues = !(t.eFFlags & eQvF_Break) && m_llLastEnd != VX_TIME_NONE && t.rtStartTime >= m_llLastEnd &&
                           t.rtStartTime - m_llLastEnd <= 100000;
    if (!continues) m_llLastEnd = VX_TIME_NONE;
    const LONGLONG from = continues ? m_llLastEnd : t.rtStartTime;
    const LONGLONG duration = std::max<LONGLONG>(0, t.rtEndTime - from);
    m_llLastEnd = m_llLastEnd == VX_TIME_NONE ? t.rtEndTime : std::max(m_llLastEnd, t.rtEndTime);
    m_calc.BytesForDuration(&audio, static_cast<double>(duration), &samples);
  } else {
    if (fill.props.vidProps.dblRate <= 0) return E_INVALIDARG;
    m_calc.BytesForRate(&audio, fill.props.vidProps.dblRate, &samples);
  }
  fill.samples = samples;
  return frame->QvAudioSet(&audio, static_cast<LONG>(AudSamplesToBytes(&audio, samples)), 0);
}

// Step 6.6: the frame's share from the front of the buffer into its target channels; the buffer
// lock is held.
template <class TCapture>
HRESULT VxAudioInserter<TCapture>::FillCopy(Fill& fill, IQvFrame* frame, LONG delay) {
  const bool planarFloat = !(fill.insert.nBitsPerSample == 16);
  const LONG held = m_audBuffer.SamplesGet();
  const LONG storage = planarFloat ? 4 : 2;
  VX_AUD_PROPS bufferProps{};
  m_audBuffer.FormatGet(&bufferProps);
  std::vector<BYTE> silence(static_cast<size_t>(std::max(held, 0)) * storage, 0);
  for (size_t i = 0; i < fill.targets.size(); ++i) {
    if (fill.targets[i] < 0) continue;
    LONGLONG address = 0;
    LONG size = 0;
    if (FAILED(frame->QvAudioChannelGetBytes(fill.targets[i], &address, &size, TRUE))) continue;
    BYTE* out = reinterpret_cast<BYTE*>(static_cast<uintptr_t>(address));
    const LONG width = AudBytesPerSample(fill.props.audProps.nBitsPerSample);
    const LONG wanted = width > 0 ? size / width : 0;
    VX_ASSERT_AT(kSource, wanted > 0 && wanted <= held);
    // Never past what was captured: what the frame channel holds beyond it stays silent.
    const LONG count = std::clamp<LONG>(wanted, 0, held);
    const BYTE* in = static_cast<LONG>(i) < bufferProps.nChannels ? m_audBuffer.ChannelPtr(static_cast<int>(i), 0)
                                                                   : silence.data();
    if (!in) in = silence.data();
    SamplesStore(in, planarFloat, count, fill.props.audProps.nBitsPerSample, out);
    std::memset(out + static_cast<size_t>(count) * width, 0, static_cast<size_t>(wanted - count) * width);
  }
  m_audBuffer.RemoveAudio(fill.samples);
  VX_TRACE_AT(kSource, 0, "VxAudioInserter::FillFrame", u"VxAudioInserter::FillFrame(%ws) OK Fill:%d Rest:%d Perf:%ws\n",
              TimeText(fill.time).m_str, fill.samples, m_audBuffer.SamplesGet() - delay, PerfText(m_perf).m_str);
  return S_OK;
}

// Step 7: the channel edits applied, and the last channel marked as the end of a track.
template <class TCapture>
HRESULT VxAudioInserter<TCapture>::FillFinish(IQvFrame* frame) {
  frame->QvAudioChannelsUpdate();
  VX_AV_PROPS props{};
  frame->QvAVPropsGet(&props, nullptr);
  if (props.audProps.nChannels > 0 && props.audProps.nChannels < 32)
    props.audProps.nTrackSplitBits |= 1 << (props.audProps.nChannels - 1);
  frame->QvAVPropsSet(&props, nullptr);
  return S_OK;
}

template <class TCapture>
DWORD VxAudioInserter<TCapture>::FillWait(LONGLONG wait) {
  if (wait == 0) return WAIT_TIMEOUT;
  if (wait < 0) return WaitForSingleObject(m_hReady, 300);
  LARGE_INTEGER due;
  due.QuadPart = -wait;
  SetWaitableTimer(m_hTimer, &due, 0, nullptr, nullptr, FALSE);
  const HANDLE handles[2] = {m_hReady, m_hTimer};
  return WaitForMultipleObjects(2, handles, FALSE, static_cast<DWORD>(wait / kMsec + 300));
}

template <class TCapture>
HRESULT VxAudioInserter<TCapture>::FillTimeout(Fill& fill, IQvFrame* frame, DWORD waitResult, LONGLONG wait) {
  WCHAR waitText[64];
  VX_TRACE_AT(kSource, 0, "VxAudioInserter::FillFrame",
              u"VxAudioInserter::FillFrame(%ws) TIMEOUT dwRes=%d (Wait:%ws) Need:%d Have:%d Perf:%ws\n",
              TimeText(fill.time).m_str, static_cast<INT>(waitResult), RefTimeToStr(wait, waitText), fill.samples,
              m_audBuffer.SamplesGet(), PerfText(m_perf).m_str);
  VX_AV_PROPS props{};
  frame->QvAVPropsGet(&props, nullptr);
  if (props.audProps.nChannels > 0 && props.audProps.nChannels < 32)
    props.audProps.nTrackSplitBits |= 1 << (props.audProps.nChannels - 1);
  frame->QvAVPropsSet(&props, nullptr);
  return m_capture.CaptureNoAudio() ? HRESULT_FROM_WIN32(ERROR_EMPTY) : HRESULT_FROM_WIN32(ERROR_TIMEOUT);
}

template <class TCapture>
HRESULT VxAudioInserter<TCapture>::InserterCaptureFillFrame(IQvFrame* frame, bool insert, LPCWSTR channels,
                                                            LONGLONG wait) {
  if (!frame) return E_POINTER;
  CAutoCS captureLock(m_capture.CaptureCS());
  Fill fill;
  frame->QvAVPropsGet(&fill.props, &fill.samples);
  frame->QvTimeGet(&fill.time);
  fill.bareFrame = !FrameHasVideo(fill.props.vidProps) && fill.samples == 0;
  if (const HRESULT hr = FillTargets(fill, frame, insert, channels); FAILED(hr)) return hr;
  if (const HRESULT hr = FillSize(fill, frame); FAILED(hr)) return hr;

  m_perf.TimeSet(0);
  if (m_capture.CaptureNoAudio()) return HRESULT_FROM_WIN32(ERROR_EMPTY);
  XMLNodePtr owner(m_owner);
  for (;;) {
    EnterCriticalSection(&m_csBuffer);
    if (!m_audBuffer.HasFormat() && !(fill.bareFrame && wait < 0)) {
      // The first fill since a start only lets the capture start buffering.
      m_audBuffer.FormatSet(&fill.insert);
      VX_TRACE_AT(kSource, 0, "VxAudioInserter::FillFrame", u"VxAudioInserter::FillFrame(%ws) FIRST (SKIP)\n",
                  TimeText(fill.time).m_str);
      LeaveCriticalSection(&m_csBuffer);
      return FillFinish(frame);
    }
    m_audBuffer.FormatSet(&fill.insert);
    const LONG delay = static_cast<LONG>(
        std::llround(PropsIntGet(owner, u"external_audio.delay", 0) * static_cast<double>(fill.insert.nSamplesPerSec) / 1000.0));
    LONG have = m_audBuffer.SamplesGet();
    if (have < delay) {
      LeaveCriticalSection(&m_csBuffer);
      return FillFinish(frame);
    }
    if (have < delay + fill.samples) {
      VX_TRACE_AT(kSource, 0, "VxAudioInserter::FillFrame",
                  u"VxAudioInserter::FillFrame(%ws) NOT ENOUGH Need:%d Have:%d Perf:%ws\n", TimeText(fill.time).m_str,
                  fill.samples, have, PerfText(m_perf).m_str);
      ResetEvent(m_hReady);
      m_llWanted = fill.samples;
      LeaveCriticalSection(&m_csBuffer);
      const DWORD result = FillWait(wait);
      if (result != WAIT_OBJECT_0) return FillTimeout(fill, frame, result, wait);
      if (m_capture.CaptureNoAudio()) return HRESULT_FROM_WIN32(ERROR_EMPTY);
      continue;
    }
    const LONG multiplier = std::clamp<LONG>(PropsIntGet(owner, u"capture.dxgi.audio_samples_max_mul", 3), 1, 100);
    const LONG packet = std::max(fill.samples, m_nMaxPacket);
    const LONG half = packet + packet / 2;
    const bool isBreak = (fill.time.eFFlags & 0x31) == eQvF_Break;
    const LONG limit = delay + (isBreak ? half : packet * multiplier);
    if (have > limit) {
      const LONG remove = have - (delay + half);
      m_audBuffer.RemoveAudio(remove);
      VX_TRACE_AT(kSource, 0, "VxAudioInserter::FillFrame",
                  u"WARNING !!! VxAudioInserter::FillFrame(%ws) REMOVE AUDIO(%ws) Fill:%d Have:%d Remove:%d Perf:%ws\n",
                  TimeText(fill.time).m_str, isBreak ? u"BREAK" : u"OVERLOAD", fill.samples, have, remove,
                  PerfText(m_perf).m_str);
      have -= remove;
    }
    FillCopy(fill, frame, delay);
    LeaveCriticalSection(&m_csBuffer);
    return FillFinish(frame);
  }
}

