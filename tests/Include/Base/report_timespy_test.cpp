#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "Base/VxTimeSpy.h"
#include "support/Support.h"
#include "win/testhooks.h"

namespace {

constexpr LONGLONG kSecond = 10000000;
constexpr LONGLONG kMs = 10000;

// Drives the spy's two clocks: the performance counter stands still (the clock on it advances only
// by its strictly increasing reads) and the local time is a base plus an offset the test jumps.
struct FakeClocks {
  FakeClocks() { CorvaneTestSetPerformanceCounter(&FakeClocks::Counter, this); }
  ~FakeClocks() { CorvaneTestSetPerformanceCounter(nullptr, nullptr); }
  static LONGLONG Counter(void*) { return 123456789; }
  static LONGLONG Local(void* self) {
    auto* me = static_cast<FakeClocks*>(self);
    me->localReads.fetch_add(1);
    return me->base + me->offset.load();
  }
  // Waits (bounded by iterations) until the spy has read the local time `count` more times.
  bool WaitReads(int count) {
    const int target = localReads.load() + count;
    for (int i = 0; i < 20000 && localReads.load() < target; ++i) Sleep(1);
    return localReads.load() >= target;
  }
  const LONGLONG base = 133000000000000000;  // a local file time in 2022
  std::atomic<LONGLONG> offset{0};
  std::atomic<int> localReads{0};
};

struct Report {
  LONGLONG clockTime, localTime, threshold;
};

// Records every callback; optionally tries to stop the spy from inside it.
struct Recorder {
  static void Callback(void* user, LONGLONG clockTime, LONGLONG localTime, LONGLONG threshold) {
    auto* me = static_cast<Recorder*>(user);
    HRESULT stop = S_OK;
    if (me->stopFromCallback) stop = me->spy->Stop();
    std::lock_guard<std::mutex> lock(me->m);
    me->reports.push_back({clockTime, localTime, threshold});
    me->stopResult = stop;
  }
  std::vector<Report> Reports() {
    std::lock_guard<std::mutex> lock(m);
    return reports;
  }
  std::mutex m;
  std::vector<Report> reports;
  VxTimeSpy* spy = nullptr;
  bool stopFromCallback = false;
  HRESULT stopResult = S_OK;
};

// Stops a running spy. The thread base answers S_FALSE instead of S_OK when the thread ends on
// its own between the stop request and the check, so any success counts; no thread may be left.
::testing::AssertionResult StopsRunningSpy(VxTimeSpy& spy) {
  const HRESULT hr = spy.Stop();
  if (FAILED(hr)) return ::testing::AssertionFailure() << "Stop failed: " << std::hex << hr;
  if (spy.ThreadState() != 0) return ::testing::AssertionFailure() << "a thread is left";
  return ::testing::AssertionSuccess();
}

class TimeSpyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    spy.LocalTimeSourceSet(&FakeClocks::Local, &clocks);
    recorder.spy = &spy;
  }
  void TearDown() override { spy.Stop(); }

  FakeClocks clocks;
  VxTimeSpy spy;
  Recorder recorder;
};

struct JumpCase {
  const char* name;
  LONGLONG jump;
  LONGLONG threshold;
  size_t reports;
};

TEST_F(TimeSpyTest, JumpsAreReportedOnceWhenAboveTheThreshold) {
  const JumpCase cases[] = {
      {"10 s forward", 10 * kSecond, VxTimeSpy::kDefaultThreshold, 1},
      {"10 s back", -10 * kSecond, VxTimeSpy::kDefaultThreshold, 1},
      {"50 ms", 50 * kMs, VxTimeSpy::kDefaultThreshold, 0},
      {"exactly the threshold", 100 * kMs, VxTimeSpy::kDefaultThreshold, 0},
      {"just above the threshold", 101 * kMs, VxTimeSpy::kDefaultThreshold, 1},
      {"threshold 0", 10 * kSecond, 0, 0},
  };
  for (const JumpCase& c : cases) {
    SCOPED_TRACE(c.name);
    recorder.reports.clear();
    ASSERT_EQ(S_OK, spy.Start(&Recorder::Callback, &recorder, c.threshold, 1));
    ASSERT_TRUE(clocks.WaitReads(6));  // a few quiet cycles first
    EXPECT_TRUE(recorder.Reports().empty());
    const LONGLONG before = clocks.base + clocks.offset.load();
    clocks.offset += c.jump;
    ASSERT_TRUE(clocks.WaitReads(8));  // and a few after the jump
    EXPECT_TRUE(StopsRunningSpy(spy));
    const std::vector<Report> reports = recorder.Reports();
    ASSERT_EQ(c.reports, reports.size());
    if (!reports.empty()) {
      EXPECT_EQ(before + c.jump, reports[0].localTime);
      EXPECT_NEAR(static_cast<double>(before), static_cast<double>(reports[0].clockTime), 100.0);
      EXPECT_EQ(c.threshold, reports[0].threshold);
    }
  }
}

// The clock is the caller's at the start: a change made as soon as Start returns, before the
// thread has run, is reported.
TEST_F(TimeSpyTest, AJumpRightAfterTheStartIsReported) {
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    recorder.reports.clear();
    ASSERT_EQ(S_OK, spy.Start(&Recorder::Callback, &recorder, VxTimeSpy::kDefaultThreshold, 1));
    clocks.offset += 10 * kSecond;
    ASSERT_TRUE(clocks.WaitReads(4));
    EXPECT_TRUE(StopsRunningSpy(spy));
    EXPECT_EQ(1u, recorder.Reports().size());
  }
}

TEST_F(TimeSpyTest, NoCallbackMakesAPureResynchroniser) {
  ASSERT_EQ(S_OK, spy.Start(nullptr, nullptr, VxTimeSpy::kDefaultThreshold, 1));
  ASSERT_TRUE(clocks.WaitReads(4));
  clocks.offset += 10 * kSecond;
  ASSERT_TRUE(clocks.WaitReads(4));
  EXPECT_EQ(1, spy.ThreadState());
  EXPECT_TRUE(StopsRunningSpy(spy));
}

TEST_F(TimeSpyTest, StopFromTheCallbackIsRefusedAndTheSpyRunsOn) {
  recorder.stopFromCallback = true;
  ASSERT_EQ(S_OK, spy.Start(&Recorder::Callback, &recorder, VxTimeSpy::kDefaultThreshold, 1));
  ASSERT_TRUE(clocks.WaitReads(4));
  clocks.offset += 10 * kSecond;
  ASSERT_TRUE(clocks.WaitReads(6));
  ASSERT_EQ(1u, recorder.Reports().size());
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_POSSIBLE_DEADLOCK), recorder.stopResult);
  EXPECT_EQ(1, spy.ThreadState());  // still running, still checking
  clocks.offset += 10 * kSecond;
  ASSERT_TRUE(clocks.WaitReads(6));
  EXPECT_EQ(2u, recorder.Reports().size());
  EXPECT_TRUE(StopsRunningSpy(spy));
  EXPECT_EQ(S_FALSE, spy.Stop());  // nothing left to stop
}

TEST_F(TimeSpyTest, StopWithoutAThreadIsFalse) {
  EXPECT_EQ(S_FALSE, spy.Stop());
  EXPECT_EQ(0, spy.ThreadState());
}

// The restart waits for the first thread's sleep, so this runs on the real clock with the
// default period.
TEST(TimeSpy, RealClockSecondStartRestartsAndChecksAtOnce) {
  VxTimeSpy spy;
  FakeClocks local;  // only its local-time source is used here
  CorvaneTestSetPerformanceCounter(nullptr, nullptr);
  spy.LocalTimeSourceSet(&FakeClocks::Local, &local);
  ASSERT_EQ(S_OK, spy.Start(nullptr, nullptr));
  // The set-up reading and the first check come well before the first period of 1000 ms is over.
  ULONGLONG t0 = GetTickCount64();
  for (int i = 0; i < 5000 && local.localReads.load() < 2; ++i) Sleep(1);
  EXPECT_EQ(2, local.localReads.load());  // the set-up reading and the first check, nothing more yet
  EXPECT_LT(GetTickCount64() - t0, 900u);
  const DWORD firstThread = spy.ThreadId();
  const int restarted = local.localReads.load();  // the first thread reads no more after its sleep
  ASSERT_EQ(S_OK, spy.Start(nullptr, nullptr));   // stops the first thread (inside its sleep)
  EXPECT_NE(firstThread, spy.ThreadId());
  EXPECT_EQ(1, spy.ThreadState());
  t0 = GetTickCount64();
  for (int i = 0; i < 5000 && local.localReads.load() < restarted + 2; ++i) Sleep(1);
  EXPECT_GE(local.localReads.load(), restarted + 2);
  EXPECT_LT(GetTickCount64() - t0, 900u);
  EXPECT_TRUE(StopsRunningSpy(spy));
}

}  // namespace
