// Frame-level times against unit times: durations, continuing times, segments opened and kept, the
// break flag on a segment's first unit, units without a start, time bases, and timecodes.
#include <gtest/gtest.h>

#include "nvkit/runtime/Time.h"
#include "src/handlers/qv_bridge.win/qv_frame_times.h"

namespace nvkit::testing {
namespace {

VX_TIME QvTime(LONGLONG start, LONGLONG end, LONG flags = 0, LONG tcFlags = -1) {
  VX_TIME time{};
  time.rtStartTime = start;
  time.rtEndTime = end;
  time.tcFrame = {10, 20, 30, 12, static_cast<eVxTimecodeFlags>(tcFlags), 77};
  time.eFFlags = static_cast<eVxFrameFlags>(flags);
  return time;
}

TEST(QvFrameTimes, StartsAndDurations) {
  const NvTime plain = TimeFromQv(QvTime(400000, 800000), nullptr, nullptr, false);
  EXPECT_EQ(plain.ts, 400000);
  EXPECT_FALSE(plain.base);
  EXPECT_EQ(plain.dur, 400000);
  // An end at (or before) the start gives no duration, and back an end one tick after the start.
  for (const LONGLONG end : {400000LL, 100LL}) {
    const NvTime none = TimeFromQv(QvTime(400000, end), nullptr, nullptr, false);
    EXPECT_FALSE(none.dur);
    const VX_TIME back = TimeToQv(none);
    EXPECT_EQ(back.rtStartTime, 400000);
    EXPECT_EQ(back.rtEndTime, 400001);
  }
}

TEST(QvFrameTimes, ContinuingTimesFollowTheTemplate) {
  struct Case {
    NvTime templ;
    int64_t start;
  };
  NvTime withDuration;
  withDuration.ts = 1000000;
  withDuration.dur = 400000;
  NvTime ticks;  // 25 fps: frame 10 lasting one frame ends at 0.44 s
  ticks.ts = 10;
  ticks.base = nvutils::Rational{1, 25};
  ticks.dur = 1;
  NvTime noDuration;
  noDuration.ts = 1000000;
  for (const Case& c : {Case{withDuration, 1400000}, {ticks, 4400000}, {noDuration, 1010000}}) {
    // The frame's own start is 40 ms late: the unit still starts at the template's end.
    const NvTime times = TimeFromQv(QvTime(c.start + 400000, c.start + 800000), &c.templ, nullptr, true);
    EXPECT_EQ(times.ts, c.start);
    EXPECT_EQ(times.dur, 400000);
  }
  // Without continue, or with a template without a start, the frame's own start stays.
  EXPECT_EQ(TimeFromQv(QvTime(5, 6), &withDuration, nullptr, false).ts, 5);
  const NvTime startless;
  EXPECT_EQ(TimeFromQv(QvTime(5, 6), &startless, nullptr, true).ts, 5);
}

TEST(QvFrameTimes, Segments) {
  NvTime templ;
  templ.ts = 0;
  templ.dur = 400000;
  templ.seg = {0, std::nullopt, 4242};

  // A break without continue opens a new segment at the unit's start with a new id.
  const uint64_t before = NextUid();
  const NvTime opened = TimeFromQv(QvTime(400000, 800000, eQvF_Break), &templ, nullptr, false);
  EXPECT_GT(opened.seg.uid, before);
  EXPECT_EQ(opened.seg.start, 400000);
  // Without a template a segment is opened too; with continue, or without a break, the template's stays.
  EXPECT_NE(TimeFromQv(QvTime(0, 1), nullptr, nullptr, false).seg.uid, 0u);
  EXPECT_EQ(TimeFromQv(QvTime(400000, 800000, eQvF_Break), &templ, nullptr, true).seg.uid, 4242u);
  EXPECT_EQ(TimeFromQv(QvTime(400000, 800000), &templ, nullptr, false).seg.uid, 4242u);
  // A given segment wins.
  const NvTime::Segment given{7, std::nullopt, 99};
  EXPECT_EQ(TimeFromQv(QvTime(400000, 800000, eQvF_Break), &templ, &given, false).seg.uid, 99u);

  // Back: the break flag on the unit holding its segment's start only.
  NvTime first = opened;
  EXPECT_EQ(TimeToQv(first).eFFlags, eQvF_Break);
  NvTime second = first;
  second.ts = 800000;
  EXPECT_EQ(TimeToQv(second).eFFlags, 0);
  // No start: times 0 and no break, even for a segment starting at 0.
  NvTime startless;
  startless.seg.start = 0;
  const VX_TIME none = TimeToQv(startless);
  EXPECT_EQ(none.rtStartTime, 0);
  EXPECT_EQ(none.rtEndTime, 0);
  EXPECT_EQ(none.eFFlags, 0);
}

TEST(QvFrameTimes, Timecodes) {
  struct Case {
    LONG tcFlags;
    bool present;
    bool dropFrame;
  };
  for (const Case& c : {Case{-1, false, false}, {0, true, false}, {eVxTCF_DropFrame | eVxTCF_Rate_30, true, true},
                        {eVxTCF_Rate_25, true, false}}) {
    const NvTime times = TimeFromQv(QvTime(0, 400000, 0, c.tcFlags), nullptr, nullptr, false);
    ASSERT_EQ(times.timecode.size(), c.present ? 1u : 0u) << c.tcFlags;
    if (!c.present) continue;
    const Timecode& tc = times.timecode.front();
    EXPECT_EQ(tc.hours, 10);
    EXPECT_EQ(tc.minutes, 20);
    EXPECT_EQ(tc.seconds, 30);
    EXPECT_EQ(tc.frames, 12);
    EXPECT_EQ(tc.drop_frame, c.dropFrame);
    // Back: the first timecode, drop frame as flag 1; the extra counter is not carried.
    const VX_TIME back = TimeToQv(times);
    EXPECT_EQ(back.tcFrame.nHours, 10);
    EXPECT_EQ(back.tcFrame.nFrames, 12);
    EXPECT_EQ(back.tcFrame.eTCFlags, c.dropFrame ? 1 : 0);
    EXPECT_EQ(back.tcFrame.nExtraCounter, 0);
  }
  const VX_TIME noTimecode = TimeToQv(NvTime{});
  EXPECT_EQ(noTimecode.tcFrame.nHours, 0);
  EXPECT_EQ(noTimecode.tcFrame.eTCFlags, 0);
}

}  // namespace
}  // namespace nvkit::testing
