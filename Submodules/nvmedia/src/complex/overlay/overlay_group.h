// An overlay group: an own block (kind kGroup) that carries its identity and answers the block
// operations, its members in order, and which members show which media source.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "src/complex/overlay/overlay_block.h"
#include "src/complex/overlay/overlay_renderer.h"

namespace nvkit::impl {

class OverlayGroup final : public IOverlayGroupPrivate,
                           public IOverlayBlockPrivate,
                           public std::enable_shared_from_this<OverlayGroup> {
 public:
  OverlayGroup(const OverlayProps& props, std::shared_ptr<const IMediaFrame> displayFrame,
               std::optional<uint64_t> mediaSourceUid, std::optional<std::string> name);

  // The block operations go to the own block, but for the kind and the queries.
  uint64_t UidGet() const override { return own_block_->UidGet(); }
  std::any Query(uint64_t iid) override;
  std::any QueryConst(uint64_t iid) const override;
  BlockKind KindGet() const override { return BlockKind::kGroup; }
  NvKeyPath NamePathGet() const override { return own_block_->NamePathGet(); }
  std::shared_ptr<IOverlayGroupPrivate> ParentGet() override { return own_block_->ParentGet(); }
  std::shared_ptr<const IOverlayGroup> ParentGet() const override {
    return std::as_const(*own_block_).ParentGet();
  }
  BlockState StateGet() const override { return own_block_->StateGet(); }
  std::string NameGet() const override { return own_block_->NameGet(); }
  OverlayProps OverlayPropsGet() const override { return own_block_->OverlayPropsGet(); }
  const std::shared_ptr<INode>& PropsNode() const override { return own_block_->PropsNode(); }
  int64_t StampGet() const override { return own_block_->StampGet(); }
  std::optional<uint64_t> MediaSourceUidGet() const override { return own_block_->MediaSourceUidGet(); }
  std::optional<AudioLevel> AudioLevelGet() const override { return own_block_->AudioLevelGet(); }
  BlockState StateSet(BlockState state) override { return own_block_->StateSet(state); }
  nvbase::NvResult<std::string> NameSet(const std::string& name) override { return own_block_->NameSet(name); }
  OverlayProps OverlayPropsSet(const OverlayProps& props) override { return own_block_->OverlayPropsSet(props); }
  const std::shared_ptr<INode>& PropsSet(const std::shared_ptr<const INode>& node) override {
    return own_block_->PropsSet(node);
  }
  std::shared_ptr<INode> CustomPropsGet(bool create) override { return own_block_->CustomPropsGet(create); }
  std::optional<uint64_t> MediaSourceUidSet(std::optional<uint64_t> uid) override {
    return own_block_->MediaSourceUidSet(uid);
  }
  bool AudioLevelSet(const AudioLevel& level) override { return own_block_->AudioLevelSet(level); }
  int64_t StampSet(int64_t stamp, std::optional<nvutils::Rational> frameRate,
                   const std::shared_ptr<const INode>& options) override {
    return own_block_->StampSet(stamp, frameRate, options);
  }
  std::shared_ptr<const IMediaFrame> DisplayFrameGet() const override { return own_block_->DisplayFrameGet(); }
  std::shared_ptr<const IMediaFrame> DisplayFrameSet(std::shared_ptr<const IMediaFrame> frame) override {
    return own_block_->DisplayFrameSet(std::move(frame));
  }
  std::shared_ptr<IOverlayGroupPrivate> ParentSet(std::weak_ptr<IOverlayGroupPrivate> parent) override {
    return own_block_->ParentSet(std::move(parent));
  }

  Blocks BlocksGet(std::optional<BlockKind> kind, std::optional<uint64_t> mediaSourceUid) override;
  ConstBlocks BlocksGet(std::optional<BlockKind> kind, std::optional<uint64_t> mediaSourceUid) const override;
  Found BlockFindByUid(uint64_t uid, bool recursive) override;
  ConstFound BlockFindByUid(uint64_t uid, bool recursive) const override;
  Found BlockFindByPath(const NvKeyPath& path) override;
  ConstFound BlockFindByPath(const NvKeyPath& path) const override;
  Sources MediaSourcesGet(bool recursive) override;
  std::map<uint64_t, double> AudioLevelsGet(bool recursive, double factor) override;
  nvbase::NvResult<uint64_t> BlockAdd(const std::shared_ptr<IOverlayBlock>& block,
                                      std::optional<uint64_t> position) override;
  nvbase::NvResult<std::shared_ptr<IOverlayBlock>> BlockRemove(uint64_t uid) override;
  nvbase::NvResult<uint64_t> BlockMove(uint64_t uid, int32_t position) override;
  Blocks BlocksTakeAll() override;
  uint64_t StampSetAll(int64_t stamp, std::optional<nvutils::Rational> frameRate,
                       const std::shared_ptr<const INode>& options) override;
  uint64_t FrameUpdate(uint64_t mediaSourceUid, const std::shared_ptr<const IMediaFrame>& frame,
                       const std::shared_ptr<const INode>& options) override;

  void OnBlockSourceChanged(uint64_t memberUid, uint64_t previousSource, uint64_t newSource) override;
  void OnGroupSourcesChanged(const Sources& removed, const Sources& added) override;
  std::shared_ptr<IObserver> ObserverSet(std::weak_ptr<IObserver> observer) override;
  std::shared_ptr<IObserver> ObserverGet() override;

 private:
  using Lock = std::unique_lock<std::shared_mutex>;
  // What a change of `sources` is to tell the observer and the parent.
  struct Change {
    Sources before;
    Sources removed;
    Sources added;
  };

  // The members that match both filters, in order (the shared lock held by the caller).
  template <class List>
  List Filtered(std::optional<BlockKind> kind, std::optional<uint64_t> mediaSourceUid) const;
  std::optional<size_t> IndexOf_(uint64_t uid) const;
  // Moves the member at the index to min(target, count - 1); that place.
  size_t MoveTo_(size_t index, uint64_t target);
  bool IsSelfOrAncestor(uint64_t uid);
  void SourceAdd_(uint64_t source, uint64_t memberUid, Change& change);
  void SourceRemove_(uint64_t source, uint64_t memberUid, Change& change);
  Sources SourceKeys_() const;
  // Sends the change to the observer and the parent, releasing the lock first.
  void Report_(Lock& lock, Change change);

  const std::shared_ptr<OverlayBlock> own_block_;
  mutable std::shared_mutex lock_;
  Blocks blocks_;
  std::map<uint64_t, std::set<uint64_t>> sources_;
  std::weak_ptr<IObserver> observer_;
};

// Puts the block, or the group's tree, into the renderer, each member inside its group's
// rectangle; how many blocks were put.
nvbase::NvResult<uint64_t> RenderGroupTree(IOverlayRenderer* renderer, const std::shared_ptr<IOverlayBlock>& block,
                                           const PixelRect& region);
// The member with the uid when it is a group.
std::shared_ptr<IOverlayGroup> GroupFindByUid(const std::shared_ptr<IOverlayGroup>& group, uint64_t uid,
                                              bool recursive);
// The members that are groups, in order.
std::vector<std::shared_ptr<IOverlayGroup>> GroupsGet(const std::shared_ptr<IOverlayGroup>& group);

}  // namespace nvkit::impl
