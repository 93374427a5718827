// The link base and the queued link: limits and defaults, the queue bound and its overflow actions,
// the wait and repeat modes, stop and flush, the put answers, clones and the link to a handler. The
// scheduler runs on a manual clock; deliveries are awaited as events.
#include <sys/syscall.h>

#include <thread>

#include "LinkTestKit.h"
#include "support/Support.h"
#include "src/handlers/base/MediaHandler.h"
#include "src/links/LinkBase.h"

namespace nvkit::testing {

namespace {

using nvlink::CreateActiveLink;

class ActiveLinkTest : public ::testing::Test {
 protected:
  // The callback holds the address of recorder_, so a link made here must not outlive the fixture.
  // Unset limits take the link's defaults.
  std::shared_ptr<ILink> Make(DeqProps deq = {}, std::shared_ptr<INode> props = {}) {
    return CreateActiveLink(recorder_.Callback(), props, deq, {}, scheduler_.Get()).Value();
  }
  ManualScheduler scheduler_;
  Recorder recorder_;
  std::shared_ptr<IMediaUnit> unit_ = StreamUnit(7);
};

// The overrides do nothing and leave the state alone, so whatever the tests see on such a link
// comes from LinkBase itself.
class PlainLink final : public impl::LinkBase {
 public:
  using LinkBase::LinkBase;
  bool Start() override { return true; }
  nvbase::NvResult<size_t> Put(const std::shared_ptr<const IMediaObject>&, std::optional<uint64_t>,
                               const std::optional<DeqProps>&) override {
    return size_t{0};
  }
  size_t Flush(std::optional<uint64_t>) override { return 0; }
  void Stop(bool, bool) override {}
  void Close(bool, bool) override {}
};

}  // namespace

TEST(LinkBaseTest, DefaultsQueriesAndTexts) {
  const auto link = std::make_shared<PlainLink>(nullptr, DeqProps{});
  // Null properties are replaced by an empty node, so callers may use PropsGet without a null
  // check.
  ASSERT_NE(nullptr, link->PropsGet());
  EXPECT_EQ(1, link->PropsGet()->NodeKind());
  EXPECT_TRUE(link->PropsGet()->ValuesEmpty());
  const DeqProps* deq = link->DeqPropsGet();
  // No limit was given, so these four are the defaults that fill unset fields: no minimum, 16
  // units at most, the largest 32-bit wait, and a failing put when the queue is full.
  EXPECT_EQ(std::optional<uint64_t>(0), deq->min_deq_size);
  EXPECT_EQ(std::optional<size_t>(16), deq->max_deq_size);
  EXPECT_EQ(std::optional<uint32_t>(4294967295u), deq->wait_for_free_msec);
  EXPECT_EQ(std::optional<DeqFullAction>(DeqFullAction::kFail), deq->on_full);
  EXPECT_EQ(LinkState::kStopped, link->StatusGet().state);
  EXPECT_GE(link->UidGet(), 1000u);
  // Query gives the same object under the asked interface, and an empty result for an interface
  // that a link does not have.
  EXPECT_EQ(link.get(), QueryPtr<ILink>(link).get());
  EXPECT_FALSE(link->Query(InterfaceId<INode>).has_value());
  EXPECT_EQ(Code(NvError::NotSupported), link->Clone({}, {}, {}).Error());
  EXPECT_LT(link->IdleTime(), 600000000);

  // A link on the stack has no shared_ptr owner, so Query cannot make an owning pointer and
  // throws. Links have to be held by a shared_ptr before they are queried.
  PlainLink unowned(nullptr, DeqProps{});
  EXPECT_THROW(unowned.Query(InterfaceId<ILink>), std::bad_weak_ptr);

  EXPECT_EQ("kReplaceCurrent", ModificationTypeText(ModificationType::kReplaceCurrent));
  EXPECT_EQ("kAddToCurrent", ModificationTypeText(ModificationType::kAddToCurrent));
  EXPECT_EQ("kRemoveFromCurrent", ModificationTypeText(ModificationType::kRemoveFromCurrent));
  // A value outside the enum still gives a text, built from its number.
  EXPECT_EQ("ModificationType::7", ModificationTypeText(static_cast<ModificationType>(7)));
}

TEST(LinkBaseTest, LimitsMergeAndTheirNodes) {
  const DeqProps base = DeqProps::Complete({});
  // Only the fields that are set in the second argument win. The minimum is not set there and
  // stays 0, while the maximum goes from 16 to 3.
  const DeqProps merged = DeqProps::Merge(base, Limits({}, 3, {}, DeqFullAction::kDropBack));
  EXPECT_EQ(0u, *merged.min_deq_size);
  EXPECT_EQ(3u, *merged.max_deq_size);
  EXPECT_EQ(DeqFullAction::kDropBack, *merged.on_full);
  EXPECT_EQ(16u, *DeqProps::Merge(base, std::nullopt).max_deq_size);

  // A number given as text is converted, so "9" reads as 9. The text "soon" is no number and
  // leaves its field unset, not zero, so that a later merge keeps the base value.
  const auto node = MapNode({{NvKey("min_deq_size"), NvValue(2)},
                             {NvKey("max_deq_size"), NvValue::FromString("9")},
                             {NvKey("wait_for_free_msec"), NvValue::FromString("soon")}});
  const DeqProps read = DeqPropsFromNode(node);
  EXPECT_EQ(std::optional<uint64_t>(2), read.min_deq_size);
  EXPECT_EQ(std::optional<size_t>(9), read.max_deq_size);
  EXPECT_FALSE(read.wait_for_free_msec);
  EXPECT_FALSE(read.on_full);

  // Unset limits are not written to the node at all, so reading it back leaves them unset too.
  const auto written = DeqPropsToNode(Limits({}, 4, 100));
  EXPECT_TRUE(written->NameIs("link_props"));
  EXPECT_EQ(4u, written->ValueGet("max_deq_size").value.ToUint64(0, 0));
  EXPECT_EQ(100u, written->ValueGet("wait_for_free_msec").value.ToUint64(0, 0));
  EXPECT_FALSE(written->ValueGet("min_deq_size").value.HasValue());
}

TEST_F(ActiveLinkTest, MinimumGathersUnitsBeforeTheFirstDelivery) {
  // The queue must hold more than the minimum before the task is woken: with a minimum of 2, two
  // units stay put and the third starts the delivery.
  const auto link = Make(Limits(2));
  ASSERT_TRUE(link->Start());
  // Put answers the number of units queued after it, here 1, then 2, then 3.
  EXPECT_EQ(1u, link->Put(unit_).Value());
  EXPECT_EQ(2u, link->Put(unit_).Value());
  EXPECT_EQ(0u, scheduler_.Worker().Added());  // the task was not woken
  EXPECT_EQ(3u, link->Put(unit_, 4).Value());
  ASSERT_TRUE(recorder_.WaitFor(3));
  const auto seen = recorder_.Seen();
  // The count is taken after the unit has left the queue, so the first of three deliveries reports
  // 2.
  EXPECT_EQ(2u, seen[0].info.deq_rest);
  EXPECT_EQ(std::optional<uint64_t>(4), seen[2].dest);
  EXPECT_EQ(link->Uid(), seen[0].info.link_uid);
  // A delivery from the scheduler's task names that task; one made inside Put reports uid 0.
  EXPECT_NE(0u, seen[0].info.task.uid);
}

// A full queue: 17 units wait, the task takes none (its minimum is not reached).
TEST_F(ActiveLinkTest, FullQueueActions) {
  struct Case {
    DeqFullAction action;
    uint32_t waitMs;
    std::error_code put;       // what the put at 17 queued answers
    size_t queued;             // after it
    size_t firstDelivered;     // the index (of the puts) delivered first on stop
  };
  const std::vector<Case> cases = {
      {DeqFullAction::kDropFront, 0, {}, 17, 1},
      {DeqFullAction::kDropBack, 0, {}, 17, 0},
      {DeqFullAction::kFail, 0, Code(NvError::BuffersAreFull), 17, 0},
  };
  for (const Case& c : cases) {
    Recorder recorder;
    // The minimum of 100 is never reached, so units leave the queue only through the full-queue
    // action or Stop. Each case has its own recorder and starts from no deliveries.
    const auto link = CreateActiveLink(recorder.Callback(), {}, Limits(100, 16, c.waitMs, c.action), {}, scheduler_.Get()).Value();
    ASSERT_TRUE(link->Start());
    std::vector<std::shared_ptr<IMediaUnit>> units;
    for (size_t i = 0; i < 18; ++i) units.push_back(StreamUnit(100 + i));
    // Put looks for room only when more than 16 units are queued. The 17th finds exactly 16 and
    // goes in, which makes 17 the most that the queue holds.
    for (size_t i = 0; i < 17; ++i) ASSERT_EQ(i + 1, link->Put(units[i]).Value());  // the 17th needs no room
    // The 18th put finds 17 queued. kDropFront removes unit 0 and kDropBack removes unit 16, each
    // then adding unit 17; kFail refuses unit 17 and leaves the queue as it was.
    const auto put = link->Put(units[17]);
    EXPECT_EQ(c.put, put.Error()) << static_cast<int>(c.action);
    EXPECT_EQ(c.queued, link->StatusGet().queued);
    // Stop without a flush delivers all that is queued, whatever the minimum, and the wait makes
    // the recorder complete when it returns.
    link->Stop(false, true);
    const auto seen = recorder.Seen();
    ASSERT_EQ(17u, seen.size());
    EXPECT_EQ(units[c.firstDelivered], seen[0].unit) << static_cast<int>(c.action);
    // The refused unit of kFail counts as dropped too, so all three cases report 1.
    EXPECT_EQ(1u, seen[0].info.dropped);
    if (c.action == DeqFullAction::kDropBack) {
      EXPECT_EQ(units[17], seen[16].unit);
    }
  }
}

TEST_F(ActiveLinkTest, SynchronousDeliveryInTheProducersThread) {
  // A maximum of 0 means no queue: Put calls the callback itself and answers 0, since nothing is
  // left queued.
  const auto link = Make(Limits({}, 0));
  ASSERT_TRUE(link->Start());
  std::thread::id where;
  recorder_.AnswerSet([&](const Delivery& delivery) -> std::optional<ILink::OnDataRes> {
    where = std::this_thread::get_id();
    // No task is involved, so its uid is 0 and it has no due time, but the clock is still given so
    // that a callback can work out a time.
    EXPECT_EQ(0u, delivery.info.task.uid);
    EXPECT_EQ(kNoTime, delivery.info.task.due);
    EXPECT_EQ(&scheduler_.Clock(), delivery.info.task.clock);
    return ILink::OnDataRes{};
  });
  EXPECT_EQ(0u, link->Put(unit_).Value());
  EXPECT_EQ(1u, recorder_.Count());
  EXPECT_EQ(std::this_thread::get_id(), where);
  // An empty answer expires the link, and since the delivery runs inside Put, this same call
  // already returns the error.
  recorder_.AnswerSet([](const Delivery&) { return std::optional<ILink::OnDataRes>(); });
  EXPECT_EQ(Code(NvError::Expired), link->Put(unit_).Error());
}

TEST_F(ActiveLinkTest, RepeatAndWaitModes) {
  const auto link = Make();
  const IClock& clock = scheduler_.Clock();
  // next_time with nothing delivered yet: the first call repeats a null unit.
  recorder_.AnswerSet([&](const Delivery&) { return ILink::OnDataRes{clock.TimeGet() + 100000, false, {}}; });
  ASSERT_TRUE(link->Start());
  ASSERT_EQ(1u, link->Put(unit_).Value());
  ASSERT_TRUE(recorder_.WaitFor(1));
  // The callback worked out its time before the delivery was recorded, so the repeat is due 100000
  // ticks after the start and this one step reaches it. Until then nothing can happen, as the
  // clock stands still.
  scheduler_.Advance(100000);
  ASSERT_TRUE(recorder_.WaitFor(2));
  auto seen = recorder_.Seen();
  EXPECT_FALSE(seen[0].info.repeated);
  EXPECT_TRUE(seen[1].info.repeated);
  EXPECT_EQ(unit_, seen[1].unit);  // the last unit again
  EXPECT_FALSE(seen[1].dest);

  // An answer with nothing set: the link waits for the next put.
  recorder_.AnswerSet([](const Delivery&) { return ILink::OnDataRes{}; });
  // The second delivery was still answered with a time, so this step brings a third. That one gets
  // the empty OnDataRes, which ends the timed repeats.
  scheduler_.Advance(100000);
  ASSERT_TRUE(recorder_.WaitFor(3));
  const auto other = StreamUnit(8);
  ASSERT_TRUE(link->Put(other).HasValue());
  ASSERT_TRUE(recorder_.WaitFor(4));
  EXPECT_EQ(other, recorder_.Seen()[3].unit);
  EXPECT_FALSE(recorder_.Seen()[3].info.repeated);

  // repeat alone: the same unit once more at once.
  int repeats = 1;
  // The counter goes from 1 to 0 at the first call, which asks for a repeat, and the second call
  // finds 0 and does not. One put thus gives two deliveries, the fifth and the sixth.
  recorder_.AnswerSet([&](const Delivery&) { return ILink::OnDataRes{{}, repeats-- > 0, {}}; });
  ASSERT_TRUE(link->Put(unit_).HasValue());
  ASSERT_TRUE(recorder_.WaitFor(6));
  seen = recorder_.Seen();
  EXPECT_EQ(unit_, seen[4].unit);
  EXPECT_EQ(unit_, seen[5].unit);
  // The repeated flag marks timed repeats only; a unit delivered again because the callback asked
  // for it at once does not carry it.
  EXPECT_FALSE(seen[5].info.repeated);
  link->Stop(false, true);
  // The waiting Stop has let the task finish, so a count still at 6 shows that no further repeat
  // was under way.
  EXPECT_EQ(6u, recorder_.Count());
}

TEST_F(ActiveLinkTest, RepeatModeWithNothingDeliveredGivesANullUnit) {
  // One queued unit would not pass a minimum of 1, yet the flush mark is delivered: marks do not
  // wait for the minimum.
  const auto link = Make(Limits(1));
  const IClock& clock = scheduler_.Clock();
  recorder_.AnswerSet([&](const Delivery&) { return ILink::OnDataRes{clock.TimeGet() + 100000, false, {}}; });
  ASSERT_TRUE(link->Start());
  link->Flush(3);  // a flush mark, no unit ever delivered
  ASSERT_TRUE(recorder_.WaitFor(1));
  scheduler_.Advance(100000);
  ASSERT_TRUE(recorder_.WaitFor(2));
  const auto seen = recorder_.Seen();
  EXPECT_EQ(nullptr, seen[0].unit);
  EXPECT_EQ(std::optional<uint64_t>(3), seen[0].dest);
  // The repeat hands out the last unit delivered, and as only a mark came before, that is null.
  // Callbacks have to expect a null unit in both cases.
  EXPECT_EQ(nullptr, seen[1].unit);
  EXPECT_TRUE(seen[1].info.repeated);
}

TEST_F(ActiveLinkTest, StopDrainsOrFlushes) {
  for (const bool flush : {false, true}) {
    Recorder recorder;
    // The minimum of 100 holds all five units back until Stop, so how they end is decided by its
    // flush argument alone.
    const auto link = CreateActiveLink(recorder.Callback(), {}, Limits(100), {}, scheduler_.Get()).Value();
    ASSERT_TRUE(link->Start());
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(link->Put(unit_).HasValue());
    link->Stop(flush, true);
    const auto seen = recorder.Seen();
    // With a flush the five units are thrown away and a single null unit tells the callback so;
    // without it all five are delivered and no mark follows.
    if (flush) {
      ASSERT_EQ(1u, seen.size());
      EXPECT_EQ(nullptr, seen[0].unit);
    } else {
      EXPECT_EQ(5u, seen.size());
    }
    EXPECT_EQ(LinkState::kStopped, link->StatusGet().state);
    EXPECT_EQ(0u, link->StatusGet().queued);
    EXPECT_TRUE(link->Start());  // a stopped link starts again
    EXPECT_EQ(LinkState::kRunning, link->StatusGet().state);
  }
}

TEST_F(ActiveLinkTest, FlushWithoutATaskQueuesNoMark) {
  const auto link = Make(Limits(100));
  ASSERT_TRUE(link->Start());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(link->Put(unit_).HasValue());
  // Returns without waiting, perhaps while the task still delivers the three units. The second
  // Stop is there to wait for that to end.
  link->Stop(false, false);
  // The task may still drain; once stopped, nothing is queued and a flush leaves no mark.
  link->Stop(false, true);
  EXPECT_EQ(0u, link->Flush({}));
  EXPECT_EQ(0u, link->StatusGet().queued);
  // Three units and no null one: the flush on the stopped link did not reach the callback.
  EXPECT_EQ(3u, recorder_.Count());
}

TEST_F(ActiveLinkTest, StartChangesNothingOnRunningExpiredOrDisabledLinks) {
  const auto running = Make();
  ASSERT_TRUE(running->Start());
  // Taken after the first Start, so that any task handed over by the later calls would show in the
  // comparison at the end.
  const uint64_t added = scheduler_.Worker().Added();
  EXPECT_TRUE(running->Start());
  const auto expired = Make();
  expired->Close(false, true);
  // Start answers true even where it does nothing, so its result does not tell that a link runs;
  // the state does.
  EXPECT_TRUE(expired->Start());
  EXPECT_EQ(LinkState::kExpired, expired->StatusGet().state);
  // A link made without a callback has nowhere to deliver and is disabled from the beginning.
  const auto disabled = CreateActiveLink({}, {}, {}, {}, scheduler_.Get()).Value();
  EXPECT_EQ(LinkState::kDisabled, disabled->StatusGet().state);
  EXPECT_TRUE(disabled->Start());
  EXPECT_EQ(LinkState::kDisabled, disabled->StatusGet().state);
  EXPECT_EQ(added, scheduler_.Worker().Added());
}

TEST_F(ActiveLinkTest, PutAnswers) {
  const auto disabled = CreateActiveLink({}, {}, {}, {}, scheduler_.Get()).Value();
  EXPECT_EQ(Code(NvError::Disabled), disabled->Put(unit_).Error());
  // The minimum of 100 keeps the task from taking units and the maximum of 1 fills the queue
  // quickly, so a later put has to wait for room.
  const auto link = Make(Limits(100, 1));
  // The link has not been started yet, so the answer also shows the order of the checks: a unit
  // without a stream uid is refused before the state is looked at.
  EXPECT_EQ(Code(NvError::InvalidArgument), link->Put(StreamUnit(std::nullopt)).Error());
  EXPECT_EQ(Code(NvError::NotRunning), link->Put(unit_).Error());
  ASSERT_TRUE(link->Start());
  ASSERT_TRUE(link->Put(unit_).HasValue());
  ASSERT_TRUE(link->Put(unit_).HasValue());  // 2 queued, over the bound of 1

  // A put waiting for room fails when the link stops meanwhile.
  std::error_code waited;
  std::atomic<pid_t> tid{0};
  // With two units queued and the default limits for the rest, this put waits and does not fail at
  // once. The result is read only after the join, so it needs no lock.
  std::thread producer([&] {
    tid = static_cast<pid_t>(syscall(SYS_gettid));
    waited = link->Put(unit_).Error();
  });
  // Close must meet a put that is already waiting. Its thread id is known and the kernel shows it
  // asleep before the test goes on.
  ASSERT_TRUE(corvane::test::Eventually([&] { return tid.load() != 0 && ThreadSleeps(tid.load()); }));
  link->Close(true, true);
  producer.join();
  // The link passes through stopping on its way to expired, and which of the two the woken
  // producer sees depends on timing.
  EXPECT_TRUE(waited == Code(NvError::Stopped) || waited == Code(NvError::Expired)) << waited.message();
  EXPECT_EQ(Code(NvError::Expired), link->Put(unit_).Error());
}

TEST_F(ActiveLinkTest, AnEmptyAnswerExpiresTheLink) {
  const auto link = Make();
  recorder_.AnswerSet([](const Delivery&) { return std::optional<ILink::OnDataRes>(); });
  ASSERT_TRUE(link->Start());
  ASSERT_TRUE(link->Put(unit_).HasValue());
  // The wait lets the delivery and its empty answer finish first. The state stays expired, as Stop
  // does not turn it back into stopped.
  link->Stop(false, true);
  EXPECT_EQ(LinkState::kExpired, link->StatusGet().state);
  EXPECT_EQ(Code(NvError::Expired), link->Put(unit_).Error());
}

TEST_F(ActiveLinkTest, LogLines) {
  LogCapture log;
  // The minimum keeps the unit queued until the flush, so the Put line shows DeqRest:1 every time.
  // The node's name starts each line of the link.
  const auto link = Make(Limits(100), MapNode({}, "lk"));
  ASSERT_TRUE(link->Start());
  ASSERT_TRUE(link->Put(unit_, 3).HasValue());
  // The flush throws away one unit, hence "Flushed 1 items", and the mark that it queues is
  // delivered with nothing behind it, hence DeqRest:0.
  link->Flush(2);  // drops the unit, queues a mark
  link->Stop(false, true);
  EXPECT_EQ(1u, log.With(") new task_uid:").size());
  const auto put = log.With(" dest:3 DeqRest:1 Data:obj(");
  ASSERT_EQ(1u, put.size());
  EXPECT_EQ(0u, put[0].text.rfind("(lk:", 0));
  EXPECT_EQ("nvkit::impl::ActiveLink::Put", put[0].function);
  EXPECT_EQ(1u, log.With("Flushed 1 items").size());
  EXPECT_EQ(1u, log.With("DeqRest:0 Data:nullptr/Flush").size());
  // Counted before the link starts again, because the second run logs its own stop and the counts
  // would no longer be one.
  for (const char* text : {" STOPPING", " WAIT FOR FINISH", " STOPPED"})
    EXPECT_EQ(1u, log.With(text).size()) << text;

  recorder_.AnswerSet([](const Delivery&) { return std::optional<ILink::OnDataRes>(); });
  // The unit again waits below the minimum, so it is Stop that delivers it, and the empty answer
  // then expires the link during the stop.
  ASSERT_TRUE(link->Start());
  ASSERT_TRUE(link->Put(unit_).HasValue());
  link->Stop(false, true);
  EXPECT_EQ(1u, log.With(" EXPIRED").size());
}

TEST_F(ActiveLinkTest, ClonesNameTheFirstLink) {
  const auto first = Make({}, MapNode({{NvKey("a"), NvValue(1)}}, "first"));
  const auto clone = first->Clone(Limits({}, 3), MapNode({{NvKey("b"), NvValue(2)}})).Value();
  // A clone of a clone names the first link and not the one between, which is how links of one
  // origin are told by a single uid.
  const auto cloneOfClone = clone->Clone({}, {}, {}).Value();
  EXPECT_EQ(first->Uid(), clone->PropsGet()->ValueGet("cloned_from_uid").value.ToUint64(0, 0));
  EXPECT_EQ(first->Uid(), cloneOfClone->PropsGet()->ValueGet("cloned_from_uid").value.ToUint64(0, 0));
  // The clone has the first link's values with its own added; the first link's node is not touched
  // by that.
  EXPECT_EQ(1, clone->PropsGet()->ValueGet("a").value.ToInt64(0));
  EXPECT_EQ(2, clone->PropsGet()->ValueGet("b").value.ToInt64(0));
  EXPECT_FALSE(first->PropsGet()->ValueGet("b").value.HasValue());
  // No limits were given for the second clone, so it takes the 3 of the clone it was made from and
  // not the default of 16.
  EXPECT_EQ(3u, *cloneOfClone->DeqPropsGet()->max_deq_size);
  EXPECT_TRUE(IsSameLinkOrigin(first.get(), cloneOfClone.get()));
  // The clone delivers to the same callback.
  ASSERT_TRUE(cloneOfClone->Start());
  ASSERT_TRUE(cloneOfClone->Put(unit_).HasValue());
  ASSERT_TRUE(recorder_.WaitFor(1));
}

TEST_F(ActiveLinkTest, ALinkLetGoInItsOwnCallbackDoesNotWaitForItself) {
  // The callback holds the only reference; it stops the link with a wait and lets it go.
  std::atomic<bool> gone{false};
  // A shared slot for the link, since the callback has to exist before the link that it will stop
  // and release.
  auto held = std::make_shared<std::shared_ptr<ILink>>();
  auto callback = [held, sentinel = std::shared_ptr<void>(nullptr, [&gone](void*) { gone = true; }), this](const ILink::Info* info, const std::shared_ptr<const IMediaObject>& unit,
                                         std::optional<uint64_t> dest) {
    (*held)->Stop(false, true);  // from its own task: no wait
    // The link owns the callback, which owns the slot, which owns the link. Emptying the slot
    // breaks that circle; otherwise none of them would ever be freed.
    held->reset();               // the link goes when the task lets go of it
    return recorder_.Callback()(info, unit, dest);
  };
  *held = CreateActiveLink(std::move(callback), {}, {}, {}, scheduler_.Get()).Value();
  const std::weak_ptr<ILink> weak = *held;
  ASSERT_TRUE((*held)->Start());
  ASSERT_TRUE((*held)->Put(unit_).HasValue());
  // The test lets go of its own handle, so from here the link lives only through the callback's
  // slot and the running task.
  held.reset();
  ASSERT_TRUE(recorder_.WaitFor(1));
  // The callback (and the sentinel in it) goes last, with the link's scheduler released before it.
  EXPECT_TRUE(corvane::test::Eventually([&] { return gone.load(); }));
  EXPECT_TRUE(weak.expired());
}

namespace {

class InputDouble final : public IMediaInput {
 public:
  StreamUnits InputStreamsGet(const std::vector<uint64_t>&) const override { return {}; }
  std::shared_ptr<const IMediaUnit> InputStreamGet(uint64_t) const override { return nullptr; }
  // The first put gets the first answer, the second the second, and further puts the last one
  // again: with two answers the third put has index min(3, 2) - 1 = 1. Without answers every put
  // succeeds.
  std::error_code MediaPut(const std::shared_ptr<const IMediaObject>& unit, const std::shared_ptr<INode>&) override {
    std::lock_guard lock(mutex);
    puts.push_back(unit);
    return answers.empty() ? std::error_code() : answers[std::min(puts.size(), answers.size()) - 1];
  }
  // Tests take this lock to look at puts, because the link's task adds to it from another thread.
  std::mutex mutex;
  std::vector<std::shared_ptr<const IMediaObject>> puts;
  std::vector<std::error_code> answers;
};

// Error categories compare by address, so the link cannot know this one as an object; it can
// recognise it only by what it says of itself, such as its name.
class AvCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "av_error"; }
  std::string message(int) const override { return "try again"; }
};

}  // namespace

TEST_F(ActiveLinkTest, LinkToAHandlerRepeatsWhileAskedAndExpiresWithoutIt) {
  // An error_code keeps only a pointer to its category, so the category is static and outlives
  // every copy that the link may hold.
  static const AvCategory av;
  EXPECT_EQ(Code(NvError::InvalidArgument), nvlink::CreateActiveLinkTo({}, {}, {}).Error());
  for (const std::error_code again : {Code(NvError::Repeat), std::error_code(-11, av)}) {
    auto target = std::make_shared<InputDouble>();
    // The first put asks to be repeated and the second succeeds, so the link must bring the same
    // unit twice and then stop retrying.
    target->answers = {again, {}};
    const auto link = nvlink::CreateActiveLinkTo(target, {}, {}, {}, scheduler_.Get()).Value();
    ASSERT_TRUE(link->Start());
    ASSERT_TRUE(link->Put(unit_).HasValue());
    ASSERT_TRUE(corvane::test::Eventually([&] {
      std::lock_guard lock(target->mutex);
      return target->puts.size() == 1;
    }));
    // 10 ms on: the same unit again. The clock moves on at each look, as the link may not yet wait
    // for its retry when the first step comes.
    ASSERT_TRUE(corvane::test::Eventually([&] {
      scheduler_.Advance(100000);
      std::lock_guard lock(target->mutex);
      return target->puts.size() == 2;
    }));
    // The same pointer twice: the retry hands over the very unit that was refused and not a copy.
    EXPECT_EQ(target->puts[0], target->puts[1]);
    // The link does not keep its handler alive, so this ends it. The next put is still accepted,
    // and only its delivery finds the handler gone and expires the link.
    target.reset();
    ASSERT_TRUE(link->Put(unit_).HasValue());
    link->Stop(false, true);
    EXPECT_EQ(LinkState::kExpired, link->StatusGet().state);
  }
}

}  // namespace nvkit::testing
