// The tone detector: windows of 50 ms with half-window hops over consecutive frames, the Goertzel
// magnitude of the tone on channel 0, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "Audio/VxToneDetector.h"
#include "AudioTest.h"

namespace {

using corvane::test::audio::AudioFrame;

// Interleaved 16-bit frames: channel 0 a tone of `hz`, channel 1 (when present) one of `otherHz`.
struct ToneSource {
  LONG rate;
  LONG channels;
  double hz;
  double otherHz;
  double amplitude = 16384;
  LONGLONG position = 0;
  CComPtr<IQvFrame> Next(LONG samples) {
    std::vector<SHORT> data(static_cast<size_t>(samples) * channels);
    for (LONG s = 0; s < samples; ++s, ++position) {
      const double t = static_cast<double>(position) / rate;
      data[static_cast<size_t>(s) * channels] = static_cast<SHORT>(std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * t)));
      if (channels > 1)
        data[static_cast<size_t>(s) * channels + 1] =
            static_cast<SHORT>(std::lround(amplitude * std::sin(2 * std::numbers::pi * otherHz * t)));
    }
    return AudioFrame(VX_AUD_PROPS{channels, rate, 16, 0}, samples, data.data());
  }
};

TEST(ToneDetector, WindowsOverlapAcrossFramesAndMeasureTheTone) {
  ToneSource source{48000, 2, 1000, 3000};
  VxToneDetector detector;
  VxAverageCalc average(100);
  CComPtr<IQvFrame> first = source.Next(1920);
  ASSERT_TRUE(first);
  EXPECT_EQ(detector.PutFrame(first, 1000, &average), S_FALSE);  // 1920 buffered, a window is 2400
  EXPECT_EQ(detector.SamplesGet(), 1920);
  EXPECT_EQ(average.Stat(nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(detector.PutFrame(source.Next(1920), 1000, &average), S_OK);
  EXPECT_EQ(detector.SamplesGet(), 2640);
  double mean = 0, min = 0, max = 0;
  EXPECT_EQ(average.Stat(&mean, nullptr, &min, &max), 1);
  // 50 periods in the window: amplitude x 2400 / 2 scaled by 2^-15.
  EXPECT_NEAR(mean, 16384.0 * 2400 / 2 / 32768, 2);
  // A continuous stream gives one window per hop of 1200 samples.
  for (int i = 0; i < 10; ++i) detector.PutFrame(source.Next(1920), 1000, &average);
  const INT count = average.Stat(&mean, nullptr, &min, &max);
  EXPECT_EQ(count, 1 + static_cast<INT>((12 * 1920 - 3600) / 1200));
  EXPECT_NEAR(min, 600, 2);
  EXPECT_NEAR(max, 600, 2);
  // Channel 1's tone is not seen.
  VxToneDetector other;
  VxAverageCalc none(10);
  ToneSource second{48000, 2, 1000, 3000};
  other.PutFrame(second.Next(1920), 3000, &none);
  EXPECT_EQ(other.PutFrame(second.Next(1920), 3000, &none), S_OK);
  none.Stat(&mean, nullptr, nullptr, nullptr);
  EXPECT_LT(mean, 3);
}

TEST(ToneDetector, RefusalsAndTheTopFrequency) {
  ToneSource source{48000, 1, 1000, 0};
  VxToneDetector detector;
  VxAverageCalc average(10);
  CComPtr<IQvFrame> frame = source.Next(1920);
  for (INT tone : {0, -5, 48001}) EXPECT_EQ(detector.PutFrame(frame, tone, &average), E_INVALIDARG) << tone;
  EXPECT_EQ(detector.PutFrame(frame, 1000, nullptr), E_INVALIDARG);
  EXPECT_EQ(detector.SamplesGet(), 0);  // nothing buffered by a refused call
  EXPECT_EQ(detector.PutFrame(&average, 1000, &average), E_NOINTERFACE);
  EXPECT_EQ(detector.PutFrame(nullptr, 1000, &average), E_NOINTERFACE);
  CComPtr<IQvFrame> silent = AudioFrame(VX_AUD_PROPS{}, 0);
  EXPECT_EQ(detector.PutFrame(silent, 1000, &average), E_INVALIDARG);  // no audio on channel 0
  // 48000 Hz is accepted, but the transform refuses the relative frequency 1.0: magnitude 0.
  EXPECT_EQ(detector.PutFrame(frame, 48000, &average), S_FALSE);
  EXPECT_EQ(detector.PutFrame(source.Next(1920), 48000, &average), S_OK);
  double max = -1;
  EXPECT_EQ(average.Stat(nullptr, nullptr, nullptr, &max), 1);
  EXPECT_EQ(max, 0);
}

// 44.1 kHz audio is resampled to 48 kHz, while the window stays 50 ms of the frame's rate: 2205.
TEST(ToneDetector, OtherRatesAreResampledWithTheFramesWindow) {
  ToneSource source{44100, 1, 1000, 0};
  VxToneDetector detector;
  VxAverageCalc average(10);
  EXPECT_EQ(detector.PutFrame(source.Next(1764), 1000, &average), S_FALSE);
  const LONG first = detector.SamplesGet();
  EXPECT_GT(first, 1880);  // 1920 at 48 kHz less what the filter holds back
  EXPECT_LE(first, 1920);
  EXPECT_EQ(detector.PutFrame(source.Next(1764), 1000, &average), S_OK);
  EXPECT_LT(detector.SamplesGet(), 2205 + 1102);
  double mean = 0;
  EXPECT_EQ(average.Stat(&mean, nullptr, nullptr, nullptr), 1);
  // 2205 samples at 48 kHz hold 45.9 periods of the resampled tone (0.98 of its amplitude).
  EXPECT_NEAR(mean, 0.98 * 16384 * 2205 / 2 / 32768, 15);
}

}  // namespace
