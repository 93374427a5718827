// Workers and the worker pool: repeat types, finish futures, cancelling and clearing (also from
// inside a task), synchronous runs, callbacks, the pool's concurrency, and a bounded stress run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nvkit/runtime/Worker.h"
#include "windows.h"

namespace nvkit::testing {

using RepeatType = IWorker::RepeatType;
using FinishType = IWorker::FinishType;
using CancelStatus = IWorker::CancelStatus;

// Generous bound for waits on other threads: only a broken worker reaches it.
constexpr auto kLong = std::chrono::seconds(20);

// A task that holds the worker until opened.
struct Gate {
  // The task sets entered, and the test sets open to let it go. open must stay declared before
  // opened, whose initializer takes its future.
  std::promise<void> entered, open;
  std::shared_future<void> opened = open.get_future().share();
  // The task refers to this gate, so the gate must outlive it. It works for one run only: a
  // promise set twice raises, so each blocking task needs its own Gate.
  IWorker::Task Task() {
    return [this] {
      entered.set_value();
      opened.wait();
      return RepeatType::kDone;
    };
  }
};

// A journal of task runs, in order.
struct Journal {
  std::mutex lock;
  std::string text;
  void Add(char c) {
    std::lock_guard g(lock);
    text += c;
  }
};

TEST(WorkerTest, RepeatTypes) {
  struct Case {
    const char* what;
    // The answers A gives on its successive runs. The last one must be kDone, as a further run
    // would read past the end.
    std::vector<RepeatType> answersOfA;
    const char* order;
  } cases[] = {
      {"done once", {RepeatType::kDone}, "AB"},
      {"requeued behind B", {RepeatType::kRequeue, RepeatType::kRequeue, RepeatType::kDone}, "ABAA"},
      {"again while B waits is requeued", {RepeatType::kAgain, RepeatType::kDone}, "ABA"},
  };
  for (const Case& c : cases) {
    auto worker = WorkerCreate();
    Gate gate;
    Journal journal;
    size_t run = 0;
    worker->TaskAdd(gate.Task());
    // Once the gate's task is running, A and B are sure to be queued together behind it. Otherwise
    // A could finish before B was added, and the order would depend on timing.
    gate.entered.get_future().wait();
    auto a = TaskAddWithFuture(*worker, [&] {
      journal.Add('A');
      return c.answersOfA[run++];
    });
    auto b = TaskAddWithFuture(*worker, [&] {
      journal.Add('B');
      return RepeatType::kDone;
    });
    gate.open.set_value();
    ASSERT_EQ(std::future_status::ready, a.wait_for(kLong)) << c.what;
    EXPECT_EQ(FinishType::kFinished, a.get()) << c.what;
    EXPECT_EQ(FinishType::kFinished, b.get()) << c.what;
    // Read without the lock: both futures are ready, so neither task will write again.
    EXPECT_EQ(c.order, journal.text) << c.what;
  }
}

TEST(WorkerTest, AgainRunsAtOnceWhileNothingElseWaits) {
  auto worker = WorkerCreate();
  int runs = 0;
  // Runs one to four answer kAgain and the fifth kDone. The plain int is enough because the test
  // reads it only after the future is ready.
  auto done = TaskAddWithFuture(*worker, [&] { return ++runs < 5 ? RepeatType::kAgain : RepeatType::kDone; });
  ASSERT_EQ(std::future_status::ready, done.wait_for(kLong));
  EXPECT_EQ(FinishType::kFinished, done.get());
  EXPECT_EQ(5, runs);
}

TEST(WorkerTest, FinishTypes) {
  auto worker = WorkerCreate();
  EXPECT_EQ(FinishType::kFinished, TaskAddWithFuture(*worker, [] { return RepeatType::kDone; }).get());
  // The thrown value is an int, so the worker has to catch more than std::exception. It keeps
  // running and takes the tasks that follow.
  EXPECT_EQ(FinishType::kFailed, TaskAddWithFuture(*worker, []() -> RepeatType { throw 1; }).get());
  EXPECT_FALSE(TaskAddWithFuture(*worker, {}).valid());  // an empty task is refused
  // 0 stands for "not added", so callers can tell a refusal from a real task uid.
  EXPECT_EQ(0u, worker->TaskAdd({}));
  // Queued tasks are dropped when the worker goes.
  Gate gate;
  worker->TaskAdd(gate.Task());
  gate.entered.get_future().wait();
  // Shared because the helper thread waits on it and the test reads it afterwards.
  auto queued = TaskAddWithFuture(*worker, [] { return RepeatType::kDone; }).share();
  // The running task ends only once the worker's end has dropped the queued one.
  std::thread release([&] {
    queued.wait();
    gate.open.set_value();
  });
  // The worker has to drop its queue before it waits for the running task. The other way round,
  // the gate would never open and this call would not return.
  worker.reset();
  release.join();
  EXPECT_EQ(FinishType::kDropped, queued.get());
}

TEST(WorkerTest, CancelAnswersAndTheCompletionOfARunningTask) {
  auto worker = WorkerCreate();
  Gate gate;
  const uint64_t running = worker->TaskAdd(gate.Task());
  gate.entered.get_future().wait();
  std::atomic<bool> ran{false};
  std::promise<FinishType> finish;
  auto finished = finish.get_future();
  const uint64_t queued = worker->TaskAdd([&] { ran = true; return RepeatType::kDone; }, &finish);
  // The gate still holds the worker, so this task is certainly queued when it is cancelled.
  ASSERT_NE(0u, queued);

  EXPECT_EQ(CancelStatus::kRemoved, worker->TaskCancel(queued).first);
  // The removal itself completes the promise with kDropped; the gate is still closed at this
  // point.
  EXPECT_EQ(FinishType::kDropped, finished.get());
  EXPECT_EQ(CancelStatus::kNotFound, worker->TaskCancel(queued).first);
  EXPECT_EQ(CancelStatus::kNotFound, worker->TaskCancel(0).first);
  // A task that has begun cannot be removed. The answer carries a future that becomes ready when
  // its run has ended.
  auto [status, completion] = worker->TaskCancel(running);
  EXPECT_EQ(CancelStatus::kRunning, status);
  ASSERT_TRUE(completion.valid());
  // A wait of zero only asks for the state: the gate is closed, so the run cannot have ended.
  EXPECT_EQ(std::future_status::timeout, completion.wait_for(std::chrono::milliseconds(0)));
  gate.open.set_value();
  EXPECT_EQ(std::future_status::ready, completion.wait_for(kLong));
  // Once this returns, nothing is queued or running, so the flag below is final.
  worker->ClearAndWait();
  EXPECT_FALSE(ran);
}

TEST(WorkerTest, ACancelledRunningTaskIsNotRepeated) {
  auto worker = WorkerCreate();
  std::promise<void> entered;
  std::promise<void> open;
  auto opened = open.get_future().share();
  std::atomic<int> runs{0};
  std::promise<FinishType> finish;
  auto finished = finish.get_future();
  const uint64_t uid = worker->TaskAdd(
      [&] {
        // Only the first run may set the promise. A second run would raise here instead of being
        // counted cleanly.
        if (runs++ == 0) entered.set_value();
        opened.wait();
        // The task asks to be queued again, so only the cancel can keep it from running a second
        // time.
        return RepeatType::kRequeue;
      },
      &finish);
  entered.get_future().wait();
  auto [status, completion] = worker->TaskCancel(uid);
  EXPECT_EQ(CancelStatus::kRunning, status);
  open.set_value();
  completion.wait();
  // The run itself completed, but the repeat it asked for was refused, so the task as a whole
  // counts as dropped and not as finished.
  EXPECT_EQ(FinishType::kDropped, finished.get());
  EXPECT_EQ(1, runs);
}

TEST(WorkerTest, ClearAndWaitFromOutsideAndFromInsideATask) {
  auto worker = WorkerCreate();
  Gate gate;
  worker->TaskAdd(gate.Task());
  gate.entered.get_future().wait();
  std::promise<FinishType> finishes[3];
  std::future<FinishType> finished[3];
  for (int i = 0; i < 3; ++i) {
    finished[i] = finishes[i].get_future();
    worker->TaskAdd([] { return RepeatType::kDone; }, &finishes[i]);
  }
  // The running task ends only once the clear has dropped the queued ones, so it is waited for.
  std::thread release([&] {
    // Each get blocks until the clear has dropped that task, so the gate opens only after all
    // three are gone.
    for (auto& finish : finished) EXPECT_EQ(FinishType::kDropped, finish.get());
    gate.open.set_value();
  });
  EXPECT_EQ(4u, worker->ClearAndWait());  // three dropped, one waited for
  release.join();

  // From inside: the queued task is dropped, the caller's own run is not waited for.
  std::promise<size_t> cleared;
  auto inner = cleared.get_future();
  Gate second;
  // This gate holds the worker until both the clearing task and the one after it are queued, so
  // the clear is sure to find exactly one waiting task.
  worker->TaskAdd(second.Task());
  second.entered.get_future().wait();
  worker->TaskAdd([&] {
    // Waiting for its own run would block the worker for good, so that run is neither waited for
    // nor counted.
    cleared.set_value(worker->ClearAndWait());
    return RepeatType::kDone;
  });
  std::atomic<bool> ranLater{false};
  worker->TaskAdd([&] { ranLater = true; return RepeatType::kDone; });
  second.open.set_value();
  ASSERT_EQ(std::future_status::ready, inner.wait_for(kLong));
  EXPECT_EQ(1u, inner.get());
  // Called from outside, this does wait for the clearing task, so the flag is read only after the
  // worker has come to rest.
  worker->ClearAndWait();
  EXPECT_FALSE(ranLater);
}

TEST(WorkerTest, CallbacksRunOnTheWorkersThread) {
  std::promise<DWORD> started, stopped;
  auto startedId = started.get_future(), stoppedId = stopped.get_future();
  // The callbacks only record the thread they run on. The promises let the test wait for each of
  // them.
  auto worker = WorkerCreate({"nv test"}, [&] { started.set_value(GetCurrentThreadId()); }, {},
                             [&] { stopped.set_value(GetCurrentThreadId()); });
  EXPECT_EQ(0u, worker->ThreadIdGet());  // no thread before the first task
  DWORD taskThread = 0;
  EXPECT_EQ(FinishType::kFinished, TaskAddWithFuture(*worker, [&] {
                                     taskThread = GetCurrentThreadId();
                                     return RepeatType::kDone;
                                   }).get());
  // The start callback has run on the same thread as the task, the one that came with the first
  // task.
  EXPECT_EQ(taskThread, startedId.get());
  EXPECT_EQ(taskThread, worker->ThreadIdGet());
  // Ending the worker triggers the stop callback, still on the worker's own thread and not on the
  // one that released it.
  worker.reset();
  EXPECT_EQ(taskThread, stoppedId.get());
}

TEST(WorkerTest, AWorkerReleasedFromItsOwnTaskLeavesCleanly) {
  auto worker = WorkerCreate();
  std::promise<void> left;
  auto done = left.get_future();
  // The owning pointer is moved into the task within the same call that adds it, so the call goes
  // through a raw pointer taken beforehand.
  IWorker* raw = worker.get();
  raw->TaskAdd([held = std::move(worker), &left]() mutable {
    held.reset();  // the last owner, on the worker's own thread
    // This runs after the worker object has been released, so the thread must keep the running
    // task and its captures alive until it returns. A worker thread cannot join itself either.
    left.set_value();
    return RepeatType::kDone;
  });
  EXPECT_EQ(std::future_status::ready, done.wait_for(kLong));
}

TEST(RunOnWorkerSyncTest, RunsOnTheWorkerOrInline) {
  auto worker = WorkerCreate();
  const DWORD caller = GetCurrentThreadId();
  auto where = RunOnWorkerSync<DWORD>(worker, [] { return GetCurrentThreadId(); });
  ASSERT_TRUE(where);
  EXPECT_NE(caller, *where);
  EXPECT_EQ(worker->ThreadIdGet(), *where);
  // Without a worker the function runs directly on the calling thread.
  EXPECT_EQ(caller, RunOnWorkerSync<DWORD>(nullptr, [] { return GetCurrentThreadId(); }));
  // Called on the worker's own thread it runs inline instead of waiting for itself.
  auto nested = RunOnWorkerSync<bool>(worker, [&] {
    // Queueing the inner call and waiting for it would never end, since the only thread that could
    // run it is the one waiting.
    return RunOnWorkerSync<DWORD>(worker, [] { return GetCurrentThreadId(); }) == GetCurrentThreadId();
  });
  EXPECT_EQ(std::optional<bool>(true), nested);
  int calls = 0;
  // The form without a result returns a bool that tells whether the function ran.
  EXPECT_TRUE(RunOnWorkerSync(worker, std::function<void()>([&] { ++calls; })));
  EXPECT_EQ(1, calls);
  // A function that raises on the worker gives nothing.
  EXPECT_EQ(std::nullopt, RunOnWorkerSync<int>(worker, []() -> int { throw 1; }));
}

TEST(RunOnWorkerSyncTest, EmptyFunctions) {
  auto worker = WorkerCreate();
  // An empty function raises in the caller, with or without a worker, while an exception from a
  // real function on the worker gives an empty optional. The form without a result answers false
  // instead.
  EXPECT_THROW(RunOnWorkerSync<int>(worker, std::function<int()>()), std::bad_function_call);
  EXPECT_THROW(RunOnWorkerSync<int>(nullptr, std::function<int()>()), std::bad_function_call);
  EXPECT_FALSE(RunOnWorkerSync(worker, std::function<void()>()));
  EXPECT_FALSE(RunOnWorkerSync(nullptr, std::function<void()>()));
}

TEST(PoolTest, RunsFourTasksAtOnceFromItsStart) {
  auto pool = std::make_shared<PoolWorkersImpl>(4, 4, 3000);
  std::mutex lock;
  std::condition_variable arrived;
  int inside = 0;
  std::vector<std::future<FinishType>> done;
  for (int i = 0; i < 4; ++i)
    done.push_back(TaskAddWithFuture(*pool, [&] {
      std::unique_lock l(lock);
      ++inside;
      arrived.notify_all();
      // Each waits until all four are inside: only four threads at once get there.
      arrived.wait_for(l, kLong, [&] { return inside == 4; });
      return RepeatType::kDone;
    }));
  for (auto& d : done) ASSERT_EQ(std::future_status::ready, d.wait_for(kLong * 2));
  EXPECT_EQ(4, inside);
}

TEST(PoolTest, GrowsWhileAllThreadsAreBusySoWaitingTasksDoNotStarve) {
  auto pool = std::make_shared<PoolWorkersImpl>(1, 4, 3000);
  // The first task waits for the second, queued after it on a pool of one busy thread.
  std::promise<void> second;
  auto secondDone = second.get_future().share();
  // This task holds the pool's one thread until the next task has run, so the pool must start
  // another thread when that one is queued.
  auto first = TaskAddWithFuture(*pool, [&] {
    secondDone.wait();
    return RepeatType::kDone;
  });
  pool->TaskAdd([&] { second.set_value(); return RepeatType::kDone; });
  EXPECT_EQ(std::future_status::ready, first.wait_for(kLong));
}

TEST(PoolTest, CancelInThePool) {
  // With a single thread taken by the gate, the next task is bound to stay queued, so its removal
  // is certain.
  auto pool = std::make_shared<PoolWorkersImpl>(1, 1, 3000);
  Gate gate;
  const uint64_t running = pool->TaskAdd(gate.Task());
  gate.entered.get_future().wait();
  const uint64_t queued = pool->TaskAdd([] { return RepeatType::kDone; });
  EXPECT_EQ(CancelStatus::kRemoved, pool->TaskCancel(queued).first);
  EXPECT_EQ(CancelStatus::kNotFound, pool->TaskCancel(queued).first);
  auto [status, completion] = pool->TaskCancel(running);
  EXPECT_EQ(CancelStatus::kRunning, status);
  gate.open.set_value();
  EXPECT_EQ(std::future_status::ready, completion.wait_for(kLong));
}

TEST(PoolTest, ProcessWidePoolAndSchedulerAreMadeOnce) {
  std::vector<IWorker*> seen(16);
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      // Each thread writes only its own slot, and the slots are read after the joins, so the
      // vector needs no lock.
      seen[i] = WorkerPoolGet().get();
    });
  go = true;
  for (auto& t : threads) t.join();
  for (IWorker* p : seen) EXPECT_EQ(seen[0], p);
  EXPECT_NE(nullptr, seen[0]);
}

TEST(PoolTest, StressCountedTasksWithCancels) {
  auto pool = std::make_shared<PoolWorkersImpl>(4, 16, 50);
  constexpr int kProducers = 4, kEach = 5000;
  std::atomic<int> ran{0}, removed{0};
  std::vector<std::vector<std::future<FinishType>>> finished(kProducers);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) {
        std::promise<FinishType> finish;
        // The future is taken before the promise is handed over. The promise is local to this
        // round, so the pool must have taken over its state when TaskAdd returns.
        finished[p].push_back(finish.get_future());
        const uint64_t uid = pool->TaskAdd(
            [&] {
              // Relaxed order is enough for a plain count: the total is read only after every
              // task's future has become ready.
              ran.fetch_add(1, std::memory_order_relaxed);
              return RepeatType::kDone;
            },
            &finish);
        // Cancels about one task in seven, for p = 0 the rounds 0, 7, 14 and so on, 715 of the
        // 5000. Only kRemoved is counted, because a task that has already started or ended still
        // finishes.
        if (i % 7 == p && pool->TaskCancel(uid).first == CancelStatus::kRemoved) ++removed;
      }
    });
  for (auto& t : producers) t.join();
  int finishedCount = 0, droppedCount = 0;
  for (auto& list : finished)
    for (auto& f : list) (f.get() == FinishType::kFinished ? finishedCount : droppedCount)++;
  EXPECT_EQ(kProducers * kEach, finishedCount + droppedCount);
  EXPECT_EQ(removed.load(), droppedCount);
  EXPECT_EQ(ran.load(), finishedCount);  // every task that was not removed ran exactly once
}

}  // namespace nvkit::testing
