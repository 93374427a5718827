// The picture model: working images over frames, their regions and fields, the crop and field views
// of public pictures.
#include <cstring>
#include <vector>

#include "Picture.h"
#include "Video/VxConverter.h"
#include "support/Support.h"

namespace {

using corvane::test::Picture;

// The same image is written back twice: into its own memory, where nothing has to move, and into a
// layout with the chroma planes in the other order.
TEST(VxConvImage, PlanarFramesAreDescribedInPlaceAndWrittenBackWithoutCopying) {
  Picture yv12(eQvCC_YV12, 16, 8);
  VxConvImage image;
  ASSERT_HR(S_OK, VxConverter::InitPlanar(&image, &yv12.ptr, &yv12.props, nullptr));
  EXPECT_TRUE(image.IsPlanar());
  EXPECT_EQ(ePX_YUV8_420_PLANE, image.fcc);
  EXPECT_EQ(yv12.Plane(2), image.planes[1]);  // Cb is YV12's third plane
  EXPECT_EQ(yv12.Plane(1), image.planes[2]);
  // The target is the memory the image already points at, so the result is 1 rather than S_OK;
  // both pass a SUCCEEDED test, so a caller that must tell them apart has to compare the value.
  EXPECT_HR(1, VxConverter::FromPlanar(&image, &yv12.ptr, static_cast<DWORD>(eQvCC_YV12), nullptr));

  // Written into another layout it converts: I420 gets the planes back in its own order.
  Picture i420(eQvCC_I420, 16, 8);
  // A 16x8 picture has 8x4 chroma planes, so 32 bytes fill one. Different values for V and U make
  // a swap visible at the last sample, row 3, column 7.
  std::memset(yv12.Plane(1), 200, 32);  // V
  std::memset(yv12.Plane(2), 60, 32);   // U
  EXPECT_HR(S_OK, VxConverter::FromPlanar(&image, &i420.ptr, static_cast<DWORD>(eQvCC_I420), nullptr));
  EXPECT_EQ(60, i420.At(1, 3, 7));
  EXPECT_EQ(200, i420.At(2, 3, 7));
}

TEST(VxConvImage, RgbFramesAreReadTopRowFirst) {
  Picture up(eQvCC_RGB24, 4, 3), down(eQvCC_RGB24, 4, -3);
  VxConvImage a, b;
  VxConverter::InitRGB(&a, &up.ptr, &up.props);
  VxConverter::InitRGB(&b, &down.ptr, &down.props);
  EXPECT_EQ(eVxCIK_RGB24, a.kind);
  EXPECT_EQ(&up.At(0, 2, 0), a.planes[0]);  // positive height: the last row in memory is the top
  // The negative step lets planes[0] + y * rowBytes[0] walk up through memory: with a step of S
  // bytes, the three rows lie at offsets 2S, S and 0.
  EXPECT_EQ(-up.Step(0), a.rowBytes[0]);
  EXPECT_EQ(down.Plane(0), b.planes[0]);
  EXPECT_EQ(down.Step(0), b.rowBytes[0]);
  VX_VID_PROPS props{};
  QV_VID_PTR ptr{};
  // The way back turns the negative row step into a positive height and returns the plane pointer
  // to the one the picture itself holds.
  VxConverter::PropsGet(&a, &props, &ptr);
  EXPECT_EQ(3, props.nHeight);  // stored bottom-up
  EXPECT_EQ(up.ptr.lpVideoPlanes[0], ptr.lpVideoPlanes[0]);
  Picture uyvy(eQvCC_UYVY, 4, 2);
  VxConvImage none;
  VxConverter::InitRGB(&none, &uyvy.ptr, &uyvy.props);
  // A format that is not RGB shows only in the kind, which stays empty, so kind has to be checked
  // before the planes are used.
  EXPECT_EQ(eVxCIK_Empty, none.kind);
}

TEST(VxConvImage, PackedFramesAreConvertedIntoFourTwoTwoPlanes) {
  Picture uyvy(eQvCC_UYVY, 8, 2);
  // UYVY stores U, Y0, V, Y1: here U 90, V 240 and the lumas 50 and 60. The 8x2 picture holds
  // eight such pairs.
  const BYTE pair[4] = {90, 50, 240, 60};
  for (int i = 0; i < 8; ++i) std::memcpy(uyvy.Plane(0) + 4 * i, pair, 4);
  CBLOBHolder<CHeapAlloc> heap;
  VxConvImage image;
  ASSERT_HR(S_OK, VxConverter::InitFromVidPtr(&image, &uyvy.ptr, &uyvy.props, &heap));
  EXPECT_EQ(ePX_YUV8_422_PLANE, image.fcc);
  // The planes lie in the holder's memory, luma at its start, so the holder must outlive the
  // image.
  EXPECT_EQ(heap.Data(), image.planes[0]);
  EXPECT_EQ((std::vector<BYTE>{50, 60, 50, 60}), std::vector<BYTE>(image.planes[0], image.planes[0] + 4));
  EXPECT_EQ(90, image.planes[1][3]);
  EXPECT_EQ(240, image.planes[2][0]);
  Picture yuy2(eQvCC_YUY2, 8, 2);
  ASSERT_HR(S_OK, VxConverter::FromPlanar(&image, &yuy2.ptr, static_cast<DWORD>(eQvCC_YUY2), nullptr));
  EXPECT_EQ((std::vector<BYTE>{50, 90, 60, 240}), std::vector<BYTE>(yuy2.Plane(0), yuy2.Plane(0) + 4));
}

TEST(VxConvImage, RegionsAndFields) {
  Picture p(eQvCC_I420, 720, 576);
  VxConvImage image;
  VxConverter::InitPlanar(&image, &p.ptr, &p.props, nullptr);
  EXPECT_FALSE(VxConverter::HasRegion(&image));
  // Luma gets x 100 and width 200; chroma of 4:2:0 gets half of each, x 50 and width 100.
  const RECT r = {100, 50, 300, 250};
  EXPECT_TRUE(VxConverter::RegionSet(&image, &r));
  EXPECT_TRUE(VxConverter::HasRegion(&image));
  EXPECT_EQ(50, image.region[1].x);
  EXPECT_EQ(100, image.region[1].cx);
  const RECT empty = {10, 10, 10, 20};  // left = right: back to the full planes
  EXPECT_TRUE(VxConverter::RegionSet(&image, &empty));
  EXPECT_FALSE(VxConverter::HasRegion(&image));
  VxConvImage cleared;
  EXPECT_FALSE(VxConverter::RegionSet(&cleared, &r));

  // A field is a view of the same memory: it starts one row lower, steps over two rows at a time
  // and has half the height, 576 / 2 = 288 for luma and 144 for chroma.
  const VxConvImage field = VxConverter::FieldGet(image, 1);
  EXPECT_EQ(288, field.size[0].cy);
  EXPECT_EQ(image.planes[0] + p.Step(0), field.planes[0]);
  EXPECT_EQ(2 * p.Step(0), field.rowBytes[0]);
  EXPECT_EQ(144, field.size[1].cy);
  // Luma and chroma take separate field numbers, and -1 leaves the chroma planes where they were.
  const VxConvImage lumaOnly = VxConverter::FieldsGet(image, 0, -1);
  EXPECT_EQ(image.planes[1], lumaOnly.planes[1]);
  EXPECT_EQ(288, lumaOnly.size[0].cy);
}

TEST(VxConvImage, ClonesKeepGeometryAndRegionOverANewBuffer) {
  Picture p(eQvCC_I422, 16, 4);
  VxConvImage image, same, argb, planar;
  VxConverter::InitPlanar(&image, &p.ptr, &p.props, nullptr);
  const RECT r = {2, 1, 10, 3};
  VxConverter::RegionSet(&image, &r);
  // 256 bytes hold the largest clone made here, 16x4 pixels at four bytes each. The clones share
  // the buffer, which works because only their geometry is checked.
  std::vector<BYTE> buffer(16 * 4 * 4);
  ASSERT_HR(S_OK, VxConverter::CloneAs(&image, &same, buffer.data(), eVxCIK_Planar));
  EXPECT_EQ(buffer.data() + (image.planes[1] - image.planes[0]), same.planes[1]);
  // 4:2:2 halves chroma only across, so the region's left edge 2 becomes 1.
  EXPECT_EQ(1, same.region[1].x);
  ASSERT_HR(S_OK, VxConverter::CloneAs(&image, &argb, buffer.data(), eVxCIK_RGB32));
  EXPECT_EQ(eQvCC_ARGB32, argb.fcc);
  EXPECT_EQ(64, argb.rowBytes[0]);
  EXPECT_EQ(8, argb.region[0].cx);
  Picture rgb(eQvCC_RGB24, 8, 2);
  VxConvImage fromRgb;
  VxConverter::InitRGB(&fromRgb, &rgb.ptr, &rgb.props);
  ASSERT_HR(S_OK, VxConverter::CloneAs(&fromRgb, &planar, buffer.data(), eVxCIK_Planar));
  EXPECT_EQ(ePX_YUV8_422_PLANE, planar.fcc);
  // An RGB source has no planes to imitate, so the clone is laid out as 4:2:2: 8x2 luma takes 16
  // bytes and the first chroma plane follows.
  EXPECT_EQ(buffer.data() + 16, planar.planes[1]);
}

TEST(VidPtrCrop, EvenEdgesOutsideRgbAndEvenRowsWhenInterlaced) {
  Picture yuy2(eQvCC_YUY2, 16, 8);
  const RECT r = {3, 1, 10, 7};
  // The crop moves the plane pointers of the record it is given, so it works on a copy and the
  // picture's own record stays usable for the comparison.
  QV_VID_PTR vp = yuy2.ptr;
  VX_VID_PROPS out = VxConverter::VidPtrCrop(&yuy2.props, &r, &vp);
  EXPECT_EQ(6, out.nWidth);  // left 3 -> 4, right 10
  EXPECT_EQ(6, out.nHeight);
  // The left edge moves in by four pixels of two bytes and the top by one row; a progressive
  // picture may start on an odd row.
  EXPECT_EQ(yuy2.ptr.lpVideoPlanes[0] + 2 * 4 + yuy2.Step(0), vp.lpVideoPlanes[0]);
  EXPECT_EQ(eVxVF_Custom, out.eVideoFormat);

  Picture interlaced(eQvCC_YUY2, 16, 8, eVxI_Field1First);
  vp = interlaced.ptr;
  out = VxConverter::VidPtrCrop(&interlaced.props, &r, &vp);
  EXPECT_EQ(4, out.nHeight);  // top 1 -> 2, bottom 7 -> 6
  EXPECT_EQ(interlaced.ptr.lpVideoPlanes[0] + 2 * 4 + 2 * interlaced.Step(0), vp.lpVideoPlanes[0]);

  VX_VID_PROPS disabled = yuy2.props;
  // With a disabled format the rectangle is ignored: the properties come back byte for byte and
  // the plane is the start of the buffer.
  disabled.eVideoFormat = eVxVF_Disabled;
  LPBYTE plane0 = nullptr;
  out = VxConverter::VidPtrCropBuffer(&disabled, &r, yuy2.buffer.data(), &plane0);
  EXPECT_EQ(0, std::memcmp(&disabled, &out, sizeof(out)));
  EXPECT_EQ(yuy2.buffer.data(), plane0);
}

TEST(FieldPropsGet, SecondFieldStartsOneRowLower) {
  Picture p(eQvCC_UYVY, 16, 576, eVxI_Field1First);
  QV_VID_PTR vp = p.ptr;
  // The index counts fields in time, not by row parity, so index 1 of a top-first picture starts
  // at row 1. The doubled row step skips the other field, and the result is progressive because
  // one field alone has nothing interlaced.
  const VX_VID_PROPS f = VxConverter::FieldPropsGet(&p.props, 1, &vp);
  EXPECT_EQ(288, f.nHeight);
  EXPECT_EQ(2 * p.props.nRowBytes, f.nRowBytes);
  EXPECT_EQ(eVxI_Progressive, f.eInterlace);
  EXPECT_EQ(p.ptr.lpVideoPlanes[0] + p.Step(0), vp.lpVideoPlanes[0]);
  Picture bff(eQvCC_UYVY, 16, 576, eVxI_Field2First);
  vp = bff.ptr;
  VxConverter::FieldPropsGet(&bff.props, 0, &vp);  // bottom field first: the first field is row 1
  EXPECT_EQ(bff.ptr.lpVideoPlanes[0] + bff.Step(0), vp.lpVideoPlanes[0]);
}

}  // namespace
