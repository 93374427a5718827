// Fixed-ratio polyphase resampling and the single-bin Goertzel transform of the signal library.
// The state is a header followed by the taps of every phase, computed once in double precision.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <vector>

#include "ipps_resample.h"

namespace {

constexpr uint32_t kStateMagic = 0x53505052;  // "RPPS"
constexpr int32_t kMaxPhases = 1 << 20;

struct PolyphaseState {
  uint32_t magic;
  int32_t inRate;   // reduced
  int32_t outRate;  // reduced: the number of phases
  int32_t taps;
  int32_t before;  // taps before floor(t)
  int32_t reserved;
  // followed by outRate x taps floats
  float* Taps() { return reinterpret_cast<float*>(this + 1); }
  const float* Taps() const { return reinterpret_cast<const float*>(this + 1); }
};
static_assert(sizeof(PolyphaseState) % 8 == 0);

IppStatus Reduce(int32_t inRate, int32_t outRate, int32_t len, int32_t* in, int32_t* out) {
  if (inRate <= 0 || outRate <= 0 || len < 1) return ippStsBadArgErr;
  const int32_t g = std::gcd(inRate, outRate);
  *in = inRate / g;
  *out = outRate / g;
  if (*out > kMaxPhases) return ippStsBadArgErr;
  return ippStsNoErr;
}

IppStatus GetSize(int32_t inRate, int32_t outRate, int32_t len, int32_t* pSize, int32_t* pLen, int32_t* pHeight) {
  if (!pSize || !pLen || !pHeight) return ippStsNullPtrErr;
  int32_t in = 0, out = 0;
  const IppStatus status = Reduce(inRate, outRate, len, &in, &out);
  if (status != ippStsNoErr) return status;
  const int64_t bytes = static_cast<int64_t>(sizeof(PolyphaseState)) + static_cast<int64_t>(out) * len * 4;
  if (bytes > 0x7FFFFFFF) return ippStsBadArgErr;
  *pSize = static_cast<int32_t>(bytes);
  *pLen = len;
  *pHeight = out;
  return ippStsNoErr;
}

// Modified Bessel function of the first kind, order 0 (power series).
double BesselI0(double x) {
  double sum = 1, term = 1;
  const double q = x * x / 4;
  for (int k = 1; k < 200; ++k) {
    term *= q / (static_cast<double>(k) * k);
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

IppStatus Init(int32_t inRate, int32_t outRate, int32_t len, Ipp32f rollf, Ipp32f alpha, void* spec) {
  if (!spec) return ippStsNullPtrErr;
  int32_t in = 0, out = 0;
  IppStatus status = Reduce(inRate, outRate, len, &in, &out);
  if (status != ippStsNoErr) return status;
  if (!(rollf > 0 && rollf <= 1) || !(alpha >= 0)) return ippStsBadArgErr;
  auto* state = static_cast<PolyphaseState*>(spec);
  state->magic = kStateMagic;
  state->inRate = in;
  state->outRate = out;
  state->taps = len;
  state->before = (len - 1) / 2;  // 30 of 62: the taps run from floor(t) - 30 to floor(t) + 31
  state->reserved = 0;
  const double cutoff = rollf * std::min(1.0, static_cast<double>(out) / in);  // of the input's Nyquist
  const double half = len / 2.0;
  const double i0Alpha = BesselI0(alpha);
  std::vector<double> values(static_cast<size_t>(len));
  for (int32_t p = 0; p < out; ++p) {
    const double frac = static_cast<double>(p) / out;
    double sum = 0;
    for (int32_t k = 0; k < len; ++k) {
      const double x = k - state->before - frac;  // input position relative to t
      double h = 0;
      if (std::fabs(x) <= half) {
        const double arg = std::numbers::pi * cutoff * x;
        const double sinc = x == 0 ? 1.0 : std::sin(arg) / arg;
        const double r = x / half;
        h = cutoff * sinc * BesselI0(alpha * std::sqrt(std::max(0.0, 1 - r * r))) / i0Alpha;
      }
      values[static_cast<size_t>(k)] = h;
      sum += h;
    }
    // Unity gain at DC for every phase, so that no phase ripples a constant signal.
    float* taps = state->Taps() + static_cast<size_t>(p) * len;
    for (int32_t k = 0; k < len; ++k)
      taps[k] = static_cast<float>(sum != 0 ? values[static_cast<size_t>(k)] / sum : values[static_cast<size_t>(k)]);
  }
  return ippStsNoErr;
}

template <class T>
IppStatus Run(const T* pSrc, int32_t len, T* pDst, Ipp32f norm, Ipp64f* pTime, int32_t* pOutlen, const void* spec) {
  if (!pSrc || !pDst || !pTime || !pOutlen || !spec) return ippStsNullPtrErr;
  const auto* state = static_cast<const PolyphaseState*>(spec);
  if (state->magic != kStateMagic) return ippStsContextMatchErr;
  if (len < 0) return ippStsSizeErr;
  // Positions are kept as a whole input sample and a phase (a count of 1/out steps), so that
  // they are exact: a block boundary never adds or loses an output through rounding. The position
  // given is taken at the nearest phase.
  int64_t whole = static_cast<int64_t>(std::floor(*pTime));
  int64_t phase = std::llround((*pTime - static_cast<double>(whole)) * state->outRate);
  if (phase >= state->outRate) {
    phase -= state->outRate;
    ++whole;
  }
  const int64_t end = static_cast<int64_t>(std::floor(*pTime)) + len;  // input from floor(t), len samples
  int32_t produced = 0;
  while (whole < end) {
    const int64_t first = whole - state->before;
    const float* taps = state->Taps() + static_cast<size_t>(phase) * state->taps;
    double acc = 0;
    int32_t k = 0;
    while (k < state->taps && first + k < 0) ++k;  // positions before the block read as 0
    for (; k < state->taps; ++k) acc += static_cast<double>(taps[k]) * pSrc[first + k];
    acc *= norm;
    if constexpr (sizeof(T) == 2) {
      const double r = std::nearbyint(acc);
      pDst[produced] = static_cast<T>(r > 32767 ? 32767 : r < -32768 ? -32768 : r);
    } else {
      pDst[produced] = static_cast<T>(acc);
    }
    ++produced;
    phase += state->inRate;
    whole += phase / state->outRate;
    phase %= state->outRate;
  }
  const double t = static_cast<double>(whole) + static_cast<double>(phase) / state->outRate;
  *pTime = t;
  *pOutlen = produced;
  return ippStsNoErr;
}

}  // namespace

extern "C" {

IppStatus ippsResamplePolyphaseFixedGetSize_16s(int32_t inRate, int32_t outRate, int32_t len, int32_t* pSize,
                                                int32_t* pLen, int32_t* pHeight, IppHintAlgorithm) {
  return GetSize(inRate, outRate, len, pSize, pLen, pHeight);
}
IppStatus ippsResamplePolyphaseFixedGetSize_32f(int32_t inRate, int32_t outRate, int32_t len, int32_t* pSize,
                                                int32_t* pLen, int32_t* pHeight, IppHintAlgorithm) {
  return GetSize(inRate, outRate, len, pSize, pLen, pHeight);
}
IppStatus ippsResamplePolyphaseFixedInit_16s(int32_t inRate, int32_t outRate, int32_t len, Ipp32f rollf,
                                             Ipp32f alpha, IppsResamplingPolyphaseFixed_16s* pSpec,
                                             IppHintAlgorithm) {
  return Init(inRate, outRate, len, rollf, alpha, pSpec);
}
IppStatus ippsResamplePolyphaseFixedInit_32f(int32_t inRate, int32_t outRate, int32_t len, Ipp32f rollf,
                                             Ipp32f alpha, IppsResamplingPolyphaseFixed_32f* pSpec,
                                             IppHintAlgorithm) {
  return Init(inRate, outRate, len, rollf, alpha, pSpec);
}
IppStatus ippsResamplePolyphaseFixed_16s(const Ipp16s* pSrc, int32_t len, Ipp16s* pDst, Ipp32f norm, Ipp64f* pTime,
                                         int32_t* pOutlen, const IppsResamplingPolyphaseFixed_16s* pSpec) {
  return Run(pSrc, len, pDst, norm, pTime, pOutlen, pSpec);
}
IppStatus ippsResamplePolyphaseFixed_32f(const Ipp32f* pSrc, int32_t len, Ipp32f* pDst, Ipp32f norm, Ipp64f* pTime,
                                         int32_t* pOutlen, const IppsResamplingPolyphaseFixed_32f* pSpec) {
  return Run(pSrc, len, pDst, norm, pTime, pOutlen, pSpec);
}

IppStatus ippsGoertz_16s_Sfs(const Ipp16s* pSrc, int32_t len, Ipp16sc* pVal, Ipp32f rFreq, int32_t scaleFactor) {
  if (!pSrc || !pVal) return ippStsNullPtrErr;
  if (len < 1) return ippStsSizeErr;
  if (!(rFreq >= 0 && rFreq < 1)) return ippStsRelFreqErr;
  const double w = 2 * std::numbers::pi * static_cast<double>(rFreq);
  double re = 0, im = 0;
  for (int32_t n = 0; n < len; ++n) {
    re += pSrc[n] * std::cos(w * n);
    im -= pSrc[n] * std::sin(w * n);
  }
  const double scale = std::ldexp(1.0, -scaleFactor);
  auto sat = [](double x) {
    const double r = std::nearbyint(x);
    return static_cast<Ipp16s>(r > 32767 ? 32767 : r < -32768 ? -32768 : r);
  };
  pVal->re = sat(re * scale);
  pVal->im = sat(im * scale);
  return ippStsNoErr;
}
}
