/*
 * Creates, tags, clones and describes Direct3D 11 textures and wraps them in reference-counted
 * objects that can return them to an allocator's cache. State that must travel with a texture,
 * such as its allocator, pixel format or pending GPU query, sits in the texture's private data
 * under GUIDs built from names. A wrapper owns its texture, merely references an external one, or
 * borrows through a parent, and its destructor lets go accordingly. Textures of GPU frames are
 * reached through IQvFrameGPU and wrapped as children, which hold their own time and properties.
 */
#include "DirectX/DXTexture.h"

#include <cstring>

#include "Base/VxClock.h"
#include "Base/VxFourCC.h"
#include "Base/VxFrameHelpers.h"
#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "DirectX/DXFillRect.h"

namespace {
constexpr const char* kSource = "Include/DirectX/DXTexture";

// The lowercase of one byte in the ANSI code page (Windows-1252).
BYTE AnsiLower(BYTE c) {
  if (c >= 'A' && c <= 'Z') return c + 0x20;
  // 0xD7 is the multiplication sign, which sits among the capitals but has no lowercase.
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 0x20;
  switch (c) {
    case 0x8A: return 0x9A;
    case 0x8C: return 0x9C;
    case 0x8E: return 0x9E;
    case 0x9F: return 0xFF;
    default: return c;
  }
}

// Null both for a null object and for one that is no device child, so callers need a single check.
CComPtr<ID3D11DeviceChild> ChildOf(IUnknown* object) {
  CComPtr<ID3D11DeviceChild> child;
  if (object) object->QueryInterface(IID_ID3D11DeviceChild, reinterpret_cast<void**>(&child));
  return child;
}

// The interface stored under a tag: the GetPrivateData failure when absent, ERROR_EMPTY when the
// tag holds no object, else the query's result.
HRESULT TagObjectGet(IUnknown* object, const char* name, REFIID riid, void** out) {
  VX_ASSERT_TEXT_AT(kSource, object && out, "_pDevChild && _ppObj");
  if (!object || !out) return E_INVALIDARG;
  *out = nullptr;
  auto child = ChildOf(object);
  if (!child) return E_NOINTERFACE;
  IUnknown* stored = nullptr;
  UINT size = sizeof stored;
  const HRESULT hr = child->GetPrivateData(DX_TagGuid(name), &size, &stored);
  if (FAILED(hr)) return hr;
  if (!stored || size != sizeof stored) return HRESULT_FROM_WIN32(ERROR_EMPTY);
  // GetPrivateData adds a reference to an interface it returns. Attach takes that one over; an
  // assignment would add a second and leak the object.
  CComPtr<IUnknown> held;
  held.Attach(stored);
  return held->QueryInterface(riid, out);
}

CComPtr<ID3D11Texture2D> TextureOf(IUnknown* object) {
  CComPtr<ID3D11Texture2D> texture;
  if (object) object->QueryInterface(IID_ID3D11Texture2D, reinterpret_cast<void**>(&texture));
  return texture;
}

// The texture of a GPU frame's field, with no hints.
CComPtr<ID3D11Texture2D> FrameTexture(IUnknown* object, LONG field) {
  CComQIPtr<IQvFrameGPU> gpu(object);
  if (!gpu) return nullptr;
  CComPtr<IUnknown> answer;
  // Another success code, such as S_FALSE, counts as no texture.
  if (gpu->QvVideoGetTexture(field, &answer, nullptr) != S_OK) return nullptr;
  return TextureOf(answer);
}
// Whether anything but the caller's one reference holds the texture.
bool HeldElsewhere(ID3D11Texture2D* texture) {
  // Release reports the count that is left. With the caller's reference alone it goes 1, 2, 1 and
  // the answer is false; one more holder makes it 2, 3, 2 and the answer true.
  texture->AddRef();
  return texture->Release() > 1;
}

// A texture of the device's own, made through the retrying creation, held as an external one.
HRESULT TextureCreateRetrying(ID3D11Device* device, const D3D11_TEXTURE2D_DESC* desc, CAutoObj<DX11Texture>& holder) {
  CComPtr<ID3D11Texture2D> texture;
  const HRESULT hr = DX_TextureCreate(device, desc, &texture);
  if (FAILED(hr)) return hr;
  // Marked external, so the destructor just drops the texture and does not look for an allocator
  // to cache it.
  DX11Texture* made = DX11TextureNew(texture, true);
  holder.Set(made);
  made->Release();
  return S_OK;
}

}  // namespace

// The name overwrites the front of a fixed 16-byte pattern, and the result is lowercased, so names
// differing only in case share a GUID. At most 15 characters count: two longer names with the same
// first 15 would overwrite each other's data. A three-letter name replaces bytes 0 to 2 and takes
// the rest from the pattern.
GUID DX_TagGuid(const char* name) {
  BYTE bytes[16] = {0x9B, 0x9C, 0x36, 0xB8, 0x43, 0x29, 0xB1, 0x4B, 0xAE, 0x0E, 0xCE, 0xF5, 0x16, 0x2F, 0x19, 0x00};
  const size_t length = name ? std::strlen(name) : 0;
  if (length == 0)
    bytes[0] = 0;
  else
    std::memcpy(bytes, name, length < 15 ? length : 15);
  for (BYTE& b : bytes) {
    // Stops at the pattern's closing zero, or at once for a null or empty name, whose first byte
    // was zeroed.
    if (b == 0) break;
    b = AnsiLower(b);
  }
  GUID guid;
  std::memcpy(&guid, bytes, sizeof guid);
  return guid;
}

HRESULT DX_DataGet(IUnknown* object, const char* name, LONGLONG* data) {
  auto child = ChildOf(object);
  if (!child || !name || !*name || !data) return E_INVALIDARG;
  // The caller's value serves as the default: it changes only on success, so a caller presets -1
  // or 0 and finds it again when the tag is missing.
  LONGLONG value = *data;
  UINT size = sizeof value;
  const HRESULT hr = child->GetPrivateData(DX_TagGuid(name), &size, &value);
  if (SUCCEEDED(hr)) *data = value;
  return hr;
}

HRESULT DX_DataSet(IUnknown* object, const char* name, const LONGLONG* data) {
  VX_ASSERT_TEXT_AT(kSource, object && data, "_pDevChild && _pData");
  if (!object || !data || !name) return E_INVALIDARG;
  auto child = ChildOf(object);
  if (!child) return E_NOINTERFACE;
  return child->SetPrivateData(DX_TagGuid(name), sizeof *data, data);
}

HRESULT DX_DataSet(IUnknown* object, LONG pixelFormat) {
  // Widened because DX_DataGet reads tags as eight-byte values.
  const LONGLONG value = pixelFormat;
  return DX_DataSet(object, DX_TAG_PIXEL_FORMAT, &value);
}

HRESULT DX_QuerySet(IUnknown* object, ID3D11Query* query) {
  VX_ASSERT_TEXT_AT(kSource, object, "_pDevChild");
  if (!object) return E_INVALIDARG;
  auto child = ChildOf(object);
  if (!child) return E_NOINTERFACE;
  // The texture's private data holds its own reference to the query, so the caller may release its
  // pointer afterwards.
  return child->SetPrivateDataInterface(DX_TagGuid(DX_TAG_QUERY), query);
}

HRESULT DX_QueryIssue(IUnknown* object) {
  // The object may be a texture or a GPU frame. For a frame, field 1 is tried before field 0, and
  // the query lands on the texture that was found.
  CComPtr<ID3D11Texture2D> texture = TextureOf(object);
  if (!texture) texture = FrameTexture(object, 1);
  if (!texture) texture = FrameTexture(object, 0);
  if (!texture) return E_INVALIDARG;
  CComPtr<ID3D11Device> device;
  CComPtr<ID3D11DeviceContext> context;
  DX_DeviceGet(&device, texture, &context);
  VX_ASSERT_TEXT_AT(kSource, device && context, "cpD3D11Device && cpDeviceContext");
  if (!device || !context) return E_INVALIDARG;
  const D3D11_QUERY_DESC desc{D3D11_QUERY_EVENT, 0};
  CComPtr<ID3D11Query> query;
  device->CreateQuery(&desc, &query);
  VX_ASSERT_TEXT_AT(kSource, query, "cpD3DQuery");
  if (!query) return E_OUTOFMEMORY;
  // An event query has no Begin. It signals once the GPU has finished what was issued on this
  // context before the End, so this call must follow the copy or draw it is to track.
  context->End(query);
  return DX_QuerySet(texture, query);
}

HRESULT DX_AllocatorTextureGet(IQvAllocatorTexture** allocator) {
  if (!allocator) return E_POINTER;
  *allocator = nullptr;
  // The allocator is looked up in the factory's side data on each call, so a new texture comes
  // from the one registered at that moment.
  CComQIPtr<IQvSideData> side(QvFactory_Get());
  if (!side) return E_NOINTERFACE;
  CComPtr<IUnknown> object;
  CComBSTR name(u"allocator.gpu");
  const HRESULT hr = side->QvObjGet(name, &object, FALSE);
  if (FAILED(hr)) return hr;
  if (!object) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  return object->QueryInterface(IID_IQvAllocatorTexture, reinterpret_cast<void**>(allocator));
}

HRESULT DX_TextureAllocatorGet(IUnknown* texture, IQvAllocatorTexture** allocator) {
  return TagObjectGet(texture, DX_TAG_ALLOCATOR, IID_IQvAllocatorTexture, reinterpret_cast<void**>(allocator));
}

HRESULT DX_TextureAllocatorGet(IUnknown* texture, IUnknown** allocator) {
  return TagObjectGet(texture, DX_TAG_ALLOCATOR, IID_IUnknown, reinterpret_cast<void**>(allocator));
}

HRESULT DX_TextureCreate(ID3D11Device* device, DX11Texture** texture, const D3D11_TEXTURE2D_DESC* desc) {
  VX_ASSERT_TEXT_AT(kSource, desc && texture, "_pTexDesc && _ppObject");
  if (!desc || !texture) return E_INVALIDARG;
  *texture = nullptr;
  CComPtr<IQvAllocatorTexture> allocator;
  DX_AllocatorTextureGet(&allocator);
  VX_ASSERT_TEXT_AT(kSource, allocator, "cpQvAllocatorTexture");
  if (!allocator) return E_UNEXPECTED;
  CComPtr<ID3D11Texture2D> made;
  const HRESULT hr = allocator->TextureAllocate(device, desc, &made);
  if (FAILED(hr)) return hr;
  if (!made) return E_UNEXPECTED;
  // The allocator tag decides how the texture will end. With it, the wrapper gives the texture
  // back to the cache; without it, the wrapper is made external and only releases it.
  CComPtr<IQvAllocatorTexture> check;
  DX_TextureAllocatorGet(made, &check);
  VX_ASSERT_TEXT_AT(kSource, !check || check.IsEqualObject(allocator),
                    "!cpQvAllocatorTextureCheck || cpQvAllocatorTextureCheck.IsEqualObject(cpQvAllocatorTexture)");
  *texture = DX11TextureNew(made, !check);
  return S_OK;
}

HRESULT DX_TextureCreate(ID3D11Device* device, CAutoObj<DX11Texture>& holder, const D3D11_TEXTURE2D_DESC* desc) {
  DX11Texture* created = nullptr;
  const HRESULT hr = DX_TextureCreate(device, &created, desc);
  if (SUCCEEDED(hr)) {
    holder.Set(created);
    created->Release();
  }
  return hr;
}

CComBSTR DX_TextureDescText(const D3D11_TEXTURE2D_DESC* desc) {
  if (!desc) return CComBSTR(u"NULL");
  WCHAR text[128];
  swprintf_s(text, 128, u"%dx%d Fmt:%d Mip:%d Usage:%d BindFlags:%02X MiscFlags:%04X%ws%ws", desc->Width,
             desc->Height, desc->Format, desc->MipLevels, desc->Usage, desc->BindFlags, desc->MiscFlags,
             (desc->CPUAccessFlags & D3D11_CPU_ACCESS_READ) ? u" CPURead" : u"",
             (desc->CPUAccessFlags & D3D11_CPU_ACCESS_WRITE) ? u" CPUWrite" : u"");
  CComBSTR out(text);
  // A failed allocation leaves as a thrown HRESULT, not as an empty text.
  if (!out) throw E_OUTOFMEMORY;
  return out;
}

// A `copyMode` above 0 copies the picture, 0 leaves the new texture unwritten, and a value below 0
// copies only from a source that the CPU can read. With `retrying` the new texture is held as
// external.
HRESULT DX_TextureClone(IUnknown* source, DX11Texture** clone, INT copyMode, bool retrying) {
  CComPtr<ID3D11Texture2D> texture = TextureOf(source);
  if (!texture) return E_INVALIDARG;
  CComPtr<ID3D11Device> device;
  CComPtr<ID3D11DeviceContext> context;
  if (!DX_DeviceGet(&device, texture, &context)) return E_UNEXPECTED;
  D3D11_TEXTURE2D_DESC desc;
  texture->GetDesc(&desc);
  // Kept because the copy decision further down needs the source's access after the description
  // has lost it.
  const UINT sourceAccess = desc.CPUAccessFlags;
  desc.CPUAccessFlags = 0;
  // A staging texture may have no bind flags, so usage, access and bind flags have to change
  // together to make the clone one that the GPU can sample and draw into.
  if (sourceAccess) {
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
    desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED;
  }
  CAutoObj<DX11Texture> made;
  if (const HRESULT hr = retrying ? TextureCreateRetrying(device, &desc, made) : DX_TextureCreate(device, made, &desc);
      FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "DX_TextureClone", u"cpDevice->CreateTexture2D('%ws') FAILED hr=%08X",
                static_cast<LPCWSTR>(DX_TextureDescText(&desc)), hr);
    VX_ASSERT_TEXT_AT(kSource, false, "cpDevice->CreateTexture2D");
    return hr;
  }
  if (copyMode > 0 || (copyMode < 0 && (sourceAccess & D3D11_CPU_ACCESS_READ))) {
    CComPtr<ID3D11Texture2D> target = DX11TextureTexGet(made);
    context->CopyResource(target, texture);
    // Issued behind the copy, so the query on the new texture tells when the GPU has finished
    // writing it.
    DX_QueryIssue(target);
  }
  // Here -1 means no tag. The tag has to follow the picture because the DXGI format alone cannot
  // tell YUY2 packed into a BGRA texture from plain colour.
  LONGLONG format = -1;
  DX_DataGet(texture, DX_TAG_PIXEL_FORMAT, &format);
  if (static_cast<LONG>(format) != -1) DX_DataSet(DX11TextureTexGet(made), static_cast<LONG>(format));
  if (!clone) return E_POINTER;
  *clone = made.Get();
  return S_OK;
}

// ---- the texture object ----

DX11Texture::DX11Texture(ID3D11Texture2D* texture, bool external) : m_texture(texture), m_external(external) {}

// Shares the parent's texture and starts from its time and properties; later changes to these stay
// with the child. The added reference keeps the parent alive until the child's destructor, so the
// parent cannot return the texture to the cache while the child uses it.
DX11Texture::DX11Texture(DX11Texture* parent) : m_cpParent(parent) {
  VX_ASSERT_TEXT_AT(kSource, m_cpParent, "m_cpParent");
  if (!parent) return;
  parent->AddRef();
  CComPtr<ID3D11Texture2D> texture;
  parent->TextureGet(&texture);
  m_texture.Set(texture);
  parent->VidPropsGet(&m_props, TRUE);
  parent->TimeGet(&m_time);
}

DX11Texture::~DX11Texture() {
  CComPtr<ID3D11Texture2D> texture;
  texture.Attach(m_texture.Get());
  auto low = [](const void* p) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); };
  if (m_cpParent) {
    VX_TRACE_AT(kSource, eVxLL_Trace, "DX11Texture::~DX11Texture", u"(%08X) UNREF PARENT:%08X Tex:%08X", low(this),
                low(m_cpParent), low(texture.p));
    // Both of the child's texture references must end before the parent is released. If that
    // release destroys the parent, a leftover one would make HeldElsewhere true and keep the
    // texture out of the cache.
    texture.Release();
    m_texture.Set(nullptr);
    m_cpParent->Release();
    m_cpParent = nullptr;
    return;
  }
  if (m_external) {
    HANDLE id = nullptr;
    // The shared handle is fetched for the trace line alone.
    if (texture && (DX_TextureDescGet(texture).MiscFlags & D3D11_RESOURCE_MISC_SHARED))
      if (CComQIPtr<IDXGIResource> dxgi(texture); dxgi) dxgi->GetSharedHandle(&id);
    VX_TRACE_AT(kSource, eVxLL_Trace, "DX11Texture::~DX11Texture", u"(%08X) UNREF EXTERNAL (ID:%I64X) Tex:%08X",
                low(this), static_cast<ULONGLONG>(reinterpret_cast<uintptr_t>(id)), low(texture.p));
    texture.Release();
    m_texture.Set(nullptr);
    return;
  }
  // The member's reference goes first, which leaves `texture` as the only one held here. Otherwise
  // HeldElsewhere would see at least two and no texture would reach the cache.
  m_texture.Set(nullptr);
  if (texture && HeldElsewhere(texture)) {
    // A caller still uses the texture: it keeps its tags and is let go with the caller's last
    // reference instead of being handed to the next user from the cache.
    VX_TRACE_AT(kSource, eVxLL_Trace, "DX11Texture::~DX11Texture", u"(%08X) STILL HELD Tex:%08X", low(this),
                low(texture.p));
    return;
  }
  // The allocator comes from the texture's own tag, so the texture goes back to the one named
  // there, whatever the factory offers by now.
  CComPtr<IQvAllocatorTexture> allocator;
  const HRESULT found = texture ? DX_TextureAllocatorGet(texture, &allocator) : E_POINTER;
  VX_ASSERT_HR_AT(kSource, found);
  if (allocator) {
    const HRESULT hr = allocator->TextureCachePut(texture);
    VX_TRACE_AT(kSource, eVxLL_Trace, "DX11Texture::~DX11Texture",
                u"(%08X) PUT TO CACHE (cpQvAllocator=%08X) Tex:%08X (hr=%08X)", low(this), low(allocator.p),
                low(texture.p), hr);
  }
}

// The caller receives a reference of its own. An empty object gives S_OK with a null texture, so
// test the pointer as well as the result.
STDMETHODIMP DX11Texture::TextureGet(ID3D11Texture2D** texture) {
  if (!texture) return E_POINTER;
  *texture = m_texture.Get();
  return S_OK;
}

STDMETHODIMP DX11Texture::AllocatorGet(IUnknown** allocator) {
  if (allocator) *allocator = nullptr;
  CComPtr<ID3D11Texture2D> texture;
  texture.Attach(m_texture.Get());
  if (!texture) return HRESULT_FROM_WIN32(ERROR_EMPTY);
  return DX_TextureAllocatorGet(texture, allocator);
}

STDMETHODIMP DX11Texture::TimeSet(VX_TIME* time) {
  // A null pointer resets the stored time.
  m_time = time ? *time : VX_TIME{};
  return S_OK;
}

STDMETHODIMP DX11Texture::TimeGet(VX_TIME* time) {
  if (!time) return E_POINTER;
  *time = m_time;
  return S_OK;
}

STDMETHODIMP DX11Texture::VidPropsSet(VX_VID_PROPS* props) {
  m_props = props ? *props : VX_VID_PROPS{};
  return S_OK;
}

STDMETHODIMP DX11Texture::VidPropsGet(VX_VID_PROPS* props, LONG texel) {
  if (!props) return E_POINTER;
  CComPtr<ID3D11Texture2D> texture;
  texture.Attach(m_texture.Get());
  // The live texture decides format, size and row bytes, so values for these passed to VidPropsSet
  // do not come back here. The stored properties only fill in what a texture does not record, such
  // as rate and interlacing.
  VX_VID_PROPS computed = DX_TextureVidProps(texture, texel != 0);
  // Fields the texture cannot tell come from the stored properties.
  if (!computed.eVideoFormat) computed.eVideoFormat = m_props.eVideoFormat;
  if (!computed.eInterlace) computed.eInterlace = m_props.eInterlace;
  // The two aspect numbers are replaced as a pair, since a mix of both sources would give a
  // meaningless ratio.
  if (!computed.nAspectX && !computed.nAspectY) {
    computed.nAspectX = m_props.nAspectX;
    computed.nAspectY = m_props.nAspectY;
  }
  if (computed.dblRate == 0) computed.dblRate = m_props.dblRate;
  if (!computed.eScaleType) computed.eScaleType = m_props.eScaleType;
  *props = computed;
  return S_OK;
}

DX11Texture* DX11TextureNew(ID3D11Texture2D* texture, bool external) {
  auto* made = new DX11Texture(texture, external);
  // This reference belongs to the caller, who releases it after putting the object into a holder.
  made->AddRef();
  return made;
}

DX11Texture* DX11TextureNewChild(DX11Texture* parent) {
  auto* made = new DX11Texture(parent);
  made->AddRef();
  return made;
}

CComPtr<ID3D11Texture2D> DX11TextureTexGet(const CAutoObj<DX11Texture>& holder) {
  CComPtr<DX11Texture> wrapper;
  wrapper.Attach(holder.Get());
  CComPtr<ID3D11Texture2D> texture;
  if (wrapper) wrapper->TextureGet(&texture);
  // Starts at 0 so that a texture without the tag counts as not cached. One lying in the cache
  // must not be used through a holder, as the allocator may hand it to somebody else.
  LONGLONG inCache = 0;
  if (texture) DX_DataGet(texture, DX_TAG_IN_CACHE, &inCache);
  VX_ASSERT_TEXT_AT(kSource, inCache == 0, "DX_DataGet(_in_cache_) == 0");
  return texture;
}

// Runs through DX11TextureTexGet, so its cache assertion applies here too.
bool DX11TextureHas(const CAutoObj<DX11Texture>& holder) { return DX11TextureTexGet(holder) != nullptr; }

// ---- video properties of textures ----

LONG DX_FormatToFourCC(DXGI_FORMAT format) {
  // The numbers are DXGI_FORMAT values, grouped so that typeless and typed variants of a layout
  // mostly share a code; the depth formats 40 and 55 are left out of their groups. Whatever is not
  // listed, including 87 (B8G8R8A8_UNORM), ends as ARGB32, so that answer does not prove the
  // format was recognised.
  const UINT f = format;
  if (f >= 1 && f <= 4) return ePX_RGBA128_FULL;
  if (f >= 9 && f <= 14) return ePX_RGBA64_FULL;
  if (f >= 23 && f <= 25) return eQvCC_r210;
  if ((f >= 27 && f <= 32) || f == 90 || f == 91) return ePX_BGRA32_FULL;
  if (f == 39 || (f >= 41 && f <= 43)) return ePX_1Channel32bit;
  if (f == 53 || f == 54 || (f >= 56 && f <= 59)) return ePX_1Channel16bit;
  if (f == 60 || (f >= 62 && f <= 65)) return ePX_1Channel8bit;
  if (f == 61) return eQvCC_RGB8;
  if (f == 88) return eQvCC_RGB32;
  if (f == 103) return eQvCC_NV12;
  if (f == 107) return eQvCC_YUY2;
  if (f == 108) return eQvCC_v210;
  return eQvCC_ARGB32;
}

// With `texel` the result describes the raw texture; without it, the picture packed into the
// texture, as named by the pixel format tag.
VX_VID_PROPS DX_TextureVidProps(IUnknown* texture, bool texel) {
  const D3D11_TEXTURE2D_DESC desc = DX_TextureDescGet(texture);
  LONG fcc = DX_FormatToFourCC(desc.Format);
  if (!texel) {
    LONGLONG tagged = fcc;
    DX_DataGet(texture, DX_TAG_PIXEL_FORMAT, &tagged);
    // A tag of 0 is treated like a missing one, and the code derived from the DXGI format stays.
    if (static_cast<LONG>(tagged) != 0) fcc = static_cast<LONG>(tagged);
  }
  LONG width = LONG(desc.Width), height = LONG(desc.Height);
  // Native video formats already report the picture's size, so only pictures packed into other
  // formats are scaled.
  if (!texel && !DX_FormatIsVideo(desc.Format)) {
    switch (fcc) {
      case eQvCC_I420: case eQvCC_NV12: case eQvCC_YV12: case eQvCC_I422: case eQvCC_YV16: case eQvCC_RGB8:
        // A four-byte texel holds four one-byte samples. A 1920x1080 NV12 picture therefore fills
        // 480x1620 texels: 480 x 4 = 1920, and 1620 x 2 / 3 = 1080, as chroma adds half the luma's
        // rows.
        width *= 4;
        if (fcc == eQvCC_NV12 || fcc == eQvCC_YV12) {
          VX_ASSERT_TEXT_AT(kSource, height * 2 % 3 == 0, "_nTexelHeight * 2 % 3 == 0");
          height = height * 2 / 3;
        } else if (fcc == eQvCC_YV16) {
          VX_ASSERT_TEXT_AT(kSource, height % 2 == 0, "_nTexelHeight % 2 == 0");
          // The two chroma planes together take as much room as the luma, so 2160 texel rows hold
          // 1080 picture rows.
          height /= 2;
        }
        break;
      case eQvCC_YUY2: case eQvCC_HDYC: case eQvCC_UYVY:
        // A four-byte texel holds two pixels: 960 texels make 1920.
        width *= 2;
        break;
      default:
        break;
    }
  }
  // RGB pictures get a negative height, 1080 rows becoming -1080, so readers of nHeight must
  // expect either sign. It is applied last, after the checks and divisions on the positive value.
  if (FourCCIsRGB(static_cast<DWORD>(fcc))) height = -height;
  VX_VID_PROPS props{};
  props.fccType = static_cast<eQvCC>(fcc);
  props.nWidth = width;
  props.nHeight = height;
  props.nRowBytes = FourCCRowBytes(static_cast<DWORD>(fcc), width);
  // Passes the DXGI format on unchanged, so the storage format stays known even when fccType came
  // from a tag.
  props.eGPUFlags = static_cast<eGPUTextureFormat>(desc.Format);
  return props;
}

// ---- textures of GPU frames ----

namespace {
// A null `out` turns the call into a test for a texture in that field. Otherwise `out` is written
// only by the final query, so callers should start with a null pointer.
HRESULT FrameTextureAnswer(LONG field, IUnknown* object, LPCWSTR hints, REFIID riid, void** out) {
  CComQIPtr<IQvFrameGPU> gpu(object);
  if (!gpu) return E_NOINTERFACE;
  CComPtr<IUnknown> answer;
  CComBSTR text(hints);
  if (gpu->QvVideoGetTexture(field, &answer, hints ? text.m_str : nullptr) != S_OK || !answer)
    return HRESULT_FROM_WIN32(ERROR_EMPTY);
  if (!out) return S_OK;
  return answer->QueryInterface(riid, out);
}
}  // namespace

HRESULT DX_FrameTextureGet(LONG field, IUnknown* object, ID3D11Texture2D** texture) {
  return FrameTextureAnswer(field, object, nullptr, IID_ID3D11Texture2D, reinterpret_cast<void**>(texture));
}

HRESULT DX_FrameTexObjGet(LONG field, IUnknown* object, IDX11Texture** texture) {
  // The hint asks the frame for its texture object instead of the bare Direct3D texture.
  return FrameTextureAnswer(field, object, u"dx11texture=true", IID_IDX11Texture, reinterpret_cast<void**>(texture));
}

HRESULT DX_FrameTextureIdGet(IUnknown* object, IUnknown** id) {
  // COM gives the same IUnknown pointer for the same object, so two results can be compared to
  // tell whether frames share a texture.
  return FrameTextureAnswer(0, object, nullptr, IID_IUnknown, reinterpret_cast<void**>(id));
}

CAutoObj<DX11Texture> DX11TextureFromFrame(IUnknown* frame, LONG field) {
  CAutoObj<DX11Texture> holder;
  CComPtr<IDX11Texture> object;
  // A frame without a texture object in this field yields an empty holder.
  if (FAILED(DX_FrameTexObjGet(field, frame, &object)) || !object) return holder;
  // Texture objects of this process are DX11Texture objects: the interface has no other implementation.
  DX11Texture* child = DX11TextureNewChild(static_cast<DX11Texture*>(object.p));
  VX_TIME time = FrameTimeGet(frame, nullptr, 25.0);
  // Time and properties are set on the child, so the frame's own texture object, which others may
  // be using, is left unchanged.
  child->TimeSet(&time);
  VX_AV_PROPS props{};
  FrameInfoGet(&props, frame);
  child->VidPropsSet(&props.vidProps);
  holder.Set(child);
  child->Release();
  return holder;
}

// For a child, its merged properties are first stored in the parent, so the call changes the
// parent. An object without a parent is returned itself. In that case the local reference ends on
// return, and the pointer is good only while the holder keeps the object.
DX11Texture* DX11TextureRootGet(const CAutoObj<DX11Texture>& holder) {
  CComPtr<DX11Texture> wrapper;
  wrapper.Attach(holder.Get());
  if (!wrapper) return nullptr;
  DX11Texture* parent = wrapper->Parent();
  if (!parent || parent == wrapper) return wrapper;
  VX_VID_PROPS props{};
  wrapper->VidPropsGet(&props, TRUE);
  parent->VidPropsSet(&props);
  return parent;
}
