// Waitable timers: relative and absolute due times, periods, manual and auto reset, cancelling,
// and completion routines run in the setting thread's alertable waits.
#include <time.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "kernel_test_support.h"
#include "support/Support.h"
#include "windows.h"

using kernel_test::Handle;
using kernel_test::MsSince;

namespace {

LARGE_INTEGER RelativeMs(int64_t ms) {
  LARGE_INTEGER due;
  due.QuadPart = -ms * 10000;
  return due;
}

int64_t NowAsFileTime() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return 116444736000000000LL + static_cast<int64_t>(t.tv_sec) * 10000000 + t.tv_nsec / 100;
}

struct Routine {
  std::vector<int64_t> fileTimes;  // when each call said the timer was signalled
  DWORD thread = 0;
};

void CALLBACK RecordCall(LPVOID arg, DWORD low, DWORD high) {
  auto* r = static_cast<Routine*>(arg);
  r->fileTimes.push_back(static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low));
  r->thread = GetCurrentThreadId();
}

}  // namespace

TEST(KernelTimer, FiresAfterRelativeAndAbsoluteDueTimesRealClock) {
  Handle timer(CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS));
  ASSERT_TRUE(timer);
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(timer, 0)) << "a new timer is not signalled";

  struct Case {
    const char* what;
    bool absolute;
    int64_t ms;
  } cases[] = {{"relative 20 ms", false, 20}, {"absolute in 30 ms", true, 30}, {"absolute in the past", true, -1000}};
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    LARGE_INTEGER due = RelativeMs(c.ms);
    if (c.absolute) due.QuadPart = NowAsFileTime() + c.ms * 10000;
    ASSERT_TRUE(SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) << c.what;
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(timer, 5000)) << c.what;
    const double ms = MsSince(start);
    EXPECT_GE(ms, c.ms > 0 ? c.ms - 5.0 : 0.0) << c.what;
    EXPECT_LT(ms, 2000.0) << c.what;
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(timer, 0)) << c.what << ": auto-reset";
  }
}

TEST(KernelTimer, PeriodicTimerKeepsItsCadenceRealClock) {
  Handle timer(CreateWaitableTimerW(nullptr, FALSE, nullptr));
  const LARGE_INTEGER due = RelativeMs(10);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(SetWaitableTimer(timer, &due, 10, nullptr, nullptr, FALSE));
  for (int i = 0; i < 10; ++i) ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(timer, 5000)) << i;
  const double ms = MsSince(start);
  EXPECT_GE(ms, 95.0);  // due at 10, 20, ... 100 ms
  EXPECT_LT(ms, 3000.0);
  // A loaded machine holds this thread up past the next due time before it cancels.
  Sleep(25);
  ASSERT_TRUE(CancelWaitableTimer(timer));
  // Cancelling keeps the signal state: the firing due while this thread was held up is taken
  // here; after it nothing fires again.
  WaitForSingleObject(timer, 0);
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(timer, 50)) << "cancelled";
}

TEST(KernelTimer, ManualResetStaysSignalledUntilSetAgain) {
  Handle timer(CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_MANUAL_RESET, TIMER_ALL_ACCESS));
  const LARGE_INTEGER soon = RelativeMs(5);
  ASSERT_TRUE(SetWaitableTimer(timer, &soon, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(timer, 5000));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(timer, 0));
  ASSERT_TRUE(CancelWaitableTimer(timer));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(timer, 0)) << "cancelling keeps the signal state";

  // Setting it again resets it; cancelling before it is due means it never fires.
  const LARGE_INTEGER later = RelativeMs(60000);
  ASSERT_TRUE(SetWaitableTimer(timer, &later, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(timer, 0));
  ASSERT_TRUE(SetWaitableTimer(timer, &soon, 0, nullptr, nullptr, FALSE));
  ASSERT_TRUE(CancelWaitableTimer(timer));
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(timer, 60));

  EXPECT_FALSE(SetWaitableTimer(timer, &soon, -1, nullptr, nullptr, FALSE));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  EXPECT_FALSE(SetWaitableTimer(timer, nullptr, 0, nullptr, nullptr, FALSE));
  Handle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  EXPECT_FALSE(SetWaitableTimer(event, &soon, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
  EXPECT_EQ(nullptr, CreateWaitableTimerExW(nullptr, nullptr, 0x100, TIMER_ALL_ACCESS));
}

TEST(KernelTimer, CompletionRoutineRunsInAlertableSleepsOfTheSettingThreadRealClock) {
  Handle timer(CreateWaitableTimerW(nullptr, FALSE, nullptr));
  Routine routine;
  const LARGE_INTEGER due = RelativeMs(20);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(SetWaitableTimer(timer, &due, 10, &RecordCall, &routine, FALSE));
  EXPECT_EQ(WAIT_IO_COMPLETION, SleepEx(5000, TRUE));
  EXPECT_GE(MsSince(start), 15.0);
  ASSERT_EQ(1u, routine.fileTimes.size());
  EXPECT_EQ(GetCurrentThreadId(), routine.thread);
  EXPECT_LT(std::abs(NowAsFileTime() - routine.fileTimes[0]), 10LL * 10000000) << "the signal time is a UTC FILETIME";

  // Waits (not alertably) until the timer fires again; from then on a call is queued.
  auto nextFiring = [&] {
    WaitForSingleObject(timer, 0);  // a signal left from an earlier firing
    return WaitForSingleObject(timer, 5000);
  };
  // Not in other waits; and however many periods pass, one call waits per timer.
  ASSERT_EQ(WAIT_OBJECT_0, nextFiring());
  Sleep(50);
  EXPECT_EQ(1u, routine.fileTimes.size());
  EXPECT_EQ(WAIT_IO_COMPLETION, SleepEx(0, TRUE));
  EXPECT_EQ(2u, routine.fileTimes.size());

  for (int i = 0; i < 3; ++i) EXPECT_EQ(WAIT_IO_COMPLETION, SleepEx(5000, TRUE)) << i;
  ASSERT_EQ(5u, routine.fileTimes.size());
  for (size_t i = 1; i < routine.fileTimes.size(); ++i) EXPECT_GT(routine.fileTimes[i], routine.fileTimes[i - 1]);

  // Cancelling drops a call not yet run.
  ASSERT_EQ(WAIT_OBJECT_0, nextFiring());
  ASSERT_TRUE(CancelWaitableTimer(timer));
  EXPECT_EQ(0u, SleepEx(50, TRUE));
  EXPECT_EQ(5u, routine.fileTimes.size());
}

TEST(KernelTimer, RoutineOfAnotherThreadNeverRunsHere) {
  Handle timer(CreateWaitableTimerW(nullptr, FALSE, nullptr));
  Routine routine;
  std::thread([&] {
    const LARGE_INTEGER due = RelativeMs(10);
    SetWaitableTimer(timer, &due, 0, &RecordCall, &routine, FALSE);
    EXPECT_EQ(WAIT_IO_COMPLETION, SleepEx(5000, TRUE));
  }).join();
  ASSERT_EQ(1u, routine.fileTimes.size());
  EXPECT_NE(GetCurrentThreadId(), routine.thread);
  EXPECT_EQ(0u, SleepEx(0, TRUE));
  EXPECT_EQ(1u, routine.fileTimes.size());
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(timer, 0)) << "the timer was signalled as well";
}
