// Shared-texture paints: each picture copied into a new shared B8G8R8A8 texture with a keyed
// mutex, on a device of the adapter that the command line names ("use-adapter-luid"), and released
// to the reader under key 1.
#include <cstdio>

#include "CefInternal.h"
#include "atlbase.h"
#include "d3d11.h"
#include "d3d11cpu.h"

namespace cefwpe {
namespace {

constexpr UINT kBindShaderResourceAndTarget = 0x28;

// The adapter whose LUID is "high,low"; the first adapter for an empty or unknown text.
CComPtr<IDXGIAdapter> AdapterOf(const std::string& luid) {
  long high = 0;
  unsigned long low = 0;
  const bool named = std::sscanf(luid.c_str(), "%ld,%lu", &high, &low) == 2;
  for (UINT i = 0; named; ++i) {
    CComPtr<IDXGIAdapter> candidate;
    if (FAILED(D3D11Cpu_AdapterGet(i, &candidate))) break;
    DXGI_ADAPTER_DESC desc{};
    candidate->GetDesc(&desc);
    if (desc.AdapterLuid.HighPart == high && desc.AdapterLuid.LowPart == low) return candidate;
  }
  return nullptr;
}

}  // namespace

struct SharedPaint::Impl {
  CComPtr<ID3D11Device> device;
  CComPtr<ID3D11Texture2D> last;
};

SharedPaint::SharedPaint(const std::string& adapterLuid) : m_impl(std::make_unique<Impl>()) {
  CComPtr<IDXGIAdapter> adapter = AdapterOf(adapterLuid);
  const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
  D3D11CreateDevice(adapter, adapter ? D3D_DRIVER_TYPE_UNKNOWN : D3D_DRIVER_TYPE_HARDWARE, nullptr,
                    D3D11_CREATE_DEVICE_BGRA_SUPPORT, &level, 1,
                    D3D11_SDK_VERSION, &m_impl->device, nullptr, nullptr);
}

SharedPaint::~SharedPaint() = default;

bool SharedPaint::Ready() const { return m_impl->device != nullptr; }

void* SharedPaint::Write(const uint8_t* bgra, int width, int height) {
  m_impl->last.Release();
  if (!m_impl->device || !bgra || width <= 0 || height <= 0) return nullptr;
  const D3D11_TEXTURE2D_DESC desc{static_cast<UINT>(width), static_cast<UINT>(height), 1, 1,
                                  DXGI_FORMAT_B8G8R8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                                  kBindShaderResourceAndTarget, 0, D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX};
  const D3D11_SUBRESOURCE_DATA picture{bgra, static_cast<UINT>(width) * 4, 0};
  CComPtr<ID3D11Texture2D> texture;
  if (FAILED(m_impl->device->CreateTexture2D(&desc, &picture, &texture))) return nullptr;
  CComQIPtr<IDXGIKeyedMutex> keyed(texture);
  CComQIPtr<IDXGIResource> resource(texture);
  HANDLE handle = nullptr;
  if (!keyed || !resource || FAILED(resource->GetSharedHandle(&handle))) return nullptr;
  if (keyed->AcquireSync(0, 0) != S_OK || FAILED(keyed->ReleaseSync(1))) return nullptr;
  m_impl->last = texture;
  return handle;
}

void SharedPaint::Drop() { m_impl->last.Release(); }

}  // namespace cefwpe
