// The image converter: rectangles, scale parameters, the packed and planar paths, and a 1080p UYVY
// picture scaled to 720p I420 against libswscale.
extern "C" {
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "Picture.h"
#include "Video/ImageConverterM.h"

namespace {

using corvane::test::Picture;

// The height keeps its sign, so a Picture made with height -576 is described to the converter as
// top-down too. The last field, a row size in bytes, is left at 0: no explicit row size is given.
IMG_PIC PicOf(const Picture& p) {
  return IMG_PIC{static_cast<DWORD>(p.props.fccType), p.props.nWidth, p.props.nHeight, 0};
}

// Clipping has to move both rectangles together, or the picture would shift or change its scale.
// In the first case the ratio stays 2 after both cuts: 90 source columns go onto 180 destination
// columns.
TEST(ImageConverter, RectanglesAreClippedAndTheOtherSideFollows) {
  const IMG_PIC in{static_cast<DWORD>(eQvCC_UYVY), 100, 50, 0}, out{static_cast<DWORD>(eQvCC_UYVY), 200, 100, 0};
  struct Case {
    RECT src, dst;
    bool scaled;
    HRESULT hr;
    RECT wantSrc, wantDst;
  } cases[] = {
      // starts 10 pixels left of the picture: the destination's left edge moves by 10 x 2
      // (and the destination, past the output by 20, takes 10 columns off the source)
      {{-10, 0, 100, 50}, {0, 0, 220, 100}, true, S_OK, {0, 0, 90, 50}, {20, 0, 200, 100}},
      // the destination runs past the output: the source loses the matching columns
      {{0, 0, 100, 50}, {100, 0, 300, 100}, true, S_OK, {0, 0, 50, 50}, {100, 0, 200, 100}},
      // odd left edges of YUV rectangles are rounded up to even
      {{3, 0, 99, 50}, {0, 0, 96, 50}, false, S_OK, {4, 0, 98, 50}, {0, 0, 94, 50}},
      // not scaled: cut to the common size
      {{0, 0, 100, 50}, {10, 10, 60, 30}, false, S_OK, {0, 0, 50, 20}, {10, 10, 60, 30}},
      // wholly outside
      {{200, 0, 300, 50}, {0, 0, 200, 100}, true, S_FALSE, {}, {}},
      {{10, 10, 10, 20}, {0, 0, 200, 100}, true, E_INVALIDARG, {}, {}},
  };
  for (const Case& c : cases) {
    RECT s = c.src, d = c.dst;
    EXPECT_EQ(c.hr, Img_RectsClip(&in, &out, &s, &d, c.scaled)) << c.src.left << "," << c.dst.left;
    if (c.hr != S_OK) continue;
    const LONG got[6] = {s.left, s.right, s.bottom, d.left, d.right, d.bottom};
    const LONG want[6] = {c.wantSrc.left, c.wantSrc.right, c.wantSrc.bottom, c.wantDst.left, c.wantDst.right, c.wantDst.bottom};
    EXPECT_EQ(std::vector<LONG>(want, want + 6), std::vector<LONG>(got, got + 6)) << c.src.left << "," << c.dst.left;
  }
}

// The progressive rows expect flags 3 and the interlaced rows 0, the values that
// interlace_scaler_test.cpp uses for taps from the whole frame and from a single field. Super
// turns into CatmullRom at x 1.5 but stays Super at 0.5. Nearest gets a negative sigma, which the
// line scaler takes as nearest line.
TEST(ImageConverter, ScaleParameterFollowsTheType) {
  struct Case {
    INT type;
    double x;
    bool interlaced;
    INT wantType;
    double wantSigma;
    INT wantFlags;
  } cases[] = {
      {eImgI_Super, 1.5, false, eImgI_CatmullRom, 0.85, 3}, {eImgI_Super, 0.5, true, eImgI_Super, 1.0, 0},
      {eImgI_Nearest, 1, true, eImgI_Nearest, -1.0, 0},     {eImgI_Linear, 1, false, eImgI_Linear, 0.5, 3},
      {eImgI_Cubic, 1, true, eImgI_Cubic, 0.75, 0},         {eImgI_CubicBSpline, 1, true, 5, 0.8, 0},
      {eImgI_CubicB05C03, 1, true, 7, 0.9, 0},              {eImgI_Lanczos, 1, true, eImgI_Lanczos, 1.0, 0},
  };
  for (const Case& c : cases) {
    const IMG_SCALE_PARAM p = Img_ScaleParam(c.type, c.x, c.interlaced, 0);
    EXPECT_EQ(c.wantType, p.nType) << c.type;
    EXPECT_DOUBLE_EQ(c.wantSigma, p.dblSigma) << c.type;
    EXPECT_EQ(c.wantFlags, p.nScaleFlags) << c.type;
  }
}

TEST(ImageConverter, OddWidthsOfYuvCodesAreRefused) {
  const IMG_PIC i420Odd{static_cast<DWORD>(eQvCC_I420), 35, 20, 0};
  EXPECT_FALSE(Img_PicFormatCheck(&i420Odd));
  // 35 RGB24 pixels need 105 bytes, so a stated row size of 30 cannot hold one row. The same odd
  // width passes with row size 0, since RGB has no chroma shared between columns.
  const IMG_PIC rgbOdd{static_cast<DWORD>(eQvCC_RGB24), 35, 20, 0}, narrowRow{static_cast<DWORD>(eQvCC_RGB24), 35, 20, 30};
  EXPECT_TRUE(Img_PicFormatCheck(&rgbOdd));
  EXPECT_FALSE(Img_PicFormatCheck(&narrowRow));
  Picture in(eQvCC_I420, 36, 20), out(eQvCC_I420, 72, 40);
  IMG_PIC a = PicOf(in), b = PicOf(out);
  // The buffers are really 36 and 72 pixels wide; only the description becomes odd, so the planes
  // stay valid and the refusal comes from the width.
  a.nWidth = 35;
  CImageConverterM converter;
  EXPECT_EQ(E_INVALIDARG, converter.Convert(&in.ptr, &out.ptr, &a, &b, false, nullptr, nullptr, 2, 0));
}

TEST(ImageConverter, ByteRotationsReorderPackedCodes) {
  const BYTE uyvy[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  BYTE left[8], right[8];
  // Each group of four bytes turns by itself: 1 2 3 4 becomes 2 3 4 1, which makes U Y V Y into Y
  // V Y U. The right rotation starts from that result and must restore the input.
  Img_RotateLeft32(uyvy, 8, left, 8, 4, 1);
  Img_RotateRight32(left, 8, right, 8, 4, 1);
  EXPECT_EQ((std::vector<BYTE>{2, 3, 4, 1, 6, 7, 8, 5}), std::vector<BYTE>(left, left + 8));
  EXPECT_EQ(std::vector<BYTE>(uyvy, uyvy + 8), std::vector<BYTE>(right, right + 8));
}

TEST(ImageConverter, EqualSizesCopyIntoTheDestinationRectangle) {
  Picture in(eQvCC_UYVY, 64, 8), out(eQvCC_UYVY, 128, 16);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 128; ++x) in.At(0, y, x) = static_cast<BYTE>(x + y);
  const IMG_PIC a = PicOf(in), b = PicOf(out);
  // The rectangle is 64 x 8, the size of the source, so nothing is scaled. At two bytes a pixel
  // its left edge 32 lies at byte 64, which gives the x + 64 and y + 4 below.
  const RECT dst{32, 4, 96, 12};
  CImageConverterM converter;
  ASSERT_EQ(S_OK, converter.Convert(&in.ptr, &out.ptr, &a, &b, false, nullptr, &dst, 2, 0));
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 128; ++x) ASSERT_EQ(in.At(0, y, x), out.At(0, y + 4, x + 64)) << x << "," << y;
  EXPECT_EQ(0, out.At(0, 3, 64));
  EXPECT_EQ(0, out.At(0, 4, 63));
}

TEST(ImageConverter, InterlacedPackedHeightChangeKeepsTheFieldsApart) {
  // Field 1 (even rows) luma 50, field 2 (odd rows) luma 200: every output row keeps its field's value.
  Picture in(eQvCC_UYVY, 720, 576), out(eQvCC_UYVY, 720, 486);
  for (int y = 0; y < 576; ++y)
    for (int x = 0; x < 720; ++x) {
      in.At(0, y, 2 * x) = 128;
      in.At(0, y, 2 * x + 1) = y % 2 ? 200 : 50;
    }
  const IMG_PIC a = PicOf(in), b = PicOf(out);
  CImageConverterM converter;
  ASSERT_EQ(S_OK, converter.Convert(&in.ptr, &out.ptr, &a, &b, true, nullptr, nullptr, 6, 0));
  for (int y = 0; y < 486; ++y)
    for (int x : {0, 359, 719}) {
      // The fields differ by 150, so a weight of only 2 percent taken from the other field would
      // move the luma by 3, beyond the tolerance of 1.
      ASSERT_NEAR(y % 2 ? 200 : 50, out.At(0, y, 2 * x + 1), 1) << x << "," << y;
      ASSERT_NEAR(128, out.At(0, y, 2 * x), 1) << x << "," << y;
    }
}

TEST(ImageConverter, InterlacedRgbScaledIntoYuvKeepsTheFieldsApart) {
  // A top-down RGB32 picture, field 1 (even rows) grey 40, field 2 grey 215: BT.601 studio luma 50
  // and 201. Scaled in width, in height or both into packed and planar YUV, every output row keeps
  // its field's luma and the chroma stays neutral.
  Picture in(eQvCC_RGB32, 720, -576);
  // Studio luma is 16 + 219 x grey / 255: grey 40 gives 50.35 and grey 215 gives 200.65, hence 50
  // and 201 below.
  for (int y = 0; y < 576; ++y)
    for (int x = 0; x < 720 * 4; ++x) in.At(0, y, x) = y % 2 ? 215 : 40;
  struct Case {
    eQvCC fcc;
    LONG w, h;
  } cases[] = {{eQvCC_UYVY, 360, 576}, {eQvCC_UYVY, 720, 486}, {eQvCC_I420, 360, 576}, {eQvCC_YUY2, 1280, 720}};
  for (const Case& c : cases) {
    Picture out(c.fcc, c.w, c.h);
    const IMG_PIC a = PicOf(in), b = PicOf(out);
    CImageConverterM converter;
    ASSERT_EQ(S_OK, converter.Convert(&in.ptr, &out.ptr, &a, &b, true, nullptr, nullptr, 16, 0)) << c.fcc << " " << c.w;
    const bool planar = c.fcc == eQvCC_I420;
    const int lumaAt = c.fcc == eQvCC_UYVY ? 1 : 0;
    for (int y = 0; y < c.h; ++y)
      for (int x : {0, static_cast<int>(c.w / 2), static_cast<int>(c.w - 1)}) {
        const int luma = planar ? out.At(0, y, x) : out.At(0, y, 2 * x + lumaAt);
        // In I420 one chroma row serves two luma rows, here of different fields, but both are
        // grey, so 128 holds for either. In the packed codes chroma is the other byte of the pair:
        // 2x for UYVY, 2x + 1 for YUY2.
        const int chroma = planar ? out.At(1, y / 2, x / 2) : out.At(0, y, 2 * x + 1 - lumaAt);
        ASSERT_NEAR(y % 2 ? 201 : 50, luma, 2) << c.fcc << " " << c.w << "x" << c.h << " at " << x << "," << y;
        ASSERT_NEAR(128, chroma, 1) << c.fcc << " " << c.w << "x" << c.h << " at " << x << "," << y;
      }
  }
}

// Each plane brings its own step, because the converter's rows and the tightly packed reference
// rows can differ in length. Identical planes return 99 to avoid dividing by zero; a mean squared
// error of 1 gives about 48.1 dB.
double Psnr(const BYTE* a, INT aStep, const BYTE* b, INT bStep, INT w, INT h) {
  double se = 0;
  for (INT y = 0; y < h; ++y)
    for (INT x = 0; x < w; ++x) {
      const double d = a[static_cast<ptrdiff_t>(y) * aStep + x] - b[static_cast<ptrdiff_t>(y) * bStep + x];
      se += d * d;
    }
  return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * w * h / se);
}

TEST(ImageConverter, FullHdUyvyTo720pI420AgreesWithLibswscale) {
  constexpr INT kW = 1920, kH = 1080, kOW = 1280, kOH = 720;
  Picture in(eQvCC_UYVY, kW, kH);
  for (INT y = 0; y < kH; ++y)
    for (INT x = 0; x < kW; ++x) {
      const double r = std::hypot(x - kW / 2.0, y - kH / 2.0);
      const double luma = 128 + 60 * std::sin(r / 23.0) + 30 * std::cos(x / 41.0) * std::sin(y / 17.0);
      in.At(0, y, 2 * x + 1) = static_cast<BYTE>(std::clamp(luma, 16.0, 235.0));
      // Even columns carry Cb, which varies along x, and odd columns Cr, which varies along y, so
      // exchanged chroma planes could not pass the comparison.
      in.At(0, y, 2 * x) = static_cast<BYTE>(128 + (x % 2 ? 50 * std::sin(y / 31.0) : 50 * std::cos(x / 57.0)));
    }
  struct Case {
    INT type;
    int flags;
  } cases[] = {{eImgI_Linear, SWS_BILINEAR}, {eImgI_Cubic, SWS_BICUBIC}};
  for (const Case& c : cases) {
    Picture out(eQvCC_I420, kOW, kOH);
    const IMG_PIC a = PicOf(in), b = PicOf(out);
    CImageConverterM converter;
    ASSERT_EQ(S_OK, converter.Convert(&in.ptr, &out.ptr, &a, &b, false, nullptr, nullptr, c.type, 0));
    std::vector<BYTE> ref(static_cast<size_t>(kOW) * kOH * 3 / 2);
    SwsContext* sws = sws_getContext(kW, kH, AV_PIX_FMT_UYVY422, kOW, kOH, AV_PIX_FMT_YUV420P, c.flags, nullptr,
                                     nullptr, nullptr);
    ASSERT_NE(nullptr, sws);
    const uint8_t* src[4] = {in.Plane(0)};
    const int srcStride[4] = {in.Step(0)};
    // The packed I420 reference holds 921600 luma bytes, then 230400 of Cb, so Cr starts at
    // 1152000, which is 5/4 of the luma size.
    uint8_t* dst[4] = {ref.data(), ref.data() + kOW * kOH, ref.data() + kOW * kOH * 5 / 4};
    const int dstStride[4] = {kOW, kOW / 2, kOW / 2};
    sws_scale(sws, src, srcStride, 0, kH, dst, dstStride);
    sws_freeContext(sws);
    // 35 dB allows a mean squared error of about 20.6, a typical difference of 4.5 levels, since
    // the two scalers need not filter or round alike.
    EXPECT_GT(Psnr(out.Plane(0), out.Step(0), dst[0], kOW, kOW, kOH), 35.0) << "luma, type " << c.type;
    EXPECT_GT(Psnr(out.Plane(1), out.Step(1), dst[1], kOW / 2, kOW / 2, kOH / 2), 35.0) << "Cb, type " << c.type;
    EXPECT_GT(Psnr(out.Plane(2), out.Step(2), dst[2], kOW / 2, kOW / 2, kOH / 2), 35.0) << "Cr, type " << c.type;
  }
}

}  // namespace
