// 1080p UYVY and YUY2 pictures converted to BGRA agree with libswscale's BT.601 and BT.709
// limited-range conversion within 2 per channel.
extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Picture.h"
#include "Video/VxConverter.h"
#include "support/Support.h"

namespace {

using corvane::test::Picture;

constexpr int kW = 1920, kH = 1080;

// Random luma over the studio range; chroma follows a slow diagonal gradient so that the chroma
// of every pixel pair is well defined whichever way a converter sites it.
void Generate(Picture& p, bool chromaFirst) {
  uint32_t x = 12345;
  for (int y = 0; y < kH; ++y) {
    BYTE* row = &p.At(0, y, 0);
    for (int pair = 0; pair < kW / 2; ++pair) {
      x = x * 1664525u + 1013904223u;
      const BYTE y0 = static_cast<BYTE>(16 + (x >> 24) % 220), y1 = static_cast<BYTE>(16 + (x >> 16) % 220);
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
  sws_setColorspaceDetails(sws, coefficients, 0, coefficients, 1, 0, 1 << 16, 1 << 16);
  std::vector<BYTE> out(static_cast<size_t>(kW) * kH * 4);
  const uint8_t* src[4] = {in.Plane(0), nullptr, nullptr, nullptr};
  const int srcStride[4] = {in.Step(0), 0, 0, 0};
  uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
  const int dstStride[4] = {kW * 4, 0, 0, 0};
  sws_scale(sws, src, srcStride, 0, kH, dst, dstStride);
  sws_freeContext(sws);
  return out;
}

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
    Picture in(c.source, kW, kH), out(eQvCC_ARGB32, kW, -kH);
    Generate(in, c.source != eQvCC_YUY2);
    if (c.colourSpace == SWS_CS_ITU709 && c.source == eQvCC_YUY2) {
      Picture hdyc(eQvCC_HDYC, kW, kH);
      ASSERT_HR(S_OK, VxConverter::CopyFrameCC_VidPtr(&in.ptr, &hdyc.ptr, &in.props, &hdyc.props, 1, 1));
      ASSERT_HR(S_OK, VxConverter::CopyFrameCC_VidPtr(&hdyc.ptr, &out.ptr, &hdyc.props, &out.props, 1, 4));
    } else {
      ASSERT_HR(S_OK, VxConverter::CopyFrameCC_VidPtr(&in.ptr, &out.ptr, &in.props, &out.props, c.colourSpace == SWS_CS_ITU709, 4));
    }
    EXPECT_LE(MaxDifference(out, Reference(in, c.format, c.colourSpace)), 2);
  }
}

}  // namespace
