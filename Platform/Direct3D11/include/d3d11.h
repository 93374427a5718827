// Direct3D 11 on the CPU: the device, its immediate context and device children (2D textures,
// buffers, views, sampler and blend states, queries, shaders, input layouts), with private data on
// every child and the multithread lock of the device. Textures and buffers live in memory; copies,
// clears, maps, mip generation and draws (with the CPU programs of d3dcompiler.h) are done when
// called (a large draw shares its rows among threads), so work ends when the call returns.
// Only the members that the system calls are declared. d3d11cpu.h holds the settings of the
// stand-in (adapters, vendors, feature levels, device removal, queries that never finish).
#pragma once
#include "dxgi.h"

struct ID3D11Device;

// The top hex digit is the major version and the next one the minor: 0xa100 is 10.1. Levels
// therefore compare as plain numbers, and a test such as level >= D3D_FEATURE_LEVEL_11_0 works.
enum D3D_FEATURE_LEVEL : UINT {
  D3D_FEATURE_LEVEL_9_1 = 0x9100,
  D3D_FEATURE_LEVEL_9_2 = 0x9200,
  D3D_FEATURE_LEVEL_9_3 = 0x9300,
  D3D_FEATURE_LEVEL_10_0 = 0xa000,
  D3D_FEATURE_LEVEL_10_1 = 0xa100,
  D3D_FEATURE_LEVEL_11_0 = 0xb000,
  D3D_FEATURE_LEVEL_11_1 = 0xb100,
};

enum D3D_DRIVER_TYPE : UINT {
  D3D_DRIVER_TYPE_UNKNOWN = 0,
  D3D_DRIVER_TYPE_HARDWARE = 1,
  D3D_DRIVER_TYPE_REFERENCE = 2,
  D3D_DRIVER_TYPE_NULL = 3,
  D3D_DRIVER_TYPE_SOFTWARE = 4,
  D3D_DRIVER_TYPE_WARP = 5,
};

// The usage limits the other fields of a description. By Direct3D's rules an immutable resource
// needs its data at creation, a dynamic one is written by the CPU through Map, and a staging one
// takes no bind flags and serves copies to and from the CPU.
enum D3D11_USAGE : UINT {
  D3D11_USAGE_DEFAULT = 0,
  D3D11_USAGE_IMMUTABLE = 1,
  D3D11_USAGE_DYNAMIC = 2,
  D3D11_USAGE_STAGING = 3,
};

// Single bits to be combined: a texture that is drawn into and then sampled has 0x20 | 0x8 = 0x28.
// The enum is unscoped, so the combination is a plain UINT, which is what BindFlags holds.
enum D3D11_BIND_FLAG : UINT {
  D3D11_BIND_VERTEX_BUFFER = 0x1,
  D3D11_BIND_INDEX_BUFFER = 0x2,
  D3D11_BIND_CONSTANT_BUFFER = 0x4,
  D3D11_BIND_SHADER_RESOURCE = 0x8,
  D3D11_BIND_STREAM_OUTPUT = 0x10,
  D3D11_BIND_RENDER_TARGET = 0x20,
  D3D11_BIND_DEPTH_STENCIL = 0x40,
  D3D11_BIND_UNORDERED_ACCESS = 0x80,
  D3D11_BIND_DECODER = 0x200,
  D3D11_BIND_VIDEO_ENCODER = 0x400,
};

enum D3D11_CPU_ACCESS_FLAG : UINT {
  D3D11_CPU_ACCESS_WRITE = 0x10000,
  D3D11_CPU_ACCESS_READ = 0x20000,
};

// GENERATE_MIPS needs both the shader resource and the render target bind flag. SHARED and
// SHARED_KEYEDMUTEX exclude each other, and a cube texture needs an ArraySize that is a multiple
// of 6.
enum D3D11_RESOURCE_MISC_FLAG : UINT {
  D3D11_RESOURCE_MISC_GENERATE_MIPS = 0x1,
  D3D11_RESOURCE_MISC_SHARED = 0x2,
  D3D11_RESOURCE_MISC_TEXTURECUBE = 0x4,
  D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX = 0x100,
};

enum D3D11_RESOURCE_DIMENSION : UINT {
  D3D11_RESOURCE_DIMENSION_UNKNOWN = 0,
  D3D11_RESOURCE_DIMENSION_BUFFER = 1,
  D3D11_RESOURCE_DIMENSION_TEXTURE1D = 2,
  D3D11_RESOURCE_DIMENSION_TEXTURE2D = 3,
  D3D11_RESOURCE_DIMENSION_TEXTURE3D = 4,
};

// These are numbers, not flags. READ_WRITE equals READ | WRITE, but WRITE_DISCARD (4) and
// WRITE_NO_OVERWRITE (5) lack the bit of WRITE (2), so a test with & D3D11_MAP_WRITE would miss
// two of the writing modes.
enum D3D11_MAP : UINT {
  D3D11_MAP_READ = 1,
  D3D11_MAP_WRITE = 2,
  D3D11_MAP_READ_WRITE = 3,
  D3D11_MAP_WRITE_DISCARD = 4,
  D3D11_MAP_WRITE_NO_OVERWRITE = 5,
};

// Event and timestamp queries are issued with End alone; occlusion and disjoint queries span the
// work between Begin and End.
enum D3D11_QUERY : UINT {
  D3D11_QUERY_EVENT = 0,
  D3D11_QUERY_OCCLUSION = 1,
  D3D11_QUERY_TIMESTAMP = 2,
  D3D11_QUERY_TIMESTAMP_DISJOINT = 3,
};

enum D3D11_ASYNC_GETDATA_FLAG : UINT { D3D11_ASYNC_GETDATA_DONOTFLUSH = 0x1 };

enum D3D11_SRV_DIMENSION : UINT {
  D3D11_SRV_DIMENSION_UNKNOWN = 0,
  D3D11_SRV_DIMENSION_TEXTURE2D = 4,
};

enum D3D11_RTV_DIMENSION : UINT {
  D3D11_RTV_DIMENSION_UNKNOWN = 0,
  D3D11_RTV_DIMENSION_TEXTURE2D = 4,
};

// The value is built of bits: 0x1 for linear between mips, 0x4 for linear magnification, 0x10 for
// linear minification. So 0x14 is linear within a level and takes the nearest mip, 0x15 is linear
// throughout, and 0x55 adds 0x40 for anisotropy.
enum D3D11_FILTER : UINT {
  D3D11_FILTER_MIN_MAG_MIP_POINT = 0,
  D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT = 0x14,
  D3D11_FILTER_MIN_MAG_MIP_LINEAR = 0x15,
  D3D11_FILTER_ANISOTROPIC = 0x55,
};

// Counting starts at 1, so a zeroed sampler description has no valid address mode; all three must
// be set, the W one too for 2D textures.
enum D3D11_TEXTURE_ADDRESS_MODE : UINT {
  D3D11_TEXTURE_ADDRESS_WRAP = 1,
  D3D11_TEXTURE_ADDRESS_MIRROR = 2,
  D3D11_TEXTURE_ADDRESS_CLAMP = 3,
  D3D11_TEXTURE_ADDRESS_BORDER = 4,
};

enum D3D11_COMPARISON_FUNC : UINT {
  D3D11_COMPARISON_NEVER = 1,
  D3D11_COMPARISON_ALWAYS = 8,
};

// Factors for source and destination. SRC_ALPHA with INV_SRC_ALPHA is the usual mix: source 0.8 at
// alpha 0.25 over 0.4 gives 0.8 * 0.25 + 0.4 * 0.75 = 0.5. A source already multiplied by its
// alpha takes ONE in place of SRC_ALPHA.
enum D3D11_BLEND : UINT {
  D3D11_BLEND_ZERO = 1,
  D3D11_BLEND_ONE = 2,
  D3D11_BLEND_SRC_ALPHA = 5,
  D3D11_BLEND_INV_SRC_ALPHA = 6,
};

enum D3D11_BLEND_OP : UINT { D3D11_BLEND_OP_ADD = 1 };

enum D3D11_INPUT_CLASSIFICATION : UINT {
  D3D11_INPUT_PER_VERTEX_DATA = 0,
  D3D11_INPUT_PER_INSTANCE_DATA = 1,
};

// A list takes three vertices for each triangle, a strip one more for each triangle after the
// first: a rectangle needs 6 vertices as a list and 4 as a strip.
enum D3D11_PRIMITIVE_TOPOLOGY : UINT {
  D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED = 0,
  D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST = 4,
  D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP = 5,
};

// As a sampler's MaxLOD it leaves the choice of mip levels without an upper limit.
inline constexpr float D3D11_FLOAT32_MAX = 3.402823466e+38f;
inline constexpr UINT D3D11_SDK_VERSION = 7;
inline constexpr UINT D3D11_CREATE_DEVICE_BGRA_SUPPORT = 0x20;
inline constexpr UINT D3D11_CREATE_DEVICE_VIDEO_SUPPORT = 0x800;

// MipLevels 0 asks for the full chain down to 1x1: 1920x1080 gives 11 levels. A texture without
// multisampling has a SampleDesc.Count of 1, not 0.
struct D3D11_TEXTURE2D_DESC {
  UINT Width;
  UINT Height;
  UINT MipLevels;
  UINT ArraySize;
  DXGI_FORMAT Format;
  DXGI_SAMPLE_DESC SampleDesc;
  D3D11_USAGE Usage;
  UINT BindFlags;
  UINT CPUAccessFlags;
  UINT MiscFlags;
};

// The ByteWidth of a constant buffer must be a multiple of 16, so a struct of 20 bytes needs a
// buffer of 32.
struct D3D11_BUFFER_DESC {
  UINT ByteWidth;
  D3D11_USAGE Usage;
  UINT BindFlags;
  UINT CPUAccessFlags;
  UINT MiscFlags;
  UINT StructureByteStride;
};

// Describes one subresource; a texture with several mips or slices takes an array of these.
// SysMemPitch is the distance in bytes between row starts in the caller's memory, and the slice
// pitch matters for 3D textures alone.
struct D3D11_SUBRESOURCE_DATA {
  const void* pSysMem;
  UINT SysMemPitch;
  UINT SysMemSlicePitch;
};

// RowPitch may be larger than the bytes of a row, so pictures are copied row by row, stepping by
// RowPitch. The pointer is valid until Unmap.
struct D3D11_MAPPED_SUBRESOURCE {
  void* pData;
  UINT RowPitch;
  UINT DepthPitch;
};

// right, bottom and back lie just outside the box: left 10 and right 14 cover 4 texels. For a 2D
// texture front is 0 and back is 1; a back left at 0 makes the box empty and the copy does
// nothing.
struct D3D11_BOX {
  UINT left;
  UINT top;
  UINT front;
  UINT right;
  UINT bottom;
  UINT back;
};

// MipLevels counts from MostDetailedMip; the value -1, as a UINT, takes all levels from there
// down.
struct D3D11_TEX2D_SRV {
  UINT MostDetailedMip;
  UINT MipLevels;
};

// ViewDimension tells which member of the union counts. Reserved keeps the union at 16 bytes,
// though Texture2D fills 8 of them.
struct D3D11_SHADER_RESOURCE_VIEW_DESC {
  DXGI_FORMAT Format;
  D3D11_SRV_DIMENSION ViewDimension;
  union {
    D3D11_TEX2D_SRV Texture2D;
    UINT Reserved[4];
  };
};

struct D3D11_TEX2D_RTV {
  UINT MipSlice;
};

struct D3D11_RENDER_TARGET_VIEW_DESC {
  DXGI_FORMAT Format;
  D3D11_RTV_DIMENSION ViewDimension;
  union {
    D3D11_TEX2D_RTV Texture2D;
    UINT Reserved[3];
  };
};

// Some fields count in certain modes only: BorderColor with the BORDER address mode, MaxAnisotropy
// with the anisotropic filter.
struct D3D11_SAMPLER_DESC {
  D3D11_FILTER Filter;
  D3D11_TEXTURE_ADDRESS_MODE AddressU;
  D3D11_TEXTURE_ADDRESS_MODE AddressV;
  D3D11_TEXTURE_ADDRESS_MODE AddressW;
  FLOAT MipLODBias;
  UINT MaxAnisotropy;
  D3D11_COMPARISON_FUNC ComparisonFunc;
  FLOAT BorderColor[4];
  FLOAT MinLOD;
  FLOAT MaxLOD;
};

struct D3D11_RENDER_TARGET_BLEND_DESC {
  BOOL BlendEnable;
  D3D11_BLEND SrcBlend;
  D3D11_BLEND DestBlend;
  D3D11_BLEND_OP BlendOp;
  D3D11_BLEND SrcBlendAlpha;
  D3D11_BLEND DestBlendAlpha;
  D3D11_BLEND_OP BlendOpAlpha;
  // One bit for each of red, green, blue and alpha, so 15 writes all four. A zeroed description
  // has 0 here, and draws then leave the target as it was.
  UINT8 RenderTargetWriteMask;
};

// While IndependentBlendEnable is false, RenderTarget[0] applies to all targets and the other
// seven entries are ignored.
struct D3D11_BLEND_DESC {
  BOOL AlphaToCoverageEnable;
  BOOL IndependentBlendEnable;
  D3D11_RENDER_TARGET_BLEND_DESC RenderTarget[8];
};

struct D3D11_QUERY_DESC {
  D3D11_QUERY Query;
  UINT MiscFlags;
};

// Maps clip space to pixels: x from -1 to 1 runs from TopLeftX to TopLeftX + Width, while y is
// flipped, with 1 at the top. With TopLeftX 50 and Width 200, x = 0 lands at 150.
struct D3D11_VIEWPORT {
  FLOAT TopLeftX;
  FLOAT TopLeftY;
  FLOAT Width;
  FLOAT Height;
  FLOAT MinDepth;
  FLOAT MaxDepth;
};

// Semantic name and index together match an input of the vertex shader: TEXCOORD1 is "TEXCOORD"
// with index 1. Offsets are in bytes, so an element that follows three floats starts at 12.
struct D3D11_INPUT_ELEMENT_DESC {
  LPCSTR SemanticName;
  UINT SemanticIndex;
  DXGI_FORMAT Format;
  UINT InputSlot;
  UINT AlignedByteOffset;
  D3D11_INPUT_CLASSIFICATION InputSlotClass;
  UINT InstanceDataStepRate;
};

// Getters here and in the interfaces below that give out an interface add a reference, by the COM
// rule, which the caller has to release.
struct ID3D11DeviceChild : IUnknown {
  virtual void STDMETHODCALLTYPE GetDevice(ID3D11Device** ppDevice) = 0;
  // pDataSize goes both ways: the caller puts in the size of its buffer and gets back the size of
  // the data.
  STDMETHOD(GetPrivateData)(REFGUID guid, UINT* pDataSize, void* pData) PURE;
  STDMETHOD(SetPrivateData)(REFGUID guid, UINT DataSize, const void* pData) PURE;
  // Unlike SetPrivateData, which stores bytes, this holds a reference to the object for as long as
  // it stays attached.
  STDMETHOD(SetPrivateDataInterface)(REFGUID guid, const IUnknown* pData) PURE;
};
CORVANE_INTERFACE_ID(ID3D11DeviceChild, "1841E5C8-16B0-489B-BCC8-44CFB0D5DEAE");

struct ID3D11Resource : ID3D11DeviceChild {
  virtual void STDMETHODCALLTYPE GetType(D3D11_RESOURCE_DIMENSION* pResourceDimension) = 0;
};
CORVANE_INTERFACE_ID(ID3D11Resource, "DC8E63F3-D12B-4952-B47B-5E45026A862D");

struct ID3D11Texture2D : ID3D11Resource {
  virtual void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE2D_DESC* pDesc) = 0;
};
CORVANE_INTERFACE_ID(ID3D11Texture2D, "6F15AAF2-D208-4E89-9AB4-489535D34F9C");

struct ID3D11Buffer : ID3D11Resource {
  virtual void STDMETHODCALLTYPE GetDesc(D3D11_BUFFER_DESC* pDesc) = 0;
};
CORVANE_INTERFACE_ID(ID3D11Buffer, "48570B85-D1EE-4FCD-A250-EB350722B037");

// A view keeps its resource alive, so the creator may release the texture and reach it again
// through GetResource.
struct ID3D11View : ID3D11DeviceChild {
  virtual void STDMETHODCALLTYPE GetResource(ID3D11Resource** ppResource) = 0;
};
CORVANE_INTERFACE_ID(ID3D11View, "839D1216-BB2E-412B-B7F4-A9DBEBE08ED1");

struct ID3D11ShaderResourceView : ID3D11View {
  virtual void STDMETHODCALLTYPE GetDesc(D3D11_SHADER_RESOURCE_VIEW_DESC* pDesc) = 0;
};
CORVANE_INTERFACE_ID(ID3D11ShaderResourceView, "B0E06FE0-8192-4E1A-B1CA-36D7414710B2");

struct ID3D11RenderTargetView : ID3D11View {
  virtual void STDMETHODCALLTYPE GetDesc(D3D11_RENDER_TARGET_VIEW_DESC* pDesc) = 0;
};
CORVANE_INTERFACE_ID(ID3D11RenderTargetView, "DFDBA067-0B8D-4865-875B-D7B4516CC164");

struct ID3D11SamplerState : ID3D11DeviceChild {
  virtual void STDMETHODCALLTYPE GetDesc(D3D11_SAMPLER_DESC* pDesc) = 0;
};
CORVANE_INTERFACE_ID(ID3D11SamplerState, "DA6FEA51-564C-4487-9810-F0D0F9B4E3A5");

struct ID3D11BlendState : ID3D11DeviceChild {
  virtual void STDMETHODCALLTYPE GetDesc(D3D11_BLEND_DESC* pDesc) = 0;
};
CORVANE_INTERFACE_ID(ID3D11BlendState, "75B68FAA-347D-4159-8F45-A0640F01CD9A");

struct ID3D11Asynchronous : ID3D11DeviceChild {
  virtual UINT STDMETHODCALLTYPE GetDataSize() = 0;
};
CORVANE_INTERFACE_ID(ID3D11Asynchronous, "4B35D0CD-1E15-4258-9C98-1B1333F6DD3B");

struct ID3D11Query : ID3D11Asynchronous {
  virtual void STDMETHODCALLTYPE GetDesc(D3D11_QUERY_DESC* pDesc) = 0;
};
CORVANE_INTERFACE_ID(ID3D11Query, "D6C00747-87B7-425E-B84D-44D108560AFD");

// Adds no members, but being a type of its own keeps a vertex shader from being passed where a
// pixel shader is due.
struct ID3D11PixelShader : ID3D11DeviceChild {};
CORVANE_INTERFACE_ID(ID3D11PixelShader, "EA82E40D-51DC-4F33-93D4-DB7C9125AE8C");

struct ID3D11VertexShader : ID3D11DeviceChild {};
CORVANE_INTERFACE_ID(ID3D11VertexShader, "3B301D64-D678-4289-8897-22F8928B72F3");

struct ID3D11InputLayout : ID3D11DeviceChild {};
CORVANE_INTERFACE_ID(ID3D11InputLayout, "E4819DDC-4CF0-4025-BD26-5DE82A3E07B7");

struct ID3D11ClassInstance;

// State set here stays until it is replaced or cleared, and a draw uses whatever is bound at that
// moment. Code that shares the context must set everything its own draw depends on.
struct ID3D11DeviceContext : ID3D11DeviceChild {
  // Touches just the slots from StartSlot on: start 1 with two buffers sets slots 1 and 2 and
  // leaves slot 0 alone. A null entry empties its slot. The other slot setters work alike.
  virtual void STDMETHODCALLTYPE VSSetConstantBuffers(UINT StartSlot, UINT NumBuffers,
                                                      ID3D11Buffer* const* ppConstantBuffers) = 0;
  // Direct3D does not let a texture be read by a shader while it is bound as render target, so a
  // slot is emptied before its texture is drawn into.
  virtual void STDMETHODCALLTYPE PSSetShaderResources(UINT StartSlot, UINT NumViews,
                                                      ID3D11ShaderResourceView* const* ppShaderResourceViews) = 0;
  virtual void STDMETHODCALLTYPE PSSetShader(ID3D11PixelShader* pPixelShader, ID3D11ClassInstance* const* ppClassInstances,
                                             UINT NumClassInstances) = 0;
  virtual void STDMETHODCALLTYPE PSSetSamplers(UINT StartSlot, UINT NumSamplers,
                                               ID3D11SamplerState* const* ppSamplers) = 0;
  virtual void STDMETHODCALLTYPE VSSetShader(ID3D11VertexShader* pVertexShader, ID3D11ClassInstance* const* ppClassInstances,
                                             UINT NumClassInstances) = 0;
  virtual void STDMETHODCALLTYPE Draw(UINT VertexCount, UINT StartVertexLocation) = 0;
  // A subresource is numbered mip + slice * MipLevels: mip 2 of slice 1 in a texture of 11 levels
  // is 13. After WRITE_DISCARD the old content is gone, so the caller must write everything it
  // needs.
  STDMETHOD(Map)(ID3D11Resource* pResource, UINT Subresource, D3D11_MAP MapType, UINT MapFlags,
                 D3D11_MAPPED_SUBRESOURCE* pMappedResource) PURE;
  virtual void STDMETHODCALLTYPE Unmap(ID3D11Resource* pResource, UINT Subresource) = 0;
  virtual void STDMETHODCALLTYPE PSSetConstantBuffers(UINT StartSlot, UINT NumBuffers,
                                                      ID3D11Buffer* const* ppConstantBuffers) = 0;
  virtual void STDMETHODCALLTYPE IASetInputLayout(ID3D11InputLayout* pInputLayout) = 0;
  virtual void STDMETHODCALLTYPE IAGetInputLayout(ID3D11InputLayout** ppInputLayout) = 0;
  virtual void STDMETHODCALLTYPE VSGetShader(ID3D11VertexShader** ppVertexShader, ID3D11ClassInstance** ppClassInstances,
                                             UINT* pNumClassInstances) = 0;
  // The three arrays run in parallel, one entry for each buffer, with strides and offsets in
  // bytes.
  virtual void STDMETHODCALLTYPE IASetVertexBuffers(UINT StartSlot, UINT NumBuffers, ID3D11Buffer* const* ppVertexBuffers,
                                                    const UINT* pStrides, const UINT* pOffsets) = 0;
  virtual void STDMETHODCALLTYPE IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY Topology) = 0;
  virtual void STDMETHODCALLTYPE Begin(ID3D11Asynchronous* pAsync) = 0;
  virtual void STDMETHODCALLTYPE End(ID3D11Asynchronous* pAsync) = 0;
  // S_FALSE means that the result is not ready. SUCCEEDED takes it for success, so callers compare
  // with S_OK, and a polling loop needs an end of its own for a query that does not finish.
  STDMETHOD(GetData)(ID3D11Asynchronous* pAsync, void* pData, UINT DataSize, UINT GetDataFlags) PURE;
  // Replaces the whole set of targets; NumViews 0 unbinds them all.
  virtual void STDMETHODCALLTYPE OMSetRenderTargets(UINT NumViews, ID3D11RenderTargetView* const* ppRenderTargetViews,
                                                    IUnknown* pDepthStencilView) = 0;
  // A null state turns blending off and a null factor means 1 in each channel. SampleMask has a
  // bit for each sample, so 0 would suppress all output.
  virtual void STDMETHODCALLTYPE OMSetBlendState(ID3D11BlendState* pBlendState, const FLOAT BlendFactor[4],
                                                 UINT SampleMask) = 0;
  virtual void STDMETHODCALLTYPE RSSetViewports(UINT NumViewports, const D3D11_VIEWPORT* pViewports) = 0;
  // Copies without scaling; a null box takes the whole subresource. A box from 10 to 14 copied to
  // DstX 100 fills columns 100 to 103.
  virtual void STDMETHODCALLTYPE CopySubresourceRegion(ID3D11Resource* pDstResource, UINT DstSubresource, UINT DstX,
                                                       UINT DstY, UINT DstZ, ID3D11Resource* pSrcResource,
                                                       UINT SrcSubresource, const D3D11_BOX* pSrcBox) = 0;
  virtual void STDMETHODCALLTYPE CopyResource(ID3D11Resource* pDstResource, ID3D11Resource* pSrcResource) = 0;
  // pSrcData points at the first texel for the box, not at the origin of a full picture, and
  // SrcRowPitch steps from there.
  virtual void STDMETHODCALLTYPE UpdateSubresource(ID3D11Resource* pDstResource, UINT DstSubresource,
                                                   const D3D11_BOX* pDstBox, const void* pSrcData, UINT SrcRowPitch,
                                                   UINT SrcDepthPitch) = 0;
  // The colour is in R, G, B, A order even for a BGRA target, and the viewport does not limit the
  // clear.
  virtual void STDMETHODCALLTYPE ClearRenderTargetView(ID3D11RenderTargetView* pRenderTargetView,
                                                       const FLOAT ColorRGBA[4]) = 0;
  virtual void STDMETHODCALLTYPE GenerateMips(ID3D11ShaderResourceView* pShaderResourceView) = 0;
  virtual void STDMETHODCALLTYPE Flush() = 0;
  // Also drops the references that bindings hold, which can otherwise keep textures and views
  // alive.
  virtual void STDMETHODCALLTYPE ClearState() = 0;
};
CORVANE_INTERFACE_ID(ID3D11DeviceContext, "C0BFA96C-E089-44FB-8EAF-26F8796190DA");

struct ID3D11Device : IUnknown {
  STDMETHOD(CreateBuffer)(const D3D11_BUFFER_DESC* pDesc, const D3D11_SUBRESOURCE_DATA* pInitialData,
                          ID3D11Buffer** ppBuffer) PURE;
  STDMETHOD(CreateTexture2D)(const D3D11_TEXTURE2D_DESC* pDesc, const D3D11_SUBRESOURCE_DATA* pInitialData,
                             ID3D11Texture2D** ppTexture2D) PURE;
  // A null description views the whole resource in its own format.
  STDMETHOD(CreateShaderResourceView)(ID3D11Resource* pResource, const D3D11_SHADER_RESOURCE_VIEW_DESC* pDesc,
                                      ID3D11ShaderResourceView** ppSRView) PURE;
  STDMETHOD(CreateRenderTargetView)(ID3D11Resource* pResource, const D3D11_RENDER_TARGET_VIEW_DESC* pDesc,
                                    ID3D11RenderTargetView** ppRTView) PURE;
  // Takes the bytecode of a vertex shader because the elements are matched against that shader's
  // inputs.
  STDMETHOD(CreateInputLayout)(const D3D11_INPUT_ELEMENT_DESC* pInputElementDescs, UINT NumElements,
                               const void* pShaderBytecodeWithInputSignature, SIZE_T BytecodeLength,
                               ID3D11InputLayout** ppInputLayout) PURE;
  STDMETHOD(CreateVertexShader)(const void* pShaderBytecode, SIZE_T BytecodeLength, IUnknown* pClassLinkage,
                                ID3D11VertexShader** ppVertexShader) PURE;
  STDMETHOD(CreatePixelShader)(const void* pShaderBytecode, SIZE_T BytecodeLength, IUnknown* pClassLinkage,
                               ID3D11PixelShader** ppPixelShader) PURE;
  STDMETHOD(CreateBlendState)(const D3D11_BLEND_DESC* pBlendStateDesc, ID3D11BlendState** ppBlendState) PURE;
  STDMETHOD(CreateSamplerState)(const D3D11_SAMPLER_DESC* pSamplerDesc, ID3D11SamplerState** ppSamplerState) PURE;
  STDMETHOD(CreateQuery)(const D3D11_QUERY_DESC* pQueryDesc, ID3D11Query** ppQuery) PURE;
  // Opens a resource made with a sharing flag on another device: both then see the same memory,
  // not a copy.
  STDMETHOD(OpenSharedResource)(HANDLE hResource, REFIID ReturnedInterface, void** ppResource) PURE;
  STDMETHOD(GetPrivateData)(REFGUID guid, UINT* pDataSize, void* pData) PURE;
  STDMETHOD(SetPrivateData)(REFGUID guid, UINT DataSize, const void* pData) PURE;
  STDMETHOD(SetPrivateDataInterface)(REFGUID guid, const IUnknown* pData) PURE;
  virtual D3D_FEATURE_LEVEL STDMETHODCALLTYPE GetFeatureLevel() = 0;
  virtual UINT STDMETHODCALLTYPE GetCreationFlags() = 0;
  // S_OK while the device works; after a call failed with DXGI_ERROR_DEVICE_REMOVED it tells the
  // cause.
  STDMETHOD(GetDeviceRemovedReason)() PURE;
  virtual void STDMETHODCALLTYPE GetImmediateContext(ID3D11DeviceContext** ppImmediateContext) = 0;
};
CORVANE_INTERFACE_ID(ID3D11Device, "DB6F6DDB-AC77-4E88-8253-819DF9BBF140");

// Enter and Leave must come in pairs around calls that belong together, such as binding state and
// drawing, so that another thread's calls cannot fall between them.
struct ID3D10Multithread : IUnknown {
  virtual void STDMETHODCALLTYPE Enter() = 0;
  virtual void STDMETHODCALLTYPE Leave() = 0;
  // Returns the previous setting, so a caller can put it back.
  virtual BOOL STDMETHODCALLTYPE SetMultithreadProtected(BOOL bMTProtect) = 0;
  virtual BOOL STDMETHODCALLTYPE GetMultithreadProtected() = 0;
};
CORVANE_INTERFACE_ID(ID3D10Multithread, "9B7E4E00-342C-4106-A19F-4F2704F689F0");

#include "d3d11video.h"

// Makes a device on the adapter (null: the first adapter of the stand-in's list) at the first
// feature level of the list (none given: 11_0). E_INVALIDARG for an adapter given with a driver
// type other than UNKNOWN, and for a list that holds no level the adapter offers.
HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* pAdapter, D3D_DRIVER_TYPE DriverType, HMODULE Software, UINT Flags,
                                 const D3D_FEATURE_LEVEL* pFeatureLevels, UINT FeatureLevels, UINT SDKVersion,
                                 ID3D11Device** ppDevice, D3D_FEATURE_LEVEL* pFeatureLevel,
                                 ID3D11DeviceContext** ppImmediateContext);
