// The frame-rate planner: which input (whole, one field, or a merge half) fills each output slot for
// common rate pairs, the output grid staying gap-free; same-rate pass-through; breaks re-anchoring
// the time line; the cap on repetitions; speed; and the slot record itself.
#include <cmath>
#include <string>
#include <vector>

#include "Base/VxClock.h"
#include "LogCapture.h"
#include "Video/VxConverterRC.h"
#include "support/FrameTime.h"
#include "support/Support.h"

namespace {

VX_VID_PROPS Props(double rate, eVxInterlace interlace) {
  VX_VID_PROPS p{};
  p.eVideoFormat = eVxVF_Custom;
  p.fccType = eQvCC_UYVY;
  p.nWidth = 1920;
  p.nHeight = 1080;
  p.eInterlace = interlace;
  p.dblRate = rate;
  return p;
}

VX_TIME Time(LONGLONG start, LONGLONG end, LONG flags = 0) { return corvane::test::FrameTime(start, end, flags); }

// Feeds frames of one input format at its nominal duration and collects the slots the way the frame
// transport takes them: everything queued, except a lone merge half that waits for its partner.
struct Stream {
  VxConverterRC engine;
  VX_VID_PROPS in, out;
  INT merge = 0;
  double speed = 1.0;
  LONGLONG start = 0;
  LONGLONG next = 0;
  VX_FRC_FIELDS queue;
  std::vector<VX_FRC_FIELD> taken;
  std::vector<INT> results;

  Stream(VX_VID_PROPS i, VX_VID_PROPS o, LONGLONG first = 0) : in(i), out(o), start(first), next(first) {}

  // One frame; returns the field indices of the slots taken for it, as "2 2", "-2 -2" or "".
  std::string Feed(LONGLONG length = 0, LONG flags = 0) {
    const double d = static_cast<double>(VX_TIME_SECOND) / in.dblRate;
    if (!length) {
      const LONGLONG index = VxRound(static_cast<double>(next - start) / d);
      length = VxRound((index + 1) * d) - VxRound(index * d);
    }
    const VX_TIME t = Time(next, next + length, flags);
    next += length;
    results.push_back(engine.CalcFrame_RC_Deq(&t, &in, &out, queue, merge, speed));
    std::string fields;
    const bool waitingHalf = queue.size() == 1 && queue.front().nField < 0;
    if (waitingHalf) return fields;
    for (VX_FRC_FIELD& f : queue) {
      if (!fields.empty()) fields += ' ';
      fields += std::to_string(f.nField);
      taken.push_back(f);
    }
    queue.clear();
    return fields;
  }
  std::string FeedMany(int frames) {
    std::string all;
    for (int i = 0; i < frames; ++i) all += (i ? "|" : "") + Feed();
    return all;
  }
};

constexpr double k2997 = 30000.0 / 1001, k5994 = 60000.0 / 1001;
constexpr eVxInterlace kP = eVxI_Progressive, kI = eVxI_Field1First;

// The output slots taken, a merge pair counted once, follow each other without gap or overlap.
void ExpectGapFree(const std::vector<VX_FRC_FIELD>& taken, const char* name) {
  LONGLONG end = INT64_MIN;
  bool firstHalf = false;  // the slot before opened a merge pair
  for (size_t i = 0; i < taken.size(); ++i) {
    const VX_TIME& t = taken[i].tOut;
    if (firstHalf && taken[i].nField < 0 && t.rtStartTime == taken[i - 1].tOut.rtStartTime) {
      firstHalf = false;  // the second half of the pair
      continue;
    }
    firstHalf = taken[i].nField < 0;
    if (end != INT64_MIN) {
      EXPECT_EQ(end, t.rtStartTime) << name << " slot " << i;
    }
    end = t.rtEndTime;
  }
}

// Field index of each slot, frame by frame ("|" between frames): 2 whole frame, 0 and 1 a field,
// -2 a merge half (a lone one waits for its partner and is taken with it).
TEST(FrameRate, SlotsOfCommonRatePairs) {
  struct Row {
    const char* name;
    double inRate;
    eVxInterlace inI;
    double outRate;
    eVxInterlace outI;
    INT merge;
    double speed;
    const char* slots;
  };
  const Row rows[] = {
      {"25p to 25p", 25, kP, 25, kP, 1, 1.0, "2|2|2|2|2|2|2|2|2|2|2|2"},
      {"25p to 50p", 25, kP, 50, kP, 1, 1.0, "2 2|2 2|2 2|2 2|2 2|2 2|2 2|2 2|2 2|2 2|2 2|2 2"},
      {"25p to 50i (same frame rate)", 25, kP, 25, kI, 1, 1.0, "2|2|2|2|2|2|2|2|2|2|2|2"},
      {"50i to 25p (same frame rate)", 25, kI, 25, kP, 1, 1.0, "2|2|2|2|2|2|2|2|2|2|2|2"},
      {"50i to 50p", 25, kI, 50, kP, 1, 1.0, "0 1|0 1|0 1|0 1|0 1|0 1|0 1|0 1|0 1|0 1|0 1|0 1"},
      {"50p to 25p", 50, kP, 25, kP, 1, 1.0, "2||2||2||2||2||2|"},
      {"50p to 50i, merge", 50, kP, 25, kI, 1, 1.0, "|-2 -2||-2 -2||-2 -2||-2 -2||-2 -2||-2 -2"},
      {"50p to 50i, merge always", 50, kP, 25, kI, 2, 1.0, "|-2 -2||-2 -2||-2 -2||-2 -2||-2 -2||-2 -2"},
      {"50p to 50i, no merge", 50, kP, 25, kI, 0, 1.0, "2||2||2||2||2||2|"},
      {"50p to 50i, merge at speed 2", 50, kP, 25, kI, 1, 2.0, "2|||2||||2||||2"},
      {"29.97p to 25p", k2997, kP, 25, kP, 1, 1.0, "2|2|2|2|2||2|2|2|2|2|"},
      {"59.94p to 50p", k5994, kP, 50, kP, 1, 1.0, "2|2|2|2|2||2|2|2|2|2|"},
      {"59.94i to 50i", k2997, kI, 25, kI, 1, 1.0, "2|2|2|2|2||2|2|2|2|2|"},
      {"59.94i to 25p", k2997, kI, 25, kP, 1, 1.0, "2|2|2|0|0||2|2|2|0|0|"},
      {"25p to 29.97p", 25, kP, k2997, kP, 1, 1.0, "2|2|2|2 2|2|2|2|2|2 2|2|2|2"},
      {"25p to 25p at speed 2", 25, kP, 25, kP, 1, 2.0, "2||2||2||2||2||2|"},
      {"59.94p to 50i, merge", k5994, kP, 25, kI, 1, 1.0, "|-2 -2||-2 -2||-2 -2|||-2 -2||-2 -2|"},
      // An input that starts late in a slot fills it whole; the next two are dropped.
      {"60p to 50i, merge", 60, kP, 25, kI, 1, 1.0, "|-2 -2||-2 -2|2||||-2 -2||-2 -2|"},
  };
  for (const Row& r : rows) {
    Stream s(Props(r.inRate, r.inI), Props(r.outRate, r.outI), 12345678);
    s.merge = r.merge;
    s.speed = r.speed;
    EXPECT_EQ(r.slots, s.FeedMany(12)) << r.name;
    ExpectGapFree(s.taken, r.name);
  }
}

TEST(FrameRate, FieldSlotsUseTheirHalfOfTheInput) {
  Stream s(Props(25, kI), Props(50, kP));
  ASSERT_EQ("0 1", s.Feed());
  // The engine's time line starts at the first input; output slots lie on the output grid.
  EXPECT_EQ(0, s.taken[0].tIn.rtStartTime);
  EXPECT_EQ(200000, s.taken[0].tIn.rtEndTime);
  EXPECT_EQ(200000, s.taken[1].tIn.rtStartTime);
  EXPECT_EQ(400000, s.taken[1].tIn.rtEndTime);
  EXPECT_EQ(0, s.taken[1].tOut.rtStartTime - s.taken[0].tOut.rtEndTime);
  EXPECT_EQ(0, s.taken[1].rtDelta);
}

TEST(FrameRate, AMergePairTakesTwoInputsIntoOneInterlacedSlot) {
  Stream s(Props(50, kP), Props(25, kI));
  s.merge = 1;
  EXPECT_EQ("", s.Feed());
  ASSERT_EQ(1u, s.queue.size());  // the first half waits for its partner
  EXPECT_EQ("-2 -2", s.Feed());
  EXPECT_EQ(0, s.taken[0].tIn.rtStartTime);
  EXPECT_EQ(200000, s.taken[1].tIn.rtStartTime);
  for (const VX_FRC_FIELD& f : s.taken) {
    EXPECT_EQ(0, f.tOut.rtStartTime);
    EXPECT_EQ(400000, f.tOut.rtEndTime);
  }
  EXPECT_EQ(200000, s.taken[1].rtDelta);
}

TEST(FrameRate, SameRatePassesFramesThroughOnTheOutputGrid) {
  corvane::test::LogCapture capture;
  Stream s(Props(25, kP), Props(25, kP), 1234567);
  EXPECT_EQ("2|2|2", s.FeedMany(3));
  EXPECT_EQ((std::vector<INT>{0, 0, 0}), s.results);
  EXPECT_EQ(3u, capture.Matching(u"[RC_Deq] SAME RATE In:").size());
  EXPECT_FALSE(s.engine.RateActive());
  // Whole slots: the input interval is the output slot, snapped to the output grid and continuous.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(1200000 + 400000 * static_cast<LONGLONG>(i), s.taken[i].tOut.rtStartTime);
    EXPECT_EQ(s.taken[i].tOut.rtStartTime, s.taken[i].tIn.rtStartTime);
    EXPECT_EQ(0, s.taken[i].rtDelta);
  }
  // A frame of a wrong length leaves pass-through, and the planner carries on from the same grid.
  EXPECT_EQ("2", s.Feed(300000));
  EXPECT_TRUE(s.engine.RateActive());
  EXPECT_EQ(2400000, s.taken[3].tOut.rtStartTime);
  EXPECT_EQ(1u, capture.Matching(u"[RC_Deq Merge:0] OK In:").size());
  // Nothing to convert to: no usable output properties.
  VxConverterRC engine;
  VX_FRC_FIELDS queue;
  const VX_TIME t = Time(0, 400000);
  const VX_VID_PROPS in = Props(25, kP);
  EXPECT_EQ(0, engine.CalcFrame_RC_Deq(&t, &in, nullptr, queue, 1, 1.0));
  ASSERT_EQ(1u, queue.size());
  EXPECT_EQ(400000, queue[0].tOut.rtEndTime);
}

TEST(FrameRate, AnInputWithoutUsableVideoPropertiesPassesThrough) {
  // Nothing to time the input by (no properties, or a disabled video format without a size): one
  // whole slot a frame, none repeated or dropped, whatever the frames' lengths.
  VX_VID_PROPS disabled{};
  disabled.eVideoFormat = eVxVF_Disabled;
  const VX_VID_PROPS* inputs[] = {nullptr, &disabled};
  for (const VX_VID_PROPS* in : inputs) {
    corvane::test::LogCapture capture;
    VxConverterRC engine;
    VX_FRC_FIELDS queue;
    const VX_VID_PROPS out = Props(50, kP);
    LONGLONG start = 0;
    for (const LONGLONG length : {100000LL, 900000LL, 400000LL}) {
      const VX_TIME t = Time(start, start + length);
      start += length;
      EXPECT_EQ(0, engine.CalcFrame_RC_Deq(&t, in, &out, queue, 1, 1.0));
      ASSERT_EQ(1u, queue.size());
      EXPECT_EQ(eVxFrc_Frame, queue[0].nField);
      queue.clear();
    }
    EXPECT_FALSE(engine.RateActive());
    EXPECT_EQ(3u, capture.Matching(u"[RC_Deq] SAME RATE In:").size());
  }
}

TEST(FrameRate, ABreakReAnchorsTheTimeLineAndMarksTheFirstSlot) {
  Stream s(Props(25, kP), Props(50, kP));
  EXPECT_EQ("2 2|2 2", s.FeedMany(2));
  // The first slots of a stream carry the break; the repetition does not.
  EXPECT_EQ(eQvF_Break, s.taken[0].tOut.eFFlags & eQvF_Break);
  EXPECT_EQ(0, s.taken[1].tOut.eFFlags & eQvF_Break);
  EXPECT_EQ(0, s.taken[2].tOut.eFFlags & eQvF_Break);
  // Without a break a jump of the input times is ignored: the time line goes on.
  s.next = 50 * VX_TIME_SECOND;
  EXPECT_EQ("2 2", s.Feed());
  EXPECT_EQ(800000, s.taken[4].tOut.rtStartTime);
  // With one, the grid starts again at the input.
  s.next = 90 * VX_TIME_SECOND + 300000;
  EXPECT_EQ("2 2", s.Feed(0, eQvF_Break));
  EXPECT_EQ(90 * VX_TIME_SECOND + 200000, s.taken[6].tOut.rtStartTime);
  EXPECT_EQ(eQvF_Break, s.taken[6].tOut.eFFlags & eQvF_Break);
  EXPECT_EQ(0, s.taken[7].tOut.eFFlags & eQvF_Break);
  EXPECT_EQ(90 * VX_TIME_SECOND + 200000, s.engine.TimeBase());
  // A paused last frame is no break: the queue is kept.
  VX_FRC_FIELDS& queue = s.queue;
  queue.emplace_back().Init(eVxFrc_MergeP, Time(0, 1), Time(0, 1));
  const VX_TIME paused = Time(s.next, s.next + 400000, eQvF_Last_Pause);
  s.engine.CalcFrame_RC_Deq(&paused, &s.in, &s.out, queue, 0, 1.0);
  EXPECT_EQ(eVxFrc_MergeP, queue.front().nField);
}

TEST(FrameRate, AChangeOfOutputRateOrSpeedEmptiesTheQueueAndStartsAgain) {
  for (int change = 0; change < 2; ++change) {
    Stream s(Props(25, kP), Props(50, kP), 8000000);
    EXPECT_EQ("2 2", s.Feed());
    s.queue.emplace_back().Init(eVxFrc_MergeP, Time(0, 1), Time(0, 1));
    if (change == 0)
      s.out.dblRate = 25;
    else
      s.speed = 2.0;
    EXPECT_EQ("2", s.Feed()) << change;  // the waiting half is gone
    EXPECT_EQ(3u, s.taken.size());
  }
}

TEST(FrameRate, ALongStillGivesAtMost101SlotsAndSaysSo) {
  corvane::test::LogCapture capture;
  Stream s(Props(25, kP), Props(25, kP));
  const std::string slots = s.Feed(120 * 400000);
  EXPECT_EQ(101u, s.taken.size());
  EXPECT_EQ(1, s.results[0]);  // the input reaches past the slots planned
  EXPECT_EQ(1u, capture.Matching(u"nDups <= 100").size());
  EXPECT_EQ(100 * 400000, s.taken.back().tOut.rtStartTime);
  ExpectGapFree(s.taken, "still");
}

TEST(FrameRate, OnlyTheLastSlotOfAProgressiveOutputKeepsTheLastFlag) {
  Stream s(Props(25, kP), Props(50, kP));
  EXPECT_EQ("2 2", s.Feed(0, eQvF_Last));
  EXPECT_EQ(0, s.taken[0].tOut.eFFlags & eQvF_Last);
  EXPECT_EQ(eQvF_Last, s.taken[1].tOut.eFFlags & eQvF_Last);
}

TEST(FrameRate, SpeedDividesTheEngineTime) {
  Stream s(Props(25, kP), Props(25, kP), 4000000);
  s.speed = 2.0;
  EXPECT_EQ("2||2", s.FeedMany(3));
  EXPECT_EQ(0, s.taken[0].tIn.rtStartTime);
  EXPECT_EQ(200000, s.taken[0].tIn.rtEndTime);
  EXPECT_EQ(400000, s.taken[1].tIn.rtStartTime);  // the third input: 800000 / 2
  EXPECT_EQ(4000000 + 400000, s.taken[1].tOut.rtStartTime);
}

TEST(FrameRate, SlotRecordHalvesFieldsAndReleasesItsReferences) {
  struct Row {
    INT field;
    LONGLONG start, end;
  };
  for (const Row& r : {Row{0, 100, 150}, Row{1, 150, 200}, Row{2, 100, 200}, Row{-2, 100, 200}}) {
    VX_FRC_FIELD f;
    f.nValue = 7;
    f.Init(r.field, Time(100, 200), Time(0, 40));
    EXPECT_EQ(r.start, f.tIn.rtStartTime) << r.field;
    EXPECT_EQ(r.end, f.tIn.rtEndTime) << r.field;
    EXPECT_EQ(40, f.tOut.rtEndTime);
    EXPECT_EQ(0, f.nValue);
    EXPECT_EQ(INT64_MIN, f.rtDelta);
  }
  VX_FRC_FIELD f;
  f.bsText = u"x";
  f.Clear();
  EXPECT_EQ(nullptr, f.bsText.m_str);
}

}  // namespace
