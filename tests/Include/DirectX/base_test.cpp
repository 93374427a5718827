// Device lookup from any object, vendors, descriptions, format classes and rectangle arithmetic.
#include <gtest/gtest.h>

#include "DXTestDevices.h"
#include "DirectX/DXBase.h"
#include "d3d11cpu.h"

namespace {
using corvane::test::Desc;
using corvane::test::MakeDevice;

// A small one-level BGRA texture. If creation fails the returned pointer is null. The description
// test relies on the width of 64.
CComPtr<ID3D11Texture2D> MakeTexture(ID3D11Device* device) {
  D3D11_TEXTURE2D_DESC desc{64, 32, 1, 1, DXGI_FORMAT_B8G8R8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, 0x28, 0, 0};
  CComPtr<ID3D11Texture2D> texture;
  device->CreateTexture2D(&desc, nullptr, &texture);
  return texture;
}

// RECT is a plain C struct without an equality operator, so the edges are compared one by one.
bool Same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
}  // namespace

TEST(DXBase, DeviceIsFoundFromDeviceChildAndDxgiObjects) {
  auto device = MakeDevice();
  auto texture = MakeTexture(device);
  CComPtr<ID3D11DeviceContext> immediate;
  device->GetImmediateContext(&immediate);
  CComQIPtr<IDXGIResource> dxgi(texture);
  // The lookup must work from the device itself, a texture, a context and a DXGI interface. The
  // casts give the list a single element type.
  for (IUnknown* object : {static_cast<IUnknown*>(device.p), static_cast<IUnknown*>(texture.p),
                           static_cast<IUnknown*>(immediate.p), static_cast<IUnknown*>(dxgi.p)}) {
    CComPtr<ID3D11Device> found;
    CComPtr<ID3D11DeviceContext> context;
    ASSERT_TRUE(DX_DeviceGet(&found, object, &context));
    // IsEqualObject compares COM identity, so two different interface pointers to one object still
    // match.
    EXPECT_TRUE(found.IsEqualObject(device));
    EXPECT_TRUE(context.IsEqualObject(immediate));
  }
  // A buffer belongs to a device too but is not a 2D texture, so its description comes back with
  // zero width.
  D3D11_BUFFER_DESC bdesc{16, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
  CComPtr<ID3D11Buffer> buffer;
  ASSERT_EQ(device->CreateBuffer(&bdesc, nullptr, &buffer), S_OK);
  EXPECT_EQ(DX_TextureDescGet(buffer).Width, 0u);
  EXPECT_EQ(DX_TextureDescGet(texture).Width, 64u);

  CComPtr<ID3D11Device> none;
  EXPECT_FALSE(DX_DeviceGet(&none, nullptr));
  // The query form reports an HRESULT instead of a bool, and a null object is E_UNEXPECTED.
  EXPECT_EQ(DX_DeviceQuery(nullptr, nullptr), E_UNEXPECTED);
  EXPECT_EQ(DX_DeviceQuery(texture, &none), S_OK);
  EXPECT_TRUE(none.IsEqualObject(device));
}

TEST(DXBase, VendorsArePackedPairs) {
  // Several ids can map to one vendor, as 0x8086 and 0x163C both do to Intel. The id outside the
  // known vendors, 0x1414, gives eDXV_None.
  struct Case {
    UINT vendorId;
    eDXVendor vendor;
  } cases[] = {{0x10DE, eDXV_NVIDIA}, {0x8086, eDXV_Intel}, {0x163C, eDXV_Intel},
               {0x1002, eDXV_AMD},    {0x1022, eDXV_AMD},   {0x1414, eDXV_None}};
  for (const Case& c : cases) {
    CComPtr<IDXGIAdapter> adapter;
    ASSERT_EQ(D3D11Cpu_AdapterGet(D3D11Cpu_AdapterAdd(c.vendorId, u"Vendor"), &adapter), S_OK);
    // The lookup is handed only a texture, so it has to find its way back to the adapter the
    // device was made on.
    auto texture = MakeTexture(MakeDevice(adapter));
    EXPECT_EQ(DX_AdapterVendorGet(texture), c.vendor) << std::hex << c.vendorId;
  }
  EXPECT_EQ(DX_AdapterVendorGet(nullptr), eDXV_None);
}

TEST(DXBase, FormatClasses) {
  struct Case {
    UINT format;
    bool video;
    // The bit count doubles as the expected answer: format 10 has rgba 16 and r 0, so the RGBA
    // test must say yes with 16 bits and the R test no. Format 106 is not video although 104 and
    // 107 are, so the video class is not one unbroken range.
    INT rgba, r;  // 0: not of the class
  } cases[] = {{2, false, 32, 0},   {10, false, 16, 0},  {24, false, 10, 0},  {28, false, 8, 0},
               {87, false, 8, 0},   {88, false, 0, 0},   {41, false, 0, 32},  {56, false, 0, 16},
               {61, false, 0, 8},   {103, true, 0, 0},   {104, true, 0, 0},   {107, true, 0, 0},
               {108, true, 0, 0},   {106, false, 0, 0}};
  for (const Case& c : cases) {
    INT bits = 0;
    EXPECT_EQ(DX_FormatIsVideo(DXGI_FORMAT(c.format)), c.video) << c.format;
    EXPECT_EQ(DX_FormatBitsRGBA(DXGI_FORMAT(c.format), &bits), c.rgba != 0) << c.format;
    if (c.rgba) {
      EXPECT_EQ(bits, c.rgba) << c.format;
    }
    // Cleared so that a count left by the RGBA test cannot pass for an answer of the R test.
    bits = 0;
    EXPECT_EQ(DX_FormatBitsR(DXGI_FORMAT(c.format), &bits), c.r != 0) << c.format;
    if (c.r) {
      EXPECT_EQ(bits, c.r) << c.format;
    }
  }
}

TEST(DXBase, ClipMovesTheDestinationByWhatWasCut) {
  // In the first row 1920 source pixels map to 960, a scale of one half, so cutting 100 from the
  // source's left moves the destination's left by 50. In the third, cutting the source to 1920 x
  // 1080 shrinks the destination to 960 x 540.
  struct Case {
    RECT s, d;
    bool result;
    // The rectangles are checked after a false result too. In the second row the source lies
    // wholly to the left: its left edge still moves to 0 and the destination's by 200, past the
    // right edges. A source of zero width leaves both as they were.
    RECT s2, d2;
  } cases[] = {
      {{-100, 0, 1820, 1080}, {0, 0, 960, 540}, true, {0, 0, 1820, 1080}, {50, 0, 960, 540}},
      {{-200, 0, -100, 100}, {0, 0, 100, 100}, false, {0, 0, -100, 100}, {200, 0, 100, 100}},
      {{0, 0, 2000, 1200}, {0, 0, 1000, 600}, true, {0, 0, 1920, 1080}, {0, 0, 960, 540}},
      {{10, 10, 10, 20}, {0, 0, 100, 100}, false, {10, 10, 10, 20}, {0, 0, 100, 100}},
  };
  const DX_SIZE size{1920, 1080};
  // Taken by value, because the clip rewrites both rectangles in place.
  for (Case c : cases) {
    EXPECT_EQ(DX_RectsClip(&c.s, &c.d, &size), c.result);
    EXPECT_TRUE(Same(c.s, c.s2)) << c.s.left << "," << c.s.top << "," << c.s.right << "," << c.s.bottom;
    EXPECT_TRUE(Same(c.d, c.d2)) << c.d.left << "," << c.d.top << "," << c.d.right << "," << c.d.bottom;
  }
  EXPECT_FALSE(DX_RectsClip(nullptr, nullptr, &size));
}

TEST(DXBase, RelativeFullTurnedAndScaledRectangles) {
  auto device = MakeDevice();
  D3D11_TEXTURE2D_DESC desc{1920, 1080, 1, 1, DXGI_FORMAT_B8G8R8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, 0x28, 0, 0};
  CComPtr<ID3D11Texture2D> texture;
  ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, &texture), S_OK);
  RECT out{};
  const DX_RECT_REL quarter{0.25, 0.25, 0.75, 0.75}, empty{0.5, 0, 0.5, 1};
  // Fractions multiply the texture's size: 0.25 * 1920 = 480 and 0.75 * 1080 = 810.
  DX_RectFromRelative(&out, texture, &quarter);
  EXPECT_TRUE(Same(out, {480, 270, 1440, 810}));
  // A relative rectangle without width means the whole texture, not an empty area.
  DX_RectFromRelative(&out, texture, &empty);
  EXPECT_TRUE(Same(out, {0, 0, 1920, 1080}));
  DX_RectFromRelative(&out, nullptr, nullptr);
  EXPECT_TRUE(Same(out, {0, 0, 0, 0}));

  const RECT zero{0, 0, 0, 0}, full{0, 0, 1920, 1080}, offset{1, 0, 1920, 1080};
  // An all-zero rectangle also counts as full, whereas one that starts a single pixel in does not.
  EXPECT_TRUE(DX_RectIsFull(&zero, 1280, 720));
  EXPECT_TRUE(DX_RectIsFull(&full, 1920, 1080));
  EXPECT_FALSE(DX_RectIsFull(&full, 1280, 720));
  EXPECT_FALSE(DX_RectIsFull(&offset, 1920, 1080));
  EXPECT_FALSE(DX_RectIsFull(nullptr, 1920, 1080));

  // The corner at y = -25 becomes -24.5 and truncates towards zero.
  const RECT wide{0, 0, 100, 50};
  // The turn is about the centre (50, 25), so the half sizes 50 and 25 swap and x runs from 25 to
  // 75. Adding a half and truncating leaves those edges alone: 25.5 becomes 25.
  DX_RectRotateBoundsHalf(&out, &wide, 90);
  EXPECT_TRUE(Same(out, {25, -24, 75, 75})) << out.left << "," << out.top << "," << out.right << "," << out.bottom;
  // The centre takes part in the box: a turn about a far point reaches out to it.
  DX_RectRotateBounds(&out, &wide, 0, 200, 200);
  EXPECT_TRUE(Same(out, {0, 0, 200, 200}));

  const RECT square{0, 0, 100, 100};
  // Scaling keeps the centre (50, 50): the half side grows from 50 to 75, giving -25 to 125.
  DX_RectScale(&out, &square, 1.5);
  EXPECT_TRUE(Same(out, {-25, -25, 125, 125}));
  // Here the edges would be -0.5 and 100.5, a change too small to show in whole pixels.
  DX_RectScale(&out, &square, 1.01);
  EXPECT_TRUE(Same(out, square));
}
