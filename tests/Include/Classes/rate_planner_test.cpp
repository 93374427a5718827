// The active converter's rate planner over the converter object: slots for a higher output rate,
// a merge half kept by the converter and completed by the next frame, and a break that drops what
// the converter still holds.
#include <gtest/gtest.h>

#include <string>

#include "Classes/VxRatePlanner.h"
#include "active_objects.h"
#include "support/FrameTime.h"
#include "support/Support.h"

namespace {

VX_AV_PROPS Av(double rate, eVxInterlace interlace) {
  VX_AV_PROPS p{};
  p.vidProps.eVideoFormat = eVxVF_Custom;
  p.vidProps.fccType = eQvCC_UYVY;
  p.vidProps.nWidth = 720;
  p.vidProps.nHeight = 576;
  p.vidProps.eInterlace = interlace;
  p.vidProps.dblRate = rate;
  return p;
}

// Takes the slots as the converter does: all of them, except a lone merge half that waits.
std::string Take(VxActiveSlots& slots) {
  if (slots.size() == 1 && slots.front()->nFieldType == eVxST_WaitsSecondField) return "wait";
  std::string taken;
  for (const auto& s : slots) taken += (taken.empty() ? "" : " ") + std::to_string(s->nFieldType);
  slots.clear();
  return taken;
}

TEST(RatePlanner, SlotsOfTheConverterObjectsPlanner) {
  struct Row {
    const char* name;
    double inRate;
    eVxInterlace inI;
    double outRate;
    eVxInterlace outI;
    const char* taken;  // per frame
  };
  const Row rows[] = {
      {"25p to 50p", 25, eVxI_Progressive, 50, eVxI_Progressive, "2 2|2 2|2 2"},
      {"50i to 50p", 25, eVxI_Field1First, 50, eVxI_Progressive, "0 1|0 1|0 1"},
      {"50p to 50i", 50, eVxI_Progressive, 25, eVxI_Field1First, "wait|-2 -2|wait|-2 -2"},
      {"50p to 25p", 50, eVxI_Progressive, 25, eVxI_Progressive, "2||2|"},
  };
  for (const Row& r : rows) {
    std::unique_ptr<CVxRatePlanner> planner = CVxRatePlanner::Create();
    ASSERT_TRUE(planner);
    const VX_AV_PROPS in = Av(r.inRate, r.inI), out = Av(r.outRate, r.outI);
    const LONGLONG d = FrameDurationRound(r.inRate, 0);
    VxActiveSlots slots;
    std::string all;
    for (int i = 0; i < (r.inRate == 50 ? 4 : 3); ++i) {
      const VX_TIME t = corvane::test::FrameTime(i * d, (i + 1) * d);
      const INT planned = planner->CalcFrame_RC_Deq(&t, &in, &out, slots, true, 1.0, 2);
      const std::string taken = planned == 0 ? Take(slots) : "";
      all += (i ? "|" : "") + taken;
    }
    EXPECT_EQ(r.taken, all) << r.name;
    EXPECT_EQ(r.outRate, planner->OutputRateGet()) << r.name;
  }
}

TEST(RatePlanner, ABreakDropsTheHalfTheConverterHolds) {
  std::unique_ptr<CVxRatePlanner> planner = CVxRatePlanner::Create();
  const VX_AV_PROPS in = Av(50, eVxI_Progressive), out = Av(25, eVxI_Field1First);
  VxActiveSlots slots;
  VX_TIME t = corvane::test::FrameTime(0, 200000);
  ASSERT_EQ(0, planner->CalcFrame_RC_Deq(&t, &in, &out, slots, true, 1.0, 2));
  ASSERT_EQ("wait", Take(slots));
  t = corvane::test::FrameTime(80000000, 80200000, eQvF_Break);
  ASSERT_EQ(0, planner->CalcFrame_RC_Deq(&t, &in, &out, slots, true, 1.0, 2));
  ASSERT_EQ(1u, slots.size());  // the old half is gone, a new one waits
  EXPECT_EQ(80000000, slots.front()->timeOut.rtStartTime);
  EXPECT_EQ(80000000, planner->LastInputTimeGet().rtStartTime);
  // Reverse play never merges.
  planner->Reset();
  slots.clear();
  EXPECT_EQ(0, planner->CalcFrame_RC_Deq(&t, &in, &out, slots, false, 1.0, 2));
  EXPECT_EQ("2", Take(slots));
}

// The active converter plans with it: a 25p source into a 50p output sends two frames for each.
TEST(RatePlanner, TheActiveConverterSendsAtTheOutputRate) {
  using corvane::test::active::Frame;
  using corvane::test::active::Props;
  corvane::test::active::TestOwner owner;
  owner.output_ = Props(50.0, 16, 8, 0);
  for (int k = 0; k < 4; ++k) {
    CComPtr<IQvFrame> frame = Frame(Props(25.0, 16, 8, 0), k * 400000, (k + 1) * 400000, k ? 0 : eQvF_Break);
    ASSERT_HR(S_OK, owner.MediaReceive_Active(u"ch", frame, frame));
  }
  const auto sent = owner.Sends();
  ASSERT_EQ(8u, sent.size());
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(static_cast<LONGLONG>(i) * 200000, sent[i].time.rtStartTime) << i;
  EXPECT_EQ(8, owner.Puts());
}

}  // namespace
