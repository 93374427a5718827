// A file played to the speaker: a serial container of "av_demultiplexer", "av_decoder" and
// "sdl_renderer" made from JSON and started, on SDL2's disk driver. The played bytes equal
// ffmpeg's decode of the clip to interleaved float, with and without rate control on the output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "../av_wrappers/AvTestKit.h"
#include "../devices/SdlTestKit.h"
#include "ContainerHandlers.h"

namespace nvkit::testing {
namespace {

// 2 s of stereo 48 kHz with a DC offset, so that no sample frame of the decode is all zero.
std::string Clip(const char* name, const char* codec) {
  return av_lib::test::ClipMake(std::string("sdl_") + name,
                                std::string("-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 "
                                            "-af aformat=channel_layouts=stereo,volume=0.5,dcshift=0.25 -c:a ") +
                                    codec);
}

std::vector<uint8_t> FfmpegDecode(const std::string& clip) {
  std::string out;
  EXPECT_TRUE(corvane::test::RunCommand("ffmpeg -nostdin -v error -i '" + clip + "' -f f32le -ac 2 -ar 48000 -", &out));
  return {out.begin(), out.end()};
}

class SdlPipeline : public ContainerFixture {
 protected:
  std::string Scheme(const std::string& clip, const std::string& outputMore = {}) {
    return SchemeJson("serial_container",
                      Item("in", "av_demultiplexer", R"(,"open_url":")" + clip + "\"") + "," +
                          Item("dec", "av_decoder") + "," +
                          Item("out", "sdl_renderer", R"(,"open_url":"sdl://default_playback")" + outputMore));
  }
  // Plays the scheme until the disk file holds as many played bytes as expected, then closes it.
  std::vector<uint8_t> Play(const std::string& json, size_t expected, const SdlDriver& driver) {
    auto container = Make(json);
    if (!container) return {};
    const auto init = container->Init({}, nullptr, {});
    EXPECT_NE(init.KindGet(), nvbase::NvResult<StreamUnits>::Kind::kError) << ErrorText(init.Error());
    EXPECT_FALSE(container->OutputStart({}, nullptr, std::nullopt));
    std::vector<uint8_t> played;
    corvane::test::Eventually([&] {
      played = PlayedFrames(FileBytes(driver.File()), 8);
      return played.size() >= expected;
    });
    container->Close();
    return PlayedFrames(FileBytes(driver.File()), 8);
  }
  std::vector<uint8_t> Play(const std::string& json, size_t expected) { return Play(json, expected, driver_); }
  SdlDriver driver_{"disk"};
};

// The largest sample balance of the renderer that the trace lines show: sample frames the rate
// control let through (the "smp:" of its unit dumps, counted before the unit's wait, so a little
// early) minus the sample frames the renderer handed to SDL ("len:" bytes, 8 a stereo float frame).
int64_t LargestBalance(const std::vector<LogCapture::Line>& lines) {
  static const std::regex samples(R"(smp:(\d+))");
  static const std::regex handed(R"(^len: (\d+)$)");
  int64_t balance = 0;
  int64_t largest = 0;
  for (const LogCapture::Line& line : lines) {
    std::smatch match;
    if (line.function == "RateControlWrapper::MediaPut" && std::regex_search(line.text, match, samples))
      balance += std::stoll(match[1]);
    else if (line.function == "nvkit::impl::SdlAudioRenderer::AudioStreamCallback_" &&
             std::regex_search(line.text, match, handed))
      balance -= std::stoll(match[1]) / 8;
    largest = std::max(largest, balance);
  }
  return largest;
}

// Each link delivers a stream's announcement (a copy of its first unit flagged kStreamInfo) before
// the unit itself: av_decoder and sdl_renderer take the stream from it and neither decode nor play
// it, so every sample frame plays once.
TEST_F(SdlPipeline, RealClockFilesPlayAsFfmpegDecodesThem) {
  for (const auto& [name, codec] : {std::pair<const char*, const char*>{"clip.wav", "pcm_s16le"}, {"clip.m4a", "aac"}}) {
    SCOPED_TRACE(name);
    const std::string clip = Clip(name, codec);
    ASSERT_FALSE(clip.empty());
    const std::vector<uint8_t> expected = FfmpegDecode(clip);
    ASSERT_GE(expected.size(), 2u * 48000 * 8);
    const std::vector<uint8_t> played = Play(Scheme(clip), expected.size());
    ASSERT_EQ(played.size(), expected.size());
    EXPECT_TRUE(played == expected);
  }
}

// Held to real time, the output has no lead over the device beyond the moment between a put and
// the device's next request. SDL2's disk driver sleeps whole milliseconds between its requests, by
// default 21 ms plus its own work for 1024 frames (21.3 ms), so it takes samples faster than real
// time and runs dry after some 25 requests. With a request every 26 ms it takes them slower than
// real time, like a device whose clock runs slow, and each request adds to the lead: the samples it
// has not taken yet wait in the renderer, far fewer than the whole clip an unpaced output holds.
TEST_F(SdlPipeline, RealClockRateControlledOutputPlaysTheSameBytes) {
  const std::string clip = Clip("clip.wav", "pcm_s16le");
  ASSERT_FALSE(clip.empty());
  const std::vector<uint8_t> expected = FfmpegDecode(clip);
  const SdlDriver slowDevice("disk", 26);
  LogCapture log;
  const std::vector<uint8_t> played =
      Play(Scheme(clip, R"(,"wrappers":[{"wrapper_type":"rate_control"}])"), expected.size(), slowDevice);
  ASSERT_EQ(played.size(), expected.size());
  EXPECT_TRUE(played == expected);
  const int64_t largest = LargestBalance(log.With(""));
  EXPECT_GT(largest, 0);
  EXPECT_LT(largest, 48000) << "more than a second of samples waited in the renderer";
}

}  // namespace
}  // namespace nvkit::testing
