// Borders and clears drawn into textures and GPU frames: the band in the colour at the alpha with
// the picture kept inside, packed 4:2:2 textures in libswscale's BT.601 values, a turned rectangle
// scaled to fit, and the clear's transparent (or video) black.
#include <gtest/gtest.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <cmath>
#include <numbers>
#include <vector>

#include "Base/VxFrameHelpers.h"
#include "DXTestDevices.h"
#include "DirectX/DXFillRect.h"
#include "DirectX/DXHelpers.h"
#include "DirectX/DXTexture.h"
#include "support/Support.h"

namespace {
using corvane::test::Bytes;
using corvane::test::Desc;
using corvane::test::MakeDevice;
using corvane::test::TextureOf;

// A 4-byte texel pattern that differs from place to place (alpha included).
std::vector<BYTE> Pattern(UINT w, UINT h) {
  std::vector<BYTE> bytes(size_t(w) * h * 4);
  for (UINT y = 0; y < h; ++y)
    for (UINT x = 0; x < w; ++x)
      for (UINT c = 0; c < 4; ++c) bytes[(size_t(y) * w + x) * 4 + c] = BYTE((x * 7 + y * 3 + c * 50) & 0xFF);
  return bytes;
}

// libswscale's BT.601 UYVY of two equal RGB pixels: U, Y, V, Y.
std::vector<BYTE> SwscaleUyvy(BYTE r, BYTE g, BYTE b) {
  SwsContext* sws = sws_getContext(2, 1, AV_PIX_FMT_RGB24, 2, 1, AV_PIX_FMT_UYVY422, SWS_POINT, nullptr, nullptr, nullptr);
  const BYTE rgb[6] = {r, g, b, r, g, b};
  BYTE out[4] = {};
  const uint8_t* src[1] = {rgb};
  const int srcStride[1] = {6};
  uint8_t* dst[1] = {out};
  const int dstStride[1] = {4};
  sws_scale(sws, src, srcStride, 0, 1, dst, dstStride);
  sws_freeContext(sws);
  return {out[0], out[1], out[2], out[3]};
}

constexpr DWORD kRed = 0xFF0000FF;

TEST(DrawBorder, TheOuterBandTakesTheColourAtTheAlphaAndTheInsideKeepsThePicture) {
  CComPtr<ID3D11Device> device = MakeDevice();
  const UINT w = 1920, h = 1080;
  const LONG band = 4;
  const std::vector<BYTE> old = Pattern(w, h);
  for (const double alpha : {1.0, 0.5}) {
    SCOPED_TRACE(alpha);
    CComPtr<ID3D11Texture2D> texture = TextureOf(device, Desc(w, h), old.data(), w * 4);
    ASSERT_TRUE(texture);
    ASSERT_HR(S_OK, DX_TextureDrawBorder(texture, kRed, band, alpha, nullptr, nullptr));
    const std::vector<BYTE> now = Bytes(texture);
    ASSERT_EQ(old.size(), now.size());
    size_t wrong = 0;
    for (UINT y = 0; y < h; ++y)
      for (UINT x = 0; x < w; ++x) {
        const bool inBand = x < UINT(band) || y < UINT(band) || x >= w - band || y >= h - band;
        for (UINT c = 0; c < 4; ++c) {
          const size_t i = (size_t(y) * w + x) * 4 + c;
          const double colour = (c == 0 || c == 3) ? 255.0 : 0.0;
          const double want = inBand ? alpha * colour + (1 - alpha) * old[i] : old[i];
          if (std::abs(now[i] - want) > 1.0) ++wrong;
        }
      }
    EXPECT_EQ(0u, wrong);
  }
}

TEST(DrawBorder, PackedTexturesTakeTheStudioRangeColourInTexelOrder) {
  CComPtr<ID3D11Device> device = MakeDevice();
  const std::vector<BYTE> uyvy = SwscaleUyvy(255, 0, 0);
  // Every packed 4:2:2 format takes the BT.601 value; YUY2 orders it Y, U, Y, V.
  struct Case {
    eQvCC fcc;
    std::vector<BYTE> red;
  };
  for (const Case& c : {Case{eQvCC_UYVY, uyvy}, Case{eQvCC_HDYC, uyvy}, Case{eQvCC_YUY2, {uyvy[1], uyvy[0], uyvy[3], uyvy[2]}}}) {
    SCOPED_TRACE(testing::Message() << "format " << c.fcc);
    // 32 x 8 pixels, two to a texel; a band of 4 pixels is 2 texels wide and 4 rows high.
    const UINT tw = 16, h = 8;
    const std::vector<BYTE> old(size_t(tw) * h * 4, 0x11);
    CComPtr<ID3D11Texture2D> texture = TextureOf(device, Desc(tw, h), old.data(), tw * 4);
    ASSERT_HR(S_OK, DX_DataSet(texture, static_cast<LONG>(c.fcc)));
    const RECT rect{0, 0, 32, 8};
    ASSERT_HR(S_OK, DX_TextureDrawBorder(texture, kRed, 2, 1.0, &rect, nullptr));
    const std::vector<BYTE> now = Bytes(texture);
    size_t wrong = 0;
    for (UINT y = 0; y < h; ++y)
      for (UINT t = 0; t < tw; ++t) {
        const bool inBand = t < 1 || t >= tw - 1 || y < 2 || y >= h - 2;
        for (UINT k = 0; k < 4; ++k) {
          const BYTE got = now[(size_t(y) * tw + t) * 4 + k];
          if (inBand ? std::abs(int(c.red[k]) - int(got)) > 1 : got != 0x11) ++wrong;
        }
      }
    EXPECT_EQ(0u, wrong);
  }
}

TEST(DrawBorder, ATurnedRectangleScaledToFitCarriesTheBandAlongItsSides) {
  CComPtr<ID3D11Device> device = MakeDevice();
  const UINT w = 640, h = 480;
  const std::vector<BYTE> old = Pattern(w, h);
  CComPtr<ID3D11Texture2D> texture = TextureOf(device, Desc(w, h), old.data(), w * 4);
  const RECT rect{120, 140, 520, 340};  // 400 x 200 about (320, 240)
  DX_ROTATE_PARAMS turn;
  turn.fzAngle = 30;
  turn.fScale = 0;
  const LONG band = 16;
  ASSERT_HR(S_OK, DX_TextureDrawBorder(texture, kRed, band, 1.0, &rect, &turn));
  const std::vector<BYTE> now = Bytes(texture);

  // The fitted scale: the turned rectangle's bounding box inside the rectangle.
  const double a = 30 * std::numbers::pi / 180, ca = std::cos(a), sa = std::sin(a);
  const double rw = 400, rh = 200, cx = 320, cy = 240;
  const double scale = std::min(rw / (rw * ca + rh * sa), rh / (rw * sa + rh * ca));
  size_t banded = 0, wrong = 0;
  for (UINT y = 0; y < h; ++y)
    for (UINT x = 0; x < w; ++x) {
      // The pixel centre in the unturned, unscaled rectangle: the quad turns counter-clockwise
      // with y up, so on the picture (y down) the pixel is turned back by +30 degrees.
      const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      const double qx = (dx * ca - dy * sa) / scale, qy = (dx * sa + dy * ca) / scale;
      const double outer = std::max(std::abs(qx) - rw / 2, std::abs(qy) - rh / 2);
      const double inner = std::max(std::abs(qx) - (rw / 2 - band), std::abs(qy) - (rh / 2 - band));
      const double margin = 1.5 / scale;
      const size_t i = (size_t(y) * w + x) * 4;
      const bool red = now[i] == 255 && now[i + 1] == 0 && now[i + 2] == 0 && now[i + 3] == 255;
      const bool kept = std::equal(now.begin() + i, now.begin() + i + 4, old.begin() + i);
      if (outer < -margin && inner > margin) {
        banded += red;
        wrong += !red;
      } else if (outer > margin || inner < -margin) {
        wrong += !kept;
      }
    }
  EXPECT_EQ(0u, wrong);
  EXPECT_GT(banded, 2000u);
  // The unturned rectangle's corners lie outside the turned one: untouched.
  for (const auto& [x, y] : {std::pair{121, 141}, std::pair{518, 338}})
    EXPECT_EQ(old[(size_t(y) * w + x) * 4], now[(size_t(y) * w + x) * 4]) << x << "," << y;
}

TEST(ClearRect, OpaqueClearsLeaveTransparentBlackOrTheBlackOfVideo) {
  CComPtr<ID3D11Device> device = MakeDevice();
  const std::vector<BYTE> old = Pattern(16, 4);
  struct Case {
    LONG fcc;
    std::vector<BYTE> texel;
  };
  for (const Case& c : {Case{eQvCC_ARGB32, {0, 0, 0, 0}}, Case{eQvCC_UYVY, SwscaleUyvy(0, 0, 0)}}) {
    SCOPED_TRACE(c.fcc);
    CComPtr<ID3D11Texture2D> texture = TextureOf(device, Desc(16, 4), old.data(), 16 * 4);
    if (c.fcc != eQvCC_ARGB32) {
      ASSERT_HR(S_OK, DX_DataSet(texture, c.fcc));
    }
    ASSERT_HR(S_OK, DX_TextureClearRect(texture, 1.0));
    const std::vector<BYTE> now = Bytes(texture);
    for (size_t i = 0; i < now.size(); ++i) ASSERT_NEAR(c.texel[i % 4], now[i], 1) << i;
  }
  EXPECT_HR(E_INVALIDARG, DX_TextureClearRect(nullptr, 1.0));
}

// A 64 x 16 ARGB frame on the GPU.
CComPtr<IUnknown> GpuFrame() {
  VX_AV_PROPS props{};
  props.vidProps.fccType = eQvCC_ARGB32;
  props.vidProps.nWidth = 64;
  props.vidProps.nHeight = 16;
  IUnknown* made = nullptr;
  QvFactory_Get()->QvFrameCreateFromMem(&props, 0, 0,
                                        0, &made, nullptr);
  if (!made || FAILED(FrameMakeGPU(&made))) return nullptr;
  CComPtr<IUnknown> gpu;
  gpu.Attach(made);
  return gpu;
}

TEST(DrawBorder, FramesAreDrawnOnTheirTexturesAndRefusedWithoutThem) {
  CComPtr<IUnknown> frame = GpuFrame();
  ASSERT_TRUE(frame);
  CComPtr<ID3D11Texture2D> texture;
  ASSERT_HR(S_OK, DX_FrameTextureGet(0, frame, &texture));
  ASSERT_HR(S_OK, DX_TextureFillRect(texture, 1.0, nullptr));  // grey, opaque
  const RECT rect{8, 4, 40, 12};
  ASSERT_HR(S_OK, DX_FrameDrawBorder(frame, 0xFFFFFFFF, 1, 1.0, &rect, nullptr));  // white
  const std::vector<BYTE> painted = Bytes(texture);
  auto at = [&](const std::vector<BYTE>& bytes, LONG x, LONG y) { return bytes[(size_t(y) * 64 + x) * 4]; };
  EXPECT_EQ(255, at(painted, 8, 4));    // the band's corner
  EXPECT_EQ(255, at(painted, 39, 11));  // and the opposite one
  EXPECT_EQ(128, at(painted, 9, 5));    // inside the band
  EXPECT_EQ(128, at(painted, 7, 4));    // outside the rectangle
  ASSERT_HR(S_OK, DX_FrameClear(frame, 1.0));
  const std::vector<BYTE> cleared = Bytes(texture);
  EXPECT_EQ(0, at(cleared, 20, 8));
  EXPECT_EQ(0, cleared[(8 * 64 + 20) * 4 + 3]);

  CComPtr<IUnknown> plain;
  ASSERT_HR(S_OK, QvFactory_Get()->QvFrameCreatePlain(0, &plain));
  EXPECT_HR(E_POINTER, DX_FrameDrawBorder(plain, kRed, 1, 1.0, nullptr, nullptr));
  EXPECT_HR(E_INVALIDARG, DX_FrameClear(plain, 1.0));
  EXPECT_HR(E_INVALIDARG, DX_TextureDrawBorder(nullptr, kRed, 1, 1.0, nullptr, nullptr));
}

}  // namespace
