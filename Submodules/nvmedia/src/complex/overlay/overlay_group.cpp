/*
 * Keeps an ordered list of member blocks, some of which may be groups, and a map from each media
 * source to the direct members that use it. Adding or removing a member, or switching its source,
 * updates the map under the group's lock. The net change then goes, with the lock released, to the
 * observer and up to the parent. Searches, audio mixing, stamping and frame updates copy what they
 * need under the lock and enter child groups after releasing it. Rendering walks the same tree in
 * list order.
 */
#include "src/complex/overlay/overlay_group.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "nvkit/base/NvError.h"
#include "nvkit/node/NodePath.h"

namespace nvkit::impl {


// The name, rectangle, picture and source go to an inner OverlayBlock of kind kGroup; its parent
// link is the one Report_ follows.
OverlayGroup::OverlayGroup(const OverlayProps& props, std::shared_ptr<const IMediaFrame> displayFrame,
                           std::optional<uint64_t> mediaSourceUid, std::optional<std::string> name)
    : own_block_(std::make_shared<OverlayBlock>(BlockKind::kGroup, props, std::move(displayFrame), mediaSourceUid,
                                                std::move(name))) {}

std::any OverlayGroup::Query(uint64_t iid) {
  return OverlayBlock::Answer<IObject, IOverlayBlock, IOverlayBlockPrivate, IOverlayGroup, IOverlayGroupPrivate>(
      shared_from_this(), iid);
}

std::any OverlayGroup::QueryConst(uint64_t iid) const {
  return OverlayBlock::Answer<const IObject, const IOverlayBlock, const IOverlayGroup>(shared_from_this(), iid);
}

// The caller must hold lock_. An absent filter matches every member, and a source filter of 0
// matches members without a source. List order is kept.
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

// The caller must hold lock_, and the index is good only until the list changes or the lock is
// released.
std::optional<size_t> OverlayGroup::IndexOf_(uint64_t uid) const {
  const auto found =
      std::find_if(blocks_.begin(), blocks_.end(), [uid](const auto& block) { return block->UidGet() == uid; });
  return found != blocks_.end() ? std::optional<size_t>(found - blocks_.begin()) : std::nullopt;
}

// The list must not be empty, or size() - 1 would wrap around; both callers have just found a
// member in it. The target is the final index, counted after the removal: moving A to 2 in A, B, C
// gives B, C, A.
size_t OverlayGroup::MoveTo_(size_t index, uint64_t target) {
  const size_t place = std::min<uint64_t>(target, blocks_.size() - 1);
  if (place == index) return place;
  auto member = std::move(blocks_[index]);
  blocks_.erase(blocks_.begin() + static_cast<ptrdiff_t>(index));
  blocks_.insert(blocks_.begin() + static_cast<ptrdiff_t>(place), std::move(member));
  return place;
}

// Direct members are searched before nested ones. The second half of the answer is the group that
// directly holds the block, which need not be this one.
IOverlayGroup::Found OverlayGroup::BlockFindByUid(uint64_t uid, bool recursive) {
  std::shared_lock lock(lock_);
  if (const auto index = IndexOf_(uid))
    return {blocks_[*index], std::static_pointer_cast<IOverlayGroup>(shared_from_this())};
  if (!recursive) return {};
  // The child groups are copied so that the lock can be dropped before descending. The copies keep
  // them alive even if another thread removes them meanwhile.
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

// Each call resolves the first key, by index or by name, and passes the rest on. For the keys
// "news" and "logo", "news" must be a group here and is then asked for "logo". With equal names
// the first in the list wins.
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
  // A key in the middle of the path that names a regular block ends the search with an empty
  // answer.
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

// Only the first member to use a source makes it new: if one member already has 7, a second just
// joins the set and nothing is added to the change.
void OverlayGroup::SourceAdd_(uint64_t source, uint64_t memberUid, Change& change) {
  if (source == 0) return;
  auto [entry, inserted] = sources_.try_emplace(source);
  entry->second.insert(memberUid);
  if (inserted) change.added.insert(source);
}

// The counterpart of SourceAdd_: a source counts as removed once its last direct member is gone.
// With two members on 7, taking one away reports nothing.
void OverlayGroup::SourceRemove_(uint64_t source, uint64_t memberUid, Change& change) {
  const auto entry = sources_.find(source);
  if (source == 0 || entry == sources_.end()) return;
  entry->second.erase(memberUid);
  if (!entry->second.empty()) return;
  sources_.erase(entry);
  change.removed.insert(source);
}

// The caller passes its held lock, which is released here before anyone is called, so guarded
// members must not be touched after this returns.
void OverlayGroup::Report_(Lock& lock, Change change) {
  const auto parent = own_block_->ParentGet();
  const auto observer = observer_.lock();
  if (!parent && !observer) return;
  const Sources current = SourceKeys_();
  // A source still used by a direct member is not gone, and one that was there before is not new.
  // If a child group with 5 and 8 leaves while a direct member uses 5, only 8 is reported.
  std::erase_if(change.removed, [&current](uint64_t s) { return current.count(s) != 0; });
  std::erase_if(change.added, [&change](uint64_t s) { return change.before.count(s) != 0; });
  if (change.removed.empty() && change.added.empty()) return;
  // OnGroupSourcesChanged locks the parent, and a parent in BlockAdd locks its children through
  // MediaSourcesGet. Holding this lock across the call would set the two orders against each
  // other.
  lock.unlock();
  if (observer) observer->OnSourcesChanged(current, change.removed, change.added);
  if (parent) parent->OnGroupSourcesChanged(change.removed, change.added);
}

IOverlayGroup::Sources OverlayGroup::MediaSourcesGet(bool recursive) {
  Lock lock(lock_);
  Sources sources = SourceKeys_();
  if (!recursive) return sources;
  const Blocks groups = Filtered<Blocks>(BlockKind::kGroup, std::nullopt);
  // sources_ covers direct members alone, so nested sources are collected by recursion, without
  // this lock. The merge leaves each source once.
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
    // A source of a direct member keeps its entry even at level 0, so callers can tell silent from
    // absent.
    levels[source] = sum * (factor > 0 ? factor : 0.0);
  }
  if (!recursive) return levels;
  const Blocks groups = Filtered<Blocks>(BlockKind::kGroup, std::nullopt);
  lock.unlock();
  for (const auto& block : groups) {
    // Weights multiply on the way down: a group at 0.5 holding a member at 0.8 contributes 0.4.
    const double weight = BlockAudioWeight(*block) * factor;
    const auto group = QueryPtr<IOverlayGroup>(block);
    // A silent group is skipped whole, so sources found only inside it get no entry at all.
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
  // The climb through the parents happens before lock_ is taken.
  if (!face || IsSelfOrAncestor(block->UidGet())) return make_error_code(NvError::InvalidArgument);
  Lock lock(lock_);
  // An existing member is only reordered, or left in place when no position is given. Its sources
  // do not change, so nothing is reported.
  if (const auto index = IndexOf_(block->UidGet())) {
    if (!position) return *index;
    return MoveTo_(*index, *position);
  }
  const std::weak_ptr<IOverlayGroupPrivate> self = std::static_pointer_cast<IOverlayGroupPrivate>(shared_from_this());
  if (const auto previous = face->ParentSet(self)) {
    // The former group may be a child of this one, and its removal report would then come back
    // here and need this lock.
    lock.unlock();
    previous->BlockRemove(block->UidGet());
    // The former group's removal cleared the parent link: it points here again.
    face->ParentSet(self);
    lock.lock();
  }
  // Worked out after locking again, because the list may have changed in between. A missing
  // position or one past the end appends.
  const size_t index = std::min<size_t>(position.value_or(blocks_.size()), blocks_.size());
  blocks_.insert(blocks_.begin() + static_cast<ptrdiff_t>(index), block);
  // The earlier sources must be captured before SourceAdd_ runs, or Report_ would take the new
  // source for an old one and drop it.
  Change change{SourceKeys_(), {}, {}};
  SourceAdd_(block->MediaSourceUidGet().value_or(0), block->UidGet(), change);
  // Sources inside an added group are not entered in sources_; they only join the report, where
  // those already known here are filtered out.
  if (const auto group = QueryPtr<IOverlayGroup>(block)) change.added.merge(group->MediaSourcesGet(true));
  Report_(lock, std::move(change));
  return index;
}

nvbase::NvResult<std::shared_ptr<IOverlayBlock>> OverlayGroup::BlockRemove(uint64_t uid) {
  Lock lock(lock_);
  const auto index = IndexOf_(uid);
  if (!index) return make_error_code(NvError::NotFound);
  // Moved out first, so the block survives the erase and can be returned to the caller.
  std::shared_ptr<IOverlayBlock> member = std::move(blocks_[*index]);
  blocks_.erase(blocks_.begin() + static_cast<ptrdiff_t>(*index));
  // Cleared before the report, so later source changes of the removed block no longer come to this
  // group.
  if (const auto face = QueryPtr<IOverlayBlockPrivate>(member)) face->ParentSet({});
  Change change{SourceKeys_(), {}, {}};
  SourceRemove_(member->MediaSourceUidGet().value_or(0), uid, change);
  if (const auto group = QueryPtr<IOverlayGroup>(member)) change.removed.merge(group->MediaSourcesGet(true));
  Report_(lock, std::move(change));
  return member;
}

// A position of -1 becomes 2^64 - 1, which MoveTo_ limits to the last index, so in a group of four
// the block ends at 3.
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
  // A moved-from container is only promised to be valid, not empty, hence the explicit clear.
  blocks_.clear();
  const Sources removed = SourceKeys_();
  sources_.clear();
  // The observer is fetched under the lock and called after it is released, so it may call back
  // into the group.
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

// A block without an options node counts as enabled.
bool MarkedDisabled(const std::shared_ptr<const INode>& options) {
  return options && options->ValueGetConst(NvKey("disabled")).value.ToBool(false);
}

}  // namespace

// The count includes groups as well as their members: one child group with two blocks gives 3.
// Each level passes on only the options child of that member's name, so the options tree mirrors
// the names in the group tree.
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
  // A disabled member keeps its current picture but is still counted, as the count is of blocks
  // that match the source.
  for (const auto& member : BlocksGet(std::nullopt, mediaSourceUid)) {
    if (!MarkedDisabled(OptionsFor(options, *member))) member->DisplayFrameSet(frame);
    ++count;
  }
  // The second pass enters every child group, whatever its own source, because blocks inside may
  // use this one.
  for (const auto& member : BlocksGet(BlockKind::kGroup, std::nullopt))
    if (const auto group = QueryPtr<IOverlayGroup>(member))
      count += group->FrameUpdate(mediaSourceUid, frame, OptionsFor(options, *member));
  return count;
}

void OverlayGroup::OnBlockSourceChanged(uint64_t memberUid, uint64_t previousSource, uint64_t newSource) {
  Lock lock(lock_);
  // Both steps share one change, so a switch from 5 to 7 arrives as a single report. If old and
  // new are the same, the source lands in both sets and Report_ cancels it in each.
  Change change{SourceKeys_(), {}, {}};
  SourceRemove_(previousSource, memberUid, change);
  SourceAdd_(newSource, memberUid, change);
  Report_(lock, std::move(change));
}

// The child's sources are not stored here. The sets are only filtered against this group's direct
// sources, and what remains travels further up.
void OverlayGroup::OnGroupSourcesChanged(const Sources& removed, const Sources& added) {
  Lock lock(lock_);
  Report_(lock, Change{SourceKeys_(), removed, added});
}

// The observer is held weakly, so its owner must keep it alive; once it expires, reports go to the
// parent alone.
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

// A uid that belongs to a regular block gives null, since such a block does not answer for
// IOverlayGroup.
std::shared_ptr<IOverlayGroup> GroupFindByUid(const std::shared_ptr<IOverlayGroup>& group, uint64_t uid,
                                              bool recursive) {
  return group ? QueryPtr<IOverlayGroup>(group->BlockFindByUid(uid, recursive).first) : nullptr;
}

// Direct child groups only, in list order; deeper ones are not collected.
std::vector<std::shared_ptr<IOverlayGroup>> GroupsGet(const std::shared_ptr<IOverlayGroup>& group) {
  std::vector<std::shared_ptr<IOverlayGroup>> groups;
  if (!group) return groups;
  for (const auto& member : group->BlocksGet(BlockKind::kGroup, std::nullopt))
    if (auto inner = QueryPtr<IOverlayGroup>(member)) groups.push_back(std::move(inner));
  return groups;
}

namespace {

// A block with a picture goes to the renderer; its members stay in the same region.
nvbase::NvResult<uint64_t> PutPicture(IOverlayRenderer& renderer, const IOverlayBlock& block,
                                      const std::shared_ptr<const IMediaFrame>& frame, const PixelRect& region) {
  const NvFormat* format = frame->FormatGet();
  const NvVideoFormat* video = format ? format->VideoConst() : nullptr;
  if (!video) return make_error_code(NvError::WrongMediatype);
  const OverlayProps props = block.OverlayPropsGet();
  // The source crop is turned into pixels here, while the destination rectangle is passed in its
  // own units along with the region.
  renderer.OverlayPut({frame, SourceCropMargins(*video, props), props.dst_rect, props.alpha_blending, block.UidGet()},
                      region);
  return 1;
}

}  // namespace

// Returns how many pictures were handed to the renderer in this subtree. A block with a picture is
// put before its members, and members follow in list order.
nvbase::NvResult<uint64_t> RenderGroupTree(IOverlayRenderer* renderer, const std::shared_ptr<IOverlayBlock>& block,
                                           const PixelRect& region) {
  if (!renderer || !block) return make_error_code(NvError::NullPointer);
  const std::optional<NvFormat> target = renderer->GetTargetFormat();
  if (!target || !target->VideoConst()) return make_error_code(NvError::NotReady);
  const auto group = QueryPtr<IOverlayGroup>(block);
  uint64_t count = 0;
  PixelRect inner = region;
  // Three cases: a picture is drawn and members keep the same region; a regular block without one
  // is an error; a group without one turns its own rectangle into the region for its members.
  if (const auto frame = block->DisplayFrameGet()) {
    const auto put = PutPicture(*renderer, *block, frame, region);
    if (!put) return put.Error();
    count = put.Value();
  } else if (!group) {
    return make_error_code(NvError::NotReady);
  } else {
    // A group's sizes never come from a picture: a missing one is the whole reference.
    inner = OverlayPlacement(NvVideoFormat(), block->OverlayPropsGet().dst_rect, *target->VideoConst(), region);
    // Rounding can leave nothing of a small group, and its members are then not visited.
    if (inner.IsEmpty()) return make_error_code(NvError::IsEmpty);
  }
  if (!group) return count;
  for (const auto& member : group->BlocksGet(std::nullopt, std::nullopt)) {
    // A failing member is left out and its siblings go on: a group with a picture and three
    // members, one of them without a picture, gives 3. Only an error of the block passed in by the
    // caller is returned.
    const auto drawn = RenderGroupTree(renderer, member, inner);
    if (drawn) count += drawn.Value();
  }
  return count;
}

}  // namespace nvkit::impl
