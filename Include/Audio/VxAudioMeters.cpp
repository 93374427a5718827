#include "Audio/VxAudioMeters.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <type_traits>

#include "Base/VxLog.h"

namespace {
constexpr const char* kSource = "Include\\Audio\\VxAudioBase";
constexpr double kFullScale16 = 32767.0;

// Half away from zero, as the gain's integer form.
long long RoundAway(double v) { return static_cast<long long>(v < 0 ? v - 0.5 : v + 0.5); }

Ipp16s Saturate16(double v) { return static_cast<Ipp16s>(std::clamp(v, -32768.0, 32767.0)); }

// Sum of squares: exact in 64-bit integers for 16-bit samples, double for floats.
double SumSquares(const Ipp16s* s, int n) {
  long long sum = 0;
  for (int i = 0; i < n; ++i) sum += static_cast<long long>(s[i]) * s[i];
  return static_cast<double>(sum);
}
double SumSquares(const Ipp32f* s, int n) {
  double sum = 0;
  for (int i = 0; i < n; ++i) sum += static_cast<double>(s[i]) * s[i];
  return sum;
}

template <typename T>
constexpr bool kIs16 = std::is_same_v<T, Ipp16s>;

// 10 x log10 of the mean square relative to a full-scale sine.
template <typename T>
float RmsDb(double sumSquares, int n) {
  const double c = kIs16<T> ? 2.0 / (n * kFullScale16 * kFullScale16) : 2.0 / n;
  return static_cast<float>(10.0 * std::log10(sumSquares * c));
}
}  // namespace

template <typename T>
void TIPPMeter<T>::Reset() {
  m_nFilterRate = 0;
  std::fill(std::begin(m_taps), std::end(m_taps), 0.0f);
}

template <typename T>
IppStatus TIPPMeter<T>::FilterBuild(int rate) {
  m_nFilterRate = 0;
  if (!VX_ASSERT_TEXT_AT(kSource, rate > 0, "res == 0")) return ippStsBadArgErr;
  // Windowed-sinc low-pass with a rectangular window, normalised to a sum of 1; at audio rates
  // the cut-off is so low that the taps come out practically equal.
  const double fc = 1.0 / (rate * 2.0 * std::numbers::pi * 0.3);
  double taps[5];
  double sum = 0;
  for (int k = 0; k < 5; ++k) {
    const double x = 2.0 * std::numbers::pi * fc * (k - 2);
    taps[k] = x == 0 ? 2.0 * fc : 2.0 * fc * std::sin(x) / x;
    sum += taps[k];
  }
  for (int k = 0; k < 5; ++k) m_taps[k] = static_cast<float>(taps[k] / sum);
  m_nFilterRate = rate;
  return ippStsNoErr;
}

template <typename T>
void TIPPMeter<T>::Filter(const T* s, int n, float* out) const {
  for (int i = 0; i < n; ++i) {
    float acc = 0;
    for (int k = 0; k < 5 && k <= i; ++k) acc += m_taps[k] * static_cast<float>(s[i - k]);
    out[i] = acc;
  }
}

template <typename T>
IppStatus TIPPMeter<T>::Measure(const void* samples, int n, int rate, float* rms, float* vu, float* peak) {
  if (!samples) return ippStsNullPtrErr;
  if (n <= 0) return ippStsSizeErr;
  const T* s = static_cast<const T*>(samples);
  if (rms) *rms = RmsDb<T>(SumSquares(s, n), n);
  if (!vu && !peak) return ippStsNoErr;
  if (rate != m_nFilterRate) {
    const IppStatus st = FilterBuild(rate);
    if (st != ippStsNoErr) return st;
  }
  std::vector<float> filtered(static_cast<size_t>(n));
  Filter(s, n, filtered.data());
  if (vu) *vu = RmsDb<T>(SumSquares(filtered.data(), n), n);
  if (peak) {
    double m = 0;
    if constexpr (kIs16<T>) {
      for (float v : filtered) m = std::max(m, std::fabs(static_cast<double>(v)));
      *peak = static_cast<float>(10.0 * std::log10(m / kFullScale16));
    } else {
      // The float peak counts in steps of 1/65536, saturated to 32-bit integers.
      for (float v : filtered) {
        const double q = std::clamp(std::nearbyint(static_cast<double>(v) * 65536.0), -2147483648.0, 2147483647.0);
        m = std::max(m, std::fabs(q));
      }
      *peak = static_cast<float>(10.0 * std::log10(m / 131072.0));
    }
  }
  return ippStsNoErr;
}

template <typename T>
IppStatus TIPPMeter<T>::ApplyGain(void* samples, int n, double* gain, double step) {
  if (!gain) return ippStsNoErr;
  if (*gain == 1.0 && step == 0.0) return ippStsNoErr;
  if (!samples) return ippStsNullPtrErr;
  if (n <= 0) return ippStsSizeErr;
  T* s = static_cast<T*>(samples);
  if (step == 0.0) {
    if constexpr (kIs16<T>) {
      // Constant multiply with scale factor 8: the gain in 1/256 steps.
      const long long g = std::clamp<long long>(RoundAway(*gain * 256.0), -32768, 32767);
      for (int i = 0; i < n; ++i) s[i] = Saturate16(std::nearbyint(static_cast<double>(s[i]) * g / 256.0));
    } else {
      const float g = static_cast<float>(*gain);
      for (int i = 0; i < n; ++i) s[i] *= g;
    }
    return ippStsNoErr;
  }
  for (int i = 0; i < n; ++i) {
    if constexpr (kIs16<T>) {
      const double g = Saturate16(RoundAway(*gain * 256.0 + i * step * 256.0));
      s[i] = Saturate16(std::nearbyint(static_cast<double>(s[i]) * g / 256.0));
    } else {
      s[i] *= static_cast<float>(*gain + i * step);
    }
  }
  *gain += n * step;
  return ippStsNoErr;
}

template <typename T>
IppStatus TIPPMeter<T>::GainAndMeasure(void* samples, int n, int rate, double* gain, double step, float* rms,
                                       float* vu, float* peak) {
  const IppStatus st = ApplyGain(samples, n, gain, step);
  if (st != ippStsNoErr) return st;
  return Measure(samples, n, rate, rms, vu, peak);
}

template class TIPPMeter<Ipp16s>;
template class TIPPMeter<Ipp32f>;

IPPMeterBase* VxMeterHolder::MeterGet(const VX_AUD_PROPS* format) {
  const bool isFloat = !format || format->nBitsPerSample != 16;
  if (m_pMeter && m_bFloat != isFloat) {
    delete m_pMeter;
    m_pMeter = nullptr;
  }
  if (!m_pMeter) {
    m_pMeter = isFloat ? static_cast<IPPMeterBase*>(new IPPMeter32f) : new IPPMeter16s;
    m_bFloat = isFloat;
  }
  return m_pMeter;
}

void VxMeterHolder::Measure(const VX_AUD_PROPS* format, const void* samples, int count, float* rms, float* vu,
                            float* peak) {
  if (!format) return;
  MeterGet(format)->Measure(samples, count, format->nSamplesPerSec, rms, vu, peak);
}
