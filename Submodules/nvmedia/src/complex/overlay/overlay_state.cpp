/*
 * Turns overlay blocks and groups into trees of map nodes and builds them again from such trees.
 * Blocks and groups share one writer and one reader for their common keys; a group then adds its
 * members by recursion. Enums travel as text, and unknown text falls back to a default instead of
 * failing. Restoring creates the object first, with its source and name, and applies level, props
 * and state afterwards. Nothing is kept between calls, so the keys and texts of the writers must
 * match those of the readers.
 */
#include "src/complex/overlay/overlay_state.h"

#include <vector>

#include "nvkit/base/NvError.h"
#include "nvkit/node/NodeTree.h"

namespace nvkit::impl {
namespace {

constexpr int32_t kMapNode = 1;
// AnchorToText writes this separator and AnchorFromText searches for it, spaces included, so
// "kTop|kLeft" would not be split.
constexpr std::string_view kJoin = " | ";

std::shared_ptr<INode> MapOr(const std::shared_ptr<INode>& node, std::string_view name) {
  return NodeEnsureKind(node, kMapNode, name);
}

NvValue Get(const std::shared_ptr<const INode>& node, const char* key) { return node->ValueGetConst(NvKey(key)).value; }

void Set(INode& node, const char* key, const NvValue& value) { node.ValueSet(NvKey(key), value); }

void SetText(INode& node, const char* key, std::string_view text) { Set(node, key, NvValue::FromString(text)); }

void SetChild(INode& node, const char* key, const std::shared_ptr<INode>& child) {
  Set(node, key, NvValue::FromObject(child));
}

std::string Text(const std::shared_ptr<const INode>& node, const char* key) { return Get(node, key).ToString({}); }

// The value when the text is one of its reflected names exactly.
template <class E>
std::optional<E> Named(std::string_view text) {
  // Stands for "not found": no enumerator of Anchor, Units or AlphaFlags has this value, so it
  // cannot hide a real one. An enum used here must leave INT32_MIN free.
  const auto none = static_cast<E>(INT32_MIN);
  const E value = NvEnumReflector::FromText(text, none);
  return value != none ? std::optional<E>(value) : std::nullopt;
}

template <class E>
E EnumFromText(std::string_view text, E fallback) {
  return Named<E>(text).value_or(fallback);
}

// "disabled" sits after the switch so that a value beyond the three enumerators still gets a text.
const char* StateText(BlockState state) {
  switch (state) {
    case BlockState::kEnabled:
      return "enabled";
    case BlockState::kPaused:
      return "paused";
    case BlockState::kDisabled:
      break;
  }
  return "disabled";
}

// The match is exact and case-sensitive; other text, the empty one included, restores the block as
// disabled.
BlockState StateFromText(std::string_view text) {
  if (text == "enabled") return BlockState::kEnabled;
  if (text == "paused") return BlockState::kPaused;
  return BlockState::kDisabled;
}

const char* GainText(GainMode mode) {
  switch (mode) {
    case GainMode::kMuted:
      return "muted";
    case GainMode::kFixed:
      return "fixed";
    case GainMode::kAuto:
      break;
  }
  return "auto";
}

// Empty or unknown text reads as automatic, the same default that AudioLevel has.
GainMode GainFromText(std::string_view text) {
  if (text == "fixed") return GainMode::kFixed;
  if (text == "muted") return GainMode::kMuted;
  return GainMode::kAuto;
}

// The child map node under the key; empty when the entry holds none.
std::shared_ptr<const INode> ChildOf(const std::shared_ptr<const INode>& node, const char* key) {
  return Get(node, key).ToConstNode();
}

// Every key a block and a group write but "blocks".
std::shared_ptr<INode> WriteBlock(const IOverlayBlock& block, const std::shared_ptr<INode>& node,
                                  std::string_view name) {
  const auto target = MapOr(node, name);
  SetChild(*target, "overlay_props", OverlayPropsToNode(block.OverlayPropsGet(), nullptr));
  // A regular block without a media source offers no level, so its node gets no "audio_level" and
  // ReadFields leaves the level unset.
  if (const auto level = block.AudioLevelGet()) SetChild(*target, "audio_level", AudioLevelToNode(*level, nullptr));
  SetText(*target, "block_name", block.NameGet());
  // Read-only: a modifiable node would be moved under this one and renamed "props", renaming the block.
  Set(*target, "props", NvValue::FromConstObject(block.PropsNode()));
  // GroupFromState chooses between group and block by this text, so "group" must be spelled alike
  // in both places.
  SetText(*target, "type", block.KindGet() == BlockKind::kGroup ? "group" : "regular");
  SetText(*target, "state", StateText(block.StateGet()));
  Set(*target, "display_frame", NvValue::FromConstObject(block.DisplayFrameGet()));
  if (const auto source = block.MediaSourceUidGet()) Set(*target, "media_source_uid", NvValue(*source));
  return target;
}

// What a block and a group read alike.
struct BlockFields {
  std::optional<AudioLevel> level;
  std::string name;
  BlockState state = BlockState::kDisabled;
  std::optional<uint64_t> source;
  std::shared_ptr<const IMediaFrame> frame;
  std::shared_ptr<const INode> props;
};

// Has no error result: what cannot be read stays empty or at its default, and the callers decide
// whether that matters. The node must not be null, which both callers check first.
BlockFields ReadFields(const std::shared_ptr<const INode>& node) {
  BlockFields fields;
  if (const auto level = AudioLevelFromNode(ChildOf(node, "audio_level")); level.HasValue())
    fields.level = level.Value();
  fields.name = Text(node, "block_name");
  fields.state = StateFromText(Text(node, "state"));
  fields.source = Get(node, "media_source_uid").ToUint64Opt();
  // An object that is not a media frame gives a null frame here, the same as no frame at all.
  fields.frame = QueryConstPtr<IMediaFrame>(Get(node, "display_frame").GetObject());
  fields.props = ChildOf(node, "props");
  return fields;
}

// Level, props and state on a block made from the fields; the props only when the node had them
// unless `alwaysProps`.
void ApplyFields(IOverlayBlock& block, const BlockFields& fields, bool alwaysProps) {
  // Takes effect only on a group or on a block that already has a media source, so the source must
  // be given at creation, before this call.
  if (fields.level) block.AudioLevelSet(*fields.level);
  // PropsSet with null clears the property node, which is what happens under `alwaysProps` when
  // the saved node had no props.
  if (fields.props || alwaysProps) block.PropsSet(fields.props);
  block.StateSet(fields.state);
}

}  // namespace

// The reflected text is used when it reads back to the same value; otherwise the region bit is
// split off. For 0x111 no single name fits, the side is 0x11, and the result is "kTopLeft |
// kIgnoreDestRegion".
std::string AnchorToText(Anchor anchor) {
  const std::string text = NvEnumReflector::ToText(anchor);
  if (Named<Anchor>(text) == anchor) return text;
  const auto bits = static_cast<int32_t>(anchor);
  const auto region = static_cast<int32_t>(Anchor::kIgnoreDestRegion);
  const auto side = static_cast<Anchor>(bits & ~region);
  const std::string sideText = NvEnumReflector::ToText(side);
  // The bit alone, 0x100, has a name of its own and returned above, so the side here is not
  // kMiddle.
  if ((bits & region) && Named<Anchor>(sideText) == side) return sideText + std::string(kJoin) + "kIgnoreDestRegion";
  return text;
}

// Splits at the first join: in "kTopLeft | kIgnoreDestRegion" it is found at 8, the second name
// starts at 11, and 0x11 | 0x100 gives 0x111.
Anchor AnchorFromText(std::string_view text) {
  const size_t join = text.find(kJoin);
  if (join == std::string_view::npos) return EnumFromText(text, Anchor::kTopLeft);
  const auto first = Named<Anchor>(text.substr(0, join));
  const auto second = Named<Anchor>(text.substr(join + kJoin.size()));
  // One unknown half discards both, so a partly understood anchor is not applied. A third joined
  // name also ends here, because it stays inside the second half.
  if (!first || !second) return Anchor::kTopLeft;
  return static_cast<Anchor>(static_cast<int32_t>(*first) | static_cast<int32_t>(*second));
}

std::shared_ptr<INode> OverlayRectToNode(const OverlayRect& rect, const std::shared_ptr<INode>& node) {
  const auto target = MapOr(node, "location");
  Set(*target, "x", NvValue(rect.x));
  Set(*target, "y", NvValue(rect.y));
  // An unset size writes no key, which keeps it distinct from a size of 0 when read back.
  if (rect.width) Set(*target, "width", NvValue(*rect.width));
  if (rect.height) Set(*target, "height", NvValue(*rect.height));
  SetText(*target, "anchor", AnchorToText(rect.anchor));
  SetText(*target, "units", NvEnumReflector::ToText(rect.units));
  return target;
}

OverlayRect OverlayRectFromNode(const std::shared_ptr<const INode>& node) {
  OverlayRect rect;
  // Null is no error here, so props without "src_rect" or "dst_rect" still read, giving offset 0,
  // no size, kTopLeft and kRatio.
  if (!node) return rect;
  rect.x = Get(node, "x").ToDouble(0);
  rect.y = Get(node, "y").ToDouble(0);
  rect.width = Get(node, "width").GetDouble();
  rect.height = Get(node, "height").GetDouble();
  rect.anchor = AnchorFromText(Text(node, "anchor"));
  rect.units = EnumFromText(Text(node, "units"), Units::kRatio);
  return rect;
}

std::shared_ptr<INode> AlphaBlendingToNode(const AlphaBlending& alpha, const std::shared_ptr<INode>& node) {
  const auto target = MapOr(node, "alpha_blending");
  if (alpha.alpha_value) Set(*target, "alpha_value", NvValue(*alpha.alpha_value));
  SetText(*target, "flags", NvEnumReflector::ToText(alpha.flags));
  return target;
}

// Leaves the mask null, since no key carries one; a caller that needs it has to set it again after
// restoring.
AlphaBlending AlphaBlendingFromNode(const std::shared_ptr<const INode>& node) {
  AlphaBlending alpha;
  if (!node) return alpha;
  alpha.alpha_value = Get(node, "alpha_value").GetDouble();
  alpha.flags = EnumFromText(Text(node, "flags"), AlphaFlags::kDefault);
  return alpha;
}

std::shared_ptr<INode> AudioLevelToNode(const AudioLevel& level, const std::shared_ptr<INode>& node) {
  const auto target = MapOr(node, "audio_level");
  Set(*target, "base_level", NvValue(level.base_level));
  SetText(*target, "gain_mode", GainText(level.gain_mode));
  return target;
}

// Null is an error here, unlike for the rectangles, so ReadFields can tell "no level stored" from
// a default level. A node without a usable "base_level" gives 1.0.
nvbase::NvResult<AudioLevel> AudioLevelFromNode(const std::shared_ptr<const INode>& node) {
  if (!node) return make_error_code(NvError::NullPointer);
  return AudioLevel{Get(node, "base_level").ToDouble(1.0), GainFromText(Text(node, "gain_mode"))};
}

std::shared_ptr<INode> OverlayPropsToNode(const OverlayProps& props, const std::shared_ptr<INode>& node) {
  const auto target = MapOr(node, "overlay_props");
  SetChild(*target, "src_rect", OverlayRectToNode(props.src_rect, nullptr));
  SetChild(*target, "dst_rect", OverlayRectToNode(props.dst_rect, nullptr));
  SetChild(*target, "alpha_blending", AlphaBlendingToNode(props.alpha_blending, nullptr));
  return target;
}

// Only a null node fails; missing children take the defaults of their own readers.
nvbase::NvResult<OverlayProps> OverlayPropsFromNode(const std::shared_ptr<const INode>& node) {
  if (!node) return make_error_code(NvError::NullPointer);
  OverlayProps props;
  props.src_rect = OverlayRectFromNode(ChildOf(node, "src_rect"));
  props.dst_rect = OverlayRectFromNode(ChildOf(node, "dst_rect"));
  props.alpha_blending = AlphaBlendingFromNode(ChildOf(node, "alpha_blending"));
  return props;
}

std::shared_ptr<INode> BlockToState(const std::shared_ptr<const IOverlayBlock>& block,
                                    const std::shared_ptr<INode>& node) {
  // A null block hands back `node` as it came, which may itself be null.
  return block ? WriteBlock(*block, node, "overlay_block") : node;
}

std::shared_ptr<INode> GroupToState(const std::shared_ptr<const IOverlayGroup>& group,
                                    const std::shared_ptr<INode>& node) {
  if (!group) return node;
  const auto target = WriteBlock(*group, node, "overlay_group");
  std::vector<NvValue> members;
  // Members are written in group order, since no key in a member's node records its position.
  for (const auto& member : group->BlocksGet(std::nullopt, std::nullopt)) {
    // Asks for the group interface because a group sent through BlockToState would lose its
    // members.
    const auto inner = QueryConstPtr<IOverlayGroup>(member);
    members.push_back(NvValue::FromObject(inner ? GroupToState(inner, nullptr) : BlockToState(member, nullptr)));
  }
  SetChild(*target, "blocks", NodeCreateArray(members, "blocks"));
  return target;
}

// Stricter than GroupFromState: a block without "overlay_props" is refused with InvalidArgument,
// while a group then takes the default placement.
nvbase::NvResult<std::shared_ptr<IOverlayBlock>> BlockFromState(const std::shared_ptr<const INode>& node) {
  if (!node) return make_error_code(NvError::NullPointer);
  const auto propsNode = ChildOf(node, "overlay_props");
  if (!propsNode) return make_error_code(NvError::InvalidArgument);
  const auto props = OverlayPropsFromNode(propsNode);
  if (!props.HasValue()) return props.Error();
  const BlockFields fields = ReadFields(node);
  const auto block = CreateOverlayBlock(props.Value(), nullptr, fields.source, fields.name);
  ApplyFields(*block, fields, true);
  if (fields.frame) block->DisplayFrameSet(fields.frame);
  return block;
}

nvbase::NvResult<std::shared_ptr<IOverlayGroupPrivate>> GroupFromState(const std::shared_ptr<const INode>& node) {
  if (!node) return make_error_code(NvError::NullPointer);
  OverlayProps props;
  if (const auto propsNode = ChildOf(node, "overlay_props")) {
    const auto read = OverlayPropsFromNode(propsNode);
    if (!read.HasValue()) return read.Error();
    props = read.Value();
  }
  const BlockFields fields = ReadFields(node);
  const auto group = CreateOverlayGroup(props, fields.frame, fields.source, fields.name);
  if (!group) return make_error_code(NvError::InvalidArgument);
  ApplyFields(*group, fields, false);
  const auto blocks = ChildOf(node, "blocks");
  // A group stored without a "blocks" entry restores as an empty one.
  if (!blocks) return group;
  for (const auto& [key, entry] : blocks->ValuesCollectConst({})) {
    const auto element = entry.value.ToConstNode();
    std::shared_ptr<IOverlayBlock> member;
    // A null element, or a type other than "group", goes to BlockFromState, which turns null into
    // an error that fails the whole group.
    if (element && Text(element, "type") == "group") {
      // The inner group is filled before it is added, so BlockAdd sees the sources of its members
      // together.
      auto inner = GroupFromState(element);
      if (!inner.HasValue()) return inner.Error();
      member = inner.Value();
    } else {
      auto block = BlockFromState(element);
      if (!block.HasValue()) return block.Error();
      member = block.Value();
    }
    // Without a position each member goes to the end, keeping the order in which the entries were
    // collected. A refusal drops the group built so far and returns the error alone.
    if (const auto added = group->BlockAdd(member, std::nullopt); !added.HasValue()) return added.Error();
  }
  return group;
}

}  // namespace nvkit::impl
