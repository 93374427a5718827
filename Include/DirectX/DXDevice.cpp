#include "DirectX/DXDevice.h"

#include <algorithm>
#include <cstring>

#include "Base/VxLog.h"
#include "DirectX/DXTexture.h"

namespace {
constexpr const char* kSource = "Include/DirectX/DXDevice";

DXGI_FORMAT MainViewFormat(DXGI_FORMAT format) {
  if (format == DXGI_FORMAT_YUY2) return DXGI_FORMAT_R8G8B8A8_UNORM;
  if (format == DXGI_FORMAT_NV12) return DXGI_FORMAT_R8_UNORM;
  return format;
}
}  // namespace

namespace DX11Device {

std::string ShaderProfile(eShaderType type, D3D_FEATURE_LEVEL level) {
  const char* prefix = type == eST_Pixel ? "ps_" : type == eST_Vertex ? "vs_" : type == eST_Compute ? "cs_" : nullptr;
  if (!prefix) return {};
  const char* suffix = "2_0";
  if (level == D3D_FEATURE_LEVEL_10_0) suffix = "4_0";
  else if (level == D3D_FEATURE_LEVEL_10_1) suffix = "4_1";
  else if (level == D3D_FEATURE_LEVEL_11_0 || level == D3D_FEATURE_LEVEL_11_1) suffix = "5_0";
  return std::string(prefix) + suffix;
}

HRESULT Buffer_Create(ID3D11Device* device, ID3D11Buffer** buffer, UINT bindFlags, const void* data, size_t size) {
  if (!device || !buffer) return E_INVALIDARG;
  constexpr size_t kConstantLimit = 4096;
  BYTE padded[kConstantLimit];
  if (bindFlags == D3D11_BIND_CONSTANT_BUFFER && size % 16) {
    VX_ASSERT_TEXT_AT(kSource, size <= kConstantLimit, "_cbData <= ( 4096 )");
    if (size > kConstantLimit) return E_INVALIDARG;
    const size_t rounded = (size + 15) / 16 * 16;
    std::memset(padded, 0, rounded);
    if (data) std::memcpy(padded, data, size);
    data = padded;
    size = rounded;
  }
  const D3D11_BUFFER_DESC desc{UINT(size), D3D11_USAGE_DEFAULT, bindFlags, 0, 0, 0};
  const D3D11_SUBRESOURCE_DATA initial{data, 0, 0};
  const HRESULT hr = device->CreateBuffer(&desc, data ? &initial : nullptr, buffer);
  if (FAILED(hr) || !*buffer) {
    VX_TRACE_AT(kSource, eVxLL_Error, "DX11Device::Buffer_Create", u"_pDevice->CreateBuffer(%zd, %d, %d) FAILED hr=%08X",
                size, bindFlags, 0, hr);
    return FAILED(hr) ? hr : E_UNEXPECTED;
  }
  return hr;
}

HRESULT CreateSampler(ID3D11Device* device, ID3D11SamplerState** sampler, D3D11_FILTER filter, UINT maxAnisotropy) {
  VX_ASSERT_TEXT_AT(kSource, device && sampler && !*sampler, "_pDevice && _ppSamplerState && !(*_ppSamplerState)");
  if (!device || !sampler || *sampler) return E_INVALIDARG;
  D3D11_SAMPLER_DESC desc{};
  desc.Filter = filter;
  desc.AddressU = desc.AddressV = desc.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
  desc.MipLODBias = 0;
  desc.MaxAnisotropy = maxAnisotropy < 2 ? 1 : std::min(maxAnisotropy, 16u);
  desc.ComparisonFunc = D3D11_COMPARISON_NEVER;
  desc.BorderColor[3] = 1.0f;
  desc.MinLOD = 0;
  desc.MaxLOD = D3D11_FLOAT32_MAX;
  const HRESULT hr = device->CreateSamplerState(&desc, sampler);
  if (FAILED(hr) || !*sampler)
    VX_TRACE_AT(kSource, eVxLL_Error, "DX11Device::CreateSampler",
                u"_pDevice->CreateSamplerState(Filter=%d MaxAsinitropy=%d)=%08X", filter, maxAnisotropy, hr);
  return hr;
}

HRESULT PS_SetSampler(ID3D11DeviceContext* context, D3D11_FILTER filter, UINT maxAnisotropy) {
  CComPtr<ID3D11Device> device;
  if (!DX_DeviceGet(&device, context)) return E_INVALIDARG;
  CComPtr<ID3D11SamplerState> sampler;
  const HRESULT hr = CreateSampler(device, &sampler, filter, maxAnisotropy);
  if (!sampler) {
    VX_TRACE_AT(kSource, eVxLL_Error, "DX11Device::PS_SetSampler", u"Sampler state is not available!");
    return FAILED(hr) ? hr : E_UNEXPECTED;
  }
  ID3D11SamplerState* samplers[] = {sampler};
  context->PSSetSamplers(0, 1, samplers);
  return S_OK;
}

HRESULT _Texture2SRV(IUnknown* texture, ID3D11ShaderResourceView** view, ID3D11ShaderResourceView** view2) {
  if (!texture || !view || *view) return E_INVALIDARG;
  CComPtr<ID3D11Device> device;
  CComPtr<ID3D11DeviceContext> context;
  DX_DeviceGet(&device, texture, &context);
  VX_ASSERT_TEXT_AT(kSource, device, "cpD3D11Device");
  if (!device) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  CComQIPtr<ID3D11Resource> resource(texture);
  const D3D11_TEXTURE2D_DESC desc = DX_TextureDescGet(texture);
  VX_ASSERT_TEXT_AT(kSource, desc.BindFlags & D3D11_BIND_SHADER_RESOURCE, "tDesc.BindFlags & D3D11_BIND_SHADER_RESOURCE");
  D3D11_SHADER_RESOURCE_VIEW_DESC vdesc{};
  vdesc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
  vdesc.Texture2D = {0, desc.MipLevels};
  VX_ASSERT_TEXT_AT(kSource, desc.Format != DXGI_FORMAT_NV12 || view2,
                    "tDesc.Format != DXGI_FORMAT_NV12 || _ppShaderResource2");
  if (desc.Format == DXGI_FORMAT_NV12 && view2) {
    vdesc.Format = DXGI_FORMAT_R8G8_UNORM;
    const HRESULT hr = device->CreateShaderResourceView(resource, &vdesc, view2);
    if (FAILED(hr)) {
      VX_TRACE_AT(kSource, eVxLL_Error, "DX11Device::_Texture2SRV",
                  u"cpD3D11Device->CreateShaderResourceView(DXGI_FORMAT_R8G8_UNORM) FAILED hr=%08X", hr);
      return hr;
    }
  }
  vdesc.Format = MainViewFormat(desc.Format);
  const HRESULT hr = device->CreateShaderResourceView(resource, &vdesc, view);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "DX11Device::_Texture2SRV",
                u"cpD3D11Device->CreateShaderResourceView(%d, %ws) FAILED hr=%08X", vdesc.Format,
                static_cast<LPCWSTR>(DX_TextureDescText(&desc)), hr);
    return hr;
  }
  if (desc.MipLevels != 1) {
    VX_TRACE_AT(kSource, eVxLL_Trace, "DX11Device::_Texture2SRV", u"cpD3D11DeviceContext->GenerateMips(%d)",
                desc.MipLevels);
    context->GenerateMips(*view);
  }
  return hr;
}

HRESULT Texture_SetAsRenderTarget(IUnknown* texture, const FLOAT* colour) {
  CComPtr<ID3D11Device> device;
  CComPtr<ID3D11DeviceContext> context;
  DX_DeviceGet(&device, texture, &context);
  VX_ASSERT_TEXT_AT(kSource, device && context, "cpD3D11Device && cpD3D11DeviceContext");
  if (!device || !context) return E_INVALIDARG;
  const D3D11_TEXTURE2D_DESC desc = DX_TextureDescGet(texture);
  D3D11_RENDER_TARGET_VIEW_DESC vdesc{};
  vdesc.Format = MainViewFormat(desc.Format);
  vdesc.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
  CComQIPtr<ID3D11Resource> resource(texture);
  CComPtr<ID3D11RenderTargetView> view;
  const HRESULT hr = device->CreateRenderTargetView(resource, &vdesc, &view);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "DX11Device::Texture_SetAsRenderTarget", u"Failed to create render target view!");
    return hr;
  }
  if (colour) context->ClearRenderTargetView(view, colour);
  ID3D11RenderTargetView* views[] = {view};
  context->OMSetRenderTargets(1, views, nullptr);
  return S_OK;
}

}  // namespace DX11Device
