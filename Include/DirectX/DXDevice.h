// The draw layer of the GPU picture operations: one textured quad drawn into a destination texture
// with a pixel shader given as HLSL text. Compiled pixel shaders and the two stored vertex buffers
// are kept in a named-object store (an IQvSideData; the frame factory's when none is given), so that
// each is built once per device; views, samplers and constant buffers are made per draw.
#pragma once
#include <string>

#include "DirectX/DXBase.h"
#include "d3dcompiler.h"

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
// Compiles the text as a shader of the kind for the feature level. E_INVALIDARG for a missing or
// empty text, E_NOTIMPL for an unknown kind, else the compiler's result (its message logged).
HRESULT Shader_Compile(LPCSTR code, eShaderType type, D3D_FEATURE_LEVEL level, ID3DBlob** blob);

// A pixel shader of the text for the device's feature level.
HRESULT PixelShader_Create(ID3D11Device* device, LPCSTR code, ID3D11PixelShader** shader);

// The store key of a pixel shader: the device's address in full ("0x" and 16 hex digits) followed
// by the text. A stored entry holds a reference to its device, so the address names that device
// for as long as the entry lives.
CComBSTR PixelShader_Key(IUnknown* deviceSource, LPCSTR code);

// The stored shader of the text for the device of `deviceSource`, created and stored on first use.
// A stored shader that belongs to another device is replaced.
HRESULT PixelShader_Get(IUnknown* deviceSource, LPCSTR code, IQvSideData* store, ID3D11PixelShader** shader);

// Binds the VS_ROTATE vertex shader and its input layout unless the context has both (S_FALSE).
HRESULT VertextShader_Create(ID3D11DeviceContext* context);

// The quad a draw covers: kind 0 the standard quad with the texture coordinates given (left
// greater than right, or top greater than bottom, mirrors), 1 the stored cube front, other kinds no
// vertex buffer.
struct DX_QuadTexRect {
  BYTE kind;
  FLOAT left, top, right, bottom;
};
static_assert(sizeof(DX_QuadTexRect) == 20);

// Binds the vertex shader, the vertex buffer of the quad (the stored standard quad without a
// record) with stride 24, and the triangle-list topology.
HRESULT Vertext_DataSet(ID3D11DeviceContext* context, IQvSideData* store, const DX_QuadTexRect* quad);

// A 32-byte constant buffer from 32 bytes of data on the device of `deviceSource`.
HRESULT ConstBuffer_Create(IUnknown* deviceSource, const void* data, ID3D11Buffer** buffer);
// The same, bound as vertex-shader constant buffer 0.
HRESULT VS_SetConstants(ID3D11DeviceContext* context, const void* data);

// One viewport of the rectangle, depth 0 to 1.
HRESULT Viewport_Set(ID3D11DeviceContext* context, const RECT& rect);

// Vertex data, viewport and vertex constants for drawing the source rectangle (null or empty: the
// whole source) into the destination rectangle (null or empty: the whole destination; reversed
// sides mirror). A YUY2 destination's viewport counts texels, half its pixels.
HRESULT Geometry_Set(IUnknown* source, IUnknown* destination, const RECT* sourceRect, const RECT* destinationRect,
                     IQvSideData* store);

// Binds the views of the first texture of the list as pixel-shader resources from slot 0 (luma and
// chroma of NV12). S_FALSE without a list; E_INVALIDARG when no view can be made.
HRESULT PS_SetTextures(ID3D11DeviceContext* context, IUnknown* const* textures);

// Draws the quad into the destination with the shader, the constant buffer in slot 0 and the
// sources in slots 0 and up, clearing the destination first when a colour is given; everything the
// draw bound is unbound after it. The vertex stage is the caller's (Geometry_Set).
HRESULT PixelShader_ExecuteBase(IUnknown* const* sources, IUnknown* destination, ID3D11PixelShader* shader,
                                ID3D11Buffer* constants, const FLOAT* clearColour);

// The draw with a shader text: the stored shader, a constant buffer of the constants (when given)
// and a sampler of the filter (none for a filter of -1).
HRESULT PixelShader_Execute(IUnknown* const* sources, IUnknown* destination, LPCSTR code, const void* constants,
                            size_t constantsSize, INT filter, UINT maxAnisotropy, IQvSideData* store,
                            const FLOAT* clearColour);

// The default blend state on the immediate context of the texture's device.
HRESULT BlendState_Reset(IUnknown* texture);
}  // namespace DX11Device

// Whether the devices of the two objects are one object; true when either has no device.
bool DX_IsSameDevice(IUnknown* a, IUnknown* b);
