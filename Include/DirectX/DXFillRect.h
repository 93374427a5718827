// Texture creation that outlasts a short shortage of video memory; rectangle fills of a texture
// (or of every texture of a GPU frame) with the system's grey or a colour, opaque or blended over
// the old picture, optionally turned; clears and borders.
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

// How a rectangle is turned when it is drawn: the angles in degrees (active when one of them is
// above the float epsilon), the scale (0: as large as the turned rectangle fits into the
// rectangle) and whether the turned quad is cut to the rectangle (else its viewport grows about
// the centre until the turned quad fits).
struct DX_ROTATE_PARAMS {
  FLOAT fxAngle = 0;
  FLOAT fyAngle = 0;
  FLOAT fzAngle = 0;
  FLOAT fScale = 1;
  BYTE bCrop = 0;
};

// Runs the pixel shader (its text and constant buffer) over the rectangle of the texture (picture
// pixels; null or empty: the whole texture; in texels of a packed 4:2:2 texture, sides rounded
// outward), the quad turned by the rotation when one is active. With `blend` a copy of the old
// picture is the shader's texture t0, sampled by the nearest texel. Runs under the device's
// multithread protection and flushes the context on "gpu.force_flush". E_INVALIDARG without a
// texture.
HRESULT DX_TextureFillRectEx(bool blend, IUnknown* texture, LPCSTR code, const void* constants, size_t constantsSize,
                             const RECT* rect, const DX_ROTATE_PARAMS* rotate);

// A colour value (0xAABBGGRR, each channel / 255) as shader values of a texture of the pixel
// format: RGBA, or on packed 4:2:2 studio-range Y'CbCr (BT.709 for HDYC, else BT.601) in the
// format's texel order.
void DX_ShaderColour(LONG fcc, DWORD colour, FLOAT out[4]);

// Fills the rectangle (picture pixels; null or empty: the whole texture) with grey at the alpha
// (below 1: blended over the old picture). On a packed 4:2:2 texture ("PixelFormat" YUY2, UYVY or
// HDYC, two pixels to a texel) the grey is BT.601 studio-range Y'CbCr and the rectangle counts
// texels, its sides rounded outward.
HRESULT DX_TextureFillRect(IUnknown* texture, double alpha, const RECT* rect);

// The fill with a colour of shader values (0..1 in the texture's channel order), opaque at alpha 1
// and above, else blended over the old picture.
HRESULT DX_TextureFillRectColor(IUnknown* texture, const FLOAT colour[4], double alpha, const RECT* rect);

// The blended shader run over the rectangle, not turned.
HRESULT DX_TextureShaderRun(IUnknown* texture, LPCSTR code, const void* constants, size_t constantsSize,
                            const RECT* rect);

// The same on every texture of a GPU frame (both fields when they are held apart); E_INVALIDARG
// for a frame without textures.
HRESULT DX_FrameFillRect(IUnknown* frame, double alpha, const RECT* rect);

// Fills the whole texture with colour value 0 (transparent black; the black of video on packed
// 4:2:2) at the alpha, and the same on each field texture of a GPU frame (E_INVALIDARG without).
HRESULT DX_TextureClearRect(IUnknown* texture, double alpha);
HRESULT DX_FrameClear(IUnknown* frame, double alpha);

// Paints a band `width` pixels wide inside the rectangle (null: the whole texture) in the colour
// value at the alpha, turned with the rectangle, and keeps the picture inside the band. On a
// packed texture the band's width counts texels (width / pixels per texel). The frame form runs
// on each field texture of a GPU frame, the result that of the last; E_POINTER without one.
HRESULT DX_TextureDrawBorder(IUnknown* texture, DWORD colour, LONG width, double alpha, const RECT* rect,
                             const DX_ROTATE_PARAMS* rotate);
HRESULT DX_FrameDrawBorder(IUnknown* frame, DWORD colour, LONG width, double alpha, const RECT* rect,
                           const DX_ROTATE_PARAMS* rotate);

namespace DXShaders {
// The fill's pixel shaders: the colour, and the colour blended over the sampled picture.
extern const char kPS_FillRect[];
extern const char kPS_FillRectBlend[];
// The border: the band outside borderMin..borderMax in the colour, the pixel's picture inside.
extern const char kPS_Border[];
}  // namespace DXShaders
