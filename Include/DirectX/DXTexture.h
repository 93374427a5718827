// Texture tags, the GPU texture allocator of the frame factory and the texture object.
//
// Tags are Direct3D private data named by short ASCII names ("_txalloc_zRg7_": the allocator that
// made a texture; "_in_cache_": nonzero while it lies in the allocator's cache; "PixelFormat": the
// eQvCC layout held in it; "_query_": the event query ended after its last GPU write; "_cut_": the
// mip-mapped cut that reductions keep of it; "_cut_of_", on that cut: what it was cut from).
// Textures come from the allocator published as the factory's named object "allocator.gpu" and are
// held by DX11Texture objects, whose last release returns allocator textures to the cache.
#pragma once
#include "Base/VxAutoObj.h"
#include "DirectX/DXBase.h"
#include "TypeLib/Quorvel.h"

inline constexpr char DX_TAG_ALLOCATOR[] = "_txalloc_zRg7_";
inline constexpr char DX_TAG_IN_CACHE[] = "_in_cache_";
inline constexpr char DX_TAG_PIXEL_FORMAT[] = "PixelFormat";
inline constexpr char DX_TAG_QUERY[] = "_query_";
inline constexpr char DX_TAG_CUT[] = "_cut_";
inline constexpr char DX_TAG_CUT_OF[] = "_cut_of_";

// The 16-byte private-data identifier of a tag name.
GUID DX_TagGuid(const char* name);

// Reads 8 bytes of the tag into `data`, left untouched when the tag is absent (preset it with the
// default). E_INVALIDARG for an object that is no device child, a missing or empty name, no output.
HRESULT DX_DataGet(IUnknown* object, const char* name, LONGLONG* data);
// Stores a pixel format under "PixelFormat" (sign-extended), or 8 bytes under a name.
HRESULT DX_DataSet(IUnknown* object, LONG pixelFormat);
HRESULT DX_DataSet(IUnknown* object, const char* name, const LONGLONG* data);

// Stores the query under "_query_"; DX_QueryIssue ends a new event query on the texture's device
// and stores it (the object may be a texture or a GPU frame: field 1's texture, else field 0's).
HRESULT DX_QuerySet(IUnknown* object, ID3D11Query* query);
HRESULT DX_QueryIssue(IUnknown* object);

// The process-wide allocator, the "allocator.gpu" object of the frame factory's side data.
HRESULT DX_AllocatorTextureGet(IQvAllocatorTexture** allocator);
// The allocator named by the texture's "_txalloc_zRg7_" tag.
HRESULT DX_TextureAllocatorGet(IUnknown* texture, IQvAllocatorTexture** allocator);
HRESULT DX_TextureAllocatorGet(IUnknown* texture, IUnknown** allocator);

class DX11Texture;

// A new texture of the description from the allocator, wrapped (allocator kind when the allocator
// tagged it, else external).
HRESULT DX_TextureCreate(ID3D11Device* device, DX11Texture** texture, const D3D11_TEXTURE2D_DESC* desc);
// The same into a holder, which keeps the one reference.
HRESULT DX_TextureCreate(ID3D11Device* device, CAutoObj<DX11Texture>& holder, const D3D11_TEXTURE2D_DESC* desc);

// "1920x1080 Fmt:87 Mip:1 Usage:0 BindFlags:28 MiscFlags:0002 CPURead CPUWrite"; "NULL" without a
// description.
CComBSTR DX_TextureDescText(const D3D11_TEXTURE2D_DESC* desc);

// A new texture like the source (a staging source becomes a shared default-usage render target);
// its content is copied for a mode above 0, or below 0 when the source is CPU-readable. `retrying`:
// the texture is made by the device through the retrying DX_TextureCreate (DirectX/DXFillRect.h)
// instead of the allocator.
HRESULT DX_TextureClone(IUnknown* source, DX11Texture** clone, INT copyMode, bool retrying = false);

// ---- the texture object ----

// A texture with the video properties and time of its picture. Allocator kind: the texture goes
// back into the allocator's cache on the last release, unless a caller still holds the texture; external: it is only let go; child: holds
// the parent's texture and lets the parent go.
class DX11Texture : public AutoObjBase<DX11Texture, IDX11Texture> {
 public:
  DX11Texture(ID3D11Texture2D* texture, bool external);
  explicit DX11Texture(DX11Texture* parent);
  ~DX11Texture() override;

  STDMETHOD(TextureGet)(ID3D11Texture2D** texture) override;
  STDMETHOD(AllocatorGet)(IUnknown** allocator) override;
  STDMETHOD(TimeSet)(VX_TIME* time) override;
  STDMETHOD(TimeGet)(VX_TIME* time) override;
  STDMETHOD(VidPropsSet)(VX_VID_PROPS* props) override;
  STDMETHOD(VidPropsGet)(VX_VID_PROPS* props, LONG texel) override;

  DX11Texture* Parent() const { return m_cpParent; }

 private:
  CAutoObj<ID3D11Texture2D> m_texture;
  DX11Texture* m_cpParent = nullptr;
  bool m_external = false;
  VX_VID_PROPS m_props{};
  VX_TIME m_time{};
};

// New objects with one reference for the creator.
DX11Texture* DX11TextureNew(ID3D11Texture2D* texture, bool external);
DX11Texture* DX11TextureNewChild(DX11Texture* parent);

// The texture of a holder (with a reference), asserting that it does not lie in the cache.
CComPtr<ID3D11Texture2D> DX11TextureTexGet(const CAutoObj<DX11Texture>& holder);
bool DX11TextureHas(const CAutoObj<DX11Texture>& holder);

// Pixel codes of texture layouts that have no FourCC.
inline constexpr LONG ePX_RGBA128_FULL = static_cast<LONG>(0xF0010080u);
inline constexpr LONG ePX_RGBA64_FULL = static_cast<LONG>(0xF0010040u);
inline constexpr LONG ePX_BGRA32_FULL = static_cast<LONG>(0xF0010020u);
inline constexpr LONG ePX_1Channel32bit = static_cast<LONG>(0xF0020020u);
inline constexpr LONG ePX_1Channel16bit = static_cast<LONG>(0xF0020010u);
inline constexpr LONG ePX_1Channel8bit = static_cast<LONG>(0xF0020008u);

// The pixel format of a DXGI format, and the video properties of a texture (texel: the texture's
// own layout, without its "PixelFormat" tag).
LONG DX_FormatToFourCC(DXGI_FORMAT format);
VX_VID_PROPS DX_TextureVidProps(IUnknown* texture, bool texel);

// ---- textures of GPU frames ----

// The field's texture of a GPU frame (no hints), its texture object (hints "dx11texture=true"),
// and field 0's texture object as IUnknown. E_NOINTERFACE for no GPU frame, ERROR_EMPTY when the
// frame gives no texture; without an output S_OK.
HRESULT DX_FrameTextureGet(LONG field, IUnknown* object, ID3D11Texture2D** texture);
HRESULT DX_FrameTexObjGet(LONG field, IUnknown* object, IDX11Texture** texture);
HRESULT DX_FrameTextureIdGet(IUnknown* object, IUnknown** id);

// A holder of a new child of the frame's texture object for the field, with the frame's time and
// video properties; empty when the frame gives no texture object.
CAutoObj<DX11Texture> DX11TextureFromFrame(IUnknown* frame, LONG field);

// The parent of the held object (with the object's texel properties copied into it), else the
// object itself; no reference added.
DX11Texture* DX11TextureRootGet(const CAutoObj<DX11Texture>& holder);
