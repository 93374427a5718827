// The polyphase resampler against the ideal band-limited signal, its time bookkeeping and the
// Goertzel bin.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include <ipp.h>
#include <ipps_resample.h>

namespace {

// Owns the raw memory that the library lays its filter state out in. The pointer from get() refers
// into bytes, so it is good only while this object lives and the vector is not resized.
struct Spec32f {
  std::vector<Ipp8u> bytes;
  IppsResamplingPolyphaseFixed_32f* get() { return reinterpret_cast<IppsResamplingPolyphaseFixed_32f*>(bytes.data()); }
};

// Asks for the size, allocates it, then initialises in place. Both calls must get the same rates,
// filter length and hint, or the buffer may not fit the state. The checks are EXPECT because
// ASSERT cannot be used in a function that returns a value.
Spec32f Make32f(int32_t in, int32_t out) {
  int32_t size = 0, len = 0, height = 0;
  EXPECT_EQ(ippsResamplePolyphaseFixedGetSize_32f(in, out, 62, &size, &len, &height, ippAlgHintAccurate), ippStsNoErr);
  Spec32f spec{std::vector<Ipp8u>(static_cast<size_t>(size))};
  EXPECT_EQ(ippsResamplePolyphaseFixedInit_32f(in, out, 62, 0.95f, 9.0f, spec.get(), ippAlgHintAccurate), ippStsNoErr);
  return spec;
}

TEST(IppResample, SizeQueryReportsPhasesOfTheReducedRatioAndRefusesBadRates) {
  int32_t size = 0, len = 0, height = 0;
  ASSERT_EQ(ippsResamplePolyphaseFixedGetSize_16s(44100, 48000, 62, &size, &len, &height, ippAlgHintAccurate),
            ippStsNoErr);
  EXPECT_EQ(len, 62);
  EXPECT_EQ(height, 160);  // 44100:48000 = 147:160
  // At least one 4-byte coefficient for each of 62 taps in each of 160 phases, 39,680 bytes; the
  // state may need more.
  EXPECT_GE(size, 160 * 62 * 4);
  EXPECT_EQ(ippsResamplePolyphaseFixedGetSize_32f(0, 48000, 62, &size, &len, &height, ippAlgHintAccurate),
            ippStsBadArgErr);
  EXPECT_EQ(ippsResamplePolyphaseFixedGetSize_32f(48000, 44100, 62, nullptr, &len, &height, ippAlgHintAccurate),
            ippStsNullPtrErr);
  std::vector<float> in(100), out(200);
  double time = 40;
  int32_t produced = 0;
  // Zeroed memory that never went through an Init call has to be recognised and refused rather
  // than used as a filter.
  std::vector<Ipp8u> garbage(4096, 0);
  EXPECT_EQ(ippsResamplePolyphaseFixed_32f(in.data(), 10, out.data(), 1.0f, &time, &produced,
                                           reinterpret_cast<IppsResamplingPolyphaseFixed_32f*>(garbage.data())),
            ippStsContextMatchErr);
}

// A 1 kHz sine at 48 kHz comes out as the same sine sampled at 44.1 kHz; a full-band sine at
// 20 kHz is kept too; a 23 kHz sine (above 44.1 kHz's Nyquist) is removed.
TEST(IppResample, DownsampledSinesMatchTheIdealSignal) {
  Spec32f spec = Make32f(48000, 44100);
  // 23500 Hz lies above 22050 Hz, half the output rate, so its expected gain is 0 and the
  // tolerance bounds what leaks through from an amplitude of 0.5.
  struct Case {
    double freq;
    double expectGain;
    double tolerance;
  } cases[] = {{1000, 1.0, 2e-3}, {15000, 1.0, 2e-2}, {23500, 0.0, 2e-3}};
  for (const Case& c : cases) {
    // Longer than the 9000 samples processed, because positions run up to 9040 and the filter
    // reads about 31 samples beyond each. Starting at 40 leaves the same room in front.
    std::vector<float> in(9600);
    for (size_t i = 0; i < in.size(); ++i)
      in[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * c.freq * i / 48000.0));
    std::vector<float> out(9600);
    // Read as the first position and written back as the next one, so it must be set again for
    // each case.
    double time = 40;
    int32_t produced = 0;
    ASSERT_EQ(ippsResamplePolyphaseFixed_32f(in.data(), 9000, out.data(), 1.0f, &time, &produced, spec.get()),
              ippStsNoErr);
    // Outputs at 40 + k * 160/147 while below 9040.
    EXPECT_EQ(produced, static_cast<int32_t>(std::ceil(9000 * 147.0 / 160.0)));
    // 9000 * 147 / 160 = 8268.75 gives 8269 outputs, and time ends near 9040.27: the first
    // position not yet produced, its fraction kept for a following block.
    EXPECT_NEAR(time, 40 + produced * 160.0 / 147.0, 1e-6);
    double worst = 0;
    for (int32_t k = 0; k < produced; ++k) {
      // The reference is the sine evaluated at the exact fractional input position, so an error in
      // phase shows up as well as one in gain.
      const double t = 40 + k * 160.0 / 147.0;
      const double ideal = c.expectGain * 0.5 * std::sin(2 * std::numbers::pi * c.freq * t / 48000.0);
      worst = std::max(worst, std::fabs(out[static_cast<size_t>(k)] - ideal));
    }
    EXPECT_LT(worst, c.tolerance) << c.freq << " Hz";
  }
}

TEST(IppResample, UpsamplingFromTimeZeroAdvancesByTheConsumedInput) {
  int32_t size = 0, len = 0, height = 0;
  ASSERT_EQ(ippsResamplePolyphaseFixedGetSize_16s(44100, 48000, 62, &size, &len, &height, ippAlgHintAccurate), 0);
  std::vector<Ipp8u> bytes(static_cast<size_t>(size));
  auto* spec = reinterpret_cast<IppsResamplingPolyphaseFixed_16s*>(bytes.data());
  ASSERT_EQ(ippsResamplePolyphaseFixedInit_16s(44100, 48000, 62, 0.95f, 9.0f, spec, ippAlgHintAccurate), 0);
  std::vector<Ipp16s> in(4410 + 64, 1000);  // the filter reads 31 samples past the last position
  std::vector<Ipp16s> out(5000);
  double time = 0;
  int32_t produced = 0;
  ASSERT_EQ(ippsResamplePolyphaseFixed_16s(in.data(), 4410, out.data(), 0.98f, &time, &produced, spec), 0);
  // Each output advances 147/160 = 0.91875 of an input sample, and 4410 / 0.91875 is exactly 4800.
  // Output 40 sits at 36.75, where the filter no longer reaches before the block.
  EXPECT_EQ(produced, 4800);
  EXPECT_NEAR(time, 4410.0, 1e-6);
  // Unity gain at DC times the norm factor, once the start (which reads zeros before the block) is past.
  for (int32_t k = 40; k < produced; ++k) ASSERT_EQ(out[static_cast<size_t>(k)], 980) << k;
  // 16-bit outputs saturate.
  std::fill(in.begin(), in.end(), Ipp16s{30000});
  // The previous call left time at 4410, so it is put back to a place with input on both sides.
  // 30000 * 2.0 is then far above the 16-bit limit.
  time = 40;
  ASSERT_EQ(ippsResamplePolyphaseFixed_16s(in.data(), 100, out.data(), 2.0f, &time, &produced, spec), 0);
  EXPECT_EQ(out[0], 32767);
}

TEST(IppGoertz, BinOfAToneAndTheFrequencyRange) {
  std::vector<Ipp16s> tone(2400);
  for (size_t n = 0; n < tone.size(); ++n)
    tone[n] = static_cast<Ipp16s>(std::lround(16384 * std::sin(2 * std::numbers::pi * 1000 * n / 48000.0)));
  Ipp16sc value{};
  // The frequency is given as a fraction of the sampling rate, and the last argument is again a
  // power-of-two divisor.
  ASSERT_EQ(ippsGoertz_16s_Sfs(tone.data(), 2400, &value, 1000.0f / 48000, 15), ippStsNoErr);
  // 50 whole periods: the bin holds amplitude x N / 2 = 19,660,800, scaled by 2^-15 = 600.
  EXPECT_NEAR(std::hypot(value.re, value.im), 600, 1.5);
  // 5000 Hz also fits a whole number of periods, 250, into 2400 samples, so the 1000 Hz tone
  // cancels out there and only rounding residue remains.
  ASSERT_EQ(ippsGoertz_16s_Sfs(tone.data(), 2400, &value, 5000.0f / 48000, 15), ippStsNoErr);
  EXPECT_LT(std::hypot(value.re, value.im), 2);
  // Without scaling the bin saturates.
  ASSERT_EQ(ippsGoertz_16s_Sfs(tone.data(), 2400, &value, 1000.0f / 48000, 0), ippStsNoErr);
  EXPECT_TRUE(std::abs(value.re) == 32767 || std::abs(value.im) >= 32767 || value.im == -32768);
  // A relative frequency of 1 is already out of range, as are negative ones.
  EXPECT_EQ(ippsGoertz_16s_Sfs(tone.data(), 2400, &value, 1.0f, 15), ippStsRelFreqErr);
  EXPECT_EQ(ippsGoertz_16s_Sfs(tone.data(), 2400, &value, -0.1f, 15), ippStsRelFreqErr);
  EXPECT_EQ(ippsGoertz_16s_Sfs(nullptr, 2400, &value, 0.1f, 15), ippStsNullPtrErr);
  EXPECT_EQ(ippsGoertz_16s_Sfs(tone.data(), 0, &value, 0.1f, 15), ippStsSizeErr);
}

}  // namespace
