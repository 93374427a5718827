// The frame's overlays: solid rectangles of a named colour and pictures of other frames, blended
// into RGB, packed 4:2:2, planar 4:2:2 and planar 4:2:0 pictures at the right place, in the right colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "RuntimeTest.h"
#include "dshow/errors.h"
#include "win/utf.h"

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
      {eQvCC_UYVY, u"White", 0.5, 126, 128, 128}, {eQvCC_I422, u"Blue", 1.0, 41, 240, 110},
      {eQvCC_YV16, u"Blue", 1.0, 41, 240, 110},
  };
  for (const Case& c : cases) {
    CComPtr<IQvFrame> frame = MakeFrame(AVProps(c.fcc, 16, 8));
    ASSERT_TRUE(frame);
    ASSERT_HR(S_OK, Fill(frame, 4, 2, 8, 4, c.color, c.alpha));
    const View view(frame);
    int y = 0, u = 0, v = 0, outside = 0;
    const bool planar420 = c.fcc == eQvCC_I420 || c.fcc == eQvCC_YV12;
    if (planar420 || c.fcc == eQvCC_I422 || c.fcc == eQvCC_YV16) {
      const int uPlane = c.fcc == eQvCC_I420 || c.fcc == eQvCC_I422 ? 1 : 2;
      const int chromaRow = planar420 ? 2 : 3;  // of picture row 3
      y = view.Row(0, 3)[5];
      u = view.Row(uPlane, chromaRow)[3];
      v = view.Row(3 - uPlane, chromaRow)[3];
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

// A picture that lies in a GPU texture overlays a CPU frame as its CPU copy does.
TEST(FrameOverlay, AGpuPictureOverlaysACpuFrameAsItsCpuCopy) {
  const BYTE pixels[16] = {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 128};
  CComPtr<IQvFrame> picture = MakeFrame(AVProps(eQvCC_ARGB32, 2, -2), pixels);
  ASSERT_TRUE(picture);
  CComPtr<IUnknown> made;
  ASSERT_HR(S_OK, Factory()->QvFrameClone(picture, &made, eQvC_Reference_ForceGPU, eQvCC_Default));
  ASSERT_TRUE(CComQIPtr<IQvFrameGPU>(made));
  CComQIPtr<IQvFrame> onGpu(made);
  CComPtr<IQvFrame> fromCpu = MakeFrame(AVProps(eQvCC_UYVY, 8, 4));
  CComPtr<IQvFrame> fromGpu = MakeFrame(AVProps(eQvCC_UYVY, 8, 4));
  QV_RECT rect{2, 0, 4, 4, eQvRT_Absolute};
  ASSERT_HR(S_OK, fromCpu->QvOverlayRect(picture, nullptr, &rect, eQvOF_NoAR, 1.0, nullptr));
  ASSERT_HR(S_OK, fromGpu->QvOverlayRect(onGpu, nullptr, &rect, eQvOF_NoAR, 1.0, nullptr));
  const View a(fromCpu), b(fromGpu);
  for (int y = 0; y < 4; ++y)
    EXPECT_TRUE(std::equal(a.Row(0, y), a.Row(0, y) + 16, b.Row(0, y))) << "row " << y;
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

// A 4x2 picture whose pixels all differ: red 60 x column, green 100 x row + 50, blue 50.
std::vector<BYTE> Numbered() {
  std::vector<BYTE> bgra;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) bgra.insert(bgra.end(), {BYTE(50), BYTE(100 * y + 50), BYTE(60 * x), BYTE(255)});
  return bgra;
}

TEST(FrameOverlay, TheSourcePartAndItsMirroring) {
  struct Case {
    const char16_t* options;
    int width, height;               // of the drawn part
    int (*column)(int x), (*row)(int y);  // the picture's pixel that lands at (x, y) of the part
  } cases[] = {
      {u"audio=false", 4, 2, [](int x) { return x; }, [](int y) { return y; }},
      {u"audio=false src.x=1 src.y=0 src.w=2 src.h=2", 2, 2, [](int x) { return x + 1; }, [](int y) { return y; }},
      {u"src.x=1 src.y=1", 3, 1, [](int x) { return x + 1; }, [](int y) { return y + 1; }},
      {u"flip=horz", 4, 2, [](int x) { return 3 - x; }, [](int y) { return y; }},
      {u"flip=vert", 4, 2, [](int x) { return x; }, [](int y) { return 1 - y; }},
      {u"flip=both", 4, 2, [](int x) { return 3 - x; }, [](int y) { return 1 - y; }},
      {u"audio=false src.x=1 src.y=0 src.w=2 src.h=2 flip=horz", 2, 2, [](int x) { return 2 - x; },
       [](int y) { return y; }},
      {u"src.x=2 src.y=0 src.w=9 src.h=9", 2, 2, [](int x) { return x + 2; }, [](int y) { return y; }},  // clipped
  };
  const std::vector<BYTE> pixels = Numbered();
  CComPtr<IQvFrame> picture = MakeFrame(AVProps(eQvCC_ARGB32, 4, -2), pixels.data());
  ASSERT_TRUE(picture);
  for (const Case& c : cases) {
    SCOPED_TRACE(corvane::win::ToUtf8(c.options));
    CComPtr<IQvFrame> frame = MakeFrame(AVProps(eQvCC_RGB32, 8, -6));
    ASSERT_HR(S_OK, frame->QvOverlay(picture, nullptr, 2, 3, 1.0, CComBSTR(c.options)));
    const View view(frame);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 8; ++x) {
        const int px = x - 2, py = y - 3;
        const bool inside = px >= 0 && py >= 0 && px < c.width && py < c.height;
        const BYTE* got = view.Row(0, y) + 4 * x;
        const BYTE* want = inside ? &pixels[(c.row(py) * 4 + c.column(px)) * 4] : nullptr;
        for (int b = 0; b < 3; ++b) ASSERT_EQ(got[b], want ? want[b] : 0) << x << "," << y << " byte " << b;
      }
  }
  // A part outside the picture shows nothing.
  CComPtr<IQvFrame> frame = MakeFrame(AVProps(eQvCC_RGB32, 8, -6));
  EXPECT_HR(S_FALSE, frame->QvOverlay(picture, nullptr, 0, 0, 1.0, CComBSTR(u"src.x=4 src.y=0 src.w=2 src.h=2")));
}

TEST(FrameOverlay, ATurnedPictureAboutTheRectanglesCentre) {
  // 40 x 20: the left half red, the right half blue; drawn into (30, 20)-(70, 40) of 100 x 60.
  CComPtr<IQvFrame> picture = MakeFrame(AVProps(eQvCC_RGB32, 40, -20));
  ASSERT_TRUE(picture);
  ASSERT_HR(S_OK, Fill(picture, 0, 0, 20, 20, u"Red", 1.0));
  ASSERT_HR(S_OK, Fill(picture, 20, 0, 20, 20, u"Blue", 1.0));
  struct Probe {
    int x, y;
    char colour;  // 'R', 'B' or '0' (untouched black)
  };
  struct Case {
    const char16_t* options;
    std::vector<Probe> probes;
  } cases[] = {
      // A quarter turn clockwise at its size: the left half goes up, past the rectangle.
      {u"rotate.horz=0 rotate.vert=0 rotate.angle=90 rotate.scale=1 rotate.crop=false",
       {{50, 12, 'R'}, {50, 48, 'B'}, {35, 30, '0'}, {65, 30, '0'}}},
      // Cropped to the rectangle.
      {u"rotate.angle=90 rotate.scale=1 rotate.crop=true", {{50, 12, '0'}, {50, 22, 'R'}, {50, 38, 'B'}, {50, 48, '0'}}},
      // Scale 0: as large as the turned picture fits the rectangle (half size here).
      {u"rotate.angle=90 rotate.scale=0 rotate.crop=false",
       {{50, 21, 'R'}, {50, 38, 'B'}, {50, 17, '0'}, {50, 43, '0'}, {43, 30, '0'}}},
      // Half a turn swaps the halves; an offset moves the centre.
      {u"rotate.angle=180", {{35, 30, 'B'}, {65, 30, 'R'}}},
      {u"rotate.angle=180 rotate.horz=10 rotate.vert=0", {{35, 30, '0'}, {45, 30, 'B'}, {75, 30, 'R'}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(corvane::win::ToUtf8(c.options));
    CComPtr<IQvFrame> frame = MakeFrame(AVProps(eQvCC_RGB32, 100, -60));
    QV_RECT rect{30, 20, 40, 20, eQvRT_Absolute};
    ASSERT_HR(S_OK, frame->QvOverlayRect(picture, nullptr, &rect, eQvOF_NoAR, 1.0, CComBSTR(c.options)));
    const View view(frame);
    for (const Probe& p : c.probes) {
      const BYTE* px = view.Row(0, p.y) + 4 * p.x;
      EXPECT_EQ(px[2], p.colour == 'R' ? 255 : 0) << p.x << "," << p.y;
      EXPECT_EQ(px[0], p.colour == 'B' ? 255 : 0) << p.x << "," << p.y;
    }
  }
}

TEST(FrameOverlay, AMaskFrameShapesTheOverlay) {
  // White over black through a mask stretched over the overlay: the mask's alpha when it has one,
  // its grey otherwise (YUV masks through their colours).
  CComPtr<IQvFrame> white = MakeFrame(AVProps(eQvCC_RGB32, 8, -4));
  ASSERT_HR(S_OK, Fill(white, 0, 0, 8, 4, u"White", 1.0));
  const BYTE halves[8] = {255, 255, 255, 255, 0, 0, 0, 255};  // white, black
  const BYTE alphas[8] = {0, 0, 0, 128, 0, 0, 0, 0};          // black at alpha 128, transparent
  struct Case {
    const char* name;
    CComPtr<IQvFrame> mask;
    int left, right;  // the level of the result's left and right halves
  } cases[] = {
      {"grey", MakeFrame(AVProps(eQvCC_RGB32, 2, -1), halves), 255, 0},
      {"alpha", MakeFrame(AVProps(eQvCC_ARGB32, 2, -1), alphas), 128, 0},
      {"yuv", MakeFrame(AVProps(eQvCC_UYVY, 8, 2), nullptr, 0, nullptr, u"color=Grey"), 128, 128},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.mask);
    CComPtr<IQvFrame> frame = MakeFrame(AVProps(eQvCC_RGB32, 8, -4));
    ASSERT_HR(S_OK, frame->QvOverlay(white, c.mask, 0, 0, 1.0, CComBSTR(u"audio=false")));
    const View view(frame);
    for (int y = 0; y < 4; ++y) {
      EXPECT_NEAR(view.Row(0, y)[4 * 1], c.left, 1) << y;
      EXPECT_NEAR(view.Row(0, y)[4 * 6], c.right, 1) << y;
    }
  }
  // The object-level overlay passes its mask on; a colour is not drawn through a mask.
  CComPtr<IQvFrame> frame = MakeFrame(AVProps(eQvCC_RGB32, 8, -4));
  CComQIPtr<IVxFrame> vx(frame), overlay(white), mask(cases[0].mask);
  ASSERT_HR(S_OK, vx->FrameOverlay(overlay, mask, 0, 0, 1.0, nullptr));
  EXPECT_EQ(View(frame).Row(0, 2)[4 * 6], 0);
  EXPECT_EQ(View(frame).Row(0, 2)[4 * 1], 255);
  QV_RECT all{0, 0, 8, 4, eQvRT_Absolute};
  EXPECT_HR(E_INVALIDARG, frame->QvOverlayRect(nullptr, cases[0].mask, &all, static_cast<eQvOverlayFlags>(0), 1.0,
                                               CComBSTR(u"color=Red")));
}

}  // namespace

// A straight-alpha picture laid over at its own size from the frame's own planes must give the bytes
// of the general road (taken here through a source part that is the whole picture):
// every format it serves, fields, opacity, clipping at each edge, odd columns of 4:2:2 pairs, and
// a picture stored top row first or bottom row first.
TEST(FrameOverlay, APictureAtItsOwnSizeMatchesTheGeneralRoad) {
  constexpr LONG kPicW = 7, kPicH = 5, kW = 12, kH = 6;
  std::vector<BYTE> pixels(4 * kPicW * kPicH);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<BYTE>((i * 73 + 19) % 256);
  for (size_t i = 3; i < pixels.size(); i += 16) pixels[i] = 0, pixels[i + 4] = 255;  // clear and opaque ones too
  CComPtr<IQvFrame> pictures[] = {MakeFrame(AVProps(eQvCC_ARGB32, kPicW, -kPicH), pixels.data()),
                                  MakeFrame(AVProps(eQvCC_ARGB32, kPicW, kPicH), pixels.data())};
  ASSERT_TRUE(pictures[0] && pictures[1]);
  const struct {
    eQvCC fcc;
    LONG height;
  } formats[] = {{eQvCC_UYVY, kH}, {eQvCC_HDYC, kH}, {eQvCC_YUY2, kH}, {eQvCC_YVYU, kH},
                 {eQvCC_RGB32, -kH}, {eQvCC_ARGB32, -kH}, {eQvCC_RGB24, kH}};
  const LONG flagsOf[] = {0, eQvOF_FirstField, eQvOF_SecondField};
  const POINT places[] = {{-1, -1}, {3, 2}, {8, 3}};
  std::vector<BYTE> background(static_cast<size_t>(4) * kW * kH);
  for (size_t i = 0; i < background.size(); ++i) background[i] = static_cast<BYTE>((i * 37 + 5) % 256);
  for (IQvFrame* picture : pictures)
    for (const auto& f : formats)
      for (LONG flags : flagsOf)
        for (double alpha : {1.0, 0.6})
          for (POINT at : places) {
            SCOPED_TRACE(testing::Message() << "picture " << (picture == pictures[1] ? "bottom-up" : "top-down")
                                            << " format " << &f - formats << " flags " << flags << " alpha " << alpha
                                            << " at " << at.x << "," << at.y);
            CComPtr<IQvFrame> direct = MakeFrame(AVProps(f.fcc, kW, f.height), background.data());
            CComPtr<IQvFrame> general = MakeFrame(AVProps(f.fcc, kW, f.height), background.data());
            ASSERT_TRUE(direct && general);
            QV_RECT rect{double(at.x), double(at.y), 0, 0, eQvRT_Absolute};
            const auto how = static_cast<eQvOverlayFlags>(flags | eQvOF_NoAR);
            ASSERT_HR(S_OK, direct->QvOverlayRect(picture, nullptr, &rect, how, alpha, nullptr));
            ASSERT_HR(S_OK, general->QvOverlayRect(picture, nullptr, &rect, how, alpha, CComBSTR(u"src.x=0")));
            LONG cb = 0;
            LONGLONG a = 0, b = 0;
            direct->QvVideoGetBytes(&cb, &a);
            general->QvVideoGetBytes(&cb, &b);
            int worst = 0, changed = 0;
            for (LONG i = 0; i < cb; ++i) {
              worst = std::max(worst, std::abs(Ptr(a)[i] - Ptr(b)[i]));
              changed += Ptr(a)[i] != background[static_cast<size_t>(i)];
            }
            EXPECT_EQ(worst, 0);
            EXPECT_GT(changed, 0);
          }
}
