// What tests script on the CPU Direct3D 11: texture-creation results taken in order, the count of
// creations, formats whose unordered access is refused, and ClearState letting go of what the
// context holds.
#include <gtest/gtest.h>

#include "atlbase.h"
#include "d3d11cpu.h"

namespace {

// Each call gives a fresh device, so scripted results, refusals and counts set in one test do not
// reach the next. The context is not asked for; the ClearState test fetches it from the device.
CComPtr<ID3D11Device> MakeDevice() {
  CComPtr<ID3D11Device> device;
  D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &device, nullptr,
                    nullptr);
  return device;
}

D3D11_TEXTURE2D_DESC Desc(DXGI_FORMAT format, UINT bind) {
  return {8, 8, 1, 1, format, {1, 0}, D3D11_USAGE_DEFAULT, bind, 0, 0};
}

// The texture is released on return and only the result survives, so callers can use this purely
// to step through a script.
HRESULT Create(ID3D11Device* device, const D3D11_TEXTURE2D_DESC& desc) {
  CComPtr<ID3D11Texture2D> texture;
  return device->CreateTexture2D(&desc, nullptr, &texture);
}

TEST(D3D11Scripted, TextureResultsAreTakenInOrderPerDevice) {
  CComPtr<ID3D11Device> device = MakeDevice(), other = MakeDevice();
  const HRESULT results[] = {E_OUTOFMEMORY, S_OK, E_FAIL};
  D3D11Cpu_TextureResultsSet(device, results, 3);
  const D3D11_TEXTURE2D_DESC desc = Desc(DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_BIND_SHADER_RESOURCE);
  EXPECT_EQ(S_OK, Create(other, desc));  // another device's script
  EXPECT_EQ(E_OUTOFMEMORY, Create(device, desc));
  EXPECT_EQ(S_OK, Create(device, desc));
  EXPECT_EQ(E_FAIL, Create(device, desc));
  EXPECT_EQ(S_OK, Create(device, desc));  // the script is used up
  // Queues E_OUTOFMEMORY alone. If the empty script that follows did not discard it, the last
  // creation would return it instead of S_OK.
  D3D11Cpu_TextureResultsSet(device, results, 1);
  D3D11Cpu_TextureResultsSet(device, nullptr, 0);  // replaced by nothing
  EXPECT_EQ(S_OK, Create(device, desc));
}

TEST(D3D11Scripted, ARefusedFormatFailsOnlyWithUnorderedAccess) {
  CComPtr<ID3D11Device> device = MakeDevice();
  D3D11Cpu_UnorderedAccessRefuse(device, DXGI_FORMAT_R8G8B8A8_UNORM, TRUE);
  const UINT uav = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS;
  EXPECT_EQ(E_INVALIDARG, Create(device, Desc(DXGI_FORMAT_R8G8B8A8_UNORM, uav)));
  EXPECT_EQ(S_OK, Create(device, Desc(DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE)));
  EXPECT_EQ(S_OK, Create(device, Desc(DXGI_FORMAT_B8G8R8A8_UNORM, uav)));
  // The refusal comes before a scripted result, which stays for the next creation.
  const HRESULT fail = E_FAIL;
  D3D11Cpu_TextureResultsSet(device, &fail, 1);
  EXPECT_EQ(E_INVALIDARG, Create(device, Desc(DXGI_FORMAT_R8G8B8A8_UNORM, uav)));
  // This format was not refused, so the creation reaches the script and takes the E_FAIL. Nothing
  // is left over to spoil the last creation, made after the refusal is lifted.
  EXPECT_EQ(E_FAIL, Create(device, Desc(DXGI_FORMAT_B8G8R8A8_UNORM, uav)));
  D3D11Cpu_UnorderedAccessRefuse(device, DXGI_FORMAT_R8G8B8A8_UNORM, FALSE);
  EXPECT_EQ(S_OK, Create(device, Desc(DXGI_FORMAT_R8G8B8A8_UNORM, uav)));
}

TEST(D3D11Scripted, ClearStateLetsGoOfTheContextsObjects) {
  CComPtr<ID3D11Device> device = MakeDevice();
  CComPtr<ID3D11DeviceContext> context;
  device->GetImmediateContext(&context);
  CComPtr<ID3D11Texture2D> texture;
  D3D11_TEXTURE2D_DESC desc = Desc(DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_BIND_RENDER_TARGET);
  ASSERT_EQ(S_OK, device->CreateTexture2D(&desc, nullptr, &texture));
  CComPtr<ID3D11RenderTargetView> view;
  ASSERT_EQ(S_OK, device->CreateRenderTargetView(texture, nullptr, &view));
  ID3D11RenderTargetView* views[] = {view};
  context->OMSetRenderTargets(1, views, nullptr);
  // Release returns the count that remains, so an AddRef and Release pair reads it without
  // changing it. The calls go through view.p because ATL's operator-> hides both. Only the
  // difference is tested: with view and the context as the holders, the count goes from 2 to 1.
  view.p->AddRef();
  const ULONG held = view.p->Release();  // the context's reference among them
  context->ClearState();
  view.p->AddRef();
  EXPECT_EQ(held - 1, view.p->Release());
}

}  // namespace

TEST(D3D11Scripted, TexturesCreatedCountsEachDevicesCreations) {
  CComPtr<ID3D11Device> device = MakeDevice(), other = MakeDevice();
  const D3D11_TEXTURE2D_DESC desc = Desc(DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_BIND_SHADER_RESOURCE);
  const HRESULT fail = E_OUTOFMEMORY;
  D3D11Cpu_TextureResultsSet(device, &fail, 1);
  EXPECT_EQ(E_OUTOFMEMORY, Create(device, desc));  // a failure makes nothing
  EXPECT_EQ(S_OK, Create(device, desc));
  EXPECT_EQ(S_OK, Create(device, desc));
  EXPECT_EQ(S_OK, Create(other, desc));
  // Of three calls on this device the scripted failure does not count, which leaves 2. Create has
  // already released both textures, so this is a number of creations and not of live textures.
  EXPECT_EQ(2u, D3D11Cpu_TexturesCreated(device));
  EXPECT_EQ(1u, D3D11Cpu_TexturesCreated(other));
  EXPECT_EQ(0u, D3D11Cpu_TexturesCreated(nullptr));
}
