// The value statistics: warm-up, floor and ceiling tracking, the band counters and the timed form.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "src/utilities/value_stats.h"

namespace nvkit::testing {
namespace {

constexpr double kDrift = 2.0 / 5002;

TEST(ValueStats, FirstTwoSamplesSetEverything) {
  ValueStats stats(5000, 500);
  for (double x : {7.0, 3.0}) {
    EXPECT_DOUBLE_EQ(stats.Add(x), x);
    EXPECT_DOUBLE_EQ(stats.mean.average, x);
    EXPECT_DOUBLE_EQ(stats.floor.average, x);
    EXPECT_DOUBLE_EQ(stats.ceiling.average, x);
    EXPECT_DOUBLE_EQ(stats.mean.last_sample, x);
  }
  EXPECT_EQ(stats.mean.samples, 2u);
}

TEST(ValueStats, WarmUpMeanJumpingCeilingDriftingFloor) {
  ValueStats stats(5000, 500);
  stats.Add(10);
  stats.Add(10);
  EXPECT_NEAR(stats.Add(20), 10 + 20.0 / 3, 1e-12);
  EXPECT_DOUBLE_EQ(stats.ceiling.average, 20);
  EXPECT_NEAR(stats.floor.average, 10 + kDrift * 10, 1e-12);
  // A lower sample replaces the floor at once and pulls the ceiling down by the drift only.
  stats.Add(4);
  EXPECT_DOUBLE_EQ(stats.floor.average, 4);
  EXPECT_NEAR(stats.ceiling.average, 20 - kDrift * 16, 1e-12);
}

TEST(ValueStats, SampleEqualToTheFloorRises) {
  ValueStats stats(5000, 500);
  stats.Add(10);
  stats.Add(20);
  ASSERT_DOUBLE_EQ(stats.floor.average, 20);
  stats.Add(5);
  ASSERT_DOUBLE_EQ(stats.floor.average, 5);
  stats.Add(5);  // equal: the rising weight (the drift), not the falling one (1)
  EXPECT_DOUBLE_EQ(stats.floor.average, 5);
  stats.Add(30);
  EXPECT_NEAR(stats.floor.average, 5 + kDrift * 25, 1e-12);
}

TEST(ValueStats, BandCounters) {
  struct Case {
    const char* what;
    double factor;
    int flags;
    double outlier;
    uint64_t above;
    uint64_t below;
  };
  const Case cases[] = {
      {"high outlier", 2, kBandBoth, 1000, 1, 0},
      {"low outlier", 2, kBandBoth, 0.001, 0, 1},
      {"inside the band", 2, kBandBoth, 15, 0, 0},
      {"mean band only", 2, kBandAroundMean, 1000, 1, 0},
      {"flags 0", 2, kBandNone, 1000, 0, 0},
      {"band factor 0", 0, kBandBoth, 1000, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ValueStats stats(5000, 500);
    for (int i = 0; i < 10; ++i) stats.Add(i % 2 ? 1e6 : 1e-6, c.factor, c.flags);  // never counted
    EXPECT_EQ(stats.above_count + stats.below_count, 0u);
    ValueStats steady(5000, 500);
    for (int i = 0; i < 20; ++i) steady.Add(10, c.factor, c.flags);
    steady.Add(c.outlier, c.factor, c.flags);
    EXPECT_EQ(steady.above_count, c.above);
    EXPECT_EQ(steady.below_count, c.below);
  }
}

TEST(ValueStats, ShortWindowZeroFollowsTheLastSample) {
  ValueStats stats(5000, 0);
  EXPECT_DOUBLE_EQ(stats.variance.base_factor, 2.0 / 501);
  for (double x : {3.0, 9.0, 1.0, 42.0}) EXPECT_DOUBLE_EQ(stats.Add(x), x);
}

TEST(ValueStats, SnapshotAndText) {
  ValueStats stats(5000, 500);
  stats.Add(10);
  stats.Add(10);
  const auto figures = stats.Snapshot();
  EXPECT_EQ(figures.count, 2u);
  EXPECT_DOUBLE_EQ(figures.deviation, 0);
  EXPECT_EQ(stats.Text(10), "val:1.000 avg:1.000(2) min:1.000(0) max:1.000(0) dev:0.000");
}

TEST(TimedValueStats, SecondTickRestarts) {
  ManualSyncGenerator clock(1000000000);  // 100 s after the origin
  TimedValueStats stats(5000, 500, clock);
  EXPECT_DOUBLE_EQ(stats.Tick(), 100000);  // from the origin
  clock.Advance(200000);                    // 20 ms
  double mean = 0;
  EXPECT_DOUBLE_EQ(stats.Tick(2, &mean), 20);
  // The first interval is gone: the statistics hold the new one twice.
  EXPECT_DOUBLE_EQ(mean, 20);
  EXPECT_EQ(stats.mean.samples, 2u);
  EXPECT_DOUBLE_EQ(stats.ceiling.average, 20);
  clock.Advance(400000);
  EXPECT_DOUBLE_EQ(stats.Tick(), 40);
  EXPECT_EQ(stats.mean.samples, 3u);
  EXPECT_NEAR(stats.mean.average, 20 + 20.0 * 2 / 3, 1e-9);
}

TEST(ValueStats, ConcurrentAddersLoseNoSample) {
  constexpr int kThreads = 8;
  constexpr int kSamples = 100000;
  ValueStats stats(5000, 500);
  std::vector<std::thread> threads;
  // With band factor 0.5 around the mean the band is empty: every sample after the tenth counts
  // once, above or below.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&stats, t] {
      for (int i = 0; i < kSamples; ++i) stats.Add(1.0 + (i + t) % 7, 0.5, kBandAroundMean);
    });
  for (auto& thread : threads) thread.join();
  const uint64_t total = uint64_t{kThreads} * kSamples;
  EXPECT_EQ(stats.mean.samples, total);
  EXPECT_EQ(stats.floor.samples, total);
  EXPECT_EQ(stats.ceiling.samples, total);
  EXPECT_EQ(stats.variance.samples, total);
  // Adders racing through the first ten samples may count one of them; none is lost after that.
  const uint64_t counted = stats.above_count + stats.below_count;
  EXPECT_GE(counted, total - 10);
  EXPECT_LE(counted, total);
}

}  // namespace
}  // namespace nvkit::testing
