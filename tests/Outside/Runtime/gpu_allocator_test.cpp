// The frame factory's GPU texture allocator ("allocator.gpu"): textures that frames let go come
// back for the frames after them, so a steady run of GPU frame steps makes no new textures, and
// they come back without what was kept of their last picture.
#include <algorithm>
#include <cstring>
#include <vector>

#include "DirectX/DX11VideoProcessor.h"
#include "DirectX/DXBase.h"
#include "DirectX/DXFrameConvert.h"
#include "DirectX/DXTexture.h"
#include "RuntimeTest.h"
#include "XML/XMLProps.h"
#include "d3d11cpu.h"

namespace {

using namespace corvane::test;

// One frame step as the outputs run it: an NV12 picture put on the GPU, then mirrored both ways
// (converted to BGRA first), which becomes the frame's picture; then everything is let go.
void MirroredGpuStep(const XMLNodePtr& props) {
  CComPtr<IQvFrame> cpu = MakeFrame(AVProps(eQvCC_NV12, 320, 180));
  ASSERT_TRUE(cpu);
  CComPtr<IUnknown> gpu;
  ASSERT_EQ(S_OK, Factory()->QvFrameClone(cpu, &gpu, eVxFrameClone(eQvC_Full | eQvC_ForceGPU), eQvCC_Default));
  CComPtr<IVxFrame> result;
  ASSERT_EQ(S_OK, FrameConvertDX11(gpu, nullptr, &result, props, XMLNodePtr()));
  CComQIPtr<IQvFrameGPU> frame(result);
  ASSERT_TRUE(frame);
  CComPtr<IUnknown> object;
  ASSERT_EQ(S_OK, frame->QvVideoGetTexture(0, &object, nullptr));
  EXPECT_EQ(DXGI_FORMAT_B8G8R8A8_UNORM, DX_TextureDescGet(CComQIPtr<ID3D11Texture2D>(object)).Format);
}

// The first texel of a four-byte texture, read back through the staging texture (of its size).
UINT FirstTexel(ID3D11Device* device, ID3D11Texture2D* texture, ID3D11Texture2D* staging) {
  CComPtr<ID3D11DeviceContext> context;
  device->GetImmediateContext(&context);
  context->CopyResource(staging, texture);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  if (FAILED(context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) return 0;
  UINT texel = 0;
  std::memcpy(&texel, mapped.pData, sizeof texel);
  context->Unmap(staging, 0);
  return texel;
}

}  // namespace

TEST(GpuAllocator, RepeatedFrameStepsReuseTheirTextures) {
  CComPtr<ID3D11Device> device;
  DX_DeviceGetDefault(&device);
  ASSERT_TRUE(device);
  XMLNodePtr props = XMLParse::XMLNodeNew(u"props");
  XMLParse::PropsStringSet(XMLParse::XMLPropsRoot(props), u"mirror", u"both", true, false);
  for (int i = 0; i < 3; ++i) MirroredGpuStep(props);  // fills the cache
  const UINT64 before = D3D11Cpu_TexturesCreated(device);
  for (int i = 0; i < 20; ++i) MirroredGpuStep(props);
  EXPECT_EQ(0u, D3D11Cpu_TexturesCreated(device) - before);
}

// A texture that goes back into the cache lets go of the cut that reductions kept of its picture:
// the cache holds no memory for pictures it no longer has.
TEST(GpuAllocator, TexturesBackInTheCacheLetGoOfTheirKeptCuts) {
  CComPtr<ID3D11Device> device;
  DX_DeviceGetDefault(&device);
  ASSERT_TRUE(device);
  const D3D11_TEXTURE2D_DESC desc{1000, 500, 1, 1, DXGI_FORMAT_B8G8R8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, 0x28, 0, 0};
  const D3D11_TEXTURE2D_DESC small{250, 125, 1, 1, DXGI_FORMAT_B8G8R8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, 0x28, 0, 0};
  CComPtr<ID3D11Texture2D> target;
  ASSERT_EQ(S_OK, device->CreateTexture2D(&small, nullptr, &target));
  auto cutHeld = [](ID3D11Texture2D* texture) {
    UINT size = 0;
    return SUCCEEDED(texture->GetPrivateData(DX_TagGuid(DX_TAG_CUT), &size, nullptr)) && size != 0;
  };
  CAutoObj<DX11Texture> source;
  ASSERT_EQ(S_OK, DX_TextureCreate(device, source, &desc));
  const ID3D11Texture2D* first = DX11TextureTexGet(source);
  ASSERT_EQ(S_OK, DX_TextureTransformRGB(DX11TextureTexGet(source), target, nullptr, nullptr, nullptr, 0, nullptr, nullptr));
  EXPECT_TRUE(cutHeld(DX11TextureTexGet(source)));
  source.Set(nullptr);  // back into the cache

  CAutoObj<DX11Texture> again;
  ASSERT_EQ(S_OK, DX_TextureCreate(device, again, &desc));
  ASSERT_EQ(first, DX11TextureTexGet(again).p);
  EXPECT_FALSE(cutHeld(DX11TextureTexGet(again)));
}

// A source written between reductions needs a new cut each time: the stale one goes back into the
// cache and serves as the next, so a steady run of new pictures makes no new textures.
TEST(GpuAllocator, CutsOfARewrittenSourceReuseTheirTextures) {
  CComPtr<ID3D11Device> device;
  DX_DeviceGetDefault(&device);
  ASSERT_TRUE(device);
  CComPtr<ID3D11DeviceContext> context;
  device->GetImmediateContext(&context);
  const D3D11_TEXTURE2D_DESC desc{1000, 500, 1, 1, DXGI_FORMAT_B8G8R8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, 0x28, 0, 0};
  const D3D11_TEXTURE2D_DESC small{250, 125, 1, 1, DXGI_FORMAT_B8G8R8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, 0x28, 0, 0};
  D3D11_TEXTURE2D_DESC readable = small;
  readable.Usage = D3D11_USAGE_STAGING, readable.BindFlags = 0, readable.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  CComPtr<ID3D11Texture2D> source, target, staging;
  ASSERT_EQ(S_OK, device->CreateTexture2D(&desc, nullptr, &source));
  ASSERT_EQ(S_OK, device->CreateTexture2D(&small, nullptr, &target));
  ASSERT_EQ(S_OK, device->CreateTexture2D(&readable, nullptr, &staging));
  std::vector<BYTE> picture(size_t(desc.Width) * desc.Height * 4);
  auto step = [&](int i) {
    std::fill(picture.begin(), picture.end(), BYTE(i * 40));
    context->UpdateSubresource(source, 0, nullptr, picture.data(), desc.Width * 4, 0);
    ASSERT_EQ(S_OK, DX_TextureTransformRGB(source, target, nullptr, nullptr, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(FirstTexel(device, target, staging), 0x01010101u * BYTE(i * 40)) << i;  // the cut holds the new picture
  };
  for (int i = 0; i < 2; ++i) step(i);  // fills the cache
  const UINT64 before = D3D11Cpu_TexturesCreated(device);
  for (int i = 2; i < 6; ++i) step(i);
  EXPECT_EQ(0u, D3D11Cpu_TexturesCreated(device) - before);
}
