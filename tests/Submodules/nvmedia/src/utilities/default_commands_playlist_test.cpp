// The playlist, playback and conversion commands of the default set on a "playlist_player" item of
// a container, over clips made by ffmpeg and a clock that jumps to each wait's target.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../complex/ClipsTestKit.h"
#include "../containers/ContainerHandlers.h"
#include "DefaultCommandsTestKit.h"
#include "JumpSyncGenerator.h"
#include "NvTraceCapture.h"
#include "nvkit/base/NvError.h"
#include "nvkit/media/MediaTime.h"
#include "nvkit/node/NodeJson.h"
#include "nvkit/runtime/Worker.h"
#include "src/complex/playlist/playlist_player.h"
#include "src/utilities/commands_executor.h"
#include "support/FfmpegMd5.h"
#include "support/Support.h"

namespace nvkit::testing {
namespace {

namespace fs = std::filesystem;
using CommandRes = ICommandsExecutor::CommandRes;

// Clips a, b and c of 2 s each, and ffmpeg's MD5s of the three joined by its concat demuxer.
struct Clips {
  static const Clips& Get() {
    static const Clips clips;
    return clips;
  }
  bool ok = true;
  std::map<std::string, std::string> file;
  std::vector<std::string> concat;

 private:
  Clips() {
    const fs::path dir = corvane::test::MakeTempDir("default_commands");
    std::ofstream list(dir / "list.txt");
    for (int k = 0; k < 3; ++k) {
      const std::string name(1, static_cast<char>('a' + k));
      file[name] = (dir / (name + ".mov")).string();
      ok = ok && corvane::test::RunCommand(TestClipCommand(file[name], k * 120, 300 + 200 * k));
      list << "file '" << file[name] << "'\n";
    }
    list.close();
    concat = corvane::test::FfmpegFramemd5("-f concat -safe 0 -i " + (dir / "list.txt").string() + " -map 0:v");
    ok = ok && concat.size() == 150;
  }
};

std::string MediaJson(const std::string& clip) {
  return R"({"media":{"open_url":")" + Clips::Get().file.at(clip) + R"(","duration_sec":2}})";
}

std::string PlaylistJson(const std::vector<std::string>& clips) {
  std::string items;
  for (const auto& clip : clips) items += (items.empty() ? "" : ",") + MediaJson(clip);
  return R"({"playlist":{"playlist_items":[)" + items + "]}}";
}

std::string Json(const std::shared_ptr<const INode>& node) { return node ? NodeToJson(node) : "(none)"; }

// What the answer holds at the key, as JSON.
std::string At(const CommandRes& res, const char* key) {
  const NvValue value = res.node ? res.node->ValueGetConst(NvKey(key)).value : NvValue();
  if (const auto node = value.ToConstNode()) return NodeToJson(node);
  return value.HasValue() ? value.ToString("") : "(none)";
}

class PlaylistCommands : public ContainerFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Clips::Get().ok);
    events_->Set(InterfaceId<IClock>, std::shared_ptr<IClock>(clock_), {}, IData::kAppend);
    container_ = Make(SchemeJson("serial_container", Item("player", "playlist_player", R"(,"init_props":{"async_preload":false})")));
    ASSERT_TRUE(container_);
    ASSERT_NE(container_->Init({}, nullptr, {}).KindGet(), nvbase::NvResult<StreamUnits>::Kind::kError);
    ASSERT_TRUE(ContainerTargetsRegister(executor_, container_, {}));
    const auto handler = container_->HandlerGet(NvKeyPath{NvKey("player")});
    playlist_ = QueryPtr<IPlaylist>(handler);
    player_ = QueryPtr<IPlaylistPlayerControl>(handler);
    ASSERT_TRUE(playlist_ && player_);
  }
  void TearDown() override {
    executor_->ExecutorClear(true, true);
    if (container_) container_->Close();
    WorkerPoolGet()->ClearAndWait();
  }

  // The command on the player item, with the body's JSON when given; the answer's code is the one
  // its node reports.
  CommandRes Run(const char* name, std::optional<std::string> body = std::nullopt) {
    ICommandsExecutor::Command command{name, body ? NodeFromJson(*body).node : nullptr, NvKeyPath{NvKey("player")}};
    const CommandRes res = executor_->CommandExecute(command);
    EXPECT_TRUE(res.node) << name;
    if (res.node && res.node->NameGet() == "error")
      EXPECT_EQ(res.node->ValueGetConst(NvKey("error_code")).value.ToInt64(0), res.error.value()) << name;
    else
      EXPECT_FALSE(res.error) << name;
    return res;
  }
  std::string RunJson(const char* name, std::optional<std::string> body = std::nullopt) {
    return Json(Run(name, std::move(body)).node);
  }

  // The answer of a playback command: its "status" is the player's status right after the call.
  void ExpectStatusNow(const char* name, std::optional<std::string> body = std::nullopt) {
    const CommandRes res = Run(name, body);
    const auto status = player_->PlaybackStatus();
    ASSERT_TRUE(status) << name;
    EXPECT_EQ(Json(StorePlaylistStatus(*status)), At(res, "status")) << name << " " << body.value_or("");
  }

  // "uid" and "play_props" of an item as an answer gives them, and with "item_pos" of the
  // playlist's item of that uid.
  static std::string ItemAnswer(const PlaylistItem& item) {
    return R"({"play_props":)" + Json(StorePlaylistItem(item, nullptr)) + R"(,"uid":)" + std::to_string(item.reserved) + "}";
  }
  std::string ItemAnswer(uint64_t uid) {
    const auto info = playlist_->PlaylistItemGet(uid);
    EXPECT_TRUE(info) << uid;
    if (!info) return {};
    return R"({"item_pos":)" + Json(StoreItemPosition(info.Value().position, nullptr)) + "," + ItemAnswer(info.Value().item).substr(1);
  }
  std::vector<uint64_t> Uids() {
    std::vector<uint64_t> uids;
    for (const auto& info : playlist_->PlaylistItemsGet(std::nullopt, std::nullopt)) uids.push_back(info.item.reserved);
    return uids;
  }
  std::vector<std::string> Urls() {
    std::vector<std::string> urls;
    for (const auto& info : playlist_->PlaylistItemsGet(std::nullopt, std::nullopt)) urls.push_back(info.item.url);
    return urls;
  }

  JumpSyncGenerator generator_;
  std::shared_ptr<ClockBasic> clock_ = std::make_shared<ClockBasic>(generator_, int64_t{0}, nullptr);
  ICommandsExecutor::SPtr executor_ = CommandsExecutorCreate(true);
  std::shared_ptr<IActiveContainer> container_;
  std::shared_ptr<IPlaylist> playlist_;
  std::shared_ptr<IPlaylistPlayerControl> player_;
};

// Loaded, then started to loop over its 6 s: the three clips as ffmpeg joins them, then the first again.
TEST_F(PlaylistCommands, ALoadedPlaylistPlaysItsItemsInOrderAndLoops) {
  const Clips& clips = Clips::Get();
  EXPECT_EQ(ErrorJson(-943, "CommandBodyMissed"), RunJson("playlist_load"));
  EXPECT_EQ(ErrorJson(-1000, "InvalidArgument", "IPlaylist::PlaylistLoad"), RunJson("playlist_load", R"({"playlist":{}})"));
  EXPECT_EQ("{}", RunJson("playlist_load", PlaylistJson({"a", "b", "c"})));
  EXPECT_EQ((std::vector<std::string>{clips.file.at("a"), clips.file.at("b"), clips.file.at("c")}), Urls());
  const CommandRes listed = Run("playlist_items_get");
  EXPECT_EQ("3", At(listed, "count"));
  EXPECT_EQ(Json(StorePlaylistItemInfos(playlist_->PlaylistItemsGet(std::nullopt, std::nullopt), nullptr)),
            At(listed, "playlist_items"));

  TraceCapture trace;
  // The body's loop settings win over those of "play_params".
  ExpectStatusNow("playback_start",
                  R"({"loop_enabled":true,"loop_duration_sec":6.0,"play_params":{"loop_enabled":false,"transition":"cut"}})");
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> md5;
  ASSERT_FALSE(Start(*container_, [&](const std::shared_ptr<const IMediaObject>& object) {
    const auto unit = QueryConstPtr<IMediaUnit>(object.get());
    const NvFormat* format = unit ? unit->FormatGet() : nullptr;
    if (!format || !format->VideoConst() || IsEndOfStream(unit, false)) return;
    std::lock_guard guard(mutex);
    md5.push_back(Md5Of(unit));
    changed.notify_all();
  }));
  std::unique_lock guard(mutex);
  ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(60), [&] { return md5.size() >= 160; }));
  EXPECT_EQ(clips.concat, std::vector<std::string>(md5.begin(), md5.begin() + 150));
  EXPECT_EQ(std::vector<std::string>(clips.concat.begin(), clips.concat.begin() + 10),
            std::vector<std::string>(md5.begin() + 150, md5.begin() + 160));
  guard.unlock();
  container_->Close();  // the sink writes into this test's locals until then
  bool looped = false;
  for (const TraceLine& line : TraceCapture::Lines())
    looped = looped || corvane::test::Narrow(line.text).find("EOS LOOP BG MakeNextLoop_(6.000)") != std::string::npos;
  EXPECT_TRUE(looped);
}

std::string ItemBody(const std::string& clip, const std::string& more = {}) {
  return R"({"playlist_item":)" + MediaJson(clip) + more + "}";
}

TEST_F(PlaylistCommands, ItemsAndBackground) {
  ASSERT_EQ("{}", RunJson("playlist_load", PlaylistJson({"a", "b"})));
  // Without a position the item goes to the end; with one, at that time.
  const std::string appended = RunJson("playlist_item_add", ItemBody("c"));
  ASSERT_EQ(3u, Uids().size());
  EXPECT_EQ(ItemAnswer(Uids()[2]), appended);
  EXPECT_EQ(4.0, playlist_->PlaylistItemGet(Uids()[2]).Value().position.start_sec);
  const std::string placed = RunJson("playlist_item_add", ItemBody("c", R"(,"pos_in_sec":2.0)"));
  ASSERT_EQ(4u, Uids().size());
  EXPECT_EQ(ItemAnswer(Uids()[1]), placed);
  EXPECT_EQ(2.0, playlist_->PlaylistItemGet(Uids()[1]).Value().position.start_sec);
  EXPECT_EQ(ErrorJson(-994, "NullPointer", "IPlaylist::PlaylistItemAdd"), RunJson("playlist_item_add", R"({"pos_in_sec":1})"));
  EXPECT_EQ(ErrorJson(-943, "CommandBodyMissed"), RunJson("playlist_item_add"));

  const uint64_t b = Uids()[2];
  const std::string uid = R"({"uid":)" + std::to_string(b) + "}";
  for (const char* body : {R"({"uid":"0"})", R"({})", R"({"uid":"abc"})"}) {
    EXPECT_EQ(ErrorJson(-988, "NotFound", "IPlaylist::PlaylistItemGet"), RunJson("playlist_item_get", body)) << body;
    EXPECT_EQ(ErrorJson(-988, "NotFound", "IPlaylist::PlaylistItemRemove"), RunJson("playlist_item_remove", body)) << body;
  }
  EXPECT_EQ(ItemAnswer(b), RunJson("playlist_item_get", uid));
  EXPECT_EQ(ItemAnswer(b), RunJson("playlist_item_get", R"({"uid":")" + std::to_string(b) + "\"}"));  // as text
  const PlaylistItem removed = playlist_->PlaylistItemGet(b).Value().item;
  EXPECT_EQ(ItemAnswer(removed), RunJson("playlist_item_remove", uid));
  EXPECT_EQ(3u, Uids().size());
  EXPECT_EQ(ErrorJson(-988, "NotFound", "IPlaylist::PlaylistItemGet"), RunJson("playlist_item_get", uid));
  EXPECT_EQ(ErrorJson(-988, "NotFound", "IPlaylist::PlaylistItemRemove"), RunJson("playlist_item_remove", uid));
  // A position given as text is read as its number.
  const std::string asText = RunJson("playlist_item_add", ItemBody("c", R"(,"pos_in_sec":"2")"));
  ASSERT_EQ(4u, Uids().size());
  EXPECT_EQ(ItemAnswer(Uids()[1]), asText);

  // The background: none, then set (nothing before), then replaced (the former one answered).
  EXPECT_EQ("{}", RunJson("background_get"));
  EXPECT_EQ("{}", RunJson("background_set", MediaJson("a")));
  const auto first = playlist_->BackgroundGet();
  ASSERT_TRUE(first);
  EXPECT_EQ(Clips::Get().file.at("a"), first->url);
  EXPECT_EQ(ItemAnswer(*first), RunJson("background_get"));
  EXPECT_EQ(ItemAnswer(*first), RunJson("background_set", MediaJson("b")));
  EXPECT_EQ(Clips::Get().file.at("b"), playlist_->BackgroundGet()->url);
  // The item is the body itself: one under "playlist_item" is no media item.
  EXPECT_EQ(ErrorJson(-994, "NullPointer", "IPlaylist::BackgroundSet"), RunJson("background_set", ItemBody("c")));
  EXPECT_EQ(ErrorJson(-943, "CommandBodyMissed"), RunJson("background_set"));
}

TEST_F(PlaylistCommands, Playback) {
  ASSERT_EQ("{}", RunJson("playlist_load", PlaylistJson({"a", "b", "c"})));
  ASSERT_EQ("{}", RunJson("background_set", MediaJson("c")));  // a stop goes over to the background
  const auto uids = Uids();
  ASSERT_EQ(3u, uids.size());
  ExpectStatusNow("playback_start");
  EXPECT_EQ(0, player_->PlaybackHeadGet());
  // Stopped with a continue time: playback starts again then, 1.5 s on the clock.
  EXPECT_NE("(none)", At(Run("playback_stop", R"({"continue_at_time":1.5})"), "status"));
  EXPECT_EQ(15000000, player_->PlaybackHeadGet());
  // A time given as text is read as its number.
  EXPECT_NE("(none)", At(Run("playback_stop", R"({"continue_at_time":"2.5"})"), "status"));
  EXPECT_EQ(25000000, player_->PlaybackHeadGet());
  EXPECT_NE("(none)", At(Run("playback_stop"), "status"));
  EXPECT_EQ(kNoTime, player_->PlaybackHeadGet());
  // Nothing plays: the stop answers no status and no code.
  EXPECT_EQ(ErrorJson(-987, "Unexpected", "IPlaylistPlayer::PlaybackStop"), RunJson("playback_stop"));

  ExpectStatusNow("playback_start",
                  R"({"pos_in_sec":2.0,"start_time":3.0,"loop_enabled":true,"loop_duration_sec":8.0,"play_params":{"x":1}})");
  EXPECT_EQ(10000000, player_->PlaybackHeadGet());  // 3 s on the clock is 2 s into the playlist
  ExpectStatusNow("playback_pause");
  ExpectStatusNow("playback_continue");
  ExpectStatusNow("playback_pause", R"({"continue_at_time":5.0})");
  ExpectStatusNow("jump_to_item", R"({"uid":)" + std::to_string(uids[2]) + "}");
  ExpectStatusNow("jump_to_time", R"({"pos_in_sec":1})");
  EXPECT_EQ(ErrorJson(-988, "NotFound", "IPlaylistPlayer::JumpToItem"), RunJson("jump_to_item", R"({"uid":"abc"})"));
  EXPECT_EQ(ErrorJson(-1000, "InvalidArgument", "IPlaylistPlayer::JumpToTime"),
            RunJson("jump_to_time", R"({"pos_in_sec":"abc"})"));
  EXPECT_EQ(ErrorJson(-1000, "InvalidArgument", "IPlaylistPlayer::JumpToTime"), RunJson("jump_to_time", R"({})"));
}

TEST_F(PlaylistCommands, Conversion) {
  const auto conversion = QueryPtr<IFormatConversion>(container_->HandlerGet(NvKeyPath{NvKey("player")}));
  ASSERT_TRUE(conversion);
  // "audio_format", "video_format" and "conversion_props" of the player's conversion now.
  const auto expected = [&] {
    const auto [format, props] = conversion->ConversionGet();
    const NvAudioFormat* audio = format ? format->AudioConst() : nullptr;
    const NvVideoFormat* video = format ? format->VideoConst() : nullptr;
    return R"({"audio_format":)" + (audio ? Json(NvAudioFormat::ToNode(audio, nullptr)) : "null") +
           R"(,"conversion_props":)" + (props ? Json(props) : "null") + R"(,"video_format":)" +
           (video ? Json(NvVideoFormat::ToNode(video, nullptr)) : "null") + "}";
  };
  EXPECT_EQ(expected(), RunJson("conversion_get"));
  // Neither a format nor a props node: nothing to set.
  for (const char* body : {"{}", R"({"video_format":{}})"})
    EXPECT_EQ(ErrorJson(-999, "WrongFormat", "IFormatConversion::ConversionSet"), RunJson("conversion_set", body))
        << body;
  EXPECT_EQ(ErrorJson(-943, "CommandBodyMissed"), RunJson("conversion_set"));
  // An empty props node is a props node all the same: it reaches the player.
  EXPECT_EQ(R"({"updated":true})", RunJson("conversion_set", R"({"conversion_props":{}})"));
  EXPECT_EQ(R"({"audio_format":null,"conversion_props":{},"video_format":null})", expected());
  // Props alone reach the player with an empty format.
  EXPECT_EQ(R"({"updated":true})", RunJson("conversion_set", R"({"conversion_props":{"threads":2}})"));
  EXPECT_EQ(R"({"audio_format":null,"conversion_props":{"threads":2},"video_format":null})", expected());
  const char* rgb = R"({"video_format":{"pixel_format":"rgb24","width":80,"height":60},"conversion_props":{"threads":2}})";
  EXPECT_EQ(R"({"updated":true})", RunJson("conversion_set", rgb));
  EXPECT_EQ(R"({"updated":false})", RunJson("conversion_set", rgb));
  const auto format = conversion->ConversionGet().first;
  ASSERT_TRUE(format && format->VideoConst());
  EXPECT_EQ("rgb24", format->VideoConst()->pixel_format);
  EXPECT_EQ(80, format->VideoConst()->width);
  EXPECT_EQ(expected(), RunJson("conversion_get"));
}

}  // namespace
}  // namespace nvkit::testing
