// Mixing pictures with a level and mirroring them in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Picture.h"
#include "Video/VxConverter.h"
#include "dshow/errors.h"

namespace {

using corvane::test::Picture;
namespace VC = VxConverter;

// Runs Mix and MirrorFrame on pictures of a few pixels and compares single bytes or whole rows
// with values worked out by hand. Both calls write into the caller's buffer, so each result is
// read back from the picture passed in, with At taking plane, row and byte offset. Mix blends its
// second picture into the first by a level and can also change the first one's properties.
// MirrorFrame takes a direction: 1 swaps left and right, 2 top and bottom, 3 both.
TEST(Mix, LevelsWeighBothPictures) {
  struct Case {
    BYTE dest, add;
    double level;
    BYTE want;
  } cases[] = {
      {200, 100, 0.5, 150},   // 100 + 50
      {200, 100, 0.25, 175},  // 150 + 25
      {200, 100, 1.2, 100},   // a copy of the added picture
      {200, 100, -0.3, 200},  // destination unchanged
      {200, 100, 0.0, 200},
      {255, 255, 0.5, 255},   // 128 + 128, saturated
      {3, 3, 0.5, 4},         // 1.5 and 1.5 round to even: 2 + 2
  };
  for (const Case& c : cases) {
    // The holder is optional: the same bytes must come out with one and with nullptr.
    for (bool withHolder : {false, true}) {
      Picture dest(eQvCC_I420, 16, 8, eVxI_Progressive, c.dest), add(eQvCC_I420, 16, 8, eVxI_Progressive, c.add);
      CBLOBHolder<CHeapAlloc> holder;
      ASSERT_EQ(S_OK, VC::Mix(&dest.ptr, &dest.props, &add.ptr, &add.props, c.level, withHolder ? &holder : nullptr));
      // Row 1, byte 3 also lies inside the 8 x 4 chroma planes of a 16 x 8 I420 picture, so one
      // position serves all three planes. Luma and chroma start from the same fill and must reach
      // the same value.
      for (int p = 0; p < 3; ++p) EXPECT_EQ(c.want, dest.At(p, 1, 3)) << c.level << " plane " << p;
      // The added picture itself is never written.
      EXPECT_TRUE(std::all_of(add.buffer.begin(), add.buffer.end(), [&](BYTE b) { return b == c.add; })) << c.level;
    }
  }
}

TEST(Mix, OnlyTheCommonTopLeftAreaOfPackedPictures) {
  Picture dest(eQvCC_YUY2, 32, 16, eVxI_Progressive, 200), add(eQvCC_YUY2, 16, 8, eVxI_Progressive, 100);
  ASSERT_EQ(S_OK, VC::Mix(&dest.ptr, &dest.props, &add.ptr, &add.props, 0.5, nullptr));
  // YUY2 takes two bytes per pixel, so the 16-pixel added row ends at byte 31 and its 8 rows end
  // at row 7. The next two checks sit one byte and one row beyond that.
  EXPECT_EQ(150, dest.At(0, 7, 31));  // last byte of the common area
  EXPECT_EQ(200, dest.At(0, 7, 32));
  EXPECT_EQ(200, dest.At(0, 8, 0));
}

TEST(Mix, ArgbOntoRgb32ComposesWithTheAddedAlpha) {
  Picture dest(eQvCC_RGB32, 4, -2, eVxI_Progressive, 200), add(eQvCC_ARGB32, 4, -2);
  for (int x = 0; x < 4; ++x) add.At(0, 0, 4 * x) = 100, add.At(0, 0, 4 * x + 3) = 128;  // premultiplied
  ASSERT_EQ(S_OK, VC::Mix(&dest.ptr, &dest.props, &add.ptr, &add.props, 1.0, nullptr));
  // The mix turns the destination's type from RGB32 into ARGB32, so a caller must read the
  // properties again afterwards.
  EXPECT_EQ(eQvCC_ARGB32, dest.props.fccType);
  EXPECT_EQ(200, dest.At(0, 0, 0));  // 100 + 200 x 127 / 255
  // Only byte 0 and alpha were set in the added pixels. This byte therefore shows the
  // destination's share alone: 200 x 127 / 255 = 99.6, rounded up to 100.
  EXPECT_EQ(100, dest.At(0, 0, 1));  // 0 + 200 x 127 / 255
  EXPECT_EQ(200, dest.At(0, 1, 0));  // transparent row: unchanged
  // At half level the added picture is halved first: 50 + 200 x 191 / 255.
  Picture d2(eQvCC_ARGB32, 4, -2, eVxI_Progressive, 200);
  CBLOBHolder<CHeapAlloc> holder;
  // Halving also applies to the alpha: 128 becomes 64, which leaves 255 - 64 = 191 as the
  // destination's weight. 200 x 191 / 255 = 149.8 gives 150, plus 50 for byte 0.
  ASSERT_EQ(S_OK, VC::Mix(&d2.ptr, &d2.props, &add.ptr, &add.props, 0.5, &holder));
  EXPECT_EQ(200, d2.At(0, 0, 0));
  EXPECT_EQ(150, d2.At(0, 0, 1));
}

TEST(Mix, FormatErrors) {
  struct Case {
    eQvCC dest, add;
    HRESULT want;
  } cases[] = {
      {eQvCC_v210, eQvCC_v210, VFW_E_TYPE_NOT_ACCEPTED},
      {eQvCC_UYVY, eQvCC_YUY2, VFW_E_INVALIDMEDIATYPE},
      {eQvCC_UYVY, eQvCC_HDYC, S_OK},
      {eQvCC_RGB24, eQvCC_RGB32, VFW_E_INVALIDMEDIATYPE},
      {eQvCC_NV12, eQvCC_NV12, S_OK},  // no mix for NV12: left as it is
  };
  for (const Case& c : cases) {
    Picture dest(c.dest, 16, 8, eVxI_Progressive, 200), add(c.add, 16, 8, eVxI_Progressive, 100);
    EXPECT_EQ(c.want, VC::Mix(&dest.ptr, &dest.props, &add.ptr, &add.props, 0.5, nullptr)) << c.dest;
  }
  Picture nv12(eQvCC_NV12, 16, 8, eVxI_Progressive, 200), other(eQvCC_NV12, 16, 8);
  VC::Mix(&nv12.ptr, &nv12.props, &other.ptr, &other.props, 0.5, nullptr);
  // S_OK alone does not prove that anything was mixed; for NV12 the destination keeps its 200.
  EXPECT_EQ(200, nv12.At(0, 0, 0));
  Picture a(eQvCC_UYVY, 16, 8);
  EXPECT_EQ(E_POINTER, VC::Mix(&a.ptr, &a.props, nullptr, &a.props, 0.5, nullptr));
  VX_VID_PROPS disabled = a.props;
  // Changed in a copy, so that a.props stays valid for the added picture in the same call.
  disabled.eVideoFormat = eVxVF_Disabled;
  EXPECT_EQ(VFW_E_INVALIDMEDIATYPE, VC::Mix(&a.ptr, &disabled, &a.ptr, &a.props, 0.5, nullptr));
}

TEST(MirrorFrame, PackedPairsAreReversedWithTheirLuma) {
  Picture yuy2(eQvCC_YUY2, 4, 1), uyvy(eQvCC_UYVY, 4, 1);
  const BYTE row[8] = {'a', 'u', 'b', 'v', 'c', 'U', 'd', 'V'};  // Y0 U0 Y1 V0 Y2 U1 Y3 V1
  std::copy(row, row + 8, yuy2.Plane(0));
  ASSERT_EQ(S_OK, VC::MirrorFrame(&yuy2.ptr, &yuy2.props, 1));
  // The pairs change places and the two lumas inside each pair swap, but U stays ahead of V.
  // Reversing all eight bytes would exchange the two chroma values.
  EXPECT_EQ((std::vector<BYTE>{'d', 'U', 'c', 'V', 'b', 'u', 'a', 'v'}), yuy2.Row(0, 0));
  const BYTE urow[8] = {'u', 'a', 'v', 'b', 'U', 'c', 'V', 'd'};  // U0 Y0 V0 Y1 U1 Y2 V1 Y3
  std::copy(urow, urow + 8, uyvy.Plane(0));
  ASSERT_EQ(S_OK, VC::MirrorFrame(&uyvy.ptr, &uyvy.props, 1));
  EXPECT_EQ((std::vector<BYTE>{'U', 'd', 'V', 'c', 'u', 'b', 'v', 'a'}), uyvy.Row(0, 0));
}

TEST(MirrorFrame, FlipsKeepTheFieldOrderOfInterlacedPictures) {
  for (eVxInterlace il : {eVxI_Progressive, eVxI_Field1First}) {
    Picture p(eQvCC_I420, 4, 4, il);
    // Each row gets a value of its own, so one byte per row tells which source row landed there.
    for (int y = 0; y < 4; ++y) std::fill_n(&p.At(0, y, 0), 4, static_cast<BYTE>(10 * (y + 1)));
    for (int y = 0; y < 2; ++y) std::fill_n(&p.At(1, y, 0), 2, static_cast<BYTE>(100 + y));
    ASSERT_EQ(S_OK, VC::MirrorFrame(&p.ptr, &p.props, 2));
    const std::vector<int> want = il == eVxI_Progressive ? std::vector<int>{40, 30, 20, 10} : std::vector<int>{30, 20, 10, 10};
    for (int y = 0; y < 4; ++y) EXPECT_EQ(want[y], p.At(0, y, 1)) << y << " interlaced " << il;
    // The chroma plane has two rows, 100 and 101. A progressive flip swaps them; with fields, each
    // holds a single chroma row, so row 0 stays 100.
    EXPECT_EQ(il == eVxI_Progressive ? 101 : 100, p.At(1, 0, 0));
  }
}

TEST(MirrorFrame, RgbBothWaysAndRefusals) {
  Picture rgb(eQvCC_RGB32, 2, -2);
  for (int i = 0; i < 16; ++i) rgb.Plane(0)[i] = static_cast<BYTE>(i);
  ASSERT_EQ(S_OK, VC::MirrorFrame(&rgb.ptr, &rgb.props, 3));
  // Row 1 holds bytes 8 to 15. Its last pixel, 12 to 15, comes first, and the four bytes inside a
  // pixel keep their order.
  EXPECT_EQ((std::vector<BYTE>{12, 13, 14, 15, 8, 9, 10, 11}), rgb.Row(0, 0));
  Picture nv12(eQvCC_NV12, 4, 4);
  // Unlike Mix, which returns S_OK for NV12, mirroring refuses it.
  EXPECT_EQ(E_NOTIMPL, VC::MirrorFrame(&nv12.ptr, &nv12.props, 1));
  VX_VID_PROPS disabled = rgb.props;
  disabled.eVideoFormat = eVxVF_Disabled;
  EXPECT_EQ(E_INVALIDARG, VC::MirrorFrame(&rgb.ptr, &disabled, 1));
  EXPECT_EQ(E_INVALIDARG, VC::MirrorFrame(nullptr, &rgb.props, 1));
}

}  // namespace
