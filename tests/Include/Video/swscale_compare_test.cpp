// 1080p UYVY and YUY2 pictures converted to BGRA agree with libswscale's BT.601 and BT.709
// limited-range conversion within 2 per channel.
extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Picture.h"
#include "Video/VxConverter.h"
#include "support/Support.h"

namespace {

using corvane::test::Picture;

// The width must stay even, because the generators write two pixels at a time.
constexpr int kW = 1920, kH = 1080;

// Random luma over the studio range; chroma follows a slow diagonal gradient so that the chroma
// of every pixel pair is well defined whichever way a converter sites it.
void Generate(Picture& p, bool chromaFirst) {
  // A fixed seed makes the picture the same on every run, so the measured difference does not
  // vary.
  uint32_t x = 12345;
  for (int y = 0; y < kH; ++y) {
    BYTE* row = &p.At(0, y, 0);
    for (int pair = 0; pair < kW / 2; ++pair) {
      x = x * 1664525u + 1013904223u;
      // Gives 16 to 235. Both lumas come from different bits of one generator step, so
      // neighbouring pixels differ strongly while they share one chroma pair.
      const BYTE y0 = static_cast<BYTE>(16 + (x >> 24) % 220), y1 = static_cast<BYTE>(16 + (x >> 16) % 220);
      // The modulus 225 keeps chroma within 16 to 240. U rises by one every 8 pairs and every 16
      // rows, V falls by one every 6 pairs and every 12 rows.
      const BYTE u = static_cast<BYTE>(16 + (pair / 8 + y / 16) % 225), v = static_cast<BYTE>(240 - (pair / 6 + y / 12) % 225);
      BYTE* q = row + 4 * pair;
      if (chromaFirst)
        q[0] = u, q[1] = y0, q[2] = v, q[3] = y1;
      else
        q[0] = y0, q[1] = u, q[2] = y1, q[3] = v;
    }
  }
}

// The reference takes each pair's chroma as it is (point sampling) and converts every pixel at full
// chroma resolution: libswscale's table path for RGB outputs, taken otherwise, is itself up to 2
// below the exact values.
std::vector<BYTE> Reference(const Picture& in, AVPixelFormat format, int colourSpace) {
  SwsContext* sws = sws_getContext(kW, kH, format, kW, kH, AV_PIX_FMT_BGRA,
                                   SWS_POINT | SWS_FULL_CHR_H_INT | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr,
                                   nullptr, nullptr);
  EXPECT_NE(nullptr, sws);
  if (!sws) return {};
  const int* coefficients = sws_getCoefficients(colourSpace);
  // The 0 marks the source as limited range and the 1 the output as full range. Brightness 0 and 1
  // << 16 for contrast and saturation are the neutral settings.
  sws_setColorspaceDetails(sws, coefficients, 0, coefficients, 1, 0, 1 << 16, 1 << 16);
  std::vector<BYTE> out(static_cast<size_t>(kW) * kH * 4);
  // Packed formats have a single plane, so the other entries stay null with stride 0.
  const uint8_t* src[4] = {in.Plane(0), nullptr, nullptr, nullptr};
  const int srcStride[4] = {in.Step(0), 0, 0, 0};
  uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
  const int dstStride[4] = {kW * 4, 0, 0, 0};
  sws_scale(sws, src, srcStride, 0, kH, dst, dstStride);
  sws_freeContext(sws);
  return out;
}

// Largest difference over the three colour channels; alpha is skipped. Rows of our picture are
// found through its own accessor, those of the reference at a fixed 7680 bytes.
int MaxDifference(const Picture& ours, const std::vector<BYTE>& reference) {
  int worst = 0;
  for (int y = 0; y < kH; ++y) {
    const BYTE* a = &ours.At(0, y, 0);
    const BYTE* b = &reference[static_cast<size_t>(y) * kW * 4];
    for (int i = 0; i < kW * 4; ++i)
      if (i % 4 != 3) worst = std::max(worst, std::abs(a[i] - b[i]));
  }
  return worst;
}

TEST(SwscaleCompare, PackedFourTwoTwoToBgraAgreesWithinTwo) {
  struct Case {
    const char* name;
    eQvCC source;
    AVPixelFormat format;
    int colourSpace;
  } cases[] = {
      {"UYVY BT.601", eQvCC_UYVY, AV_PIX_FMT_UYVY422, SWS_CS_ITU601},
      {"YUY2 BT.601", eQvCC_YUY2, AV_PIX_FMT_YUYV422, SWS_CS_ITU601},
      {"UYVY BT.709 (HDYC)", eQvCC_HDYC, AV_PIX_FMT_UYVY422, SWS_CS_ITU709},
      {"YUY2 BT.709 (through HDYC)", eQvCC_YUY2, AV_PIX_FMT_YUYV422, SWS_CS_ITU709},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The negative height asks for the top row first, which is the row order of the reference.
    Picture in(c.source, kW, kH), out(eQvCC_ARGB32, kW, -kH);
    Generate(in, c.source != eQvCC_YUY2);
    // A YUY2 source is converted as BT.601 in the direct case, so its BT.709 case first goes to
    // HDYC, which has the same 4:2:2 samples in the other byte order and is read as BT.709. The
    // reference is still made from the YUY2 picture.
    if (c.colourSpace == SWS_CS_ITU709 && c.source == eQvCC_YUY2) {
      Picture hdyc(eQvCC_HDYC, kW, kH);
      ASSERT_HR(S_OK, VxConverter::CopyFrameCC_VidPtr(&in.ptr, &hdyc.ptr, &in.props, &hdyc.props, 1, 1));
      ASSERT_HR(S_OK, VxConverter::CopyFrameCC_VidPtr(&hdyc.ptr, &out.ptr, &hdyc.props, &out.props, 1, 4));
    } else {
      // The fifth argument is true only for the HDYC source, since YUY2 with BT.709 took the
      // branch above.
      ASSERT_HR(S_OK, VxConverter::CopyFrameCC_VidPtr(&in.ptr, &out.ptr, &in.props, &out.props, c.colourSpace == SWS_CS_ITU709, 4));
    }
    EXPECT_LE(MaxDifference(out, Reference(in, c.format, c.colourSpace)), 2);
  }
}

}  // namespace

namespace {

// A smooth picture with detail at several scales, on which two sound filters agree closely.
void GenerateSmooth(Picture& p) {
  for (int y = 0; y < kH; ++y)
    for (int pair = 0; pair < kW / 2; ++pair) {
      BYTE* q = &p.At(0, y, 4 * pair);
      // Stays within 36 and 216, and the chroma below within 28 and 228, so no value is clipped
      // and clipping cannot add to the difference between the filters.
      auto luma = [&](int x) { return static_cast<BYTE>(126 + 90 * std::sin(x / 37.0) * std::cos(y / 23.0)); };
      // Writes U, Y, V, Y, so the picture passed in has to be a chroma-first 4:2:2 format.
      q[0] = static_cast<BYTE>(128 + 100 * std::sin(pair / 51.0 + y / 77.0));
      q[1] = luma(2 * pair);
      q[2] = static_cast<BYTE>(128 + 100 * std::cos(pair / 43.0 - y / 61.0));
      q[3] = luma(2 * pair + 1);
    }
}

// Peak signal-to-noise ratio of two planes with separate strides, for a peak of 255. Higher is
// closer: 35 dB is a mean squared error of about 20.6, or some 4.5 levels per sample.
double Psnr(const BYTE* a, int aStep, const BYTE* b, int bStep, int w, int h) {
  double sum = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double d = a[static_cast<ptrdiff_t>(y) * aStep + x] - b[static_cast<ptrdiff_t>(y) * bStep + x];
      sum += d * d;
    }
  const double mse = sum / (static_cast<double>(w) * h);
  // Equal planes would divide by zero, so they get 99, which passes any threshold used here.
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST(SwscaleCompare, ScalingTo720pI420AgreesWithLinearAndCubicAbove35dB) {
  Picture in(eQvCC_UYVY, kW, kH);
  // Source and target are both 16:9 in size and in stated aspect, so the whole picture maps onto
  // the whole output, as it does in the reference.
  in.props.nAspectX = 16, in.props.nAspectY = 9;
  GenerateSmooth(in);
  struct Case {
    INT quality;
    int flags;
  } cases[] = {{3, SWS_BILINEAR}, {5, SWS_BICUBIC}};
  // Each quality is compared with the libswscale filter of the same kind, 3 with bilinear and 5
  // with bicubic.
  for (const Case& c : cases) {
    Picture out(eQvCC_I420, 1280, 720);
    out.props.nAspectX = 16, out.props.nAspectY = 9;
    ASSERT_EQ(S_OK, VxConverter::ConvertFrame_Format(nullptr, &in.ptr, &out.ptr, nullptr, nullptr, &in.props, &out.props,
                                                     c.quality, 0, VxConverter::eVxCE_Both, 1));
    SwsContext* sws = sws_getContext(kW, kH, AV_PIX_FMT_UYVY422, 1280, 720, AV_PIX_FMT_YUV420P, c.flags, nullptr,
                                     nullptr, nullptr);
    ASSERT_NE(nullptr, sws);
    std::vector<BYTE> ref(1280 * 720 * 3 / 2);
    const uint8_t* src[4] = {in.Plane(0)};
    const int srcStride[4] = {in.Step(0)};
    // I420 planes lie one after the other: 921600 bytes of luma, then two chroma planes of 640 *
    // 360 = 230400, so the last starts at 921600 * 5 / 4 = 1152000.
    uint8_t* dst[4] = {ref.data(), ref.data() + 1280 * 720, ref.data() + 1280 * 720 * 5 / 4};
    const int dstStride[4] = {1280, 640, 640};
    sws_scale(sws, src, srcStride, 0, kH, dst, dstStride);
    sws_freeContext(sws);
    // The planes are judged one by one, so a good luma result cannot hide an error in chroma.
    EXPECT_GT(Psnr(out.Plane(0), out.Step(0), dst[0], 1280, 1280, 720), 35) << c.quality;
    EXPECT_GT(Psnr(out.Plane(1), out.Step(1), dst[1], 640, 640, 360), 35) << c.quality;
    EXPECT_GT(Psnr(out.Plane(2), out.Step(2), dst[2], 640, 640, 360), 35) << c.quality;
  }
}

}  // namespace
