// The picture records' layouts and the shared rectangle preparation: plane offsets and pitches,
// invalid records, clipping with and without scaling, even YUV edges and empty rectangles.
#include <vector>

#include "Video/ImgPicture.h"
#include "support/Support.h"

namespace {

TEST(ImgPicture, PlaneLayouts) {
  struct Case {
    PIC_PROPS props;
    bool valid, bottomUp;
    LONG offsets[3], pitches[3];
  } cases[] = {
      {{DWORD(eQvCC_RGB24), 5, 4, 0}, true, true, {0, 0, 0}, {16, 0, 0}},
      {{DWORD(eQvCC_ARGB32), 5, -4, 7}, true, false, {0, 0, 0}, {28, 0, 0}},
      {{DWORD(eQvCC_RGB8), 6, 2, 0}, true, true, {0, 0, 0}, {8, 0, 0}},
      {{DWORD(eQvCC_UYVY), 6, 4, 8}, true, false, {0, 0, 0}, {16, 0, 0}},
      {{DWORD(eQvCC_I420), 8, 4, 0}, true, false, {0, 32, 40}, {8, 4, 4}},
      {{DWORD(eQvCC_YV16), 8, 4, 0}, true, false, {0, 32, 48}, {8, 4, 4}},
      {{DWORD(eQvCC_UYVY), 7, 4, 0}, false, false, {}, {}},
      {{DWORD(eQvCC_I420), 8, 4, 9}, false, false, {}, {}},
      {{DWORD(eQvCC_RGB24), 8, 4, 6}, false, false, {}, {}},
      {{DWORD(eQvCC_RGB24), -2, 4, 0}, false, false, {}, {}},
      {{0x12345678, 8, 4, 0}, false, false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.props.fccType << std::dec << " " << c.props.nWidth);
    LONG offsets[3] = {}, pitches[3] = {};
    bool bottomUp = false;
    ASSERT_EQ(Img_PlaneLayout(&c.props, offsets, pitches, &bottomUp), c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(bottomUp, c.bottomUp);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(offsets[k], c.offsets[k]) << k;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(pitches[k], c.pitches[k]) << k;
  }
  // Packed 4:2:2 described as planar for the resizes.
  const PIC_PROPS yuy2{DWORD(eQvCC_YUY2), 8, 4, 0};
  LONG offsets[3], pitches[3];
  ASSERT_TRUE(Img_PlaneLayout(&yuy2, offsets, pitches, nullptr, true));
  EXPECT_EQ(offsets[2], 48);
  EXPECT_EQ(pitches[1], 4);
}

TEST(ImgPicture, RectanglePreparation) {
  const PIC_PROPS rgb100{DWORD(eQvCC_RGB32), 100, 100, 0}, rgb200{DWORD(eQvCC_RGB32), 200, 200, 0};
  const PIC_PROPS yuv{DWORD(eQvCC_UYVY), 64, 32, 0}, i420{DWORD(eQvCC_I420), 64, 32, 0};
  const PIC_PROPS yuvWide{DWORD(eQvCC_UYVY), 96, 48, 0}, i420Wide{DWORD(eQvCC_I420), 96, 48, 0};
  struct Case {
    const PIC_PROPS *src, *dst;
    bool scale;
    bool hasSrc, hasDst;
    RECT srcIn, dstIn;
    HRESULT hr;
    RECT srcOut, dstOut;
  } cases[] = {
      // Without scaling: the smaller sizes at the top-left corners, a cut moving the other side.
      {&rgb100, &rgb200, false, false, false, {}, {}, S_OK, {0, 0, 100, 100}, {0, 0, 100, 100}},
      {&rgb100, &rgb200, false, false, true, {}, {-10, 150, 60, 260}, S_OK, {10, 0, 70, 50}, {0, 150, 60, 200}},
      // With scaling the cut moves the other rectangle by the cut times (or over) the factor.
      {&rgb100, &rgb200, true, false, true, {}, {-50, 0, 150, 200}, S_OK, {25, 0, 100, 100}, {0, 0, 150, 200}},
      {&rgb100, &rgb200, true, true, false, {-10, 0, 90, 100}, {}, S_OK, {0, 0, 90, 100}, {20, 0, 200, 200}},
      // YUV: odd left and right edges widen to even; 4:2:0 also the top and bottom.
      {&yuv, &yuv, false, false, true, {}, {3, 1, 7, 3}, S_OK, {0, 0, 6, 2}, {2, 1, 8, 3}},
      {&i420, &i420, false, false, true, {}, {3, 1, 7, 3}, S_OK, {0, 0, 6, 4}, {2, 0, 8, 4}},
      // A scaled cut that moves the other edge into a pair (4 / 1.5 rounds to 3) widens it again.
      {&yuv, &yuvWide, true, false, true, {}, {-4, 0, 92, 48}, S_OK, {2, 0, 64, 32}, {0, 0, 92, 48}},
      {&i420, &i420Wide, true, false, true, {}, {0, -4, 96, 44}, S_OK, {0, 2, 64, 32}, {0, 0, 96, 44}},
      // Outside either picture, and empty rectangles.
      {&rgb100, &rgb200, false, false, true, {}, {200, 0, 260, 50}, S_FALSE, {}, {}},
      {&rgb100, &rgb200, false, false, true, {}, {5, 5, 5, 9}, E_INVALIDARG, {}, {}},
      {&rgb100, &rgb200, true, true, false, {0, 9, 10, 9}, {}, E_INVALIDARG, {}, {}},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(i++);
    RECT s{}, d{};
    ASSERT_EQ(
        Img_PrepareRects(c.src, c.dst, &s, &d, c.scale, c.hasSrc ? &c.srcIn : nullptr, c.hasDst ? &c.dstIn : nullptr),
        c.hr);
    if (c.hr != S_OK) continue;
    EXPECT_EQ(std::vector<LONG>({s.left, s.top, s.right, s.bottom}),
              std::vector<LONG>({c.srcOut.left, c.srcOut.top, c.srcOut.right, c.srcOut.bottom}));
    EXPECT_EQ(std::vector<LONG>({d.left, d.top, d.right, d.bottom}),
              std::vector<LONG>({c.dstOut.left, c.dstOut.top, c.dstOut.right, c.dstOut.bottom}));
  }
  EXPECT_EQ(Img_PrepareRects(nullptr, &rgb100, nullptr, nullptr, false, nullptr, nullptr), E_INVALIDARG);
}

TEST(ImgPicture, ColoursToYUV) {
  struct Case {
    DWORD colour, bt601, bt709;
  } cases[] = {{0x00FFFFFF, 235 | 128 << 8 | 128 << 16, 235 | 128 << 8 | 128 << 16},
               {0xFF000000, 16 | 128 << 8 | 128 << 16, 16 | 128 << 8 | 128 << 16},
               {0x000000FF, 82 | 90 << 8 | 240 << 16, 63 | 102 << 8 | 240 << 16},
               {0x00FF0000, 41 | 240 << 8 | 110 << 16, 32 | 240 << 8 | 118 << 16}};
  for (const Case& c : cases) {
    EXPECT_EQ(Img_ColorToYUV(c.colour), c.bt601) << std::hex << c.colour;
    EXPECT_EQ(Img_ColorToYUV709(c.colour), c.bt709) << std::hex << c.colour;
  }
}

}  // namespace
