// The handler "media_mixer" made by the factory: its clock from the creation data, its Init by url
// (state file, JSON text, media address, "mixer_config") and its refusals, a state saved by a mixer
// rebuilt with the same sources and played, activity on an initialised and a running mixer, Close,
// the queries, and the handler as the item of a container whose output carries the mixer's units.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>

#include "../containers/ContainerHandlers.h"
#include "ClipsTestKit.h"
#include "nvkit/base/NvError.h"
#include "nvkit/node/NodeJson.h"
#include "nvkit/runtime/Worker.h"
#include "src/complex/mixer/media_mixer_impl.h"
#include "src/factory/MediaHandlersFactory.h"
#include "src/functions/mixer_functions.h"
#include "support/Support.h"

namespace nvkit::testing {
namespace {

namespace fs = std::filesystem;
using HandlerPtr = std::shared_ptr<IMediaHandler>;

// Two generated 160x120 clips with sound, and a folder for state files.
struct MixerHandlerClips {
  static const MixerHandlerClips& Get() {
    static const MixerHandlerClips clips;
    return clips;
  }
  fs::path dir = corvane::test::MakeTempDir("mixer_handler");
  std::string first = (dir / "first.mov").string();
  std::string second = (dir / "second.mov").string();
  bool ok = corvane::test::RunCommand(TestClipCommand(first, 0, 440)) &&
            corvane::test::RunCommand(TestClipCommand(second, 120, 880));
};

std::string FileWith(const std::string& name, const std::string& text) {
  const fs::path path = MixerHandlerClips::Get().dir / name;
  std::ofstream(path, std::ios::binary) << text;
  return path.string();
}

constexpr const char* kFormat =
    R"("output_format": {"video_format": {"pixel_format": "yuv420p", "width": 160, "height": 120,
       "frame_rate": 25}, "audio_format": {"sample_format": "fltp", "channels": 2, "sample_rate": 48000}})";
const std::string kFormatOnly = std::string("{") + kFormat + "}";

std::shared_ptr<INode> Props(const std::string& json) { return json.empty() ? nullptr : NodeFromJson(json).node; }

Media MediaOf(const std::string& url) {
  Media media;
  media.url = url;
  return media;
}

// The ".mixer.json" file that a mixer's own save writes: the output format, one enabled group, the
// first clip as background and the clips as sources 21 and 7; empty when a step fails.
std::string SavedMixerFile(const std::string& name) {
  const MixerHandlerClips& clips = MixerHandlerClips::Get();
  auto made = nvmixer::CreateMixerFromJson(kFormatOnly, nullptr);
  if (!made.HasValue() || !made.Value()) return {};
  const std::shared_ptr<IMediaMixer> saved = made.Value();
  auto group = impl::CreateOverlayGroup({}, nullptr, std::nullopt, std::nullopt);
  group->StateSet(impl::BlockState::kEnabled);
  const bool ok = saved->OverlayGroupAdd(group, "program", {}, nullptr).HasValue() &&
                  saved->BackgroundSet(MediaOf(clips.first), nullptr).HasValue() &&
                  saved->SourceAdd(uint64_t{21}, 0, nullptr, MediaOf(clips.second)).HasValue() &&
                  saved->SourceAdd(uint64_t{7}, 0, nullptr, MediaOf(clips.first)).HasValue();
  const std::string text = nvmixer::MixerStateToJson(*saved, JsonMode::kIndented);
  saved->Close();
  return ok ? FileWith(name, text) : std::string();
}

class MixerHandler : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(MixerHandlerClips::Get().ok); }
  void TearDown() override {
    for (const HandlerPtr& handler : made_) handler->Close();
    made_.clear();
    WorkerPoolGet()->ClearAndWait();
  }

  HandlerPtr Create(const std::shared_ptr<const IData>& events = nullptr) {
    auto made = HandlersFactoryGet()->CreateByType("media_mixer", "media_mixer", events, nullptr);
    EXPECT_TRUE(made.HasValue() && made.Value()) << ErrorText(made.Error());
    if (!made.HasValue() || !made.Value()) return nullptr;
    made_.push_back(made.Value());
    return made.Value();
  }
  // A handler initialised from a state of the output format alone.
  HandlerPtr Ready() {
    HandlerPtr handler = Create();
    if (handler) {
      EXPECT_TRUE(handler->Init({}, Props(std::string("{\"mixer_config\": ") + kFormatOnly + "}"), {}).HasValue());
    }
    return handler;
  }

  std::vector<HandlerPtr> made_;
};

std::shared_ptr<IMediaMixer> MixerOf(const HandlerPtr& handler) { return QueryPtr<IMediaMixer>(handler.get()); }

// The read-only clock of the creation data comes first, then its clock; without either the mixer
// runs on the steady time.
TEST_F(MixerHandler, TheMixersClockComesFromTheCreationData) {
  ManualSyncGenerator plain(100 * 10000000LL);
  ManualSyncGenerator readOnly(500 * 10000000LL);
  auto plainClock = std::make_shared<ClockBasic>(plain);
  auto readOnlyClock = std::make_shared<ClockBasic>(readOnly);
  struct Case {
    bool plain;
    bool readOnly;
    const ISyncGenerator* expected;
  };
  const Case cases[] = {
      {false, false, &SyncGeneratorStd()}, {true, false, &plain}, {true, true, &readOnly}, {false, true, &readOnly}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.plain ? " IClock" : "") + (c.readOnly ? " const IClock" : ""));
    std::shared_ptr<IData> events(DataCreate());
    if (c.plain) events->Set(InterfaceId<IClock>, std::shared_ptr<IClock>(plainClock), {}, IData::kAppend);
    if (c.readOnly)
      events->Set(InterfaceId<const IClock>, std::shared_ptr<const IClock>(readOnlyClock), {}, IData::kAppend);
    const HandlerPtr handler = Create(events);
    ASSERT_TRUE(handler);
    const IClock* clock = MixerOf(handler)->ClockGet();
    ASSERT_TRUE(clock);
    EXPECT_EQ(&clock->GeneratorGet(), c.expected);
  }
}

// Each url form and its refusals; a refused Init leaves the handler Blank with the mixer it had.
TEST_F(MixerHandler, InitByUrl) {
  const std::string empty = FileWith("empty.mixer.json", "");
  const std::string state = FileWith("format.mixer.json", kFormatOnly);
  struct Case {
    const char* name;
    std::string url;        // the open source's
    std::string initProps;  // JSON
    NvError error;          // 0: Ready
  };
  const Case cases[] = {
      {"no url and no mixer_config: an absent state", "", "", NvError::InvalidArgument},
      {"mixer_config", "", std::string("{\"mixer_config\": ") + kFormatOnly + "}", NvError{}},
      {"mixer_config without a format", "", R"({"mixer_config": {"sources": []}})", NvError::InvalidFormat},
      {"an empty state file", empty, "", NvError::NotFound},
      {"a missing state file", (MixerHandlerClips::Get().dir / "none.mixer.json").string(), "", NvError::NotFound},
      {"a state file", state, "", NvError{}},
      {"a state file named by open_url", "", "{\"open_url\": \"" + state + "\"}", NvError{}},
      {"a { that is no JSON", "{\"output_format\": ", "", NvError::JsonParseFailed},
      {"JSON text", kFormatOnly, "", NvError{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HandlerPtr handler = Create();
    ASSERT_TRUE(handler);
    const std::shared_ptr<IMediaMixer> before = MixerOf(handler);
    const StreamUnits offered{nullptr};
    IContainerScheme::Source source;
    if (!c.url.empty()) source = c.url;
    const auto init = handler->Init(source, Props(c.initProps), offered);
    if (c.error != NvError{}) {
      EXPECT_EQ(init.Error(), make_error_code(c.error));
      EXPECT_EQ(handler->HandlerStateGet(), State::Blank);
      EXPECT_EQ(MixerOf(handler), before);
      continue;
    }
    ASSERT_TRUE(init.HasValue()) << ErrorText(init.Error());
    EXPECT_EQ(init.Value(), offered);
    EXPECT_EQ(handler->HandlerStateGet(), State::Ready);
    const std::shared_ptr<IMediaMixer> mixer = MixerOf(handler);
    ASSERT_TRUE(mixer);
    EXPECT_NE(mixer, before);
    EXPECT_EQ(mixer->StateGet(), MixerState::kReady);
    ASSERT_TRUE(mixer->FormatGet().video);
    EXPECT_EQ(mixer->FormatGet().video->width, 160);
    EXPECT_EQ(handler->Init({}, Props(kFormatOnly), {}).Error(), make_error_code(NvError::AlreadyInit));
  }
}

// A media address becomes the background of the mixer the handler was made with (in and out points
// taken out of its props), and the mixer is initialised with the background's format part by part
// (empty here: a stopped mixer's background opens only when the mixer starts).
TEST_F(MixerHandler, AMediaAddressIsTheBackground) {
  const std::string clip = MixerHandlerClips::Get().first;
  for (const bool fromProps : {false, true}) {
    SCOPED_TRACE(fromProps ? "open_url" : "open source");
    const HandlerPtr handler = Create();
    ASSERT_TRUE(handler);
    const std::shared_ptr<IMediaMixer> mixer = MixerOf(handler);
    const auto props = Props(fromProps ? "{\"open_url\": \"" + clip + "\", \"in\": 0.5, \"note\": 3}"
                                       : R"({"in": 0.5, "note": 3})");
    ASSERT_TRUE(handler->Init(fromProps ? IContainerScheme::Source{} : IContainerScheme::Source{clip}, props, {})
                    .HasValue());
    EXPECT_EQ(MixerOf(handler), mixer);
    const std::optional<SourceInfo> background = mixer->BackgroundGet();
    ASSERT_TRUE(background && background->media);
    EXPECT_EQ(background->media->url, clip);
    EXPECT_EQ(background->media->in, 0.5);
    ASSERT_TRUE(background->media->props);
    EXPECT_TRUE(background->media->props->ValueGetConst(NvKey("in")).value.IsEmptyOrFalse());
    EXPECT_EQ(mixer->StateGet(), MixerState::kReady);
    const NvFormat format = mixer->FormatGet();
    EXPECT_EQ(format.video.has_value(), background->format.video.has_value());
    EXPECT_EQ(format.audio.has_value(), background->format.audio.has_value());
    EXPECT_EQ(format.subtitle.has_value(), background->format.subtitle.has_value());
  }
}

// Activity: an initialised mixer starts with the handler, a running one is left as it is, and
// going inactive stops it; a handler that is not Running answers NotRunning.
TEST_F(MixerHandler, ActivityStartsAndStopsTheMixer) {
  const HandlerPtr blank = Create();
  ASSERT_TRUE(blank);
  const auto active = QueryPtr<IActiveItem>(blank.get());
  ASSERT_TRUE(active);
  EXPECT_EQ(active->OnActiveStart("test").Error(), make_error_code(NvError::NotInitialized));
  // An initialised mixer does not start with a handler that was never initialised.
  const auto control = QueryPtr<IMediaMixerControl>(blank.get());
  ASSERT_TRUE(control->FormatSet({}, nullptr).HasValue());
  EXPECT_EQ(active->OnActiveStart("test").Error(), make_error_code(NvError::NotInitialized));
  EXPECT_EQ(control->StateGet(), MixerState::kReady);

  const HandlerPtr handler = Ready();
  ASSERT_TRUE(handler);
  const auto item = QueryPtr<IActiveItem>(handler.get());
  const std::shared_ptr<IMediaMixer> mixer = MixerOf(handler);
  EXPECT_EQ(item->OnActiveStop("test").Error(), make_error_code(NvError::NotRunning));
  EXPECT_EQ(handler->HandlerStateGet(), State::Ready);

  auto started = item->OnActiveStart("test");
  ASSERT_TRUE(started.HasValue()) << ErrorText(started.Error());
  EXPECT_EQ(started.Value(), State::Running);
  EXPECT_EQ(handler->HandlerStateGet(), State::Running);
  EXPECT_EQ(mixer->StateGet(), MixerState::kRunning);

  auto stopped = item->OnActiveStop("test");
  ASSERT_TRUE(stopped.HasValue());
  EXPECT_EQ(stopped.Value(), State::Running);
  EXPECT_EQ(handler->HandlerStateGet(), State::Ready);
  EXPECT_EQ(mixer->StateGet(), MixerState::kReady);

  // Started by its own control, the mixer runs on and the handler stays Ready.
  ASSERT_TRUE(QueryPtr<IMediaMixerControl>(handler.get())->Start(std::nullopt).HasValue());
  started = item->OnActiveStart("test");
  ASSERT_TRUE(started.HasValue());
  EXPECT_EQ(started.Value(), State::Running);
  EXPECT_EQ(handler->HandlerStateGet(), State::Ready);
  EXPECT_EQ(mixer->StateGet(), MixerState::kRunning);
  // Not Running itself, the handler still stops the mixer.
  EXPECT_EQ(item->OnActiveStop("test").Error(), make_error_code(NvError::NotRunning));
  EXPECT_EQ(mixer->StateGet(), MixerState::kReady);
}

// The four mixer interfaces are the mixer's; the output and the input are the handler's own, and it
// takes no input. Close returns the base's answer and the mixer to not initialised, emptied; a new
// Init is accepted.
TEST_F(MixerHandler, QueriesAndClose) {
  const HandlerPtr handler = Ready();
  ASSERT_TRUE(handler);
  const std::shared_ptr<IMediaMixer> mixer = MixerOf(handler);
  ASSERT_TRUE(mixer);
  const IMediaMixer* raw = mixer.get();
  EXPECT_EQ(QueryPtr<IMediaMixerSources>(handler.get()).get(), static_cast<const IMediaMixerSources*>(raw));
  EXPECT_EQ(QueryPtr<IMediaMixerOverlays>(handler.get()).get(), static_cast<const IMediaMixerOverlays*>(raw));
  EXPECT_EQ(QueryPtr<IMediaMixerControl>(handler.get()).get(), static_cast<const IMediaMixerControl*>(raw));
  const IMediaHandler& constant = *handler;
  EXPECT_EQ(QueryConstPtr<IMediaMixer>(&constant).get(), raw);
  EXPECT_EQ(QueryConstPtr<IMediaMixerSources>(&constant).get(), static_cast<const IMediaMixerSources*>(raw));
  EXPECT_EQ(QueryConstPtr<IMediaMixerOverlays>(&constant).get(), static_cast<const IMediaMixerOverlays*>(raw));
  EXPECT_EQ(QueryConstPtr<IMediaMixerControl>(&constant).get(), static_cast<const IMediaMixerControl*>(raw));
  EXPECT_EQ(QueryPtr<IMediaOutput>(handler.get()).get(), static_cast<IMediaOutput*>(handler.get()));
  EXPECT_EQ(handler->MediaPut(nullptr, nullptr), make_error_code(NvError::NoInputStreams));

  ASSERT_TRUE(mixer->SourceAdd(std::nullopt, 0, nullptr, MediaOf(MixerHandlerClips::Get().first)).HasValue());
  EXPECT_EQ(handler->Close(), 0);
  EXPECT_EQ(handler->HandlerStateGet(), State::Closed);
  EXPECT_EQ(mixer->StateGet(), MixerState::kBlank);
  EXPECT_TRUE(mixer->SourcesGet().empty());
  EXPECT_FALSE(mixer->FormatGet().video);

  ASSERT_TRUE(handler->Init(kFormatOnly, nullptr, {}).HasValue());
  EXPECT_EQ(handler->HandlerStateGet(), State::Ready);
}

// A state written by a mixer's own save rebuilds a mixer with the same background, sources (uids
// and media) and group; started by the handler it composes pictures of the state's format. The
// rebuilt mixer runs on the steady clock.
TEST_F(MixerHandler, RealClockASavedStateRebuildsTheMixer) {
  const MixerHandlerClips& clips = MixerHandlerClips::Get();
  const std::string file = SavedMixerFile("saved.mixer.json");
  ASSERT_FALSE(file.empty());

  const HandlerPtr handler = Create();
  ASSERT_TRUE(handler);
  ASSERT_TRUE(handler->Init(file, nullptr, {}).HasValue());
  const std::shared_ptr<IMediaMixer> mixer = MixerOf(handler);
  ASSERT_TRUE(mixer);
  ASSERT_TRUE(mixer->BackgroundGet() && mixer->BackgroundGet()->media);
  EXPECT_EQ(mixer->BackgroundGet()->media->url, clips.first);
  std::vector<std::pair<uint64_t, std::string>> sources;
  for (const SourceInfo& info : mixer->SourcesGet()) sources.emplace_back(info.uid, info.media ? info.media->url : "");
  const std::vector<std::pair<uint64_t, std::string>> expected{{7, clips.first}, {21, clips.second}};
  EXPECT_EQ(sources, expected);
  EXPECT_EQ(mixer->OverlayGroupsGet(std::nullopt).size(), 1u);

  ASSERT_TRUE(QueryPtr<IActiveItem>(handler.get())->OnActiveStart("test").HasValue());
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::shared_ptr<const IMediaUnit> picture;
  while (!picture && std::chrono::steady_clock::now() < limit) {
    auto got = handler->MediaGet(std::nullopt, nullptr);
    const NvFormat* unitFormat = got.HasValue() && got.Value() ? got.Value()->FormatGet() : nullptr;
    if (unitFormat && unitFormat->VideoConst()) picture = got.Value();
  }
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->FormatGet()->VideoConst()->width, 160);
  EXPECT_EQ(picture->FormatGet()->VideoConst()->height, 120);
}

// A container whose item is the mixer handler starts the mixer with its output and pulls the
// composed units onto the mixer's own streams.
class MixerHandlerInContainer : public ContainerFixture {
 protected:
  void SetUp() override { ASSERT_TRUE(MixerHandlerClips::Get().ok); }
  void TearDown() override {
    for (const auto& container : made_) container->Close();
    made_.clear();
    WorkerPoolGet()->ClearAndWait();
  }
};

TEST_F(MixerHandlerInContainer, RealClockTheContainersOutputCarriesTheComposedUnits) {
  const std::string file = SavedMixerFile("container.mixer.json");
  ASSERT_FALSE(file.empty());
  auto container = Make(SchemeJson("serial_container", Item("mixer", "media_mixer", ",\"open_url\":\"" + file + "\"")));
  ASSERT_TRUE(container);
  const auto init = container->Init({}, nullptr, {});
  ASSERT_NE(init.KindGet(), nvbase::NvResult<StreamUnits>::Kind::kError) << ErrorText(init.Error());
  const HandlerPtr handler = container->HandlerGet(NvKeyPath{NvKey::FromString("mixer")});
  const auto mixer = QueryPtr<IMediaMixer>(handler.get());
  ASSERT_TRUE(mixer);
  std::set<uint64_t> streams;
  for (const auto& stream : mixer->OutputStreamsGet({})) streams.insert(stream->UidsGet().stm_uid.value_or(0));
  EXPECT_EQ(streams.size(), 2u);  // the group's picture and sound

  ASSERT_FALSE(Start(*container));
  ASSERT_TRUE(collected_.WaitFor(20));
  EXPECT_EQ(mixer->StateGet(), MixerState::kRunning);
  std::set<uint64_t> carried;
  for (const auto& [stream, source] : collected_.Units()) carried.insert(stream);
  EXPECT_EQ(carried, streams);
}

}  // namespace
}  // namespace nvkit::testing
