// The draw layer: compiler profiles, constant padding, samplers and views of the media formats.
#include <gtest/gtest.h>

#include <cstring>

#include "DXTestDevices.h"
#include "DirectX/DXDevice.h"

using corvane::test::Desc;
using corvane::test::MakeDevice;

// Each case pairs a shader type and a feature level with the exact profile string expected. 11_1
// and 11_0 share shader model 5_0, while 9_3 falls to ps_2_0. The cast value 3 stands for a type
// outside those handled and must give an empty string.
TEST(DXDevice, ProfilesFollowTheFeatureLevel) {
  struct Case {
    DX11Device::eShaderType type;
    D3D_FEATURE_LEVEL level;
    const char* profile;
  } cases[] = {
      {DX11Device::eST_Pixel, D3D_FEATURE_LEVEL_11_1, "ps_5_0"}, {DX11Device::eST_Pixel, D3D_FEATURE_LEVEL_11_0, "ps_5_0"},
      {DX11Device::eST_Pixel, D3D_FEATURE_LEVEL_10_1, "ps_4_1"}, {DX11Device::eST_Pixel, D3D_FEATURE_LEVEL_10_0, "ps_4_0"},
      {DX11Device::eST_Pixel, D3D_FEATURE_LEVEL_9_3, "ps_2_0"},  {DX11Device::eST_Vertex, D3D_FEATURE_LEVEL_11_0, "vs_5_0"},
      {DX11Device::eST_Compute, D3D_FEATURE_LEVEL_10_0, "cs_4_0"}, {DX11Device::eShaderType(3), D3D_FEATURE_LEVEL_11_0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DX11Device::ShaderProfile(c.type, c.level), c.profile);
}

TEST(DXDevice, ConstantBlocksArePaddedToSixteenBytes) {
  auto device = MakeDevice();
  // As long as the largest size tried, so each case reads within the array.
  const BYTE block[96] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  struct Case {
    size_t size;
    UINT bind;
    UINT width;
  } cases[] = {{20, D3D11_BIND_CONSTANT_BUFFER, 32}, {96, D3D11_BIND_CONSTANT_BUFFER, 96}, {20, D3D11_BIND_VERTEX_BUFFER, 20}};
  for (const Case& c : cases) {
    CComPtr<ID3D11Buffer> buffer;
    ASSERT_EQ(DX11Device::Buffer_Create(device, &buffer, c.bind, block, c.size), S_OK);
    D3D11_BUFFER_DESC desc;
    buffer->GetDesc(&desc);
    EXPECT_EQ(desc.ByteWidth, c.width) << c.size;
  }
  EXPECT_EQ(DX11Device::Buffer_Create(device, nullptr, D3D11_BIND_CONSTANT_BUFFER, block, 20), E_INVALIDARG);
}

TEST(DXDevice, SamplersClampAnisotropyAndAddressing) {
  auto device = MakeDevice();
  // Direct3D 11 allows an anisotropy of 1 to 16, so 0 is raised to 1, 40 is lowered to 16, and
  // values between pass unchanged.
  for (auto [asked, made] : {std::pair{0u, 1u}, {1u, 1u}, {8u, 8u}, {40u, 16u}}) {
    CComPtr<ID3D11SamplerState> sampler;
    ASSERT_EQ(DX11Device::CreateSampler(device, &sampler, D3D11_FILTER_MIN_MAG_MIP_LINEAR, asked), S_OK);
    D3D11_SAMPLER_DESC desc;
    sampler->GetDesc(&desc);
    EXPECT_EQ(desc.MaxAnisotropy, made);
    EXPECT_EQ(desc.AddressU, D3D11_TEXTURE_ADDRESS_CLAMP);
    EXPECT_EQ(desc.ComparisonFunc, D3D11_COMPARISON_NEVER);
    EXPECT_EQ(desc.BorderColor[3], 1.0f);
    EXPECT_EQ(desc.MaxLOD, D3D11_FLOAT32_MAX);
    // Taking the address of the raw member p avoids CComPtr's assertion that the pointer is empty,
    // so the call itself must refuse an output that still holds a sampler.
    EXPECT_EQ(DX11Device::CreateSampler(device, &sampler.p, D3D11_FILTER_MIN_MAG_MIP_LINEAR, 1), E_INVALIDARG);
  }
}

TEST(DXDevice, ViewsOfVideoFormats) {
  auto device = MakeDevice();
  // A YUY2 texel packs two pixels into four bytes, so one four-channel view covers it. NV12 keeps
  // luma and interleaved chroma in separate planes and needs a second view.
  struct Case {
    DXGI_FORMAT texture, main;
    bool second;
  } cases[] = {{DXGI_FORMAT_YUY2, DXGI_FORMAT_R8G8B8A8_UNORM, false},
               {DXGI_FORMAT_NV12, DXGI_FORMAT_R8_UNORM, true},
               {DXGI_FORMAT_B8G8R8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM, false}};
  for (const Case& c : cases) {
    CComPtr<ID3D11Texture2D> texture;
    // Both sides are even because NV12 halves its chroma in each direction.
    const D3D11_TEXTURE2D_DESC desc = Desc(16, 8, c.texture);
    ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, &texture), S_OK);
    // Declared inside the loop so that both outputs start null for each format.
    CComPtr<ID3D11ShaderResourceView> view, view2;
    ASSERT_EQ(DX11Device::_Texture2SRV(texture, &view, &view2), S_OK);
    D3D11_SHADER_RESOURCE_VIEW_DESC vdesc;
    view->GetDesc(&vdesc);
    EXPECT_EQ(vdesc.Format, c.main);
    EXPECT_EQ(view2 != nullptr, c.second);
    if (view2) {
      view2->GetDesc(&vdesc);
      EXPECT_EQ(vdesc.Format, DXGI_FORMAT_R8G8_UNORM);
    }
    EXPECT_EQ(DX11Device::_Texture2SRV(texture, &view.p, nullptr), E_INVALIDARG);  // output already holds a view
  }
}
