// The draw layer of the GPU picture operations: views of the texture formats of the media path.
#pragma once
#include <string>

#include "DirectX/DXBase.h"

namespace DX11Device {
// Shader kinds of the compiler: entry "PS"/"VS"/"CS_Main" with the profile prefix "ps_"/"vs_"/"cs_".
enum eShaderType : INT {
  eST_Pixel = 0,
  eST_Vertex = 1,
  eST_Compute = 5,
};

// The compiler profile of a shader kind on a feature level: 10_0 "4_0", 10_1 "4_1", 11_0 and 11_1
// "5_0", every other level "2_0" ("ps_5_0"). Empty for an unknown kind.
std::string ShaderProfile(eShaderType type, D3D_FEATURE_LEVEL level);

// A buffer of `size` bytes with the data. A constant buffer whose size is no multiple of 16 is
// padded with zeros to the next one (at most 4096 bytes of constants).
HRESULT Buffer_Create(ID3D11Device* device, ID3D11Buffer** buffer, UINT bindFlags, const void* data, size_t size);

// The sampler of the media path: the filter, clamped addressing, anisotropy clamped to 1..16, no
// comparison, border (0, 0, 0, 1), all mip levels. E_INVALIDARG without a device or output, or for
// an output that already holds a sampler.
HRESULT CreateSampler(ID3D11Device* device, ID3D11SamplerState** sampler, D3D11_FILTER filter, UINT maxAnisotropy);
// Creates that sampler on the context's device and binds it to pixel-shader slot 0.
HRESULT PS_SetSampler(ID3D11DeviceContext* context, D3D11_FILTER filter, UINT maxAnisotropy);

// The shader-resource views of a texture: the texture's own format, R8G8B8A8 for YUY2 (one texel
// holds Y0 U Y1 V), and for NV12 the luma plane as R8 with the chroma plane as R8G8 in `view2`.
// A texture with several mip levels gets its chain generated. E_INVALIDARG for a missing texture
// or output, or an output that already holds a view; 0x80070490 without a device.
HRESULT _Texture2SRV(IUnknown* texture, ID3D11ShaderResourceView** view, ID3D11ShaderResourceView** view2);

// Makes the texture the render target (R8G8B8A8 for YUY2, the luma plane for NV12), cleared to the
// colour when one is given.
HRESULT Texture_SetAsRenderTarget(IUnknown* texture, const FLOAT* colour);
}  // namespace DX11Device
