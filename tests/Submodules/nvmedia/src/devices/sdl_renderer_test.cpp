// The SDL audio renderer: opening on the device's format (dummy driver), the stream callback's
// chunks and balance (called directly while SDL's thread waits), and samples played through the
// disk driver's file with the clock set by the completions.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "../links/LinkTestKit.h"
#include "SdlTestKit.h"
#include "nvkit/base/NvError.h"
#include "nvkit/runtime/Time.h"
#include "src/devices/sdl/sdl_renderer.h"

namespace nvkit::testing {
namespace {

DeviceConfig Playback(const std::string& name, std::optional<NvAudioFormat> audio = std::nullopt) {
  DeviceConfig config{"sdl", name, 9, {}, {}};
  if (audio) config.format.AudioSet(&*audio);
  return config;
}

std::unique_ptr<impl::SdlAudioRenderer> Open(const DeviceConfig& config) {
  auto renderer = std::make_unique<impl::SdlAudioRenderer>();
  auto opened = renderer->Init(config);
  EXPECT_TRUE(opened) << opened.Error().message();
  return renderer;
}

class SdlRenderer : public ::testing::Test {
 protected:
  SdlDriver driver_{"dummy"};
};

TEST_F(SdlRenderer, OutputFormatIsTheDevicesWhateverTheWish) {
  struct Case {
    const char* name;
    std::optional<NvAudioFormat> wish;
  };
  const Case cases[] = {
      {"no audio part", std::nullopt},
      {"16-bit wish on the float device", NvAudioFormat{"s16", 2, 44100, std::nullopt, std::nullopt}},
      {"planar 32-bit wish", NvAudioFormat{"s32p", 6, 48000, std::nullopt, std::nullopt}},
      // The float format is the device's: the stream stays, with mono 44.1 kHz as its source side.
      {"float with other channels and rate", NvAudioFormat{"flt", 1, 44100, std::nullopt, std::nullopt}},
      {"a name SDL has no value for", NvAudioFormat{"dbl", 2, 48000, std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto made = impl::CreateAudioRenderer(Playback("default_playback", c.wish));
    ASSERT_TRUE(made) << made.Error().message();
    ASSERT_TRUE(made.Value());
    const NvAudioFormat& out = made.Value()->OutputFormat();
    EXPECT_EQ(out.sample_format, "flt");
    EXPECT_EQ(out.channels, 2);
    EXPECT_EQ(out.sample_rate, 48000);
    const RendererPosition position = made.Value()->PlaybackPosition();
    EXPECT_EQ(position.media_time, kNoTime);
    EXPECT_EQ(position.system_time, kNoTime);
    EXPECT_EQ(position.sample_balance, 0);
  }
  // Any name of the device list works, in any ASCII case.
  EXPECT_TRUE(impl::CreateAudioRenderer(Playback("system audio OUTPUT device")));
}

TEST_F(SdlRenderer, FactoryAnswers) {
  LogCapture log;
  DeviceConfig other = Playback("default_playback");
  other.api = "SDL";
  auto none = impl::CreateAudioRenderer(other);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none.Value());
  auto missing = impl::CreateAudioRenderer(Playback("no such device"));
  EXPECT_EQ(missing.Error(), make_error_code(NvError::DeviceNotFound));
  EXPECT_EQ(log.With("FindPlaybackDeviceIdByName FAILED for device name =no such device").size(), 1u);
  // A recording device is no playback device, whatever the kind says.
  EXPECT_EQ(impl::CreateAudioRenderer(Playback("default_recording")).Error(), make_error_code(NvError::DeviceNotFound));
}

TEST_F(SdlRenderer, CloseTwiceThenPutsAreRefused) {
  auto renderer = Open(Playback("default_playback"));
  EXPECT_EQ(renderer->PutAudio(nullptr, 0).Error(), make_error_code(NvError::InvalidArgument));
  renderer->Close();
  renderer->Close();
  EXPECT_EQ(renderer->PlaybackPosition().sample_balance, 0);
  auto block = DcBlock(100);
  EXPECT_EQ(renderer->PutAudio(block.get(), 0).Error(), make_error_code(NvError::NotInitialized));
  EXPECT_EQ(renderer->PlaybackPosition().sample_balance, 0);
  EXPECT_EQ(renderer->OutputFormat().sample_format, "flt");
}

TEST_F(SdlRenderer, UnderrunCountsOnlyAfterTheFirstCompletion) {
  // Nothing was put, so the device stays paused and SDL's thread never calls the renderer.
  auto renderer = Open(Playback("default_playback"));
  renderer->AudioStreamCallback_(nullptr, 4096, 4096);
  EXPECT_EQ(renderer->PlaybackPosition().sample_balance, 0);
  renderer->DataCompleteCallback_(nullptr, 0);
  renderer->AudioStreamCallback_(nullptr, 4096, 4096);
  EXPECT_EQ(renderer->PlaybackPosition().sample_balance, -512);
  renderer->AudioStreamCallback_(nullptr, 4, 4);
  EXPECT_EQ(renderer->PlaybackPosition().sample_balance, -512);
  EXPECT_NE(renderer->PlaybackPosition().media_time, kNoTime);
}

// The disk driver sleeps two seconds after each buffer it writes: once SDL's thread has taken a
// first block it leaves the renderer alone while the test calls the stream callback itself.
TEST(SdlRendererChunks, RealClockChunkIsWhatIsBufferedUpToTheAsk) {
  SdlDriver driver("disk", 2000);
  LogCapture log;
  auto renderer = Open(Playback("default_playback"));
  auto primer = DcBlock(50, 0);
  ASSERT_TRUE(renderer->PutAudio(primer.get(), 0));
  ASSERT_TRUE(corvane::test::Eventually([&] { return renderer->PlaybackPosition().media_time != kNoTime; }));
  EXPECT_EQ(renderer->PlaybackPosition().sample_balance, 0);
  auto block = DcBlock(300, 0);
  ASSERT_TRUE(renderer->PutAudio(block.get(), 0));
  EXPECT_EQ(renderer->PlaybackPosition().sample_balance, 300);
  // No stream to queue to: the chunk is made and counted as handed out, then refused.
  renderer->AudioStreamCallback_(nullptr, 4096, 4096);
  EXPECT_EQ(log.With("len: 2400").size(), 1u);
  EXPECT_EQ(log.With("::SDL_PutAudioStreamData FAILED").size(), 1u);
  EXPECT_EQ(renderer->PlaybackPosition().sample_balance, 0);
  // Less than one sample frame asked: everything buffered goes as one chunk.
  ASSERT_TRUE(renderer->PutAudio(block.get(), 0));
  auto more = DcBlock(200, 300 * 10000000LL / 48000);
  ASSERT_TRUE(renderer->PutAudio(more.get(), 0));
  renderer->AudioStreamCallback_(nullptr, 4, 4);
  EXPECT_EQ(log.With("len: 4000").size(), 1u);
  EXPECT_EQ(renderer->PlaybackPosition().sample_balance, 0);
  EXPECT_EQ(log.With("additional_amount: 4, total_amount: 4").size(), 1u);
}

TEST(SdlRendererPlay, RealClockPlaysThePutSamplesAndFollowsTheirTimes) {
  SdlDriver driver("disk");
  constexpr int64_t kStart = 10000000;  // 1 s
  constexpr uint32_t kFrames = 24000;   // 0.5 s
  auto renderer = Open(Playback("default_playback"));
  EXPECT_EQ(renderer->PlaybackPosition().media_time, kNoTime);
  auto block = DcBlock(kFrames, kStart);
  const auto put = std::chrono::steady_clock::now();
  ASSERT_TRUE(renderer->PutAudio(block.get(), 0));
  ASSERT_TRUE(corvane::test::Eventually([&] { return renderer->PlaybackPosition().media_time != kNoTime; }));
  const RendererPosition first = renderer->PlaybackPosition();
  const int64_t since = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - put).count() * 10;
  EXPECT_GE(first.media_time, kStart);
  EXPECT_LE(first.media_time, kStart + 5000000 + since);
  EXPECT_NE(first.system_time, kNoTime);
  // Once everything is played the device runs dry and the balance falls below 0.
  ASSERT_TRUE(corvane::test::Eventually([&] { return renderer->PlaybackPosition().sample_balance < 0; }));
  renderer->Close();
  const auto played = PlayedFrames(FileBytes(driver.File()), 8);
  const auto* samples = block->planes.front();
  EXPECT_EQ(played, std::vector<uint8_t>(samples, samples + kFrames * 8));
}

}  // namespace
}  // namespace nvkit::testing
