// Draws of the device layer on the CPU Direct3D 11: the system's shader texts, quads copied,
// scaled, mirrored and turned, the render-target views of video formats and the shader store.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "Base/VxModule.h"
#include "DXTestDevices.h"
#include "DirectX/DXDevice.h"
#include "DirectX/DXShaders.h"
#include "LogCapture.h"

namespace {
using corvane::test::Bytes;
using corvane::test::Desc;
using corvane::test::MakeDevice;
using corvane::test::Numbered;
using corvane::test::Texels;
using corvane::test::TextureOf;

std::string FlipConvertText(bool mirror, int matrix) {
  using namespace DXShaders;
  std::string text = kPS_FlipConvert_Resources;
  if (mirror || matrix) text += kPS_FlipConvert_Constants;
  text += kPS_FlipConvert_Begin;
  if (mirror) text += kPS_FlipConvert_Mirror;
  text += kPS_FlipConvert_Sample;
  if (matrix == 1) text += kPS_FlipConvert_Matrix3x4;
  if (matrix == 2) text += kPS_FlipConvert_Matrix4x4;
  return text + kPS_FlipConvert_End;
}

// A private shader store: the side data of a frame of the factory.
CComPtr<IQvSideData> NewStore() {
  CComPtr<IUnknown> frame;
  QvFactory_Get()->QvFrameCreatePlain(0, &frame);
  CComQIPtr<IQvSideData> store(frame);
  return CComPtr<IQvSideData>(store);
}

// Draws the whole source (or `sourceRect`) into `destinationRect` of the destination with the shader.
HRESULT Draw(IUnknown* source, IUnknown* destination, const std::string& code, const RECT* destinationRect = nullptr,
             INT filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR, const void* constants = nullptr, size_t size = 0,
             IQvSideData* store = nullptr, const RECT* sourceRect = nullptr, ID3D11BlendState* blend = nullptr) {
  DX11Device::BlendState_Reset(source);
  if (blend) {
    CComQIPtr<ID3D11Texture2D> texture(source);
    CComPtr<ID3D11Device> device;
    texture->GetDevice(&device);
    CComPtr<ID3D11DeviceContext> context;
    device->GetImmediateContext(&context);
    context->OMSetBlendState(blend, nullptr, 0xFFFFFFFF);
  }
  HRESULT hr = DX11Device::Geometry_Set(source, destination, sourceRect, destinationRect, store);
  if (FAILED(hr)) return hr;
  IUnknown* sources[] = {source};
  return DX11Device::PixelShader_Execute(sources, destination, code.c_str(), constants, size, filter, 1, store, nullptr);
}

// A blend state of the first target: colour and alpha each source x `from` + target x `onto`.
CComPtr<ID3D11BlendState> BlendOf(ID3D11Device* device, D3D11_BLEND from, D3D11_BLEND onto, D3D11_BLEND alphaFrom,
                                  D3D11_BLEND alphaOnto) {
  D3D11_BLEND_DESC desc{};
  desc.RenderTarget[0] = {TRUE, from, onto, D3D11_BLEND_OP_ADD, alphaFrom, alphaOnto, D3D11_BLEND_OP_ADD, 0x0F};
  CComPtr<ID3D11BlendState> blend;
  EXPECT_EQ(device->CreateBlendState(&desc, &blend), S_OK);
  return blend;
}

// The texels of a w x h picture of 4-byte texels turned about its centre by 180 degrees.
std::vector<UINT> Turned(const std::vector<UINT>& texels) { return {texels.rbegin(), texels.rend()}; }
}  // namespace

TEST(DXDraw, TheSystemsShaderTextsCompileAndOthersDoNot) {
  const std::string texts[] = {FlipConvertText(false, 0), FlipConvertText(false, 1), FlipConvertText(false, 2),
                               FlipConvertText(true, 0),  FlipConvertText(true, 1),  FlipConvertText(true, 2),
                               DXShaders::kPS_Rotate,     DXShaders::kPS_UYVYtoYUY2};
  for (const std::string& text : texts) {
    CComPtr<ID3DBlob> blob;
    EXPECT_EQ(DX11Device::Shader_Compile(text.c_str(), DX11Device::eST_Pixel, D3D_FEATURE_LEVEL_11_1, &blob), S_OK);
    // White space does not matter; any other character does.
    std::string spaced = "\r\n " + text;
    blob.Release();
    EXPECT_EQ(DX11Device::Shader_Compile(spaced.c_str(), DX11Device::eST_Pixel, D3D_FEATURE_LEVEL_9_3, &blob), S_OK);
  }
  CComPtr<ID3DBlob> blob;
  EXPECT_EQ(DX11Device::Shader_Compile(DXShaders::kVS_Rotate, DX11Device::eST_Vertex, D3D_FEATURE_LEVEL_10_0, &blob),
            S_OK);

  corvane::test::LogCapture log;
  std::string changed = FlipConvertText(false, 0);
  changed.replace(changed.find("pxRGB;"), 6, "pxRGB.bgra;");
  blob.Release();
  EXPECT_EQ(DX11Device::Shader_Compile(changed.c_str(), DX11Device::eST_Pixel, D3D_FEATURE_LEVEL_11_1, &blob), E_FAIL);
  EXPECT_EQ(log.Matching(u"Failed to compile shader PS VER. ps_5_0 with error: ").size(), 1u);
  // A vertex text compiled as a pixel shader has no entry "PS".
  EXPECT_EQ(DX11Device::Shader_Compile(DXShaders::kVS_Rotate, DX11Device::eST_Pixel, D3D_FEATURE_LEVEL_11_1, &blob),
            E_FAIL);
  EXPECT_EQ(DX11Device::Shader_Compile("", DX11Device::eST_Pixel, D3D_FEATURE_LEVEL_11_1, &blob), E_INVALIDARG);
  EXPECT_EQ(DX11Device::Shader_Compile(DXShaders::kPS_Rotate, DX11Device::eShaderType(2), D3D_FEATURE_LEVEL_11_1,
                                       &blob),
            E_NOTIMPL);
}

TEST(DXDraw, QuadsCopyScaleAndMirror) {
  auto device = MakeDevice();
  auto source = Numbered(device, Desc(8, 4));
  const std::vector<UINT> texels = Texels(source);
  const std::string plain = FlipConvertText(false, 0);

  // Same size: texel for texel with either filter.
  for (INT filter : {INT(D3D11_FILTER_MIN_MAG_MIP_LINEAR), INT(D3D11_FILTER_MIN_MAG_MIP_POINT)}) {
    auto target = TextureOf(device, Desc(8, 4), nullptr, 0);
    ASSERT_EQ(Draw(source, target, plain, nullptr, filter), S_OK);
    EXPECT_EQ(Texels(target), texels);
  }

  // A destination rectangle reversed left to right mirrors each row; top to bottom, the rows.
  auto mirrored = TextureOf(device, Desc(8, 4), nullptr, 0);
  const RECT reversedX{8, 0, 0, 4}, reversedY{0, 4, 8, 0};
  ASSERT_EQ(Draw(source, mirrored, plain, &reversedX), S_OK);
  std::vector<UINT> out = Texels(mirrored);
  for (UINT y = 0; y < 4; ++y)
    for (UINT x = 0; x < 8; ++x) EXPECT_EQ(out[y * 8 + x], texels[y * 8 + 7 - x]) << x << "," << y;
  ASSERT_EQ(Draw(source, mirrored, plain, &reversedY), S_OK);
  out = Texels(mirrored);
  for (UINT y = 0; y < 4; ++y)
    for (UINT x = 0; x < 8; ++x) EXPECT_EQ(out[y * 8 + x], texels[(3 - y) * 8 + x]);

  // Halved with linear filtering: each target texel is the mean of a 2x2 block.
  const BYTE grey[16] = {0, 0, 0, 0, 100, 100, 100, 100, 20, 20, 20, 20, 60, 60, 60, 60};
  auto block = TextureOf(device, Desc(2, 2), grey, 8);
  auto half = TextureOf(device, Desc(1, 1), nullptr, 0);
  ASSERT_EQ(Draw(block, half, plain), S_OK);
  EXPECT_EQ(Texels(half)[0], 0x2D2D2D2Du);  // (0 + 100 + 20 + 60) / 4 = 45

  // Into a rectangle of a larger target: the rest keeps what it held.
  auto framed = Numbered(device, Desc(16, 8));
  const std::vector<UINT> before = Texels(framed);
  const RECT inner{4, 2, 12, 6};
  ASSERT_EQ(Draw(source, framed, plain, &inner), S_OK);
  out = Texels(framed);
  for (UINT y = 0; y < 8; ++y)
    for (UINT x = 0; x < 16; ++x) {
      const bool inside = x >= 4 && x < 12 && y >= 2 && y < 6;
      EXPECT_EQ(out[y * 16 + x], inside ? texels[(y - 2) * 8 + (x - 4)] : before[y * 16 + x]) << x << "," << y;
    }
}

TEST(DXDraw, TurnAndSwizzleShaders) {
  auto device = MakeDevice();
  auto source = Numbered(device, Desc(4, 4));
  auto turned = TextureOf(device, Desc(4, 4), nullptr, 0);
  const FLOAT turn[5] = {180, 4, 4, 4, 4};
  ASSERT_EQ(Draw(source, turned, DXShaders::kPS_Rotate, nullptr, D3D11_FILTER_MIN_MAG_MIP_POINT, turn, sizeof turn),
            S_OK);
  EXPECT_EQ(Texels(turned), Turned(Texels(source)));

  // U Y0 V Y1 becomes Y0 U Y1 V.
  const BYTE uyvy[8] = {10, 20, 30, 40, 50, 60, 70, 80};
  auto packed = TextureOf(device, Desc(2, 1), uyvy, 8);
  auto yuy2 = TextureOf(device, Desc(2, 1), nullptr, 0);
  ASSERT_EQ(Draw(packed, yuy2, DXShaders::kPS_UYVYtoYUY2, nullptr, D3D11_FILTER_MIN_MAG_MIP_POINT), S_OK);
  const std::vector<BYTE> expected = {20, 30, 40, 10, 60, 70, 80, 50};
  EXPECT_EQ(Bytes(yuy2), expected);
}

TEST(DXDraw, VideoFormatTargets) {
  auto device = MakeDevice();
  const BYTE red[4] = {200, 0, 0, 255};
  auto source = TextureOf(device, Desc(1, 1), red, 4);
  const std::string plain = FlipConvertText(false, 0);

  // NV12: only the luma plane is a target; the chroma rows stay as they were.
  auto nv12 = TextureOf(device, Desc(4, 4, DXGI_FORMAT_NV12), nullptr, 0);
  ASSERT_EQ(Draw(source, nv12, plain), S_OK);
  const std::vector<BYTE> planes = Bytes(nv12);
  ASSERT_EQ(planes.size(), 24u);
  EXPECT_EQ(std::vector<BYTE>(planes.begin(), planes.begin() + 16), std::vector<BYTE>(16, 200));
  EXPECT_EQ(std::vector<BYTE>(planes.begin() + 16, planes.end()), std::vector<BYTE>(8, 0));

  // YUY2: the rectangle counts pixels, the viewport texels; (0, 0, 8, 2) covers the left half.
  auto yuy2 = TextureOf(device, Desc(16, 2, DXGI_FORMAT_YUY2), nullptr, 0);
  const RECT left{0, 0, 8, 2};
  ASSERT_EQ(Draw(source, yuy2, plain, &left), S_OK);
  const std::vector<UINT> texels = Texels(yuy2);
  for (UINT i = 0; i < texels.size(); ++i) EXPECT_EQ(texels[i], i % 8 < 4 ? 0xFF0000C8u : 0u) << i;
}

TEST(DXDraw, ShadersAreStoredPerDeviceUnderTheDevicesKey) {
  auto first = MakeDevice();
  auto second = MakeDevice();
  auto store = NewStore();
  const std::string text = FlipConvertText(true, 2);

  CComPtr<ID3D11PixelShader> a, again, b;
  ASSERT_EQ(DX11Device::PixelShader_Get(first, text.c_str(), store, &a), S_OK);
  ASSERT_EQ(DX11Device::PixelShader_Get(first, text.c_str(), store, &again), S_OK);
  EXPECT_EQ(a.p, again.p);
  ASSERT_EQ(DX11Device::PixelShader_Get(second, text.c_str(), store, &b), S_OK);
  EXPECT_NE(a.p, b.p);
  EXPECT_TRUE(DX_IsSameDevice(b, second));

  // Two keys that differ only in the device's hex digits, each followed by the text.
  std::vector<std::u16string> keys;
  for (LONG i = 0;; ++i) {
    CComBSTR name;
    CComPtr<IUnknown> object;
    if (store->QvObjGetByIndex(i, &name, &object, FALSE) != S_OK) break;
    keys.emplace_back(name.m_str);
  }
  ASSERT_EQ(keys.size(), 2u);
  const std::u16string suffix(text.begin(), text.end());
  for (const auto& key : keys) {
    EXPECT_EQ(key.substr(0, 2), u"0x");
    EXPECT_EQ(key.substr(18), suffix);
  }
  EXPECT_NE(keys[0].substr(0, 18), keys[1].substr(0, 18));

  // A shader of another device lying under this device's key is not handed out.
  store->QvObjSet(DX11Device::PixelShader_Key(first, text.c_str()), b);
  CComPtr<ID3D11PixelShader> remade;
  ASSERT_EQ(DX11Device::PixelShader_Get(first, text.c_str(), store, &remade), S_OK);
  EXPECT_TRUE(DX_IsSameDevice(remade, first));
}

TEST(DXDraw, StoredQuadOfAnotherDeviceIsReplaced) {
  auto first = MakeDevice();
  auto second = MakeDevice();
  auto store = NewStore();
  CComPtr<ID3D11Buffer> foreign;
  const BYTE bytes[144] = {};
  ASSERT_EQ(DX11Device::Buffer_Create(second, &foreign, D3D11_BIND_VERTEX_BUFFER, bytes, sizeof bytes), S_OK);
  store->QvObjSet(CComBSTR(u"vert_buf_std"), foreign);

  CComPtr<ID3D11DeviceContext> context;
  first->GetImmediateContext(&context);
  ASSERT_EQ(DX11Device::Vertext_DataSet(context, store, nullptr), S_OK);
  CComPtr<IUnknown> stored;
  store->QvObjGet(CComBSTR(u"vert_buf_std"), &stored, FALSE);
  EXPECT_TRUE(DX_IsSameDevice(stored, first));
  EXPECT_FALSE(stored.IsEqualObject(foreign));
  // The vertex stage, once bound, is kept.
  EXPECT_EQ(DX11Device::VertextShader_Create(context), S_FALSE);
}

TEST(DXDraw, BlendStateMixesWithTheTarget) {
  auto device = MakeDevice();
  const BYTE halfRed[4] = {255, 0, 0, 128};
  const BYTE blue[4] = {0, 0, 255, 255};
  auto source = TextureOf(device, Desc(1, 1), halfRed, 4);
  auto target = TextureOf(device, Desc(1, 1), blue, 4);
  auto blend = BlendOf(device, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_ZERO);
  CComPtr<ID3D11DeviceContext> context;
  device->GetImmediateContext(&context);
  ASSERT_EQ(DX11Device::Geometry_Set(source, target, nullptr, nullptr, nullptr), S_OK);
  context->OMSetBlendState(blend, nullptr, 0xFFFFFFFF);
  IUnknown* sources[] = {source};
  const std::string plain = FlipConvertText(false, 0);
  ASSERT_EQ(DX11Device::PixelShader_Execute(sources, target, plain.c_str(), nullptr, 0, D3D11_FILTER_MIN_MAG_MIP_POINT,
                                            1, nullptr, nullptr),
            S_OK);
  // 255 x 128/255 over 255 x 127/255; alpha is the source's.
  const std::vector<BYTE> expected = {128, 0, 127, 128};
  EXPECT_EQ(Bytes(target), expected);
}

TEST(DXDraw, StraightDrawsGiveWhatTheGeneralPathGives) {
  // Copies, mirrors, scales and turns of the system's programs are drawn as straight rows; a blend
  // that writes the colour unchanged sends the same draw through the general path.
  auto device = MakeDevice();
  auto general = BlendOf(device, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_ONE, D3D11_BLEND_ZERO);
  CComPtr<ID3D11DeviceContext> context;
  device->GetImmediateContext(&context);
  auto noise = [&](UINT w, UINT h, UINT mips) {
    std::vector<BYTE> bytes(size_t(w) * h * 4);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = BYTE((i * 2654435761u) >> 9);
    D3D11_TEXTURE2D_DESC d = Desc(w, h, DXGI_FORMAT_B8G8R8A8_UNORM);
    d.MipLevels = mips;
    if (mips != 1) d.MiscFlags = D3D11_RESOURCE_MISC_GENERATE_MIPS;
    auto texture = TextureOf(device, d, nullptr, 0);
    context->UpdateSubresource(texture, 0, nullptr, bytes.data(), w * 4, 0);
    return texture;
  };
  struct FlipConstants {
    FLOAT horizontal, vertical, height, fieldShift, matrix[20];
  };
  const FlipConstants flipBoth{1, 1, 13, 0.75f, {}};
  const FLOAT left[5] = {90, 23, 13, 13, 23}, right[5] = {-90, 23, 13, 13, 23}, half[5] = {180, 23, 13, 23, 13};
  const RECT mirrored{23, 13, 0, 0}, clipped{-5, 3, 30, 20}, part{3, 2, 17, 11};
  const INT linear = D3D11_FILTER_MIN_MAG_MIP_LINEAR, point = D3D11_FILTER_MIN_MAG_MIP_POINT;
  struct Case {
    const char* name;
    UINT sw, sh, mips, tw, th;
    std::string code;
    const RECT* destination;
    const RECT* source;
    INT filter;
    const void* constants;
    size_t size;
    int tolerance;  // the general path blends in floating point, the rows in fixed point
  } cases[] = {
      {"copy", 23, 13, 1, 23, 13, FlipConvertText(false, 0), nullptr, nullptr, linear, nullptr, 0, 0},
      {"mirror both ways", 23, 13, 1, 23, 13, FlipConvertText(false, 0), &mirrored, nullptr, point, nullptr, 0, 0},
      {"mirror by the constants", 23, 13, 1, 23, 13, FlipConvertText(true, 0), nullptr, nullptr, linear, &flipBoth,
       sizeof flipBoth, 0},
      {"enlarge", 23, 13, 1, 57, 31, FlipConvertText(false, 0), nullptr, nullptr, linear, nullptr, 0, 1},
      {"enlarge by points", 23, 13, 1, 57, 31, FlipConvertText(false, 0), nullptr, nullptr, point, nullptr, 0, 0},
      {"reduce", 23, 13, 1, 11, 7, FlipConvertText(false, 0), nullptr, nullptr, linear, nullptr, 0, 1},
      {"into a rectangle past the edges", 23, 13, 1, 24, 16, FlipConvertText(false, 0), &clipped, nullptr, linear,
       nullptr, 0, 1},
      {"a part of the source", 23, 13, 1, 30, 20, FlipConvertText(false, 0), nullptr, &part, linear, nullptr, 0, 1},
      {"between two mip levels", 64, 48, 4, 19, 15, FlipConvertText(false, 0), nullptr, nullptr, linear, nullptr, 0, 1},
      {"turn left", 23, 13, 1, 13, 23, DXShaders::kPS_Rotate, nullptr, nullptr, point, left, sizeof left, 0},
      {"turn right", 23, 13, 1, 13, 23, DXShaders::kPS_Rotate, nullptr, nullptr, point, right, sizeof right, 0},
      {"half turn", 23, 13, 1, 23, 13, DXShaders::kPS_Rotate, nullptr, nullptr, linear, half, sizeof half, 0},
      {"turn into a wider target", 23, 13, 1, 31, 23, DXShaders::kPS_Rotate, nullptr, nullptr, linear, left,
       sizeof left, 1},
  };
  for (const Case& c : cases) {
    auto source = noise(c.sw, c.sh, c.mips);
    auto rows = Numbered(device, Desc(c.tw, c.th, DXGI_FORMAT_B8G8R8A8_UNORM));
    auto reference = Numbered(device, Desc(c.tw, c.th, DXGI_FORMAT_B8G8R8A8_UNORM));
    ASSERT_EQ(Draw(source, rows, c.code, c.destination, c.filter, c.constants, c.size, nullptr, c.source), S_OK);
    ASSERT_EQ(Draw(source, reference, c.code, c.destination, c.filter, c.constants, c.size, nullptr, c.source, general),
              S_OK);
    const std::vector<BYTE> got = Bytes(rows), want = Bytes(reference);
    ASSERT_EQ(got.size(), want.size());
    int worst = 0;
    for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(int(got[i]) - int(want[i])));
    EXPECT_LE(worst, c.tolerance) << c.name;
    EXPECT_NE(got, Bytes(Numbered(device, Desc(c.tw, c.th, DXGI_FORMAT_B8G8R8A8_UNORM)))) << c.name;
  }
}

TEST(DXDraw, TurnedQuadsCoverEachPixelInsideOnce) {
  // The quad turned by the vertex program is drawn through the general path, row by row; an
  // added blend shows a pixel drawn by both triangles, and pixels clearly inside or outside the
  // turned square show holes and spills.
  auto device = MakeDevice();
  CComPtr<ID3D11DeviceContext> context;
  device->GetImmediateContext(&context);
  auto add = BlendOf(device, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_ONE);
  const BYTE ten[4] = {10, 10, 10, 10};
  auto source = TextureOf(device, Desc(1, 1), ten, 4);
  constexpr UINT kSize = 40;
  const std::string plain = FlipConvertText(false, 0);
  for (const FLOAT angle : {0.0f, 30.0f, 45.0f, 90.0f, 137.0f, -61.0f}) {
    auto target = TextureOf(device, Desc(kSize, kSize), nullptr, 0);
    DX11Device::BlendState_Reset(source);
    ASSERT_EQ(DX11Device::Geometry_Set(source, target, nullptr, nullptr, nullptr), S_OK);
    const FLOAT turn[8] = {0, 0, angle, 0.8f, 1, 1, 0, 0};  // turn, scale, the space's width and height
    ASSERT_EQ(DX11Device::VS_SetConstants(context, turn), S_OK);
    context->OMSetBlendState(add, nullptr, 0xFFFFFFFF);
    IUnknown* sources[] = {source};
    ASSERT_EQ(DX11Device::PixelShader_Execute(sources, target, plain.c_str(), nullptr, 0,
                                              D3D11_FILTER_MIN_MAG_MIP_POINT, 1, nullptr, nullptr),
              S_OK);
    // The square's corners on the target: turned in clip space, y upwards.
    const double a = angle * 3.14159265358979323846 / 180, scale = 0.8;
    double cx[4], cy[4];
    const double corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (int i = 0; i < 4; ++i) {
      const double x = (corners[i][0] * std::cos(a) - corners[i][1] * std::sin(a)) * scale;
      const double y = (corners[i][0] * std::sin(a) + corners[i][1] * std::cos(a)) * scale;
      cx[i] = (x + 1) * 0.5 * kSize, cy[i] = (1 - y) * 0.5 * kSize;
    }
    const std::vector<BYTE> bytes = Bytes(target);
    int inside = 0;
    for (UINT y = 0; y < kSize; ++y)
      for (UINT x = 0; x < kSize; ++x) {
        const BYTE got = bytes[(size_t(y) * kSize + x) * 4];
        ASSERT_TRUE(got == 0 || got == 10) << angle << " at " << x << "," << y << ": " << int(got);
        // Signed distances to the four sides, all of one sign inside.
        double nearest = 1e9;
        int positive = 0;
        for (int i = 0; i < 4; ++i) {
          const int j = (i + 1) % 4;
          const double ex = cx[j] - cx[i], ey = cy[j] - cy[i];
          const double d = (ex * (y + 0.5 - cy[i]) - ey * (x + 0.5 - cx[i])) / std::hypot(ex, ey);
          nearest = std::min(nearest, std::abs(d));
          positive += d > 0;
        }
        if (nearest < 0.01) continue;  // vertices snap to 1/256 of a pixel
        const bool in = positive == 0 || positive == 4;
        inside += in;
        EXPECT_EQ(got, in ? 10 : 0) << angle << " at " << x << "," << y;
      }
    EXPECT_GT(inside, 300) << angle;
  }
}
