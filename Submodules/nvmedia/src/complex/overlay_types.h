// The vocabulary of the mixer's overlays: where a picture is cut from and placed (anchors, units,
// rectangles), how it is blended, its audio weight, and the interfaces of overlay blocks and of the
// groups that hold them. A group is itself a block.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "nvkit/base/EnumReflector.h"
#include "nvkit/base/NvResult.h"
#include "nvkit/base/Object.h"
#include "nvkit/media/MediaObjects.h"
#include "nvkit/node/Node.h"

namespace nvkit::impl {

// A bit set: 0x01/0x02 top/bottom, 0x10/0x20 left/right (neither: centred), 0x100 against the whole
// target instead of the enclosing region.
NVENUM(Anchor, int32_t, kMiddle, kTop = 1, kBottom = 2, kLeft = 0x10, kRight = 0x20, kTopLeft = kTop | kLeft,
       kTopRight = kTop | kRight, kBottomLeft = kBottom | kLeft, kBottomRight = kBottom | kRight,
       kIgnoreDestRegion = 0x100);
NVENUM(Units, int32_t, kRatio, kPixels);
NVENUM(AlphaFlags, int32_t, kDefault, kIgnoreOriginalAlpha, kApplySrcCropForMask, kMaskPinnedToDest);

enum class BlockKind : int32_t { kRegular = 0, kGroup = 1 };
enum class BlockState : int32_t { kDisabled = 0, kEnabled = 1, kPaused = 2 };
enum class GainMode : int32_t { kMuted = 0, kFixed = 1, kAuto = 2 };

// A rectangle in the units it names, offset from its anchored edge (or from the centre).
struct OverlayRect {
  double x = 0;
  double y = 0;
  std::optional<double> width;
  std::optional<double> height;
  Anchor anchor = Anchor::kTopLeft;
  Units units = Units::kRatio;
};

struct AlphaBlending {
  std::optional<double> alpha_value;
  AlphaFlags flags = AlphaFlags::kDefault;
  std::shared_ptr<const IMediaFrame> mask;  // travels with the settings, never stored in state
};

// The placement record ("overlay_props" of the mixer state).
struct OverlayProps {
  OverlayRect src_rect;
  OverlayRect dst_rect;
  AlphaBlending alpha_blending;
};

struct AudioLevel {
  double base_level = 1.0;
  GainMode gain_mode = GainMode::kAuto;
};

class IOverlayGroup;
class IOverlayGroupPrivate;

class IOverlayBlock : public IObject {
 public:
  virtual BlockKind KindGet() const = 0;
  // The parent's path followed by this block's name; without a parent the path parsed from the name.
  virtual NvKeyPath NamePathGet() const = 0;
  // The group that holds the block; empty when there is none or it is gone.
  virtual std::shared_ptr<IOverlayGroupPrivate> ParentGet() = 0;
  virtual std::shared_ptr<const IOverlayGroup> ParentGet() const = 0;
  virtual BlockState StateGet() const = 0;
  virtual std::string NameGet() const = 0;
  virtual OverlayProps OverlayPropsGet() const = 0;
  virtual const std::shared_ptr<INode>& PropsNode() const = 0;
  virtual int64_t StampGet() const = 0;
  // Present when the block shows a media source.
  virtual std::optional<uint64_t> MediaSourceUidGet() const = 0;
  // Offered only for a block with a media source and for a group's block.
  virtual std::optional<AudioLevel> AudioLevelGet() const = 0;
  virtual std::shared_ptr<const IMediaFrame> DisplayFrameGet() const = 0;
};

class IOverlayBlockPrivate {
 public:
  virtual ~IOverlayBlockPrivate() = default;
  // Sets the holding group (empty: none); the previous one.
  virtual std::shared_ptr<IOverlayGroupPrivate> ParentSet(std::weak_ptr<IOverlayGroupPrivate> parent) = 0;
};

class IOverlayGroup : public IOverlayBlock {
 public:
  using Blocks = std::vector<std::shared_ptr<IOverlayBlock>>;
  using ConstBlocks = std::vector<std::shared_ptr<const IOverlayBlock>>;
  using Sources = std::set<uint64_t>;

  // The members in order whose kind and media source (0 for none) equal the given ones.
  virtual Blocks BlocksGet(std::optional<BlockKind> kind, std::optional<uint64_t> mediaSourceUid) = 0;
  virtual ConstBlocks BlocksGet(std::optional<BlockKind> kind, std::optional<uint64_t> mediaSourceUid) const = 0;
  // The media sources the members show (with the member groups' sources when recursive).
  virtual Sources MediaSourcesGet(bool recursive) = 0;
  // Inserts a block at the position (the end when none or past it), taking it from the group that
  // held it; a member is moved instead. Its index.
  virtual nvbase::NvResult<uint64_t> BlockAdd(const std::shared_ptr<IOverlayBlock>& block,
                                              std::optional<uint64_t> position) = 0;
  virtual nvbase::NvResult<std::shared_ptr<IOverlayBlock>> BlockRemove(uint64_t uid) = 0;
};

class IOverlayGroupPrivate : public IOverlayGroup {
 public:
  // Told which media sources a group's tree shows, and what changed.
  class IObserver {
   public:
    virtual ~IObserver() = default;
    virtual void OnSourcesChanged(const Sources& current, const Sources& removed, const Sources& added) = 0;
  };

  // A member's media source changed (0 for none).
  virtual void OnBlockSourceChanged(uint64_t memberUid, uint64_t previousSource, uint64_t newSource) = 0;
  // A member group's tree lost and gained these sources.
  virtual void OnGroupSourcesChanged(const Sources& removed, const Sources& added) = 0;
  virtual std::shared_ptr<IObserver> ObserverSet(std::weak_ptr<IObserver> observer) = 0;
  virtual std::shared_ptr<IObserver> ObserverGet() = 0;
};

// A block (kind kRegular) and a group; a display frame without a valid video format is not kept.
std::shared_ptr<IOverlayBlock> CreateOverlayBlock(const OverlayProps& props,
                                                  std::shared_ptr<const IMediaFrame> displayFrame,
                                                  std::optional<uint64_t> mediaSourceUid,
                                                  std::optional<std::string> name);
std::shared_ptr<IOverlayGroupPrivate> CreateOverlayGroup(const OverlayProps& props,
                                                         std::shared_ptr<const IMediaFrame> displayFrame,
                                                         std::optional<uint64_t> mediaSourceUid,
                                                         std::optional<std::string> name);

}  // namespace nvkit::impl
