// The playlist player on the real media player over generated clips and a clock that jumps to each
// wait's target: a ".playlist.json" of three clips against ffmpeg's concat demuxer with the status
// position running on, a gap filled by the background, a looping playlist and a jump by item.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "AvStandIns.h"
#include "ClipsTestKit.h"
#include "JumpSyncGenerator.h"
#include "nvkit/base/NvError.h"
#include "nvkit/media/MediaTime.h"
#include "nvkit/node/NodeJson.h"
#include "nvkit/node/NodeTree.h"
#include "src/complex/playlist/playlist_player.h"
#include "support/FfmpegMd5.h"
#include "support/Support.h"

namespace nvkit::testing {
namespace {

namespace fs = std::filesystem;
constexpr int64_t kSec = 10000000;

// Clips a, b, c and the background bg: 2 s each at 25 frames per second, each of its own hue, with
// sound; ffmpeg's own MD5s of each one's pictures.
class Clips {
 public:
  static const Clips& Get() {
    static const Clips clips;
    return clips;
  }
  bool ok = true;
  fs::path dir;
  std::map<std::string, std::string> file;
  std::map<std::string, std::vector<std::string>> md5;
  std::string list;  // the concat demuxer's list of a, b, c

 private:
  Clips() : dir(corvane::test::MakeTempDir("playlist_player")) {
    std::ofstream listFile(dir / "list.txt");
    const char* names[] = {"a", "b", "c", "bg"};
    for (int k = 0; k < 4; ++k) {
      const std::string name = names[k];
      const std::string path = (dir / (name + ".mov")).string();
      ok = ok && corvane::test::RunCommand(TestClipCommand(path, k * 90, 300 + 200 * k));
      file[name] = path;
      md5[name] = corvane::test::FfmpegFramemd5("-i " + path + " -map 0:v");
      ok = ok && md5[name].size() == 50;
      if (k < 3) listFile << "file '" << path << "'\n";
    }
    list = (dir / "list.txt").string();
  }
};

// One picture handed out, with where the playlist player says it is.
struct Picture {
  std::string clip;  // a, b, c, bg, or "?" for a picture of none
  size_t index = 0;  // its place in that clip
  int64_t due = 0;   // its clock time: the item's start time + its time since the item's start
  double pos = 0;
  std::optional<uint64_t> loop;
  int64_t head = 0;
};

// "items" is a list of (clip, fixed position or negative for none).
std::string PlaylistJson(const Clips& clips, const std::vector<std::pair<std::string, double>>& items,
                         bool background) {
  std::string json = "{\"playlist_items\":[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) json += ",";
    json += "{";
    if (items[i].second >= 0) json += "\"fixed_pos_sec\":" + std::to_string(items[i].second) + ",";
    json += "\"media\":{\"open_url\":\"" + clips.file.at(items[i].first) + "\",\"duration_sec\":2}}";
  }
  json += "]";
  if (background) json += ",\"background\":{\"media\":{\"open_url\":\"" + clips.file.at("bg") + "\",\"duration_sec\":2}}";
  return json + "}";
}

class PlaylistPlayerClips : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Clips::Get().ok);
    INode::Batch values{{NvKey("async_preload"), NvValue(false)}};
    player_ = CreatePlaylistPlayer(nullptr, NodeCreateMap(values), &clock_);
  }
  void TearDown() override {
    if (player_) player_->ClosePlayer();
  }

  void Attach(const std::string& json) {
    auto state = NodeFromJson(json);
    ASSERT_TRUE(state.node) << json;
    auto playlist = CreatePlaylistFromState(state.node, nullptr);
    ASSERT_TRUE(playlist.HasValue());
    ASSERT_TRUE(player_->PlaylistSet(std::shared_ptr<IPlaylist>(std::move(playlist).Value())).HasValue());
  }

  Picture Describe(const std::shared_ptr<const IMediaUnit>& unit) {
    Picture picture;
    const std::string md5 = Md5Of(unit);
    picture.clip = "?";
    for (const auto& [name, list] : Clips::Get().md5) {
      const auto found = std::find(list.begin(), list.end(), md5);
      if (found == list.end()) continue;
      picture.clip = name;
      picture.index = static_cast<size_t>(found - list.begin());
      break;
    }
    const auto current = player_->MediaPlayerGet()->PlayerMediaGet().first;
    const NvTime* time = unit->TimeGet();
    if (current && time)
      picture.due = current->props.start_time.value_or(0) + UnitTimeGet(time, false).value_or(0) -
                    time->seg.start.value_or(0);
    const auto status = player_->PlaybackStatus();
    if (status) {
      picture.pos = status->pos_in_sec;
      picture.loop = status->playlist_loop_counter;
    }
    picture.head = player_->PlaybackHeadGet();
    return picture;
  }

  // Pictures handed out, up to `count` or the end of the output.
  std::vector<Picture> Play(size_t count) {
    std::vector<Picture> pictures;
    for (int i = 0; i < 100000 && pictures.size() < count; ++i) {
      auto got = player_->MediaGet(std::nullopt, nullptr);
      if (!got.HasValue()) {
        if (got.Error() == make_error_code(NvError::NotReady) && player_->MediaPlayerGet()->MediaUidsGet().first)
          continue;
        end_ = got.Error();
        break;
      }
      const auto& unit = got.Value();
      const NvFormat* format = unit ? unit->FormatGet() : nullptr;
      if (!format || !format->VideoConst() || IsEndOfStream(unit, false)) continue;
      pictures.push_back(Describe(unit));
    }
    return pictures;
  }

  JumpSyncGenerator generator_;
  ClockBasic clock_{generator_, int64_t{0}, nullptr};
  std::shared_ptr<IPlaylistPlayer> player_;
  std::error_code end_;
};

// The clips of a run and their indexes, as "a0-49 bg10-34 b0-49" (runs of consecutive pictures).
std::string Runs(const std::vector<Picture>& pictures) {
  std::string text;
  for (size_t i = 0; i < pictures.size();) {
    size_t j = i + 1;
    while (j < pictures.size() && pictures[j].clip == pictures[i].clip &&
           pictures[j].index == pictures[j - 1].index + 1)
      ++j;
    if (!text.empty()) text += ' ';
    text += pictures[i].clip + std::to_string(pictures[i].index) + "-" + std::to_string(pictures[j - 1].index);
    i = j;
  }
  return text;
}

TEST_F(PlaylistPlayerClips, APlaylistFileOfThreeClipsPlaysAsFfmpegsConcatWithThePositionRunningOn) {
  const Clips& clips = Clips::Get();
  const fs::path file = clips.dir / "three.playlist.json";
  std::ofstream(file) << PlaylistJson(clips, {{"a", -1}, {"b", -1}, {"c", -1}}, false);
  std::stringstream text;
  text << std::ifstream(file).rdbuf();
  Attach(text.str());
  ASSERT_TRUE(player_->PlaybackStart({}).HasValue());

  const auto pictures = Play(1000);
  EXPECT_EQ(end_, make_error_code(NvError::EndOfFile));
  const auto concat = corvane::test::FfmpegFramemd5("-f concat -safe 0 -i " + clips.list + " -map 0:v");
  ASSERT_EQ(concat.size(), 150u);
  ASSERT_EQ(pictures.size(), 150u);
  for (size_t i = 0; i < pictures.size(); ++i) {
    EXPECT_EQ(clips.md5.at(pictures[i].clip)[pictures[i].index], concat[i]) << i;
    EXPECT_NEAR(pictures[i].pos, 0.04 * static_cast<double>(i), 1e-6) << i;
  }
  EXPECT_EQ(Runs(pictures), "a0-49 b0-49 c0-49");
  EXPECT_EQ(player_->PlaybackHeadGet(), kNoTime);
}

TEST_F(PlaylistPlayerClips, AGapIsFilledByTheBackgroundGoingOnWhereItWasLastSeen) {
  const Clips& clips = Clips::Get();
  Attach(PlaylistJson(clips, {{"a", -1}, {"b", 3.0}}, true));  // A 0-2, gap 1, B 3-5
  const int64_t start = 4000000;                                  // the background plays until 0.4 s
  ASSERT_TRUE(player_->PlaybackStart({start, 0.0, nullptr}).HasValue());
  const int64_t head = player_->PlaybackHeadGet();
  EXPECT_EQ(head, start);

  const auto pictures = Play(1000);
  ASSERT_FALSE(pictures.empty());
  size_t lead = 0;
  while (lead < pictures.size() && pictures[lead].clip == "bg") ++lead;
  ASSERT_GE(lead, 1u);
  const size_t seen = pictures[lead - 1].index;
  const std::string expected = "bg0-" + std::to_string(seen) + " a0-49 bg" + std::to_string(seen) + "-" +
                               std::to_string(seen + 24) + " b0-49";
  ASSERT_GE(pictures.size(), lead + 125);
  const std::vector<Picture> played(pictures.begin(), pictures.begin() + static_cast<long>(lead + 125));
  EXPECT_EQ(Runs(played), expected);
  EXPECT_EQ(pictures[lead + 75].due, head + 3 * kSec);  // B's first picture
  EXPECT_EQ(pictures[lead].due, head);                  // A's first
  // While the background fills the gap the position counts on from A's end.
  EXPECT_NEAR(pictures[lead + 50].pos, 2.0, 1e-6);
  EXPECT_NEAR(pictures[lead + 74].pos, 2.96, 1e-6);
  EXPECT_NEAR(pictures[lead + 75].pos, 3.0, 1e-6);
}

// A gap longer than the background: the position runs on across the background's own loop.
TEST_F(PlaylistPlayerClips, AGapLongerThanTheBackgroundKeepsThePositionRunningAcrossItsLoop) {
  const Clips& clips = Clips::Get();
  Attach(PlaylistJson(clips, {{"a", -1}, {"b", 5.0}}, true));  // A 0-2, gap 3, B 5-7
  ASSERT_TRUE(player_->PlaybackStart({4000000, 0.0, nullptr}).HasValue());
  const auto pictures = Play(1000);
  size_t lead = 0;
  while (lead < pictures.size() && pictures[lead].clip == "bg") ++lead;
  ASSERT_GE(pictures.size(), lead + 175);
  const size_t seen = pictures[lead - 1].index;
  const std::vector<Picture> played(pictures.begin() + static_cast<long>(lead),
                                    pictures.begin() + static_cast<long>(lead + 175));
  EXPECT_EQ(Runs(played), "a0-49 bg" + std::to_string(seen) + "-49 bg0-" + std::to_string(seen + 24) + " b0-49");
  for (size_t i = 0; i < played.size(); ++i) EXPECT_NEAR(played[i].pos, 0.04 * static_cast<double>(i), 1e-6) << i;
}

TEST_F(PlaylistPlayerClips, ALoopingPlaylistPlaysTheBackgroundToTheLoopPeriodThenStartsAgain) {
  const Clips& clips = Clips::Get();
  Attach(PlaylistJson(clips, {{"a", -1}, {"b", -1}}, true));  // A 0-2, B 2-4
  INode::Batch params{{NvKey("loop_enabled"), NvValue(true)}, {NvKey("loop_duration_sec"), NvValue(6.0)}};
  const int64_t start = 4000000;
  ASSERT_TRUE(player_->PlaybackStart({start, 0.0, NodeCreateMap(params)}).HasValue());

  const auto pictures = Play(400);
  size_t lead = 0;
  while (lead < pictures.size() && pictures[lead].clip == "bg") ++lead;
  ASSERT_GE(pictures.size(), lead + 200);
  const std::vector<Picture> pass(pictures.begin() + static_cast<long>(lead),
                                  pictures.begin() + static_cast<long>(lead + 200));
  const size_t seen = pictures[lead - 1].index;
  // The background picks up where it was left; 50 pictures take it from 4 s to 6 s.
  std::string background = "bg" + std::to_string(seen) + "-49";
  if (seen > 0) background += " bg0-" + std::to_string(seen - 1);
  EXPECT_EQ(Runs(pass), "a0-49 b0-49 " + background + " a0-49");
  EXPECT_EQ(pass[100].due, start + 4 * kSec);
  EXPECT_EQ(pass[150].due, start + 6 * kSec);
  // The pass counter and the head move when the loop's background begins.
  EXPECT_EQ(pass[99].loop, 0u);
  EXPECT_EQ(pass[99].head, start);
  EXPECT_EQ(pass[100].loop, 1u);
  EXPECT_EQ(pass[100].head, start + 6 * kSec);
  EXPECT_EQ(pass[150].loop, 1u);
  EXPECT_NEAR(pass[150].pos, 0.0, 1e-6);
  EXPECT_NEAR(pass[199].pos, 1.96, 1e-6);
}

TEST_F(PlaylistPlayerClips, AJumpToTheSecondItemGivesItsFirstPictureNext) {
  const Clips& clips = Clips::Get();
  Attach(PlaylistJson(clips, {{"a", -1}, {"b", -1}, {"c", -1}}, false));
  ASSERT_TRUE(player_->PlaybackStart({}).HasValue());
  const auto first = Play(10);
  ASSERT_EQ(Runs(first), "a0-9");
  const auto b = player_->ItemByPosGet(2.5);
  ASSERT_TRUE(b.HasValue());
  const auto jumped = player_->JumpToItem(b.Value().item.reserved);
  ASSERT_TRUE(jumped.HasValue());
  const auto after = Play(60);
  ASSERT_EQ(after.size(), 60u);
  EXPECT_EQ(Runs(after), "b0-49 c0-9");
  EXPECT_NEAR(after[0].pos, 2.0, 1e-6);
  EXPECT_NEAR(after[50].pos, 4.0, 1e-6);
}

}  // namespace
}  // namespace nvkit::testing
