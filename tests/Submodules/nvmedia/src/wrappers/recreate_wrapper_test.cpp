// The recreation wrapper on a manual clock, over a probe handler type of the process-wide factory
// whose Init answers what the test queued: the retry schedule and its settings, asynchronous and
// timed-out first Inits, waiting for streams, the media path and the events during a re-creation,
// what the next handler is given, Close during an attempt and a task that outlives its wrapper.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "NvHandlerStub.h"
#include "NvTraceCapture.h"
#include "WrapperTestKit.h"
#include "nvkit/media/MediaTime.h"
#include "nvkit/node/NodeJson.h"
#include "nvkit/node/NodeTree.h"
#include "nvkit/runtime/Data.h"
#include "nvkit/runtime/Scheduler.h"
#include "nvkit/runtime/Worker.h"
#include "src/utilities/events_notificator_impl.h"
#include "src/wrappers/recreate_wrapper.h"

namespace nvkit::testing {
namespace {

using namespace impl::wrappers;
using namespace std::chrono_literals;

constexpr int64_t kSecond = 10000000;
constexpr int64_t kStartTime = 100 * kSecond;  // the manual clock's time when a test begins
constexpr auto kWait = 20s;                      // the longest real wait for a background step

class Probe;

// What the probe handlers do and saw, shared with the test (the attempts run on the workers).
struct ProbeControl {
  std::mutex mutex;
  std::condition_variable changed;
  const IClock* clock = nullptr;
  std::deque<std::error_code> answers;  // Init's answers in turn; success once they run out
  bool block = false;                   // Init waits until its handler is closed
  std::vector<int64_t> initTimes;       // the clock at every Init
  std::vector<std::shared_ptr<INode>> initProps;
  std::vector<StreamUnits> initStreams;
  size_t initsEnded = 0;
  bool initRunning = false;
  std::vector<std::weak_ptr<Probe>> made;

  void Reset(const IClock* now) {
    std::lock_guard guard(mutex);
    clock = now;
    answers.clear();
    block = false;
    initTimes.clear();
    initProps.clear();
    initStreams.clear();
    initsEnded = 0;
    initRunning = false;
    made.clear();
  }
  bool WaitFor(const std::function<bool()>& done) {
    std::unique_lock guard(mutex);
    return changed.wait_for(guard, kWait, done);
  }
  bool WaitInits(size_t count) {
    return WaitFor([&] { return initsEnded >= count; });
  }
  size_t InitsEnded() {
    std::lock_guard guard(mutex);
    return initsEnded;
  }
};

ProbeControl& Control() {
  static ProbeControl control;
  return control;
}

// A handler whose Init answers the control's next answer; its props and input streams are what a
// re-creation takes over.
class Probe final : public HandlerStub, public std::enable_shared_from_this<Probe> {
 public:
  explicit Probe(std::shared_ptr<const IData> events) : events_(std::move(events)) {}
  std::any Query(uint64_t iid) override {
    if (iid == InterfaceId<IMediaHandler>) return std::shared_ptr<IMediaHandler>(shared_from_this());
    return {};
  }
  State HandlerStateGet() const override { return State::Ready; }
  std::shared_ptr<INode> PropsGet(NvKeyPath) const override { return props; }
  StreamUnits InputStreamsGet(const std::vector<uint64_t>&) const override { return inputs; }
  nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MediaGet(std::optional<uint64_t>,
                                                               const std::shared_ptr<INode>&) override {
    return TimedUnit(1, 0);
  }
  nvbase::NvResult<StreamUnits> Init(IContainerScheme::Source, const std::shared_ptr<INode>& initProps,
                                     const StreamUnits& streams) override {
    ProbeControl& control = Control();
    std::unique_lock guard(control.mutex);
    control.initTimes.push_back(control.clock->TimeGet());
    control.initProps.push_back(initProps);
    control.initStreams.push_back(streams);
    inputs = streams;
    std::error_code answer;
    if (control.block) {
      control.initRunning = true;
      control.changed.notify_all();
      control.changed.wait(guard, [&] { return closed_; });
      control.initRunning = false;
      answer = make_error_code(NvError::Canceled);
    } else if (!control.answers.empty()) {
      answer = control.answers.front();
      control.answers.pop_front();
    }
    ++control.initsEnded;
    control.changed.notify_all();
    if (answer) return answer;
    return StreamUnits{};
  }
  int64_t Close() override {
    std::lock_guard guard(Control().mutex);
    closed_ = true;
    Control().changed.notify_all();
    return 0;
  }
  // Reports the event to the wrapper that made this handler.
  void Report(MediaEvent event, const std::shared_ptr<INode>& details = nullptr) {
    NotificationTargetGet(events_.get(), 0)->OnMediaEvent(shared_from_this(), event, details);
  }

  std::shared_ptr<INode> props = NodeFactoryCreate(1, "probe_props");
  StreamUnits inputs;

 private:
  std::shared_ptr<const IData> events_;
  bool closed_ = false;  // under the control's mutex
};

void RegisterProbeType() {
  static const bool registered = [] {
    IMediaHandler::Specs specs;
    specs.category = HandlerCategory::kMultiplexer;
    specs.type_name = "recreate_probe";
    specs.description = "Recreate Probe";
    specs.creator = [](const IMediaHandler::Specs&, const std::shared_ptr<const INode>&, std::string_view,
                       std::shared_ptr<const IData> events, std::shared_ptr<INode>) -> HandlerResult {
      auto made = std::make_shared<Probe>(std::move(events));
      std::lock_guard guard(Control().mutex);
      Control().made.push_back(made);
      return std::shared_ptr<IMediaHandler>(made);
    };
    return !HandlersFactoryGet()->HandlerRegister(std::move(specs));
  }();
  ASSERT_TRUE(registered);
}

// Keeps every event the wrapper publishes.
class Events final : public IMediaNotification {
 public:
  // The sender as a plain pointer: a kept reference would hold the wrapper.
  struct Seen {
    const IMediaHandler* sender;
    MediaEvent event;
    std::shared_ptr<INode> details;
  };
  void OnMediaEvent(const std::shared_ptr<IMediaHandler>& sender, MediaEvent event,
                    const std::shared_ptr<INode>& details) override {
    {
      std::lock_guard guard(mutex_);
      seen_.push_back({sender.get(), event, details});
    }
    if (onEvent) onEvent(event);
  }
  std::function<void(MediaEvent)> onEvent;  // set before the events come
  std::vector<Seen> Of(MediaEvent event) const {
    std::lock_guard guard(mutex_);
    std::vector<Seen> found;
    for (const auto& seen : seen_)
      if (seen.event == event) found.push_back(seen);
    return found;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
};

// One worker thread that tells when the runs handed to it have ended: a failed attempt's next due
// time is set at the end of its run, after the handler's Init returned.
class RunsWorker final : public IWorker {
 public:
  uint64_t TaskAdd(Task task, std::promise<FinishType>* finish) override {
    return inner_->TaskAdd(
        [this, task = std::move(task)] {
          Count(1);
          const RepeatType repeat = task();
          Count(-1);
          return repeat;
        },
        finish);
  }
  std::pair<CancelStatus, Completion> TaskCancel(uint64_t uid) override { return inner_->TaskCancel(uid); }
  size_t ClearAndWait() override { return inner_->ClearAndWait(); }
  uint64_t ThreadIdGet() const override { return inner_->ThreadIdGet(); }
  bool IsOwnThread() const override { return inner_->IsOwnThread(); }
  bool WaitIdle() {
    std::unique_lock guard(mutex_);
    return idle_.wait_for(guard, kWait, [&] { return active_ == 0; });
  }

 private:
  void Count(int step) {
    std::lock_guard guard(mutex_);
    active_ += step;
    idle_.notify_all();
  }
  IWorker::SPtr inner_ = WorkerCreate();
  std::mutex mutex_;
  std::condition_variable idle_;
  int active_ = 0;
};

std::string TextAt(const std::shared_ptr<const INode>& node, const char* key) {
  return node ? node->ValueGetConst(NvKey(key)).value.ToString("") : std::string();
}

class RecreateWrapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterProbeType();
    Control().Reset(clock_.get());
    events_->Set(InterfaceId<IScheduler>, std::weak_ptr<IScheduler>(scheduler_), {}, IData::kAppend);
  }
  void TearDown() override {
    wrapper_.reset();
    scheduler_.reset();
    worker_->ClearAndWait();
    Control().Reset(clock_.get());
  }

  // The wrapper around a probe item, with its settings; Init not yet called.
  std::shared_ptr<RecreateWrapper> Make(const std::string& settings = "{}") {
    IContainerScheme::ItemDesc desc;
    desc.handler = std::string("recreate_probe");
    desc.name = "out1";
    auto parsed = NodeFromJson(settings, "recreation");
    EXPECT_EQ(parsed.status, 0);
    wrapper_ = std::static_pointer_cast<RecreateWrapper>(
        WrapperCreatorFor("recreation")(WrapperTarget(std::move(desc)), parsed.node, events_, nullptr));
    return wrapper_;
  }
  std::shared_ptr<Probe> LastProbe() {
    std::lock_guard guard(Control().mutex);
    return Control().made.empty() ? nullptr : Control().made.back().lock();
  }
  void Answer(std::initializer_list<NvError> answers) {
    std::lock_guard guard(Control().mutex);
    for (NvError answer : answers) Control().answers.push_back(make_error_code(answer));
  }
  // Every further attempt fails with an ordinary error.
  void FailAlways() {
    std::lock_guard guard(Control().mutex);
    Control().answers.assign(100, make_error_code(NvError::OpenFailed));
  }
  // Waits until `inits` Inits have ended and the run of the last one too.
  bool AttemptsDone(size_t inits) { return Control().WaitInits(inits) && worker_->WaitIdle(); }
  // Moves the clock to `time` and waits until `inits` attempts have run.
  void RunUntil(int64_t time, size_t inits) {
    generator_.Set(time);
    ASSERT_TRUE(AttemptsDone(inits)) << "attempt " << inits << " did not come at " << time;
  }
  // Moves the clock to just before `time` and checks that no further attempt runs.
  void NothingBefore(int64_t time) {
    const size_t before = Control().InitsEnded();
    generator_.Set(time - 2 * IScheduler::kNowSpan);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(Control().InitsEnded(), before) << "an attempt ran before " << time;
  }
  std::vector<int64_t> InitTimes() {
    std::lock_guard guard(Control().mutex);
    return Control().initTimes;
  }
  // Waits until the re-creation has ended (the wrapper answers the media path again, or is blank).
  bool RecreationEnded() {
    const auto end = std::chrono::steady_clock::now() + kWait;
    while (wrapper_->MediaGet(std::nullopt, nullptr).Error() == make_error_code(NvError::RecreationInProgress)) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  ManualSyncGenerator generator_{kStartTime};
  std::shared_ptr<IClock> clock_ = std::make_shared<ClockBasic>(generator_, int64_t{0}, nullptr);
  std::shared_ptr<RunsWorker> worker_ = std::make_shared<RunsWorker>();
  IScheduler::SPtr scheduler_ = SchedulerCreate(clock_, worker_);
  std::shared_ptr<Events> receiver_ = std::make_shared<Events>();
  std::shared_ptr<IData> events_ = CreateNotificationData(receiver_);
  std::shared_ptr<RecreateWrapper> wrapper_;
};

TEST(SecondsToTime, Truncates) {
  struct Case {
    double seconds;
    int64_t time;
  };
  const std::vector<Case> cases = {
      {4.06, 40599999}, {0.1, 1000000}, {-0.25, -2500000}, {0, 0}, {kNoTimeSeconds, kNoTime}, {1e300, kNoTime},
  };
  for (const auto& c : cases) EXPECT_EQ(SecondsToTime(c.seconds), c.time) << c.seconds;
}

// With the defaults and an attempt that always fails, the gaps grow from 0.1 s by 0.99 s a step up
// to 10 s, each counted from the end of the failed run.
TEST_F(RecreateWrapperTest, RetryScheduleWithTheDefaults) {
  auto wrapper = Make();
  ASSERT_FALSE(wrapper->Init(std::string("tcp://probe"), nullptr, {}).Error());
  FailAlways();
  auto first = LastProbe();
  auto details = NodeFactoryCreate(1, "broken");
  details->ValueSet(NvKey("error_name"), NvValue::FromString("EPIPE"));
  first->Report(MediaEvent::kConnectionBroken, details);
  // The old handler stays until the first attempt closes it.
  EXPECT_EQ(wrapper->WrappedGet(), first);
  EXPECT_EQ(wrapper->MediaGet(std::nullopt, nullptr).Error(), make_error_code(NvError::RecreationInProgress));

  const std::vector<double> delays = {0.1, 0.1, 1.09, 2.08, 3.07, 4.06, 5.05, 6.04, 7.03, 8.02, 9.01, 10, 10};
  const std::vector<double> seconds = {0.1,   0.2,   1.29,  3.37,  6.44,  10.5, 15.55,
                                       21.59, 28.62, 36.64, 45.65, 55.65, 65.65};
  int64_t due = kStartTime;
  for (size_t i = 0; i < delays.size(); ++i) {
    due += SecondsToTime(delays[i]);
    NothingBefore(due);
    RunUntil(due, i + 2);  // the first Init was the wrapper's own
    EXPECT_NEAR(static_cast<double>(due - kStartTime) / kSecond, seconds[i], 1e-6);
    EXPECT_EQ(InitTimes().back(), due) << "attempt " << i + 1;
  }
  EXPECT_EQ(wrapper->WrappedGet(), nullptr);
  EXPECT_EQ(wrapper->HandlerStateGet(), State::WaitForData);
  const auto failed = receiver_->Of(MediaEvent::kRecreationFailed);
  ASSERT_EQ(failed.size(), delays.size());
  EXPECT_EQ(TextAt(failed[0].details, "error_name"), ErrorText(make_error_code(NvError::OpenFailed)));
  EXPECT_EQ(failed[0].details->ValueGetConst(NvKey("error_code")).value.ToInt64(0),
            static_cast<int64_t>(NvError::OpenFailed));
  EXPECT_EQ(failed[0].sender, wrapper.get());

  // One start, with a copy of the event's details and the reason added; the event itself went on.
  const auto started = receiver_->Of(MediaEvent::kRecreationStart);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(TextAt(started[0].details, "reason"), "WrappedEvent::kConnectionBroken");
  EXPECT_EQ(TextAt(started[0].details, "error_name"), "EPIPE");
  EXPECT_NE(started[0].details, details);
  EXPECT_FALSE(details->ValueGetConst(NvKey("reason")).value.HasValue());
  const auto broken = receiver_->Of(MediaEvent::kConnectionBroken);
  ASSERT_EQ(broken.size(), 1u);
  EXPECT_EQ(broken[0].sender, first.get());
  EXPECT_EQ(broken[0].details, details);

  // Close stops it: blank, and no attempt comes any more.
  wrapper->Close();
  EXPECT_EQ(wrapper->HandlerStateGet(), State::Blank);
  EXPECT_EQ(wrapper->MediaGet(std::nullopt, nullptr).Error(), make_error_code(NvError::InBlankState));
  const size_t inits = Control().InitsEnded();
  generator_.Advance(1000 * kSecond);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(Control().InitsEnded(), inits);
}

TEST_F(RecreateWrapperTest, ScheduleSettings) {
  struct Case {
    const char* settings;
    std::vector<double> gaps;  // seconds from the trigger, then from each failed run
    bool stops;                // the last failure ends the re-creation
  };
  const std::vector<Case> cases = {
      {R"({"intervals_steps":0,"interval_min_sec":0.5,"interval_max_sec":3})", {0.5, 0.5, 0.5, 0.5}, false},
      {R"({"interval_min_sec":1,"interval_max_sec":2,"intervals_steps":2})", {1, 1, 1.5, 2, 2}, false},
      // Shrinking delays are not clamped either.
      {R"({"interval_min_sec":3,"interval_max_sec":1,"intervals_steps":2})", {3, 3, 2, 1}, false},
      // A first delay of 0: the attempt runs at once, and its failure stops the re-creation.
      {R"({"interval_min_sec":0,"interval_max_sec":10})", {0}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    Control().Reset(clock_.get());
    auto wrapper = Make(c.settings);
    ASSERT_FALSE(wrapper->Init(std::string("tcp://probe"), nullptr, {}).Error());
    FailAlways();
    const int64_t start = clock_->TimeGet();
    LastProbe()->Report(MediaEvent::kConnectionBroken);
    int64_t due = start;
    for (size_t i = 0; i < c.gaps.size(); ++i) {
      due += SecondsToTime(c.gaps[i]);
      if (c.gaps[i] > 0) NothingBefore(due);
      RunUntil(due, i + 2);
      EXPECT_EQ(InitTimes().back(), due) << "attempt " << i + 1;
    }
    if (c.stops) {
      ASSERT_TRUE(RecreationEnded());
      EXPECT_EQ(wrapper->HandlerStateGet(), State::Blank);
      EXPECT_EQ(wrapper->MediaGet(std::nullopt, nullptr).Error(), make_error_code(NvError::InBlankState));
      generator_.Advance(100 * kSecond);
      std::this_thread::sleep_for(30ms);
      EXPECT_EQ(Control().InitsEnded(), c.gaps.size() + 1);
    }
    wrapper->Close();
  }
}

// "async_init": Init answers at once with no handler; the attempts bring it up in the background.
TEST_F(RecreateWrapperTest, AsyncInit) {
  auto wrapper = Make(R"({"async_init":true})");
  Answer({NvError::OpenFailed});
  const auto result = wrapper->Init(std::string("tcp://probe"), nullptr, {});
  ASSERT_TRUE(result.HasValue());
  EXPECT_TRUE(result.Value().empty());
  // The first attempt runs at once and fails; the next is 0.1 s later.
  ASSERT_TRUE(AttemptsDone(1));
  EXPECT_EQ(InitTimes()[0], kStartTime);
  EXPECT_EQ(wrapper->WrappedGet(), nullptr);
  EXPECT_EQ(wrapper->HandlerStateGet(), State::WaitForData);
  EXPECT_EQ(wrapper->MediaGet(std::nullopt, nullptr).Error(), make_error_code(NvError::RecreationInProgress));
  RunUntil(kStartTime + SecondsToTime(0.1), 2);
  ASSERT_TRUE(RecreationEnded());
  EXPECT_EQ(wrapper->WrappedGet(), LastProbe());
  EXPECT_EQ(wrapper->HandlerStateGet(), State::Ready);
  EXPECT_TRUE(wrapper->MediaGet(std::nullopt, nullptr).HasValue());
  const auto started = receiver_->Of(MediaEvent::kRecreationStart);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].details, nullptr);
  EXPECT_EQ(receiver_->Of(MediaEvent::kRecreationFailed).size(), 1u);
  ASSERT_EQ(receiver_->Of(MediaEvent::kRecreationSucceeded).size(), 1u);
  EXPECT_EQ(receiver_->Of(MediaEvent::kRecreationSucceeded)[0].details, nullptr);
}

// A first Init that times out on the network succeeds; further time-outs retry at once, without a
// step of the schedule; other errors of the first Init are the caller's.
TEST_F(RecreateWrapperTest, NetTimeoutRetriesAtOnce) {
  auto wrapper = Make();
  Answer({NvError::NetTimeout, NvError::NetTimeout, NvError::NetTimeout, NvError::OpenFailed});
  const auto result = wrapper->Init(std::string("tcp://probe"), nullptr, {});
  ASSERT_TRUE(result.HasValue());
  EXPECT_TRUE(result.Value().empty());
  // Both time-outs of the attempts ran at the same instant; the ordinary error waits the first delay.
  ASSERT_TRUE(AttemptsDone(4));
  EXPECT_EQ(InitTimes(), std::vector<int64_t>(4, kStartTime));
  NothingBefore(kStartTime + SecondsToTime(0.1));
  RunUntil(kStartTime + SecondsToTime(0.1), 5);
  ASSERT_TRUE(RecreationEnded());
  EXPECT_EQ(wrapper->HandlerStateGet(), State::Ready);
  wrapper->Close();

  auto other = Make();
  Answer({NvError::OpenFailed});
  EXPECT_EQ(other->Init(std::string("tcp://probe"), nullptr, {}).Error(), make_error_code(NvError::OpenFailed));
  EXPECT_EQ(other->HandlerStateGet(), State::Blank);
  EXPECT_EQ(receiver_->Of(MediaEvent::kRecreationStart).size(), 1u);
}

// An attempt without streams sleeps until a unit of a new stream comes; that unit is recorded and
// the attempt runs 0.25 s after it, with the stream.
TEST_F(RecreateWrapperTest, WaitsForStreams) {
  auto wrapper = Make(R"({"async_init":true})");
  Answer({NvError::StreamsNotSpecified});
  const auto video = Description(11, nvutils::Rational{25, 1});
  ASSERT_TRUE(wrapper->Init(std::string("tcp://probe"), nullptr, {video}).HasValue());
  ASSERT_TRUE(AttemptsDone(1));
  generator_.Advance(1000 * kSecond);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(Control().InitsEnded(), 1u);

  // A unit of a listed stream is refused; one of a new stream is kept and answered with success.
  EXPECT_EQ(wrapper->MediaPut(TimedUnit(11, 0), nullptr), make_error_code(NvError::RecreationInProgress));
  const auto audio = AudioAt(12, 0, 1, 1024);
  const int64_t put = clock_->TimeGet();
  EXPECT_FALSE(wrapper->MediaPut(audio, nullptr));
  EXPECT_EQ(wrapper->MediaPut(AudioAt(12, 400000, 1, 1024), nullptr), make_error_code(NvError::RecreationInProgress));
  ASSERT_EQ(wrapper->InputStreamsGet({}).size(), 2u);
  EXPECT_EQ(wrapper->InputStreamGet(12), audio);
  EXPECT_EQ(wrapper->InputStreamGet(13), nullptr);

  NothingBefore(put + SecondsToTime(0.25));
  RunUntil(put + SecondsToTime(0.25), 2);
  ASSERT_TRUE(RecreationEnded());
  std::lock_guard guard(Control().mutex);
  ASSERT_EQ(Control().initStreams.back().size(), 2u);
  EXPECT_EQ(Control().initStreams.back()[1], audio);
}

// The next handler is given the first Init's target, the props refreshed from the old handler over
// the caller's (whose node stays as it was) and the streams of both.
TEST_F(RecreateWrapperTest, WhatTheNextHandlerGets) {
  auto wrapper = Make();
  auto props = NodeFromJson(R"({"av_format_name":"mpegts","kept":1,"open_url":"udp://unused"})").node;
  const std::string before = NodeToJson(props);
  const auto video = Description(11, nvutils::Rational{25, 1});
  ASSERT_FALSE(wrapper->Init(std::string("tcp://probe"), props, {video}).Error());
  auto first = LastProbe();
  first->props->ValueSet(NvKey("av_format_name"), NvValue::FromString("flv"));
  first->props->ValueSet(NvKey("added"), NvValue(2));
  const auto newer = Description(11, nvutils::Rational{50, 1});
  first->inputs = {newer, Description(14, {}, 48000)};
  first->Report(MediaEvent::kConnectionBroken);
  RunUntil(kStartTime + SecondsToTime(0.1), 2);
  ASSERT_TRUE(RecreationEnded());
  EXPECT_NE(LastProbe(), first);
  EXPECT_EQ(NodeToJson(props), before);
  std::lock_guard guard(Control().mutex);
  const auto& given = Control().initProps.back();
  EXPECT_EQ(TextAt(given, "av_format_name"), "flv");
  EXPECT_EQ(given->ValueGetConst(NvKey("kept")).value.ToInt64(0), 1);
  EXPECT_EQ(given->ValueGetConst(NvKey("added")).value.ToInt64(0), 2);
  const auto& streams = Control().initStreams.back();
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0], newer);
  EXPECT_EQ(streams[1]->UidsGet().stm_uid, 14u);
}

// A handler given to the wrapper is closed by the attempt and initialised again, never dropped.
TEST_F(RecreateWrapperTest, AGivenHandlerIsInitialisedAgain) {
  auto probe = std::make_shared<Probe>(nullptr);
  auto wrapper = std::static_pointer_cast<RecreateWrapper>(WrapperCreatorFor("recreation")(
      WrapperTarget(std::shared_ptr<IMediaHandler>(probe)), NodeFactoryCreate(1, "recreation"), events_, nullptr));
  wrapper_ = wrapper;
  ASSERT_FALSE(wrapper->Init(std::string("tcp://probe"), nullptr, {}).Error());
  Answer({NvError::OpenFailed});
  wrapper->OnMediaEvent(probe, MediaEvent::kConnectionBroken, nullptr);
  RunUntil(kStartTime + SecondsToTime(0.1), 2);
  EXPECT_EQ(wrapper->WrappedGet(), probe);
  EXPECT_EQ(wrapper->HandlerStateGet(), State::Ready);
  RunUntil(kStartTime + SecondsToTime(0.2), 3);
  ASSERT_TRUE(RecreationEnded());
  EXPECT_EQ(wrapper->WrappedGet(), probe);
  EXPECT_TRUE(wrapper->MediaGet(std::nullopt, nullptr).HasValue());
  std::lock_guard guard(Control().mutex);
  EXPECT_TRUE(Control().made.empty());
}

TEST_F(RecreateWrapperTest, OnlyABrokenConnectionStartsOne) {
  auto wrapper = Make();
  ASSERT_FALSE(wrapper->Init(std::string("tcp://probe"), nullptr, {}).Error());
  auto probe = LastProbe();
  for (MediaEvent event : {MediaEvent::kEOFReached, MediaEvent::kMediaGetError, MediaEvent::kStateChanged,
                           MediaEvent::kMediaUnitChanged, MediaEvent::kRecreationFailed}) {
    probe->Report(event);
    EXPECT_EQ(receiver_->Of(event).size(), 1u) << NvEnumReflector::ToText(event);
    EXPECT_EQ(receiver_->Of(event)[0].sender, probe.get());
  }
  EXPECT_TRUE(receiver_->Of(MediaEvent::kRecreationStart).empty());
  EXPECT_TRUE(wrapper->MediaGet(std::nullopt, nullptr).HasValue());
  // A second break while one is pending starts nothing more.
  probe->Report(MediaEvent::kConnectionBroken);
  probe->Report(MediaEvent::kConnectionBroken);
  EXPECT_EQ(receiver_->Of(MediaEvent::kConnectionBroken).size(), 2u);
  EXPECT_EQ(receiver_->Of(MediaEvent::kRecreationStart).size(), 1u);
  RunUntil(kStartTime + SecondsToTime(0.1), 2);
  ASSERT_TRUE(RecreationEnded());
  generator_.Advance(100 * kSecond);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(Control().InitsEnded(), 2u);
}

// Close during an attempt closes the handler being initialised and returns once the attempt ended;
// a break reported meanwhile was only logged.
TEST_F(RecreateWrapperTest, CloseWaitsForARunningAttempt) {
  TraceCapture trace;
  auto wrapper = Make();
  ASSERT_FALSE(wrapper->Init(std::string("tcp://probe"), nullptr, {}).Error());
  auto first = LastProbe();
  {
    std::lock_guard guard(Control().mutex);
    Control().block = true;
  }
  first->Report(MediaEvent::kConnectionBroken);
  generator_.Advance(SecondsToTime(0.1));
  ASSERT_TRUE(Control().WaitFor([] { return Control().initRunning; }));
  first->Report(MediaEvent::kConnectionBroken);
  EXPECT_EQ(receiver_->Of(MediaEvent::kRecreationStart).size(), 1u);
  wrapper->Close();
  EXPECT_TRUE(Control().WaitFor([] { return !Control().initRunning; }));
  EXPECT_EQ(Control().InitsEnded(), 2u);
  EXPECT_EQ(wrapper->HandlerStateGet(), State::Blank);
  EXPECT_EQ(wrapper->WrappedGet(), nullptr);
  bool already = false;
  bool canceled = false;
  for (const auto& line : TraceCapture::Lines()) {
    already = already || line.text.find(u"Reconnect already running: WAIT for timer") != std::u16string::npos;
    canceled = canceled || line.text.find(u"CANCELED(3,task_future.valid())") != std::u16string::npos;
  }
  EXPECT_TRUE(already);
  EXPECT_TRUE(canceled);

  // Without a re-creation Close still closes the handler.
  TraceCapture::Clear();
  {
    std::lock_guard guard(Control().mutex);
    Control().block = false;
  }
  ASSERT_FALSE(wrapper->Init(std::string("tcp://probe"), nullptr, {}).Error());
  EXPECT_NE(wrapper->WrappedGet(), nullptr);
  wrapper->Close();
  EXPECT_EQ(wrapper->WrappedGet(), nullptr);
  bool none = false;
  for (const auto& line : TraceCapture::Lines()) none = none || line.text.find(u"- No recreation") != std::u16string::npos;
  EXPECT_TRUE(none);
}

// A listener that closes the wrapper on a failed attempt does so on the attempt's own thread: the
// Close does not wait for the run it is part of.
TEST_F(RecreateWrapperTest, CloseFromAListenerOfTheAttempt) {
  auto wrapper = Make();
  ASSERT_FALSE(wrapper->Init(std::string("tcp://probe"), nullptr, {}).Error());
  FailAlways();
  std::weak_ptr<RecreateWrapper> weak = wrapper;
  receiver_->onEvent = [weak](MediaEvent event) {
    if (event != MediaEvent::kRecreationFailed) return;
    if (const auto target = weak.lock()) target->Close();
  };
  LastProbe()->Report(MediaEvent::kConnectionBroken);
  RunUntil(kStartTime + SecondsToTime(0.1), 2);
  EXPECT_EQ(wrapper->HandlerStateGet(), State::Blank);
  generator_.Advance(100 * kSecond);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(Control().InitsEnded(), 2u);
  receiver_->onEvent = nullptr;
}

// The destructor leaves a pending task to the scheduler: when it comes due it finds the wrapper gone.
TEST_F(RecreateWrapperTest, TaskOfAGoneWrapperExpires) {
  TraceCapture trace;
  Make();
  ASSERT_FALSE(wrapper_->Init(std::string("tcp://probe"), nullptr, {}).Error());
  LastProbe()->Report(MediaEvent::kConnectionBroken);
  wrapper_.reset();
  generator_.Advance(SecondsToTime(0.1));
  const auto end = std::chrono::steady_clock::now() + kWait;
  bool expired = false;
  while (!expired && std::chrono::steady_clock::now() < end) {
    for (const auto& line : TraceCapture::Lines())
      expired = expired || line.text.find(u"EXPIRED/CANCELED(0)") != std::u16string::npos;
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(expired);
  EXPECT_EQ(Control().InitsEnded(), 1u);
}

}  // namespace
}  // namespace nvkit::testing
