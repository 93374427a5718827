// The media mixer's source list: an optional background and further sources keyed by uid, each a
// media player. The list owns the players, starts and stops them as a whole, gives each its share of
// the mixer's output format (the background the whole video part, the other sources only its frame
// rate), tells one observer when sources come and go, and forwards the players' notifications to it.
#pragma once
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "src/complex/mixer/media_mixer.h"

namespace nvkit::impl {

// One source as the list keeps it.
struct SourceRecord {
  uint64_t uid = 0;
  std::shared_ptr<IMediaPlayer> player;  // never empty once the record is made
  SourceFlags flags = 0;
  std::optional<Media> media;            // what the player is to play
  std::optional<double> position;        // seconds; the play position saved by SourcesStop
};

class MediaMixerSources final : public IMediaMixerSourcesPrivate,
                                public IMediaNotification,
                                public std::enable_shared_from_this<MediaMixerSources> {
 public:
  explicit MediaMixerSources(const IClock* clock);
  ~MediaMixerSources() override;

  // IMediaMixerSources
  nvbase::NvResult<SourceInfo> BackgroundSet(const Media& media, std::shared_ptr<IMediaPlayer> player) override;
  std::optional<SourceInfo> BackgroundGet() const override;
  std::shared_ptr<IMediaPlayer> BackgroundRemove() override;
  nvbase::NvResult<SourceInfo> SourceAdd(std::optional<uint64_t> uid, SourceFlags flags,
                                         std::shared_ptr<IMediaPlayer> player, std::optional<Media> media) override;
  std::vector<SourceInfo> SourcesGet() const override;
  nvbase::NvResult<SourceInfo> SourceGet(uint64_t uid) const override;
  nvbase::NvResult<SourceInfo> SourceRemove(uint64_t uid) override;
  nvbase::NvResult<bool> SourcesSet(std::map<uint64_t, uint64_t> values) override;

  // IMediaMixerSourcesPrivate
  nvbase::NvResult<bool> ObserverSet(std::weak_ptr<IObserver> observer) override;
  std::shared_ptr<IObserver> ObserverReset() override;
  IClock* ClockGet() const override { return clock_.get(); }
  nvbase::NvResult<bool> ConversionSet(const NvFormat& format, std::shared_ptr<INode> props) override;
  std::pair<NvFormat, std::shared_ptr<INode>> ConversionGet() const override;
  nvbase::NvResult<bool> SourcesStart() override;
  SourceOutput SourceOutputGet(uint64_t uid) const override;
  void SourcesStop() override;
  void SourcesClose() override;

  // IMediaNotification: passed on to the observer's OnSourceNotify.
  void OnMediaEvent(const std::shared_ptr<IMediaHandler>& source, MediaEvent event,
                    const std::shared_ptr<INode>& details) override;

 private:
  using UniqueLock = std::unique_lock<std::shared_mutex>;
  using SharedLock = std::shared_lock<std::shared_mutex>;
  // A record's PlayMedia call, made without the lock.
  using PlayTask = std::function<std::error_code()>;

  SourceRecord MakeRecord_(std::optional<uint64_t> uid, SourceFlags flags, std::shared_ptr<IMediaPlayer> player,
                           std::optional<Media> media);
  static nvbase::NvResult<PlayTask> PlayTaskOf_(const SourceRecord& record);
  static std::error_code PlayNow_(const SourceRecord& record);
  static nvbase::NvResult<bool> ConversionApply_(const SourceRecord& record, const NvFormat& target);
  static SourceInfo InfoOf_(const SourceRecord& record);
  // Stops every player with its callbacks dropped and empties the list.
  void CloseLocked_();
  std::shared_ptr<IObserver> ObserverLocked_() const { return observer_.lock(); }
  bool Started_() const {
    SharedLock lock(lock_);
    return started_.load();
  }

  const std::unique_ptr<IClock> clock_;  // declared first: it outlives the players' records
  mutable std::shared_mutex lock_;
  std::optional<SourceRecord> background_;
  std::map<uint64_t, SourceRecord> sources_;
  std::weak_ptr<IObserver> observer_;
  std::atomic<bool> started_{false};
  NvFormat target_;
  std::shared_ptr<INode> target_props_;
};

}  // namespace nvkit::impl
