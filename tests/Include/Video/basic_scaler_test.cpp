// The basic scaler: its passes, orientation, sharpening, and the scaling quality rule; a 1080p plane
// scaled to 720p agrees with libswscale's bilinear and bicubic results.
extern "C" {
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "Base/VxVideoFormat.h"
#include "Video/ImageConverterM.h"

namespace {

constexpr DWORD kRGB24 = 0xE436EB7Du;

// The divisor in each expected kernel is the sum of its taps, so a flat area passes through
// unchanged: 40 - 8 = 32 for strength 20, and 14 for the softening kernel of -50. The centre tap
// shrinks as sharpening gets stronger, 40 at 20 but 10 at 70. With rowOnly the middle row stays
// and the divisor is taken anew from three taps, 40 - 2 = 38.
TEST(BasicScaler, SharpKernelIsLimitedAndReducedToItsMiddleRow) {
  struct Case {
    INT sharp;
    bool rowOnly;
    IMG_SHARP_KERNEL want;
  } cases[] = {
      {70, false, {{-1, -1, -1, -1, 10, -1, -1, -1, -1}, 3, 2}},
      {20, false, {{-1, -1, -1, -1, 40, -1, -1, -1, -1}, 3, 32}},
      {-50, false, {{1, 2, 1, 2, 2, 2, 1, 2, 1}, 3, 14}},
      {20, true, {{-1, 40, -1}, 1, 38}},
      {-20, true, {{2, 32, 2}, 1, 36}},
  };
  for (const Case& c : cases) {
    const IMG_SHARP_KERNEL k = Img_SharpKernel(c.sharp, c.rowOnly);
    EXPECT_EQ(c.want.rows, k.rows) << c.sharp;
    EXPECT_EQ(c.want.divisor, k.divisor) << c.sharp;
    // A one-row kernel has three taps that count, so the loop stops there and says nothing about
    // the rest of the array.
    for (int i = 0; i < 3 * k.rows; ++i) EXPECT_EQ(c.want.k[i], k.k[i]) << c.sharp << " tap " << i;
  }
}

TEST(BasicScaler, ScalingQualityResolvesFromScanAndHeights) {
  // Fields not set here stay zero, the width included, so the expected values rest on format,
  // height and scan alone.
  auto props = [](LONG height, eVxInterlace scan, eVxVideoFormat format = eVxVF_Custom) {
    VX_VID_PROPS p{};
    p.eVideoFormat = format;
    p.nHeight = height;
    p.eInterlace = scan;
    return p;
  };
  const VX_VID_PROPS i1080 = props(1080, eVxI_Field1First), i480 = props(480, eVxI_Field2First),
                     p720 = props(720, eVxI_Progressive), p2160 = props(2160, eVxI_Progressive),
                     p480 = props(480, eVxI_Progressive), p1080 = props(1080, eVxI_Progressive),
                     i576 = props(576, eVxI_Field1First), i486 = props(486, eVxI_Field2First),
                     // interlace 0 takes the format's own: HD1080-50i is interlaced
                     d1080 = props(1080, eVxI_Default, eVxVF_HD1080_50i);
  // Quality 0 asks for a choice, while a given quality comes back as it is (4 in the last case).
  // The field argument matters too: 576 to 486 interlaced lines resolve to 16 with -1 but to 18
  // with field 0.
  struct Case {
    INT quality;
    const VX_VID_PROPS *in, *out;
    INT field, want;
  } cases[] = {
      {0, &i1080, &i480, -1, 18}, {0, &i1080, &p720, -1, 16}, {0, &p2160, &p480, -1, 8},
      {0, &p1080, &p720, -1, 6},  {0, &i576, &i486, -1, 16},  {0, &i576, &i486, 0, 18},
      {0, &i486, &i576, -1, 6},   {0, &d1080, &p720, -1, 16}, {4, &i1080, &i480, -1, 4},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.want, ScalingQualityResolve(c.quality, c.in, c.out, c.field))
        << c.in->nHeight << "->" << c.out->nHeight << " field " << c.field;
}

// Neighbouring pixels differ by 7 across and 13 down, apart from the wrap at 200, so a row or
// column that lands one place off changes the bytes. Rows are packed, with a step equal to the
// width.
std::vector<BYTE> Ramp(INT w, INT h) {
  std::vector<BYTE> v(static_cast<size_t>(w) * h);
  for (INT y = 0; y < h; ++y)
    for (INT x = 0; x < w; ++x) v[static_cast<size_t>(y) * w + x] = static_cast<BYTE>(16 + (x * 7 + y * 13) % 200);
  return v;
}

TEST(BasicScaler, EqualSizesCopyTheInput) {
  for (bool interlaced : {false, true}) {
    CBasicScaler scaler;
    // Nine rows split into fields of five and four, so the interlaced pass also meets fields of
    // unequal height.
    const std::vector<BYTE> in = Ramp(64, 9);
    std::vector<BYTE> out(in.size(), 0);
    const IMG_SCALE_PARAM param{eImgI_Linear, 0.5, 0, 0};
    ASSERT_EQ(S_OK, scaler.ResizePlane(in.data(), out.data(), {64, 9}, 64, {64, 9}, 64, interlaced, &param));
    EXPECT_EQ(in, out) << "interlaced " << interlaced;
  }
}

TEST(BasicScaler, RefusesMissingAndMismatchedPictures) {
  CBasicScaler scaler;
  // The 64 bytes hold an 8 x 8 gray picture but not an RGB24 one of that size, so the mismatched
  // call has to be refused before pixels are touched.
  BYTE a[64] = {}, b[64] = {};
  const IMG_PIC gray{kImgFccGray8, 8, 8, 0}, rgb{kRGB24, 8, 8, 0}, uyvy{static_cast<DWORD>(eQvCC_UYVY), 8, 8, 0};
  EXPECT_EQ(E_POINTER, scaler.SEH_Resize_n_Sharp(nullptr, b, &gray, &gray, false, nullptr));
  EXPECT_EQ(E_POINTER, scaler.SEH_Resize_n_Sharp(a, b, &gray, nullptr, false, nullptr));
  EXPECT_EQ(E_INVALIDARG, scaler.SEH_Resize_n_Sharp(a, b, &gray, &rgb, false, nullptr));
  // Equal formats on both sides are not enough: UYVY is refused even though input and output
  // match.
  EXPECT_EQ(E_INVALIDARG, scaler.SEH_Resize_n_Sharp(a, b, &uyvy, &uyvy, false, nullptr));
}

TEST(BasicScaler, BottomUpRgbRowsRunInDisplayOrder) {
  // 2x4 RGB24 stored bottom row first: memory rows hold display rows 3, 2, 1, 0 (values 40..10).
  // Field 1 (display rows 0 and 2) at half height gives display rows 10, 30, stored as 30, 10.
  const INT step = 8;  // 6 bytes rounded up to 4
  std::vector<BYTE> in(4 * step, 0), out(2 * step, 0);
  for (INT r = 0; r < 4; ++r) std::fill_n(in.begin() + r * step, 6, static_cast<BYTE>(40 - 10 * r));
  const IMG_PIC picIn{kRGB24, 2, 4, 0}, picOut{kRGB24, 2, 2, 0};
  const IMG_SCALE_PARAM param{eImgI_Linear, -1.0, eVxISM_Field1, 0};
  CBasicScaler scaler;
  ASSERT_EQ(S_OK, scaler.SEH_Resize_n_Sharp(in.data(), out.data(), &picIn, &picOut, true, &param));
  // Picking field 1 by memory order would take the rows of 40 and 20 instead. Writing the result
  // top row first would swap the two expected values.
  EXPECT_EQ(30, out[0]);
  EXPECT_EQ(10, out[step]);
}

TEST(BasicScaler, SharpeningKeepsFlatAreasAndWritesEveryPixel) {
  for (bool interlaced : {false, true}) {
    // The output starts at 0, a value no check accepts, so a pixel the filter skips at a border
    // shows up.
    std::vector<BYTE> in(32 * 8, 100), out(32 * 8, 0);
    for (INT y = 0; y < 8; ++y) std::fill_n(in.begin() + y * 32 + 16, 16, 200);  // a vertical edge
    const IMG_SCALE_PARAM param{eImgI_Linear, 0.5, 0, 30};
    CBasicScaler scaler;
    ASSERT_EQ(S_OK, scaler.ResizePlane(in.data(), out.data(), {32, 8}, 32, {32, 8}, 32, interlaced, &param));
    // With eight rows the fields are 0, 2, 4, 6 and 1, 3, 5, 7, so their outer rows are 0, 1, 6
    // and 7. Those still have to pass the flat checks.
    for (INT y = 0; y < 8; ++y) {
      EXPECT_EQ(100, out[y * 32]) << y;
      EXPECT_EQ(100, out[y * 32 + 8]) << y;
      EXPECT_EQ(200, out[y * 32 + 31]) << y;
      // The 3x3 filter of an interlaced picture leaves out each field's first and last row.
      if (interlaced && (y < 2 || y > 5)) continue;
      // The negative side taps cause this. With the row kernel -1, 40, -1 over 38, for instance,
      // column 15 gives (4000 - 100 - 200) / 38, about 97, and column 16 gives (8000 - 100 - 200)
      // / 38, about 203.
      EXPECT_LT(out[y * 32 + 15], 100) << "undershoot before the edge, row " << y;
      EXPECT_GT(out[y * 32 + 16], 200) << "overshoot after the edge, row " << y;
    }
  }
}

double Psnr(const std::vector<BYTE>& a, const std::vector<BYTE>& b) {
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += (a[i] - b[i]) * (a[i] - b[i]);
  // Identical planes have no error to divide by, so they get a fixed 99. The second plane must be
  // at least as long as the first.
  return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * a.size() / se);
}

// A natural-looking plane: smooth gradients and soft circles plus fine detail.
std::vector<BYTE> TestPicture(INT w, INT h) {
  std::vector<BYTE> v(static_cast<size_t>(w) * h);
  for (INT y = 0; y < h; ++y)
    for (INT x = 0; x < w; ++x) {
      const double r = std::hypot(x - w / 2.0, y - h / 2.0);
      // The three terms add up to at most 100 either way, so values stay within 28 to 228 and the
      // clamp does not flatten peaks. The fine pattern repeats about every 6.6 pixels, which is
      // still about 4.4 after a reduction by 1.5.
      const double value = 128 + 60 * std::sin(r / 23.0) + 30 * std::cos(x / 41.0) * std::sin(y / 17.0) +
                           10 * std::sin(x * 0.9 + y * 0.3);
      v[static_cast<size_t>(y) * w + x] = static_cast<BYTE>(std::clamp(value, 16.0, 235.0));
    }
  return v;
}

TEST(BasicScaler, FullHdPlaneTo720pAgreesWithLibswscale) {
  constexpr INT kW = 1920, kH = 1080, kOW = 1280, kOH = 720;
  const std::vector<BYTE> in = TestPicture(kW, kH);
  struct Case {
    INT type;
    int flags;
  } cases[] = {{eImgI_Linear, SWS_BILINEAR}, {eImgI_Cubic, SWS_BICUBIC}};
  for (const Case& c : cases) {
    std::vector<BYTE> ours(static_cast<size_t>(kOW) * kOH), ref(ours.size());
    // The sigma the image converter gives each type: 0.5 linear, 0.75 cubic.
    const IMG_SCALE_PARAM param{c.type, c.type == eImgI_Linear ? 0.5 : 0.75, 0, 0};
    CBasicScaler scaler;
    ASSERT_EQ(S_OK, scaler.ResizePlane(in.data(), ours.data(), {kW, kH}, kW, {kOW, kOH}, kOW, false, &param));
    // Gray on both sides keeps colour conversion out of the comparison, leaving only the scaling
    // filters to differ.
    SwsContext* sws = sws_getContext(kW, kH, AV_PIX_FMT_GRAY8, kOW, kOH, AV_PIX_FMT_GRAY8, c.flags, nullptr, nullptr,
                                     nullptr);
    ASSERT_NE(nullptr, sws);
    // The library takes arrays of plane pointers and steps; gray uses the first entry and the
    // others stay null or zero.
    const uint8_t* src[4] = {in.data()};
    const int srcStride[4] = {kW};
    uint8_t* dst[4] = {ref.data()};
    const int dstStride[4] = {kOW};
    sws_scale(sws, src, srcStride, 0, kH, dst, dstStride);
    sws_freeContext(sws);
    // 35 dB allows a mean squared error of about 20.6, or roughly 4.5 levels RMS, so the two
    // filters may round and weight differently but a shifted picture should stand out.
    EXPECT_GT(Psnr(ours, ref), 35.0) << "type " << c.type;
  }
}

}  // namespace
