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
  std::vector<double> samplePeak;
};

// libebur128 as the meter is defined: 48 kHz whatever the signal's rate, every channel weighing
// 1.0 (as a left channel) and the sample peak.
Reference Libebur128(const Signal& sig) {
  ebur128_state* st = ebur128_init(static_cast<unsigned>(sig.channels), 48000,
                                   EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA |
                                       EBUR128_MODE_SAMPLE_PEAK);
  for (unsigned c = 0; c < static_cast<unsigned>(sig.channels); ++c) ebur128_set_channel(st, c, EBUR128_LEFT);
  ebur128_add_frames_float(st, sig.samples.data(), sig.samples.size() / static_cast<size_t>(sig.channels));
  Reference r{};
  ebur128_loudness_momentary(st, &r.m);
  ebur128_loudness_shortterm(st, &r.s);
  ebur128_loudness_global(st, &r.i);
  ebur128_loudness_range(st, &r.lra);
  for (unsigned c = 0; c < static_cast<unsigned>(sig.channels); ++c) {
    double peak = 0;
    ebur128_sample_peak(st, c, &peak);
    r.samplePeak.push_back(20 * std::log10(peak));
  }
  ebur128_destroy(&st);
  return r;
}

// Fed in frames of 40 ms of the signal's rate through the format conversion of the meter.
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

Signal Sine(int channels, int rate, double seconds, double amplitude = kMinus23, double hz = 1000.0) {
  return Make(channels, rate, seconds, [=](int, long i) {
    return static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate));
  });
}

TEST(LoudnessTest, SineAtMinus23) {
  const Signal sig = Sine(2, 48000, 20.0);
  VxEbur128 meter;
  const LUFS_METERS m = Ours(meter, sig);
  const Reference ref = Libebur128(sig);
  EXPECT_NEAR(m.fM, -23.0, 0.1);
  EXPECT_NEAR(m.fS, -23.0, 0.1);
  EXPECT_NEAR(m.fI, -23.0, 0.1);
  EXPECT_NEAR(m.fI, ref.i, 0.1);
  EXPECT_NEAR(m.fM, ref.m, 0.1);
  EXPECT_NEAR(m.fS, ref.s, 0.1);
}

TEST(LoudnessTest, AnyRateIsMeasuredAsFortyEightKilohertz) {
  // The same samples labelled 44.1 kHz and 48 kHz give one reading: the 48 kHz filters and
  // counts in samples, no resampling.
  Signal at44 = Sine(2, 44100, 12.0);
  Signal at48 = at44;
  at48.rate = 48000;
  VxEbur128 meter44, meter48;
  const LUFS_METERS m44 = Ours(meter44, at44);
  const LUFS_METERS m48 = Ours(meter48, at48);
  EXPECT_EQ(m44.fM, m48.fM);
  EXPECT_EQ(m44.fS, m48.fS);
  EXPECT_EQ(m44.fI, m48.fI);
  EXPECT_EQ(m44.arrTPL[0], m48.arrTPL[0]);
  EXPECT_NEAR(m44.fI, Libebur128(at44).i, 0.1);

  // The momentary window fills after 19200 samples of any rate (435 ms at 44.1 kHz).
  const float floor = static_cast<float>(10 * std::log10(1e-12) - 0.691);
  VxEbur128 meter;
  const VX_AUD_PROPS props{2, 44100, -32, 0};
  ASSERT_EQ(meter.CalculateAudioLUFS(&props, 19199, at44.samples.data()), S_OK);
  EXPECT_FLOAT_EQ(meter.MetersGet().fM, floor);
  ASSERT_EQ(meter.CalculateAudioLUFS(&props, 1, at44.samples.data() + 19199 * 2), S_OK);
  EXPECT_GT(meter.MetersGet().fM, -30.0f);
}

TEST(LoudnessTest, EveryChannelWeighsOne) {
  // The same sine on n channels reads 10 x log10(n / 2) above the stereo -23 LUFS.
  for (int channels : {1, 2, 6}) {
    VxEbur128 meter;
    const LUFS_METERS m = Ours(meter, Sine(channels, 48000, 10.0));
    EXPECT_NEAR(m.fI, -23.0 + 10 * std::log10(channels / 2.0), 0.05) << channels;
  }
  // A loud fourth channel of six counts like any other.
  uint32_t state = 7;
  const double levels[6] = {-20.0, -22.0, -24.0, -10.0, -26.0, -28.0};
  const Signal sig = Make(6, 48000, 20.0, [&](int c, long) {
    return static_cast<float>(std::pow(10.0, levels[c] / 20.0) * Noise(state));
  });
  VxEbur128 meter;
  EXPECT_NEAR(Ours(meter, sig).fI, Libebur128(sig).i, 0.1);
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

TEST(LoudnessTest, PeakIsTheSamplePeak) {
  // A quarter-rate sine sampled 45 degrees off its crests: the samples reach 0.707 while the wave
  // between them reaches 1.0; the peak is that of the samples. The second channel is 6 dB lower.
  const Signal sig = Make(2, 48000, 1.0, [](int c, long i) {
    return static_cast<float>((c ? 0.5 : 1.0) * std::sin(2 * std::numbers::pi * i / 4.0 + std::numbers::pi / 4));
  });
  float largest[2] = {};
  for (size_t k = 0; k < sig.samples.size(); ++k) largest[k % 2] = std::max(largest[k % 2], std::fabs(sig.samples[k]));
  VxEbur128 meter;
  const LUFS_METERS m = Ours(meter, sig);
  const Reference ref = Libebur128(sig);
  for (int c = 0; c < 2; ++c) {
    EXPECT_NEAR(m.arrTPL[c], 20 * std::log10(largest[c]), 1e-4) << c;
    EXPECT_NEAR(m.arrTPL[c], ref.samplePeak[c], 1e-4) << c;
  }
  EXPECT_NEAR(m.arrTPL[0], -3.01, 0.01);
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
