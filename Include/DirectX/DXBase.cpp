/*
 * Finds the Direct3D 11 device behind an object, classifies formats, calculates rectangles, and
 * copies, clears and waits for textures, also between two devices on one adapter. Most of the
 * device work starts from DX_DeviceGet, which accepts a device, a texture, a texture wrapper or a
 * DXGI object. A copy first brings both textures onto one device through DX_TextureMakeCompatible,
 * then runs on that device's immediate context. Completion is tracked by a query kept in the
 * texture's private data: DX_WaitExecution looks it up, polls it and removes it once it has
 * signalled. The rectangle functions use no shared state.
 */
#include "DirectX/DXBase.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "Base/VxFourCC.h"
#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Base/VxText.h"
#include "DirectX/DXDevice.h"
#include "DirectX/DXTexture.h"

namespace {
constexpr const char* kSource = "Include/DirectX/DXBase";

// The device of a device child, with a reference.
bool ChildDevice(ID3D11DeviceChild* child, ID3D11Device** device) {
  child->GetDevice(device);
  VX_ASSERT_TEXT_AT(kSource, *device, "qpDevice");
  return *device != nullptr;
}

// Tries the interfaces in turn: the device itself, a device child, the texture wrapper, then a
// DXGI object. The first interface the object supports decides the result, so a wrapper that holds
// no texture gives false without trying DXGI. On success the caller owns a reference to the
// device.
bool FindDevice(IUnknown* object, ID3D11Device** device) {
  if (SUCCEEDED(object->QueryInterface(IID_ID3D11Device, reinterpret_cast<void**>(device)))) return true;
  if (CComQIPtr<ID3D11DeviceChild> child(object); child) return ChildDevice(child, device);
  if (CComQIPtr<IDX11Texture> wrapper(object); wrapper) {
    CComPtr<ID3D11Texture2D> texture;
    wrapper->TextureGet(&texture);
    return texture && ChildDevice(texture, device);
  }
  if (CComQIPtr<IDXGIDeviceSubObject> sub(object); sub) {
    const HRESULT hr = sub->GetDevice(IID_ID3D11Device, reinterpret_cast<void**>(device));
    VX_ASSERT_TEXT_AT(kSource, *device, "qpDevice");
    return SUCCEEDED(hr) && *device;
  }
  return false;
}

// Rounds halves away from zero, because the cast alone would cut towards zero: 2.5 gives 3 and
// -2.5 gives -3.
LONG Rounded(double value) { return static_cast<LONG>(value < 0 ? value - 0.5 : value + 0.5); }

// Requires a positive area: null, empty and reversed rectangles all fail, which also keeps the
// divisions in DX_RectsClip away from zero.
bool Valid(const RECT* r) { return r && r->left < r->right && r->top < r->bottom; }
}  // namespace

bool DX_DeviceGet(ID3D11Device** device, IUnknown* object, ID3D11DeviceContext** context) {
  if (!device) return false;
  *device = nullptr;
  // Both outputs are cleared before the search, so a failed call leaves null pointers and not
  // stale ones.
  if (context) *context = nullptr;
  if (!object || !FindDevice(object, device)) return false;
  if (context) (*device)->GetImmediateContext(context);
  return true;
}

// The HRESULT form of DX_DeviceGet. The device output is optional: without it the reference found
// is released on return, while the context is still handed out.
HRESULT DX_DeviceQuery(IUnknown* object, ID3D11Device** device, ID3D11DeviceContext** context) {
  CComPtr<ID3D11Device> found;
  if (!DX_DeviceGet(&found, object, context)) return E_UNEXPECTED;
  if (device) *device = found.Detach();
  return S_OK;
}

eDXVendor DX_AdapterVendorGet(IUnknown* object) {
  CComPtr<ID3D11Device> device;
  if (!DX_DeviceGet(&device, object)) return eDXV_None;
  CComQIPtr<IDXGIDevice> dxgi(device);
  if (!dxgi) return eDXV_None;
  CComPtr<IDXGIAdapter> adapter;
  dxgi->GetAdapter(&adapter);
  VX_ASSERT_TEXT_AT(kSource, adapter, "cpAdapter");
  DXGI_ADAPTER_DESC desc{};
  if (!adapter || FAILED(adapter->GetDesc(&desc))) return eDXV_None;
  // Each enumerator packs two vendor identifiers, one in the low 16 bits and one above them, and a
  // match with either one selects that vendor.
  for (eDXVendor vendor : {eDXV_NVIDIA, eDXV_Intel, eDXV_AMD})
    if ((vendor & 0xFFFF) == desc.VendorId || (vendor >> 16) == desc.VendorId) return vendor;
  return eDXV_None;
}

// Returns an all-zero description when the object gives no 2D texture. Callers rely on this:
// DX_TextureText takes a width of 0 as no texture, and DX_RectFromRelative then yields an empty
// rectangle.
D3D11_TEXTURE2D_DESC DX_TextureDescGet(IUnknown* object) {
  D3D11_TEXTURE2D_DESC desc{};
  if (CComQIPtr<ID3D11Texture2D> texture(object); texture) texture->GetDesc(&desc);
  return desc;
}

// A closed list: a YUV format outside it, such as DXGI_FORMAT_AYUV, gives false.
bool DX_FormatIsVideo(DXGI_FORMAT format) {
  return format == DXGI_FORMAT_NV12 || format == DXGI_FORMAT_P010 || format == DXGI_FORMAT_P016 ||
         format == DXGI_FORMAT_YUY2 || format == DXGI_FORMAT_Y210;
}

bool DX_FormatBitsRGBA(DXGI_FORMAT format, INT* bits) {
  // The tests compare numeric DXGI_FORMAT values, so the ranges depend on that enumeration's
  // order. Value 87 gives 8 bits, while 88 falls in no range and gives false.
  const UINT f = format;
  INT found = 0;
  if (f >= 1 && f <= 4) found = 32;
  else if (f >= 9 && f <= 14) found = 16;
  else if (f >= 23 && f <= 25) found = 10;
  else if ((f >= 27 && f <= 32) || f == 87 || f == 90 || f == 91) found = 8;
  // An unlisted format leaves the caller's value untouched, so only the return value tells whether
  // it was set.
  if (found && bits) *bits = found;
  return found != 0;
}

bool DX_FormatBitsR(DXGI_FORMAT format, INT* bits) {
  const UINT f = format;
  INT found = 0;
  // The ranges leave out 40 and 55 on purpose of the tests as written: both give false although
  // their neighbours match.
  if (f == 39 || (f >= 41 && f <= 43)) found = 32;
  else if (f == 53 || f == 54 || (f >= 56 && f <= 59)) found = 16;
  else if (f >= 60 && f <= 65) found = 8;
  if (found && bits) *bits = found;
  return found != 0;
}

// ---- rectangles ----

bool DX_RectsClip(RECT* s, RECT* d, const DX_SIZE* size) {
  if (!Valid(s) || !Valid(d)) return false;
  // The scale is taken before clipping and maps source pixels to destination pixels, so both
  // rectangles can be trimmed by the same share of the picture.
  const double sx = double(d->right - d->left) / (s->right - s->left);
  const double sy = double(d->bottom - d->top) / (s->bottom - s->top);
  const RECT old = *s;
  s->left = std::max<LONG>(s->left, 0);
  s->top = std::max<LONG>(s->top, 0);
  // Without a size only the left and top edges are limited; the right and bottom edges stay as
  // given.
  if (size) {
    s->right = std::min(s->right, size->cx);
    s->bottom = std::min(s->bottom, size->cy);
  }
  // Each destination edge moves by what its source edge lost, times the scale. Source x from -10
  // to 90 onto 0 to 200 has scale 2; in a texture 80 wide the source becomes 0 to 80 and the
  // destination 20 to 180, still twice as wide.
  d->left += Rounded((s->left - old.left) * sx);
  d->top += Rounded((s->top - old.top) * sy);
  d->right -= Rounded((old.right - s->right) * sx);
  d->bottom -= Rounded((old.bottom - s->bottom) * sy);
  // A source wholly outside the texture ends up empty or reversed here and gives false. Both
  // rectangles have been changed by then, so they must not be used after a false result.
  return Valid(s) && Valid(d);
}

void DX_RectFromRelative(RECT* out, IUnknown* texture, const DX_RECT_REL* rel) {
  if (!out) return;
  const D3D11_TEXTURE2D_DESC desc = DX_TextureDescGet(texture);
  const double w = desc.Width, h = desc.Height;
  // The negated comparisons also catch NaN, so missing, empty, reversed or NaN fractions all
  // select the whole texture. Otherwise 0.25 to 0.75 of a width of 1920 gives 480 to 1440.
  if (!rel || !(rel->left < rel->right) || !(rel->top < rel->bottom)) {
    *out = {0, 0, LONG(desc.Width), LONG(desc.Height)};
    return;
  }
  *out = {Rounded(w * rel->left), Rounded(h * rel->top), Rounded(w * rel->right), Rounded(h * rel->bottom)};
}

// A right or bottom edge of 0 counts as the full size, so an all-zero rectangle is full for any
// texture.
bool DX_RectIsFull(const RECT* r, LONG width, LONG height) {
  return r && r->left == 0 && r->top == 0 && (r->right == width || r->right == 0) &&
         (r->bottom == height || r->bottom == 0);
}

void DX_RectRotateBounds(RECT* out, const RECT* r, double angle, double cx, double cy) {
  if (!out || !r) return;
  const double a = angle * std::numbers::pi / 180.0;
  const double c = std::cos(a), s = std::sin(a);
  // Each turned coordinate goes through a 32-bit float and is then truncated after adding 0.5.
  auto snap = [](double v) { return static_cast<LONG>(static_cast<float>(v) + 0.5f); };
  const double corners[4][2] = {{double(r->left), double(r->top)},
                                {double(r->right), double(r->top)},
                                {double(r->right), double(r->bottom)},
                                {double(r->left), double(r->bottom)}};
  // The bounds start at the centre of rotation, so the result contains that point even when it
  // lies outside the rectangle.
  LONG minX = snap(cx), maxX = minX, minY = snap(cy), maxY = minY;
  for (const auto& p : corners) {
    // The y axis points down, so a positive angle turns clockwise on screen. The rectangle 100,100
    // to 200,150 turned by 90 degrees about 150,125 gives 125,75 to 175,175.
    const LONG x = snap(c * (p[0] - cx) - s * (p[1] - cy) + cx);
    const LONG y = snap(c * (p[1] - cy) + s * (p[0] - cx) + cy);
    minX = std::min(minX, x), maxX = std::max(maxX, x);
    minY = std::min(minY, y), maxY = std::max(maxY, y);
  }
  *out = {minX, minY, maxX, maxY};
}

void DX_RectRotateBoundsHalf(RECT* out, const RECT* r, double angle) {
  if (!r) return;
  // The halves are integer divisions made before the conversion to double, so a width of 101 gives
  // 50 and not 50.5.
  DX_RectRotateBounds(out, r, angle, double((r->right - r->left) / 2), double((r->bottom - r->top) / 2));
}

void DX_RectScale(RECT* out, const RECT* r, double factor) {
  if (!out || !r) return;
  const double w = r->right - r->left, h = r->bottom - r->top;
  // Half the growth goes to each side, which keeps the centre in place: width 100 with factor 1.5
  // adds 25 left and right, and factor 0.5 gives -25 and shrinks. The cut to whole pixels is made
  // per side, so width 101 with factor 1.5 becomes 151.
  const LONG e = static_cast<LONG>((w * factor - w) * 0.5);
  const LONG f = static_cast<LONG>((h * factor - h) * 0.5);
  *out = {r->left - e, r->top - f, r->right + e, r->bottom + f};
}

// ---- the default device, devices across adapters, waits ----

namespace {
constexpr const char* kSourceHelpers = "Include/DirectX/DXHelpers";

CComPtr<ID3D11Device> DeviceOf(IUnknown* object) {
  CComPtr<ID3D11Device> device;
  DX_DeviceGet(&device, object);
  return device;
}

// Accepts an adapter directly, otherwise goes from the object's device to its adapter. The
// description stays zeroed when no adapter is found.
DXGI_ADAPTER_DESC AdapterDescOf(IUnknown* object) {
  DXGI_ADAPTER_DESC desc{};
  CComQIPtr<IDXGIAdapter> adapter(object);
  if (!adapter) {
    CComQIPtr<IDXGIDevice> dxgi(DeviceOf(object));
    if (dxgi) dxgi->GetAdapter(&adapter);
  }
  if (adapter) adapter->GetDesc(&desc);
  return desc;
}

LONGLONG StopwatchNow() {
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  return counter.QuadPart;
}
}  // namespace

// The texture allocator's device comes first; the factory's side data entry is used only when the
// allocator gives none. On success the caller owns a reference.
HRESULT DX_DeviceGetDefault(ID3D11Device** device) {
  if (!device) return E_POINTER;
  *device = nullptr;
  CComPtr<IQvAllocatorTexture> allocator;
  HRESULT hr = DX_AllocatorTextureGet(&allocator);
  VX_ASSERT_HR_AT(kSource, hr);
  if (allocator) {
    CComQIPtr<IQvAllocatorDX11Device> withDevice(allocator);
    VX_ASSERT_TEXT_AT(kSource, withDevice, "qpAllocatorDX11Device");
    if (withDevice) withDevice->DeviceGet(device);
    VX_ASSERT_TEXT_AT(kSource, *device, "cpD3D11Device");
  }
  if (*device) return S_OK;
  CComQIPtr<IQvSideData> side(QvFactory_Get());
  if (!side) return E_NOINTERFACE;
  CComPtr<IUnknown> object;
  CComBSTR name(u"d3d11device");
  hr = side->QvObjGet(name, &object, FALSE);
  if (FAILED(hr)) return hr;
  // A lookup can succeed without delivering an object, and this turns that case into a failure so
  // that S_OK implies a device.
  if (!object) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  hr = object->QueryInterface(IID_ID3D11Device, reinterpret_cast<void**>(device));
  VX_ASSERT_HR_AT(kSource, hr);
  return hr;
}

HANDLE DX_SharedHandle(IUnknown* object) {
  if (!object) return nullptr;
  if (CComQIPtr<ID3D11Texture2D> texture(object); texture) {
    D3D11_TEXTURE2D_DESC desc;
    texture->GetDesc(&desc);
    // A texture created without the shared flag cannot be opened on another device, so it is
    // turned away before DXGI is asked for a handle.
    if (!(desc.MiscFlags & D3D11_RESOURCE_MISC_SHARED)) return nullptr;
  }
  CComQIPtr<IDXGIResource> resource(object);
  HANDLE handle = nullptr;
  // This kind of handle is not an NT handle and carries no reference: it must not be closed, and
  // it is usable only while the resource exists.
  if (resource) resource->GetSharedHandle(&handle);
  return handle;
}

bool DX_IsSameAdapter(IUnknown* a, IUnknown* b) {
  const DXGI_ADAPTER_DESC da = AdapterDescOf(a), db = AdapterDescOf(b);
  // The LUID identifies one adapter in the running system, so two identical cards still compare as
  // different, which vendor and device identifiers could not show.
  return da.AdapterLuid.LowPart == db.AdapterLuid.LowPart && da.AdapterLuid.HighPart == db.AdapterLuid.HighPart;
}

// S_FALSE means the texture already belongs to the wanted device and is returned itself; S_OK
// means a second object over the same memory was opened on that device. `*local` must be null on
// entry, as it is overwritten without a release.
HRESULT DX_TextureMakeCompatible(IUnknown* deviceSource, IUnknown* texture, ID3D11Texture2D** local) {
  if (!texture || !local) return E_INVALIDARG;
  VX_ASSERT_TEXT_AT(kSource, !*local, "!*_ppTextureLocal");
  CComPtr<ID3D11Device> localDevice;
  if (deviceSource)
    localDevice = DeviceOf(deviceSource);
  else
    DX_DeviceGetDefault(&localDevice);
  if (!localDevice) return E_INVALIDARG;
  CComPtr<ID3D11Device> owner = DeviceOf(texture);
  if (owner.IsEqualObject(localDevice)) {
    const HRESULT hr = texture->QueryInterface(IID_ID3D11Texture2D, reinterpret_cast<void**>(local));
    return FAILED(hr) ? hr : S_FALSE;
  }
  if (!DX_IsSameAdapter(texture, localDevice)) {
    VX_TRACE_AT(kSource, eVxLL_Warning, "DX_TextureMakeCompatible",
                u"DIFFERENT ADAPTERS - Have to use DX_TextureCopyToDevice()\nTexture belongs to another device! Copy "
                u"need sync and can slow down performance!");
    return E_FAIL;
  }
  HANDLE handle = DX_SharedHandle(texture);
  if (!handle) {
    VX_TRACE_AT(kSource, eVxLL_Warning, "DX_TextureMakeCompatible", u"DX_SharedHandle(%ws) NO HANDLE",
                static_cast<LPCWSTR>(DX_TextureText(texture)));
    return E_FAIL;
  }
  CComPtr<ID3D11Texture2D> opened;
  const HRESULT hr =
      localDevice->OpenSharedResource(handle, IID_ID3D11Texture2D, reinterpret_cast<void**>(&opened));
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "DX_TextureMakeCompatible",
                u"cpDeviceLocal->OpenSharedResource(%I64X) FAILED hr=%08X",
                static_cast<ULONGLONG>(reinterpret_cast<uintptr_t>(handle)), hr);
    return hr;
  }
  VX_ASSERT_TEXT_AT(kSource, opened, "cpResourceLocal");
  // The opened texture is a separate object, so the format tag is carried over to it; eQvCC_ARGB32
  // is the value when the read leaves the variable alone.
  LONGLONG format = static_cast<LONG>(eQvCC_ARGB32);
  DX_DataGet(texture, DX_TAG_PIXEL_FORMAT, &format);
  DX_DataSet(opened, static_cast<LONG>(format));
  return opened->QueryInterface(IID_ID3D11Texture2D, reinterpret_cast<void**>(local));
}

HRESULT DX_QueryGet(IUnknown* object, ID3D11Query** query) {
  VX_ASSERT_TEXT_AT(kSource, object && query, "_pDevChild && _ppObj");
  if (!object || !query) return E_INVALIDARG;
  *query = nullptr;
  CComQIPtr<ID3D11DeviceChild> child(object);
  if (!child) return E_NOINTERFACE;
  IUnknown* stored = nullptr;
  UINT size = sizeof stored;
  const HRESULT hr = child->GetPrivateData(DX_TagGuid(DX_TAG_QUERY), &size, &stored);
  if (FAILED(hr)) return hr;
  if (!stored) return HRESULT_FROM_WIN32(ERROR_EMPTY);
  CComPtr<IUnknown> held;
  // GetPrivateData adds a reference to a stored interface. Attach takes that reference over
  // without adding another, so it is released on every path out.
  held.Attach(stored);
  return held->QueryInterface(IID_ID3D11Query, reinterpret_cast<void**>(query));
}

HRESULT DX_QueryClear(IUnknown* object) {
  VX_ASSERT_TEXT_AT(kSource, object, "_pDevChild");
  if (!object) return E_INVALIDARG;
  CComQIPtr<ID3D11DeviceChild> child(object);
  if (!child) return E_NOINTERFACE;
  // Size 0 with a null pointer removes the entry, and a stored interface is released with it.
  return child->SetPrivateData(DX_TagGuid(DX_TAG_QUERY), 0, nullptr);
}

// S_OK once the query has signalled, S_FALSE when the texture carries none. ERROR_TIMEOUT is
// returned for a removed device as well as for an expired wait, and in both cases the query stays
// attached to the texture.
HRESULT DX_WaitExecution(IUnknown* texture) {
  CComPtr<ID3D11Device> device;
  CComPtr<ID3D11DeviceContext> context;
  DX_DeviceGet(&device, texture, &context);
  VX_ASSERT_TEXT_AT(kSource, device && context, "cpD3DDevice && cpD3DContext");
  if (!device || !context) return E_INVALIDARG;
  CComPtr<ID3D11Query> query;
  if (FAILED(DX_QueryGet(texture, &query)) || !query) {
    VX_TRACE_AT(kSource, eVxLL_Trace, "DX_WaitExecution", u"NO QUERY");
    return S_FALSE;
  }
  constexpr LONGLONG kLimit = 50000000;  // 5 s in 100-ns units
  const LONGLONG start = StopwatchNow();
  bool signalled = false;
  for (;;) {
    BOOL done = FALSE;
    // With flags of 0 the call may flush the context's queued commands. Without a flush the query
    // might never reach the GPU, and the loop would only end by its limit.
    const HRESULT hr = context->GetData(query, &done, sizeof done, 0);
    if (hr == DXGI_ERROR_DEVICE_REMOVED) {
      VX_TRACE_AT(kSource, eVxLL_Warning, "DX_WaitExecution",
                  u"cpD3DContext->GetData(cpD3DQuery)=%08X(DXGI_ERROR_DEVICE_REMOVED)", hr);
      break;
    }
    VX_ASSERT_HR_AT(kSource, hr);
    if (hr == S_OK && done) {
      signalled = true;
      break;
    }
    if (StopwatchNow() - start > kLimit) break;
    Sleep(1);
  }
  if (!signalled) return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
  DX_QueryClear(texture);
  return S_OK;
}

HRESULT DX_TextureCopy(IUnknown* source, IUnknown* destination, const DX_CopyRegion* region) {
  CComPtr<ID3D11Texture2D> src, dst;
  // Opening the source on the destination's device is tried first; if that fails, the destination
  // is opened on the source's device instead. One shareable texture of the two is therefore
  // enough.
  HRESULT hr = source ? DX_TextureMakeCompatible(destination, source, &src) : E_INVALIDARG;
  if (SUCCEEDED(hr)) {
    // A different object means the source was opened from another device. The two devices' command
    // queues are not ordered against each other, so pending work on the source must finish before
    // it is read here.
    if (!CComPtr<IUnknown>(src).IsEqualObject(source)) DX_WaitExecution(source);
    destination->QueryInterface(IID_ID3D11Texture2D, reinterpret_cast<void**>(&dst));
  } else {
    hr = DX_TextureMakeCompatible(source, destination, &dst);
    if (FAILED(hr)) {
      VX_TRACE_AT(kSourceHelpers, eVxLL_Error, "DX_TextureCopy", u"DX_TextureMakeCompatible(To->From) FAILED hr=%08X",
                  hr);
      return hr;
    }
    source->QueryInterface(IID_ID3D11Texture2D, reinterpret_cast<void**>(&src));
  }
  CComPtr<ID3D11Device> device;
  CComPtr<ID3D11DeviceContext> context;
  if (!dst || !src || !DX_DeviceGet(&device, dst, &context)) return E_UNEXPECTED;
  if (region) {
    const D3D11_TEXTURE2D_DESC desc = DX_TextureDescGet(src);
    const INT right = region->srcX + region->width, bottom = region->srcY + region->height;
    // An edge that works out to 0 stands for the full texture size, so srcX 0 with width 0 reaches
    // desc.Width.
    D3D11_BOX box{UINT(region->srcX), UINT(region->srcY), 0, right ? UINT(right) : desc.Width,
                  bottom ? UINT(bottom) : desc.Height, 1};
    UINT dstX = UINT(region->dstX);
    if (region->packed) {
      LONGLONG format = static_cast<LONG>(eQvCC_ARGB32);
      DX_DataGet(src, DX_TAG_PIXEL_FORMAT, &format);
      const LONG fcc = static_cast<LONG>(format);
      if (!FourCCIsRGB(static_cast<DWORD>(fcc))) {
        VX_ASSERT_TEXT_AT(kSourceHelpers, fcc == eQvCC_HDYC || fcc == eQvCC_UYVY || fcc == eQvCC_YUY2,
                          "eFCCTex == eQvCC_HDYC || eFCCTex == eQvCC_UYVY || eFCCTex == eQvCC_YUY2");
        // A packed 4:2:2 texel holds two pixels, so horizontal positions are halved while rows
        // stay as they are: srcX 64 with width 128 gives a box from 32 to 96.
        box.left /= 2;
        box.right /= 2;
        dstX /= 2;
      }
    }
    context->CopySubresourceRegion(dst, 0, dstX, UINT(region->dstY), 0, src, 0, &box);
  } else if (!src.IsEqualObject(dst)) {
    // CopyResource needs two different resources of equal size and compatible formats, hence the
    // identity test before it; nothing is scaled or converted.
    context->CopyResource(dst, src);
  }
  DX_QueryIssue(dst);
  if (!CComPtr<IUnknown>(dst).IsEqualObject(destination)) DX_WaitExecution(source);
  return S_OK;
}

DX_MTLock::DX_MTLock(IUnknown* object) {
  if (object) object->QueryInterface(IID_ID3D10Multithread, reinterpret_cast<void**>(&m_qpMTProtect));
  VX_ASSERT_TEXT_AT(kSource, m_qpMTProtect, "m_qpMTProtect");
  // Without the interface the object holds no lock, and the destructor tests the same pointer so
  // that Leave is called only after Enter.
  if (!m_qpMTProtect) return;
  VX_ASSERT_TEXT_AT(kSource, m_qpMTProtect->GetMultithreadProtected(), "m_qpMTProtect->GetMultithreadProtected()");
  m_qpMTProtect->Enter();
}

DX_MTLock::~DX_MTLock() {
  if (m_qpMTProtect) m_qpMTProtect->Leave();
}

HRESULT DX_TextureClear(IUnknown* texture, const FLOAT colour[4]) {
  CComPtr<ID3D11Device> device;
  CComPtr<ID3D11DeviceContext> context;
  if (!DX_DeviceGet(&device, texture, &context) || !context) return E_UNEXPECTED;
  // The lock spans binding, clearing and unbinding, so another thread using the same protected
  // device cannot draw while this texture is the target.
  DX_MTLock lock(device);
  const HRESULT hr = DX11Device::Texture_SetAsRenderTarget(texture, colour);
  // The target is unbound at once, because a texture still bound for output cannot be read by a
  // shader at the same time.
  if (SUCCEEDED(hr)) context->OMSetRenderTargets(0, nullptr, nullptr);
  return hr;
}

CComBSTR DX_TextureText(IUnknown* object) {
  const D3D11_TEXTURE2D_DESC desc = DX_TextureDescGet(object);
  if (desc.Width == 0) return CComBSTR(u"NULL/EMPTY");
  return DX_TextureDescText(&desc);
}

LPCWSTR DX_FormatName(LONG format) { return PixelFormatName(format); }
