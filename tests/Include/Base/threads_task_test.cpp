#include <atomic>
#include <thread>

#include "Base/VxThreads.h"
#include "LogCapture.h"
#include "support/Support.h"
#include "win/testhooks.h"

namespace {

// A component object that counts its references.
class CCoVxPlaylist {
 public:
  ULONG AddRef() { return static_cast<ULONG>(refs.fetch_add(1) + 1); }
  ULONG Release() { return static_cast<ULONG>(refs.fetch_sub(1) - 1); }
  std::atomic<LONG> refs{1};
};

class CountingTask : public Task<CCoVxPlaylist> {
 public:
  explicit CountingTask(CCoVxPlaylist* owner) : Task(owner) {}
  ~CountingTask() override { WaitForJob(); }
  void ThreadEntry() override {
    Sleep(delayMs);  // the destructor must still wait for this
    ownerRefsInside.store(Owner() ? Owner()->refs.load() : -1);
    runs.fetch_add(1);
    if (external) external->fetch_add(1);
  }
  DWORD delayMs = 0;
  std::atomic<int>* external = nullptr;
  std::atomic<int> runs{0};
  std::atomic<LONG> ownerRefsInside{0};
};

TEST(Task, DestroyedRightAfterStartStillRunsOnce) {
  CCoVxPlaylist owner;
  std::atomic<int> runs{0};
  auto* task = new CountingTask(&owner);
  EXPECT_EQ(2, owner.refs.load());
  task->delayMs = 30;
  task->external = &runs;
  task->Start();
  delete task;  // waits for the job, which has not even started yet
  EXPECT_EQ(1, runs.load());
  EXPECT_EQ(1, owner.refs.load());  // the job released the owner's reference
}

// A subclass whose destructor does not wait for its job.
class NonWaitingTask : public Task<CCoVxPlaylist> {
 public:
  NonWaitingTask(CCoVxPlaylist* owner, std::atomic<int>* runs) : Task(owner), runs_(runs) {}
  void ThreadEntry() override { runs_->fetch_add(1); }

 private:
  std::atomic<int>* runs_;
};

TEST(Task, AQueuedJobOfANonWaitingSubclassIsCancelledNotRunWithoutItsSubclass) {
  const int previousLimit = CorvaneTestSetThreadPoolLimit(1);
  // The pool's one thread is held, so the task's job stays queued until the task is gone.
  HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  PTP_WORK blocker = CreateThreadpoolWork(
      [](PTP_CALLBACK_INSTANCE, PVOID g, PTP_WORK) { WaitForSingleObject(static_cast<HANDLE>(g), INFINITE); }, gate,
      nullptr);
  SubmitThreadpoolWork(blocker);
  CCoVxPlaylist owner;
  std::atomic<int> runs{0};
  std::thread opener([gate] {
    Sleep(50);
    SetEvent(gate);
  });
  {
    NonWaitingTask task(&owner, &runs);
    task.Start();
  }
  opener.join();
  WaitForThreadpoolWorkCallbacks(blocker, FALSE);
  CloseThreadpoolWork(blocker);
  CloseHandle(gate);
  CorvaneTestSetThreadPoolLimit(previousLimit);
  EXPECT_EQ(0, runs.load());
  EXPECT_EQ(1, owner.refs.load());
}

TEST(Task, RunsAgainOnEveryStartAndHoldsTheOwnerWhileRunning) {
  CCoVxPlaylist owner;
  corvane::test::LogCapture capture;
  CountingTask task(&owner);
  task.Start();
  task.Start();  // waits for the first run, then submits again
  for (int i = 0; i < 5000 && task.runs.load() < 2; ++i) Sleep(1);
  EXPECT_EQ(2, task.runs.load());
  EXPECT_EQ(1, owner.refs.load());
  const auto starts = capture.Matching(u"[P-START Thread:");
  const auto ends = capture.Matching(u"[P-END Thread:");
  ASSERT_EQ(2u, starts.size());
  EXPECT_EQ(2u, ends.size());
  const auto lines = capture.Lines();
  EXPECT_EQ("Task<class {anonymous}::CCoVxPlaylist>::_ThreadEntry", lines[0].function);
  EXPECT_EQ(0, lines[0].level);
  EXPECT_EQ(25u, starts[0].size());  // "[P-START Thread:", eight hex digits and "]"
}

TEST(Task, ANeverStartedTaskReleasesItsOwner) {
  CCoVxPlaylist owner;
  { CountingTask task(&owner); }
  EXPECT_EQ(1, owner.refs.load());
}

struct Converter {};
struct ConvertPP {};

TEST(ParallelThreads, CloseOfAnUnstartedArrayAndTwiceDoesNothingHarmful) {
  CParallelThreads<Converter, ConvertPP> threads;
  threads.Close();
  threads.Close();
  EXPECT_EQ(nullptr, threads.m_pThreads);
  EXPECT_EQ(nullptr, threads.m_pEvents);
  EXPECT_EQ(0, threads.m_nThreads);
  // With records and events in place Close frees both arrays.
  threads.m_pThreads = new CParallelThreads<Converter, ConvertPP>::Worker[3];
  threads.m_pEvents = new CAutoHandle[3];
  threads.m_nThreads = 3;
  for (int i = 0; i < 3; ++i) threads.m_pEvents[i].Assign(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  threads.Close();
  EXPECT_EQ(nullptr, threads.m_pThreads);
  EXPECT_EQ(nullptr, threads.m_pEvents);
  threads.Close();
}

}  // namespace
