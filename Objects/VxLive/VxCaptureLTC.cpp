/*
 * Turns captured audio into timecodes that a caller fetches with GetLTC. The capture's callback
 * feeds each block to VxLTCDecoder, which queues what it decodes, and sets the data event when
 * something waits. GetLTC takes from that queue or sleeps on the event, and it also supplies the
 * video rate, without which blocks are dropped. The reader lock covers feeding, fetching, the stop
 * mark and the event's reset, so no wake-up is lost between an empty queue and the wait.
 */
#include "VxCaptureLTC.h"

#include <ltc.h>

#include <cmath>
#include <cstring>

#include "Base/VxLog.h"
#include "Base/VxSynchro.h"

namespace {

constexpr char kSource[] = "Objects\\VxLive\\VxCaptureLTC";
constexpr HRESULT kTimeout = static_cast<HRESULT>(0x800705B4);  // ERROR_TIMEOUT
constexpr int kQueueFrames = 32;

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
LONG RoundHalfAway(double v) { return static_cast<LONG>(v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5)); }

BYTE Centred(LONG sample16) {
  // A 16-bit sample as an unsigned 8-bit one: divided by 256 to the nearest, centred on 128.
  const LONG v = RoundHalfAway(sample16 / 256.0) + 128;
  // The clamp is needed at the top: 32767 / 256 rounds to 128, plus 128 is 256, stored as 255. The
  // lowest sample, -32768, gives 0.
  return static_cast<BYTE>(v < 0 ? 0 : v > 255 ? 255 : v);
}

}  // namespace

// ---- VxLTCDecoder ----

VxLTCDecoder::~VxLTCDecoder() { Reset(); }

void VxLTCDecoder::Reset() {
  std::lock_guard lock(m_lock);
  if (m_decoder) ltc_decoder_free(m_decoder);
  m_decoder = nullptr;
  m_llPosition = 0;
  m_nSamplesPerFrame = -1;
}

bool VxLTCDecoder::ToUnsigned8(const VX_AUD_PROPS& audio, const BYTE* data, LONG frames) {
  const size_t channels = static_cast<size_t>(audio.nChannels);
  m_work.resize(static_cast<size_t>(frames));
  for (size_t i = 0; i < m_work.size(); ++i) {
    // Steps over whole interleaved sample groups to channel 0. The form for float is -32 bits,
    // hence the absolute value. The samples are copied out with memcpy because the block need not
    // be aligned for their type.
    const BYTE* at = data + i * channels * static_cast<size_t>(std::abs(audio.nBitsPerSample) / 8);
    if (audio.nBitsPerSample == 16) {
      int16_t s;
      std::memcpy(&s, at, sizeof(s));
      m_work[i] = Centred(s);
    } else if (audio.nBitsPerSample == 32) {
      int32_t s;
      std::memcpy(&s, at, sizeof(s));
      // Scaled to the 16-bit range first, so both integer forms share one conversion.
      m_work[i] = Centred(RoundHalfAway(s / 65536.0));
    } else {
      float s;
      std::memcpy(&s, at, sizeof(s));
      // Full scale is taken as -1 to 1: 0.0 gives 128, -1.0 gives 0, and 1.0 gives 256, clamped to
      // 255.
      const double v = std::round(static_cast<double>(s) * 128.0) + 128.0;
      m_work[i] = static_cast<BYTE>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
  return true;
}

int VxLTCDecoder::Write(const VX_AUD_PROPS& audio, double videoRate, const BYTE* data, INT bytes) {
  const LONG bits = audio.nBitsPerSample;
  const bool readable = bits == 16 || bits == 32 || bits == -32;
  if (!VX_CHECK_TEXT_AT(kSource, readable && audio.nChannels > 0 && data && bytes > 0,
                        "nBitsPerSample == 16 || nBitsPerSample == 32 || nBitsPerSample == -32"))
    return 0;
  // Counts sample groups, not video frames: 7680 bytes of 16-bit stereo are 7680 / (2 * 2) = 1920.
  const LONG frames = bytes / (audio.nChannels * (std::abs(bits) / 8));
  const double rate = videoRate > 0 ? videoRate : 25.0;
  // At 48000 samples per second, 25 frames give 1920 and 29.97 give 1601.6, rounded to 1602.
  const INT samplesPerFrame = RoundHalfAway(audio.nSamplesPerSec / rate);
  std::lock_guard lock(m_lock);
  // A change of samples per frame replaces the decoder, and timecodes still queued in the old one
  // are lost. The stream position runs on; only Reset sets it back to 0.
  if (!m_decoder || samplesPerFrame != m_nSamplesPerFrame) {
    if (m_decoder) ltc_decoder_free(m_decoder);
    m_decoder = ltc_decoder_create(samplesPerFrame, kQueueFrames);
    m_nSamplesPerFrame = samplesPerFrame;
  }
  m_dblRate = rate;
  if (!m_decoder) return 0;
  ToUnsigned8(audio, data, frames);
  VX_ASSERT_TEXT_AT(kSource, static_cast<LONG>(m_work.size()) == frames, "m_blobTemp8Bit.GetSize() == lSamples");
  ltc_decoder_write(m_decoder, m_work.data(), m_work.size(), m_llPosition);
  m_llPosition += frames;
  return ltc_decoder_queue_length(m_decoder);
}

// Works on the rounded rate, so 29.97 counts as 30. From 46 up the rate is halved and marked:
// 59.94 becomes 60, then 30 with the progressive flag, and 50 becomes 25. The drop-frame flag is
// given only with 30, and other rates get no rate flag. Read calls it with the decoder's lock
// held.
LONG VxLTCDecoder::RateFlags(bool dropFrame) const {
  LONG r = RoundHalfAway(m_dblRate);
  const bool doubled = r >= 46;
  if (doubled) r = RoundHalfAway(r / 2.0);
  LONG flags = doubled ? eVxTCF_Progressive_Even_Frame : 0;
  if (r == 24) flags |= eVxTCF_Rate_24;
  if (r == 25) flags |= eVxTCF_Rate_25;
  if (r == 30) flags |= eVxTCF_Rate_30 | (dropFrame ? eVxTCF_DropFrame : 0);
  return flags;
}

bool VxLTCDecoder::Read(VX_TIMECODE* timecode) {
  std::lock_guard lock(m_lock);
  LTCFrameExt frame{};
  // The decoder is null until the first block after a reset, which reads as nothing waiting.
  if (!m_decoder || ltc_decoder_read(m_decoder, &frame) <= 0) return false;
  SMPTETimecode time{};
  ltc_frame_to_time(&time, &frame.ltc, LTC_USE_DATE);
  if (timecode) {
    timecode->nHours = time.hours;
    timecode->nMinutes = time.mins;
    timecode->nSeconds = time.secs;
    timecode->nFrames = time.frame;
    timecode->eTCFlags = static_cast<eVxTimecodeFlags>(eVxTCF_SrcTC | RateFlags(frame.ltc.dfbit != 0));
  }
  return true;
}

// ---- VxCaptureLTC ----

VxCaptureLTC::VxCaptureLTC() {
  // Both handles are manual-reset: the data event stays set until GetLTC finds the queue empty and
  // resets it.
  m_hData = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_hTimer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
}

VxCaptureLTC::~VxCaptureLTC() {
  // Runs before the handles are closed, because the stop still sets the data event.
  CaptureStop(false);
  if (m_hData) CloseHandle(m_hData);
  if (m_hTimer) CloseHandle(m_hTimer);
}

void VxCaptureLTC::Clear() { m_decoder.Reset(); }

HRESULT VxCaptureLTC::CaptureStart(LPCWSTR name) {
  const bool byDefault = !name || !*name;
  CComBSTR device(byDefault ? VxAudioWASAPI::GetDeviceName(eWS_Capture, nullptr) : CComBSTR(name));
  if (device.Length() == 0) {
    VX_TRACE_AT(kSource, eVxLL_Warning, "VxCaptureLTC::CaptureStart",
                u"WARNING !!! VxCaptureLTC::CaptureStart() - NO AUDIO DEVICE");
    // Returned before anything is stopped or cleared, so a capture that already runs goes on.
    return kNoAudioDevice;
  }
  if (byDefault)
    VX_TRACE_AT(kSource, eVxLL_Info, "VxCaptureLTC::CaptureStart", u"VxCaptureLTC::CaptureStart() USE DEFAULT AUDIO:%ws",
                device.m_str);
  else
    VX_TRACE_AT(kSource, eVxLL_Info, "VxCaptureLTC::CaptureStart", u"VxCaptureLTC::CaptureStart() USE AUDIO:%ws",
                device.m_str);
  Clear();
  // The base's start stops a capture that runs first, through CaptureStop.
  const HRESULT hr = VxCaptureWASAPI::CaptureStart(device, nullptr, nullptr, &VxCaptureLTC::OnAudioData, this);
  std::lock_guard lock(m_lockReader);
  m_bStopped = FAILED(hr);
  return hr;
}

void VxCaptureLTC::CaptureStop(bool forget) {
  // The reader lock is taken only after the base has stopped. OnAudioData takes it too, so holding
  // it while the base waits for a callback would block both.
  VxCaptureWASAPI::CaptureStop(forget);
  {
    std::lock_guard lock(m_lockReader);
    m_bStopped = true;
    if (m_hData) SetEvent(m_hData);
  }
  Clear();
}

HRESULT VxCaptureLTC::OnAudioData(void* context, const VX_AUD_PROPS* format, const BYTE* data, INT bytes) {
  auto* self = static_cast<VxCaptureLTC*>(context);
  const double rate = self->m_dblRate.load();
  // The rate is 0 until the first GetLTC, so blocks that arrive before it are not decoded.
  if (!(rate > 0) || !format) return S_OK;
  std::lock_guard lock(self->m_lockReader);
  if (self->m_decoder.Write(*format, rate, data, bytes) > 0) SetEvent(self->m_hData);
  return S_OK;
}

bool VxCaptureLTC::WaitData(LONGLONG maxWait) {
  if (maxWait < 0) return WaitForSingleObject(m_hData, INFINITE) == WAIT_OBJECT_0;
  LARGE_INTEGER due;
  // A negative due time is relative, in units of 100 ns.
  due.QuadPart = -maxWait;
  SetWaitableTimer(m_hTimer, &due, 0, nullptr, nullptr, FALSE);
  HANDLE handles[2] = {m_hData, m_hTimer};
  // The timeout only backs up the timer: a wait of 400000 arms the timer for 40 ms and the timeout
  // for 50. If both handles are set, the lower index wins, so data goes before the limit.
  return WaitForMultipleObjects(2, handles, FALSE, static_cast<DWORD>(maxWait / 10000 + 10)) == WAIT_OBJECT_0;
}

// Makes two rounds at most. The first reads or waits; the wait sets maxWait to 0, so the second
// reads or gives S_FALSE, as it does when a stop ended the wait.
HRESULT VxCaptureLTC::GetLTC(double rate, VX_TIMECODE* timecode, LONGLONG maxWait, INT* rest) {
  for (;;) {
    {
      std::lock_guard lock(m_lockReader);
      m_dblRate.store(rate);
      if (m_decoder.Read(timecode)) return S_OK;
      if (maxWait == 0 || m_bStopped) return S_FALSE;
      if (rest) *rest = 0;
      // Reset under the reader lock after the queue was found empty, so a block decoded from here
      // on sets the event again and ends the wait.
      ResetEvent(m_hData);
    }
    // Delivery goes on meanwhile: it takes the reader lock only to feed the decoder.
    if (!WaitData(maxWait)) return kTimeout;
    maxWait = 0;
  }
}
