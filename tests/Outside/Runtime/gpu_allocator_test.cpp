// The frame factory's GPU texture allocator ("allocator.gpu"): textures that frames let go come
// back for the frames after them, so a steady run of GPU frame steps makes no new textures.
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
