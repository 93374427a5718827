// The media player over real clips: items the sources build themselves ("av_demultiplexer" that
// decodes, inside the conversion and stream-buffer wrappers), held against ffmpeg's concat demuxer:
// the pictures' MD5s and the sound's bytes, the clock times the pictures are due at across the
// joins, a looping clip, and on the real clock the gap at each join.
#include <chrono>
#include <filesystem>
#include <fstream>

#include "AvStandIns.h"
#include "ClipsTestKit.h"
#include "nvkit/runtime/Worker.h"
#include "PlayerTestKit.h"
#include "support/FfmpegMd5.h"
#include "support/Support.h"

namespace nvkit::testing {
namespace {

namespace fs = std::filesystem;

// Three 2 s clips, H.264 with B-frames and 16-bit PCM, each of its own picture and tone.
class Clips {
 public:
  static const Clips& Get() {
    static const Clips clips;
    return clips;
  }
  bool ok = true;
  std::vector<std::string> files;
  std::string list;  // the concat demuxer's list of the three

 private:
  Clips() {
    const fs::path dir = corvane::test::MakeTempDir("player");
    std::ofstream listFile(dir / "list.txt");
    for (int k = 0; k < 3; ++k) {
      const std::string file = (dir / ("clip" + std::to_string(k) + ".mov")).string();
      ok = ok && corvane::test::RunCommand(TestClipCommand(file, k * 100, 300 + 200 * k));
      files.push_back(file);
      listFile << "file '" << file << "'\n";
    }
    list = (dir / "list.txt").string();
  }
};

std::string SoundOf(const std::shared_ptr<const IMediaUnit>& unit) {
  const auto frame = QueryConstPtr<IMediaFrame>(unit);
  std::string bytes;
  if (frame)
    for (const NvPlaneA& plane : frame->AudioPlanesGet())
      bytes.append(reinterpret_cast<const char*>(plane.data), static_cast<size_t>(plane.size));
  return bytes;
}

// What the player hands out, read until the end or `pictures` pictures.
struct Played {
  std::vector<std::string> md5;
  std::vector<int64_t> due;   // start time + unit time - segment start, per picture
  std::vector<int64_t> gaps;  // steady-clock time between consecutive pictures
  std::set<uint64_t> video_streams;
  std::string sound;
  std::vector<size_t> passes;
};

Played Play(IMediaPlayer& player, size_t pictures) {
  Played played;
  auto last = std::chrono::steady_clock::now();
  const auto limit = last + std::chrono::seconds(60);  // a stall fails the test instead of hanging it
  for (int i = 0; i < 100000 && played.md5.size() < pictures && std::chrono::steady_clock::now() < limit; ++i) {
    auto got = player.MediaGet(std::nullopt, nullptr);
    if (!got.HasValue()) {
      if (got.Error() == make_error_code(NvError::NotReady) && player.MediaUidsGet().first) continue;
      break;
    }
    const auto& unit = got.Value();
    if (IsEndOfStream(unit, false)) continue;
    if (!IsVideo(unit)) {
      played.sound += SoundOf(unit);
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    played.gaps.push_back(std::chrono::duration_cast<std::chrono::microseconds>(now - last).count());
    last = now;
    const auto current = player.PlayerMediaGet().first;
    const NvTime* time = unit->TimeGet();
    played.due.push_back(current->props.start_time.value_or(0) + TimeOf(unit) - time->seg.start.value_or(0));
    played.passes.push_back(current->loop_counter.value_or(0));
    played.md5.push_back(Md5Of(unit));
    played.video_streams.insert(StreamOf(unit));
  }
  return played;
}

std::string FfmpegSound(const std::string& input) {
  std::string bytes;
  corvane::test::RunCommand("ffmpeg -nostdin -v error " + input + " -map 0:a -f s16le -", &bytes);
  return bytes;
}

class PlayerClips : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Clips::Get().ok); }
  // Finished clips close on the worker pool; they close before the test ends, not during exit.
  void TearDown() override { WorkerPoolGet()->ClearAndWait(); }
  std::shared_ptr<IMediaPlayer> MakePlayer(const IClock* clock, bool asyncPreload = false) {
    INode::Batch values{{NvKey("async_preload"), NvValue(asyncPreload)}};
    return CreateMediaPlayer(nullptr, NodeCreateMap(values), clock);
  }

  JumpSyncGenerator generator_;
  ClockBasic clock_{generator_, int64_t{0}, nullptr};
};

TEST_F(PlayerClips, ThreeQueuedClipsPlayAsFfmpegsConcatWithDueTimesSteppingAcrossTheJoins) {
  const Clips& clips = Clips::Get();
  const auto concat = corvane::test::FfmpegFramemd5("-f concat -safe 0 -i " + clips.list + " -map 0:v");
  // The reference as a new user would check it: the concat demuxer's hashes and sound are the
  // three clips' own, joined.
  std::vector<std::string> joined;
  std::string joinedSound;
  for (const auto& file : clips.files) {
    const auto own = corvane::test::FfmpegFramemd5("-i " + file + " -map 0:v");
    joined.insert(joined.end(), own.begin(), own.end());
    joinedSound += FfmpegSound("-i " + file);
  }
  ASSERT_EQ(concat.size(), 150u);
  ASSERT_EQ(concat, joined);
  const std::string concatSound = FfmpegSound("-f concat -safe 0 -i " + clips.list);
  ASSERT_EQ(concatSound, joinedSound);

  auto player = MakePlayer(&clock_);
  ASSERT_FALSE(player->PlayMedia(MediaOf(clips.files[0]), {}, IMediaPlayerControl::kPreloadNow).Error());
  ASSERT_FALSE(player->PlayMedia(MediaOf(clips.files[1]), {}, 0).Error());
  auto first = Play(*player, 51);  // the second clip is current now, so a third may queue
  ASSERT_FALSE(player->PlayMedia(MediaOf(clips.files[2]), {}, 0).Error());
  auto tail = Play(*player, 1000);
  for (Played* part : {&tail}) {
    first.md5.insert(first.md5.end(), part->md5.begin(), part->md5.end());
    first.due.insert(first.due.end(), part->due.begin(), part->due.end());
    first.sound += part->sound;
    first.video_streams.insert(part->video_streams.begin(), part->video_streams.end());
  }
  EXPECT_EQ(first.md5, concat);
  EXPECT_EQ(first.sound.size(), concatSound.size());
  EXPECT_TRUE(first.sound == concatSound);
  ASSERT_EQ(first.due.size(), 150u);
  for (size_t i = 1; i < first.due.size(); ++i) EXPECT_EQ(first.due[i] - first.due[i - 1], kFrame25) << i;
  EXPECT_EQ(first.video_streams.size(), 1u);
}

// What the player hands out per item (by URL): the sound's bytes, and the pictures' due times.
struct PlayedByItem {
  std::map<std::string, std::string> sound;
  std::vector<int64_t> due;
};

PlayedByItem PlayByItem(IMediaPlayer& player) {
  PlayedByItem played;
  for (int i = 0; i < 100000; ++i) {
    auto got = player.MediaGet(std::nullopt, nullptr);
    if (!got.HasValue()) break;
    const auto& unit = got.Value();
    if (IsEndOfStream(unit, false)) continue;
    const auto current = player.PlayerMediaGet().first;
    if (!current) break;
    if (!IsVideo(unit)) {
      played.sound[current->media.url] += SoundOf(unit);
      continue;
    }
    played.due.push_back(current->props.start_time.value_or(0) + TimeOf(unit) -
                         unit->TimeGet()->seg.start.value_or(0));
  }
  return played;
}

// Items queued with start times, the second where the first ends: each item's sound is played to
// its last sample, as ffmpeg decodes the clip, also the sound queued behind the last picture.
TEST_F(PlayerClips, ClipsWithStartTimesPlayAllTheirSoundUpToTheJoin) {
  const Clips& clips = Clips::Get();
  auto player = MakePlayer(&clock_);
  ASSERT_FALSE(player->PlayMedia(MediaOf(clips.files[0]), StartAt(1 * kSec), IMediaPlayerControl::kPreloadNow).Error());
  // The first clip is 2 s long.
  ASSERT_FALSE(player->PlayMedia(MediaOf(clips.files[1]), StartAt(3 * kSec), 0).Error());
  auto [sound, due] = PlayByItem(*player);
  for (size_t k = 0; k < 2; ++k) {
    const std::string own = FfmpegSound("-i " + clips.files[k]);
    ASSERT_EQ(own.size(), 96000u * 4);
    EXPECT_EQ(sound[clips.files[k]].size(), own.size()) << k;
    EXPECT_TRUE(sound[clips.files[k]] == own) << k;
  }
  // The pictures keep their places: 1 s on, 40 ms apart across the join.
  ASSERT_EQ(due.size(), 100u);
  EXPECT_EQ(due.front(), 1 * kSec);
  for (size_t i = 1; i < due.size(); ++i) EXPECT_EQ(due[i] - due[i - 1], kFrame25) << i;
}

// A clip whose sound runs 0.5 s past its 2 s of pictures, cut by the next item at 2 s: its sound
// plays up to the cut (the piece that begins before it whole), the rest not.
TEST_F(PlayerClips, SoundRunningPastTheNextItemsStartIsCutThere) {
  const Clips& clips = Clips::Get();
  const std::string longer = (corvane::test::MakeTempDir("player_long_sound") / "long.mov").string();
  ASSERT_TRUE(corvane::test::RunCommand(
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x120:rate=25:duration=2 -f lavfi -i "
      "sine=frequency=500:sample_rate=48000:duration=2.5 -c:v libx264 -preset ultrafast -pix_fmt yuv420p "
      "-c:a pcm_s16le -ac 2 " + longer));
  const std::string own = FfmpegSound("-i " + longer);
  ASSERT_EQ(own.size(), 120000u * 4);
  auto player = MakePlayer(&clock_);
  ASSERT_FALSE(player->PlayMedia(MediaOf(longer), StartAt(1 * kSec), IMediaPlayerControl::kPreloadNow).Error());
  ASSERT_FALSE(player->PlayMedia(MediaOf(clips.files[1]), StartAt(3 * kSec), 0).Error());
  auto [sound, due] = PlayByItem(*player);
  const std::string& cut = sound[longer];
  EXPECT_GE(cut.size(), 96000u * 4);
  EXPECT_LT(cut.size(), 97024u * 4);  // at most one 1024-sample piece past the cut
  EXPECT_TRUE(cut == own.substr(0, cut.size()));
  EXPECT_TRUE(sound[clips.files[1]] == FfmpegSound("-i " + clips.files[1]));
  EXPECT_EQ(due.size(), 100u);
}

TEST_F(PlayerClips, OneClipLoopedThreePassesGivesItsPicturesThreeTimesOnOneTimeLine) {
  const Clips& clips = Clips::Get();
  const auto own = corvane::test::FfmpegFramemd5("-i " + clips.files[0] + " -map 0:v");
  ASSERT_EQ(own.size(), 50u);
  auto player = MakePlayer(&clock_);
  ASSERT_FALSE(player->PlayMedia(MediaOf(clips.files[0]), {},
                                 IMediaPlayerControl::kPreloadNow | IMediaPlayerControl::kLoop).Error());
  auto played = Play(*player, 150);
  std::vector<std::string> thrice;
  for (int i = 0; i < 3; ++i) thrice.insert(thrice.end(), own.begin(), own.end());
  EXPECT_EQ(played.md5, thrice);
  ASSERT_EQ(played.due.size(), 150u);
  for (size_t i = 1; i < played.due.size(); ++i) EXPECT_EQ(played.due[i] - played.due[i - 1], kFrame25) << i;
  EXPECT_EQ(played.passes.front(), 0u);
  EXPECT_EQ(played.passes.back(), 2u);
  // The loop offset of the third pass: the two passes before it.
  const auto current = player->PlayerMediaGet().first;
  const NvValue metadata = current->media.props->ValueGetConst(NvKey("user_metadata")).value;
  ASSERT_TRUE(metadata.ToConstNode());
  EXPECT_NEAR(metadata.ToConstNode()->ValueGetConst(NvKey("loop_offset_sec")).value.ToDouble(0), 4.0, 1e-6);
  player->Stop(true);
}

// On the real clock the pictures come one frame apart, also where one clip follows another.
TEST_F(PlayerClips, PlayerClipsRealClockJoinGapsStayShort) {
  const Clips& clips = Clips::Get();
  ClockBasic real;
  auto player = MakePlayer(&real, true);
  ASSERT_FALSE(player->PlayMedia(MediaOf(clips.files[0]), {}, IMediaPlayerControl::kPreloadNow).Error());
  ASSERT_FALSE(player->PlayMedia(MediaOf(clips.files[1]), {}, 0).Error());
  auto played = Play(*player, 51);
  ASSERT_FALSE(player->PlayMedia(MediaOf(clips.files[2]), {}, 0).Error());
  auto rest = Play(*player, 1000);
  played.gaps.insert(played.gaps.end(), rest.gaps.begin(), rest.gaps.end());
  ASSERT_EQ(played.gaps.size(), 150u);
  for (size_t join : {size_t{50}, size_t{100}}) EXPECT_LT(played.gaps[join], 60000) << join;
}

}  // namespace
}  // namespace nvkit::testing
