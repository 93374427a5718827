#include <gtest/gtest.h>
#include <ebur128.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <vector>

#include "AudioTest.h"
#include "Audio/VxEbur128.h"
#include "XML/XMLProps.h"

namespace {

using corvane::test::audio::AudioFrame;

// Interleaved float audio: value(channel, sample index).
struct Signal {
  int channels;
  int rate;
  std::vector<float> samples;
};

Signal Make(int channels, int rate, double seconds, const std::function<float(int, long)>& value) {
  Signal s{channels, rate, {}};
  const long n = static_cast<long>(seconds * rate);
  s.samples.resize(static_cast<size_t>(n) * channels);
  for (long i = 0; i < n; ++i)
    for (int c = 0; c < channels; ++c) s.samples[static_cast<size_t>(i) * channels + c] = value(c, i);
  return s;
}

// A deterministic noise in -1..1.
float Noise(uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return static_cast<float>(static_cast<int32_t>(state)) / 2147483648.0f;
}

struct Reference {
  double m, s, i, lra;
  std::vector<double> truePeak;
};

Reference Libebur128(const Signal& sig) {
  ebur128_state* st = ebur128_init(static_cast<unsigned>(sig.channels), static_cast<unsigned long>(sig.rate),
                                   EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA |
                                       EBUR128_MODE_TRUE_PEAK);
  if (sig.channels == 6) {
    const int map[6] = {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED, EBUR128_LEFT_SURROUND,
                        EBUR128_RIGHT_SURROUND};
    for (unsigned c = 0; c < 6; ++c) ebur128_set_channel(st, c, map[c]);
  } else {
    for (unsigned c = 0; c < static_cast<unsigned>(sig.channels); ++c) ebur128_set_channel(st, c, EBUR128_LEFT);
  }
  ebur128_add_frames_float(st, sig.samples.data(), sig.samples.size() / static_cast<size_t>(sig.channels));
  Reference r{};
  ebur128_loudness_momentary(st, &r.m);
  ebur128_loudness_shortterm(st, &r.s);
  ebur128_loudness_global(st, &r.i);
  ebur128_loudness_range(st, &r.lra);
  for (unsigned c = 0; c < static_cast<unsigned>(sig.channels); ++c) {
    double peak = 0;
    ebur128_true_peak(st, c, &peak);
    r.truePeak.push_back(20 * std::log10(peak));
  }
  ebur128_destroy(&st);
  return r;
}

// Fed in frames of 40 ms through the format conversion (and resampling) of the meter.
LUFS_METERS Ours(VxEbur128& meter, const Signal& sig) {
  const VX_AUD_PROPS props{sig.channels, sig.rate, -32, 0};
  const long frames = static_cast<long>(sig.samples.size() / static_cast<size_t>(sig.channels));
  const long block = sig.rate / 25;
  for (long at = 0; at < frames; at += block) {
    const LONG n = static_cast<LONG>(std::min(block, frames - at));
    EXPECT_EQ(meter.CalculateAudioLUFS(&props, n, sig.samples.data() + static_cast<size_t>(at) * sig.channels), S_OK);
  }
  return meter.MetersGet();
}

const double kMinus23 = std::pow(10.0, -23.0 / 20.0);  // a stereo 1 kHz sine of this amplitude reads -23 LUFS

TEST(LoudnessTest, SineAtMinus23AtBothRates) {
  for (int rate : {48000, 44100}) {
    const Signal sig = Make(2, rate, 20.0, [rate](int, long i) {
      return static_cast<float>(kMinus23 * std::sin(2 * std::numbers::pi * 1000.0 * i / rate));
    });
    VxEbur128 meter;
    const LUFS_METERS m = Ours(meter, sig);
    const Reference ref = Libebur128(sig);
    EXPECT_NEAR(m.fM, -23.0, 0.1) << rate;
    EXPECT_NEAR(m.fS, -23.0, 0.1) << rate;
    EXPECT_NEAR(m.fI, -23.0, 0.1) << rate;
    EXPECT_NEAR(m.fI, ref.i, 0.1) << rate;
    EXPECT_NEAR(m.fM, ref.m, 0.1) << rate;
    EXPECT_NEAR(m.fS, ref.s, 0.1) << rate;
  }
}

TEST(LoudnessTest, SteppedProgrammeAgreesOnIntegratedAndRange) {
  // Noise in steps of 8 s at five levels, plus a quiet passage that the relative gate drops.
  const double levels[] = {-20.0, -30.0, -25.0, -35.0, -18.0, -60.0};
  uint32_t state = 1;
  const Signal sig = Make(2, 48000, 48.0, [&](int, long i) {
    const double db = levels[std::min<long>(i / (8 * 48000), 5)];
    return static_cast<float>(std::pow(10.0, db / 20.0) * Noise(state));
  });
  VxEbur128 meter;
  const LUFS_METERS m = Ours(meter, sig);
  const Reference ref = Libebur128(sig);
  EXPECT_NEAR(m.fI, ref.i, 0.1);
  EXPECT_NEAR(m.fLRA, ref.lra, 0.5);
  EXPECT_GT(m.fLRA, 5.0);
  EXPECT_NEAR(m.fLRAHigh - m.fLRALow, m.fLRA, 1e-4);
}

TEST(LoudnessTest, SurroundProgrammeWeighsTheChannels) {
  uint32_t state = 7;
  const double levels[6] = {-20.0, -22.0, -24.0, -10.0, -26.0, -28.0};  // a loud LFE that must not count
  const Signal sig = Make(6, 48000, 20.0, [&](int c, long) {
    return static_cast<float>(std::pow(10.0, levels[c] / 20.0) * Noise(state));
  });
  VxEbur128 meter;
  const LUFS_METERS m = Ours(meter, sig);
  EXPECT_NEAR(m.fI, Libebur128(sig).i, 0.1);
}

TEST(LoudnessTest, TruePeakOfAnInterSamplePeak) {
  // A quarter-rate sine sampled 45 degrees off its crests: samples reach 0.707, the wave 1.0.
  const Signal sig = Make(1, 48000, 1.0, [](int, long i) {
    return static_cast<float>(std::sin(2 * std::numbers::pi * i / 4.0 + std::numbers::pi / 4));
  });
  VxEbur128 meter;
  const LUFS_METERS m = Ours(meter, sig);
  const Reference ref = Libebur128(sig);
  EXPECT_NEAR(m.arrTPL[0], ref.truePeak[0], 0.3);
  EXPECT_NEAR(m.arrTPL[0], 0.0, 0.3);
  EXPECT_FLOAT_EQ(m.fMaxTPL, m.arrTPL[0]);
}

TEST(LoudnessTest, SilenceAddsNoBlock) {
  const Signal sig = Make(2, 48000, 5.0, [](int, long) { return 0.0f; });
  VxEbur128 meter;
  const LUFS_METERS m = Ours(meter, sig);
  EXPECT_EQ(m.fI, -70.0f);
  EXPECT_EQ(m.fLRA, 0.0f);
  EXPECT_TRUE(std::isinf(m.arrTPL[0]) && m.arrTPL[0] < 0);
  EXPECT_NEAR(m.fM, 10 * std::log10(1e-12 / 19200) - 0.691, 0.001);  // the floor over a filled window
}

TEST(LoudnessTest, ChannelChangeKeepsTheHistogram) {
  const Signal stereo = Make(2, 48000, 10.0, [](int, long i) {
    return static_cast<float>(kMinus23 * std::sin(2 * std::numbers::pi * 1000.0 * i / 48000));
  });
  VxEbur128 meter;
  Ours(meter, stereo);
  const double before = meter.IntegratedGet();
  // One second of the sine in mono, 3 dB quieter: the windows start again, the earlier blocks
  // stay (a new histogram would read -26).
  const Signal mono = Make(1, 48000, 1.0, [](int, long i) {
    return static_cast<float>(kMinus23 * std::sin(2 * std::numbers::pi * 1000.0 * i / 48000));
  });
  Ours(meter, mono);
  EXPECT_LT(meter.IntegratedGet(), before);
  EXPECT_GT(meter.IntegratedGet(), -23.5);
  EXPECT_NEAR(before, -23.0, 0.1);
  meter.Reset();
  EXPECT_EQ(meter.IntegratedGet(), -70.0);
  EXPECT_EQ(meter.CalculateAudioLUFS(nullptr, 10, stereo.samples.data()), E_INVALIDARG);
  const VX_AUD_PROPS props{2, 48000, -32, 0};
  EXPECT_EQ(meter.CalculateAudioLUFS(&props, 0, stereo.samples.data()), E_INVALIDARG);
  EXPECT_EQ(meter.CalculateMeters(nullptr, 2, 10), E_INVALIDARG);
}

TEST(LoudnessTest, FrameStateResetPauseAndOutputOnly) {
  XMLNodePtr props = XMLParse::XMLNodeNew(u"props");
  const VX_AUD_PROPS fmt{2, 48000, 16, 0};
  std::vector<int16_t> pcm(1920 * 2);
  for (size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = static_cast<int16_t>(32767 * kMinus23 * std::sin(2 * std::numbers::pi * 1000.0 * (i / 2) / 48000));
  VxEbur128 meter;
  for (int f = 0; f < 50; ++f) {
    CComPtr<IQvFrame> frame = AudioFrame(fmt, 1920, pcm.data());
    ASSERT_EQ(meter.LufsStateUpdate(frame, props.Peek(), false), S_OK);
  }
  const double integrated = meter.IntegratedGet();
  EXPECT_NEAR(integrated, -23.0, 0.1);

  // Pause: nothing is measured, the results are still written.
  XMLParse::PropsStringSet(props, u"audio.lufs_state", u"pause", true, false);
  CComPtr<IQvFrame> paused = AudioFrame(fmt, 1920, pcm.data());
  VX_AV_PROPS original{};
  original.ancData.audOriginal.lufs.fI = 5.0f;
  original.audProps = fmt;
  LONG samples = 0;
  paused->QvAVPropsGet(&original, &samples);
  original.ancData.audOriginal.lufs.fI = 5.0f;
  paused->QvAVPropsSet(&original, CComBSTR(u"override"));
  ASSERT_EQ(meter.LufsStateUpdate(paused, props.Peek(), true), S_OK);
  VX_AV_PROPS written{};
  paused->QvAVPropsGet(&written, &samples);
  EXPECT_FLOAT_EQ(written.ancData.audOutput.lufs.fI, static_cast<float>(integrated));
  EXPECT_FLOAT_EQ(written.ancData.audOriginal.lufs.fI, 5.0f);  // output only: the original stays

  // Reset happens once and clears the key.
  XMLParse::PropsStringSet(props, u"audio.lufs_state", u"reset", true, false);
  CComPtr<IQvFrame> frame = AudioFrame(fmt, 1920, pcm.data());
  ASSERT_EQ(meter.LufsStateUpdate(frame, props.Peek(), false), S_OK);
  EXPECT_EQ(meter.IntegratedGet(), -70.0);
  CComBSTR state;
  XMLParse::PropsGetStr(props, u"audio.lufs_state", state);
  EXPECT_TRUE(!state || !*state);

  EXPECT_EQ(meter.LufsStateUpdate(nullptr, props.Peek(), false), E_INVALIDARG);
}

}  // namespace
