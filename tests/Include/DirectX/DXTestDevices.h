// Devices, texture descriptions and texture contents of the GPU tests.
#pragma once
#include <cstring>
#include <vector>

#include "Base/VxModule.h"
#include "atlbase.h"
#include "d3d11.h"

namespace corvane::test {
// The frame factory's device, on which texture objects are made.
inline CComPtr<ID3D11Device> FactoryDevice() {
  CComQIPtr<IQvSideData> side(QvFactory_Get());
  CComPtr<IUnknown> object;
  CComBSTR name(u"d3d11device");
  if (side) side->QvObjGet(name, &object, FALSE);
  return CComQIPtr<ID3D11Device>(object);
}

// A device on the adapter (null: the first adapter of the stand-in's list).
inline CComPtr<ID3D11Device> MakeDevice(IDXGIAdapter* adapter = nullptr) {
  CComPtr<ID3D11Device> device;
  D3D11CreateDevice(adapter, adapter ? D3D_DRIVER_TYPE_UNKNOWN : D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                    D3D11_SDK_VERSION, &device, nullptr, nullptr);
  return device;
}

inline D3D11_TEXTURE2D_DESC Desc(UINT w, UINT h, DXGI_FORMAT format = DXGI_FORMAT_R8G8B8A8_UNORM,
                                 D3D11_USAGE usage = D3D11_USAGE_DEFAULT, UINT bind = 0x28, UINT cpu = 0,
                                 UINT misc = 0) {
  return {w, h, 1, 1, format, {1, 0}, usage, bind, cpu, misc};
}

// A texture of the description whose rows hold the bytes (`pitch` bytes each).
inline CComPtr<ID3D11Texture2D> TextureOf(ID3D11Device* device, const D3D11_TEXTURE2D_DESC& desc, const void* bytes,
                                          UINT pitch) {
  D3D11_SUBRESOURCE_DATA data{bytes, pitch, 0};
  CComPtr<ID3D11Texture2D> texture;
  device->CreateTexture2D(&desc, bytes ? &data : nullptr, &texture);
  return texture;
}

// A texture whose 4-byte texel i (row-major) holds the value i.
inline CComPtr<ID3D11Texture2D> Numbered(ID3D11Device* device, const D3D11_TEXTURE2D_DESC& desc) {
  std::vector<UINT> texels(size_t(desc.Width) * desc.Height);
  for (size_t i = 0; i < texels.size(); ++i) texels[i] = UINT(i);
  return TextureOf(device, desc, texels.data(), desc.Width * 4);
}

// The bytes of a level of the texture, read back through a staging copy.
inline std::vector<BYTE> Bytes(ID3D11Texture2D* texture, UINT mip = 0) {
  CComPtr<ID3D11Device> device;
  texture->GetDevice(&device);
  CComPtr<ID3D11DeviceContext> context;
  device->GetImmediateContext(&context);
  D3D11_TEXTURE2D_DESC desc;
  texture->GetDesc(&desc);
  D3D11_TEXTURE2D_DESC sdesc = Desc(desc.Width, desc.Height, desc.Format, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ);
  sdesc.MipLevels = desc.MipLevels;
  CComPtr<ID3D11Texture2D> staging;
  if (FAILED(device->CreateTexture2D(&sdesc, nullptr, &staging))) return {};
  context->CopyResource(staging, texture);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  context->Map(staging, mip, D3D11_MAP_READ, 0, &mapped);
  const BYTE* data = static_cast<const BYTE*>(mapped.pData);
  return std::vector<BYTE>(data, data + mapped.DepthPitch);
}

// The 4-byte texels of a level.
inline std::vector<UINT> Texels(ID3D11Texture2D* texture, UINT mip = 0) {
  const std::vector<BYTE> bytes = Bytes(texture, mip);
  std::vector<UINT> out(bytes.size() / 4);
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}
}  // namespace corvane::test
