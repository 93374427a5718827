// The media player's queue (PlayMedia, MediaGet, conversion, Stop) and its switching, pausing and
// looping, over scripted handlers given through the prepare callback, on a clock that jumps to each
// wait's target.
#include <future>
#include <thread>

#include "PlayerTestKit.h"

namespace nvkit::testing {
namespace {

using Kind = nvbase::NvResult<std::shared_ptr<const IMediaUnit>>::Kind;

// GoogleTest builds a new fixture object for each test, so the scripts, the clock and the recorded
// switches of one test do not reach the next. Loops inside one test get no such fresh start and
// have to stop or remake the player themselves.
class MediaPlayerQueue : public PlayerFixtureOf<JumpSyncGenerator> {
 protected:
  // As a member it lives from before the test body until after it, so the capture spans everything
  // the body does.
  TraceCapture trace_;
};

// With a playing and b set for 5 s, a third item is refused with AlreadyExists. Once the clock
// stands at 5 s, b counts as due although a is still current, and c is accepted.
TEST_F(MediaPlayerQueue, QueueFillsToTwoAndToThreeOnceTheNextIsDue) {
  // The operand of decltype is not evaluated, so a is played once. An empty result means success
  // with nothing replaced.
  ASSERT_EQ(Play("a").KindGet(), decltype(Play("a"))::Kind::kEmpty);
  ASSERT_EQ(Switches().size(), 1u);
  EXPECT_EQ(Switches()[0].from, "null");
  EXPECT_EQ(Switches()[0].to, "a");
  EXPECT_EQ(Switches()[0].type, SwitchType::kFirst);
  EXPECT_TRUE(Play("b", 5 * kSec).Error() == std::error_code());
  EXPECT_NE(player_->MediaUidsGet().second, 0u);
  EXPECT_EQ(Play("c").Error(), make_error_code(NvError::AlreadyExists));
  generator_.Set(5 * kSec);  // b is due but not switched to yet
  EXPECT_FALSE(Play("c").Error());
  EXPECT_EQ(Switches().size(), 1u);  // only the first start calls back here
}

// With kReplace the waiting b makes room for c instead of causing AlreadyExists. The replaced item
// is the result's value, which is how a caller tells this from a plain add, whose result is empty.
TEST_F(MediaPlayerQueue, ReplaceReturnsTheReplacedItemAndClosesItsChain) {
  Play("a");
  Play("b", 5 * kSec);
  auto replaced = Play("c", 6 * kSec, PlayerControl::kReplace);
  ASSERT_TRUE(replaced.HasValue());
  EXPECT_EQ(replaced.Value()->media.url, "b");
  EXPECT_TRUE(TraceHas("REPLACED (b->c)"));
  // A lower bound, since the test asks that b's handler is closed at all and not how often.
  EXPECT_GE(HandlerOf("b")->Closes(), 1);
  EXPECT_EQ(player_->PlayerMediaGet().second->media.url, "c");
}

// The queue holds a, the due b (1 s, clock at 2 s) and c. Replacing with d at 1 s, a start already
// passed, returns c, but b goes as well, which leaves a and d.
TEST_F(MediaPlayerQueue, ReplaceWithAPassedStartDropsTheDueNextItem) {
  Play("a");
  Play("b", 1 * kSec);
  generator_.Set(2 * kSec);
  ASSERT_FALSE(Play("c").Error());  // third, behind the due b
  auto replaced = Play("d", 1 * kSec, PlayerControl::kReplace);
  ASSERT_TRUE(replaced.HasValue());
  EXPECT_EQ(replaced.Value()->media.url, "c");
  const auto [current, next] = player_->PlayerMediaGet();
  EXPECT_EQ(current->media.url, "a");
  EXPECT_EQ(next->media.url, "d");
}

// MediaUidsGet gives the current and the next uid, with 0 standing for no item. A uid of 0
// therefore cannot stay on a queued item and is exchanged for a fresh one, while 777 is kept.
TEST_F(MediaPlayerQueue, ItemUidZeroGetsAFreshUidOthersKeepTheirs) {
  player_->PlayMedia(MediaOf("a", 0), {}, 0);
  player_->PlayMedia(MediaOf("b", 777), {}, 0);
  const auto [first, second] = player_->MediaUidsGet();
  EXPECT_NE(first, 0u);
  EXPECT_EQ(second, 777u);
}

TEST_F(MediaPlayerQueue, ExpiredFromTheFirstSwitchEmptiesThePlayer) {
  // Set before Play because the first item's switch callback runs inside that call. Its answer
  // then becomes the result of Play itself.
  switch_answer_ = make_error_code(NvError::Expired);
  EXPECT_EQ(Play("a").Error(), make_error_code(NvError::Expired));
  EXPECT_EQ(player_->MediaUidsGet(), std::make_pair(uint64_t{0}, uint64_t{0}));
  EXPECT_TRUE(TraceHas("on_switch_pf(null->a): NvError::Expired -> Stop"));
  EXPECT_EQ(Play("b").Error(), std::error_code());  // the callbacks were reset: nothing answers Expired
}

// Both errors reach the caller of Play unchanged. They differ in what follows: Expired also stops
// the player, so even a, which was current, is gone and the first uid reads 0.
TEST_F(MediaPlayerQueue, PrepareErrorsComeBackAndExpiredStopsThePlayer) {
  Play("a");
  prepare_error_ = make_error_code(NvError::OpenFailed);
  EXPECT_EQ(Play("b").Error(), make_error_code(NvError::OpenFailed));
  prepare_error_ = make_error_code(NvError::Expired);
  EXPECT_EQ(Play("b").Error(), make_error_code(NvError::Expired));
  EXPECT_EQ(player_->MediaUidsGet().first, 0u);
}

// End-of-stream units of an item followed by another never come out; the last item's come one per
// call, and EndOfFile only when it had none.
TEST_F(MediaPlayerQueue, EndOfStreamUnitsAreHeldBehindAFollowingItem) {
  // The flag eos decides how b's script ends; a's script ends with end-of-stream units in both
  // cases, and those must not show up in the collected list.
  struct Case {
    bool eos;
    // Eight is two items times two frames, each frame a picture and a sound unit. In the first
    // case b's own end then gives one unit for the picture stream and one for the sound stream.
    std::vector<std::string> tail;  // after the eight units of a and b
  } cases[] = {{true, {"eos", "eos", "NotReady"}}, {false, {"EndOfFile"}}};
  for (const auto& c : cases) {
    MakePlayer(false);
    scripts_["a"] = ScriptOf(2, true, true);
    scripts_["b"] = ScriptOf(2, true, c.eos);
    Play("a");
    Play("b");
    std::vector<std::string> got;
    // Reads exactly as many results as are expected, 11 in the first case and 9 in the second, so
    // the calls after the last unit are checked too.
    for (int i = 0; i < 8 + static_cast<int>(c.tail.size()); ++i) {
      auto unit = player_->MediaGet(std::nullopt, nullptr);
      // Any error other than EndOfFile is recorded as NotReady, so that label does not prove the
      // exact code.
      if (!unit.HasValue())
        got.push_back(unit.Error() == make_error_code(NvError::EndOfFile) ? "EndOfFile" : "NotReady");
      else
        got.push_back(IsEndOfStream(unit.Value(), false) ? "eos" : "unit");
    }
    std::vector<std::string> expected(8, "unit");
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(got, expected) << "eos " << c.eos;
    player_->Stop(true);
  }
}

// The second unit of a is marked as foreign and must be dropped inside MediaGet, which goes on to
// the next unit in the same call. Of five scripted units four come out, and no call returns an
// error for the lost one.
TEST_F(MediaPlayerQueue, UnitsGoOutOnFixedStreamsAndARefusedUnitIsSkipped) {
  scripts_["a"] = [] { Script s = ScriptOf(3); s.foreign_at = 1; return s; }();
  scripts_["b"] = ScriptOf(2);
  Play("a");
  Play("b");
  std::vector<int64_t> times;
  std::set<uint64_t> streams;
  for (int i = 0; i < 4; ++i) {
    auto unit = player_->MediaGet(std::nullopt, nullptr);
    ASSERT_TRUE(unit.HasValue()) << i;
    times.push_back(TimeOf(unit.Value()));
    streams.insert(StreamOf(unit.Value()));
  }
  // The time kFrame25 of a is missing because that unit was refused. The times start at 0 again
  // with b, so they count from the item's own start and not from the player's.
  EXPECT_EQ(times, (std::vector<int64_t>{0, 2 * kFrame25, 0, kFrame25}));
  EXPECT_TRUE(TraceHas("Wrong stream UID("));
  ASSERT_EQ(streams.size(), 1u);  // both items' video on the one output stream
  // The output stream has a uid of the player's own, different from that of the handler's video
  // stream. This is what lets it stay the same across items.
  EXPECT_NE(*streams.begin(), HandlerOf("a")->VideoUid());
  EXPECT_EQ(player_->OutputStreamsGet().size(), 5u);  // one video and four audio outputs
  EXPECT_TRUE(player_->OutputStreamGet(*streams.begin()));
}

TEST_F(MediaPlayerQueue, ConversionSetReachesEverySourceAndTheLoopPassOnlyOnAChange) {
  scripts_["a"] = ScriptOf(50);
  Play("a", {}, PlayerControl::kLoop);
  Play("b");
  ASSERT_TRUE(Get().HasValue());  // makes the loop pass
  ASSERT_TRUE(HandlerOf("a", 1));
  // Counts are taken after the loop pass exists, since preparing the sources may already have set
  // conversions on them. The checks below compare against these and not against zero.
  const int before[] = {HandlerOf("a")->Conversions(), HandlerOf("a", 1)->Conversions(), HandlerOf("b")->Conversions()};
  auto [format, props] = player_->ConversionGet();
  // Handing back the format just read, with a clone of the props, is no change: the call succeeds
  // with the value false and b's handler is not called again.
  auto same = player_->ConversionSet(format, NodeCloneIfKind(props, true, 1));
  ASSERT_TRUE(same.HasValue());
  EXPECT_FALSE(same.Value());
  EXPECT_EQ(HandlerOf("b")->Conversions(), before[2]);

  NvFormat wanted;
  // Only the audio part is filled in. One differing sample rate is enough to count as a change and
  // to reach both passes of a as well as the queued b.
  wanted.audio.emplace().sample_rate = 44100;
  auto changed = player_->ConversionSet(wanted, props);
  ASSERT_TRUE(changed.HasValue());
  EXPECT_TRUE(changed.Value());
  EXPECT_GT(HandlerOf("a")->Conversions(), before[0]);
  EXPECT_GT(HandlerOf("a", 1)->Conversions(), before[1]);
  EXPECT_GT(HandlerOf("b")->Conversions(), before[2]);
  EXPECT_EQ(player_->ConversionGet().first->audio->sample_rate, 44100);
}

// Traces the number of callbacks: a starts (1), Stop (2), c starts (3), Stop with reset (4), d
// starts (still 4). Stopping an empty player adds none.
TEST_F(MediaPlayerQueue, StopCallsBackOnlyWithACurrentItemAndKeepsCallbacksUnlessReset) {
  auto empty = player_->Stop(false);
  EXPECT_FALSE(empty.first);
  EXPECT_TRUE(Switches().empty());

  Play("a");
  Play("b");
  auto stopped = player_->Stop(false);
  ASSERT_TRUE(stopped.first && stopped.second);
  EXPECT_EQ(stopped.first->media.url, "a");
  EXPECT_EQ(stopped.second->media.url, "b");
  ASSERT_EQ(Switches().size(), 2u);
  EXPECT_EQ(Switches()[1].type, SwitchType::kStop);
  EXPECT_EQ(Switches()[1].to, "null");
  EXPECT_GE(HandlerOf("a")->Closes(), 1);

  Play("c");  // the callbacks stayed
  EXPECT_EQ(Switches().size(), 3u);
  // The reset takes effect after the stop has been told: this call still reaches the callback, and
  // the ones after it do not.
  player_->Stop(true);
  EXPECT_EQ(Switches().size(), 4u);
  Play("d");  // no callback any more, no prepared handler either
  EXPECT_EQ(Switches().size(), 4u);
  // Handlers come from the prepare callback, which was reset together with the switch callback, so
  // none was scripted for d.
  EXPECT_FALSE(HandlerOf("d"));
  EXPECT_EQ(player_->Reserved(), make_error_code(NvError::NotImplemented));
}

// After a stop an item of the uid played before binds its streams again: its units come out.
TEST_F(MediaPlayerQueue, AfterAStopAnItemOfTheSameUidPlaysAgain) {
  // Two urls with one uid, 555, so the second item is a new source that the player knows under an
  // old uid.
  scripts_["a"] = ScriptOf(2);
  scripts_["again"] = ScriptOf(2);
  player_->PlayMedia(MediaOf("a", 555), {}, 0);
  ASSERT_TRUE(player_->MediaGet(std::nullopt, nullptr).HasValue());
  player_->Stop(false);
  player_->PlayMedia(MediaOf("again", 555), {}, 0);
  auto unit = player_->MediaGet(std::nullopt, nullptr);
  ASSERT_TRUE(unit.HasValue());
  EXPECT_EQ(TimeOf(unit.Value()), 0);
  // A stream binding left over from the first item would make the new item's units count as
  // foreign, which is traced with this text.
  EXPECT_FALSE(TraceHas("Wrong stream UID("));
}

// Adds nothing to the fixture; the separate name groups the switching, pausing and looping tests.
class MediaPlayerSwitching : public MediaPlayerQueue {};

// Frames of a begin at 0, 0.04 and 0.08 s. After the third the next frame time is 0.12 s, which
// passes b's start of 0.1 s, so the fourth call already belongs to b.
TEST_F(MediaPlayerSwitching, ANextItemSwitchesWhenTheNextFrameTimePassesItsStart) {
  scripts_["a"] = ScriptOf(10);
  Play("a");
  Play("b", 100000 * 10);  // 0.1 s: between the third and the fourth frame of a
  std::vector<std::string> from;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(Get().HasValue());
    from.push_back(player_->PlayerMediaGet().first->media.url);
  }
  EXPECT_EQ(from, (std::vector<std::string>{"a", "a", "a", "b"}));
  EXPECT_TRUE(TraceHas("(b) Switch:0.100 -> via NextFrameTimeGet:0.120"));
  EXPECT_EQ(Switches().back().type, SwitchType::kNext);
  EXPECT_EQ(Switches().back().to_start, 1000000);  // b keeps its own start
}

// The other trigger for a switch: the next frame time of a is 0.04 s and far from b's start, but
// the clock itself has reached 1 s.
TEST_F(MediaPlayerSwitching, ANextItemSwitchesWhenTheClockReachesItsStart) {
  scripts_["a"] = ScriptOf(10);
  Play("a");
  Play("b", 1 * kSec);
  ASSERT_TRUE(Get().HasValue());
  generator_.Set(1 * kSec);  // the clock runs ahead of a's next frame time (0.04 s)
  ASSERT_TRUE(Get().HasValue());
  EXPECT_EQ(player_->PlayerMediaGet().first->media.url, "b");
  EXPECT_TRUE(TraceHas("(b) Switch:1.000 -> via StartTimeGet:1.000"));
}

// The sound queued behind the current item's last picture before the next item's start still
// plays: at a join (b starts where a ends) all of a's sound, at a cut (b starts inside a) the
// sound that begins before b's start, and a looping a does not begin a further pass at the join;
// the pictures switch as before.
TEST_F(MediaPlayerSwitching, TheSoundBeforeTheNextItemsStartPlaysBeforeTheSwitch) {
  struct Case {
    const char* name;
    int frames;
    int64_t start;
    uint32_t flags;
    std::vector<std::string> played;  // url and kind of each unit up to b's first picture
  };
  // One list serves all cases. At the join a has three frames and ends at 0.12 s. At the cut a has
  // ten, but only those at 0, 0.04 and 0.08 s begin before b's start of 0.1 s.
  const std::vector<std::string> threeFrames = {"a:v", "a:a", "a:v", "a:a", "a:v", "a:a", "b:v"};
  const std::vector<Case> cases = {
      {"join", 3, 3 * kFrame25, 0, threeFrames},
      {"cut", 10, 100000 * 10, 0, threeFrames},
      {"looping join", 3, 3 * kFrame25, PlayerControl::kLoop, threeFrames},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the player between cases but keeps the callbacks, which the next case needs for its
    // scripted handlers and recorded switches.
    player_->Stop(false);
    scripts_["a"] = ScriptOf(c.frames, true);
    scripts_["b"] = ScriptOf(3, true);
    Play("a", std::nullopt, c.flags);
    // The clock has moved on in the earlier cases, so b's start is counted from where a really
    // starts and not from zero.
    const int64_t start = *player_->PlayerMediaGet().first->props.start_time + c.start;
    Play("b", start);
    std::vector<std::string> played;
    // Stops at b's first picture. The bound of 20 units in the body ends the loop if the switch
    // never comes, for example when a keeps looping.
    while (played.empty() || played.back() != "b:v") {
      auto got = Get();
      ASSERT_TRUE(got.HasValue());
      // Object types are bit flags of an enum and need the casts before they can be masked.
      const bool video = static_cast<int32_t>(got.Value()->ObjectTypeGet()) & static_cast<int32_t>(NvObjectType::Video);
      played.push_back(player_->PlayerMediaGet().first->media.url + (video ? ":v" : ":a"));
      ASSERT_LT(played.size(), 20u);
    }
    EXPECT_EQ(played, c.played);
    EXPECT_EQ(Switches().back().to_start, start);  // b's pictures keep their place
  }
}

// A clock of 100 s, far beyond a's end, does not bring the switch on: b has no start time to pass,
// so all three frames of a come first.
TEST_F(MediaPlayerSwitching, WithoutAStartTimeTheNextItemWaitsForTheEnd) {
  scripts_["a"] = ScriptOf(3);
  Play("a");
  Play("b");
  generator_.Set(100 * kSec);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(Get().HasValue());
    EXPECT_EQ(player_->PlayerMediaGet().first->media.url, "a");
  }
  ASSERT_TRUE(Get().HasValue());
  EXPECT_EQ(player_->PlayerMediaGet().first->media.url, "b");
  ASSERT_EQ(Switches().size(), 2u);
  EXPECT_EQ(Switches()[1].from, "a");
  EXPECT_EQ(Switches()[1].type, SwitchType::kNext);
  // b starts where a's last frame ended.
  EXPECT_EQ(Switches()[1].to_start, 3 * kFrame25);
}

// The second call returns the end-of-stream unit and also reports the switch away from a. It has
// the type kNext with no item to go to, and not kStop, which is kept for a call of Stop.
TEST_F(MediaPlayerSwitching, TheLastEndCallsBackWithoutANextItem) {
  scripts_["a"] = ScriptOf(1);
  Play("a");
  ASSERT_TRUE(Get().HasValue());
  auto eos = Get();  // the held end-of-stream unit of the last item
  ASSERT_TRUE(eos.HasValue());
  EXPECT_TRUE(IsEndOfStream(eos.Value(), false));
  ASSERT_EQ(Switches().size(), 2u);
  EXPECT_EQ(Switches()[1].from, "a");
  EXPECT_EQ(Switches()[1].to, "null");
  EXPECT_EQ(Switches()[1].type, SwitchType::kNext);
}

TEST_F(MediaPlayerSwitching, ExpiredFromASwitchStopsThePlayer) {
  // One frame without sound or end-of-stream units, so the second read has nothing left in a and
  // must switch to b.
  scripts_["a"] = ScriptOf(1, false, false);
  Play("a");
  Play("b");
  ASSERT_TRUE(Get().HasValue());
  switch_answer_ = make_error_code(NvError::Expired);
  EXPECT_EQ(player_->MediaGet(std::nullopt, nullptr).Error(), make_error_code(NvError::Expired));
  EXPECT_TRUE(TraceHas("on_switch_pf: NvError::Expired -> Stop"));
  EXPECT_EQ(player_->MediaUidsGet().first, 0u);
  // After the stop the player is empty, and reading from it gives NotReady and not the earlier
  // Expired.
  EXPECT_EQ(player_->MediaGet(std::nullopt, nullptr).Error(), make_error_code(NvError::NotReady));
}

TEST_F(MediaPlayerSwitching, AnImmediateItemWaitsUntilReadyThenSwitchesImmediately) {
  MakePlayer(true);
  scripts_["a"] = ScriptOf(100);
  // Holds b's source back until the test releases it. Should an ASSERT leave the test early, the
  // promise's destruction also makes the future ready, so the waiting handler is not stuck.
  std::promise<void> release;
  // A shared_future can be copied, which both nested lambdas need to keep their own hold on it.
  std::shared_future<void> released = release.get_future().share();
  on_handler_ = [released](const std::string& url, ScriptedHandler& handler) {
    if (url == "b") handler.during_get = [released] { released.wait(); };
  };
  Play("a");
  ASSERT_TRUE(Get().HasValue());
  Play("b", kNoTime);
  ASSERT_TRUE(Get().HasValue());
  EXPECT_EQ(player_->PlayerMediaGet().first->media.url, "a");
  EXPECT_TRUE(TraceHas("(b) INSTANT Switch -> ignore till READY"));
  release.set_value();
  bool switched = false;
  // Becoming ready depends on another thread, which the jumping clock cannot hurry, so the loop
  // sleeps in real time: at most 500 times 2 ms, about a second. Each turn still reads a unit,
  // since the switch takes place inside a read.
  for (int i = 0; i < 500 && !switched; ++i) {
    ASSERT_TRUE(Get().HasValue());
    switched = player_->PlayerMediaGet().first->media.url == "b";
    if (!switched) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(switched);
  EXPECT_EQ(Switches().back().type, SwitchType::kImmediate);
  EXPECT_GT(*Switches().back().to_start, kImmediateMark);  // a real start, not the mark
}

// Without a current item the call fails with NotReady. With a time in the future it only writes
// b's start and returns empty; without a time it switches within the call and returns the item
// left behind.
TEST_F(MediaPlayerSwitching, SwitchNextReschedulesInTheFutureAndSwitchesAtOnceWithoutTime) {
  scripts_["a"] = ScriptOf(100);
  EXPECT_EQ(player_->SwitchNext(std::nullopt).Error(), make_error_code(NvError::NotReady));
  Play("a");
  Play("b");
  ASSERT_TRUE(Get().HasValue());
  auto scheduled = player_->SwitchNext(2 * kSec);
  EXPECT_EQ(scheduled.KindGet(), decltype(scheduled)::Kind::kEmpty);
  EXPECT_EQ(player_->PlayerMediaGet().second->props.start_time, 2 * kSec);
  auto left = player_->SwitchNext(std::nullopt);
  ASSERT_TRUE(left.HasValue());
  EXPECT_EQ(left.Value()->media.url, "a");
  EXPECT_EQ(Switches().back().type, SwitchType::kImmediate);
  EXPECT_EQ(player_->PlayerMediaGet().first->media.url, "b");
}

TEST_F(MediaPlayerSwitching, PauseWithoutKeepingTheScheduleMovesQueuedStartsByThePausedTime) {
  scripts_["a"] = ScriptOf(100);
  Play("a");
  Play("b", 10 * kSec);
  ASSERT_TRUE(Get().HasValue());
  auto start = player_->Pause(false, std::nullopt);
  ASSERT_TRUE(start.HasValue());
  // One frame has been played, so the pause starts where the next would, at 0.04 s.
  EXPECT_EQ(start.Value(), kFrame25);
  for (int i = 0; i < 50; ++i) {  // two seconds of repeated pictures
    auto unit = Get();
    ASSERT_TRUE(unit.HasValue());
    EXPECT_EQ(TimeOf(unit.Value()), 0);
    // Each repeat carries its running number, from 1 on. A missing time record counts as 0 and so
    // fails the check.
    EXPECT_EQ(UnitTimeRecord(unit.Value()) ? FramePartGet(UnitTimeRecord(unit.Value())).frame_dup_cnt : 0, i + 1);
  }
  // The 50 repeats of 0.04 s make 2 s, which move b's start from 10 s to 12 s.
  EXPECT_EQ(player_->PlayerMediaGet().second->props.start_time, 12 * kSec);
  EXPECT_TRUE(player_->PauseGet());
  EXPECT_TRUE(player_->Resume().HasValue());
  EXPECT_FALSE(player_->PauseGet());
  ASSERT_TRUE(Get().HasValue());
  EXPECT_EQ(player_->PlayerMediaGet().first->media.url, "a");
}

TEST_F(MediaPlayerSwitching, PauseKeepingTheScheduleEndsWhenASwitchFallsDue) {
  scripts_["a"] = ScriptOf(100);
  Play("a");
  Play("b", 2 * kSec);
  ASSERT_TRUE(Get().HasValue());
  ASSERT_TRUE(player_->Pause(true, std::nullopt).HasValue());
  int paused = 0;
  // The limit of 100 reads keeps the test from hanging if the pause never ends.
  while (player_->PlayerMediaGet().first->media.url == "a" && paused < 100) {
    ASSERT_TRUE(Get().HasValue());
    ++paused;
  }
  EXPECT_EQ(player_->PlayerMediaGet().first->media.url, "b");
  EXPECT_EQ(player_->PlayerMediaGet().first->props.start_time, 2 * kSec);
  EXPECT_FALSE(player_->PauseGet());
  // From 0.04 s to b's start at 2 s there are about 49 frames; 40 leaves room for the exact read
  // on which the switch falls.
  EXPECT_GT(paused, 40);
}

TEST_F(MediaPlayerSwitching, PauseEdges) {
  // On an empty player the pause starts now, cut to 10 ms; an end before the start cancels it.
  generator_.Set(12345678);
  auto start = player_->Pause(true, std::nullopt);
  ASSERT_TRUE(start.HasValue());
  // Times count in 100 ns, so 10 ms is 100000 units and 12345678 is cut to 123 whole steps.
  EXPECT_EQ(start.Value(), 12300000);
  // A pause without an end is stored with kFarFuture as its end.
  EXPECT_EQ(player_->PauseGet(), std::make_pair(int64_t{12300000}, kFarFuture));
  // The end, 100, lies before the start of the pause, so the pause is dropped and the result is
  // empty, not an error.
  auto cancelled = player_->Pause(false, 100);
  EXPECT_EQ(cancelled.KindGet(), decltype(cancelled)::Kind::kEmpty);
  EXPECT_FALSE(player_->PauseGet());
  EXPECT_EQ(player_->Resume().KindGet(), decltype(player_->Resume())::Kind::kEmpty);
}

TEST_F(MediaPlayerSwitching, ALoopingItemAlternatesTwoPassesOnOneContinuousTimeLine) {
  scripts_["a"] = ScriptOf(3);
  Play("a", {}, PlayerControl::kLoop);
  Play("b");
  std::vector<int64_t> due;
  std::vector<size_t> passes;
  for (int i = 0; i < 9; ++i) {
    auto unit = Get();
    ASSERT_TRUE(unit.HasValue()) << i;
    ASSERT_FALSE(IsEndOfStream(unit.Value(), false));
    const auto current = player_->PlayerMediaGet().first;
    // Unit times begin at 0 again in each pass. Adding the pass's own start puts them on one line,
    // where neighbours must lie exactly one frame apart, also across the two loop points.
    due.push_back(*current->props.start_time + TimeOf(unit.Value()));
    // A missing loop counter shows up as 99, a value the expected list does not hold.
    passes.push_back(current->loop_counter.value_or(99));
  }
  for (size_t i = 1; i < due.size(); ++i) EXPECT_EQ(due[i] - due[i - 1], kFrame25) << i;
  EXPECT_EQ(passes, (std::vector<size_t>{0, 0, 0, 1, 1, 1, 2, 2, 2}));
  EXPECT_TRUE(HandlerOf("a", 1));
  EXPECT_FALSE(HandlerOf("a", 2));  // the third pass is the first source prepared again

  // Leaving the loop for b makes the prepared extra pass of a needless; the traces below show it
  // being closed.
  ASSERT_TRUE(player_->SwitchNext(std::nullopt).HasValue());
  ASSERT_TRUE(Get().HasValue());
  EXPECT_TRUE(TraceHas("Close loop media("));
  EXPECT_TRUE(TraceHas(":a (ASYNC)"));
}

}  // namespace
}  // namespace nvkit::testing
