/*
 * Feeds channel 0 of each incoming frame into a mono buffer and runs a Goertzel filter over
 * half-overlapping windows of it. The buffer persists between PutFrame calls, so windows can span
 * frames and leftover samples wait for the next call.
 */
#include "Audio/VxToneDetector.h"

#include <algorithm>
#include <cmath>

#include <ipps_resample.h>

#include "Base/VxLog.h"
#include "atlbase.h"

namespace {
constexpr const char* kSource = "Include\\Audio\\VxToneDetector";
constexpr INT kDetectChannel = 0;
constexpr INT kWindowMs = 50;
constexpr LONGLONG kWindow = 500000;  // 50 ms in 100-ns units
}  // namespace

HRESULT VxToneDetector::PutFrame(IUnknown* object, INT _nToneDetect, VxAverageCalc* average) {
  CComQIPtr<IQvFrame> frame(object);
  if (!frame) return E_NOINTERFACE;
  VX_TRACE_AT(kSource, 0, "VxToneDetector::PutFrame", u"_nToneDetect=%d, _nDetectCh=%d, _nBuffSize=%d", _nToneDetect,
              kDetectChannel, kWindowMs);
  if (_nToneDetect < 1 || _nToneDetect > 48000 || !average) return E_INVALIDARG;
  VX_AV_PROPS av{};
  LONG frameSamples = 0;
  frame->QvAVPropsGet(&av, &frameSamples);
  LONGLONG address = 0;
  LONG bytes = 0;
  if (FAILED(frame->QvAudioChannelGetBytes(kDetectChannel, &address, &bytes, FALSE)) || !address || bytes <= 0)
    return E_INVALIDARG;

  const VX_AUD_PROPS analysis{1, 48000, 16, 0};
  m_buffer.FormatSet(&analysis);
  // The bytes fetched hold one channel only, so the frame's format is passed on with its channel
  // count set to 1.
  VX_AUD_PROPS channel = av.audProps;
  channel.nChannels = 1;
  m_buffer.PutAudio(&channel, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), bytes, false, false);

  // At 48 kHz this is 48000 * 500000 / 10000000 = 2400 samples; the loop then needs 3600 and drops
  // 1200 a turn, so 4800 buffered samples give two windows and leave 2400.
  const LONG window = static_cast<LONG>(VxRound(static_cast<double>(av.audProps.nSamplesPerSec) * kWindow / VX_TIME_SECOND));
  VX_TRACE_AT(kSource, 0, "VxToneDetector::PutFrame", u"Samples have:%d, Need:%d", m_buffer.SamplesGet(), window);
  bool analysed = false;
  // A window is taken while a whole window and the half window of the next hop are buffered, so
  // that consecutive frames overlap by half a window.
  while (window > 0 && m_buffer.SamplesGet() >= window + window / 2) {
    Ipp16sc value{};
    SHORT magnitude = 0;
    const auto* samples = reinterpret_cast<const Ipp16s*>(m_buffer.ChannelPtr(0, 0));
    // Scale factor 15 divides the sum by 32768: a full-scale tone over 2400 samples gives about
    // 1200. The clamp matters as two parts of 32767 make 46339, too large for a SHORT. A failed
    // call adds 0.
    if (samples && ippsGoertz_16s_Sfs(samples, window, &value, static_cast<float>(_nToneDetect) / 48000.0f, 15) == 0)
      magnitude = static_cast<SHORT>(std::min<INT>(
          32767, static_cast<INT>(std::sqrt(static_cast<double>(value.re) * value.re +
                                            static_cast<double>(value.im) * value.im))));
    average->Add(magnitude);
    VX_TRACE_AT(kSource, 0, "VxToneDetector::PutFrame", u"Tone detected, dblMagnitude=%d", static_cast<INT>(magnitude));
    m_buffer.RemoveAudio(window / 2);
    analysed = true;
  }
  return analysed ? S_OK : S_FALSE;
}
