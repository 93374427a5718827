// Fixed-ratio polyphase resampling and the single-bin Goertzel transform of the signal library.
// The state is a header followed by the taps of every phase, computed once in double precision and
// kept as floats, each phase's row padded with zero taps to a multiple of 8 for the vector code.
//
// The scalar code is the reference: a double sum of the products in tap order. The vector code
// (AVX2 with FMA, else SSE2, chosen at start-up) sums in float. A float output stays within the
// float sum's error of the reference; a 16-bit output equals the reference's: when the float sum
// lies too close to a rounding boundary for its error bound to decide the rounding, the output is
// summed again in double, and when even that cannot decide, the reference sum is taken.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <numbers>
#include <numeric>
#include <vector>

#include "ipps_resample.h"
#include "resample_kernels.h"

namespace {

using corvane::ipp::DotKernel;
using corvane::ipp::DotRun;
using corvane::ipp::eResampleCode;

constexpr uint32_t kStateMagic = 0x53505052;  // "RPPS"
constexpr int32_t kMaxPhases = 1 << 20;
constexpr int32_t kRowAlign = 8;
constexpr int32_t kChunk = 1024;  // outputs per vector pass: their input stays in the first-level cache

struct PolyphaseState {
  uint32_t magic;
  int32_t inRate;   // reduced
  int32_t outRate;  // reduced: the number of phases
  int32_t taps;
  int32_t before;  // taps before floor(t)
  int32_t stride;  // floats per phase row: taps rounded up to kRowAlign
  double l1;       // the largest sum of tap magnitudes of a phase
  // followed by outRate rows of stride floats
  float* Rows() { return reinterpret_cast<float*>(this + 1); }
  const float* Rows() const { return reinterpret_cast<const float*>(this + 1); }
  const float* Row(int64_t phase) const { return Rows() + static_cast<size_t>(phase) * static_cast<size_t>(stride); }
};
static_assert(sizeof(PolyphaseState) == 32);

int32_t Stride(int32_t len) { return (len + kRowAlign - 1) / kRowAlign * kRowAlign; }

// ---- the code in use ----

const DotKernel* KernelOf(eResampleCode code) {
  switch (code) {
    case eResampleCode::Avx2: return corvane::ipp::Avx2Kernel();
    case eResampleCode::Sse2: return corvane::ipp::Sse2Kernel();
    case eResampleCode::Scalar: break;
  }
  return nullptr;
}

bool Supported(eResampleCode code) {
  if (code == eResampleCode::Scalar) return true;
  if (!KernelOf(code)) return false;
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  if (code == eResampleCode::Avx2) return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return __builtin_cpu_supports("sse2");
#else
  return false;
#endif
}

eResampleCode Best() {
  for (eResampleCode code : {eResampleCode::Avx2, eResampleCode::Sse2})
    if (Supported(code)) return code;
  return eResampleCode::Scalar;
}

std::atomic<eResampleCode> g_code{Best()};

// ---- positions ----

// A read position as a whole input sample and a phase (a count of 1/out steps), so that positions
// are exact: a block boundary never adds or loses an output through rounding.
struct Position {
  int64_t whole;
  int64_t phase;
};

// The position given is taken at the nearest phase.
Position PositionOf(double time, int32_t phases) {
  Position p{static_cast<int64_t>(std::floor(time)), 0};
  p.phase = std::llround((time - static_cast<double>(p.whole)) * phases);
  if (p.phase >= phases) {
    p.phase -= phases;
    ++p.whole;
  }
  return p;
}

double TimeOf(const Position& p, int32_t phases) {
  return static_cast<double>(p.whole) + static_cast<double>(p.phase) / phases;
}

// ---- set-up ----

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
  if (len > 0x7FFFFFFF - kRowAlign) return ippStsBadArgErr;
  const int64_t bytes =
      static_cast<int64_t>(sizeof(PolyphaseState)) + static_cast<int64_t>(out) * Stride(len) * 4;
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
  state->stride = Stride(len);
  state->l1 = 0;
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
    float* row = state->Rows() + static_cast<size_t>(p) * static_cast<size_t>(state->stride);
    double l1 = 0;
    for (int32_t k = 0; k < len; ++k) {
      row[k] = static_cast<float>(sum != 0 ? values[static_cast<size_t>(k)] / sum : values[static_cast<size_t>(k)]);
      l1 += std::fabs(static_cast<double>(row[k]));
    }
    std::fill(row + len, row + state->stride, 0.0f);
    state->l1 = std::max(state->l1, l1 * (1 + 1e-12));  // rounded up: it bounds errors
  }
  return ippStsNoErr;
}

template <class T>
IppStatus Check(const T* pSrc, int32_t len, T* pDst, Ipp64f* pTime, int32_t* pOutlen, const void* spec) {
  if (!pSrc || !pDst || !pTime || !pOutlen || !spec) return ippStsNullPtrErr;
  if (static_cast<const PolyphaseState*>(spec)->magic != kStateMagic) return ippStsContextMatchErr;
  if (len < 0) return ippStsSizeErr;
  return ippStsNoErr;
}

// ---- the reference ----

// The sum of one output in tap order; positions before the block read as 0.
template <class T>
double ReferenceSum(const T* pSrc, int64_t first, const float* taps, int32_t count) {
  double acc = 0;
  int32_t k = 0;
  while (k < count && first + k < 0) ++k;
  for (; k < count; ++k) acc += static_cast<double>(taps[k]) * pSrc[first + k];
  return acc;
}

Ipp16s Saturate(double rounded) {
  return static_cast<Ipp16s>(rounded > 32767 ? 32767 : rounded < -32768 ? -32768 : rounded);
}

template <class T>
IppStatus RunScalar(const T* pSrc, int32_t len, T* pDst, Ipp32f norm, Ipp64f* pTime, int32_t* pOutlen,
                    const PolyphaseState& state) {
  Position pos = PositionOf(*pTime, state.outRate);
  const int64_t end = static_cast<int64_t>(std::floor(*pTime)) + len;  // input from floor(t), len samples
  int32_t produced = 0;
  while (pos.whole < end) {
    double acc = ReferenceSum(pSrc, pos.whole - state.before, state.Row(pos.phase), state.taps);
    acc *= norm;
    if constexpr (sizeof(T) == 2)
      pDst[produced] = Saturate(std::nearbyint(acc));
    else
      pDst[produced] = static_cast<T>(acc);
    ++produced;
    pos.phase += state.inRate;
    pos.whole += pos.phase / state.outRate;
    pos.phase %= state.outRate;
  }
  *pTime = TimeOf(pos, state.outRate);
  *pOutlen = produced;
  return ippStsNoErr;
}

// ---- the vector code ----

// The outputs whose position lies below `end`.
int64_t OutputCount(const Position& pos, int64_t end, const PolyphaseState& state) {
  const int64_t from = pos.whole * state.outRate + pos.phase;  // in 1/out steps
  const int64_t limit = end * state.outRate;
  return from < limit ? (limit - from + state.inRate - 1) / state.inRate : 0;
}

// The input samples [from, to) as floats; positions before the block, and those past `readEnd`
// that only the zero taps of a row reach, are 0. Returns the largest magnitude of 16-bit input.
template <class T>
int32_t Gather(const T* pSrc, int64_t from, int64_t to, int64_t readEnd, float* x, const DotKernel& kernel) {
  const int64_t lo = std::max<int64_t>(from, 0), hi = std::min(to, readEnd);
  std::fill(x, x + (lo - from), 0.0f);
  std::fill(x + (hi - from), x + (to - from), 0.0f);
  if (hi <= lo) return 0;
  if constexpr (sizeof(T) == 2) return kernel.widen(pSrc + lo, static_cast<int32_t>(hi - lo), x + (lo - from));
  std::memcpy(x + (lo - from), pSrc + lo, static_cast<size_t>(hi - lo) * sizeof(float));
  return 0;
}

// Rounds the float sums of a chunk of 16-bit outputs as the reference would: an output whose
// float error bound reaches a rounding boundary (a half) is summed again in double, and when that
// bound reaches it too, the reference sum decides. `base` is the first output's position in 1/out
// steps.
void Round16(const float* sums, int32_t n, int64_t base, int64_t from, const float* x, const Ipp16s* pSrc,
             Ipp16s* pDst, double norm, int32_t maxAbs, const PolyphaseState& state, const DotKernel& kernel) {
  constexpr double kFloatUnit = 1.0 / (1 << 24), kDoubleUnit = kFloatUnit / (1 << 29);
  // The sum of the products' magnitudes, scaled by the norm, bounds every error below.
  const double magnitude = state.l1 * maxAbs * std::fabs(norm);
  // The reference's own rounding (its additions and the scaling) and the scaling of ours.
  const double common = (state.taps + 4) * kDoubleUnit * magnitude;
  const double floatGuard = (kernel.floatDepth(state.stride) + 1) * kFloatUnit * magnitude + common;
  const double doubleGuard = (kernel.doubleDepth(state.stride) + 1) * kDoubleUnit * magnitude + common;
  int32_t suspects[kChunk + 4];  // the vector code may write a few entries past its count
  int32_t count = n;
  if (floatGuard < 0.25)
    count = kernel.round16(sums, n, norm, floatGuard, pDst, suspects);
  else
    std::iota(suspects, suspects + n, 0);  // a gain this large leaves the float sums nothing to decide
  for (int32_t i = 0; i < count; ++i) {
    const int32_t j = suspects[i];
    const int64_t at = base + static_cast<int64_t>(j) * state.inRate;
    const int64_t first = at / state.outRate - state.before;
    const float* row = state.Row(at % state.outRate);
    double v = kernel.dotDouble(x + (first - from), row, state.stride, state.taps) * norm;
    double r = std::nearbyint(v);
    if (0.5 - std::fabs(v - r) <= doubleGuard) r = std::nearbyint(ReferenceSum(pSrc, first, row, state.taps) * norm);
    pDst[j] = Saturate(r);
  }
}

template <class T>
IppStatus RunVector(const T* pSrc, int32_t len, T* pDst, Ipp32f norm, Ipp64f* pTime, int32_t* pOutlen,
                    const PolyphaseState& state, const DotKernel& kernel) {
  Position pos = PositionOf(*pTime, state.outRate);
  const int64_t end = static_cast<int64_t>(std::floor(*pTime)) + len;
  const int64_t total = OutputCount(pos, end, state);
  if (total > 0x7FFFFFFF) return ippStsSizeErr;
  thread_local std::vector<float> scratch;
  float sums[kChunk];
  const double normD = norm;
  for (int64_t done = 0; done < total;) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(kChunk, total - done));
    const int64_t next = pos.whole * state.outRate + pos.phase + static_cast<int64_t>(n) * state.inRate;
    const int64_t lastWhole = (next - state.inRate) / state.outRate;
    // From the first output's first tap to the end of the last output's row.
    const int64_t from = pos.whole - state.before;
    const int64_t to = lastWhole - state.before + state.stride;
    if (scratch.size() < static_cast<size_t>(to - from)) scratch.resize(static_cast<size_t>(to - from));
    float* x = scratch.data();
    const int32_t maxAbs = Gather(pSrc, from, to, lastWhole - state.before + state.taps, x, kernel);
    const DotRun run{x, state.Rows(), state.stride, state.taps, state.outRate, static_cast<int32_t>(pos.phase),
                     state.inRate / state.outRate, state.inRate % state.outRate, n};
    kernel.dotFloat(run, sums);
    if constexpr (sizeof(T) == 2) {
      Round16(sums, n, next - static_cast<int64_t>(n) * state.inRate, from, x, pSrc, pDst + done, normD, maxAbs,
              state, kernel);
    } else {
      kernel.scale32f(sums, n, normD, pDst + done);
    }
    pos = {next / state.outRate, next % state.outRate};
    done += n;
  }
  *pTime = TimeOf(pos, state.outRate);
  *pOutlen = static_cast<int32_t>(total);
  return ippStsNoErr;
}

template <class T>
IppStatus Run(const T* pSrc, int32_t len, T* pDst, Ipp32f norm, Ipp64f* pTime, int32_t* pOutlen, const void* spec) {
  const IppStatus status = Check(pSrc, len, pDst, pTime, pOutlen, spec);
  if (status != ippStsNoErr) return status;
  const auto& state = *static_cast<const PolyphaseState*>(spec);
  const DotKernel* kernel = KernelOf(g_code.load(std::memory_order_relaxed));
  return kernel ? RunVector(pSrc, len, pDst, norm, pTime, pOutlen, state, *kernel)
                : RunScalar(pSrc, len, pDst, norm, pTime, pOutlen, state);
}

}  // namespace

namespace corvane::ipp {

eResampleCode ResampleCodeGet() { return g_code.load(); }

bool ResampleCodeSet(eResampleCode code) {
  if (!Supported(code)) return false;
  g_code.store(code);
  return true;
}

}  // namespace corvane::ipp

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
