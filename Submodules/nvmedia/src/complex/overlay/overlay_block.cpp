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

// The object as the first of the faces whose id is asked; empty when none is.
template <class... Faces, class Self>
std::any Answer(const std::shared_ptr<Self>& self, uint64_t iid) {
  std::any answer;
  ((iid == InterfaceId<Faces> ? (answer = std::shared_ptr<Faces>(self), true) : false) || ...);
  return answer;
}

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

bool OverlayBlock::IsShowable(const std::shared_ptr<const IMediaFrame>& frame) {
  const NvFormat* format = frame ? frame->FormatGet() : nullptr;
  return format && NvVideoFormat::IsValid(format->VideoConst());
}

std::any OverlayBlock::Query(uint64_t iid) {
  return Answer<IObject, IOverlayBlock, IOverlayBlockPrivate>(shared_from_this(), iid);
}

std::any OverlayBlock::QueryConst(uint64_t iid) const {
  return Answer<const IObject, const IOverlayBlock>(shared_from_this(), iid);
}

NvKeyPath OverlayBlock::NamePathGet() const {
  const auto parent = ParentGet();
  if (!parent) return NvKeyPath::FromText(NameGet());
  NvKeyPath path = parent->NamePathGet();
  path.push_back(NvKey::FromString(NameGet()));
  return path;
}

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

std::optional<uint64_t> OverlayBlock::MediaSourceUidGet() const {
  const uint64_t uid = media_source_uid_.load();
  return uid != 0 ? std::optional<uint64_t>(uid) : std::nullopt;
}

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
  return props_node_->NameGet();
}

OverlayProps OverlayBlock::OverlayPropsSet(const OverlayProps& props) {
  std::unique_lock lock(lock_);
  props_ = props;
  return props_;
}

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
  lock.unlock();
  if (parent) parent->OnBlockSourceChanged(uid_, previous, uid.value_or(0));
  return previous != 0 ? std::optional<uint64_t>(previous) : std::nullopt;
}

bool OverlayBlock::AudioLevelSet(const AudioLevel& level) {
  if (!HasAudioLevel()) return false;
  std::unique_lock lock(lock_);
  audio_level_ = level;
  return true;
}

std::shared_ptr<const IMediaFrame> OverlayBlock::DisplayFrameSet(std::shared_ptr<const IMediaFrame> frame) {
  if (frame && !IsShowable(frame)) return frame;
  std::unique_lock lock(lock_);
  return std::exchange(display_frame_, std::move(frame));
}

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

// ---- group ----

OverlayGroup::OverlayGroup(const OverlayProps& props, std::shared_ptr<const IMediaFrame> displayFrame,
                           std::optional<uint64_t> mediaSourceUid, std::optional<std::string> name)
    : own_block_(std::make_shared<OverlayBlock>(BlockKind::kGroup, props, std::move(displayFrame), mediaSourceUid,
                                                std::move(name))) {}

std::any OverlayGroup::Query(uint64_t iid) {
  return Answer<IObject, IOverlayBlock, IOverlayBlockPrivate, IOverlayGroup, IOverlayGroupPrivate>(shared_from_this(),
                                                                                                   iid);
}

std::any OverlayGroup::QueryConst(uint64_t iid) const {
  return Answer<const IObject, const IOverlayBlock, const IOverlayGroup>(shared_from_this(), iid);
}

template <class List>
List OverlayGroup::Filtered(std::optional<BlockKind> kind, std::optional<uint64_t> mediaSourceUid) const {
  List found;
  for (const auto& block : blocks_) {
    if (kind && block->KindGet() != *kind) continue;
    if (mediaSourceUid && block->MediaSourceUidGet().value_or(0) != *mediaSourceUid) continue;
    found.push_back(block);
  }
  return found;
}

IOverlayGroup::Blocks OverlayGroup::BlocksGet(std::optional<BlockKind> kind, std::optional<uint64_t> mediaSourceUid) {
  std::shared_lock lock(lock_);
  return Filtered<Blocks>(kind, mediaSourceUid);
}

IOverlayGroup::ConstBlocks OverlayGroup::BlocksGet(std::optional<BlockKind> kind,
                                                   std::optional<uint64_t> mediaSourceUid) const {
  std::shared_lock lock(lock_);
  return Filtered<ConstBlocks>(kind, mediaSourceUid);
}

std::optional<size_t> OverlayGroup::IndexOf_(uint64_t uid) const {
  const auto found =
      std::find_if(blocks_.begin(), blocks_.end(), [uid](const auto& block) { return block->UidGet() == uid; });
  return found != blocks_.end() ? std::optional<size_t>(found - blocks_.begin()) : std::nullopt;
}

size_t OverlayGroup::MoveTo_(size_t index, uint64_t target) {
  const size_t place = std::min<uint64_t>(target, blocks_.size() - 1);
  if (place == index) return place;
  auto member = std::move(blocks_[index]);
  blocks_.erase(blocks_.begin() + static_cast<ptrdiff_t>(index));
  blocks_.insert(blocks_.begin() + static_cast<ptrdiff_t>(place), std::move(member));
  return place;
}

IOverlayGroup::Found OverlayGroup::BlockFindByUid(uint64_t uid, bool recursive) {
  std::shared_lock lock(lock_);
  if (const auto index = IndexOf_(uid))
    return {blocks_[*index], std::static_pointer_cast<IOverlayGroup>(shared_from_this())};
  if (!recursive) return {};
  const Blocks groups = Filtered<Blocks>(BlockKind::kGroup, std::nullopt);
  lock.unlock();
  for (const auto& block : groups)
    if (const auto group = QueryPtr<IOverlayGroup>(block))
      if (auto found = group->BlockFindByUid(uid, true); found.first) return found;
  return {};
}

// The lookups only read: the const forms answer the same members as read-only references.
IOverlayGroup::ConstFound OverlayGroup::BlockFindByUid(uint64_t uid, bool recursive) const {
  return const_cast<OverlayGroup*>(this)->BlockFindByUid(uid, recursive);
}

IOverlayGroup::Found OverlayGroup::BlockFindByPath(const NvKeyPath& path) {
  if (path.empty()) return {};
  std::shared_lock lock(lock_);
  std::shared_ptr<IOverlayBlock> member;
  const NvKey& key = path.front();
  if (const auto index = key.Index()) {
    if (*index < blocks_.size()) member = blocks_[*index];
  } else if (const auto name = key.Name()) {
    const auto found = std::find_if(blocks_.begin(), blocks_.end(),
                                    [&name](const auto& block) { return block->NameGet() == *name; });
    if (found != blocks_.end()) member = *found;
  }
  lock.unlock();
  if (!member) return {};
  if (path.size() == 1) return {member, std::static_pointer_cast<IOverlayGroup>(shared_from_this())};
  const auto group = QueryPtr<IOverlayGroup>(member);
  if (!group) return {};
  NvKeyPath rest = path;
  rest.pop_front();
  return group->BlockFindByPath(rest);
}

IOverlayGroup::ConstFound OverlayGroup::BlockFindByPath(const NvKeyPath& path) const {
  return const_cast<OverlayGroup*>(this)->BlockFindByPath(path);
}

IOverlayGroup::Sources OverlayGroup::SourceKeys_() const {
  Sources keys;
  for (const auto& entry : sources_) keys.insert(entry.first);
  return keys;
}

void OverlayGroup::SourceAdd_(uint64_t source, uint64_t memberUid, Change& change) {
  if (source == 0) return;
  auto [entry, inserted] = sources_.try_emplace(source);
  entry->second.insert(memberUid);
  if (inserted) change.added.insert(source);
}

void OverlayGroup::SourceRemove_(uint64_t source, uint64_t memberUid, Change& change) {
  const auto entry = sources_.find(source);
  if (source == 0 || entry == sources_.end()) return;
  entry->second.erase(memberUid);
  if (!entry->second.empty()) return;
  sources_.erase(entry);
  change.removed.insert(source);
}

void OverlayGroup::Report_(Lock& lock, Change change) {
  const auto parent = own_block_->ParentGet();
  const auto observer = observer_.lock();
  if (!parent && !observer) return;
  const Sources current = SourceKeys_();
  std::erase_if(change.removed, [&current](uint64_t s) { return current.count(s) != 0; });
  std::erase_if(change.added, [&change](uint64_t s) { return change.before.count(s) != 0; });
  if (change.removed.empty() && change.added.empty()) return;
  lock.unlock();
  if (observer) observer->OnSourcesChanged(current, change.removed, change.added);
  if (parent) parent->OnGroupSourcesChanged(change.removed, change.added);
}

IOverlayGroup::Sources OverlayGroup::MediaSourcesGet(bool recursive) {
  Lock lock(lock_);
  Sources sources = SourceKeys_();
  if (!recursive) return sources;
  const Blocks groups = Filtered<Blocks>(BlockKind::kGroup, std::nullopt);
  lock.unlock();
  for (const auto& block : groups)
    if (const auto group = QueryPtr<IOverlayGroup>(block)) sources.merge(group->MediaSourcesGet(true));
  return sources;
}

std::map<uint64_t, double> OverlayGroup::AudioLevelsGet(bool recursive, double factor) {
  Lock lock(lock_);
  std::map<uint64_t, double> levels;
  for (const auto& [source, members] : sources_) {
    double sum = 0;
    if (factor > 0)
      for (const uint64_t uid : members)
        if (const auto index = IndexOf_(uid)) sum += BlockAudioWeight(*blocks_[*index]);
    levels[source] = sum * (factor > 0 ? factor : 0.0);
  }
  if (!recursive) return levels;
  const Blocks groups = Filtered<Blocks>(BlockKind::kGroup, std::nullopt);
  lock.unlock();
  for (const auto& block : groups) {
    const double weight = BlockAudioWeight(*block) * factor;
    const auto group = QueryPtr<IOverlayGroup>(block);
    if (!(weight > 0) || !group) continue;
    for (const auto& [source, level] : group->AudioLevelsGet(true, weight)) levels[source] += level;
  }
  return levels;
}

// The uid is this group's or one of its ancestors': adding that block would make a cycle.
bool OverlayGroup::IsSelfOrAncestor(uint64_t uid) {
  for (std::shared_ptr<IOverlayGroupPrivate> group = shared_from_this(); group; group = group->ParentGet())
    if (group->UidGet() == uid) return true;
  return false;
}

nvbase::NvResult<uint64_t> OverlayGroup::BlockAdd(const std::shared_ptr<IOverlayBlock>& block,
                                                  std::optional<uint64_t> position) {
  if (!block) return make_error_code(NvError::NullPointer);
  const auto face = QueryPtr<IOverlayBlockPrivate>(block);
  if (!face || IsSelfOrAncestor(block->UidGet())) return make_error_code(NvError::InvalidArgument);
  Lock lock(lock_);
  if (const auto index = IndexOf_(block->UidGet())) {
    if (!position) return *index;
    return MoveTo_(*index, *position);
  }
  const std::weak_ptr<IOverlayGroupPrivate> self = std::static_pointer_cast<IOverlayGroupPrivate>(shared_from_this());
  if (const auto previous = face->ParentSet(self)) {
    lock.unlock();
    previous->BlockRemove(block->UidGet());
    // The former group's removal cleared the parent link: it points here again.
    face->ParentSet(self);
    lock.lock();
  }
  const size_t index = std::min<size_t>(position.value_or(blocks_.size()), blocks_.size());
  blocks_.insert(blocks_.begin() + static_cast<ptrdiff_t>(index), block);
  Change change{SourceKeys_(), {}, {}};
  SourceAdd_(block->MediaSourceUidGet().value_or(0), block->UidGet(), change);
  if (const auto group = QueryPtr<IOverlayGroup>(block)) change.added.merge(group->MediaSourcesGet(true));
  Report_(lock, std::move(change));
  return index;
}

nvbase::NvResult<std::shared_ptr<IOverlayBlock>> OverlayGroup::BlockRemove(uint64_t uid) {
  Lock lock(lock_);
  const auto index = IndexOf_(uid);
  if (!index) return make_error_code(NvError::NotFound);
  std::shared_ptr<IOverlayBlock> member = std::move(blocks_[*index]);
  blocks_.erase(blocks_.begin() + static_cast<ptrdiff_t>(*index));
  if (const auto face = QueryPtr<IOverlayBlockPrivate>(member)) face->ParentSet({});
  Change change{SourceKeys_(), {}, {}};
  SourceRemove_(member->MediaSourceUidGet().value_or(0), uid, change);
  if (const auto group = QueryPtr<IOverlayGroup>(member)) change.removed.merge(group->MediaSourcesGet(true));
  Report_(lock, std::move(change));
  return member;
}

nvbase::NvResult<uint64_t> OverlayGroup::BlockMove(uint64_t uid, int32_t position) {
  Lock lock(lock_);
  const auto index = IndexOf_(uid);
  if (!index) return make_error_code(NvError::NotFound);
  // Widened with its sign and read unsigned: a negative position is the last place.
  return MoveTo_(*index, static_cast<uint64_t>(static_cast<int64_t>(position)));
}

IOverlayGroup::Blocks OverlayGroup::BlocksTakeAll() {
  Lock lock(lock_);
  Blocks members = std::move(blocks_);
  blocks_.clear();
  const Sources removed = SourceKeys_();
  sources_.clear();
  const auto observer = observer_.lock();
  lock.unlock();
  if (observer) observer->OnSourcesChanged({}, removed, {});
  return members;
}

namespace {

// The options node's child named like the block; empty when there is none.
std::shared_ptr<const INode> OptionsFor(const std::shared_ptr<const INode>& options, const IOverlayBlock& block) {
  if (!options) return {};
  const std::string name = block.NameGet();
  NvKeyPath path{NvKey(std::string_view(name))};
  return NodeAtPath(options, path);
}

bool MarkedDisabled(const std::shared_ptr<const INode>& options) {
  return options && options->ValueGetConst(NvKey("disabled")).value.ToBool(false);
}

}  // namespace

uint64_t OverlayGroup::StampSetAll(int64_t stamp, std::optional<nvutils::Rational> frameRate,
                                   const std::shared_ptr<const INode>& options) {
  uint64_t count = 0;
  for (const auto& member : BlocksGet(std::nullopt, std::nullopt)) {
    const auto child = OptionsFor(options, *member);
    member->StampSet(stamp, frameRate, child);
    ++count;
    if (const auto group = QueryPtr<IOverlayGroup>(member)) count += group->StampSetAll(stamp, frameRate, child);
  }
  return count;
}

uint64_t OverlayGroup::FrameUpdate(uint64_t mediaSourceUid, const std::shared_ptr<const IMediaFrame>& frame,
                                   const std::shared_ptr<const INode>& options) {
  uint64_t count = 0;
  for (const auto& member : BlocksGet(std::nullopt, mediaSourceUid)) {
    if (!MarkedDisabled(OptionsFor(options, *member))) member->DisplayFrameSet(frame);
    ++count;
  }
  for (const auto& member : BlocksGet(BlockKind::kGroup, std::nullopt))
    if (const auto group = QueryPtr<IOverlayGroup>(member))
      count += group->FrameUpdate(mediaSourceUid, frame, OptionsFor(options, *member));
  return count;
}

void OverlayGroup::OnBlockSourceChanged(uint64_t memberUid, uint64_t previousSource, uint64_t newSource) {
  Lock lock(lock_);
  Change change{SourceKeys_(), {}, {}};
  SourceRemove_(previousSource, memberUid, change);
  SourceAdd_(newSource, memberUid, change);
  Report_(lock, std::move(change));
}

void OverlayGroup::OnGroupSourcesChanged(const Sources& removed, const Sources& added) {
  Lock lock(lock_);
  Report_(lock, Change{SourceKeys_(), removed, added});
}

std::shared_ptr<IOverlayGroupPrivate::IObserver> OverlayGroup::ObserverSet(std::weak_ptr<IObserver> observer) {
  Lock lock(lock_);
  return std::exchange(observer_, std::move(observer)).lock();
}

std::shared_ptr<IOverlayGroupPrivate::IObserver> OverlayGroup::ObserverGet() {
  std::shared_lock lock(lock_);
  return observer_.lock();
}

std::shared_ptr<IOverlayGroupPrivate> CreateOverlayGroup(const OverlayProps& props,
                                                         std::shared_ptr<const IMediaFrame> displayFrame,
                                                         std::optional<uint64_t> mediaSourceUid,
                                                         std::optional<std::string> name) {
  return std::make_shared<OverlayGroup>(props, std::move(displayFrame), mediaSourceUid, std::move(name));
}

// ---- placement ----

namespace {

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
  return {1 << desc->log2_chroma_w, 1 << desc->log2_chroma_h};
}

int32_t RoundUpTo(int32_t v, int32_t step) { return v + step - 1 - (v + step - 1) % step; }
int32_t RoundDownTo(int32_t v, int32_t step) { return v - v % step; }

double AspectOf(const nvutils::Rational& ratio) { return ratio.den != 0 ? double(ratio.num) / ratio.den : 0.0; }

struct Size {
  double width = 0;
  double height = 0;
};

// The target's size, or the region's rounded down to the chroma steps (a missing side from the
// target's display aspect).
Size ReferenceSize(const OverlayRect& rect, const NvVideoFormat& target, const PixelRect& region,
                   const ChromaSteps& steps) {
  if ((static_cast<int32_t>(rect.anchor) & static_cast<int32_t>(Anchor::kIgnoreDestRegion)) || region.IsEmpty())
    return {double(target.width), double(target.height)};
  int32_t width = RoundDownTo(region.right - region.left, steps.x);
  int32_t height = RoundDownTo(region.bottom - region.top, steps.y);
  const double ratio = AspectOf(NvVideoFormat::DisplayAspect(&target));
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
  if (anchor & nearBit) return {round(offset), round(offset + size)};
  if (anchor & farBit) return {round(reference - offset - size), round(reference - offset)};
  return {round((reference - size) * 0.5 + offset), round((reference + size) * 0.5 + offset)};
}

}  // namespace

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
  if (anchor & static_cast<int32_t>(Anchor::kIgnoreDestRegion)) {
    placed.left -= region.left;
    placed.right -= region.left;
    placed.top -= region.top;
    placed.bottom -= region.top;
  }
  return {RoundUpTo(placed.left, steps.x), RoundUpTo(placed.top, steps.y), RoundDownTo(placed.right, steps.x),
          RoundDownTo(placed.bottom, steps.y)};
}

CropMargins CropMarginsFromRect(const PixelRect& rect, const NvVideoFormat& picture) {
  return {rect.left, rect.top, std::max(0, picture.width - rect.right), std::max(0, picture.height - rect.bottom)};
}

CropMargins SourceCropMargins(const NvVideoFormat& picture, const OverlayProps& props) {
  return CropMarginsFromRect(OverlayPlacement(picture, props.src_rect, picture, {}), picture);
}

double AudioSizeFactor(const OverlayRect& rect) {
  const auto side = [](double v) { return std::min(1.0, v); };
  if (rect.width && rect.height) return side(*rect.width) * side(*rect.height);
  if (rect.width) return side(*rect.width) * side(*rect.width);
  if (rect.height) return side(*rect.height) * side(*rect.height);
  return 1.0;
}

double BlockAudioWeight(const IOverlayBlock& block) {
  const auto level = block.AudioLevelGet();
  if (!level || !(level->base_level > 0)) return 0.0;
  switch (level->gain_mode) {
    case GainMode::kMuted:
      return 0.0;
    case GainMode::kFixed:
      return level->base_level;
    case GainMode::kAuto:
      return level->base_level * AudioSizeFactor(block.OverlayPropsGet().dst_rect);
  }
  return 0.0;
}

}  // namespace nvkit::impl
