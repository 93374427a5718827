// Clocks, anchors, timers, ClockWaitUntil and the scheduler, all on a manual sync generator; the
// scheduler hands its tasks to a worker that the test runs by hand.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "nvkit/runtime/Clock.h"
#include "nvkit/runtime/Scheduler.h"

namespace nvkit::testing {

using RepeatType = IWorker::RepeatType;
using WakeStatus = IScheduler::WakeStatus;
using RemoveStatus = IScheduler::RemoveStatus;

// Waits (bounded, for a broken implementation only) until `done` holds.
template <class F>
bool Eventually(F done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

// A worker whose tasks wait until the test runs them; it refuses while told to.
class ManualWorker final : public IWorker {
 public:
  uint64_t TaskAdd(Task task, std::promise<FinishType>*) override {
    std::lock_guard lock(mutex_);
    if (refuse_ > 0) {
      --refuse_;
      return 0;
    }
    tasks_.push_back(std::move(task));
    return ++added_;
  }
  std::pair<CancelStatus, Completion> TaskCancel(uint64_t) override { return {CancelStatus::kNotFound, {}}; }
  size_t ClearAndWait() override { return 0; }
  uint64_t ThreadIdGet() const override { return 0; }
  bool IsOwnThread() const override { return false; }

  void RefuseNext(int n) {
    std::lock_guard lock(mutex_);
    refuse_ = n;
  }
  size_t Pending() {
    std::lock_guard lock(mutex_);
    return tasks_.size();
  }
  // Waits until `n` tasks were handed over.
  bool AwaitPending(size_t n) {
    return Eventually([&] { return Pending() >= n; });
  }
  // Runs the first task, again at once while it asks for that (as a worker with nothing else queued).
  void RunOne() {
    Task task;
    {
      std::lock_guard lock(mutex_);
      ASSERT_FALSE(tasks_.empty());
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    while (task() == RepeatType::kAgain) {
    }
  }

 private:
  std::mutex mutex_;
  std::deque<Task> tasks_;
  int refuse_ = 0;
  uint64_t added_ = 0;
};

class SchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    generator_ = std::make_unique<ManualSyncGenerator>(1000000);
    clock_ = std::make_shared<ClockBasic>(*generator_, 0);
    worker_ = std::make_shared<ManualWorker>();
    scheduler_ = SchedulerCreate(clock_, worker_);
  }
  void TearDown() override { scheduler_.reset(); }

  // A task that records its info and answers the next due time from `answers` (then ends).
  IScheduler::Task Recorder(std::vector<IScheduler::TaskInfo>& seen, std::vector<std::optional<int64_t>> answers = {}) {
    return [&seen, answers, n = size_t(0)](const IScheduler::TaskInfo* info) mutable -> std::optional<int64_t> {
      seen.push_back(*info);
      return n < answers.size() ? answers[n++] : std::nullopt;
    };
  }

  std::unique_ptr<ManualSyncGenerator> generator_;
  std::shared_ptr<ClockBasic> clock_;
  std::shared_ptr<ManualWorker> worker_;
  IScheduler::SPtr scheduler_;
};

TEST(ClockTest, BasicClockSetAndDerivedClocks) {
  ManualSyncGenerator generator(500);
  ClockBasic clock(generator, 0);
  EXPECT_EQ(0, clock.TimeGet());
  generator.Advance(100);
  EXPECT_EQ(100, clock.TimeGet());
  EXPECT_EQ(70, clock.TimeGet(30));
  EXPECT_EQ(600, clock.TimeGet(kNoTime));  // the generator's raw time
  clock.Set(1000);
  EXPECT_EQ(1000, clock.TimeGet());
  generator.Advance(5);
  EXPECT_EQ(1005, clock.TimeGet());
  EXPECT_EQ(605, ClockBasic(generator).TimeGet());  // without a start: the generator's time
  auto derived = ClockCreate(&clock);
  EXPECT_EQ(1005, derived->TimeGet());
  EXPECT_EQ(&generator, &derived->GeneratorGet());
  auto basic = ClockCreate(nullptr, generator);
  EXPECT_EQ(605, basic->TimeGet());
}

TEST(ClockTest, AnchorsAndIntervalTimers) {
  ManualSyncGenerator generator(1000);
  ClockAnchor anchor;
  ClockAnchor::Init(anchor, 0, generator);
  generator.Advance(50);
  EXPECT_EQ((std::pair<bool, int64_t>{false, 50}), ClockAnchor::CheckInterval(anchor, 100));
  generator.Advance(60);
  EXPECT_EQ((std::pair<bool, int64_t>{true, 110}), ClockAnchor::CheckInterval(anchor, 100));
  EXPECT_EQ(0, ClockAnchor::Elapsed(anchor));  // moved to now
  ClockAnchor budget;
  ClockAnchor::Init(budget, -300, generator);  // a deadline 300 units ahead
  EXPECT_EQ(-300, ClockAnchor::Elapsed(budget));
  EXPECT_EQ(std::nullopt, ClockAnchor::Lap(budget));  // negative: the mark stays
  generator.Advance(400);
  EXPECT_EQ(std::optional<int64_t>(100), ClockAnchor::Lap(budget));
  EXPECT_EQ(0, ClockAnchor::Elapsed(budget));

  IntervalTimer timer(generator);
  EXPECT_FALSE(timer.Check(100));
  generator.Advance(99);
  EXPECT_FALSE(timer.Check(100));
  generator.Advance(1);
  EXPECT_TRUE(timer.Check(100));
  EXPECT_FALSE(timer.Check(100));
}

TEST(ClockTest, ClockWaitUntilAnswers) {
  ManualSyncGenerator generator(0);
  ClockBasic clock(generator, 0);
  std::condition_variable cv;
  std::mutex mutex;
  EXPECT_EQ((std::pair<int64_t, int64_t>{kNoTime, kNoTime}), ClockWaitUntil(cv, nullptr, nullptr, 10, 0));
  EXPECT_EQ((std::pair<int64_t, int64_t>{0, 0}), ClockWaitUntil(cv, nullptr, &clock, 10, 10));

  // Reached through two advances, the margin counted.
  auto reached = std::async(std::launch::async, [&] {
    std::unique_lock lock(mutex);
    return ClockWaitUntil(cv, &lock, &clock, 1000, 100);
  });
  ASSERT_TRUE(Eventually([&] { return generator.WaitersCount() == 1; }));
  generator.Advance(400);
  ASSERT_TRUE(Eventually([&] { return generator.WaitersCount() == 1 && clock.TimeGet() == 400; }));
  generator.Advance(500);
  EXPECT_EQ((std::pair<int64_t, int64_t>{900, 1000}), reached.get());

  // A notification ends the wait at once, without a planned time.
  auto notified = std::async(std::launch::async, [&] { return ClockWaitUntil(cv, nullptr, &clock, 5000, 0); });
  ASSERT_TRUE(Eventually([&] { return generator.WaitersCount() == 1; }));
  generator.Advance(10);
  ASSERT_TRUE(Eventually([&] { return generator.WaitersCount() == 1; }));
  cv.notify_all();
  // The wait without a lock takes a process-wide mutex: the notification may come before it
  // sleeps again, so notify until it answers.
  while (notified.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) cv.notify_all();
  EXPECT_EQ((std::pair<int64_t, int64_t>{10, kNoTime}), notified.get());
}

TEST_F(SchedulerTest, DueOrderPastTimesAndEqualTimes) {
  std::vector<IScheduler::TaskInfo> seen;
  const int64_t now = clock_->TimeGet();
  scheduler_->TaskAdd(now + 30000, Recorder(seen), 301);
  EXPECT_EQ(0u, scheduler_->TaskAdd(now + 20000, Recorder(seen), 301));  // the uid is taken
  scheduler_->TaskAdd(now + 10000, Recorder(seen), 101);
  scheduler_->TaskAdd(now + 10000, Recorder(seen), 102);  // the same time: one unit later
  scheduler_->TaskAdd(now - 777, Recorder(seen), 1);       // the past runs now
  scheduler_->TaskAdd(IScheduler::kAsap, Recorder(seen), 2);
  ASSERT_TRUE(worker_->AwaitPending(1));
  worker_->RunOne();
  ASSERT_TRUE(worker_->AwaitPending(1));
  worker_->RunOne();
  EXPECT_EQ(0u, worker_->Pending());
  generator_->Advance(40000);
  ASSERT_TRUE(worker_->AwaitPending(3));
  for (int i = 0; i < 3; ++i) worker_->RunOne();
  ASSERT_EQ(5u, seen.size());
  const uint64_t order[] = {1, 2, 101, 102, 301};
  const int64_t due[] = {now, now + 1, now + 10000, now + 10001, now + 30000};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(order[i], seen[i].uid);
    // The two past tasks: now, and now + 1 unless the first was handed over before the second came.
    if (i == 1)
      EXPECT_TRUE(seen[i].due == now || seen[i].due == now + 1) << seen[i].due - now;
    else
      EXPECT_EQ(due[i], seen[i].due);
    EXPECT_EQ(clock_.get(), seen[i].clock);
  }
  EXPECT_EQ(0u, scheduler_->TaskAdd(now, {}));
  EXPECT_GE(scheduler_->TaskAdd(now + 1000000, Recorder(seen)), 1000u);  // a new uid when none is given
}

TEST_F(SchedulerTest, RerunsWithinTheNowSpanAndCountsRuns) {
  std::vector<IScheduler::TaskInfo> seen;
  const int64_t now = clock_->TimeGet();
  // Within 5000 units of now: again at once, uncounted; further out: counted and queued.
  scheduler_->TaskAdd(now, Recorder(seen, {now + 4000, now + 6000}), 7);
  ASSERT_TRUE(worker_->AwaitPending(1));
  worker_->RunOne();
  ASSERT_EQ(2u, seen.size());
  EXPECT_EQ(0u, seen[1].runs);
  EXPECT_EQ(now + 4000, seen[1].due);
  generator_->Advance(6000);
  ASSERT_TRUE(worker_->AwaitPending(1));
  worker_->RunOne();
  ASSERT_EQ(3u, seen.size());
  EXPECT_EQ(1u, seen[2].runs);
  EXPECT_EQ(now + 6000, seen[2].due);
  EXPECT_EQ(WakeStatus::kNotFound, scheduler_->TaskWake(7, now));  // ended: removed
}

TEST_F(SchedulerTest, NeverUntilWokenAndTheWakeAnswers) {
  std::vector<IScheduler::TaskInfo> seen;
  const int64_t now = clock_->TimeGet();
  scheduler_->TaskAdd(IScheduler::kNever, Recorder(seen), 50);
  scheduler_->TaskAdd(now + 100, Recorder(seen), 51);  // a marker handed over meanwhile
  generator_->Advance(1000000);
  ASSERT_TRUE(worker_->AwaitPending(1));
  worker_->RunOne();
  EXPECT_EQ(0u, worker_->Pending());  // the sleeping task stayed

  EXPECT_EQ(WakeStatus::kNoUid, scheduler_->TaskWake(0, now));
  EXPECT_EQ(WakeStatus::kNotFound, scheduler_->TaskWake(999, now));
  const int64_t later = clock_->TimeGet() + 20000;
  EXPECT_EQ(WakeStatus::kMoved, scheduler_->TaskWake(50, later));
  generator_->Advance(20000);
  ASSERT_TRUE(worker_->AwaitPending(1));
  EXPECT_EQ(WakeStatus::kRunning, scheduler_->TaskWake(50, later));  // handed over, not yet ended
  worker_->RunOne();
  ASSERT_EQ(2u, seen.size());
  EXPECT_EQ(later, seen[1].due);

  // A time well in the past hands the task over at once; a refused hand-over is deferred 10 ms.
  scheduler_->TaskAdd(IScheduler::kNever, Recorder(seen, {IScheduler::kNever}), 60);
  EXPECT_EQ(WakeStatus::kHandedOver, scheduler_->TaskWake(60, IScheduler::kAsap));
  EXPECT_EQ(1u, worker_->Pending());
  worker_->RunOne();  // answers "never" again
  worker_->RefuseNext(1);
  EXPECT_EQ(WakeStatus::kDeferred, scheduler_->TaskWake(60, clock_->TimeGet() - 10000));
  EXPECT_EQ(0u, worker_->Pending());
  const int64_t deferredAt = clock_->TimeGet();
  generator_->Advance(IScheduler::kRetryDelay);
  ASSERT_TRUE(worker_->AwaitPending(1));
  worker_->RunOne();
  ASSERT_EQ(4u, seen.size());
  EXPECT_EQ(deferredAt + IScheduler::kRetryDelay, seen[3].due);
  EXPECT_EQ(1u, seen[3].deferrals);
  EXPECT_EQ(1u, seen[3].runs);
}

TEST_F(SchedulerTest, WakeForATimeJustPastRunsNow) {
  std::vector<IScheduler::TaskInfo> seen;
  const int64_t now = clock_->TimeGet();
  scheduler_->TaskAdd(IScheduler::kNever, Recorder(seen), 70);
  scheduler_->TaskAdd(now + 50000, Recorder(seen), 71);
  // Woken for a time just past (within the now span): max(time, min(now, first due - 1)).
  EXPECT_EQ(WakeStatus::kMoved, scheduler_->TaskWake(70, now - 100));
  ASSERT_TRUE(worker_->AwaitPending(1));
  worker_->RunOne();
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ(70u, seen[0].uid);
  EXPECT_EQ(now, seen[0].due);
}

TEST_F(SchedulerTest, RemoveAnswersAndTheCompletionOfARunningTask) {
  std::vector<IScheduler::TaskInfo> seen;
  const int64_t now = clock_->TimeGet();
  scheduler_->TaskAdd(now + 50000, Recorder(seen), 80);
  EXPECT_EQ(RemoveStatus::kNoUid, scheduler_->RemoveTask(0).first);
  EXPECT_EQ(RemoveStatus::kRemoved, scheduler_->RemoveTask(80).first);
  EXPECT_EQ(RemoveStatus::kNotFound, scheduler_->RemoveTask(80).first);

  scheduler_->TaskAdd(now, Recorder(seen, {now + 100000}), 81);
  ASSERT_TRUE(worker_->AwaitPending(1));
  auto [status, completion] = scheduler_->RemoveTask(81);
  EXPECT_EQ(RemoveStatus::kRunning, status);
  ASSERT_TRUE(completion.valid());
  EXPECT_EQ(std::future_status::timeout, completion.wait_for(std::chrono::milliseconds(0)));
  worker_->RunOne();
  EXPECT_EQ(std::future_status::ready, completion.wait_for(std::chrono::milliseconds(0)));
  EXPECT_EQ(RemoveStatus::kNotFound, scheduler_->RemoveTask(81).first);  // never runs again
  EXPECT_TRUE(seen.empty());
}

TEST_F(SchedulerTest, RunsHandedOverBeforeTheSchedulerWentDoNothing) {
  std::vector<IScheduler::TaskInfo> seen;
  scheduler_->TaskAdd(IScheduler::kAsap, Recorder(seen), 90);
  ASSERT_TRUE(worker_->AwaitPending(1));
  scheduler_.reset();
  worker_->RunOne();
  EXPECT_TRUE(seen.empty());
}

// A task running on a real worker (as a close on the pool) waits for a scheduler run that the same
// worker holds queued, and a clear drops that run: the waiter is released, so the clear's own wait for
// the running task ends. The remove comes before the clear (its completion made ready by the drop) or
// after it, from the running task (the task then found over). The task never runs. The waits are
// bounded: a hang fails.
TEST_F(SchedulerTest, RunDroppedByAWorkerClearReleasesItsRemove) {
  for (const bool removeFirst : {true, false}) {
    SCOPED_TRACE(removeFirst ? "remove, then clear" : "clear, then remove");
    const auto worker = std::make_shared<WorkerImpl>(WorkerSettings{"clear test"}, nullptr, nullptr, nullptr);
    const auto scheduler = SchedulerCreate(clock_, worker);
    uint64_t uid = 0;
    std::shared_future<void> earlyCompletion;
    std::promise<void> started, go;
    std::promise<RemoveStatus> lateRemove;
    std::promise<std::future_status> waited;
    worker->TaskAdd([&, proceed = go.get_future().share()] {
      started.set_value();
      proceed.wait_for(std::chrono::seconds(20));
      auto completion = earlyCompletion;
      if (!removeFirst) {
        const auto [status, done] = scheduler->RemoveTask(uid);
        lateRemove.set_value(status);
        completion = done;
      }
      waited.set_value(completion.valid() ? completion.wait_for(std::chrono::seconds(10)) : std::future_status::ready);
      return RepeatType::kDone;
    });
    ASSERT_EQ(std::future_status::ready, started.get_future().wait_for(std::chrono::seconds(20)));
    std::atomic<int> runs{0};
    uid = scheduler->TaskAdd(IScheduler::kAsap, [&](const IScheduler::TaskInfo*) -> std::optional<int64_t> {
      ++runs;
      return std::nullopt;
    });
    ASSERT_TRUE(Eventually([&] { return worker->PendingCount() == 2; }));  // busy, and the hand-over queued
    if (removeFirst) {
      const auto [status, done] = scheduler->RemoveTask(uid);
      ASSERT_EQ(RemoveStatus::kRunning, status);
      earlyCompletion = done;
    }
    auto clear = std::async(std::launch::async, [&] { return worker->ClearAndWait(); });
    ASSERT_TRUE(Eventually([&] { return worker->PendingCount() == 1; }));  // the hand-over dropped
    go.set_value();
    EXPECT_EQ(2u, clear.get());
    EXPECT_EQ(std::future_status::ready, waited.get_future().get());
    if (!removeFirst) {
      EXPECT_EQ(RemoveStatus::kRemoved, lateRemove.get_future().get());
    }
    EXPECT_EQ(RemoveStatus::kNotFound, scheduler->RemoveTask(uid).first);
    EXPECT_EQ(WakeStatus::kNotFound, scheduler->TaskWake(uid, IScheduler::kAsap));
    EXPECT_EQ(0, runs.load());
  }
}

TEST(ProcessSchedulerTest, MadeOnceAndRunsTasksOnThePool) {
  std::vector<IScheduler*> seen(16);
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      seen[i] = SchedulerInstance().get();
    });
  go = true;
  for (auto& t : threads) t.join();
  for (IScheduler* s : seen) EXPECT_EQ(seen[0], s);
  std::promise<bool> ran;
  auto done = ran.get_future();
  SchedulerInstance()->TaskAdd(IScheduler::kAsap, [&](const IScheduler::TaskInfo*) -> std::optional<int64_t> {
    ran.set_value(WorkerPoolGet()->IsOwnThread());
    return std::nullopt;
  });
  ASSERT_EQ(std::future_status::ready, done.wait_for(std::chrono::seconds(20)));
  EXPECT_TRUE(done.get());
}

}  // namespace nvkit::testing
