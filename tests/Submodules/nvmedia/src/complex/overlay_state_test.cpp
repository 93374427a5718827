// Overlay blocks and groups written to property nodes and read back: the defaults of missing keys,
// the texts of anchors (a side with kIgnoreDestRegion included), the keys written only when they
// apply, the refusals, and a three-level tree through JSON.
#include <gtest/gtest.h>

#include "nvkit/base/NvError.h"
#include "nvkit/node/NodeJson.h"
#include "nvkit/node/NodePath.h"
#include "nvkit/node/NodeTree.h"
#include "src/complex/overlay/overlay_group.h"
#include "src/complex/overlay/overlay_state.h"

namespace nvkit::testing {
namespace {

using namespace nvkit::impl;

// Keeps just the node of the parse result and drops the rest, so a mistake in a JSON literal is
// not reported here; it shows up in the expectations that follow.
std::shared_ptr<INode> Json(const char* text) { return NodeFromJson(text).node; }

// Splits the text at "::" into keys and walks down from the node. Callers test the result with
// HasValue to prove that a key was not written, so a missing path must come back as an empty
// value.
NvValue At(const std::shared_ptr<const INode>& node, const char* path) {
  NvKeyPath keys = NvKeyPath::FromText(path);
  return NodeValueGetAtPathConst(node, keys).value;
}

// Rows carry overlay_props even when it is empty, because a block without that key is refused. The
// table therefore covers what happens below that key: missing, unknown and wrongly typed values
// fall back to defaults and do not fail the read.
TEST(OverlayState, ReadingNodes) {
  struct Case {
    const char* name;
    const char* json;
    Anchor anchor;
    std::optional<double> width;
    std::optional<double> height;
    // Compared only in rows that give a media_source_uid. The other rows hold kAuto as a filler,
    // since a block without a source has no audio level to look at.
    GainMode gain;
    BlockState state;
  };
  // A missing state reads as kDisabled, although a block made in code starts as kEnabled. Names
  // match whole and by case: "BottomRight" falls back to kTopLeft and "Enabled" to kDisabled.
  // Joined names are combined bit by bit, so kTopLeft (0x11) with kIgnoreDestRegion (0x100) gives
  // 0x111.
  const Case cases[] = {
      {"only overlay_props", R"({"overlay_props": {}})", Anchor::kTopLeft, {}, {}, GainMode::kAuto,
       BlockState::kDisabled},
      {"width only", R"({"overlay_props": {"dst_rect": {"width": 0.5}}, "state": "enabled"})", Anchor::kTopLeft, 0.5,
       {}, GainMode::kAuto, BlockState::kEnabled},
      {"a named anchor", R"({"overlay_props": {"dst_rect": {"anchor": "kBottomRight"}}, "state": "paused"})",
       Anchor::kBottomRight, {}, {}, GainMode::kAuto, BlockState::kPaused},
      {"a name without its k", R"({"overlay_props": {"dst_rect": {"anchor": "BottomRight"}}, "state": "Enabled"})",
       Anchor::kTopLeft, {}, {}, GainMode::kAuto, BlockState::kDisabled},
      {"joined names", R"({"overlay_props": {"dst_rect": {"anchor": "kTopLeft | kIgnoreDestRegion"}}})",
       static_cast<Anchor>(0x111), {}, {}, GainMode::kAuto, BlockState::kDisabled},
      {"joined with an unknown name", R"({"overlay_props": {"dst_rect": {"anchor": "kTopLeft | kNowhere"}}})",
       Anchor::kTopLeft, {}, {}, GainMode::kAuto, BlockState::kDisabled},
      {"fixed gain", R"({"overlay_props": {}, "media_source_uid": 3, "audio_level": {"gain_mode": "fixed"}})",
       Anchor::kTopLeft, {}, {}, GainMode::kFixed, BlockState::kDisabled},
      {"unknown gain", R"({"overlay_props": {}, "media_source_uid": 3, "audio_level": {"gain_mode": "loud"}})",
       Anchor::kTopLeft, {}, {}, GainMode::kAuto, BlockState::kDisabled},
      {"values of the wrong kind", R"({"overlay_props": {"dst_rect": {"x": "left", "anchor": 17}}})",
       Anchor::kTopLeft, {}, {}, GainMode::kAuto, BlockState::kDisabled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = BlockFromState(Json(c.json));
    // ASSERT rather than EXPECT, because the next lines dereference the block. A refused row
    // therefore ends the whole test, and the rows after it do not run.
    ASSERT_TRUE(read.HasValue());
    const auto& block = read.Value();
    const OverlayProps props = block->OverlayPropsGet();
    EXPECT_EQ(props.dst_rect.anchor, c.anchor);
    EXPECT_EQ(props.dst_rect.width, c.width);
    EXPECT_EQ(props.dst_rect.height, c.height);
    EXPECT_EQ(props.dst_rect.x, 0);
    EXPECT_EQ(props.dst_rect.units, Units::kRatio);
    EXPECT_EQ(props.src_rect.anchor, Anchor::kTopLeft);
    EXPECT_EQ(props.alpha_blending.alpha_value, std::nullopt);
    EXPECT_EQ(props.alpha_blending.flags, AlphaFlags::kDefault);
    EXPECT_EQ(block->StateGet(), c.state);
    EXPECT_EQ(block->DisplayFrameGet(), nullptr);
    EXPECT_EQ(block->NameGet(), "");
    // The source uid decides whether a level exists at all. The JSON rows name only gain_mode, so
    // the 1.0 checked here is the default of a missing base level.
    if (block->MediaSourceUidGet()) {
      ASSERT_TRUE(block->AudioLevelGet());
      EXPECT_EQ(block->AudioLevelGet()->gain_mode, c.gain);
      EXPECT_EQ(block->AudioLevelGet()->base_level, 1.0);
    } else {
      EXPECT_FALSE(block->AudioLevelGet());
    }
  }
}

TEST(OverlayState, RefusalsAndDefaults) {
  // Two kinds of refusal are kept apart: no node at all gives NullPointer, while a node that lacks
  // overlay_props gives InvalidArgument.
  EXPECT_EQ(BlockFromState(nullptr).Error(), make_error_code(NvError::NullPointer));
  EXPECT_EQ(GroupFromState(nullptr).Error(), make_error_code(NvError::NullPointer));
  EXPECT_EQ(BlockFromState(Json(R"({"block_name": "a"})")).Error(), make_error_code(NvError::InvalidArgument));
  EXPECT_EQ(AudioLevelFromNode(nullptr).Error(), make_error_code(NvError::NullPointer));
  // A group without overlay_props takes the defaults; a member that fails ends the restore.
  const auto group =
      GroupFromState(Json(R"({"block_name": "g", "blocks": [{"overlay_props": {}}, {"type": "group"}]})"));
  ASSERT_TRUE(group.HasValue());
  // No kind filter lists both members. Filtering by kGroup leaves one, which shows that "type":
  // "group" built a nested group and that the member without a type became a regular block.
  EXPECT_EQ(group.Value()->BlocksGet(std::nullopt, std::nullopt).size(), 2u);
  EXPECT_EQ(group.Value()->BlocksGet(BlockKind::kGroup, std::nullopt).size(), 1u);
  // The first member is valid, but the second has no overlay_props. Its InvalidArgument becomes
  // the result of the whole group, so no half-filled group is returned.
  EXPECT_EQ(GroupFromState(Json(R"({"blocks": [{"overlay_props": {}}, {"block_name": "bad"}]})")).Error(),
            make_error_code(NvError::InvalidArgument));
}

TEST(OverlayState, AnchorTexts) {
  // The last two values have no enumerator of their own. 0x111 is 0x11 + 0x100, and 0x102 is
  // kBottom (2) + 0x100, so the side is named first and the flag is joined to it.
  const std::pair<Anchor, const char*> texts[] = {
      {Anchor::kBottomRight, "kBottomRight"},
      {Anchor::kIgnoreDestRegion, "kIgnoreDestRegion"},
      {Anchor::kMiddle, "kMiddle"},
      {static_cast<Anchor>(0x111), "kTopLeft | kIgnoreDestRegion"},
      {static_cast<Anchor>(0x102), "kBottom | kIgnoreDestRegion"},
  };
  for (const auto& [anchor, text] : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(AnchorToText(anchor), text);
    EXPECT_EQ(AnchorFromText(text), anchor);
    OverlayRect rect;
    rect.anchor = anchor;
    // The same text has to survive inside a rectangle node too. Passing nullptr as the target has
    // the writer supply the node itself.
    EXPECT_EQ(OverlayRectFromNode(OverlayRectToNode(rect, nullptr)).anchor, anchor);
  }
  // No name at all: the reflector's text, read back as the default.
  EXPECT_EQ(AnchorFromText(AnchorToText(static_cast<Anchor>(0x33))), Anchor::kTopLeft);
}

TEST(OverlayState, KeysWrittenOnlyWhenTheyApply) {
  const auto plain = CreateOverlayBlock({}, nullptr, std::nullopt, "plain");
  const auto node = BlockToState(plain, nullptr);
  EXPECT_EQ(node->NameGet(), "overlay_block");
  // These three keys are absent because the block has no source and its width is unset. Writing
  // them with a filler value would turn "not given" into a real setting when the node is read
  // back.
  EXPECT_FALSE(At(node, "media_source_uid").HasValue());
  EXPECT_FALSE(At(node, "audio_level").HasValue());
  EXPECT_FALSE(At(node, "overlay_props::dst_rect::width").HasValue());
  // Two spellings meet in one node: type and state use lower-case words, while anchor, units and
  // flags use the enumerator names with their k. The reader matches by case, so the two must not
  // be mixed.
  EXPECT_EQ(At(node, "type").ToString({}), "regular");
  EXPECT_EQ(At(node, "state").ToString({}), "enabled");
  EXPECT_EQ(At(node, "overlay_props::dst_rect::anchor").ToString({}), "kTopLeft");
  EXPECT_EQ(At(node, "overlay_props::dst_rect::units").ToString({}), "kRatio");
  EXPECT_EQ(At(node, "overlay_props::alpha_blending::flags").ToString({}), "kDefault");
  // The props node is stored by reference and stays the block's own.
  EXPECT_EQ(plain->NameGet(), "plain");
  const auto group = CreateOverlayGroup({}, nullptr, std::nullopt, "g");
  const auto groupNode = GroupToState(group, nullptr);
  EXPECT_EQ(groupNode->NameGet(), "overlay_group");
  // A group has an audio level even without a source uid, so this key is written here although the
  // plain block above lacks it.
  EXPECT_EQ(At(groupNode, "audio_level::gain_mode").ToString({}), "auto");
  EXPECT_EQ(At(groupNode, "type").ToString({}), "group");
  // A given map node is written into.
  const auto given = Json("{}");
  EXPECT_EQ(GroupToState(group, given), given);
}

// Builds a record whose source rectangle, alpha flags and chosen arguments differ from the
// defaults. A key lost on the way through text then shows up as a difference instead of being
// hidden by a default.
OverlayProps Placed(double x, std::optional<double> width, Anchor anchor, std::optional<double> alpha) {
  OverlayProps props;
  props.dst_rect.x = x;
  props.dst_rect.width = width;
  props.dst_rect.anchor = anchor;
  props.src_rect.units = Units::kPixels;
  props.src_rect.height = 100;
  props.alpha_blending.alpha_value = alpha;
  props.alpha_blending.flags = AlphaFlags::kIgnoreOriginalAlpha;
  return props;
}

// Compares what the text form carries. The block's own uid, its stamp and the blending mask are
// left out, so equality here does not mean the two blocks are interchangeable.
void ExpectSameBlock(const IOverlayBlock& got, const IOverlayBlock& want) {
  SCOPED_TRACE(want.NameGet());
  EXPECT_EQ(got.NameGet(), want.NameGet());
  EXPECT_EQ(got.KindGet(), want.KindGet());
  EXPECT_EQ(got.StateGet(), want.StateGet());
  EXPECT_EQ(got.MediaSourceUidGet(), want.MediaSourceUidGet());
  const OverlayProps a = got.OverlayPropsGet();
  const OverlayProps b = want.OverlayPropsGet();
  // Here x and y name whole rectangles, the one read and the one wanted, so x.x is the left
  // position of the first. The pairs hold copies made for the loop.
  for (const auto& [x, y] : {std::pair{a.src_rect, b.src_rect}, std::pair{a.dst_rect, b.dst_rect}}) {
    EXPECT_EQ(x.x, y.x);
    EXPECT_EQ(x.y, y.y);
    EXPECT_EQ(x.width, y.width);
    EXPECT_EQ(x.height, y.height);
    EXPECT_EQ(x.anchor, y.anchor);
    EXPECT_EQ(x.units, y.units);
  }
  EXPECT_EQ(a.alpha_blending.alpha_value, b.alpha_blending.alpha_value);
  EXPECT_EQ(a.alpha_blending.flags, b.alpha_blending.flags);
  // Both levels must be present or both absent before the dereference below. This ASSERT leaves
  // only this helper; the calling test goes on with its next check.
  ASSERT_EQ(got.AudioLevelGet().has_value(), want.AudioLevelGet().has_value());
  if (const auto level = want.AudioLevelGet()) {
    EXPECT_EQ(got.AudioLevelGet()->base_level, level->base_level);
    EXPECT_EQ(got.AudioLevelGet()->gain_mode, level->gain_mode);
  }
}

// Checks the group itself, then its members in order, and calls itself for members that are
// groups. The recursion ends at plain blocks, for which QueryPtr yields null.
void ExpectSameTree(const std::shared_ptr<IOverlayGroup>& got, const std::shared_ptr<IOverlayGroup>& want) {
  ExpectSameBlock(*got, *want);
  const auto a = got->BlocksGet(std::nullopt, std::nullopt);
  const auto b = want->BlocksGet(std::nullopt, std::nullopt);
  // Guards the shared index of the loop below: with unequal sizes, a[i] could read past the end.
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    ExpectSameBlock(*a[i], *b[i]);
    // A picture does not survive text; a props node is written as its content and comes back.
    EXPECT_EQ(a[i]->DisplayFrameGet(), nullptr);
    EXPECT_EQ(NodeCompare(a[i]->PropsNode(), b[i]->PropsNode()), 0);
    if (const auto inner = QueryPtr<IOverlayGroup>(b[i])) ExpectSameTree(QueryPtr<IOverlayGroup>(a[i]), inner);
  }
}

// The tree is root holding a and middle, middle holding b and inner, and inner holding c. Each
// level has a block or group with settings unlike those of its neighbours, so swapped or flattened
// members are noticed.
TEST(OverlayState, ThreeLevelsThroughJson) {
  const auto root = CreateOverlayGroup(Placed(0, 0.5, Anchor::kTopLeft, std::nullopt), nullptr, std::nullopt, "root");
  const auto middle = CreateOverlayGroup(Placed(0.1, {}, Anchor::kMiddle, 0.5), nullptr, 9, "middle");
  const auto inner = CreateOverlayGroup({}, nullptr, std::nullopt, "inner");
  const auto a = CreateOverlayBlock(Placed(0.2, 0.25, static_cast<Anchor>(0x111), 0.75), nullptr, 5, "a");
  const auto b = CreateOverlayBlock(Placed(0, {}, Anchor::kBottomRight, {}), nullptr, std::nullopt, "b");
  const auto c = CreateOverlayBlock({}, nullptr, 6, "c");
  // The level is accepted because a has source 5. Block b has no source, so it stays without a
  // level and covers the absent case.
  ASSERT_TRUE(a->AudioLevelSet({0.5, GainMode::kFixed}));
  ASSERT_TRUE(middle->AudioLevelSet({0.25, GainMode::kMuted}));
  b->StateSet(BlockState::kPaused);
  inner->StateSet(BlockState::kDisabled);
  NodePathValues values{{NvKeyPath::FromText("k"), NvValue(1)}};
  // Gives c a value of its own under the key k, which is looked up again at the end through a path
  // of names.
  c->PropsSet(NodeFromPathValues(values));
  ASSERT_TRUE(root->BlockAdd(a, std::nullopt).HasValue());
  ASSERT_TRUE(root->BlockAdd(middle, std::nullopt).HasValue());
  ASSERT_TRUE(middle->BlockAdd(b, std::nullopt).HasValue());
  ASSERT_TRUE(middle->BlockAdd(inner, std::nullopt).HasValue());
  ASSERT_TRUE(inner->BlockAdd(c, std::nullopt).HasValue());

  const std::string json = NodeToJson(GroupToState(root, nullptr));
  const auto restored = GroupFromState(Json(json.c_str()));
  // The streamed error is evaluated only when the assertion fails, so Error() is not called on a
  // good result.
  ASSERT_TRUE(restored.HasValue()) << restored.Error().message() << json;
  ExpectSameTree(restored.Value(), root);
  // Collected through all levels: 5 from a, 9 from middle itself and 6 from c. A group's own
  // source counts like that of a block.
  EXPECT_EQ(restored.Value()->MediaSourcesGet(true), (IOverlayGroup::Sources{5, 6, 9}));
  // Read straight from the nodes, the references come along.
  const auto direct = GroupFromState(GroupToState(root, nullptr));
  ASSERT_TRUE(direct.HasValue());
  // The path starts with a member of the root, not with the root's own name, and names one member
  // per level.
  const auto found = direct.Value()->BlockFindByPath(NvKeyPath::FromText("middle::inner::c")).first;
  ASSERT_TRUE(found);
  EXPECT_EQ(found->PropsNode()->ValueGetConst(NvKey("k")).value.ToInt32(0), 1);
}

}  // namespace
}  // namespace nvkit::testing
