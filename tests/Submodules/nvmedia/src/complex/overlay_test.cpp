// Overlay blocks and groups as made: defaults, the display frame kept only with a valid video
// format, fresh uids, the enums' texts, the placement record, and the group's filtered listing with
// the members it was given (taken from their former group) and the sources it reports.
#include <gtest/gtest.h>

#include "../links/LinkTestKit.h"
#include "src/complex/overlay_block.h"

namespace nvkit::testing {
namespace {

using namespace nvkit::impl;

// A frame of the description: a small grey picture, or stereo float audio.
std::shared_ptr<const IMediaFrame> Frame(NvObjectType media, int32_t width = 16) {
  NvFormat format;
  IMediaObjectsFactory::FrameContent content;
  auto bytes = std::make_shared<std::vector<uint8_t>>(16 * 16 * 2, 0x80);
  if (media == NvObjectType::Video) {
    NvVideoFormat& video = format.video.emplace();
    video.pixel_format = "gray";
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
  const auto description = ObjectsFactoryGet()->UnitCreate(uids, format, {}, {}, {}, nullptr).Value();
  NvTime time;
  time.ts = 0;
  return ObjectsFactoryGet()->FrameCreate(description.get(), time, &content, std::any(bytes), {}, {}).Value();
}

TEST(OverlayDefaults, ABlockAsMade) {
  struct Case {
    const char* name;
    bool group;
    std::optional<uint64_t> source;
    std::optional<std::string> blockName;
    std::shared_ptr<const IMediaFrame> frame;
    bool frameKept;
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
  uint64_t lastUid = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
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
    EXPECT_EQ(block->StampGet(), INT64_MIN);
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
  const OverlayProps got = CreateOverlayBlock(props, nullptr, std::nullopt, std::nullopt)->OverlayPropsGet();
  EXPECT_EQ(got.src_rect.x, 0.25);
  EXPECT_EQ(got.src_rect.anchor, Anchor::kTopLeft);  // the default
  EXPECT_EQ(got.dst_rect.width, 0.5);
  EXPECT_EQ(got.dst_rect.height, std::nullopt);
  EXPECT_EQ(got.dst_rect.anchor, Anchor::kBottomRight);
  EXPECT_EQ(got.dst_rect.units, Units::kPixels);
  EXPECT_EQ(got.alpha_blending.alpha_value, 0.75);
  EXPECT_EQ(got.alpha_blending.flags, AlphaFlags::kMaskPinnedToDest);
  EXPECT_EQ(got.alpha_blending.mask, props.alpha_blending.mask);
}

TEST(OverlayDefaults, EnumTexts) {
  EXPECT_EQ(Anchor_NvEnumDecl::kText,
            "(kMiddle, kTop = 1, kBottom = 2, kLeft = 0x10, kRight = 0x20, kTopLeft = kTop | kLeft, kTopRight = kTop | "
            "kRight, kBottomLeft = kBottom | kLeft, kBottomRight = kBottom | kRight, kIgnoreDestRegion = 0x100)");
  EXPECT_EQ(AlphaFlags_NvEnumDecl::kText, "(kDefault, kIgnoreOriginalAlpha, kApplySrcCropForMask, kMaskPinnedToDest)");
  EXPECT_EQ(Units_NvEnumDecl::kText, "(kRatio, kPixels)");
  EXPECT_EQ(NvEnumReflector::ToText(Anchor::kMiddle), "kMiddle");
  EXPECT_EQ(static_cast<int32_t>(Anchor::kTopLeft), 0x11);
  EXPECT_EQ(NvEnumReflector::ToText(Anchor::kBottomRight), "kBottomRight");
  EXPECT_EQ(NvEnumReflector::FromText("kIgnoreDestRegion", Anchor::kMiddle), Anchor::kIgnoreDestRegion);
  EXPECT_EQ(NvEnumReflector::FromText("kTopleft", Anchor::kMiddle), Anchor::kMiddle);  // whole, case-sensitive
  // A valid combination without a name of its own.
  EXPECT_EQ(NvEnumReflector::ToText(static_cast<Anchor>(0x111), "none"), "none");
  EXPECT_EQ(NvEnumReflector::ToText(Units::kPixels), "kPixels");
  EXPECT_EQ(NvEnumReflector::FromText("kApplySrcCropForMask", AlphaFlags::kDefault), AlphaFlags::kApplySrcCropForMask);
  EXPECT_EQ(static_cast<int32_t>(AlphaFlags::kMaskPinnedToDest), 3);
}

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
  for (const std::shared_ptr<IOverlayBlock>& member : {a, std::shared_ptr<IOverlayBlock>(nested), b, c, d})
    ASSERT_TRUE(group->BlockAdd(member, std::nullopt).HasValue());
  struct Case {
    const char* name;
    std::optional<BlockKind> kind;
    std::optional<uint64_t> source;
    std::vector<uint64_t> expected;
  };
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
    EXPECT_EQ(Uids(readOnly->BlocksGet(k.kind, k.source)), k.expected);
  }
  EXPECT_EQ(a->ParentGet(), group);
  EXPECT_EQ(a->NamePathGet(), NvKeyPath::FromText("root::a"));
  EXPECT_EQ(group->MediaSourcesGet(false), (IOverlayGroup::Sources{5, 7}));
}

struct SourcesSeen final : IOverlayGroupPrivate::IObserver {
  void OnSourcesChanged(const IOverlayGroup::Sources& current, const IOverlayGroup::Sources& removed,
                        const IOverlayGroup::Sources& added) override {
    reports.push_back({current, removed, added});
  }
  std::vector<std::array<IOverlayGroup::Sources, 3>> reports;
};

TEST(OverlayGroups, MembersMoveBetweenGroupsAndSourcesAreReported) {
  const auto first = CreateOverlayGroup({}, nullptr, std::nullopt, "first");
  const auto second = CreateOverlayGroup({}, nullptr, std::nullopt, "second");
  const auto seen = std::make_shared<SourcesSeen>();
  EXPECT_FALSE(second->ObserverSet(seen));
  EXPECT_EQ(second->ObserverGet(), seen);
  const auto x = CreateOverlayBlock({}, nullptr, 5, "x");
  const auto y = CreateOverlayBlock({}, nullptr, 5, "y");
  ASSERT_EQ(first->BlockAdd(x, std::nullopt).Value(), 0u);
  // Taken from its former group: only the new one lists it, and it is its parent.
  ASSERT_EQ(second->BlockAdd(x, std::nullopt).Value(), 0u);
  EXPECT_TRUE(first->BlocksGet(std::nullopt, std::nullopt).empty());
  EXPECT_EQ(x->ParentGet(), second);
  ASSERT_EQ(second->BlockAdd(y, 0).Value(), 0u);
  EXPECT_EQ(Uids(second->BlocksGet(std::nullopt, std::nullopt)), (std::vector<uint64_t>{y->UidGet(), x->UidGet()}));
  // A member added again moves; without a position it stays.
  EXPECT_EQ(second->BlockAdd(y, 9).Value(), 1u);
  EXPECT_EQ(second->BlockAdd(y, std::nullopt).Value(), 1u);
  // Source 5 was reported once, when it first came; the first removal reports nothing.
  ASSERT_EQ(seen->reports.size(), 1u);
  EXPECT_EQ(seen->reports[0][2], IOverlayGroup::Sources{5});
  ASSERT_TRUE(second->BlockRemove(x->UidGet()).HasValue());
  EXPECT_FALSE(x->ParentGet());
  EXPECT_EQ(seen->reports.size(), 1u);
  ASSERT_TRUE(second->BlockRemove(y->UidGet()).HasValue());
  ASSERT_EQ(seen->reports.size(), 2u);
  EXPECT_EQ(seen->reports[1][1], IOverlayGroup::Sources{5});
  EXPECT_EQ(second->BlockRemove(y->UidGet()).Error(), make_error_code(NvError::NotFound));

  // A group never holds itself or a group above it.
  ASSERT_TRUE(first->BlockAdd(second, std::nullopt).HasValue());
  EXPECT_EQ(second->BlockAdd(first, std::nullopt).Error(), make_error_code(NvError::InvalidArgument));
  EXPECT_EQ(first->BlockAdd(first, std::nullopt).Error(), make_error_code(NvError::InvalidArgument));
  EXPECT_EQ(first->BlockAdd(nullptr, std::nullopt).Error(), make_error_code(NvError::NullPointer));
}

}  // namespace
}  // namespace nvkit::testing
