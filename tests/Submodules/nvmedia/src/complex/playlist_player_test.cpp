// The playlist player over a recording media player that notes every PlayMedia (flags, start time,
// start position, switch marks), keeps a queue of current and next item, switches when the test
// says and hands out the units the test gives it: the control operations with their answers, head
// and position tracking, and the scheduling of items, the background, loops and jumps on each switch.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "JumpSyncGenerator.h"
#include "NvTraceCapture.h"
#include "nvkit/base/NvError.h"
#include "nvkit/media/ObjectsFactory.h"
#include "nvkit/node/NodeTree.h"
#include "src/complex/playlist/playlist_player.h"

namespace nvkit::testing {
namespace {

// Clock times count ticks of 100 ns, so this is one second; 10 ms is 100000 ticks.
constexpr int64_t kSec = 10000000;
using Control = IMediaPlayerControl;

std::error_code Code(NvError error) { return make_error_code(error); }

// One recorded PlayMedia call.
struct Call {
  std::string url;
  uint32_t flags = 0;
  // Empty when the call gave no start time at all. That differs from kNoTime, which Text prints as
  // "now" while it prints an empty one as "-".
  std::optional<int64_t> start;
  std::optional<double> pos;
  std::shared_ptr<INode> marks;

  // A call without marks reads as no resync, so the expected texts show "resync" only where the
  // playlist player set the flag.
  bool Resync() const { return marks && marks->ValueGetConst(NvKey("_resync_time_flag")).value.ToBool(false); }
  // Stays empty when there are no marks, which keeps "no counter given" apart from a counter of 0.
  std::optional<uint64_t> Counter() const {
    return marks ? marks->ValueGetConst(NvKey("_playlist_loop_counter")).value.ToUint64Opt() : std::nullopt;
  }
  std::optional<double> Offset() const {
    return marks ? marks->ValueGetConst(NvKey("_resync_offset_sec")).value.GetDouble() : std::nullopt;
  }
};

// The front of the queue is the current item and the entry behind it is the next. The switch
// callback may call PlayMedia again, and mutex_ is not recursive, so each method that reports a
// switch copies the callback under the lock and calls it after the lock is released.
class RecordingPlayer final : public IMediaPlayer {
 public:
  explicit RecordingPlayer(const IClock& clock) : clock_(ClockCreate(&clock)) {
    NvFormat format;
    auto& video = format.video.emplace();
    // The playlist player aligns item positions to this rate: at 25 frames per second they fall on
    // multiples of 0.04 s.
    video.frame_rate = nvutils::Rational{25, 1};
    format_ = format;
  }

  IClock* ClockGet() const override { return clock_.get(); }
  // A uid of 0 stands for an empty place. PlayMedia gives media that arrives with 0 a new uid, so
  // a queued item is not mistaken for an empty place. A third queued item is not reported here.
  std::pair<uint64_t, uint64_t> MediaUidsGet() const override {
    std::lock_guard guard(mutex_);
    return {queue_.size() > 0 ? queue_[0]->media.reserved : 0, queue_.size() > 1 ? queue_[1]->media.reserved : 0};
  }
  // Hands out copies, so a caller can go on reading them after the lock is gone, while Deliver
  // changes the position of the queued record.
  std::pair<std::shared_ptr<PlayerMedia>, std::shared_ptr<PlayerMedia>> PlayerMediaGet() const override {
    std::lock_guard guard(mutex_);
    return {queue_.size() > 0 ? std::make_shared<PlayerMedia>(*queue_[0]) : nullptr,
            queue_.size() > 1 ? std::make_shared<PlayerMedia>(*queue_[1]) : nullptr};
  }
  std::optional<std::pair<int64_t, int64_t>> PauseGet() const override {
    std::lock_guard guard(mutex_);
    return pause_;
  }
  void CallbacksSet(OnSwitchFn onSwitch, PrepareFn prepare) override {
    std::lock_guard guard(mutex_);
    // Copied before the moves below empty the arguments. Resetting with an empty callback leaves
    // the last installed pair as it was.
    if (onSwitch) installed_ = {onSwitch, prepare};
    on_switch_ = std::move(onSwitch);
    prepare_ = std::move(prepare);
  }
  // Queues as the media player does: behind the current item, and behind a next item already due
  // when the new one starts later, else in place of the last queued one (a new item already due
  // then drops a due next item). The first item switches in.
  nvbase::NvResult<MediaPtr> PlayMedia(const Media& media, const PlayProps& props, uint32_t flags) override {
    auto record = std::make_shared<PlayerMedia>();
    record->media = media;
    if (record->media.reserved == 0) record->media.reserved = NextUid();
    record->props = props;
    if (flags & kLoop) record->loop_counter = 0;
    std::shared_ptr<PlayerMedia> first;
    MediaPtr replaced;
    OnSwitchFn onSwitch;
    {
      std::lock_guard guard(mutex_);
      // Recorded before the queue decides what to do, so a call whose item is later replaced or
      // dropped still shows up in Calls(), in the order made.
      calls_.push_back({media.url, flags, props.start_time, props.start_pos_sec, props.switch_props});
      const int64_t now = clock_->TimeGet();
      // An item without a start time counts as starting in the far future, so it is never taken as
      // due.
      const int64_t start = props.start_time.value_or(kFarFuture);
      // Example with the clock at 20 s: behind A, a B due at 12 s raises the limit to 3, so a C
      // for 30 s is appended. A D for 15 s that comes next finds three items, replaces C at the
      // back and, being due itself, removes B, which leaves A and D.
      const bool due = queue_.size() >= 2 && queue_[1]->props.start_time.value_or(kFarFuture) <= now;
      const size_t limit = due ? 3 : 2;
      if (queue_.size() < limit && (queue_.size() <= 1 || start > now)) {
        queue_.push_back(record);
      } else {
        replaced = std::make_unique<PlayerMedia>(*queue_.back());
        queue_.back() = record;
        if (start <= now && queue_.size() > 2) queue_.erase(queue_.begin() + 1);
      }
      // The size is 1 only if the queue was empty before, because a queue of one item accepts a
      // second whatever its start time is.
      if (queue_.size() == 1) first = record;
      onSwitch = on_switch_;
    }
    // The item is already in the queue and the lock is released here, so the callback can queue
    // the following item at once. This is how a start without a background yields two calls with
    // no switch made by the test.
    if (first && onSwitch) onSwitch(nullptr, first.get(), SwitchType::kFirst);
    // Gives back the item that lost its place at the back of the queue, or an empty result if the
    // new one was appended. A due next item that was erased is not reported.
    return replaced ? nvbase::NvResult<MediaPtr>(std::move(replaced)) : nvbase::NvResult<MediaPtr>();
  }
  nvbase::NvResult<MediaPtr> SwitchNext(std::optional<int64_t>) override { return Code(NvError::NotImplemented); }
  nvbase::NvResult<int64_t> Pause(bool, std::optional<int64_t> end) override {
    std::lock_guard guard(mutex_);
    // A pause without an end is kept as one that lasts to the far future, and a second pause
    // replaces the first.
    pause_ = std::make_pair(clock_->TimeGet(), end.value_or(kFarFuture));
    return pause_->first;
  }
  nvbase::NvResult<int64_t> Resume() override {
    std::lock_guard guard(mutex_);
    // Resuming when nothing is paused is an empty result without an error; the pause test expects
    // the same answer from PlaybackContinue.
    if (!pause_) return {};
    pause_.reset();
    return clock_->TimeGet();
  }
  std::error_code Reserved() override { return Code(NvError::NotImplemented); }
  std::pair<MediaPtr, MediaPtr> Stop(bool resetCallbacks) override {
    std::shared_ptr<PlayerMedia> current;
    OnSwitchFn onSwitch;
    {
      std::lock_guard guard(mutex_);
      ++stops_;
      // Copied before the reset below, so that the stop itself is still reported to the callback
      // being removed.
      onSwitch = on_switch_;
      if (resetCallbacks) on_switch_ = nullptr, prepare_ = nullptr;
      if (!queue_.empty()) current = queue_.front();
      queue_.clear();
    }
    // With an empty queue there is no item to leave, so nothing is reported.
    if (current && onSwitch) onSwitch(current.get(), nullptr, SwitchType::kStop);
    return {};
  }

  StreamUnits OutputStreamsGet(const std::vector<uint64_t>& = {}) const override { return {}; }
  std::shared_ptr<const IMediaUnit> OutputStreamGet(uint64_t) const override { return nullptr; }
  // The units the test gave, then EndOfFile once, then NotReady.
  nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MediaGet(std::optional<uint64_t>,
                                                               const std::shared_ptr<INode>&) override {
    std::lock_guard guard(mutex_);
    // Units still waiting go out before the end is told. The exchange clears the flag, so
    // EndOfFile is answered once per EndOfFile() call and NotReady after that.
    if (units_.empty()) return Code(std::exchange(end_, false) ? NvError::EndOfFile : NvError::NotReady);
    auto unit = units_.front();
    units_.pop_front();
    return unit;
  }
  std::pair<std::optional<NvFormat>, std::shared_ptr<INode>> ConversionGet() const override { return {format_, {}}; }
  nvbase::NvResult<bool> ConversionSet(std::optional<NvFormat> format, std::shared_ptr<INode>) override {
    format_ = format;
    return true;
  }

  // The current item ends (or the next one falls due): the next becomes current.
  std::error_code Switch(SwitchType type = SwitchType::kNext) {
    std::shared_ptr<PlayerMedia> from;
    std::shared_ptr<PlayerMedia> to;
    OnSwitchFn onSwitch;
    {
      std::lock_guard guard(mutex_);
      // With nothing current there is no switch to report, and the callback is not called.
      if (queue_.empty()) return Code(NvError::NotReady);
      from = queue_.front();
      queue_.pop_front();
      // When the last item leaves, "to" stays null and the callback sees that nothing follows. The
      // next item's start time is not compared with the clock: the test alone decides when it
      // becomes current.
      if (!queue_.empty()) to = queue_.front();
      onSwitch = on_switch_;
    }
    // Passes on the callback's own answer, so a test can see how the playlist player took the
    // switch.
    return onSwitch ? onSwitch(from.get(), to.get(), type) : std::error_code();
  }
  // A picture of the current item at media time t (seconds) in a segment starting at `segStart`.
  void Deliver(double t, double segStart = 0, std::optional<double> loopOffset = {}) {
    std::lock_guard guard(mutex_);
    ASSERT_FALSE(queue_.empty());
    PlayerMedia& current = *queue_.front();
    // The position counts from the media's in point: t = 12 with an in point of 10 gives 2. It
    // changes at once, while the unit waits in the queue until MediaGet takes it.
    current.play_pos_sec = t - current.media.in.value_or(0.0);
    units_.push_back(Picture(current.media.reserved, t, segStart, loopOffset));
  }
  void EndOfFile() {
    std::lock_guard guard(mutex_);
    end_ = true;
  }
  std::vector<Call> Calls() const {
    std::lock_guard guard(mutex_);
    return calls_;
  }
  void CallsClear() {
    std::lock_guard guard(mutex_);
    calls_.clear();
  }
  int Stops() const { return stops_; }
  // The callbacks as last installed, kept after a stop resets them.
  std::pair<OnSwitchFn, PrepareFn> Installed() const {
    std::lock_guard guard(mutex_);
    return installed_;
  }
  std::string CurrentUrl() const {
    std::lock_guard guard(mutex_);
    return queue_.empty() ? std::string() : queue_.front()->media.url;
  }

 private:
  static std::shared_ptr<const IMediaUnit> Picture(uint64_t source, double t, double segStart,
                                                   std::optional<double> loopOffset) {
    NvFormat format;
    auto& video = format.video.emplace();
    video.pixel_format = "yuv420p";
    video.width = 64;
    video.height = 32;
    video.frame_rate = nvutils::Rational{25, 1};
    IMediaObject::Uids uids;
    uids.stm_uid = 1;
    // The uid of the queue's current item, which ties the picture to the item it came from.
    uids.src_uid = source;
    std::shared_ptr<INode> props;
    // The offset sits in an inner map under "user_metadata". Without an offset the unit gets no
    // properties at all.
    if (loopOffset) {
      INode::Batch inner{{NvKey("loop_offset_sec"), NvValue(*loopOffset)}};
      INode::Batch outer{{NvKey("user_metadata"), NvValue::FromObject(NodeCreateMap(inner))}};
      props = NodeCreateMap(outer);
    }
    auto stream = ObjectsFactoryGet()->UnitCreate(uids, format, std::nullopt, props, {}, nullptr).Value();
    NvTime time;
    // The time stamp is in ticks, matching the base of 1/kSec set below: 5.5 s becomes 55000000.
    time.ts = static_cast<int64_t>(t * kSec);
    time.base = nvutils::Rational{1, static_cast<int32_t>(kSec)};
    // One frame at 25 frames per second: 400000 ticks, or 40 ms.
    time.dur = kSec / 25;
    // The time since the segment's start is ts less this value: a picture at 5.5 s in a segment
    // from 5 s is 0.5 s into it.
    time.seg.start = static_cast<int64_t>(segStart * kSec);
    return stream->Clone({}, &time, NvMediaFlags::kRegular);
  }

  std::unique_ptr<IClock> clock_;
  mutable std::mutex mutex_;
  std::deque<std::shared_ptr<PlayerMedia>> queue_;
  std::deque<std::shared_ptr<const IMediaUnit>> units_;
  bool end_ = false;
  std::optional<std::pair<int64_t, int64_t>> pause_;
  std::optional<NvFormat> format_;
  OnSwitchFn on_switch_;
  PrepareFn prepare_;
  std::pair<OnSwitchFn, PrepareFn> installed_;
  std::vector<Call> calls_;
  int stops_ = 0;
};

// Without a fixed position the item follows the end of the one before it. With one it can leave a
// gap: A ends at 10 s and B fixed at 12 s leaves 2 s.
PlaylistItem Item(const std::string& url, double duration, std::optional<double> fixed = std::nullopt) {
  PlaylistItem item;
  item.url = url;
  item.duration = duration;
  item.fixed_pos_sec = fixed;
  return item;
}

// The loop period need not match the playlist's length. With one item of 10 s, a period of 30
// leaves 20 s for the background, while with a period of 5 the item still plays out in full.
std::shared_ptr<INode> Loop(double duration) {
  INode::Batch values{{NvKey("loop_enabled"), NvValue(true)}, {NvKey("loop_duration_sec"), NvValue(duration)}};
  return NodeCreateMap(values);
}

// The members are public because the schedule cases are plain lambdas and free functions that work
// on the fixture from outside.
class PlaylistPlayerFixture : public ::testing::Test {
 public:
  void SetUp() override {
    // The recorder reads the fixture's clock, so moving generator_ moves the time that both
    // players see. The playlist is created but not attached, which lets a test choose whether
    // items and background are set before or after Attach.
    recorder_ = std::make_shared<RecordingPlayer>(clock_);
    player_ = CreatePlaylistPlayer(nullptr, nullptr, recorder_);
    playlist_ = CreatePlaylist(nullptr, nullptr);
  }

  uint64_t Add(PlaylistItem item) {
    EXPECT_TRUE(playlist_->PlaylistItemAdd(item, std::nullopt).HasValue()) << item.url;
    // Read after the add; tests look items up and remove them by this uid.
    return item.reserved;
  }
  void Background(double duration = 7) {
    Media media;
    media.url = "bg.mov";
    media.duration = duration;
    EXPECT_FALSE(playlist_->BackgroundSet(media, nullptr).Error());
  }
  // [A 0-10, gap 2, B 12-20]
  void TwoWithGap() {
    a_ = Add(Item("a.mov", 10));
    b_ = Add(Item("b.mov", 8, 12.0));
  }
  void Attach() { ASSERT_TRUE(player_->PlaylistSet(playlist_).HasValue()); }
  // An empty time means now. An empty position is different from the default of 0: it takes the
  // position left by an earlier jump.
  nvbase::NvResult<PlaylistStatus> Start(std::optional<int64_t> at, std::optional<double> pos = 0,
                                         std::shared_ptr<INode> params = nullptr) {
    return player_->PlaybackStart({at, pos, std::move(params)});
  }
  // A missing status turns into a blank one here, so tests that check for no status call
  // PlaybackStatus directly.
  PlaylistStatus Status() { return player_->PlaybackStatus().value_or(PlaylistStatus{}); }
  // Hands one delivered unit through the playlist player.
  void Pull() { ASSERT_TRUE(player_->MediaGet(std::nullopt, nullptr).HasValue()); }

  // Declaration order matters: the clock is built on the generator, and members are destroyed in
  // reverse, so both players go before the clock and the generator.
  JumpSyncGenerator generator_;
  ClockBasic clock_{generator_, int64_t{0}, nullptr};
  std::shared_ptr<RecordingPlayer> recorder_;
  std::shared_ptr<IPlaylistPlayer> player_;
  std::shared_ptr<IPlaylist> playlist_;
  uint64_t a_ = 0;
  uint64_t b_ = 0;
};

// ---- control ----

TEST_F(PlaylistPlayerFixture, ANewPlayerAnswersBlank) {
  EXPECT_FALSE(player_->PlaybackStatus());
  // A start without a playlist has an error of its own, unlike the other control calls below.
  EXPECT_EQ(Start(std::nullopt).Error(), Code(NvError::NotInitialized));
  EXPECT_EQ(player_->JumpToTime(1).Error(), Code(NvError::InBlankState));
  EXPECT_EQ(player_->JumpToItem(1).Error(), Code(NvError::InBlankState));
  EXPECT_EQ(player_->PlaybackStop(std::nullopt).Error(), Code(NvError::InBlankState));
  EXPECT_EQ(player_->PlaybackPause(std::nullopt).Error(), Code(NvError::InBlankState));
  EXPECT_EQ(player_->PlaybackContinue().Error(), Code(NvError::InBlankState));
  EXPECT_EQ(player_->ItemByUidGet(1).Error(), Code(NvError::InBlankState));
  EXPECT_TRUE(player_->ItemsGet(std::nullopt, std::nullopt).empty());
  const auto closed = player_->ClosePlayer();
  // Closing a player that has no playlist is an empty result: no value, but no error either.
  EXPECT_FALSE(closed.HasValue());
  EXPECT_FALSE(closed.Error());
  EXPECT_EQ(player_->PlaybackHeadGet(), kNoTime);
  EXPECT_EQ(player_->MediaPlayerGet(), recorder_);
}

TEST_F(PlaylistPlayerFixture, AttachingStartsTheBackgroundAtOnceAndOnlyOnce) {
  TwoWithGap();
  Background();
  Attach();
  const auto calls = recorder_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].url, "bg.mov");
  EXPECT_EQ(calls[0].flags, 19u);
  EXPECT_EQ(calls[0].start, kNoTime);
  // A refused second playlist must not start the background again, hence the unchanged number of
  // calls below.
  EXPECT_EQ(player_->PlaylistSet(playlist_).Error(), Code(NvError::AlreadyInit));
  EXPECT_EQ(recorder_->Calls().size(), 1u);
  // The items come aligned to the output rate (25/1 here): 20.41 s becomes 20.4 s.
  const uint64_t c = Add(Item("c.mov", 5, 20.41));
  // The item added after attaching is found through the player as well, so the player follows
  // later changes to the playlist.
  ASSERT_TRUE(player_->ItemByPosGet(11).HasValue());
  EXPECT_EQ(player_->ItemByPosGet(11).Value().item.url, "b.mov");  // a gap belongs to what follows
  // Frames last 0.04 s; 20.41 / 0.04 is 510.25, and frame 510 starts at 20.4 s.
  EXPECT_DOUBLE_EQ(player_->ItemByUidGet(c).Value().position.start_sec, 20.4);
  EXPECT_DOUBLE_EQ(player_->ItemByPosGet(21).Value().position.start_sec, 20.4);
  // A ends at 10 s and falls before the asked position, which leaves B and C.
  const auto items = player_->ItemsGet(12, std::nullopt);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_DOUBLE_EQ(items[1].position.start_sec, 20.4);
  EXPECT_EQ(player_->ItemByUidGet(12345).Error(), Code(NvError::NotFound));
}

TEST_F(PlaylistPlayerFixture, TheHeadIsTheStartTimeLessThePositionAndASecondStartChangesNothing) {
  TwoWithGap();
  Attach();
  // That is 1.2345678 s, which goes up to 1.24 s. The start position is 0, so the head is that
  // same time, 12400000.
  generator_.Set(12345678);
  ASSERT_TRUE(Start(std::nullopt).HasValue());
  EXPECT_EQ(player_->PlaybackHeadGet(), 12400000);  // now on the next 10 ms
  const size_t calls = recorder_->Calls().size();
  EXPECT_EQ(Start(std::nullopt).Error(), Code(NvError::AlreadyStarted));
  EXPECT_EQ(Start(50 * kSec, 3).Error(), Code(NvError::AlreadyStarted));
  EXPECT_EQ(player_->PlaybackHeadGet(), 12400000);
  EXPECT_EQ(recorder_->Calls().size(), calls);

  // Closing stops the media player and leaves the player blank until a playlist is set again.
  ASSERT_TRUE(player_->ClosePlayer().HasValue());
  EXPECT_EQ(recorder_->Stops(), 1);
  EXPECT_FALSE(player_->PlaybackStatus());
  EXPECT_EQ(player_->PlaybackHeadGet(), kNoTime);
}

TEST_F(PlaylistPlayerFixture, AStartAtThirtySecondsPutsTheHeadThirtySecondsBeforeTheStartTime) {
  TwoWithGap();
  Attach();
  const int64_t t = 600 * kSec;
  EXPECT_EQ(Start(t, 30).Error(), Code(NvError::NotFound));  // past the end
  // The failed start leaves no head behind, so the start further down is not refused as a second
  // one.
  EXPECT_EQ(player_->PlaybackHeadGet(), kNoTime);
  Add(Item("c.mov", 20));  // 20 to 40
  ASSERT_TRUE(Start(t, 30).HasValue());
  // The head is where position 0 of the playlist would lie on the clock: 600 s less 30 s is 570 s.
  EXPECT_EQ(player_->PlaybackHeadGet(), t - 300000000);
  ASSERT_FALSE(recorder_->Calls().empty());
  EXPECT_EQ(recorder_->Calls().front().url, "c.mov");
  EXPECT_EQ(recorder_->Calls().front().start, t);
  // C begins at 20 s, so position 30 lies 10 s into it.
  EXPECT_DOUBLE_EQ(recorder_->Calls().front().pos.value_or(-1), 10);
}

TEST_F(PlaylistPlayerFixture, StopWhenNothingPlaysOrTheRestartTimeHasPassedIsAnEmptyResult) {
  TraceCapture trace;
  TwoWithGap();
  Background();
  Attach();
  // The background is playing here, but playback has not been started, so there is nothing to
  // stop.
  auto stopped = player_->PlaybackStop(std::nullopt);
  EXPECT_FALSE(stopped.HasValue());
  EXPECT_FALSE(stopped.Error());
  // The clock stands at 20 s when the restart is asked for 10 s. That time has passed, so the stop
  // changes nothing and the head stays set.
  generator_.Set(20 * kSec);
  ASSERT_TRUE(Start(std::nullopt).HasValue());
  stopped = player_->PlaybackStop(10 * kSec);
  EXPECT_FALSE(stopped.HasValue());
  EXPECT_FALSE(stopped.Error());
  bool logged = false;
  for (const auto& line : TraceCapture::Lines()) {
    const std::string text(line.text.begin(), line.text.end());
    logged = logged || text.find("continue_at_time:10.000 ALREADY STOPPED") != std::string::npos;
  }
  EXPECT_TRUE(logged);
  EXPECT_NE(player_->PlaybackHeadGet(), kNoTime);
}

TEST_F(PlaylistPlayerFixture, StopWithoutABackgroundFailsAndPlaybackGoesOn) {
  TwoWithGap();
  Attach();
  ASSERT_TRUE(Start(std::nullopt).HasValue());
  const int64_t head = player_->PlaybackHeadGet();
  // Stopping hands the output over to the background; with none set the call is refused before it
  // touches the head or the queue.
  EXPECT_EQ(player_->PlaybackStop(std::nullopt).Error(), Code(NvError::Disabled));
  EXPECT_EQ(player_->PlaybackHeadGet(), head);
  EXPECT_EQ(recorder_->CurrentUrl(), "a.mov");
  recorder_->Deliver(1);
  Pull();
  EXPECT_TRUE(Status().time_in_playlist_sec);
}

TEST_F(PlaylistPlayerFixture, StopWithARestartTimeQueuesTheBackgroundAndStartsAgainFromTheDeliveredPosition) {
  TwoWithGap();
  Background();
  Attach();
  ASSERT_TRUE(Start(std::nullopt).HasValue());
  // An error_code converts to true when it holds an error, so this expects the switch to succeed.
  ASSERT_FALSE(recorder_->Switch());  // the background gives way to A
  recorder_->Deliver(3);
  Pull();
  EXPECT_DOUBLE_EQ(Status().pos_in_sec, 3);
  // Drops the calls made by attaching, starting and switching, so the two checked below come from
  // the stop alone.
  recorder_->CallsClear();

  const int64_t c = 100 * kSec;
  const auto stopped = player_->PlaybackStop(c);
  ASSERT_TRUE(stopped.HasValue());
  ASSERT_TRUE(stopped.Value().current);
  EXPECT_EQ(stopped.Value().current->item.url, "a.mov");
  const auto calls = recorder_->Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].url, "bg.mov");
  EXPECT_EQ(calls[0].flags, 19u);
  EXPECT_EQ(calls[0].start, kNoTime);
  EXPECT_EQ(calls[1].url, "a.mov");
  EXPECT_EQ(calls[1].start, c);
  EXPECT_DOUBLE_EQ(calls[1].pos.value_or(-1), 3);
  // A had been delivered up to 3 s, so the restart at 100 s puts the head at 97 s.
  EXPECT_EQ(player_->PlaybackHeadGet(), c - 3 * kSec);
  // The restart is a start: it can be stopped like any other.
  EXPECT_TRUE(player_->PlaybackStop(std::nullopt).HasValue());
  // A stop without a restart time clears the head.
  EXPECT_EQ(player_->PlaybackHeadGet(), kNoTime);
}

TEST_F(PlaylistPlayerFixture, ASwitchOntoAnItemThePlaylistNoLongerKnowsStopsPlayback) {
  TwoWithGap();
  Attach();
  ASSERT_TRUE(Start(std::nullopt).HasValue());  // A current, B queued
  // B is gone from the playlist but still waits in the recorder's queue, so the switch below lands
  // on a uid that can no longer be looked up.
  ASSERT_TRUE(playlist_->PlaylistItemRemove(b_).HasValue());
  EXPECT_EQ(recorder_->Switch(), Code(NvError::NotFound));
  EXPECT_EQ(player_->PlaybackHeadGet(), kNoTime);
  EXPECT_FALSE(Status().time_in_playlist_sec);
  // Once playback has ended this way, a new start is accepted again rather than answered with
  // AlreadyStarted.
  EXPECT_TRUE(Start(std::nullopt).HasValue());
}

TEST_F(PlaylistPlayerFixture, EndOfFileStopsAndAStartWorksAgain) {
  TwoWithGap();
  Attach();
  ASSERT_TRUE(Start(std::nullopt).HasValue());
  recorder_->EndOfFile();
  EXPECT_EQ(player_->MediaGet(std::nullopt, nullptr).Error(), Code(NvError::EndOfFile));
  EXPECT_EQ(player_->PlaybackHeadGet(), kNoTime);
  EXPECT_TRUE(Start(std::nullopt).HasValue());
  EXPECT_NE(player_->PlaybackHeadGet(), kNoTime);
}

TEST_F(PlaylistPlayerFixture, WhileTheBackgroundFillsAGapThePositionCountsOnFromTheItemsEnd) {
  TwoWithGap();
  Background();
  Attach();
  ASSERT_TRUE(Start(std::nullopt).HasValue());
  ASSERT_FALSE(recorder_->Switch());  // bg -> A
  // The last frame of the 10 s item: 10 less 0.04.
  recorder_->Deliver(9.96);
  Pull();
  EXPECT_NEAR(Status().pos_in_sec, 9.96, 1e-9);
  ASSERT_FALSE(recorder_->Switch());  // A -> bg
  EXPECT_EQ(recorder_->CurrentUrl(), "bg.mov");
  // The background resumes at its 5 s: the gap's time counts from its segment start.
  recorder_->Deliver(5.5, 5);
  Pull();
  EXPECT_NEAR(Status().pos_in_sec, 10.5, 1e-9);
  // Here the segment starts at 0: 10 s, plus 1 s into this pass, plus the loop offset of 1 s gives
  // 12 s.
  recorder_->Deliver(1.0, 0, 1.0);  // its next pass, one second of it already played
  Pull();
  EXPECT_NEAR(Status().pos_in_sec, 12.0, 1e-9);
  EXPECT_TRUE(Status().time_in_playlist_sec);
}

TEST_F(PlaylistPlayerFixture, PauseAndContinueGoToTheMediaPlayer) {
  TwoWithGap();
  Attach();
  const auto notPaused = player_->PlaybackContinue();
  EXPECT_FALSE(notPaused.HasValue());
  EXPECT_FALSE(notPaused.Error());
  ASSERT_TRUE(player_->PlaybackPause(5 * kSec).HasValue());
  ASSERT_TRUE(recorder_->PauseGet());
  EXPECT_EQ(recorder_->PauseGet()->second, 5 * kSec);
  ASSERT_TRUE(player_->PlaybackContinue().HasValue());
  EXPECT_FALSE(recorder_->PauseGet());
}

TEST_F(PlaylistPlayerFixture, CallbacksOutlivingThePlayerAnswerExpired) {
  TwoWithGap();
  Attach();
  ASSERT_TRUE(Start(std::nullopt).HasValue());
  // Taken from the kept pair, because the stop made on destruction may remove the callbacks the
  // recorder uses itself.
  const auto [onSwitch, prepare] = recorder_->Installed();
  player_.reset();
  EXPECT_EQ(recorder_->Stops(), 1);  // destruction closes: the media player is stopped
  Control::PlayerMedia media;
  // The media player can outlive the playlist player and still hold its callbacks, so they must
  // notice that it is gone instead of using it.
  EXPECT_EQ(onSwitch(nullptr, &media, Control::SwitchType::kFirst), Code(NvError::Expired));
  EXPECT_EQ(prepare(media.media, {}, std::nullopt, nullptr, std::nullopt).Error(), Code(NvError::Expired));
}

// ---- scheduling ----

std::string Text(const std::vector<Call>& calls, int64_t origin) {
  std::string text;
  for (const Call& call : calls) {
    char line[160];
    // Times print as whole tenths of a second after the origin: T + 12 s gives 120, and a time
    // before T comes out negative.
    const std::string start = !call.start ? "-" : *call.start == kNoTime ? "now"
                                                                          : std::to_string((*call.start - origin) / (kSec / 10));
    // A missing position prints as p-1, apart from a real p0. The offset is cut to whole seconds.
    // The temporary strings behind c_str() live until the end of the full call, so they are still
    // valid while the line is formatted.
    std::snprintf(line, sizeof line, "%s%s f%u t%s p%g%s%s%s", text.empty() ? "" : " | ", call.url.c_str(), call.flags,
                  start.c_str(), call.pos.value_or(-1), call.Resync() ? " resync" : "",
                  call.Counter() ? (" n" + std::to_string(*call.Counter())).c_str() : "",
                  call.Offset() ? (" +" + std::to_string(static_cast<int>(*call.Offset()))).c_str() : "");
    text += line;
  }
  return text;
}

// Each case builds a playlist, starts, makes the recorder switch or deliver, and compares the
// PlayMedia calls made: url, flags, start time in tenths of a second after the start time T of the
// playback (or "now"), start position and switch marks. The head is checked in tenths after T.
struct ScheduleCase {
  const char* name;
  std::function<void(PlaylistPlayerFixture&)> run;
  const char* calls;
  std::optional<int64_t> head;  // tenths of a second after T; empty: no time
};

// Far ahead of the clock's initial 0, so items timed from T are not yet due when the recorder
// queues them.
constexpr int64_t kT = 1000 * kSec;

class PlaylistScheduling : public PlaylistPlayerFixture, public ::testing::WithParamInterface<ScheduleCase> {};

void StartAt(PlaylistPlayerFixture& t, double pos, std::shared_ptr<INode> params = nullptr) {
  ASSERT_TRUE(t.Start(kT, pos, std::move(params)).HasValue());
}

// The switches' answers are not checked here; a case is judged by the calls it causes and by the
// head.
void Switches(PlaylistPlayerFixture& t, int count) {
  for (int i = 0; i < count; ++i) t.recorder_->Switch();
}

const ScheduleCase kScheduleCases[] = {
    {"GapWithBackground",
     [](PlaylistPlayerFixture& t) {
       // Each switch queues just the item that follows: going to A queues the background for A's
       // end at 10 s, going to the background queues B for 12 s, and going to B queues the
       // background for 20 s.
       t.TwoWithGap();
       t.Background();
       t.Attach();
       StartAt(t, 0);
       Switches(t, 3);  // bg -> A -> bg -> B
     },
     "bg.mov f19 tnow p0 | a.mov f1 t0 p0 | bg.mov f3 t100 p0 | b.mov f1 t120 p0 | bg.mov f3 t200 p0", 0},
    {"GapWithBackgroundEndOfProgram",
     [](PlaylistPlayerFixture& t) {
       t.TwoWithGap();
       t.Background();
       t.Attach();
       StartAt(t, 0);
       // The fourth switch lands on the background behind the last item. It adds no call and
       // clears the head, so the calls equal those of the case above.
       Switches(t, 4);  // ... B -> bg: the program is over
     },
     "bg.mov f19 tnow p0 | a.mov f1 t0 p0 | bg.mov f3 t100 p0 | b.mov f1 t120 p0 | bg.mov f3 t200 p0", std::nullopt},
    {"GapWithoutBackground",
     [](PlaylistPlayerFixture& t) {
       // B is queued as soon as A becomes the first item, before any switch by the test. The one
       // switch then adds no call, as nothing follows B.
       t.TwoWithGap();
       t.Attach();
       StartAt(t, 0);
       Switches(t, 1);  // A -> B: nothing follows
     },
     "a.mov f1 t0 p0 | b.mov f1 t120 p0", 0},
    {"Loop30WithBackground",
     [](PlaylistPlayerFixture& t) {
       t.Add(Item("a.mov", 10));
       t.Background();
       t.Attach();
       // The period is 30 s and A ends at 10 s, so the background carries the marks for pass 1 and
       // the offset of the 20 s left. Switching onto it moves the head to T + 30 s and queues A
       // for that time.
       StartAt(t, 0, Loop(30));
       Switches(t, 2);  // bg -> A -> bg (the loop's background)
     },
     "bg.mov f19 tnow p0 | a.mov f1 t0 p0 | bg.mov f3 t100 p0 resync n1 +20 | a.mov f1 t300 p0", 300},
    {"Loop5",
     [](PlaylistPlayerFixture& t) {
       t.Add(Item("a.mov", 10));
       t.Attach();
       // A pass lasts A's full 10 s although the period is 5, so the passes start at T, T + 10 s
       // and T + 20 s. The switch onto pass 1 moves the head to T + 10 s and queues pass 2.
       StartAt(t, 0, Loop(5));
       Switches(t, 1);  // A -> A's next pass
     },
     "a.mov f1 t0 p0 | a.mov f1 t100 p0 resync n1 | a.mov f1 t200 p0 resync n2", 100},
    {"JumpWhileStoppedThenStart",
     [](PlaylistPlayerFixture& t) {
       t.TwoWithGap();
       t.Attach();
       // While stopped, a jump only keeps the position and makes no PlayMedia call. The start
       // below gives no position and takes the kept one: 15 s is 3 s into B, and the head is T -
       // 15 s.
       ASSERT_TRUE(t.player_->JumpToTime(15).HasValue());
       EXPECT_TRUE(t.recorder_->Calls().empty());
       EXPECT_DOUBLE_EQ(t.player_->PlaybackStatus()->pos_in_sec, 15);
       ASSERT_TRUE(t.player_->PlaybackStart({kT, std::nullopt, nullptr}).HasValue());
     },
     "b.mov f1 t0 p3", -150},
    {"JumpWhilePlaying",
     [](PlaylistPlayerFixture& t) {
       t.TwoWithGap();
       t.Attach();
       StartAt(t, 0);
       t.recorder_->Deliver(3);  // A delivered up to 3 s
       t.Pull();
       // B starts at 12 s, so position 15 is 3 s into it. Playing that at T + 3 s puts the head at
       // T + 3 - 15, that is T - 12 s.
       ASSERT_TRUE(t.player_->JumpToTime(15).HasValue());  // 15 s then plays 3 s after T
     },
     "a.mov f1 t0 p0 | b.mov f1 t120 p0 | b.mov f1 t30 p3", -120},
    {"BackgroundAtOnceWhileAnItemPlaysRequeuesItWhereItWas",
     [](PlaylistPlayerFixture& t) {
       t.TwoWithGap();
       t.Background();
       t.Attach();
       StartAt(t, 0);
       Switches(t, 1);  // bg -> A
       t.recorder_->Deliver(3);
       t.Pull();
       // The stop makes two calls: the background at once, and A for T + 100 s from 3 s. The
       // switch below queues A again with the same time and position, so the last two calls are
       // equal. The head is T + 97 s.
       ASSERT_TRUE(t.player_->PlaybackStop(kT + 100 * kSec).HasValue());  // restart at T + 100 s
       t.recorder_->Switch(Control::SwitchType::kImmediate);              // the background takes over
     },
     "bg.mov f19 tnow p0 | a.mov f1 t0 p0 | bg.mov f3 t100 p0 | bg.mov f19 tnow p0 | a.mov f1 t1000 p3 | "
     "a.mov f1 t1000 p3",
     970},
    {"BackgroundAtOnceAfterAStopEndsTheProgram",
     [](PlaylistPlayerFixture& t) {
       t.TwoWithGap();
       t.Background();
       t.Attach();
       StartAt(t, 0);
       Switches(t, 1);
       t.recorder_->Deliver(3);
       t.Pull();
       // Without a restart time A is not queued again, neither by the stop nor by the switch onto
       // the background.
       ASSERT_TRUE(t.player_->PlaybackStop(std::nullopt).HasValue());
       t.recorder_->Switch(Control::SwitchType::kImmediate);
     },
     "bg.mov f19 tnow p0 | a.mov f1 t0 p0 | bg.mov f3 t100 p0 | bg.mov f19 tnow p0", std::nullopt},
    {"StartInAGapWithBackground",
     [](PlaylistPlayerFixture& t) {
       t.TwoWithGap();
       t.Attach();
       t.Background();  // set after attaching: nothing plays yet
       // Position 11 lies in the gap from 10 to 12 s. The background fills the time until T, B
       // begins at T from its own start, and the head is T less the asked 11 s.
       StartAt(t, 11);
     },
     "bg.mov f3 tnow p0 | b.mov f1 t0 p0", -110},
    {"StartInAGapWithoutBackground",
     [](PlaylistPlayerFixture& t) {
       t.TwoWithGap();
       t.Attach();
       // As in the case above, but with no background the only call is B's.
       StartAt(t, 11);
     },
     "b.mov f1 t0 p0", -110},
    {"BackgroundResumesWhereLastSeen",
     [](PlaylistPlayerFixture& t) {
       t.Add(Item("a.mov", 10));
       t.Background(7);
       t.Attach();
       // The background lasts 7 s, so 23 s is three full passes and 2 s more; it is queued next
       // from 2 s. The call made on attaching starts at 0 because nothing of it had been seen yet.
       t.recorder_->Deliver(23);  // the background last seen at 23 s
       t.Pull();
       StartAt(t, 0);
       Switches(t, 1);  // bg -> A: the background is queued for A's end
     },
     "bg.mov f19 tnow p0 | a.mov f1 t0 p0 | bg.mov f3 t100 p2", 0},
};

TEST_P(PlaylistScheduling, QueuesWhatFollowsEachSwitch) {
  // A failed ASSERT inside a case leaves only its lambda, so the comparisons below run in any
  // event.
  GetParam().run(*this);
  EXPECT_EQ(Text(recorder_->Calls(), kT), GetParam().calls);
  const int64_t head = player_->PlaybackHeadGet();
  // A case without a head expects that playback has ended, not that the head goes unchecked.
  if (GetParam().head)
    EXPECT_EQ(head, kT + *GetParam().head * (kSec / 10));
  else
    EXPECT_EQ(head, kNoTime);
}

// The case name becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Table, PlaylistScheduling, ::testing::ValuesIn(kScheduleCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nvkit::testing
