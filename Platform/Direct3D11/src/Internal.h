// Objects of the CPU Direct3D 11, shared by its source files.
#pragma once
#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <variant>
#include <vector>

#include "com/refcounted.h"
#include "d3d11.h"
#include "d3d11cpu.h"
#include "win/bands.h"

namespace corvane::d3d11 {

// Private data by identifier: byte blocks or interfaces (held with a reference).
class PrivateData {
 public:
  HRESULT Get(REFGUID guid, UINT* size, void* data) const;
  HRESULT Set(REFGUID guid, UINT size, const void* data);
  HRESULT SetInterface(REFGUID guid, const IUnknown* object);

 private:
  using Entry = std::variant<std::vector<BYTE>, CComPtr<IUnknown>>;
  mutable std::mutex m_lock;
  std::map<std::array<BYTE, 16>, Entry> m_entries;
};

// How a format lays out its pixels: bytes of one block of `blockWidth` pixels, and for the planar
// video formats a second plane of half height holding interleaved chroma.
struct FormatLayout {
  UINT blockBytes = 0;
  UINT blockWidth = 1;
  bool planar = false;
  bool eightBitChannels = false;  // every byte is one channel: mips average bytewise
};
FormatLayout LayoutOf(DXGI_FORMAT format);

class Adapter;
class Device;

// The device as its own children hold it: it keeps the device object, not the device in use. The
// immediate context keeps what is bound to it, so children holding the device in use would keep
// a device with bound state alive for ever; when its users are gone the device unbinds everything
// and goes once its last child has gone too.
class DeviceHold {
 public:
  explicit DeviceHold(Device* device);
  ~DeviceHold();
  DeviceHold(const DeviceHold&) = delete;
  DeviceHold& operator=(const DeviceHold&) = delete;
  Device* get() const { return m_device; }

 private:
  Device* m_device;
};

// Zeroed memory for surfaces: large blocks of textures that went are kept a while and handed out
// again for textures of the same size (zeroed by the band threads), sparing the system's fresh
// pages and their faults frame after frame; others come zeroed from the system. Null when there
// is no memory.
void* SurfaceMemoryTake(size_t bytes);
void SurfaceMemoryGive(void* block, size_t bytes);

// A vector of it made at a size holds zeros without filling them in.
template <class T>
struct ZeroedAllocator {
  using value_type = T;
  ZeroedAllocator() = default;
  template <class U>
  ZeroedAllocator(const ZeroedAllocator<U>&) {}
  T* allocate(size_t n) {
    if (void* p = SurfaceMemoryTake(n * sizeof(T))) return static_cast<T*>(p);
    throw std::bad_alloc();
  }
  void deallocate(T* p, size_t n) { SurfaceMemoryGive(p, n * sizeof(T)); }
  template <class U>
  void construct(U*) {}  // value-initialised: already zero
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <class U>
  bool operator==(const ZeroedAllocator<U>&) const { return true; }
};
using SurfaceBytes = std::vector<BYTE, ZeroedAllocator<BYTE>>;

// The memory of a texture: one block of rows per mip level. Textures opened from a shared handle
// on another device hold the same surface.
// The keyed mutex of a shared surface: who holds it (an opening of the surface) or the key it
// was released with.
struct SurfaceKeyedMutex {
  std::mutex lock;
  std::condition_variable released;
  const void* holder = nullptr;
  UINT64 key = 0;
};

struct Surface {
  D3D11_TEXTURE2D_DESC desc{};
  FormatLayout layout;
  LUID adapterLuid{};
  HANDLE sharedHandle = nullptr;
  SurfaceKeyedMutex keyed;
  struct Level {
    UINT width, height, rowPitch, rows;
    SurfaceBytes bytes;
  };
  std::vector<Level> levels;
  ~Surface();

  // Every write of the memory counts (mip generation does not: it derives levels from level 0).
  // GenerateMips notes the count and the levels it made, so that mips made again from an unchanged
  // surface are not computed again; callers keep what they made from a texture while it stands.
  void Written() { m_writes.fetch_add(1, std::memory_order_relaxed); }
  uint64_t Writes() const { return m_writes.load(std::memory_order_relaxed); }
  bool MipsCurrent(UINT first, UINT last) const {
    return m_mipsAt == m_writes.load(std::memory_order_relaxed) && first >= m_mipsFirst && last <= m_mipsLast;
  }
  void MipsMade(UINT first, UINT last) {
    m_mipsAt = m_writes.load(std::memory_order_relaxed), m_mipsFirst = first, m_mipsLast = last;
  }

 private:
  std::atomic<uint64_t> m_writes{1};
  uint64_t m_mipsAt = 0;
  UINT m_mipsFirst = 0, m_mipsLast = 0;
};

// Counts a write into the surface as it starts and as it ends: whoever read the count while the
// write was under way sees it changed afterwards.
class SurfaceWriting {
 public:
  explicit SurfaceWriting(Surface& surface) : m_surface(surface) { m_surface.Written(); }
  ~SurfaceWriting() { m_surface.Written(); }
  SurfaceWriting(const SurfaceWriting&) = delete;
  SurfaceWriting& operator=(const SurfaceWriting&) = delete;

 private:
  Surface& m_surface;
};

// The parent of every device child: its device (held) and its private data.
template <class Self, class Face, class... Parents>
class Child : public CRefCounted<Self, Face> {
 public:
  void STDMETHODCALLTYPE GetDevice(ID3D11Device** device) override;
  STDMETHODIMP GetPrivateData(REFGUID guid, UINT* size, void* data) override { return m_data.Get(guid, size, data); }
  STDMETHODIMP SetPrivateData(REFGUID guid, UINT size, const void* data) override { return m_data.Set(guid, size, data); }
  STDMETHODIMP SetPrivateDataInterface(REFGUID guid, const IUnknown* object) override {
    return m_data.SetInterface(guid, object);
  }
  Device* DeviceOf() const { return m_device.get(); }

 protected:
  explicit Child(Device* device);
  HRESULT QueryMore(REFIID riid, void** ppv) override {
    if ((... || IsEqualIID(riid, __uuidof(Parents)))) return this->Answer(static_cast<Face*>(this), ppv);
    return E_NOINTERFACE;
  }

 private:
  DeviceHold m_device;
  PrivateData m_data;
};

// A texture answers its DXGI face too; Direct3D and DXGI private data are one set.
class Texture final : public CRefCounted<Texture, ID3D11Texture2D, IDXGIResource, IDXGIKeyedMutex> {
 public:
  Texture(Device* device, std::shared_ptr<Surface> surface);
  ~Texture() override;
  void STDMETHODCALLTYPE GetDevice(ID3D11Device** device) override;
  STDMETHODIMP GetPrivateData(REFGUID guid, UINT* size, void* data) override { return m_data.Get(guid, size, data); }
  STDMETHODIMP SetPrivateData(REFGUID guid, UINT size, const void* data) override { return m_data.Set(guid, size, data); }
  STDMETHODIMP SetPrivateDataInterface(REFGUID guid, const IUnknown* object) override {
    return m_data.SetInterface(guid, object);
  }
  void STDMETHODCALLTYPE GetType(D3D11_RESOURCE_DIMENSION* dim) override { *dim = D3D11_RESOURCE_DIMENSION_TEXTURE2D; }
  void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE2D_DESC* desc) override { *desc = m_surface->desc; }

  // IDXGIResource
  STDMETHODIMP GetParent(REFIID riid, void** parent) override { return GetDevice(riid, parent); }
  STDMETHODIMP GetDevice(REFIID riid, void** device) override;
  STDMETHODIMP GetSharedHandle(HANDLE* handle) override;
  STDMETHODIMP GetUsage(UINT* usage) override;
  STDMETHODIMP SetEvictionPriority(UINT priority) override;
  STDMETHODIMP GetEvictionPriority(UINT* priority) override;

  // IDXGIKeyedMutex (answered only by textures made with the keyed-mutex flag)
  STDMETHODIMP AcquireSync(UINT64 key, DWORD milliseconds) override;
  STDMETHODIMP ReleaseSync(UINT64 key) override;

  Surface& SurfaceOf() const { return *m_surface; }
  Device* DeviceOf() const { return m_device.get(); }

 protected:
  HRESULT QueryRefuse(REFIID riid) override;
  HRESULT QueryMore(REFIID riid, void** ppv) override;

 private:
  DeviceHold m_device;
  std::shared_ptr<Surface> m_surface;
  PrivateData m_data;
  std::atomic<UINT> m_eviction{0};
};

class Buffer final : public Child<Buffer, ID3D11Buffer, ID3D11Resource, ID3D11DeviceChild> {
 public:
  Buffer(Device* device, const D3D11_BUFFER_DESC& desc) : Child(device), m_desc(desc), m_bytes(desc.ByteWidth) {}
  void STDMETHODCALLTYPE GetType(D3D11_RESOURCE_DIMENSION* dim) override { *dim = D3D11_RESOURCE_DIMENSION_BUFFER; }
  void STDMETHODCALLTYPE GetDesc(D3D11_BUFFER_DESC* desc) override { *desc = m_desc; }
  std::vector<BYTE>& Bytes() { return m_bytes; }

 private:
  D3D11_BUFFER_DESC m_desc;
  std::vector<BYTE> m_bytes;
};

// A view of a texture in a format: its first level (SRV: the chain from it), and for the views of
// planar textures the plane that the format selects (R8/R16: luma, R8G8/R16G16: chroma).
template <class Self, class Face, class Desc>
class View : public Child<Self, Face, ID3D11View, ID3D11DeviceChild> {
 public:
  View(Device* device, Texture* texture, const Desc& desc) : Child<Self, Face, ID3D11View, ID3D11DeviceChild>(device),
                                                            m_texture(texture), m_desc(desc) {}
  void STDMETHODCALLTYPE GetResource(ID3D11Resource** resource) override { *resource = m_texture; m_texture->AddRef(); }
  void STDMETHODCALLTYPE GetDesc(Desc* desc) override { *desc = m_desc; }
  Texture* TextureOf() const { return m_texture; }
  const Desc& DescOf() const { return m_desc; }

 private:
  CComPtr<Texture> m_texture;
  Desc m_desc;
};
class ShaderResourceView final : public View<ShaderResourceView, ID3D11ShaderResourceView, D3D11_SHADER_RESOURCE_VIEW_DESC> {
  using View::View;
};
class RenderTargetView final : public View<RenderTargetView, ID3D11RenderTargetView, D3D11_RENDER_TARGET_VIEW_DESC> {
  using View::View;
};

template <class Self, class Face, class Desc>
class State : public Child<Self, Face, ID3D11DeviceChild> {
 public:
  State(Device* device, const Desc& desc) : Child<Self, Face, ID3D11DeviceChild>(device), m_desc(desc) {}
  void STDMETHODCALLTYPE GetDesc(Desc* desc) override { *desc = m_desc; }

 private:
  Desc m_desc;
};
class SamplerState final : public State<SamplerState, ID3D11SamplerState, D3D11_SAMPLER_DESC> {
  using State::State;
};
class BlendState final : public State<BlendState, ID3D11BlendState, D3D11_BLEND_DESC> {
  using State::State;
};

class Query final : public Child<Query, ID3D11Query, ID3D11Asynchronous, ID3D11DeviceChild> {
 public:
  Query(Device* device, const D3D11_QUERY_DESC& desc) : Child(device), m_desc(desc) {}
  UINT STDMETHODCALLTYPE GetDataSize() override { return sizeof(BOOL); }
  void STDMETHODCALLTYPE GetDesc(D3D11_QUERY_DESC* desc) override { *desc = m_desc; }
  std::atomic<bool> ended{false};

 private:
  D3D11_QUERY_DESC m_desc;
};

// A rectangle of elements in one plane of a level: its first row, bytes per row, and elements of
// `blockBytes` bytes that each hold `blockWidth` pixels.
struct Plane {
  BYTE* base = nullptr;
  UINT pitch = 0, blockBytes = 0, blockWidth = 1, width = 0, height = 0;
  BYTE* At(UINT x, UINT y) const { return base + size_t(y) * pitch + size_t(x / blockWidth) * blockBytes; }
};
Plane LumaPlane(Surface::Level& level, const FormatLayout& layout);
Plane ChromaPlane(Surface::Level& level, const FormatLayout& layout);
// The plane that a view format selects in a level of its texture, in elements of the view format.
Plane ViewPlane(Texture* texture, UINT mip, DXGI_FORMAT viewFormat);
// One element of the colour in the format; empty for formats that cannot be written here.
std::vector<BYTE> Encode(DXGI_FORMAT format, const FLOAT colour[4]);
// The same into `out`: the element's size, 0 for those formats.
UINT EncodeTo(DXGI_FORMAT format, const FLOAT colour[4], BYTE out[16]);
// The element codecs of a format, for loops that write or read many elements of one format; null
// for formats that cannot be written or read. A decoder fills only what its format holds.
using EncodeFn = UINT (*)(const FLOAT colour[4], BYTE out[16]);
using DecodeFn = void (*)(const BYTE* element, FLOAT out[4]);
EncodeFn EncoderOf(DXGI_FORMAT format);
DecodeFn DecoderOf(DXGI_FORMAT format);
// Formats whose element is four bytes, each a channel read as value / 255 (RGBA or BGRA order).
bool FourUnorm8(DXGI_FORMAT format);
// An element of the format as four floats (missing channels 0, missing alpha 1); false for formats
// that cannot be read here.
bool Decode(DXGI_FORMAT format, const BYTE* element, FLOAT out[4]);

// ---- shaders ----

// The CPU programs that compiled shaders name.
enum class eShaderProgram : UINT {
  VertexRotate = 1,     // the quad's vertex shader: turn and scale about the origin
  PixelFlipConvert = 2, // options: bit 0 mirror, bits 1-2 colour matrix (1: 3x4, 2: 4x4)
  PixelRotate = 3,      // sample at the position turned about the centre
  PixelSwizzleGBAR = 4, // the sample's channels in the order g, b, a, r
  PixelSwizzleGRAB = 5, // the sample's channels in the order g, r, a, b
  PixelFill = 6,        // the colour of constants 0-3
  PixelFillBlend = 7,   // that colour times the alpha of constant 4 over the sample
  PixelBorder = 8,      // options: the sides (1 left, 2 top, 4 right, 8 bottom) of a border
};
inline constexpr UINT kFlipConvertMirror = 1;
inline constexpr UINT kFlipConvertMatrixShift = 1;

// The byte code of a compiled shader.
struct ShaderCode {
  char magic[4] = {'C', 'P', 'U', 'S'};
  UINT stage = 0;  // 0 pixel, 1 vertex
  eShaderProgram program{};
  UINT options = 0;
};
// Reads byte code made by the compiler; false for anything else.
bool ShaderCodeRead(const void* code, SIZE_T size, ShaderCode& out);

template <class Self, class Face>
class Shader : public Child<Self, Face, ID3D11DeviceChild> {
 public:
  Shader(Device* device, const ShaderCode& code) : Child<Self, Face, ID3D11DeviceChild>(device), m_code(code) {}
  const ShaderCode& Code() const { return m_code; }

 private:
  ShaderCode m_code;
};
class VertexShader final : public Shader<VertexShader, ID3D11VertexShader> {
  using Shader::Shader;
};
class PixelShader final : public Shader<PixelShader, ID3D11PixelShader> {
  using Shader::Shader;
};

// Where the vertex shader's inputs lie in a vertex.
class InputLayout final : public Child<InputLayout, ID3D11InputLayout, ID3D11DeviceChild> {
 public:
  InputLayout(Device* device, UINT position, UINT texcoord) : Child(device), m_position(position), m_texcoord(texcoord) {}
  UINT PositionOffset() const { return m_position; }
  UINT TexcoordOffset() const { return m_texcoord; }

 private:
  UINT m_position, m_texcoord;
};

// What a draw reads of the context's state.
struct DrawState {
  ID3D11VertexShader* vs = nullptr;
  ID3D11InputLayout* layout = nullptr;
  ID3D11Buffer* vertices = nullptr;
  UINT stride = 0, offset = 0;
  D3D11_PRIMITIVE_TOPOLOGY topology = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
  ID3D11Buffer* vsConstants = nullptr;
  ID3D11PixelShader* ps = nullptr;
  ID3D11Buffer* psConstants = nullptr;
  ID3D11ShaderResourceView* resources[2] = {};
  ID3D11SamplerState* sampler = nullptr;
  ID3D11RenderTargetView* target = nullptr;
  ID3D11BlendState* blend = nullptr;
  D3D11_VIEWPORT viewport{};
};
// Runs the vertex stage over `count` vertices from `start`, rasterises their triangles into the
// viewport of the render target and writes what the pixel stage gives. A draw that lacks a part
// it needs draws nothing.
void RunDraw(const DrawState& state, UINT count, UINT start);

// Threads (the caller one of them) that share the bands of a large draw, copy or mip generation
// through win::BandsRun: the processor count, at most 8.
inline unsigned BandThreadCount() {
  static const unsigned count = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  return count;
}
// Bands of `rows` rows for a copy, conversion or mip generation of `bytes` bytes: one for small work.
unsigned BandsFor(size_t bytes, UINT rows);
// Runs rows(top, bottom) over the rows [0, count) in `bands` bands.
void InBands(UINT count, unsigned bands, const std::function<void(UINT, UINT)>& rows);
// One row of the next mip level from two rows of the level above: bytewise 2x2 averages of 4-byte
// elements, (a + b + c + d + 2) / 4, four elements at a time up to the last pair the row holds in
// full; the count of elements made.
UINT AverageRow4(BYTE* out, const BYTE* upper, const BYTE* lower, UINT width, UINT sourceWidth);

class Adapter final : public CRefCounted<Adapter, IDXGIAdapter> {
 public:
  Adapter(const DXGI_ADAPTER_DESC& desc, D3D_FEATURE_LEVEL highest) : m_desc(desc), m_highest(highest) {}
  STDMETHODIMP SetPrivateData(REFGUID guid, UINT size, const void* data) override { return m_data.Set(guid, size, data); }
  STDMETHODIMP SetPrivateDataInterface(REFGUID guid, const IUnknown* object) override {
    return m_data.SetInterface(guid, object);
  }
  STDMETHODIMP GetPrivateData(REFGUID guid, UINT* size, void* data) override { return m_data.Get(guid, size, data); }
  STDMETHODIMP GetParent(REFIID, void** parent) override;
  STDMETHODIMP EnumOutputs(UINT, IUnknown** output) override;
  STDMETHODIMP GetDesc(DXGI_ADAPTER_DESC* desc) override;
  D3D_FEATURE_LEVEL Highest() const { return m_highest; }
  const LUID& Luid() const { return m_desc.AdapterLuid; }

 protected:
  HRESULT QueryMore(REFIID riid, void** ppv) override;

 private:
  DXGI_ADAPTER_DESC m_desc;
  D3D_FEATURE_LEVEL m_highest;
  PrivateData m_data;
};

// A face that lives inside its device (the immediate context and its video face): its references
// are the device's, and it keeps private data of its own.
template <class Self, class Face>
class DeviceFace : public CRefCounted<Self, Face> {
 public:
  explicit DeviceFace(Device* device) : m_device(device) {}
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  void STDMETHODCALLTYPE GetDevice(ID3D11Device** device) override;
  STDMETHODIMP GetPrivateData(REFGUID guid, UINT* size, void* data) override { return m_data.Get(guid, size, data); }
  STDMETHODIMP SetPrivateData(REFGUID guid, UINT size, const void* data) override { return m_data.Set(guid, size, data); }
  STDMETHODIMP SetPrivateDataInterface(REFGUID guid, const IUnknown* object) override {
    return m_data.SetInterface(guid, object);
  }

 protected:
  void FinalRelease() override {}
  Device* m_device;

 private:
  PrivateData m_data;
};

class Context;
class VideoContext;
// The video context of a device: made with the device, counted with it.
std::shared_ptr<VideoContext> VideoContextMake(Device* device);
ID3D11VideoContext* VideoContextFace(VideoContext* context);

class Device final
    : public CRefCounted<Device, ID3D11Device, IDXGIDevice, ID3D10Multithread, ID3D11VideoDevice> {
 public:
  Device(Adapter* adapter, D3D_FEATURE_LEVEL level, UINT flags);
  ~Device() override;

  STDMETHODIMP CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                            ID3D11Buffer** buffer) override;
  STDMETHODIMP CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                               ID3D11Texture2D** texture) override;
  STDMETHODIMP CreateShaderResourceView(ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                        ID3D11ShaderResourceView** view) override;
  STDMETHODIMP CreateRenderTargetView(ID3D11Resource* resource, const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                      ID3D11RenderTargetView** view) override;
  STDMETHODIMP CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void* code, SIZE_T size,
                                 ID3D11InputLayout** layout) override;
  STDMETHODIMP CreateVertexShader(const void* code, SIZE_T size, IUnknown* linkage,
                                  ID3D11VertexShader** shader) override;
  STDMETHODIMP CreatePixelShader(const void* code, SIZE_T size, IUnknown* linkage, ID3D11PixelShader** shader) override;
  STDMETHODIMP CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** state) override;
  STDMETHODIMP CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** state) override;
  STDMETHODIMP CreateQuery(const D3D11_QUERY_DESC* desc, ID3D11Query** query) override;
  STDMETHODIMP OpenSharedResource(HANDLE handle, REFIID riid, void** resource) override;
  STDMETHODIMP GetPrivateData(REFGUID guid, UINT* size, void* data) override { return m_data.Get(guid, size, data); }
  STDMETHODIMP SetPrivateData(REFGUID guid, UINT size, const void* data) override { return m_data.Set(guid, size, data); }
  STDMETHODIMP SetPrivateDataInterface(REFGUID guid, const IUnknown* object) override {
    return m_data.SetInterface(guid, object);
  }
  D3D_FEATURE_LEVEL STDMETHODCALLTYPE GetFeatureLevel() override { return m_level; }
  UINT STDMETHODCALLTYPE GetCreationFlags() override { return m_flags; }
  STDMETHODIMP GetDeviceRemovedReason() override { return m_removed ? DXGI_ERROR_DEVICE_REMOVED : S_OK; }
  void STDMETHODCALLTYPE GetImmediateContext(ID3D11DeviceContext** context) override;

  // ID3D11VideoDevice
  STDMETHODIMP CreateVideoProcessor(ID3D11VideoProcessorEnumerator* enumerator, UINT rateIndex,
                                    ID3D11VideoProcessor** processor) override;
  STDMETHODIMP CreateVideoProcessorInputView(ID3D11Resource* resource, ID3D11VideoProcessorEnumerator* enumerator,
                                             const D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC* desc,
                                             ID3D11VideoProcessorInputView** view) override;
  STDMETHODIMP CreateVideoProcessorOutputView(ID3D11Resource* resource, ID3D11VideoProcessorEnumerator* enumerator,
                                              const D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC* desc,
                                              ID3D11VideoProcessorOutputView** view) override;
  STDMETHODIMP CreateVideoProcessorEnumerator(const D3D11_VIDEO_PROCESSOR_CONTENT_DESC* desc,
                                              ID3D11VideoProcessorEnumerator** enumerator) override;
  // The immediate context's video face with a reference.
  HRESULT AnswerVideoContext(void** ppv);
  UINT VideoFormatSupport(DXGI_FORMAT format) const;
  void VideoFormatSupportSet(DXGI_FORMAT format, UINT flags);

  // IDXGIDevice
  STDMETHODIMP GetParent(REFIID riid, void** parent) override;
  STDMETHODIMP GetAdapter(IDXGIAdapter** adapter) override;
  STDMETHODIMP SetGPUThreadPriority(INT priority) override;
  STDMETHODIMP GetGPUThreadPriority(INT* priority) override;

  // ID3D10Multithread
  void STDMETHODCALLTYPE Enter() override;
  void STDMETHODCALLTYPE Leave() override;
  BOOL STDMETHODCALLTYPE SetMultithreadProtected(BOOL on) override { return m_protected.exchange(on != FALSE); }
  BOOL STDMETHODCALLTYPE GetMultithreadProtected() override { return m_protected.load(); }

  // A user's reference: the first after the users were gone makes the device one in use again.
  STDMETHODIMP_(ULONG) AddRef() override;
  // The device's own children (DeviceHold).
  void ChildHold();
  void ChildLetGo();

  const LUID& AdapterLuid() const { return m_adapter->Luid(); }
  void Remove() { m_removed = true; }
  bool Removed() const { return m_removed; }
  void QueriesNeverFinish(bool on) { m_queriesHeld = on; }
  bool QueriesHeld() const { return m_queriesHeld; }
  // Texture creation as tests script it (Scripted.cpp): the refusal of unordered access for the
  // format, else the next scripted result; S_OK when nothing is scripted.
  HRESULT TextureScriptedResult(const D3D11_TEXTURE2D_DESC& desc);
  void TextureResultsSet(std::vector<HRESULT> results);
  UINT64 TexturesCreated() const { return m_texturesCreated.load(); }
  void UnorderedAccessRefuse(DXGI_FORMAT format, bool refuse);

 protected:
  HRESULT QueryMore(REFIID riid, void** ppv) override;
  // The users are gone: unbind the context's state; the object goes with its last child.
  void FinalRelease() override;

 private:
  CComPtr<Adapter> m_adapter;
  D3D_FEATURE_LEVEL m_level;
  UINT m_flags;
  std::unique_ptr<Context> m_context;
  std::shared_ptr<VideoContext> m_videoContext;
  mutable std::mutex m_videoLock;
  std::map<DXGI_FORMAT, UINT> m_videoFormats;  // set by tests; under m_videoLock
  std::mutex m_scriptLock;
  std::deque<HRESULT> m_textureResults;        // set by tests; under m_scriptLock
  std::set<DXGI_FORMAT> m_unorderedRefused;    // set by tests; under m_scriptLock
  std::atomic<UINT64> m_texturesCreated{0};    // read by tests
  PrivateData m_data;
  std::recursive_mutex m_mtLock;
  std::atomic<bool> m_protected{false};
  std::atomic<bool> m_removed{false};
  std::atomic<bool> m_queriesHeld{false};
  INT m_priority = 0;
  std::mutex m_lifeLock;
  ULONG m_children = 0;  // under m_lifeLock
  bool m_unused = false;  // no users; under m_lifeLock
};

// The device's object behind an interface pointer of this stand-in, or null for a foreign object.
Device* DeviceFrom(ID3D11Device* device);
Texture* TextureFrom(ID3D11Resource* resource);
Buffer* BufferFrom(ID3D11Resource* resource);


template <class Self, class Face, class... Parents>
Child<Self, Face, Parents...>::Child(Device* device) : m_device(device) {}

template <class Self, class Face, class... Parents>
void Child<Self, Face, Parents...>::GetDevice(ID3D11Device** device) {
  *device = m_device.get();
  m_device.get()->AddRef();
}

template <class Self, class Face>
ULONG DeviceFace<Self, Face>::AddRef() {
  return m_device->AddRef();
}
template <class Self, class Face>
ULONG DeviceFace<Self, Face>::Release() {
  return m_device->Release();
}
template <class Self, class Face>
void DeviceFace<Self, Face>::GetDevice(ID3D11Device** device) {
  *device = m_device;
  m_device->AddRef();
}

inline DeviceHold::DeviceHold(Device* device) : m_device(device) { device->ChildHold(); }
inline DeviceHold::~DeviceHold() { m_device->ChildLetGo(); }

}  // namespace corvane::d3d11
