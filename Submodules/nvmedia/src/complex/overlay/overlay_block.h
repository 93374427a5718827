// An overlay block: its placement, picture, state, media source and audio settings, each guarded by
// the block's own lock (state, stamp and source lock-free).
#pragma once
#include <atomic>
#include <memory>
#include <shared_mutex>
#include <utility>

#include "src/complex/overlay/overlay_types.h"

namespace nvkit::impl {

// Instances must be owned by a shared_ptr, because Query and QueryConst build their answers from
// shared_from_this. A group holds one of these with kind kGroup, so the kind and not the class
// tells the two uses apart.
class OverlayBlock final : public IOverlayBlock,
                           public IOverlayBlockPrivate,
                           public std::enable_shared_from_this<OverlayBlock> {
 public:
  OverlayBlock(BlockKind kind, const OverlayProps& props, std::shared_ptr<const IMediaFrame> displayFrame,
               std::optional<uint64_t> mediaSourceUid, std::optional<std::string> name);

  uint64_t UidGet() const override { return uid_; }
  std::any Query(uint64_t iid) override;
  std::any QueryConst(uint64_t iid) const override;
  BlockKind KindGet() const override { return kind_; }
  NvKeyPath NamePathGet() const override;
  std::shared_ptr<IOverlayGroupPrivate> ParentGet() override;
  std::shared_ptr<const IOverlayGroup> ParentGet() const override;
  BlockState StateGet() const override { return state_.load(); }
  std::string NameGet() const override;
  OverlayProps OverlayPropsGet() const override;
  const std::shared_ptr<INode>& PropsNode() const override { return props_node_; }
  int64_t StampGet() const override { return stamp_.load(); }
  std::optional<uint64_t> MediaSourceUidGet() const override;
  std::optional<AudioLevel> AudioLevelGet() const override;
  // The exchange stores the new state and returns the former one in one atomic step.
  BlockState StateSet(BlockState state) override { return state_.exchange(state); }
  nvbase::NvResult<std::string> NameSet(const std::string& name) override;
  OverlayProps OverlayPropsSet(const OverlayProps& props) override;
  const std::shared_ptr<INode>& PropsSet(const std::shared_ptr<const INode>& node) override;
  std::shared_ptr<INode> CustomPropsGet(bool create) override;
  std::optional<uint64_t> MediaSourceUidSet(std::optional<uint64_t> uid) override;
  bool AudioLevelSet(const AudioLevel& level) override;
  // A block keeps the stamp alone; the frame rate and options are accepted for the interface but
  // not used here.
  int64_t StampSet(int64_t stamp, std::optional<nvutils::Rational>, const std::shared_ptr<const INode>&) override {
    return stamp_.exchange(stamp);
  }
  std::shared_ptr<const IMediaFrame> DisplayFrameGet() const override;
  std::shared_ptr<const IMediaFrame> DisplayFrameSet(std::shared_ptr<const IMediaFrame> frame) override;

  std::shared_ptr<IOverlayGroupPrivate> ParentSet(std::weak_ptr<IOverlayGroupPrivate> parent) override;

  // The object as the first of the faces whose id is asked; empty when none is.
  template <class... Faces, class Self>
  static std::any Answer(const std::shared_ptr<Self>& self, uint64_t iid) {
    // The fold stops at the first match. The any holds exactly shared_ptr<Faces>, so a caller must
    // cast to that same type.
    std::any answer;
    ((iid == InterfaceId<Faces> ? (answer = std::shared_ptr<Faces>(self), true) : false) || ...);
    return answer;
  }
  // A frame is shown only when its format has a valid video part.
  static bool IsShowable(const std::shared_ptr<const IMediaFrame>& frame);

 private:
  bool HasAudioLevel() const;

  const uint64_t uid_;
  // Fixed at construction, so it can be read without the lock.
  const BlockKind kind_;
  const std::shared_ptr<INode> props_node_;
  std::atomic<BlockState> state_{BlockState::kEnabled};
  // Until a stamp is set this is the lowest value, which the first StampSet returns.
  std::atomic<int64_t> stamp_{INT64_MIN};
  // Atomic, so a group can filter its members by source without taking each one's lock.
  std::atomic<uint64_t> media_source_uid_;
  // Taken after a group's lock and not before it: groups call NameGet and ParentSet on members
  // while holding their own. Mutable so that const readers can share it.
  mutable std::shared_mutex lock_;
  OverlayProps props_;
  std::shared_ptr<const IMediaFrame> display_frame_;
  AudioLevel audio_level_;
  // Weak, because the group already owns its members and a strong link back would keep both alive
  // forever.
  std::weak_ptr<IOverlayGroupPrivate> parent_;
};

}  // namespace nvkit::impl
