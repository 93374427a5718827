/*
 * Plays a short queue of media items as one continuous output. The front of sources_ is the
 * current item; MediaGet pulls its units, moves on to a loop pass or the next item when it ends or
 * the next is due, and maps stream uids to the player's own. PlayMedia, SwitchNext, Pause and Stop
 * change the same queue from the control side. lock_ guards the queue, the pause, the callbacks
 * and the held end-of-stream units. It is released around the switch and prepare callbacks, which
 * may therefore call the player, so a reader that let go of it compares the queue again before
 * switching.
 */
#include "src/complex/player/media_player_impl.h"

#include <algorithm>

#include "nvkit/media/Dumps.h"
#include "nvkit/media/MediaTime.h"
#include "nvkit/node/NodePath.h"
#include "nvkit/node/NodeTree.h"
#include "nvkit/runtime/Worker.h"
#include "src/complex/player/media_player_source_impl.h"
#include "src/links/LinkLog.h"
#include "src/utilities/perf_counters.h"

namespace nvkit {

std::shared_ptr<IMediaPlayer> CreateMediaPlayer(std::shared_ptr<IMediaNotification> sink,
                                                const std::shared_ptr<const INode>& props, const IClock* clock) {
  return std::make_shared<impl::MediaPlayer>(std::move(sink), props, clock);
}

}  // namespace nvkit

namespace nvkit::impl {
namespace {

constexpr const char* kSource = "Submodules/nvmedia/src/complex/player/media_player_impl";
#define PLAYER_LOG(level, method, ...) NVLINK_LOG(level, kSource, "nvkit::impl::MediaPlayer::" method, __VA_ARGS__)

// Clock times count in units of 100 ns, so 100000 of them make the grid step.
constexpr int64_t kPauseGrid = 100000;  // 10 ms

double Sec(int64_t time) { return NvTimeToSeconds(time); }
std::error_code Code(NvError error) { return make_error_code(error); }
// Turns a result that has neither a value nor an error into a real error, so that a caller never
// takes it for success.
std::error_code OrUnexpected(const std::error_code& error) { return error ? error : Code(NvError::Unexpected); }
bool IsExpired(const std::error_code& error) { return error == Code(NvError::Expired); }

std::string UrlOf(const std::shared_ptr<MediaPlayer::MediaSource_>& source) {
  return source ? source->UrlGet() : std::string("null");
}

}  // namespace

MediaPlayer::MediaPlayer(std::shared_ptr<IMediaNotification> sink, const std::shared_ptr<const INode>& props,
                         const IClock* clock)
    : clock_(ClockCreate(clock)),
      sink_(std::move(sink)),
      props_(NodeCloneIfKind(props, true, 1)),
      conversion_props_(NodeChildGetOrCreate(props_, NvKey("conversion_props"), 1, false)),
      uids_corrector_(CreateUidsCorrector(props)) {
  // The settings node is a child of the player's own props_, so this value is set there too.
  conversion_props_->ValueSet(NvKey("force"), NvValue(true));
  PLAYER_LOG(6, "MediaPlayer", "(%p) Props:%s", static_cast<const void*>(this), NodeDump(props_, 0));
}

MediaPlayer::~MediaPlayer() = default;

// ---- queries and callbacks ----

std::pair<uint64_t, uint64_t> MediaPlayer::MediaUidsGet() const {
  SharedLock lock(lock_);
  return {sources_.empty() ? 0 : sources_[0]->UidGet(), sources_.size() < 2 ? 0 : sources_[1]->UidGet()};
}

std::pair<std::shared_ptr<MediaPlayer::PlayerMedia>, std::shared_ptr<MediaPlayer::PlayerMedia>>
MediaPlayer::PlayerMediaGet() const {
  SharedLock lock(lock_);
  // The records are copied while the lock is held, so the caller can read them after the queue has
  // moved on.
  return {sources_.empty() ? nullptr : sources_[0]->PlayerMediaCopy(),
          sources_.size() < 2 ? nullptr : sources_[1]->PlayerMediaCopy()};
}

std::optional<std::pair<int64_t, int64_t>> MediaPlayer::PauseGet() const {
  SharedLock lock(lock_);
  if (!pause_start_) return std::nullopt;
  return std::make_pair(*pause_start_, pause_end_.value_or(kFarFuture));
}

void MediaPlayer::CallbacksSet(OnSwitchFn onSwitch, PrepareFn prepare) {
  UniqueLock lock(lock_);
  on_switch_pf_ = std::move(onSwitch);
  prepare_pf_ = std::move(prepare);
}

std::error_code MediaPlayer::Reserved() { return Code(NvError::NotImplemented); }

// ---- queueing ----

nvbase::NvResult<MediaPlayer::SourcePtr> MediaPlayer::CreateSource_(const Media& media, const PlayProps& props,
                                                                    std::optional<size_t> loopCounter) {
  // The callback and the conversion are picked up under the lock, but the callback runs without
  // it: it may call the player, and the Stop below takes the lock itself. Callers must therefore
  // not hold lock_.
  PrepareFn prepare;
  NvFormat format;
  std::shared_ptr<INode> conversion;
  {
    SharedLock lock(lock_);
    prepare = prepare_pf_;
    format = conversion_format_;
    conversion = conversion_props_;
  }
  Media copy = media;
  // Uid 0 stands for "no item" in MediaUidsGet and for "nothing bound" in corrected_media_uid_, so
  // an item without a uid gets a fresh one. A loop pass comes in with the uid of its item and
  // keeps it.
  if (copy.reserved == 0) copy.reserved = NextUid();
  if (prepare) {
    auto prepared = prepare(copy, props, format, conversion, loopCounter);
    if (prepared.KindGet() == decltype(prepared)::Kind::kError && prepared.Error()) {
      // Expired is the callback's way to end playback altogether: the queue and both callbacks go
      // before the error is returned.
      if (IsExpired(prepared.Error())) Stop(true);
      return prepared.ErrorPass<SourcePtr>();
    }
    // A callback that answers without an error but also without a handler declines the item, and
    // the player opens it itself below.
    if (prepared.HasValue() && prepared.Value().second) {
      PlayerMedia& record = prepared.Value().first;
      // The stream uids are renumbered by item uid, so a prepared record without one takes ours.
      if (record.media.reserved == 0) record.media.reserved = copy.reserved;
      return MediaSource_::CreateWithHandler(clock_, std::move(record), std::move(prepared.Value().second));
    }
  }
  return MediaSource_::Create(clock_, std::move(copy), props, format, conversion, loopCounter);
}

// Places a new item; the caller holds lock_ exclusively. The result is the item whose place was
// taken, if there is one, while an item skipped over goes to dropped, so that the caller can
// release both after unlocking.
MediaPlayer::SourcePtr MediaPlayer::Enqueue_(const SourcePtr& source, int64_t start, bool replace,
                                             std::vector<SourcePtr>& dropped, bool& full) {
  const int64_t now = Now_();
  // The queue normally holds the current and the next item. A next item already due is as good as
  // current, so one more fits behind it. With the clock at 100 and the next item due at 90 the
  // limit is 3: a new item for 200 becomes the third, while one for 95 takes the place of the due
  // item.
  const bool due = sources_.size() >= 2 && sources_[1]->StartTimeGet().value_or(kFarFuture) <= now;
  const size_t limit = (due ? 1 : 0) + 2;
  if (!replace && sources_.size() >= limit) {
    full = true;
    return nullptr;
  }
  if (sources_.size() < limit && (sources_.size() <= 1 || start > now)) {
    sources_.push_back(source);
    return nullptr;
  }
  SourcePtr replaced = std::exchange(sources_.back(), source);
  // A new item already due follows the current one directly.
  if (start <= now && sources_.size() > 2) {
    dropped.push_back(sources_[1]);
    sources_.erase(sources_.begin() + 1);
  }
  return replaced;
}

nvbase::NvResult<MediaPlayer::MediaPtr> MediaPlayer::PlayMedia(const Media& media, const PlayProps& props,
                                                               uint32_t flags) {
  nvperf::TimeTrace trace("PlayMedia", 6);
  // The loop counter starts at pass 0; without one the item does not loop.
  auto made = CreateSource_(media, props, (flags & kLoop) ? std::optional<size_t>(0) : std::nullopt);
  if (!made.HasValue() || !made.Value()) return OrUnexpected(made.Error());
  const SourcePtr source = std::move(made).Value();
  if (flags & kPreloadNow) {
    // This preparation is synchronous and comes before queueing, so an item that cannot be opened
    // is refused with the queue untouched.
    if (const std::error_code error = source->PrepareHandler(true, false, {})) {
      PLAYER_LOG(2, "PlayMedia", "next_media_nr->PrepareHandler(%s) FAILED err=%s", source->UrlGet(), ErrorText(error));
      return error;
    }
  }

  UniqueLock lock(lock_);
  const int64_t start = props.start_time.value_or(kFarFuture);
  std::vector<SourcePtr> dropped;
  bool full = false;
  const SourcePtr replaced = Enqueue_(source, start, (flags & kReplace) != 0, dropped, full);
  if (full) return Code(NvError::AlreadyExists);
  // Switching reads the start time of sources_[1], never that of the front item. A start time
  // given for the first item of an empty queue is therefore not waited for.
  sources_.front()->StartTimeSet(kNoTime, false);
  const int64_t now = Now_();
  PLAYER_LOG(6, "PlayMedia", "(%s) start_pos_sec:%.3f start_time:%.3f clock:%.3f sec (%.3f from now)", media.url,
             props.start_pos_sec.value_or(-1.0), props.start_time ? Sec(*props.start_time) : -1.0, Sec(now),
             Sec(props.start_time.value_or(0)) - Sec(now));
  if (replaced) PLAYER_LOG(3, "PlayMedia", "REPLACED (%s->%s)", replaced->UrlGet(), media.url);
  // Copied under the lock because Stop may drop the callback at any moment after the unlock.
  OnSwitchFn onSwitch = on_switch_pf_;
  const bool async = props_->ValueGetConst(NvKey("async_preload")).value.ToBool(true);
  // True when the queue was empty: no later switch will announce this item, so its kFirst callback
  // is made here.
  const bool only = sources_.size() == 1 && sources_.front() == source;
  lock.unlock();
  trace.Trace(":Unlock");

  // Prepared outside the lock: a synchronous open must not hold up the consumer.
  if (only) {
    // The preparation may finish after the player is gone; a weak pointer neither prolongs the
    // player's life nor touches a destroyed one.
    std::weak_ptr<MediaPlayer> weak = weak_from_this();
    source->PrepareHandler(true, async, [weak](std::error_code error, MediaSource_* prepared) {
      if (auto self = weak.lock()) self->OnPreloaded_(error, prepared);
    });
  } else {
    source->PrepareHandler(true, async, {});
    // An item behind another is announced by SwitchToNext_ when its turn comes, so nothing is
    // reported now.
    onSwitch = nullptr;
  }
  if (only && onSwitch) {
    const auto record = source->PlayerMediaCopy();
    const std::error_code answer = onSwitch(nullptr, record.get(), SwitchType::kFirst);
    // Only Expired stops the player. Another error from the callback is logged and the item stays
    // queued.
    if (IsExpired(answer)) {
      PLAYER_LOG(3, "PlayMedia", "on_switch_pf(null->%s): NvError::Expired -> Stop", media.url);
      Stop(true);
      return answer;
    }
    PLAYER_LOG(6, "PlayMedia", "on_switch_pf(null->%s)=%s", media.url, ErrorText(answer));
  }
  // Skipped items are released here, after the lock was let go, because giving up the last
  // reference may close an item.
  dropped.clear();
  MediaPtr replacedRecord = MediaSource_::Detach(replaced, true).first;
  if (!replacedRecord) return {};
  return replacedRecord;
}

void MediaPlayer::OnPreloaded_(std::error_code error, MediaSource_* source) {
  PLAYER_LOG(6, "OnPreloaded_", "(%s) OnPreloaded(%p):%s", source ? source->UrlGet() : std::string("null"),
             static_cast<const void*>(this), ErrorText(error));
  // Binding the streams already now lets OutputStreamsGet describe the first item before a unit is
  // read. A failed preparation is logged but not passed on from here.
  if (source) UpdateUidsCorrector_(source->shared_from_this());
}

// ---- reading ----

nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MediaPlayer::MediaGet(std::optional<uint64_t> streamUid,
                                                                          const std::shared_ptr<INode>& hints) {
  // A tail means the next item is due but the current one may still have sound from before the
  // switch. The loop below goes on until it has a unit to deliver or an error to return; skipped
  // units and item changes lead to another round.
  auto [source, paused, tail] = GetSourceWithSwitchLocked_();
  if (!source) {
    UniqueLock lock(lock_);
    // After the last item the held end-of-stream units come out one per call, and NotReady follows
    // once they are used up.
    if (auto held = GetEosUnits_()) return held;
    return Code(NvError::NotReady);
  }
  if (paused) return PausedRead_(source, streamUid, hints);
  for (;;) {
    auto got = source->MediaGet(streamUid, hints, !tail);
    if (!got.HasValue() || !got.Value()) {
      // Only the end of the item moves playback on; other errors go to the caller and leave the
      // queue as it is.
      if (got.Error() != Code(NvError::EndOfFile)) return OrUnexpected(got.Error());
      // The next item is due: a looping item takes no further pass.
      EndStep step = OnEndOfFile_(source, got.Error(), !tail);
      if (step.next) {
        source = std::move(step.next);
        tail.reset();
        continue;
      }
      if (step.unit) return step.unit;
      return step.error;
    }
    // The unit that belongs after the switch is dropped, as the switch would have dropped it.
    if (tail && EndsTail_(source, got.Value(), *tail)) {
      SourcePtr next = SwitchAfterTail_(source, *tail);
      // No switch was made: the queue changed meanwhile or the switch callback stopped the player.
      // Reading starts over from the present state.
      if (!next) return MediaGet(streamUid, hints);
      source = std::move(next);
      tail.reset();
      continue;
    }
    // The item's streams must be bound before MapUnit_, which otherwise could not assign its units
    // to output streams.
    UpdateUidsCorrector_(source);
    UpdateLoopSource_(source);
    auto mapped = MapUnit_(source, got.Value());
    if (!mapped) continue;
    if (IsEndOfStream(mapped, false)) {
      UniqueLock lock(lock_);
      PLAYER_LOG(6, "MediaGet", "(%s) EOS(%zd):%s", source->UrlGet(), eos_units_.size(), ObjectDump(mapped, false));
      // An item's end is not yet the end of the output, so it is held back. SwitchToNext_ and
      // SwitchToLoopMedia_ discard the held units when playback goes on; otherwise they are
      // delivered last.
      eos_units_.push_back(std::move(mapped));
      continue;
    }
    return mapped;
  }
}

// Decides whether a unit already lies behind the switch. With the next item due at 10.00 s, sound
// at 9.98 s is still delivered and sound at 10.00 s ends the tail; a main stream unit ends it
// whatever its time. A unit without a clock time does not end it.
bool MediaPlayer::EndsTail_(const SourcePtr& source, const std::shared_ptr<const IMediaUnit>& unit,
                            const Tail& tail) {
  if (IsEndOfStream(unit, false)) return false;  // held as at any other time
  if (source->IsMainStream(unit)) return true;
  const std::optional<int64_t> at = source->ClockTimeGet(unit);
  return at && *at >= tail.until;
}

MediaPlayer::SourcePtr MediaPlayer::SwitchAfterTail_(const SourcePtr& current, const Tail& tail) {
  UniqueLock lock(lock_);
  // The tail was determined under an earlier lock. If either item is no longer in its place,
  // switching now would skip the wrong one.
  if (sources_.size() < 2 || sources_[0] != current || sources_[1] != tail.next) return nullptr;
  PLAYER_LOG(6, "GetSourceWithSwitchLocked_", "(%s) Switch:%.3f -> via NextFrameTimeGet:%.3f", tail.next->UrlGet(),
             Sec(tail.until), Sec(tail.switch_time));
  auto switched = SwitchToNext_(lock, tail.switch_time, SwitchType::kNext);
  if (!switched.HasValue()) return nullptr;
  lock.unlock();
  auto [previous, now] = std::move(switched).Value();
  DetachAsync_(std::move(previous));
  return now;
}

// Picks what follows an ended item, in this order: the prepared loop pass, the next queued item, a
// held end-of-stream unit, and last the end error itself.
MediaPlayer::EndStep MediaPlayer::OnEndOfFile_(const SourcePtr& ended, std::error_code endError, bool loop) {
  UniqueLock lock(lock_);
  if (SourcePtr pass = loop ? SwitchToLoopMedia_(ended) : nullptr) {
    PLAYER_LOG(6, "MediaGet", "(%s) EndOfFile - SWITCH TO LOOP(EOS:%zd)", ended->UrlGet(), eos_units_.size());
    return {std::move(pass), nullptr, {}};
  }
  PLAYER_LOG(6, "MediaGet", "(%s) EndOfFile - SWITCH TO NEXT(EOS:%zd)", ended->UrlGet(), eos_units_.size());
  // kNoTime makes the next item start at the old one's next frame time, so a start time still in
  // the future is not waited for and leaves no gap.
  auto switched = SwitchToNext_(lock, kNoTime, SwitchType::kNext);
  if (!switched.HasValue()) return {nullptr, nullptr, OrUnexpected(switched.Error())};
  auto [previous, next] = std::move(switched).Value();
  DetachAsync_(std::move(previous));
  if (next) return {std::move(next), nullptr, {}};
  if (auto held = GetEosUnits_()) return {nullptr, std::move(held), {}};
  PLAYER_LOG(6, "MediaGet", "EndOfFile - NO NEXT/EOS Units (EndOfFile)");
  return {nullptr, nullptr, endError};
}

nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MediaPlayer::PausedRead_(const SourcePtr& source,
                                                                             std::optional<uint64_t> streamUid,
                                                                             const std::shared_ptr<INode>& hints) {
  auto got = source->PausedGet(streamUid, hints);
  if (!got.HasValue() || !got.Value().unit) return OrUnexpected(got.Error());
  UniqueLock lock(lock_);
  // Unless the schedule is kept, the queue moves back by what the pause has delivered: five units
  // of 40 ms shift a queued start from 10.0 s to 10.2 s.
  if (!keep_schedule_ && sources_.size() > 1) QueuedStartIncrease_(got.Value().duration);
  UpdateUidsCorrector_(source);
  auto mapped = uids_corrector_->CorrectUnit(got.Value().unit, false);
  if (!mapped.HasValue() || !mapped.Value()) return OrUnexpected(mapped.Error());
  return std::move(mapped).Value();
}

std::shared_ptr<const IMediaUnit> MediaPlayer::MapUnit_(const SourcePtr& source,
                                                        const std::shared_ptr<const IMediaUnit>& unit) {
  // A unit that fits no output stream gives null; MediaGet then skips it and reads on instead of
  // failing.
  auto mapped = uids_corrector_->CorrectUnit(unit, false);
  if (mapped.HasValue() && mapped.Value()) return std::move(mapped).Value();
  PLAYER_LOG(3, "MediaGet", "(%s) Wrong stream UID(%s) - SKIPPED:%s", source->UrlGet(), ObjectDump(unit, false),
             ErrorText(mapped.Error()));
  return nullptr;
}

// ---- switching ----

MediaPlayer::PauseState MediaPlayer::PauseState_() const {
  if (!pause_start_) return PauseState::kNone;
  // The start belongs to the pause and the end does not. For a pause from 5 s to 8 s with the next
  // frame at 5 s, a clock of 6 s gives kPaused and a clock of 8 s gives kEnded.
  const int64_t play = PlayTime_();
  if (play < *pause_start_) return PauseState::kPending;
  if (!pause_end_ || play < *pause_end_) return PauseState::kPaused;
  return PauseState::kEnded;
}

int64_t MediaPlayer::PlayTime_() const {
  const int64_t now = Now_();
  // Units may be read ahead of the clock, so the later of the clock and the current item's next
  // frame counts as the play position.
  return sources_.empty() ? now : std::max(now, sources_.front()->NextFrameTimeGet());
}

void MediaPlayer::QueuedStartIncrease_(int64_t delta) {
  // Starts at index 1 because the current item waits for no start time.
  for (size_t i = 1; i < sources_.size(); ++i) sources_[i]->StartTimeIncrease(delta);
}

// Needs lock_ held exclusively. The result is kNoTime for an empty queue.
int64_t MediaPlayer::EndPause_() {
  pause_start_.reset();
  pause_end_.reset();
  if (sources_.empty()) return kNoTime;
  const SourcePtr& current = sources_.front();
  const int64_t now = Now_();
  // Without a kept schedule playback resumes where it stopped. If the next frame was due at 5 s
  // and the clock shows 8 s, the frame is moved up to the clock and queued starts move by the same
  // shift, so the items behind are not cut short.
  if (!keep_schedule_ && current->NextFrameTimeGet() < now) {
    if (const int64_t shift = current->NextFrameTimeCorrect(now)) QueuedStartIncrease_(shift);
  }
  return current->NextFrameTimeGet();
}

MediaPlayer::Current MediaPlayer::GetSourceWithSwitchLocked_() {
  // Reads that change nothing share the lock. It is given up before the exclusive one is taken,
  // and whatever was decided in between is checked again.
  SharedLock shared(lock_);
  PauseState state = PauseState_();
  if (state == PauseState::kEnded) {
    shared.unlock();
    {
      UniqueLock lock(lock_);
      if (PauseState_() == PauseState::kEnded) EndPause_();  // a pause made meanwhile stays
    }
    shared.lock();
    state = PauseState_();
  }
  const bool paused = state == PauseState::kPaused;
  if (sources_.size() < 2) return {sources_.empty() ? nullptr : sources_.front(), paused};

  // Holding both items keeps them alive while unlocked and lets the check under the exclusive lock
  // recognise them.
  const SourcePtr current = sources_[0];
  const SourcePtr next = sources_[1];
  const std::optional<int64_t> start = next->StartTimeGet();
  const int64_t t = start.value_or(kFarFuture);
  const bool immediate = start && t <= kImmediateMark;
  // An immediate switch has no time to meet, so the current item plays on until the new one can
  // deliver.
  if (immediate && !next->IsReady()) {
    PLAYER_LOG(6, "GetSourceWithSwitchLocked_", "(%s) INSTANT Switch -> ignore till READY", next->UrlGet());
    return {current, paused};
  }
  // Take the current item's next frame at 10.04 s. A start at 10.00 s gives a tail, then a switch
  // at 10.04 s. A start at 10.10 s leaves the item current while the clock is below it; once the
  // clock reaches 10.10 s the switch happens at that start time. An item without a start time
  // waits for the end of the current one.
  const int64_t nextFrame = current->NextFrameTimeGet();
  int64_t switchTime = kNoTime;
  // The current item's next frame due at the start time already belongs to the next item.
  if (start && t <= nextFrame) {
    // Sound of the current item queued behind its last picture is read up to the start time first.
    if (!immediate && !paused) return {current, false, Tail{next, t, nextFrame}};
    // An immediate switch, or one during a pause, reads no remaining sound and takes over at the
    // current item's next frame.
    switchTime = nextFrame;
    PLAYER_LOG(6, "GetSourceWithSwitchLocked_", "(%s) Switch:%.3f -> via NextFrameTimeGet:%.3f", next->UrlGet(),
               Sec(t), Sec(switchTime));
  } else if (Now_() < t) {
    return {current, paused};
  } else {
    switchTime = start.value_or(kNoTime);
    PLAYER_LOG(6, "GetSourceWithSwitchLocked_", "(%s) Switch:%.3f -> via StartTimeGet:%.3f", next->UrlGet(), Sec(t),
               Sec(switchTime));
  }
  // Under a kept schedule the next item comes due even during a pause, and the switch ends that
  // pause.
  const bool endPause = paused && keep_schedule_;
  shared.unlock();

  UniqueLock lock(lock_);
  // A control call or another reader may have changed the queue while no lock was held.
  if (sources_.size() < 2 || sources_[0] != current || sources_[1] != next)
    return {sources_.empty() ? nullptr : sources_.front(), PauseState_() == PauseState::kPaused};
  if (endPause) EndPause_();
  auto switched = SwitchToNext_(lock, switchTime, immediate ? SwitchType::kImmediate : SwitchType::kNext);
  // The switch callback answered Expired and the player has stopped; MediaGet finds no source and
  // reports NotReady.
  if (!switched.HasValue()) return {nullptr, false};
  lock.unlock();
  auto [previous, now] = std::move(switched).Value();
  DetachAsync_(std::move(previous));
  return {std::move(now), false};
}

nvbase::NvResult<MediaPlayer::SourcePair> MediaPlayer::SwitchToNext_(UniqueLock& lock, int64_t switchTime,
                                                                      SwitchType type) {
  // Expects the lock held and lets go of it for the callback. It is held again on return, except
  // after Expired, where Stop has run and the lock stays open.
  if (sources_.empty()) return Code(NvError::NotReady);
  const OnSwitchFn onSwitch = on_switch_pf_;
  SourcePtr old = sources_.front();
  // The queue moves before the callback, which thus already sees the new item as current.
  sources_.pop_front();
  SourcePtr next = sources_.empty() ? nullptr : sources_.front();
  if (next) eos_units_.clear();  // the old item's ends; the streams go on with the next item
  // Without a switch time the next item starts exactly where the old one's next frame would have
  // been.
  if (next) next->StartTimeSet(switchTime == kNoTime ? old->NextFrameTimeGet() : switchTime, false);
  lock.unlock();

  std::error_code answer;
  if (onSwitch) {
    const auto from = MediaSource_::PlayerMediaCopy(old);
    const auto to = MediaSource_::PlayerMediaCopy(next);
    // The switch is already done at this point, so errors other than Expired are logged and do not
    // undo it.
    answer = onSwitch(from.get(), to.get(), type);
    if (IsExpired(answer)) {
      PLAYER_LOG(3, "SwitchToNext_", "on_switch_pf: NvError::Expired -> Stop");
      Stop(true);
      return answer;
    }
  }
  PLAYER_LOG(6, "SwitchToNext_", "%s->%s (clock:%.3f pos:%.3f sec) on_switch_pf()=%s", UrlOf(old), UrlOf(next),
             Sec(Now_()), Sec(next ? next->StartTimeGet().value_or(-1) : switchTime), ErrorText(answer));
  lock.lock();
  return SourcePair{std::move(old), std::move(next)};
}

nvbase::NvResult<MediaPlayer::MediaPtr> MediaPlayer::SwitchNext(std::optional<int64_t> time) {
  UniqueLock lock(lock_);
  if (sources_.size() < 2) return Code(NvError::NotReady);
  const int64_t target = time.value_or(kNoTime);
  // The switch is only scheduled while the time is ahead and the current item has not been read
  // past it. With the clock at 10 s and a target of 12 s, a next frame at 11 s schedules it; a
  // next frame at 12.5 s switches at once, with 12 s as the new start time.
  if (Now_() < target && sources_.front()->NextFrameTimeGet() <= target) {
    sources_[1]->StartTimeSet(target, true);
    return {};
  }
  auto switched = SwitchToNext_(lock, target, SwitchType::kImmediate);
  if (!switched.HasValue()) return switched.ErrorPass<MediaPtr>();
  lock.unlock();
  MediaPtr left = MediaSource_::Detach(switched.Value().first, false).first;
  if (!left) return {};
  return left;
}

nvbase::NvResult<int64_t> MediaPlayer::Pause(bool keepSchedule, std::optional<int64_t> end) {
  UniqueLock lock(lock_);
  // A repeated call keeps the first start and changes the end and the schedule choice. Without an
  // item the clock is rounded down to the grid: 1234567 becomes 1200000.
  if (!pause_start_)
    pause_start_ = sources_.empty() ? Now_() / kPauseGrid * kPauseGrid : sources_.front()->NextFrameTimeGet();
  if (end) {
    // An end before the start leaves nothing to pause, so the pause is cancelled and the result is
    // empty.
    if (*end < *pause_start_) {
      EndPause_();
      return {};
    }
    pause_end_ = end;
  }
  keep_schedule_ = keepSchedule;
  return *pause_start_;
}

nvbase::NvResult<int64_t> MediaPlayer::Resume() {
  UniqueLock lock(lock_);
  if (!pause_start_) return {};
  return EndPause_();
}

// ---- loops, uids and held units ----

nvbase::NvResult<MediaPlayer::SourcePtr> MediaPlayer::CreateLoopSource_(const SourcePtr& source) {
  const auto record = MediaSource_::PlayerMediaCopy(source);
  if (!record || !record->loop_counter) return Code(NvError::InvalidArgument);
  // The next pass repeats the same media and props with a counter one higher. CreateSource_ may
  // call the prepare callback, so lock_ must be free.
  return CreateSource_(record->media, record->props, *record->loop_counter + 1);
}

void MediaPlayer::UpdateLoopSource_(const SourcePtr& source) {
  // MediaGet comes here with each unit it is about to map, so the usual case, nothing to do, takes
  // just a shared lock. For an item that does not loop, a pass left over from an earlier one is
  // closed.
  if (!source->IsLooped()) {
    SourcePtr old;
    {
      SharedLock check(lock_);
      if (!loop_source_) return;
    }
    {
      UniqueLock lock(lock_);
      old = std::move(loop_source_);
    }
    // Between the two locks another thread may have taken the pass already.
    if (!old) return;
    PLAYER_LOG(6, "UpdateLoopSource_", "Close loop media(%zd):%s (ASYNC)", old->UidGet(), old->UrlGet());
    DetachAsync_(std::move(old));
    return;
  }
  {
    SharedLock lock(lock_);
    // The waiting pass carries the uid of the item it repeats; equal uids mean the next pass is
    // there already.
    if (loop_source_ && loop_source_->UidGet() == source->UidGet()) return;
  }
  auto made = CreateLoopSource_(source);
  if (!made.HasValue() || !made.Value()) return;
  SourcePtr pass = std::move(made).Value();
  // Prepared in the background while the current pass is read, so that the item's end finds it
  // waiting.
  pass->PrepareHandler(true, true, {});
  SourcePtr displaced;
  {
    UniqueLock lock(lock_);
    displaced = std::exchange(loop_source_, pass);
  }
  if (!displaced) return;
  PLAYER_LOG(6, "UpdateLoopSource_", "Close loop media(%zd):%s (ASYNC)", displaced->UidGet(), displaced->UrlGet());
  DetachAsync_(std::move(displaced));
}

MediaPlayer::SourcePtr MediaPlayer::SwitchToLoopMedia_(const SourcePtr& ended) {
  // The caller holds lock_ exclusively. Without a waiting pass, or when the ended item is no
  // longer current, OnEndOfFile_ goes on to the next item.
  if (!loop_source_ || sources_.empty() || sources_.front() != ended) return nullptr;
  loop_source_->StartTimeSet(ended->NextFrameTimeGet(), true);
  loop_source_->LoopOffsetSet(ended->LoopEndOffsetGet());
  // Two sources take turns. With passes 0 and 1 in them, the ended source becomes the waiting one
  // and is prepared for pass 2. The switch callback is not called between passes.
  std::swap(sources_.front(), loop_source_);
  // The new pass can have the same uid as the ended one, and UpdateUidsCorrector_ would then skip
  // binding its streams; 0 forces it.
  corrected_media_uid_.store(0);
  const auto prepared = loop_source_->PrepareForNextLoop(2);
  PLAYER_LOG(6, "SwitchToLoopMedia_", "(%s) EndOfFile - LOOP(EOS:%zd) PrepareForNextLoop()=%s",
             sources_.front()->UrlGet(), eos_units_.size(), ResultText(prepared));
  eos_units_.clear();
  return sources_.front();
}

void MediaPlayer::UpdateUidsCorrector_(const SourcePtr& source) {
  const uint64_t uid = source->UidGet();
  const uint64_t previous = corrected_media_uid_.load();
  // Called with lock_ held from PausedRead_ and without it from MediaGet, so it must not take the
  // lock itself.
  if (uid == previous) return;
  corrected_media_uid_.store(uid);
  const StreamUnits streams = source->OutputStreamsInfoGet();
  PLAYER_LOG(6, "UpdateUidsCorrector_", "(%s) SRC_UID:%zd->%zd Streams:%s", source->UrlGet(), previous, uid,
             UnitsDump(streams, true));
  uids_corrector_->AddStreams(streams, true);
}

std::shared_ptr<const IMediaUnit> MediaPlayer::GetEosUnits_() {
  // Hands out one held unit per call, oldest first; both callers hold lock_ exclusively.
  if (eos_units_.empty()) return nullptr;
  auto unit = std::move(eos_units_.front());
  eos_units_.pop_front();
  PLAYER_LOG(6, "GetEosUnits_", "EOS(rest:%zd):%s", eos_units_.size(), ObjectDump(unit, false));
  return unit;
}

void MediaPlayer::DetachAsync_(SourcePtr source) {
  if (!source) return;
  // Closing on a worker keeps the reader from waiting for it. The task gives up its reference as
  // soon as it is done.
  const uint64_t task = WorkerPoolGet()->TaskAdd([source]() mutable {
    MediaSource_::Detach(source, true);
    source.reset();
    return IWorker::RepeatType::kDone;
  });
  // Task id 0 means the pool did not take the task, so the source is closed here instead.
  if (!task) MediaSource_::Detach(source, true);
}

// ---- stopping ----

std::pair<MediaPlayer::MediaPtr, MediaPlayer::MediaPtr> MediaPlayer::Stop(bool resetCallbacks) {
  // Everything is moved out under the lock and then reported and closed without it, so the
  // callback may call the player. Callers must not hold lock_. With an empty queue no callback is
  // made.
  std::deque<SourcePtr> queue;
  SourcePtr loop;
  OnSwitchFn onSwitch;
  {
    UniqueLock lock(lock_);
    queue = std::move(sources_);
    sources_.clear();
    // Taken before the reset below, so that this stop is still reported.
    onSwitch = on_switch_pf_;
    if (resetCallbacks) {
      on_switch_pf_ = nullptr;
      prepare_pf_ = nullptr;
    }
    uids_corrector_->ResetStreams();
    corrected_media_uid_.store(0);  // the next item's streams are bound again, whatever its uid
    eos_units_.clear();
    loop = std::move(loop_source_);
  }
  const SourcePtr current = queue.empty() ? nullptr : queue[0];
  const SourcePtr next = queue.size() < 2 ? nullptr : queue[1];
  if (onSwitch && current) {
    const auto record = current->PlayerMediaCopy();
    onSwitch(record.get(), nullptr, SwitchType::kStop);
  }
  MediaSource_::Detach(loop, true);
  MediaPtr first = MediaSource_::Detach(current, true).first;
  MediaPtr second = MediaSource_::Detach(next, true).first;
  return {std::move(first), std::move(second)};
}

// ---- output streams and conversion ----

StreamUnits MediaPlayer::OutputStreamsGet(const std::vector<uint64_t>& selection) const {
  StreamUnits all = uids_corrector_->GetStreams(true, {});
  if (selection.empty()) return all;
  StreamUnits chosen;
  // The result follows the order of the selection, and uids that match no output stream are left
  // out.
  for (uint64_t uid : selection)
    for (const auto& unit : all)
      if (unit && unit->UidsGet().stm_uid == uid) chosen.push_back(unit);
  return chosen;
}

std::shared_ptr<const IMediaUnit> MediaPlayer::OutputStreamGet(uint64_t streamUid) const {
  return uids_corrector_->GetStream(true, streamUid);
}

std::pair<std::optional<NvFormat>, std::shared_ptr<INode>> MediaPlayer::ConversionGet() const {
  SharedLock lock(lock_);
  return {conversion_format_, conversion_props_};
}

nvbase::NvResult<bool> MediaPlayer::ConversionSet(std::optional<NvFormat> format, std::shared_ptr<INode> settings) {
  UniqueLock lock(lock_);
  const NvFormat wanted = format.value_or(NvFormat{});
  // Equal settings return false and leave the items alone, sparing them a needless change of
  // conversion. An absent format counts as an empty one.
  if (NvFormat::Compare(&wanted, &conversion_format_) == 0 && NodeCompare(settings, conversion_props_) == 0)
    return false;
  conversion_format_.audio = wanted.audio;
  conversion_format_.video = wanted.video;
  conversion_format_.subtitle = wanted.subtitle;
  // The node is emptied and refilled rather than replaced, so props_ and whoever else holds it see
  // the new settings.
  conversion_props_->ValuesClear();
  if (settings) NodeMergeInto(settings, conversion_props_, true);
  // Queued items and the waiting loop pass change along with the current one, so the output keeps
  // one format across a switch. Items made later read the new values in CreateSource_.
  for (const SourcePtr& source : sources_) source->ConversionSet(conversion_format_, conversion_props_);
  if (loop_source_) loop_source_->ConversionSet(conversion_format_, conversion_props_);
  return true;
}

}  // namespace nvkit::impl
