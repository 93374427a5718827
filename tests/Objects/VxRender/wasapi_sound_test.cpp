// WASAPI playback on the real clock (run serially, wide bounds): the frame path's wait bounded by
// `maxWait` and the drop of frames that come faster than real time; and the sound a "wavout"
// endpoint records, measured with sox and ffmpeg: length, level, frequency, no gaps, the gain and
// a paused frame's silence.
#include <chrono>
#include <cmath>
#include <regex>
#include <thread>

#include "LogCapture.h"
#include "WasapiPlayTest.h"
#include "win/utf.h"

namespace {

using namespace corvane::test::wasapi;
using corvane::test::LogCapture;
using Clock = std::chrono::steady_clock;

constexpr HRESULT kTimeout = static_cast<HRESULT>(0x800705B4);

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Frames of 80 ms of audio every 40 ms at most: twice real time. The endpoint buffer is 20 ms
// (960 frames), so the room closes after the first frame and the wait ends by the timer.
TEST_F(WasapiPlayTest, RealClockFramesFasterThanRealTimeWaitForTheTimerAndAreDropped) {
  LogCapture log;
  Add(u"Speakers", true);
  VxPlayWASAPI play;
  SineFrames sine;
  int drops = 0;
  double dropWaitMs = 0;
  for (int i = 0; i < 40 && drops < 2; ++i) {
    const auto start = Clock::now();
    const HRESULT hr = play.PlayAudio(nullptr, sine.Next(3840), 400000, m_props);
    if (hr == kTimeout) {
      ++drops;
      dropWaitMs = Ms(Clock::now() - start);
    } else {
      ASSERT_HR(S_OK, hr) << i;
    }
  }
  ASSERT_EQ(2, drops);
  EXPECT_GE(dropWaitMs, 30.0);
  EXPECT_LT(dropWaitMs, 1000.0);
  EXPECT_EQ(2.0, Stat(u"stat::audio_drop"));
  const auto dropped = log.Matching(u"- WAIT TIMEOUT(TIMER) Drops Count:");
  ASSERT_EQ(2u, dropped.size());
  EXPECT_NE(std::u16string::npos, dropped[1].find(u"VxPlayWASAPI::PlayAudio(,15360(0.080), Wait:0.040) - WAIT TIMEOUT(TIMER) Drops Count:2"))
      << corvane::test::Narrow(dropped[1]);
}

// The renderer's unlimited wait: the room event alone paces the frames, and none is dropped.
TEST_F(WasapiPlayTest, RealClockANegativeWaitNeverArmsTheTimer) {
  LogCapture log;
  Add(u"Speakers", true);
  VxPlayWASAPI play;
  SineFrames sine;
  const auto start = Clock::now();
  for (int i = 0; i < 10; ++i) ASSERT_HR(S_OK, play.PlayAudio(nullptr, sine.Next(3840), -1, m_props)) << i;
  EXPECT_GE(Ms(Clock::now() - start), 500.0);  // 800 ms of audio, less what is buffered
  EXPECT_EQ(0.0, Stat(u"stat::audio_drop"));
  EXPECT_TRUE(log.Matching(u"WAIT TIMEOUT").empty());
}

// ---- the sound a wavout endpoint records ----

struct Recording {
  std::vector<float> samples;  // interleaved stereo
  size_t first = 0;            // first and last frame that is not silent
  size_t last = 0;
  size_t longestGap = 0;       // longest run of silent frames between them
  size_t sounding = 0;         // frames that are not silent
};

// A number that follows `label` in a tool's output, or NaN.
double Figure(const std::string& text, const std::string& label) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(label + R"([^\n]*?(-?[0-9.]+))"))) return std::nan("");
  return std::stod(m[1]);
}

class WasapiSoundTest : public WasapiPlayTest {
 protected:
  // A wavout endpoint, custom buffer of 0.2 s (so that a loaded machine does not run it dry).
  std::u16string Endpoint(const std::string& file) {
    const std::u16string path = corvane::win::ToUtf16((Dir() / file).string());
    EndpointsSet(u"wavout|Recorder|" + path + u"|48000,2");
    DefaultSet(eRender, u"Recorder");
    Set(u"audio_play.device_buffer_duration", u"0.2");
    return path;
  }
  // Plays the frames with the renderer's unlimited wait, lets the buffers drain and stops.
  void Play(VxPlayWASAPI& play, int frames, SineFrames& sine, int pauseAt = -1) {
    for (int i = 0; i < frames; ++i) {
      const HRESULT hr = play.PlayAudio(nullptr, sine.Next(1920, i == pauseAt ? eQvF_Pause : 0), -1, m_props);
      ASSERT_TRUE(hr == S_OK || hr == static_cast<HRESULT>(0x8007007A)) << i << " " << std::hex << hr;
    }
    for (int i = 0; i < 500; ++i) {
      INT buffered = -1;
      play.PlayBufferGet(&buffered);
      if (buffered == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the endpoint's 0.2 s and more
    play.PlayStop(true);
  }
  static Recording Read(const std::u16string& path) {
    Recording r;
    WAVEFORMATEX format{};
    std::vector<BYTE> data;
    if (!WavRead(path, &format, &data) || format.wFormatTag != 3) return r;
    r.samples.resize(data.size() / 4);
    std::memcpy(r.samples.data(), data.data(), r.samples.size() * 4);
    const size_t frames = r.samples.size() / 2;
    auto silent = [&](size_t f) { return r.samples[2 * f] == 0.0f && r.samples[2 * f + 1] == 0.0f; };
    while (r.first < frames && silent(r.first)) ++r.first;
    r.last = frames;
    while (r.last > r.first && silent(r.last - 1)) --r.last;
    size_t run = 0;
    for (size_t f = r.first; f < r.last; ++f) {
      if (!silent(f)) ++r.sounding;
      run = silent(f) ? run + 1 : 0;
      r.longestGap = std::max(r.longestGap, run);
    }
    return r;
  }
  static std::string Tool(const std::string& command) {
    std::string out;
    EXPECT_TRUE(corvane::test::RunCommand(command + " 2>&1", &out)) << command << "\n" << out;
    return out;
  }
  static std::string Trimmed(const std::u16string& path, const Recording& r) {
    return "'" + corvane::win::ToUtf8(path) + "' -n trim " + std::to_string(r.first) + "s " +
           std::to_string(r.last - r.first) + "s";
  }
  static double RmsDb(const std::u16string& path, const Recording& r) {
    const std::string out = Tool("ffmpeg -hide_banner -nostats -i '" + corvane::win::ToUtf8(path) +
                                 "' -af atrim=start_sample=" + std::to_string(r.first) +
                                 ":end_sample=" + std::to_string(r.last) + ",astats=measure_perchannel=none -f null -");
    return Figure(out, "RMS level dB:");
  }
};

TEST_F(WasapiSoundTest, RealClockTenSecondsOfSinePlayWholeAtTheirLevel) {
  const std::u16string path = Endpoint("sine.wav");
  VxPlayWASAPI play;
  SineFrames sine;
  Play(play, 250, sine);
  const Recording r = Read(path);
  ASSERT_GT(r.last, r.first);
  EXPECT_NEAR(10.0, static_cast<double>(r.last - r.first) / 48000.0, 0.01);
  EXPECT_LE(r.longestGap, 1u) << "a gap of silence inside the sound";
  // The left channel alone: sox measures the frequency of interleaved samples.
  const std::string stat = Tool("sox " + Trimmed(path, r) + " remix 1 stat");
  EXPECT_NEAR(10.0, Figure(stat, "Length \\(seconds\\):"), 0.01) << stat;
  EXPECT_NEAR(-23.0, 20.0 * std::log10(Figure(stat, "RMS     amplitude:")), 0.2) << stat;
  EXPECT_NEAR(1000.0, Figure(stat, "Rough   frequency:"), 20.0) << stat;
  EXPECT_EQ(0.0, Stat(u"stat::audio_drop"));
}

TEST_F(WasapiSoundTest, RealClockAGainOfMinusSixDecibelsLowersTheRecordedLevel) {
  const std::u16string plainPath = Endpoint("plain.wav");
  VxPlayWASAPI play;
  SineFrames sine;
  Play(play, 50, sine);
  const Recording plain = Read(plainPath);
  const double plainDb = RmsDb(plainPath, plain);

  const std::u16string gainPath = Endpoint("gain.wav");
  EXPECT_HR(S_FALSE, play.PlayVolumeSet(200, -6.0));
  EXPECT_EQ(-1.0, play.PlayVolumeGet(200));
  EXPECT_NEAR(-6.0, play.PlayVolumeGet(0), 1e-5);
  Play(play, 50, sine);
  const Recording gain = Read(gainPath);
  EXPECT_LE(gain.longestGap, 1u);
  EXPECT_NEAR(-6.0, RmsDb(gainPath, gain) - plainDb, 0.1) << plainDb;
}

// A paused frame plays silence of its length. Its break flag closes the custom-buffer stream, so
// this one plays without a configured buffer duration.
TEST_F(WasapiSoundTest, RealClockAPausedFramePlaysSilenceOfItsLength) {
  const std::u16string path = Endpoint("pause.wav");
  Set(u"audio_play.device_buffer_duration", u"0");
  VxPlayWASAPI play;
  SineFrames sine;
  Play(play, 25, sine, 12);
  const Recording r = Read(path);
  ASSERT_GT(r.last, r.first);
  EXPECT_GE(r.longestGap, 1920u);
  // Every sample of the other frames, none of the paused one (an endpoint that runs dry on a loaded
  // machine adds silence, never sound).
  size_t expected = 0;
  for (long long n = 0; n < 25 * 1920; ++n)
    if ((n < 12 * 1920 || n >= 13 * 1920) && SineFrames::Value(0.1, n) != 0) ++expected;
  EXPECT_EQ(expected, r.sounding);
}

}  // namespace
