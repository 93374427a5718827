// Overlay blocks and groups as made: defaults, the display frame kept only with a valid video
// format, fresh uids, the enums' texts, the placement record, and the group's filtered listing with
// the members it was given (taken from their former group) and the sources it reports.
#include <gtest/gtest.h>

#include "../links/LinkTestKit.h"
#include "nvkit/node/NodePath.h"
#include "src/complex/overlay/overlay_group.h"

namespace nvkit::testing {
namespace {

using namespace nvkit::impl;

// A frame of the description: a small grey picture, or stereo float audio.
std::shared_ptr<const IMediaFrame> Frame(NvObjectType media, int32_t width = 16) {
  NvFormat format;
  IMediaObjectsFactory::FrameContent content;
  // 512 bytes, enough for the 16 by 16 picture (256 bytes) as well as for the audio plane. Both
  // content kinds point into this one buffer.
  auto bytes = std::make_shared<std::vector<uint8_t>>(16 * 16 * 2, 0x80);
  if (media == NvObjectType::Video) {
    // Only one of the two optional formats is filled. An audio frame thus has no video format at
    // all, which is one of the two ways the tests get a frame that a block will not keep.
    NvVideoFormat& video = format.video.emplace();
    video.pixel_format = "gray";
    // The parameter changes the format alone; the plane below stays 16 wide. Width 0 therefore
    // yields a frame that has bytes but whose video format is not valid.
    video.width = width;
    video.height = 16;
    content = std::vector<NvPlaneV>{{bytes->data(), 16, 16, 16}};
  } else {
    NvAudioFormat& audio = format.audio.emplace();
    audio.sample_format = "flt";
    audio.channels = 2;
    audio.sample_rate = 48000;
    content = std::vector<NvPlaneA>{{bytes->data(), 64}};
  }
  IMediaObject::Uids uids;
  uids.stm_uid = 1;
  // The description is handed to FrameCreate as a raw pointer, so this local has to hold it until
  // that call has returned.
  const auto description = ObjectsFactoryGet()->UnitCreate(uids, format, {}, {}, {}, nullptr).Value();
  NvTime time;
  time.ts = 0;
  // The planes hold raw pointers into the buffer. The std::any carries a share of it along with
  // them, since the local share ends when this function returns.
  return ObjectsFactoryGet()->FrameCreate(description.get(), time, &content, std::any(bytes), {}, {}).Value();
}

TEST(OverlayDefaults, ABlockAsMade) {
  struct Case {
    const char* name;
    bool group;
    std::optional<uint64_t> source;
    std::optional<std::string> blockName;
    std::shared_ptr<const IMediaFrame> frame;
    // False for an audio-only frame and for a video format of width 0. The block is still made in
    // those cases, just without a picture.
    bool frameKept;
    // True when the block has a source or is a group. A source uid of 0 counts as no source, so
    // the last row expects no level.
    bool audioOffered;
  };
  const auto video = Frame(NvObjectType::Video);
  const Case cases[] = {
      {"plain block, nothing given", false, std::nullopt, std::nullopt, nullptr, false, false},
      {"block with a source and a picture", false, 5, "logo", video, true, true},
      {"audio-only frame", false, std::nullopt, "a", Frame(NvObjectType::Audio), false, false},
      {"video format of width 0", false, std::nullopt, "z", Frame(NvObjectType::Video, 0), false, false},
      {"group without a source", true, std::nullopt, std::nullopt, video, true, true},
      {"source uid 0 is none", false, 0, std::nullopt, nullptr, false, false},
  };
  // Starting from 0 makes the first comparison also prove that a uid is never 0, the value that
  // stands for "none" among source uids. Later rows need only a greater uid, not the next number.
  uint64_t lastUid = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both branches must have one type for the conditional operator, so the group is converted to
    // its block interface first.
    const std::shared_ptr<IOverlayBlock> block =
        c.group ? std::shared_ptr<IOverlayBlock>(CreateOverlayGroup({}, c.frame, c.source, c.blockName))
                : CreateOverlayBlock({}, c.frame, c.source, c.blockName);
    EXPECT_GT(block->UidGet(), lastUid);
    lastUid = block->UidGet();
    EXPECT_EQ(block->KindGet(), c.group ? BlockKind::kGroup : BlockKind::kRegular);
    EXPECT_EQ(block->NameGet(), c.blockName.value_or(""));
    EXPECT_EQ(block->PropsNode()->NameGet(), c.blockName.value_or(""));
    EXPECT_TRUE(block->PropsNode()->ValuesEmpty());
    EXPECT_EQ(block->StateGet(), BlockState::kEnabled);
    // INT64_MIN marks a block that has not been stamped yet, which keeps 0 free as a real time.
    EXPECT_EQ(block->StampGet(), INT64_MIN);
    // An empty optional does not equal 0, so only the row that passes 0 is turned into nullopt
    // here; the others are expected back as given.
    EXPECT_EQ(block->MediaSourceUidGet(), c.source == 0 ? std::nullopt : c.source);
    EXPECT_EQ(block->DisplayFrameGet(), c.frameKept ? c.frame : nullptr);
    EXPECT_EQ(block->AudioLevelGet().has_value(), c.audioOffered);
    if (const auto level = block->AudioLevelGet()) {
      EXPECT_EQ(level->base_level, 1.0);
      EXPECT_EQ(level->gain_mode, GainMode::kAuto);
    }
    EXPECT_FALSE(block->ParentGet());
    // A group answers its group faces; a plain block does not.
    EXPECT_EQ(QueryPtr<IOverlayGroupPrivate>(block) != nullptr, c.group);
    EXPECT_TRUE(QueryPtr<IOverlayBlockPrivate>(block));
    EXPECT_EQ(QueryConstPtr<IOverlayBlock>(block).get(), block.get());
  }
}

TEST(OverlayDefaults, PlacementRecordIsCopiedWithItsMask) {
  OverlayProps props;
  props.src_rect.x = 0.25;
  props.dst_rect.width = 0.5;
  props.dst_rect.anchor = Anchor::kBottomRight;
  props.dst_rect.units = Units::kPixels;
  props.alpha_blending.alpha_value = 0.75;
  props.alpha_blending.flags = AlphaFlags::kMaskPinnedToDest;
  props.alpha_blending.mask = Frame(NvObjectType::Video);
  // The block is a temporary that is gone after this line. The checks below work on a copy of the
  // record, which must not depend on the block.
  const OverlayProps got = CreateOverlayBlock(props, nullptr, std::nullopt, std::nullopt)->OverlayPropsGet();
  EXPECT_EQ(got.src_rect.x, 0.25);
  EXPECT_EQ(got.src_rect.anchor, Anchor::kTopLeft);  // the default
  EXPECT_EQ(got.dst_rect.width, 0.5);
  EXPECT_EQ(got.dst_rect.height, std::nullopt);
  EXPECT_EQ(got.dst_rect.anchor, Anchor::kBottomRight);
  EXPECT_EQ(got.dst_rect.units, Units::kPixels);
  EXPECT_EQ(got.alpha_blending.alpha_value, 0.75);
  EXPECT_EQ(got.alpha_blending.flags, AlphaFlags::kMaskPinnedToDest);
  // Compares pointers: the record shares the mask frame and does not duplicate its pixels.
  EXPECT_EQ(got.alpha_blending.mask, props.alpha_blending.mask);
}

TEST(OverlayDefaults, EnumTexts) {
  // kText is the declaration as written, with its aliases and hexadecimal numbers unevaluated.
  // Reordering or respelling an enumerator changes this text even when its value stays the same.
  EXPECT_EQ(Anchor_NvEnumDecl::kText,
            "(kMiddle, kTop = 1, kBottom = 2, kLeft = 0x10, kRight = 0x20, kTopLeft = kTop | kLeft, kTopRight = kTop | "
            "kRight, kBottomLeft = kBottom | kLeft, kBottomRight = kBottom | kRight, kIgnoreDestRegion = 0x100)");
  EXPECT_EQ(AlphaFlags_NvEnumDecl::kText, "(kDefault, kIgnoreOriginalAlpha, kApplySrcCropForMask, kMaskPinnedToDest)");
  EXPECT_EQ(Units_NvEnumDecl::kText, "(kRatio, kPixels)");
  EXPECT_EQ(NvEnumReflector::ToText(Anchor::kMiddle), "kMiddle");
  // kTop (1) and kLeft (0x10) combine to 0x11. Vertical and horizontal sides use separate
  // hexadecimal digits, so one of each fits into a single value.
  EXPECT_EQ(static_cast<int32_t>(Anchor::kTopLeft), 0x11);
  EXPECT_EQ(NvEnumReflector::ToText(Anchor::kBottomRight), "kBottomRight");
  // The second argument is what comes back for an unknown name. It differs from the expected value
  // here, so a failed lookup cannot pass as a match.
  EXPECT_EQ(NvEnumReflector::FromText("kIgnoreDestRegion", Anchor::kMiddle), Anchor::kIgnoreDestRegion);
  EXPECT_EQ(NvEnumReflector::FromText("kTopleft", Anchor::kMiddle), Anchor::kMiddle);  // whole, case-sensitive
  // A valid combination without a name of its own.
  EXPECT_EQ(NvEnumReflector::ToText(static_cast<Anchor>(0x111), "none"), "none");
  EXPECT_EQ(NvEnumReflector::ToText(Units::kPixels), "kPixels");
  EXPECT_EQ(NvEnumReflector::FromText("kApplySrcCropForMask", AlphaFlags::kDefault), AlphaFlags::kApplySrcCropForMask);
  EXPECT_EQ(static_cast<int32_t>(AlphaFlags::kMaskPinnedToDest), 3);
}

// Takes any list of block pointers, because the const and non-const listings have different
// element types. The order is kept, and the tests rely on that to check positions.
std::vector<uint64_t> Uids(const auto& blocks) {
  std::vector<uint64_t> uids;
  for (const auto& block : blocks) uids.push_back(block->UidGet());
  return uids;
}

TEST(OverlayDefaults, FilteredListing) {
  const auto group = CreateOverlayGroup({}, nullptr, std::nullopt, "root");
  const auto a = CreateOverlayBlock({}, nullptr, 5, "a");
  const auto nested = CreateOverlayGroup({}, nullptr, std::nullopt, "g");
  const auto b = CreateOverlayBlock({}, nullptr, 7, "b");
  const auto c = CreateOverlayBlock({}, nullptr, std::nullopt, "c");
  const auto d = CreateOverlayBlock({}, nullptr, 5, "d");
  // The group pointer is converted explicitly so that the braces hold one element type. The order
  // of this list is the order the unfiltered listing must return.
  for (const std::shared_ptr<IOverlayBlock>& member : {a, std::shared_ptr<IOverlayBlock>(nested), b, c, d})
    ASSERT_TRUE(group->BlockAdd(member, std::nullopt).HasValue());
  struct Case {
    const char* name;
    std::optional<BlockKind> kind;
    // Three meanings: nullopt does not filter, 0 selects the members without a source, and another
    // number selects the members with that source.
    std::optional<uint64_t> source;
    std::vector<uint64_t> expected;
  };
  // With both filters set, a member has to pass both. The nested group has no source, so "groups
  // of source 5" is empty although blocks a and d use that source.
  const Case cases[] = {
      {"no filters", std::nullopt, std::nullopt, {a->UidGet(), nested->UidGet(), b->UidGet(), c->UidGet(), d->UidGet()}},
      {"groups", BlockKind::kGroup, std::nullopt, {nested->UidGet()}},
      {"regular blocks", BlockKind::kRegular, std::nullopt, {a->UidGet(), b->UidGet(), c->UidGet(), d->UidGet()}},
      {"source 5", std::nullopt, 5, {a->UidGet(), d->UidGet()}},
      {"no source", std::nullopt, 0, {nested->UidGet(), c->UidGet()}},
      {"groups of source 5", BlockKind::kGroup, 5, {}},
  };
  const std::shared_ptr<const IOverlayGroup> readOnly = group;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(Uids(group->BlocksGet(k.kind, k.source)), k.expected);
    // Runs the same row through the const overload, which has to filter and order exactly like the
    // non-const one.
    EXPECT_EQ(Uids(readOnly->BlocksGet(k.kind, k.source)), k.expected);
  }
  EXPECT_EQ(a->ParentGet(), group);
  EXPECT_EQ(a->NamePathGet(), NvKeyPath::FromText("root::a"));
  // Blocks a and d share source 5, yet it appears once because the result is a set of uids. The
  // false argument keeps the search to direct members.
  EXPECT_EQ(group->MediaSourcesGet(false), (IOverlayGroup::Sources{5, 7}));
}

// Records the calls so that tests can check both how many reports came and what they said. A
// change that leaves the set of sources as it was must add no entry.
struct SourcesSeen final : IOverlayGroupPrivate::IObserver {
  void OnSourcesChanged(const IOverlayGroup::Sources& current, const IOverlayGroup::Sources& removed,
                        const IOverlayGroup::Sources& added) override {
    reports.push_back({current, removed, added});
  }
  // Index 0 is the current set, 1 the removed and 2 the added one, in the order of the callback's
  // arguments.
  std::vector<std::array<IOverlayGroup::Sources, 3>> reports;
};

TEST(OverlayGroups, MembersMoveBetweenGroupsAndSourcesAreReported) {
  const auto first = CreateOverlayGroup({}, nullptr, std::nullopt, "first");
  const auto second = CreateOverlayGroup({}, nullptr, std::nullopt, "second");
  const auto seen = std::make_shared<SourcesSeen>();
  // ObserverSet hands back the observer that was set before, which is null the first time.
  EXPECT_FALSE(second->ObserverSet(seen));
  EXPECT_EQ(second->ObserverGet(), seen);
  const auto x = CreateOverlayBlock({}, nullptr, 5, "x");
  const auto y = CreateOverlayBlock({}, nullptr, 5, "y");
  ASSERT_EQ(first->BlockAdd(x, std::nullopt).Value(), 0u);
  // Taken from its former group: only the new one lists it, and it is its parent.
  ASSERT_EQ(second->BlockAdd(x, std::nullopt).Value(), 0u);
  EXPECT_TRUE(first->BlocksGet(std::nullopt, std::nullopt).empty());
  EXPECT_EQ(x->ParentGet(), second);
  // Position 0 puts y in front of x, and the returned number is the index where it landed.
  ASSERT_EQ(second->BlockAdd(y, 0).Value(), 0u);
  EXPECT_EQ(Uids(second->BlocksGet(std::nullopt, std::nullopt)), (std::vector<uint64_t>{y->UidGet(), x->UidGet()}));
  // A member added again moves; without a position it stays.
  EXPECT_EQ(second->BlockAdd(y, 9).Value(), 1u);
  EXPECT_EQ(second->BlockAdd(y, std::nullopt).Value(), 1u);
  // Source 5 was reported once, when it first came; the first removal reports nothing.
  ASSERT_EQ(seen->reports.size(), 1u);
  EXPECT_EQ(seen->reports[0][2], IOverlayGroup::Sources{5});
  // Block y still uses source 5 after x leaves, so the group's set of sources does not change and
  // the observer stays quiet.
  ASSERT_TRUE(second->BlockRemove(x->UidGet()).HasValue());
  EXPECT_FALSE(x->ParentGet());
  EXPECT_EQ(seen->reports.size(), 1u);
  ASSERT_TRUE(second->BlockRemove(y->UidGet()).HasValue());
  ASSERT_EQ(seen->reports.size(), 2u);
  // With y gone, nobody in the group uses source 5 any more, and now it is reported as removed.
  EXPECT_EQ(seen->reports[1][1], IOverlayGroup::Sources{5});
  EXPECT_EQ(second->BlockRemove(y->UidGet()).Error(), make_error_code(NvError::NotFound));

  // A group never holds itself or a group above it.
  ASSERT_TRUE(first->BlockAdd(second, std::nullopt).HasValue());
  // Group first already holds second, so this would close a circle. Any walk up through the
  // parents or down through the members would then never end.
  EXPECT_EQ(second->BlockAdd(first, std::nullopt).Error(), make_error_code(NvError::InvalidArgument));
  EXPECT_EQ(first->BlockAdd(first, std::nullopt).Error(), make_error_code(NvError::InvalidArgument));
  EXPECT_EQ(first->BlockAdd(nullptr, std::nullopt).Error(), make_error_code(NvError::NullPointer));
}


NvVideoFormat Video(int32_t width, int32_t height, const char* pixelFormat) {
  NvVideoFormat video;
  video.width = width;
  video.height = height;
  video.pixel_format = pixelFormat;
  return video;
}

// The braces fill the record by position, so the parameters must follow the field order of
// OverlayRect. The defaults suit the ratio cases; pixel cases name both anchor and units.
OverlayRect Rect(double x, double y, std::optional<double> width, std::optional<double> height,
                 Anchor anchor = Anchor::kTopLeft, Units units = Units::kRatio) {
  return {x, y, width, height, anchor, units};
}

TEST(OverlayPlacement, RectanglesInPixels) {
  struct Case {
    const char* name;
    NvVideoFormat source;
    OverlayRect rect;
    NvVideoFormat target;
    // Left, top, right and bottom edges in target pixels, not a size. An empty region means that
    // the whole target is used.
    PixelRect region;
    // Also edges, but measured from the region's top left corner, so a rectangle that fills a
    // region offset by 100 still starts at 0.
    PixelRect expected;
  };
  // Same size as hdRgb but with 4:2:0 chroma, which has one sample for two pixels in each
  // direction. Edges must therefore fall on even numbers, while rgb24 has no such step.
  const NvVideoFormat hd = Video(1920, 1080, "yuv420p");
  const NvVideoFormat hdRgb = Video(1920, 1080, "rgb24");
  const NvVideoFormat square = Video(1000, 1000, "rgb24");
  // 640 by 360 pixels placed at 100, 50. The offset is not zero, so mixing up region and target
  // coordinates changes the result.
  const PixelRect region{100, 50, 740, 410};
  const auto ignoreRegion = static_cast<Anchor>(0x111);
  // Centred: x 0.1 and width 0.2 of 1000 are 100 and 200, so left is 500 + 100 - 100 = 500 and
  // right 700. Bottom right: offsets count inward, 1920 - 10 - 100 = 1810. Rounding inward turns
  // 101 and 301 into 102 and 300; for -100, (-100 + 1) / 2 truncates to -49 and gives -98.
  // Ignoring the region shifts the target by its corner: 0 - 100 = -100 and 1920 - 100 = 1820.
  const Case cases[] = {
      {"no sizes: the whole target", hd, Rect(0, 0, {}, {}), hd, {}, {0, 0, 1920, 1080}},
      {"width 0.5, height from the aspect", hd, Rect(0, 0, 0.5, {}), hd, {}, {0, 0, 960, 540}},
      {"height 0.5, width from the aspect", hd, Rect(0, 0, {}, 0.5), hd, {}, {0, 0, 960, 540}},
      {"centred, x 0.1 width 0.2", square, Rect(0.1, 0, 0.2, {}, Anchor::kMiddle), square, {}, {500, 400, 700, 600}},
      {"sizes 0 and below are absent", hd, Rect(0, 0, 0.0, -1.0), hd, {}, {0, 0, 1920, 1080}},
      {"a source without size takes the reference", Video(0, 0, ""), Rect(0, 0, {}, {}), hd, {}, {0, 0, 1920, 1080}},
      {"4:2:0 edges rounded inward", hd, Rect(101, 101, 200, 200, Anchor::kTopLeft, Units::kPixels), hd, {},
       {102, 102, 300, 300}},
      {"4:2:0 negative edge truncates toward zero", hd, Rect(-100, 0, 200, 100, Anchor::kTopLeft, Units::kPixels), hd,
       {}, {-98, 0, 100, 100}},
      {"no chroma steps keep odd edges", hdRgb, Rect(101, 0, 200, 100, Anchor::kTopLeft, Units::kPixels), hdRgb, {},
       {101, 0, 301, 100}},
      {"a pixel format FFmpeg does not know", Video(1920, 1080, "none-such"),
       Rect(101, 0, 200, 100, Anchor::kTopLeft, Units::kPixels), Video(1920, 1080, "none-such"), {},
       {101, 0, 301, 100}},
      {"bottom right in pixels", hdRgb, Rect(10, 20, 100, 50, Anchor::kBottomRight, Units::kPixels), hdRgb, {},
       {1810, 1010, 1910, 1060}},
      {"both bits of a pair: the first wins", hdRgb,
       Rect(0, 0, 100, 100, static_cast<Anchor>(0x33), Units::kPixels), hdRgb, {}, {0, 0, 100, 100}},
      {"the whole region, in its coordinates", hdRgb, Rect(0, 0, 1.0, 1.0), hdRgb, region, {0, 0, 640, 360}},
      {"kIgnoreDestRegion: the target, shifted", hdRgb, Rect(0, 0, 1.0, 1.0, ignoreRegion), hdRgb, region,
       {-100, -50, 1820, 1030}},
      {"a picture without sizes keeps its own", Video(320, 180, "rgb24"), Rect(0, 0, {}, {}), hdRgb, region,
       {0, 0, 320, 180}},
      {"a region without height takes it from the aspect", hdRgb, Rect(0, 0, 1.0, 1.0), hdRgb, {0, 0, 960, 0},
       {0, 0, 960, 540}},
      {"region size rounded down to the chroma steps", hd, Rect(0, 0, 1.0, 1.0), hd, {0, 0, 641, 361},
       {0, 0, 640, 360}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OverlayPlacement(c.source, c.rect, c.target, c.region), c.expected);
  }
}

TEST(OverlayPlacement, CropsAndAudioShares) {
  const NvVideoFormat picture = Video(1920, 1080, "yuv420p");
  OverlayProps props;
  props.src_rect = Rect(0.25, 0, 0.5, 0.5);
  // The margins are what is cut from each side, in the order left, top, right, bottom. Left is
  // 0.25 * 1920 = 480, the kept width is 960, so right is 1920 - 1440 = 480, and bottom is 1080 -
  // 540 = 540.
  EXPECT_EQ(SourceCropMargins(picture, props), (CropMargins{480, 0, 480, 540}));
  EXPECT_EQ(SourceCropMargins(picture, {}), CropMargins{});
  // Margins never below 0 for a rectangle past the picture.
  EXPECT_EQ(CropMarginsFromRect({-10, 0, 2000, 1200}, picture), (CropMargins{-10, 0, 0, 0}));
  // The share is width times height. A side above 1 counts as 1, so 0.5 by 2.0 gives 0.5. A
  // missing side takes the value of the other, so 0.5 alone gives 0.25, and with both missing the
  // share is 1.
  const std::pair<OverlayRect, double> shares[] = {
      {Rect(0, 0, 0.5, 2.0), 0.5},  {Rect(0, 0, 0.5, {}), 0.25}, {Rect(0, 0, {}, {}), 1.0},
      {Rect(0, 0, {}, 0.5), 0.25}, {Rect(0, 0, 0.5, 0.5), 0.25},
  };
  for (const auto& [rect, share] : shares) EXPECT_DOUBLE_EQ(AudioSizeFactor(rect), share);
  const OverlayRect pixels = OverlayRectToPixels(Rect(0.5, 0.25, 0.5, {}), 1920, 1080);
  EXPECT_EQ(pixels.x, 960);
  EXPECT_EQ(pixels.y, 270);
  EXPECT_EQ(pixels.width, 960);
  // A size that was not given stays absent after the conversion. Filling it from the aspect is
  // left to OverlayPlacement, which knows the source picture.
  EXPECT_EQ(pixels.height, std::nullopt);
}

TEST(OverlayBlocks, SettersAndTheirRefusals) {
  const auto block = CreateOverlayBlock({}, nullptr, std::nullopt, "a");
  // No audio level without a source; a source gives the default level.
  EXPECT_FALSE(block->AudioLevelSet({0.5, GainMode::kFixed}));
  EXPECT_FALSE(block->AudioLevelGet());
  // Without a level the weight is 0, so a block without a source adds nothing to a mix.
  EXPECT_EQ(BlockAudioWeight(*block), 0.0);
  // The setter returns the former uid, here none. The same holds for the state and stamp setters
  // below: the return value is what was there before.
  EXPECT_EQ(block->MediaSourceUidSet(7), std::nullopt);
  ASSERT_TRUE(block->AudioLevelGet());
  EXPECT_EQ(block->AudioLevelGet()->base_level, 1.0);
  EXPECT_EQ(block->AudioLevelGet()->gain_mode, GainMode::kAuto);
  EXPECT_EQ(block->MediaSourceUidSet(std::nullopt), 7u);
  EXPECT_EQ(block->MediaSourceUidGet(), std::nullopt);

  EXPECT_EQ(block->StateSet(BlockState::kPaused), BlockState::kEnabled);
  EXPECT_EQ(block->StateGet(), BlockState::kPaused);
  EXPECT_EQ(block->StampSet(40, std::nullopt, nullptr), INT64_MIN);
  EXPECT_EQ(block->StampGet(), 40);

  // A picture without a valid video format is not stored and comes back.
  const auto picture = Frame(NvObjectType::Video);
  const auto sound = Frame(NvObjectType::Audio);
  EXPECT_EQ(block->DisplayFrameSet(picture), nullptr);
  // The returned frame has two meanings: normally it is the picture that was replaced, but a
  // refused frame is handed back itself. A caller that needs to know must compare it with what it
  // passed in.
  EXPECT_EQ(block->DisplayFrameSet(sound), sound);
  EXPECT_EQ(block->DisplayFrameGet(), picture);
  // Null is not a refused frame: it clears the picture and returns the one that was stored.
  EXPECT_EQ(block->DisplayFrameSet(nullptr), picture);
  EXPECT_EQ(block->DisplayFrameGet(), nullptr);

  // The custom node is made only when asked; props are copied in and cleared.
  EXPECT_FALSE(block->CustomPropsGet(false));
  ASSERT_TRUE(block->CustomPropsGet(true));
  EXPECT_TRUE(block->CustomPropsGet(false));
  NodePathValues values{{NvKeyPath::FromText("speed"), NvValue(2)}};
  const auto given = NodeFromPathValues(values);
  // The block answers with its own node and not with the one given, so pointers to its props node
  // stay valid as the place to read from.
  EXPECT_EQ(block->PropsSet(given), block->PropsNode());
  EXPECT_EQ(block->PropsNode()->ValueGetConst(NvKey("speed")).value.ToDouble(0), 2.0);
  // The custom node made above is still there, so setting props adds to the existing values. Only
  // the null call below empties the node, the custom entry included.
  EXPECT_TRUE(block->PropsNode()->ValueGetConst(NvKey("custom")).value.HasValue());
  block->PropsSet(nullptr);
  EXPECT_TRUE(block->PropsNode()->ValuesEmpty());

  // A new record replaces every field, the mask included.
  OverlayProps props;
  props.alpha_blending.mask = picture;
  props.dst_rect.width = 0.5;
  // Returns the record now in force, not the former one. This differs from the state, stamp and
  // source setters, which return the old value.
  EXPECT_EQ(block->OverlayPropsSet(props).alpha_blending.mask, picture);
  EXPECT_EQ(block->OverlayPropsSet({}).alpha_blending.mask, nullptr);
}

TEST(OverlayBlocks, NamesInAGroup) {
  const auto group = CreateOverlayGroup({}, nullptr, std::nullopt, "root");
  const auto a = CreateOverlayBlock({}, nullptr, std::nullopt, "a");
  const auto b = CreateOverlayBlock({}, nullptr, std::nullopt, "b");
  // Outside a group any name is taken.
  EXPECT_EQ(a->NameSet("a").Value(), "a");
  ASSERT_TRUE(group->BlockAdd(a, std::nullopt).HasValue());
  ASSERT_TRUE(group->BlockAdd(b, std::nullopt).HasValue());
  // nullopt stands for a refusal with AlreadyExists. Inside a group even the block's own name
  // counts as taken. The rows share one block, so the rename to "c" has to come last; after it,
  // "a" would be a free name.
  const std::pair<const char*, std::optional<std::string>> renames[] = {
      {"b", std::nullopt},  // a sibling's
      {"a", std::nullopt},  // its own
      {"c", "c"},
  };
  for (const auto& [name, result] : renames) {
    SCOPED_TRACE(name);
    const auto got = a->NameSet(name);
    if (result)
      EXPECT_EQ(got.Value(), *result);
    else
      EXPECT_EQ(got.Error(), make_error_code(NvError::AlreadyExists));
  }
  EXPECT_EQ(a->NameGet(), "c");
  EXPECT_EQ(group->NameSet("top").Value(), "top");
  // The path is put together from the current names, so renaming the group shows at once in the
  // path of its members.
  EXPECT_EQ(b->NamePathGet(), NvKeyPath::FromText("top::b"));
}

// Units are left at their default, so the two numbers are shares of the output: 0.5 by 0.5 covers
// a quarter of it.
OverlayProps Sized(double width, double height) {
  OverlayProps props;
  props.dst_rect.width = width;
  props.dst_rect.height = height;
  return props;
}

TEST(OverlayGroups, MovesAndLookups) {
  const auto root = CreateOverlayGroup({}, nullptr, std::nullopt, "root");
  const auto a = CreateOverlayBlock({}, nullptr, std::nullopt, "a");
  const auto inner = CreateOverlayGroup({}, nullptr, std::nullopt, "inner");
  const auto b = CreateOverlayBlock({}, nullptr, std::nullopt, "b");
  const auto deep = CreateOverlayBlock({}, nullptr, std::nullopt, "deep");
  for (const std::shared_ptr<IOverlayBlock>& member : {a, std::shared_ptr<IOverlayBlock>(inner), b})
    ASSERT_TRUE(root->BlockAdd(member, std::nullopt).HasValue());
  ASSERT_TRUE(inner->BlockAdd(deep, std::nullopt).HasValue());

  struct Move {
    int32_t position;
    uint64_t expected;
  };
  // Starting from a, inner, b. Position -1 means the end and 99 is held to the last index, so both
  // give 2. The moves build on each other and leave inner, a, b, an order that the lookups below
  // depend on.
  for (const Move& m : {Move{-1, 2}, Move{0, 0}, Move{99, 2}, Move{1, 1}}) {
    SCOPED_TRACE(m.position);
    EXPECT_EQ(root->BlockMove(a->UidGet(), m.position).Value(), m.expected);
    EXPECT_EQ(root->BlocksGet(std::nullopt, std::nullopt)[m.expected], a);
  }
  // The block deep belongs to inner, and BlockMove looks only among direct members, so the root
  // does not find it.
  EXPECT_EQ(root->BlockMove(deep->UidGet(), 0).Error(), make_error_code(NvError::NotFound));

  struct Find {
    const char* path;
    std::shared_ptr<IOverlayBlock> member;
    std::shared_ptr<IOverlayGroup> holder;
  };
  // Built after the moves, so "[0]" is the member that is now first. A failed lookup gives null
  // for both the member and its holder, even when the first part of the path exists.
  const Find finds[] = {
      {"a", a, root},
      {"inner::deep", deep, inner},
      {"a::deep", nullptr, nullptr},  // through a plain block
      {"inner::none", nullptr, nullptr},
      {"none", nullptr, nullptr},
      {"[0]", root->BlocksGet(std::nullopt, std::nullopt)[0], root},
      {"", nullptr, nullptr},
  };
  const std::shared_ptr<const IOverlayGroup> readOnly = root;
  for (const Find& f : finds) {
    SCOPED_TRACE(f.path);
    const auto found = root->BlockFindByPath(NvKeyPath::FromText(f.path));
    EXPECT_EQ(found.first, f.member);
    EXPECT_EQ(found.second, f.holder);
    EXPECT_EQ(readOnly->BlockFindByPath(NvKeyPath::FromText(f.path)).first, f.member);
  }
  // The flag decides whether nested groups are searched. When they are, the second result is the
  // group that directly holds the member, here inner and not the root.
  EXPECT_EQ(root->BlockFindByUid(deep->UidGet(), false).first, nullptr);
  EXPECT_EQ(root->BlockFindByUid(deep->UidGet(), true).first, deep);
  EXPECT_EQ(root->BlockFindByUid(deep->UidGet(), true).second, inner);
  EXPECT_EQ(readOnly->BlockFindByUid(b->UidGet(), false).first, b);
}

// Sizes, gain modes and a nested group are chosen so that each contributes a different factor. Two
// blocks at the first level and one deeper share source 5, which makes the sums visible.
TEST(OverlayGroups, AudioLevelsStampsAndFrames) {
  const auto root = CreateOverlayGroup({}, nullptr, std::nullopt, "root");
  const auto quarter = CreateOverlayBlock(Sized(0.5, 0.5), nullptr, 5, "quarter");
  const auto muted = CreateOverlayBlock({}, nullptr, 5, "muted");
  const auto inner = CreateOverlayGroup(Sized(0.5, 1.0), nullptr, std::nullopt, "inner");
  const auto fixed = CreateOverlayBlock({}, nullptr, 6, "fixed");
  const auto again = CreateOverlayBlock({}, nullptr, 5, "again");
  ASSERT_TRUE(muted->AudioLevelSet({1.0, GainMode::kMuted}));
  ASSERT_TRUE(fixed->AudioLevelSet({0.8, GainMode::kFixed}));
  for (const std::shared_ptr<IOverlayBlock>& member : {quarter, muted, std::shared_ptr<IOverlayBlock>(inner)})
    ASSERT_TRUE(root->BlockAdd(member, std::nullopt).HasValue());
  ASSERT_TRUE(inner->BlockAdd(fixed, std::nullopt).HasValue());
  ASSERT_TRUE(inner->BlockAdd(again, std::nullopt).HasValue());

  using Levels = std::map<uint64_t, double>;
  // quarter gives 1.0 * 0.5 * 0.5 = 0.25 and muted adds nothing. The inner group is not entered,
  // so source 6 is missing from the result.
  EXPECT_EQ(root->AudioLevelsGet(false, 1.0), (Levels{{5, 0.25}}));
  // The second argument scales the levels. With 0 the source stays listed at level 0 and does not
  // drop out of the map.
  EXPECT_EQ(root->AudioLevelsGet(false, 0.0), (Levels{{5, 0.0}}));
  // The inner group covers half the output: its members are weighted by 0.5.
  const Levels all = root->AudioLevelsGet(true, 1.0);
  ASSERT_EQ(all.size(), 2u);
  // quarter adds 0.25. The block again fills its group, so it counts 1.0 * 0.5 = 0.5, and the two
  // uses of source 5 sum to 0.75.
  EXPECT_DOUBLE_EQ(all.at(5), 0.25 + 0.5);
  EXPECT_DOUBLE_EQ(all.at(6), 0.8 * 0.5);
  ASSERT_TRUE(inner->AudioLevelSet({1.0, GainMode::kMuted}));
  // Muting the group silences what is inside it. Source 6 was used only there and disappears from
  // the map, and source 5 falls back to the share of quarter.
  EXPECT_EQ(root->AudioLevelsGet(true, 1.0), (Levels{{5, 0.25}}));

  // Every descendant gets the stamp.
  EXPECT_EQ(root->StampSetAll(1000, std::nullopt, nullptr), 5u);
  // The count of 5 is quarter, muted, inner, fixed and again; the root that was asked is not in
  // it. Checking again proves that the stamp went down into the nested group.
  EXPECT_EQ(again->StampGet(), 1000);

  // Blocks marked "disabled" count, but keep their picture; the state does not matter.
  NodePathValues values{{NvKeyPath::FromText("inner::again::disabled"), NvValue(true)}};
  // The options form a tree of member names that starts below the root and mirrors the groups,
  // ending in the key "disabled".
  const auto options = NodeFromPathValues(values);
  quarter->StateSet(BlockState::kDisabled);
  const auto picture = Frame(NvObjectType::Video);
  // Counts the three blocks of source 5: quarter, muted and again. The last one is marked in the
  // options, so it is counted but receives no picture, as the checks below show.
  EXPECT_EQ(root->FrameUpdate(5, picture, options), 3u);
  EXPECT_EQ(quarter->DisplayFrameGet(), picture);
  EXPECT_EQ(muted->DisplayFrameGet(), picture);
  EXPECT_EQ(again->DisplayFrameGet(), nullptr);
  EXPECT_EQ(fixed->DisplayFrameGet(), nullptr);
  // A source that no block uses gives 0, and the options may be null.
  EXPECT_EQ(root->FrameUpdate(9, picture, nullptr), 0u);
}

TEST(OverlayGroups, SourceChangesOfMembersAndTakingAll) {
  const auto root = CreateOverlayGroup({}, nullptr, std::nullopt, "root");
  const auto inner = CreateOverlayGroup({}, nullptr, std::nullopt, "inner");
  const auto seen = std::make_shared<SourcesSeen>();
  root->ObserverSet(seen);
  const auto a = CreateOverlayBlock({}, nullptr, std::nullopt, "a");
  ASSERT_TRUE(root->BlockAdd(inner, std::nullopt).HasValue());
  ASSERT_TRUE(inner->BlockAdd(a, std::nullopt).HasValue());
  // Neither the empty group nor a block without a source changes the set of sources, so adding
  // them reports nothing.
  EXPECT_TRUE(seen->reports.empty());
  // A member deep down takes a source: the report climbs to the root's observer.
  a->MediaSourceUidSet(5);
  ASSERT_EQ(seen->reports.size(), 1u);
  EXPECT_EQ(seen->reports[0][2], IOverlayGroup::Sources{5});
  EXPECT_EQ(root->MediaSourcesGet(true), IOverlayGroup::Sources{5});
  // Block a belongs to inner, so a search of the direct members alone does not see its source.
  EXPECT_TRUE(root->MediaSourcesGet(false).empty());
  a->MediaSourceUidSet(6);
  // Replacing 5 by 6 arrives as one report that carries both sides. An observer never has to join
  // a separate removal and addition.
  ASSERT_EQ(seen->reports.size(), 2u);
  EXPECT_EQ(seen->reports[1][1], IOverlayGroup::Sources{5});
  EXPECT_EQ(seen->reports[1][2], IOverlayGroup::Sources{6});

  const auto direct = CreateOverlayBlock({}, nullptr, 7, "direct");
  ASSERT_TRUE(root->BlockAdd(direct, std::nullopt).HasValue());
  // Taken after direct was added, because source 7 may bring a report of its own. What counts is
  // that emptying the group adds exactly one more.
  const size_t before = seen->reports.size();
  const auto taken = root->BlocksTakeAll();
  // The former direct members come back in their order. The block a is not in the list, since it
  // belongs to inner.
  EXPECT_EQ(Uids(taken), (std::vector<uint64_t>{inner->UidGet(), direct->UidGet()}));
  EXPECT_TRUE(root->BlocksGet(std::nullopt, std::nullopt).empty());
  ASSERT_EQ(seen->reports.size(), before + 1);
  EXPECT_TRUE(seen->reports.back()[0].empty());
  // Two members left at once but there is one report. It names 7, the source of the direct member;
  // source 6, held deeper by a, is not part of the removed set.
  EXPECT_EQ(seen->reports.back()[1], IOverlayGroup::Sources{7});
}

}  // namespace
}  // namespace nvkit::testing
