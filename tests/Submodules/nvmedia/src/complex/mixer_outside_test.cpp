// The mixer against ffmpeg on real clips: a 1080p25 bars background with a 440 Hz tone and two
// still pictures with 1 kHz and 2 kHz tones, shown by two blocks of one group (half width top left,
// a third bottom right), and a second group at 1280x720 without blocks. Each composed picture of
// the first group equals ffmpeg's scale and overlay of the same pictures, its sound equals ffmpeg's
// amix with the weights the mixer derives (the group's level for the background, then each block's
// area), and the second group's pictures equal ffmpeg's bicubic scale of the background. The mixer's
// state names the clips its sources play, running and stopped.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>

#include "JumpSyncGenerator.h"
#include "PlayerTestKit.h"
#include "VideoTestKit.h"
#include "src/av_wrappers/av_xobject_media.h"
#include "nvkit/node/NodePath.h"
#include "src/complex/mixer/media_mixer_impl.h"
#include "src/functions/mixer_functions.h"
#include "support/Support.h"

namespace nvkit::testing {
namespace {

using namespace nvkit::impl;
using av_lib::test::ClipMake;

constexpr int kPictures = 50;  // 2 s at 25 fps
constexpr int kPeriodSamples = 1920;

// A 3 s clip of the still lavfi pattern at the size with a tone, lossless pictures and 16-bit PCM.
std::string StillClip(const std::string& pattern, const std::string& size, int frequency) {
  return ClipMake("mixer-" + pattern + size + "-" + std::to_string(frequency) + ".mkv",
                  "-f lavfi -i " + pattern + "=size=" + size + ":rate=25:duration=3 -f lavfi -i sine=frequency=" +
                      std::to_string(frequency) + ":sample_rate=48000:duration=3 -pix_fmt yuv420p -c:v ffv1 "
                      "-c:a pcm_s16le -ac 2");
}

struct Inputs {
  std::string background = StillClip("smptehdbars", "1920x1080", 440);
  std::string first = StillClip("rgbtestsrc", "1280x720", 1000);
  std::string second = StillClip("yuvtestsrc", "1280x720", 2000);
  bool Ok() const { return !background.empty() && !first.empty() && !second.empty(); }
  std::string Args() const { return " -i '" + background + "' -i '" + first + "' -i '" + second + "'"; }
};

NvFormat OutputFormat(int width, int height) {
  NvFormat format;
  format.video = av_lib::test::Request("yuv420p", width, height);
  format.video->frame_rate = nvutils::Rational{25, 1};
  format.audio = av_lib::test::Audio("fltp", 2, 48000);
  return format;
}

std::shared_ptr<IOverlayBlock> BlockShowing(uint64_t source, double width, Anchor anchor) {
  OverlayProps props;
  props.dst_rect.width = width;
  props.dst_rect.anchor = anchor;
  auto block = CreateOverlayBlock(props, nullptr, source, std::nullopt);
  block->StateSet(BlockState::kEnabled);
  return block;
}

std::shared_ptr<IOverlayGroupPrivate> Group(const std::vector<std::shared_ptr<IOverlayBlock>>& blocks) {
  auto group = CreateOverlayGroup({}, nullptr, std::nullopt, std::nullopt);
  group->StateSet(BlockState::kEnabled);
  for (const auto& block : blocks) group->BlockAdd(block, std::nullopt);
  return group;
}

// What one group's streams carried: raw yuv420p pictures and interleaved float samples.
struct GroupOutput {
  uint64_t video_uid = 0;
  uint64_t audio_uid = 0;
  std::vector<av_lib::AVFramePtr> pictures;
  std::vector<size_t> audio_samples;  // per audio unit
  std::vector<float> sound;           // interleaved
  std::string order;                  // "va" per cycle when video comes before its audio
};

void TakeSound(const IMediaFrame& frame, GroupOutput& out) {
  const auto planes = frame.AudioPlanesGet();
  if (planes.size() != 2) return;
  const size_t samples = static_cast<size_t>(planes[0].size) / sizeof(float);
  out.audio_samples.push_back(samples);
  for (size_t i = 0; i < samples; ++i)
    for (const auto& plane : planes) out.sound.push_back(reinterpret_cast<const float*>(plane.data)[i]);
}

void Take(const std::shared_ptr<const IMediaUnit>& unit, std::vector<GroupOutput>& groups) {
  const auto frame = QueryConstPtr<IMediaFrame>(unit);
  const uint64_t stream = unit->UidsGet().stm_uid.value_or(0);
  for (GroupOutput& group : groups) {
    if (stream == group.video_uid && group.pictures.size() < kPictures) {
      auto picture = av_lib::frame::Unwrap(frame);
      if (picture && picture.Value().frame) group.pictures.push_back(std::move(picture.Value().frame));
      group.order += 'v';
    } else if (stream == group.audio_uid && group.audio_samples.size() < kPictures) {
      TakeSound(*frame, group);
      group.order += 'a';
    }
  }
}

bool Done(const std::vector<GroupOutput>& groups) {
  for (const GroupOutput& group : groups)
    if (group.pictures.size() < kPictures || (group.audio_uid && group.audio_samples.size() < kPictures)) return false;
  return true;
}

// Pulls the running mixer until each group has 2 s of pictures and sound (or a minute has passed).
std::vector<GroupOutput> Pull(MediaMixer& mixer, size_t groupCount) {
  // The streams are listed group by group, each group's video before its audio.
  std::vector<GroupOutput> groups;
  for (const auto& stream : mixer.OutputStreamsGet({})) {
    const uint64_t uid = stream->UidsGet().stm_uid.value_or(0);
    if (IsVideo(stream)) groups.emplace_back().video_uid = uid;
    else if (!groups.empty()) groups.back().audio_uid = uid;
  }
  if (groups.size() != groupCount) return {};
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!Done(groups) && std::chrono::steady_clock::now() < limit) {
    auto got = mixer.MediaGet(std::nullopt, nullptr);
    if (got.HasValue() && got.Value()) Take(got.Value(), groups);
  }
  return groups;
}

// The raw yuv420p pictures of ffmpeg's filter graph over the three inputs, one string each.
std::vector<std::string> FfmpegPictures(const Inputs& inputs, const std::string& graph, int width, int height) {
  std::string raw;
  const std::string command = "ffmpeg -nostdin -v error" + inputs.Args() + " -filter_complex \"" + graph +
                              "\" -frames:v " + std::to_string(kPictures) + " -f rawvideo -pix_fmt yuv420p -";
  if (!corvane::test::RunCommand(command, &raw)) return {};
  const size_t size = static_cast<size_t>(width) * height * 3 / 2;
  std::vector<std::string> pictures;
  for (size_t at = 0; at + size <= raw.size(); at += size) pictures.push_back(raw.substr(at, size));
  return pictures;
}

std::vector<float> FfmpegSound(const Inputs& inputs, const std::string& graph) {
  std::string raw;
  const std::string command = "ffmpeg -nostdin -v error" + inputs.Args() + " -filter_complex \"" + graph +
                              ",atrim=end_sample=" + std::to_string(kPictures * kPeriodSamples) +
                              "\" -c:a pcm_f32le -f f32le -";
  if (!corvane::test::RunCommand(command, &raw)) return {};
  std::vector<float> sound(raw.size() / sizeof(float));
  std::memcpy(sound.data(), raw.data(), sound.size() * sizeof(float));
  return sound;
}

double LeastPsnr(const std::vector<av_lib::AVFramePtr>& pictures, const std::vector<std::string>& expected) {
  if (pictures.size() != expected.size() || pictures.empty()) return -1;
  double least = 1000;
  for (size_t i = 0; i < pictures.size(); ++i) least = std::min(least, av_lib::test::Psnr(pictures[i].get(), expected[i]));
  return least;
}

double LargestDifference(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size() || a.empty()) return 1;
  double largest = 0;
  for (size_t i = 0; i < a.size(); ++i) largest = std::max(largest, std::abs(double(a[i]) - b[i]));
  return largest;
}

TEST(MixerOutside, GroupsAgainstFfmpeg) {
  const Inputs inputs;
  ASSERT_TRUE(inputs.Ok());
  JumpSyncGenerator generator;
  const auto clock = ClockCreate(nullptr, generator);
  const auto mixer = MediaMixer::Create(nullptr, clock.get());
  ASSERT_FALSE(mixer->FormatSet(OutputFormat(1920, 1080), nullptr).Error());
  ASSERT_TRUE(mixer->BackgroundSet(MediaOf(inputs.background), nullptr).HasValue());
  ASSERT_TRUE(mixer->SourceAdd(1, 0, nullptr, MediaOf(inputs.first)).HasValue());
  ASSERT_TRUE(mixer->SourceAdd(2, 0, nullptr, MediaOf(inputs.second)).HasValue());
  const auto shown = Group({BlockShowing(1, 0.5, Anchor::kTopLeft), BlockShowing(2, 1.0 / 3, Anchor::kBottomRight)});
  ASSERT_TRUE(mixer->OverlayGroupAdd(shown, std::nullopt, NvFormat(), nullptr).HasValue());
  NvFormat small;
  small.video = OutputFormat(1280, 720).video;
  ASSERT_TRUE(mixer->OverlayGroupAdd(Group({}), std::nullopt, small, nullptr).HasValue());
  ASSERT_FALSE(mixer->Start(std::nullopt).Error());
  const std::vector<GroupOutput> groups = Pull(*mixer, 2);
  // The state names what the players play while the mixer runs, and what they are to play again
  // once it is stopped (the players hold nothing then).
  const auto running = nvmixer::StoreMixerState(*mixer, nullptr);
  ASSERT_FALSE(mixer->Stop().Error());
  const auto stopped = nvmixer::StoreMixerState(*mixer, nullptr);
  mixer->Close();
  for (const auto& state : {running, stopped}) {
    const auto url = [&](const char* path) {
      NvKeyPath keys = NvKeyPath::FromText(path);
      return NodeValueGetAtPathConst(state, keys).value.ToString("");
    };
    EXPECT_EQ(url("background::current_media::open_url"), inputs.background);
    EXPECT_EQ(url("sources[0]::current_media::open_url"), inputs.first);
    EXPECT_EQ(url("sources[1]::current_media::open_url"), inputs.second);
  }
  ASSERT_EQ(groups.size(), 2u);

  EXPECT_EQ(groups[0].pictures.size(), size_t{kPictures});
  EXPECT_EQ(groups[0].audio_samples, std::vector<size_t>(kPictures, kPeriodSamples));
  EXPECT_EQ(groups[0].order.substr(0, 4), "vava");
  EXPECT_EQ(groups[1].pictures.size(), size_t{kPictures});
  const double composed = LeastPsnr(groups[0].pictures,
      FfmpegPictures(inputs, "[1]scale=960:540[a];[2]scale=640:360[b];[0][a]overlay=0:0:format=yuv420[x];"
                             "[x][b]overlay=W-640:H-360:format=yuv420", 1920, 1080));
  const double scaled = LeastPsnr(groups[1].pictures,
                                  FfmpegPictures(inputs, "[0]scale=1280:720:flags=bicubic", 1280, 720));
  const double sound = LargestDifference(
      groups[0].sound, FfmpegSound(inputs, "[0:a][1:a][2:a]amix=inputs=3:weights=1.000 0.250 0.111"));
  std::printf("mixer against ffmpeg: composed PSNR %.2f dB, 1280x720 PSNR %.2f dB, sound %.2g apart\n", composed,
              scaled, sound);
  EXPECT_GE(composed, 60.0);
  EXPECT_GE(scaled, 60.0);
  EXPECT_LE(sound, 1e-6);
}

}  // namespace
}  // namespace nvkit::testing
