#include "StatsTest.h"

namespace {

using namespace corvane::test::stats;
using corvane::test::LogCapture;

class StatsTime : public StatsTest {};

TEST_F(StatsTime, RegularArrivalsFromTheFourthFrame) {
  LONGLONG next = 0;
  FeedRun(3, next);
  EXPECT_FALSE(Has(u"fps_avg"));  // two intervals so far, the newest not in the window
  EXPECT_EQ(2, stats->CurIndexGet());
  FeedRun(1, next);
  EXPECT_NEAR(25.0, Dbl(u"fps_avg"), 1e-3);
  EXPECT_NEAR(0.0, Dbl(u"jitter"), 1e-3);
  EXPECT_NEAR(40.0, Dbl(u"max_time"), 1e-3);
  EXPECT_NEAR(40.0, Dbl(u"min_time"), 1e-3);
  FeedRun(20, next);
  EXPECT_NEAR(25.0, Dbl(u"fps_avg"), 1e-3);
  for (LPCWSTR key : {u"time_over_200", u"time_over_166", u"time_over_133", u"time_less_50"})
    EXPECT_EQ(0, Int(key, 0)) << corvane::win::ToUtf8(key);
  EXPECT_NEAR(25.0, Dbl(u"fps_desired"), 1e-9);
  EXPECT_NEAR(0.0, Dbl(u"avg_sync_offset"), 1e-3);
  EXPECT_NEAR(0.0, Dbl(u"stddev_sync_offset"), 1e-3);
}

TEST_F(StatsTime, LateAndEarlyIntervalsAgainstTheNominalDuration) {
  struct Case {
    LONGLONG interval;
    INT over200, over166, over133, less50;
  };
  const Case cases[] = {
      {800000, 1, 1, 1, 0},  // 80 ms
      {666664, 0, 1, 1, 0},  // 1.66666 x 40 ms, rounded
      {666663, 0, 0, 1, 0},
      {550000, 0, 0, 1, 0},  // 55 ms
      {533320, 0, 0, 1, 0},  // 1.3333 x 40 ms
      {533319, 0, 0, 0, 0},
      {200000, 0, 0, 0, 1},  // 20 ms
      {200001, 0, 0, 0, 0},
      {400000, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interval);
    stats->Stat_Update(node);
    LONGLONG next = 0;
    FeedRun(3, next);
    ASSERT_EQ(S_OK, Feed(Frame(next), c.interval));
    EXPECT_EQ(c.over200, Int(u"time_over_200"));
    EXPECT_EQ(c.over166, Int(u"time_over_166"));
    EXPECT_EQ(c.over133, Int(u"time_over_133"));
    EXPECT_EQ(c.less50, Int(u"time_less_50"));
  }
}

TEST_F(StatsTime, JitterExtremesAndSyncOffsets) {
  // Intervals 30, 50, 30, 50 ms; the frames' own times run at 40 ms.
  LONGLONG next = 0;
  FeedRun(1, next);
  const LONGLONG intervals[] = {300000, 500000, 300000, 500000, 400000};
  for (LONGLONG interval : intervals) {
    ASSERT_EQ(S_OK, Feed(Frame(next), interval));
    next += kFrame;
  }
  // The window holds the four intervals before the newest.
  EXPECT_NEAR(25.0, Dbl(u"fps_avg"), 1e-3);
  EXPECT_NEAR(50.0, Dbl(u"max_time"), 1e-3);
  EXPECT_NEAR(30.0, Dbl(u"min_time"), 1e-3);
  EXPECT_NEAR(11.547, Dbl(u"jitter"), 1e-3);  // sample standard deviation of 30, 50, 30, 50
  // Sync offsets (frame start minus video-time clock): 10, -0, 10, 0 ms.
  EXPECT_NEAR(10.0, Dbl(u"max_time_offset"), 1e-3);
  EXPECT_NEAR(0.0, Dbl(u"min_time_offset"), 1e-3);
  EXPECT_NEAR(5.0, Dbl(u"avg_sync_offset"), 1e-3);
}

TEST_F(StatsTime, DesiredRateFollowsTheTimeStampsNotTheArrivals) {
  const LONGLONG arrivals[] = {100000, 900000, 50000, 400000, 1200000, 10000, 300000};
  LONGLONG next = 0;
  for (LONGLONG a : arrivals) {
    ASSERT_EQ(S_OK, Feed(Frame(next), a));
    next += kFrame;
  }
  EXPECT_NEAR(25.0, Dbl(u"fps_desired"), 1e-9);
  EXPECT_LT(std::abs(Dbl(u"fps_avg") - 25.0), 25.0);
}

TEST_F(StatsTime, WindowWrapsAfter256Frames) {
  // 150 intervals of 20 ms, then 150 of 40 ms: after the wrap the window holds only 40 ms ones.
  LONGLONG next = 0;
  FeedRun(1, next);
  for (int i = 0; i < 150; ++i, next += kFrame) ASSERT_EQ(S_OK, Feed(Frame(next), 200000));
  EXPECT_NEAR(50.0, Dbl(u"fps_avg"), 1e-3);
  EXPECT_EQ(150, stats->CurIndexGet());
  for (int i = 0; i < 106; ++i, next += kFrame) ASSERT_EQ(S_OK, Feed(Frame(next), kFrame));
  EXPECT_EQ(128, stats->CurIndexGet());  // 256 reached: the newer half moved to the front
  EXPECT_NEAR(20.0, Dbl(u"min_time"), 1e-3);
  for (int i = 0; i < 22; ++i, next += kFrame) ASSERT_EQ(S_OK, Feed(Frame(next), kFrame));
  EXPECT_EQ(150, stats->CurIndexGet());
  // The last 128 intervals before the newest: 127 of 40 ms and one of 20 ms.
  EXPECT_NEAR(20.0, Dbl(u"min_time"), 1e-3);
  ASSERT_EQ(S_OK, Feed(Frame(next), kFrame));
  next += kFrame;
  EXPECT_NEAR(40.0, Dbl(u"min_time"), 1e-3);
  EXPECT_NEAR(25.0, Dbl(u"fps_avg"), 1e-3);
  EXPECT_EQ(static_cast<size_t>(VxStat::kMaxFrames), stats->HistorySize());
}

TEST_F(StatsTime, TraceLineNamesTheObjectAndTimes) {
  LogCapture log;
  LONGLONG next = 0;
  FeedRun(2, next);
  const auto lines = log.Matching(u"[CCoVxFile:stat_ex] V:");
  ASSERT_EQ(1u, lines.size());  // the first frame after a reset only records its arrival
  EXPECT_NE(std::u16string::npos, lines[0].find(u" T:0.040 FrameTime:0.0")) << corvane::win::ToUtf8(lines[0]);
  // The packer passes no name.
  ASSERT_EQ(S_OK, stats->Stat_OnFrame(Frame(next), node, nullptr));
  EXPECT_EQ(1u, log.Matching(u"[:stat_ex] V:").size());
}

TEST_F(StatsTime, ResetStartsTheIntervalsAgain) {
  LONGLONG next = 0;
  FeedRun(10, next);
  ASSERT_EQ(9, stats->CurIndexGet());
  stats->Stat_Update(node);
  EXPECT_EQ(0, stats->CurIndexGet());
  EXPECT_EQ(0u, stats->HistorySize());
  // A long pause across the reset is not an interval.
  ASSERT_EQ(S_OK, Feed(Frame(next), 50 * kFrame));
  ASSERT_EQ(S_OK, Feed(Frame(next + kFrame)));
  EXPECT_EQ(1, stats->CurIndexGet());
  EXPECT_EQ(0, Int(u"time_over_200"));
}

}  // namespace
