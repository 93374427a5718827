// The mixer state: restoring from nodes (defaults, refusals and their log lines), what saving
// writes, and a mixer with a background, two groups and two sources through a ".mixer.json" file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "nvkit/base/NvError.h"
#include "nvkit/media/Format.h"
#include "nvkit/node/NodeJson.h"
#include "nvkit/node/NodePath.h"
#include "nvkit/node/NodeTree.h"
#include "NvTraceCapture.h"
#include "src/complex/mixer/media_mixer_impl.h"
#include "src/complex/overlay/overlay_types.h"
#include "src/functions/mixer_functions.h"

namespace nvkit::testing {
namespace {

using namespace nvkit::nvmixer;

// Every test keeps the framework's trace lines.
class MixerState : public ::testing::Test {
 protected:
  // The test framework builds a new fixture object for every test, so each test gets a capture of
  // its own, while the lines are read through static calls.
  TraceCapture capture_;
};

// The first level-3 line that starts with the text, as UTF-8; empty when none.
std::string LoggedLine(std::string_view start) {
  // Stops at the first match, which is enough because callers clear the lines before the step they
  // check.
  for (const TraceLine& line : TraceCapture::Lines()) {
    const std::string text(line.text.begin(), line.text.end());
    if (line.level == 3 && text.starts_with(start)) return text;
  }
  return {};
}

bool NothingLoggedAt3() {
  for (const TraceLine& line : TraceCapture::Lines())
    if (line.level == 3) return false;
  return true;
}

// Reports a parse failure with the text but still returns the node, which is null for a document
// that is just a number.
std::shared_ptr<INode> Parse(const std::string& text) {
  const auto parsed = NodeFromJson(text);
  EXPECT_EQ(0, parsed.status) << text;
  return parsed.node;
}

// A missing path gives a value without content, so callers either test HasValue or pass a default
// to the conversion.
NvValue At(const std::shared_ptr<const INode>& node, const char* path) {
  NvKeyPath keys = NvKeyPath::FromText(path);
  return NodeValueGetAtPathConst(node, keys).value;
}

// Holds the same values as kFormat below, with the frame rate 25 written as 25/1. The restore test
// compares the two, so change them together.
NvFormat OutputFormat() {
  NvFormat format;
  auto& video = format.video.emplace();
  video.pixel_format = "yuv420p";
  video.width = 1920;
  video.height = 1080;
  video.frame_rate = nvutils::Rational{25, 1};
  auto& audio = format.audio.emplace();
  audio.sample_format = "fltp";
  audio.channels = 2;
  audio.sample_rate = 48000;
  return format;
}

Media MediaOf(const std::string& url, std::optional<double> in = std::nullopt, double duration = 0) {
  Media media;
  media.url = url;
  media.in = in;
  media.duration = duration;
  return media;
}

// A fragment without the outer braces, so that other keys can follow it inside the same object.
constexpr const char* kFormat =
    R"("output_format": {"video_format": {"pixel_format": "yuv420p", "width": 1920, "height": 1080,
       "frame_rate": 25}, "audio_format": {"sample_format": "fltp", "channels": 2, "sample_rate": 48000}})";

// Joins the fragment and the given members into one object; with no members the comma must go too,
// as JSON allows none before the closing brace.
std::string WithFormat(const std::string& rest) {
  return std::string("{") + kFormat + (rest.empty() ? "" : ", " + rest) + "}";
}

TEST_F(MixerState, Restoring) {
  struct Case {
    const char* name;
    std::string json;
    NvError error;           // 0: restored
    const char* logged;      // the level-3 line's start, or none
    size_t sources;
    size_t groups;
    bool background;
  };
  // The rows show how strict each part is. A format is required, and wrong list types are ignored.
  // Media that does not read costs a source just its media, but it makes a background, and with it
  // the whole restore, fail.
  const Case cases[] = {
      {"only the format", WithFormat(""), NvError{}, nullptr, 0, 0, false},
      {"no format", R"({"sources": []})", NvError::InvalidFormat, nullptr, 0, 0, false},
      {"entries that are no arrays are skipped", WithFormat(R"("overlays": {"a": 1}, "sources": 5)"), NvError{},
       nullptr, 0, 0, false},
      {"a source whose media does not read", WithFormat(R"("sources": [{"source_uid": 9, "current_media": {}}])"),
       NvError{}, nullptr, 1, 0, false},
      {"a source without any key", WithFormat(R"("sources": [{}])"), NvError{}, nullptr, 1, 0, false},
      {"a background whose media does not read", WithFormat(R"("background": {"current_media": {"in_sec": 1}})"),
       NvError::OpenUrlMissed, "Failed to recreate background: ", 0, 0, false},
      {"a background without media", WithFormat(R"("background": {"source_uid": 4})"), NvError::NullPointer,
       "Failed to recreate background: ", 0, 0, false},
      {"a background", WithFormat(R"("background": {"current_media": {"open_url": "bars.mp4"}})"), NvError{},
       nullptr, 0, 0, true},
      {"a source flagged as background", WithFormat(R"("sources": [{"source_flags": 2}])"),
       NvError::InvalidItemFlags, "Failed to recreate source: ", 0, 0, false},
      {"two sources of one uid", WithFormat(R"("sources": [{"source_uid": 5}, {"source_uid": 5}])"),
       NvError::DuplicatedUid, "Failed to recreate source: ", 0, 0, false},
      {"a source that is no node", WithFormat(R"("sources": [7])"), NvError::InvalidArgument,
       "Failed to recreate source: ", 0, 0, false},
      {"a group that is no node", WithFormat(R"("overlays": [{"block_name": "g"}, 3])"), NvError::NullPointer,
       "Failed to recreate overlay group: ", 0, 0, false},
      {"groups and sources", WithFormat(R"("overlays": [{"block_name": "a"}, {"block_name": "b"}],
          "sources": [{"source_uid": 12, "source_flags": 5}, {"source_uid": 11}])"),
       NvError{}, nullptr, 2, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this a line logged by an earlier row could satisfy the check for this one, or break
    // a row that expects silence.
    TraceCapture::Clear();
    const auto restored = CreateMixerFromState(Parse(c.json), nullptr);
    if (c.error != NvError{}) {
      EXPECT_EQ(restored.Error(), make_error_code(c.error));
      // A row that expects an error without a logged text demands that nothing was logged at level
      // 3, as with a missing format.
      if (c.logged) EXPECT_NE(LoggedLine(c.logged), "");
      else EXPECT_TRUE(NothingLoggedAt3());
      // A failed restore has no mixer, so the checks below must not run.
      continue;
    }
    ASSERT_TRUE(restored.HasValue()) << restored.Error().message();
    const auto& mixer = restored.Value();
    // The qualified name is needed: inside this namespace the plain MixerState means the test
    // fixture, which hides the enumeration.
    EXPECT_EQ(mixer->StateGet(), nvkit::MixerState::kReady);
    EXPECT_EQ(mixer->SourcesGet().size(), c.sources);
    EXPECT_EQ(mixer->OverlayGroupsGetConst(std::nullopt).size(), c.groups);
    EXPECT_EQ(mixer->BackgroundGet().has_value(), c.background);
    const NvFormat format = mixer->FormatGet();
    const NvFormat wanted = OutputFormat();
    // Compare returns 0 for equal formats, so this covers the compared video fields in one step.
    EXPECT_EQ(NvVideoFormat::Compare(format.VideoConst(), wanted.VideoConst()), 0);
    EXPECT_EQ(NvAudioFormat::Compare(format.AudioConst(), wanted.AudioConst()), 0);
  }
}

TEST_F(MixerState, RestoredPieces) {
  const auto restored = CreateMixerFromState(
      Parse(WithFormat(R"("overlays": [{"block_name": "first"}, {"block_name": "second"}],
          "background": {"source_uid": 1, "source_flags": 2, "current_media": {"open_url": "bars.mp4", "in_sec": 2}},
          "sources": [{"source_uid": 12, "source_flags": 5, "current_media": {"open_url": "b.png"}},
                      {"source_uid": 11, "current_media": {"duration_sec": 3}}])")),
      nullptr);
  ASSERT_TRUE(restored.HasValue());
  const auto& mixer = restored.Value();
  const auto groups = mixer->OverlayGroupsGetConst(std::nullopt);
  ASSERT_EQ(groups.size(), 2u);
  // Groups keep the order of the list in the state, unlike the sources below.
  EXPECT_EQ(groups[0].group->NameGet(), "first");
  EXPECT_EQ(groups[1].group->NameGet(), "second");
  // The background gets a uid of its own; its media is what the state gave.
  const auto background = mixer->BackgroundGet();
  // The assertion is fatal because the lines below read through both the optional and its media.
  ASSERT_TRUE(background && background->media);
  EXPECT_EQ(background->flags, kBackground);
  EXPECT_EQ(background->media->url, "bars.mp4");
  // The state holds the whole number 2, and it is read into a floating-point field.
  EXPECT_EQ(background->media->in, 2.0);
  const auto sources = mixer->SourcesGet();
  ASSERT_EQ(sources.size(), 2u);
  // The sources come out ordered by uid: 11 stands second in the text but first here.
  EXPECT_EQ(sources[0].uid, 11u);
  // This media has a duration but no URL, so it does not read. The source stays, without media,
  // and the restore still succeeds.
  EXPECT_FALSE(sources[0].media);
  EXPECT_EQ(sources[1].uid, 12u);
  EXPECT_EQ(sources[1].flags, 5u);
  ASSERT_TRUE(sources[1].media);
  EXPECT_EQ(sources[1].media->url, "b.png");
}

TEST_F(MixerState, Refusals) {
  EXPECT_EQ(CreateMixerFromState(nullptr, nullptr).Error(), make_error_code(NvError::InvalidArgument));
  // Empty text, an unclosed object, a missing value, an unclosed list and bare words are all
  // reported as the same parse error.
  const char* broken[] = {"", "{", R"({"output_format": })", R"({"sources": [1, 2)", "not json"};
  for (const char* text : broken) {
    SCOPED_TRACE(text);
    EXPECT_EQ(CreateMixerFromJson(text, nullptr).Error(), make_error_code(NvError::JsonParseFailed));
  }
  // A scalar document parses to no node.
  EXPECT_EQ(CreateMixerFromJson("5", nullptr).Error(), make_error_code(NvError::InvalidArgument));

  // The helpers take a mixer by reference, so a blank one is enough to show that a null state is
  // refused.
  const auto mixer = impl::MediaMixer::Create(nullptr, nullptr);
  EXPECT_EQ(BackgroundFromState(*mixer, nullptr).Error(), make_error_code(NvError::InvalidArgument));
  EXPECT_EQ(SourceFromState(*mixer, nullptr).Error(), make_error_code(NvError::InvalidArgument));
}

TEST_F(MixerState, Saving) {
  const auto mixer = impl::MediaMixer::Create(nullptr, nullptr);
  // A blank mixer has no format to write, but the lists are always written.
  const auto blank = StoreMixerState(*mixer, nullptr);
  EXPECT_EQ(blank->NameGet(), "mixer_config");
  EXPECT_FALSE(At(blank, "output_format").HasValue());
  EXPECT_FALSE(At(blank, "background").HasValue());
  // An empty list is written as an empty array and not left out, which differs from the format and
  // the background above.
  EXPECT_EQ(NodeToJson(At(blank, "overlays").ToConstNode()), "[]");
  EXPECT_EQ(NodeToJson(At(blank, "sources").ToConstNode()), "[]");

  // Props of the format are not part of the state.
  ASSERT_FALSE(mixer->FormatSet(OutputFormat(), Parse(R"({"buffer_video_frames": 2})")).Error());
  // The sources are added with 7 before 3, so that the order expected below can come from the uids
  // and not from the order of the calls.
  ASSERT_TRUE(mixer->SourceAdd(7, 0x4, nullptr, MediaOf("seven.mp4")).HasValue());
  ASSERT_TRUE(mixer->SourceAdd(3, 0x1, nullptr, std::nullopt).HasValue());
  ASSERT_TRUE(mixer->BackgroundSet(MediaOf("bars.mp4"), nullptr).HasValue());

  // Into a given map node; an array node is not one.
  const auto given = NodeFactoryCreate(1, "given");
  // A map node that is passed in is filled and returned, so the caller can go on with either
  // pointer.
  EXPECT_EQ(StoreMixerState(*mixer, given), given);
  const auto array = NodeFactoryCreate(2, "list");
  // An array node cannot hold named keys, so the state goes into another node, which is returned;
  // use the result and not the argument.
  EXPECT_NE(StoreMixerState(*mixer, array), array);

  EXPECT_EQ(At(given, "output_format::video_format::width").ToInt64(0), 1920);
  EXPECT_EQ(At(given, "output_format::audio_format::sample_format").ToString(""), "fltp");
  // Looks for the prop at both levels where it could have ended up, beside the format and inside
  // it.
  EXPECT_FALSE(At(given, "buffer_video_frames").HasValue());
  EXPECT_FALSE(At(given, "output_format::buffer_video_frames").HasValue());
  EXPECT_EQ(At(given, "background::source_type").ToString(""), "background");
  // BackgroundSet was given no flags, yet 2 is written: the mixer flags its background itself. A
  // regular source with that flag is refused on restore.
  EXPECT_EQ(At(given, "background::source_flags").ToInt64(0), 2);
  EXPECT_EQ(At(given, "background::current_media::open_url").ToString(""), "bars.mp4");
  struct Wanted {
    uint64_t uid;
    int64_t flags;
    const char* url;  // empty: no "current_media"
  };
  // In order of uid: 3 with flag 0x1 and no media, then 7 with flag 0x4 and its URL.
  const Wanted wanted[] = {{3, 1, ""}, {7, 4, "seven.mp4"}};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // Builds a path with an index step, for example "sources[0]::", to which the key names are
    // appended.
    const std::string at = "sources[" + std::to_string(i) + "]::";
    EXPECT_EQ(At(given, (at + "source_uid").c_str()).ToUint64(0, 0), wanted[i].uid);
    EXPECT_EQ(At(given, (at + "source_flags").c_str()).ToInt64(0), wanted[i].flags);
    EXPECT_EQ(At(given, (at + "source_type").c_str()).ToString(""), "regular");
    // For the source without media the path does not exist, so the default, an empty text, comes
    // back and matches the empty URL in the table.
    EXPECT_EQ(At(given, (at + "current_media::open_url").c_str()).ToString(""), wanted[i].url);
  }

  // An audio-only format writes only its audio part.
  const auto audioOnly = impl::MediaMixer::Create(nullptr, nullptr);
  // FromAudio gives a format that has no video part, and the mixer accepts it as complete.
  ASSERT_FALSE(audioOnly->FormatSet(NvFormat::FromAudio(OutputFormat().AudioConst()), nullptr).Error());
  const auto state = StoreMixerState(*audioOnly, nullptr);
  EXPECT_TRUE(At(state, "output_format::audio_format").HasValue());
  EXPECT_FALSE(At(state, "output_format::video_format").HasValue());
}

// A group showing one source by a block of the given width at the anchor.
std::shared_ptr<impl::IOverlayGroupPrivate> GroupShowing(const std::string& name, uint64_t source, double width,
                                                         impl::Anchor anchor) {
  auto group = impl::CreateOverlayGroup({}, nullptr, std::nullopt, name);
  impl::OverlayProps props;
  // Just the width and the anchor are set; the other props keep their defaults, so the two groups
  // differ in few places.
  props.dst_rect.width = width;
  props.dst_rect.anchor = anchor;
  auto block = impl::CreateOverlayBlock(props, nullptr, source, name + "-block");
  // The block is enabled here and the group separately below; these are two states, and each is
  // set on its own object.
  block->StateSet(impl::BlockState::kEnabled);
  block->AudioLevelSet({.base_level = 0.5, .gain_mode = impl::GainMode::kFixed});
  group->BlockAdd(block, std::nullopt);
  group->StateSet(impl::BlockState::kEnabled);
  return group;
}

// A file that cannot be opened yields empty text, which the JSON reader refuses, so the test would
// fail at the restore.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(MixerState, FileRoundTrip) {
  const auto mixer = impl::MediaMixer::Create(nullptr, nullptr);
  ASSERT_FALSE(mixer->FormatSet(OutputFormat(), nullptr).Error());
  // The start time 1.5 and the duration of 10 on the first source give both optional media fields
  // a value that must survive the trip.
  ASSERT_TRUE(mixer->BackgroundSet(MediaOf("bars.mp4", 1.5), nullptr).HasValue());
  ASSERT_TRUE(mixer->SourceAdd(201, 0, nullptr, MediaOf("first.png", std::nullopt, 10)).HasValue());
  ASSERT_TRUE(mixer->SourceAdd(202, 0x4, nullptr, MediaOf("second.png")).HasValue());
  ASSERT_TRUE(mixer->OverlayGroupAdd(GroupShowing("main", 201, 0.5, impl::Anchor::kTopLeft), std::nullopt,
                                     NvFormat(), nullptr).HasValue());
  // One third has no exact binary or short decimal form. It must be written with enough digits to
  // read back as the same number, or the final comparison of texts could differ.
  ASSERT_TRUE(mixer->OverlayGroupAdd(GroupShowing("small", 202, 1.0 / 3, impl::Anchor::kBottomRight), std::nullopt,
                                     NvFormat(), nullptr).HasValue());

  const std::string saved = MixerStateToJson(*mixer, JsonMode::kIndented);
  // Checks that indented mode was used: a top-level key starts a new line after four spaces.
  EXPECT_NE(saved.find("\n    \"output_format\""), std::string::npos) << saved;
  // The process id keeps test processes that run at the same time from writing to the same file.
  const auto path = std::filesystem::temp_directory_path() / ("state-" + std::to_string(getpid()) + ".mixer.json");
  // The stream is a temporary that is destroyed at the end of this statement, which flushes and
  // closes the file before it is read back.
  std::ofstream(path) << saved;
  const auto restored = CreateMixerFromJson(ReadFile(path), nullptr);
  // Removed before the first assertion on the result, so a failure below does not leave the file
  // behind.
  std::filesystem::remove(path);
  ASSERT_TRUE(restored.HasValue()) << restored.Error().message();
  // The same text, but for the background's uid: every background set draws a new one (the state's
  // is not read back), and nothing refers to it.
  const auto again = StoreMixerState(*restored.Value(), nullptr);
  // This node must be the one inside the new state and not a copy, because the uid set on it below
  // has to appear when the whole state is written.
  const auto background = again->ValueGet(NvKey("background")).value.ToNode();
  ASSERT_TRUE(background);
  EXPECT_NE(At(background, "source_uid").ToUint64(0, 0), At(Parse(saved), "background::source_uid").ToUint64(0, 0));
  // Puts the saved uid back, so that the one expected difference is gone and the texts can be
  // compared as a whole.
  background->ValueSet(NvKey("source_uid"), At(Parse(saved), "background::source_uid"));
  // Equal texts mean that each key that was saved, with its value and its order, came through the
  // restore and a second save.
  EXPECT_EQ(NodeToJson(again, JsonMode::kIndented), saved);

  const auto groups = restored.Value()->OverlayGroupsGetConst(std::nullopt);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].group->NameGet(), "main");
  const auto blocks = groups[1].group->BlocksGet(std::nullopt, std::nullopt);
  ASSERT_EQ(blocks.size(), 1u);
  // The block refers to its source by number, so the link between them holds just because the
  // restored source kept the uid 202.
  EXPECT_EQ(blocks[0]->MediaSourceUidGet(), 202u);
}

}  // namespace
}  // namespace nvkit::testing
