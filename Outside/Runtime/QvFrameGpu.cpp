/*
 * Keeps a frame's picture in a Direct3D 11 texture and moves it between that texture and memory.
 * Pixels cross through a mapped staging copy: StagingMap makes it, MappedPlanes describes its rows
 * and PlanesCopy moves them, for uploads, read-backs and locks alike. A frame is locked while
 * m_staging or m_planes10 is filled, and QvVideoUnlock must end that lock before the next one can
 * start. The clone functions pick between sharing the texture, copying it, reading it back and
 * uploading it, and go through memory when the pixel format changes. Drawing likewise reads the
 * picture out, works on it there and writes it back.
 */
#include "QvFrameGpu.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Base/VxStrUtil.h"
#include "DirectX/DXHelpers.h"
#include "DirectX/DXTexture.h"
#include "QvFactory.h"
#include "Video/VxConverter.h"

namespace corvane::runtime {
namespace {

constexpr HRESULT kInvalidSubtype = static_cast<HRESULT>(0x80040201);  // VFW_E_INVALIDSUBTYPE

// How a CPU picture of a pixel format is held in a texture.
struct TextureLayout {
  DXGI_FORMAT format;
  // Picture pixels side by side in one texel. Packed 4:2:2 stores two pixels in four bytes, so a
  // 1920-pixel row takes 960 RGBA texels.
  UINT pixelsPerTexel;
};
bool LayoutOf(LONG fcc, TextureLayout& out) {
  switch (fcc) {
    case eQvCC_ARGB32: out = {DXGI_FORMAT_B8G8R8A8_UNORM, 1}; return true;
    case eQvCC_RGB32: out = {DXGI_FORMAT_B8G8R8X8_UNORM, 1}; return true;
    case eQvCC_UYVY:
    case eQvCC_YUY2:
    case eQvCC_HDYC: out = {DXGI_FORMAT_R8G8B8A8_UNORM, 2}; return true;
    case eQvCC_NV12: out = {DXGI_FORMAT_NV12, 1}; return true;
    case eQvCC_r210:
    case eQvCC_v210: out = {DXGI_FORMAT_R10G10B10A2_UNORM, 1}; return true;  // v210: a texel per row word
    default: return false;
  }
}

// The rows of a texture level as a mapped block holds them: plane 0, then (NV12) the chroma rows.
QV_VID_PTR MappedPlanes(const D3D11_TEXTURE2D_DESC& desc, const D3D11_MAPPED_SUBRESOURCE& mapped) {
  // Planes that stay zero mark the end of the list: PlanesCopy stops at the first null pointer.
  QV_VID_PTR planes{};
  const auto base = static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(mapped.pData));
  planes.lpVideoPlanes[0] = base;
  // Counted in texels, so packed 4:2:2 shows half the picture's width here. PlanesCopy uses the
  // row count and the row step, not this width.
  planes.szVideoPlanes[0] = {LONG(desc.Width), LONG(desc.Height)};
  planes.cbVideoRowBytes[0] = LONG(mapped.RowPitch);
  if (desc.Format == DXGI_FORMAT_NV12) {
    // The chroma rows follow the last luma row at the same pitch: with a pitch of 2048 and a
    // height of 1080 they start 2,211,840 bytes in. The texture's height counts here, not the
    // frame's.
    planes.lpVideoPlanes[1] = base + LONGLONG(mapped.RowPitch) * desc.Height;
    planes.szVideoPlanes[1] = {LONG(desc.Width / 2), LONG(desc.Height / 2)};
    planes.cbVideoRowBytes[1] = LONG(mapped.RowPitch);
  }
  return planes;
}

// Copies the rows of each plane; rows run top to bottom along each record's own step.
void PlanesCopy(const QV_VID_PTR& to, const QV_VID_PTR& from) {
  for (int p = 0; p < 4 && to.lpVideoPlanes[p] && from.lpVideoPlanes[p]; ++p) {
    const LONG rows = std::min(to.szVideoPlanes[p].cy, from.szVideoPlanes[p].cy);
    // The two sides may pad their rows differently, so the shorter step limits the copy: 7680-byte
    // rows going into a pitch of 7936 move 7680 bytes. A step may be negative for rows stored
    // bottom up, hence the absolute values here and the signed offsets in the loop.
    const size_t bytes = size_t(std::min(std::abs(to.cbVideoRowBytes[p]), std::abs(from.cbVideoRowBytes[p])));
    auto* dst = reinterpret_cast<BYTE*>(static_cast<uintptr_t>(to.lpVideoPlanes[p]));
    auto* src = reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(from.lpVideoPlanes[p]));
    for (LONG r = 0; r < rows; ++r)
      std::memcpy(dst + ptrdiff_t(r) * to.cbVideoRowBytes[p], src + ptrdiff_t(r) * from.cbVideoRowBytes[p], bytes);
  }
}

// A null object gives a null texture, so callers need to test the result only.
CComPtr<ID3D11Texture2D> TextureOf(IDX11Texture* object) {
  CComPtr<ID3D11Texture2D> texture;
  if (object) object->TextureGet(&texture);
  return texture;
}

// A CPU-readable and writable copy of the texture, mapped. It comes from the allocator, whose cache
// serves the next upload or lock of the size with memory already in use. The device's lock is the
// caller's.
HRESULT StagingMap(ID3D11Texture2D* texture, bool copyIn, CComPtr<IDX11Texture>& staging,
                   D3D11_MAPPED_SUBRESOURCE& mapped) {
  CComPtr<ID3D11Device> device;
  CComPtr<ID3D11DeviceContext> context;
  if (!DX_DeviceGet(&device, texture, &context)) return E_UNEXPECTED;
  D3D11_TEXTURE2D_DESC desc;
  texture->GetDesc(&desc);
  desc.MipLevels = 1;
  desc.Usage = D3D11_USAGE_STAGING;
  // Direct3D refuses a staging texture that has bind flags or is shared, so the flags taken over
  // from the source texture are cleared here and below.
  desc.BindFlags = 0;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE;
  desc.MiscFlags = 0;
  CAutoObj<DX11Texture> made;
  HRESULT hr = DX_TextureCreate(device, made, &desc);
  if (FAILED(hr)) return hr;
  CComPtr<ID3D11Texture2D> copy = DX11TextureTexGet(made);
  // Without copyIn the mapped bytes are undefined, and the caller has to write every row it cares
  // about.
  if (copyIn) {
    DX_WaitExecution(texture);
    context->CopySubresourceRegion(copy, 0, 0, 0, 0, texture, 0, nullptr);
  }
  hr = context->Map(copy, 0, D3D11_MAP_READ_WRITE, 0, &mapped);
  // The staging object is handed out only once it is mapped. QvVideoLock passes m_staging here, so
  // a failed map leaves the frame unlocked.
  if (SUCCEEDED(hr)) staging.Attach(made.Detach());
  return hr;
}

// A new texture of the factory's device holding the CPU frame's picture, wrapped.
HRESULT Upload(CQvFrame& frame, CComPtr<IDX11Texture>& out, VX_VID_PROPS& props) {
  VX_AV_PROPS av;
  frame.QvAVPropsGet(&av, nullptr);
  props = av.vidProps;
  TextureLayout layout;
  if (!LayoutOf(props.fccType, layout)) return kInvalidSubtype;
  // A negative height is a valid bottom-up picture, so only zero is refused. The width must fill
  // whole texels: a UYVY picture 1921 pixels wide fails.
  if (props.nWidth <= 0 || props.nHeight == 0 || props.nWidth % LONG(layout.pixelsPerTexel)) return E_INVALIDARG;
  QV_VID_PTR planes;
  // Success codes other than S_OK are refused too, since the planes are read right after this.
  if (frame.QvVideoGetBytesEx(&planes) != S_OK) return E_INVALIDARG;
  D3D11_TEXTURE2D_DESC desc{};
  // A v210 row is measured by its bytes, four to a texel: 1920 pixels in a row of 5120 bytes make
  // a texture 1280 texels wide. InitTexture later restores the width in pixels.
  desc.Width = props.fccType == eQvCC_v210 ? UINT(props.nRowBytes) / 4 : UINT(props.nWidth) / layout.pixelsPerTexel;
  desc.Height = UINT(std::abs(props.nHeight));
  desc.Format = layout.format;
  // The lambda holds references to locals, which is fine because TextureMake calls it before
  // returning and doesn't keep it.
  return TextureMake(desc, props.fccType, [&](const QV_VID_PTR& mapped) { PlanesCopy(mapped, planes); }, out);
}
}  // namespace

// ---- pictures of textures in memory ----

HRESULT TextureRowsRead(ID3D11Texture2D* texture, TextureRows& out) {
  if (!texture) return E_INVALIDARG;
  texture->GetDesc(&out.desc);
  // The immediate context must not be used from two threads at once, so the lock spans the copy,
  // the mapping and the unmap.
  DX_MTLock lock(texture);
  CComPtr<IDX11Texture> staging;
  D3D11_MAPPED_SUBRESOURCE mapped{};
  const HRESULT hr = StagingMap(texture, true, staging, mapped);
  if (FAILED(hr)) return hr;
  const QV_VID_PTR from = MappedPlanes(out.desc, mapped);
  // NV12 adds half as many chroma rows: 1080 luma rows make 1620 in all.
  const UINT rows = out.desc.Height + (out.desc.Format == DXGI_FORMAT_NV12 ? out.desc.Height / 2 : 0);
  out.bytes.assign(size_t(mapped.RowPitch) * rows, 0);
  out.planes = from;
  const auto base = static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(out.bytes.data()));
  // Each plane keeps its offset from plane 0 but now points into out.bytes, so the planes outlive
  // the unmap. They hold as long as that vector is neither resized nor freed, and a copied
  // TextureRows still points at the bytes of the one it was copied from.
  for (int p = 0; p < 4 && from.lpVideoPlanes[p]; ++p)
    out.planes.lpVideoPlanes[p] = base + (from.lpVideoPlanes[p] - from.lpVideoPlanes[0]);
  PlanesCopy(out.planes, from);
  CComPtr<ID3D11DeviceContext> context;
  CComPtr<ID3D11Device> device;
  DX_DeviceGet(&device, texture, &context);
  context->Unmap(TextureOf(staging), 0);
  return S_OK;
}

HRESULT TextureMake(D3D11_TEXTURE2D_DESC desc, LONG fcc, const std::function<void(const QV_VID_PTR&)>& fill,
                    CComPtr<IDX11Texture>& out) {
  CComPtr<ID3D11Device> device;
  DX_DeviceGetDefault(&device);
  if (!device) return E_UNEXPECTED;
  // Callers fill in size and format only; the remaining fields of the description are set here
  // whatever they held.
  desc.MipLevels = desc.ArraySize = 1;
  desc.SampleDesc = {1, 0};
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
  desc.CPUAccessFlags = 0;
  desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED;
  CAutoObj<DX11Texture> made;
  HRESULT hr = DX_TextureCreate(device, made, &desc);
  if (FAILED(hr)) return hr;
  CComPtr<ID3D11Texture2D> texture = DX11TextureTexGet(made);
  if (fcc) DX_DataSet(texture, fcc);
  DX_MTLock lock(device);
  CComPtr<IDX11Texture> staging;
  D3D11_MAPPED_SUBRESOURCE mapped{};
  // A new texture has nothing worth copying in, so the staging block starts undefined and `fill`
  // has to supply the whole picture.
  hr = StagingMap(texture, false, staging, mapped);
  if (FAILED(hr)) return hr;
  // `fill` runs under the device lock, and its pointers die with the unmap below.
  fill(MappedPlanes(desc, mapped));
  CComPtr<ID3D11DeviceContext> context;
  device->GetImmediateContext(&context);
  const CComPtr<ID3D11Texture2D> copy = TextureOf(staging);
  // The unmap has to come first, since Direct3D can't copy from a texture that is still mapped.
  // CopyResource also needs equal sizes and formats, which hold because StagingMap derives its
  // copy from this texture's description.
  context->Unmap(copy, 0);
  context->CopyResource(texture, copy);
  DX_QueryIssue(texture);
  out.Attach(made.Detach());
  return S_OK;
}

// ---- the frame ----

CQvFrameGPU::~CQvFrameGPU() {
  // A frame released while locked ends its lock here, so the staging copy isn't left mapped. The
  // bytes of a write lock still reach the texture, as m_texture is alive until this body ends.
  if (m_staging || !m_planes10.empty()) QvVideoUnlock();
}

HRESULT CQvFrameGPU::Create(DWORD processID, CComPtr<CComObject<CQvFrameGPU>>& out) {
  CComObject<CQvFrameGPU>* frame = nullptr;
  // CreateInstance returns an object with no references; the assignment to `out` below takes the
  // first one.
  const HRESULT hr = CComObject<CQvFrameGPU>::CreateInstance(&frame);
  if (FAILED(hr)) return hr;
  frame->ProcessIdSet(processID);
  out = frame;
  return S_OK;
}

// The pointer returned is borrowed: it carries no reference and is valid only while the caller
// keeps the object alive.
CQvFrameGPU* CQvFrameGPU::FromUnknown(IUnknown* object) {
  if (!object) return nullptr;
  IQvFrameGPU* frame = nullptr;
  if (FAILED(object->QueryInterface(IID_QvRuntimeFrameGPU, reinterpret_cast<void**>(&frame))) || !frame)
    return nullptr;
  // The cast relies on IID_QvRuntimeFrameGPU being answered by this class alone. Another class
  // answering it would make the pointer wrong.
  CQvFrameGPU* self = static_cast<CQvFrameGPU*>(frame);
  frame->Release();  // the caller holds the object
  return self;
}

// `given` is first stored in the texture object, then the object's own properties are read back as
// the frame's video part. Audio and the other properties are those the frame already has, so
// callers copy or set them before calling this.
HRESULT CQvFrameGPU::InitTexture(IDX11Texture* texture, const VX_VID_PROPS* given) {
  if (!texture || !TextureOf(texture)) return E_INVALIDARG;
  if (given) texture->VidPropsSet(const_cast<VX_VID_PROPS*>(given));
  VX_AV_PROPS props;
  QvAVPropsGet(&props, nullptr);
  texture->VidPropsGet(&props.vidProps, FALSE);
  if (given && given->fccType == eQvCC_v210 && props.vidProps.fccType == eQvCC_v210) {
    // A v210 texture holds a texel per row word: the picture's width is the given one.
    props.vidProps.nWidth = given->nWidth;
    props.vidProps.nRowBytes = given->nRowBytes;
  }
  {
    // The mutex covers just the swap of the pointer; the properties are set after it is released.
    std::lock_guard hold(m_gpuLock);
    m_texture = texture;
  }
  return QvAVPropsSet(&props, nullptr);
}

// Returns a counted reference, so the texture object stays alive for the caller even if the frame
// is given another one meanwhile.
CComPtr<IDX11Texture> CQvFrameGPU::TextureObject() const {
  std::lock_guard hold(m_gpuLock);
  return m_texture;
}

STDMETHODIMP CQvFrameGPU::QvVideoGetTexture(LONG _nField, IUnknown** _ppTexture, BSTR _bsHints) {
  if (!_ppTexture) return E_POINTER;
  *_ppTexture = nullptr;
  CComPtr<IDX11Texture> object = TextureObject();
  if (!object) return E_UNEXPECTED;
  if (_nField != 0) return S_FALSE;
  // The hint is found as an exact piece of text, so a different spacing or letter case goes
  // unnoticed and yields the bare texture.
  const bool wantsObject = _bsHints && wcsstr(_bsHints, u"dx11texture=true");
  if (wantsObject) return object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(_ppTexture));
  CComPtr<ID3D11Texture2D> texture = TextureOf(object);
  return texture ? texture->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(_ppTexture)) : E_UNEXPECTED;
}

STDMETHODIMP CQvFrameGPU::QvVideoLock(eQvLockType _eLock, LONG _nPixelFormat, VX_VID_PROPS* _pVidProps,
                                      QV_VID_PTR* _pVideoPtr, BSTR _bsHints) {
  if (!_pVideoPtr) return E_POINTER;
  if (_eLock != eQvLT_Read && _eLock != eQvLT_Write && _eLock != (eQvLT_Read | eQvLT_Write)) return E_INVALIDARG;
  VX_AV_PROPS props;
  QvAVPropsGet(&props, nullptr);
  // The colour bits are masked off before comparing, so the planar format is recognised with
  // whichever matrix is asked for.
  if ((_nPixelFormat & ~ePX_ColorsMask) == ePX_YUV10_422_PLANE) {
    if (_eLock != eQvLT_Read) return E_INVALIDARG;
    std::lock_guard hold(m_gpuLock);
    return Planes10Lock(_nPixelFormat, props.vidProps, _pVidProps, _pVideoPtr);
  }
  if (_nPixelFormat != 0 && _nPixelFormat != props.vidProps.fccType) return kInvalidSubtype;
  std::lock_guard hold(m_gpuLock);
  // A second lock fails at once instead of waiting, whichever of the two kinds the first one was.
  if (m_staging || !m_planes10.empty()) return E_UNEXPECTED;
  CComPtr<ID3D11Texture2D> texture = TextureOf(m_texture);
  if (!texture) return E_UNEXPECTED;
  // The frame's mutex is taken before the device lock, as in QvVideoUnlock; the reverse order in
  // one place could deadlock. The device lock ends with this call, while the mapping lasts until
  // the unlock.
  DX_MTLock lock(texture);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  // The picture is copied in even for a write-only lock. The unlock copies the whole staging
  // texture back, so rows the caller left alone would otherwise turn into undefined bytes.
  const HRESULT hr = StagingMap(texture, true, m_staging, mapped);
  if (FAILED(hr)) return hr;
  m_lock = _eLock;
  D3D11_TEXTURE2D_DESC desc;
  texture->GetDesc(&desc);
  *_pVideoPtr = MappedPlanes(desc, mapped);
  // These are the frame's own properties. The rows of the mapped block lie cbVideoRowBytes apart,
  // which can differ from nRowBytes because the driver picks the pitch.
  if (_pVidProps) *_pVidProps = props.vidProps;
  return S_OK;
}

HRESULT CQvFrameGPU::Planes10Lock(INT pixelFormat, const VX_VID_PROPS& props, VX_VID_PROPS* locked,
                                  QV_VID_PTR* planes) {
  // m_gpuLock is not recursive, so this method must not take it again or call QvVideoLock.
  if (m_staging || !m_planes10.empty()) return E_UNEXPECTED;
  TextureRows rows;
  const HRESULT hr = TextureRowsRead(TextureOf(m_texture), rows);
  if (FAILED(hr)) return hr;
  const LONG width = props.nWidth, height = std::abs(props.nHeight);
  // A texture with fewer rows than the frame claims would make the conversion read past the copied
  // bytes.
  if (LONG(rows.desc.Height) < height ||
      !Planes10FromRows(props.fccType, width, height, reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(rows.planes.lpVideoPlanes[0])),
                        rows.planes.cbVideoRowBytes[0], pixelFormat & ePX_ColorsMask, m_planes10))
    return kInvalidSubtype;
  const auto base = static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(m_planes10.data()));
  // Sizes in bytes, two per sample. At 1920 x 1080 luma takes 4,147,200 and each chroma plane
  // 2,073,600, so Cb starts at 4,147,200 and Cr at 6,220,800.
  const LONGLONG luma = LONGLONG(width) * height * 2, chroma = LONGLONG(width / 2) * height * 2;
  *planes = QV_VID_PTR{};
  planes->lpVideoPlanes[0] = base;
  planes->lpVideoPlanes[1] = base + luma;
  planes->lpVideoPlanes[2] = base + luma + chroma;
  planes->szVideoPlanes[0] = {width, height};
  planes->szVideoPlanes[1] = planes->szVideoPlanes[2] = {width / 2, height};
  planes->cbVideoRowBytes[0] = width * 2;
  planes->cbVideoRowBytes[1] = planes->cbVideoRowBytes[2] = (width / 2) * 2;
  if (locked) {
    *locked = props;
    // The caller gets back the full code it asked for, colour bits included.
    locked->fccType = static_cast<eQvCC>(pixelFormat);
    // The planes run top to bottom, so the height is reported positive even where the frame's own
    // is negative.
    locked->nHeight = height;
    locked->nRowBytes = width * 2;
    locked->eGPUFlags = eGTF_CPU_Frame;
  }
  return S_OK;
}

STDMETHODIMP CQvFrameGPU::QvVideoUnlock() {
  std::lock_guard hold(m_gpuLock);
  // The planes are a converted copy for reading, so nothing goes back to the texture. Emptying the
  // vector is what marks the frame as unlocked.
  if (!m_planes10.empty()) {
    m_planes10 = {};
    return S_OK;
  }
  // Unlocking a frame that isn't locked changes nothing and gives S_FALSE.
  if (!m_staging) return S_FALSE;
  CComPtr<ID3D11Texture2D> texture = TextureOf(m_texture);
  const CComPtr<ID3D11Texture2D> copy = TextureOf(m_staging);
  CComPtr<ID3D11Device> device;
  CComPtr<ID3D11DeviceContext> context;
  DX_DeviceGet(&device, copy, &context);
  DX_MTLock lock(device);
  context->Unmap(copy, 0);
  // After a read lock the copy back is skipped, so anything the caller changed in the mapped block
  // is dropped.
  if ((m_lock & eQvLT_Write) && texture) {
    context->CopySubresourceRegion(texture, 0, 0, 0, 0, copy, 0, nullptr);
    DX_QueryIssue(texture);
  }
  // Clearing m_staging ends the locked state; until then a new lock gives E_UNEXPECTED.
  m_staging.Release();
  m_lock = eQvLockType(0);
  return S_OK;
}

STDMETHODIMP CQvFrameGPU::QvSettingsSet(BSTR _bsSettings) {
  // An empty list is accepted but clears nothing. Lists add up over calls: "a=1" and then "a=2"
  // leave "a=2 a=1", from which the reader takes 2.
  if (!_bsSettings || !*_bsSettings) return S_OK;
  std::lock_guard hold(m_gpuLock);
  // The option reader takes a name's first item: the new list goes in front.
  m_settings = m_settings.empty() ? std::u16string(_bsSettings) : std::u16string(_bsSettings) + u" " + m_settings;
  return S_OK;
}

STDMETHODIMP CQvFrameGPU::QvSettingsGet(BSTR _bsName, BSTR* _pbsValue) {
  if (!_pbsValue) return E_POINTER;
  *_pbsValue = nullptr;
  if (!_bsName || !*_bsName) return E_INVALIDARG;
  std::u16string value;
  {
    std::lock_guard hold(m_gpuLock);
    // An unknown name gives S_FALSE and a null value. The value is copied out under the mutex, so
    // the string can be allocated after it is released.
    if (!OptionValueGet(m_settings.c_str(), _bsName, &value)) return S_FALSE;
  }
  *_pbsValue = SysAllocString(value.c_str());
  return *_pbsValue ? S_OK : E_OUTOFMEMORY;
}

// ---- the factory's services ----

HRESULT GpuFrameFromTexture(DWORD processID, const VX_AV_PROPS* props, IUnknown* texture, LONG audioSamples,
                            LONGLONG audio, IUnknown** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Audio samples can't be read without the format in `props`, so samples without properties are
  // refused.
  if (!texture || audioSamples < 0 || (!props && audioSamples > 0)) return E_INVALIDARG;
  CComQIPtr<IDX11Texture> object(texture);
  if (!object) {
    CComQIPtr<ID3D11Texture2D> bare(texture);
    if (!bare) return E_NOINTERFACE;
    DX11Texture* wrapped = DX11TextureNew(bare, true);  // the caller's texture is only let go
    object.Attach(wrapped);
  }
  CComPtr<CComObject<CQvFrameGPU>> frame;
  HRESULT hr = CQvFrameGPU::Create(processID, frame);
  if (FAILED(hr)) return hr;
  if (props) {
    hr = frame->InitAudio(props->audProps, audioSamples, reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(audio)));
    if (FAILED(hr)) return hr;
    frame->InitProps(*props);
  }
  // The texture comes last because InitTexture starts from the properties set so far and replaces
  // their video part.
  hr = frame->InitTexture(object, props ? &props->vidProps : nullptr);
  if (FAILED(hr)) return hr;
  *out = static_cast<IQvFrame*>(frame.Detach());
  return S_OK;
}

bool GpuCloneTakes(IUnknown* source, LONG kind) {
  return (kind & eQvC_ForceGPU) || CQvFrameGPU::FromUnknown(source) != nullptr;
}

namespace {
// Either bit asks for a picture. Both are masked out of the CopyFrom calls below, since the
// picture is handled here and not by the base class.
constexpr LONG kPicture = eQvC_Video | eQvC_VideoRef;

// A GPU clone of a GPU frame: the texture shared or copied.
HRESULT CloneOnGpu(CQvFrameGPU& source, LONG kind, DWORD processID, IUnknown** out) {
  CComPtr<CComObject<CQvFrameGPU>> clone;
  HRESULT hr = CQvFrameGPU::Create(processID, clone);
  if (SUCCEEDED(hr)) hr = clone->CopyFrom(source, kind & ~kPicture);
  if (FAILED(hr)) return hr;
  CComPtr<IDX11Texture> texture = source.TextureObject();
  // With eQvC_Video the clone gets its own texture. With the reference bit alone it keeps the
  // source's texture object, so a later write through one frame shows in the other.
  if (kind & eQvC_Video) {
    DX11Texture* made = nullptr;
    hr = DX_TextureClone(TextureOf(texture), &made, 1);
    if (FAILED(hr)) return hr;
    // Attach lets go of the source's texture and takes over the new object's reference without
    // adding one.
    texture.Attach(made);
  }
  VX_AV_PROPS props;
  source.QvAVPropsGet(&props, nullptr);
  if (kind & kPicture) {
    hr = clone->InitTexture(texture, &props.vidProps);
    if (FAILED(hr)) return hr;
  }
  *out = static_cast<IQvFrame*>(clone.Detach());
  return S_OK;
}

// A CPU clone of a GPU frame with its picture read back.
HRESULT CloneToCpu(CQvFrameGPU& source, LONG kind, DWORD processID, IUnknown** out) {
  CComPtr<CComObject<CQvFrame>> clone;
  HRESULT hr = CQvFrame::Create(processID, clone);
  if (SUCCEEDED(hr)) hr = clone->CopyFrom(source, kind & ~kPicture);
  if (FAILED(hr)) return hr;
  // A picture asked for by reference is copied too, as a frame in memory can't share a texture.
  if (kind & kPicture) {
    VX_VID_PROPS props;
    QV_VID_PTR mapped;
    // Format 0 means the frame's own. The call fails while someone else holds a lock on the
    // source, and the clone fails with it.
    hr = source.QvVideoLock(eQvLT_Read, 0, &props, &mapped, nullptr);
    if (FAILED(hr)) return hr;
    // The properties came from a GPU frame, so the flag is changed before they describe a picture
    // in memory.
    props.eGPUFlags = eGTF_CPU_Frame;
    hr = clone->InitVideo(props, nullptr, false);
    QV_VID_PTR planes;
    if (SUCCEEDED(hr) && clone->QvVideoGetBytesEx(&planes) == S_OK) PlanesCopy(planes, mapped);
    // The unlock comes before the result is checked, so a failed InitVideo doesn't leave the
    // source locked.
    source.QvVideoUnlock();
    if (FAILED(hr)) return hr;
  }
  *out = static_cast<IQvFrame*>(clone.Detach());
  return S_OK;
}
}  // namespace

namespace {
// A GPU clone of a CPU frame: its clone in memory (in the pixel format asked), then the picture uploaded.
HRESULT CloneUploaded(IUnknown* source, LONG kind, eQvCC fcc, DWORD processID, IUnknown** out) {
  CQvFactory* factory = CQvFactory::Instance();
  if (!factory) return E_UNEXPECTED;
  CComPtr<CComObject<CQvFrame>> cpu;
  // The GPU bit is dropped because a frame in memory is wanted at this point. Any conversion to
  // `fcc` happens here, before the upload.
  HRESULT hr = factory->CloneFrame(source, kind & ~eQvC_ForceGPU, fcc, cpu);
  if (FAILED(hr)) return hr;
  CComPtr<CComObject<CQvFrameGPU>> clone;
  hr = CQvFrameGPU::Create(processID, clone);
  if (SUCCEEDED(hr)) hr = clone->CopyFrom(*cpu, kind & ~kPicture);
  if (FAILED(hr)) return hr;
  if (kind & kPicture) {
    CComPtr<IDX11Texture> texture;
    VX_VID_PROPS props;
    // Formats that LayoutOf doesn't know fail here with kInvalidSubtype, even when the clone in
    // memory succeeded.
    hr = Upload(*cpu, texture, props);
    if (SUCCEEDED(hr)) hr = clone->InitTexture(texture, &props);
    if (FAILED(hr)) return hr;
  }
  *out = static_cast<IQvFrame*>(clone.Detach());
  return S_OK;
}
}  // namespace

HRESULT GpuFrameClone(IUnknown* source, LONG kind, eQvCC fcc, DWORD processID, IUnknown** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CQvFrameGPU* gpu = CQvFrameGPU::FromUnknown(source);
  if (!gpu) return CloneUploaded(source, kind, fcc, processID, out);
  VX_AV_PROPS props;
  gpu->QvAVPropsGet(&props, nullptr);
  // The format matters only if a picture is cloned and it really differs. A UYVY source asked for
  // NV12 goes through memory; asked for UYVY or the default it takes the direct way below.
  const bool other = fcc != eQvCC_Default && (kind & kPicture) && fcc != props.vidProps.fccType;
  if (!other)
    return (kind & eQvC_ForceGPU) ? CloneOnGpu(*gpu, kind, processID, out) : CloneToCpu(*gpu, kind, processID, out);
  // Another pixel format: read back and converted as a picture in memory is (then uploaded again
  // for a clone that stays on the GPU).
  CComPtr<IUnknown> read;
  HRESULT hr = CloneToCpu(*gpu, kind & ~eQvC_ForceGPU, processID, &read);
  if (FAILED(hr)) return hr;
  // `read` is now a frame in memory, so this is the same path that a CPU source takes.
  if (kind & eQvC_ForceGPU) return CloneUploaded(read, kind, fcc, processID, out);
  CQvFactory* factory = CQvFactory::Instance();
  if (!factory) return E_UNEXPECTED;
  CComPtr<CComObject<CQvFrame>> converted;
  hr = factory->CloneFrame(read, kind, fcc, converted);
  if (FAILED(hr)) return hr;
  *out = static_cast<IQvFrame*>(converted.Detach());
  return S_OK;
}

// ---- the picture worked on in memory ----

HRESULT CQvFrameGPU::PictureRead(CComPtr<IQvFrame>& out) {
  // Emptied first, so that a failure leaves no earlier picture in `out` and the pointer is free to
  // receive the new one.
  out.Release();
  CComPtr<IUnknown> read;
  HRESULT hr = CloneToCpu(*this, eQvC_Video, GetCurrentProcessId(), &read);
  if (SUCCEEDED(hr)) hr = read->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(&out));
  return hr;
}

HRESULT CQvFrameGPU::PictureWrite(IQvFrame* picture) {
  QV_VID_PTR from{}, to{};
  if (!picture || picture->QvVideoGetBytesEx(&from) != S_OK) return E_UNEXPECTED;
  // Fails if the frame is already locked. PlanesCopy keeps to the smaller of the two pictures'
  // rows and row steps, so a picture of another size would be written only in part.
  HRESULT hr = QvVideoLock(eQvLT_Write, 0, nullptr, &to, nullptr);
  if (FAILED(hr)) return hr;
  PlanesCopy(to, from);
  return QvVideoUnlock();
}

HRESULT CQvFrameGPU::DrawInMemory(const std::function<HRESULT(IQvFrame*)>& draw) {
  CComPtr<IQvFrame> picture;
  HRESULT hr = PictureRead(picture);
  if (FAILED(hr)) return hr;
  // No lock is held while `draw` runs: the read has ended its own, and PictureWrite takes a new
  // one. The texture keeps its old picture until then.
  hr = draw(picture);
  if (FAILED(hr) || hr == S_FALSE) return hr;  // nothing drawn: the texture stays as it is
  const HRESULT written = PictureWrite(picture);
  // The success code from `draw` is passed on unless the write back fails.
  return FAILED(written) ? written : hr;
}

HRESULT CQvFrameGPU::WithPicture(IQvFrame* picture, IQvFrame** out) {
  CQvFrame* cpu = CQvFrame::FromUnknown(picture);
  if (!cpu) return E_UNEXPECTED;
  CComPtr<IDX11Texture> texture;
  VX_VID_PROPS props;
  HRESULT hr = Upload(*cpu, texture, props);
  CComPtr<CComObject<CQvFrameGPU>> frame;
  if (SUCCEEDED(hr)) hr = Create(GetCurrentProcessId(), frame);
  // Runs before InitTexture so that the copied properties are in place when their video part is
  // replaced. No picture bit is passed, as the new picture is the uploaded one.
  if (SUCCEEDED(hr)) hr = frame->CopyFrom(*this, eQvC_Audio | eQvC_Data | eQvC_Obj);
  if (SUCCEEDED(hr)) hr = frame->InitTexture(texture, &props);
  // On failure `out` is left as it was, so the caller has to set it beforehand.
  if (FAILED(hr)) return hr;
  *out = static_cast<IQvFrame*>(frame.Detach());
  return S_OK;
}

}  // namespace corvane::runtime
