// The vector resampling code against the scalar reference: 16-bit outputs equal sample for sample,
// float outputs within 1e-6, the same counts and times, and nothing read past a row's taps.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <ipp.h>
#include <ipps_resample.h>

namespace {

using corvane::ipp::eResampleCode;

// Restores the code in use when a test ends.
struct CodeGuard {
  eResampleCode saved = corvane::ipp::ResampleCodeGet();
  ~CodeGuard() { corvane::ipp::ResampleCodeSet(saved); }
};

std::vector<eResampleCode> VectorCodes() {
  std::vector<eResampleCode> codes;
  CodeGuard guard;
  for (eResampleCode c : {eResampleCode::Sse2, eResampleCode::Avx2})
    if (corvane::ipp::ResampleCodeSet(c)) codes.push_back(c);
  return codes;
}

const char* Name(eResampleCode c) { return c == eResampleCode::Avx2 ? "AVX2" : "SSE2"; }

template <class T>
struct Result {
  std::vector<T> out;
  double time;
  int32_t produced;
};

// One call with the given code; the input carries the filter's reach (31 samples) past `len`.
template <class T>
Result<T> Resample(eResampleCode code, int32_t in, int32_t out, const std::vector<T>& src, int32_t len, double time,
              float norm) {
  EXPECT_TRUE(corvane::ipp::ResampleCodeSet(code));
  int32_t size = 0, taps = 0, phases = 0;
  EXPECT_EQ(ippsResamplePolyphaseFixedGetSize_32f(in, out, 62, &size, &taps, &phases, ippAlgHintAccurate), 0);
  Ipp8u* spec = ippsMalloc_8u(size);
  Result<T> r{std::vector<T>(static_cast<size_t>(len) * out / in + 64), time, -1};
  if constexpr (sizeof(T) == 2) {
    auto* s = reinterpret_cast<IppsResamplingPolyphaseFixed_16s*>(spec);
    EXPECT_EQ(ippsResamplePolyphaseFixedInit_16s(in, out, 62, 0.95f, 9.0f, s, ippAlgHintAccurate), 0);
    EXPECT_EQ(ippsResamplePolyphaseFixed_16s(src.data(), len, r.out.data(), norm, &r.time, &r.produced, s), 0);
  } else {
    auto* s = reinterpret_cast<IppsResamplingPolyphaseFixed_32f*>(spec);
    EXPECT_EQ(ippsResamplePolyphaseFixedInit_32f(in, out, 62, 0.95f, 9.0f, s, ippAlgHintAccurate), 0);
    EXPECT_EQ(ippsResamplePolyphaseFixed_32f(src.data(), len, r.out.data(), norm, &r.time, &r.produced, s), 0);
  }
  ippsFree(spec);
  r.out.resize(static_cast<size_t>(std::max(r.produced, 0)));
  return r;
}

struct Rates {
  int32_t in, out;
};
constexpr Rates kRates[] = {{48000, 44100}, {44100, 48000}, {48000, 32000}, {8000, 48000}, {96000, 44100}};

// Full-scale white noise with both extremes, a square wave that the filter's overshoot saturates,
// a quiet sine with a rare spike (which bounds the error of every output near it) and silence.
std::vector<std::vector<Ipp16s>> Signals16(size_t n) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> full(-32768, 32767);
  std::vector<std::vector<Ipp16s>> signals(4, std::vector<Ipp16s>(n));
  for (size_t i = 0; i < n; ++i) {
    signals[0][i] = static_cast<Ipp16s>(i % 97 == 0 ? -32768 : i % 89 == 0 ? 32767 : full(random));
    signals[1][i] = static_cast<Ipp16s>((i / 37) % 2 ? 32767 : -32768);
    signals[2][i] = static_cast<Ipp16s>(
        i % 1500 == 700 ? 8000 : std::lround(300 * std::sin(2 * std::numbers::pi * 440 * i / 48000.0)));
  }
  return signals;
}

TEST(IppResampleVector, SixteenBitOutputEqualsTheScalarCodeSampleForSample) {
  CodeGuard guard;
  const auto signals = Signals16(6000);
  struct Call {
    int32_t len;
    double time;
    float norm;
  } calls[] = {{5000, 40, 0.98f}, {5000, 0, 0.98f}, {4000, 35.37, 2.0f}, {7, 40.5, 0.98f}, {1, 31, 0.98f},
               {3000, 40, 64.0f}};  // with the spike, a gain at which the float sums decide nothing
  for (eResampleCode code : VectorCodes())
    for (const Rates& rates : kRates)
      for (size_t s = 0; s < signals.size(); ++s)
        for (const Call& call : calls) {
          const auto ref =
              Resample(eResampleCode::Scalar, rates.in, rates.out, signals[s], call.len, call.time, call.norm);
          const auto got = Resample(code, rates.in, rates.out, signals[s], call.len, call.time, call.norm);
          const std::string where = std::string(Name(code)) + " " + std::to_string(rates.in) + "->" +
                                    std::to_string(rates.out) + " signal " + std::to_string(s) + " len " +
                                    std::to_string(call.len);
          ASSERT_GT(ref.produced, 0) << where;
          EXPECT_EQ(got.produced, ref.produced) << where;
          EXPECT_EQ(got.time, ref.time) << where;
          EXPECT_EQ(got.out, ref.out) << where;
        }
}

TEST(IppResampleVector, FloatOutputStaysWithinAMillionthOfTheScalarCode) {
  CodeGuard guard;
  std::mt19937 random(11);
  std::uniform_real_distribution<float> full(-1.0f, 1.0f);
  std::vector<std::vector<float>> signals(3, std::vector<float>(6000));
  for (size_t i = 0; i < 6000; ++i) {
    signals[0][i] = full(random);
    signals[1][i] = (i / 41) % 2 ? 1.0f : -1.0f;
    signals[2][i] = static_cast<float>(0.99 * std::sin(2 * std::numbers::pi * 18000 * i / 48000.0));
  }
  for (eResampleCode code : VectorCodes())
    for (const Rates& rates : kRates)
      for (size_t s = 0; s < signals.size(); ++s) {
        const auto ref = Resample(eResampleCode::Scalar, rates.in, rates.out, signals[s], 5000, 33.25, 0.98f);
        const auto got = Resample(code, rates.in, rates.out, signals[s], 5000, 33.25, 0.98f);
        ASSERT_EQ(got.produced, ref.produced);
        EXPECT_EQ(got.time, ref.time);
        double worst = 0;
        for (size_t k = 0; k < ref.out.size(); ++k)
          worst = std::max(worst, std::fabs(static_cast<double>(got.out[k]) - ref.out[k]));
        EXPECT_LT(worst, 1e-6) << Name(code) << " " << rates.in << "->" << rates.out << " signal " << s;
      }
}

// A row holds 64 floats for 62 taps: an infinite sample just past an output's taps must not turn
// that output into NaN, and an output whose taps reach it is non-finite in both codes.
TEST(IppResampleVector, SamplesPastTheTapsOfARowAddNothing) {
  CodeGuard guard;
  std::vector<float> src(3000, 0.25f);
  src[1500] = std::numeric_limits<float>::infinity();
  for (eResampleCode code : VectorCodes()) {
    const auto ref = Resample(eResampleCode::Scalar, 44100, 48000, src, 2900, 40, 0.98f);
    const auto got = Resample(code, 44100, 48000, src, 2900, 40, 0.98f);
    ASSERT_EQ(got.produced, ref.produced);
    size_t finite = 0;
    for (size_t k = 0; k < ref.out.size(); ++k) {
      ASSERT_EQ(std::isfinite(got.out[k]), std::isfinite(ref.out[k])) << Name(code) << " output " << k;
      if (std::isfinite(ref.out[k])) {
        ++finite;
        EXPECT_NEAR(got.out[k], ref.out[k], 1e-6);
      }
    }
    EXPECT_LT(finite, ref.out.size());
  }
}

}  // namespace
