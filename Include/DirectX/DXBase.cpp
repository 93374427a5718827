#include "DirectX/DXBase.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "Base/VxLog.h"

namespace {
constexpr const char* kSource = "Include/DirectX/DXBase";

// The device of a device child, with a reference.
bool ChildDevice(ID3D11DeviceChild* child, ID3D11Device** device) {
  child->GetDevice(device);
  VX_ASSERT_TEXT_AT(kSource, *device, "qpDevice");
  return *device != nullptr;
}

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

LONG Rounded(double value) { return static_cast<LONG>(value < 0 ? value - 0.5 : value + 0.5); }

bool Valid(const RECT* r) { return r && r->left < r->right && r->top < r->bottom; }
}  // namespace

bool DX_DeviceGet(ID3D11Device** device, IUnknown* object, ID3D11DeviceContext** context) {
  if (!device) return false;
  *device = nullptr;
  if (context) *context = nullptr;
  if (!object || !FindDevice(object, device)) return false;
  if (context) (*device)->GetImmediateContext(context);
  return true;
}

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
  for (eDXVendor vendor : {eDXV_NVIDIA, eDXV_Intel, eDXV_AMD})
    if ((vendor & 0xFFFF) == desc.VendorId || (vendor >> 16) == desc.VendorId) return vendor;
  return eDXV_None;
}

D3D11_TEXTURE2D_DESC DX_TextureDescGet(IUnknown* object) {
  D3D11_TEXTURE2D_DESC desc{};
  if (CComQIPtr<ID3D11Texture2D> texture(object); texture) texture->GetDesc(&desc);
  return desc;
}

bool DX_FormatIsVideo(DXGI_FORMAT format) {
  return format == DXGI_FORMAT_NV12 || format == DXGI_FORMAT_P010 || format == DXGI_FORMAT_P016 ||
         format == DXGI_FORMAT_YUY2 || format == DXGI_FORMAT_Y210;
}

bool DX_FormatBitsRGBA(DXGI_FORMAT format, INT* bits) {
  const UINT f = format;
  INT found = 0;
  if (f >= 1 && f <= 4) found = 32;
  else if (f >= 9 && f <= 14) found = 16;
  else if (f >= 23 && f <= 25) found = 10;
  else if ((f >= 27 && f <= 32) || f == 87 || f == 90 || f == 91) found = 8;
  if (found && bits) *bits = found;
  return found != 0;
}

bool DX_FormatBitsR(DXGI_FORMAT format, INT* bits) {
  const UINT f = format;
  INT found = 0;
  if (f == 39 || (f >= 41 && f <= 43)) found = 32;
  else if (f == 53 || f == 54 || (f >= 56 && f <= 59)) found = 16;
  else if (f >= 60 && f <= 65) found = 8;
  if (found && bits) *bits = found;
  return found != 0;
}

// ---- rectangles ----

bool DX_RectsClip(RECT* s, RECT* d, const DX_SIZE* size) {
  if (!Valid(s) || !Valid(d)) return false;
  const double sx = double(d->right - d->left) / (s->right - s->left);
  const double sy = double(d->bottom - d->top) / (s->bottom - s->top);
  const RECT old = *s;
  s->left = std::max<LONG>(s->left, 0);
  s->top = std::max<LONG>(s->top, 0);
  if (size) {
    s->right = std::min(s->right, size->cx);
    s->bottom = std::min(s->bottom, size->cy);
  }
  d->left += Rounded((s->left - old.left) * sx);
  d->top += Rounded((s->top - old.top) * sy);
  d->right -= Rounded((old.right - s->right) * sx);
  d->bottom -= Rounded((old.bottom - s->bottom) * sy);
  return Valid(s) && Valid(d);
}

void DX_RectFromRelative(RECT* out, IUnknown* texture, const DX_RECT_REL* rel) {
  if (!out) return;
  const D3D11_TEXTURE2D_DESC desc = DX_TextureDescGet(texture);
  const double w = desc.Width, h = desc.Height;
  if (!rel || !(rel->left < rel->right) || !(rel->top < rel->bottom)) {
    *out = {0, 0, LONG(desc.Width), LONG(desc.Height)};
    return;
  }
  *out = {Rounded(w * rel->left), Rounded(h * rel->top), Rounded(w * rel->right), Rounded(h * rel->bottom)};
}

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
  LONG minX = snap(cx), maxX = minX, minY = snap(cy), maxY = minY;
  for (const auto& p : corners) {
    const LONG x = snap(c * (p[0] - cx) - s * (p[1] - cy) + cx);
    const LONG y = snap(c * (p[1] - cy) + s * (p[0] - cx) + cy);
    minX = std::min(minX, x), maxX = std::max(maxX, x);
    minY = std::min(minY, y), maxY = std::max(maxY, y);
  }
  *out = {minX, minY, maxX, maxY};
}

void DX_RectRotateBoundsHalf(RECT* out, const RECT* r, double angle) {
  if (!r) return;
  DX_RectRotateBounds(out, r, angle, double((r->right - r->left) / 2), double((r->bottom - r->top) / 2));
}

void DX_RectScale(RECT* out, const RECT* r, double factor) {
  if (!out || !r) return;
  const double w = r->right - r->left, h = r->bottom - r->top;
  const LONG e = static_cast<LONG>((w * factor - w) * 0.5);
  const LONG f = static_cast<LONG>((h * factor - h) * 0.5);
  *out = {r->left - e, r->top - f, r->right + e, r->bottom + f};
}
