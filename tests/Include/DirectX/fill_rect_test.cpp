// Texture creation with retries and the rectangle fill: a format whose unordered access the
// device refuses is learnt once, out-of-memory results are tried again up to four times with the
// context cleared between them, and the grey fill covers whole textures, columns (blended over the
// old picture through a copy) and texel rectangles of packed 4:2:2 textures, in libswscale's grey.
#include <gtest/gtest.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <cmath>
#include <vector>

#include "DXTestDevices.h"
#include "DirectX/DXDevice.h"
#include "DirectX/DXFillRect.h"
#include "DirectX/DXTexture.h"
#include "LogCapture.h"
#include "d3d11cpu.h"
#include "support/Support.h"

namespace {
using corvane::test::Bytes;
using corvane::test::Desc;
using corvane::test::LogCapture;
using corvane::test::MakeDevice;
using corvane::test::TextureOf;

TEST(TextureCreate, ARefusedUnorderedAccessIsLearntOncePerFormat) {
  CComPtr<ID3D11Device> device = MakeDevice();
  ASSERT_TRUE(device);
  D3D11Cpu_UnorderedAccessRefuse(device, DXGI_FORMAT_R10G10B10A2_UNORM, TRUE);
  const D3D11_TEXTURE2D_DESC wanted = Desc(8, 8, DXGI_FORMAT_R10G10B10A2_UNORM, D3D11_USAGE_DEFAULT, 0x88);
  LogCapture log;
  for (int i = 0; i < 2; ++i) {
    CComPtr<ID3D11Texture2D> texture;
    ASSERT_HR(S_OK, DX_TextureCreate(device, &wanted, &texture));
    D3D11_TEXTURE2D_DESC made;
    texture->GetDesc(&made);
    EXPECT_EQ(0x08u, made.BindFlags);
  }
  EXPECT_EQ(1u, log.Matching(u"D3D11_BIND_UNORDERED_ACCESS Attempt:0/4").size());
  EXPECT_EQ(1u, log.Matching(u"DX_TextureCreate() - Not support D3D11_BIND_UNORDERED_ACCESS").size());
  EXPECT_TRUE(log.Matching(u" hr=").empty());  // a success at the first attempt is silent
  // Another format keeps its unordered access.
  CComPtr<ID3D11Texture2D> other;
  const D3D11_TEXTURE2D_DESC plain = Desc(8, 8, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DEFAULT, 0x88);
  ASSERT_HR(S_OK, DX_TextureCreate(device, &plain, &other));
  D3D11_TEXTURE2D_DESC made;
  other->GetDesc(&made);
  EXPECT_EQ(0x88u, made.BindFlags);
  EXPECT_HR(E_INVALIDARG, DX_TextureCreate(nullptr, &wanted, &other.p));
  EXPECT_HR(E_INVALIDARG, DX_TextureCreate(device, nullptr, &other.p));
}

TEST(TextureCreate, OutOfMemoryIsTriedFourTimesWithTheContextCleared) {
  CComPtr<ID3D11Device> device = MakeDevice();
  CComPtr<ID3D11DeviceContext> context;
  device->GetImmediateContext(&context);
  const D3D11_TEXTURE2D_DESC wanted = Desc(16, 16);
  struct Case {
    int failures;
    HRESULT result;
    size_t warnings;
  };
  for (const Case& c : {Case{3, S_OK, 1}, Case{4, E_OUTOFMEMORY, 0}}) {
    SCOPED_TRACE(c.failures);
    ASSERT_HR(S_OK, DX11Device::VertextShader_Create(context));
    const std::vector<HRESULT> results(static_cast<size_t>(c.failures), E_OUTOFMEMORY);
    D3D11Cpu_TextureResultsSet(device, results.data(), static_cast<UINT>(results.size()));
    LogCapture log;
    CComPtr<ID3D11Texture2D> texture;
    EXPECT_HR(c.result, DX_TextureCreate(device, &wanted, &texture));
    EXPECT_EQ(c.result == S_OK, texture != nullptr);
    EXPECT_EQ(static_cast<size_t>(c.failures), log.Matching(u"E_OUTOFMEMORY Attempt:").size());
    EXPECT_EQ(c.warnings, log.Matching(u"hr=00000000 Attempt:3/4").size());
    // The context was cleared between the tries.
    CComPtr<ID3D11VertexShader> vs;
    context->VSGetShader(&vs, nullptr, nullptr);
    EXPECT_FALSE(vs);
  }
  EXPECT_HR(E_NOINTERFACE, DX_TextureFlush(nullptr));
}

// A 4-byte texel pattern that differs from place to place.
std::vector<BYTE> Pattern(UINT w, UINT h) {
  std::vector<BYTE> bytes(size_t(w) * h * 4);
  for (UINT y = 0; y < h; ++y)
    for (UINT x = 0; x < w; ++x)
      for (UINT c = 0; c < 4; ++c) bytes[(size_t(y) * w + x) * 4 + c] = BYTE((x * 7 + y * 3 + c * 50) & 0xFF);
  return bytes;
}

TEST(FillRect, AHalfGreyColumnOverTheOldPictureAndNothingElse) {
  CComPtr<ID3D11Device> device = MakeDevice();
  const UINT w = 1920, h = 1080;
  const std::vector<BYTE> old = Pattern(w, h);
  CComPtr<ID3D11Texture2D> texture = TextureOf(device, Desc(w, h, DXGI_FORMAT_B8G8R8A8_UNORM), old.data(), w * 4);
  ASSERT_TRUE(texture);
  const RECT column{100, 0, 116, 1080};
  ASSERT_HR(S_OK, DX_TextureFillRect(texture, 0.5, &column));
  const std::vector<BYTE> now = Bytes(texture);
  ASSERT_EQ(old.size(), now.size());
  size_t changed = 0, wrong = 0;
  for (UINT y = 0; y < h; ++y)
    for (UINT x = 0; x < w; ++x)
      for (UINT c = 0; c < 4; ++c) {
        const size_t i = (size_t(y) * w + x) * 4 + c;
        const bool inside = x >= 100 && x < 116;
        const double grey = c == 3 ? 255.0 : 128.0;
        const double want = inside ? 0.5 * grey + 0.5 * old[i] : old[i];
        if (std::abs(now[i] - want) > 1.0) ++wrong;
        if (now[i] != old[i]) ++changed;
      }
  EXPECT_EQ(0u, wrong);
  EXPECT_GT(changed, 16u * h);
}

TEST(FillRect, AnEmptyRectangleFillsTheWholeTextureAndAnOpaqueFillMakesNoCopy) {
  CComPtr<ID3D11Device> device = MakeDevice();
  const std::vector<BYTE> old = Pattern(32, 8);
  CComPtr<ID3D11Texture2D> texture = TextureOf(device, Desc(32, 8, DXGI_FORMAT_B8G8R8A8_UNORM), old.data(), 32 * 4);
  // The next creation would fail: an opaque fill creates nothing, so it is still pending after.
  const HRESULT fail = E_FAIL;
  D3D11Cpu_TextureResultsSet(device, &fail, 1);
  const RECT reversed{20, 0, 10, 8};
  ASSERT_HR(S_OK, DX_TextureFillRect(texture, 1.0, &reversed));
  // A blend needs the copy, whose creation now fails.
  LogCapture log;
  EXPECT_HR(E_FAIL, DX_TextureFillRect(texture, 0.5, nullptr));
  EXPECT_EQ(1u, log.Matching(u"cpDevice->CreateTexture2D('").size());
  EXPECT_EQ(1u, log.Matching(u"') FAILED hr=80004005").size());
  const std::vector<BYTE> now = Bytes(texture);
  ASSERT_EQ(old.size(), now.size());
  for (size_t i = 0; i < now.size(); ++i) ASSERT_EQ((i % 4) == 3 ? 255 : 128, now[i]) << i;
  EXPECT_HR(E_INVALIDARG, DX_TextureFillRect(nullptr, 1.0, nullptr));
}

// libswscale's BT.601 UYVY of two RGB pixels of 128/128/128: U, Y, V, Y.
std::vector<BYTE> SwscaleGreyUyvy() {
  SwsContext* sws = sws_getContext(2, 1, AV_PIX_FMT_RGB24, 2, 1, AV_PIX_FMT_UYVY422, SWS_POINT, nullptr, nullptr, nullptr);
  const BYTE rgb[6] = {128, 128, 128, 128, 128, 128};
  BYTE out[4] = {};
  const uint8_t* src[1] = {rgb};
  const int srcStride[1] = {6};
  uint8_t* dst[1] = {out};
  const int dstStride[1] = {4};
  sws_scale(sws, src, srcStride, 0, 1, dst, dstStride);
  sws_freeContext(sws);
  return {out[0], out[1], out[2], out[3]};
}

TEST(FillRect, PackedTexturesTakeStudioGreyInTexelsRoundedOutward) {
  CComPtr<ID3D11Device> device = MakeDevice();
  const std::vector<BYTE> grey = SwscaleGreyUyvy();
  const std::vector<BYTE> old(8 * 2 * 4, 0x11);
  // 16 x 2 pixels of UYVY, two to a texel.
  CComPtr<ID3D11Texture2D> texture = TextureOf(device, Desc(8, 2, DXGI_FORMAT_R8G8B8A8_UNORM), old.data(), 8 * 4);
  ASSERT_HR(S_OK, DX_DataSet(texture, static_cast<LONG>(eQvCC_UYVY)));
  const RECT pixels{3, 0, 7, 2};  // pixels 3 to 6: texels 1 to 3
  ASSERT_HR(S_OK, DX_TextureFillRect(texture, 1.0, &pixels));
  const std::vector<BYTE> now = Bytes(texture);
  for (UINT y = 0; y < 2; ++y)
    for (UINT t = 0; t < 8; ++t) {
      SCOPED_TRACE(testing::Message() << "texel " << t << " row " << y);
      for (UINT c = 0; c < 4; ++c) {
        const BYTE got = now[(size_t(y) * 8 + t) * 4 + c];
        if (t >= 1 && t <= 3)
          EXPECT_NEAR(grey[c], got, 1);
        else
          EXPECT_EQ(0x11, got);
      }
    }
}

TEST(FillRect, AFrameWithoutTexturesIsRefused) {
  CComPtr<IUnknown> frame;
  ASSERT_HR(S_OK, QvFactory_Get()->QvFrameCreatePlain(0, &frame));
  EXPECT_HR(E_INVALIDARG, DX_FrameFillRect(frame, 1.0, nullptr));
  EXPECT_HR(E_INVALIDARG, DX_FrameFillRect(nullptr, 1.0, nullptr));
}

}  // namespace
