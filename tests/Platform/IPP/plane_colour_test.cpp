// The image layer's plane operations and colour conversions: set, scaled multiply and add, swaps,
// mirror, quarter turns, alpha composition, the field-aware 4:2:0 conversion, planar to packed
// 4:2:2, B G R to 565 words and the odd-size warning of the BGRA to 4:2:0 conversions.
#include <algorithm>
#include <ipp.h>
#include <libyuv/convert_from.h>
#include <libyuv/planar_functions.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "support/Support.h"

namespace {

TEST(IppPlane, SetMultiplyAndAddWithScaleFactors) {
  std::vector<Ipp8u> p(8, 200);
  const IppiSize roi{4, 2};
  ASSERT_EQ(ippStsNoErr, ippiMulC_8u_C1IRSfs(64, p.data(), 4, roi, 7));  // 200 * 64 / 128
  EXPECT_EQ(100, p[7]);
  ASSERT_EQ(ippStsNoErr, ippiMulC_8u_C1IRSfs(3, p.data(), 4, {1, 1}, 1));  // 300 / 2 = 150, saturated below 255
  EXPECT_EQ(150, p[0]);
  ASSERT_EQ(ippStsNoErr, ippiMulC_8u_C1IRSfs(5, p.data(), 4, {1, 1}, 0));
  EXPECT_EQ(255, p[0]);
  // Half-way quotients round to even: 3 * 1 / 2 = 1.5 -> 2, 5 / 2 = 2.5 -> 2.
  std::vector<Ipp8u> h = {3, 5};
  ippiMulC_8u_C1IRSfs(1, h.data(), 2, {2, 1}, 1);
  EXPECT_EQ((std::vector<Ipp8u>{2, 2}), h);
  const Ipp8u add[4] = {1, 2, 3, 250};
  std::vector<Ipp8u> q(8, 10);
  ASSERT_EQ(ippStsNoErr, ippiAddC_8u_C4IRSfs(add, q.data(), 8, {2, 1}, 0));
  EXPECT_EQ((std::vector<Ipp8u>{11, 12, 13, 255, 11, 12, 13, 255}), q);
  const Ipp8u pattern[3] = {7, 8, 9};
  std::vector<Ipp8u> r(9, 0);
  ASSERT_EQ(ippStsNoErr, ippiSet_8u_C3R(pattern, r.data(), 9, {3, 1}));
  EXPECT_EQ((std::vector<Ipp8u>{7, 8, 9, 7, 8, 9, 7, 8, 9}), r);
  EXPECT_EQ(ippStsNullPtrErr, ippiSet_8u_C1R(1, nullptr, 4, roi));
  EXPECT_EQ(ippStsSizeErr, ippiSet_8u_C1R(1, p.data(), 4, {0, 2}));
}

TEST(IppPlane, SwapsMirrorsAndQuarterTurns) {
  std::vector<Ipp8u> px = {1, 2, 3, 4, 5, 6, 7, 8};
  const int order[4] = {3, 0, 1, 2};
  ippiSwapChannels_8u_C4IR(px.data(), 8, {2, 1}, order);
  EXPECT_EQ((std::vector<Ipp8u>{4, 1, 2, 3, 8, 5, 6, 7}), px);

  std::vector<Ipp8u> m = {1, 2, 3, 4, 5, 6};  // 3 x 2
  ippiMirror_8u_C1IR(m.data(), 3, {3, 2}, ippAxsVertical);
  EXPECT_EQ((std::vector<Ipp8u>{3, 2, 1, 6, 5, 4}), m);
  ippiMirror_8u_C1IR(m.data(), 3, {3, 2}, ippAxsHorizontal);
  EXPECT_EQ((std::vector<Ipp8u>{6, 5, 4, 3, 2, 1}), m);

  const std::vector<Ipp8u> src = {1, 2, 3, 4, 5, 6};  // 3 wide, 2 high
  std::vector<Ipp8u> cw(6), ccw(6);
  ippiRotateQuarter_8u_C1R(src.data(), 3, {3, 2}, cw.data(), 2, 1);
  ippiRotateQuarter_8u_C1R(src.data(), 3, {3, 2}, ccw.data(), 2, 0);
  EXPECT_EQ((std::vector<Ipp8u>{4, 1, 5, 2, 6, 3}), cw);
  EXPECT_EQ((std::vector<Ipp8u>{3, 6, 2, 5, 1, 4}), ccw);
  const std::vector<Ipp8u> rgb = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};  // 2 x 2 of 3-byte pixels
  std::vector<Ipp8u> turned(12);
  ippiRotateQuarter_8u_C3R(rgb.data(), 6, {2, 2}, turned.data(), 6, 1);
  EXPECT_EQ((std::vector<Ipp8u>{3, 3, 3, 1, 1, 1, 4, 4, 4, 2, 2, 2}), turned);
}

TEST(IppPlane, CopiesAndSwapsIntoAnotherPicture) {
  const std::vector<Ipp8u> src = {1, 2, 3, 4, 5, 6, 7, 8, 0xEE, 9, 10, 11, 12, 13, 14, 15, 16, 0xEE};  // 2 x 2, step 9
  std::vector<Ipp8u> copy(16, 0), swapped(16, 0);
  ASSERT_EQ(ippStsNoErr, ippiCopy_8u_C4R(src.data(), 9, copy.data(), 8, {2, 2}));
  EXPECT_EQ((std::vector<Ipp8u>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}), copy);
  const int order[4] = {0, 3, 2, 1};
  ASSERT_EQ(ippStsNoErr, ippiSwapChannels_8u_C4R(copy.data(), 8, swapped.data(), 8, {2, 2}, order));
  EXPECT_EQ((std::vector<Ipp8u>{1, 4, 3, 2, 5, 8, 7, 6, 9, 12, 11, 10, 13, 16, 15, 14}), swapped);
  EXPECT_EQ(1, copy[0]) << "the source stays";
  EXPECT_EQ(ippStsNullPtrErr, ippiSwapChannels_8u_C4R(nullptr, 8, swapped.data(), 8, {2, 2}, order));
  EXPECT_EQ(ippStsSizeErr, ippiCopy_8u_C4R(src.data(), 9, copy.data(), 8, {0, 2}));
}

TEST(IppColour, BgrToWordsOf565KeepsTheTopBitsOfEachColour) {
  const std::vector<Ipp8u> bgr = {50, 100, 200, 255, 255, 255, 7, 3, 0, 0, 0, 0};  // 3 pixels, step 12
  std::vector<Ipp16u> words(3);
  ASSERT_EQ(ippStsNoErr, legacy90ippiBGRToBGR565_8u16u_C3R(bgr.data(), 12, words.data(), 6, {3, 1}));
  EXPECT_EQ((25u << 11) | (25u << 5) | 6u, words[0]);
  EXPECT_EQ(0xFFFFu, words[1]);
  EXPECT_EQ(0u, words[2]) << "below one step of each colour";
}

// An odd size converts its even part only, as the library does, and warns: the last odd row or
// column stays as it was and nothing is written past planes sized for the even part.
TEST(IppColour, BgraToFourTwoZeroWarnsOfAnOddSize) {
  struct Case {
    int width, height;
    IppStatus status;
  } cases[] = {{8, 4, ippStsNoErr}, {7, 4, ippStsDoubleSize}, {8, 3, ippStsDoubleSize}, {7, 3, ippStsDoubleSize}};
  constexpr Ipp8u kGuard = 0xCD;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
    const int evenW = c.width & ~1, evenH = c.height & ~1;
    const std::vector<Ipp8u> bgra(8 * 4 * 4, 200);
    // Luma rows at pitch 8, chroma at pitch 4 (NV12: 8), only as many chroma rows as the even part has.
    const size_t chromaRows = static_cast<size_t>(evenH / 2), guard = 16;
    std::vector<Ipp8u> y(32 + guard, 0), u(chromaRows * 4 + guard, kGuard), v(chromaRows * 4 + guard, kGuard),
        uv(chromaRows * 8 + guard, kGuard);
    std::fill(y.begin() + 32, y.end(), kGuard);
    Ipp8u* planes[3] = {y.data(), u.data(), v.data()};
    int steps[3] = {8, 4, 4};
    EXPECT_EQ(c.status, ippiBGRToYCbCr420_8u_AC4P3R(bgra.data(), 32, planes, steps, {c.width, c.height}));
    EXPECT_NE(0, y[static_cast<size_t>(evenH - 1) * 8 + evenW - 1]) << "the even part is converted";
    if (c.height & 1) {
      EXPECT_EQ(0, y[static_cast<size_t>(c.height - 1) * 8]) << "the odd row is left";
    }
    if (c.width & 1) {
      EXPECT_EQ(0, y[c.width - 1]) << "the odd column is left";
    }
    for (const std::vector<Ipp8u>* plane : {&u, &v})
      for (size_t i = chromaRows * 4; i < plane->size(); ++i) ASSERT_EQ(kGuard, (*plane)[i]) << "past the chroma, " << i;
    for (size_t i = 32; i < y.size(); ++i) ASSERT_EQ(kGuard, y[i]) << "past the luma, " << i;
    EXPECT_EQ(c.status, ippiBGRToYCbCr420_8u_AC4P2R(bgra.data(), 32, y.data(), 8, uv.data(), 8, {c.width, c.height}));
    for (size_t i = chromaRows * 8; i < uv.size(); ++i) ASSERT_EQ(kGuard, uv[i]) << "past the interleaved chroma, " << i;
  }
}

TEST(IppPlane, PremultipliedOverComposition) {
  const std::vector<Ipp8u> top = {100, 50, 0, 128, 0, 0, 0, 0, 255, 255, 255, 255};
  const std::vector<Ipp8u> bottom = {200, 200, 200, 255, 10, 20, 30, 40, 1, 2, 3, 4};
  std::vector<Ipp8u> out(12);
  ASSERT_EQ(ippStsNoErr, ippiAlphaComp_8u_AC4R(top.data(), 12, bottom.data(), 12, out.data(), 12, {3, 1}, ippAlphaOverPremul));
  // 100 + 200 * 127 / 255 = 199.6; a clear top keeps the bottom; an opaque top replaces it.
  EXPECT_EQ((std::vector<Ipp8u>{200, 150, 100, 255, 10, 20, 30, 40, 255, 255, 255, 255}), out);
}

TEST(IppColour, InterlacedFourTwoZeroTakesEachFieldsOwnChroma) {
  // Four UYVY rows of 2 pixels: chroma 10, 20, 30, 40 by row.
  std::vector<Ipp8u> uyvy;
  for (int r = 0; r < 4; ++r) uyvy.insert(uyvy.end(), {Ipp8u(10 * (r + 1)), 50, Ipp8u(100 + r), 60});
  std::vector<Ipp8u> y(8), u(2), v(2);
  Ipp8u* dst[3] = {y.data(), u.data(), v.data()};
  int steps[3] = {2, 1, 1};
  ASSERT_EQ(ippStsNoErr, ippiCbYCr422ToYCbCr420_Interlace_8u_C2P3R(uyvy.data(), 4, dst, steps, {2, 4}));
  EXPECT_EQ(20, u[0]);  // rows 0 and 2
  EXPECT_EQ(30, u[1]);  // rows 1 and 3
  EXPECT_EQ(101, v[0]);
  ASSERT_EQ(ippStsNoErr, ippiCbYCr422ToYCbCr420_8u_C2P3R(uyvy.data(), 4, dst, steps, {2, 4}));
  EXPECT_EQ(15, u[0]);  // progressive: rows 0 and 1
  EXPECT_EQ(ippStsSizeErr, ippiCbYCr422ToYCbCr420_Interlace_8u_C2P3R(uyvy.data(), 4, dst, steps, {2, 3}));
}

// Planar 4:2:0 and 4:2:2 to UYVY and YUY2 write libyuv's bytes, pictures large enough for the
// streamed rows among them: odd sizes, a tail narrower than a step, a target that is not aligned
// and one with a step wider than its rows (the bytes between rows are left alone).
TEST(IppColour, PlanarToPackedMatchesLibyuv) {
  using Ipp = IppStatus (*)(const Ipp8u*[3], int[3], Ipp8u*, int, IppiSize);
  using Yuv = int (*)(const uint8_t*, int, const uint8_t*, int, const uint8_t*, int, uint8_t*, int, int, int);
  struct Kind {
    const char* name;
    Ipp ipp;
    Yuv yuv;
    bool quarter;  // 4:2:0: a chroma row serves two rows
  };
  const Kind kinds[] = {{"420 to UYVY", ippiYCbCr420ToCbYCr422_8u_P3C2R, libyuv::I420ToUYVY, true},
                        {"420 to YUY2", ippiYCbCr420ToYCbCr422_8u_P3C2R, libyuv::I420ToYUY2, true},
                        {"422 to UYVY", ippiYCbCr422ToCbYCr422_8u_P3C2R, libyuv::I422ToUYVY, false},
                        {"422 to YUY2", ippiYCbCr422_8u_P3C2R, libyuv::I422ToYUY2, false}};
  struct Size {
    int width, height, pad, offset;  // pad: bytes past each target row; offset: of the target's start
  };
  const Size sizes[] = {{1920, 1080, 0, 0}, {1960, 541, 0, 0}, {1927, 541, 0, 0}, {1920, 1081, 64, 0},
                        {1920, 1080, 0, 8}, {721, 576, 0, 0},  {64, 8, 0, 0}};
  for (const Kind& kind : kinds) {
    for (const Size& size : sizes) {
      SCOPED_TRACE(::testing::Message() << kind.name << " " << size.width << "x" << size.height << " pad "
                                        << size.pad << " offset " << size.offset);
      const int cw = (size.width + 1) / 2, ch = kind.quarter ? (size.height + 1) / 2 : size.height;
      std::vector<Ipp8u> y(static_cast<size_t>(size.width) * size.height), u(static_cast<size_t>(cw) * ch), v(u.size());
      for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<Ipp8u>(i * 7 + i / 1999);
      for (size_t i = 0; i < u.size(); ++i) u[i] = static_cast<Ipp8u>(i * 13 + 5), v[i] = static_cast<Ipp8u>(i * 3 + 101);
      const int step = size.width * 2 + (size.width % 2) * 2 + size.pad;
      const size_t bytes = static_cast<size_t>(step) * size.height + 64;
      std::vector<Ipp8u> ours(bytes, 0xAB), theirs(bytes, 0xAB);
      const Ipp8u* planes[3] = {y.data(), u.data(), v.data()};
      int steps[3] = {size.width, cw, cw};
      ASSERT_EQ(ippStsNoErr, kind.ipp(planes, steps, ours.data() + size.offset, step, {size.width, size.height}));
      ASSERT_EQ(0, kind.yuv(y.data(), size.width, u.data(), cw, v.data(), cw, theirs.data() + size.offset, step,
                            size.width, size.height));
      EXPECT_TRUE(ours == theirs);
    }
  }
}

}  // namespace
