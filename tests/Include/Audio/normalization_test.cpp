#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "AudioTest.h"
#include "Audio/VxEbur128.h"
#include "Base/VxFrameHelpers.h"
#include "XML/XMLProps.h"

namespace {

using corvane::test::audio::AudioFrame;
using corvane::test::audio::FrameAudio;

class NormalizationTest : public ::testing::Test {
 protected:
  void SetUp() override { props = XMLParse::XMLNodeNew(u"props"); }

  // A frame of 1000 float samples at 0.1 whose output meter read `i` (M, S and I alike).
  CComPtr<IQvFrame> Frame(float i, bool isBreak = false) {
    const VX_AUD_PROPS fmt{1, 48000, -32, 0};
    std::vector<float> pcm(1000, 0.1f);
    CComPtr<IQvFrame> frame = AudioFrame(fmt, 1000, pcm.data());
    VX_AV_PROPS av{};
    LONG samples = 0;
    frame->QvAVPropsGet(&av, &samples);
    av.ancData.audOutput.lufs.fM = av.ancData.audOutput.lufs.fS = av.ancData.audOutput.lufs.fI = i;
    for (float& rms : av.ancData.audOriginal.arrRMS) rms = 0;
    av.ancData.audOriginal.arrRMS[1] = i;
    frame->QvAVPropsSet(&av, CComBSTR(u"override"));
    if (isBreak) {
      VX_TIME t{};
      frame->QvTimeGet(&t);
      t.eFFlags = eQvF_Break;
      frame->QvTimeSet(&t);
    }
    return frame;
  }
  // Gain in dB applied at the first and the last sample.
  std::pair<double, double> Apply(IQvFrame* frame) {
    LufsHelpers::SetAudioNormalizationOnFrame(frame, props.Get());
    const std::vector<BYTE> bytes = FrameAudio(frame);
    const auto* f = reinterpret_cast<const float*>(bytes.data());
    const size_t n = bytes.size() / sizeof(float);
    return {20 * std::log10(f[0] / 0.1), 20 * std::log10(f[n - 1] / 0.1)};
  }
  double Offset(BYTE* found = nullptr) {
    return XMLParse::PropsDoubleGet(props, u"gain_normalization.loud_offset", -999.0, found);
  }
  void Set(LPCWSTR key, LPCWSTR value) { XMLParse::PropsStringSet(props, key, value, true, false); }

  XMLNodePtr props;
};

TEST_F(NormalizationTest, RampsFromThePreviousGain) {
  Set(u"gain_normalization.loudness_type", u"I");
  auto first = Apply(Frame(-30.0f));
  EXPECT_NEAR(first.first, 7.0, 0.01);
  EXPECT_NEAR(first.second, 7.0, 0.01);
  auto second = Apply(Frame(-28.0f));
  EXPECT_NEAR(second.first, 7.0, 0.01);
  EXPECT_NEAR(second.second, 5.0, 0.03);
  EXPECT_DOUBLE_EQ(Offset(), 5.0);
  // A break starts again without a ramp.
  auto broken = Apply(Frame(-33.0f, true));
  EXPECT_NEAR(broken.first, 10.0, 0.01);
  EXPECT_NEAR(broken.second, 10.0, 0.01);
}

TEST_F(NormalizationTest, TargetsAndTypes) {
  struct Case {
    const char16_t* target;
    const char16_t* type;
    float measured;
    double gain;
  };
  const Case cases[] = {
      {u"5", u"i", -30.0f, 30.0},     // a target above 0 counts as 0
      {u"-23", u"m", -20.0f, -3.0},   // type compared without case below
      {u"-23", u"xyz", -40.0f, 17.0}, // unknown type: the RMS entries
      {u"-23", u"rms", -40.0f, 17.0},
  };
  for (const Case& c : cases) {
    props = XMLParse::XMLNodeNew(u"props");
    Set(u"gain_normalization.target_i", c.target);
    Set(u"gain_normalization.loudness_type", c.type);
    auto g = Apply(Frame(c.measured));
    EXPECT_NEAR(g.second, c.gain, 0.01) << c.gain;
  }
}

TEST_F(NormalizationTest, UnmeasuredReadingCountsAsZero) {
  // M, S or I of 0 or not above -70 (nothing integrated yet) is a level of 0: the gain is the target,
  // and a ramp from a stored boost starts at most at 0 dB.
  for (const char16_t* type : {u"m", u"S", u"i"}) {
    for (float reading : {-70.0f, 0.0f, -75.0f}) {
      props = XMLParse::XMLNodeNew(u"props");
      Set(u"gain_normalization.loudness_type", type);
      auto none = Apply(Frame(reading));
      EXPECT_NEAR(none.first, -23.0, 0.01) << reading;
      EXPECT_NEAR(none.second, -23.0, 0.01) << reading;
      EXPECT_DOUBLE_EQ(Offset(), -23.0);
      Apply(Frame(-30.0f));
      auto after = Apply(Frame(reading));
      EXPECT_NEAR(after.first, 0.0, 0.01) << reading;
      EXPECT_NEAR(after.second, -23.0, 0.03) << reading;
    }
  }
}

TEST_F(NormalizationTest, SilentRmsKeepsThePreviousGain) {
  // RMS entries all 0: nothing is applied and nothing stored before any level...
  auto none = Apply(Frame(0.0f));
  EXPECT_NEAR(none.second, 0.0, 1e-6);
  BYTE found = 1;
  Offset(&found);
  EXPECT_EQ(found, 0);
  // ...and after programme the previous gain stays.
  Apply(Frame(-40.0f));
  auto kept = Apply(Frame(0.0f));
  EXPECT_NEAR(kept.first, 17.0, 0.01);
  EXPECT_NEAR(kept.second, 17.0, 0.01);
  EXPECT_DOUBLE_EQ(Offset(), 17.0);
  // Gated out first: a silent level not above the gate leaves the frame as it is.
  Set(u"gain_normalization.gating", u"-60");
  auto gated = Apply(Frame(0.0f));
  EXPECT_NEAR(gated.second, 0.0, 1e-6);
  EXPECT_DOUBLE_EQ(Offset(), 17.0);
}

TEST_F(NormalizationTest, GatingAndSuppliedLoudness) {
  Set(u"gain_normalization.loudness_type", u"i");
  Apply(Frame(-30.0f));
  Set(u"gain_normalization.gating", u"-30");
  auto gated = Apply(Frame(-35.0f));
  EXPECT_NEAR(gated.second, 0.0, 1e-6);
  EXPECT_DOUBLE_EQ(Offset(), 7.0);

  // A record supplied with the frame wins over the loudness type.
  props = XMLParse::XMLNodeNew(u"props");
  Set(u"gain_normalization.loudness_type", u"m");
  CComPtr<IQvFrame> frame = Frame(-40.0f);
  static LUFS_METERS supplied{};
  supplied.fI = -26.0f;
  SideDataDataSet(frame, u"_lufs_data__", static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(&supplied)),
                  sizeof supplied);
  auto g = Apply(frame);
  EXPECT_NEAR(g.second, 3.0, 0.01);
  // A supplied level not above -100 leaves the frame and the stored gain as they are.
  CComPtr<IQvFrame> quiet = Frame(-40.0f);
  supplied.fI = -120.0f;
  SideDataDataSet(quiet, u"_lufs_data__", static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(&supplied)),
                  sizeof supplied);
  auto untouched = Apply(quiet);
  EXPECT_NEAR(untouched.second, 0.0, 1e-6);
  EXPECT_DOUBLE_EQ(Offset(), 3.0);
  LufsHelpers::SetAudioNormalizationOnFrame(nullptr, props.Get());  // consumes the reference, changes nothing
}

}  // namespace
