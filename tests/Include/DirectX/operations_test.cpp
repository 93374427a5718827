// Texture operations: cuts, textures across devices and adapters, copies, waits, clears and texts.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "Base/VxModule.h"
#include "DXTestDevices.h"
#include "DirectX/DXHelpers.h"
#include "LogCapture.h"
#include "d3d11cpu.h"
#include "win/testhooks.h"

namespace {
using corvane::test::Desc;
using corvane::test::MakeDevice;
using corvane::test::Numbered;
using corvane::test::Texels;

CComPtr<ID3D11Texture2D> TexOf(DX11Texture* wrapper) {
  CComPtr<ID3D11Texture2D> texture;
  wrapper->TextureGet(&texture);
  return texture;
}

// A performance counter that moves on by one second at every read.
std::atomic<LONGLONG> g_ticks{0};
// Lets the timeout test pass its seconds without really waiting.
LONGLONG SecondSteps(void*) { return g_ticks += 10000000; }
}  // namespace

TEST(DXOperations, FormatNamesAndTextureTexts) {
  struct Case {
    LONG format;
    std::u16string name;
  } cases[] = {{87, u"BGRA32UN"}, {103, u"NV12"}, {116, u"#ERR#"}, {359, u"NV12"}, {0, u"NONE"}, {89, u"UNK"}};
  // 359 is 103 + 256 and gets the same name as 103.
  for (const Case& c : cases) EXPECT_EQ(std::u16string(DX_FormatName(c.format)), c.name) << c.format;
  EXPECT_EQ(std::u16string(DX_TextureText(nullptr)), u"NULL/EMPTY");
  auto device = MakeDevice();
  auto texture = Numbered(device, Desc(16, 8));
  // The format is printed in decimal, 28 being R8G8B8A8_UNORM, but the bind flags in hexadecimal:
  // 0x28 is shader resource (0x8) plus render target (0x20).
  EXPECT_EQ(std::u16string(DX_TextureText(texture)), u"16x8 Fmt:28 Mip:1 Usage:0 BindFlags:28 MiscFlags:0000");
}

TEST(DXOperations, CutsCopyTheRectangleAndMakeMipChains) {
  auto device = MakeDevice();
  auto source = Numbered(device, Desc(16, 8));
  // Tagged here so that the check below can tell whether a cut carries the source's pixel format
  // tag along.
  DX_DataSet(source, static_cast<LONG>(eQvCC_RGB32));

  DX11Texture* cut = nullptr;
  // An all-zero rectangle stands for the whole texture, not for an empty cut.
  const RECT zero{0, 0, 0, 0};
  ASSERT_EQ(DX_TextureCut(source, &zero, &cut, 1), S_OK);
  EXPECT_EQ(Texels(TexOf(cut)), Texels(source));
  LONGLONG format = 0;
  EXPECT_EQ(DX_DataGet(TexOf(cut), DX_TAG_PIXEL_FORMAT, &format), S_OK);
  EXPECT_EQ(static_cast<LONG>(format), static_cast<LONG>(eQvCC_RGB32));
  CComPtr<ID3D11Query> query;
  EXPECT_EQ(DX_QueryGet(TexOf(cut), &query), S_OK);  // the copy is marked as GPU work
  // The raw pointer owns a reference, so it is released before the next cut overwrites it.
  cut->Release();

  const RECT inner{4, 2, 12, 6};
  // Four levels are the full chain of an 8x4 texture: 8x4, 4x2, 2x1 and 1x1.
  ASSERT_EQ(DX_TextureCut(source, &inner, &cut, 4), S_OK);
  const D3D11_TEXTURE2D_DESC desc = DX_TextureDescGet(TexOf(cut));
  EXPECT_EQ(desc.Width, 8u);
  EXPECT_EQ(desc.Height, 4u);
  EXPECT_EQ(desc.MipLevels, 4u);
  EXPECT_TRUE(desc.MiscFlags & D3D11_RESOURCE_MISC_GENERATE_MIPS);
  const auto texels = Texels(TexOf(cut));
  // Texels hold y * 16 + x of the source, so the corner (4,2) is 36 and the last texel, (11,5), is
  // 91. The right and bottom edges of the rectangle are exclusive.
  EXPECT_EQ(texels[0], 2u * 16 + 4);
  EXPECT_EQ(texels[8 * 3 + 7], 5u * 16 + 11);
  cut->Release();

  struct Flags {
    D3D11_TEXTURE2D_DESC source;
    UINT bind, misc;
  } flags[] = {
      {Desc(16, 8, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ), 0x28, 2},
      {Desc(16, 8, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_DYNAMIC, D3D11_BIND_SHADER_RESOURCE, D3D11_CPU_ACCESS_WRITE),
       0x28, 2},
  };
  // Staging and dynamic sources have CPU access and lack render target binding. The cut must not
  // inherit this: it becomes a default-usage texture with bind flags 0x28 and the shared flag (2).
  for (const Flags& f : flags) {
    CComPtr<ID3D11Texture2D> texture;
    ASSERT_EQ(device->CreateTexture2D(&f.source, nullptr, &texture), S_OK);
    ASSERT_EQ(DX_TextureCut(texture, nullptr, &cut, -1), S_OK);
    const D3D11_TEXTURE2D_DESC made = DX_TextureDescGet(TexOf(cut));
    EXPECT_EQ(made.Usage, D3D11_USAGE_DEFAULT);
    EXPECT_EQ(made.CPUAccessFlags, 0u);
    EXPECT_EQ(made.BindFlags, f.bind) << f.source.Usage;
    EXPECT_EQ(made.MiscFlags, f.misc) << f.source.Usage;
    cut->Release();
  }
  EXPECT_EQ(DX_TextureCut(device, nullptr, &cut, 1), E_INVALIDARG);
  EXPECT_EQ(DX_TextureCut(source, nullptr, nullptr, 1), E_POINTER);
}

TEST(DXOperations, TexturesCrossDevicesOfOneAdapterThroughSharedHandles) {
  auto first = MakeDevice();
  auto second = MakeDevice();
  auto local = Numbered(first, Desc(8, 4));
  ID3D11Texture2D* out = nullptr;
  // On its own device the texture itself comes back with S_FALSE and an added reference, which the
  // caller must release.
  EXPECT_EQ(DX_TextureMakeCompatible(first, local, &out), S_FALSE);
  EXPECT_EQ(out, local.p);
  out->Release();
  out = nullptr;

  corvane::test::LogCapture log;
  // The texture was made without the shared flag, so there is no handle through which the second
  // device could open it.
  EXPECT_EQ(DX_TextureMakeCompatible(second, local, &out), E_FAIL);
  EXPECT_EQ(log.Matching(u"NO HANDLE").size(), 1u);

  CComPtr<IDXGIAdapter> adapter;
  ASSERT_EQ(D3D11Cpu_AdapterGet(D3D11Cpu_AdapterAdd(0x10DE, u"Elsewhere"), &adapter), S_OK);
  auto elsewhere = MakeDevice(adapter);
  // Shareable this time, so the failure that follows comes from the adapter and not from a missing
  // handle.
  auto shared = Numbered(first, Desc(8, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_DEFAULT, 0x28, 0,
                                     D3D11_RESOURCE_MISC_SHARED));
  EXPECT_EQ(DX_TextureMakeCompatible(elsewhere, shared, &out), E_FAIL);
  EXPECT_EQ(log.Matching(u"DIFFERENT ADAPTERS").size(), 1u);
  EXPECT_FALSE(DX_IsSameAdapter(elsewhere, shared));
  EXPECT_TRUE(DX_IsSameAdapter(second, shared));

  // Opened on the second device, tagged ARGB32 for want of a tag of its own.
  CComPtr<ID3D11Texture2D> opened;
  ASSERT_EQ(DX_TextureMakeCompatible(second, shared, &opened), S_OK);
  CComPtr<ID3D11Device> owner;
  opened->GetDevice(&owner);
  EXPECT_TRUE(owner.IsEqualObject(second));
  LONGLONG format = 0;
  EXPECT_EQ(DX_DataGet(opened, DX_TAG_PIXEL_FORMAT, &format), S_OK);
  EXPECT_EQ(static_cast<LONG>(format), static_cast<LONG>(eQvCC_ARGB32));

  // A copy from the shared texture into a texture of the second device.
  CComPtr<ID3D11Texture2D> target;
  const D3D11_TEXTURE2D_DESC desc = Desc(8, 4);
  ASSERT_EQ(second->CreateTexture2D(&desc, nullptr, &target), S_OK);
  EXPECT_EQ(DX_TextureCopy(shared, target, nullptr), S_OK);
  EXPECT_EQ(Texels(target), Texels(shared));
  // Across adapters both directions fail.
  CComPtr<ID3D11Texture2D> far;
  ASSERT_EQ(elsewhere->CreateTexture2D(&desc, nullptr, &far), S_OK);
  EXPECT_EQ(DX_TextureCopy(shared, far, nullptr), E_FAIL);
}

TEST(DXOperations, PackedCopiesCountTwoPixelsPerTexel) {
  auto device = MakeDevice();
  auto source = Numbered(device, Desc(1344, 1));
  DX_DataSet(source, static_cast<LONG>(eQvCC_YUY2));
  CComPtr<ID3D11Texture2D> target;
  const D3D11_TEXTURE2D_DESC desc = Desc(1344, 1);
  ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, &target), S_OK);
  // Offsets and width are in pixels, and a YUY2 texel holds two. Source 64, target 32 and width
  // 1280 thus become texels 32, 16 and 640: target texel 16 receives 32, and the last one, 655,
  // receives 671.
  const DX_CopyRegion region{64, 0, 32, 0, 1280, 1, 1};
  ASSERT_EQ(DX_TextureCopy(source, target, &region), S_OK);
  const auto texels = Texels(target);
  EXPECT_EQ(texels[15], 0u);
  EXPECT_EQ(texels[16], 32u);
  EXPECT_EQ(texels[16 + 639], 671u);
  EXPECT_EQ(texels[16 + 640], 0u);
  // An RGB tag is not packed: pixels are texels.
  DX_DataSet(source, static_cast<LONG>(eQvCC_RGB32));
  ASSERT_EQ(DX_TextureCopy(source, target, &region), S_OK);
  // The packed copy left 48 in this texel, so 64 proves that the second copy used the offsets
  // unhalved.
  EXPECT_EQ(Texels(target)[32], 64u);
}

TEST(DXOperations, WaitsEndWhenTheQuerySignalsOrTimeOut) {
  auto device = MakeDevice();
  auto texture = Numbered(device, Desc(8, 4));
  EXPECT_EQ(DX_WaitExecution(texture), S_FALSE);  // no query

  ASSERT_EQ(DX_QueryIssue(texture), S_OK);
  EXPECT_EQ(DX_WaitExecution(texture), S_OK);
  CComPtr<ID3D11Query> query;
  EXPECT_EQ(DX_QueryGet(texture, &query), DXGI_ERROR_NOT_FOUND);  // removed once seen

  ASSERT_EQ(DX_QueryIssue(texture), S_OK);
  // Keeps the new query pending for good, so that the wait can end by its timeout alone.
  D3D11Cpu_QueriesNeverFinish(device, TRUE);
  CorvaneTestSetPerformanceCounter(&SecondSteps, nullptr);
  const LONGLONG before = g_ticks;
  const HRESULT hr = DX_WaitExecution(texture);
  const LONGLONG spent = g_ticks - before;
  // The real counter is restored before any check runs, so the rest of the test does not see the
  // stepped clock.
  CorvaneTestSetPerformanceCounter(nullptr, nullptr);
  // This is ERROR_TIMEOUT as an HRESULT.
  EXPECT_EQ(hr, static_cast<HRESULT>(0x800705B4));
  // The limit lies above five seconds. The upper bound leaves some room because each read of the
  // counter itself costs a second.
  EXPECT_GT(spent, 50000000);
  EXPECT_LE(spent, 80000000);
  EXPECT_EQ(DX_QueryGet(texture, &query), S_OK);  // kept

  D3D11Cpu_DeviceRemove(device);
  EXPECT_EQ(DX_WaitExecution(texture), static_cast<HRESULT>(0x800705B4));
  // The pointer member is passed directly because query still holds the reference fetched above,
  // and the & operator of CComPtr asserts in debug builds that it is empty.
  EXPECT_EQ(DX_QueryGet(nullptr, &query.p), E_INVALIDARG);
  EXPECT_EQ(DX_QueryClear(device), E_NOINTERFACE);
}

TEST(DXOperations, ClearsFillTheTextureUnderTheDeviceLock) {
  auto device = MakeDevice();
  // Without this the Enter and Leave calls of ID3D10Multithread take no lock.
  CComQIPtr<ID3D10Multithread>(device)->SetMultithreadProtected(TRUE);
  auto texture = Numbered(device, Desc(4, 2));
  const FLOAT colour[4] = {1.0f, 0.0f, 0.0f, 1.0f};
  ASSERT_EQ(DX_TextureClear(texture, colour), S_OK);
  // Red is the lowest byte of an R8G8B8A8 texel and alpha the highest, so opaque red reads as
  // 0xFF0000FF.
  for (UINT texel : Texels(texture)) EXPECT_EQ(texel, 0xFF0000FFu);
  EXPECT_EQ(DX_TextureClear(nullptr, colour), E_UNEXPECTED);
}

TEST(DXOperations, DefaultDeviceIsTheFactorysDevice) {
  CComPtr<ID3D11Device> device;
  ASSERT_EQ(DX_DeviceGetDefault(&device), S_OK);
  CComQIPtr<IQvSideData> side(QvFactory_Get());
  CComPtr<IUnknown> published;
  CComBSTR name(u"d3d11device");
  side->QvObjGet(name, &published, FALSE);
  // IsEqualObject compares COM identity, so the two pointers may be of different interfaces.
  EXPECT_TRUE(device.IsEqualObject(published));
}
