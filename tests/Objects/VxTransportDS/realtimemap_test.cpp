// The graph-clock to audio-time map of live sources.
#include "VxRealTimeMap.h"
#include "support/Support.h"

namespace {

TEST(VxRealTimeMap, RefusesPairsGoingBackAndMapsAlongTheMeanSlope) {
  VxRealTimeMap map;
  EXPECT_EQ(1234, map.ClockToReal(1234));  // no pairs: the time itself
  EXPECT_EQ(1, map.Add(1000, 5000));
  EXPECT_EQ(-1, map.Add(900, 6000));   // clock back
  EXPECT_EQ(-1, map.Add(1100, 4000));  // real back
  EXPECT_EQ(3000 + 4000, map.ClockToReal(3000));  // few slopes: the oldest pair's offset
  // Audio running 1 % fast against the clock.
  for (int i = 1; i <= 10; ++i) map.Add(1000 + i * 100000, 5000 + i * 101000);
  EXPECT_EQ(11u, map.Count());
  EXPECT_EQ(5000 + 1010000, map.ClockToReal(1000 + 1000000));
}

TEST(VxRealTimeMap, KeepsAWindowAndSurvivesEqualClockTimes) {
  VxRealTimeMap map;
  // Equal clock times (a clock that did not move between two audio buffers) give no slope.
  for (int i = 0; i < 5; ++i) map.Add(0, i * 10);
  for (int i = 1; i <= 150; ++i) map.Add(i * 1000, i * 1000);
  EXPECT_EQ(VxRealTimeMap::kWindow, map.Count());
  EXPECT_NEAR(200000, map.ClockToReal(200000), 5);  // the slope window still holds the first pairs
  map.Clear();
  EXPECT_EQ(0u, map.Count());
  EXPECT_EQ(7, map.ClockToReal(7));
}

}  // namespace
