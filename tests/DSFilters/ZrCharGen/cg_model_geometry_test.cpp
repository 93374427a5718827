// Item geometry of the record: content rectangles, anchored positions, picture buffers, and the
// steps of timed changes by move type.
#include <cmath>
#include <cstring>
#include <string>

#include "CoZrCharGen.h"
#include "Items/CGItem.h"
#include "XML/XMLProps.h"
#include "support/Support.h"

namespace {

using CGItem = CCoCharGen::CCGItem;

// Most tests build item records on the stack with cg_ as their generator. They are gone when the
// test body ends, before TearDown releases the generator.
class CharGenModelGeometryTest : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    PrivateEnvTest::SetUp();
    ASSERT_HR(S_OK, CComObject<CCoCharGen>::CreateInstance(&cg_));
    cg_->AddRef();
  }
  void TearDown() override {
    if (cg_) cg_->Release();
    PrivateEnvTest::TearDown();
  }
  CComObject<CCoCharGen>* cg_ = nullptr;
};

// The content rectangle is the item's size less its indents: 100 x 50 with 10, 5, 10, 5 gives 10,
// 5, 90, 45. Negative indents widen an image past its size but not a movie. Indents that leave
// nothing give an empty rectangle, not an inverted one.
TEST_F(CharGenModelGeometryTest, ContentRectanglesInsideTheIndents) {
  struct Case {
    double cx, cy;
    CG_DRECT indent;
    eCG_ItemType kind;
    RECT inner;
    bool drawable;
  } cases[] = {
      {100, 50, {10, 5, 10, 5}, eCGIT_Text, {10, 5, 90, 45}, true},
      {100, 50, {60, 0, 60, 0}, eCGIT_Text, {0, 0, 0, 0}, false},   // indents past the size
      {100, 50, {10, 24, 10, 25}, eCGIT_Text, {10, 24, 90, 25}, false},  // one row left
      {0, 0, {1, 1, 1, 1}, eCGIT_Text, {0, 0, 0, 0}, false},
      {100, 50, {-5, -5, -5, -5}, eCGIT_Flash, {0, 0, 100, 50}, true},  // a movie stays in its size
      {100, 50, {-5, 0, 0, 0}, eCGIT_Image, {-5, 0, 100, 50}, true},
  };
  for (const Case& c : cases) {
    CGItem item(cg_);
    item.KindSet(c.kind);
    item.m_cgProps.szItem = {c.cx, c.cy};
    item.m_cgProps.rcIndent = c.indent;
    const RECT r = item.InnerRectGet();
    const std::string what = std::to_string(c.cx) + " " + std::to_string(c.indent.left);
    EXPECT_TRUE(r.left == c.inner.left && r.top == c.inner.top && r.right == c.inner.right && r.bottom == c.inner.bottom)
        << what << ": " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    // The strict check wants more than one row of content: 50 - 24 - 25 = 1 is refused although
    // the rectangle itself is not empty.
    EXPECT_EQ(c.drawable, item.IsSizeValid(true)) << what;
  }
  CGItem sized(cg_);
  // One side of zero passes the loose check and fails the strict one.
  sized.m_cgProps.szItem = {0, 3};
  EXPECT_TRUE(sized.IsSizeValid(false));
  EXPECT_FALSE(sized.IsSizeValid(true));
}

// The safe area lies 5% inside the screen, so its bottom right corner is 1824, 1026. A 200 x 100
// item at 1700, 926 has the middle of its right edge at 1900, 976. Offsets from a right or bottom
// anchor count inwards: 1824 - 1900 = -76 and 1026 - 976 = 50.
TEST_F(CharGenModelGeometryTest, AnchoredPositionsAndBack) {
  const CGRect screen{{0, 0, 1920, 1080}};
  struct Case {
    eCG_Align item, onScreen;
    CG_DPOINT topLeft, anchored;
  } cases[] = {
      {eCGA_Right, eCGA_SafeBottomRight, {1700, 926}, {-76, 50}},
      {eCGA_Auto, eCGA_SafeBottomRight, {1700, 926}, {-76, 0}},  // auto follows the screen anchor
      {eCGA_Auto, eCGA_TopLeft, {30, 40}, {30, 40}},
      {eCGA_Center, eCGA_Center, {860, 490}, {0, 0}},
      {eCGA_Auto, eCGA_SafeTopLeft, {96, 54}, {0, 0}},
  };
  for (const Case& c : cases) {
    CGItem item(cg_);
    item.m_eItemAnchor = c.item;
    item.m_eScreenAnchor = c.onScreen;
    // The flag gives the direction: true turns a top left corner into an anchored offset, false
    // turns it back. Feeding the first result into the second call shows that no anchor pair loses
    // the place.
    const CG_DPOINT a = item.AnchorConvert(screen, true, c.topLeft, {200, 100});
    EXPECT_DOUBLE_EQ(c.anchored.x, a.x) << c.item << "/" << c.onScreen;
    EXPECT_DOUBLE_EQ(c.anchored.y, a.y) << c.item << "/" << c.onScreen;
    const CG_DPOINT back = item.AnchorConvert(screen, false, a, {200, 100});
    EXPECT_DOUBLE_EQ(c.topLeft.x, back.x);
    EXPECT_DOUBLE_EQ(c.topLeft.y, back.y);
  }
  CGItem item(cg_);
  item.m_eScreenAnchor = eCGA_SafeBottomRight;
  const CG_DPOINT kept = item.AnchorConvert(CGRect{{0, 0, 0, 0}}, true, {5, 6}, {200, 100});
  EXPECT_DOUBLE_EQ(5, kept.x) << "an empty area leaves the point";
}

TEST_F(CharGenModelGeometryTest, ViewAreasClipTheirMembersAndPlaceThemAroundThemselves) {
  CGItem plain(cg_), view(cg_), item(cg_);
  for (CGItem* shown : {&plain, &view, &item}) shown->m_cgProps.bShowItem = 1;  // a new record is hidden
  plain.m_cgProps.ptPos = {100, 50};
  plain.m_cgProps.szItem = {800, 600};
  plain.m_cgProps.dblAlpha = 128;
  plain.m_cgProps.rcGroupIndent = {10, 10, 10, 10};
  view.m_pItemGroup = &plain;
  view.m_cgProps.ptPos = {20, 30};
  view.m_cgProps.szItem = {300, 200};
  view.m_cgProps.dblAlpha = 204;
  view.m_cgProps.rcGroupIndent = {5, 5, 5, 5};
  // This attribute on the record's node is what makes the group a view-area; the fields set above
  // are the same as for a plain group.
  XMLParse::PropsStringSet(view.Node(), u"group-type", u"view-area", true, false);
  item.m_pItemGroup = &view;
  item.m_cgProps.ptPos = {40, 10};
  item.m_cgProps.szItem = {50, 20};
  PIC_PROPS frame{};
  frame.nWidth = 1920;
  // A negative height stands for the other row order. The areas computed from it still run from 0
  // to 1080.
  frame.nHeight = -1080;
  CGRect clip{}, area{};
  double alpha = 0;
  bool shown = false;
  // The item sits in the plain group's area: 100 + 40, 50 + 10. The view-area's own position of
  // 20, 30 is not added, since such a group clips its members without moving them.
  const CGRect rect = item.ViewAreaGet(frame, &clip, &area, &alpha, &shown);
  const auto expectRect = [](const CGRect& want, const CGRect& got, const char* what) {
    for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(want.v[i], got.v[i]) << what << " " << i;
  };
  expectRect(CGRect{{140, 60, 190, 80}}, rect, "placed in the plain group's area");
  expectRect(CGRect{{100, 50, 900, 650}}, area, "the view-area keeps the area around it");
  // The plain group less its indents leaves 110, 60, 890, 640. The view-area lies at 120, 80, 420,
  // 280 within it, and its indents of 5 make that 125, 85, 415, 275, which is the smaller of the
  // two.
  expectRect(CGRect{{125, 85, 415, 275}}, clip, "cut by both groups less their group indents");
  // The alphas of nested groups multiply as fractions of 255: about 0.502 * 0.8 = 0.402.
  EXPECT_DOUBLE_EQ(128.0 / 255 * 204.0 / 255, alpha);
  EXPECT_TRUE(shown);
  view.m_cgProps.bShowItem = 0;
  // Outputs that are not wanted may be null.
  item.ViewAreaGet(frame, nullptr, nullptr, nullptr, &shown);
  EXPECT_FALSE(shown) << "a hidden group hides its members";
  CGItem alone(cg_);
  alone.m_cgProps.ptPos = {3, 4};
  alone.m_cgProps.szItem = {5, 6};
  // This call also fills clip, which the next line checks; the two have to stay in this order.
  expectRect(CGRect{{3, 4, 8, 10}}, alone.ViewAreaGet(frame, &clip), "no group: the frame");
  expectRect(CGRect{{0, 0, 1920, 1080}}, clip, "no group: the frame");
}

// Moving the area an item is anchored in keeps it at its place on screen, whatever its anchors.
TEST_F(CharGenModelGeometryTest, ReAnchorKeepsThePlace) {
  // The inset area does not start at the origin, so a conversion that forgets the area's left and
  // top fails on it.
  const CGRect hd{{0, 0, 1920, 1080}}, small{{0, 0, 1280, 720}}, inset{{100, 50, 900, 650}};
  struct Case {
    eCG_Align item, onScreen;
  } cases[] = {{eCGA_Right, eCGA_SafeBottomRight}, {eCGA_Auto, eCGA_Center}, {eCGA_Auto, eCGA_TopLeft},
               {eCGA_BottomLeft, eCGA_SafeTopRight}};
  for (const Case& c : cases)
    for (const CGRect* to : {&small, &inset}) {
      CGItem item(cg_);
      item.m_eItemAnchor = c.item;
      item.m_eScreenAnchor = c.onScreen;
      item.m_cgProps.szItem = {200, 100};
      // The position is stored as an offset for the case's anchors in the HD area, standing for
      // the same top left corner of 1700, 926 in each case.
      item.m_cgProps.ptPos = item.AnchorConvert(hd, true, {1700, 926}, item.m_cgProps.szItem);
      item.ReAnchor(hd, *to);
      // Reads the place back in the new area. It may lie outside it, as 1700 does in a width of
      // 1280, and must not be pulled in.
      const CGRect place = item.ItemRectGet(*to);
      EXPECT_DOUBLE_EQ(1700, place.v[0]) << c.item << "/" << c.onScreen;
      EXPECT_DOUBLE_EQ(926, place.v[1]) << c.item << "/" << c.onScreen;
    }
  CGItem item(cg_);
  item.m_eItemAnchor = eCGA_Right;
  item.m_eScreenAnchor = eCGA_SafeBottomRight;
  item.m_cgProps.szItem = {200, 100};
  // The anchored form of the corner 1700, 926 in the HD area. In the sums below, 1900 is the
  // item's right edge, 976 its vertical middle, and 64 and 36 are 5% of the small area.
  item.m_cgProps.ptPos = {-76, 50};
  item.ReAnchor(hd, small);
  EXPECT_DOUBLE_EQ(-684, item.m_cgProps.ptPos.x) << "(1280 - 64) - 1900";
  EXPECT_DOUBLE_EQ(-292, item.m_cgProps.ptPos.y) << "(720 - 36) - 976";
}

// The rectangle around a group and its real members, placed within the group (within the frame
// while the group has no size); a hidden source item is no part of it.
TEST_F(CharGenModelGeometryTest, GroupItemsRectangleAroundTheRealMembers) {
  // Enters a heap item into the generator's map under the items lock, as group and members have to
  // be found there. Once AddToMap has it, the test does not delete it. The order of the calls
  // matters, because a later case takes the first member alone.
  const auto enter = [this](const char16_t* id, CGItem* group, CG_DPOINT at, CG_DSIZE size) {
    auto* item = new CGItem(cg_);
    item->m_cbsItemID = id;
    item->m_pItemGroup = group;
    item->m_cgProps.ptPos = at;
    item->m_cgProps.szItem = size;
    std::lock_guard<std::recursive_mutex> lock(cg_->ItemsLock());
    EXPECT_TRUE(cg_->AddToMap(item));
    return item;
  };
  CGItem* group = enter(u"group", nullptr, {100, 50}, {200, 100});
  enter(u"first", group, {10, 10}, {50, 20});
  CGItem* hidden = enter(u"hidden", group, {500, 500}, {10, 10});
  // If it were counted, this item would push the rectangle out to 610, 560.
  hidden->OrgItemMark();
  enter(u"second", group, {180, 90}, {40, 30});
  PIC_PROPS frame{};
  frame.nWidth = 1920;
  frame.nHeight = 1080;
  // self adds the group's own rectangle and count limits the members, with -1 for all of them. The
  // second member ends at 100 + 180 + 40 = 320 and 50 + 90 + 30 = 170, past the group's own 300,
  // 150. A count of 0 leaves the group alone.
  struct Case {
    bool self;
    int count;
    CGRect want;
  } cases[] = {
      {true, -1, {{100, 50, 320, 170}}},
      {false, -1, {{110, 60, 320, 170}}},
      {false, 1, {{110, 60, 160, 80}}},
      {true, 0, {{100, 50, 300, 150}}},
  };
  for (const Case& c : cases) {
    const CGRect got = group->GroupItemsRectGet(frame, c.self, c.count);
    for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(c.want.v[i], got.v[i]) << c.self << " " << c.count << " " << i;
  }
  // Without a size the group is no area to place members in, so its position of 100, 50 drops out:
  // the members span 10, 10 to 180 + 40, 90 + 30.
  group->m_cgProps.szItem = {0, 0};
  const CGRect inFrame = group->GroupItemsRectGet(frame, false, -1);
  const CGRect want{{10, 10, 220, 120}};
  for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(want.v[i], inFrame.v[i]) << "within the frame " << i;
}

TEST(CharGenModelPictures, BuffersHoldTheBordersAndAnEvenRowCount) {
  // The widths fit two border pixels on each side, rounded up to a multiple of 16: 100 + 4 becomes
  // 112, 12 + 4 stays 16, and 13 + 4 becomes 32.
  EXPECT_EQ(112, RowWidthGet(100));
  EXPECT_EQ(16, RowWidthGet(12));
  EXPECT_EQ(32, RowWidthGet(13));
  // Heights of 101 and 102 share one buffer size, 108 rows of 112 pixels at 4 bytes, since an odd
  // count is raised to the next even one.
  EXPECT_EQ(108u * 112 * 4, PictureBufferSizeGet(100, 101, 112));
  EXPECT_EQ(108u * 112 * 4, PictureBufferSizeGet(100, -102, 112)) << "rows of either order";
  // The picture starts two rows down and two pixels in: 226 pixels, or 904 bytes.
  EXPECT_EQ((2u * 112 + 2) * 4, FirstPixelOffsetGet(100, 112));
}

TEST_F(CharGenModelGeometryTest, StepsOfTimedChangesByMoveType) {
  CG_ITEM_PROPS_INT target;
  target.ptPos = {100, 0};
  {
    CGItem item(cg_);
    item.TransitionSetup(target, 4, eCGMT_Linear);
    // 100 over 4 steps. An axis already at its target gets the marker kStill instead of a step of
    // 0.
    EXPECT_DOUBLE_EQ(25, item.m_transition.step.ptPos.x);
    EXPECT_EQ(CGItem::kStill, item.m_transition.step.ptPos.y) << "an axis that does not move";
    for (int i = 1; i <= 4; ++i) {
      item.TransitionStep();
      EXPECT_DOUBLE_EQ(25.0 * i, item.m_cgProps.ptPos.x) << i;
    }
    EXPECT_FALSE(item.m_transition.running);
  }
  {
    CGItem item(cg_);
    item.TransitionSetup(target, 10, eCGMT_AccelStart);
    // From rest, the distance is accel * steps² / 2, so 100 in 10 steps needs 2 * 100 / 100 = 2.
    EXPECT_DOUBLE_EQ(2, item.m_transition.accel[0]);
  }
  {
    CGItem item(cg_);
    item.TransitionSetup(target, 10, eCGMT_AccelBoth);
    // Half the way, 50, is covered in 5 steps: the acceleration is 2 * 50 / 25 = 4 and the speed
    // at the turn 4 * 5 = 20.
    EXPECT_DOUBLE_EQ(20, item.m_transition.turn[0]) << "the speed after half the steps";
    int flippedAt = 0;
    // Stops at the step that turns the acceleration negative, so the position checked below is the
    // one at the turn. The remaining steps brake and have to land on the target exactly.
    for (int i = 1; i <= 10 && !flippedAt; ++i) {
      item.TransitionStep();
      if (item.m_transition.accel[0] < 0) flippedAt = i;
    }
    EXPECT_EQ(5, flippedAt);
    EXPECT_DOUBLE_EQ(50, item.m_cgProps.ptPos.x) << "halfway";
    while (item.m_transition.running) item.TransitionStep();
    EXPECT_DOUBLE_EQ(100, item.m_cgProps.ptPos.x);
  }
  {
    // No steps: the target at once, nothing divided by zero.
    CGItem item(cg_);
    target.dblAlpha = 80;
    // The position and the alpha are both taken over in the setup itself, with no TransitionStep
    // needed.
    item.TransitionSetup(target, 0, eCGMT_Linear);
    EXPECT_FALSE(item.m_transition.running);
    EXPECT_DOUBLE_EQ(100, item.m_cgProps.ptPos.x);
    EXPECT_DOUBLE_EQ(80, item.m_cgProps.dblAlpha);
  }
  double value = 9, step = 2;
  // StepToTarget judges the present value and does not add the step: 9 + 2 would already be past
  // 9.5. Once the target is reached or passed, the value is set onto it and the step becomes 0.
  EXPECT_FALSE(StepToTarget(value, step, 9.5)) << "not reached yet";
  value = 10;
  EXPECT_TRUE(StepToTarget(value, step, 9.5)) << "passed";
  EXPECT_DOUBLE_EQ(9.5, value);
  EXPECT_DOUBLE_EQ(0, step);
  // The sign of the step tells from which side the target is approached. Being equal to it already
  // counts as reached.
  double down = -3;
  value = 4;
  EXPECT_TRUE(StepToTarget(value, down, 4)) << "a falling value at its target";
  double accel = 4, halfway = 20;
  // Below the turning speed of 20 nothing changes. Above it the acceleration changes sign and the
  // turning speed is cleared.
  AccelFlip(19, accel, halfway);
  EXPECT_DOUBLE_EQ(4, accel);
  AccelFlip(21, accel, halfway);
  EXPECT_DOUBLE_EQ(-4, accel);
  EXPECT_DOUBLE_EQ(0, halfway);
}

}  // namespace

// Scale modes place or crop a picture kept at its size, narrow the target to the picture's aspect,
// or widen it past the target to cover it.
TEST_F(CharGenModelGeometryTest, FitRectsByScaleModeAndAlignment) {
  // Spare room is split by the alignment. A 2:1 source fitted into 400 x 300 is 400 x 200 and
  // centred leaves 50 above; covering, it is 600 x 300 and hangs over by 100 on both sides. An odd
  // rest rounds down: (400 - 101) / 2 gives 149.
  struct Case {
    eCG_Scale mode;
    LONG align;
    double pixelAR;
    SIZE source;
    RECT fitSource, fitTarget;  // target starts at {0, 0, 400, 300}, the item's size
  } cases[] = {
      // kept at its size: placed inside, or cropped
      {eCGS_NoScale, eCGA_Center, 1, {100, 50}, {0, 0, 100, 50}, {150, 125, 250, 175}},
      {eCGS_NoScale, eCGA_TopLeft, 1, {100, 50}, {0, 0, 100, 50}, {0, 0, 100, 50}},
      {eCGS_NoScale, eCGA_BottomRight, 1, {100, 50}, {0, 0, 100, 50}, {300, 250, 400, 300}},
      {eCGS_NoScale, eCGA_Center, 1, {101, 51}, {0, 0, 101, 51}, {149, 124, 250, 175}},
      {eCGS_NoScale, eCGA_Center, 1, {600, 500}, {100, 100, 500, 400}, {0, 0, 400, 300}},
      {eCGS_NoScale, eCGA_TopLeft, 1, {600, 500}, {0, 0, 400, 300}, {0, 0, 400, 300}},
      {eCGS_NoScale, eCGA_BottomRight, 1, {600, 500}, {200, 200, 600, 500}, {0, 0, 400, 300}},
      {eCGS_ShrinkToFit, eCGA_Center, 1, {100, 50}, {0, 0, 100, 50}, {150, 125, 250, 175}},
      {eCGS_ShrinkToFitAR, eCGA_Center, 1, {100, 50}, {0, 0, 100, 50}, {150, 125, 250, 175}},
      // stretched, or too large to shrink without its aspect: unchanged
      {eCGS_ExactFit, eCGA_Center, 1, {100, 50}, {0, 0, 100, 50}, {0, 0, 400, 300}},
      {eCGS_ShrinkToFit, eCGA_Center, 1, {800, 400}, {0, 0, 800, 400}, {0, 0, 400, 300}},
      {static_cast<eCG_Scale>(42), eCGA_Center, 1, {100, 50}, {0, 0, 100, 50}, {0, 0, 400, 300}},
      // fit with the aspect: a wide source lowers the target, a tall one narrows it
      {eCGS_FitAR, eCGA_Center, 1, {200, 100}, {0, 0, 200, 100}, {0, 50, 400, 250}},
      {eCGS_FitAR, eCGA_Top, 1, {200, 100}, {0, 0, 200, 100}, {0, 0, 400, 200}},
      {eCGS_FitAR, eCGA_Bottom, 1, {200, 100}, {0, 0, 200, 100}, {0, 100, 400, 300}},
      {eCGS_FitAR, eCGA_Center, 1, {100, 200}, {0, 0, 100, 200}, {125, 0, 275, 300}},
      {eCGS_FitAR, eCGA_Left, 1, {100, 200}, {0, 0, 100, 200}, {0, 0, 150, 300}},
      {eCGS_FitAR, eCGA_Right, 1, {100, 200}, {0, 0, 100, 200}, {250, 0, 400, 300}},
      {eCGS_FitAR, eCGA_Center, 2, {100, 100}, {0, 0, 100, 100}, {0, 50, 400, 250}},  // wide pixels
      {eCGS_Text, eCGA_Center, 1, {100, 200}, {0, 0, 100, 200}, {125, 0, 275, 300}},
      {eCGS_ShrinkToFitAR, eCGA_Center, 1, {800, 400}, {0, 0, 800, 400}, {0, 50, 400, 250}},
      {eCGS_FitAR, eCGA_Center, 1, {100, 0}, {0, 0, 100, 0}, {0, 0, 400, 300}},  // no height
      // cover with the aspect: the target grows past the item
      {eCGS_CoverAR, eCGA_Center, 1, {200, 100}, {0, 0, 200, 100}, {-100, 0, 500, 300}},
      {eCGS_CoverAR, eCGA_Left, 1, {200, 100}, {0, 0, 200, 100}, {0, 0, 600, 300}},
      {eCGS_CoverAR, eCGA_Right, 1, {200, 100}, {0, 0, 200, 100}, {-200, 0, 400, 300}},
      {eCGS_CoverAR, eCGA_Center, 1, {100, 200}, {0, 0, 100, 200}, {0, -250, 400, 550}},
      {eCGS_CoverAR, eCGA_Top, 1, {100, 200}, {0, 0, 100, 200}, {0, 0, 400, 800}},
  };
  for (const Case& c : cases) {
    CGItem item(cg_);
    item.m_cgProps.szItem = {400, 300};
    item.m_cgProps.eScale = c.mode;
    item.m_cgProps.eAlign = static_cast<eCG_Align>(c.align);
    // Scales the source's width for its aspect: 100 x 100 with wide pixels of 2 fits like 200 x
    // 100.
    item.m_cgProps.dblPixelAR = c.pixelAR;
    RECT source{0, 0, c.source.cx, c.source.cy}, target{0, 0, 400, 300};
    // Both rectangles are changed in place: cropping moves the source, placing and scaling move
    // the target. A source without height leaves both as they were.
    item.FitRects(source, target);
    const std::string what = "mode " + std::to_string(c.mode) + " align " + std::to_string(c.align) + " source " +
                             std::to_string(c.source.cx) + "x" + std::to_string(c.source.cy);
    // RECT is four LONGs without padding, so comparing the bytes compares the values.
    EXPECT_TRUE(std::memcmp(&source, &c.fitSource, sizeof source) == 0)
        << what << ": source " << source.left << "," << source.top << "," << source.right << "," << source.bottom;
    EXPECT_TRUE(std::memcmp(&target, &c.fitTarget, sizeof target) == 0)
        << what << ": target " << target.left << "," << target.top << "," << target.right << "," << target.bottom;
  }
  // A target away from the origin narrows around its own middle.
  CGItem item(cg_);
  item.m_cgProps.szItem = {300, 100};
  item.m_cgProps.eScale = eCGS_NoScale;
  item.m_cgProps.eAlign = eCGA_Center;
  // The target is 300 wide from 10, so a picture 100 wide starts at 10 + (300 - 100) / 2 = 110.
  // Centring that ignored the target's left edge would give 100.
  RECT source{0, 0, 100, 100}, target{10, 0, 310, 100};
  item.FitRects(source, target);
  EXPECT_EQ(110, target.left);
  EXPECT_EQ(210, target.right);
}
