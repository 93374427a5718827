/*
 * Plays a playlist by mapping playlist positions to clock time through one value, the head, and
 * handing the media player items timed against it. Starts and jumps set the head and queue an
 * item; when the media player reports a switch, OnSwitch_ queues what follows the entry that
 * became current. Video units pulled through MediaGet move the playlist position, which a stop
 * leaves in place for the next start. PlaylistSet comes first, as it installs the callbacks.
 * Private methods expect the lock to be held already, except OnSwitch_, which takes it when its
 * thread does not hold it.
 */
#include "src/complex/playlist/playlist_player_impl.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "nvkit/media/Dumps.h"
#include "nvkit/media/MediaTime.h"
#include "nvkit/node/NodeTree.h"
#include "src/links/LinkLog.h"
#include "src/utilities/perf_counters.h"

namespace nvkit {

std::shared_ptr<IPlaylistPlayer> CreatePlaylistPlayer(std::shared_ptr<IMediaNotification> notification,
                                                      const std::shared_ptr<const INode>& props,
                                                      std::shared_ptr<IMediaPlayer> player) {
  return std::make_shared<impl::PlaylistPlayer>(std::move(notification), props, std::move(player));
}

std::shared_ptr<IPlaylistPlayer> CreatePlaylistPlayer(std::shared_ptr<IMediaNotification> notification,
                                                      const std::shared_ptr<const INode>& props, const IClock* clock) {
  // The notification is passed as a copy here because the next statement moves it into the
  // playlist player; both players share it.
  auto player = CreateMediaPlayer(notification, props, clock);
  return std::make_shared<impl::PlaylistPlayer>(std::move(notification), props, std::move(player));
}

}  // namespace nvkit

namespace nvkit::impl {
namespace {

constexpr const char* kSource = "Submodules/nvmedia/src/complex/playlist/playlist_player_impl";
#define PLAYLIST_LOG(method, ...) NVLINK_LOG(6, kSource, "nvkit::impl::PlaylistPlayer::" method, __VA_ARGS__)

// Clock times are integers in units of 100 ns, so 100000 units make 10 ms and 10000000 make one
// second.
constexpr int64_t kStartGrid = 100000;  // 10 ms
constexpr int64_t kSecond = 10000000;

using PlayerMedia = IMediaPlayerControl::PlayerMedia;

std::error_code Code(NvError error) { return make_error_code(error); }
std::error_code OrUnexpected(const std::error_code& error) { return error ? error : Code(NvError::Unexpected); }

// The fraction below 100 ns is cut off toward zero: 1.5 s gives 15000000.
int64_t Ticks(double seconds) { return static_cast<int64_t>(seconds * 1e7); }
double Sec(int64_t time) { return NvTimeToSeconds(time); }
// The smallest multiple of the grid at or after the time.
int64_t RoundUp(int64_t time, int64_t grid) {
  // Integer division rounds toward zero, so a negative time with a remainder needs one more grid
  // step down. With a grid of 100000, -250000 gives -300000 here and -200000 as the result, 250000
  // gives 300000, and exact multiples come back unchanged.
  const int64_t down = time / grid * grid - (time % grid < 0 ? grid : 0);
  return down == time ? time : down + grid;
}

std::string TimeText(std::optional<int64_t> time) {
  if (!time || *time == kNoTime) return "-";
  char text[32];
  std::snprintf(text, sizeof(text), "%.3f", Sec(*time));
  return text;
}

std::string UrlOf(const PlayerMedia* media) { return media ? media->media.url : std::string("null"); }

// A result built from an error code that holds no error would not read as a failure, so
// OrUnexpected puts Unexpected in its place.
template <class T>
nvbase::NvResult<T> Failed(const std::error_code& error) {
  return nvbase::NvResult<T>(OrUnexpected(error));
}

// "loop_offset_sec" of a node's "user_metadata" child.
std::optional<double> LoopOffsetIn(const std::shared_ptr<const INode>& node) {
  if (!node) return std::nullopt;
  const auto metadata = node->ValueGetConst(NvKey("user_metadata")).value.ToConstNode();
  if (!metadata) return std::nullopt;
  return metadata->ValueGetConst(NvKey("loop_offset_sec")).value.GetDouble();
}

// The unit must not be null. A unit without a format counts as one without video.
bool HasVideo(const std::shared_ptr<const IMediaUnit>& unit) {
  const NvFormat* format = unit->FormatGet();
  return format && format->VideoConst();
}

bool IsBackground(const PlaylistItem& item) { return item.flags & PlaylistItem::kBackground; }

// The item's own switch properties with the marks over them.
std::shared_ptr<INode> SwitchPropsOf(const std::shared_ptr<INode>& playProps, const std::shared_ptr<INode>& marks) {
  const std::shared_ptr<INode> own = playProps ? playProps->ValueGet(NvKey("switch_props")).value.ToNode() : nullptr;
  return NodeOverlay(marks, own);
}

}  // namespace

// The exclusive lock that notes its thread, so that a switch reported inside a control operation
// (the media player calls back from PlayMedia and Stop) runs under that operation's lock, and one
// reported on the output thread takes the lock itself.
class PlaylistPlayer::OwnedLock {
 public:
  // The members are initialised before the body runs, so the lock is already held when the thread
  // id is stored. A method that holds an OwnedLock must call the private variants, such as
  // JumpToTime_, and not the public methods that lock again.
  explicit OwnedLock(const PlaylistPlayer& player) : player_(player), lock_(player.lock_) {
    player_.owner_.store(std::this_thread::get_id());
  }
  // The body runs before lock_ is destroyed, so the owner is cleared while the lock is still held.
  // Cleared after the unlock, it could wipe the id that the next holder has just stored.
  ~OwnedLock() { player_.owner_.store(std::thread::id()); }
  OwnedLock(const OwnedLock&) = delete;
  OwnedLock& operator=(const OwnedLock&) = delete;

 private:
  const PlaylistPlayer& player_;
  UniqueLock lock_;
};

// A head of kNoTime means that no start is in force; StartPlayback_ relies on that value to claim
// the head.
PlaylistPlayer::PlaylistPlayer(std::shared_ptr<IMediaNotification> notification,
                               const std::shared_ptr<const INode>& props, std::shared_ptr<IMediaPlayer> player)
    : notification_(std::move(notification)),
      props_(NodeCloneIfKind(props, true, 1)),
      player_(std::move(player)),
      head_(kNoTime) {}

// The weak pointers in the callbacks have expired by now, so a switch reported while closing no
// longer reaches OnSwitch_. ClosePlayer therefore marks playback as stopped itself.
PlaylistPlayer::~PlaylistPlayer() { ClosePlayer(); }

// ---- status ----

int64_t PlaylistPlayer::Now_() const { return player_->ClockGet()->TimeGet(); }

bool PlaylistPlayer::LoopEnabled_() const {
  return play_params_ && play_params_->ValueGetConst(NvKey("loop_enabled")).value.ToBool(false);
}

// The frame rate of the output conversion, to which items are aligned. It is empty when no
// conversion format is set or the format has no video part.
OptRational PlaylistPlayer::OutputRate_() const {
  const auto format = player_->ConversionGet().first;
  const NvVideoFormat* video = format ? format->VideoConst() : nullptr;
  return video ? video->frame_rate : std::nullopt;
}

// Copies the media player's current and next entries into members. This writes shared state, so it
// needs the exclusive lock; StatusMake_ only reads the copies and can run under a shared one.
void PlaylistPlayer::MediaRefresh_() { std::tie(current_media_, next_media_) = player_->PlayerMediaGet(); }

// Builds the status from the members and the current clock, without asking the media player again.
// The current and next entries are thus as old as the last MediaRefresh_.
PlaylistStatus PlaylistPlayer::StatusMake_() const {
  PlaylistStatus status;
  status.playlist = playlist_;
  status.clock_timestamp = Now_();
  status.pos_in_sec = pos_sec_;
  const int64_t head = head_.load();
  if (head != kNoTime) status.playlist_start_timestamp = head;
  // With the clock at 50 s and the head at 20 s this gives 30 s. It stays unset until an item is
  // known through current_uid_, which is 0 after a loop pass has begun with the background.
  if (playing_.load() && head != kNoTime && current_uid_ != 0)
    status.time_in_playlist_sec = static_cast<double>(status.clock_timestamp - head) / kSecond;
  if (LoopEnabled_()) status.playlist_loop_counter = loop_counter_.load();
  if (current_media_) {
    const PlayerMedia& current = *current_media_;
    // The position reached is preferred; before there is one, the position at which the entry was
    // asked to start stands in, and 0 when neither is known.
    status.pos_in_item_sec = current.play_pos_sec.value_or(current.props.start_pos_sec.value_or(0.0));
    if (current.loop_counter) status.pos_in_item_sec += LoopOffsetIn(current.media.props).value_or(0.0);
    status.current_loop_counter = current.loop_counter;
    if (auto found = playlist_ ? playlist_->PlaylistItemGet(current.media.reserved)
                               : nvbase::NvResult<PlaylistItemInfo>(Code(NvError::NotFound))) {
      status.current = std::move(found).Value();
      // Only the Media part is overwritten, with what the player really holds. The position in the
      // playlist and the fields that PlaylistItem adds stay those of the playlist's record.
      static_cast<Media&>(status.current->item) = current.media;
      // An item starting at 10 s and played for 2.5 s gives 12.5 s. The background has no place in
      // the playlist, so pos_sec_, set above, remains the answer for it.
      if (!IsBackground(status.current->item))
        status.pos_in_sec = status.current->position.start_sec + status.pos_in_item_sec;
    }
  }
  if (next_media_) {
    if (auto found = playlist_ ? playlist_->PlaylistItemGet(next_media_->media.reserved)
                               : nvbase::NvResult<PlaylistItemInfo>(Code(NvError::NotFound)))
      status.next = std::move(found).Value();
    const auto start = next_media_->props.start_time;
    // The value turns negative once the start time of the next entry has passed.
    if (start && *start != kNoTime) status.until_next_sec = static_cast<double>(*start - status.clock_timestamp) / kSecond;
  }
  return status;
}

// With a refresh this changes the cached entries, so callers hold the exclusive lock.
PlaylistStatus PlaylistPlayer::StatusBuild_(bool refresh) {
  if (refresh) MediaRefresh_();
  return StatusMake_();
}

std::optional<PlaylistStatus> PlaylistPlayer::PlaybackStatus() const {
  SharedLock lock(lock_);
  if (!playlist_) return std::nullopt;
  PlaylistStatus status = StatusMake_();
  PLAYLIST_LOG("PlaybackStatus", "%s", PlaylistStatusText(status));
  return status;
}

// The exchange lets only the call that changes the state log it and return true; repeated calls
// have no effect.
bool PlaylistPlayer::PlaybackStarted_() {
  if (playing_.exchange(true)) return false;
  PLAYLIST_LOG("PlaybackStarted_", "PLAYBACK STARTED:%s", StatusText_());
  return true;
}

// The head is cleared only when playback was marked as started. A stop reported before
// PlaybackStarted_ has run therefore leaves the head that StartPlayback_ has just claimed.
bool PlaylistPlayer::PlaybackStopped_() {
  if (!playing_.exchange(false)) return false;
  head_.store(kNoTime);
  PLAYLIST_LOG("PlaybackStopped_", "PLAYBACK STOPPED(Manual):%s", StatusText_());
  return true;
}

// ---- item queries ----

nvbase::NvResult<PlaylistItemInfo> PlaylistPlayer::Aligned_(nvbase::NvResult<PlaylistItemInfo> found) const {
  if (!found.HasValue()) return Failed<PlaylistItemInfo>(found.Error());
  return AlignItemInfo(found.Value(), OutputRate_());
}

nvbase::NvResult<PlaylistItemInfo> PlaylistPlayer::ItemByUidGet(uint64_t uid) const {
  SharedLock lock(lock_);
  if (!playlist_) return Code(NvError::InBlankState);
  return Aligned_(playlist_->PlaylistItemGet(uid));
}

nvbase::NvResult<PlaylistItemInfo> PlaylistPlayer::ItemByPosGet(double pos) const {
  SharedLock lock(lock_);
  if (!playlist_) return Code(NvError::InBlankState);
  return Aligned_(playlist_->PlaylistItemAt(pos));
}

std::vector<PlaylistItemInfo> PlaylistPlayer::ItemsGet(std::optional<double> from, std::optional<double> to) const {
  SharedLock lock(lock_);
  if (!playlist_) return {};
  return AlignItemInfos(playlist_->PlaylistItemsGet(from, to), OutputRate_());
}

// ---- control ----

nvbase::NvResult<PlaylistStatus> PlaylistPlayer::PlaylistSet(std::shared_ptr<IPlaylist> playlist) {
  OwnedLock lock(*this);
  // A second playlist is refused while one is attached; ClosePlayer detaches it and makes room for
  // another.
  if (playlist_) return Code(NvError::AlreadyInit);
  playlist_ = std::move(playlist);
  // The media player keeps these callbacks and this object keeps the media player, so a strong
  // pointer in them would be a cycle that never frees either. A callback that arrives after
  // destruction returns Expired.
  const std::weak_ptr<PlaylistPlayer> weak = weak_from_this();
  player_->CallbacksSet(
      [weak](const PlayerMedia* from, const PlayerMedia* to, SwitchType type) -> std::error_code {
        const auto self = weak.lock();
        return self ? self->OnSwitch_(from, to, type) : Code(NvError::Expired);
      },
      [weak](const Media&, const IMediaPlayerControl::PlayProps&, const std::optional<NvFormat>&,
             const std::shared_ptr<const INode>&,
             std::optional<size_t>) -> nvbase::NvResult<IMediaPlayerControl::Prepared> {
        // No preparation of its own: the media player prepares the item itself.
        if (weak.expired()) return Code(NvError::Expired);
        return {};
      });
  // The background is queued on attaching, before any start, with no start time and with
  // preparation requested at once. It does not count as playback: playing_ stays false and the
  // head stays unset.
  if (playlist_ && playlist_->BackgroundGet()) {
    if (const std::error_code error = ScheduleBG_(kNoTime, true)) return error;
  }
  return StatusBuild_(true);
}

nvbase::NvResult<PlaylistStatus> PlaylistPlayer::PlaybackStart(const StartParams& params) {
  OwnedLock lock(*this);
  if (!playlist_) return Code(NvError::NotInitialized);
  // The parameters are set before the start because the media player may report a switch from
  // inside PlayMedia, and OnSwitchToItem_ then already asks whether looping is on. A start without
  // parameters turns looping off.
  play_params_ = params.play_params ? NodeCloneIfKind(params.play_params, true, 1) : nullptr;
  if (const std::error_code error = StartPlayback_(params)) return error;
  PlaybackStarted_();
  return StatusBuild_(true);
}

// Fixes the head so that the wanted position falls on the start time, then queues the item.
// Starting position 30 s at clock 100 s puts the head at 70 s, and an item at 45 s is then due at
// 115 s. Without a position it goes on from pos_sec_, where playback last stood.
std::error_code PlaylistPlayer::StartPlayback_(const StartParams& params) {
  const double pos = params.pos_sec.value_or(pos_sec_);
  auto record = playlist_->PlaylistItemAt(pos);
  if (!record.HasValue()) return OrUnexpected(record.Error());
  const int64_t now = Now_();
  const int64_t start =
      params.start_time && *params.start_time != kNoTime ? *params.start_time : RoundUp(now, kStartGrid);
  const int64_t head = start - Ticks(pos);
  PLAYLIST_LOG("StartPlayback_", "stopped_pos:%.3f clock:%.3f start_time:%.3f pos:%.3f head:%.3f", pos_sec_, Sec(now),
               Sec(start), pos, Sec(head));
  int64_t expected = kNoTime;
  // The exchange succeeds only from kNoTime, so it both detects a start already in force and sets
  // the head. It has to precede PlayFromPos_, which derives its start times from the head.
  if (!head_.compare_exchange_strong(expected, head)) return Code(NvError::AlreadyStarted);
  if (const std::error_code error = PlayFromPos_(pos, record.Value())) {
    head_.store(kNoTime);
    playlist_.reset();
    return error;
  }
  return {};
}

nvbase::NvResult<PlaylistStatus> PlaylistPlayer::PlaybackStop(std::optional<int64_t> continueAt) {
  OwnedLock lock(*this);
  if (!playlist_) return Code(NvError::InBlankState);
  const int64_t now = Now_();
  const double continueSec = continueAt ? Sec(*continueAt) : -1.0;
  // An absent restart time becomes the far future, so the clock test then never ends the call
  // early. With the clock at 100 s, a restart time of 90 s has passed: nothing is stopped and the
  // result is empty.
  if (!playing_.load() || head_.load() == kNoTime || now >= continueAt.value_or(kFarFuture)) {
    PLAYLIST_LOG("StopPlayback", "clock:%.3f continue_at_time:%.3f ALREADY STOPPED", Sec(now), continueSec);
    return {};
  }
  // The status is taken before the background replaces the item, so the caller learns what was
  // playing and where.
  PlaylistStatus status = StatusBuild_(true);
  PLAYLIST_LOG("StopPlayback", "clock:%.3f continue_at_time:%.3f status:%s", Sec(now), continueSec,
               PlaylistStatusText(status));
  if (!status.current) return Code(NvError::NotPlaying);
  // Playback is stopped by letting the background take over with no start time, prepared at once.
  if (const std::error_code error = ScheduleBG_(kNoTime, true)) return error;
  // The head must be cleared before the restart below, since StartPlayback_ refuses to run while
  // one is set. The restart gives no position and so uses pos_sec_: stopped at 42 s with a restart
  // at clock 200 s, the new head is 158 s. Looping stays as it was, because only PlaybackStart
  // replaces play_params_.
  PlaybackStopped_();
  MediaRefresh_();
  // The restart counts as a start, so that it can be stopped again.
  if (continueAt && !StartPlayback_(StartParams{continueAt, std::nullopt, nullptr})) PlaybackStarted_();
  return status;
}

// The pause is left to the media player; neither the head nor playing_ is changed here.
nvbase::NvResult<PlaylistStatus> PlaylistPlayer::PlaybackPause(std::optional<int64_t> continueAt) {
  OwnedLock lock(*this);
  if (!playlist_) return Code(NvError::InBlankState);
  auto paused = player_->Pause(false, continueAt);
  if (paused.Error()) return paused.Error();
  return StatusBuild_(true);
}

nvbase::NvResult<PlaylistStatus> PlaylistPlayer::PlaybackContinue() {
  OwnedLock lock(*this);
  if (!playlist_) return Code(NvError::InBlankState);
  if (!player_->PauseGet()) return {};
  auto resumed = player_->Resume();
  if (resumed.Error()) return resumed.Error();
  return StatusBuild_(true);
}

nvbase::NvResult<PlaylistStatus> PlaylistPlayer::JumpToTime(double pos) {
  OwnedLock lock(*this);
  if (!playlist_) return Code(NvError::InBlankState);
  return JumpToTime_(pos);
}

nvbase::NvResult<PlaylistStatus> PlaylistPlayer::JumpToItem(uint64_t uid) {
  OwnedLock lock(*this);
  if (!playlist_) return Code(NvError::InBlankState);
  auto record = playlist_->PlaylistItemGet(uid);
  // An unknown uid ends here with the lookup's error, before the head or the position is touched.
  if (!record.HasValue()) return Failed<PlaylistStatus>(record.Error());
  return JumpToTime_(record.Value().position.start_sec);
}

// Closing without a playlist does nothing and gives an empty result, so it may be repeated, as the
// destructor does after an explicit close.
nvbase::NvResult<PlaylistStatus> PlaylistPlayer::ClosePlayer() {
  OwnedLock lock(*this);
  if (!playlist_) return {};
  PlaylistStatus status = StatusMake_();
  // Playback is marked as stopped before the media player stops. A switch to nothing reported from
  // inside Stop then finds playing_ already false and changes nothing.
  PlaybackStopped_();
  player_->Stop(true);
  playlist_.reset();
  // The position goes back to 0, so the next playlist starts at its beginning unless a start names
  // a position.
  pos_sec_ = 0;
  loop_counter_.store(0);
  MediaRefresh_();
  return status;
}

// ---- output and conversion ----

StreamUnits PlaylistPlayer::OutputStreamsGet(const std::vector<uint64_t>& selection) const {
  return player_->OutputStreamsGet(selection);
}

std::shared_ptr<const IMediaUnit> PlaylistPlayer::OutputStreamGet(uint64_t streamUid) const {
  return player_->OutputStreamGet(streamUid);
}

std::pair<std::optional<NvFormat>, std::shared_ptr<INode>> PlaylistPlayer::ConversionGet() const {
  return player_->ConversionGet();
}

nvbase::NvResult<bool> PlaylistPlayer::ConversionSet(std::optional<NvFormat> format, std::shared_ptr<INode> settings) {
  return player_->ConversionSet(std::move(format), std::move(settings));
}

nvbase::NvResult<std::shared_ptr<const IMediaUnit>> PlaylistPlayer::MediaGet(std::optional<uint64_t> streamUid,
                                                                             const std::shared_ptr<INode>& hints) {
  nvperf::TimeTrace trace("PlaylistPlayer::MediaGet", 6);
  // The pull runs without the lock. A switch reported during it arrives on this thread, and
  // OnSwitch_ then takes the lock itself; control operations are also not held up while a unit is
  // being produced.
  auto got = player_->MediaGet(streamUid, hints);
  if (got.Error() == Code(NvError::EndOfFile)) {
    OwnedLock lock(*this);
    PlaybackStopped_();
    return got;
  }
  // Only units with video move the position, so an audio unit pulled in between cannot shift it
  // back and forth.
  if (got.HasValue() && got.Value() && HasVideo(got.Value())) {
    OwnedLock lock(*this);
    // The playlist is tested under the lock because another thread may have closed the player
    // since the unit was pulled.
    if (playlist_) TrackPosition_(got.Value());
  }
  return got;
}

// Turns a unit's time into a playlist position, by way of the item whose uid the unit carries.
// Units without a time, or whose item is not in the playlist, leave the position as it is.
void PlaylistPlayer::TrackPosition_(const std::shared_ptr<const IMediaUnit>& unit) {
  MediaRefresh_();
  const NvTime* time = unit->TimeGet();
  const std::optional<int64_t> t = UnitTimeGet(time, false);
  if (!t) return;
  const uint64_t uid = unit->UidsGet().src_uid.value_or(0);
  auto found = playlist_->PlaylistItemGet(uid);
  if (!found.HasValue()) return;
  const PlaylistItemInfo& record = found.Value();
  // Unit times count from the start of the media, so the in point is taken off: a time of 12 s in
  // an item cut in at 10 s is 2 s into the item.
  const double itemSec = static_cast<double>(*t) / kSecond - record.item.in.value_or(0.0);
  const std::optional<double> loopOffset = LoopOffset_(unit, uid);
  if (IsBackground(record.item)) {
    // Kept even while stopped, so that BackgroundMediaMake_ can resume the background from here.
    bg_pos_sec_ = std::max(itemSec, 0.0);
    // Only during playback, after an item has been seen, does the background advance the playlist
    // position. While stopped it plays on without moving pos_sec_, which must keep the position
    // for the next start.
    if (playing_.load() && head_.load() != kNoTime && current_uid_ != 0) {
      if (auto last = playlist_->PlaylistItemGet(current_uid_)) {
        const PlaylistItemInfo aligned = AlignItemInfo(last.Value(), OutputRate_());
        // In a gap the position runs on from the end of the last item. If that item ends at 40 s
        // and the background's segment began at 5 s, a unit at 7 s gives 42 s, plus the loop
        // offset if there is one.
        const int64_t playedSince = *t - time->seg.start.value_or(0);
        pos_sec_ = loopOffset.value_or(0.0) + aligned.position.end_sec + static_cast<double>(playedSince) / kSecond;
      }
    }
  } else {
    const PlaylistItemInfo aligned = AlignItemInfo(record, OutputRate_());
    pos_sec_ = std::max(aligned.position.start_sec + itemSec, 0.0);
    current_uid_ = uid;
  }
  PLAYLIST_LOG("MediaGet", "(item:%s start:%.3f) item_sec(UID:%zd):%.3f playlist_sec(UID:%zd):%.3f loop_offset:%s [%s] [%s]",
               record.item.url, record.position.start_sec, uid, itemSec, current_uid_, pos_sec_,
               loopOffset ? std::to_string(*loopOffset) : std::string("-"), StatusText_(), ObjectDump(unit, false));
}

// The offset in the unit's own properties wins. The cached entry is used only when its uid matches
// the unit's, so one entry's offset is not applied to a unit of another.
std::optional<double> PlaylistPlayer::LoopOffset_(const std::shared_ptr<const IMediaUnit>& unit, uint64_t uid) const {
  if (auto offset = LoopOffsetIn(unit->PropsGet())) return offset;
  // The input handler copies the metadata into the stream once, before the pass's offset is known:
  // the offset is then the one in the open hints of the pass that delivered the unit.
  if (current_media_ && current_media_->media.reserved == uid && current_media_->loop_counter)
    return LoopOffsetIn(current_media_->media.props);
  return std::nullopt;
}

// ---- scheduling ----

int64_t PlaylistPlayer::HeadTimeAt_(double pos) const { return head_.load() + Ticks(pos); }

// Makes the media and start properties for playing an item from a playlist position. The start
// time comes from the head unless the caller gives one, as a loop pass does because its own head
// is not in force yet.
PlaylistPlayer::Queued PlaylistPlayer::ItemMediaMake_(const PlaylistItemInfo& record, double pos,
                                                      std::optional<int64_t> startTime,
                                                      const std::shared_ptr<INode>& marks) const {
  const PlaylistItemInfo aligned = AlignItemInfo(record, OutputRate_());
  Queued queued;
  queued.media = aligned.item;
  queued.props.start_time = startTime ? *startTime : HeadTimeAt_(pos);
  // Position 25 s in an item that starts at 20 s begins 5 s into it. A position before the item's
  // aligned start would come out negative and is raised to 0.
  queued.props.start_pos_sec = std::max(pos - aligned.position.start_sec, 0.0);
  queued.props.switch_props = SwitchPropsOf(aligned.item.play_props, marks);
  return queued;
}

PlaylistPlayer::Queued PlaylistPlayer::BackgroundMediaMake_(const PlaylistItem& background, int64_t startTime,
                                                            const std::shared_ptr<INode>& marks) const {
  Queued queued;
  queued.media = background;
  // The part that repeats, from the in point to the out point, or to the full duration without
  // one. With in 2 s and out 12 s it is 10 s, so a background last seen at 23 s goes on at 3 s. A
  // length of 0 or less skips the remainder, which would divide by zero.
  const int64_t length = Ticks(background.out.value_or(background.duration) - background.in.value_or(0.0));
  // The background goes on where it was last seen.
  queued.props.start_pos_sec =
      length > 0 ? static_cast<double>(Ticks(bg_pos_sec_) % length) / kSecond : bg_pos_sec_;
  queued.props.start_time = startTime;
  queued.props.switch_props = SwitchPropsOf(background.play_props, marks);
  return queued;
}

// Queues an item at the clock time of the given position, or of its own start without one. The
// start time is derived from the head, so a head must be set.
std::error_code PlaylistPlayer::ScheduleItem_(uint64_t uid, std::optional<double> pos) {
  auto record = playlist_->PlaylistItemGet(uid);
  if (!record.HasValue()) return OrUnexpected(record.Error());
  const double at = pos.value_or(record.Value().position.start_sec);
  PLAYLIST_LOG("ScheduleItem_", "(Pos:%.3f) Item:%s", at, record.Value().item.url);
  const Queued queued = ItemMediaMake_(record.Value(), at, std::nullopt, nullptr);
  return player_->PlayMedia(queued.media, queued.props, IMediaPlayerControl::kReplace).Error();
}

std::error_code PlaylistPlayer::ScheduleBG_(int64_t time, bool prepareNow) {
  const std::optional<PlaylistItem> background = playlist_->BackgroundGet();
  PLAYLIST_LOG("ScheduleBG_", "(Time:%.3f) BG:%s", Sec(time), background ? background->url : std::string("null"));
  if (!background) return Code(NvError::Disabled);
  const Queued queued = BackgroundMediaMake_(*background, time, nullptr);
  // The loop flag lets the background fill a gap longer than itself.
  const uint32_t flags = IMediaPlayerControl::kReplace | IMediaPlayerControl::kLoop |
                         (prepareNow ? IMediaPlayerControl::kPreloadNow : 0u);
  return player_->PlayMedia(queued.media, queued.props, flags).Error();
}

// Queues the item for a start or a jump, with the background ahead of it if that is needed and
// possible, and then the item that follows. The head must already be set.
std::error_code PlaylistPlayer::PlayFromPos_(double pos, const PlaylistItemInfo& record) {
  const ItemPosition& position = record.position;
  const std::string& url = record.item.url;
  const uint64_t uid = record.item.reserved;
  const int64_t now = Now_();
  // True when the position lies in the gap before the item, or when the head is still more than 1
  // ms ahead of the clock; 10000 units are 1 ms.
  const bool before = pos < position.start_sec || now + 10000 < head_.load();
  // The background is put in front only when nothing is current; otherwise what is current can go
  // on until the item is due.
  const bool backgroundFirst = before && playlist_->BackgroundGet() && player_->MediaUidsGet().first == 0;
  std::error_code result;
  if (backgroundFirst) {
    // A failure of the background is only logged. The item is still queued, and its result is the
    // one returned.
    const std::error_code background = ScheduleBG_(kNoTime, false);
    PLAYLIST_LOG("PlayFromPos_", "ScheduleBG_(pos:%.3f clock:%.3f AFTER BG)=%s [%s]", position.start_sec, Sec(now),
                 ErrorText(background), url);
    result = ScheduleItem_(uid, pos);
    PLAYLIST_LOG("PlayFromPos_", "ScheduleItem_(pos:%.3f clock:%.3f AFTER BG)=%s [%s]", position.start_sec, Sec(now),
                 ErrorText(result), url);
  } else {
    // Something is already playing, so the item keeps its own place: a jump to 18 s, before an
    // item at 20 s, queues it for 20 s.
    if (pos < position.start_sec && player_->MediaUidsGet().first != 0) pos = position.start_sec;
    result = ScheduleItem_(uid, pos);
    PLAYLIST_LOG("PlayFromPos_", "ScheduleItem_(pos:%.3f start:%.3f clock:%.3f %s)=%s [%zd:%s]", pos,
                 position.start_sec, Sec(now), position.next_item ? "WITH NEXT" : "ONLY", ErrorText(result), uid, url);
  }
  // The next slot may be taken, by the item itself waiting behind what is current or by a switch
  // handled inside PlayMedia. It is then left alone, and OnSwitchToItem_ queues the follower
  // later.
  if (position.next_item && player_->MediaUidsGet().second == 0) {
    const std::error_code next = ScheduleItem_(*position.next_item, std::nullopt);
    PLAYLIST_LOG("PlayFromPos_", "ScheduleItem_(pos:%.3f clock:%.3f NEXT)=%s [%zd]", position.end_sec, Sec(now),
                 ErrorText(next), *position.next_item);
  }
  return result;
}

// Receives the media player's switches and keeps playback going, since each entry that becomes
// current causes the next one to be queued. A switch to nothing, or to an entry that the playlist
// does not hold, ends playback.
std::error_code PlaylistPlayer::OnSwitch_(const PlayerMedia* from, const PlayerMedia* to, SwitchType type) {
  std::optional<nvperf::TimeTrace> trace;
  if (to) trace.emplace("OnSwitch", 6);
  // A switch inside a control operation runs under its lock; on the output thread it takes it.
  std::optional<OwnedLock> lock;
  // Reading the owner without the lock is enough here: only this thread stores its own id, so the
  // two are equal just when this thread holds the lock.
  if (owner_.load() != std::this_thread::get_id()) lock.emplace(*this);
  if (!to) {
    PLAYLIST_LOG("OnSwitch_", "STOPPED (last:%s)", UrlOf(from));
    PlaybackStopped_();
    return {};
  }
  PLAYLIST_LOG("OnSwitch_", "(%s->%s)", UrlOf(from), UrlOf(to));
  // The playlist may have been closed, or the item removed, between queueing and switching.
  auto record = playlist_ ? playlist_->PlaylistItemGet(to->media.reserved)
                          : nvbase::NvResult<PlaylistItemInfo>(Code(NvError::NotFound));
  if (!record.HasValue()) {
    PLAYLIST_LOG("OnSwitch_", "(%s->%s uid:%zd) NOT FOUND", UrlOf(from), UrlOf(to), to->media.reserved);
    PlaybackStopped_();
    return Code(NvError::NotFound);
  }
  const std::shared_ptr<INode>& marks = to->props.switch_props;
  if (IsBackground(record.Value().item)) return OnSwitchToBackground_(from, to, type, marks);
  return OnSwitchToItem_(from, to, record.Value(), marks);
}

// Handles four cases in order: the background as the first entry, as the start of a loop pass, as
// the filler of a gap, and as the end of the program.
std::error_code PlaylistPlayer::OnSwitchToBackground_(const PlayerMedia* from, const PlayerMedia* to, SwitchType type,
                                                      const std::shared_ptr<const INode>& marks) {
  // Nothing played before, so there is no item to follow; a start that put the background in front
  // queues its item itself, in PlayFromPos_.
  if (!from) {
    PLAYLIST_LOG("OnSwitch_", "(%s->%s) START WITH BG", UrlOf(from), UrlOf(to));
    return {};
  }
  if (marks && marks->ValueGetConst(NvKey("_resync_time_flag")).value.ToBool(false)) {
    // A loop pass begins with the background: the new head lies the offset after its start.
    const double offset = marks->ValueGetConst(NvKey("_resync_offset_sec")).value.ToDouble(0.0);
    // If the background starts at 500 s with an offset of 3 s, the new head is 503 s. The
    // background thus first fills the rest of the loop duration, and position 0 follows after it.
    const int64_t old = head_.exchange(to->props.start_time.value_or(Now_()) + Ticks(offset));
    // With no current item, TrackPosition_ leaves the position at 0 until the first item delivers,
    // rather than counting on from the last item of the pass before.
    current_uid_ = 0;
    pos_sec_ = 0;
    if (auto counter = marks->ValueGetConst(NvKey("_playlist_loop_counter")).value.ToUint64Opt())
      loop_counter_.store(*counter);
    MediaRefresh_();
    PLAYLIST_LOG("OnSwitch_", "(%s->%s) RESYNC head by BG(start_time:%s play_param:%s):%s->%s", UrlOf(from),
                 UrlOf(to), TimeText(to->props.start_time), NodeDump(marks, 0), TimeText(old),
                 TimeText(head_.load()));
    // Looked up only now that the new head is set, because ScheduleItem_ takes the item's start
    // time from it.
    auto first = playlist_->PlaylistItemAt(0);
    if (!first.HasValue()) return {};
    const uint64_t uid = first.Value().item.reserved;
    const std::error_code result = ScheduleItem_(uid, std::nullopt);
    PLAYLIST_LOG("OnSwitch_", "(%s->%s) INIT NEXT AFTER BG ScheduleItem_(%zd)=%s", UrlOf(from), UrlOf(to), uid,
                 ErrorText(result));
    return result;
  }
  auto left = playlist_->PlaylistItemGet(from->media.reserved);
  if (head_.load() != kNoTime && left.HasValue() && left.Value().position.next_item) {
    const PlaylistItemInfo& record = left.Value();
    if (type == SwitchType::kImmediate) {
      // The background took over at once while this item played: it is queued again where it was.
      const double reached = from->play_pos_sec.value_or(from->props.start_pos_sec.value_or(0.0));
      const std::error_code result = ScheduleItem_(record.item.reserved, record.position.start_sec + reached);
      PLAYLIST_LOG("OnSwitch_", "(%s->%s) INIT SAME AFTER BG ScheduleItem_(%zd, pos:%.3f)=%s", UrlOf(from), UrlOf(to),
                   record.item.reserved, reached, ErrorText(result));
      return result;
    }
    const uint64_t next = *record.position.next_item;
    // An item that ends at 30 s with a gap of 4 s after it puts the next one at 34 s.
    const std::error_code result = ScheduleItem_(next, record.position.end_sec + record.position.out_gap_sec);
    PLAYLIST_LOG("OnSwitch_", "(%s->%s) INIT NEXT AFTER BG ScheduleItem_(%zd)=%s", UrlOf(from), UrlOf(to), next,
                 ErrorText(result));
    return result;
  }
  // The end of the program: the background plays on, playback is over.
  const bool wasPlaying = playing_.exchange(false);
  // The head is cleared so that a new start is accepted. pos_sec_ is kept, so a start without a
  // position continues from there.
  head_.store(kNoTime);
  if (wasPlaying)
    PLAYLIST_LOG("OnSwitch_", "(%s->%s) PLAYBACK STOPPED (switch to BG e.g. EOF)", UrlOf(from), UrlOf(to));
  return {};
}

// Handles an item becoming current: a marked item first moves the head to the new pass, then the
// entry after it is queued. The order matters, as the start time of that entry is derived from the
// head.
std::error_code PlaylistPlayer::OnSwitchToItem_(const PlayerMedia* from, const PlayerMedia* to,
                                                const PlaylistItemInfo& record,
                                                const std::shared_ptr<const INode>& marks) {
  const ItemPosition& position = record.position;
  if (marks && marks->ValueGetConst(NvKey("_resync_time_flag")).value.ToBool(false)) {
    // A loop pass begins with this item: its position maps to its start time.
    const double pos = to->props.start_pos_sec.value_or(0.0) + position.start_sec;
    // If the item starts at 500 s from its beginning and lies at 2 s in the playlist, the new head
    // is 498 s.
    const int64_t old = head_.exchange(to->props.start_time.value_or(Now_()) - Ticks(pos));
    if (auto counter = marks->ValueGetConst(NvKey("_playlist_loop_counter")).value.ToUint64Opt())
      loop_counter_.store(*counter);
    pos_sec_ = pos;
    MediaRefresh_();
    PLAYLIST_LOG("OnSwitch_", "(%s->%s) RESYNC head by ITEM(start_time:%s start_pos:%.3f play_param:%s):%s->%s",
                 UrlOf(from), UrlOf(to), TimeText(to->props.start_time), to->props.start_pos_sec.value_or(0.0),
                 NodeDump(marks, 0), TimeText(old), TimeText(head_.load()));
  }
  const bool background = playlist_->BackgroundGet().has_value();
  std::error_code result;
  if (position.next_item) {
    // A gap is filled by queueing the background for the end of this item; the switch to the
    // background then queues the next item. With no gap or no background, the next item is queued
    // directly for its own start.
    if (position.out_gap_sec > 0 && background) {
      result = ScheduleBG_(HeadTimeAt_(position.end_sec), false);
      PLAYLIST_LOG("OnSwitch_", "(%s->%s) INIT NEXT BG ScheduleBG_(%.3f)=%s", UrlOf(from), UrlOf(to),
                   position.end_sec, ErrorText(result));
    } else {
      result = ScheduleItem_(*position.next_item, std::nullopt);
      PLAYLIST_LOG("OnSwitch_", "(%s->%s) INIT NEXT ScheduleItem_(%.3f)=%s", UrlOf(from), UrlOf(to), position.end_sec,
                   ErrorText(result));
    }
  } else if (LoopEnabled_()) {
    // play_params_ is not null here, since LoopEnabled_ returned true. Without a duration the next
    // pass follows the end of the last item.
    const double duration = play_params_->ValueGetConst(NvKey("loop_duration_sec")).value.ToDouble(0.0);
    result = PreparePlaylistLoop_(record, duration);
    PLAYLIST_LOG("OnSwitch_", "(%s->%s) EOS LOOP BG MakeNextLoop_(%.3f)=%s", UrlOf(from), UrlOf(to), duration,
                 ErrorText(result));
  } else if (background) {
    result = ScheduleBG_(HeadTimeAt_(position.end_sec), false);
    PLAYLIST_LOG("OnSwitch_", "(%s->%s) EOS BG ScheduleBG_(%.3f)=%s", UrlOf(from), UrlOf(to), position.end_sec,
                 ErrorText(result));
  }
  // With no next item, no looping and no background nothing is queued, and the result holds no
  // error.
  return result;
}

// Queues the next pass while the last item is still playing. The head and the counter must stay
// those of the running pass, so the new values travel as marks in the switch properties and are
// applied by OnSwitch_ when the entry becomes current.
std::error_code PlaylistPlayer::PreparePlaylistLoop_(const PlaylistItemInfo& last, double duration) {
  auto first = playlist_->PlaylistItemAt(0);
  if (!first.HasValue()) return OrUnexpected(first.Error());
  const PlaylistItemInfo& record = first.Value();
  INode::Batch values{{NvKey("_resync_time_flag"), NvValue(true)},
                      {NvKey("_playlist_loop_counter"), NvValue(uint64_t{loop_counter_.load() + 1})}};
  const std::shared_ptr<INode> marks = NodeCreateMap(values);
  const double end = last.position.end_sec;
  const std::optional<PlaylistItem> background = playlist_->BackgroundGet();
  if ((record.position.start_sec > 0 || end < duration) && background) {
    // The pass begins with the background, which re-derives the head when it becomes current.
    PLAYLIST_LOG("PreparePlaylistLoop_", "Start LOOP BG before FIRST ITEM after pos:%.3f Item:%s", end,
                 record.item.url);
    // If the last item ends at 57 s and the loop duration is 60 s, the background starts at 57 s
    // and carries an offset of 3 s. Without the mark the offset reads as 0, and the new head is
    // the background's start.
    if (duration > end) marks->ValueSet(NvKey("_resync_offset_sec"), NvValue(duration - end));
    const Queued queued = BackgroundMediaMake_(*background, HeadTimeAt_(end), marks);
    return player_->PlayMedia(queued.media, queued.props, IMediaPlayerControl::kReplace | IMediaPlayerControl::kLoop)
        .Error();
  }
  // The pass begins at the later of the item end and the loop duration, so a duration shorter than
  // the program cuts nothing off. With an end of 57 s, a duration of 60 s and a gap and start of 2
  // s each, the item is due at 62 s, and the switch then moves the head on by 60 s.
  const double at = std::max(end, duration) + record.position.in_gap_sec;
  PLAYLIST_LOG("PreparePlaylistLoop_", "Start LOOP FIRST ITEM after pos:%.3f Item:%s", at, record.item.url);
  // The start time is counted from the head of the running pass, hence the explicit value: the
  // item's own position would give a time in the pass already played.
  const Queued queued = ItemMediaMake_(record, record.position.start_sec, HeadTimeAt_(at), marks);
  return player_->PlayMedia(queued.media, queued.props, IMediaPlayerControl::kReplace).Error();
}

// While stopped, a jump only records the position for the next start. While playing, it moves the
// head by the distance jumped: with the head at 100 s and 20 s last delivered, a jump to 50 s puts
// the head at 70 s, so that 50 s falls on clock 120 s, where 20 s was. A jump back moves the head
// later. A position without an item changes nothing.
nvbase::NvResult<PlaylistStatus> PlaylistPlayer::JumpToTime_(double pos) {
  auto record = playlist_->PlaylistItemAt(pos);
  if (!record.HasValue()) return Failed<PlaylistStatus>(record.Error());
  PLAYLIST_LOG("JumpToTime_", "(Pos:%.3f) Item:%s (item_start:%.3f)", pos, record.Value().item.url,
               record.Value().position.start_sec);
  if (!playing_.load() || head_.load() == kNoTime) {
    pos_sec_ = pos;
    current_uid_ = record.Value().item.reserved;
    return StatusMake_();
  }
  // Position pos then plays about now: pos_sec_ is the position last delivered.
  head_.fetch_sub(Ticks(pos - pos_sec_));
  if (const std::error_code error = PlayFromPos_(pos, record.Value())) return error;
  return StatusBuild_(true);
}

}  // namespace nvkit::impl
