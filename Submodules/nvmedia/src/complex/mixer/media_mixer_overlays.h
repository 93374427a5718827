// The mixer's overlay groups: a root group whose direct members are the groups, and beside it one
// record per group with the group's format, its own renderer and its own format converter. Per
// output frame each group converts the target picture to its video format, draws its tree over it
// and hands out the composed picture.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "src/complex/mixer/media_mixer.h"
#include "src/complex/overlay/overlay_renderer.h"
#include "src/converters/format_converter_av.h"

namespace nvkit::impl {

// The group's format against a reference: the reference itself for an empty group format, else the
// reference with the group's video fields laid over its valid video part (the reference's frame rate
// kept) and without audio when the group's audio part has a negative channel count.
NvFormat EffectiveGroupFormat(const NvFormat& reference, const NvFormat& group);

class MediaMixerOverlays final : public IMediaMixerOverlaysPrivate,
                                 public std::enable_shared_from_this<MediaMixerOverlays> {
 public:
  explicit MediaMixerOverlays(std::shared_ptr<const INode> props);
  ~MediaMixerOverlays() override;

  nvbase::NvResult<uint64_t> OverlayGroupAdd(std::shared_ptr<IOverlayGroup> group, std::optional<std::string> name,
                                             const NvFormat& format, std::shared_ptr<INode> props) override;
  std::vector<OverlayGroupInfoConst> OverlayGroupsGetConst(const std::optional<NvFormat>& reference) const override;
  std::vector<OverlayGroupInfo> OverlayGroupsGet(const std::optional<NvFormat>& reference) override;
  nvbase::NvResult<OverlayGroupInfoConst> OverlayGroupGetConst(uint64_t uid,
                                                               const std::optional<NvFormat>& reference) const override;
  nvbase::NvResult<OverlayGroupInfo> OverlayGroupGet(uint64_t uid, const std::optional<NvFormat>& reference) override;
  nvbase::NvResult<OverlayGroupInfo> OverlayGroupRemove(uint64_t uid) override;
  std::vector<OverlayGroupInfo> OverlayGroupsRemoveAll() override;

  nvbase::NvResult<bool> ObserverSet(std::weak_ptr<IOverlayGroupPrivate::IObserver> observer) override;
  std::shared_ptr<IOverlayGroupPrivate::IObserver> ObserverReset() override;
  uint64_t OverlaysStampSet(int64_t stamp, std::optional<nvutils::Rational> frameRate,
                            const std::shared_ptr<const INode>& options) override;
  uint64_t OverlaysFrameUpdate(uint64_t mediaSourceUid, const std::shared_ptr<const IMediaFrame>& frame,
                               const std::shared_ptr<const INode>& options) override;
  nvbase::NvResult<uint64_t> OverlaysRenderStart(const std::shared_ptr<const IMediaFrame>& target, bool async,
                                                 const std::set<uint64_t>& groups) override;
  nvbase::NvResult<std::shared_ptr<IMediaFrame>> OverlaysRenderFinish(
      uint64_t groupUid, std::optional<int64_t> deadline, const std::shared_ptr<const IMediaFrame>& timeSource) override;
  void OverlaysReset() override;

 private:
  struct GroupRecord {
    NvFormat format;
    std::shared_ptr<OverlayRenderer> renderer;
    std::unique_ptr<IFormatConverter> converter;
  };
  using Records = std::map<uint64_t, GroupRecord>;

  // The group with its effective format (given a reference) or its record's format (the lock held).
  OverlayGroupInfo Info_(std::shared_ptr<IOverlayGroup> group, const std::optional<NvFormat>& reference) const;
  // The target brought to the group's video format; no picture when the conversion gives none.
  static nvbase::NvResult<std::shared_ptr<const IMediaFrame>> GroupFrameConvert(
      GroupRecord& record, const std::shared_ptr<const IMediaFrame>& target);
  // The converted target set on the group's renderer; Ok without a picture.
  static std::error_code GroupTargetSet(GroupRecord& record, const std::shared_ptr<const IMediaFrame>& target,
                                        bool async);

  const std::shared_ptr<const INode> default_props_;
  mutable std::shared_mutex lock_;
  Records records_;
  const std::shared_ptr<IOverlayGroupPrivate> root_;
};

}  // namespace nvkit::impl
