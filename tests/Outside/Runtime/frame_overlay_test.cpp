// The frame's overlays: solid rectangles of a named colour and pictures of other frames, blended
// into RGB, packed 4:2:2 and planar 4:2:0 pictures at the right place, in the right colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "RuntimeTest.h"
#include "dshow/errors.h"

namespace {

using namespace corvane::test;

// The picture's bytes as the frame hands them out (top row first).
struct View {
  QV_VID_PTR vp{};
  explicit View(IQvFrame* frame) { frame->QvVideoGetBytesEx(&vp); }
  BYTE* Row(int plane, int y) const { return Ptr(vp.lpVideoPlanes[plane]) + y * vp.cbVideoRowBytes[plane]; }
};

HRESULT Fill(IQvFrame* frame, double x, double y, double w, double h, const char16_t* color, double alpha,
             eQvRectType type = eQvRT_Absolute) {
  QV_RECT rect{x, y, w, h, type};
  const std::u16string props = std::u16string(u"color=") + color;
  return frame->QvOverlayRect(nullptr, nullptr, &rect, static_cast<eQvOverlayFlags>(0), alpha, CComBSTR(props.c_str()));
}

TEST(FrameOverlay, SolidRectanglesTakeTheirColourInEveryDrawnFormat) {
  // Studio-range BT.601 values (BT.709 for HDYC) of the colours over black.
  struct Case {
    eQvCC fcc;
    const char16_t* color;
    double alpha;
    int y, u, v;
  } cases[] = {
      {eQvCC_UYVY, u"White", 1.0, 235, 128, 128}, {eQvCC_UYVY, u"Red", 1.0, 82, 90, 240},
      {eQvCC_YUY2, u"Lime", 1.0, 145, 54, 34},    {eQvCC_HDYC, u"Red", 1.0, 63, 102, 240},
      {eQvCC_I420, u"Blue", 1.0, 41, 240, 110},   {eQvCC_YV12, u"Blue", 1.0, 41, 240, 110},
      {eQvCC_UYVY, u"White", 0.5, 126, 128, 128},
  };
  for (const Case& c : cases) {
    CComPtr<IQvFrame> frame = MakeFrame(AVProps(c.fcc, 16, 8));
    ASSERT_TRUE(frame);
    ASSERT_HR(S_OK, Fill(frame, 4, 2, 8, 4, c.color, c.alpha));
    const View view(frame);
    int y = 0, u = 0, v = 0, outside = 0;
    if (c.fcc == eQvCC_I420 || c.fcc == eQvCC_YV12) {
      const int uPlane = c.fcc == eQvCC_I420 ? 1 : 2;
      y = view.Row(0, 3)[5];
      u = view.Row(uPlane, 2)[3];
      v = view.Row(3 - uPlane, 2)[3];
      outside = view.Row(0, 1)[5];
    } else {
      const bool uyvy = c.fcc != eQvCC_YUY2;
      const BYTE* pair = view.Row(0, 3) + 2 * 6;
      y = pair[uyvy ? 1 : 0];
      u = pair[uyvy ? 0 : 1];
      v = pair[uyvy ? 2 : 3];
      outside = view.Row(0, 3)[2 * 2 + (uyvy ? 1 : 0)];  // pixel 2 of the row, left of the box
    }
    EXPECT_NEAR(y, c.y, 1) << &c - cases;
    EXPECT_NEAR(u, c.u, 1) << &c - cases;
    EXPECT_NEAR(v, c.v, 1) << &c - cases;
    EXPECT_EQ(outside, 16) << c.fcc;  // black stays black outside
  }
}

TEST(FrameOverlay, RgbPicturesAreAddressedTopRowFirstInBothOrientations) {
  for (LONG height : {4L, -4L}) {
    CComPtr<IQvFrame> frame = MakeFrame(AVProps(eQvCC_RGB32, 4, height));
    ASSERT_TRUE(frame);
    ASSERT_HR(S_OK, Fill(frame, 0, 0, 4, 1, u"#FF0000", 1.0));  // the top row red
    VX_AV_PROPS props{};
    frame->QvAVPropsGet(&props, nullptr);
    LONG cb = 0;
    LONGLONG address = 0;
    frame->QvVideoGetBytes(&cb, &address);
    // In memory the top row is the first row of a top-down picture and the last of a bottom-up one.
    const int memoryRow = height < 0 ? 0 : 3;
    const BYTE* top = Ptr(address) + memoryRow * props.vidProps.nRowBytes;
    EXPECT_EQ(top[2], 255) << height;
    EXPECT_EQ(top[0], 0) << height;
    const BYTE* other = Ptr(address) + (3 - memoryRow) * props.vidProps.nRowBytes;
    EXPECT_EQ(other[2], 0) << height;
  }
}

TEST(FrameOverlay, RectangleKindsClipAndRefusals) {
  CComPtr<IQvFrame> frame = MakeFrame(AVProps(eQvCC_RGB32, 20, -20));
  ASSERT_TRUE(frame);
  // Fractions of the picture and the 20-line grid name the same pixels here.
  ASSERT_HR(S_OK, Fill(frame, 0.5, 0.5, 0.25, 0.25, u"Blue", 1.0, eQvRT_Relative));
  ASSERT_HR(S_OK, Fill(frame, 0, 0, 2, 2, u"Lime", 1.0, eQvRT_Fixed20));
  const View view(frame);
  EXPECT_EQ(view.Row(0, 12)[4 * 12 + 0], 255);  // blue inside 10..15
  EXPECT_EQ(view.Row(0, 16)[4 * 16 + 0], 0);
  EXPECT_EQ(view.Row(0, 1)[4 * 1 + 1], 255);  // lime inside 0..2
  EXPECT_EQ(view.Row(0, 2)[4 * 2 + 1], 0);
  // Partly outside: clipped; wholly outside: nothing to draw.
  EXPECT_HR(S_OK, Fill(frame, 18, 18, 10, 10, u"Red", 1.0));
  EXPECT_EQ(view.Row(0, 19)[4 * 19 + 2], 255);
  EXPECT_HR(S_FALSE, Fill(frame, 30, 30, 5, 5, u"Red", 1.0));
  QV_RECT rect{0, 0, 1, 1, eQvRT_Absolute};
  EXPECT_HR(E_INVALIDARG, frame->QvOverlayRect(nullptr, nullptr, &rect, static_cast<eQvOverlayFlags>(0), 1.0,
                                               CComBSTR(u"audio=false")));
  CComPtr<IQvFrame> v210 = MakeFrame(AVProps(eQvCC_v210, 48, 4));
  ASSERT_TRUE(v210);
  EXPECT_HR(VFW_E_INVALIDSUBTYPE, Fill(v210, 0, 0, 4, 4, u"Red", 1.0));
}

TEST(FrameOverlay, PicturesBlendByTheirAlphaAndScaleIntoTheRectangle) {
  // A 2x1 picture: opaque red and fully transparent.
  const BYTE pixels[8] = {0, 0, 255, 255, 255, 255, 255, 0};
  VX_AV_PROPS pictureProps = AVProps(eQvCC_ARGB32, 2, -1);
  CComPtr<IQvFrame> picture = MakeFrame(pictureProps, pixels);
  ASSERT_TRUE(picture);
  CComPtr<IQvFrame> frame = MakeFrame(AVProps(eQvCC_RGB32, 8, -4));
  ASSERT_HR(S_OK, Fill(frame, 0, 0, 8, 4, u"Blue", 1.0));
  // At its own size at (1, 1).
  ASSERT_HR(S_OK, frame->QvOverlay(picture, nullptr, 1, 1, 1.0, nullptr));
  const View view(frame);
  EXPECT_EQ(view.Row(0, 1)[4 * 1 + 2], 255);  // red
  EXPECT_EQ(view.Row(0, 1)[4 * 1 + 0], 0);
  EXPECT_EQ(view.Row(0, 1)[4 * 2 + 0], 255);  // transparent: blue stays
  EXPECT_EQ(view.Row(0, 1)[4 * 2 + 2], 0);
  // Stretched to 4x2 at (4, 2), at half opacity.
  QV_RECT rect{4, 2, 4, 2, eQvRT_Absolute};
  ASSERT_HR(S_OK, frame->QvOverlayRect(picture, nullptr, &rect, eQvOF_NoAR, 0.5, nullptr));
  for (int y = 2; y < 4; ++y) {
    for (int x = 4; x < 6; ++x) {
      EXPECT_NEAR(view.Row(0, y)[4 * x + 2], 128, 1);  // half red over blue
      EXPECT_NEAR(view.Row(0, y)[4 * x + 0], 127, 1);
    }
    EXPECT_EQ(view.Row(0, y)[4 * 6 + 0], 255);
  }
  EXPECT_HR(E_POINTER, frame->QvOverlay(nullptr, nullptr, 0, 0, 1.0, nullptr));
}

// The bounding box of the red pixels of an RGB32 frame, and whether every pixel in it is red.
struct RedBox {
  LONG left = -1, top = -1, right = -1, bottom = -1;
  bool solid = false;
};
RedBox FindRed(IQvFrame* frame, LONG width, LONG height) {
  const View view(frame);
  RedBox box;
  int count = 0;
  for (LONG y = 0; y < height; ++y)
    for (LONG x = 0; x < width; ++x) {
      const BYTE* p = view.Row(0, y) + 4 * x;
      if (p[2] != 255 || p[0] != 0) continue;
      ++count;
      if (box.left < 0 || x < box.left) box.left = x;
      if (box.top < 0) box.top = y;
      box.right = std::max(box.right, x + 1), box.bottom = y + 1;
    }
  box.solid = count > 0 && count == (box.right - box.left) * (box.bottom - box.top);
  return box;
}

TEST(FrameOverlay, PicturesKeepTheirAspectRatioUnlessTheFlagSaysNot) {
  struct Case {
    LONG pictureW, pictureH;
    SHORT pictureAspectX, pictureAspectY;  // 0: the picture's size gives its shape
    LONG frameW, frameH;
    SHORT frameAspectX, frameAspectY;  // 0: square pixels
    QV_RECT rect;
    LONG flags;
    RedBox want;
  } cases[] = {
      // A 2:1 picture in a square: bars above and below; with the flag it fills the square.
      {4, 2, 0, 0, 8, 8, 0, 0, {0, 0, 8, 8, eQvRT_Absolute}, 0, {0, 2, 8, 6}},
      {4, 2, 0, 0, 8, 8, 0, 0, {0, 0, 8, 8, eQvRT_Absolute}, eQvOF_NoAR, {0, 0, 8, 8}},
      // In a wide rectangle: bars left and right, centred in the rectangle, not in the picture.
      {4, 2, 0, 0, 16, 8, 0, 0, {2, 1, 12, 2, eQvRT_Absolute}, 0, {6, 1, 10, 3}},
      // The picture's display aspect counts, not its pixel count: 4x4 pixels shown 16:9.
      {4, 4, 16, 9, 16, 16, 0, 0, {0, 0, 16, 16, eQvRT_Absolute}, 0, {0, 3, 16, 12}},
      // A frame of wide pixels (16x16 shown 4:3): a square picture is 12 pixels wide in it.
      {4, 4, 0, 0, 16, 16, 4, 3, {0, 0, 1.0, 1.0, eQvRT_Relative}, 0, {2, 0, 14, 16}},
      // The field flags alone do not stretch.
      {4, 2, 0, 0, 8, 8, 0, 0, {0, 0, 8, 8, eQvRT_Absolute}, eQvOF_FirstField | eQvOF_SecondField, {0, 2, 8, 6}},
  };
  for (const Case& c : cases) {
    const std::vector<BYTE> red = [&] {
      std::vector<BYTE> px(4 * static_cast<size_t>(c.pictureW) * c.pictureH);
      for (size_t i = 0; i < px.size(); i += 4) px[i + 2] = 255, px[i + 3] = 255;
      return px;
    }();
    VX_AV_PROPS pictureProps = AVProps(eQvCC_ARGB32, c.pictureW, -c.pictureH);
    pictureProps.vidProps.nAspectX = c.pictureAspectX, pictureProps.vidProps.nAspectY = c.pictureAspectY;
    CComPtr<IQvFrame> picture = MakeFrame(pictureProps, red.data());
    VX_AV_PROPS frameProps = AVProps(eQvCC_RGB32, c.frameW, -c.frameH);
    frameProps.vidProps.nAspectX = c.frameAspectX, frameProps.vidProps.nAspectY = c.frameAspectY;
    CComPtr<IQvFrame> frame = MakeFrame(frameProps);
    ASSERT_TRUE(picture && frame);
    ASSERT_HR(S_OK, Fill(frame, 0, 0, c.frameW, c.frameH, u"Blue", 1.0));
    QV_RECT rect = c.rect;
    ASSERT_HR(S_OK, frame->QvOverlayRect(picture, nullptr, &rect, static_cast<eQvOverlayFlags>(c.flags), 1.0, nullptr));
    const RedBox got = FindRed(frame, c.frameW, c.frameH);
    EXPECT_EQ(c.want.left, got.left) << &c - cases;
    EXPECT_EQ(c.want.top, got.top) << &c - cases;
    EXPECT_EQ(c.want.right, got.right) << &c - cases;
    EXPECT_EQ(c.want.bottom, got.bottom) << &c - cases;
    EXPECT_TRUE(got.solid) << &c - cases;
  }
}

TEST(FrameOverlay, AFieldFlagDrawsThatFieldsRowsOnly) {
  // White over black, the whole picture, with each flag: the rows counted from the top row.
  struct Case {
    eQvCC fcc;
    LONG height;
    LONG flags;
    bool even, odd;  // rows drawn
  } cases[] = {
      {eQvCC_UYVY, 8, eQvOF_FirstField, true, false},    {eQvCC_UYVY, 8, eQvOF_SecondField, false, true},
      {eQvCC_I420, 8, eQvOF_FirstField, true, false},    {eQvCC_I420, 8, eQvOF_SecondField, false, true},
      {eQvCC_RGB32, 8, eQvOF_SecondField, false, true},  // bottom-up in memory: still counted from the top
      {eQvCC_RGB32, -8, eQvOF_FirstField, true, false},
      {eQvCC_UYVY, 8, eQvOF_FirstField | eQvOF_SecondField, true, true}, {eQvCC_UYVY, 8, 0, true, true},
  };
  for (const Case& c : cases) {
    CComPtr<IQvFrame> frame = MakeFrame(AVProps(c.fcc, 8, c.height));
    ASSERT_TRUE(frame);
    QV_RECT rect{0, 0, 8, 8, eQvRT_Absolute};
    ASSERT_HR(S_OK, frame->QvOverlayRect(nullptr, nullptr, &rect, static_cast<eQvOverlayFlags>(c.flags), 1.0,
                                         CComBSTR(u"color=White")));
    VX_AV_PROPS props{};
    frame->QvAVPropsGet(&props, nullptr);
    LONG cb = 0;
    LONGLONG address = 0;
    frame->QvVideoGetBytes(&cb, &address);
    const View view(frame);
    for (int y = 0; y < 8; ++y) {
      int luma = 0;
      if (c.fcc == eQvCC_UYVY) luma = view.Row(0, y)[3];
      else if (c.fcc == eQvCC_I420) luma = view.Row(0, y)[5];
      else {
        // Read the memory itself: a bottom-up picture's top row is its last row in memory.
        const int memoryRow = c.height > 0 ? 7 - y : y;
        luma = Ptr(address)[memoryRow * props.vidProps.nRowBytes + 1];
      }
      const bool drawn = (y % 2 == 0) ? c.even : c.odd;
      const int white = c.fcc == eQvCC_RGB32 ? 255 : 235, black = c.fcc == eQvCC_RGB32 ? 0 : 16;
      EXPECT_EQ(drawn ? white : black, luma) << &c - cases << " row " << y;
    }
  }
}

TEST(FrameOverlay, OneFieldOf420TakesTheChromaRowsOfThatField) {
  // Red over black into the second field of an I420 picture of 8 rows: chroma rows 1 and 3 (they
  // stand for luma rows 1, 3 and 5, 7) take red's chroma, rows 0 and 2 stay neutral.
  CComPtr<IQvFrame> frame = MakeFrame(AVProps(eQvCC_I420, 8, 8));
  ASSERT_TRUE(frame);
  QV_RECT rect{0, 0, 8, 8, eQvRT_Absolute};
  ASSERT_HR(S_OK, frame->QvOverlayRect(nullptr, nullptr, &rect, eQvOF_SecondField, 1.0, CComBSTR(u"color=Red")));
  const View view(frame);
  for (int cy = 0; cy < 4; ++cy) {
    EXPECT_NEAR(view.Row(1, cy)[2], cy % 2 ? 90 : 128, 1) << cy;
    EXPECT_NEAR(view.Row(2, cy)[2], cy % 2 ? 240 : 128, 1) << cy;
  }
  // A picture drawn into one field: its rows land on that field's rows at the frame's scale.
  const BYTE stripes[4 * 2 * 4] = {
      0, 0, 255, 255, 0, 0, 255, 255,  // row 0 red
      0, 255, 0, 255, 0, 255, 0, 255,  // row 1 green
      0, 0, 255, 255, 0, 0, 255, 255,  // row 2 red
      0, 255, 0, 255, 0, 255, 0, 255,  // row 3 green
  };
  CComPtr<IQvFrame> picture = MakeFrame(AVProps(eQvCC_ARGB32, 2, -4), stripes);
  CComPtr<IQvFrame> rgb = MakeFrame(AVProps(eQvCC_RGB32, 2, -4));
  ASSERT_TRUE(picture && rgb);
  QV_RECT whole{0, 0, 2, 4, eQvRT_Absolute};
  ASSERT_HR(S_OK, rgb->QvOverlayRect(picture, nullptr, &whole, eQvOF_SecondField, 1.0, nullptr));
  const View out(rgb);
  for (int y = 0; y < 4; ++y) {
    EXPECT_EQ(out.Row(0, y)[1], y % 2 ? 255 : 0) << y;  // green on the odd rows
    EXPECT_EQ(out.Row(0, y)[2], 0) << y;                // the red rows are the other field's
  }
}

}  // namespace
