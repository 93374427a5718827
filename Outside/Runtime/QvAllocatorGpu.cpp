#include "QvAllocatorGpu.h"

#include <deque>
#include <mutex>

#include "DirectX/DXTexture.h"
#include "com/refcounted.h"
#include "d3d11.h"

namespace {
// Returned textures kept for reuse, oldest first; beyond this many the oldest is let go.
constexpr size_t kCacheLimit = 32;

bool SameDesc(const D3D11_TEXTURE2D_DESC& a, const D3D11_TEXTURE2D_DESC& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

class QvAllocatorGpu final : public CRefCounted<QvAllocatorGpu, IQvAllocatorTexture, IQvAllocatorDX11Device> {
 public:
  explicit QvAllocatorGpu(ID3D11Device* device) : m_device(device) {}

  // A cached texture of the same description and device, or a new one; tagged with the allocator
  // and marked out of the cache.
  STDMETHODIMP TextureAllocate(ID3D11Device* device, const D3D11_TEXTURE2D_DESC* desc,
                               ID3D11Texture2D** texture) override {
    if (!desc || !texture) return E_POINTER;
    *texture = nullptr;
    if (!device) device = m_device;
    if (!device) return E_UNEXPECTED;
    CComPtr<ID3D11Texture2D> made = CacheTake(device, *desc);
    if (!made) {
      const HRESULT hr = device->CreateTexture2D(desc, nullptr, &made);
      if (FAILED(hr)) return hr;
      made->SetPrivateDataInterface(DX_TagGuid(DX_TAG_ALLOCATOR), static_cast<IQvAllocatorTexture*>(this));
    }
    const LONGLONG out = 0;
    made->SetPrivateData(DX_TagGuid(DX_TAG_IN_CACHE), sizeof out, &out);
    *texture = made.Detach();
    return S_OK;
  }

  STDMETHODIMP TextureCachePut(ID3D11Texture2D* texture) override {
    if (!texture) return E_POINTER;
    const LONGLONG in = 1;
    texture->SetPrivateData(DX_TagGuid(DX_TAG_IN_CACHE), sizeof in, &in);
    // The pixel format of the last user does not stay with the texture.
    texture->SetPrivateData(DX_TagGuid(DX_TAG_PIXEL_FORMAT), 0, nullptr);
    // Nor does a cut kept of its picture: the next user's picture is another.
    texture->SetPrivateDataInterface(DX_TagGuid(DX_TAG_CUT), nullptr);
    std::lock_guard hold(m_lock);
    m_cache.emplace_back(texture);
    if (m_cache.size() > kCacheLimit) m_cache.pop_front();
    return S_OK;
  }

  STDMETHODIMP DeviceGet(ID3D11Device** device) override {
    if (!device) return E_POINTER;
    *device = m_device;
    if (m_device) m_device->AddRef();
    return m_device ? S_OK : E_UNEXPECTED;
  }

 private:
  CComPtr<ID3D11Texture2D> CacheTake(ID3D11Device* device, const D3D11_TEXTURE2D_DESC& desc) {
    std::lock_guard hold(m_lock);
    for (auto it = m_cache.begin(); it != m_cache.end(); ++it) {
      D3D11_TEXTURE2D_DESC cached;
      (*it)->GetDesc(&cached);
      CComPtr<ID3D11Device> owner;
      (*it)->GetDevice(&owner);
      if (owner == device && SameDesc(cached, desc)) {
        CComPtr<ID3D11Texture2D> taken = *it;
        m_cache.erase(it);
        return taken;
      }
    }
    return nullptr;
  }

  CComPtr<ID3D11Device> m_device;
  std::mutex m_lock;
  std::deque<CComPtr<ID3D11Texture2D>> m_cache;
};
}  // namespace

void QvGpuAllocatorPublish(IQvSideData* side) {
  if (!side) return;
  CComPtr<ID3D11Device> device;
  if (FAILED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, nullptr,
                               0, D3D11_SDK_VERSION, &device, nullptr, nullptr)))
    return;
  if (CComQIPtr<ID3D10Multithread> mt(device); mt) mt->SetMultithreadProtected(TRUE);
  auto allocator = QvAllocatorGpu::Make(device.p);
  CComBSTR allocatorName(u"allocator.gpu"), deviceName(u"d3d11device");
  side->QvObjSet(allocatorName, static_cast<IQvAllocatorTexture*>(allocator.p));
  side->QvObjSet(deviceName, device);
}
