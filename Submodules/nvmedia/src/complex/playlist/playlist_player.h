// The playlist player's interfaces: playback control of a playlist on one media player (start at a
// position and clock time, stop with an optional restart, pause, continue, jumps by time or item,
// close), the status record of what plays, and the player as one output with one conversion.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "nvkit/base/NvResult.h"
#include "src/complex/player/media_player.h"
#include "src/complex/playlist/media_playlist.h"

namespace nvkit {

class IPlaylistPlayerControl {
 public:
  struct StartParams {
    std::optional<int64_t> start_time;  // clock time of the start; now on a 10 ms grid when absent
    std::optional<double> pos_sec;      // playlist position; the stopped position when absent
    std::shared_ptr<INode> play_params;  // "loop_enabled", "loop_duration_sec"
  };

  virtual ~IPlaylistPlayerControl() = default;
  virtual std::shared_ptr<IMediaPlayerControl> MediaPlayerGet() const = 0;
  // Empty while no playlist is attached.
  virtual std::optional<PlaylistStatus> PlaybackStatus() const = 0;
  // The clock time of playlist position 0; kNoTime while stopped.
  virtual int64_t PlaybackHeadGet() const = 0;
  virtual nvbase::NvResult<PlaylistItemInfo> ItemByUidGet(uint64_t uid) const = 0;
  virtual nvbase::NvResult<PlaylistItemInfo> ItemByPosGet(double pos) const = 0;
  virtual std::vector<PlaylistItemInfo> ItemsGet(std::optional<double> from, std::optional<double> to) const = 0;
  virtual nvbase::NvResult<PlaylistStatus> PlaylistSet(std::shared_ptr<IPlaylist> playlist) = 0;
  virtual nvbase::NvResult<PlaylistStatus> PlaybackStart(const StartParams& params) = 0;
  // With a clock time, playback starts again then from the position reached; an empty result when
  // nothing was playing or that time has passed.
  virtual nvbase::NvResult<PlaylistStatus> PlaybackStop(std::optional<int64_t> continueAt) = 0;
  virtual nvbase::NvResult<PlaylistStatus> PlaybackPause(std::optional<int64_t> continueAt) = 0;
  // An empty result when no pause was set.
  virtual nvbase::NvResult<PlaylistStatus> PlaybackContinue() = 0;
  virtual nvbase::NvResult<PlaylistStatus> JumpToTime(double pos) = 0;
  virtual nvbase::NvResult<PlaylistStatus> JumpToItem(uint64_t uid) = 0;
  // The status before closing; an empty result while no playlist is attached.
  virtual nvbase::NvResult<PlaylistStatus> ClosePlayer() = 0;
};

class IPlaylistPlayer : public IPlaylistPlayerControl, public IMediaOutput, public IFormatConversion {};

// A playlist player driving the given media player.
std::shared_ptr<IPlaylistPlayer> CreatePlaylistPlayer(std::shared_ptr<IMediaNotification> notification,
                                                      const std::shared_ptr<const INode>& props,
                                                      std::shared_ptr<IMediaPlayer> player);
// A playlist player over a media player of its own, made over `clock`.
std::shared_ptr<IPlaylistPlayer> CreatePlaylistPlayer(std::shared_ptr<IMediaNotification> notification,
                                                      const std::shared_ptr<const INode>& props, const IClock* clock);

}  // namespace nvkit
