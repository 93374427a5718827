// The device, its textures and other children, the adapters and the shared-handle table.
#include <algorithm>
#include <chrono>

#include "Internal.h"

namespace corvane::d3d11 {
namespace {
// Copies the GUID into a std::array because the array has the ordering a map key needs, which GUID
// itself lacks. GUID is exactly 16 bytes without padding, so equal GUIDs give equal keys.
std::array<BYTE, 16> KeyOf(REFGUID guid) {
  std::array<BYTE, 16> key{};
  std::memcpy(key.data(), &guid, 16);
  return key;
}

// Shared handles of the process: handle value -> surface (while the surface lives).
struct SharedTable {
  std::mutex lock;
  std::map<HANDLE, std::weak_ptr<Surface>> surfaces;
  // The counter moves on by 4 per registration and never goes back, so the first handles are
  // 0x40000002 and 0x40000006, and the handle of a dead surface is not handed to a new one.
  uintptr_t next = 0x40000002;
};
SharedTable& Shared() {
  static SharedTable table;
  return table;
}

// The table keeps a weak reference, so registering does not prolong the surface's life. ~Surface
// removes the entry through the handle returned here, which the caller therefore has to store in
// sharedHandle.
HANDLE SharedRegister(const std::shared_ptr<Surface>& surface) {
  SharedTable& table = Shared();
  std::lock_guard hold(table.lock);
  HANDLE handle = reinterpret_cast<HANDLE>(table.next);
  table.next += 4;
  table.surfaces[handle] = surface;
  return handle;
}

std::shared_ptr<Surface> SharedFind(HANDLE handle) {
  SharedTable& table = Shared();
  std::lock_guard hold(table.lock);
  auto found = table.surfaces.find(handle);
  // lock() yields null once the last owner has gone, even if ~Surface has not yet erased the
  // entry. Otherwise the caller receives a share that keeps the surface alive after the table lock
  // is released.
  return found == table.surfaces.end() ? nullptr : found->second.lock();
}

// Entries are appended and never removed, so an index stays valid for the life of the process. The
// lock guards the vector, not the adapters in it.
struct AdapterList {
  std::mutex lock;
  std::vector<CComPtr<Adapter>> adapters;
};
AdapterList& Adapters() {
  // Initialising a function-local static is thread-safe, so concurrent first callers get one list.
  // It is never deleted, so its adapters are still usable while other static objects are being
  // destroyed.
  static AdapterList* list = [] {
    auto* made = new AdapterList;
    DXGI_ADAPTER_DESC desc{};
    const char16_t name[] = u"CPU Direct3D 11";
    // std::end of the array lies past its terminating zero, so the terminator is copied as well.
    std::copy(std::begin(name), std::end(name), desc.Description);
    desc.VendorId = 0x1414;
    desc.AdapterLuid = {1, 0};
    made->adapters.push_back(Adapter::Make(desc, D3D_FEATURE_LEVEL_11_1));
    return made;
  }();
  return *list;
}

// Counts the levels down to 1x1, halving with rounding down and holding a side at 1 once it gets
// there. For 5x3 the sizes are 5x3, 2x1 and 1x1, so the result is 3.
UINT MipCount(UINT width, UINT height) {
  UINT levels = 1;
  while (width > 1 || height > 1) {
    width = std::max(1u, width / 2);
    height = std::max(1u, height / 2);
    ++levels;
  }
  return levels;
}

HRESULT ValidateTexture(const D3D11_TEXTURE2D_DESC& desc, const FormatLayout& layout) {
  if (desc.Width == 0 || desc.Height == 0 || desc.Width > 16384 || desc.Height > 16384) return E_INVALIDARG;
  // A blockBytes of 0 is how LayoutOf reports a format it does not know. Arrays and multisampled
  // textures are refused here too, so the rest of the code can assume one slice and one sample.
  if (layout.blockBytes == 0 || desc.ArraySize != 1 || desc.SampleDesc.Count != 1) return E_INVALIDARG;
  // Formats that share chroma between two neighbouring pixels need an even width, and the planar
  // ones, whose chroma rows are halved as well, also need an even height.
  if ((layout.planar || layout.blockWidth == 2) && (desc.Width % 2 || (layout.planar && desc.Height % 2)))
    return E_INVALIDARG;
  // A MipLevels of 0 passes this test. It asks for the full chain, and CreateTexture2D replaces it
  // with the real count.
  if (desc.MipLevels > MipCount(desc.Width, desc.Height)) return E_INVALIDARG;
  if (desc.Usage == D3D11_USAGE_STAGING && desc.BindFlags != 0) return E_INVALIDARG;
  if (desc.Usage == D3D11_USAGE_DEFAULT && desc.CPUAccessFlags != 0) return E_INVALIDARG;
  if (desc.Usage == D3D11_USAGE_DYNAMIC && desc.CPUAccessFlags != D3D11_CPU_ACCESS_WRITE) return E_INVALIDARG;
  // Both bind flags must be present, hence the comparison with the whole mask: one of the two
  // alone would make a plain bit test succeed.
  if ((desc.MiscFlags & D3D11_RESOURCE_MISC_GENERATE_MIPS) &&
      (desc.BindFlags & (D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE)) !=
          (D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE))
    return E_INVALIDARG;
  return S_OK;
}

// Copies rows of initial data into a level.
void Fill(Surface::Level& level, const D3D11_SUBRESOURCE_DATA& data) {
  if (!data.pSysMem) return;
  // A source pitch of 0 means rows packed as in the level. Copying the smaller of the two pitches
  // keeps a wide source row from spilling into the level's next row, and a narrow one leaves the
  // end of the level's row as it was.
  const UINT pitch = data.SysMemPitch ? data.SysMemPitch : level.rowPitch;
  const UINT bytes = std::min(pitch, level.rowPitch);
  // For planar formats level.rows includes the chroma rows, so the source must hold them straight
  // after the luma rows, at the same pitch.
  for (UINT row = 0; row < level.rows; ++row)
    std::memcpy(level.bytes.data() + size_t(row) * level.rowPitch,
                static_cast<const BYTE*>(data.pSysMem) + size_t(row) * pitch, bytes);
}
}  // namespace

// ---- private data ----

HRESULT PrivateData::Get(REFGUID guid, UINT* size, void* data) const {
  // size is both input and output: the capacity of data on entry, the size of the entry on return.
  // With 20 bytes stored and a capacity of 8, the call fails, sets size to 20 and copies nothing.
  // A null data is a size query and succeeds.
  if (!size) return E_INVALIDARG;
  std::lock_guard hold(m_lock);
  auto found = m_entries.find(KeyOf(guid));
  if (found == m_entries.end()) {
    *size = 0;
    return DXGI_ERROR_NOT_FOUND;
  }
  if (auto* object = std::get_if<CComPtr<IUnknown>>(&found->second)) {
    const UINT needed = sizeof(IUnknown*);
    if (!data) return *size = needed, S_OK;
    if (*size < needed) return *size = needed, static_cast<HRESULT>(0x887A0003);
    IUnknown* held = *object;
    // The caller gets a reference of its own and must release it. It is added while m_lock is
    // held, so a concurrent Set or SetInterface cannot drop the stored reference first.
    held->AddRef();
    std::memcpy(data, &held, sizeof held);
    *size = needed;
    return S_OK;
  }
  const auto& bytes = std::get<std::vector<BYTE>>(found->second);
  const UINT needed = static_cast<UINT>(bytes.size());
  if (!data) return *size = needed, S_OK;
  if (*size < needed) return *size = needed, static_cast<HRESULT>(0x887A0003);
  std::memcpy(data, bytes.data(), needed);
  *size = needed;
  return S_OK;
}

HRESULT PrivateData::Set(REFGUID guid, UINT size, const void* data) {
  std::lock_guard hold(m_lock);
  // Null data or a zero size deletes the entry. Deleting one that does not exist succeeds too.
  if (!data || size == 0) {
    m_entries.erase(KeyOf(guid));
    return S_OK;
  }
  const BYTE* bytes = static_cast<const BYTE*>(data);
  // The bytes are copied, so the caller's memory may go after the call. Whatever was stored under
  // the GUID is replaced, including an interface, whose reference is then released.
  m_entries[KeyOf(guid)] = std::vector<BYTE>(bytes, bytes + size);
  return S_OK;
}

HRESULT PrivateData::SetInterface(REFGUID guid, const IUnknown* object) {
  Entry entry;
  // CComPtr takes its reference here, before the lock, so the object's AddRef does not run under
  // m_lock. The const_cast is needed because AddRef is not a const method.
  if (object) entry = CComPtr<IUnknown>(const_cast<IUnknown*>(object));
  std::lock_guard hold(m_lock);
  if (!object)
    m_entries.erase(KeyOf(guid));
  else
    m_entries[KeyOf(guid)] = std::move(entry);
  return S_OK;
}

// ---- formats ----

FormatLayout LayoutOf(DXGI_FORMAT format) {
  // The first value of a layout is the bytes per block, the second the pixels per block and the
  // third whether chroma rows follow the luma rows.
  const UINT f = format;
  if (f >= 1 && f <= 4) return {16, 1, false, false};
  if (f >= 5 && f <= 8) return {12, 1, false, false};
  if ((f >= 9 && f <= 18)) return {8, 1, false, false};
  if (f >= 27 && f <= 32) return {4, 1, false, true};
  if (f >= 48 && f <= 52) return {2, 1, false, true};
  if (f >= 60 && f <= 65) return {1, 1, false, true};
  if (f == 87 || f == 88 || (f >= 90 && f <= 93) || f == 100) return {4, 1, false, true};
  if ((f >= 23 && f <= 26) || (f >= 33 && f <= 47)) return {4, 1, false, false};
  if ((f >= 53 && f <= 59) || f == 85 || f == 86 || f == 115) return {2, 1, false, false};
  // For planar formats the block size is that of a luma sample: 1 byte for NV12, 2 for P010 and
  // P016. CreateTexture2D accounts for the chroma by adding rows, not by widening them.
  if (f == DXGI_FORMAT_NV12) return {1, 1, true, true};
  if (f == DXGI_FORMAT_P010 || f == DXGI_FORMAT_P016) return {2, 1, true, false};
  // A packed 4:2:2 block holds two pixels, so a YUY2 row of 6 pixels is 3 blocks of 4 bytes, 12
  // bytes in all.
  if (f == DXGI_FORMAT_YUY2) return {4, 2, false, true};
  if (f == DXGI_FORMAT_Y210) return {8, 2, false, false};
  // The empty layout has a blockBytes of 0, which makes ValidateTexture refuse the format.
  return {};
}

Surface::~Surface() {
  // Unshared surfaces have no entry and skip the lock. For shared ones the table's lock is taken
  // here, so the last reference to such a surface must not be dropped by code that already holds
  // it.
  if (!sharedHandle) return;
  SharedTable& table = Shared();
  std::lock_guard hold(table.lock);
  table.surfaces.erase(sharedHandle);
}

// ---- adapters ----

HRESULT Adapter::GetParent(REFIID, void** parent) {
  if (parent) *parent = nullptr;
  return E_NOINTERFACE;
}

HRESULT Adapter::EnumOutputs(UINT, IUnknown** output) {
  if (output) *output = nullptr;
  // DXGI_ERROR_NOT_FOUND is the normal end of a DXGI enumeration, so a caller looping over outputs
  // stops at index 0 and sees an adapter without displays.
  return DXGI_ERROR_NOT_FOUND;
}

HRESULT Adapter::GetDesc(DXGI_ADAPTER_DESC* desc) {
  if (!desc) return E_INVALIDARG;
  *desc = m_desc;
  return S_OK;
}

HRESULT Adapter::QueryMore(REFIID riid, void** ppv) {
  // IDXGIObject is a base of IDXGIAdapter, and the cast settles which interface pointer stands for
  // it.
  if (IsEqualIID(riid, IID_IDXGIObject)) return Answer(static_cast<IDXGIAdapter*>(this), ppv);
  return E_NOINTERFACE;
}

// ---- device ----

HRESULT Device::QueryMore(REFIID riid, void** ppv) {
  if (IsEqualIID(riid, IID_IDXGIObject)) return Answer(static_cast<IDXGIDevice*>(this), ppv);
  return E_NOINTERFACE;
}

// Follows the order shared by the Create methods: clear the output, fail if the device is removed,
// check the description, then return S_FALSE if there is no output pointer. A caller can thus test
// a description without creating anything, and never finds a stale pointer after a failure.
HRESULT Device::CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                             ID3D11Buffer** buffer) {
  if (buffer) *buffer = nullptr;
  if (m_removed) return DXGI_ERROR_DEVICE_REMOVED;
  if (!desc || desc->ByteWidth == 0) return E_INVALIDARG;
  // Constant buffers consist of 16-byte registers, so a width of 20 is refused while 32 is
  // accepted.
  if ((desc->BindFlags & D3D11_BIND_CONSTANT_BUFFER) && (desc->ByteWidth % 16 || desc->ByteWidth > 65536))
    return E_INVALIDARG;
  // An immutable buffer cannot be written after creation, so its contents must be given now.
  if (desc->Usage == D3D11_USAGE_IMMUTABLE && !(initial && initial->pSysMem)) return E_INVALIDARG;
  if (!buffer) return S_FALSE;
  auto made = Buffer::Make(this, *desc);
  // Reads ByteWidth bytes from the caller's memory; the pitches in the initial data play no part
  // for a buffer.
  if (initial && initial->pSysMem) std::memcpy(made->Bytes().data(), initial->pSysMem, desc->ByteWidth);
  *buffer = made.Detach();
  return S_OK;
}

HRESULT Device::CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                                ID3D11Texture2D** texture) {
  if (texture) *texture = nullptr;
  if (m_removed) return DXGI_ERROR_DEVICE_REMOVED;
  if (!desc) return E_INVALIDARG;
  // The scripted result comes before validation, so a scripted failure is returned even for a
  // description that would be refused anyway.
  if (const HRESULT hr = TextureScriptedResult(*desc); FAILED(hr)) return hr;
  auto surface = std::make_shared<Surface>();
  surface->desc = *desc;
  surface->layout = LayoutOf(desc->Format);
  if (const HRESULT hr = ValidateTexture(*desc, surface->layout); FAILED(hr)) return hr;
  if (!texture) return S_FALSE;
  // The resolved count is stored in the surface's own description, where the view methods later
  // check their mip ranges against it. An 8x4 texture asking for 0 levels gets 4.
  if (surface->desc.MipLevels == 0) surface->desc.MipLevels = MipCount(desc->Width, desc->Height);
  surface->adapterLuid = AdapterLuid();
  UINT width = desc->Width, height = desc->Height;
  for (UINT level = 0; level < surface->desc.MipLevels; ++level) {
    const FormatLayout& layout = surface->layout;
    // The width is rounded up to whole blocks, since smaller mips can have an odd width: 3 pixels
    // of YUY2 take 2 blocks, 8 bytes.
    const UINT rowPitch = (width + layout.blockWidth - 1) / layout.blockWidth * layout.blockBytes;
    // Planar levels carry half as many chroma rows, rounded up, below the luma: a height of 4
    // gives 6 rows, a height of 1 gives 2.
    const UINT rows = layout.planar ? height + (height + 1) / 2 : height;
    surface->levels.push_back({width, height, rowPitch, rows, SurfaceBytes(size_t(rowPitch) * rows)});
    // The initial data is an array with one element per mip level. With MipLevels 0 it must cover
    // the whole computed chain.
    if (initial) Fill(surface->levels.back(), initial[level]);
    width = std::max(1u, width / 2);
    height = std::max(1u, height / 2);
  }
  // Registration comes after the levels are filled, so whoever finds the handle sees complete
  // pixels, and before the surface is moved into the texture, which leaves the local pointer
  // empty.
  if (desc->MiscFlags & (D3D11_RESOURCE_MISC_SHARED | D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX))
    surface->sharedHandle = SharedRegister(surface);
  *texture = Texture::Make(this, std::move(surface)).Detach();
  ++m_texturesCreated;
  return S_OK;
}

HRESULT Device::CreateShaderResourceView(ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                         ID3D11ShaderResourceView** view) {
  if (view) *view = nullptr;
  if (m_removed) return DXGI_ERROR_DEVICE_REMOVED;
  Texture* texture = TextureFrom(resource);
  // TextureFrom gives null for a null resource or one that is not a 2D texture. A texture shared
  // from another device has to be opened on this one first, because the view needs a Texture that
  // belongs to this device.
  if (!texture || texture->DeviceOf() != this) return E_INVALIDARG;
  const D3D11_TEXTURE2D_DESC& tdesc = texture->SurfaceOf().desc;
  if (!(tdesc.BindFlags & D3D11_BIND_SHADER_RESOURCE)) return E_INVALIDARG;
  // Without a description the view covers the whole mip chain in the texture's own format. A given
  // description replaces these defaults entirely, field by field.
  D3D11_SHADER_RESOURCE_VIEW_DESC made{};
  made.Format = tdesc.Format;
  made.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
  made.Texture2D = {0, tdesc.MipLevels};
  if (desc) made = *desc;
  if (made.ViewDimension != D3D11_SRV_DIMENSION_TEXTURE2D) return E_INVALIDARG;
  if (made.Texture2D.MipLevels == UINT(-1)) made.Texture2D.MipLevels = tdesc.MipLevels - made.Texture2D.MostDetailedMip;
  if (made.Texture2D.MostDetailedMip + made.Texture2D.MipLevels > tdesc.MipLevels || made.Texture2D.MipLevels == 0)
    return E_INVALIDARG;
  if (!view) return S_FALSE;
  *view = ShaderResourceView::Make(this, texture, made).Detach();
  return S_OK;
}

HRESULT Device::CreateRenderTargetView(ID3D11Resource* resource, const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                       ID3D11RenderTargetView** view) {
  if (view) *view = nullptr;
  if (m_removed) return DXGI_ERROR_DEVICE_REMOVED;
  Texture* texture = TextureFrom(resource);
  if (!texture || texture->DeviceOf() != this) return E_INVALIDARG;
  const D3D11_TEXTURE2D_DESC& tdesc = texture->SurfaceOf().desc;
  if (!(tdesc.BindFlags & D3D11_BIND_RENDER_TARGET)) return E_INVALIDARG;
  D3D11_RENDER_TARGET_VIEW_DESC made{};
  made.Format = tdesc.Format;
  made.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
  if (desc) made = *desc;
  // A target view addresses a single mip level, counted from 0: with 3 levels the slices 0 to 2
  // are accepted.
  if (made.ViewDimension != D3D11_RTV_DIMENSION_TEXTURE2D || made.Texture2D.MipSlice >= tdesc.MipLevels)
    return E_INVALIDARG;
  if (!view) return S_FALSE;
  *view = RenderTargetView::Make(this, texture, made).Detach();
  return S_OK;
}

HRESULT Device::CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** state) {
  if (state) *state = nullptr;
  if (m_removed) return DXGI_ERROR_DEVICE_REMOVED;
  if (!desc) return E_INVALIDARG;
  if (!state) return S_FALSE;
  *state = BlendState::Make(this, *desc).Detach();
  return S_OK;
}

HRESULT Device::CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** state) {
  if (state) *state = nullptr;
  if (m_removed) return DXGI_ERROR_DEVICE_REMOVED;
  if (!desc || desc->MaxAnisotropy > 16) return E_INVALIDARG;
  if (!state) return S_FALSE;
  *state = SamplerState::Make(this, *desc).Detach();
  return S_OK;
}

HRESULT Device::CreateQuery(const D3D11_QUERY_DESC* desc, ID3D11Query** query) {
  if (query) *query = nullptr;
  if (m_removed) return DXGI_ERROR_DEVICE_REMOVED;
  // Event queries are the one kind supported; the others are refused at creation.
  if (!desc || desc->Query != D3D11_QUERY_EVENT) return E_INVALIDARG;
  if (!query) return S_FALSE;
  *query = Query::Make(this, *desc).Detach();
  return S_OK;
}

HRESULT Device::OpenSharedResource(HANDLE handle, REFIID riid, void** resource) {
  if (!resource) return E_INVALIDARG;
  *resource = nullptr;
  if (m_removed) return DXGI_ERROR_DEVICE_REMOVED;
  auto surface = SharedFind(handle);
  if (!surface) return E_INVALIDARG;
  // Both halves of the LUID are compared, so a handle opens only on a device whose adapter matches
  // the one the surface was created on.
  const LUID& mine = AdapterLuid();
  if (surface->adapterLuid.LowPart != mine.LowPart || surface->adapterLuid.HighPart != mine.HighPart)
    return E_INVALIDARG;
  // The new Texture wraps the same Surface, so both devices see the same pixels and the same keyed
  // mutex. The opening is not added to m_texturesCreated.
  auto opened = Texture::Make(this, std::move(surface));
  // QueryInterface gives the caller its own reference and the local one is dropped on return. If
  // riid is not supported, the new texture goes away with it.
  return opened->QueryInterface(riid, resource);
}

HRESULT Device::GetParent(REFIID riid, void** parent) { return m_adapter->QueryInterface(riid, parent); }

HRESULT Device::GetAdapter(IDXGIAdapter** adapter) {
  if (!adapter) return E_INVALIDARG;
  *adapter = m_adapter;
  m_adapter->AddRef();
  return S_OK;
}

HRESULT Device::SetGPUThreadPriority(INT priority) {
  if (priority < -7 || priority > 7) return E_INVALIDARG;
  m_priority = priority;
  return S_OK;
}

HRESULT Device::GetGPUThreadPriority(INT* priority) {
  if (!priority) return E_POINTER;
  *priority = m_priority;
  return S_OK;
}

// The lock is taken only while protection is on, as the real device does.
void Device::Enter() {
  // Every Enter must be matched by a Leave, with m_protected the same at both, because each tests
  // the flag for itself.
  if (m_protected) m_mtLock.lock();
}

void Device::Leave() {
  if (m_protected) m_mtLock.unlock();
}

Device* DeviceFrom(ID3D11Device* device) { return static_cast<Device*>(device); }

// The resource is asked for its dimension before the downcast, since a static_cast does not check
// anything. The cast goes through ID3D11Texture2D, the path by which Texture derives from
// ID3D11Resource.
Texture* TextureFrom(ID3D11Resource* resource) {
  if (!resource) return nullptr;
  D3D11_RESOURCE_DIMENSION dim{};
  resource->GetType(&dim);
  return dim == D3D11_RESOURCE_DIMENSION_TEXTURE2D ? static_cast<Texture*>(static_cast<ID3D11Texture2D*>(resource))
                                                   : nullptr;
}

Buffer* BufferFrom(ID3D11Resource* resource) {
  if (!resource) return nullptr;
  D3D11_RESOURCE_DIMENSION dim{};
  resource->GetType(&dim);
  return dim == D3D11_RESOURCE_DIMENSION_BUFFER ? static_cast<Buffer*>(static_cast<ID3D11Buffer*>(resource)) : nullptr;
}

// ---- textures ----

Texture::Texture(Device* device, std::shared_ptr<Surface> surface) : m_device(device), m_surface(std::move(surface)) {}

void Texture::GetDevice(ID3D11Device** device) {
  *device = m_device.get();
  m_device.get()->AddRef();
}

HRESULT Texture::GetDevice(REFIID riid, void** device) { return m_device.get()->QueryInterface(riid, device); }

HRESULT Texture::GetSharedHandle(HANDLE* handle) {
  // The handle is written even when the call fails, so an unshared texture gives a null handle
  // together with E_INVALIDARG.
  if (!handle) return E_INVALIDARG;
  *handle = m_surface->sharedHandle;
  return m_surface->sharedHandle ? S_OK : E_INVALIDARG;
}

HRESULT Texture::GetUsage(UINT* usage) {
  if (!usage) return E_INVALIDARG;
  *usage = 0;
  return S_OK;
}

HRESULT Texture::SetEvictionPriority(UINT priority) {
  m_eviction = priority;
  return S_OK;
}

HRESULT Texture::GetEvictionPriority(UINT* priority) {
  if (!priority) return E_INVALIDARG;
  *priority = m_eviction;
  return S_OK;
}

// An opening that goes while it holds the keyed mutex lets it go under the key it took.
Texture::~Texture() {
  // m_surface is destroyed after this body, so the reference stays valid up to the final
  // notify_all even when this is the last opening.
  SurfaceKeyedMutex& keyed = m_surface->keyed;
  {
    std::lock_guard hold(keyed.lock);
    if (keyed.holder != this) return;
    keyed.holder = nullptr;
  }
  keyed.released.notify_all();
}

HRESULT Texture::QueryRefuse(REFIID riid) {
  // A texture exposes the keyed mutex interface only if it was created with the keyed mutex flag.
  // S_OK here means that the request is not refused, not that it has been answered.
  const bool keyed = m_surface->desc.MiscFlags & D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX;
  return !keyed && IsEqualIID(riid, IID_IDXGIKeyedMutex) ? E_NOINTERFACE : S_OK;
}

HRESULT Texture::AcquireSync(UINT64 key, DWORD milliseconds) {
  SurfaceKeyedMutex& keyed = m_surface->keyed;
  std::unique_lock hold(keyed.lock);
  // The holder is a Texture object, not a thread. A second acquire through the same opening fails
  // at once instead of waiting for itself, while another opening of the surface waits.
  if (keyed.holder == this) return DXGI_ERROR_INVALID_CALL;
  // The mutex must be unheld and its last key must match. After ReleaseSync(1), a waiter for key 0
  // keeps waiting and one for key 1 goes on.
  const auto free = [&] { return !keyed.holder && keyed.key == key; };
  // INFINITE has its own branch because it is a marker and not a duration. A timeout of 0 tests
  // the condition once and does not block.
  if (milliseconds == INFINITE)
    keyed.released.wait(hold, free);
  else if (!keyed.released.wait_for(hold, std::chrono::milliseconds(milliseconds), free))
    return static_cast<HRESULT>(WAIT_TIMEOUT);
  // Still under the lock that wait reacquired, so two waiters woken together cannot both become
  // the holder. Note that the WAIT_TIMEOUT result above passes SUCCEEDED, so callers must compare
  // with S_OK.
  keyed.holder = this;
  return S_OK;
}

HRESULT Texture::ReleaseSync(UINT64 key) {
  SurfaceKeyedMutex& keyed = m_surface->keyed;
  {
    std::lock_guard hold(keyed.lock);
    if (keyed.holder != this) return DXGI_ERROR_INVALID_CALL;
    keyed.holder = nullptr;
    keyed.key = key;
  }
  // All waiters are woken because they may want different keys: waking just one could pick a
  // waiter whose key does not match and leave the right one asleep.
  keyed.released.notify_all();
  return S_OK;
}

HRESULT Texture::QueryMore(REFIID riid, void** ppv) {
  if (IsEqualIID(riid, IID_ID3D11Resource) || IsEqualIID(riid, IID_ID3D11DeviceChild))
    return Answer(static_cast<ID3D11Texture2D*>(this), ppv);
  if (IsEqualIID(riid, IID_IDXGIDeviceSubObject) || IsEqualIID(riid, IID_IDXGIObject))
    return Answer(static_cast<IDXGIResource*>(this), ppv);
  return E_NOINTERFACE;
}

}  // namespace corvane::d3d11

using namespace corvane::d3d11;

HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* pAdapter, D3D_DRIVER_TYPE DriverType, HMODULE, UINT Flags,
                                 const D3D_FEATURE_LEVEL* pFeatureLevels, UINT FeatureLevels, UINT,
                                 ID3D11Device** ppDevice, D3D_FEATURE_LEVEL* pFeatureLevel,
                                 ID3D11DeviceContext** ppImmediateContext) {
  if (ppDevice) *ppDevice = nullptr;
  if (ppImmediateContext) *ppImmediateContext = nullptr;
  // As in Direct3D, an explicit adapter goes with the driver type UNKNOWN. Without an adapter the
  // driver type is not examined, and the first adapter in the list is used.
  if (pAdapter && DriverType != D3D_DRIVER_TYPE_UNKNOWN) return E_INVALIDARG;
  CComPtr<Adapter> adapter;
  if (pAdapter) {
    // The cast is unchecked, so the adapter must be one of this library's own, as
    // D3D11Cpu_AdapterGet returns.
    adapter = static_cast<Adapter*>(pAdapter);
  } else {
    std::lock_guard hold(Adapters().lock);
    adapter = Adapters().adapters.front();
  }
  static constexpr D3D_FEATURE_LEVEL defaults[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
                                                   D3D_FEATURE_LEVEL_10_0, D3D_FEATURE_LEVEL_9_3,
                                                   D3D_FEATURE_LEVEL_9_2,  D3D_FEATURE_LEVEL_9_1};
  const D3D_FEATURE_LEVEL* levels = pFeatureLevels ? pFeatureLevels : defaults;
  const UINT count = pFeatureLevels ? FeatureLevels : UINT(std::size(defaults));
  // Takes the first level in the caller's order that the adapter supports, higher levels having
  // larger values. The default list starts at 11_0, so even an 11_1 adapter gives 11_0 unless the
  // caller lists 11_1; an adapter limited to 10_0 skips two entries and gives 10_0.
  const D3D_FEATURE_LEVEL* chosen =
      std::find_if(levels, levels + count, [&](D3D_FEATURE_LEVEL l) { return l <= adapter->Highest(); });
  if (chosen == levels + count) return E_INVALIDARG;
  // The chosen level is reported before the S_FALSE return, so a caller can pass null for both
  // objects just to learn which level it would get.
  if (pFeatureLevel) *pFeatureLevel = *chosen;
  if (!ppDevice && !ppImmediateContext) return S_FALSE;
  auto device = Device::Make(adapter.p, *chosen, Flags);
  // The context is fetched first because Detach leaves the local device pointer empty.
  if (ppImmediateContext) device->GetImmediateContext(ppImmediateContext);
  if (ppDevice) *ppDevice = device.Detach();
  return S_OK;
}

UINT D3D11Cpu_AdapterAdd(UINT vendorId, LPCWSTR description, D3D_FEATURE_LEVEL highestLevel) {
  AdapterList& list = Adapters();
  std::lock_guard hold(list.lock);
  DXGI_ADAPTER_DESC desc{};
  // Stops after 127 characters, so the last element of the zeroed description remains the
  // terminator. A null description gives an empty name.
  for (size_t i = 0; description && description[i] && i < 127; ++i) desc.Description[i] = description[i];
  desc.VendorId = vendorId;
  const UINT index = static_cast<UINT>(list.adapters.size());
  // The built-in adapter has index 0 and LUID 1, so the first one added has index 1 and LUID 2.
  // The LUIDs stay distinct, which OpenSharedResource relies on to tell adapters apart.
  desc.AdapterLuid = {index + 1, 0};
  list.adapters.push_back(Adapter::Make(desc, highestLevel));
  return index;
}

HRESULT D3D11Cpu_AdapterGet(UINT index, IDXGIAdapter** adapter) {
  if (!adapter) return E_POINTER;
  *adapter = nullptr;
  AdapterList& list = Adapters();
  std::lock_guard hold(list.lock);
  // Running past the end gives DXGI_ERROR_NOT_FOUND, so callers can count up from 0 until they
  // meet it.
  if (index >= list.adapters.size()) return DXGI_ERROR_NOT_FOUND;
  *adapter = list.adapters[index];
  (*adapter)->AddRef();
  return S_OK;
}

void D3D11Cpu_DeviceRemove(ID3D11Device* device) {
  if (device) DeviceFrom(device)->Remove();
}

void D3D11Cpu_QueriesNeverFinish(ID3D11Device* device, BOOL neverFinish) {
  if (device) DeviceFrom(device)->QueriesNeverFinish(neverFinish != FALSE);
}

UINT64 D3D11Cpu_TextureWrites(ID3D11Resource* texture) {
  const Texture* ours = texture ? TextureFrom(texture) : nullptr;
  // The count is read from the surface, so all openings of a shared texture report the same
  // number. Null and resources other than 2D textures give 0.
  return ours ? ours->SurfaceOf().Writes() : 0;
}
