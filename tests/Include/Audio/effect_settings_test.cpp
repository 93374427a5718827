// The settings of the two audio effects under an object's "audio" node and how a block runs
// through the enabled ones.

// GCC sees the effect deleted through its counted base (at offset 8, behind the effect base) once
// the release is inlined here, and takes the virtual delete for a delete of a non-heap pointer.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
#endif

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "Audio/VxAudioProcessing.h"
#include "XML/XMLProps.h"


namespace {

using namespace VxAudioProcessor;

// The tests build on a bare node, so every setting found under it later was either put there by
// the test or written by the code under test.
XMLNodePtr AudioNode() { return XMLParse::XMLNodeNew(u"audio"); }

TEST(EffectSettings, MissingKeysGetDefaultsAndPresentOnesStay) {
  XMLNodePtr audio = AudioNode();
  const double four = 4;
  // 4 differs from the compressor's default ratio of 2, so reading back 4 shows that the defaults
  // fill gaps and overwrite nothing.
  ASSERT_TRUE(XMLParse::PropsDoubleSet(audio, u"compressor::ratio", &four, true, false));
  CompressorPropsRead(audio.Peek());
  EXPECT_EQ(XMLParse::PropsDoubleGet(audio, u"compressor::ratio", 0), 4.0);
  const struct {
    const char16_t* key;
    double value;
  } doubles[] = {{u"compressor::attack_time", 0.05},     {u"compressor::decay_time", 0.5},
                 {u"compressor::threshold_db", -12.0},   {u"compressor::gain_db", 0.0},
                 {u"dyn_amplify::attack_time", 1000.0},  {u"dyn_amplify::release_time", 3000.0},
                 {u"dyn_amplify::max_amplification", 10000.0}};
  // Reading with -99 and a found flag tells a stored default from the getter's own fallback. The
  // failure message narrows only the first ten characters of the key, which is in range because
  // each key here is longer.
  for (const auto& d : doubles) {
    BYTE found = 0;
    EXPECT_EQ(XMLParse::PropsDoubleGet(audio, d.key, -99, &found), d.value) << std::string(d.key, d.key + 10);
    EXPECT_EQ(found, 1);
  }
  for (const char16_t* key : {u"compressor::enabled", u"dyn_amplify::enabled"}) {
    BYTE found = 0;
    // The fallback is 1, so a result of 0 must come from a stored value.
    EXPECT_EQ(XMLParse::PropsBoolGet(audio, key, 1, &found), 0);
    EXPECT_EQ(found, 1);
  }
}

TEST(EffectSettings, DisabledEffectsLeaveTheBlockAndMakeNoEffect) {
  XMLNodePtr audio = AudioNode();
  // 30000 of 32768 is about -0.8 dB, well above the default threshold of -12 dB, so a compressor
  // running by mistake would change these samples.
  std::vector<int16_t> left(480, 30000), right(480, -30000);
  void* channels[] = {left.data(), right.data()};
  const VX_AUD_PROPS props{2, 48000, 16, 0};
  AudioEffectsApply(&props, channels, 480, audio.Peek());
  EXPECT_EQ(left, std::vector<int16_t>(480, 30000));
  EXPECT_EQ(right, std::vector<int16_t>(480, -30000));
  XMLNodePtr compressor;
  ASSERT_TRUE(audio.Peek()->NodeGetByPath(compressor, u"compressor", false));
  CAutoObj<CCompressor> made;
  bool created = false;
  // The effect is kept on its settings node, and created is true only for the call that makes it.
  // Had AudioEffectsApply made one for the disabled compressor, this call would return that one
  // with created false.
  ASSERT_EQ(CompressorCreate(compressor.Peek(), made, &created), S_OK);
  EXPECT_TRUE(created);  // none had been kept on the node
}

TEST(EffectSettings, EnabledCompressorRunsOverEveryChannelBeforeTheAmplifier) {
  XMLNodePtr audio = AudioNode();
  const BYTE on = 1;
  // The amplifier stays at its default of disabled, so the measured peaks come from the compressor
  // alone.
  XMLParse::PropsBoolSet(audio, u"compressor::enabled", &on, true, false);
  const int n = 48000;
  std::vector<float> a(n), b(n);
  for (int i = 0; i < n; ++i) a[i] = b[i] = static_cast<float>(0.9 * std::sin(2 * std::numbers::pi * 1000.0 * i / 48000));
  void* channels[] = {a.data(), b.data()};
  const VX_AUD_PROPS props{2, 48000, -32, 0};
  AudioEffectsApply(&props, channels, n, audio.Peek());
  float peakA = 0, peakB = 0;
  // Only the second half is measured. The first 0.5 s is ten attack times of 0.05 s, which lets
  // the gain settle first.
  for (int i = n / 2; i < n; ++i) {
    peakA = std::max(peakA, std::fabs(a[i]));
    peakB = std::max(peakB, std::fabs(b[i]));
  }
  // The settled gain is sqrt(0.251 / 0.9), about 0.53, which brings the peak to about 0.48. The
  // bound of 0.6 leaves room for ripple.
  EXPECT_LT(peakA, 0.6f);  // 0.9 (-0.9 dB) pressed towards -12 dB at 2:1
  EXPECT_LT(peakB, 0.6f);
}

// With ln(10) in the exponent, a time constant is the time to cover 90 % of a step: after 0.05 s,
// or 2400 samples, exp(-ln 10) = 0.1 of the distance is left.
TEST(EffectSettings, CoefficientsAtTheDefaults) {
  CAutoObj<CCompressor> c(new CCompressor);
  EXPECT_TRUE(c.Peek()->SetSampleRate(48000));
  EXPECT_DOUBLE_EQ(c.Peek()->SamplePeriodGet(), 1.0 / 48000);
  EXPECT_DOUBLE_EQ(c.Peek()->AttackCoeffGet(), 1 - std::exp(-(1.0 / 48000) * std::log(10.0) / 0.05));
  EXPECT_DOUBLE_EQ(c.Peek()->DecayCoeffGet(), 1 - std::exp(-(1.0 / 48000) * std::log(10.0) / 0.5));
  EXPECT_NEAR(c.Peek()->LinearThresholdGet(), std::pow(10.0, -0.6), 1e-12);
  EXPECT_DOUBLE_EQ(c.Peek()->LinearGainGet(), 1.0);
}

TEST(EffectSettings, SampleConversions) {
  EXPECT_EQ(Saturate32(3000000000.0), 2147483647);
  // The 32-bit limits are symmetric, so the lowest value is -2147483647, while the 16-bit and
  // 8-bit ones reach the full -32768 and -128.
  EXPECT_EQ(Saturate32(-3000000000.0), -2147483647);
  EXPECT_EQ(Saturate16(40000), 32767);
  EXPECT_EQ(Saturate16(-40000), -32768);
  EXPECT_EQ(Saturate8(-200), -128);
  EXPECT_EQ(Truncate(-2.7), -2.0);
  EXPECT_EQ(Truncate(2.7), 2.0);
  EXPECT_EQ(ClampUnit(-1.5), -1.0);
  // Halves go up, not away from zero: -2.5 gives -2, where std::round would give -3.
  EXPECT_EQ(RoundHalfUp(-2.5), -2.0);
  EXPECT_EQ(RoundHalfUp(2.5), 3.0);
}

}  // namespace
