/*
 * Draws one texture into another through a pixel shader on Direct3D 11, and makes the shaders,
 * buffers, samplers and views this takes. A pass has two steps: Geometry_Set puts the vertex
 * shader, quad, viewport and vertex constants on the immediate context, then PixelShader_Execute
 * finds or compiles the pixel shader and hands over to PixelShader_ExecuteBase, which binds the
 * source, sets the target and draws. The steps are joined only by the state of that context, so
 * source and destination have to belong to one device. Pixel shaders and the fixed quads are kept
 * in an IQvSideData store and checked against the current device when fetched.
 */
#include "DirectX/DXDevice.h"

#include <algorithm>
#include <cstring>

#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Base/VxTextDecode.h"
#include "DirectX/DXShaders.h"
#include "DirectX/DXTexture.h"

namespace {
constexpr const char* kSource = "Include/DirectX/DXDevice";

constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070490);  // ERROR_NOT_FOUND
constexpr UINT kVertexStride = 24;

// One vertex of the quad: position, texture coordinate, texture index.
struct Vertex {
  FLOAT x, y, z, u, v;
  UINT index;
};
// The stride goes to IASetVertexBuffers, and the input layout reads at offsets 0, 12 and 20: three
// floats, two floats and one UINT make 12 + 8 + 4 = 24 bytes. A change to Vertex has to be carried
// into that layout as well.
static_assert(sizeof(Vertex) == kVertexStride);

// Two triangles covering all of clip space. Clip y points up while texture v points down, so y =
// -1 is paired with v = 1; otherwise the picture would come out upside down.
constexpr Vertex kQuadStd[6] = {{-1, -1, 0, 0, 1, 0}, {-1, 1, 0, 0, 0, 0}, {1, -1, 0, 1, 1, 0},
                                {1, -1, 0, 1, 1, 0},  {-1, 1, 0, 0, 0, 0}, {1, 1, 0, 1, 0, 0}};
// Two quads of six vertices: the first covers clip space at z = 0, the second stands on its right
// edge at x = 1 and runs from z = 0 to z = 1, each showing the whole texture.
constexpr Vertex kCubeFront[12] = {{-1, -1, 0, 0, 1, 0}, {-1, 1, 0, 0, 0, 0}, {1, -1, 0, 1, 1, 0}, {1, -1, 0, 1, 1, 0},
                                   {-1, 1, 0, 0, 0, 0},  {1, 1, 0, 1, 0, 0},  {1, -1, 0, 0, 1, 0}, {1, 1, 0, 0, 0, 0},
                                   {1, -1, 1, 1, 1, 0},  {1, -1, 1, 1, 1, 0}, {1, 1, 0, 0, 0, 0},  {1, 1, 1, 1, 0, 0}};

// The VS_ROTATE constants that draw the quad unchanged.
constexpr FLOAT kRotateDefault[8] = {0, 0, 0, 1, 1, 1, 0, 0};

// The store a caller names, else the frame factory's side data.
CComPtr<IQvSideData> StoreOf(IQvSideData* store) {
  if (store) return store;
  CComQIPtr<IQvSideData> factory(QvFactory_Get());
  return CComPtr<IQvSideData>(factory);
}

template <class I>
CComPtr<I> StoredGet(IQvSideData* store, LPCWSTR name) {
  CComPtr<IQvSideData> side = StoreOf(store);
  CComPtr<IUnknown> object;
  if (side) side->QvObjGet(CComBSTR(name), &object, FALSE);
  CComQIPtr<I> typed(object);
  return CComPtr<I>(typed);
}

HRESULT StoredSet(IQvSideData* store, BSTR name, IUnknown* object) {
  CComPtr<IQvSideData> side = StoreOf(store);
  return side ? side->QvObjSet(name, object) : E_NOINTERFACE;
}

// A reversed rectangle (left > right or top > bottom) does not count as empty, because
// Geometry_Set reads a reversed destination as a request to mirror.
bool Empty(const RECT* r) { return !r || r->left == r->right || r->top == r->bottom; }

// Gives the format in which a shader reads or writes the texture's main plane. A YUY2 texel seen
// as R8G8B8A8 carries two pixels as Y0, U, Y1, V; an NV12 texture seen as R8 shows its luma plane
// only, the chroma needing a second view.
DXGI_FORMAT MainViewFormat(DXGI_FORMAT format) {
  if (format == DXGI_FORMAT_YUY2) return DXGI_FORMAT_R8G8B8A8_UNORM;
  if (format == DXGI_FORMAT_NV12) return DXGI_FORMAT_R8_UNORM;
  return format;
}
}  // namespace

namespace DX11Device {

// Joins the stage prefix and the shader model, so a pixel shader at level 11_0 or 11_1 gives
// "ps_5_0" and a vertex shader at 10_1 gives "vs_4_1". An unknown type gives an empty string.
std::string ShaderProfile(eShaderType type, D3D_FEATURE_LEVEL level) {
  const char* prefix = type == eST_Pixel ? "ps_" : type == eST_Vertex ? "vs_" : type == eST_Compute ? "cs_" : nullptr;
  if (!prefix) return {};
  const char* suffix = "2_0";
  if (level == D3D_FEATURE_LEVEL_10_0) suffix = "4_0";
  else if (level == D3D_FEATURE_LEVEL_10_1) suffix = "4_1";
  else if (level == D3D_FEATURE_LEVEL_11_0 || level == D3D_FEATURE_LEVEL_11_1) suffix = "5_0";
  return std::string(prefix) + suffix;
}

// Without data the buffer is made with undefined contents, except for a constant buffer whose size
// has to be rounded up, which then starts as zeros.
HRESULT Buffer_Create(ID3D11Device* device, ID3D11Buffer** buffer, UINT bindFlags, const void* data, size_t size) {
  if (!device || !buffer) return E_INVALIDARG;
  constexpr size_t kConstantLimit = 4096;
  // Declared at function level because `data` may point into it until CreateBuffer has copied the
  // contents.
  BYTE padded[kConstantLimit];
  // Direct3D 11 takes constant buffers only in multiples of 16 bytes. A size of 20 becomes (20 +
  // 15) / 16 * 16 = 32, with the last 12 bytes zero; copying 32 bytes straight from the caller's
  // data would read past its end. A size that is already a multiple skips both the copy and the
  // limit check.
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

// The output pointer has to be null on entry: a state already held there is refused rather than
// overwritten, which would lose its reference.
HRESULT CreateSampler(ID3D11Device* device, ID3D11SamplerState** sampler, D3D11_FILTER filter, UINT maxAnisotropy) {
  VX_ASSERT_TEXT_AT(kSource, device && sampler && !*sampler, "_pDevice && _ppSamplerState && !(*_ppSamplerState)");
  if (!device || !sampler || *sampler) return E_INVALIDARG;
  D3D11_SAMPLER_DESC desc{};
  desc.Filter = filter;
  desc.AddressU = desc.AddressV = desc.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
  desc.MipLODBias = 0;
  // Keeps the value within the 1 to 16 that Direct3D 11 accepts: 0 and 1 give 1, 8 stays 8, 32
  // becomes 16.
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

// Binds to slot 0 of the pixel stage. The context takes its own reference, so the local one may go
// at return. PixelShader_ExecuteBase empties the slot after its draw, so the sampler has to be set
// again for each pass.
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

// Makes the shader views of a texture on the texture's own device. `view` has to be null on entry.
// For NV12, `view2` receives the chroma plane as R8G8 and `view` the luma plane as R8; for other
// formats `view2` is left untouched, which is how PS_SetTextures tells whether a second slot is
// needed.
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
  // Starts at the top level and covers the whole mip chain, so that GenerateMips below can fill
  // each lower level through this same view.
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
  // The lower levels are rebuilt from the top one each time a view is made, so a shader sampling
  // them does not see an older picture. A texture with a single level has nothing to rebuild.
  if (desc.MipLevels != 1) {
    VX_TRACE_AT(kSource, eVxLL_Trace, "DX11Device::_Texture2SRV", u"cpD3D11DeviceContext->GenerateMips(%d)",
                desc.MipLevels);
    context->GenerateMips(*view);
  }
  return hr;
}

// Replaces the render targets bound so far and binds no depth buffer. With a null colour the old
// contents stay wherever the draw does not reach; with a colour the entire view is cleared, not
// just the viewport. For NV12 the target is the luma plane alone.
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

// The source has to define the entry point fixed for its type: PS, VS or CS_Main. It is compiled
// without macros or an include handler, so it must be complete in itself. Compiler messages are
// logged only on failure; warnings from a successful compile are dropped.
HRESULT Shader_Compile(LPCSTR code, eShaderType type, D3D_FEATURE_LEVEL level, ID3DBlob** blob) {
  VX_ASSERT_TEXT_AT(kSource, code && code[0], "!( !(_pszShaderCode) || !(_pszShaderCode)[0] )");
  if (!code || !code[0] || !blob) return E_INVALIDARG;
  const char* entry = type == eST_Pixel ? "PS" : type == eST_Vertex ? "VS" : type == eST_Compute ? "CS_Main" : nullptr;
  if (!entry) {
    VX_TRACE_AT(kSource, eVxLL_Error, "DX11Device::Shader_Compile", u"Unknown shader type!");
    return E_NOTIMPL;
  }
  const std::string profile = ShaderProfile(type, level);
  CComPtr<ID3DBlob> errors;
  const HRESULT hr = D3DCompile(code, std::strlen(code), nullptr, nullptr, nullptr, entry, profile.c_str(), 0, 0, blob,
                                &errors);
  if (SUCCEEDED(hr) && *blob) return hr;
  if (errors) {
    const std::string message(static_cast<const char*>(errors->GetBufferPointer()),
                              strnlen(static_cast<const char*>(errors->GetBufferPointer()), errors->GetBufferSize()));
    VX_TRACE_AT(kSource, eVxLL_Error, "DX11Device::Shader_Compile",
                u"Failed to compile shader %hs VER. %hs with error: %hs\ncode:%hs", entry, profile.c_str(),
                message.c_str(), code);
    VX_ASSERT_TEXT_AT(kSource, false, "!\"Shader not compiled!\"");
  } else {
    VX_TRACE_AT(kSource, eVxLL_Error, "DX11Device::Shader_Compile", u"Failed to compile shader %hs VER. %hs", entry,
                profile.c_str());
  }
  return FAILED(hr) ? hr : E_FAIL;
}

HRESULT PixelShader_Create(ID3D11Device* device, LPCSTR code, ID3D11PixelShader** shader) {
  if (!code || !code[0] || !device || !shader) return E_INVALIDARG;
  CComPtr<ID3DBlob> blob;
  HRESULT hr = Shader_Compile(code, eST_Pixel, device->GetFeatureLevel(), &blob);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "DX11Device::PixelShader_Create", u"Failed to compile pixel shader");
    return hr;
  }
  hr = device->CreatePixelShader(blob->GetBufferPointer(), blob->GetBufferSize(), nullptr, shader);
  if (FAILED(hr) || !*shader)
    VX_TRACE_AT(kSource, eVxLL_Error, "DX11Device::PixelShader_Create", u"Unable to create pixel shader! Error code %#X!",
                hr);
  return hr;
}

// The key is the device's address as 16 hex digits followed by the entire shader source, for
// example "0x0000000000001A2B" and then the code. Equal code on two devices thus gets two entries,
// and any change to the text, even a space, makes a new one.
CComBSTR PixelShader_Key(IUnknown* deviceSource, LPCSTR code) {
  CComPtr<ID3D11Device> device;
  DX_DeviceGet(&device, deviceSource);
  WCHAR prefix[24];
  swprintf_s(prefix, 24, u"0x%016llX", static_cast<ULONGLONG>(reinterpret_cast<uintptr_t>(device.p)));
  CComBSTR key(prefix);
  BstrAppendA(key, code);
  return key;
}

// Returns a stored shader or compiles and stores one, with a reference for the caller. A null
// `store` means the factory's side data, so shaders are shared between callers that name no store.
HRESULT PixelShader_Get(IUnknown* deviceSource, LPCSTR code, IQvSideData* store, ID3D11PixelShader** shader) {
  if (!code || !code[0] || !shader) return E_INVALIDARG;
  *shader = nullptr;
  CComPtr<ID3D11Device> device;
  DX_DeviceGet(&device, deviceSource);
  VX_ASSERT_TEXT_AT(kSource, device, "cpD3D11Device");
  if (!device) return E_UNEXPECTED;
  CComBSTR key = PixelShader_Key(device, code);
  CComPtr<ID3D11PixelShader> found = StoredGet<ID3D11PixelShader>(store, key);
  // The key names the device; the stored shader must still be that device's.
  if (found && !DX_IsSameDevice(found, device)) found.Release();
  if (!found) {
    const HRESULT hr = PixelShader_Create(device, code, &found);
    if (FAILED(hr) || !found) {
      VX_TRACE_AT(kSource, eVxLL_Error, "DX11Device::PixelShader_Get", u"Unable to create pixel shader! Error code %#X!",
                  hr);
      return FAILED(hr) ? hr : E_UNEXPECTED;
    }
    // The result is not checked because storing only saves time: if it fails, the caller still
    // gets the shader and the next call compiles it again.
    StoredSet(store, key, found);
  }
  *shader = found.Detach();
  return S_OK;
}

// Does nothing and returns S_FALSE when the context already has both an input layout and a vertex
// shader, whichever they are. A caller's own pair is therefore kept, and repeated passes compile
// the vertex shader only once.
HRESULT VertextShader_Create(ID3D11DeviceContext* context) {
  if (!context) return E_INVALIDARG;
  CComPtr<ID3D11Device> device;
  DX_DeviceGet(&device, context);
  VX_ASSERT_TEXT_AT(kSource, device, "cpD3D11Device");
  if (!device) return E_UNEXPECTED;
  CComPtr<ID3D11InputLayout> layout;
  CComPtr<ID3D11VertexShader> vertexShader;
  context->IAGetInputLayout(&layout);
  context->VSGetShader(&vertexShader, nullptr, nullptr);
  if (layout && vertexShader) return S_FALSE;
  VX_ASSERT_TEXT_AT(kSource, !layout && !vertexShader, "!cpInputLayout && !cpVertexShader");
  CComPtr<ID3DBlob> blob;
  HRESULT hr = Shader_Compile(DXShaders::kVS_Rotate, eST_Vertex, device->GetFeatureLevel(), &blob);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "DX11Device::VertextShader_Create", u"Failed to compile vertex shader!");
    return hr;
  }
  hr = device->CreateVertexShader(blob->GetBufferPointer(), blob->GetBufferSize(), nullptr, &vertexShader.p);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "DX11Device::VertextShader_Create",
                u"Unable to create vertex shader. Error code %#X!", hr);
    return hr;
  }
  static const D3D11_INPUT_ELEMENT_DESC elements[] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"TEXINDEX", 0, DXGI_FORMAT_R32_UINT, 0, 20, D3D11_INPUT_PER_VERTEX_DATA, 0},
  };
  // The layout is checked against the input signature in the compiled shader, so the blob has to
  // live until here and the semantic names have to match those in the shader's source.
  hr = device->CreateInputLayout(elements, 3, blob->GetBufferPointer(), blob->GetBufferSize(), &layout.p);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "DX11Device::VertextShader_Create",
                u"Unable to create input layout! Error code %#X!", hr);
    return hr;
  }
  context->VSSetShader(vertexShader, nullptr, 0);
  context->IASetInputLayout(layout);
  return S_OK;
}

namespace {
// The stored vertex buffer of a fixed quad on the context's device, made and stored when missing.
HRESULT StoredQuad(ID3D11Device* device, IQvSideData* store, LPCWSTR name, const Vertex* data, size_t bytes,
                   CComPtr<ID3D11Buffer>& buffer) {
  // Unlike the pixel shaders, a null store here does not fall back to the factory: the buffer is
  // made for this call and not kept.
  buffer = store ? StoredGet<ID3D11Buffer>(store, name) : nullptr;
  // The name says nothing about the device, so a buffer stored under it may belong to another one;
  // it is dropped here and the new buffer is stored under the same name.
  if (buffer && !DX_IsSameDevice(buffer, device)) buffer.Release();
  if (buffer) return S_OK;
  const HRESULT hr = Buffer_Create(device, &buffer.p, D3D11_BIND_VERTEX_BUFFER, data, bytes);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "DX11Device::Vertext_DataSet", u"Failed to create vertex buffer!");
    return hr;
  }
  if (store) StoredSet(store, CComBSTR(name), buffer);
  return S_OK;
}
}  // namespace

// Binds the vertices and the triangle list topology, after making sure a vertex shader is set. A
// null quad means the whole texture, kind 1 the two-face shape, and kind 0 the quad's own texture
// coordinates.
HRESULT Vertext_DataSet(ID3D11DeviceContext* context, IQvSideData* store, const DX_QuadTexRect* quad) {
  HRESULT hr = VertextShader_Create(context);
  if (FAILED(hr)) return hr;
  CComPtr<ID3D11Device> device;
  DX_DeviceGet(&device, context);
  VX_ASSERT_TEXT_AT(kSource, device, "cpD3D11Device");
  if (!device) return E_UNEXPECTED;
  CComPtr<ID3D11Buffer> buffer;
  if (!quad) {
    hr = StoredQuad(device, store, u"vert_buf_std", kQuadStd, sizeof kQuadStd, buffer);
  } else if (quad->kind == 1) {
    hr = StoredQuad(device, store, u"vert_buf_cube_front", kCubeFront, sizeof kCubeFront, buffer);
  } else if (quad->kind == 0) {
    // (-1,-1) takes (left, bottom), (-1,1) (left, top), (1,-1) (right, bottom), (1,1) (right, top).
    const FLOAT l = quad->left, t = quad->top, r = quad->right, b = quad->bottom;
    const Vertex vertices[6] = {{-1, -1, 0, l, b, 0}, {-1, 1, 0, l, t, 0}, {1, -1, 0, r, b, 0},
                                {1, -1, 0, r, b, 0},  {-1, 1, 0, l, t, 0}, {1, 1, 0, r, t, 0}};
    // Made anew on each call and not stored, since the coordinates vary with the rectangles. The
    // context's reference keeps the buffer alive after the local one is released.
    hr = Buffer_Create(device, &buffer.p, D3D11_BIND_VERTEX_BUFFER, vertices, sizeof vertices);
    if (FAILED(hr)) VX_TRACE_AT(kSource, eVxLL_Error, "DX11Device::Vertext_DataSet", u"Failed to create vertex buffer!");
  }
  if (FAILED(hr)) return hr;
  ID3D11Buffer* buffers[] = {buffer};
  const UINT stride = kVertexStride, offset = 0;
  context->IASetVertexBuffers(0, 1, buffers, &stride, &offset);
  context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  return S_OK;
}

// Copies exactly 32 bytes from `data`, the size of the eight floats in kRotateDefault, so a
// caller's block must be at least that long.
HRESULT ConstBuffer_Create(IUnknown* deviceSource, const void* data, ID3D11Buffer** buffer) {
  constexpr size_t kSize = 32;
  VX_ASSERT_TEXT_AT(kSource, !(kSize % 16), "!(_nSize % 16)");
  CComPtr<ID3D11Device> device;
  DX_DeviceGet(&device, deviceSource);
  VX_ASSERT_TEXT_AT(kSource, device, "cpD3D11Device");
  if (!device) return E_UNEXPECTED;
  const HRESULT hr = Buffer_Create(device, buffer, D3D11_BIND_CONSTANT_BUFFER, data, kSize);
  VX_ASSERT_HR_AT(kSource, hr);
  return hr;
}

HRESULT VS_SetConstants(ID3D11DeviceContext* context, const void* data) {
  CComPtr<ID3D11Buffer> buffer;
  const HRESULT hr = ConstBuffer_Create(context, data, &buffer);
  if (FAILED(hr)) return hr;
  ID3D11Buffer* buffers[] = {buffer};
  context->VSSetConstantBuffers(0, 1, buffers);
  return S_OK;
}

HRESULT Viewport_Set(ID3D11DeviceContext* context, const RECT& rect) {
  if (!context) return E_INVALIDARG;
  const D3D11_VIEWPORT viewport{FLOAT(rect.left), FLOAT(rect.top), FLOAT(rect.right - rect.left),
                                FLOAT(rect.bottom - rect.top), 0.0f, 1.0f};
  context->RSSetViewports(1, &viewport);
  return S_OK;
}

// Works on the context of the source's device, while PixelShader_ExecuteBase draws on that of the
// destination. An empty or missing rectangle stands for the whole texture. The destination
// rectangle becomes the viewport and the source rectangle becomes texture coordinates, so scaling
// comes from the rasterizer and the sampler.
HRESULT Geometry_Set(IUnknown* source, IUnknown* destination, const RECT* sourceRect, const RECT* destinationRect,
                     IQvSideData* store) {
  CComPtr<ID3D11Device> device;
  CComPtr<ID3D11DeviceContext> context;
  if (!DX_DeviceGet(&device, source, &context)) return E_UNEXPECTED;
  const D3D11_TEXTURE2D_DESC src = DX_TextureDescGet(source), dst = DX_TextureDescGet(destination);
  RECT d{0, 0, LONG(dst.Width), LONG(dst.Height)};
  bool mirrorX = false, mirrorY = false;
  if (!Empty(destinationRect)) {
    d = *destinationRect;
    // A viewport cannot have a negative width, so a reversed rectangle is sorted and the flip is
    // moved to the texture coordinates: left 200 and right 100 give a viewport from 100 to 200
    // with the quad's left and right swapped.
    if (d.left > d.right) std::swap(d.left, d.right), mirrorX = true;
    if (d.top > d.bottom) std::swap(d.top, d.bottom), mirrorY = true;
  }
  RECT viewport = d;
  // The target view of a YUY2 texture has half as many texels across as the picture has pixels, so
  // a rectangle from 100 to 300 becomes a viewport from 50 to 150. Odd positions are rounded
  // towards zero.
  if (dst.Format == DXGI_FORMAT_YUY2) viewport.left /= 2, viewport.right /= 2;  // two pixels per texel
  const bool given = !Empty(sourceRect);
  const RECT s = given ? *sourceRect : RECT{0, 0, LONG(src.Width), LONG(src.Height)};
  HRESULT hr;
  // The stored standard quad fits only an unmirrored whole picture; a flip needs its own
  // coordinates even when no source rectangle is given.
  if (!given && !mirrorX && !mirrorY) {
    hr = Vertext_DataSet(context, store, nullptr);
  } else {
    const FLOAT w = FLOAT(src.Width), h = FLOAT(src.Height);
    // Fractions of the texture size: in a 1920 by 1080 source, the rectangle (480, 270, 1440, 810)
    // gives 0.25, 0.25, 0.75, 0.75. A reversed source rectangle flips the picture too, since its
    // order is kept.
    DX_QuadTexRect quad{0, s.left / w, s.top / h, s.right / w, s.bottom / h};
    if (mirrorX) std::swap(quad.left, quad.right);
    if (mirrorY) std::swap(quad.top, quad.bottom);
    hr = Vertext_DataSet(context, store, &quad);
  }
  VX_ASSERT_HR_AT(kSource, hr);
  Viewport_Set(context, viewport);
  return VS_SetConstants(context, kRotateDefault);
}

// Reads only the first entry of the array. A null array leaves the bindings as they are (S_FALSE),
// whereas a null first entry binds an empty slot 0. An NV12 source fills two slots, luma in 0 and
// chroma in 1.
HRESULT PS_SetTextures(ID3D11DeviceContext* context, IUnknown* const* textures) {
  if (!textures) return S_FALSE;
  CComPtr<ID3D11Device> device;
  DX_DeviceGet(&device, context);
  VX_ASSERT_TEXT_AT(kSource, device, "cpD3D11Device");
  if (!device) return E_UNEXPECTED;
  CComPtr<ID3D11ShaderResourceView> view, view2;
  if (textures[0]) {
    if (FAILED(_Texture2SRV(textures[0], &view, &view2)) || !view) return E_INVALIDARG;
  }
  ID3D11ShaderResourceView* views[] = {view, view2};
  context->PSSetShaderResources(0, view2 ? 2 : 1, views);
  return S_OK;
}

// Draws with whatever vertex buffer, vertex shader, viewport and sampler the context holds, so
// Geometry_Set and the sampler have to come first. The geometry state is left in place after the
// draw.
HRESULT PixelShader_ExecuteBase(IUnknown* const* sources, IUnknown* destination, ID3D11PixelShader* shader,
                                ID3D11Buffer* constants, const FLOAT* clearColour) {
  if (!destination || !shader) return E_INVALIDARG;
  CComPtr<ID3D11Device> device;
  CComPtr<ID3D11DeviceContext> context;
  DX_DeviceGet(&device, destination, &context);
  if (!context) {
    VX_TRACE_AT(kSource, eVxLL_Error, "DX11Device::PixelShader_ExecuteBase", u"Failed to obtain device and context!");
    return E_UNEXPECTED;
  }
  context->PSSetShader(shader, nullptr, 0);
  // A null `constants` is bound as well, so that the shader does not see a buffer left from
  // earlier work.
  ID3D11Buffer* buffers[] = {constants};
  context->PSSetConstantBuffers(0, 1, buffers);
  if (sources) {
    const HRESULT hr = PS_SetTextures(context, sources);
    if (FAILED(hr)) {
      VX_TRACE_AT(kSource, eVxLL_Error, "DX11Device::PixelShader_ExecuteBase", u"Failed to set shader resource!");
      return hr == E_UNEXPECTED ? E_UNEXPECTED : E_INVALIDARG;
    }
  }
  const HRESULT hr = Texture_SetAsRenderTarget(destination, clearColour);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "DX11Device::PixelShader_ExecuteBase", u"Failed to create render target!");
    return hr;
  }
  // Six vertices are the two triangles of one quad.
  context->Draw(6, 0);
  DX_QueryIssue(destination);
  ID3D11Buffer* noBuffer[] = {nullptr};
  ID3D11ShaderResourceView* noView[] = {nullptr};
  ID3D11SamplerState* noSampler[] = {nullptr};
  context->PSSetConstantBuffers(0, 1, noBuffer);
  context->PSSetShaderResources(0, 1, noView);
  // Direct3D 11 does not let a texture be a render target and a shader input at once. Releasing
  // the target here lets the next pass read this destination as its source.
  context->OMSetRenderTargets(0, nullptr, nullptr);
  context->PSSetShader(nullptr, nullptr, 0);
  context->PSSetSamplers(0, 1, noSampler);
  return S_OK;
}

// Takes device and context from the destination; the source's view is made on the source's own
// device and then bound to this context, so both textures must share a device. The geometry is not
// set here.
HRESULT PixelShader_Execute(IUnknown* const* sources, IUnknown* destination, LPCSTR code, const void* constants,
                            size_t constantsSize, INT filter, UINT maxAnisotropy, IQvSideData* store,
                            const FLOAT* clearColour) {
  CComPtr<ID3D11Device> device;
  CComPtr<ID3D11DeviceContext> context;
  DX_DeviceGet(&device, destination, &context);
  if (!device || !context) return E_UNEXPECTED;
  CComPtr<ID3D11PixelShader> shader;
  HRESULT hr = PixelShader_Get(context, code, store, &shader);
  if (FAILED(hr)) return hr;
  CComPtr<ID3D11Buffer> buffer;
  if (constants && constantsSize) {
    hr = Buffer_Create(device, &buffer, D3D11_BIND_CONSTANT_BUFFER, constants, constantsSize);
    if (FAILED(hr)) return hr;
  }
  // With -1 slot 0 stays as the caller left it. After an earlier pass it is empty, and Direct3D 11
  // then samples with its default state.
  if (filter != -1) {
    hr = PS_SetSampler(context, D3D11_FILTER(filter), maxAnisotropy);
    if (FAILED(hr)) {
      VX_TRACE_AT(kSource, eVxLL_Error, "DX11Device::PixelShader_Execute",
                  u"Sampler state is not available for frame conversion!");
      return hr;
    }
  }
  return PixelShader_ExecuteBase(sources, destination, shader, buffer, clearColour);
}

HRESULT BlendState_Reset(IUnknown* texture) {
  CComPtr<ID3D11Device> device;
  CComPtr<ID3D11DeviceContext> context;
  if (!DX_DeviceGet(&device, texture, &context) || !context) return E_INVALIDARG;
  // A null state is the Direct3D 11 default with blending off, so a draw overwrites the target;
  // the mask of all ones lets each sample be written.
  context->OMSetBlendState(nullptr, nullptr, 0xFFFFFFFF);
  return S_OK;
}

}  // namespace DX11Device

// Compares COM identity, not raw pointers, as one device can be reached through different
// interfaces. When either object has no device the answer is true, so a caller that needs to tell
// this case apart has to check for a device first.
bool DX_IsSameDevice(IUnknown* a, IUnknown* b) {
  CComPtr<ID3D11Device> da, db;
  if (!DX_DeviceGet(&da, a) || !DX_DeviceGet(&db, b)) return true;
  return da.IsEqualObject(db);
}
