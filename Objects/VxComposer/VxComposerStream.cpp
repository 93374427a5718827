/*
 * Carries an input's frames from the delivering thread to the composer. A frame passes the start
 * check and the pause gate, is admitted under the put lock, leaves its sound in the stream's own
 * buffer and then hands its picture on through PutVideo. A full sound buffer reverses the last two
 * steps, so AudioPut reports whether the picture has already gone. On the other side AudioMix
 * takes sound out of the same buffer under the same audio lock. The stream commands change the
 * common state and the picture part together.
 */
#include "VxComposerStream.h"

#include <algorithm>
#include <cmath>

#include "Audio/VxTrackMix.h"
#include "Base/VxAudioCalc.h"
#include "Base/VxLog.h"
#include "Base/VxVideoFormat.h"
#include "Devices/VxFormats.h"
#include "TypeLib/Quorvel.h"
#include <vector>

namespace {
constexpr char kSource[] = "VxComposerStream.cpp";
constexpr HRESULT kNotRunning = static_cast<HRESULT>(0x80040226);  // VFW_E_NOT_RUNNING

}  // namespace

VxComposerStream::VxComposerStream() = default;
VxComposerStream::~VxComposerStream() = default;

void VxComposerStream::Stream_Flush(bool flush) {
  VX_TRACE_AT(kSource, eVxLL_Info, "VxComposerStream::Stream_Flush", u"VxComposerStream(%08X)::Stream_Flush(%d)", Id(),
              flush ? 1 : 0);
  if (flush)
    FlushEnter();
  else
    FlushLeave();
  GLInput::Flush();
}

void VxComposerStream::Stream_EOS() {
  Lock state(m_csState);
  EndSet();
  GLInput::EndOfStream();
}

// The two parts switch in opposite order. On resume the picture part is released before the state
// lets frames in; on pause the state changes before the picture part is held. The state lock spans
// both steps, so an end of stream cannot fall between them.
void VxComposerStream::Stream_PlayPause(double seconds) {
  Lock state(m_csState);
  if (seconds < 0) GLInput::Pause(false);
  PlayPause(seconds);
  if (seconds >= 0) GLInput::Pause(true);
}

void VxComposerStream::Stream_Stop() {
  Stop();
  GLInput::Flush();
  GLInput::EndOfStream();
}

HRESULT VxComposerStream::Mix_PutMedia(LPCWSTR name, IUnknown* frame, const VX_AV_PROPS& output) {
  if (VX_ASSERT_TEXT_AT(kSource, frame, "_pFrame") != 1) return E_POINTER;
  if (!name) name = u"";
  CComQIPtr<IQvFrame> f(frame);
  if (!f) return E_NOINTERFACE;
  VX_TIME time{};
  f->QvTimeGet(&time);
  VX_AV_PROPS in{};
  f->QvAVPropsGet(&in, nullptr);
  const eVxFrameFlags flags = time.eFFlags;
  const bool video = VidPropsIsValid(&in.vidProps, true);
  // Set before the start check and the gate, so a frame that is then refused or held back still
  // updates it.
  m_bFileVideo = video && !(flags & (eQvF_Live | eQvF_Net));
  if (NotStarted(name, time)) return kNotRunning;
  // The gate comes before the put lock, so a frame waiting there does not keep that lock.
  if (!PauseGate(name, time, (flags & eQvF_Live) != 0)) return S_FALSE;
  FrameKeep(frame);
  Lock put(m_csPut);
  if (!FrameAdmit(name, frame, time)) return S_FALSE;
  LONGLONG buffered = 0;
  HRESULT handed = S_OK;
  const bool passed = AudioPut(name, frame, in, time, output, &buffered, &handed);
  LONG videoBytes = 0;
  LONGLONG videoAddress = 0;
  f->QvVideoGetBytes(&videoBytes, &videoAddress);
  LONG audioBytes = 0;
  LONGLONG audioAddress = 0;
  f->QvAudioGetBytes(&audioBytes, &audioAddress);
  // Sound without a picture never takes the hand-on path in AudioPut, so `passed` is false here
  // and pacing replaces the picture hand-off.
  if (!video && audioBytes > 0) return AudioOnlyPace(name, buffered, output);
  if (passed) return handed;
  return PutVideo(frame, name);
}

bool VxComposerStream::AudioPut(LPCWSTR name, IUnknown* frame, const VX_AV_PROPS& in, const VX_TIME& time,
                                const VX_AV_PROPS& output, LONGLONG* buffered, HRESULT* handed) {
  CComQIPtr<IQvFrame> f(frame);
  LONG audioBytes = 0;
  LONGLONG audioAddress = 0;
  f->QvAudioGetBytes(&audioBytes, &audioAddress);
  if (!FormatAudIsValid(in.audProps) || !audioAddress || audioBytes <= 4) return false;
  const bool video = VidPropsIsValid(&in.vidProps, true);
  const bool pause = PauseFrame(time.eFFlags);
  const double inRate = in.vidProps.dblRate;
  const LONGLONG F = FrameDurationOf(inRate);
  const VX_AUD_PROPS format = BufferFormat(output.audProps, in.audProps.nChannels);
  // Two input frames of sound plus 32 samples. At 25 frames a second and 48000 Hz, F is 400000 and
  // M is 3840 + 32 = 3872.
  const LONG M = static_cast<LONG>(2 * F * in.audProps.nSamplesPerSec / 10000000) + 32;
  const LONG samples = AudBytesToBlocks(&in.audProps, audioBytes);
  WCHAR length[64] = {};
  RefTimeToStr(AudBytesToTime(&in.audProps, audioBytes), length);
  bool passed = false;
  // Runs at most twice: the second pass comes after the picture was handed on and either stores
  // the sound or drops it.
  for (;;) {
    Lock audio(m_csAudio);
    VxAudioBuffer2& buffer = *m_audBuffer.Peek();
    if (time.eFFlags & eQvF_Break) buffer.Clear(false);
    buffer.FormatSet(&format);
    if ((time.eFFlags & eQvF_Break) && inRate > output.vidProps.dblRate && buffer.SamplesGet() == 0) {
      // Half an input frame of silence. For 50 frames a second into 25 at 48000 Hz, F / 2 is
      // 100000 and gives 480 samples.
      const LONG half = static_cast<LONG>(F / 2 * format.nSamplesPerSec / 10000000);
      VX_TRACE_AT(kSource, eVxLL_Info, "VxComposerStream::PutMedia",
                  u"VxComposerStream(%08X)::PutMedia(%ws) [MIX] ADD AUDIO SILENCE(%d)", Id(), name, half);
      std::vector<BYTE> silence(static_cast<size_t>(buffer.BytesNeeded(&format, half)), 0);
      buffer.PutAudio(&format, silence.data(), static_cast<LONG>(silence.size()));
    }
    *buffered = buffer.DurationGet();
    const LONG held = buffer.SamplesGet();
    if (held <= M || !video) {
      if (pause) {
        // A pause frame puts in as many zero bytes as it had sound, so the buffered duration grows
        // as usual.
        std::vector<BYTE> silence(static_cast<size_t>(audioBytes), 0);
        buffer.PutAudio(&in.audProps, silence.data(), audioBytes);
      } else {
        buffer.PutAudio(&in.audProps, reinterpret_cast<const void*>(audioAddress), audioBytes);
      }
      VX_TRACE_AT(kSource, eVxLL_Trace, "VxComposerStream::PutMedia",
                  u"VxComposerStream(%08X)::PutMedia(%ws) [MIX] Put Audio:%d %ws (%d bytes) Buffer:%d (max:%d)", Id(),
                  name, samples, length, audioBytes, buffer.SamplesGet(), M);
      return passed;
    }
    if (passed) {
      VX_TRACE_AT(kSource, eVxLL_Warning, "VxComposerStream::PutMedia",
                  u"WARNING !!! VxComposerStream(%08X)::PutMedia(%ws) [MIX] SKIP(SKIP) Audio:%d %ws (%d bytes) Buffer:%d (max:%d)",
                  Id(), name, samples, length, audioBytes, held, M);
      return passed;
    }
    VX_TRACE_AT(kSource, eVxLL_Warning, "VxComposerStream::PutMedia",
                u"WARNING !!! VxComposerStream(%08X)::PutMedia(%ws) [MIX] WAIT VIDEO Audio:%d %ws (%d bytes) Buffer:%d (max:%d)",
                Id(), name, samples, length, audioBytes, held, M);
    // AudioMix needs this lock to drain the buffer. Holding it during PutVideo would leave the
    // second pass as full as the first.
    audio.Unlock();
    *handed = PutVideo(frame, name);
    passed = true;
  }
}

HRESULT VxComposerStream::AudioOnlyPace(LPCWSTR name, LONGLONG buffered, const VX_AV_PROPS& output) {
  const double rate = output.vidProps.dblRate;
  const LONGLONG F = rate > 0 ? std::llround(1e7 / rate) : 333667;
  if (buffered < F) {
    WCHAR have[64] = {}, need[64] = {};
    VX_TRACE_AT(kSource, eVxLL_Trace, "VxComposerStream::PutMedia",
                u"VxComposerStream(%08X)::PutMedia(%ws) [MIX] NOT ENOUGH AUDIO(ONLY) Buffer:%ws Need:%ws", Id(),
                name, RefTimeToStr(buffered, have), RefTimeToStr(F, need));
    return S_OK;
  }
  if (buffered > 2 * F) {
    LARGE_INTEGER due{};
    // A negative due time is relative, in 100 ns units. With F = 400000 and 1000000 buffered, the
    // wait is 200000, or 20 ms. The flush handle ends it early.
    due.QuadPart = -(buffered - 2 * F);
    SetWaitableTimer(m_hTimer, &due, 0, nullptr, nullptr, FALSE);
    HANDLE waits[2] = {m_hTimer, m_shFlush};
    const DWORD got = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    WCHAR wait[64] = {};
    VX_TRACE_AT(kSource, eVxLL_Trace, "VxComposerStream::PutMedia",
                u"VxComposerStream(%08X)::PutMedia(%ws) [MIX] TOO MANY AUDIO(ONLY) Wait:%ws DONE Res:%d", Id(),
                name, RefTimeToStr(buffered - 2 * F, wait), static_cast<int>(got));
  }
  return S_OK;
}

LONG VxComposerStream::AudioMix(std::vector<INT>& layout, VxAudioBuffer2* out, double* gainSum, LONG* rest) {
  eVxState state = eVxS_Stopped;
  StateGet(&state, nullptr);
  Lock audio(m_csAudio);
  VxAudioBuffer2& buffer = *m_audBuffer.Peek();
  if (state == eVxS_Stopped || !buffer.HasFormat()) return 0;
  const std::vector<INT> tracks = AudioTrackLayout(buffer);
  if (!out) {
    AudioTrackLayoutMerge(layout, tracks);
    return 0;
  }
  const LONG added = AudioTracksAdd(*out, buffer, m_dblGain + m_dblGainStep);
  // One gain step for every track mixed.
  if (gainSum) *gainSum += m_dblGainStep * static_cast<double>(std::min(tracks.size(), AudioTrackLayout(*out).size()));
  // Removes just what was added, under the lock held since the layout was read, so no sound put in
  // meanwhile is lost.
  buffer.RemoveAudio(added);
  if (rest) *rest = buffer.SamplesGet();
  return added;
}
