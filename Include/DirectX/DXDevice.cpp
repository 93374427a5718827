#include "DirectX/DXDevice.h"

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
