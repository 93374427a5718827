#include "Audio/VxAudioMeters.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <type_traits>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "Base/VxLog.h"

namespace {
constexpr const char* kSource = "Include\\Audio\\VxAudioBase";
constexpr double kFullScale16 = 32767.0;

// Half away from zero, as the gain's integer form.
long long RoundAway(double v) { return static_cast<long long>(v < 0 ? v - 0.5 : v + 0.5); }

Ipp16s Saturate16(double v) { return static_cast<Ipp16s>(std::clamp(v, -32768.0, 32767.0)); }

// Sums of squares: exact in 64-bit integers for 16-bit samples, double in sample order for floats.
long long Square(Ipp16s v) { return static_cast<long long>(v) * v; }
double Square(Ipp32f v) { return static_cast<double>(v) * v; }
template <typename T>
using SquareSum = decltype(Square(T{}));
template <typename T>
double SumSquares(const T* s, int n) {
  SquareSum<T> sum = 0;
  for (int i = 0; i < n; ++i) sum += Square(s[i]);
  return static_cast<double>(sum);
}

#if defined(__SSE2__)
// Four samples as floats.
__m128 Load4(const Ipp32f* s) { return _mm_loadu_ps(s); }
__m128 Load4(const Ipp16s* s) {
  const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s));
  return _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16));
}
#endif

template <typename T>
constexpr bool kIs16 = std::is_same_v<T, Ipp16s>;

// 10 x log10 of the mean square relative to a full-scale sine.
template <typename T>
float RmsDb(double sumSquares, int n) {
  const double c = kIs16<T> ? 2.0 / (n * kFullScale16 * kFullScale16) : 2.0 / n;
  return static_cast<float>(10.0 * std::log10(sumSquares * c));
}

// The peak of the smoothed signal from its lowest and highest value (both start at 0): the
// largest magnitude, for floats in steps of 1/65536 saturated to 32-bit integers. Rounding and
// saturation keep the order of the values, so the extremes give the largest step of them all.
template <typename T>
float PeakDb(float low, float high) {
  if constexpr (kIs16<T>) {
    const double m = std::max(std::fabs(static_cast<double>(low)), std::fabs(static_cast<double>(high)));
    return static_cast<float>(10.0 * std::log10(m / kFullScale16));
  } else {
    const auto steps = [](float v) {
      return std::fabs(std::clamp(std::nearbyint(static_cast<double>(v) * 65536.0), -2147483648.0, 2147483647.0));
    };
    return static_cast<float>(10.0 * std::log10(std::max(steps(low), steps(high)) / 131072.0));
  }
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
  // The first samples lack the taps before the block; the rest take all five, summed in the
  // same order as one at a time (four at a time where the processor has SSE2).
  const int head = std::min(n, 4);
  for (int i = 0; i < head; ++i) {
    float acc = 0;
    for (int k = 0; k <= i; ++k) acc += m_taps[k] * static_cast<float>(s[i - k]);
    out[i] = acc;
  }
  int i = head;
#if defined(__SSE2__)
  const __m128 t0 = _mm_set1_ps(m_taps[0]), t1 = _mm_set1_ps(m_taps[1]), t2 = _mm_set1_ps(m_taps[2]);
  const __m128 t3 = _mm_set1_ps(m_taps[3]), t4 = _mm_set1_ps(m_taps[4]);
  for (; i + 4 <= n; i += 4) {
    __m128 acc = _mm_setzero_ps();
    acc = _mm_add_ps(acc, _mm_mul_ps(t0, Load4(s + i)));
    acc = _mm_add_ps(acc, _mm_mul_ps(t1, Load4(s + i - 1)));
    acc = _mm_add_ps(acc, _mm_mul_ps(t2, Load4(s + i - 2)));
    acc = _mm_add_ps(acc, _mm_mul_ps(t3, Load4(s + i - 3)));
    acc = _mm_add_ps(acc, _mm_mul_ps(t4, Load4(s + i - 4)));
    _mm_storeu_ps(out + i, acc);
  }
#endif
  for (; i < n; ++i) {
    float acc = 0;
    for (int k = 0; k < 5; ++k) acc += m_taps[k] * static_cast<float>(s[i - k]);
    out[i] = acc;
  }
}

template <typename T>
typename TIPPMeter<T>::Levels TIPPMeter<T>::LevelsOf(const T* s, int n) const {
  // Filtered a block at a time; the sums run in sample order, the extremes in any.
  constexpr int kBlock = 256;
  float filtered[kBlock + 4];
  Levels levels;
  SquareSum<T> squares = 0;
  for (int start = 0; start < n; start += kBlock) {
    const int count = std::min(kBlock, n - start);
    const float* smooth = filtered;
    if (start == 0) {
      Filter(s, count, filtered);
    } else {
      // The block's first outputs take their taps from the four samples before it.
      Filter(s + start - 4, count + 4, filtered);
      smooth = filtered + 4;
    }
    const T* raw = s + start;
    for (int i = 0; i < count; ++i) {
      squares += Square(raw[i]);
      const float v = smooth[i];
      levels.smoothSquares += static_cast<double>(v) * v;
      levels.high = v > levels.high ? v : levels.high;  // NaN leaves the extremes as they are
      levels.low = v < levels.low ? v : levels.low;
    }
  }
  levels.squares = static_cast<double>(squares);
  return levels;
}

template <typename T>
IppStatus TIPPMeter<T>::Measure(const void* samples, int n, int rate, float* rms, float* vu, float* peak) {
  if (!samples) return ippStsNullPtrErr;
  if (n <= 0) return ippStsSizeErr;
  const T* s = static_cast<const T*>(samples);
  if (!vu && !peak) {
    if (rms) *rms = RmsDb<T>(SumSquares(s, n), n);
    return ippStsNoErr;
  }
  if (rate != m_nFilterRate) {
    const IppStatus st = FilterBuild(rate);
    if (st != ippStsNoErr) {
      if (rms) *rms = RmsDb<T>(SumSquares(s, n), n);
      return st;
    }
  }
  const Levels levels = LevelsOf(s, n);
  if (rms) *rms = RmsDb<T>(levels.squares, n);
  if (vu) *vu = RmsDb<T>(levels.smoothSquares, n);
  if (peak) *peak = PeakDb<T>(levels.low, levels.high);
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
