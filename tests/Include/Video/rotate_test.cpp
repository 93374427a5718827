// Quarter turns: the pixels of right and left turns, the letter-box fit, black edges after a left
// turn of YUV pictures, refused formats and the new frame of Rotate90.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Base/VxFrameHelpers.h"
#include "Base/VxModule.h"
#include "Picture.h"
#include "Video/VxConverter.h"
#include "atlbase.h"
#include "support/Support.h"

namespace {

using corvane::test::Picture;

DWORD Px(const Picture& p, int y, int x) {
  DWORD v;
  std::memcpy(&v, &p.At(0, y, 4 * x), 4);
  return v;
}

// Top-down RGB32 whose pixel (x, y) holds x | y << 16.
Picture Numbered(LONG w, LONG h) {
  Picture p(eQvCC_RGB32, w, -h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const DWORD v = static_cast<DWORD>(x) | static_cast<DWORD>(y) << 16;
      std::memcpy(&p.At(0, y, 4 * x), &v, 4);
    }
  return p;
}

TEST(RotateScale, RightAndLeftTurnsOfTheSameSizeMovePixelsExactly) {
  Picture in = Numbered(64, 36);
  Picture right(eQvCC_RGB32, 36, -64, eVxI_Progressive, 7), left(eQvCC_RGB32, 36, -64, eVxI_Progressive, 7);
  ASSERT_HR(S_OK, VxConverter::RotateScale(&in.ptr, &right.ptr, &in.props, &right.props, true, false));
  ASSERT_HR(S_OK, VxConverter::RotateScale(&in.ptr, &left.ptr, &in.props, &left.props, false, false));
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 36; ++x) {
      // Clockwise: the source's bottom-left corner becomes the top-left one.
      ASSERT_EQ(static_cast<DWORD>(y) | static_cast<DWORD>(35 - x) << 16, Px(right, y, x)) << x << "," << y;
      ASSERT_EQ(static_cast<DWORD>(63 - y) | static_cast<DWORD>(x) << 16, Px(left, y, x)) << x << "," << y;
    }
}

TEST(RotateScale, ADifferentOutputSizeIsLetterBoxedAndScaled) {
  Picture in(eQvCC_RGB32, 192, -108, eVxI_Progressive, 200);
  in.props.nAspectX = 16, in.props.nAspectY = 9;
  Picture out(eQvCC_RGB32, 72, -58, eVxI_Progressive, 7);
  out.props.nAspectX = 4, out.props.nAspectY = 3;
  ASSERT_HR(S_OK, VxConverter::RotateScale(&in.ptr, &out.ptr, &in.props, &out.props, true, false));
  // Portrait picture in a landscape frame: black bars left and right, the picture in the middle.
  EXPECT_EQ(0xFF000000u, Px(out, 29, 0));
  EXPECT_EQ(0xFF000000u, Px(out, 29, 71));
  EXPECT_EQ(0xC8C8C8C8u, Px(out, 29, 36));
  EXPECT_EQ(0xC8C8C8C8u, Px(out, 0, 36));
}

TEST(RotateScale, LeftTurnOfYuy2BlackensTheUncoveredEdgesAndRefusedFormats) {
  Picture in(eQvCC_YUY2, 16, 8, eVxI_Progressive, 100), out(eQvCC_YUY2, 8, 16, eVxI_Progressive, 3);
  ASSERT_HR(S_OK, VxConverter::RotateScale(&in.ptr, &out.ptr, &in.props, &out.props, false, false));
  EXPECT_EQ((std::vector<BYTE>{16, 128, 16, 128, 16, 128, 16, 128, 16, 128, 16, 128, 16, 128, 16, 128}), out.Row(0, 1));
  const auto row5 = out.Row(0, 5);
  EXPECT_EQ((std::vector<BYTE>{16, 128, 16, 128, 100, 100, 100, 100}), std::vector<BYTE>(row5.begin(), row5.begin() + 8));
  Picture right(eQvCC_YUY2, 8, 16, eVxI_Progressive, 3);
  ASSERT_HR(S_OK, VxConverter::RotateScale(&in.ptr, &right.ptr, &in.props, &right.props, true, false));
  EXPECT_EQ((std::vector<BYTE>(16, 100)), right.Row(0, 0));

  Picture nv12(eQvCC_NV12, 16, 8, eVxI_Progressive, 100), nv12Out(eQvCC_NV12, 8, 16, eVxI_Progressive, 3);
  EXPECT_HR(E_NOTIMPL, VxConverter::RotateScale(&nv12.ptr, &nv12Out.ptr, &nv12.props, &nv12Out.props, true, false));
  EXPECT_EQ(16, nv12Out.At(0, 3, 3));  // the output was made black first
  EXPECT_EQ(128, nv12Out.At(1, 3, 3));
  EXPECT_HR(E_INVALIDARG, VxConverter::RotateScale(&nv12.ptr, &nv12Out.ptr, nullptr, &nv12Out.props, true, false));
}

TEST(RotateScale, PlanarAndInterlacedPicturesTurnPlaneByPlane) {
  Picture in(eQvCC_I420, 16, 8, eVxI_Field1First), out(eQvCC_I420, 8, 16, eVxI_Field1First, 3);
  for (int y = 0; y < 8; ++y) std::memset(&in.At(0, y, 0), 20 + 10 * y, 16);  // each row its own value
  std::memset(in.Plane(1), 90, 32);
  std::memset(in.Plane(2), 200, 32);
  ASSERT_HR(S_OK, VxConverter::RotateScale(&in.ptr, &out.ptr, &in.props, &out.props, true, true));
  // Each field is turned on its own: field 1 (rows 0, 2, ...) lands in the output's even rows.
  EXPECT_EQ(20 + 10 * 6, out.At(0, 0, 0));  // source row 6 (the last even row) becomes column 0
  EXPECT_EQ(20 + 10 * 7, out.At(0, 1, 0));
  EXPECT_EQ(90, out.At(1, 4, 2));
  EXPECT_EQ(200, out.At(2, 4, 2));
}

TEST(Rotate90, ANewFrameOfTheTurnedSizeAndAspect) {
  ASSERT_NE(nullptr, QvFactory_Get());
  VX_AV_PROPS av{};
  av.vidProps = {eVxVF_Custom, eQvCC_RGB32, 64, -36, 256, eVxI_Progressive, 16, 9, 25.0, eVxST_Default, {}};
  CComPtr<IUnknown> made;
  ASSERT_HR(S_OK, QvFactory_Get()->QvFrameCreateFromMem(&av, 0, 0, 0, &made, nullptr));
  CComQIPtr<IQvFrame> frame(made);
  ASSERT_TRUE(frame);
  QV_VID_PTR vp{};
  FrameVidPtrGet(&vp, frame);
  ASSERT_NE(0, vp.lpVideoPlanes[0]);
  for (int y = 0; y < 36; ++y)
    for (int x = 0; x < 64; ++x) {
      const DWORD v = static_cast<DWORD>(x) | static_cast<DWORD>(y) << 16;
      std::memcpy(reinterpret_cast<BYTE*>(vp.lpVideoPlanes[0]) + y * vp.cbVideoRowBytes[0] + 4 * x, &v, 4);
    }
  CComPtr<IQvFrame> turned;
  ASSERT_HR(S_OK, VxConverter::Rotate90(true, frame, &turned));
  VX_AV_PROPS out{};
  LONG samples = 0;
  ASSERT_HR(S_OK, turned->QvAVPropsGet(&out, &samples));
  EXPECT_EQ(36, out.vidProps.nWidth);
  EXPECT_EQ(-64, out.vidProps.nHeight);
  EXPECT_EQ(9, out.vidProps.nAspectX);
  EXPECT_EQ(16, out.vidProps.nAspectY);
  EXPECT_EQ(eQvCC_RGB32, out.vidProps.fccType);
  QV_VID_PTR tp{};
  FrameVidPtrGet(&tp, turned);
  DWORD corner;
  std::memcpy(&corner, reinterpret_cast<BYTE*>(tp.lpVideoPlanes[0]), 4);
  EXPECT_EQ(35u << 16, corner);  // clockwise: the source's bottom-left pixel is now top-left

  // Given output properties: their size, the source's FourCC.
  VX_VID_PROPS given = {eVxVF_Custom, eQvCC_UYVY, 18, -32, 0, eVxI_Progressive, 0, 0, 25.0, eVxST_Default, {}};
  CComPtr<IQvFrame> scaled;
  ASSERT_HR(S_OK, VxConverter::Rotate90(false, frame, &scaled, &given));
  ASSERT_HR(S_OK, scaled->QvAVPropsGet(&out, &samples));
  EXPECT_EQ(18, out.vidProps.nWidth);
  EXPECT_EQ(eQvCC_RGB32, out.vidProps.fccType);

  CComPtr<IQvFrame> none;
  EXPECT_HR(E_INVALIDARG, VxConverter::Rotate90(true, nullptr, &none));
}

}  // namespace
