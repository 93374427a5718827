/*
 * Feeds known samples to the sliding-window calculator and compares its answers with a simple
 * model or hand-worked numbers, then does the same for the interval timer and the rate counter
 * built for live measurement. The calculator tests fill the window with Add and read it back
 * through FirstLast, Average, Stat and StatStr, which must agree with each other. The timer and
 * rate tests use a fixture that replaces the performance counter with a variable, so time moves
 * when a test adds to it. Tests that check log lines create the LogCapture before the call that
 * writes them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "Base/VxAverage.h"
#include "win/testhooks.h"

namespace {

using corvane::test::LogCapture;

// The samples the window should hold after `added` samples 1, 2, 3, ... into a window of `size`.
std::vector<double> ExpectedWindow(int size, int added) {
  std::vector<double> window;
  // The window keeps one sample more than its size. Size 4 after 10 samples gives n = min(5, 10) =
  // 5 and the values 6 to 10; after 3 samples n is 3 and the values are 1 to 3.
  const int n = std::min(size + 1, added);
  for (int v = added - n + 1; v <= added; ++v) window.push_back(v);
  return window;
}

TEST(MeasureAverageCalc, WindowHoldsTheNewestSizePlusOneSamplesAcrossManySlides) {
  for (int size : {1, 2, 3, 4, 7}) {
    SCOPED_TRACE(size);
    VxAverageCalc calc(size);
    // For size 7 this adds 73 samples to a window of 8, so the oldest sample is dropped 65 times
    // and the results are checked after each step.
    for (int added = 1; added <= 10 * size + 3; ++added) {
      const DWORD count = calc.Add(added);
      const std::vector<double> want = ExpectedWindow(size, added);
      ASSERT_EQ(want.size(), count) << "after " << added;
      // The samples start at 1, so a -1 left here shows that an output was not written.
      double first = -1, last = -1;
      ASSERT_EQ(want.size(), calc.FirstLast(&first, &last));
      EXPECT_EQ(want.front(), first);
      EXPECT_EQ(want.back(), last);
      double sum = 0;
      for (double v : want) sum += v;
      EXPECT_DOUBLE_EQ(sum / want.size(), calc.Average()) << "after " << added;
      double mean, dev, lo, hi;
      ASSERT_EQ(static_cast<INT>(want.size()), calc.Stat(&mean, &dev, &lo, &hi));
      // The samples rise steadily, so the oldest is also the minimum and the newest the maximum.
      EXPECT_EQ(want.front(), lo);
      EXPECT_EQ(want.back(), hi);
    }
  }
}

TEST(MeasureAverageCalc, SizeFourCountsThreeThenFive) {
  VxAverageCalc calc(4);
  for (int i = 1; i <= 3; ++i) calc.Add(i);
  // Stat accepts null for all its outputs and then just reports the count.
  EXPECT_EQ(3, calc.Stat(nullptr, nullptr, nullptr, nullptr));
  DWORD count = 0;
  for (int i = 4; i <= 10; ++i) count = calc.Add(i);
  EXPECT_EQ(5u, count);
  EXPECT_DOUBLE_EQ(8.0, calc.Average());  // 6 .. 10
}

TEST(MeasureAverageCalc, SetSizeClampsAndEmptiesOnlyOnAChange) {
  struct Case {
    INT asked;
    INT size;
  };
  for (const Case& c : {Case{-5, 1}, Case{0, 1}, Case{1, 1}, Case{2, 2}, Case{64, 64}}) {
    SCOPED_TRACE(c.asked);
    VxAverageCalc calc(c.asked);
    EXPECT_EQ(c.size, calc.SizeGet());
    DWORD count = 0;
    // 200 samples overfill even the largest window here (64 + 1), so the last count is the full
    // capacity.
    for (int i = 0; i < 200; ++i) count = calc.Add(i);
    EXPECT_EQ(static_cast<DWORD>(c.size + 1), count);
  }
  VxAverageCalc calc(4);
  for (int i = 1; i <= 3; ++i) calc.Add(i);
  calc.SetSize(4);  // same size: samples kept
  EXPECT_EQ(3, calc.Stat(nullptr, nullptr, nullptr, nullptr));
  calc.SetSize(8);  // another size: emptied
  // Stat reports an empty window as -1, while FirstLast reports it as 0; callers must not mix up
  // the two conventions.
  EXPECT_EQ(-1, calc.Stat(nullptr, nullptr, nullptr, nullptr));
  calc.Add(5);
  calc.Reset();
  EXPECT_EQ(0u, calc.FirstLast(nullptr, nullptr));
}

TEST(MeasureAverageCalc, StatisticsOfEmptyOneAndManySamples) {
  VxAverageCalc calc(16);
  // Starting from ones shows that StatGet really overwrites the fields with 0 and -1 when there
  // are no samples.
  VxAverageStat stat{1, 1, 1, 1, 1};
  calc.StatGet(&stat);
  EXPECT_EQ(-1, stat.nCount);
  EXPECT_EQ(0, stat.dblMean);
  EXPECT_EQ(0, calc.Average());
  EXPECT_EQ(0, calc.RateFromAverage());
  double first = 7;
  EXPECT_EQ(0u, calc.FirstLast(&first, nullptr));
  EXPECT_EQ(7, first);  // no output when empty

  calc.Add(400000);
  calc.StatGet(&stat);
  EXPECT_EQ(1, stat.nCount);
  EXPECT_EQ(400000, stat.dblMean);
  EXPECT_EQ(400000, stat.dblMin);
  EXPECT_EQ(400000, stat.dblMax);
  EXPECT_EQ(0, stat.dblStdDev);
  // Samples are in units of 100 ns: 400000 is 40 ms, and 10000000 / 400000 gives 25 per second.
  EXPECT_DOUBLE_EQ(25.0, calc.RateFromAverage());

  calc.Reset();
  // The sum is 40, so the mean is 5; the squared deviations add up to 9 + 3 + 0 + 4 + 16 = 32,
  // divided by n - 1 = 7.
  for (double v : {2, 4, 4, 4, 5, 5, 7, 9}) calc.Add(v);
  calc.StatGet(&stat);
  EXPECT_EQ(8, stat.nCount);
  EXPECT_DOUBLE_EQ(5.0, stat.dblMean);
  EXPECT_NEAR(std::sqrt(32.0 / 7.0), stat.dblStdDev, 1e-12);  // sample deviation
  EXPECT_EQ(2, stat.dblMin);
  EXPECT_EQ(9, stat.dblMax);
}

TEST(MeasureAverageCalc, DeviationOfLargeSamplesKeepsItsDigits) {
  // Clock-time sized samples 1 apart: the spread is that of 0, 1, 2.
  VxAverageCalc calc(4);
  // The squares are near 1e30, far beyond the roughly 16 digits of a double, so a deviation taken
  // from the difference of two sums of squares would lose a spread of 1.
  for (double v : {1e15, 1e15 + 1, 1e15 + 2}) calc.Add(v);
  double dev = -1;
  calc.Stat(nullptr, &dev, nullptr, nullptr);
  EXPECT_DOUBLE_EQ(1.0, dev);
}

TEST(MeasureAverageCalc, RateFromAverageOfZeroIntervalsIsZeroNotInfinite) {
  VxAverageCalc calc(4);
  // A mean of 0 would be the divisor of the rate, so it has to be caught and answered with 0, as
  // for an empty window.
  calc.Add(0);
  calc.Add(0);
  EXPECT_EQ(0, calc.RateFromAverage());
}

TEST(MeasureAverageCalc, StatStrTexts) {
  struct Case {
    std::vector<double> samples;
    bool time;
    const char16_t* text;
  };
  // With time set, values are divided by 10000 to give milliseconds and the rate is added; a
  // negative mean shows 0.000 fps. An empty window prints zeros, not its count of -1. For 0.0015
  // and 0.0025 the deviation is about 0.0007, which prints as 0.001.
  const Case cases[] = {
      {{400000, 400000, 400000}, true, u"Avg:40.000 (25.000 fps) Min:40.000 Max:40.000 Jitter:0.000 (msec)"},
      {{}, true, u"Avg:0.000 (0.000 fps) Min:0.000 Max:0.000 Jitter:0.000 (msec)"},
      {{-10000}, true, u"Avg:-1.000 (0.000 fps) Min:-1.000 Max:-1.000 Jitter:0.000 (msec)"},
      {{1, 2, 3}, false, u"Avg:2.000 Min:1.000 Max:3.000 Jitter:1.000"},
      {{}, false, u"Avg:0.000 Min:0.000 Max:0.000 Jitter:0.000"},
      // Rounded as the C library rounds the binary value (0.0015 lies above, 0.0025 above the half).
      {{0.0015, 0.0025}, false, u"Avg:0.002 Min:0.002 Max:0.003 Jitter:0.001"},
      {{1e21}, false,
       u"Avg:1000000000000000000000.000 Min:1000000000000000000000.000 Max:1000000000000000000000.000 Jitter:0.000"},
  };
  for (const Case& c : cases) {
    VxAverageCalc calc(8);
    for (double v : c.samples) calc.Add(v);
    WCHAR text[256];
    EXPECT_EQ(text, calc.StatStr(text, c.time));
    EXPECT_EQ(std::u16string(c.text), std::u16string(text));
  }
  // A short buffer gets the text cut, terminated.
  VxAverageCalc calc(8);
  // Eight units leave room for seven characters and the terminator.
  WCHAR shortText[8];
  calc.StatStr(shortText, false);
  EXPECT_EQ(std::u16string(u"Avg:0.0"), std::u16string(shortText));
}

TEST(MeasureAverageCalc, StatStrWithoutBufferReportsAndGoesOn) {
  LogCapture log;
  VxAverageCalc calc(8);
  EXPECT_EQ(nullptr, calc.StatStr(nullptr, 0, true));
  EXPECT_EQ(1u, log.Matching(u"_pszDebug").size());
}

TEST(MeasureAverageCalc, UnsizedCalculatorReportsAndAnswersNeutralValues) {
  LogCapture log;
  VxAverageCalc calc(4);
  calc.Add(1);
  // The failed resize does not fall back to the old window: sample 1 is gone and each reader below
  // gives its empty answer.
  EXPECT_THROW(calc.SetSize(1 << 30), std::bad_alloc);
  EXPECT_EQ(0xFFFFFFFFu, calc.Add(2));
  EXPECT_EQ(0, calc.Average());
  EXPECT_EQ(-1, calc.Stat(nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(0u, calc.FirstLast(nullptr, nullptr));
  WCHAR text[64];
  calc.StatStr(text, false);
  EXPECT_EQ(std::u16string(u"Avg:0.000 Min:0.000 Max:0.000 Jitter:0.000"), std::u16string(text));
  const auto lines = log.Matching(u"m_pRTTimes");
  // FirstLast is the call that stays silent, and StatStr logs one line although it prints several
  // values.
  ASSERT_EQ(4u, lines.size());  // Add, Average, Stat, StatStr
  EXPECT_NE(std::u16string::npos, lines[0].find(u"###Err###"));
  for (const auto& line : log.Lines()) EXPECT_EQ("Include\\Devices\\VxCounters", line.source);
  // Size 4 was also the size before the failure, so the shortcut for an unchanged size must not
  // apply here. The count of 1 shows that the window starts empty.
  calc.SetSize(4);  // sizing again makes it usable
  EXPECT_EQ(1u, calc.Add(3));
}

TEST(MeasureAverageCalc, ReadersSeeWholeWindowsWhileOneThreadAdds) {
  VxAverageCalc calc(16);
  constexpr int kAdds = 20000;
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r)
    readers.emplace_back([&] {
      while (!done.load()) {
        double mean, dev, lo, hi, first, last;
        const INT n = calc.Stat(&mean, &dev, &lo, &hi);
        // Samples are consecutive integers: a whole window spans exactly n - 1.
        if (n > 0 && (hi - lo != n - 1 || std::abs(mean - (lo + hi) / 2) > 1e-9)) ++bad;
        // This is a separate call and may see a newer window than Stat did, so its values are
        // checked against its own count m, not against n.
        const DWORD m = calc.FirstLast(&first, &last);
        if (m > 0 && last - first != m - 1) ++bad;
      }
    });
  for (int i = 0; i < kAdds; ++i) calc.Add(i);
  // The readers loop until this flag is set, so it must come before the joins or they would wait
  // forever.
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(0, bad.load());
}

// The performance counter under the test's control (10 MHz ticks, one tick is 100 ns).
class MeasureClock : public ::testing::Test {
 protected:
  void SetUp() override { CorvaneTestSetPerformanceCounter(&MeasureClock::Read, this); }
  // The hook holds a pointer to the fixture object, which is destroyed after each test, so it must
  // be cleared here.
  void TearDown() override { CorvaneTestSetPerformanceCounter(nullptr, nullptr); }
  static LONGLONG Read(void* self) { return static_cast<MeasureClock*>(self)->counter.load(); }
  std::atomic<LONGLONG> counter{5000000};
};

TEST_F(MeasureClock, AverageTimeAddsTheIntervalsBetweenCalls) {
  VxAverageTime probe;  // window of 30
  EXPECT_EQ(30, probe.SizeGet());
  counter += 400000;
  EXPECT_EQ(400000, probe.OnTime());  // the mark starts at the clock's 0
  counter += 400000;
  // The return value is the whole interval of 400000, while the stored sample is that divided by
  // 2.
  EXPECT_EQ(400000, probe.OnTime(2));  // adds 200000
  counter += 100000;
  EXPECT_EQ(100000, probe.Lap());  // no sample, but a new mark
  counter += 300000;
  EXPECT_EQ(300000, probe.OnTime(0));  // divisor 0 counts as 1
  double mean, lo, hi;
  // The samples are 400000, 200000 and 300000, with a mean of 900000 / 3; the 100000 measured by
  // Lap is not among them.
  EXPECT_EQ(3, probe.Stat(&mean, nullptr, &lo, &hi));
  EXPECT_DOUBLE_EQ(300000, mean);
  EXPECT_EQ(200000, lo);
  EXPECT_EQ(400000, hi);
}

TEST_F(MeasureClock, AverageTimeCreateGivesOneReference) {
  EXPECT_EQ(E_POINTER, VxAverageTimeCreate(nullptr));
  VxAverageTime* probe = nullptr;
  ASSERT_EQ(S_OK, VxAverageTimeCreate(&probe));
  ASSERT_NE(nullptr, probe);
  EXPECT_EQ(30, probe->SizeGet());
  EXPECT_EQ(2u, probe->AddRef());
  EXPECT_EQ(1u, probe->Release());
  // The last Release returns 0, after which probe must not be used.
  EXPECT_EQ(0u, probe->Release());
}

TEST_F(MeasureClock, RateOfIncrementsPerSecond) {
  VxRateCalculator rate;
  LONGLONG total = -1, time = -1;
  // The 1000 passed here is not counted, since there is no earlier point to measure from. Update
  // answers 0 at this stage, while Rate answers -1 for "no rate yet".
  EXPECT_EQ(0, rate.Update(1000, &total, &time));  // only starts the measurement
  EXPECT_EQ(0, total);
  EXPECT_EQ(-1, rate.Rate());
  counter += VX_TIME_SECOND;
  EXPECT_NEAR(500, rate.Update(500, &total, &time), 1e-3);
  EXPECT_EQ(500, total);
  EXPECT_NEAR(VX_TIME_SECOND, time, 2);
  counter += VX_TIME_SECOND;
  // 1000 in 2 s: still 500 per second over the whole window.
  EXPECT_NEAR(500, rate.Update(500, &total), 1e-3);
  EXPECT_EQ(1000, total);
  counter += VX_TIME_SECOND / 2;
  rate.Update(1000, &total);  // window: 2000 in 2.5 s
  EXPECT_NEAR(800, rate.Rate(), 1e-3);
}

TEST_F(MeasureClock, AbsoluteCounterBelowThePreviousRestartsTheMeasurement) {
  VxRateCalculator rate;
  // In this mode Update takes the source's running total instead of an increment, so going from
  // 100 to 200 in one second is a rate of 100.
  rate.ModeSet(1);
  LONGLONG total = 0, time = 0;
  rate.Update(100, &total);
  EXPECT_EQ(100, total);
  counter += VX_TIME_SECOND;
  EXPECT_NEAR(100, rate.Update(200), 1e-3);
  counter += 5 * VX_TIME_SECOND;
  // The source restarted: one sample left, no new rate, the clock back at 0.
  EXPECT_NEAR(100, rate.Update(50, &total, &time), 1e-3);
  EXPECT_EQ(50, total);
  EXPECT_LT(time, 10);
  EXPECT_EQ(-1, rate.Rate());
  counter += VX_TIME_SECOND;
  rate.Update(350);
  // Measured from the restart: (350 - 50) in one second. The five seconds before the restart do
  // not count.
  EXPECT_NEAR(300, rate.Rate(), 1e-3);
  EXPECT_NEAR(200, rate.Average(), 1e-3);  // the rates 100 and 300
}

TEST_F(MeasureClock, RateResetKeepsTheRatesButRestartsTheCounter) {
  VxRateCalculator rate;
  rate.Update(0);
  counter += VX_TIME_SECOND;
  rate.Update(40);
  rate.Reset();
  LONGLONG total = -1;
  // Update returns the average of the stored rates, which survives Reset, while Rate describes the
  // current measurement and so is back at -1.
  EXPECT_NEAR(40, rate.Update(999, &total), 1e-3);  // first increment again; old rate kept
  EXPECT_EQ(0, total);
  EXPECT_EQ(-1, rate.Rate());
}

}  // namespace
