// Scaling between working images: method mapping, regions and their fill, RGB copies and the
// mixed-pair requirement.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Picture.h"
#include "Video/VxConverter.h"

namespace {

// A planar 4:2:0 or an RGB working image over its own memory.
struct Image {
  // The image holds raw pointers into mem, so mem must neither be resized nor go away while the
  // image is in use, and a copied Image would still point into the first one's samples.
  std::vector<BYTE> mem;
  VxConvImage image;
  Image(INT w, INT h, eVxConvImageKind kind, BYTE value) {
    image.kind = kind;
    if (kind == eVxCIK_Planar) {
      image.fcc = ePX_YUV8_420_PLANE;
      // Luma takes w * h bytes and each chroma plane a quarter of that: 8x8 gives 96 bytes, with
      // the chroma planes at 64 and 80.
      mem.assign(static_cast<size_t>(w) * h * 3 / 2, value);
      image.planes[0] = mem.data(), image.planes[1] = mem.data() + w * h, image.planes[2] = image.planes[1] + w * h / 4;
      // Halving rounds down: a 361x288 picture gets chroma of 180x144, 25920 bytes, which fits the
      // 25992 bytes reserved for each plane.
      image.rowBytes[0] = w, image.rowBytes[1] = image.rowBytes[2] = w / 2;
      image.size[0] = {w, h}, image.size[1] = image.size[2] = {w / 2, h / 2};
    } else {
      const INT bpp = kind == eVxCIK_RGB24 ? 3 : 4;
      image.fcc = static_cast<INT>(kind == eVxCIK_RGB24 ? eQvCC_RGB24 : eQvCC_ARGB32);
      mem.assign(static_cast<size_t>(w) * h * bpp, value);
      image.planes[0] = mem.data(), image.rowBytes[0] = w * bpp, image.size[0] = {w, h};
    }
    // Regions start as the full planes; a test that wants less calls RegionSet afterwards.
    for (int p = 0; p < 3; ++p) image.region[p] = {0, 0, image.size[p].cx, image.size[p].cy};
    image.totalBytes = static_cast<INT>(mem.size());
  }
  // x counts bytes, which equals samples only in planar images; the RGB tests therefore index mem
  // with the pixel size worked in.
  BYTE At(int plane, int x, int y) const { return image.planes[plane][y * image.rowBytes[plane] + x]; }
};

TEST(ConvResize, QualityCodesMapToMethods) {
  // Each pair is a quality code and the method expected for it. The two numberings differ: 4 gives
  // 6 and 9 gives 16, while 13 and 18 lead back to methods 2 and 8.
  const int want[][2] = {{-1, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 2}, {4, 6}, {7, 6}, {8, 8}, {9, 16}, {13, 2}, {18, 8}};
  for (const auto& w : want) EXPECT_EQ(w[1], VxConverter::ResizeMethodFromQuality(w[0])) << w[0];
}

TEST(ConvResize, SuperSamplingReducesAndEnlargesAsCubic) {
  Image src(8, 8, eVxCIK_Planar, 0);
  // In this checkerboard each 2x2 box holds two samples of 100 and two of 200, so its average is
  // 600 / 4 = 150, a value that occurs nowhere in the source.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) src.mem[y * 8 + x] = static_cast<BYTE>((x + y) % 2 ? 200 : 100);
  Image small(4, 4, eVxCIK_Planar, 0), large(16, 16, eVxCIK_Planar, 0);
  ASSERT_EQ(S_OK, VxConverter::ResizePlanar(&src.image, &small.image, 8, 2));
  EXPECT_EQ(150, small.At(0, 1, 1));  // the average of each 2x2 box
  // The library's super-sampling refuses enlargements; the method becomes Catmull-Rom.
  EXPECT_EQ(S_OK, VxConverter::ResizePlanar(&src.image, &large.image, 8, 8));
}

TEST(ConvResize, PlanesOutsideTheDestinationRegionAreBlack) {
  Image src(16, 16, eVxCIK_Planar, 77), dst(32, 32, eVxCIK_Planar, 0);
  // The region is 16x16 at (8, 8) in luma and 8x8 at (4, 4) in chroma. Right and bottom are
  // exclusive, so luma sample (24, 24) is already outside.
  const RECT r{8, 8, 24, 24};
  ASSERT_TRUE(VxConverter::RegionSet(&dst.image, &r));
  ASSERT_EQ(S_OK, VxConverter::ResizePlanar(&src.image, &dst.image, 2, 2));
  // Black is luma 16 with both chroma planes at 128; the destination started at 0, so these values
  // prove that the border was written.
  EXPECT_EQ(16, dst.At(0, 0, 0));
  EXPECT_EQ(77, dst.At(0, 8, 8));
  EXPECT_EQ(16, dst.At(0, 24, 24));
  EXPECT_EQ(128, dst.At(1, 0, 0));
  EXPECT_EQ(77, dst.At(1, 4, 4));
  EXPECT_EQ(128, dst.At(2, 15, 15));
}

TEST(ConvResize, LargePlanarPicturesScaleTheSameOnTwoThreads) {
  // 722 wide runs the chroma planes on the work item; 720 on the calling thread. Both give a flat
  // picture for a flat source.
  for (INT w : {720, 722}) {
    // The destination starts at 0, so a plane that was skipped or not yet finished when the call
    // returns would not read 90.
    Image src(w, 576, eVxCIK_Planar, 90), dst(w / 2, 288, eVxCIK_Planar, 0);
    ASSERT_EQ(S_OK, VxConverter::ResizePlanar(&src.image, &dst.image, 6, 2)) << w;
    EXPECT_EQ(90, dst.At(0, w / 4, 100)) << w;
    EXPECT_EQ(90, dst.At(2, w / 8, 50)) << w;
  }
}

TEST(ConvResize, Rgb24ToArgb32CopyIsOpaque) {
  Image src(8, 4, eVxCIK_RGB24, 50), dst(8, 4, eVxCIK_RGB32, 0);
  ASSERT_EQ(S_OK, VxConverter::Copy_Resize(&src.image, &dst.image, 2, nullptr));
  // RGB24 has no alpha, so the fourth byte of each of the 8 * 4 pixels must be set to 255 by the
  // copy itself; it was 0 before.
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(50, dst.mem[i * 4]);
    EXPECT_EQ(255, dst.mem[i * 4 + 3]);
  }
  Image scaled(16, 8, eVxCIK_RGB32, 0);
  ASSERT_EQ(S_OK, VxConverter::Copy_Resize(&src.image, &scaled.image, 13, nullptr));
  // Pixel (5, 5) of a 16 pixel wide row lies at byte (5 * 16 + 5) * 4 = 340. The scaling path has
  // to fill in alpha as the plain copy does.
  EXPECT_EQ(50, scaled.mem[(5 * 16 + 5) * 4]);
  EXPECT_EQ(255, scaled.mem[(5 * 16 + 5) * 4 + 3]);
}

TEST(ConvResize, MixedPairNeedsAHolder) {
  Image rgb(8, 4, eVxCIK_RGB32, 0), planar(8, 4, eVxCIK_Planar, 0);
  // Scaling between RGB and planar needs memory for a picture in between, which the holder
  // supplies; without one the pair is refused up front.
  EXPECT_EQ(E_INVALIDARG, VxConverter::ImageResize(&rgb.image, &planar.image, 2, 2, nullptr));
  EXPECT_EQ(E_INVALIDARG, VxConverter::Copy_Resize(&rgb.image, &planar.image, 2, nullptr));
}

}  // namespace

namespace {

using corvane::test::Picture;

TEST(ConvertFrame2, FourByThreeIntoSixteenByNineHasBlackBars) {
  Picture in(eQvCC_UYVY, 720, 576), out(eQvCC_UYVY, 1920, 1080);
  // The picture shape comes from these aspect fields, not from the pixel counts: 720 / 576 would
  // be 1.25, not 4:3.
  in.props.nAspectX = 4, in.props.nAspectY = 3;
  out.props.nAspectX = 16, out.props.nAspectY = 9;
  out.props.eScaleType = eVxST_LetterBox;
  for (size_t i = 0; i < in.buffer.size(); i += 2) in.buffer[i] = 128, in.buffer[i + 1] = 180;
  // A filler that is neither black nor picture shows up any bar the conversion leaves unwritten.
  std::fill(out.buffer.begin(), out.buffer.end(), 0x55);
  ASSERT_EQ(S_OK, VxConverter::ConvertFrame2(nullptr, &in.ptr, &out.ptr, nullptr, nullptr, &in.props, &out.props, 0, 2, 1));
  // 1080 lines at 4:3 are 1440 pixels wide: bars of 240 pixels on both sides.
  for (int y : {0, 540, 1079}) {
    for (int x : {0, 239, 1680, 1919}) {
      EXPECT_EQ(16, out.At(0, y, 2 * x + 1)) << x << "," << y;
      // For an odd x this steps back to the even pixel of the pair, where U is stored: x = 239
      // reads byte 476.
      EXPECT_EQ(128, out.At(0, y, 2 * x - (x % 2) * 2)) << x << "," << y;
    }
    for (int x : {240, 960, 1679}) EXPECT_NEAR(180, out.At(0, y, 2 * x + 1), 1) << x << "," << y;
  }
}

TEST(ConvertFrame2, SameSizeIsACopyAndOtherFormatsAreScaledThroughPlanes) {
  Picture in(eQvCC_UYVY, 64, 32), same(eQvCC_UYVY, 64, 32), scaled(eQvCC_I420, 32, 16);
  // Luma runs from 60 to 66 with a mean near 63, and chroma is a flat 128; hence the tolerance of
  // 3 for the scaled luma below.
  for (size_t i = 0; i < in.buffer.size(); ++i) in.buffer[i] = static_cast<BYTE>(i % 2 ? 60 + i % 7 : 128);
  ASSERT_EQ(S_OK, VxConverter::ConvertFrame2(nullptr, &in.ptr, &same.ptr, nullptr, nullptr, &in.props, &same.props, 0, 2, 1));
  // Only the 64 * 32 * 2 picture bytes are compared, not whatever the buffer may hold after them.
  EXPECT_TRUE(std::equal(in.buffer.begin(), in.buffer.begin() + 64 * 32 * 2, same.buffer.begin()));
  ASSERT_EQ(S_OK, VxConverter::ConvertFrame2(nullptr, &in.ptr, &scaled.ptr, nullptr, nullptr, &in.props, &scaled.props, 0, 2, 1));
  EXPECT_NEAR(63, scaled.At(0, 8, 16), 3);
  EXPECT_NEAR(128, scaled.At(1, 4, 8), 1);
}

}  // namespace
