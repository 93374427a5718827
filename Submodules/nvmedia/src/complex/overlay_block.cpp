/*
 * Keeps the parent links, member lists and media source bookkeeping of overlay blocks and groups.
 * A group leaves its block-side state to an inner block of kind kGroup and records, per source,
 * the uids of the direct members showing it. Adding, removing or re-sourcing a member updates that
 * table under the group's lock; the net change then goes, with the lock released, to the observer
 * and to the parent, which handles it the same way. Helpers whose names end in an underscore rely
 * on the caller holding the lock. Parent links are weak, so a group owns its members and not the
 * reverse.
 */
#include "src/complex/overlay_block.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "nvkit/base/NvError.h"
#include "nvkit/node/NodeTree.h"
#include "nvkit/runtime/Time.h"

namespace nvkit::impl {
namespace {

// The object as the first of the faces whose id is asked; empty when none is.
template <class... Faces, class Self>
std::any Answer(const std::shared_ptr<Self>& self, uint64_t iid) {
  // The fold stops at the first matching id. The std::any holds exactly std::shared_ptr<Faces>, so
  // a reader has to cast to that same pointer type, constness included.
  std::any answer;
  ((iid == InterfaceId<Faces> ? (answer = std::shared_ptr<Faces>(self), true) : false) || ...);
  return answer;
}

// The map node's own name serves as the block's name, which is why NameGet asks the node; no name
// becomes an empty one.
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

// A null frame and a frame without a format both count as not showable, so the constructor stores
// null for them.
bool OverlayBlock::IsShowable(const std::shared_ptr<const IMediaFrame>& frame) {
  const NvFormat* format = frame ? frame->FormatGet() : nullptr;
  return format && NvVideoFormat::IsValid(format->VideoConst());
}

std::any OverlayBlock::Query(uint64_t iid) {
  return Answer<IObject, IOverlayBlock, IOverlayBlockPrivate>(shared_from_this(), iid);
}

// Leaves out IOverlayBlockPrivate, so the parent link cannot be changed through a const object.
std::any OverlayBlock::QueryConst(uint64_t iid) const {
  return Answer<const IObject, const IOverlayBlock>(shared_from_this(), iid);
}

// Climbs by recursion through the parents. Only the topmost name is parsed as a path; each name
// below it is added as a single key, so it stays one step whatever it contains.
NvKeyPath OverlayBlock::NamePathGet() const {
  const auto parent = ParentGet();
  if (!parent) return NvKeyPath::FromText(NameGet());
  NvKeyPath path = parent->NamePathGet();
  path.push_back(NvKey::FromString(NameGet()));
  return path;
}

std::shared_ptr<IOverlayGroupPrivate> OverlayBlock::ParentGet() {
  std::shared_lock lock(lock_);
  // Gives null once the group is destroyed, since the link does not keep it alive.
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

// 0 is the stored form of "no source", so a block created with uid 0 also reads back as having
// none.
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

// Swaps the link in one step under the lock, so two callers cannot both receive the same previous
// parent. BlockAdd uses the result to find the group it must take the block from.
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

// Reads `blocks_` without locking, so the caller holds the lock. An empty filter accepts all
// members, while a media source of 0 selects those without a source.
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

// The index holds only while the caller keeps the lock, since another thread may insert or erase
// afterwards.
std::optional<size_t> OverlayGroup::IndexOf_(uint64_t uid) const {
  const auto found =
      std::find_if(blocks_.begin(), blocks_.end(), [uid](const auto& block) { return block->UidGet() == uid; });
  return found != blocks_.end() ? std::optional<size_t>(found - blocks_.begin()) : std::nullopt;
}

// Covers direct members only; sources inside member groups are gathered by MediaSourcesGet.
IOverlayGroup::Sources OverlayGroup::SourceKeys_() const {
  Sources keys;
  for (const auto& entry : sources_) keys.insert(entry.first);
  return keys;
}

// Counts a source as added only with its first member. If members 1 and 2 both show source 7, the
// first call reports 7 and the second only stores the uid.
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
  // Other members still show the source, so it is not reported as removed.
  if (!entry->second.empty()) return;
  sources_.erase(entry);
  change.removed.insert(source);
}

// Must be entered with the lock held and may return with it released, so callers touch no guarded
// state afterwards. The observer is held by a shared pointer, which keeps it alive during the
// call.
void OverlayGroup::Report_(Lock& lock, Change change) {
  const auto parent = own_block_->ParentGet();
  const auto observer = observer_.lock();
  if (!parent && !observer) return;
  const Sources current = SourceKeys_();
  // Drops changes that cancel out. If the only member showing 5 is set to 5 again, 5 is in both
  // sets; it is in `current` and in `before`, so nothing is reported.
  std::erase_if(change.removed, [&current](uint64_t s) { return current.count(s) != 0; });
  std::erase_if(change.added, [&change](uint64_t s) { return change.before.count(s) != 0; });
  if (change.removed.empty() && change.added.empty()) return;
  // The observer may call back into this group, and the parent takes its own lock and reports
  // further up; holding this lock meanwhile could deadlock.
  lock.unlock();
  if (observer) observer->OnSourcesChanged(current, change.removed, change.added);
  if (parent) parent->OnGroupSourcesChanged(change.removed, change.added);
}

IOverlayGroup::Sources OverlayGroup::MediaSourcesGet(bool recursive) {
  Lock lock(lock_);
  Sources sources = SourceKeys_();
  if (!recursive) return sources;
  // The member groups are copied out so that each can be asked after this group's lock is
  // released. The set merges repeats: {3} here and {3, 4} below give {3, 4}.
  const Blocks groups = Filtered<Blocks>(BlockKind::kGroup, std::nullopt);
  lock.unlock();
  for (const auto& block : groups)
    if (const auto group = QueryPtr<IOverlayGroup>(block)) sources.merge(group->MediaSourcesGet(true));
  return sources;
}

// The uid is this group's or one of its ancestors': adding that block would make a cycle.
bool OverlayGroup::IsSelfOrAncestor(uint64_t uid) {
  // Starts at this group, so adding it to itself is refused too. With an outer group holding an
  // inner one, adding the outer to the inner matches on the second step.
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
  // A block that is already a member only changes place: parent and sources stay as they are, so
  // nothing is reported.
  if (const auto index = IndexOf_(block->UidGet())) {
    if (!position) return *index;
    // Capped at the last index because the erase shortens the list by one before the insert.
    // Moving the first of {10, 11, 12} to position 5 gives target 2 and {11, 12, 10}.
    const size_t target = std::min<size_t>(*position, blocks_.size() - 1);
    auto member = std::move(blocks_[*index]);
    blocks_.erase(blocks_.begin() + static_cast<ptrdiff_t>(*index));
    blocks_.insert(blocks_.begin() + static_cast<ptrdiff_t>(target), std::move(member));
    return target;
  }
  const std::weak_ptr<IOverlayGroupPrivate> self = std::static_pointer_cast<IOverlayGroupPrivate>(shared_from_this());
  if (const auto previous = face->ParentSet(self)) {
    // The former group locks itself and may report up to this one, for instance when it is nested
    // here, so this lock must be free during the removal.
    lock.unlock();
    previous->BlockRemove(block->UidGet());
    // The former group's removal cleared the parent link: it points here again.
    face->ParentSet(self);
    lock.lock();
  }
  // Worked out only now, because the list may have changed while the lock was released. A position
  // past the end appends.
  const size_t index = std::min<size_t>(position.value_or(blocks_.size()), blocks_.size());
  blocks_.insert(blocks_.begin() + static_cast<ptrdiff_t>(index), block);
  // The snapshot must precede SourceAdd_, or the new source would seem to have been there before
  // and Report_ would drop it.
  Change change{SourceKeys_(), {}, {}};
  SourceAdd_(block->MediaSourceUidGet().value_or(0), block->UidGet(), change);
  // A group brings the sources of its whole tree, although only its own source enters `sources_`.
  // Its lock is taken while this one is held, parent before child.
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
  // Erasing from `blocks_` has not touched `sources_`, so this is still the state before the
  // removal.
  Change change{SourceKeys_(), {}, {}};
  SourceRemove_(member->MediaSourceUidGet().value_or(0), uid, change);
  // Sources from inside the departing group count as removed too; Report_ filters out those a
  // direct member still shows.
  if (const auto group = QueryPtr<IOverlayGroup>(member)) change.removed.merge(group->MediaSourcesGet(true));
  Report_(lock, std::move(change));
  return member;
}

// Removal and addition share one change, so going from 5 to 8 gives a single notice with 5 removed
// and 8 added, as far as no other direct member shows them.
void OverlayGroup::OnBlockSourceChanged(uint64_t memberUid, uint64_t previousSource, uint64_t newSource) {
  Lock lock(lock_);
  Change change{SourceKeys_(), {}, {}};
  SourceRemove_(previousSource, memberUid, change);
  SourceAdd_(newSource, memberUid, change);
  Report_(lock, std::move(change));
}

// The table does not change here, as nested sources are not kept in it; the change is only
// filtered and passed on. With 4 shown by a direct member, added {4, 6} goes on as {6}.
void OverlayGroup::OnGroupSourcesChanged(const Sources& removed, const Sources& added) {
  Lock lock(lock_);
  Report_(lock, Change{SourceKeys_(), removed, added});
}

std::shared_ptr<IOverlayGroupPrivate::IObserver> OverlayGroup::ObserverSet(std::weak_ptr<IObserver> observer) {
  Lock lock(lock_);
  // The former observer comes back as null when it no longer exists.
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

}  // namespace nvkit::impl
