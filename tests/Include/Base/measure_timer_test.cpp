#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "Base/VxAverage.h"
#include "win/testhooks.h"

namespace {

// The counter and the timer's wait under the test's control: each wait records what it was asked,
// moves the counter on by `advance` and answers `result`.
class MeasureTimer : public ::testing::Test {
 protected:
  void SetUp() override {
    CorvaneTestSetPerformanceCounter(&MeasureTimer::Read, this);
    VzUzaroTimerTestSetWait(&MeasureTimer::Wait, this);
  }
  void TearDown() override {
    VzUzaroTimerTestSetWait(nullptr, nullptr);
    CorvaneTestSetPerformanceCounter(nullptr, nullptr);
  }
  static LONGLONG Read(void* self) { return static_cast<MeasureTimer*>(self)->counter.load(); }
  static DWORD Wait(void* context, DWORD count, const HANDLE* handles, DWORD timeoutMs) {
    auto* self = static_cast<MeasureTimer*>(context);
    self->waits.push_back({std::vector<HANDLE>(handles, handles + count), timeoutMs});
    self->counter += self->advance;
    return self->result;
  }

  struct Call {
    std::vector<HANDLE> handles;
    DWORD timeoutMs;
  };
  std::atomic<LONGLONG> counter{1000000};
  std::vector<Call> waits;
  LONGLONG advance = 0;
  DWORD result = WAIT_OBJECT_0;
};

TEST_F(MeasureTimer, SleepOfNoDurationReturnsAtOnce) {
  VzUzaroTimer timer;
  for (LONGLONG d : {LONGLONG{0}, LONGLONG{-1}, VX_TIME_NONE}) {
    LONGLONG elapsed = 0;
    EXPECT_EQ(S_FALSE, timer.Sleep(d, &elapsed));
    EXPECT_EQ(-1, elapsed);
  }
  EXPECT_TRUE(waits.empty());
}

TEST_F(MeasureTimer, SleepWaitsOnTheTimerForTwiceTheDurationPlusASecond) {
  struct Case {
    LONGLONG duration;
    DWORD timeoutMs;
  };
  const Case cases[] = {
      {1, 1000},                       // below a millisecond
      {10000, 1002},                   // 1 ms
      {400000, 1080},                  // one frame at 25 fps
      {19999, 1002},                   // milliseconds truncated
      {VX_TIME_INFINITE, INFINITE - 1},  // never INFINITE by overflow
  };
  VzUzaroTimer timer;
  ASSERT_NE(nullptr, timer.TimerGet());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.duration);
    waits.clear();
    advance = 400000;
    LONGLONG elapsed = 0;
    EXPECT_EQ(S_OK, timer.Sleep(c.duration, &elapsed));
    ASSERT_EQ(1u, waits.size());
    ASSERT_EQ(1u, waits[0].handles.size());
    EXPECT_EQ(timer.TimerGet(), waits[0].handles[0]);
    EXPECT_EQ(c.timeoutMs, waits[0].timeoutMs);
    EXPECT_NEAR(400000, elapsed, 1);  // reads in one counter tick move on by one
  }
  result = WAIT_TIMEOUT;  // the timer never fired
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_TIMEOUT), timer.Sleep(10000));
  EXPECT_EQ(static_cast<HRESULT>(0x800705B4), timer.Sleep(10000));
  result = WAIT_FAILED;
  EXPECT_EQ(static_cast<HRESULT>(0x800705B4), timer.Sleep(10000));
}

TEST_F(MeasureTimer, WaitUntilAddsTheTimerAfterTheHandlesForADuration) {
  VzUzaroTimer timer;
  HANDLE events[2] = {CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  struct Case {
    DWORD answer;
    DWORD expected;
  };
  // A handle ends the wait: its index; the timer ends it: the time-out code.
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{2, WAIT_TIMEOUT}, Case{WAIT_TIMEOUT, WAIT_TIMEOUT},
                        Case{WAIT_FAILED, WAIT_FAILED}}) {
    SCOPED_TRACE(c.answer);
    waits.clear();
    result = c.answer;
    advance = 123;
    LONGLONG elapsed = 0;
    EXPECT_EQ(c.expected, timer.WaitUntil(2, events, 400000, &elapsed, 5));
    ASSERT_EQ(1u, waits.size());
    ASSERT_EQ(3u, waits[0].handles.size());
    EXPECT_EQ(events[0], waits[0].handles[0]);
    EXPECT_EQ(events[1], waits[0].handles[1]);
    EXPECT_EQ(timer.TimerGet(), waits[0].handles[2]);
    EXPECT_EQ(1080u, waits[0].timeoutMs);
    EXPECT_NEAR(123, elapsed, 1);
  }
  for (HANDLE e : events) CloseHandle(e);
}

TEST_F(MeasureTimer, WaitUntilWithoutDurationWaitsOnTheHandlesAlone) {
  VzUzaroTimer timer;
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  struct Case {
    LONGLONG duration;
    DWORD timeoutMs;
  };
  for (const Case& c : {Case{0, 0}, Case{-1, 250}, Case{VX_TIME_NONE, 250}}) {
    SCOPED_TRACE(c.duration);
    waits.clear();
    result = WAIT_TIMEOUT;
    EXPECT_EQ(WAIT_TIMEOUT, timer.WaitUntil(1, &event, c.duration, nullptr, 250));
    ASSERT_EQ(1u, waits.size());
    ASSERT_EQ(1u, waits[0].handles.size());
    EXPECT_EQ(event, waits[0].handles[0]);
    EXPECT_EQ(c.timeoutMs, waits[0].timeoutMs);
  }
  // With no handles the timer's time-out is still the answer, not index 0.
  waits.clear();
  result = WAIT_OBJECT_0;
  EXPECT_EQ(WAIT_TIMEOUT, timer.WaitUntil(0, nullptr, 10000));
  ASSERT_EQ(1u, waits.size());
  EXPECT_EQ(1u, waits[0].handles.size());
  CloseHandle(event);
}

TEST_F(MeasureTimer, WaitUntilRefusesMoreHandlesThanFitWithTheTimer) {
  VzUzaroTimer timer;
  HANDLE handles[MAXIMUM_WAIT_OBJECTS] = {};
  EXPECT_EQ(WAIT_FAILED, timer.WaitUntil(MAXIMUM_WAIT_OBJECTS, handles, 10000));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  EXPECT_TRUE(waits.empty());
}

// The real timer and waits. Outcomes only: each wait ends long before its one-second limit.
TEST(MeasureTimerReal, SignalledHandleWinsPollSeesNothingAndTheTimerFires) {
  VzUzaroTimer timer;
  HANDLE events[2] = {CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, TRUE, TRUE, nullptr)};
  EXPECT_EQ(1u, timer.WaitUntil(2, events, 100 * VX_TIME_SECOND));
  EXPECT_EQ(WAIT_TIMEOUT, timer.WaitUntil(1, events, 0));  // poll of an unsignalled handle
  EXPECT_EQ(1u, timer.WaitUntil(2, events, 0));
  EXPECT_EQ(WAIT_TIMEOUT, timer.WaitUntil(1, events, 10000));  // 1 ms passes first
  LONGLONG elapsed = 0;
  EXPECT_EQ(S_OK, timer.Sleep(10000, &elapsed));
  EXPECT_GE(elapsed, 10000 - 10000 / 2);  // at least about the duration
  for (HANDLE e : events) CloseHandle(e);
}

}  // namespace
