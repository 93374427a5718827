// The handlers "media_player" and "playlist_player" made by the factory: their clocks and players
// from the creation data, the Init rules by URL, the queries the command bodies make, Close and a
// new Init; and both playing generated clips into a container's sink on a clock that jumps to each
// wait's target, held against ffmpeg's own decode.
#include <any>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <utility>

#include "../av_wrappers/AvTestKit.h"
#include "../containers/ContainerHandlers.h"
#include "../devices/SdlTestKit.h"
#include "ClipsTestKit.h"
#include "JumpSyncGenerator.h"
#include "NvTraceCapture.h"
#include "nvkit/base/NvError.h"
#include "nvkit/media/MediaTime.h"
#include "nvkit/node/NodeJson.h"
#include "nvkit/runtime/Utils.h"
#include "nvkit/runtime/Worker.h"
#include "src/complex/playlist/playlist_player.h"
#include "support/FfmpegMd5.h"
#include "support/Support.h"

namespace nvkit::testing {
namespace {

namespace fs = std::filesystem;
// One second in the media time unit, so a unit is 100 ns. Here it sets the two manual sync
// generators 400 s apart.
constexpr int64_t kSec = 10000000;

// Clips a, b and c: 2 s each at 25 pictures a second with sound, each of its own hue; ffmpeg's MD5s
// of each one's pictures, and of the pictures and the sound of the three joined by its concat
// demuxer.
class Clips {
 public:
  // Built on the first call and shared by the tests of this process, since making the clips runs
  // ffmpeg many times. Initialising a function's static is thread-safe, and the object is const
  // from then on.
  static const Clips& Get() {
    static const Clips clips;
    return clips;
  }
  // Turns false at the first step that fails or gives a wrong picture count. SetUp asserts it, so
  // the tests can use `at("a")` and index into the MD5 lists without checks of their own.
  bool ok = true;
  fs::path dir;
  std::map<std::string, std::string> file;
  std::map<std::string, std::vector<std::string>> md5;
  std::vector<std::string> concat;
  std::string concat_sound;  // 16-bit stereo

 private:
  // Makes the clips one after another, then has ffmpeg decode each alone and all three joined,
  // which gives the reference for the single-clip tests and for the playlist test. The arguments
  // differ for each clip (0, 120, 240 and 300, 500, 700), so a picture from the wrong clip cannot
  // pass for the right one.
  Clips() : dir(corvane::test::MakeTempDir("player_handlers")) {
    std::ofstream list(dir / "list.txt");
    const char* names[] = {"a", "b", "c"};
    for (int k = 0; k < 3; ++k) {
      const std::string path = (dir / (std::string(names[k]) + ".mov")).string();
      // Because of the short circuit, no further clip is made once `ok` is false.
      ok = ok && corvane::test::RunCommand(TestClipCommand(path, k * 120, 300 + 200 * k));
      file[names[k]] = path;
      md5[names[k]] = corvane::test::FfmpegFramemd5("-i " + path + " -map 0:v");
      // 2 s at 25 pictures a second are 50 lines. Without this check a short decode would become a
      // reference that a short playback could match.
      ok = ok && md5[names[k]].size() == 50;
      // One line for each clip in the concat demuxer's list format; the order of the lines is the
      // order of the join.
      list << "file '" << path << "'\n";
    }
    // ffmpeg reads the list next, so it has to be flushed to disk here; left to the destructor,
    // that would happen only at the end of the constructor.
    list.close();
    // `-safe 0` lets the demuxer open the absolute paths in the list, which it refuses by default.
    const std::string input = "-f concat -safe 0 -i " + (dir / "list.txt").string();
    concat = corvane::test::FfmpegFramemd5(input + " -map 0:v");
    ok = ok && concat.size() == 150;
    // The raw samples go to ffmpeg's standard output and from there into `concat_sound`, with no
    // header, so they compare byte for byte with what the handler plays.
    ok = ok && corvane::test::RunCommand("ffmpeg -nostdin -v error " + input + " -map 0:a -f s16le -", &concat_sound);
  }
};

// What a container's output delivers: the pictures' MD5s, times and formats, and the sound's bytes.
class Played {
 public:
  // The container's output callback. It may run on another thread than the test, so what it
  // gathers is guarded by the mutex. Units without a format and end-of-stream marks are dropped
  // before the lock and so never count as pictures.
  void Add(const std::shared_ptr<const IMediaObject>& object) {
    const auto unit = QueryConstPtr<IMediaUnit>(object.get());
    const NvFormat* format = unit ? unit->FormatGet() : nullptr;
    if (!format || IsEndOfStream(unit, false)) return;
    std::lock_guard guard(mutex_);
    // No video format means sound: the planes' bytes are appended in the order they come. This
    // path wakes no one, because WaitFor counts pictures only.
    if (!format->VideoConst()) {
      if (const auto frame = QueryConstPtr<IMediaFrame>(unit))
        for (const NvPlaneA& plane : frame->AudioPlanesGet())
          sound_.append(reinterpret_cast<const char*>(plane.data), static_cast<size_t>(plane.size));
      return;
    }
    md5_.push_back(Md5Of(unit));
    // A picture without a time still adds an entry, kNoTime, which keeps times, MD5s and formats
    // aligned by index.
    times_.push_back(UnitTimeGet(unit->TimeGet(), false).value_or(kNoTime));
    formats_.push_back(*format->VideoConst());
    changed_.notify_all();
  }
  // Returns false if the pictures have not come within 60 s. Pictures that came before the call
  // count too, as the predicate is checked before the first wait. More than `count` also satisfies
  // it, so a caller that needs an exact number must compare the list as well.
  bool WaitFor(size_t count) {
    std::unique_lock guard(mutex_);
    return changed_.wait_for(guard, std::chrono::seconds(60), [&] { return md5_.size() >= count; });
  }
  // Returns a copy made under the lock, as the getters below do, because the output may still be
  // adding while the test reads.
  std::vector<std::string> Md5() const {
    std::lock_guard guard(mutex_);
    return md5_;
  }
  std::vector<int64_t> Times() const {
    std::lock_guard guard(mutex_);
    return times_;
  }
  std::vector<NvVideoFormat> Formats() const {
    std::lock_guard guard(mutex_);
    return formats_;
  }
  std::string Sound() const {
    std::lock_guard guard(mutex_);
    return sound_;
  }
  // The sound once nothing more has come for 200 ms.
  std::string SoundWhenStill() const {
    // Comparing sizes is enough, since the sound is only ever appended to. The wait ends after 100
    // rounds, about 20 s, and then gives what has come so far even if it is still growing.
    std::string sound = Sound();
    for (int i = 0; i < 100; ++i) {
      corvane::test::SleepMs(200);
      std::string now = Sound();
      if (now.size() == sound.size()) break;
      sound = std::move(now);
    }
    return sound;
  }

 private:
  // Mutable so that the const getters can lock it.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> md5_;
  std::vector<int64_t> times_;
  std::vector<NvVideoFormat> formats_;
  std::string sound_;
};

using HandlerPtr = std::shared_ptr<IMediaHandler>;
using InitResult = nvbase::NvResult<StreamUnits>;

// Adds the quotes but escapes nothing, so the text must hold no quote or backslash of its own; the
// clip paths and file names passed here have to keep to that.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The init props' entry that asks for 80 x 60 RGB pictures.
constexpr char kRgb24Conversion[] =
    R"("conversion_props":{"video":{"video_format":{"pixel_format":"rgb24","width":80,"height":60}}})";

// A playlist state of the clips, 2 s each.
std::string PlaylistJson(const std::vector<std::string>& clips) {
  // For {"a", "b"} this gives {"playlist_items":[{"media":{...}},{"media":{...}}]}: the comma is
  // put before an item only when the list already holds one. An unknown clip name makes `at`
  // throw.
  std::string items;
  for (const std::string& clip : clips)
    items += (items.empty() ? "" : ",") + std::string("{\"media\":{\"open_url\":") +
             Quoted(Clips::Get().file.at(clip)) + ",\"duration_sec\":2}}";
  return "{\"playlist_items\":[" + items + "]}";
}

fs::path WriteFile(const std::string& name, const std::string& text) {
  const fs::path path = corvane::test::MakeTempDir("player_handlers_file") / name;
  // The unnamed stream is destroyed at the end of the statement, so the file is closed and
  // complete before its path is returned.
  std::ofstream(path) << text;
  return path;
}

// Empty text gives a null node, which stands for an Init without props.
std::shared_ptr<INode> Props(const std::string& json) { return json.empty() ? nullptr : NodeFromJson(json).node; }

// A null playlist and a playlist without items both give an empty list, so a test that must tell
// them apart has to check the pointer as well.
std::vector<std::string> UrlsOf(const std::shared_ptr<IPlaylist>& playlist) {
  std::vector<std::string> urls;
  if (playlist)
    for (const PlaylistItemInfo& info : playlist->PlaylistItemsGet(std::nullopt, std::nullopt))
      urls.push_back(info.item.url);
  return urls;
}

class PlayerHandlers : public ContainerFixture {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs on missing clips.
    ASSERT_TRUE(Clips::Get().ok);
    // Set under the mutable IClock id alone. Handlers created from `events_` thus run on the
    // jumping clock, and two seconds of media need not take two seconds to play.
    events_->Set(InterfaceId<IClock>, std::shared_ptr<IClock>(clock_), {}, IData::kAppend);
  }
  // The containers close before the clock's generator goes (the fixture's own members go before its
  // base closes what it made); finished clips close on the worker pool before the test ends.
  void TearDown() override {
    for (const auto& container : made_) container->Close();
    made_.clear();
    WorkerPoolGet()->ClearAndWait();
  }

  // Takes the creation data as an argument so that a test can pass its own, or none. A failure is
  // recorded here and comes back as null; callers still assert on the pointer to stop before using
  // it.
  static HandlerPtr Create(const std::string& type, const std::shared_ptr<const IData>& events) {
    auto made = HandlersFactoryGet()->CreateByType(type, type, events, nullptr);
    EXPECT_TRUE(made.HasValue() && made.Value()) << type << ": " << ErrorText(made.Error());
    return made.HasValue() ? made.Value() : nullptr;
  }
  HandlerPtr Create(const std::string& type) { return Create(type, events_); }

  // A serial container of the one item, initialised.
  std::shared_ptr<IActiveContainer> Play(const std::string& item) {
    // Null comes back only if the container could not be made. A failed Init is recorded as a test
    // failure, but the container is still returned.
    auto container = Make(SchemeJson("serial_container", item));
    if (!container) return nullptr;
    const auto init = container->Init({}, nullptr, {});
    EXPECT_NE(init.KindGet(), InitResult::Kind::kError) << ErrorText(init.Error());
    return container;
  }
  // The container's output started into `played_`.
  std::error_code StartOutput(IActiveContainer& container) {
    // The callback writes into a member of the fixture, so the container must be closed before the
    // fixture goes, as TearDown does.
    return Start(container, [this](const std::shared_ptr<const IMediaObject>& unit) { played_.Add(unit); });
  }

  // Declared before the clock, which is built on a reference to it: members are destroyed in
  // reverse order, so the generator outlives the fixture's own hold on the clock.
  JumpSyncGenerator generator_;
  std::shared_ptr<ClockBasic> clock_ = std::make_shared<ClockBasic>(generator_, int64_t{0}, nullptr);
  Played played_;
};

// The handler's next picture pulled directly, NotReady answers retried; empty at the end.
std::string NextPictureMd5(IMediaHandler& handler) {
  // The retries do not sleep, and their number is bounded so that a handler that never gets ready
  // fails the test instead of hanging it. Sound units and end-of-stream marks use up a round too.
  for (int i = 0; i < 100000; ++i) {
    auto got = handler.MediaGet(std::nullopt, nullptr);
    if (!got.HasValue()) {
      if (got.Error() == make_error_code(NvError::NotReady)) continue;
      // Any error but NotReady is final. The empty string then differs from every reference MD5,
      // so the caller's comparison fails.
      return {};
    }
    const NvFormat* format = got.Value() ? got.Value()->FormatGet() : nullptr;
    // Anything that is not a picture is passed over and the next unit is pulled, so sound that
    // comes ahead of the first picture does no harm.
    if (format && format->VideoConst() && !IsEndOfStream(got.Value(), false)) return Md5Of(got.Value());
  }
  return {};
}

// A level-6 trace line of the function whose text begins with `text`.
bool Traced(const std::string& function, const std::string& text) {
  // `rfind(text, 0) == 0` tests for a prefix, so a line may go on after the text, for example with
  // a result code after "ClosePlayer()=". A TraceCapture has to be set up before the call whose
  // lines are looked for.
  for (const TraceLine& line : TraceCapture::Lines())
    if (line.level == 6 && line.function == function && corvane::test::Narrow(line.text).rfind(text, 0) == 0)
      return true;
  return false;
}

// A media player answers the mutable query itself. A playlist player gives its inner media player
// through the const query only, so the second try is what reaches that one's clock.
const IClock* PlayerClockOf(const HandlerPtr& handler) {
  if (auto player = QueryPtr<IMediaPlayerControl>(handler)) return player->ClockGet();
  auto inner = QueryConstPtr<IMediaPlayerControl>(handler);
  return inner ? inner->ClockGet() : nullptr;
}

// The read-only clock comes first for the playlist player only; without a clock the players run on
// the steady time.
TEST_F(PlayerHandlers, ThePlayersClockComesFromTheCreationData) {
  // Two generators that can be told apart by address. They are declared before the clocks that
  // refer to them and so outlive them.
  ManualSyncGenerator plain(100 * kSec);
  ManualSyncGenerator readOnly(500 * kSec);
  auto plainClock = std::make_shared<ClockBasic>(plain);
  auto readOnlyClock = std::make_shared<ClockBasic>(readOnly);
  struct Case {
    const char* type;
    bool plain;
    bool readOnly;
    const ISyncGenerator* expected;
  };
  // One row for each mix of the two clock entries. The last row of each type shows the difference:
  // given only the read-only clock, the media player falls back to the steady generator, while the
  // playlist player takes it.
  const Case cases[] = {
      {"media_player", false, false, &SyncGeneratorStd()},   {"media_player", true, false, &plain},
      {"media_player", true, true, &plain},                  {"media_player", false, true, &SyncGeneratorStd()},
      {"playlist_player", false, false, &SyncGeneratorStd()}, {"playlist_player", true, false, &plain},
      {"playlist_player", true, true, &readOnly},            {"playlist_player", false, true, &readOnly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + (c.plain ? " IClock" : "") + (c.readOnly ? " const IClock" : ""));
    std::shared_ptr<IData> events(DataCreate());
    // IClock and const IClock are separate interface ids, so both entries can stand in the same
    // data and the handler has to choose between them.
    if (c.plain) events->Set(InterfaceId<IClock>, std::shared_ptr<IClock>(plainClock), {}, IData::kAppend);
    if (c.readOnly)
      events->Set(InterfaceId<const IClock>, std::shared_ptr<const IClock>(readOnlyClock), {}, IData::kAppend);
    const HandlerPtr handler = Create(c.type, events);
    ASSERT_TRUE(handler);
    const IClock* clock = PlayerClockOf(handler);
    ASSERT_TRUE(clock);
    // Compares the generators beneath the clocks and not the clocks, so it also holds for a player
    // that runs on a clock object of its own.
    EXPECT_EQ(&clock->GeneratorGet(), c.expected);
  }
  // No creation data at all.
  EXPECT_EQ(&PlayerClockOf(Create("playlist_player", nullptr))->GeneratorGet(), &SyncGeneratorStd());
}

TEST_F(PlayerHandlers, APlaylistPlayerPlaysThroughTheMediaPlayerOfTheCreationData) {
  // The creation data may hold the player by a shared or by a weak pointer. In the weak round the
  // local `player` keeps it alive, so it must stay in scope as long as the handler is used.
  for (const bool weak : {false, true}) {
    SCOPED_TRACE(weak ? "weak" : "shared");
    const std::shared_ptr<IMediaPlayer> player = CreateMediaPlayer(nullptr, nullptr, clock_.get());
    // "All but" an empty list of keys copies every entry, the clock included. Working on a copy
    // keeps `events_` unchanged, so the second round does not also find the first round's player.
    std::shared_ptr<IData> events(events_->Copy({}, IData::KeysMode::kAllBut));
    if (weak)
      events->Set(InterfaceId<IMediaPlayer>, std::weak_ptr<IMediaPlayer>(player), {}, IData::kAppend);
    else
      events->Set(InterfaceId<IMediaPlayer>, player, {}, IData::kAppend);
    const HandlerPtr handler = Create("playlist_player", events);
    ASSERT_TRUE(handler);
    const auto control = QueryPtr<IPlaylistPlayerControl>(handler);
    ASSERT_TRUE(control);
    // The cast turns the player into the same base type as the control, so that both pointers name
    // the same subobject when compared.
    EXPECT_EQ(control->MediaPlayerGet().get(), static_cast<IMediaPlayerControl*>(player.get()));
    ASSERT_FALSE(handler->Init(Clips::Get().file.at("a"), Props(R"({"duration":2})"), {}).Error());
    ASSERT_TRUE(control->PlaybackStart({}).HasValue());
    EXPECT_EQ(NextPictureMd5(*handler), Clips::Get().md5.at("a")[0]);
    // A media uid on the test's own pointer shows that the playlist really plays through this
    // player.
    EXPECT_NE(player->MediaUidsGet().first, 0u);
    control->ClosePlayer();
  }
}

// The playlist by the URL (the open source's, else "open_url" of the init props). A failed Init
// leaves the state and no playlist, but the init props merged.
TEST_F(PlayerHandlers, APlaylistPlayersInitBuildsThePlaylistByItsUrl) {
  const Clips& clips = Clips::Get();
  const std::string a = clips.file.at("a");
  const std::string b = clips.file.at("b");
  // A valid path with braces in its name. Init must not take a brace alone as a sign of JSON text,
  // and has to open this as a plain media address.
  const fs::path braced = clips.dir / "a{1}.mov";
  fs::copy_file(a, braced, fs::copy_options::overwrite_existing);
  struct Case {
    const char* name;
    IContainerScheme::Source source;
    std::string props;
    std::error_code error;
    std::vector<std::string> urls;
  };
  const std::error_code ok;
  const std::error_code notFound = make_error_code(NvError::NotFound);
  const std::error_code invalid = make_error_code(NvError::InvalidArgument);
  // The text ends in "]}", and the case below cuts these two characters off. That leaves one
  // complete item in a list that is never closed, yet Init must answer InvalidArgument and keep no
  // playlist.
  const std::string whole = PlaylistJson({"a"});  // cut short: what is parsed before the error is not used
  // A missing file and an empty one are both NotFound, while a file with unusable content is
  // InvalidArgument. Having no URL at all is no error: it gives a playlist without items. Media
  // opened by address needs a duration or an out point, from the init props.
  const Case cases[] = {
      {"a playlist file", WriteFile("two.playlist.json", PlaylistJson({"a", "b"})).string(), "", ok, {a, b}},
      {"JSON text", PlaylistJson({"b"}), "", ok, {b}},
      {"a brace that is no JSON", braced.string(), R"({"duration":2})", ok, {braced.string()}},
      {"a media address", a, R"({"in":0.5,"out":1.5})", ok, {a}},
      {"\"open_url\" of the init props", {}, "{\"open_url\":" + Quoted(b) + ",\"duration\":2}", ok, {b}},
      {"no url", {}, "", ok, {}},
      {"an empty playlist file", WriteFile("empty.playlist.json", "").string(), "", notFound, {}},
      {"a missing playlist file", (clips.dir / "none.playlist.json").string(), "", notFound, {}},
      {"a playlist file without items", WriteFile("bare.playlist.json", R"({"playlist_props":{}})").string(), "",
       invalid, {}},
      {"a playlist file that is no JSON", WriteFile("bad.playlist.json", "playlist_items: []").string(), "", invalid,
       {}},
      {"a playlist file cut short", WriteFile("cut.playlist.json", whole.substr(0, whole.size() - 2)).string(), "",
       invalid, {}},
      {"media without duration or out", a, "", make_error_code(NvError::DurationOrOutRequired), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HandlerPtr handler = Create("playlist_player");
    ASSERT_TRUE(handler);
    std::shared_ptr<INode> props = Props(c.props);
    // Cases without props still need a node, to carry the mark set next.
    if (!props) props = NodeFactoryCreate(1, "");
    // A value of the test's own, read back from the handler's props below. It shows that the init
    // props are merged even when Init goes on to fail.
    props->ValueSet(NvKey("mark"), NvValue(int64_t{7}));
    const InitResult init = handler->Init(c.source, props, {});
    EXPECT_EQ(init.Error(), c.error) << ErrorText(init.Error());
    EXPECT_EQ(handler->HandlerStateGet(), c.error ? State::Blank : State::Ready);
    EXPECT_EQ(handler->PropsGet({})->ValueGetConst(NvKey("mark")).value.ToInt64(0), 7);
    const auto playlist = QueryPtr<IPlaylist>(handler);
    // Checked apart from the URLs, because UrlsOf gives an empty list for a missing playlist as
    // well as for one without items.
    EXPECT_EQ(playlist != nullptr, !c.error);
    EXPECT_EQ(UrlsOf(playlist), c.urls);
    // Made a std::string so that the text is compared and not two pointers. It must stay the same
    // as the name in the table, or the in and out checks are silently skipped.
    if (c.name == std::string("a media address")) {
      ASSERT_TRUE(playlist);
      const PlaylistItem item = playlist->PlaylistItemsGet(std::nullopt, std::nullopt).at(0).item;
      EXPECT_EQ(item.in, 0.5);
      EXPECT_EQ(item.out, 1.5);
    }
  }
}

// The queries the playlist, playback and conversion commands make, and the handler's own faces.
TEST_F(PlayerHandlers, TheQueriesAnswerThePlayersParts) {
  const HandlerPtr list = Create("playlist_player");
  const HandlerPtr player = Create("media_player");
  ASSERT_TRUE(list && player);
  // A stream unit offered to Init. Both handlers are expected to pass it on unchanged, although
  // they take no input, as the MediaPut check at the end shows.
  const StreamUnits offered{StreamUnit(5)};
  const auto conversion = Props(std::string("{") + kRgb24Conversion + "}");
  const InitResult listInit = list->Init(PlaylistJson({"a"}), conversion, offered);
  ASSERT_TRUE(listInit.HasValue()) << ErrorText(listInit.Error());
  EXPECT_EQ(listInit.Value(), offered);
  const InitResult playerInit = player->Init({}, nullptr, offered);
  ASSERT_TRUE(playerInit.HasValue());
  EXPECT_EQ(playerInit.Value(), offered);

  const auto control = QueryPtr<IPlaylistPlayerControl>(list);
  ASSERT_TRUE(control);
  // The whole player behind the control. Its IFormatConversion base may lie at another address
  // than its control base, so the checks below cast to that base before comparing pointers.
  auto* playlistPlayer = dynamic_cast<IPlaylistPlayer*>(control.get());
  ASSERT_TRUE(playlistPlayer);
  EXPECT_EQ(QueryConstPtr<IPlaylistPlayerControl>(list).get(), control.get());
  EXPECT_EQ(QueryPtr<IFormatConversion>(list).get(), static_cast<IFormatConversion*>(playlistPlayer));
  EXPECT_EQ(QueryConstPtr<IFormatConversion>(list).get(), static_cast<IFormatConversion*>(playlistPlayer));
  const auto playlist = QueryPtr<IPlaylist>(list);
  ASSERT_TRUE(playlist);
  EXPECT_EQ(playlist, control->PlaybackStatus().value().playlist);
  // Mutable through the const query too.
  const std::any constAnswer = std::as_const(*list).QueryConst(InterfaceId<IPlaylist>);
  // The pointer form of any_cast gives null unless the stored type matches exactly. A shared_ptr
  // to a const IPlaylist would therefore fail here, which is how the test shows that the answer is
  // mutable.
  const auto* viaConst = std::any_cast<std::shared_ptr<IPlaylist>>(&constAnswer);
  ASSERT_TRUE(viaConst);
  EXPECT_EQ(*viaConst, playlist);
  EXPECT_EQ(QueryConstPtr<IMediaPlayerControl>(list).get(), control->MediaPlayerGet().get());
  // The inner player is reachable for reading only: the const query just above finds it and the
  // mutable one must not.
  EXPECT_FALSE(QueryPtr<IMediaPlayerControl>(list));
  EXPECT_EQ(QueryPtr<IMediaHandler>(list), list);
  const auto format = QueryPtr<IFormatConversion>(list)->ConversionGet().first;
  ASSERT_TRUE(format && format->VideoConst());
  EXPECT_EQ(format->VideoConst()->pixel_format, "rgb24");

  const auto playerControl = QueryPtr<IMediaPlayerControl>(player);
  ASSERT_TRUE(playerControl);
  auto* mediaPlayer = dynamic_cast<IMediaPlayer*>(playerControl.get());
  ASSERT_TRUE(mediaPlayer);
  EXPECT_EQ(QueryConstPtr<IMediaPlayerControl>(player).get(), playerControl.get());
  EXPECT_EQ(QueryPtr<IFormatConversion>(player).get(), static_cast<IFormatConversion*>(mediaPlayer));
  EXPECT_EQ(QueryConstPtr<IFormatConversion>(player).get(), static_cast<IFormatConversion*>(mediaPlayer));
  EXPECT_FALSE(QueryPtr<IPlaylist>(player));
  EXPECT_FALSE(std::as_const(*player).QueryConst(InterfaceId<IPlaylist>).has_value());
  EXPECT_FALSE(QueryPtr<IPlaylistPlayerControl>(player));

  for (const HandlerPtr& handler : {list, player})
    EXPECT_EQ(handler->MediaPut(Packet(5), nullptr), make_error_code(NvError::NoInputStreams));
}

// Init once, Close with its lines, Init again on the same player; a second Init while Ready is refused.
TEST_F(PlayerHandlers, CloseLetsANewInitReuseThePlayer) {
  const Clips& clips = Clips::Get();
  const auto twoSeconds = Props(R"({"duration":2})");
  {
    SCOPED_TRACE("playlist_player");
    const HandlerPtr handler = Create("playlist_player");
    ASSERT_TRUE(handler);
    ASSERT_FALSE(handler->Init(clips.file.at("a"), twoSeconds, {}).Error());
    // The refused Init must leave the running state alone, so the Close that follows still has the
    // first clip's playback to end.
    EXPECT_EQ(handler->Init(clips.file.at("b"), twoSeconds, {}).Error(), make_error_code(NvError::AlreadyInit));
    const auto control = QueryPtr<IPlaylistPlayerControl>(handler);
    // Held past Close on purpose: while this pointer lives its address cannot be used again, so
    // the later check that the second playlist is another object means something.
    const auto first = QueryPtr<IPlaylist>(handler);
    // Set up just before Close, so that the lines Close writes are captured.
    TraceCapture trace;
    EXPECT_EQ(handler->Close(), 0);
    EXPECT_EQ(handler->HandlerStateGet(), State::Closed);
    EXPECT_FALSE(control->PlaybackStatus());
    // The trace lines start with the handler's address, so a line from another handler of the same
    // type does not match.
    const std::string address = nvutils::str_format("(%p)", static_cast<const void*>(handler.get()));
    const std::string function = "nvkit::impl::handlers::PlaylistPlayerHandler::Close";
    EXPECT_TRUE(Traced(function, address + " MediaHandlerBase_::Close()"));
    EXPECT_TRUE(Traced(function, address + " playlist_player_->ClosePlayer()="));
    ASSERT_FALSE(handler->Init(clips.file.at("b"), twoSeconds, {}).Error());
    // The control taken before Close must still be the one the handler gives out: the player is
    // kept, and only the playlist is new.
    EXPECT_EQ(QueryPtr<IPlaylistPlayerControl>(handler), control);
    const auto second = QueryPtr<IPlaylist>(handler);
    EXPECT_NE(second, first);
    EXPECT_EQ(UrlsOf(second), std::vector<std::string>{clips.file.at("b")});
    // A playlist player has to be started after Init before pictures can be pulled.
    ASSERT_TRUE(control->PlaybackStart({}).HasValue());
    EXPECT_EQ(NextPictureMd5(*handler), clips.md5.at("b")[0]);
  }
  {
    SCOPED_TRACE("media_player");
    const HandlerPtr handler = Create("media_player");
    ASSERT_TRUE(handler);
    ASSERT_FALSE(handler->Init(clips.file.at("a"), nullptr, {}).Error());
    EXPECT_EQ(handler->Init(clips.file.at("b"), nullptr, {}).Error(), make_error_code(NvError::AlreadyInit));
    const auto control = QueryPtr<IMediaPlayerControl>(handler);
    EXPECT_NE(control->MediaUidsGet().first, 0u);
    TraceCapture trace;
    EXPECT_EQ(handler->Close(), 0);
    EXPECT_EQ(handler->HandlerStateGet(), State::Closed);
    // Both uids are zero once the player holds neither a current nor any other media.
    EXPECT_EQ(control->MediaUidsGet(), std::make_pair(uint64_t{0}, uint64_t{0}));
    const std::string address = nvutils::str_format("(%p)", static_cast<const void*>(handler.get()));
    const std::string function = "nvkit::impl::handlers::MediaPlayerHandler::Close";
    EXPECT_TRUE(Traced(function, address + " MediaHandlerBase_::Close()"));
    EXPECT_TRUE(Traced(function, address + " playlist_player_->StopPlayback()"));
    ASSERT_FALSE(handler->Init(clips.file.at("b"), nullptr, {}).Error());
    EXPECT_EQ(QueryPtr<IMediaPlayerControl>(handler), control);
    // No start call is needed here, unlike with the playlist player: Init with a URL already sets
    // the media playing. The first picture of b shows that nothing of a is left over.
    EXPECT_EQ(NextPictureMd5(*handler), clips.md5.at("b")[0]);
  }
}

// Only the open source's URL is played: "open_url" of the init props is not.
TEST_F(PlayerHandlers, AMediaPlayerWithoutASourceUrlPlaysNothing) {
  const HandlerPtr handler = Create("media_player");
  ASSERT_TRUE(handler);
  // Init succeeds and the handler becomes Ready, but with no media. A pull then answers NotReady,
  // the same as for media that has no picture yet, and not an end of stream.
  ASSERT_FALSE(handler->Init({}, Props("{\"open_url\":" + Quoted(Clips::Get().file.at("a")) + "}"), {}).Error());
  EXPECT_EQ(handler->HandlerStateGet(), State::Ready);
  EXPECT_EQ(QueryPtr<IMediaPlayerControl>(handler)->MediaUidsGet(), std::make_pair(uint64_t{0}, uint64_t{0}));
  EXPECT_EQ(handler->MediaGet(std::nullopt, nullptr).Error(), make_error_code(NvError::NotReady));
}

TEST_F(PlayerHandlers, AMediaPlayerPlaysItsUrlIntoAContainerAsFfmpegDecodesIt) {
  // The third argument is JSON text added to the item's own fields, so it has to begin with a
  // comma.
  auto container = Play(Item("player", "media_player", ",\"open_url\":" + Quoted(Clips::Get().file.at("a"))));
  ASSERT_TRUE(container);
  ASSERT_FALSE(StartOutput(*container));
  ASSERT_TRUE(played_.WaitFor(50));
  // Comparing the whole lists catches a picture that is missing, repeated, out of order or decoded
  // differently.
  EXPECT_EQ(played_.Md5(), Clips::Get().md5.at("a"));
}

TEST_F(PlayerHandlers, ConversionPropsGiveTheFramesTheirFormat) {
  auto container = Play(Item("player", "media_player",
                             ",\"open_url\":" + Quoted(Clips::Get().file.at("a")) +
                                 ",\"init_props\":{" + kRgb24Conversion + "}"));
  ASSERT_TRUE(container);
  ASSERT_FALSE(StartOutput(*container));
  ASSERT_TRUE(played_.WaitFor(50));
  for (const NvVideoFormat& format : played_.Formats()) {
    EXPECT_EQ(format.pixel_format, "rgb24");
    EXPECT_EQ(format.width, 80);
    EXPECT_EQ(format.height, 60);
  }
  // The handler is looked up by its item's name in the scheme, to check that the wanted format can
  // be read back from it and not just seen in the pictures.
  const auto conversion = QueryPtr<IFormatConversion>(container->HandlerGet(NvKeyPath{NvKey("player")}));
  ASSERT_TRUE(conversion);
  const auto wanted = conversion->ConversionGet().first;
  ASSERT_TRUE(wanted && wanted->VideoConst());
  EXPECT_EQ(wanted->VideoConst()->pixel_format, "rgb24");
}

// Every picture at its place on the playlist's time line: the item's start there plus its time in
// the item, 40 ms after the one before across the joins.
TEST_F(PlayerHandlers, APlaylistFilePlaysIntoAContainerAsFfmpegsConcatOnOneTimeLine) {
  const Clips& clips = Clips::Get();
  const fs::path file = WriteFile("three.playlist.json", PlaylistJson({"a", "b", "c"}));
  auto container = Play(Item("list", "playlist_player", ",\"open_url\":" + Quoted(file.string())));
  ASSERT_TRUE(container);
  const HandlerPtr handler = container->HandlerGet(NvKeyPath{NvKey("list")});
  const auto control = QueryPtr<IPlaylistPlayerControl>(handler);
  const auto playlist = QueryPtr<IPlaylist>(handler);
  ASSERT_TRUE(control && playlist);
  // Init only builds the playlist. Playback is started before the output, so that the container
  // has something to pull.
  ASSERT_TRUE(control->PlaybackStart({}).HasValue());
  ASSERT_FALSE(StartOutput(*container));
  ASSERT_TRUE(played_.WaitFor(150));
  const std::vector<std::string> md5 = played_.Md5();
  // Fatal on a mismatch, since the checks below rely on 50 pictures for each item in the
  // playlist's order.
  ASSERT_EQ(md5, clips.concat);
  const auto items = playlist->PlaylistItemsGet(std::nullopt, std::nullopt);
  ASSERT_EQ(items.size(), 3u);
  const std::vector<int64_t> times = played_.Times();
  for (size_t i = 0; i < times.size(); ++i) {
    // Each item has 50 pictures, so `i / 50` is its index. Picture 75 is the 26th of the second
    // item: 2 s for the start plus 25 x 40 ms gives 3 s, which is 0.04 x 75. The tolerance covers
    // rounding only.
    const double start = items[i / 50].position.start_sec;
    EXPECT_NEAR(start + NvTimeToSeconds(times[i]), 0.04 * static_cast<double>(i), 1e-6) << i;
  }
  // Every item's sound plays to its last sample, also at the timed joins, as ffmpeg's concat
  // decodes the three.
  EXPECT_TRUE(corvane::test::Eventually([&] { return control->PlaybackHeadGet() == kNoTime; }));
  const std::string sound = played_.SoundWhenStill();
  EXPECT_EQ(sound.size(), clips.concat_sound.size());
  // Compared inside EXPECT_TRUE so that a failure does not print both buffers; the size check
  // before it tells a gap or surplus from wrong samples.
  EXPECT_TRUE(sound == clips.concat_sound);
}

// 2 s of stereo 48 kHz at the frequency with a DC offset, so that no sample frame is all zero.
std::string ToneClip(const std::string& name, int frequency) {
  // PCM in a WAV file is lossless, so ffmpeg's decode gives the exact samples to compare with. An
  // empty result means the clip could not be made, which the test checks for.
  return av_lib::test::ClipMake("player_handlers_" + name,
                                "-f lavfi -i sine=frequency=" + std::to_string(frequency) +
                                    ":sample_rate=48000:duration=2 -af aformat=channel_layouts=stereo,volume=0.5,"
                                    "dcshift=0.25 -c:a pcm_s16le");
}

// From JSON, as a user writes it: a playlist of two clips played on the speaker (SDL's disk driver)
// back to back, the played bytes ffmpeg's decode of the two joined.
class PlayerHandlersSdl : public ContainerFixture {};

TEST_F(PlayerHandlersSdl, RealClockAPlaylistPlaysOnTheSpeakerAsFfmpegsConcat) {
  // SDL2's disk driver asks for 1024 sample frames every 26 ms, slower than real time: a device
  // asking faster than the player's clock would run dry between the pieces it is given.
  const SdlDriver driver("disk", 26);
  const std::string one = ToneClip("one.wav", 440);
  const std::string two = ToneClip("two.wav", 660);
  ASSERT_FALSE(one.empty() || two.empty());
  const fs::path dir = corvane::test::MakeTempDir("player_handlers_sdl");
  // Written through an unnamed stream, so the list is closed before ffmpeg reads it in the next
  // statement.
  std::ofstream(dir / "list.txt") << "file '" << one << "'\nfile '" << two << "'\n";
  std::string decoded;
  ASSERT_TRUE(corvane::test::RunCommand(
      "ffmpeg -nostdin -v error -f concat -safe 0 -i " + (dir / "list.txt").string() + " -f f32le -ac 2 -ar 48000 -",
      &decoded));
  const std::vector<uint8_t> expected(decoded.begin(), decoded.end());
  // 2 clips x 2 s x 48000 frames x 8 bytes (two 32-bit float channels) are 1,536,000 bytes. This
  // keeps a short reference from passing for a good one.
  ASSERT_EQ(expected.size(), 4u * 48000 * 8);
  const fs::path list = dir / "two.playlist.json";
  std::ofstream(list) << "{\"playlist_items\":[{\"media\":{\"open_url\":" << Quoted(one)
                      << ",\"duration_sec\":2}},{\"media\":{\"open_url\":" << Quoted(two)
                      << ",\"duration_sec\":2}}]}";

  // The playlist player comes first and the renderer second, so the pictureless playlist feeds the
  // speaker directly within the container.
  auto container = Make(SchemeJson("serial_container",
                                   Item("list", "playlist_player", ",\"open_url\":" + Quoted(list.string())) + "," +
                                       Item("out", "sdl_renderer", R"(,"open_url":"sdl://default_playback")")));
  ASSERT_TRUE(container);
  const auto init = container->Init({}, nullptr, {});
  ASSERT_NE(init.KindGet(), InitResult::Kind::kError) << ErrorText(init.Error());
  const auto control = QueryPtr<IPlaylistPlayerControl>(container->HandlerGet(NvKeyPath{NvKey("list")}));
  ASSERT_TRUE(control);
  ASSERT_TRUE(control->PlaybackStart({}).HasValue());
  ASSERT_FALSE(container->OutputStart({}, nullptr, std::nullopt));
  std::vector<uint8_t> played;
  // The result is ignored on purpose: on a timeout the size check after Close fails and shows how
  // much was played.
  corvane::test::Eventually([&] {
    played = PlayedFrames(FileBytes(driver.File()), 8);
    return played.size() >= expected.size();
  });
  container->Close();
  // Read again after Close, so that anything played beyond the expected length is seen too and
  // fails the exact size check.
  played = PlayedFrames(FileBytes(driver.File()), 8);
  ASSERT_EQ(played.size(), expected.size());
  EXPECT_TRUE(played == expected);
}

}  // namespace
}  // namespace nvkit::testing
