/*
 * Runs a set of media players as one list, with one of them optionally the background. A new
 * source is made and given its conversion, played if the list is already started, and only then
 * entered under lock_. SourcesStart collects play tasks under the lock and runs them after
 * releasing it; SourcesStop saves media and position in the records, from which the next start
 * resumes. Player events go through a weak relay to the list and on to the observer, which is
 * called with lock_ released so that it may call back into the list.
 */
#include "src/complex/mixer/media_mixer_sources.h"

#include "nvkit/runtime/Time.h"

namespace nvkit::impl {
namespace {

std::error_code Code(NvError error) { return make_error_code(error); }

// What a player made by the list reports to: the list, held weakly, so that the players the list
// owns do not keep it alive (a list dropped without SourcesClose still closes its players).
class NotificationRelay final : public IMediaNotification {
 public:
  explicit NotificationRelay(std::weak_ptr<IMediaNotification> list) : list_(std::move(list)) {}
  void OnMediaEvent(const std::shared_ptr<IMediaHandler>& source, MediaEvent event,
                    const std::shared_ptr<INode>& details) override {
    // The strong reference holds the list for the length of the call; an event that comes after
    // the list is gone is dropped.
    if (const auto list = list_.lock()) list->OnMediaEvent(source, event, details);
  }

 private:
  const std::weak_ptr<IMediaNotification> list_;
};

// Play flags of a source's item: prepared at once; the background also loops.
uint32_t PlayFlagsOf(SourceFlags flags) {
  // Of the source's flags only the background bit reaches the player, and it is passed on with its
  // value unchanged.
  return IMediaPlayerControl::kPreloadNow | (flags & kBackground);
}

// Several callers hold lock_ exclusively here. An event delivered on the same thread would block
// in OnMediaEvent, which takes lock_ too, hence the dropped callbacks.
void StopDroppingCallbacks(const SourceRecord& record) { record.player->Stop(true); }

}  // namespace

MediaMixerSources::MediaMixerSources(const IClock* clock) : clock_(ClockCreate(clock)) {}

// Needs no lock: the last owner is gone, and the relays' weak references can no longer reach the
// list.
MediaMixerSources::~MediaMixerSources() { CloseLocked_(); }

// ---- records, play tasks and conversion ----

SourceRecord MediaMixerSources::MakeRecord_(std::optional<uint64_t> uid, SourceFlags flags,
                                            std::shared_ptr<IMediaPlayer> player, std::optional<Media> media) {
  // Call without lock_ held, since the target is read under it below. A player passed in keeps its
  // own notification receiver; only one made here reports through the relay.
  SourceRecord record;
  record.uid = uid ? *uid : NextUid();
  record.flags = flags;
  record.media = std::move(media);
  record.player = std::move(player);
  if (!record.player) {
    // shared_from_this throws bad_weak_ptr for a list that is not shared-owned.
    const std::weak_ptr<IMediaNotification> self = std::static_pointer_cast<IMediaNotification>(shared_from_this());
    record.player = CreateMediaPlayer(std::make_shared<NotificationRelay>(self), nullptr, clock_.get());
  }
  NvFormat target;
  bool convert = false;
  {
    SharedLock lock(lock_);
    target = target_;
    // A target with neither video nor props asks for no conversion, so the player is left
    // untouched.
    convert = target_.video.has_value() || target_props_ != nullptr;
  }
  if (convert) ConversionApply_(record, target);
  return record;
}

nvbase::NvResult<MediaMixerSources::PlayTask> MediaMixerSources::PlayTaskOf_(const SourceRecord& record) {
  if (!record.media) return Code(NvError::OpenUrlMissed);
  IMediaPlayerControl::PlayProps props;
  props.start_pos_sec = record.position;
  // The task holds its own copies of the player reference and the media, so it can run after the
  // lock is released, even if the record has been removed by then.
  return PlayTask([player = record.player, media = *record.media, props, flags = PlayFlagsOf(record.flags)] {
    return player->PlayMedia(media, props, flags).Error();
  });
}

std::error_code MediaMixerSources::PlayNow_(const SourceRecord& record) {
  auto task = PlayTaskOf_(record);
  if (!task.HasValue()) return OrUnexpected(task.Error());
  return task.Value()();
}

nvbase::NvResult<bool> MediaMixerSources::ConversionApply_(const SourceRecord& record, const NvFormat& target) {
  NvFormat format;
  // With a target of 1920x1080 at 30 the background gets all of it, any other source a blank video
  // part with only the rate 30. Audio and subtitles of the target are not passed to the players.
  if (record.flags & kBackground) {
    format.video = target.video;
  } else {
    // Sources are converted in frame rate only; their blocks scale and convert them.
    NvVideoFormat& video = format.video.emplace();
    if (target.video) video.frame_rate = target.video->frame_rate;
  }
  return record.player->ConversionSet(format, nullptr);
}

// The formats are read from the player's streams at the time of the call, so the result is a
// snapshot.
SourceInfo MediaMixerSources::InfoOf_(const SourceRecord& record) {
  return SourceInfo{record.uid, record.player, record.flags, NvFormat::FromStreams(record.player.get(), true),
                    record.media};
}

// ---- background ----

nvbase::NvResult<SourceInfo> MediaMixerSources::BackgroundSet(const Media& media, std::shared_ptr<IMediaPlayer> player) {
  if (media.url.empty()) return Code(NvError::OpenUrlMissed);
  SourceRecord record = MakeRecord_(std::nullopt, kBackground, std::move(player), media);
  // Played before the old background is touched: if the new one fails, the error is returned and
  // the old one stays in place.
  if (Started_()) {
    if (const std::error_code error = PlayNow_(record)) return error;
  }
  UniqueLock lock(lock_);
  // The replaced background is stopped but not reported as removed.
  if (background_) StopDroppingCallbacks(*background_);
  background_ = std::move(record);
  SourceInfo info = InfoOf_(*background_);
  const auto observer = ObserverLocked_();
  lock.unlock();
  if (observer) observer->OnSourceAdded(info);
  return info;
}

std::optional<SourceInfo> MediaMixerSources::BackgroundGet() const {
  SharedLock lock(lock_);
  if (!background_) return std::nullopt;
  return InfoOf_(*background_);
}

std::shared_ptr<IMediaPlayer> MediaMixerSources::BackgroundRemove() {
  UniqueLock lock(lock_);
  if (!background_) return nullptr;
  // Moving out of the optional leaves it engaged, so the reset below is what makes the list report
  // no background.
  SourceRecord removed = std::move(*background_);
  background_.reset();
  StopDroppingCallbacks(removed);
  const auto observer = ObserverLocked_();
  lock.unlock();
  if (observer) observer->OnSourceRemoved(InfoOf_(removed));
  return removed.player;
}

// ---- sources ----

nvbase::NvResult<SourceInfo> MediaMixerSources::SourceAdd(std::optional<uint64_t> uid, SourceFlags flags,
                                                          std::shared_ptr<IMediaPlayer> player,
                                                          std::optional<Media> media) {
  {
    UniqueLock lock(lock_);
    // An early check that spares making and starting a player for a uid already taken; it is
    // repeated before the insertion.
    if (uid && sources_.count(*uid)) return Code(NvError::DuplicatedUid);
  }
  // The background flag would make the source loop and take the full video conversion, so it is
  // accepted only through BackgroundSet.
  if (flags & kBackground) return Code(NvError::InvalidItemFlags);
  SourceRecord record = MakeRecord_(uid, flags, std::move(player), std::move(media));
  // A source without media is entered unplayed, while one whose play fails is not entered at all.
  if (record.media && Started_()) {
    if (const std::error_code error = PlayNow_(record)) return error;
  }
  UniqueLock lock(lock_);
  // Another caller may have added the uid while the player was made and started.
  if (sources_.count(record.uid)) {
    StopDroppingCallbacks(record);
    return Code(NvError::DuplicatedUid);
  }
  const auto inserted = sources_.emplace(record.uid, std::move(record)).first;
  SourceInfo info = InfoOf_(inserted->second);
  const auto observer = ObserverLocked_();
  lock.unlock();
  if (observer) observer->OnSourceAdded(info);
  return info;
}

std::vector<SourceInfo> MediaMixerSources::SourcesGet() const {
  SharedLock lock(lock_);
  std::vector<SourceInfo> infos;
  infos.reserve(sources_.size());
  for (const auto& [uid, record] : sources_) infos.push_back(InfoOf_(record));
  return infos;
}

nvbase::NvResult<SourceInfo> MediaMixerSources::SourceGet(uint64_t uid) const {
  SharedLock lock(lock_);
  const auto found = sources_.find(uid);
  if (found == sources_.end()) return Code(NvError::NotFound);
  return InfoOf_(found->second);
}

nvbase::NvResult<SourceInfo> MediaMixerSources::SourceRemove(uint64_t uid) {
  UniqueLock lock(lock_);
  const auto found = sources_.find(uid);
  if (found == sources_.end()) return Code(NvError::NotFound);
  // Taken out of the map first, so that lookups no longer find the source while its player is
  // stopped outside the lock.
  SourceRecord removed = std::move(found->second);
  sources_.erase(found);
  const auto observer = ObserverLocked_();
  lock.unlock();
  StopDroppingCallbacks(removed);
  SourceInfo info = InfoOf_(removed);
  if (observer) observer->OnSourceRemoved(info);
  return info;
}

nvbase::NvResult<bool> MediaMixerSources::SourcesSet(std::map<uint64_t, uint64_t> values) {
  values.clear();
  return Code(NvError::NotImplemented);
}

MediaMixerSources::SourceOutput MediaMixerSources::SourceOutputGet(uint64_t uid) const {
  SharedLock lock(lock_);
  // The background is looked up here as well, unlike in SourceGet, and comes before a source of
  // the same uid. An unknown uid gives an empty output.
  if (background_ && background_->uid == uid) return {background_->player, background_->flags};
  const auto found = sources_.find(uid);
  if (found == sources_.end()) return {};
  return {found->second.player, found->second.flags};
}

// ---- observer and notifications ----

nvbase::NvResult<bool> MediaMixerSources::ObserverSet(std::weak_ptr<IObserver> observer) {
  const auto given = observer.lock();
  if (!given) return Code(NvError::NullPointer);
  UniqueLock lock(lock_);
  // An observer that has died locks to null and so frees the place for a new one. Setting the live
  // one again succeeds; a different one needs ObserverReset first.
  const auto stored = observer_.lock();
  if (stored == given) return true;
  if (stored) return Code(NvError::AlreadyExists);
  observer_ = std::move(observer);
  return true;
}

std::shared_ptr<MediaMixerSources::IObserver> MediaMixerSources::ObserverReset() {
  UniqueLock lock(lock_);
  return std::exchange(observer_, {}).lock();
}

void MediaMixerSources::OnMediaEvent(const std::shared_ptr<IMediaHandler>& source, MediaEvent event,
                                     const std::shared_ptr<INode>& details) {
  std::shared_ptr<IObserver> observer;
  {
    SharedLock lock(lock_);
    // The strong reference taken here keeps the observer alive through the call made after the
    // lock is released.
    observer = ObserverLocked_();
  }
  if (observer) observer->OnSourceNotify(source, event, details);
}

// ---- conversion target ----

nvbase::NvResult<bool> MediaMixerSources::ConversionSet(const NvFormat& format, std::shared_ptr<INode> props) {
  UniqueLock lock(lock_);
  // While stopped, the target is only stored and SourcesStart applies it. While started, it goes
  // to the players at once; the first failure returns with target_ unchanged, though players
  // served before it already have the new format.
  if (started_.load()) {
    if (background_) {
      auto applied = ConversionApply_(*background_, format);
      if (applied.Error()) return applied;
    }
    for (const auto& [uid, record] : sources_) {
      auto applied = ConversionApply_(record, format);
      if (applied.Error()) return applied;
    }
  }
  target_.audio = format.audio;
  target_.video = format.video;
  target_.subtitle = format.subtitle;
  target_props_ = std::move(props);
  return true;
}

std::pair<NvFormat, std::shared_ptr<INode>> MediaMixerSources::ConversionGet() const {
  SharedLock lock(lock_);
  return {target_, target_props_};
}

// ---- start, stop, close ----

nvbase::NvResult<bool> MediaMixerSources::SourcesStart() {
  // Filled under the lock but run after it, because a player may report events while it starts and
  // OnMediaEvent needs lock_.
  std::vector<PlayTask> tasks;
  {
    UniqueLock lock(lock_);
    if (started_.load()) return Code(NvError::AlreadyStarted);
    if (background_) {
      ConversionApply_(*background_, target_);
      if (auto task = PlayTaskOf_(*background_); task.HasValue()) tasks.push_back(std::move(task).Value());
    }
    // Sources added before the target was set were made without conversion: apply it now.
    const bool convert = target_.video.has_value() || target_props_ != nullptr;
    for (const auto& [uid, record] : sources_) {
      if (convert) ConversionApply_(record, target_);
      if (!record.media) continue;  // a source without media waits for none
      if (auto task = PlayTaskOf_(record); task.HasValue()) tasks.push_back(std::move(task).Value());
    }
    // Set under the lock, so a SourceAdd that asks Started_ after this plays its source itself.
    started_.store(true);
  }
  // A source that fails to play stays in the list.
  for (const PlayTask& task : tasks) task();
  return true;
}

void MediaMixerSources::SourcesStop() {
  std::vector<std::shared_ptr<IMediaPlayer>> players;
  {
    UniqueLock lock(lock_);
    // Runs before the players are stopped. A player at 12.5 seconds leaves position 12.5, which
    // PlayTaskOf_ hands over as the next start position. A player without current media leaves the
    // record's media and position as they were.
    const auto save = [&players](SourceRecord& record) {
      players.push_back(record.player);
      const auto current = record.player->PlayerMediaGet().first;
      if (!current) return;
      record.media = current->media;
      record.position = current->play_pos_sec;
    };
    if (background_) save(*background_);
    for (auto& [uid, record] : sources_) save(record);
    // The conversion target is kept (ConversionGet shows it), so that the next SourcesStart converts
    // the background again: the mixer's format is set only once, while it is blank.
    started_.store(false);
  }
  // Unlike on removal, callbacks are kept, so the players are stopped after the lock is released;
  // their events can then reach the observer.
  for (const auto& player : players) player->Stop(false);
}

void MediaMixerSources::SourcesClose() {
  // The started state, the target and the observer survive closing: a source with media added
  // afterwards to a started list plays at once.
  UniqueLock lock(lock_);
  CloseLocked_();
}

void MediaMixerSources::CloseLocked_() {
  // Needs lock_ held exclusively, or the destructor as caller. The observer is not told of these
  // removals.
  for (const auto& [uid, record] : sources_) StopDroppingCallbacks(record);
  sources_.clear();
  if (background_) StopDroppingCallbacks(*background_);
  background_.reset();
}

}  // namespace nvkit::impl

namespace nvkit {

std::shared_ptr<IMediaMixerSourcesPrivate> CreateMediaMixerSources(const IClock* clock) {
  // Shared ownership is required here, since MakeRecord_ calls shared_from_this whenever it has to
  // make a player.
  return std::make_shared<impl::MediaMixerSources>(clock);
}

}  // namespace nvkit
