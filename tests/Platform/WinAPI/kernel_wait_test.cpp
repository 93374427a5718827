// Events, mutexes, semaphores and the waits on them: wait-any and wait-all, abandonment,
// SignalObjectAndWait, APCs in alertable waits, and the argument errors.
#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "kernel_test_support.h"
#include "support/Support.h"
#include "win/handletable.h"
#include "windows.h"

using kernel_test::Eventually;
using kernel_test::Handle;
using kernel_test::MsSince;
using kernel_test::StartThread;

namespace {

// The second CreateEventW argument picks the reset mode. FALSE here makes a successful wait clear
// the event, while TRUE in ManualEvent keeps it set until ResetEvent.
HANDLE AutoEvent(bool set = false) { return CreateEventW(nullptr, FALSE, set, nullptr); }
HANDLE ManualEvent(bool set = false) { return CreateEventW(nullptr, TRUE, set, nullptr); }

// Polls with a zero timeout, but it is still a real wait: a true result also takes an auto-reset
// event's signal or one semaphore count. Checks that expect false leave the object as it was.
bool IsSignaled(HANDLE h) { return WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }

// A negative due time is relative to now and counts 100 ns units, so 20 ms becomes -200000.
LARGE_INTEGER RelativeMs(int64_t ms) {
  LARGE_INTEGER due;
  due.QuadPart = -ms * 10000;
  return due;
}

}  // namespace

// The three kinds a worker loop waits on: its wake-up event, a pacing timer and a thread.
class KernelWaitTrio : public ::testing::Test {
 protected:
  // The thread starts suspended so that its handle stays unsignalled until a test resumes it. The
  // handles array only borrows the values; the three Handle members own them and must outlive each
  // wait on the array.
  void SetUp() override {
    event.reset(AutoEvent());
    timer.reset(CreateWaitableTimerW(nullptr, FALSE, nullptr));
    thread.reset(StartThread([] { return 0u; }, CREATE_SUSPENDED));
    ASSERT_TRUE(event && timer && thread);
    handles[0] = event;
    handles[1] = timer;
    handles[2] = thread;
  }
  // Lets the thread end even if the test returned early and never resumed it. If the test has
  // already resumed it, the call changes nothing that matters and its result is ignored. The wait
  // makes sure that the thread is over before the members close their handles.
  void TearDown() override {
    ResumeThread(thread);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 5000));
  }
  Handle event, timer, thread;
  HANDLE handles[3]{};
};

TEST_F(KernelWaitTrio, EachObjectEndsTheWaitWithItsIndexRealClock) {
  const auto start = std::chrono::steady_clock::now();
  // None of the three can be signalled yet: the event is unset, the timer was never set and the
  // thread is suspended. The wait must therefore last its full 50 ms, with 5 ms allowed for clock
  // granularity.
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForMultipleObjects(3, handles, FALSE, 50));
  EXPECT_GE(MsSince(start), 45.0);

  ASSERT_TRUE(SetEvent(event));
  EXPECT_EQ(WAIT_OBJECT_0 + 0, WaitForMultipleObjects(3, handles, FALSE, 5000));
  EXPECT_FALSE(IsSignaled(event)) << "an auto-reset event resets when it ends a wait";

  // The timer is auto-reset, so the wait that returns index 1 also takes its signal. Otherwise the
  // later waits would report 1 instead of 2 for the ended thread.
  const LARGE_INTEGER due = RelativeMs(20);
  ASSERT_TRUE(SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE));
  const auto timerStart = std::chrono::steady_clock::now();
  EXPECT_EQ(WAIT_OBJECT_0 + 1, WaitForMultipleObjects(3, handles, FALSE, 5000));
  const double ms = MsSince(timerStart);
  EXPECT_GE(ms, 15.0);
  EXPECT_LT(ms, 2000.0);

  // ResumeThread returns the suspend count from before the call, which is 1 for a thread created
  // with CREATE_SUSPENDED.
  EXPECT_EQ(1u, ResumeThread(thread));
  EXPECT_EQ(WAIT_OBJECT_0 + 2, WaitForMultipleObjects(3, handles, FALSE, 5000));
  EXPECT_EQ(WAIT_OBJECT_0 + 2, WaitForMultipleObjects(3, handles, FALSE, 0)) << "an ended thread stays signalled";

  // Several signalled: the lowest index wins, and only that object is taken.
  ASSERT_TRUE(SetEvent(event));
  EXPECT_EQ(WAIT_OBJECT_0 + 0, WaitForMultipleObjects(3, handles, FALSE, 0));
  // The wait before took the event's signal, so the thread at index 2 is the only object still
  // signalled.
  EXPECT_EQ(WAIT_OBJECT_0 + 2, WaitForMultipleObjects(3, handles, FALSE, 0));
}

// Starts `count` threads that each wait on `object`; returns once all of them are blocked in the
// wait (SignalObjectAndWait signals `ready` and starts waiting in one step).
std::vector<std::thread> StartBlockedWaiters(int count, HANDLE object, DWORD ms, std::atomic<int>& woken) {
  // The maximum equals the number of threads, so each can add its one count without the semaphore
  // overflowing.
  Handle ready(CreateSemaphoreW(nullptr, 0, count, nullptr));
  std::vector<std::thread> waiters;
  // The handles and the timeout are captured by value because the threads outlive this call.
  // `woken` is captured by reference and must live until the caller has joined them. `ready` may
  // close on return, since by then each thread has already signalled it.
  for (int i = 0; i < count; ++i)
    waiters.emplace_back([&woken, object, ms, r = ready.get()] {
      if (SignalObjectAndWait(r, object, ms, FALSE) == WAIT_OBJECT_0) ++woken;
    });
  // Each wait uses up one count, so `count` successful waits mean that every thread has signalled
  // and not just one of them several times.
  for (int i = 0; i < count; ++i) EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, 10000));
  return waiters;
}

TEST(KernelEvent, AutoResetReleasesExactlyOneWaiterPerSet) {
  Handle event(AutoEvent());
  constexpr int kWaiters = 5;
  std::atomic<int> woken{0};
  auto waiters = StartBlockedWaiters(kWaiters, event, 20000, woken);
  // Eventually accepts k or more wake-ups, so it only shows that someone woke. The 20 ms pause
  // then gives a surplus waiter time to appear, and the exact comparison catches it.
  for (int k = 1; k <= kWaiters; ++k) {
    ASSERT_TRUE(SetEvent(event));
    ASSERT_TRUE(Eventually([&] { return woken.load() >= k; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(k, woken.load()) << "one SetEvent released more than one waiter";
  }
  for (auto& t : waiters) t.join();
  EXPECT_FALSE(IsSignaled(event)) << "each set went to a waiter";
}

TEST(KernelEvent, ManualResetReleasesAllAndPulseOnlyTheCurrentWaiters) {
  for (BOOL manual : {TRUE, FALSE}) {
    Handle event(CreateEventW(nullptr, manual, FALSE, nullptr));
    std::atomic<int> woken{0};
    // The 300 ms timeout is needed for the auto-reset round: the pulse frees one waiter and the
    // other two must time out before they can be joined. Only waits that end with WAIT_OBJECT_0
    // count in `woken`, giving 3 for manual reset and 1 for auto-reset.
    auto waiters = StartBlockedWaiters(3, event, 300, woken);
    ASSERT_TRUE(PulseEvent(event));
    for (auto& t : waiters) t.join();
    EXPECT_EQ(manual ? 3 : 1, woken.load()) << "manual " << manual;
    EXPECT_FALSE(IsSignaled(event)) << "PulseEvent leaves the event reset";
  }
  Handle nobodyWaits(AutoEvent());
  ASSERT_TRUE(PulseEvent(nobodyWaits));
  EXPECT_FALSE(IsSignaled(nobodyWaits)) << "a pulse with no waiter is lost";

  Handle manual(ManualEvent());
  std::atomic<int> woken{0};
  auto waiters = StartBlockedWaiters(3, manual, 20000, woken);
  ASSERT_TRUE(SetEvent(manual));
  for (auto& t : waiters) t.join();
  EXPECT_EQ(3, woken.load());
  EXPECT_TRUE(IsSignaled(manual)) << "a manual-reset event stays set";
  ASSERT_TRUE(ResetEvent(manual));
  EXPECT_FALSE(IsSignaled(manual));

  Handle initiallySet(CreateEventExW(nullptr, nullptr, CREATE_EVENT_MANUAL_RESET | CREATE_EVENT_INITIAL_SET,
                                     EVENT_ALL_ACCESS));
  EXPECT_TRUE(IsSignaled(initiallySet));
  // The second poll proves the manual-reset flag was honoured, because the first would have
  // cleared an auto-reset event.
  EXPECT_TRUE(IsSignaled(initiallySet));
  EXPECT_EQ(nullptr, CreateEventExW(nullptr, nullptr, 0x10, EVENT_ALL_ACCESS));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
}

TEST(KernelEvent, PingPongLosesNoWakeup) {
  // The two threads strictly alternate, so each event holds at most one pending signal. A lost
  // wake-up leaves one side waiting until its 10 s timeout, which is counted as a failure.
  Handle ping(AutoEvent()), pong(AutoEvent());
  constexpr int kRounds = 5000;
  std::atomic<int> failures{0};
  std::thread other([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (WaitForSingleObject(ping, 10000) != WAIT_OBJECT_0) ++failures;
      SetEvent(pong);
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    SetEvent(ping);
    if (WaitForSingleObject(pong, 10000) != WAIT_OBJECT_0) ++failures;
  }
  other.join();
  EXPECT_EQ(0, failures.load());
}

TEST(KernelMutex, IsRecursiveAndOnlyItsOwnerReleasesIt) {
  // TRUE makes the creating thread the owner at once, so the mutex starts at depth 1.
  Handle mutex(CreateMutexW(nullptr, TRUE, nullptr));
  ASSERT_TRUE(mutex);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mutex, 0));  // owner again: depth 2

  // The starting values are the opposite of what is expected, so a result that was never stored
  // cannot pass. The error code is read inside the other thread because the last error is kept per
  // thread.
  DWORD otherWait = 0;
  BOOL otherRelease = TRUE;
  DWORD otherError = 0;
  std::thread([&] {
    otherWait = WaitForSingleObject(mutex, 20);
    otherRelease = ReleaseMutex(mutex);
    otherError = GetLastError();
  }).join();
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), otherWait);
  EXPECT_FALSE(otherRelease);
  EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_OWNER), otherError);

  // Goes from depth 2 to 1, so the other thread still times out. The next release reaches 0 and
  // frees the mutex, and a third one fails because there is no owner left.
  EXPECT_TRUE(ReleaseMutex(mutex));
  std::thread([&] { otherWait = WaitForSingleObject(mutex, 20); }).join();
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), otherWait) << "still held once";
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_OWNER), GetLastError());
}

TEST(KernelMutex, ThreadEndingWhileHoldingItAbandonsIt) {
  Handle mutex(CreateMutexW(nullptr, FALSE, nullptr));
  Handle other(AutoEvent());
  // Both a thread of this layer and one started elsewhere abandon it when they end.
  Handle layerThread(StartThread([&] {
    WaitForSingleObject(mutex, INFINITE);
    return 0u;
  }));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(layerThread, 5000));
  // WAIT_ABANDONED_0 still hands over ownership. Together with the recursive wait on the next line
  // the depth is 2, hence the two releases.
  EXPECT_EQ(WAIT_ABANDONED_0, WaitForSingleObject(mutex, 5000));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mutex, 0)) << "abandonment is told once";
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_TRUE(ReleaseMutex(mutex));

  std::thread([&] { WaitForSingleObject(mutex, INFINITE); }).join();
  // The unset event comes first so that the mutex has index 1. This shows that the index is added
  // to WAIT_ABANDONED_0 in the same way as to WAIT_OBJECT_0.
  HANDLE pair[2] = {other, mutex};
  EXPECT_EQ(WAIT_ABANDONED_0 + 1, WaitForMultipleObjects(2, pair, FALSE, 5000));
  EXPECT_TRUE(ReleaseMutex(mutex));
}

TEST(KernelSemaphore, CountsAndReportsThePreviousCount) {
  Handle sem(CreateSemaphoreW(nullptr, 1, 3, nullptr));
  ASSERT_TRUE(sem);
  LONG previous = -1;
  EXPECT_TRUE(ReleaseSemaphore(sem, 2, &previous));
  EXPECT_EQ(1, previous);
  // The count is now 3 of 3, so one more is refused. The refusal must leave the count alone:
  // exactly three waits succeed below and the fourth times out.
  EXPECT_FALSE(ReleaseSemaphore(sem, 1, &previous));
  EXPECT_EQ(static_cast<DWORD>(ERROR_TOO_MANY_POSTS), GetLastError());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(sem, 0)) << i;
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(sem, 0));
  EXPECT_TRUE(ReleaseSemaphore(sem, 1, &previous));
  EXPECT_EQ(0, previous);

  struct Bad {
    LONG initial, maximum;
  } bad[] = {{0, 0}, {-1, 2}, {3, 2}};
  for (const auto& b : bad) {
    // Clearing the last error first ensures that the code read afterwards was set by this call and
    // not left by the previous case.
    SetLastError(0);
    EXPECT_EQ(nullptr, CreateSemaphoreW(nullptr, b.initial, b.maximum, nullptr)) << b.initial << "/" << b.maximum;
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  }
  EXPECT_FALSE(ReleaseSemaphore(sem, 0, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
}

TEST(KernelSemaphore, WorkerLoopsGetEveryCountExactlyOnce) {
  // Worker loops wait for {stop, work}; a release of n must end n of their waits.
  constexpr LONG kTotal = 30000;
  Handle stop(ManualEvent()), work(CreateSemaphoreW(nullptr, 0, 1000, nullptr));
  std::atomic<LONG> taken{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i)
    workers.emplace_back([&] {
      // `stop` comes first because the lowest signalled index wins, so once it is set a worker
      // leaves whatever `work` holds. That loses nothing, since `stop` is set only after all
      // kTotal counts were taken.
      HANDLE handles[2] = {stop, work};
      for (;;) {
        const DWORD r = WaitForMultipleObjects(2, handles, FALSE, 10000);
        if (r == WAIT_OBJECT_0) return;
        if (r != WAIT_OBJECT_0 + 1) {
          ++failures;
          return;
        }
        // Each increment yields a different value, so exactly one worker sees kTotal and sets
        // `stop`. The event is manual-reset, so that single set ends all four loops.
        if (++taken == kTotal) SetEvent(stop);
      }
    });
  for (LONG released = 0; released < kTotal;) {
    // Mixes single and double releases: with 0, 1, 3 and 4 released so far, n is 1, 2, 1 and 2.
    // The minimum keeps the sum from passing kTotal.
    const LONG n = std::min<LONG>(1 + released % 3, kTotal - released);
    // A release that would exceed the maximum of 1000 adds nothing at all, so `released` advances
    // only on success and the same step is tried again.
    if (ReleaseSemaphore(work, n, nullptr))
      released += n;
    else
      std::this_thread::yield();  // full: the workers are behind
  }
  for (auto& t : workers) t.join();
  EXPECT_EQ(0, failures.load());
  EXPECT_EQ(kTotal, taken.load());
  EXPECT_FALSE(IsSignaled(work)) << "nothing left over";
}

TEST(KernelSemaphore, SignalsOfSeveralObjectsAtOnceEndEachWaitOnce) {
  // Each semaphore has a producer of its own, so the objects of one wait are signalled at the same
  // time from different threads: every release must end exactly one wait, and no wait two counts.
  constexpr LONG kEach = 15000;
  constexpr int kObjects = 3;
  Handle stop(ManualEvent());
  std::vector<std::unique_ptr<Handle>> sems;
  // Slot 0 is `stop` and slots 1 to kObjects are the semaphores, which `sems` keeps open until the
  // threads are joined.
  HANDLE handles[kObjects + 1] = {stop};
  for (int i = 0; i < kObjects; ++i) {
    sems.push_back(std::make_unique<Handle>(CreateSemaphoreW(nullptr, 0, 50, nullptr)));
    handles[i + 1] = *sems.back();
  }
  std::atomic<LONG> taken{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      for (;;) {
        const DWORD r = WaitForMultipleObjects(kObjects + 1, handles, FALSE, 10000);
        if (r == WAIT_OBJECT_0) return;
        // Any result outside indexes 1 to 3 is a failure here, including a timeout and
        // WAIT_FAILED.
        if (r < WAIT_OBJECT_0 + 1 || r > WAIT_OBJECT_0 + kObjects) {
          ++failures;
          return;
        }
        ++taken;
      }
    });
  // The semaphore's handle is copied into each producer because `i` changes as the loop goes on.
  for (int i = 0; i < kObjects; ++i)
    threads.emplace_back([&, sem = handles[i + 1]] {
      for (LONG released = 0; released < kEach;)
        if (ReleaseSemaphore(sem, 1, nullptr))
          ++released;
        else
          std::this_thread::yield();  // full: the waiters are behind
    });
  // The waiters never stop by themselves, so this thread watches for all 45000 counts. It also
  // gives up on the first failure, so that a broken run does not sit out the full 60 s.
  EXPECT_TRUE(Eventually([&] { return taken.load() >= kEach * kObjects || failures.load() > 0; }, 60000));
  ASSERT_TRUE(SetEvent(stop));
  for (auto& t : threads) t.join();
  EXPECT_EQ(0, failures.load());
  EXPECT_EQ(kEach * kObjects, taken.load());
  for (int i = 0; i < kObjects; ++i) EXPECT_FALSE(IsSignaled(handles[i + 1])) << "semaphore " << i << " kept a count";
}

TEST(KernelWaitAll, TakesNothingUntilEverythingIsSignalled) {
  Handle sem(CreateSemaphoreW(nullptr, 2, 2, nullptr));
  Handle event(AutoEvent());
  HANDLE both[2] = {sem, event};
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForMultipleObjects(2, both, TRUE, 30));
  LONG previous = 0;
  // The semaphore was created full at 2 of 2. If the timed-out wait for both had taken a count,
  // this release would succeed, so its failure shows that nothing was taken.
  ASSERT_FALSE(ReleaseSemaphore(sem, 1, &previous)) << "the semaphore was not counted down";

  // A thread waiting for one of them is served while a wait for both cannot be.
  std::atomic<DWORD> allResult{0xDEAD};
  std::thread waitsForAll([&] { allResult = WaitForMultipleObjects(2, both, TRUE, 5000); });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // These two waits empty the semaphore while the other thread is blocked. When the event is set,
  // the wait for both lacks a count and must leave the event alone until the release below
  // supplies one.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(sem, 0));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(sem, 0));
  ASSERT_TRUE(SetEvent(event));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(0xDEADu, allResult.load()) << "the event alone must not end a wait for both";
  EXPECT_TRUE(ReleaseSemaphore(sem, 1, nullptr));
  waitsForAll.join();
  EXPECT_EQ(WAIT_OBJECT_0, allResult.load());
  EXPECT_FALSE(IsSignaled(event)) << "both were taken at once";
  EXPECT_FALSE(IsSignaled(sem));
}

TEST(KernelWaitAll, OppositeOrdersNeverDeadlock) {
  // Taken one at a time, these two orders would deadlock; taken atomically they cannot.
  Handle a(CreateSemaphoreW(nullptr, 1, 1, nullptr)), b(CreateSemaphoreW(nullptr, 1, 1, nullptr));
  Handle start(ManualEvent());
  std::atomic<int> failures{0};
  auto worker = [&](HANDLE first, HANDLE second) {
    HANDLE pair[2] = {first, second};
    WaitForSingleObject(start, 10000);
    for (int i = 0; i < 20000; ++i) {
      if (WaitForMultipleObjects(2, pair, TRUE, 10000) != WAIT_OBJECT_0) {
        ++failures;
        return;
      }
      ReleaseSemaphore(second, 1, nullptr);
      ReleaseSemaphore(first, 1, nullptr);
    }
  };
  // The two threads name the same semaphores in opposite order. If each wait took its first object
  // and then blocked, x could hold `a` while y held `b`, and both would run into the 10 s timeout.
  // The start event makes the two loops overlap.
  std::thread x(worker, a.get(), b.get()), y(worker, b.get(), a.get());
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  SetEvent(start);
  x.join();
  y.join();
  EXPECT_EQ(0, failures.load());
}

TEST(KernelWaitAll, SharesItsObjectsWithWaitsForAnyWithoutLosingACount) {
  // Waits for all three and waits for any one of them run together on a mutex, a semaphore and an
  // auto-reset event; each puts back what it took. The mutex never has two holders, and at the end
  // every object holds what it held at the start.
  Handle mutex(CreateMutexW(nullptr, FALSE, nullptr)), sem(CreateSemaphoreW(nullptr, 2, 2, nullptr));
  // The event starts set and acts as a token: whoever takes it must set it again, or the other
  // threads starve.
  Handle event(AutoEvent(true)), start(ManualEvent());
  constexpr int kRounds = 4000;
  std::atomic<int> holders{0}, failures{0};
  // Must run between getting the mutex and releasing it. A lone holder raises the counter from 0
  // to 1; a second one at the same time would see 2 and record a failure.
  const auto holdMutex = [&] {
    if (++holders != 1) ++failures;
    --holders;
  };
  const auto forAll = [&] {
    HANDLE set[3] = {mutex, sem, event};
    WaitForSingleObject(start, 10000);
    for (int i = 0; i < kRounds; ++i) {
      if (WaitForMultipleObjects(3, set, TRUE, 10000) != WAIT_OBJECT_0) {
        ++failures;
        return;
      }
      holdMutex();
      // Puts back all that the wait took, the mutex last. The results are checked because a
      // semaphore that is already full or a mutex that is not owned would mean the wait took
      // something other than it reported.
      if (!SetEvent(event) || !ReleaseSemaphore(sem, 1, nullptr) || !ReleaseMutex(mutex)) ++failures;
    }
  };
  const auto forAny = [&] {
    // The order differs from the one in forAll, so the two kinds of wait name the same objects in
    // different sequences. The case labels below depend on it.
    HANDLE set[3] = {event, sem, mutex};
    WaitForSingleObject(start, 10000);
    for (int i = 0; i < kRounds; ++i) {
      // Stays false on a timeout, an abandoned mutex or an error, so the default case counts as a
      // failure just like a failed release.
      bool ok = false;
      switch (WaitForMultipleObjects(3, set, FALSE, 10000)) {
        case WAIT_OBJECT_0: ok = SetEvent(event); break;
        case WAIT_OBJECT_0 + 1: ok = ReleaseSemaphore(sem, 1, nullptr); break;
        case WAIT_OBJECT_0 + 2: holdMutex(); ok = ReleaseMutex(mutex); break;
        default: break;
      }
      if (!ok) {
        ++failures;
        return;
      }
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back(forAll);
    threads.emplace_back(forAny);
  }
  ASSERT_TRUE(SetEvent(start));
  for (auto& t : threads) t.join();
  EXPECT_EQ(0, failures.load());
  HANDLE set[3] = {mutex, sem, event};
  // Taking all three without waiting shows that each is available. It uses one semaphore count,
  // the next line takes the second and the third attempt times out, so exactly two were there.
  // This thread now owns the mutex and has to release it.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(3, set, TRUE, 0)) << "everything is back";
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(sem, 0)) << "the semaphore's second count";
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(sem, 0));
  EXPECT_TRUE(ReleaseMutex(mutex));
}

TEST(KernelWait, RejectsBadArguments) {
  Handle event(ManualEvent());
  Handle closed(ManualEvent());
  // The raw value is saved before reset() closes the handle, so that it can still be passed in as
  // a stale one.
  const HANDLE closedValue = closed.get();
  closed.reset();
  // A kernel object of a kind that cannot be waited on, as other areas insert them.
  struct Plain : corvane::win::KernelObject {
    corvane::win::ObjectKind Kind() const override { return corvane::win::ObjectKind::File; }
  };
  Handle plain(corvane::win::HandleInsert(std::make_shared<Plain>()));
  // Every entry is a valid handle, so the "too many" and "no handles" cases can fail only because
  // of the count.
  std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, event.get());
  HANDLE twice[2] = {event, event};
  // The good handle comes first to show that one unusable entry fails the whole call.
  HANDLE withBad[2] = {event, plain};
  struct Case {
    const char* what;
    DWORD count;
    const HANDLE* handles;
    BOOL all;
    DWORD error;
  } cases[] = {
      {"no handles", 0, many.data(), FALSE, ERROR_INVALID_PARAMETER},
      {"too many", MAXIMUM_WAIT_OBJECTS + 1, many.data(), FALSE, ERROR_INVALID_PARAMETER},
      {"null array", 1, nullptr, FALSE, ERROR_INVALID_PARAMETER},
      {"closed handle", 1, &closedValue, FALSE, ERROR_INVALID_HANDLE},
      {"not waitable", 2, withBad, FALSE, ERROR_INVALID_HANDLE},
      {"same object twice in wait-all", 2, twice, TRUE, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    // With a zero timeout, arguments that were wrongly accepted would give WAIT_TIMEOUT here
    // instead of blocking the test.
    EXPECT_EQ(WAIT_FAILED, WaitForMultipleObjects(c.count, c.handles, c.all, 0)) << c.what;
    EXPECT_EQ(c.error, GetLastError()) << c.what;
  }
  ASSERT_TRUE(SetEvent(event));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(2, twice, FALSE, 0)) << "the same object twice is fine for any";
  EXPECT_FALSE(SetEvent(plain));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
  // The handle is valid but names an event, so the mismatch of kind is reported as
  // ERROR_INVALID_HANDLE and not as an ownership error.
  EXPECT_FALSE(ReleaseMutex(event));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
  EXPECT_TRUE(CloseHandle(plain.get()));
  EXPECT_FALSE(CloseHandle(plain.get()));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
  EXPECT_FALSE(CloseHandle(nullptr));
  EXPECT_TRUE(CloseHandle(GetCurrentThread())) << "closing a pseudo handle does nothing";
}

TEST(KernelWait, SignalObjectAndWaitSignalsThenWaits) {
  // This thread owns the mutex from the start, so the other one must block on it after signalling
  // `go`. That is why gotMutex is still false when `go` arrives.
  Handle mutex(CreateMutexW(nullptr, TRUE, nullptr));
  Handle go(AutoEvent()), done(AutoEvent());
  std::atomic<bool> gotMutex{false};
  std::thread other([&] {
    // Releases `go` and waits for the mutex in one step.
    if (SignalObjectAndWait(go, mutex, 5000, FALSE) == WAIT_OBJECT_0) gotMutex = true;
    ReleaseMutex(mutex);
    SetEvent(done);
  });
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(go, 5000));
  EXPECT_FALSE(gotMutex.load());
  // Hand the mutex over and wait for the other side's answer.
  EXPECT_EQ(WAIT_OBJECT_0, SignalObjectAndWait(mutex, done, 5000, FALSE));
  other.join();
  EXPECT_TRUE(gotMutex.load());

  // When the signalling half fails, the call returns WAIT_FAILED with the error of that half:
  // ERROR_NOT_OWNER for the mutex given away above, ERROR_TOO_MANY_POSTS for a semaphore already
  // at 1 of 1.
  EXPECT_EQ(WAIT_FAILED, SignalObjectAndWait(mutex, done, 0, FALSE)) << "not the owner any more";
  EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_OWNER), GetLastError());
  Handle full(CreateSemaphoreW(nullptr, 1, 1, nullptr));
  EXPECT_EQ(WAIT_FAILED, SignalObjectAndWait(full, done, 0, FALSE));
  EXPECT_EQ(static_cast<DWORD>(ERROR_TOO_MANY_POSTS), GetLastError());
}

namespace {
std::atomic<int> g_apcRuns{0};
thread_local DWORD t_apcThread = 0;
void CALLBACK CountApc(ULONG_PTR value) {
  // Adds the argument instead of counting calls, so the total also shows which APCs ran: 2 and 3
  // give 5, and either one missing gives a different sum.
  g_apcRuns += static_cast<int>(value);
  t_apcThread = GetCurrentThreadId();
}
}  // namespace

TEST(KernelApc, RunsOnlyInAlertableWaitsOfItsThread) {
  g_apcRuns = 0;
  Handle ready(AutoEvent()), queued(AutoEvent());
  std::atomic<int> runsBeforeAlertable{-1};
  std::atomic<DWORD> sleepResult{0}, ranOn{0};
  DWORD tid = 0;
  Handle thread(StartThread(
      [&] {
        // The APCs arrive while this thread waits without being alertable: nothing runs yet.
        SignalObjectAndWait(ready, queued, 10000, FALSE);
        runsBeforeAlertable = g_apcRuns.load();
        sleepResult = SleepEx(10000, TRUE);
        // t_apcThread is thread-local, so this reads what an APC stored on this very thread. Had
        // the APCs run elsewhere, it would still be 0 here.
        ranOn = t_apcThread;
        return 0u;
      },
      0, &tid));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, 5000));
  // `ready` was signalled in the same step that began the wait on `queued`, so both APCs reach a
  // thread that is waiting non-alertably. The 20 ms pause gives them a chance to run too early
  // before `queued` lets the thread go on.
  ASSERT_NE(0u, QueueUserAPC(&CountApc, thread, 2));
  ASSERT_NE(0u, QueueUserAPC(&CountApc, thread, 3));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(SetEvent(queued));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 10000));
  EXPECT_EQ(0, runsBeforeAlertable.load());
  EXPECT_EQ(WAIT_IO_COMPLETION, sleepResult.load());
  EXPECT_EQ(5, g_apcRuns.load()) << "both APCs ran in the one alertable wait";
  EXPECT_EQ(tid, ranOn.load());

  Handle event(ManualEvent());
  // A signalled object wins over queued APCs; the next alertable wait runs them.
  g_apcRuns = 0;
  ASSERT_NE(0u, QueueUserAPC(&CountApc, GetCurrentThread(), 1));
  ASSERT_TRUE(SetEvent(event));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObjectEx(event, 0, TRUE));
  EXPECT_EQ(0, g_apcRuns.load());
  // `queued` is auto-reset and the thread's wait has already taken its signal, so only the pending
  // APC can end this wait.
  HANDLE one[1] = {queued};
  EXPECT_EQ(WAIT_IO_COMPLETION, WaitForMultipleObjectsEx(1, one, FALSE, 5000, TRUE));
  EXPECT_EQ(1, g_apcRuns.load());
  EXPECT_EQ(0u, SleepEx(0, TRUE)) << "nothing left to run";

  EXPECT_EQ(0u, QueueUserAPC(&CountApc, thread, 1)) << "the thread has ended";
  EXPECT_EQ(0u, QueueUserAPC(&CountApc, event, 1));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
}

TEST(KernelSleep, SleepsAtLeastAsLongAsAskedRealClock) {
  for (DWORD ms : {1u, 20u}) {
    const auto start = std::chrono::steady_clock::now();
    Sleep(ms);
    const double took = MsSince(start);
    // The lower bound allows a tenth for timer granularity, while the 2 s upper bound is wide
    // enough for a loaded machine.
    EXPECT_GE(took, ms * 0.9) << ms;
    EXPECT_LT(took, 2000.0) << ms;
  }
  const auto start = std::chrono::steady_clock::now();
  // With no APC queued, an alertable sleep runs its full time and returns 0, not
  // WAIT_IO_COMPLETION.
  EXPECT_EQ(0u, SleepEx(20, TRUE));
  EXPECT_GE(MsSince(start), 18.0);
  Sleep(0);
  EXPECT_TRUE(SwitchToThread());
}
