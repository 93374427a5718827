// The media mixer's interfaces: its source list (a background and further sources, each a media
// player), its overlay groups (one composition each), its control (format, start, stop, close) and the
// mixer itself, which is also the output of the composed units. The private interfaces below are the
// framework-internal sides the mixer drives on every composition round.
// Other pieces' names: CreateMediaMixer is MediaMixer::Create; MixerState, MixerInit, MixerStart,
// MixerStop and MixerClose are StateGet, FormatSet, Start, Stop and Close; the source list's Notify is
// IMediaNotification::OnMediaEvent.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "nvkit/base/NvResult.h"
#include "nvkit/media/UnitHelpers.h"
#include "nvkit/runtime/Clock.h"
#include "src/complex/overlay/overlay_types.h"
#include "src/complex/player/media_player.h"
#include "src/handlers/base/MediaHandler.h"
#include "src/utilities/audio_processor.h"
#include "src/utilities/media_handler.h"

namespace nvkit {

// Flags kept with each source; the list gives meaning to kBackground only, the rest is carried.
using SourceFlags = uint32_t;
inline constexpr SourceFlags kBackground = 0x2;

// One source as the list reports it.
struct SourceInfo {
  uint64_t uid = 0;
  std::shared_ptr<IMediaPlayer> player;
  SourceFlags flags = 0;
  NvFormat format;  // the player's current output format, from its output streams
  // The description the source is to play (what a start or a restart plays); absent without one.
  std::optional<Media> media;
};

class IMediaMixerSources {
 public:
  virtual ~IMediaMixerSources() = default;
  virtual nvbase::NvResult<SourceInfo> BackgroundSet(const Media& media, std::shared_ptr<IMediaPlayer> player) = 0;
  virtual std::optional<SourceInfo> BackgroundGet() const = 0;
  virtual std::shared_ptr<IMediaPlayer> BackgroundRemove() = 0;
  virtual nvbase::NvResult<SourceInfo> SourceAdd(std::optional<uint64_t> uid, SourceFlags flags,
                                                 std::shared_ptr<IMediaPlayer> player,
                                                 std::optional<Media> media) = 0;
  // Regular sources in ascending uid order, without the background.
  virtual std::vector<SourceInfo> SourcesGet() const = 0;
  virtual nvbase::NvResult<SourceInfo> SourceGet(uint64_t uid) const = 0;
  virtual nvbase::NvResult<SourceInfo> SourceRemove(uint64_t uid) = 0;
  // Always NotImplemented.
  virtual nvbase::NvResult<bool> SourcesSet(std::map<uint64_t, uint64_t> values) = 0;
};

// A group of the mixer with its format (or its effective format against a reference format).
template <class Group>
struct OverlayGroupInfoT {
  std::shared_ptr<Group> group;
  NvFormat format;
};
using OverlayGroupInfo = OverlayGroupInfoT<impl::IOverlayGroup>;
using OverlayGroupInfoConst = OverlayGroupInfoT<const impl::IOverlayGroup>;

class IMediaMixerOverlays {
 public:
  virtual ~IMediaMixerOverlays() = default;
  // The uid of the group added (a new one when none is given).
  virtual nvbase::NvResult<uint64_t> OverlayGroupAdd(std::shared_ptr<impl::IOverlayGroup> group,
                                                     std::optional<std::string> name, const NvFormat& format,
                                                     std::shared_ptr<INode> props) = 0;
  virtual std::vector<OverlayGroupInfoConst> OverlayGroupsGetConst(const std::optional<NvFormat>& reference) const = 0;
  virtual std::vector<OverlayGroupInfo> OverlayGroupsGet(const std::optional<NvFormat>& reference) = 0;
  virtual nvbase::NvResult<OverlayGroupInfoConst> OverlayGroupGetConst(uint64_t uid,
                                                                       const std::optional<NvFormat>& reference) const = 0;
  virtual nvbase::NvResult<OverlayGroupInfo> OverlayGroupGet(uint64_t uid, const std::optional<NvFormat>& reference) = 0;
  virtual nvbase::NvResult<OverlayGroupInfo> OverlayGroupRemove(uint64_t uid) = 0;
  virtual std::vector<OverlayGroupInfo> OverlayGroupsRemoveAll() = 0;
};

enum class MixerState : uint32_t { kBlank = 0, kReady = 1, kRunning = 2 };

class IMediaMixerControl {
 public:
  virtual ~IMediaMixerControl() = default;
  virtual IClock* ClockGet() const = 0;
  virtual std::shared_ptr<IAudioProcessor> AudioProcessorGet() const = 0;
  virtual MixerState StateGet() const = 0;
  virtual NvFormat FormatGet() const = 0;
  virtual nvbase::NvResult<bool> FormatSet(const NvFormat& format, const std::shared_ptr<const INode>& props) = 0;
  virtual nvbase::NvResult<bool> Start(std::optional<uint64_t> startValue) = 0;
  virtual nvbase::NvResult<bool> Stop() = 0;
  virtual void Close() = 0;
  // Always an empty result: neither value nor error.
  virtual nvbase::NvResult<bool> ReservedGet() = 0;
};

class IMediaMixer : public IMediaMixerSources,
                    public IMediaMixerOverlays,
                    public IMediaMixerControl,
                    public IMediaOutput {};

// The list's framework-internal side: its observer, its clock, the conversion target given to the
// players, start and stop as a whole, and each source's output.
class IMediaMixerSourcesPrivate : public IMediaMixerSources {
 public:
  class IObserver {
   public:
    virtual void OnSourceAdded(const SourceInfo& info) = 0;
    virtual void OnSourceRemoved(const SourceInfo& info) = 0;
    virtual void OnSourceNotify(const std::shared_ptr<IMediaHandler>& source, MediaEvent event,
                                const std::shared_ptr<INode>& details) = 0;

   protected:
    ~IObserver() = default;
  };

  struct SourceOutput {
    std::shared_ptr<IMediaOutput> output;
    SourceFlags flags = 0;
  };

  virtual nvbase::NvResult<bool> ObserverSet(std::weak_ptr<IObserver> observer) = 0;
  virtual std::shared_ptr<IObserver> ObserverReset() = 0;
  virtual IClock* ClockGet() const = 0;
  virtual nvbase::NvResult<bool> ConversionSet(const NvFormat& format, std::shared_ptr<INode> props) = 0;
  virtual std::pair<NvFormat, std::shared_ptr<INode>> ConversionGet() const = 0;
  virtual nvbase::NvResult<bool> SourcesStart() = 0;
  virtual SourceOutput SourceOutputGet(uint64_t uid) const = 0;
  virtual void SourcesStop() = 0;
  virtual void SourcesClose() = 0;
};

// The collection's framework-internal side: the root's observer, the stamps and pictures handed to
// the blocks, and one composition per group and output frame.
class IMediaMixerOverlaysPrivate : public IMediaMixerOverlays {
 public:
  virtual nvbase::NvResult<bool> ObserverSet(std::weak_ptr<impl::IOverlayGroupPrivate::IObserver> observer) = 0;
  virtual std::shared_ptr<impl::IOverlayGroupPrivate::IObserver> ObserverReset() = 0;
  virtual uint64_t OverlaysStampSet(int64_t stamp, std::optional<nvutils::Rational> frameRate,
                                    const std::shared_ptr<const INode>& options) = 0;
  virtual uint64_t OverlaysFrameUpdate(uint64_t mediaSourceUid, const std::shared_ptr<const IMediaFrame>& frame,
                                       const std::shared_ptr<const INode>& options) = 0;
  // How many groups were started; an empty set starts all.
  virtual nvbase::NvResult<uint64_t> OverlaysRenderStart(const std::shared_ptr<const IMediaFrame>& target,
                                                         bool async, const std::set<uint64_t>& groups) = 0;
  // The group's composed picture; the deadline and the time source go to its renderer unchanged.
  virtual nvbase::NvResult<std::shared_ptr<IMediaFrame>> OverlaysRenderFinish(
      uint64_t groupUid, std::optional<int64_t> deadline, const std::shared_ptr<const IMediaFrame>& timeSource) = 0;
  virtual void OverlaysReset() = 0;
};

// The mixer's source list over a clock derived from `clock` (or the steady sync generator's without one).
std::shared_ptr<IMediaMixerSourcesPrivate> CreateMediaMixerSources(const IClock* clock);
// The mixer's group collection; `props` are the defaults every group's props are laid over.
std::shared_ptr<IMediaMixerOverlaysPrivate> CreateMediaMixerOverlays(std::shared_ptr<const INode> props);

}  // namespace nvkit
