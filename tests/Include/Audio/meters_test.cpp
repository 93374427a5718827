#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "Audio/VxAudioMeters.h"

namespace {

template <typename T>
std::vector<T> Sine(double amplitude, int n, int rate = 48000, double freq = 1000.0) {
  std::vector<T> s(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) s[i] = static_cast<T>(amplitude * std::sin(2 * std::numbers::pi * freq * i / rate));
  return s;
}

TEST(LevelMeterTest, Levels) {
  IPPMeter16s m16;
  auto full = Sine<Ipp16s>(32767, 48000);
  float rms = 0, vu = 0, peak = 0;
  ASSERT_EQ(m16.Measure(full.data(), 48000, 48000, &rms, &vu, &peak), ippStsNoErr);
  EXPECT_NEAR(rms, 0.0, 0.01);

  IPPMeter32f m32;
  auto half = Sine<Ipp32f>(0.5, 48000);
  ASSERT_EQ(m32.Measure(half.data(), 48000, 48000, &rms, nullptr, nullptr), ippStsNoErr);
  EXPECT_NEAR(rms, -6.02, 0.01);

  // Peaks of the smoothed signal: a constant block filters to itself past the first taps.
  std::vector<Ipp32f> one(100, 1.0f);
  ASSERT_EQ(m32.Measure(one.data(), 100, 48000, nullptr, nullptr, &peak), ippStsNoErr);
  EXPECT_NEAR(peak, -3.01, 0.01);
  std::vector<Ipp16s> top(100, 32767);
  ASSERT_EQ(m16.Measure(top.data(), 100, 48000, nullptr, nullptr, &peak), ippStsNoErr);
  EXPECT_NEAR(peak, 0.0, 0.001);

  // A block without positive samples still has a peak (its absolute values).
  std::vector<Ipp32f> negative(100, -0.5f);
  ASSERT_EQ(m32.Measure(negative.data(), 100, 48000, nullptr, &vu, &peak), ippStsNoErr);
  EXPECT_FALSE(std::isnan(peak));
  EXPECT_NEAR(peak, -6.02, 0.01);

  // Silence reads minus infinity; no samples is an error.
  std::vector<Ipp16s> silent(100, 0);
  ASSERT_EQ(m16.Measure(silent.data(), 100, 48000, &rms, &vu, &peak), ippStsNoErr);
  EXPECT_TRUE(std::isinf(rms) && rms < 0);
  EXPECT_EQ(m16.Measure(nullptr, 100, 48000, &rms, nullptr, nullptr), ippStsNullPtrErr);
  EXPECT_EQ(m16.Measure(silent.data(), 0, 48000, &rms, nullptr, nullptr), ippStsSizeErr);
}

// Blocks longer than a frame: the smoothing carries its taps across the whole block, and the peak
// is the largest magnitude wherever it lies. The taps are practically 0.2 each, so a constant c
// smooths to c after the first four samples (0.2c, 0.4c, 0.6c, 0.8c before).
TEST(LevelMeterTest, LongBlocks) {
  const auto constantVu = [](double c, int n) { return 10 * std::log10(2 * c * c * (n - 2.8) / n); };
  struct Case {
    const char* what;
    std::vector<Ipp32f> samples;
    double vu, peak;  // NaN: not checked
  };
  std::vector<Ipp32f> quiet_loud(3000, 0.25f);
  std::fill(quiet_loud.begin() + 2000, quiet_loud.end(), -0.5f);
  std::vector<Ipp32f> with_nan(1000, 0.5f);
  with_nan[600] = NAN;
  std::vector<Ipp32f> spike(1000, 0.0f);
  spike[513] = 0.8f;  // past the second block start, shared by five outputs of 0.16
  const Case cases[] = {
      {"constant", std::vector<Ipp32f>(1000, 0.5f), constantVu(0.5, 1000), -6.02},
      {"negative half louder", quiet_loud, NAN, -6.02},
      {"a NaN sample leaves the peak", with_nan, NAN, -6.02},
      {"spike", spike, 10 * std::log10(2 * 5 * 0.16 * 0.16 / 1000), 10 * std::log10(0.16 * 65536 / 131072)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IPPMeter32f meter;
    float vu = 0, peak = 0;
    ASSERT_EQ(meter.Measure(c.samples.data(), static_cast<int>(c.samples.size()), 48000, nullptr, &vu, &peak),
              ippStsNoErr);
    if (!std::isnan(c.vu)) {
      EXPECT_NEAR(vu, c.vu, 0.002);
    }
    EXPECT_NEAR(peak, c.peak, 0.01);
  }
  // 16-bit samples: the same smoothing, the peak against full scale.
  std::vector<Ipp16s> top(1000, 16384);
  std::fill(top.begin() + 700, top.end(), -32767);
  IPPMeter16s m16;
  float vu = 0, peak = 0;
  ASSERT_EQ(m16.Measure(top.data(), 1000, 48000, nullptr, &vu, &peak), ippStsNoErr);
  EXPECT_NEAR(peak, 0.0, 0.001);
}

TEST(LevelMeterTest, FilterFollowsTheRate) {
  IPPMeter32f m;
  auto s = Sine<Ipp32f>(0.5, 4800);
  float vu = 0;
  EXPECT_EQ(m.FilterRateGet(), 0);
  m.Measure(s.data(), 4800, 48000, nullptr, nullptr, nullptr);  // RMS only: no filter needed
  EXPECT_EQ(m.FilterRateGet(), 0);
  m.Measure(s.data(), 4800, 48000, nullptr, &vu, nullptr);
  EXPECT_EQ(m.FilterRateGet(), 48000);
  m.Measure(s.data(), 4800, 44100, nullptr, &vu, nullptr);
  EXPECT_EQ(m.FilterRateGet(), 44100);
  // A 1 kHz sine passes the smoothing almost unchanged (the taps are about 0.2 each: a 5-sample mean).
  EXPECT_NEAR(vu, -6.02 + 20 * std::log10(std::fabs(std::sin(5 * std::numbers::pi * 1000 / 44100) /
                                                     (5 * std::sin(std::numbers::pi * 1000 / 44100)))),
              0.05);
  m.Reset();
  EXPECT_EQ(m.FilterRateGet(), 0);
}

TEST(LevelMeterTest, Gains) {
  IPPMeter16s m16;
  std::vector<Ipp16s> s = {1000, -2000, 30000, -30000};
  double gain = 0.5;
  ASSERT_EQ(m16.ApplyGain(s.data(), 4, &gain, 0.0), ippStsNoErr);
  EXPECT_EQ(s, (std::vector<Ipp16s>{500, -1000, 15000, -15000}));
  gain = 200.0;  // G limited to 32767: 32767/256 = 128x, saturating
  ASSERT_EQ(m16.ApplyGain(s.data(), 4, &gain, 0.0), ippStsNoErr);
  EXPECT_EQ(s, (std::vector<Ipp16s>{32767, -32768, 32767, -32768}));
  EXPECT_EQ(gain, 200.0);  // a constant gain stays as it was

  // A ramp advances the caller's gain by count x step.
  IPPMeter32f m32;
  std::vector<Ipp32f> f(100, 0.5f);
  gain = 1.0;
  float rms = 0;
  ASSERT_EQ(m32.GainAndMeasure(f.data(), 100, 48000, &gain, 0.001, &rms, nullptr, nullptr), ippStsNoErr);
  EXPECT_NEAR(gain, 1.1, 1e-12);
  EXPECT_FLOAT_EQ(f[0], 0.5f);
  EXPECT_NEAR(f[99], 0.5 * 1.099, 1e-6);
  std::vector<Ipp16s> r(100, 1000);
  gain = 1.0;
  ASSERT_EQ(m16.ApplyGain(r.data(), 100, &gain, -0.01), ippStsNoErr);
  EXPECT_EQ(r[0], 1000);
  EXPECT_NEAR(r[50], 500, 4);
  EXPECT_NEAR(gain, 0.0, 1e-12);

  // No gain pointer, or unity without a step, leaves the samples alone.
  std::vector<Ipp32f> g(4, 0.25f);
  EXPECT_EQ(m32.ApplyGain(g.data(), 4, nullptr, 0.5), ippStsNoErr);
  gain = 1.0;
  EXPECT_EQ(m32.ApplyGain(g.data(), 4, &gain, 0.0), ippStsNoErr);
  EXPECT_EQ(g, std::vector<Ipp32f>(4, 0.25f));
}

TEST(LevelMeterTest, HolderMakesTheMeterOfTheSampleKind) {
  VxMeterHolder holder;
  const VX_AUD_PROPS f16{1, 48000, 16, 0};
  const VX_AUD_PROPS f32{1, 48000, -32, 0};
  IPPMeterBase* a = holder.MeterGet(&f16);
  EXPECT_NE(dynamic_cast<IPPMeter16s*>(a), nullptr);
  EXPECT_EQ(holder.MeterGet(&f16), a);
  EXPECT_NE(dynamic_cast<IPPMeter32f*>(holder.MeterGet(&f32)), nullptr);
  auto s = Sine<Ipp32f>(1.0, 4800);
  float rms = 1, vu = 1, peak = 1;
  holder.Measure(&f32, s.data(), 4800, &rms, &vu, &peak);
  EXPECT_NEAR(rms, 0.0, 0.01);
}

}  // namespace
