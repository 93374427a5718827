// Texture creation that outlasts a short shortage of video memory, and a rectangle fill of a
// texture (or of every texture of a GPU frame) with the system's grey, opaque or blended over the
// old picture.
#pragma once
#include "DirectX/DXBase.h"

// A texture of the description: up to four tries while the device is out of memory, the
// device's context cleared and flushed between them; a format whose unordered-access binding the
// device refused once is asked without it from then on (one table per module). E_INVALIDARG for a
// missing argument.
HRESULT DX_TextureCreate(ID3D11Device* device, const D3D11_TEXTURE2D_DESC* desc, ID3D11Texture2D** texture);

// Clears the state of the immediate context of the texture's (or device's) device and flushes it.
// E_NOINTERFACE without a context.
HRESULT DX_TextureFlush(IUnknown* textureOrDevice);

// Fills the rectangle (picture pixels; null or empty: the whole texture) with grey at the alpha
// (below 1: blended over the old picture). On a packed 4:2:2 texture ("PixelFormat" YUY2, UYVY or
// HDYC, two pixels to a texel) the grey is BT.601 studio-range Y'CbCr and the rectangle counts
// texels, its sides rounded outward.
HRESULT DX_TextureFillRect(IUnknown* texture, double alpha, const RECT* rect);

// The fill with a colour of shader values (0..1 in the texture's channel order), opaque at alpha 1
// and above, else blended over the old picture.
HRESULT DX_TextureFillRectColor(IUnknown* texture, const FLOAT colour[4], double alpha, const RECT* rect);

// Runs a pixel shader (its text and constant buffer) over the rectangle of the texture (null or
// empty: the whole texture; in texels of a packed 4:2:2 texture, sides rounded outward), with a
// copy of the old picture as its texture t0, sampled by the nearest texel.
HRESULT DX_TextureShaderRun(IUnknown* texture, LPCSTR code, const void* constants, size_t constantsSize,
                            const RECT* rect);

// The same on every texture of a GPU frame (both fields when they are held apart); E_INVALIDARG
// for a frame without textures.
HRESULT DX_FrameFillRect(IUnknown* frame, double alpha, const RECT* rect);

namespace DXShaders {
// The fill's pixel shaders: the colour, and the colour blended over the sampled picture.
extern const char kPS_FillRect[];
extern const char kPS_FillRectBlend[];
}  // namespace DXShaders
