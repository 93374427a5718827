// The draw layer of the GPU picture operations: views of the texture formats of the media path.
#pragma once
#include "DirectX/DXBase.h"

namespace DX11Device {
// The shader-resource views of a texture: the texture's own format, R8G8B8A8 for YUY2 (one texel
// holds Y0 U Y1 V), and for NV12 the luma plane as R8 with the chroma plane as R8G8 in `view2`.
// A texture with several mip levels gets its chain generated. E_INVALIDARG for a missing texture
// or output, or an output that already holds a view; 0x80070490 without a device.
HRESULT _Texture2SRV(IUnknown* texture, ID3D11ShaderResourceView** view, ID3D11ShaderResourceView** view2);

// Makes the texture the render target (R8G8B8A8 for YUY2, the luma plane for NV12), cleared to the
// colour when one is given.
HRESULT Texture_SetAsRenderTarget(IUnknown* texture, const FLOAT* colour);
}  // namespace DX11Device
