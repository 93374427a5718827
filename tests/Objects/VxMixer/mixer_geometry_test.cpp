// Where the CPU drawing places an element and which part of its source it shows: anchors, aspect
// keeping, the flow values, the source crop, clipping to the frame, and the block's rectangles.
#include <string>

#include "Classes/VxSceneGeometry.h"
#include "MixingBase_CPU.h"
#include "VxVideoBlock.h"
#include "atlbase.h"
#include "support/Support.h"

namespace {

using VxScenes::CoElement;
using VxScenes::ElementPtr;

// The row size stays zero, as these tests work on sizes and aspects and never touch pixels.
VX_VID_PROPS Props(LONG width, LONG height, SHORT aspectX, SHORT aspectY) {
  VX_VID_PROPS props{};
  props.fccType = eQvCC_UYVY;
  props.nWidth = width;
  props.nHeight = height;
  props.nAspectX = aspectX;
  props.nAspectY = aspectY;
  props.dblRate = 25;
  return props;
}

const VX_VID_PROPS kHd = Props(1920, 1080, 16, 9);
// The aspect is that of the picture, not of the pixel counts: 720 / 576 is 1.25, but the expected
// sizes below follow 4:3.
const VX_VID_PROPS kPal = Props(720, 576, 4, 3);
const GLRect kFrame{0, 0, 1920, 1080};

// Rectangles hold floats, so edges are compared within 0.001: a fraction of a pixel for targets, a
// thousandth of the source for crops.
void ExpectRect(const GLRect& expected, const GLRect& got, const std::string& label = {}) {
  EXPECT_NEAR(expected.left, got.left, 1e-3) << label;
  EXPECT_NEAR(expected.top, got.top, 1e-3) << label;
  EXPECT_NEAR(expected.right, got.right, 1e-3) << label;
  EXPECT_NEAR(expected.bottom, got.bottom, 1e-3) << label;
}

// A scene root with video children on a 1920 x 1080 output.
class Placement : public ::testing::Test {
 protected:
  Placement() : root_(CoElement::ElementCreate(u"scene", nullptr)) { draw_.FrameSet(kHd, 0); }
  // Every call adds one more child to the same root. Earlier children do not affect a placement,
  // because position depends only on the parent rectangle and the cursor passed in.
  CoElement* Add(const char16_t* props) {
    CComPtr<IVxElement> child;
    EXPECT_HR(S_OK, root_.Peek()->ElementsAdd(CComBSTR(), CComBSTR(u"video"), CComBSTR(props), &child, 0));
    return CoElement::FromUnknown(child);
  }
  // Places against the whole frame without a cursor, so just the anchors and offsets count.
  GLRect Placed(const char16_t* props, int* flags = nullptr) {
    GLRect rect;
    const int f = draw_.CalcElementRect(Add(props), &kFrame, &rect, nullptr);
    if (flags) *flags = f;
    return rect;
  }

  ElementPtr root_;
  MixingBase_CPU draw_;
};

TEST_F(Placement, AnchorsAndOffsetsInTheParent) {
  struct Case {
    const char16_t* props;
    GLRect expected;
    int flags;
  };
  // Offsets run inward from the anchored edge: for bottom-right the right edge is 1920 - 192 =
  // 1728 and the bottom 1080 - 108 = 972. Without an anchor the element is centred and a positive
  // y raises it, so 270 - 0.25 x 1080 gives a top of 0. An unknown word such as "sideways" places
  // like no pos at all, and a negative width swaps left and right.
  const Case cases[] = {
      {u"pos=bottom-right x=0.1 y=0.1 w=0.5 h=0.5", {768, 432, 1728, 972}, 10},
      {u"x=0 y=0 w=0.5 h=0.5", {480, 270, 1440, 810}, 0},
      {u"y=0.25 w=0.5 h=0.5", {480, 0, 1440, 540}, 0},  // raised by a quarter of the height
      {u"pos=FRONT-top-left x=0.1 y=0.2 w=0.25 h=0.25", {192, 216, 672, 486}, 21},
      {u"pos=sideways w=0.5 h=0.5", {480, 270, 1440, 810}, 0},
      {u"", {0, 0, 1920, 1080}, 0},
      {u"w=-1", {1920, 0, 0, 1080}, 0},  // mirrored
  };
  for (const Case& c : cases) {
    int flags = -1;
    const GLRect rect = Placed(c.props, &flags);
    ExpectRect(c.expected, rect, corvane::test::Narrow(c.props));
    EXPECT_EQ(c.flags, flags) << corvane::test::Narrow(c.props);
  }
}

TEST_F(Placement, MaintainArKeepsTheSourceAspectOnTheOtherSide) {
  struct Case {
    const char16_t* props;
    VX_VID_PROPS source;
    double w, h;  // relative size placed
  };
  // A full-width 4:3 source in a 16:9 frame needs a relative height of (16/9) / (4/3) = 4/3, and
  // at full height a width of 3/4. Showing half the source width (sw=0.5) halves its aspect, which
  // doubles the height to 8/3.
  const Case cases[] = {
      {u"maintain_ar=true w=1", kPal, 1, 4.0 / 3},
      {u"maintain_ar=true h=1", kPal, 0.75, 1},
      {u"maintain_ar=true w=-1", kPal, -1, -4.0 / 3},  // the sign follows the width
      {u"maintain_ar=true w=1 sw=0.5", kPal, 1, 8.0 / 3},
      {u"maintain_ar=true w=1", kHd, 1, 1},
      {u"maintain_ar=false w=1", kPal, 1, 1},
  };
  for (const Case& c : cases) {
    CoElement* element = Add(c.props);
    // The aspect is read from the source properties stored on the element, so they must be set
    // before the rectangle is calculated.
    VidPropsObjectGet(element, VxScenes::kSourceProps).Peek()->Set(c.source);
    GLRect rect;
    draw_.CalcElementRect(element, &kFrame, &rect, nullptr);
    // Width() is signed, so a mirrored element gives a negative ratio.
    EXPECT_NEAR(c.w, rect.Width() / 1920, 1e-5) << corvane::test::Narrow(c.props);
    EXPECT_NEAR(c.h, rect.Height() / 1080, 1e-5) << corvane::test::Narrow(c.props);
  }
  // Without source properties nothing is kept.
  GLRect rect;
  draw_.CalcElementRect(Add(u"maintain_ar=true w=1"), &kFrame, &rect, nullptr);
  EXPECT_NEAR(1080, rect.Height(), 1e-3);
}

TEST_F(Placement, NextColSiblingsFormARowAndTheOtherFlowsFollowTheCursor) {
  const GLRect parent{100, 50, 1060, 590};  // 960 x 540
  GLRect cursor;
  GLRect rect;
  // The first element ignores the unset cursor, since it has an anchor, but leaves its own
  // rectangle there for the siblings that follow.
  EXPECT_EQ(5, draw_.CalcElementRect(Add(u"pos=top-left w=0.1 h=0.2"), &parent, &rect, &cursor));
  ExpectRect({100, 50, 196, 158}, cursor);
  float right = cursor.right;
  for (int i = 0; i < 4; ++i) {
    // In a row x is a gap after the previous right edge: 196 + 0.05 x 960 = 244 for the first,
    // then 340 + 48 = 388. The top is taken from the parent each time, 50 + 0.1 x 540 = 104,
    // otherwise the row would step downwards.
    EXPECT_EQ(0, draw_.CalcElementRect(Add(u"pos=next-col x=0.05 y=0.1 w=0.1 h=0.2"), &parent, &rect, &cursor));
    ExpectRect({right + 48, 104, right + 48 + 96, 212}, rect, "column " + std::to_string(i));
    // The cursor becomes the rectangle just placed, which is what chains the siblings together.
    EXPECT_EQ(rect, cursor);
    right = rect.right;
  }
  // After (a, b)-(c, d): next-row starts below at the parent's left, next-h beside at the same top,
  // next-v below at the same left.
  struct Case {
    const char16_t* pos;
    GLRect expected;
  };
  const GLRect last{400, 200, 500, 300};
  const Case cases[] = {{u"next-row", {100, 300, 196, 408}},
                        {u"NEXT-H", {500, 200, 596, 308}},
                        {u"next-v", {400, 300, 496, 408}}};
  for (const Case& c : cases) {
    // Reset for each case, because the previous call moved the cursor.
    cursor = last;
    const std::u16string props = u"w=0.1 h=0.2 pos=" + std::u16string(c.pos);
    EXPECT_EQ(0, draw_.CalcElementRect(Add(props.c_str()), &parent, &rect, &cursor));
    ExpectRect(c.expected, rect, corvane::test::Narrow(c.pos));
  }
  // Without a cursor a flow value places by anchors (centred).
  EXPECT_EQ(0, draw_.CalcElementRect(Add(u"pos=next-col w=0.5 h=0.5"), &kFrame, &rect, nullptr));
  ExpectRect({480, 270, 1440, 810}, rect);
}

TEST_F(Placement, TextNodesAndMissingArgumentsPlaceNothing) {
  CoElement* element = Add(u"w=0.5");
  // Distinct values show that the rectangle is left as it was when the parent is missing. The
  // result 0 cannot show this, as a normal centred placement returns it too.
  GLRect rect{1, 2, 3, 4};
  EXPECT_EQ(0, draw_.CalcElementRect(element, nullptr, &rect, nullptr));
  EXPECT_EQ((GLRect{1, 2, 3, 4}), rect);
  EXPECT_EQ(0, draw_.CalcElementRect(element, &kFrame, nullptr, nullptr));
  EXPECT_EQ(0, draw_.CalcElementRect(nullptr, &kFrame, &rect, nullptr));
}

TEST_F(Placement, SourceCropFollowsSpos) {
  struct Case {
    const char16_t* props;
    GLRect expected;
  };
  // A half-size crop is centred by default, from (1 - 0.5) / 2 = 0.25 to 0.75. As with targets,
  // anchored offsets run inward: for bottom-right the right edge is 1 - 0.1 = 0.9 and the left 0.9
  // - 0.5 = 0.4.
  const Case cases[] = {
      {u"", {0, 0, 1, 1}},
      {u"sw=0.5 sh=0.5", {0.25f, 0.25f, 0.75f, 0.75f}},
      {u"sw=0.5 sh=0.5 sy=0.25", {0.25f, 0, 0.75f, 0.5f}},  // sy moves the crop up
      {u"spos=top-left sx=0.1 sy=0.2 sw=0.5 sh=0.5", {0.1f, 0.2f, 0.6f, 0.7f}},
      {u"spos=bottom-right sx=0.1 sy=0.2 sw=0.5 sh=0.5", {0.4f, 0.3f, 0.9f, 0.8f}},
  };
  for (const Case& c : cases) ExpectRect(c.expected, draw_.SourceCropRect(Add(c.props)), corvane::test::Narrow(c.props));
}

TEST(ClipRectToFrameTest, CutsTheTargetAndNarrowsTheCropInProportion) {
  struct Case {
    const char* label;
    GLRect target, crop;
    GLRect clipped, narrowed;
  };
  // The crop loses the same share as the target. On the left 100 of 200 pixels are outside, so the
  // crop starts at 0.5; a source already cropped to 0.2 - 0.6 starts at 0.4. In the mirrored cases
  // the edge outside the frame is the opposite one, so the other end of the crop is cut.
  const Case cases[] = {
      {"left", {-100, 0, 100, 1080}, {0, 0, 1, 1}, {0, 0, 100, 1080}, {0.5f, 0, 1, 1}},
      {"left mirrored", {100, 0, -100, 1080}, {0, 0, 1, 1}, {100, 0, 0, 1080}, {0, 0, 0.5f, 1}},
      {"right", {1820, 0, 2020, 1080}, {0, 0, 1, 1}, {1820, 0, 1920, 1080}, {0, 0, 0.5f, 1}},
      {"top and bottom", {0, -540, 1920, 1620}, {0, 0, 1, 1}, {0, 0, 1920, 1080}, {0, 0.25f, 1, 0.75f}},
      {"bottom mirrored", {0, 1620, 1920, 540}, {0, 0, 1, 1}, {0, 1080, 1920, 540}, {0, 0.5f, 1, 1}},
      {"cropped source", {-100, 0, 100, 1080}, {0.2f, 0, 0.6f, 1}, {0, 0, 100, 1080}, {0.4f, 0, 0.6f, 1}},
      {"inside", {10, 10, 100, 100}, {0, 0, 1, 1}, {10, 10, 100, 100}, {0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    // Copies are passed because both rectangles are changed in place.
    GLRect target = c.target, crop = c.crop;
    MixingBase_CPU::ClipRectToFrame(&crop, &target, kHd);
    ExpectRect(c.clipped, target, c.label);
    ExpectRect(c.narrowed, crop, c.label);
  }
}

class BlockRects : public ::testing::Test {
 protected:
  CAutoObj<VxVideoBlock> block_{new VxVideoBlock};
  VxVideoBlock& Block() { return *block_.Peek(); }
};

TEST_F(BlockRects, SetRectsClipsAndAChangeDropsThePreparedSource) {
  // The frame is only a placeholder object: the block is asked whether it holds a prepared source,
  // not what is in it.
  CComPtr<IUnknown> frame(static_cast<IUnknown*>(new CBLOBHolder<CCoTaskAlloc>));
  const GLRect crop{0, 0, 1, 1}, target{-100, 0, 100, 1080};
  // The return value tells whether anything changed, and a change also discards the prepared
  // source. The rectangle before clipping stays available as Unclipped.
  EXPECT_TRUE(Block().SetRects(crop, target, &kHd));
  ExpectRect({0, 0, 100, 1080}, Block().Rect(VxVideoBlock::eRect::Target));
  ExpectRect(target, Block().Rect(VxVideoBlock::eRect::Unclipped));
  ExpectRect({0.5f, 0, 1, 1}, Block().SourceRect());

  Block().PreparedSourceSet(frame);
  EXPECT_FALSE(Block().SetRects(crop, target, &kHd));  // unchanged: the prepared source stays
  EXPECT_TRUE(Block().IsPrepared());
  // Without frame properties nothing is clipped, so the same arguments now give a target from -100
  // instead of 0.
  EXPECT_TRUE(Block().SetRects(crop, target, nullptr));  // unclipped now: a change
  ExpectRect(target, Block().Rect(VxVideoBlock::eRect::Target));
  ExpectRect(crop, Block().SourceRect());

  Block().PreparedSourceSet(frame);
  Block().SetSourceRect(nullptr);  // asserts, changes nothing
  Block().SetTargetRect(nullptr);
  EXPECT_TRUE(Block().IsPrepared());
  const GLRect half{0, 0, 0.5f, 1};
  // The crop shrinks from the full source to its left half, so a source prepared for the old crop
  // cannot be kept.
  Block().SetSourceRect(&half);
  EXPECT_FALSE(Block().IsPrepared());
}

TEST_F(BlockRects, KeepSourceArFitsTheTargetToTheField) {
  ElementPtr root = CoElement::ElementCreate(u"scene", nullptr);
  CComPtr<IVxElement> a, b;
  // One element sets only "w" and the other only "h", which decides the side that is kept and the
  // side that is recalculated.
  ASSERT_HR(S_OK, root.Peek()->ElementsAdd(CComBSTR(), CComBSTR(u"video"), CComBSTR(u"w=1"), &a, 0));
  ASSERT_HR(S_OK, root.Peek()->ElementsAdd(CComBSTR(), CComBSTR(u"video"), CComBSTR(u"h=1"), &b, 0));
  CComPtr<IUnknown> frame(static_cast<IUnknown*>(new CBLOBHolder<CCoTaskAlloc>));

  // A 4:3 field in a full-frame target without "h": the height becomes 1920 x 3 / 4, centred.
  Block().SetRects({0, 0, 1, 1}, kFrame, nullptr);
  Block().PreparedSourceSet(frame);
  EXPECT_TRUE(Block().KeepSourceAR(&kPal, &kHd, CoElement::FromUnknown(a)));
  ExpectRect({0, -180, 1920, 1260}, Block().Rect(VxVideoBlock::eRect::Target));
  // Only the target has moved and the crop is the same, so the prepared source remains usable.
  EXPECT_TRUE(Block().IsPrepared());
  // With "h" the width follows: 1080 x 4 / 3 = 1440, centred.
  Block().SetRects({0, 0, 1, 1}, kFrame, nullptr);
  EXPECT_TRUE(Block().KeepSourceAR(&kPal, &kHd, CoElement::FromUnknown(b)));
  ExpectRect({240, 0, 1680, 1080}, Block().Rect(VxVideoBlock::eRect::Target));
  // A mirrored target stays mirrored.
  Block().SetRects({0, 0, 1, 1}, {1920, 0, 0, 1080}, nullptr);
  EXPECT_TRUE(Block().KeepSourceAR(&kPal, &kHd, CoElement::FromUnknown(b)));
  // The width of 1440 is centred on 960, giving the edges 240 and 1680, still in swapped order.
  ExpectRect({1680, 0, 240, 1080}, Block().Rect(VxVideoBlock::eRect::Target));
  // Invalid properties change nothing.
  VX_VID_PROPS none{};
  // Zeroed source properties and a missing output are both refused with false.
  EXPECT_FALSE(Block().KeepSourceAR(&none, &kHd, CoElement::FromUnknown(a)));
  EXPECT_FALSE(Block().KeepSourceAR(&kPal, nullptr, CoElement::FromUnknown(a)));
}

// VideoBlockFind never creates a block, while VideoBlockGet makes one on first use and attaches it
// to the element. Both then return that same block, so its state lasts from one drawing to the
// next.
TEST(VideoBlockGetTest, MakesOneBlockPerElement) {
  ElementPtr element = CoElement::ElementCreate(u"video", nullptr);
  EXPECT_TRUE(VideoBlockFind(element.Peek()).IsEmpty());
  CAutoObj<VxVideoBlock> first = VideoBlockGet(element.Peek());
  ASSERT_FALSE(first.IsEmpty());
  EXPECT_EQ(first.Peek(), VideoBlockGet(element.Peek()).Peek());
  EXPECT_EQ(first.Peek(), VideoBlockFind(element.Peek()).Peek());
}

}  // namespace
