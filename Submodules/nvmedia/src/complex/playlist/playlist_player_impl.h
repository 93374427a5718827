// The playlist player: plays a playlist in real time on one media player. It keeps the head (the
// clock time of playlist position 0), queues only what plays next and, on every switch the media
// player reports, queues what follows: the next item at its place on the timeline, the background
// over gaps, stops and the end, the next pass of a looping playlist. Its output is the media
// player's, with the playlist position of every delivered picture tracked for the status.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "src/complex/playlist/playlist_player.h"

namespace nvkit::impl {

class PlaylistPlayer final : public IPlaylistPlayer, public std::enable_shared_from_this<PlaylistPlayer> {
 public:
  PlaylistPlayer(std::shared_ptr<IMediaNotification> notification, const std::shared_ptr<const INode>& props,
                 std::shared_ptr<IMediaPlayer> player);
  ~PlaylistPlayer() override;

  // IPlaylistPlayerControl
  std::shared_ptr<IMediaPlayerControl> MediaPlayerGet() const override { return player_; }
  std::optional<PlaylistStatus> PlaybackStatus() const override;
  int64_t PlaybackHeadGet() const override { return head_.load(); }
  nvbase::NvResult<PlaylistItemInfo> ItemByUidGet(uint64_t uid) const override;
  nvbase::NvResult<PlaylistItemInfo> ItemByPosGet(double pos) const override;
  std::vector<PlaylistItemInfo> ItemsGet(std::optional<double> from, std::optional<double> to) const override;
  nvbase::NvResult<PlaylistStatus> PlaylistSet(std::shared_ptr<IPlaylist> playlist) override;
  nvbase::NvResult<PlaylistStatus> PlaybackStart(const StartParams& params) override;
  nvbase::NvResult<PlaylistStatus> PlaybackStop(std::optional<int64_t> continueAt) override;
  nvbase::NvResult<PlaylistStatus> PlaybackPause(std::optional<int64_t> continueAt) override;
  nvbase::NvResult<PlaylistStatus> PlaybackContinue() override;
  nvbase::NvResult<PlaylistStatus> JumpToTime(double pos) override;
  nvbase::NvResult<PlaylistStatus> JumpToItem(uint64_t uid) override;
  nvbase::NvResult<PlaylistStatus> ClosePlayer() override;

  // IMediaOutput: the media player's, with the position tracking on the way out.
  StreamUnits OutputStreamsGet(const std::vector<uint64_t>& selection = {}) const override;
  std::shared_ptr<const IMediaUnit> OutputStreamGet(uint64_t streamUid) const override;
  nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MediaGet(std::optional<uint64_t> streamUid,
                                                               const std::shared_ptr<INode>& hints) override;

  // IFormatConversion: the media player's.
  std::pair<std::optional<NvFormat>, std::shared_ptr<INode>> ConversionGet() const override;
  nvbase::NvResult<bool> ConversionSet(std::optional<NvFormat> format, std::shared_ptr<INode> settings) override;

 private:
  using UniqueLock = std::unique_lock<std::shared_mutex>;
  using SharedLock = std::shared_lock<std::shared_mutex>;
  using PlayerMedia = IMediaPlayerControl::PlayerMedia;
  using SwitchType = IMediaPlayerControl::SwitchType;
  class OwnedLock;

  // Status and its parts; the caller holds lock_.
  PlaylistStatus StatusBuild_(bool refresh);
  PlaylistStatus StatusMake_() const;
  void MediaRefresh_();
  std::string StatusText_() const { return PlaylistStatusText(StatusMake_()); }
  bool PlaybackStarted_();
  bool PlaybackStopped_();
  std::error_code StartPlayback_(const StartParams& params);
  nvbase::NvResult<PlaylistItemInfo> Aligned_(nvbase::NvResult<PlaylistItemInfo> found) const;
  OptRational OutputRate_() const;
  int64_t Now_() const;
  bool LoopEnabled_() const;

  // Position tracking of one delivered picture; the caller holds lock_ exclusively.
  void TrackPosition_(const std::shared_ptr<const IMediaUnit>& unit);
  // "loop_offset_sec" of the unit's "user_metadata", else of the looping pass that delivered it.
  std::optional<double> LoopOffset_(const std::shared_ptr<const IMediaUnit>& unit, uint64_t uid) const;

  // Scheduling; the caller holds lock_ or runs inside OnSwitch_.
  std::error_code ScheduleItem_(uint64_t uid, std::optional<double> pos);
  std::error_code ScheduleBG_(int64_t time, bool prepareNow);
  std::error_code PlayFromPos_(double pos, const PlaylistItemInfo& record);
  std::error_code OnSwitch_(const PlayerMedia* from, const PlayerMedia* to, SwitchType type);
  std::error_code OnSwitchToBackground_(const PlayerMedia* from, const PlayerMedia* to, SwitchType type,
                                        const std::shared_ptr<const INode>& marks);
  std::error_code OnSwitchToItem_(const PlayerMedia* from, const PlayerMedia* to, const PlaylistItemInfo& record,
                                  const std::shared_ptr<const INode>& marks);
  std::error_code PreparePlaylistLoop_(const PlaylistItemInfo& last, double duration);
  nvbase::NvResult<PlaylistStatus> JumpToTime_(double pos);

  struct Queued {
    Media media;
    IMediaPlayerControl::PlayProps props;
  };
  Queued ItemMediaMake_(const PlaylistItemInfo& record, double pos, std::optional<int64_t> startTime,
                        const std::shared_ptr<INode>& marks) const;
  Queued BackgroundMediaMake_(const PlaylistItem& background, int64_t startTime,
                              const std::shared_ptr<INode>& marks) const;
  int64_t HeadTimeAt_(double pos) const;

  const std::shared_ptr<IMediaNotification> notification_;
  const std::shared_ptr<INode> props_;
  const std::shared_ptr<IMediaPlayer> player_;
  mutable std::shared_mutex lock_;
  mutable std::atomic<std::thread::id> owner_{};  // the thread holding lock_ exclusively
  std::shared_ptr<IPlaylist> playlist_;
  std::shared_ptr<INode> play_params_;
  std::shared_ptr<PlayerMedia> current_media_;
  std::shared_ptr<PlayerMedia> next_media_;
  double bg_pos_sec_ = 0;
  double pos_sec_ = 0;
  uint64_t current_uid_ = 0;
  std::atomic<int64_t> head_;
  std::atomic<bool> playing_{false};
  std::atomic<uint64_t> loop_counter_{0};
};

}  // namespace nvkit::impl
