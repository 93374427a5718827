// The output slot's picture against independent conversions: keyed UYVY to BGRA, RGB32 to UYVY with
// the BT.601 and BT.709 matrices, YUY2 reordered, fields split, 3D eyes in two buffers.
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>
#include <libyuv.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include "Base/VxVideoFormat.h"
#include "VxDCHelper.h"

namespace {

// Rows are packed without padding: 1920 pixels take 7680 bytes in the two RGB types and 3840 in
// the others. The height is stored with its sign, which for RGB gives the row order.
VX_VID_PROPS Video(eVxVideoFormat format, eQvCC fcc, LONG width, LONG height, eVxInterlace interlace) {
  VX_VID_PROPS props{};
  props.eVideoFormat = format;
  props.fccType = fcc;
  props.nWidth = width;
  props.nHeight = height;
  props.nRowBytes = width * ((fcc == eQvCC_RGB32 || fcc == eQvCC_ARGB32) ? 4 : 2);
  props.eInterlace = interlace;
  return props;
}

// Colour bars over a horizontal ramp in a 32-bit picture (B, G, R, A).
std::vector<BYTE> Bgra(int width, int height) {
  std::vector<BYTE> picture(static_cast<size_t>(width) * height * 4);
  // Each entry is in memory order B, G, R, so {16, 235, 235} is yellow.
  static constexpr BYTE kBars[8][3] = {{235, 235, 235}, {16, 235, 235}, {235, 235, 16}, {16, 235, 16},
                                       {235, 16, 235},  {16, 16, 235},  {235, 16, 16},  {16, 16, 16}};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      BYTE* p = &picture[(static_cast<size_t>(y) * width + x) * 4];
      if (y < height / 2) {
        // Eight equal bars: at a width of 1920, x = 239 gives bar 0, x = 240 bar 1 and x = 1919
        // bar 7.
        const auto& bar = kBars[x * 8 / width];
        p[0] = bar[0], p[1] = bar[1], p[2] = bar[2];
      } else {
        // Dividing by width - 1 makes the last column exactly 255, so the grey ramp covers the
        // full range, beyond the bars' 16 to 235. The width must be above 1.
        p[0] = p[1] = p[2] = static_cast<BYTE>(x * 255 / (width - 1));
      }
      p[3] = 255;
    }
  return picture;
}

// A UYVY picture of bars and a ramp (through libyuv).
std::vector<BYTE> Uyvy(int width, int height) {
  const std::vector<BYTE> bgra = Bgra(width, height);
  std::vector<BYTE> uyvy(static_cast<size_t>(width) * height * 2);
  // libyuv's ARGB is named after the little-endian word; in memory it is B, G, R, A, which is what
  // Bgra produces.
  libyuv::ARGBToUYVY(bgra.data(), width * 4, uyvy.data(), width * 2, width, height);
  return uyvy;
}

// Different sizes give 1000, more than two bytes can ever differ, so the result fails any
// tolerance used here.
int MaxDiff(const std::vector<BYTE>& a, const std::vector<BYTE>& b) {
  if (a.size() != b.size()) return 1000;
  int most = 0;
  for (size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(a[i] - b[i]));
  return most;
}

TEST(DCRenderCopy, KeyedUyvyBecomesBgraWithHalfAlpha) {
  const int w = 1920, h = 1080;
  const std::vector<BYTE> src = Uyvy(w, h);
  const VX_VID_PROPS props = Video(eVxVF_HD1080_50p, eQvCC_UYVY, w, h, eVxI_Progressive);
  std::vector<BYTE> slot(static_cast<size_t>(w) * h * 4);
  // With the keyed argument true the slot takes 4 bytes a pixel instead of 2. The last argument,
  // -1, asks for the whole picture; 0 and 1 pick an eye.
  ASSERT_EQ(S_OK, DCHelper::CopyToDC(&props, src.data(), slot.data(), slot.size(), true, -1));
  std::vector<BYTE> reference(slot.size());
  libyuv::UYVYToARGB(src.data(), w * 2, reference.data(), w * 4, w, h);
  // libyuv sets alpha to 255 while the keyed slot is expected to hold 0x80, so each fourth byte of
  // the reference is replaced before comparing.
  for (size_t i = 3; i < reference.size(); i += 4) reference[i] = 0x80;
  EXPECT_LE(MaxDiff(slot, reference), 1);
}

TEST(DCRenderCopy, Rgb32ToUyvyBt601ForSd) {
  const int w = 720, h = 576;
  const std::vector<BYTE> bgra = Bgra(w, h);
  // Stored top-down (negative height): the slot takes the rows in order.
  const VX_VID_PROPS props = Video(eVxVF_PAL, eQvCC_RGB32, w, -h, eVxI_Progressive);
  std::vector<BYTE> slot(static_cast<size_t>(w) * h * 2);
  ASSERT_EQ(S_OK, DCHelper::CopyToDC(&props, bgra.data(), slot.data(), slot.size(), false, -1));
  std::vector<BYTE> reference(slot.size());
  // libyuv converts with the BT.601 matrix in limited range, which makes it a reference for SD
  // only. Chroma is compared here as well as luma.
  libyuv::ARGBToUYVY(bgra.data(), w * 4, reference.data(), w * 2, w, h);
  EXPECT_LE(MaxDiff(slot, reference), 1);
}

TEST(DCRenderCopy, BottomUpRgb32ToUyvyBt709ForHd) {
  const int w = 1920, h = 1080;
  const std::vector<BYTE> topDown = Bgra(w, h);
  std::vector<BYTE> bottomUp(topDown.size());
  // Row 0 goes to row 1079 and so on. The positive height passed below marks the RGB picture as
  // bottom-up, and the slot must come out top-down, like the reference made from topDown.
  for (int y = 0; y < h; ++y)
    std::copy_n(&topDown[static_cast<size_t>(y) * w * 4], w * 4, &bottomUp[static_cast<size_t>(h - 1 - y) * w * 4]);
  const VX_VID_PROPS props = Video(eVxVF_HD1080_50p, eQvCC_RGB32, w, h, eVxI_Progressive);
  std::vector<BYTE> slot(static_cast<size_t>(w) * h * 2);
  ASSERT_EQ(S_OK, DCHelper::CopyToDC(&props, bottomUp.data(), slot.data(), slot.size(), false, -1));

  SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_BGRA, w, h, AV_PIX_FMT_UYVY422, SWS_POINT, nullptr, nullptr,
                                   nullptr);
  ASSERT_NE(nullptr, sws);
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  // swscale would otherwise use its default BT.601 coefficients. The source range 1 is full-range
  // RGB, the destination range 0 is limited YUV; brightness 0 and 1 << 16 (1.0 in 16.16 fixed
  // point) for contrast and saturation change nothing.
  sws_setColorspaceDetails(sws, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
  std::vector<BYTE> reference(slot.size());
  const uint8_t* srcPlanes[1] = {topDown.data()};
  const int srcStride[1] = {w * 4};
  uint8_t* dstPlanes[1] = {reference.data()};
  const int dstStride[1] = {w * 2};
  sws_scale(sws, srcPlanes, srcStride, 0, h, dstPlanes, dstStride);
  sws_freeContext(sws);
  // Luma within one step; the chroma of the bars' edges depends on how each side takes its samples.
  int most = 0;
  // In U, Y, V, Y order the odd bytes are the luma, so starting at 1 with a step of 2 skips the
  // chroma.
  for (size_t i = 1; i < slot.size(); i += 2) most = std::max(most, std::abs(slot[i] - reference[i]));
  EXPECT_LE(most, 1);
}

TEST(DCRenderCopy, Yuy2IsReorderedExactly) {
  const int w = 64, h = 8;
  std::vector<BYTE> yuy2(static_cast<size_t>(w) * h * 2);
  // A step of 7 modulo 256 makes neighbouring bytes differ, so a wrong swap cannot go unnoticed.
  // The first four, 3, 10, 17, 24, must arrive as 10, 3, 24, 17.
  for (size_t i = 0; i < yuy2.size(); ++i) yuy2[i] = static_cast<BYTE>(i * 7 + 3);
  const VX_VID_PROPS props = Video(eVxVF_Custom, eQvCC_YUY2, w, h, eVxI_Progressive);
  std::vector<BYTE> slot(yuy2.size());
  ASSERT_EQ(S_OK, DCHelper::CopyToDC(&props, yuy2.data(), slot.data(), slot.size(), false, -1));
  for (size_t i = 0; i < slot.size(); i += 4) {
    EXPECT_EQ(yuy2[i + 1], slot[i]);
    EXPECT_EQ(yuy2[i], slot[i + 1]);
    EXPECT_EQ(yuy2[i + 3], slot[i + 2]);
    EXPECT_EQ(yuy2[i + 2], slot[i + 3]);
  }
}

TEST(DCRenderCopy, FieldsGoToTheHalvesOfTheSlot) {
  const int w = 16, h = 8;
  std::vector<BYTE> src(static_cast<size_t>(w) * h * 2);
  // Each row is filled with its own number, so the first byte of a slot row tells which source row
  // landed there.
  for (int y = 0; y < h; ++y) std::fill_n(&src[static_cast<size_t>(y) * w * 2], w * 2, static_cast<BYTE>(y));
  const struct {
    eVxInterlace interlace;
    BYTE firstHalf[4];
    BYTE secondHalf[4];
  } cases[] = {{eVxI_Field1First, {0, 2, 4, 6}, {1, 3, 5, 7}},
               {eVxI_Field2First, {1, 3, 5, 7}, {0, 2, 4, 6}},
               {eVxI_Progressive, {0, 1, 2, 3}, {4, 5, 6, 7}}};
  // With field 1 first, source rows 0, 2, 4, 6 fill slot rows 0 to 3 and rows 1, 3, 5, 7 fill slot
  // rows 4 to 7. Field 2 first swaps the halves, and a progressive picture keeps its order.
  for (const auto& c : cases) {
    const VX_VID_PROPS props = Video(eVxVF_Custom, eQvCC_UYVY, w, h, c.interlace);
    std::vector<BYTE> slot(src.size());
    ASSERT_EQ(S_OK, DCHelper::CopyToDC(&props, src.data(), slot.data(), slot.size(), false, -1));
    for (int row = 0; row < 4; ++row) {
      EXPECT_EQ(c.firstHalf[row], slot[static_cast<size_t>(row) * w * 2]) << c.interlace << " row " << row;
      EXPECT_EQ(c.secondHalf[row], slot[static_cast<size_t>(row + 4) * w * 2]) << c.interlace << " row " << row;
    }
  }
}

TEST(DCRenderCopy, SideBySideEyesAndRefusals) {
  const int w = 32, h = 4;
  std::vector<BYTE> src(static_cast<size_t>(w) * h * 2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w * 2; ++x) src[static_cast<size_t>(y) * w * 2 + x] = x < w ? 10 : 200;
  // With 0x1000 set in the format, the eye index selects a half of each row: of 64 bytes, the
  // first 32 hold 10 and the rest 200.
  const VX_VID_PROPS props = Video(static_cast<eVxVideoFormat>(eVxVF_HD1080_50p | 0x1000), eQvCC_UYVY, w, h,
                                   eVxI_Progressive);
  // One eye has half the width, so its buffer takes 128 bytes where the source has 256.
  std::vector<BYTE> left(static_cast<size_t>(w) * h), right(left.size());
  ASSERT_EQ(S_OK, DCHelper::CopyToDC(&props, src.data(), left.data(), left.size(), false, 0));
  ASSERT_EQ(S_OK, DCHelper::CopyToDC(&props, src.data(), right.data(), right.size(), false, 1));
  EXPECT_EQ(std::vector<BYTE>(left.size(), 10), left);
  EXPECT_EQ(std::vector<BYTE>(right.size(), 200), right);

  // A FourCC the output does not take, or a slot too small, writes nothing.
  std::vector<BYTE> slot(src.size(), 0x55);
  const VX_VID_PROPS v210 = Video(eVxVF_Custom, eQvCC_v210, w, h, eVxI_Progressive);
  EXPECT_EQ(E_INVALIDARG, DCHelper::CopyToDC(&v210, src.data(), slot.data(), slot.size(), false, -1));
  const VX_VID_PROPS whole = Video(eVxVF_Custom, eQvCC_UYVY, w, h, eVxI_Progressive);
  // One byte short, 255 of 256, is already refused, and the size has to be checked before the
  // first row is written.
  EXPECT_EQ(E_INVALIDARG, DCHelper::CopyToDC(&whole, src.data(), slot.data(), slot.size() - 1, false, -1));
  // One comparison after both calls is enough, since a write by either would have replaced some of
  // the 0x55 filling.
  EXPECT_EQ(std::vector<BYTE>(src.size(), 0x55), slot);
}

}  // namespace
