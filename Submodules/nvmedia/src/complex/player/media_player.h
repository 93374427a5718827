// The media player's interfaces: the control side (queueing items with PlayMedia, switching,
// pausing, stopping, the switch and prepare callbacks), the records of one queued item, and the
// player as one output with fixed stream uids that converts every item to one format.
// The item description is the framework's Media record: its url, in, out, props, duration and
// reserved fields are the open URL, in point, out point, open hints, duration and item uid.
// Other pieces' names: MediaCurrentGet is PlayerMediaGet, MediaStop is Stop, StreamsInfoGet and
// StreamInfoGet are OutputStreamsGet and OutputStreamGet.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "nvkit/base/NvResult.h"
#include "nvkit/media/UnitHelpers.h"
#include "nvkit/runtime/Clock.h"
#include "src/handlers/base/MediaHandler.h"
#include "src/utilities/media_handler.h"

namespace nvkit {

// Clock times in comparisons: an absent start time or an open end, and the mark at or below which a
// start time asks for an immediate switch.
inline constexpr int64_t kFarFuture = 0x3fffffffffffffff;
inline constexpr int64_t kImmediateMark = -0x4000000000000000;

class IMediaPlayerControl {
 public:
  // How an item is to be played.
  struct PlayProps {
    std::optional<int64_t> start_time;    // clock time at which the item replaces the one before
    std::optional<double> start_pos_sec;  // seconds after the in point
    std::shared_ptr<INode> switch_props;  // carried unchanged for the switch callback
  };

  // The player's record of one queued item.
  struct PlayerMedia {
    Media media;
    PlayProps props;
    std::optional<double> play_pos_sec;   // seconds after the in point
    std::optional<size_t> loop_counter;   // looping items only: the pass
    std::shared_ptr<IMediaOutput> output;  // the item's handler output, once prepared
    std::shared_ptr<INode> handler_props;
  };

  enum class SwitchType : int32_t { kFirst = 0, kNext = 1, kImmediate = 2, kStop = 3 };

  enum PlayFlags : uint32_t {
    kReplace = 1,      // replace the last queued item instead of failing on a full queue
    kLoop = 2,         // the item loops
    kPreloadNow = 16,  // prepare the item before queueing it
  };

  using OnSwitchFn = std::function<std::error_code(const PlayerMedia* from, const PlayerMedia* to, SwitchType type)>;
  using Prepared = std::pair<PlayerMedia, std::shared_ptr<IMediaHandler>>;
  using PrepareFn = std::function<nvbase::NvResult<Prepared>(
      const Media& media, const PlayProps& props, const std::optional<NvFormat>& format,
      const std::shared_ptr<const INode>& conversionProps, std::optional<size_t> loopCounter)>;
  using MediaPtr = std::unique_ptr<PlayerMedia>;

  virtual ~IMediaPlayerControl() = default;
  virtual IClock* ClockGet() const = 0;
  // The uids of the current and the next item; 0 where absent.
  virtual std::pair<uint64_t, uint64_t> MediaUidsGet() const = 0;
  virtual std::pair<std::shared_ptr<PlayerMedia>, std::shared_ptr<PlayerMedia>> PlayerMediaGet() const = 0;
  // (pause start, pause end or kFarFuture) while a pause is set.
  virtual std::optional<std::pair<int64_t, int64_t>> PauseGet() const = 0;
  virtual void CallbacksSet(OnSwitchFn onSwitch, PrepareFn prepare) = 0;
  // The record of the item replaced (empty when none).
  virtual nvbase::NvResult<MediaPtr> PlayMedia(const Media& media, const PlayProps& props, uint32_t flags) = 0;
  // The record of the item left, or empty when the switch was only scheduled.
  virtual nvbase::NvResult<MediaPtr> SwitchNext(std::optional<int64_t> time) = 0;
  // The pause start, or empty when the pause was cancelled.
  virtual nvbase::NvResult<int64_t> Pause(bool keepSchedule, std::optional<int64_t> end) = 0;
  // The current item's next frame time, or empty when no pause was set.
  virtual nvbase::NvResult<int64_t> Resume() = 0;
  // Always NotImplemented.
  virtual std::error_code Reserved() = 0;
  // The records of the former current and next items.
  virtual std::pair<MediaPtr, MediaPtr> Stop(bool resetCallbacks) = 0;
};

class IMediaPlayer : public IMediaPlayerControl, public IMediaOutput, public IFormatConversion {};

// A player over its own clock, built over `clock` (or over the default time source without one);
// "max_video_tracks" and "max_audio_tracks" of the props set its output streams.
std::shared_ptr<IMediaPlayer> CreateMediaPlayer(std::shared_ptr<IMediaNotification> sink,
                                                const std::shared_ptr<const INode>& props, const IClock* clock);

}  // namespace nvkit
