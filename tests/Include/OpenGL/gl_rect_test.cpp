// The float rectangle of the scene drawing: orientation, rounding, containment, and the position
// keywords with the placement of relative rectangles in a parent and back.
#include <cstdint>
#include <random>

#include "OpenGL/OGLTypes.h"
#include "support/Support.h"

namespace {

TEST(GLRectTest, NormalizeReportsAndUndoesEachSwap) {
  struct Case {
    GLRect in;
    int bits;
  };
  // Bit 1 stands for swapped left and right, bit 2 for swapped top and bottom, so the rectangle
  // turned both ways reports 1 + 2 = 3.
  const Case cases[] = {{{0, 0, 10, 20}, 0}, {{10, 0, 0, 20}, 1}, {{0, 20, 10, 0}, 2}, {{10, 20, 0, 0}, 3}};
  for (const Case& c : cases) {
    GLRect r = c.in;
    EXPECT_EQ(c.bits, r.Normalize());
    EXPECT_EQ((GLRect{0, 0, 10, 20}), r);
    // The normalized rectangle no longer tells how it was turned, so the returned bits must be
    // kept to get the original back.
    r.Unnormalize(c.bits);
    EXPECT_EQ(c.in, r);
  }
}

TEST(GLRectTest, MovesKeepTheSizeAndMirroredRectanglesHaveNegativeSizes) {
  GLRect r{100, 50, 0, 150};  // mirrored horizontally
  EXPECT_DOUBLE_EQ(-100, r.Width());
  // A move sets one edge and shifts the opposite one by the signed size: with width -100, left 300
  // puts right at 200.
  r.MoveLeft(300);
  EXPECT_EQ((GLRect{300, 50, 200, 150}), r);
  r.MoveBottom(0);
  EXPECT_EQ((GLRect{300, -100, 200, 0}), r);
  // From the right edge the signed width is subtracted, so left becomes 10 - (-100) = 110 and the
  // rectangle stays mirrored.
  r.MoveRight(10);
  EXPECT_EQ((GLRect{110, -100, 10, 0}), r);
  r.MoveTop(5);
  EXPECT_EQ((GLRect{110, 5, 10, 105}), r);
}

TEST(GLRectTest, ToIntRoundsHalfAwayFromZeroThenAlignsDown) {
  // The edges are exact halves in binary, so the results depend on the tie rule alone.
  const GLRect r{-2.5f, 1.5f, 7.5f, -0.5f};
  const RECT one = r.ToInt(1);
  EXPECT_EQ(-3, one.left);
  EXPECT_EQ(2, one.top);
  EXPECT_EQ(8, one.right);
  EXPECT_EQ(-1, one.bottom);
  // Alignment goes toward minus infinity on both sides of zero; top and bottom stay.
  const RECT two = r.ToInt(2);
  // Rounding comes first: -2.5 becomes -3, then the multiple of 2 below it is -4; truncation
  // toward zero would give -2.
  EXPECT_EQ(-4, two.left);
  EXPECT_EQ(8, two.right);
  EXPECT_EQ(2, two.top);
  EXPECT_EQ(-1, two.bottom);
  EXPECT_EQ(-4, (GLRect{-3.4f, 0, 9.4f, 0}).ToInt(4).left);
  EXPECT_EQ(8, (GLRect{-3.4f, 0, 9.4f, 0}).ToInt(4).right);
}

TEST(GLRectTest, ContainsTheClosedRectangleInEitherOrientation) {
  for (const GLRect& r : {GLRect{0, 0, 10, 10}, GLRect{10, 10, 0, 0}, GLRect{10, 0, 0, 10}}) {
    EXPECT_TRUE(r.Contains(0, 0));
    EXPECT_TRUE(r.Contains(10, 10));
    EXPECT_TRUE(r.Contains(5, 7));
    EXPECT_FALSE(r.Contains(10.01, 5));
    EXPECT_FALSE(r.Contains(5, -0.01));
  }
}

TEST(GLRectTest, ScaleByMultipliesByTheParentSize) {
  GLRect r{0.25f, 0.5f, 0.75f, 1.0f};
  const GLRect parent{100, 100, 1060, 640};
  // The parent measures 960 x 540, so left is 0.25 * 960 = 240 and top 0.5 * 540 = 270. The
  // parent's own offset of 100 is not added.
  r.ScaleBy(&parent);
  EXPECT_EQ((GLRect{240, 270, 720, 540}), r);
  r.ScaleBy(nullptr);  // asserts and leaves the rectangle
  EXPECT_EQ((GLRect{240, 270, 720, 540}), r);
}

TEST(GLPosTest, KeywordsAreFlagWordsMatchedWithoutCase) {
  struct Case {
    const char16_t* text;
    int flags;
  };
  // The words' flags are combined: "front-bottom-left" is 16 + 8 + 1 = 25. "center" and unknown
  // words add nothing, and null or empty text gives 0.
  const Case cases[] = {
      {u"center", 0},         {u"LEFT", 1},           {u"right", 2},
      {u"justify", 3},        {u"top", 4},            {u"Top-Left", 5},
      {u"top-right", 6},      {u"bottom", 8},         {u"bottom-right", 10},
      {u"bottom-justify", 11}, {u"front", 16},        {u"front-bottom-left", 25},
      {u"back", 32},          {u"back-top-right", 38}, {u"auto", 48},
      {u"front-center", 0},   {u"middle", 0},         {u"", 0},
      {nullptr, 0},           {u"!!! unused", 0},     {u"top-justify", 7},
      {u"bottom-left", 9},    {u"front-top", 20},     {u"back-bottom-justify", 43},
  };
  for (const Case& c : cases) EXPECT_EQ(c.flags, GLPosFlags(c.text)) << (c.text ? corvane::test::Narrow(c.text) : "null");
}

TEST(GLPlacementTest, AnchorsPlaceTheRelativeRectangleInTheParent) {
  const GLRect frame{0, 0, 1920, 1080};
  struct Case {
    const char16_t* pos;
    GLRect rel;  // x, y, x + w, y + h
    GLRect expected;
  };
  // Offsets count inward from the anchored edge. For "bottom-right", x 0.1 puts the right edge at
  // 1920 - 192 = 1728, and the width of 0.5 * 1920 = 960 puts left at 768. An axis without a
  // keyword is centred.
  const Case cases[] = {
      {u"bottom-right", {0.1f, 0.1f, 0.6f, 0.6f}, {768, 432, 1728, 972}},
      {u"center", {0, 0, 0.5f, 0.5f}, {480, 270, 1440, 810}},
      {u"center", {0, 0.25f, 0.5f, 0.75f}, {480, 0, 1440, 540}},  // a positive y raises it
      {u"top-left", {0.25f, 0.25f, 0.75f, 0.75f}, {480, 270, 1440, 810}},
      {u"top-justify", {0.25f, 0.25f, 0.75f, 0.75f}, {480, 270, 1440, 810}},
      {u"right", {0, 0, 0.5f, 0.5f}, {960, 270, 1920, 810}},
      {u"bottom", {0, 0, 0.5f, 0.5f}, {480, 540, 1440, 1080}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, RectFromRelative(c.rel, frame, GLPosFlags(c.pos))) << corvane::test::Narrow(c.pos);
  // The parent's offset moves the result.
  EXPECT_EQ((GLRect{868, 482, 1828, 1022}),
            RectFromRelative({0.1f, 0.1f, 0.6f, 0.6f}, {100, 50, 2020, 1130}, GLPosFlags(u"bottom-right")));
}

TEST(GLPlacementTest, ToRelativeUndoesFromRelativeForEveryAnchorPair) {
  std::mt19937 random(20261230);
  // Parent sizes start at 1 because a parent without width or height has no inverse; the next test
  // covers that case.
  std::uniform_real_distribution<float> offset(-500, 500), size(1, 2000), unit(-1, 1);
  for (int horizontal = 0; horizontal < 4; ++horizontal) {
    for (int vertical = 0; vertical < 3; ++vertical) {
      // The low two bits run through centre, left, right and justify, the next two through centre,
      // top and bottom. Top and bottom together (12) is left out.
      const int flags = horizontal | (vertical << 2);
      for (int round = 0; round < 50; ++round) {
        const float left = offset(random), top = offset(random);
        const GLRect parent{left, top, left + size(random), top + size(random)};
        const float x = unit(random), y = unit(random);
        const GLRect rel{x, y, x + unit(random), y + unit(random)};  // mirrored sizes too
        const GLRect back = RectToRelative(RectFromRelative(rel, parent, flags), parent, flags);
        // Near 500 neighbouring floats lie about 3e-5 apart, and a parent one unit wide passes
        // that error on undivided, hence the tolerance of 1e-4.
        EXPECT_NEAR(rel.left, back.left, 1e-4) << flags;
        EXPECT_NEAR(rel.top, back.top, 1e-4) << flags;
        EXPECT_NEAR(rel.Width(), back.Width(), 1e-4) << flags;
        EXPECT_NEAR(rel.Height(), back.Height(), 1e-4) << flags;
      }
    }
  }
}

TEST(GLPlacementTest, ToRelativeOfAZeroSizedParentIsTheZeroRectangle) {
  // One collapsed axis is enough to zero the whole result: here the width is 0, in the next line
  // the height.
  EXPECT_EQ(GLRect{}, RectToRelative({10, 10, 20, 20}, {5, 5, 5, 100}, 0));
  EXPECT_EQ(GLRect{}, RectToRelative({10, 10, 20, 20}, {5, 5, 100, 5}, 10));
}

}  // namespace
