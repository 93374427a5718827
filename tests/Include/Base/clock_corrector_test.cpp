#include <gtest/gtest.h>

#include "Base/VxLog.h"
#include "Base/VxTimeCorrector.h"
#include "LogCapture.h"
#include "support/FrameTime.h"
#include "support/Support.h"

namespace {

constexpr LONGLONG S = VX_TIME_SECOND;

VX_TIME Time(LONGLONG start, LONGLONG end, LONG flags = 0) { return corvane::test::FrameTime(start, end, flags); }

// One stream through one corrector: each row is a frame and what comes out.
TEST(TimeCorrector, OffsetFollowsFirstFrameBreakLastAndJumps) {
  VX_VID_PROPS props{};
  props.dblRate = 25;
  struct Step {
    const char* name;
    bool useProps;
    bool nullIn;
    LONGLONG start, end;
    LONG flags;
    LONGLONG outStart, outEnd;
    LONG kind;  // -1: not written
  } steps[] = {
      {"first frame continues at the reset time", true, false, 100 * S, 100 * S + 400000, 0, 5 * S, 5 * S + 400000, 1},
      {"normal frame keeps the offset", true, false, 100 * S + 400000, 100 * S + 800000, 0, 5 * S + 400000,
       5 * S + 800000, -1},
      {"a small step within the threshold is kept", true, false, 100 * S + 900000, 100 * S + 1300000, 0,
       5 * S + 900000, 5 * S + 1300000, -1},
      {"20 s jump re-anchors at last", true, false, 120 * S, 120 * S + 400000, 0, 5 * S + 1300000, 5 * S + 1700000,
       4},
      {"break", true, false, 7 * S, 7 * S + 400000, eQvF_Break, 5 * S + 1700000, 5 * S + 2100000, 2},
      {"last frame", true, false, 9 * S, 9 * S + 400000, eQvF_Last, 5 * S + 2100000, 5 * S + 2500000, 3},
      {"0.1 ms long: default duration", true, false, 9 * S + 400000, 9 * S + 401000, 0, 5 * S + 2500000,
       5 * S + 2900000, -1},
      {"over 10 s long: default duration", true, false, 9 * S + 800000, 30 * S, 0, 5 * S + 2900000, 5 * S + 3300000,
       -1},
      {"null input advances by the default", true, true, 0, 0, 0, 5 * S + 3300000, 5 * S + 3700000, -1},
      {"all-zero input is no input", true, false, 0, 0, 0, 5 * S + 3700000, 5 * S + 4100000, -1},
      {"a pause carries the break bit", true, false, 50 * S, 50 * S + 400000, eQvF_Pause, 5 * S + 4100000,
       5 * S + 4500000, 2},
  };
  VxTimeCorrector corrector;
  corrector.ResetTime(5 * S);
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    const VX_TIME in = Time(s.start, s.end, s.flags);
    LONGLONG end = -1;
    LONG kind = -1;
    EXPECT_EQ(s.outStart, corrector.CalcTime(s.useProps ? &props : nullptr, s.nullIn ? nullptr : &in, &end, S, &kind));
    EXPECT_EQ(s.outEnd, end);
    EXPECT_EQ(s.kind, kind);
  }
}

TEST(TimeCorrector, DefaultDurationFromPropsStepOrSixtiethOfASecond) {
  {  // no props, no history: 1/60 s
    VxTimeCorrector c;
    c.ResetTime(0);
    LONGLONG end = 0;
    const VX_TIME in = Time(S, S);  // no length
    EXPECT_EQ(0, c.CalcTime(nullptr, &in, &end, 0));
    EXPECT_EQ(166667, end);
  }
  {  // no props: the step between frame starts when it looks like a frame (1 ms .. 150 ms)
    VxTimeCorrector c;
    c.ResetTime(0);
    VX_TIME in = Time(S, S + 200000);
    LONGLONG end = 0;
    c.CalcTime(nullptr, &in, &end, 0);
    EXPECT_EQ(200000, end);
    in = Time(S + 200000, S + 200000);  // no length: the 20 ms step
    EXPECT_EQ(200000, c.CalcTime(nullptr, &in, &end, 0));
    EXPECT_EQ(400000, end);
    in = Time(S + 2 * S, S + 2 * S);  // a 1.8 s step is no frame: 1/60 s
    EXPECT_EQ(S + 2 * S - S, c.CalcTime(nullptr, &in, &end, 0));  // threshold 0: no jump check
    EXPECT_EQ(2 * S + 166667, end);
  }
  {  // props with a rate
    VxTimeCorrector c;
    VX_VID_PROPS props{};
    props.dblRate = 29.97;
    LONGLONG end = 0;
    EXPECT_EQ(0, c.CalcTime(&props, nullptr, &end, 0));
    EXPECT_EQ(333667, end);
    EXPECT_EQ(333667, c.CalcTime(&props, nullptr, &end, 0));
    EXPECT_EQ(667333, end);  // the fraction is kept in the double last time
  }
}

TEST(TimeCorrector, CalcTimeExFlags) {
  struct Case {
    const char* name;
    bool firstFrame;
    LONG flags;
    LONGLONG start;  // relative to the expected start
    LONG outFlags, kind;
  } cases[] = {
      {"first frame: break, duplicate and pause bits cleared", true, eQvF_Dup, 0, eQvF_Break, 1},
      {"first frame with the last flag", true, eQvF_Last, 0, eQvF_Break | eQvF_Last, 1},
      {"normal", false, 0, 0, 0, 0},
      {"normal added frame", false, eQvF_AddedFrame, 0, eQvF_AddedFrame, 0},
      {"normal skipped frame", false, eQvF_SkippedFrame, 0, eQvF_SkippedFrame, 0},
      {"buffer position survives", false, eQvF_BufferPos_Min | eQvF_Live, 0, eQvF_BufferPos_Min | eQvF_Live, 0},
      {"break becomes a skip", false, eQvF_Break, 0, eQvF_SkippedFrame, 2},
      {"duplicate: break bit re-anchors", false, eQvF_Dup, 0, 0x10 | eQvF_SkippedFrame, 2},
      {"pause keeps its bits", false, eQvF_Pause, 0, eQvF_Pause | eQvF_SkippedFrame, 2},
      {"last frame", false, eQvF_Last, 0, eQvF_Last, 3},
      {"jump", false, 0, 30 * S, eQvF_SkippedFrame, 4},
      {"added frame on a jump stays added", false, eQvF_AddedFrame, 30 * S, eQvF_AddedFrame, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VxTimeCorrector corrector;
    corrector.ResetTime(2 * S);
    VX_VID_PROPS props{};
    props.dblRate = 25;
    VX_TIME out{};
    if (!c.firstFrame) {
      const VX_TIME first = Time(10 * S, 10 * S + 400000);
      corrector.CalcTimeEx(&out, &props, &first, S);
    }
    const LONGLONG start = (c.firstFrame ? 10 * S : 10 * S + 400000) + c.start;
    VX_TIME in = Time(start, start + 400000, c.flags);
    in.tcFrame.nFrames = 17;
    LONG kind = -1;
    EXPECT_EQ(&out, corrector.CalcTimeEx(&out, &props, &in, S, &kind));
    EXPECT_EQ(c.outFlags, out.eFFlags);
    EXPECT_EQ(c.kind, kind);
    EXPECT_EQ(c.firstFrame ? 2 * S : 2 * S + 400000, out.rtStartTime);  // always continuous
    EXPECT_EQ(out.rtStartTime + 400000, out.rtEndTime);
    EXPECT_EQ(17, out.tcFrame.nFrames);
  }
}

TEST(TimeCorrector, WildInputTimesDoNotBreakTheLine) {
  VxTimeCorrector corrector;
  corrector.ResetTime(0);
  VX_TIME in = Time(VX_TIME_NONE, VX_TIME_NONE + 400000);
  LONGLONG end = 0;
  // At the ends of the range the offset is as exact as a double is there.
  EXPECT_NEAR(0, corrector.CalcTime(nullptr, &in, &end, S), 2048);
  EXPECT_NEAR(400000, end, 2048);
  in = Time(VX_TIME_INFINITE - 10, VX_TIME_INFINITE);
  LONG kind = 0;
  EXPECT_NEAR(400000, corrector.CalcTime(nullptr, &in, &end, S, &kind), 4096);
  EXPECT_EQ(4, kind);
  EXPECT_NEAR(400000 + 166667, end, 4096);
}

TEST(TimeCorrector, TraceLines) {
  corvane::test::LogCapture capture;
  VxTimeCorrector corrector;
  const std::u16string self =
      corvane::win::Format(u"%08X", static_cast<DWORD>(reinterpret_cast<uintptr_t>(&corrector)));
  corrector.ResetTime(5 * S);
  VX_TIME in = Time(100 * S, 100 * S + 400000);
  LONGLONG end = 0;
  corrector.CalcTime(nullptr, &in, &end, S);
  in = Time(100 * S + 400000, 100 * S + 800000);
  corrector.CalcTime(nullptr, &in, &end, S);
  in = Time(130 * S, 130 * S + 400000);
  corrector.CalcTime(nullptr, &in, &end, S);
  in = Time(7 * S, 7 * S + 400000, eQvF_Break);
  corrector.CalcTime(nullptr, &in, &end, S);

  const std::u16string pre = u"VxTimeCorrector(" + self + u")::";
  const std::vector<std::u16string> expected = {
      pre + u"ResetTime( Last:0.000->5.000 Offset:-->NULL )\n",
      pre + u"CalcTime( In:100.000..100.040 Last:5.000 Break:0 Offset:-95.000 Out:5.000) UPDATE OFFSET [TIME]\n",
      pre + u"CalcTime(NORMAL In:100.040..100.080 Last:5.040 Break:0 Offset:-95.000 Out:5.040) [TIME]\n",
      pre + u"CalcTime(In:130.000..130.040 Break:0 Last:5.080) TOO BIG DIFF - RESET [TIME]\n",
      pre + u"CalcTime( In:130.000..130.040 Last:5.080 Break:0 Offset:-124.920 Out:5.080) UPDATE OFFSET [TIME]\n",
      pre + u"CalcTime(BREAK In:7.000..7.040 Last:5.120 Break:1 Offset:-1.880 Out:5.120) UPDATE OFFSET [TIME]\n",
  };
  const auto lines = capture.Lines();
  ASSERT_EQ(expected.size(), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_THAT(lines[i].text, corvane::test::U16Eq(expected[i]));
    EXPECT_EQ(eVxLL_Trace, lines[i].level);
    EXPECT_EQ("Include\\Base\\VxHelpers", lines[i].source);
    EXPECT_EQ(i == 0 ? "VxTimeCorrector::ResetTime" : "VxTimeCorrector::CalcTime", lines[i].function);
  }
}

}  // namespace
