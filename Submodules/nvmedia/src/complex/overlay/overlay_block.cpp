/*
 * Holds the state of a single overlay block and the arithmetic that places its picture. Calls into
 * the parent group are made with the block's own lock released, because a group locks itself first
 * and its members second. Placement runs through fixed stages: chroma steps, reference size,
 * rectangle in pixels, picture size, the edges on each axis, then rounding to the chroma grid.
 * Source cropping reuses the same stages with the picture as its own target. The audio weight
 * joins a block's level with the size of its destination rectangle.
 */
#include "src/complex/overlay/overlay_block.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include "nvkit/base/NvError.h"
#include "nvkit/node/NodePath.h"
#include "nvkit/node/NodeTree.h"
#include "nvkit/runtime/Time.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace nvkit::impl {
namespace {

std::shared_ptr<INode> NamedMap(const std::optional<std::string>& name) {
  INode::Batch none;
  return NodeCreateMap(none, name.value_or(std::string()));
}

}  // namespace

// ---- block ----

OverlayBlock::OverlayBlock(BlockKind kind, const OverlayProps& props, std::shared_ptr<const IMediaFrame> displayFrame,
                           std::optional<uint64_t> mediaSourceUid, std::optional<std::string> name)
    : uid_(NextUid()),
      kind_(kind),
      props_node_(NamedMap(name)),
      media_source_uid_(mediaSourceUid.value_or(0)),
      props_(props),
      display_frame_(IsShowable(displayFrame) ? std::move(displayFrame) : nullptr) {}

// A missing frame or a missing format counts as not showable. DisplayFrameSet tests for null
// separately, because there null is a valid request to clear the picture.
bool OverlayBlock::IsShowable(const std::shared_ptr<const IMediaFrame>& frame) {
  const NvFormat* format = frame ? frame->FormatGet() : nullptr;
  return format && NvVideoFormat::IsValid(format->VideoConst());
}

std::any OverlayBlock::Query(uint64_t iid) {
  return Answer<IObject, IOverlayBlock, IOverlayBlockPrivate>(shared_from_this(), iid);
}

// The read-only form leaves out IOverlayBlockPrivate, so asking a const block for it gives an
// empty answer.
std::any OverlayBlock::QueryConst(uint64_t iid) const {
  return Answer<const IObject, const IOverlayBlock>(shared_from_this(), iid);
}

// Recursion climbs to the topmost parent first and the names are appended on the way back, so the
// path reads from the root down. ParentGet has released the lock before the parent is asked.
NvKeyPath OverlayBlock::NamePathGet() const {
  const auto parent = ParentGet();
  if (!parent) return NvKeyPath::FromText(NameGet());
  NvKeyPath path = parent->NamePathGet();
  path.push_back(NvKey::FromString(NameGet()));
  return path;
}

// Null means either that there is no parent or that the parent is already destroyed. The strong
// pointer keeps the group alive while the caller works with it outside the lock.
std::shared_ptr<IOverlayGroupPrivate> OverlayBlock::ParentGet() {
  std::shared_lock lock(lock_);
  return parent_.lock();
}

std::shared_ptr<const IOverlayGroup> OverlayBlock::ParentGet() const {
  std::shared_lock lock(lock_);
  return parent_.lock();
}

std::string OverlayBlock::NameGet() const {
  std::shared_lock lock(lock_);
  return props_node_->NameGet();
}

OverlayProps OverlayBlock::OverlayPropsGet() const {
  std::shared_lock lock(lock_);
  return props_;
}

// Zero is the stored form of "no source", so passing 0 and passing nothing to the setter end in
// the same state.
std::optional<uint64_t> OverlayBlock::MediaSourceUidGet() const {
  const uint64_t uid = media_source_uid_.load();
  return uid != 0 ? std::optional<uint64_t>(uid) : std::nullopt;
}

// A group qualifies even without a source, because its level scales the levels of its members in
// AudioLevelsGet.
bool OverlayBlock::HasAudioLevel() const { return media_source_uid_.load() != 0 || kind_ == BlockKind::kGroup; }

std::optional<AudioLevel> OverlayBlock::AudioLevelGet() const {
  if (!HasAudioLevel()) return std::nullopt;
  std::shared_lock lock(lock_);
  return audio_level_;
}

std::shared_ptr<const IMediaFrame> OverlayBlock::DisplayFrameGet() const {
  std::shared_lock lock(lock_);
  return display_frame_;
}

nvbase::NvResult<std::string> OverlayBlock::NameSet(const std::string& name) {
  // The parent reads every member's name, this one's too: ask it before taking the own lock.
  if (const auto parent = ParentGet(); parent && parent->BlockFindByPath(NvKeyPath::FromText(name)).first)
    return make_error_code(NvError::AlreadyExists);
  std::unique_lock lock(lock_);
  props_node_->NameSet(name, true);
  // The name is read back from the node, so the caller sees what the node holds and not an echo of
  // the argument.
  return props_node_->NameGet();
}

OverlayProps OverlayBlock::OverlayPropsSet(const OverlayProps& props) {
  std::unique_lock lock(lock_);
  props_ = props;
  return props_;
}

// The node object is patched or emptied but never replaced, so a pointer obtained earlier from
// PropsNode still refers to this block's properties.
const std::shared_ptr<INode>& OverlayBlock::PropsSet(const std::shared_ptr<const INode>& node) {
  if (node)
    NodePatch(props_node_, node);
  else
    props_node_->ValuesClear();
  return props_node_;
}

std::shared_ptr<INode> OverlayBlock::CustomPropsGet(bool create) {
  NvKeyPath path{NvKey("custom")};
  return NodeAtPathCreate(props_node_, path, create ? NodeKindOpt(1) : std::nullopt, false);
}

std::optional<uint64_t> OverlayBlock::MediaSourceUidSet(std::optional<uint64_t> uid) {
  std::unique_lock lock(lock_);
  const uint64_t previous = media_source_uid_.exchange(uid.value_or(0));
  const auto parent = parent_.lock();
  // OnBlockSourceChanged takes the group's lock, while BlockAdd calls ParentSet on a block with
  // the group's lock held. Keeping this lock across the call would reverse that order and could
  // deadlock.
  lock.unlock();
  // Zero means none on both sides: clearing source 5 passes 5 and 0, and the group drops 5 and
  // adds nothing.
  if (parent) parent->OnBlockSourceChanged(uid_, previous, uid.value_or(0));
  return previous != 0 ? std::optional<uint64_t>(previous) : std::nullopt;
}

// False means nothing was stored. A level stored earlier outlives the removal of the source and
// can be read again once a source is set.
bool OverlayBlock::AudioLevelSet(const AudioLevel& level) {
  if (!HasAudioLevel()) return false;
  std::unique_lock lock(lock_);
  audio_level_ = level;
  return true;
}

// A frame that cannot be shown is handed straight back and the current picture stays. Otherwise
// the former picture is returned, and null clears the picture.
std::shared_ptr<const IMediaFrame> OverlayBlock::DisplayFrameSet(std::shared_ptr<const IMediaFrame> frame) {
  if (frame && !IsShowable(frame)) return frame;
  std::unique_lock lock(lock_);
  return std::exchange(display_frame_, std::move(frame));
}

// The former parent is returned so that BlockAdd can take the block out of its old group; an
// expired one comes back as null.
std::shared_ptr<IOverlayGroupPrivate> OverlayBlock::ParentSet(std::weak_ptr<IOverlayGroupPrivate> parent) {
  std::unique_lock lock(lock_);
  return std::exchange(parent_, std::move(parent)).lock();
}

std::shared_ptr<IOverlayBlock> CreateOverlayBlock(const OverlayProps& props,
                                                  std::shared_ptr<const IMediaFrame> displayFrame,
                                                  std::optional<uint64_t> mediaSourceUid,
                                                  std::optional<std::string> name) {
  return std::make_shared<OverlayBlock>(BlockKind::kRegular, props, std::move(displayFrame), mediaSourceUid,
                                        std::move(name));
}

// ---- placement ----

namespace {

// The number of pixels that share one chroma sample on each axis. Edges must fall on multiples of
// these, or a chroma sample would be split between picture and background.
struct ChromaSteps {
  int32_t x = 1;
  int32_t y = 1;
};

// From the pixel format's descriptor (the target's, the source's when the target names none);
// 1 for a format FFmpeg does not know.
ChromaSteps ChromaStepsOf(const NvVideoFormat& target, const NvVideoFormat& source) {
  const std::string& name = target.pixel_format.empty() ? source.pixel_format : target.pixel_format;
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(av_get_pix_fmt(name.c_str()));
  if (!desc) return {};
  // The descriptor stores shifts: yuv420p has 1 and 1, giving steps of 2 by 2, while yuv422p has 1
  // and 0, giving 2 by 1.
  return {1 << desc->log2_chroma_w, 1 << desc->log2_chroma_h};
}

// With step 2, 5 becomes 6 and 6 stays 6.
int32_t RoundUpTo(int32_t v, int32_t step) { return v + step - 1 - (v + step - 1) % step; }
int32_t RoundDownTo(int32_t v, int32_t step) { return v - v % step; }

// Zero stands for an unknown aspect; callers test for a value above 0 before they multiply or
// divide by it.
double AspectOf(const nvutils::Rational& ratio) { return ratio.den != 0 ? double(ratio.num) / ratio.den : 0.0; }

struct Size {
  double width = 0;
  double height = 0;
};

// The target's size, or the region's rounded down to the chroma steps (a missing side from the
// target's display aspect).
Size ReferenceSize(const OverlayRect& rect, const NvVideoFormat& target, const PixelRect& region,
                   const ChromaSteps& steps) {
  // The anchor is a set of bits, so this flag can be combined with an edge.
  if ((static_cast<int32_t>(rect.anchor) & static_cast<int32_t>(Anchor::kIgnoreDestRegion)) || region.IsEmpty())
    return {double(target.width), double(target.height)};
  int32_t width = RoundDownTo(region.right - region.left, steps.x);
  int32_t height = RoundDownTo(region.bottom - region.top, steps.y);
  const double ratio = AspectOf(NvVideoFormat::DisplayAspect(&target));
  // A side can reach 0 through the rounding above: a width of 1 with step 2 becomes 0. With a
  // height of 90 and a 16:9 target it is then replaced by 160.
  if (width <= 0 && ratio > 0) width = RoundDownTo(static_cast<int32_t>(std::lround(height * ratio)), steps.x);
  if (height <= 0 && ratio > 0) height = RoundDownTo(static_cast<int32_t>(std::lround(width / ratio)), steps.y);
  return {double(width), double(height)};
}

// The picture's size from the rectangle's sizes, the other side from the source's aspect, else the
// source's own size, else the reference size.
Size PictureSize(const OverlayRect& r, const NvVideoFormat& source, const Size& reference) {
  double aspect = 0;
  if (source.width > 0 && source.height > 0) aspect = AspectOf(NvVideoFormat::DisplayAspect(&source));
  const bool hasWidth = r.width && *r.width > 0;
  const bool hasHeight = r.height && *r.height > 0;
  Size size{double(source.width), double(source.height)};
  // A single given side sets the other through the display aspect: a 16:9 source with only a width
  // of 640 gets a height of 360. If the aspect is unknown, the other side keeps the source's own
  // value.
  if (hasWidth)
    size.width = *r.width;
  else if (hasHeight && aspect > 0)
    size.width = *r.height * aspect;
  if (hasHeight)
    size.height = *r.height;
  else if (hasWidth && aspect > 0)
    size.height = *r.width / aspect;
  if (size.width <= 0) size.width = reference.width;
  if (size.height <= 0) size.height = reference.height;
  return size;
}

// The start and end on one axis: from the near edge, from the far edge, or centred.
std::pair<int32_t, int32_t> AxisPlace(int32_t anchor, int32_t nearBit, int32_t farBit, double offset, double size,
                                      double reference) {
  const auto round = [](double v) { return static_cast<int32_t>(std::lround(v)); };
  // The near bit wins if both are set, and neither means centred. For offset 10, size 100 and
  // reference 1000, the near edge gives 10 to 110, the far edge 890 to 990 and the centre 460 to
  // 560. Both ends are rounded from exact values, so a rounded start does not shift the end.
  if (anchor & nearBit) return {round(offset), round(offset + size)};
  if (anchor & farBit) return {round(reference - offset - size), round(reference - offset)};
  return {round((reference - size) * 0.5 + offset), round((reference + size) * 0.5 + offset)};
}

}  // namespace

// Fractions are scaled by the reference: x of 0.25 on a width of 1920 becomes 480. Missing sides
// stay missing, so that PictureSize can still derive them from the aspect.
OverlayRect OverlayRectToPixels(const OverlayRect& rect, double width, double height) {
  if (rect.units == Units::kPixels) return rect;
  OverlayRect pixels = rect;
  pixels.x *= width;
  pixels.y *= height;
  if (pixels.width) *pixels.width *= width;
  if (pixels.height) *pixels.height *= height;
  return pixels;
}

PixelRect OverlayPlacement(const NvVideoFormat& source, const OverlayRect& rect, const NvVideoFormat& target,
                           const PixelRect& region) {
  const ChromaSteps steps = ChromaStepsOf(target, source);
  const Size reference = ReferenceSize(rect, target, region, steps);
  const OverlayRect r = OverlayRectToPixels(rect, reference.width, reference.height);
  const Size size = PictureSize(r, source, reference);
  const auto anchor = static_cast<int32_t>(rect.anchor);
  const auto [left, right] = AxisPlace(anchor, static_cast<int32_t>(Anchor::kLeft),
                                       static_cast<int32_t>(Anchor::kRight), r.x, size.width, reference.width);
  const auto [top, bottom] = AxisPlace(anchor, static_cast<int32_t>(Anchor::kTop),
                                       static_cast<int32_t>(Anchor::kBottom), r.y, size.height, reference.height);
  PixelRect placed{left, top, right, bottom};
  // Here the edges were measured on the whole target, so the region's origin is subtracted: a left
  // edge of 300 with a region starting at 100 becomes 200.
  if (anchor & static_cast<int32_t>(Anchor::kIgnoreDestRegion)) {
    placed.left -= region.left;
    placed.right -= region.left;
    placed.top -= region.top;
    placed.bottom -= region.top;
  }
  // Starts round up and ends round down, so with positive coordinates the result stays inside the
  // computed rectangle. With step 2, 3 to 9 becomes 4 to 8, and 3 to 5 becomes the empty 4 to 4.
  return {RoundUpTo(placed.left, steps.x), RoundUpTo(placed.top, steps.y), RoundDownTo(placed.right, steps.x),
          RoundDownTo(placed.bottom, steps.y)};
}

// Margins count inward from each side: a right edge of 1800 in a picture 1920 wide leaves 120. An
// edge beyond the picture's right or bottom gives 0.
CropMargins CropMarginsFromRect(const PixelRect& rect, const NvVideoFormat& picture) {
  return {rect.left, rect.top, std::max(0, picture.width - rect.right), std::max(0, picture.height - rect.bottom)};
}

// With the picture as target and an empty region, fractions in src_rect refer to the picture
// itself.
CropMargins SourceCropMargins(const NvVideoFormat& picture, const OverlayProps& props) {
  return CropMarginsFromRect(OverlayPlacement(picture, props.src_rect, picture, {}), picture);
}

// The covered area serves as the factor, and a missing side is taken as equal to the given one: a
// width of 0.5 alone gives 0.25. Sides above 1 are capped, so an oversized block is not amplified.
double AudioSizeFactor(const OverlayRect& rect) {
  const auto side = [](double v) { return std::min(1.0, v); };
  if (rect.width && rect.height) return side(*rect.width) * side(*rect.height);
  if (rect.width) return side(*rect.width) * side(*rect.width);
  if (rect.height) return side(*rect.height) * side(*rect.height);
  return 1.0;
}

double BlockAudioWeight(const IOverlayBlock& block) {
  const auto level = block.AudioLevelGet();
  // The negated comparison turns away NaN as well as zero and negative levels.
  if (!level || !(level->base_level > 0)) return 0.0;
  switch (level->gain_mode) {
    case GainMode::kMuted:
      return 0.0;
    case GainMode::kFixed:
      return level->base_level;
    case GainMode::kAuto:
      // A base level of 0.8 on a block half as wide and half as high as its reference gives 0.8 *
      // 0.25 = 0.2; kFixed would keep 0.8.
      return level->base_level * AudioSizeFactor(block.OverlayPropsGet().dst_rect);
  }
  return 0.0;
}

}  // namespace nvkit::impl
