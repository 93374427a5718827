#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "Audio/VxAudioProcessing.h"
#include "XML/XMLProps.h"

namespace {

using VxAudioProcessor::CCompressor;
using VxAudioProcessor::CDynamicAmplify;

std::vector<float> Sine(double amplitude, int n, long start = 0) {
  std::vector<float> s(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) s[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * 1000.0 * (start + i) / 48000));
  return s;
}

double Peak(const std::vector<float>& s) {
  double p = 0;
  for (float v : s) p = std::max(p, static_cast<double>(std::fabs(v)));
  return p;
}

const VX_AUD_PROPS kFloat{1, 48000, -32, 0};

TEST(CompressorTest, ConvergesTowardsTheRatioGain) {
  CAutoObj<CCompressor> c(new CCompressor);
  std::vector<float> block;
  for (int b = 0; b < 50; ++b) {  // 1 s of a -6 dBFS sine in 20 ms blocks
    block = Sine(0.5, 960, b * 960L);
    EXPECT_EQ(c.Peek()->Process(&kFloat, block.data(), 960, nullptr), 1);
  }
  EXPECT_EQ(c.Peek()->WindowGet(), 96);
  const double target = std::sqrt(std::pow(10.0, -12.0 / 20.0) / 0.5);
  EXPECT_NEAR(c.Peek()->GainGet(), target, 0.01);
  EXPECT_NEAR(Peak(block), 0.5 * target, 0.01);

  // Quiet audio releases the gain back towards 1.
  for (int b = 0; b < 150; ++b) {
    block = Sine(0.05, 960, b * 960L);
    c.Peek()->Process(&kFloat, block.data(), 960, nullptr);
  }
  EXPECT_NEAR(c.Peek()->GainGet(), 1.0, 0.01);
}

TEST(CompressorTest, SettingsAndSampleWidths) {
  XMLNodePtr node = XMLParse::XMLNodeNew(u"compressor");
  XMLParse::PropsStringSet(node, u"ratio", u"0", true, false);         // ignored
  XMLParse::PropsStringSet(node, u"decay_time", u"0", true, false);    // ignored
  XMLParse::PropsStringSet(node, u"attack_time", u"0", true, false);   // taken: the gain jumps
  XMLParse::PropsStringSet(node, u"gain_db", u"6.0206", true, false);  // make-up x2
  CCompressor c;
  auto block = Sine(0.5, 960);
  c.Process(&kFloat, block.data(), 960, node.Peek());
  const double target = std::sqrt(std::pow(10.0, -12.0 / 20.0) / 0.5);  // ratio still 2
  EXPECT_NEAR(c.GainGet(), target, 0.01);
  EXPECT_NEAR(block[900], std::clamp(Sine(0.5, 901)[900] * c.GainGet() * 2.0, -1.0, 1.0), 1e-3);

  // 16-bit and 8-bit blocks are compressed in their own format; 24-bit ones are left alone.
  for (int bits : {16, 8, 24}) {
    CCompressor w;
    const VX_AUD_PROPS props{1, 48000, bits, 0};
    std::vector<int16_t> s16(960);
    std::vector<uint8_t> s8(960);
    std::vector<int16_t> before;
    for (int rep = 0; rep < 20; ++rep) {  // fresh blocks of the sine, 400 ms in all
      for (int i = 0; i < 960; ++i) {
        const double v = 0.5 * std::sin(2 * std::numbers::pi * 1000.0 * i / 48000);
        s16[i] = static_cast<int16_t>(v * 32767);
        s8[i] = static_cast<uint8_t>(128 + v * 127);
      }
      before = s16;
      w.Process(&props, bits == 8 ? static_cast<void*>(s8.data()) : s16.data(), 960, nullptr);
    }
    if (bits == 24) {
      EXPECT_EQ(s16, before);
    } else if (bits == 16) {
      EXPECT_NEAR(*std::max_element(s16.begin(), s16.end()) / 32768.0, 0.5 * w.GainGet(), 0.01);
    } else {
      EXPECT_NEAR((*std::max_element(s8.begin(), s8.end()) - 128) / 128.0, 0.5 * w.GainGet(), 0.02);
    }
  }
}

TEST(DynamicAmplifyTest, DropsAtOnceHoldsThenRises) {
  CDynamicAmplify a;
  // Silence ramps up to the maximum of 10 after the hold of 3 s, by 1.0 per second.
  std::vector<float> block(4800, 0.0f);
  for (int b = 0; b < 31; ++b) a.Process(&kFloat, block.data(), 4800, nullptr);  // 3.1 s: held
  EXPECT_FLOAT_EQ(a.GainGet(), 1.0f);
  a.Process(&kFloat, block.data(), 4800, nullptr);
  EXPECT_NEAR(a.GainGet(), 1.1f, 1e-5);
  for (int b = 0; b < 200; ++b) a.Process(&kFloat, block.data(), 4800, nullptr);
  EXPECT_FLOAT_EQ(a.GainGet(), 10.0f);

  // A full-scale block drops the gain to 1 at once and the ramp runs down across the block.
  std::vector<float> loud(4800, 1.0f);
  a.Process(&kFloat, loud.data(), 4800, nullptr);
  EXPECT_NEAR(a.GainGet(), 1.0f, 1e-3);
  EXPECT_FLOAT_EQ(loud[0], 10.0f);
  EXPECT_NEAR(loud[4799], 1.0f, 0.01f);

  // The gain decided on one channel is where the next channel starts.
  std::vector<float> quarter(4800, 0.25f);
  a.Process(&kFloat, quarter.data(), 4800, nullptr);
  EXPECT_NEAR(quarter[0], 0.25f, 1e-3);
}

TEST(DynamicAmplifyTest, Settings) {
  XMLNodePtr node = XMLParse::XMLNodeNew(u"dyn_amplify");
  XMLParse::PropsStringSet(node, u"max_amplification", u"1500", true, false);  // integer division: 1
  XMLParse::PropsStringSet(node, u"release_time", u"100", true, false);
  XMLParse::PropsStringSet(node, u"attack_time", u"-5", true, false);  // ignored
  CDynamicAmplify a;
  std::vector<int16_t> quiet;
  const VX_AUD_PROPS props{1, 48000, 16, 0};
  for (int b = 0; b < 20; ++b) {
    quiet.assign(4800, 100);
    a.Process(&props, quiet.data(), 4800, node.Peek());
  }
  EXPECT_FLOAT_EQ(a.GainGet(), 1.0f);
  XMLParse::PropsStringSet(node, u"max_amplification", u"4000", true, false);
  for (int b = 0; b < 20; ++b) {
    quiet.assign(4800, 100);
    a.Process(&props, quiet.data(), 4800, node.Peek());
  }
  EXPECT_EQ(quiet[4799], 299);  // the last ramp ends near 3 (truncated toward zero)
  EXPECT_NEAR(a.GainGet(), 3.0f, 1e-4);  // held long enough already: 20 blocks of 0.1 s at 1.0 per second
}

TEST(AudioEffectsTest, OneEffectPerSettingsNode) {
  XMLNodePtr node = XMLParse::XMLNodeNew(u"compressor");
  CAutoObj<CCompressor> first;
  CAutoObj<CCompressor> second;
  bool created = false;
  ASSERT_EQ(VxAudioProcessor::CompressorCreate(node.Peek(), first, &created), S_OK);
  EXPECT_TRUE(created);
  ASSERT_EQ(VxAudioProcessor::CompressorCreate(node.Peek(), second, &created), S_OK);
  EXPECT_FALSE(created);
  EXPECT_EQ(first.Peek(), second.Peek());
  CAutoObj<CDynamicAmplify> amp;
  ASSERT_EQ(VxAudioProcessor::DynAmplifyCreate(node.Peek(), amp, &created), S_OK);
  EXPECT_TRUE(created);
  EXPECT_EQ(VxAudioProcessor::DynAmplifyCreate(nullptr, amp, &created), E_POINTER);
}

}  // namespace
