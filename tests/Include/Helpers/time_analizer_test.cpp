/*
 * Feeds VxTimeAnalizer frames of 40 ms on a clock set by hand and compares its summaries, where
 * StatText takes 0 for wall time, 1 for media time and 2 for frame counts. A break frame closes
 * the open segment and starts the next.
 */
#include <gtest/gtest.h>

#include <string>

#include "Helpers/VxTimeAnalizer.h"

namespace {

std::string Narrow(const CComBSTR& text) {
  std::string out;
  for (const WCHAR* p = text; p && *p; ++p) out += static_cast<char>(*p);
  return out;
}

TEST(TimeAnalizerTest, SegmentsBetweenBreaks) {
  VxTimeAnalizer a;
  EXPECT_EQ(Narrow(a.StatText(2)), "cur:0");
  LONGLONG wall = 1000000000;
  a.ClockGet().FixedTimeSet(wall);
  LONGLONG media = 0;
  auto frame = [&](bool isBreak) {
    VX_TIME t{};
    t.rtStartTime = media;
    t.rtEndTime = media + 400000;
    t.eFFlags = isBreak ? eQvF_Break : static_cast<eVxFrameFlags>(0);
    media += 400000;
    a.OnTime(&t);
  };
  // Frames before the first break never form a segment.
  for (int i = 0; i < 5; ++i) frame(false);
  EXPECT_EQ(Narrow(a.StatText(2)), "cur:5");
  for (int seg = 0; seg < 3; ++seg) {
    frame(true);
    for (int i = 0; i < 49 && seg < 2; ++i) frame(false);
    wall += 20000000;  // 2 s between breaks
    a.ClockGet().FixedTimeSet(wall);
  }
  // Two segments of 1 + 49 frames and the third break alone make 101; the five leading frames are
  // left out. Media time is 101 x 40 ms = 4.040 s.
  EXPECT_EQ(Narrow(a.StatText(2)), "2 seg (avg:50.000 min:50 max:50 last:50) total:101 cur:1");
  EXPECT_EQ(Narrow(a.StatText(1)), "2 seg (avg:2.000 min:2.000 max:2.000 last:2.000) total:4.040 cur:0.040");
  EXPECT_EQ(Narrow(a.StatText(0)), "2 seg (avg:2.000 min:2.000 max:2.000 last:2.000) total:6.000 cur:2.000");

  // No frame closes the open segment and parks the clock.
  a.OnTime(nullptr);
  // (50 + 50 + 1) / 3 = 33.667.
  EXPECT_EQ(Narrow(a.StatText(2)), "3 seg (avg:33.667 min:1 max:50 last:1) total:101 cur:0");
  EXPECT_FALSE(a.SegmentClose(false));
  a.Init();
  EXPECT_EQ(Narrow(a.StatText(0)), "cur:0.000");
}

}  // namespace
