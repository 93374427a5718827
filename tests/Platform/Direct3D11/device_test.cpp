// The CPU Direct3D 11: devices on adapters, textures with their flags and memory, private data,
// shared handles across devices, queries, clears, copies and mips.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

#include "atlbase.h"
#include "com/refcounted.h"
#include "d3d11cpu.h"
#include "win/bands.h"

namespace {
// Both tests that store private data use this one key; each makes its own device, so their entries
// never meet.
constexpr GUID kTag = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};

// Direct3D wants the driver type UNKNOWN when an adapter is given and refuses HARDWARE beside one,
// so the type follows the argument. A failure is recorded with EXPECT, since ASSERT cannot be used
// in a function that returns a value, and the caller then gets whatever pointer the call left.
CComPtr<ID3D11Device> MakeDevice(IDXGIAdapter* adapter = nullptr) {
  CComPtr<ID3D11Device> device;
  EXPECT_EQ(D3D11CreateDevice(adapter, adapter ? D3D_DRIVER_TYPE_UNKNOWN : D3D_DRIVER_TYPE_HARDWARE, nullptr, 0,
                              nullptr, 0, D3D11_SDK_VERSION, &device, nullptr, nullptr),
            S_OK);
  return device;
}

// The arguments are ordered by how often tests change them, so mips comes last here although it is
// the third member of the structure. The array size is fixed at 1 and the sampling at one sample.
// A mips of 0 asks for the full chain.
D3D11_TEXTURE2D_DESC Desc(UINT w, UINT h, DXGI_FORMAT format, D3D11_USAGE usage = D3D11_USAGE_DEFAULT,
                          UINT bind = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET, UINT cpu = 0,
                          UINT misc = 0, UINT mips = 1) {
  return {w, h, mips, 1, format, {1, 0}, usage, bind, cpu, misc};
}

// Only one D3D11_SUBRESOURCE_DATA is passed, while Direct3D reads one per mip level. Give pixels
// only with a description of a single level; the tests with more levels fill them through the
// context. pitch is the distance between rows in bytes.
CComPtr<ID3D11Texture2D> MakeTexture(ID3D11Device* device, const D3D11_TEXTURE2D_DESC& desc,
                                     const void* pixels = nullptr, UINT pitch = 0) {
  CComPtr<ID3D11Texture2D> texture;
  D3D11_SUBRESOURCE_DATA data{pixels, pitch, 0};
  EXPECT_EQ(device->CreateTexture2D(&desc, pixels ? &data : nullptr, &texture), S_OK);
  return texture;
}

// The bytes of level `mip` of a texture, read back through a staging copy.
std::vector<BYTE> ReadBack(ID3D11Device* device, ID3D11Texture2D* texture, UINT mip = 0) {
  D3D11_TEXTURE2D_DESC desc;
  texture->GetDesc(&desc);
  // CopyResource needs the same size, format and number of levels on both sides, so the staging
  // texture repeats them even when one level is wanted. Bind and misc flags are dropped because a
  // staging texture cannot be bound.
  auto staging = MakeTexture(device, Desc(desc.Width, desc.Height, desc.Format, D3D11_USAGE_STAGING, 0,
                                          D3D11_CPU_ACCESS_READ, 0, desc.MipLevels));
  CComPtr<ID3D11DeviceContext> context;
  device->GetImmediateContext(&context);
  context->CopyResource(staging, texture);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  EXPECT_EQ(context->Map(staging, mip, D3D11_MAP_READ, 0, &mapped), S_OK);
  // DepthPitch covers the whole level, including any padding at row ends and, for NV12, the chroma
  // rows after the luma rows. RowPitch is not looked at, so tests that compare the whole vector
  // with tight pixels also expect rows without padding.
  std::vector<BYTE> bytes(static_cast<BYTE*>(mapped.pData), static_cast<BYTE*>(mapped.pData) + mapped.DepthPitch);
  context->Unmap(staging, mip);
  return bytes;
}
}  // namespace

TEST(D3D11Device, FeatureLevelsAndAdaptersFollowTheSettings) {
  const UINT index = D3D11Cpu_AdapterAdd(0x10DE, u"Second", D3D_FEATURE_LEVEL_10_0);
  CComPtr<IDXGIAdapter> adapter;
  ASSERT_EQ(D3D11Cpu_AdapterGet(index, &adapter), S_OK);
  DXGI_ADAPTER_DESC desc{};
  ASSERT_EQ(adapter->GetDesc(&desc), S_OK);
  EXPECT_EQ(desc.VendorId, 0x10DEu);
  EXPECT_EQ(desc.AdapterLuid.LowPart, index + 1);

  // The first level in the asked order that the adapter supports wins: the adapter limited to 10_0
  // passes over 11_1 and takes 10_0. Without a list the default adapter gives 11_0, although the
  // next case shows that it can do 11_1 when asked.
  struct Case {
    IDXGIAdapter* adapter;
    std::vector<D3D_FEATURE_LEVEL> asked;
    HRESULT hr;
    D3D_FEATURE_LEVEL got;
  } cases[] = {
      {nullptr, {}, S_OK, D3D_FEATURE_LEVEL_11_0},
      {nullptr, {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0}, S_OK, D3D_FEATURE_LEVEL_11_1},
      {adapter, {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_10_0}, S_OK, D3D_FEATURE_LEVEL_10_0},
      {adapter, {D3D_FEATURE_LEVEL_11_0}, E_INVALIDARG, D3D_FEATURE_LEVEL_9_1},
  };
  for (const Case& c : cases) {
    CComPtr<ID3D11Device> device;
    // The start value is also what the refused case expects, so that case shows that a failed call
    // reports no other level.
    D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_9_1;
    // data() of an empty vector need not be null, so the case without a list passes nullptr
    // explicitly.
    const HRESULT hr = D3D11CreateDevice(c.adapter, c.adapter ? D3D_DRIVER_TYPE_UNKNOWN : D3D_DRIVER_TYPE_HARDWARE,
                                         nullptr, 0, c.asked.empty() ? nullptr : c.asked.data(),
                                         UINT(c.asked.size()), D3D11_SDK_VERSION, &device, &level, nullptr);
    EXPECT_EQ(hr, c.hr);
    EXPECT_EQ(level, c.got);
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(device->GetFeatureLevel(), c.got);
    }
  }
  EXPECT_EQ(D3D11Cpu_AdapterGet(1000, &adapter.p), DXGI_ERROR_NOT_FOUND);
}

TEST(D3D11Device, DeviceAnswersDxgiAndReachesItsAdapter) {
  auto device = MakeDevice();
  CComQIPtr<IDXGIDevice> dxgi(device);
  ASSERT_TRUE(dxgi);
  CComPtr<IDXGIAdapter> adapter;
  ASSERT_EQ(dxgi->GetAdapter(&adapter), S_OK);
  DXGI_ADAPTER_DESC desc{};
  adapter->GetDesc(&desc);
  EXPECT_EQ(desc.VendorId, 0x1414u);
  auto texture = MakeTexture(device, Desc(16, 16, DXGI_FORMAT_B8G8R8A8_UNORM));
  CComQIPtr<IDXGIDeviceSubObject> sub(texture);
  ASSERT_TRUE(sub);
  CComPtr<ID3D11Device> back;
  ASSERT_EQ(sub->GetDevice(IID_ID3D11Device, reinterpret_cast<void**>(&back)), S_OK);
  // IsEqualObject compares the IUnknown of both sides, the only pointer for which COM promises
  // identity; pointers to other interfaces of one object may differ.
  EXPECT_TRUE(back.IsEqualObject(device));
}

TEST(D3D11Device, TextureDescriptionsAreCheckedAsTheRealDeviceDoes) {
  auto device = MakeDevice();
  // Refused are a zero width, a staging texture with a bind flag, CPU access on default usage, an
  // odd NV12 width (its chroma is halved), mip generation without a render target binding, and 8
  // levels for 64x64, whose chain 64, 32, 16, 8, 4, 2, 1 has only 7. The accepted cases stand
  // beside them so that a device refusing everything fails too.
  struct Case {
    D3D11_TEXTURE2D_DESC desc;
    HRESULT hr;
  } cases[] = {
      {Desc(1920, 1080, DXGI_FORMAT_B8G8R8A8_UNORM), S_OK},
      {Desc(0, 1080, DXGI_FORMAT_B8G8R8A8_UNORM), E_INVALIDARG},
      {Desc(1920, 1080, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_STAGING, D3D11_BIND_SHADER_RESOURCE,
            D3D11_CPU_ACCESS_READ),
       E_INVALIDARG},
      {Desc(1920, 1080, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE,
            D3D11_CPU_ACCESS_READ),
       E_INVALIDARG},
      {Desc(1921, 1080, DXGI_FORMAT_NV12), E_INVALIDARG},
      {Desc(1920, 1080, DXGI_FORMAT_NV12), S_OK},
      {Desc(64, 64, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0,
            D3D11_RESOURCE_MISC_GENERATE_MIPS, 0),
       E_INVALIDARG},
      {Desc(64, 64, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_DEFAULT, 0x28, 0, 0, 8), E_INVALIDARG},
      {Desc(64, 64, DXGI_FORMAT(70), D3D11_USAGE_DEFAULT), E_INVALIDARG},
  };
  for (const Case& c : cases) {
    CComPtr<ID3D11Texture2D> texture;
    EXPECT_EQ(device->CreateTexture2D(&c.desc, nullptr, &texture), c.hr) << c.desc.Width << " " << c.desc.Format;
  }
  // Mip levels 0 asks for the full chain.
  auto chain = MakeTexture(device, Desc(64, 16, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_DEFAULT, 0x28, 0, 0, 0));
  D3D11_TEXTURE2D_DESC desc;
  chain->GetDesc(&desc);
  // The longer side sets the length of the chain: 64 takes 7 levels to reach 1, while 16 gets
  // there after 5 and stays at 1.
  EXPECT_EQ(desc.MipLevels, 7u);
}

TEST(D3D11Device, PrivateDataHoldsBytesAndInterfaces) {
  auto device = MakeDevice();
  auto texture = MakeTexture(device, Desc(8, 8, DXGI_FORMAT_B8G8R8A8_UNORM));
  UINT size = 8;
  LONGLONG value = 7;
  EXPECT_EQ(texture->GetPrivateData(kTag, &size, &value), DXGI_ERROR_NOT_FOUND);
  // A lookup that finds nothing must leave the caller's buffer alone.
  EXPECT_EQ(value, 7);
  const LONGLONG stored = -3;
  ASSERT_EQ(texture->SetPrivateData(kTag, 8, &stored), S_OK);
  // size goes in as the room available and comes back as the room needed. With 4 offered for 8
  // stored bytes the call fails and writes 8, and the next call succeeds with that returned value.
  size = 4;
  EXPECT_EQ(texture->GetPrivateData(kTag, &size, &value), HRESULT(0x887A0003));
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(texture->GetPrivateData(kTag, &size, &value), S_OK);
  EXPECT_EQ(value, -3);

  // An interface is held with a reference and handed out with one.
  CComPtr<ID3D11Query> query;
  D3D11_QUERY_DESC qdesc{D3D11_QUERY_EVENT, 0};
  ASSERT_EQ(device->CreateQuery(&qdesc, &query), S_OK);
  // This goes under the key that held the 8 bytes, so the interface replaces them.
  ASSERT_EQ(texture->SetPrivateDataInterface(kTag, query), S_OK);
  IUnknown* out = nullptr;
  size = sizeof out;
  ASSERT_EQ(texture->GetPrivateData(kTag, &size, &out), S_OK);
  EXPECT_TRUE(CComPtr<IUnknown>(out).IsEqualObject(query));
  // The temporary CComPtr above took and dropped a reference of its own. The one GetPrivateData
  // handed out is still held by the raw pointer and has to be released by hand.
  out->Release();
  // Setting no data removes the entry, so the lookup after it finds nothing even though it passes
  // no buffer and asks only for the size.
  ASSERT_EQ(texture->SetPrivateData(kTag, 0, nullptr), S_OK);
  EXPECT_EQ(texture->GetPrivateData(kTag, &size, nullptr), DXGI_ERROR_NOT_FOUND);
}

TEST(D3D11Device, SharedTexturesOpenOnDevicesOfTheSameAdapterOnly) {
  auto first = MakeDevice();
  auto second = MakeDevice();
  const BYTE pixel[4] = {1, 2, 3, 4};
  std::vector<BYTE> pixels(4 * 4 * 4);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = pixel[i % 4];
  auto shared = MakeTexture(first, Desc(4, 4, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DEFAULT, 0x28, 0,
                                        D3D11_RESOURCE_MISC_SHARED),
                            pixels.data(), 16);
  auto plain = MakeTexture(first, Desc(4, 4, DXGI_FORMAT_B8G8R8A8_UNORM));
  HANDLE handle = nullptr;
  ASSERT_EQ(CComQIPtr<IDXGIResource>(shared)->GetSharedHandle(&handle), S_OK);
  ASSERT_NE(handle, nullptr);
  HANDLE none = nullptr;
  // A handle exists only for a texture made with a sharing flag.
  EXPECT_EQ(CComQIPtr<IDXGIResource>(plain)->GetSharedHandle(&none), E_INVALIDARG);

  CComPtr<ID3D11Texture2D> opened;
  ASSERT_EQ(second->OpenSharedResource(handle, IID_ID3D11Texture2D, reinterpret_cast<void**>(&opened)), S_OK);
  CComPtr<ID3D11Device> owner;
  opened->GetDevice(&owner);
  // The opening belongs to the device that opened it, not to the one that made the texture;
  // ReadBack below relies on this when it copies with the second device's context.
  EXPECT_TRUE(owner.IsEqualObject(second));
  EXPECT_EQ(ReadBack(second, opened), pixels);

  CComPtr<IDXGIAdapter> other;
  ASSERT_EQ(D3D11Cpu_AdapterGet(D3D11Cpu_AdapterAdd(0x1002, u"Other"), &other), S_OK);
  auto elsewhere = MakeDevice(other);
  CComPtr<ID3D11Texture2D> refused;
  EXPECT_EQ(elsewhere->OpenSharedResource(handle, IID_ID3D11Texture2D, reinterpret_cast<void**>(&refused)),
            E_INVALIDARG);
  // The handle dies with the last texture of its memory.
  shared.Release();
  // Two textures share the memory, so both have to go before the handle is dead. The handle itself
  // keeps nothing alive.
  opened.Release();
  EXPECT_EQ(second->OpenSharedResource(handle, IID_ID3D11Texture2D, reinterpret_cast<void**>(&refused)), E_INVALIDARG);
}

// The keyed mutex passes a shared texture between its openings: only the key it was released
// with takes it, only its holder lets it go, and an opening that goes lets it go.
TEST(D3D11Device, KeyedMutexPassesASharedTextureBetweenItsOpenings) {
  auto first = MakeDevice();
  auto second = MakeDevice();
  auto plain = MakeTexture(first, Desc(4, 4, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DEFAULT, 0x28, 0,
                                       D3D11_RESOURCE_MISC_SHARED));
  EXPECT_FALSE(CComQIPtr<IDXGIKeyedMutex>(plain)) << "no mutex without the keyed-mutex flag";
  auto made = MakeTexture(first, Desc(4, 4, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DEFAULT, 0x28, 0,
                                      D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX));
  HANDLE handle = nullptr;
  ASSERT_EQ(CComQIPtr<IDXGIResource>(made)->GetSharedHandle(&handle), S_OK);
  CComPtr<ID3D11Texture2D> opened;
  ASSERT_EQ(second->OpenSharedResource(handle, IID_ID3D11Texture2D, reinterpret_cast<void**>(&opened)), S_OK);
  // Each opening has its own view of the one mutex, and holding it is a matter of the opening, not
  // of the thread.
  CComQIPtr<IDXGIKeyedMutex> producer(made), consumer(opened);
  ASSERT_TRUE(producer && consumer);

  EXPECT_EQ(consumer->ReleaseSync(1), DXGI_ERROR_INVALID_CALL) << "not held";
  // The mutex starts free under key 0, so asking for key 1 with no waiting time gives up at once.
  // WAIT_TIMEOUT is a positive value that SUCCEEDED accepts, so callers have to compare with S_OK
  // to know that they hold the texture.
  EXPECT_EQ(consumer->AcquireSync(1, 0), static_cast<HRESULT>(WAIT_TIMEOUT)) << "released with key 0";
  ASSERT_EQ(producer->AcquireSync(0, 0), S_OK);
  EXPECT_EQ(producer->AcquireSync(0, 0), DXGI_ERROR_INVALID_CALL) << "held already";
  EXPECT_EQ(consumer->AcquireSync(0, 0), static_cast<HRESULT>(WAIT_TIMEOUT)) << "held by the producer";
  EXPECT_EQ(consumer->ReleaseSync(0), DXGI_ERROR_INVALID_CALL);
  // A waiting opening takes it as soon as the holder releases it with its key.
  std::thread waiter([&] { EXPECT_EQ(consumer->AcquireSync(1, INFINITE), S_OK); });
  ASSERT_EQ(producer->ReleaseSync(1), S_OK);
  waiter.join();
  EXPECT_EQ(producer->AcquireSync(0, 0), static_cast<HRESULT>(WAIT_TIMEOUT));
  ASSERT_EQ(consumer->ReleaseSync(0), S_OK);
  ASSERT_EQ(producer->AcquireSync(0, 0), S_OK);
  // The holder goes: the mutex is free again under the key it was taken with.
  producer.Release();
  made.Release();
  EXPECT_EQ(consumer->AcquireSync(0, 0), S_OK);
}

TEST(D3D11Device, EventQueriesFinishUnlessHeldAndReportRemoval) {
  auto device = MakeDevice();
  CComPtr<ID3D11DeviceContext> context;
  device->GetImmediateContext(&context);
  CComPtr<ID3D11Query> query;
  D3D11_QUERY_DESC desc{D3D11_QUERY_EVENT, 0};
  ASSERT_EQ(device->CreateQuery(&desc, &query), S_OK);
  BOOL done = FALSE;
  // A query that was never ended has no result to wait for, so this is a wrong call and not a
  // pending answer.
  EXPECT_EQ(context->GetData(query, &done, sizeof done, 0), DXGI_ERROR_INVALID_CALL);
  context->End(query);
  EXPECT_EQ(context->GetData(query, &done, sizeof done, 0), S_OK);
  EXPECT_TRUE(done);
  // The switch also affects a query that has already ended and reported its result. S_FALSE means
  // pending, yet SUCCEEDED accepts it, so a polling loop must test for S_OK.
  D3D11Cpu_QueriesNeverFinish(device, TRUE);
  done = FALSE;
  EXPECT_EQ(context->GetData(query, &done, sizeof done, 0), S_FALSE);
  EXPECT_FALSE(done);
  // Removal comes last because everything asked of the device afterwards fails. It also overrides
  // the held query: GetData now returns the removal instead of S_FALSE, so a polling loop can end.
  D3D11Cpu_DeviceRemove(device);
  EXPECT_EQ(context->GetData(query, &done, sizeof done, 0), DXGI_ERROR_DEVICE_REMOVED);
  EXPECT_EQ(device->GetDeviceRemovedReason(), DXGI_ERROR_DEVICE_REMOVED);
  CComPtr<ID3D11Texture2D> texture;
  auto d = Desc(4, 4, DXGI_FORMAT_B8G8R8A8_UNORM);
  EXPECT_EQ(device->CreateTexture2D(&d, nullptr, &texture), DXGI_ERROR_DEVICE_REMOVED);
}

TEST(D3D11Device, ClearsFollowTheViewFormat) {
  auto device = MakeDevice();
  CComPtr<ID3D11DeviceContext> context;
  device->GetImmediateContext(&context);
  const FLOAT colour[4] = {1.0f, 0.5f, 0.0f, 1.0f};
  // 0.5 becomes 128, as 0.5 * 255 = 127.5 is rounded up. The colour is given as red, green, blue,
  // alpha, so a BGRA texture starts with the blue 0. In YUY2 one four-byte view texel covers two
  // pixels: the row of 4 pixels holds two texels, and the colour goes in as raw bytes with no
  // conversion to YUV.
  struct Case {
    DXGI_FORMAT texture, view;
    std::vector<BYTE> first;  // the first bytes of the texture after the clear
  } cases[] = {
      {DXGI_FORMAT_B8G8R8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM, {0, 128, 255, 255}},
      {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM, {255, 128, 0, 255}},
      {DXGI_FORMAT_YUY2, DXGI_FORMAT_R8G8B8A8_UNORM, {255, 128, 0, 255, 255, 128, 0, 255}},
  };
  for (const Case& c : cases) {
    auto texture = MakeTexture(device, Desc(4, 2, c.texture));
    CComPtr<ID3D11RenderTargetView> view;
    D3D11_RENDER_TARGET_VIEW_DESC vdesc{};
    vdesc.Format = c.view;
    vdesc.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
    ASSERT_EQ(device->CreateRenderTargetView(texture, &vdesc, &view), S_OK);
    context->ClearRenderTargetView(view, colour);
    auto bytes = ReadBack(device, texture);
    EXPECT_EQ(std::vector<BYTE>(bytes.begin(), bytes.begin() + c.first.size()), c.first) << c.texture;
  }
  // An NV12 target seen as R8 is its luma plane: the chroma rows stay zero.
  auto nv12 = MakeTexture(device, Desc(4, 2, DXGI_FORMAT_NV12));
  CComPtr<ID3D11RenderTargetView> luma;
  D3D11_RENDER_TARGET_VIEW_DESC vdesc{};
  vdesc.Format = DXGI_FORMAT_R8_UNORM;
  vdesc.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
  ASSERT_EQ(device->CreateRenderTargetView(nv12, &vdesc, &luma), S_OK);
  context->ClearRenderTargetView(luma, colour);
  // A 4x2 NV12 picture has 8 luma bytes and then 4 chroma bytes. The R8 view takes only the red
  // 1.0, written as 255. The zeros also rely on a texture made without pixels starting out
  // cleared.
  EXPECT_EQ(ReadBack(device, nv12), (std::vector<BYTE>{255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 0}));
}

TEST(D3D11Device, RegionCopiesClipAndMipsAverage) {
  auto device = MakeDevice();
  CComPtr<ID3D11DeviceContext> context;
  device->GetImmediateContext(&context);
  std::vector<BYTE> pixels(4 * 4);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = BYTE(i * 10);
  auto source = MakeTexture(device, Desc(4, 4, DXGI_FORMAT_R8_UNORM), pixels.data(), 4);
  auto target = MakeTexture(device, Desc(4, 4, DXGI_FORMAT_R8_UNORM));
  // Right and bottom are exclusive, so the box takes columns 1 and 2 of rows 1 and 2. A source
  // byte is (y * 4 + x) * 10, which gives 50, 60, 90 and 100, and these land at x and y 2 and 3 of
  // the target.
  const D3D11_BOX box{1, 1, 0, 3, 3, 1};
  context->CopySubresourceRegion(target, 0, 2, 2, 0, source, 0, &box);
  auto bytes = ReadBack(device, target);
  EXPECT_EQ(bytes, (std::vector<BYTE>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 50, 60, 0, 0, 90, 100}));

  auto mipped = MakeTexture(device, Desc(4, 4, DXGI_FORMAT_R8_UNORM, D3D11_USAGE_DEFAULT, 0x28, 0,
                                         D3D11_RESOURCE_MISC_GENERATE_MIPS, 3));
  context->CopySubresourceRegion(mipped, 0, 0, 0, 0, source, 0, nullptr);
  CComPtr<ID3D11ShaderResourceView> view;
  // With no description the view covers all three levels. GenerateMips fills the levels below the
  // first one of the view, so levels 1 and 2 are written and level 0 stays as copied.
  ASSERT_EQ(device->CreateShaderResourceView(mipped, nullptr, &view), S_OK);
  context->GenerateMips(view);
  // 2x2 averages of 0,10,40,50 / 20,30,60,70 / ...; then the average of those four.
  auto level1 = ReadBack(device, mipped, 1);
  // The lower blocks are 80, 90, 120, 130 with mean 105 and 100, 110, 140, 150 with mean 125.
  // Level 2 is then (25 + 45 + 105 + 125) / 4 = 75.
  EXPECT_EQ(std::vector<BYTE>(level1.begin(), level1.begin() + 4), (std::vector<BYTE>{25, 45, 105, 125}));
  EXPECT_EQ(ReadBack(device, mipped, 2)[0], 75);
}

TEST(D3D11Device, MultithreadLockIsTakenOnlyWhenProtected) {
  auto device = MakeDevice();
  CComQIPtr<ID3D10Multithread> mt(device);
  ASSERT_TRUE(mt);
  EXPECT_FALSE(mt->GetMultithreadProtected());
  // The call returns the state before it, so FALSE is the right answer to the first switch-on and
  // not a sign of failure.
  EXPECT_FALSE(mt->SetMultithreadProtected(TRUE));
  EXPECT_TRUE(mt->GetMultithreadProtected());
  // A lock that is not recursive would hang on the second Enter. Each Enter needs its own Leave
  // before another thread can get in.
  mt->Enter();
  mt->Enter();  // recursive on one thread
  mt->Leave();
  mt->Leave();
}

namespace {
// Sets its flag when its last reference goes.
class Sentinel : public CRefCounted<Sentinel, IUnknown> {
 public:
  explicit Sentinel(bool* gone) : m_gone(gone) {}
  // This override has to free the object itself. The flag is set first because m_gone is a member
  // and must not be touched after the delete.
  void FinalRelease() override {
    *m_gone = true;
    delete this;
  }

 private:
  // Not owned: the bool has to outlive the object, so the test declares it outside the block in
  // which the device lives.
  bool* m_gone;
};
}  // namespace

TEST(D3D11Device, DeviceGoesWithItsUsersThoughStateIsBound) {
  bool gone = false;
  {
    auto device = MakeDevice();
    // The device is meant to end up with the only reference to the sentinel, so gone turns true
    // exactly when the device lets go of its private data.
    device->SetPrivateDataInterface(kTag, Sentinel::Make(&gone));
    CComPtr<ID3D11DeviceContext> context;
    device->GetImmediateContext(&context);
    const D3D11_BUFFER_DESC desc{16, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
    CComPtr<ID3D11Buffer> constants;
    ASSERT_EQ(device->CreateBuffer(&desc, nullptr, &constants), S_OK);
    ID3D11Buffer* buffers[] = {constants};
    // If the device in turn keeps its context, these references form a ring that plain counting
    // would never free. The test demands that such bound state does not keep the device alive once
    // its users are gone.
    context->VSSetConstantBuffers(0, 1, buffers);  // the context keeps the buffer, the buffer its device
    // A child kept by a user keeps the device object, and gives the device back in use.
    auto texture = MakeTexture(device, Desc(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM));
    // After these three releases the texture is the only thing the test still holds, and through
    // it the device must stay usable.
    device.Release();
    context.Release();
    constants.Release();
    EXPECT_FALSE(gone);
    CComPtr<ID3D11Device> again;
    texture->GetDevice(&again);
    EXPECT_TRUE(again);
  }
  // again and texture are destroyed at the end of the block, and with them the last outside
  // references, so the flag can be checked only after it.
  EXPECT_TRUE(gone);
}

namespace {
// Level `mip` of a four-byte texture as GenerateMips makes it from level 0: bytewise rounded means
// of 2x2 blocks, a last odd row or column counted twice.
std::vector<BYTE> MeansOf(const std::vector<BYTE>& level0, UINT w, UINT h, UINT mip) {
  std::vector<BYTE> level = level0;
  for (UINT m = 0; m < mip; ++m) {
    const UINT dw = std::max(1u, w / 2), dh = std::max(1u, h / 2);
    std::vector<BYTE> next(size_t(dw) * dh * 4);
    for (UINT y = 0; y < dh; ++y)
      for (UINT x = 0; x < dw; ++x)
        for (UINT c = 0; c < 4; ++c) {
          // With w at 37, dw is 18 and the reads end at column 35, inside the picture. The clamp
          // acts when a side is down to 1: there 2 * x + 1 would point past the edge, and the only
          // row or column is read twice instead.
          auto at = [&](UINT sx, UINT sy) {
            return level[(size_t(std::min(sy, h - 1)) * w + std::min(sx, w - 1)) * 4 + c];
          };
          // Adding 2 before dividing by 4 rounds to the nearest value with halves going up: a sum
          // of 2 gives 1, not 0. The bytes are added as int, so the largest sum, 4 * 255 + 2 =
          // 1022, does not overflow.
          next[(size_t(y) * dw + x) * 4 + c] =
              BYTE((at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1) + 2) / 4);
        }
    level = std::move(next), w = dw, h = dh;
  }
  return level;
}
}  // namespace

TEST(D3D11Device, MipsFollowEveryWriteOfTheSurface) {
  auto device = MakeDevice();
  CComPtr<ID3D11DeviceContext> context;
  device->GetImmediateContext(&context);
  // Odd sizes leave a last row and column; the larger picture is shared among threads.
  for (const UINT w : {37u, 701u}) {
    const UINT h = w == 37 ? 21 : 405;
    const D3D11_TEXTURE2D_DESC desc = Desc(w, h, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DEFAULT, 0x28, 0,
                                           D3D11_RESOURCE_MISC_GENERATE_MIPS, 3);
    // The bytes depend only on position and seed, so a failure repeats on every run. Different
    // seeds give different pictures, so mips left over from an earlier write do not match by luck.
    auto noise = [&](unsigned seed) {
      std::vector<BYTE> bytes(size_t(w) * h * 4);
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = BYTE((i * 2654435761u + seed * 97) >> 7);
      return bytes;
    };
    auto mipped = MakeTexture(device, desc);
    auto other = MakeTexture(device, desc);
    CComPtr<ID3D11ShaderResourceView> view, otherView;
    ASSERT_EQ(device->CreateShaderResourceView(mipped, nullptr, &view), S_OK);
    ASSERT_EQ(device->CreateShaderResourceView(other, nullptr, &otherView), S_OK);
    CComPtr<ID3D11RenderTargetView> target;
    ASSERT_EQ(device->CreateRenderTargetView(mipped, nullptr, &target), S_OK);
    const std::vector<BYTE> first = noise(1), second = noise(2);
    auto plain = MakeTexture(device, Desc(w, h, DXGI_FORMAT_B8G8R8A8_UNORM), second.data(), w * 4);
    context->UpdateSubresource(other, 0, nullptr, first.data(), w * 4, 0);
    // The other texture gets finished mips of its own, so copying it whole brings levels 1 and 2
    // along with level 0.
    context->GenerateMips(otherView);

    // The writes run in this order on one texture, and each starts from the state the previous one
    // left. The last one zeroes level 1 while level 0 stays the same, so a GenerateMips that
    // skipped its work because level 0 had not changed would leave the zeros in place.
    struct Write {
      const char* name;
      std::function<void()> run;
    } writes[] = {
        {"update level 0", [&] { context->UpdateSubresource(mipped, 0, nullptr, first.data(), w * 4, 0); }},
        {"copy a region into level 0", [&] { context->CopySubresourceRegion(mipped, 0, 0, 0, 0, plain, 0, nullptr); }},
        {"copy a whole texture", [&] { context->CopyResource(mipped, other); }},
        {"clear", [&] {
           const FLOAT colour[4] = {0.2f, 0.4f, 0.6f, 0.8f};
           context->ClearRenderTargetView(target, colour);
         }},
        {"update level 0 again", [&] { context->UpdateSubresource(mipped, 0, nullptr, second.data(), w * 4, 0); }},
        {"update level 1 alone", [&] {
           const std::vector<BYTE> zeros(size_t(w / 2) * (h / 2) * 4);
           // Level 1 has its own row length: for w 37 it is 18 pixels, or 72 bytes.
           context->UpdateSubresource(mipped, 1, nullptr, zeros.data(), (w / 2) * 4, 0);
         }},
    };
    for (const Write& write : writes) {
      write.run();
      context->GenerateMips(view);
      // The expected levels come from what level 0 now holds, not from the data written, so one
      // check serves copies, updates and the clear alike. Whether the write itself put the right
      // bytes into level 0 is not tested here.
      const std::vector<BYTE> level0 = ReadBack(device, mipped, 0);
      EXPECT_EQ(ReadBack(device, mipped, 1), MeansOf(level0, w, h, 1)) << write.name << " " << w;
      EXPECT_EQ(ReadBack(device, mipped, 2), MeansOf(level0, w, h, 2)) << write.name << " " << w;
    }
  }
}

// What code keeps of a texture stands while its write count does: every way of writing into the
// texture, through any device that shares it, moves the count; reading it, copying out of it and
// making its mips leave it.
TEST(D3D11Device, WriteCountMovesWithEveryWriteIntoATextureAndWithNothingElse) {
  auto device = MakeDevice();
  auto second = MakeDevice();
  CComPtr<ID3D11DeviceContext> context;
  device->GetImmediateContext(&context);
  constexpr UINT w = 16, h = 8;
  constexpr DXGI_FORMAT bgra = DXGI_FORMAT_B8G8R8A8_UNORM;
  const std::vector<BYTE> pixels(size_t(w) * h * 4, 0x5A);
  const D3D11_TEXTURE2D_DESC mipped = Desc(w, h, bgra, D3D11_USAGE_DEFAULT, 0x28, 0,
                                           D3D11_RESOURCE_MISC_GENERATE_MIPS | D3D11_RESOURCE_MISC_SHARED, 2);
  auto texture = MakeTexture(device, mipped);
  // Made from the same description, levels included, because CopyResource is used between the two
  // in both directions.
  auto like = MakeTexture(device, mipped);
  auto plain = MakeTexture(device, Desc(w, h, bgra), pixels.data(), w * 4);
  auto dynamic = MakeTexture(device, Desc(w, h, bgra, D3D11_USAGE_DYNAMIC, D3D11_BIND_SHADER_RESOURCE,
                                          D3D11_CPU_ACCESS_WRITE));
  HANDLE handle = nullptr;
  ASSERT_EQ(CComQIPtr<IDXGIResource>(texture)->GetSharedHandle(&handle), S_OK);
  CComPtr<ID3D11Texture2D> opened;
  ASSERT_EQ(second->OpenSharedResource(handle, IID_ID3D11Texture2D, reinterpret_cast<void**>(&opened)), S_OK);
  // A context works only with resources of its own device, so writing through the second device
  // takes its context, its opening and a source texture made on it.
  CComPtr<ID3D11DeviceContext> secondContext;
  second->GetImmediateContext(&secondContext);
  auto secondPlain = MakeTexture(second, Desc(w, h, bgra), pixels.data(), w * 4);
  CComPtr<ID3D11ShaderResourceView> view;
  CComPtr<ID3D11RenderTargetView> target;
  ASSERT_EQ(device->CreateShaderResourceView(texture, nullptr, &view), S_OK);
  ASSERT_EQ(device->CreateRenderTargetView(texture, nullptr, &target), S_OK);
  const FLOAT colour[4] = {0.1f, 0.2f, 0.3f, 0.4f};

  // watched is a plain pointer, kept alive by the smart pointers above for the length of the test.
  // The region copy puts a full 16x8 picture at 2,2, so part of it falls outside the target; what
  // remains still counts as a write.
  struct Step {
    const char* name;
    ID3D11Texture2D* watched;
    bool writes;
    std::function<void()> run;
  } steps[] = {
      {"update level 0", texture, true, [&] { context->UpdateSubresource(texture, 0, nullptr, pixels.data(), w * 4, 0); }},
      {"update level 1", texture, true, [&] {
         // Level 1 is 8 pixels wide, so its rows are 8 * 4 = w * 2 = 32 bytes apart.
         context->UpdateSubresource(texture, 1, nullptr, pixels.data(), w * 2, 0);
       }},
      {"copy a region into it", texture, true, [&] { context->CopySubresourceRegion(texture, 0, 2, 2, 0, plain, 0, nullptr); }},
      {"copy a whole texture into it", texture, true, [&] { context->CopyResource(texture, like); }},
      {"clear it", texture, true, [&] { context->ClearRenderTargetView(target, colour); }},
      {"copy into it on the device that shares it", texture, true, [&] {
         secondContext->CopySubresourceRegion(opened, 0, 0, 0, 0, secondPlain, 0, nullptr);
       }},
      {"map it for writing", dynamic, true, [&] {
         // Nothing is stored through the mapped pointer: mapping for writing has to move the count
         // by itself, since the device cannot see what the CPU does with the memory.
         D3D11_MAPPED_SUBRESOURCE mapped{};
         ASSERT_EQ(context->Map(dynamic, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped), S_OK);
         context->Unmap(dynamic, 0);
       }},
      {"make its mips", texture, false, [&] { context->GenerateMips(view); }},
      {"copy out of it", texture, false, [&] {
         // These copies write into the two other textures; only the count of the source is
         // watched, and it has to stand still.
         context->CopyResource(like, texture);
         context->CopySubresourceRegion(plain, 0, 0, 0, 0, texture, 0, nullptr);
       }},
      {"read it back", texture, false, [&] { ReadBack(device, texture, 1); }},
      {"view it", texture, false, [&] {
         CComPtr<ID3D11ShaderResourceView> another;
         ASSERT_EQ(device->CreateShaderResourceView(texture, nullptr, &another), S_OK);
       }},
  };
  for (const Step& step : steps) {
    const UINT64 before = D3D11Cpu_TextureWrites(step.watched);
    // A live texture never reports 0, the value a null pointer gives, so code that keeps a count
    // can use 0 for having nothing.
    EXPECT_NE(before, 0u) << step.name;
    step.run();
    // Only a change is asked for, not a step of one, so a single write may move the count by more.
    EXPECT_EQ(D3D11Cpu_TextureWrites(step.watched) != before, step.writes) << step.name;
    // Both openings share one memory and must report one count, whichever device wrote. Otherwise
    // code on one device would keep using stale data after a write on the other.
    EXPECT_EQ(D3D11Cpu_TextureWrites(opened), D3D11Cpu_TextureWrites(texture)) << step.name;
  }
  EXPECT_EQ(D3D11Cpu_TextureWrites(nullptr), 0u);
}

// Large copies share their rows among the process's kept band threads: callers on several threads
// at once each get their bytes, and repeated copies reuse the threads instead of adding some.
TEST(D3D11Device, LargeCopiesOnSeveralThreadsKeepTheirBytesAndReuseTheBandThreads) {
  constexpr int kCallers = 4, kCopies = 20;
  constexpr UINT kSide = 1024;  // 4 MB a picture: copied in bands
  // The band threads belong to the process and earlier tests may have started some, so only the
  // growth from here on is measured.
  const int before = corvane::win::BandThreadsGet();
  // Each caller writes only its own element, which needs no lock with int elements. A vector<bool>
  // packs its elements into shared words and would turn this into a data race.
  std::vector<int> wrong(kCallers, 0);
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c)
    callers.emplace_back([&, c] {
      // Each caller has its own device because an immediate context must not be used by several
      // threads at once. What the callers share is the band threads.
      auto device = MakeDevice();
      CComPtr<ID3D11DeviceContext> context;
      device->GetImmediateContext(&context);
      std::vector<BYTE> pixels(size_t(kSide) * kSide * 4);
      // The caller's number is part of the pattern, so bytes that stray from one caller's copy
      // into another's show up as a mismatch.
      for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = BYTE((i * 2654435761u + unsigned(c) * 131) >> 9);
      auto source = MakeTexture(device, Desc(kSide, kSide, DXGI_FORMAT_B8G8R8A8_UNORM), pixels.data(), kSide * 4);
      auto target = MakeTexture(device, Desc(kSide, kSide, DXGI_FORMAT_B8G8R8A8_UNORM));
      for (int i = 0; i < kCopies; ++i) {
        context->CopyResource(target, source);
        // Counting mismatches keeps the assertions on the main thread and avoids printing two 4 MB
        // vectors when a comparison fails. The readback is a large copy too, so every pass puts
        // two copies through the bands.
        wrong[size_t(c)] += ReadBack(device, target) != pixels;
      }
    });
  // The counts in wrong may be read only after all callers have been joined.
  for (std::thread& t : callers) t.join();
  for (int c = 0; c < kCallers; ++c) EXPECT_EQ(0, wrong[size_t(c)]) << "caller " << c;
  // At most one crew of helpers per caller at a time, whatever the number of copies.
  const int helpers = int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u)) - 1;
  EXPECT_LE(corvane::win::BandThreadsGet() - before, kCallers * helpers);
}
