// Frame units at the output rate, the keying output, the output rectangle's steps, and marking a
// group for a new rendering.
#include <string>
#include <vector>

#include "CharGenSyncTest.h"
#include "Items/CGItem.h"

namespace {

using CGItem = CCoCharGen::CCGItem;

// Exercises the generator `cg_` that the base fixture provides, calling its methods directly and
// comparing their results with worked values. The output timing is state shared by the
// conversions, the field order and the allocator proposal, so each test sets the frame duration or
// mode it needs before asking. Items go through Enter, which puts them into the generator's map,
// and parent links between them form the groups. The rectangle and allocator tests depend on
// order, as each call continues from what the one before left.
class CharGenUnitsTest : public CharGenSyncTest {
 protected:
  // Id and parent are set before AddToMap, which runs under the items lock. A refused item fails
  // the test through EXPECT but is still returned, so callers get a usable pointer either way.
  CGItem* Enter(const char16_t* id, CGItem* group = nullptr) {
    auto* item = new CGItem(cg_);
    item->m_cbsItemID = id;
    item->m_pItemGroup = group;
    std::lock_guard<std::recursive_mutex> lock(cg_->ItemsLock());
    EXPECT_TRUE(cg_->AddToMap(item));
    return item;
  }
};

TEST_F(CharGenUnitsTest, FrameUnitsAtTheOutputRate) {
  cg_->OutputTimingSet(eCGI_Progressive, 400000);
  // A duration of 400000 is 40 ms in 100 ns units. So 20 ms is half a frame and gives 1, and 60 ms
  // is 1.5 frames and gives 2. A negative input is a frame count already and only loses its sign.
  struct Ms {
    LONG ms, frames;
  } ms[] = {{1000, 25}, {20, 1}, {60, 2}, {-10, 10}, {-3, 3}, {0, 0}};
  for (const Ms& c : ms) EXPECT_EQ(c.frames, cg_->MsecToFrames(c.ms)) << c.ms;
  EXPECT_EQ(13, cg_->SecondsToFrames(0.5)) << "12.5 half away from zero";
  EXPECT_EQ(3, cg_->SecondsToFrames(-3.0)) << "not above 0: a frame count";
  EXPECT_EQ(520, cg_->FramesToMsec(13));
  cg_->OutputTimingSet(eCGI_Progressive, 0);
  EXPECT_EQ(25, cg_->MsecToFrames(1000)) << "no duration: 25 frames a second";
  // One frame now lasts 33.3667 ms, so 1001 ms comes to 30 frames, while -3 still means three.
  cg_->OutputTimingSet(eCGI_Progressive, 333667);
  EXPECT_EQ(-3, -cg_->MsecToFrames(-3)) << "frame counts stay at any rate";
  EXPECT_EQ(30, cg_->MsecToFrames(1001));
}

TEST_F(CharGenUnitsTest, KeyingOutputIsArgbWithKeyingOn) {
  PIC_PROPS argb{};
  argb.fccType = eQvCC_ARGB32;
  PIC_PROPS uyvy{};
  uyvy.fccType = eQvCC_UYVY;
  // Keying is still off here, so the pixel format alone is not enough; the later checks show that
  // both conditions must hold.
  EXPECT_FALSE(cg_->IsKeyingOutput(&argb));
  ASSERT_HR(S_OK, cg_->EnableKeyingMode(1));
  EXPECT_TRUE(cg_->IsKeyingOutput(&argb));
  EXPECT_FALSE(cg_->IsKeyingOutput(&uyvy));
}

TEST_F(CharGenUnitsTest, OutputRectangleStepsStopOnTheirTargets) {
  // The stepping itself: 0 to 100 by 30.
  double cur[4] = {0, 0, 0, 0}, step[4] = {0, 0, 30, 0}, target[4] = {0, 0, 100, 0};
  std::vector<double> seen;
  bool moving = true;
  while (moving && seen.size() < 10) {
    // The last step is shortened from 30 to 10 so that it lands on 100, and that same call returns
    // false. The size limit in the loop keeps a stepper that never stops from hanging the test.
    moving = Doubles4StepToward(cur, step, target);
    seen.push_back(cur[2]);
  }
  EXPECT_EQ((std::vector<double>{30, 60, 90, 100}), seen);
  EXPECT_FALSE(Doubles4StepToward(cur, step, target)) << "then no movement";

  // The generator's: a 64 x 32 output squeezed to its left half over four frames.
  Start(64, 32);
  const RECT half{0, 0, 32, 32};
  // The delay of -4 counts frames, so the right edge moves (64 - 32) / 4 = 8 pixels a step.
  ASSERT_HR(S_OK, cg_->SetVideoOutputRectWithDelay(nullptr, const_cast<RECT*>(&half), 0xFF000000, 0, 0, -4));
  std::vector<LONG> rights;
  while (cg_->VideoOutputStep() && rights.size() < 10) rights.push_back(cg_->OutputTargetRect().right);
  // The step that reaches the target returns false, so the loop body misses it and the final 32 is
  // read here.
  rights.push_back(cg_->OutputTargetRect().right);
  EXPECT_EQ((std::vector<LONG>{56, 48, 40, 32}), rights);
  EXPECT_FALSE(cg_->VideoOutputStep());
  EXPECT_EQ(0, cg_->OutputTransitionSteps());
  cg_->VideoOutputReset(true);
  EXPECT_EQ(0, cg_->OutputTargetRect().right) << "all cleared";
}

TEST_F(CharGenUnitsTest, RedrawReachesMembersAtEveryDepth) {
  CGItem* group = Enter(u"g");
  CGItem* row = Enter(u"g:000", group);
  CGItem* cell = Enter(u"g:001", row);
  CGItem* other = Enter(u"other");
  // The cell's parent is the row and not the group, so it is reached only if marking goes down
  // through nested members.
  group->RedrawMark();
  EXPECT_TRUE(group->m_bRedraw);
  EXPECT_TRUE(row->m_bRedraw);
  EXPECT_TRUE(cell->m_bRedraw);
  EXPECT_FALSE(other->m_bRedraw);
  row->m_cgProps.eInterlace = eCGI_Field2First;
  EXPECT_EQ(eCGI_Field2First, row->InterlaceGet(eCGI_Progressive));
  EXPECT_EQ(eCGI_Progressive, cell->InterlaceGet(eCGI_Progressive)) << "auto takes the generator's";
}

// The allocator proposal: none for kind 1 while the extra buffer is on, else the base proposal
// with the flags of the extra buffer's mode and the output's field order.
TEST_F(CharGenUnitsTest, AllocatorProposalFollowsTheExtraBufferMode) {
  IMemAllocator* own = nullptr;
  bool ownAllocator = true, topFirst = true;
  EXPECT_HR(E_NOTIMPL, cg_->AllocatorPropose(0, &own, &ownAllocator, &topFirst)) << "no base proposal yet";
  std::vector<LONG> asked;
  HRESULT answer = S_OK;
  cg_->AllocatorProposalSet([&](LONG kind, IMemAllocator**) {
    asked.push_back(kind);
    return answer;
  });
  struct Case {
    const char16_t* mode;
    LONG kind;
    eCG_Interlace fields;
    HRESULT want;
    bool ownAllocator, topFirst;
  } cases[] = {
      {u"1", 1, eCGI_Progressive, S_FALSE, false, false},
      {u"1", 0, eCGI_Field1First, S_OK, false, true},
      {u"0", 1, eCGI_Field2First, S_OK, true, false},
      {u"2", 1, eCGI_Progressive, S_FALSE, false, false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(cg_->Settings().Set(u"ExtraBuffer.Mode", c.mode));
    cg_->OutputTimingSet(c.fields, 400000);
    // Both flags start false, so the S_FALSE rows also show that no flag is raised when no
    // proposal is made.
    ownAllocator = topFirst = false;
    asked.clear();
    const std::string what = corvane::test::Narrow(c.mode) + "/" + std::to_string(c.kind);
    EXPECT_HR(c.want, cg_->AllocatorPropose(c.kind, &own, &ownAllocator, &topFirst)) << what;
    EXPECT_EQ(c.want == S_OK ? 1u : 0u, asked.size()) << "the base proposal asked only when one is made";
    EXPECT_EQ(c.ownAllocator, ownAllocator) << what;
    EXPECT_EQ(c.topFirst, topFirst) << what;
  }
  answer = E_OUTOFMEMORY;
  ownAllocator = topFirst = false;
  ASSERT_TRUE(cg_->Settings().Set(u"ExtraBuffer.Mode", u"0"));
  EXPECT_HR(E_OUTOFMEMORY, cg_->AllocatorPropose(0, &own, &ownAllocator, &topFirst));
  EXPECT_FALSE(ownAllocator) << "a failed proposal sets no flag";
  answer = S_OK;
  EXPECT_HR(S_OK, cg_->AllocatorPropose(0, nullptr, nullptr, nullptr)) << "no outs asked";
}

}  // namespace
