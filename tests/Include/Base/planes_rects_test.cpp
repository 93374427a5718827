/*
 * Checks rectangle helpers that order, flip, clip and parse a RECT, then the fitting of a source
 * picture into a target. A rectangle may be mirrored, with left greater than right or top greater
 * than bottom, and this carries meaning: bit 1 marks a horizontal mirror and bit 2 a vertical one.
 * Fitting takes both rectangles as input and output, so each case starts from fresh copies. Empty
 * input rectangles stand for the whole picture there.
 */
#include <string>

#include "Base/VxPlanes.h"
#include "support/Support.h"

namespace {

bool Same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
std::string Str(const RECT& r) {
  return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom) + ")";
}

TEST(PlanesRects, OrderFlipAndEmpty) {
  EXPECT_TRUE(RectIsEmpty(nullptr));
  // No width or no height is enough to be empty. A mirrored rectangle has a negative extent and is
  // still not empty.
  const RECT cases[] = {{5, 5, 5, 9}, {1, 7, 9, 7}};
  for (const RECT& r : cases) EXPECT_TRUE(RectIsEmpty(&r));
  RECT mirrored{10, 20, 2, 4};
  EXPECT_FALSE(RectIsEmpty(&mirrored));
  // With false the call just reports the mirror flags, 1 + 2 = 3; with true it also swaps the
  // edges into order. The second call returns 3 as well, because the flags describe the rectangle
  // before the swap.
  EXPECT_EQ(RectOrder(&mirrored, false), 3);
  EXPECT_TRUE(Same(mirrored, RECT{10, 20, 2, 4}));
  EXPECT_EQ(RectOrder(&mirrored, true), 3);
  EXPECT_TRUE(Same(mirrored, RECT{2, 4, 10, 20}));
  EXPECT_EQ(RectOrder(nullptr, true), 0);

  RECT out;
  RectFlip(&out, &mirrored, 1, false);
  EXPECT_TRUE(Same(out, RECT{10, 4, 2, 20}));
  const RECT halfFlipped{10, 4, 2, 20};
  // Flag 3 swaps both pairs of the rectangle as it stands: left and right 10,2 become 2,10, and
  // top and bottom 4,20 become 20,4.
  RectFlip(&out, &halfFlipped, 2, true);  // own flag 1 xor 2 = 3
  EXPECT_TRUE(Same(out, RECT{2, 20, 10, 4})) << Str(out);
}

TEST(PlanesRects, ClipCases) {
  const RECT ref{0, 0, 100, 50}, emptyRef{3, 3, 3, 3};
  // An empty rectangle keeps its corner and borrows the size of the reference: (5,6) with 100x50
  // ends at (105,56). Without a usable reference it becomes the whole 720x576 picture. Clamping
  // comes after that, so (700,6) first reaches 800 and is then cut to 720.
  struct Case {
    RECT rect;
    bool apply;
    const RECT* reference;
    bool clamp;
    RECT expected;
    INT flags;
  } cases[] = {
      {{10, 10, 30, 40}, false, nullptr, false, {10, 10, 30, 40}, 0},
      {{30, 40, 10, 10}, false, nullptr, false, {30, 40, 10, 10}, 3},
      {{30, 40, 10, 10}, true, nullptr, false, {10, 10, 30, 40}, 3},
      {{5, 6, 5, 6}, false, &ref, false, {5, 6, 105, 56}, 0},
      {{5, 6, 5, 6}, false, &emptyRef, false, {0, 0, 720, 576}, 0},
      {{5, 6, 5, 6}, false, nullptr, false, {0, 0, 720, 576}, 0},
      {{-10, -5, 800, 600}, true, nullptr, true, {0, 0, 720, 576}, 0},
      {{700, 6, 700, 6}, false, &ref, true, {700, 6, 720, 56}, 0},
  };
  for (const auto& c : cases) {
    RECT out;
    // No case expects -1, so a call that fails to write the flags is noticed.
    INT flags = -1;
    RectClip(&out, &c.rect, c.apply, 720, 576, c.reference, &flags, c.clamp);
    EXPECT_TRUE(Same(out, c.expected)) << Str(c.rect) << " -> " << Str(out);
    EXPECT_EQ(flags, c.flags) << Str(c.rect);
  }
  RECT out;
  // No rectangle means the whole picture, a negative height counts by its magnitude, and the flags
  // pointer is optional.
  RectClip(&out, nullptr, true, 720, -576, nullptr, nullptr, false);
  EXPECT_TRUE(Same(out, RECT{0, 0, 720, 576}));
}

TEST(PlanesRects, FromText) {
  // Missing numbers are filled from those given: one goes to all four edges, two repeat as right
  // and bottom. With three, the third is the bottom and right repeats left, so "1 2 3" is
  // (1,2,1,3). A fifth is ignored. Fractions are dropped, 0x means hexadecimal, a leading 0 octal
  // (010 is 8), and too large a value stops at INT32_MAX.
  struct Case {
    const char16_t* text;
    HRESULT hr;
    RECT rect;
  } cases[] = {
      {u"10,20", S_OK, {10, 20, 10, 20}},
      {u"-4.5 7", S_OK, {-4, 7, -4, 7}},
      {u"9", S_OK, {9, 9, 9, 9}},
      {u"1 2 3", S_OK, {1, 2, 1, 3}},
      {u"1;2;3;4;5", S_OK, {1, 2, 3, 4}},
      {u"0x10 010 -0x1F 12.75", S_OK, {16, 8, -31, 12}},
      {u"left=3 top=-", S_OK, {3, 3, 3, 3}},
      {u"99999999999", S_OK, {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}},
      {u"", E_INVALIDARG, {7, 7, 7, 7}},
      {u"a,b; -", E_INVALIDARG, {7, 7, 7, 7}},
  };
  for (const auto& c : cases) {
    // The sevens must still be there after a failure: text without any number leaves the rectangle
    // untouched.
    RECT r{7, 7, 7, 7};
    EXPECT_HR(RectFromStr(c.text, &r), c.hr);
    EXPECT_TRUE(Same(r, c.rect)) << Str(r);
  }
  RECT r;
  EXPECT_HR(RectFromStr(nullptr, &r), E_INVALIDARG);
}

VX_VID_PROPS Props(LONG w, LONG h, SHORT ax, SHORT ay, eVxScaleType scale = eVxST_Default) {
  VX_VID_PROPS p{};
  p.fccType = eQvCC_UYVY;
  p.nWidth = w;
  p.nHeight = h;
  p.nAspectX = ax;
  p.nAspectY = ay;
  p.eScaleType = scale;
  return p;
}

TEST(PlanesFit, ModesAndTheirRectangles) {
  // In the first row a 4:3 picture needs 1080 * 3/4 = 810 of its rows to fill a 16:9 target.
  // Centred, that is 135 to 945, and the expected edges are the even rows 136 and 944. Unscaled,
  // the margins are (1920 - 1280) / 2 = 320 and (1080 - 720) / 2 = 180. A mirror on the source
  // moves to the target, leaving the source ordered.
  struct Case {
    const char* name;
    VX_VID_PROPS src, dst;
    RECT srcIn, dstIn;
    RECT srcOut, dstOut;
    bool changed;
  } cases[] = {
      {"4:3 into 16:9 crops the source", Props(1920, 1080, 4, 3), Props(1920, 1080, 16, 9), {}, {},
       {0, 136, 1920, 944}, {0, 0, 1920, 1080}, true},
      {"16:9 into 4:3 letterboxes the target", Props(1920, 1080, 16, 9), Props(1920, 1080, 4, 3), {}, {},
       {0, 0, 1920, 1080}, {0, 136, 1920, 944}, true},
      {"same pictures are the identity", Props(1920, 1080, 16, 9), Props(1920, 1080, 16, 9), {}, {},
       {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, false},
      {"a field shown on a frame", Props(1920, 540, 16, 9), Props(1920, 1080, 16, 9), {}, {},
       {0, 0, 1920, 540}, {0, 0, 1920, 1080}, true},
      {"no scaling centres the smaller picture", Props(1280, 720, 0, 0, eVxST_NoScale), Props(1920, 1080, 0, 0), {},
       {}, {0, 0, 1280, 720}, {320, 180, 1600, 900}, true},
      {"ignoring the aspect changes nothing", Props(720, 576, 4, 3, eVxST_IgnoreAR), Props(1920, 1080, 16, 9), {},
       {}, {0, 0, 720, 576}, {0, 0, 1920, 1080}, true},
      {"a mirrored source mirrors the target", Props(1920, 1080, 16, 9), Props(1920, 1080, 16, 9),
       {1920, 0, 0, 1080}, {}, {0, 0, 1920, 1080}, {1920, 0, 0, 1080}, true},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    RECT s = c.srcIn, t = c.dstIn;
    EXPECT_EQ(VidPropsFitRects(&c.src, &c.dst, &s, &t), c.changed);
    EXPECT_TRUE(Same(s, c.srcOut)) << Str(s);
    EXPECT_TRUE(Same(t, c.dstOut)) << Str(t);
  }
  RECT r{};
  EXPECT_FALSE(VidPropsFitRects(nullptr, nullptr, &r, &r));
}

TEST(PlanesFit, TinyRectanglesAreNeverTurnedOver) {
  const VX_VID_PROPS src = Props(1920, 1080, 16, 9, eVxST_LetterBox), dst = Props(1920, 1080, 16, 9);
  // Targets one or two pixels across leave no room for bars, so rounding could push one edge past
  // the other. A collapsed rectangle is accepted, a reversed one would read as a mirror.
  const RECT targets[] = {{5, 0, 6, 10}, {0, 5, 10, 6}, {0, 0, 2, 2}};
  for (const RECT& target : targets) {
    RECT s{}, t = target;
    VidPropsFitRects(&src, &dst, &s, &t);
    EXPECT_LE(t.left, t.right) << Str(target);
    EXPECT_LE(t.top, t.bottom) << Str(target);
  }
}

}  // namespace
