// The vocabulary of the mixer's overlays: where a picture is cut from and placed (anchors, units,
// rectangles), how it is blended, its audio weight, and the interfaces of overlay blocks and of the
// groups that hold them. A group is itself a block.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "nvkit/base/EnumReflector.h"
#include "nvkit/base/NvResult.h"
#include "nvkit/base/Object.h"
#include "nvkit/media/MediaObjects.h"
#include "nvkit/node/Node.h"
#include "nvkit/runtime/Utils.h"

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

// Pixels, right and bottom exclusive. As a placement region, all zero means none.
struct PixelRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  // Both axes degenerate; one alone does not make it empty.
  bool IsEmpty() const { return left >= right && top >= bottom; }
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// How many pixels to cut from each side of a picture.
struct CropMargins {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  friend bool operator==(const CropMargins&, const CropMargins&) = default;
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
  virtual BlockState StateSet(BlockState state) = 0;
  // The name now in force, or AlreadyExists when a member of the parent bears it.
  virtual nvbase::NvResult<std::string> NameSet(const std::string& name) = 0;
  // Replaces every field, the mask included; the stored copy.
  virtual OverlayProps OverlayPropsSet(const OverlayProps& props) = 0;
  // Copies the given node into the property node; none clears it.
  virtual const std::shared_ptr<INode>& PropsSet(const std::shared_ptr<const INode>& node) = 0;
  // The "custom" child of the property node, made when missing and `create`.
  virtual std::shared_ptr<INode> CustomPropsGet(bool create) = 0;
  // Tells the parent; the previous source.
  virtual std::optional<uint64_t> MediaSourceUidSet(std::optional<uint64_t> uid) = 0;
  // Stored only where AudioLevelGet offers a level.
  virtual bool AudioLevelSet(const AudioLevel& level) = 0;
  // The previous stamp; the frame rate and options a group passes along are not used by a block.
  virtual int64_t StampSet(int64_t stamp, std::optional<nvutils::Rational> frameRate,
                           const std::shared_ptr<const INode>& options) = 0;
  virtual std::shared_ptr<const IMediaFrame> DisplayFrameGet() const = 0;
  // The previous picture; a frame without a valid video format is not stored and comes back itself.
  virtual std::shared_ptr<const IMediaFrame> DisplayFrameSet(std::shared_ptr<const IMediaFrame> frame) = 0;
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
  using Found = std::pair<std::shared_ptr<IOverlayBlock>, std::shared_ptr<IOverlayGroup>>;
  using ConstFound = std::pair<std::shared_ptr<const IOverlayBlock>, std::shared_ptr<const IOverlayGroup>>;

  // The members in order whose kind and media source (0 for none) equal the given ones.
  virtual Blocks BlocksGet(std::optional<BlockKind> kind, std::optional<uint64_t> mediaSourceUid) = 0;
  virtual ConstBlocks BlocksGet(std::optional<BlockKind> kind, std::optional<uint64_t> mediaSourceUid) const = 0;
  // {member, group that holds it}; both empty when not found.
  virtual Found BlockFindByUid(uint64_t uid, bool recursive) = 0;
  virtual ConstFound BlockFindByUid(uint64_t uid, bool recursive) const = 0;
  // Names or indexes from this group down; a key past a plain block finds nothing.
  virtual Found BlockFindByPath(const NvKeyPath& path) = 0;
  virtual ConstFound BlockFindByPath(const NvKeyPath& path) const = 0;
  // The media sources the members show (with the member groups' sources when recursive).
  virtual Sources MediaSourcesGet(bool recursive) = 0;
  // Per media source, the sum of its blocks' audio weights times the factor.
  virtual std::map<uint64_t, double> AudioLevelsGet(bool recursive, double factor) = 0;
  // Inserts a block at the position (the end when none or past it), taking it from the group that
  // held it; a member is moved instead. Its index.
  virtual nvbase::NvResult<uint64_t> BlockAdd(const std::shared_ptr<IOverlayBlock>& block,
                                              std::optional<uint64_t> position) = 0;
  virtual nvbase::NvResult<std::shared_ptr<IOverlayBlock>> BlockRemove(uint64_t uid) = 0;
  // A negative or too large position moves the member to the last place; its new index.
  virtual nvbase::NvResult<uint64_t> BlockMove(uint64_t uid, int32_t position) = 0;
  // Every member; the group is left empty.
  virtual Blocks BlocksTakeAll() = 0;
  // Sets the stamp on every descendant, each given its child of the options node; how many.
  virtual uint64_t StampSetAll(int64_t stamp, std::optional<nvutils::Rational> frameRate,
                               const std::shared_ptr<const INode>& options) = 0;
  // Hands the frame to every block showing the source, but those marked "disabled" in the options
  // node; how many blocks show it.
  virtual uint64_t FrameUpdate(uint64_t mediaSourceUid, const std::shared_ptr<const IMediaFrame>& frame,
                               const std::shared_ptr<const INode>& options) = 0;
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

// Placement: the rectangle in pixels of a picture of the source format drawn on the target, inside
// the region (relative to its origin) unless the anchor has kIgnoreDestRegion; edges rounded inward
// to the target's chroma steps.
PixelRect OverlayPlacement(const NvVideoFormat& source, const OverlayRect& rect, const NvVideoFormat& target,
                           const PixelRect& region);
// A kRatio rectangle scaled by the reference size; a kPixels one unchanged.
OverlayRect OverlayRectToPixels(const OverlayRect& rect, double width, double height);
CropMargins CropMarginsFromRect(const PixelRect& rect, const NvVideoFormat& picture);
// What the source rectangle cuts from a picture of the format.
CropMargins SourceCropMargins(const NvVideoFormat& picture, const OverlayProps& props);
// The share of the output a rectangle covers, for its audio: min(1, w) x min(1, h).
double AudioSizeFactor(const OverlayRect& rect);
// How loud the block's source is: 0 muted or without level, the base level fixed, scaled by its
// size when automatic.
double BlockAudioWeight(const IOverlayBlock& block);

}  // namespace nvkit::impl
