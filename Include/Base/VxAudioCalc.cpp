#include "Base/VxAudioCalc.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "Base/VxLog.h"

namespace {

constexpr const char* kSource = "Include\\Base\\VxHelpers";
constexpr int kStatusNullPtr = -8;
constexpr int kStatusSize = -6;

bool FormatIsUsable(const VX_AUD_PROPS& p) {
  const LONG bits = p.nBitsPerSample;
  return p.nChannels >= 1 && p.nChannels <= 128 && p.nSamplesPerSec > 800 &&
         (bits == 16 || bits == 20 || bits == 24 || bits == 32 || bits == -32);
}

LONGLONG BlockOf(const VX_AUD_PROPS& p) {
  return static_cast<LONGLONG>(p.nChannels) * AudBytesPerSample(p.nBitsPerSample);
}

// The format of a conversion: null is a caller's fault, reported; an unusable one gives 0.
const VX_AUD_PROPS* Usable(const VX_AUD_PROPS* _pAudProps) {
  VX_ASSERT_AT(kSource, _pAudProps);
  return _pAudProps && FormatIsUsable(*_pAudProps) ? _pAudProps : nullptr;
}

}  // namespace

bool AudPropsIsValid(const VX_AUD_PROPS* props) {
  if (!props) return false;
  return props->nChannels < 0 || FormatIsUsable(*props);
}

bool AudPropsIsOff(const VX_AUD_PROPS* props) { return props && props->nChannels < 0; }

bool AudPropsIsSet(const VX_AUD_PROPS* props) {
  return props && (props->nChannels > 0 || props->nSamplesPerSec > 0 || props->nBitsPerSample != 0);
}

bool AudPropsIsSpecified(const VX_AUD_PROPS* props, bool strict) {
  if (strict) return props && props->nChannels >= 0 && FormatIsUsable(*props);
  return AudPropsIsSet(props);
}

LONG AudBytesPerSample(LONG bits, bool widen24) {
  const LONG magnitude = bits < 0 ? -bits : bits;
  const LONG bytes = (magnitude + 7) / 8;
  return widen24 && bytes == 3 ? 4 : bytes;
}

LONGLONG AudSamplesToBytes(const VX_AUD_PROPS* props, LONGLONG samples) {
  const VX_AUD_PROPS* p = Usable(props);
  return p ? samples * BlockOf(*p) : 0;
}

LONGLONG AudSamplesToTime(const VX_AUD_PROPS* props, LONGLONG samples) {
  const VX_AUD_PROPS* p = Usable(props);
  return p ? VxMulDivRound(samples, VX_TIME_SECOND, p->nSamplesPerSec) : 0;
}

double AudSamplesToTimeDbl(const VX_AUD_PROPS* props, LONGLONG samples) {
  const VX_AUD_PROPS* p = Usable(props);
  return p ? static_cast<double>(samples) * VX_TIME_SECOND / p->nSamplesPerSec : 0.0;
}

double AudSamplesToSeconds(const VX_AUD_PROPS* props, LONGLONG samples) {
  const VX_AUD_PROPS* p = Usable(props);
  return p ? static_cast<double>(samples) / p->nSamplesPerSec : 0.0;
}

LONGLONG AudTimeToSamples(const VX_AUD_PROPS* props, LONGLONG time) {
  const VX_AUD_PROPS* p = Usable(props);
  return p ? VxMulDivRound(p->nSamplesPerSec, time, VX_TIME_SECOND) : 0;
}

LONGLONG AudTimeToBytes(const VX_AUD_PROPS* props, LONGLONG time) {
  const VX_AUD_PROPS* p = Usable(props);
  return p ? VxMulDivRound(p->nSamplesPerSec, time, VX_TIME_SECOND) * BlockOf(*p) : 0;
}

LONG AudBytesToBlocks(const VX_AUD_PROPS* props, LONG _cbAudio) {
  const VX_AUD_PROPS* p = Usable(props);
  if (!props) return 0;
  const LONGLONG nBlock = BlockOf(*props);
  VX_ASSERT_AT(kSource, nBlock > 0 && _cbAudio % nBlock == 0);
  return p ? static_cast<LONG>(_cbAudio / nBlock) : 0;
}

LONGLONG AudBytesToTime(const VX_AUD_PROPS* props, LONGLONG _llBytes) {
  const VX_AUD_PROPS* p = Usable(props);
  if (!props) return 0;
  const LONGLONG nBlock = BlockOf(*props);
  VX_ASSERT_AT(kSource, nBlock > 0 && _llBytes % nBlock == 0);
  return p ? VxMulDivRound(_llBytes, VX_TIME_SECOND, nBlock * p->nSamplesPerSec) : 0;
}

VX_AUD_PROPS AudPropsFromWaveFormat(const WAVEFORMATEX* format) {
  VX_AUD_PROPS props{};
  if (!format) return props;
  props.nChannels = format->nChannels;
  props.nSamplesPerSec = static_cast<LONG>(format->nSamplesPerSec);
  props.nBitsPerSample = format->wBitsPerSample;
  constexpr WORD kExtensibleExtra = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
  bool isFloat = false;
  if (format->cbSize < kExtensibleExtra)
    isFloat = format->wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
  else
    isFloat = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(format)->SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
  if (isFloat) props.nBitsPerSample = -props.nBitsPerSample;
  return props;
}

VX_AUD_PROPS AudPropsComplete(const VX_AUD_PROPS* requested, const VX_AUD_PROPS* source) {
  if (!requested) return source ? *source : VX_AUD_PROPS{};
  if (!source || !FormatIsUsable(*source) || requested->nChannels < 0) return *requested;
  VX_AUD_PROPS out = *requested;
  if (out.nChannels == 0) out.nChannels = source->nChannels;
  if (out.nSamplesPerSec <= 0) out.nSamplesPerSec = source->nSamplesPerSec;
  if (out.nBitsPerSample == 0) out.nBitsPerSample = source->nBitsPerSample;
  if (out.nChannels == source->nChannels && requested->nTrackSplitBits == 0)
    out.nTrackSplitBits = source->nTrackSplitBits;
  return out;
}

// ---- sample layout ----

namespace {

template <class T>
int Interleave(const T* const* planes, int channels, int samples, T* buffer) {
  if (!planes || !buffer) return kStatusNullPtr;
  if (channels < 1 || samples < 1) return kStatusSize;
  for (int c = 0; c < channels; ++c)
    if (!planes[c]) return kStatusNullPtr;
  for (int c = 0; c < channels; ++c) {
    const T* src = planes[c];
    T* dst = buffer + c;
    for (int i = 0; i < samples; ++i, dst += channels) *dst = src[i];
  }
  return 0;
}

template <class T>
int Deinterleave(const T* buffer, int channels, int samples, T** planes) {
  if (!planes || !buffer) return kStatusNullPtr;
  if (channels < 1 || samples < 1) return kStatusSize;
  for (int c = 0; c < channels; ++c)
    if (!planes[c]) return kStatusNullPtr;
  for (int c = 0; c < channels; ++c) {
    const T* src = buffer + c;
    T* dst = planes[c];
    for (int i = 0; i < samples; ++i, src += channels) dst[i] = *src;
  }
  return 0;
}

}  // namespace

int AudInterleave32f(const float* const* planes, int channels, int samples, float* buffer) {
  return Interleave(planes, channels, samples, buffer);
}
int AudInterleave16s(const SHORT* const* planes, int channels, int samples, SHORT* buffer) {
  return Interleave(planes, channels, samples, buffer);
}
int AudJoinScaled32f24s(const float* const* planes, int channels, int samples, BYTE* buffer) {
  if (!planes || !buffer) return -8;
  if (channels <= 0 || samples <= 0) return -6;
  for (int c = 0; c < channels; ++c)
    if (!planes[c]) return -8;
  for (int i = 0; i < samples; ++i)
    for (int c = 0; c < channels; ++c, buffer += 3) {
      const double scaled = std::nearbyint(static_cast<double>(planes[c][i]) * 8388608.0);
      const int32_t v = static_cast<int32_t>(std::clamp(scaled, -8388608.0, 8388607.0));
      buffer[0] = static_cast<BYTE>(v);
      buffer[1] = static_cast<BYTE>(v >> 8);
      buffer[2] = static_cast<BYTE>(v >> 16);
    }
  return 0;
}
int AudDeinterleave32f(const float* buffer, int channels, int samples, float** planes) {
  return Deinterleave(buffer, channels, samples, planes);
}
int AudDeinterleave16s(const SHORT* buffer, int channels, int samples, SHORT** planes) {
  return Deinterleave(buffer, channels, samples, planes);
}

// ---- VxAudioCalc ----

LONG VxAudioCalc::BytesForDuration(const VX_AUD_PROPS* _pAudProps, double duration, LONG* samples, bool reset) {
  if (reset) m_dblRemainder = 0;
  VX_ASSERT_AT(kSource, _pAudProps);
  const LONGLONG rate = _pAudProps ? _pAudProps->nSamplesPerSec : 0;
  if (rate <= 0) {
    if (samples) *samples = 0;
    return 0;
  }
  const double x = duration + m_dblRemainder;
  const LONGLONG t = VxTrunc(x);
  // Whole seconds first, so that long durations do not overflow.
  LONGLONG count = rate * (t / VX_TIME_SECOND) + (rate * (t % VX_TIME_SECOND)) / VX_TIME_SECOND;
  count = std::clamp<LONGLONG>(count, INT_MIN, INT_MAX);
  m_dblRemainder = x - static_cast<double>(count) * VX_TIME_SECOND / static_cast<double>(rate);
  if (samples) *samples = static_cast<LONG>(count);
  if (!FormatIsUsable(*_pAudProps)) return 0;
  return static_cast<LONG>(std::clamp<LONGLONG>(count * BlockOf(*_pAudProps), INT_MIN, INT_MAX));
}

LONG VxAudioCalc::BytesForFrame(const VX_AUD_PROPS* props, const VX_TIME* time, LONG* samples) {
  if (!time) {
    if (samples) *samples = 0;
    return 0;
  }
  const LONGLONG start = time->rtStartTime;
  constexpr LONGLONG kMaxGap = 100000;  // 10 ms
  const bool restart = (time->eFFlags & eQvF_Break) || m_llLastEnd == VX_TIME_NONE || start < m_llLastEnd ||
                       static_cast<__int128>(start) > static_cast<__int128>(m_llLastEnd) + kMaxGap;
  if (restart) m_llLastEnd = VX_TIME_NONE;
  const LONGLONG from = restart ? start : m_llLastEnd;
  __int128 end = time->rtEndTime;
  if (end <= static_cast<__int128>(start) + VX_TIME_MS) end = static_cast<__int128>(start) + 333667;  // 29.97 fps
  const LONGLONG endTime = end > VX_TIME_INFINITE ? VX_TIME_INFINITE : static_cast<LONGLONG>(end);
  m_llLastEnd = m_llLastEnd == VX_TIME_NONE ? endTime : std::max(endTime, m_llLastEnd);
  const double duration = std::max(static_cast<double>(endTime) - static_cast<double>(from), 0.0);
  return BytesForDuration(props, duration, samples, false);
}

LONG VxAudioCalc::BytesForRate(const VX_AUD_PROPS* props, double rate, LONG* samples, bool reset) {
  if (rate == 0) {
    if (samples) *samples = 0;
    return 0;
  }
  // The exact standard duration when the rate is one of the standard ones; the sign of a rate
  // only tells the direction of play.
  const double duration = FrameDurationNormalize(0, static_cast<double>(VxRound(VX_TIME_SECOND / std::fabs(rate))));
  return BytesForDuration(props, duration, samples, reset);
}
