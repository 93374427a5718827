// Devices and texture descriptions of the GPU tests.
#pragma once
#include "atlbase.h"
#include "d3d11.h"

namespace corvane::test {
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
}  // namespace corvane::test
