// The thread pool: work objects and their waits, cancelling, closing while callbacks run, the
// one-shot submissions, and growth when callbacks block.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "support/Support.h"
#include "win/testhooks.h"
#include "win/threadpool.h"

using namespace std::chrono_literals;

namespace {

// Drives the thread pool through callbacks whose progress the tests control. A Job or SelfWaiter
// carries Signals: the callback counts itself in on one, may block on a second until the test
// opens it, and counts itself out on a third, so a test can act while a callback is known to be
// running. Signal waits are bounded by this patience, and ReturnsInTime puts the same bound on a
// pool wait that might hang. PoolLimit narrows the pool for a scope in which submissions have to
// stay queued.
constexpr auto kPatience = 20s;  // far longer than anything here should take

// A latch-like gate and counter that tests block callbacks on, always with a time limit.
class Signal {
 public:
  void Open() {
    std::lock_guard g(m_);
    open_ = true;
    cv_.notify_all();
  }
  bool WaitOpen() {
    std::unique_lock g(m_);
    // The predicate makes an Open that came before the wait count as well. False means the
    // patience ran out.
    return cv_.wait_for(g, kPatience, [&] { return open_; });
  }
  int Add() {
    std::lock_guard g(m_);
    // Notifying before the increment loses nothing: the lock is held until the new count is in
    // place, so a woken waiter tests its condition against that count.
    cv_.notify_all();
    return ++count_;
  }
  bool WaitCount(int n) {
    std::unique_lock g(m_);
    // Satisfied by n or more, so tests that need an exact number check Count afterwards.
    return cv_.wait_for(g, kPatience, [&] { return count_ >= n; });
  }
  int Count() {
    std::lock_guard g(m_);
    return count_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
  int count_ = 0;
};

// Runs `fn` on a thread of its own and reports whether it returned within the patience; a hang
// fails the test instead of blocking the whole program.
bool ReturnsInTime(std::function<void()> fn) {
  // Shared with the detached thread, which may still be inside fn when the wait gives up and this
  // function returns.
  auto done = std::make_shared<Signal>();
  std::thread([fn = std::move(fn), done] {
    fn();
    done->Open();
  }).detach();
  return done->WaitOpen();
}

struct PoolLimit {
  // The value the hook returns is put back by the destructor, so the limit ends with its scope
  // even when an ASSERT leaves the test early.
  explicit PoolLimit(int n) : previous(CorvaneTestSetThreadPoolLimit(n)) {}
  ~PoolLimit() { CorvaneTestSetThreadPoolLimit(previous); }
  int previous;
};

struct Job {
  Signal started, gate, finished;
  std::atomic<bool> blocks{false};
  PTP_WORK work = nullptr;
  // Starts true and is only ever cleared, so one wrong callback among many is remembered.
  std::atomic<bool> sawItself{true};
};

void CALLBACK JobCallback(PTP_CALLBACK_INSTANCE instance, void* context, PTP_WORK work) {
  auto* job = static_cast<Job*>(context);
  if (!instance || work != job->work) job->sawItself = false;
  job->started.Add();
  // The result of the wait is ignored: if the gate is never opened, the callback goes on after the
  // patience and frees its worker.
  if (job->blocks) job->gate.WaitOpen();
  job->finished.Add();
}

PTP_WORK MakeWork(Job& job) {
  // The handle must be in the job before the first submission, because JobCallback compares it
  // with the one it is given.
  job.work = CreateThreadpoolWork(&JobCallback, &job, nullptr);
  return job.work;
}

TEST(ThreadPool, WaitReturnsOnceTheSubmittedCallbacksHaveRun) {
  Job job;
  job.blocks = true;
  ASSERT_NE(nullptr, MakeWork(job));
  SubmitThreadpoolWork(job.work);
  ASSERT_TRUE(job.started.WaitCount(1));
  std::atomic<bool> waited{false};
  std::thread waiter([&] {
    WaitForThreadpoolWorkCallbacks(job.work, FALSE);
    waited = true;
  });
  // The gate is shut, so the callback cannot have finished; the pause gives a wait that returns
  // too early time to show itself.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(waited) << "the callback is still running";
  job.gate.Open();
  waiter.join();
  EXPECT_EQ(1, job.finished.Count());
  EXPECT_TRUE(job.sawItself);
  CloseThreadpoolWork(job.work);
}

TEST(ThreadPool, EachSubmissionRunsTheCallbackOnceAndTheObjectCanBeReused) {
  Job job;
  ASSERT_NE(nullptr, MakeWork(job));
  for (int round = 1; round <= 2; ++round) {
    for (int i = 0; i < 200; ++i) SubmitThreadpoolWork(job.work);
    WaitForThreadpoolWorkCallbacks(job.work, FALSE);
    // The count is not reset between rounds: 200 after the first, 400 after the second. A lost or
    // doubled submission changes the total.
    EXPECT_EQ(200 * round, job.finished.Count());
  }
  WaitForThreadpoolWorkCallbacks(job.work, FALSE);  // nothing outstanding: returns at once
  CloseThreadpoolWork(job.work);
  EXPECT_TRUE(job.sawItself);
}

TEST(ThreadPool, CancellingDropsSubmissionsThatHaveNotStarted) {
  PoolLimit limit(1);  // one callback at a time, so that the later submissions stay queued
  Job busy, queued;
  busy.blocks = true;
  MakeWork(busy);
  MakeWork(queued);
  SubmitThreadpoolWork(busy.work);
  // The single slot has to be taken before the other object is submitted, or its callbacks could
  // start at once.
  ASSERT_TRUE(busy.started.WaitCount(1));
  for (int i = 0; i < 5; ++i) SubmitThreadpoolWork(queued.work);
  // busy still holds the only slot, so this wait can end in time only by dropping the five
  // submissions, not by running them.
  EXPECT_TRUE(ReturnsInTime([&] { WaitForThreadpoolWorkCallbacks(queued.work, TRUE); }));
  busy.gate.Open();
  WaitForThreadpoolWorkCallbacks(busy.work, FALSE);
  EXPECT_EQ(0, queued.started.Count());

  SubmitThreadpoolWork(queued.work);  // still usable afterwards
  WaitForThreadpoolWorkCallbacks(queued.work, FALSE);
  EXPECT_EQ(1, queued.finished.Count());
  CloseThreadpoolWork(busy.work);
  CloseThreadpoolWork(queued.work);
}

// A callback that waits for its own work object.
struct SelfWaiter {
  PTP_WORK work = nullptr;
  BOOL cancel = FALSE;
  Signal started, gate, returned;
};

void CALLBACK SelfWaitingCallback(PTP_CALLBACK_INSTANCE, void* context, PTP_WORK work) {
  auto* s = static_cast<SelfWaiter*>(context);
  // Add counts every callback, but only the first one of a cancelling object stops at the gate,
  // which gives the test time to queue more behind it.
  if (s->started.Add() == 1 && s->cancel) s->gate.WaitOpen();
  // The calling callback is itself outstanding, so a wait that included it would never end.
  WaitForThreadpoolWorkCallbacks(work, s->cancel);
  std::this_thread::sleep_for(2ms);  // still running: an outside wait must not return yet
  s->returned.Add();
}

TEST(ThreadPool, ACallbackWaitingForItsOwnObjectDoesNotHang) {
  SelfWaiter s;
  s.work = CreateThreadpoolWork(&SelfWaitingCallback, &s, nullptr);
  for (int i = 0; i < 8; ++i) SubmitThreadpoolWork(s.work);
  EXPECT_TRUE(ReturnsInTime([&] { WaitForThreadpoolWorkCallbacks(s.work, FALSE); }));
  EXPECT_EQ(8, s.returned.Count());

  // Other work goes on meanwhile, and a callback can cancel its own queued submissions.
  Job other;
  MakeWork(other);
  SubmitThreadpoolWork(other.work);
  WaitForThreadpoolWorkCallbacks(other.work, FALSE);
  EXPECT_EQ(1, other.finished.Count());
  CloseThreadpoolWork(other.work);
  CloseThreadpoolWork(s.work);

  PoolLimit limit(1);
  SelfWaiter c;
  c.cancel = TRUE;
  c.work = CreateThreadpoolWork(&SelfWaitingCallback, &c, nullptr);
  SubmitThreadpoolWork(c.work);
  ASSERT_TRUE(c.started.WaitCount(1));
  for (int i = 0; i < 3; ++i) SubmitThreadpoolWork(c.work);
  // Four submissions were made: one is running, three are queued. Once released, the running one
  // cancels the three, so the count below is 1 and not 4.
  c.gate.Open();
  EXPECT_TRUE(ReturnsInTime([&] { WaitForThreadpoolWorkCallbacks(c.work, FALSE); }));
  EXPECT_EQ(1, c.returned.Count());
  CloseThreadpoolWork(c.work);
}

TEST(ThreadPool, ClosingWhileCallbacksAreOutstandingLetsThemFinish) {
  // Running callbacks, and (with one callback at a time) submissions still queued at the close.
  for (int runningAtOnce : {0, 1}) {
    SCOPED_TRACE(runningAtOnce);
    PoolLimit limit(runningAtOnce);
    Job job;  // a callback touches nothing of it after its last count
    job.blocks = true;
    MakeWork(job);
    for (int i = 0; i < 3; ++i) SubmitThreadpoolWork(job.work);
    // With 0 all three callbacks are expected to start together; with 1 one runs and two are still
    // queued at the close.
    ASSERT_TRUE(job.started.WaitCount(runningAtOnce == 1 ? 1 : 3));
    // The gate is still shut, so the close must not wait for the callbacks. job.work keeps its old
    // value, which lets late starters still compare it.
    CloseThreadpoolWork(job.work);
    job.gate.Open();
    EXPECT_TRUE(job.finished.WaitCount(3));
    EXPECT_TRUE(job.sawItself) << "each callback got the object while it was still there";
  }
}

TEST(ThreadPool, BlockingCallbacksStillAllRunAtOnce) {
  constexpr int kJobs = 64;
  Job job;
  job.blocks = true;
  MakeWork(job);
  for (int i = 0; i < kJobs; ++i) SubmitThreadpoolWork(job.work);
  // No callback can end before the gate opens, so 64 starts mean 64 callbacks running at the same
  // time.
  EXPECT_TRUE(job.started.WaitCount(kJobs)) << "started " << job.started.Count();
  job.gate.Open();
  WaitForThreadpoolWorkCallbacks(job.work, FALSE);
  EXPECT_EQ(kJobs, job.finished.Count());
  CloseThreadpoolWork(job.work);
}

struct OneShot {
  Signal ran;
  std::atomic<BOOL> mayRunLong{FALSE};
};

void CALLBACK SimpleCallback(PTP_CALLBACK_INSTANCE instance, void* context) {
  auto* s = static_cast<OneShot*>(context);
  // Stored before the count, so a test that has seen the count reads the final answer.
  s->mayRunLong = CallbackMayRunLong(instance);
  s->ran.Add();
}

DWORD WINAPI WorkItem(void* context) {
  static_cast<OneShot*>(context)->ran.Add();
  return 0;
}

TEST(ThreadPool, OneShotCallbacksAndWorkItemsRunWithTheirContext) {
  OneShot simple, item, limited;  // a callback touches nothing of these after its count
  ASSERT_TRUE(TrySubmitThreadpoolCallback(&SimpleCallback, &simple, nullptr));
  ASSERT_TRUE(QueueUserWorkItem(&WorkItem, &item, WT_EXECUTEDEFAULT));
  ASSERT_TRUE(QueueUserWorkItem(&WorkItem, &item, WT_EXECUTELONGFUNCTION));
  EXPECT_TRUE(simple.ran.WaitCount(1));
  EXPECT_TRUE(item.ran.WaitCount(2));
  EXPECT_TRUE(simple.mayRunLong) << "the pool can add workers";
  {
    // The callback itself fills the one slot.
    PoolLimit limit(1);
    ASSERT_TRUE(TrySubmitThreadpoolCallback(&SimpleCallback, &limited, nullptr));
    EXPECT_TRUE(limited.ran.WaitCount(1));
    EXPECT_FALSE(limited.mayRunLong) << "no room for another callback";
  }

  // Cleared before each failing call, so the code read afterwards comes from that call.
  SetLastError(0);
  EXPECT_FALSE(TrySubmitThreadpoolCallback(nullptr, nullptr, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  SetLastError(0);
  EXPECT_FALSE(QueueUserWorkItem(nullptr, nullptr, 0));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  SetLastError(0);
  EXPECT_EQ(nullptr, CreateThreadpoolWork(nullptr, nullptr, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
}

TEST(ThreadPool, AnEnvironmentIsAcceptedForTheProcessPool) {
  TP_CALLBACK_ENVIRON env;
  // Filled with junk first, so the zeros and nulls checked below must have been written by the
  // initialisation.
  std::memset(&env, 0xAB, sizeof env);
  InitializeThreadpoolEnvironment(&env);
  EXPECT_EQ(3u, env.Version);
  EXPECT_EQ(nullptr, env.Pool);
  EXPECT_EQ(nullptr, env.CleanupGroup);
  EXPECT_EQ(0u, env.u.Flags);
  EXPECT_EQ(TP_CALLBACK_PRIORITY_NORMAL, env.CallbackPriority);
  EXPECT_EQ(sizeof(TP_CALLBACK_ENVIRON), static_cast<size_t>(env.Size));
  Job job;
  job.work = CreateThreadpoolWork(&JobCallback, &job, &env);
  ASSERT_NE(nullptr, job.work);
  SubmitThreadpoolWork(job.work);
  WaitForThreadpoolWorkCallbacks(job.work, FALSE);
  EXPECT_EQ(1, job.finished.Count());
  CloseThreadpoolWork(job.work);
  DestroyThreadpoolEnvironment(&env);
}

}  // namespace
