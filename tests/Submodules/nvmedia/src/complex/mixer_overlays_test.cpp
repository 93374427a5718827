// The mixer's overlay groups: groups added, listed, renamed and removed with their records, the
// effective formats against a reference, the root's observer, and the composition per group (the
// target unconverted or converted to the group's format, a conversion that gives no picture, a new
// target stream), with the converted target checked against ffmpeg's scale and overlay.
#include <gtest/gtest.h>

#include <cstdio>

#include "VideoTestKit.h"
#include "nvkit/base/NvError.h"
#include "nvkit/node/NodeTree.h"
#include "src/av_wrappers/av_xobject_media.h"
#include "src/complex/mixer/media_mixer_overlays.h"
#include "src/complex/overlay/overlay_group.h"

namespace nvkit::testing {
namespace {

using namespace nvkit::impl;
using av_lib::AVFramePtr;
using av_lib::test::FlatPicture;

// The picture as a frame of the stream.
std::shared_ptr<const IMediaFrame> Picture(AVFramePtr frame, uint64_t stream = 1) {
  // The format is read while the frame is still owned here; the call to Wrap below moves the frame
  // away, so this line can't come after it.
  const NvFormat format = av_lib::FormatFromAVFrame(frame.get());
  const auto unit = ObjectsFactoryGet()->UnitCreate(IMediaObject::Uids{stream, {}, {}}, format, std::nullopt, {}, {},
                                                    nullptr);
  EXPECT_TRUE(unit);
  // A failed unit is passed on as null and a failed wrap returns null. EXPECT is used because
  // gtest's ASSERT macros can't return from a function that has a result, so the failure is
  // recorded and the caller goes on with a null frame.
  auto wrapped = av_lib::frame::Wrap(std::move(frame), unit ? unit.Value().get() : nullptr, AVRational{1, 25});
  EXPECT_TRUE(wrapped) << wrapped.Error().message();
  return wrapped ? wrapped.Value() : nullptr;
}

// Both chroma planes hold 128, the neutral value, so the picture is plain grey and a single luma
// number tells it apart from another one, also after scaling.
std::shared_ptr<const IMediaFrame> Flat(int width, int height, int luma, uint64_t stream = 1) {
  return Picture(FlatPicture(AV_PIX_FMT_YUV420P, width, height, {luma, 128, 128}), stream);
}

// Zero sizes, an empty pixel format and no rate stand for fields left open. Video(0, 0, "yuv422p")
// gives a format that names nothing but its pixel format.
NvFormat Video(int width, int height, std::string pixelFormat = {}, std::optional<nvutils::Rational> rate = {}) {
  NvFormat format;
  NvVideoFormat& video = format.video.emplace();
  video.width = width;
  video.height = height;
  video.pixel_format = std::move(pixelFormat);
  video.frame_rate = rate;
  return format;
}

// The format comes in by value, so the caller's own stays as it was; emplace replaces an audio
// part that it already has.
NvFormat WithAudio(NvFormat format, int channels, int rate = 0, std::string sampleFormat = {}) {
  NvAudioFormat& audio = format.audio.emplace();
  audio.channels = channels;
  audio.sample_rate = rate;
  audio.sample_format = std::move(sampleFormat);
  return format;
}

std::string Text(const NvFormat& format) { return NvFormat::ToText(&format); }

// The result points into the holder, so the holder must outlive each use of it. Null means that
// the frame could not be unwrapped, and the holder is then left untouched.
const AVFrame* Unwrapped(const std::shared_ptr<IMediaFrame>& frame, av_lib::UnwrappedFrame& holder) {
  auto unwrapped = av_lib::frame::Unwrap(frame);
  if (!unwrapped) return nullptr;
  holder = std::move(unwrapped).Value();
  return holder.frame.get();
}

// Rows are linesize bytes apart, which can be more than the width, so the offset is y * linesize +
// x in bytes; this holds for 8-bit planar luma. The answer of -1 for a frame that can't be
// unwrapped equals no possible sample, so a comparison with a luma fails.
int LumaAt(const std::shared_ptr<IMediaFrame>& frame, int x, int y) {
  av_lib::UnwrappedFrame holder;
  const AVFrame* picture = Unwrapped(frame, holder);
  return picture ? picture->data[0][static_cast<ptrdiff_t>(y) * picture->linesize[0] + x] : -1;
}

// A missing frame, format or video part gives {0, 0}, so an expectation on the size fails instead
// of reading through null.
std::pair<int, int> SizeOf(const std::shared_ptr<IMediaFrame>& frame) {
  const NvVideoFormat* video = frame && frame->FormatGet() ? frame->FormatGet()->VideoConst() : nullptr;
  return video ? std::pair{video->width, video->height} : std::pair{0, 0};
}

// A block of the source's pictures at half the width, top left.
std::shared_ptr<IOverlayBlock> HalfBlock(uint64_t source) {
  OverlayProps props;
  // The width is a share of the target's: 0.5 gives 160 pixels on a 320 wide target and 640 on one
  // of 1280. The height is left open, and the ffmpeg reference in the last test expects a
  // 1920x1080 source to come out as 640x360.
  props.dst_rect.width = 0.5;
  props.dst_rect.anchor = Anchor::kTopLeft;
  return CreateOverlayBlock(props, nullptr, source, "logo");
}

TEST(MixerOverlays, GroupsAddedListedAndRemoved) {
  const auto overlays = CreateMediaMixerOverlays(nullptr);
  EXPECT_TRUE(overlays->OverlayGroupsRemoveAll().empty());
  const NvFormat small = Video(320, 180);
  const auto given = CreateOverlayGroup({}, nullptr, std::nullopt, "given");
  const auto first = overlays->OverlayGroupAdd(given, "main", small, nullptr);
  ASSERT_TRUE(first) << first.Error().message();
  EXPECT_EQ(first.Value(), given->UidGet());
  EXPECT_EQ(given->NameGet(), "main");
  // Without a group the collection makes one itself. The test gets just its uid, so the list
  // checks below compare this entry by uid and name, not by pointer.
  const auto made = overlays->OverlayGroupAdd(nullptr, "second", {}, nullptr);
  ASSERT_TRUE(made);
  EXPECT_NE(made.Value(), first.Value());
  EXPECT_EQ(overlays->OverlayGroupAdd(given, std::nullopt, small, nullptr).Error(),
            make_error_code(NvError::DuplicatedUid));

  // A rename that the group's former siblings refuse leaves its name; the group is added all the same.
  const auto holder = CreateOverlayGroup({}, nullptr, std::nullopt, "holder");
  const auto moved = CreateOverlayGroup({}, nullptr, std::nullopt, "y");
  // This block takes the name "x" inside the holder. The add below asks for the same name while
  // the group is still the block's sibling, which is what makes the rename fail.
  ASSERT_TRUE(holder->BlockAdd(CreateOverlayBlock({}, nullptr, std::nullopt, "x"), std::nullopt));
  ASSERT_TRUE(holder->BlockAdd(moved, std::nullopt));
  ASSERT_TRUE(overlays->OverlayGroupAdd(moved, "x", {}, nullptr));
  EXPECT_EQ(moved->NameGet(), "y");

  // Members that reach the root without the collection: a group without a record, a plain block,
  // and a group nested in a group.
  const auto root = given->ParentGet();
  // The parent of a group that was added is the collection's root. Blocks put straight into it get
  // past OverlayGroupAdd and so have no stored format.
  ASSERT_TRUE(root);
  const auto stray = CreateOverlayGroup({}, nullptr, std::nullopt, "stray");
  const auto block = CreateOverlayBlock({}, nullptr, std::nullopt, "block");
  const auto nested = CreateOverlayGroup({}, nullptr, std::nullopt, "nested");
  ASSERT_TRUE(root->BlockAdd(stray, std::nullopt));
  ASSERT_TRUE(root->BlockAdd(block, std::nullopt));
  ASSERT_TRUE(given->BlockAdd(nested, std::nullopt));

  const auto listed = overlays->OverlayGroupsGet(std::nullopt);
  // The four are the given group, the made one, the moved one and the stray one, in the order they
  // were added. The plain block is left out because it is no group, and the nested group because
  // it sits one level down.
  ASSERT_EQ(listed.size(), 4u);
  const std::vector<std::pair<std::shared_ptr<IOverlayGroup>, NvFormat>> expected{
      {given, small}, {nullptr, {}}, {moved, {}}, {stray, {}}};
  for (size_t i = 0; i < listed.size(); ++i) {
    SCOPED_TRACE(i);
    if (expected[i].first) {
      EXPECT_EQ(listed[i].group, expected[i].first);
    }
    // The stray group has no record and is listed with an empty format, the same as a group that
    // was added with an empty one.
    EXPECT_EQ(NvFormat::Compare(&listed[i].format, &expected[i].second), 0) << Text(listed[i].format);
  }
  EXPECT_EQ(listed[1].group->UidGet(), made.Value());
  EXPECT_EQ(listed[1].group->NameGet(), "second");
  const auto constListed = overlays->OverlayGroupsGetConst(std::nullopt);
  ASSERT_EQ(constListed.size(), 4u);
  EXPECT_EQ(constListed[3].group, stray);
  const auto constFound = overlays->OverlayGroupGetConst(first.Value(), std::nullopt);
  ASSERT_TRUE(constFound);
  EXPECT_EQ(constFound.Value().group, given);
  EXPECT_EQ(NvFormat::Compare(&constFound.Value().format, &small), 0);
  const auto strayFound = overlays->OverlayGroupGet(stray->UidGet(), std::nullopt);
  ASSERT_TRUE(strayFound);
  EXPECT_TRUE(NvFormat::IsEmpty(&strayFound.Value().format));
  for (const uint64_t uid : {nested->UidGet(), block->UidGet(), uint64_t{0}}) {
    EXPECT_EQ(overlays->OverlayGroupGet(uid, std::nullopt).Error(), make_error_code(NvError::NotFound));
    EXPECT_EQ(overlays->OverlayGroupGetConst(uid, std::nullopt).Error(), make_error_code(NvError::NotFound));
  }

  // Removal: a plain block goes but answers InvalidCast; a nested group is no member of the root.
  EXPECT_EQ(overlays->OverlayGroupRemove(block->UidGet()).Error(), make_error_code(NvError::InvalidCast));
  // The error above does not mean that nothing happened: the block has left the root, and so the
  // second removal of the same uid finds nothing.
  EXPECT_FALSE(block->ParentGet());
  EXPECT_EQ(overlays->OverlayGroupRemove(block->UidGet()).Error(), make_error_code(NvError::NotFound));
  EXPECT_EQ(overlays->OverlayGroupRemove(nested->UidGet()).Error(), make_error_code(NvError::NotFound));
  const auto removed = overlays->OverlayGroupRemove(first.Value());
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed.Value().group, given);
  EXPECT_EQ(NvFormat::Compare(&removed.Value().format, &small), 0);
  EXPECT_FALSE(given->ParentGet());
  EXPECT_EQ(overlays->OverlayGroupGet(first.Value(), std::nullopt).Error(), make_error_code(NvError::NotFound));
  // Finishing a removed group answers NotFound. NotReady is the answer for a group that is still a
  // member but has no composition to hand out.
  EXPECT_EQ(overlays->OverlaysRenderFinish(first.Value(), std::nullopt, nullptr).Error(),
            make_error_code(NvError::NotFound));

  const auto all = overlays->OverlayGroupsRemoveAll();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].group->UidGet(), made.Value());
  EXPECT_EQ(all[1].group, moved);
  EXPECT_EQ(all[2].group, stray);
  EXPECT_TRUE(overlays->OverlayGroupsGet(std::nullopt).empty());
  // The records went with the groups: the removed group comes back.
  EXPECT_EQ(overlays->OverlayGroupAdd(given, std::nullopt, small, nullptr).Value(), given->UidGet());
}

// A size or pixel format in the group's format overrides the reference's, and open fields are
// filled from it. 1280x720 at 50 against 1920x1080 yuv420p at 25 gives 1280x720 yuv420p at 25,
// since the rate stays the reference's. Channels of -1 drop the audio, but just when the group
// also has a video part; a group with audio alone gets the reference unchanged. An audio-only
// reference gains no video, so a size with -1 channels against it leaves an empty format.
TEST(MixerOverlays, EffectiveFormatsAgainstAReference) {
  const NvFormat reference = WithAudio(Video(1920, 1080, "yuv420p", nvutils::Rational{25, 1}), 2, 48000, "fltp");
  const NvFormat audioOnly = WithAudio({}, 2, 48000, "fltp");
  const struct {
    const char* name;
    NvFormat group;
    NvFormat against;
    NvFormat expected;
  } cases[] = {
      {"empty group format", {}, reference, reference},
      {"another size and rate", Video(1280, 720, {}, nvutils::Rational{50, 1}), reference,
       WithAudio(Video(1280, 720, "yuv420p", nvutils::Rational{25, 1}), 2, 48000, "fltp")},
      {"a size and audio of -1 channels", WithAudio(Video(1280, 720), -1), reference,
       Video(1280, 720, "yuv420p", nvutils::Rational{25, 1})},
      {"only audio of -1 channels", WithAudio({}, -1), reference, reference},
      {"a pixel format", Video(0, 0, "yuv422p"), reference,
       WithAudio(Video(1920, 1080, "yuv422p", nvutils::Rational{25, 1}), 2, 48000, "fltp")},
      {"an audio rate only", WithAudio({}, 0, 44100), reference, reference},
      {"a size against an audio-only reference", Video(1280, 720), audioOnly, audioOnly},
      {"a size and -1 channels against an audio-only reference", WithAudio(Video(1280, 720), -1), audioOnly, {}},
  };
  const auto overlays = CreateMediaMixerOverlays(nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto uid = overlays->OverlayGroupAdd(nullptr, std::nullopt, c.group, nullptr);
    ASSERT_TRUE(uid);
    const auto found = overlays->OverlayGroupGet(uid.Value(), c.against);
    ASSERT_TRUE(found);
    EXPECT_EQ(NvFormat::Compare(&found.Value().format, &c.expected), 0) << Text(found.Value().format);
    // Without a reference the stored format comes back as it was given, which shows that the
    // lookup above worked on a copy and did not write the merged format into the record.
    const auto plain = overlays->OverlayGroupGetConst(uid.Value(), std::nullopt);
    EXPECT_EQ(NvFormat::Compare(&plain.Value().format, &c.group), 0) << Text(plain.Value().format);
    // The groups of earlier cases stay in the collection. The list runs in the order of adding, so
    // the last entry is the group of this case.
    const auto listed = overlays->OverlayGroupsGet(c.against).back();
    EXPECT_EQ(NvFormat::Compare(&listed.format, &c.expected), 0) << Text(listed.format);
  }
}

// Keeps one entry per call, so a test can check the number of reports as well as the sources in
// them.
struct SourcesSeen final : IOverlayGroupPrivate::IObserver {
  void OnSourcesChanged(const IOverlayGroup::Sources&, const IOverlayGroup::Sources&,
                        const IOverlayGroup::Sources& added) override {
    reports.push_back(added);
  }
  std::vector<IOverlayGroup::Sources> reports;  // the sources added
};

TEST(MixerOverlays, TheRootsObserver) {
  const auto overlays = CreateMediaMixerOverlays(nullptr);
  const auto seen = std::make_shared<SourcesSeen>();
  const auto other = std::make_shared<SourcesSeen>();
  EXPECT_EQ(overlays->ObserverSet({}).Error(), make_error_code(NvError::Expired));
  EXPECT_TRUE(overlays->ObserverSet(seen).HasValue());
  // Setting the observer that is already set counts as success; a different one is refused while
  // the first is alive.
  EXPECT_TRUE(overlays->ObserverSet(seen).HasValue());
  EXPECT_EQ(overlays->ObserverSet(other).Error(), make_error_code(NvError::AlreadyExists));
  // A group that shows a source tells the root's observer.
  const auto group = CreateOverlayGroup({}, nullptr, std::nullopt, "g");
  // The block goes in before the group joins the root, so source 7 reaches the root together with
  // the group and makes one report with one source, {7}.
  ASSERT_TRUE(group->BlockAdd(HalfBlock(7), std::nullopt));
  ASSERT_TRUE(overlays->OverlayGroupAdd(group, std::nullopt, {}, nullptr));
  EXPECT_EQ(seen->reports, (std::vector<IOverlayGroup::Sources>{{7}}));
  EXPECT_TRUE(other->reports.empty());
  EXPECT_EQ(overlays->ObserverReset(), seen);
  EXPECT_FALSE(overlays->ObserverReset());
  EXPECT_TRUE(overlays->ObserverSet(other).HasValue());
  // An observer that is gone leaves room for another.
  std::weak_ptr<SourcesSeen> gone;
  {
    const auto brief = std::make_shared<SourcesSeen>();
    gone = brief;
    // The previous observer is still alive and would block a new one, so it is reset first.
    EXPECT_EQ(overlays->ObserverReset(), other);
    EXPECT_TRUE(overlays->ObserverSet(brief).HasValue());
  }
  // The collection does not keep its observer alive: the last owner went with the scope above, and
  // the weak pointer is now expired. An expired pointer is refused as an argument, while the dead
  // observer still registered does not stop the next one.
  EXPECT_EQ(overlays->ObserverSet(gone).Error(), make_error_code(NvError::Expired));
  EXPECT_TRUE(overlays->ObserverSet(seen).HasValue());
}

// Four groups, each with a half-width block of source 7: an empty format, the target's own format,
// a smaller size, and a smaller size whose conversion drops every picture.
TEST(MixerOverlays, CompositionPerGroup) {
  const auto overlays = CreateMediaMixerOverlays(nullptr);
  const auto dropAll = NodeFactoryCreate(1);
  // FFmpeg's select filter drops each frame for which its expression is 0, so this conversion
  // accepts pictures and never gives one back.
  dropAll->ValueSet(NvKey("av_filter_graph_desc_out"), NvValue::FromString("select=0"));
  const struct {
    const char* name;
    NvFormat format;
    std::shared_ptr<INode> props;
    std::pair<int, int> size;  // of the composed picture; none when there is none
  } groups[] = {
      {"empty format", {}, nullptr, {320, 180}},
      {"the target's format", Video(320, 180, "yuv420p"), nullptr, {320, 180}},
      {"smaller", Video(160, 90), nullptr, {160, 90}},
      {"conversion gives nothing", Video(160, 90), dropAll, {0, 0}},
  };
  // Filled in the order of the groups, so that the same index finds a group's uid and its expected
  // size.
  std::vector<uint64_t> uids;
  for (const auto& g : groups) {
    const auto group = CreateOverlayGroup({}, nullptr, std::nullopt, g.name);
    ASSERT_TRUE(group->BlockAdd(HalfBlock(7), std::nullopt));
    uids.push_back(overlays->OverlayGroupAdd(group, std::nullopt, g.format, g.props).Value());
  }
  const auto audio = [] {
    NvFormat format = WithAudio({}, 2, 48000, "flt");
    IMediaObjectsFactory::FrameContent content;
    auto bytes = std::make_shared<std::vector<uint8_t>>(64, 0);
    // The plane holds a bare pointer into the vector. The shared pointer handed to FrameCreate as
    // std::any is there to keep those bytes alive. In interleaved stereo float a sample pair takes
    // 8 bytes, so 64 bytes are 8 pairs.
    content = std::vector<NvPlaneA>{{bytes->data(), 64}};
    const auto description = ObjectsFactoryGet()->UnitCreate({}, format, {}, {}, {}, nullptr).Value();
    return ObjectsFactoryGet()->FrameCreate(description.get(), NvTime{}, &content, std::any(bytes), {}, {}).Value();
  }();
  EXPECT_EQ(overlays->OverlaysRenderStart(audio, true, {}).Error(), make_error_code(NvError::UnsupportedMediatype));
  EXPECT_EQ(overlays->OverlaysRenderStart(nullptr, true, {}).Error(), make_error_code(NvError::UnsupportedMediatype));
  // A set that names no member is no error: nothing starts and the count is 0. The groups
  // therefore still answer NotReady below.
  EXPECT_EQ(overlays->OverlaysRenderStart(Flat(320, 180, 16), true, {uids.back() + 1000}).Value(), 0u);
  for (const auto& g : groups)
    EXPECT_EQ(overlays->OverlaysRenderFinish(uids[&g - groups], std::nullopt, nullptr).Error(),
              make_error_code(NvError::NotReady))
        << g.name;

  // Every round: the block's picture, all groups started, each composition taken. The second round's
  // target comes from another stream, as after a change of background.
  EXPECT_EQ(overlays->OverlaysStampSet(1, nvutils::Rational{25, 1}, nullptr), 8u);
  // One block in each of the four groups shows source 7, hence 4. The picture is given once,
  // before the rounds, and the blocks must still show it in the second.
  EXPECT_EQ(overlays->OverlaysFrameUpdate(7, Flat(64, 64, 200), nullptr), 4u);
  // The two targets differ in luma as well as in stream, so a converted target left over from the
  // first round would show 16 where 50 is expected.
  for (const auto& [luma, stream] : {std::pair{16, uint64_t{1}}, std::pair{50, uint64_t{2}}}) {
    SCOPED_TRACE(stream);
    // The count is of groups started, not of pictures to come: the group whose conversion gives
    // nothing is among the 4 and shows its lack of a picture at the finish.
    EXPECT_EQ(overlays->OverlaysRenderStart(Flat(320, 180, luma, stream), true, {}).Value(), 4u);
    for (size_t i = 0; i < uids.size(); ++i) {
      SCOPED_TRACE(groups[i].name);
      const auto composed = overlays->OverlaysRenderFinish(uids[i], std::nullopt, nullptr);
      if (groups[i].size.first == 0) {
        EXPECT_EQ(composed.Error(), make_error_code(NvError::NotReady));
        continue;
      }
      ASSERT_TRUE(composed) << composed.Error().message();
      EXPECT_EQ(SizeOf(composed.Value()), groups[i].size);
      // Two of these groups name no pixel format, so theirs comes from the target.
      EXPECT_EQ(composed.Value()->FormatGet()->VideoConst()->pixel_format, "yuv420p");
      EXPECT_EQ(LumaAt(composed.Value(), 10, 10), 200);
      // The block ends at half the width, so a point 10 pixels from the lower right corner lies
      // outside it: x is 310 against a block edge of 160 in the large picture, and 150 against 80
      // in the small one. There the target's own luma must show.
      EXPECT_EQ(LumaAt(composed.Value(), groups[i].size.first - 10, groups[i].size.second - 10), luma);
    }
  }

  // A set of one group starts that group only; a reset drops a started composition.
  EXPECT_EQ(overlays->OverlaysRenderStart(Flat(320, 180, 16), false, {uids[2]}).Value(), 1u);
  // This group's composition was taken in the last round and it was not in the set just started,
  // so it has nothing to hand out.
  EXPECT_EQ(overlays->OverlaysRenderFinish(uids[0], std::nullopt, nullptr).Error(), make_error_code(NvError::NotReady));
  EXPECT_TRUE(overlays->OverlaysRenderFinish(uids[2], std::nullopt, nullptr));
  EXPECT_EQ(overlays->OverlaysRenderStart(Flat(320, 180, 16), false, {uids[0]}).Value(), 1u);
  overlays->OverlaysReset();
  EXPECT_EQ(overlays->OverlaysRenderFinish(uids[0], std::nullopt, nullptr).Error(), make_error_code(NvError::NotReady));
}

// A group at 1280x720 over a 1920x1080 bars target: the target converted by the group's converter,
// with or without a half-width block, against ffmpeg's bicubic scale (and overlay) of the same pictures.
TEST(MixerOverlays, ConvertedTargetMatchesFfmpegScale) {
  // Two different patterns, so that a swapped or missing layer shows up in the comparison.
  const std::string bars = av_lib::test::PatternClip(1920, 1080, "yuv420p", "smptehdbars");
  const std::string logo = av_lib::test::PatternClip(1920, 1080, "yuv420p", "testsrc2");
  // Takes the first picture of the clip, as the ffmpeg command below does with -frames:v 1. A clip
  // that gives no pictures makes a null frame, which the count of started groups below then has to
  // catch.
  auto first = [](const std::string& clip) {
    std::vector<AVFramePtr> frames = av_lib::test::DecodeFrames(clip);
    return frames.empty() ? nullptr : Picture(std::move(frames.front()));
  };
  const auto overlays = CreateMediaMixerOverlays(nullptr);
  const struct {
    const char* name;
    bool block;
    std::string filters;
  } cases[] = {
      {"target alone", false, "[0]scale=1280:720:flags=bicubic"},
      {"under a half-width block", true,
       "[0]scale=1280:720:flags=bicubic[bg];[1]scale=640:360[a];[bg][a]overlay=0:0:format=yuv420"},
  };
  std::vector<uint64_t> uids;
  for (const auto& c : cases) {
    const auto group = CreateOverlayGroup({}, nullptr, std::nullopt, c.name);
    if (c.block) {
      ASSERT_TRUE(group->BlockAdd(HalfBlock(7), std::nullopt));
    }
    uids.push_back(overlays->OverlayGroupAdd(group, std::nullopt, Video(1280, 720), nullptr).Value());
  }
  // Just the second group has a block, so one block takes the picture, while both groups start on
  // the target.
  ASSERT_EQ(overlays->OverlaysFrameUpdate(7, first(logo), nullptr), 1u);
  ASSERT_EQ(overlays->OverlaysRenderStart(first(bars), true, {}).Value(), 2u);
  for (size_t i = 0; i < uids.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    std::string expected;
    // The output is one raw yuv420p picture without a header: 1280 * 720 * 3 / 2 = 1382400 bytes.
    // Both clips are passed in either case; the filter for the target alone simply leaves the
    // second unused.
    ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -nostdin -v error -i '" + bars + "' -i '" + logo +
                                              "' -filter_complex \"" + cases[i].filters +
                                              "\" -frames:v 1 -f rawvideo -pix_fmt yuv420p -",
                                          &expected));
    const auto composed = overlays->OverlaysRenderFinish(uids[i], std::nullopt, nullptr);
    ASSERT_TRUE(composed) << composed.Error().message();
    // Declared in the loop body so that it owns the unwrapped frame until the comparison is done.
    av_lib::UnwrappedFrame holder;
    const AVFrame* picture = Unwrapped(composed.Value(), holder);
    ASSERT_TRUE(picture);
    // The expected bytes are laid out as yuv420p, so a picture in another format could not be
    // compared plane by plane.
    ASSERT_EQ(picture->format, AV_PIX_FMT_YUV420P);
    const double psnr = av_lib::test::Psnr(picture, expected);
    std::printf("mixer group against ffmpeg scale, %s: PSNR %.2f dB\n", cases[i].name, psnr);
    // With a peak of 255, 60 dB is a mean squared error of 255 * 255 / 10^6, about 0.065: roughly
    // one sample in 15 may be off by one. That leaves room for rounding but not for another
    // scaling filter or a shifted block.
    EXPECT_GE(psnr, 60.0);
  }
}

}  // namespace
}  // namespace nvkit::testing
