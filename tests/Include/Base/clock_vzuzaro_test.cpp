#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "Base/VxClock.h"
#include "win/testhooks.h"

namespace {

// The performance counter under the test's control (10 MHz ticks, so one tick is 100 ns).
class ClockFixture : public ::testing::Test {
 protected:
  void SetUp() override { CorvaneTestSetPerformanceCounter(&ClockFixture::Read, this); }
  void TearDown() override { CorvaneTestSetPerformanceCounter(nullptr, nullptr); }
  static LONGLONG Read(void* self) { return static_cast<ClockFixture*>(self)->counter.load(); }
  std::atomic<LONGLONG> counter{1000000};
};

TEST_F(ClockFixture, TimeNeverRepeatsNorGoesBackWhenTheCounterStandsOrSteps) {
  VzUzaro clock;
  // The first read is the origin; reads within the same counter tick take the next ticks.
  EXPECT_EQ(0, clock.TimeGet());
  EXPECT_EQ(1, clock.TimeGet());
  EXPECT_EQ(2, clock.CounterGet());
  counter -= 500;  // a counter that steps back
  EXPECT_EQ(3, clock.TimeGet());
  counter += 10500;
  EXPECT_EQ(10000, clock.TimeGet());
  EXPECT_EQ(10001, clock.TimeGet());
}

TEST_F(ClockFixture, ThreadsReadingOneTickEachGetDistinctIncreasingTimes) {
  VzUzaro clock;
  constexpr int kThreads = 4, kReads = 5000;
  std::vector<std::vector<LONGLONG>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kReads; ++i) seen[t].push_back(clock.TimeGet());
    });
  for (auto& th : threads) th.join();
  std::vector<LONGLONG> all;
  for (const auto& s : seen) {
    for (size_t i = 1; i < s.size(); ++i) ASSERT_LT(s[i - 1], s[i]);
    all.insert(all.end(), s.begin(), s.end());
  }
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all.end(), std::adjacent_find(all.begin(), all.end()));
  EXPECT_EQ(kThreads * kReads - 1, all.back());  // the counter stood still: every read took one tick
}

TEST_F(ClockFixture, TimeSetRebasesTheClockAndSetsTheMark) {
  for (LONGLONG t : {LONGLONG{0}, 5 * VX_TIME_SECOND, -2 * VX_TIME_SECOND, LONGLONG{2147483648}, 86400 * VX_TIME_SECOND}) {
    SCOPED_TRACE(t);
    VzUzaro clock;
    counter += 12345;
    clock.TimeSet(t);
    EXPECT_EQ(t, clock.MarkGet());
    EXPECT_EQ(t + 1, clock.TimeGet());  // the same tick: one tick later
    counter += 400000;
    EXPECT_EQ(t + 400000, clock.TimeGet());
  }
}

TEST_F(ClockFixture, TimeFromMarkMeasuresFromTheMarkAndResetsIt) {
  VzUzaro clock;
  counter += 300000;
  LONGLONG now = 0;
  EXPECT_EQ(300000, clock.TimeFromMark(true, &now));
  EXPECT_EQ(300000, now);
  EXPECT_EQ(now, clock.MarkGet());
  counter += 50000;
  EXPECT_EQ(50000, clock.TimeFromMark());
  EXPECT_EQ(50001, clock.TimeFromMark());  // without reset the mark stays
  EXPECT_EQ(400000, clock.TimeToCounter(400000));
  EXPECT_EQ(400000, clock.CounterToRefTime(400000));
}

TEST_F(ClockFixture, RateChangesKeepTheTimeContinuous) {
  VzUzaro clock;
  struct Step {
    double rate;        // set before the advance (NaN: no change)
    double result;      // what RateSet answers
    LONGLONG advance;   // counter ticks then
    LONGLONG expected;  // clock time after the advance
  } steps[] = {
      {NAN, 0, VX_TIME_SECOND, VX_TIME_SECOND},
      {2.0, 0.0, VX_TIME_SECOND, 3 * VX_TIME_SECOND},        // twice as fast from the change on
      {2.0, 2.0, VX_TIME_SECOND, 5 * VX_TIME_SECOND},        // same rate: nothing re-based
      {0.5, 0.0, 2 * VX_TIME_SECOND, 6 * VX_TIME_SECOND},
      {0.0, 0.0, VX_TIME_SECOND, 7 * VX_TIME_SECOND},        // back to normal speed without a step
      {1.2, 0.0, 10 * VX_TIME_SECOND, 19 * VX_TIME_SECOND},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.expected);
    if (!std::isnan(s.rate)) {
      const LONGLONG before = clock.TimeGet();
      EXPECT_EQ(s.result, clock.RateSet(s.rate));
      EXPECT_NEAR(static_cast<double>(before), static_cast<double>(clock.TimeGet()), 10);
    }
    counter += s.advance;
    EXPECT_NEAR(static_cast<double>(s.expected), static_cast<double>(clock.TimeGet()), 20);
  }
}

TEST_F(ClockFixture, TimeSetKeepsTheRateAlsoAtTimeZero) {
  for (LONGLONG t : {LONGLONG{0}, 3 * VX_TIME_SECOND}) {
    SCOPED_TRACE(t);
    VzUzaro clock;
    clock.RateSet(2.0);
    clock.TimeSet(t);
    counter += VX_TIME_SECOND;
    EXPECT_NEAR(static_cast<double>(t + 2 * VX_TIME_SECOND), static_cast<double>(clock.TimeGet()), 10);
  }
}

TEST_F(ClockFixture, ConcurrentRateChangesAndReadsStayMonotonic) {
  VzUzaro clock;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    LONGLONG last = clock.TimeGet();
    for (int i = 0; i < 20000; ++i) {
      const LONGLONG now = clock.TimeGet();
      ASSERT_GE(now, last - 2);  // re-basing rounds to the nearest tick
      last = now;
    }
    done = true;
  });
  for (int i = 0; !done && i < 20000; ++i) {
    clock.RateSet(i % 2 ? 1.25 : 0.8);
    counter += 10;
  }
  reader.join();
}

TEST(Clock, HeldByReferenceItDeletesItselfAtTheLastRelease) {
  VzUzaro* clock = new VzUzaro;  // born with no reference
  EXPECT_EQ(1u, clock->AddRef());
  clock->RateSet(2.0);  // creates the rate lock, freed with the clock
  EXPECT_EQ(0u, clock->Release());
}

TEST(Clock, ModuleClockRunsOnTheRealCounter) {
  VzUzaro& clock = VzUzaroModule();
  EXPECT_EQ(&clock, &VzUzaroModule());
  const LONGLONG a = clock.TimeGet();
  EXPECT_LT(a, clock.TimeGet());
}

}  // namespace
