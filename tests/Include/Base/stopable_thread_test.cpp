// The log client's stop-able thread: the body runs on its own thread with the object itself, finds
// its stop event already made and not set, and ends when the owner sets it.
#include <gtest/gtest.h>

#include <atomic>

#include "Base/VxLog.h"

namespace {

using VxLog_P7_Impl::StopableThread;

TEST(StopableThread, TheBodyGetsItsObjectAndEndsOnTheStopEvent) {
  std::atomic<StopableThread*> seen{nullptr};
  std::atomic<DWORD> firstWait{0};
  std::atomic<int> laps{0};
  std::thread::id bodyThread;
  StopableThread t([&](StopableThread& self) {
    bodyThread = std::this_thread::get_id();
    firstWait = WaitForSingleObject(self.hStop, 0);  // the event exists before the body starts
    seen = &self;
    while (WaitForSingleObject(self.hStop, 5) == WAIT_TIMEOUT) ++laps;
  });
  ASSERT_NE(t.hStop, nullptr);
  while (laps.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  t.StopAndJoin();
  EXPECT_EQ(seen.load(), &t);
  EXPECT_EQ(firstWait.load(), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_NE(bodyThread, std::this_thread::get_id());
  EXPECT_FALSE(t.thread.joinable());
  // Manual reset: the event stays set after the body's wait.
  EXPECT_EQ(WaitForSingleObject(t.hStop, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  t.StopAndJoin();  // again: nothing left to wait for
}

TEST(StopableThread, StopFromItsOwnBodyDoesNotWaitForItself) {
  std::atomic<bool> done{false};
  auto t = std::make_unique<StopableThread>([&](StopableThread& self) {
    self.StopAndJoin();
    done = true;
  });
  while (!done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(t->thread.joinable());
  t.reset();
}

}  // namespace
