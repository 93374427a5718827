// The RGB transform copy: mirrors held against the image library's mirror, colour matrices,
// placement, the mip-mapped cut of large reductions (kept while the source is unchanged) and
// sources outside the texture.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "DXTestDevices.h"
#include "DirectX/DX11VideoProcessor.h"
#include "DirectX/DXDevice.h"
#include "DirectX/DXHelpers.h"
#include "DirectX/DXTexture.h"
#include "LogCapture.h"
#include "ippi_plane.h"

namespace {
using corvane::test::Bytes;
using corvane::test::Desc;
using corvane::test::MakeDevice;
using corvane::test::Numbered;
using corvane::test::Texels;
using corvane::test::TextureOf;

std::vector<BYTE> Noise(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<BYTE> bytes(size);
  for (BYTE& b : bytes) b = BYTE(random());
  return bytes;
}

HRESULT Transform(IUnknown* source, IUnknown* destination, const RECT* sourceRect, const RECT* destinationRect,
                  const std::vector<FLOAT>& matrix = {}, const FLOAT* clear = nullptr) {
  return DX_TextureTransformRGB(source, destination, sourceRect, destinationRect, matrix.data(), matrix.size(), clear,
                                nullptr);
}
}  // namespace

TEST(DXTransformRGB, MirrorsEqualTheImageLibrarysMirror) {
  auto device = MakeDevice();
  constexpr UINT w = 37, h = 11;
  const std::vector<BYTE> pixels = Noise(w * h * 4, 1);
  auto source = TextureOf(device, Desc(w, h, DXGI_FORMAT_B8G8R8A8_UNORM), pixels.data(), w * 4);
  struct Case {
    RECT sourceRect;
    const RECT* destinationRect;
    int axis;  // -1: no mirror
  };
  const RECT reversedDst{LONG(w), 0, 0, LONG(h)};
  const Case cases[] = {
      {{LONG(w), 0, 0, LONG(h)}, nullptr, ippAxsVertical},
      {{0, LONG(h), LONG(w), 0}, nullptr, ippAxsHorizontal},
      {{LONG(w), LONG(h), 0, 0}, nullptr, ippAxsBoth},
      {{LONG(w), 0, 0, LONG(h)}, &reversedDst, -1},  // reversed on both sides: no mirror
  };
  for (const Case& c : cases) {
    auto target = TextureOf(device, Desc(w, h, DXGI_FORMAT_B8G8R8A8_UNORM), nullptr, 0);
    ASSERT_EQ(Transform(source, target, &c.sourceRect, c.destinationRect), S_OK);
    std::vector<BYTE> expected = pixels;
    if (c.axis >= 0) {
      ASSERT_EQ(ippiMirror_8u_C4IR(expected.data(), w * 4, {int(w), int(h)}, IppiAxis(c.axis)), 0);
    }
    EXPECT_EQ(Bytes(target), expected) << c.axis;
  }
  // Without a mirror or a matrix the shader reads no constants.
  EXPECT_EQ(DX_TransformRGBShaderText(false, 0).find("cbuffer"), std::string::npos);
  EXPECT_NE(DX_TransformRGBShaderText(true, 0).find("cbuffer PS_FLIP_CONVERT"), std::string::npos);
}

TEST(DXTransformRGB, ColourMatrices) {
  auto device = MakeDevice();
  const BYTE pixel[4] = {10, 20, 30, 40};  // R8G8B8A8: r g b a
  auto source = TextureOf(device, Desc(1, 1), pixel, 4);
  const std::vector<FLOAT> swapRB = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0};  // 3x4: rows with a fourth value
  const std::vector<FLOAT> swapRBShifted = {0, 0, 1, 0.5f, 0, 1, 0, 0, 1, 0, 0, 0};
  std::vector<FLOAT> invert = {-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 1, 1, 1, 0};  // 4x4 with shift
  std::vector<FLOAT> invertLong = invert;
  invertLong.insert(invertLong.end(), {9, 9, 9, 9, 9});  // beyond 20 values: ignored
  struct Case {
    const std::vector<FLOAT>* matrix;
    std::vector<BYTE> expected;
  } cases[] = {
      {&swapRB, {30, 20, 10, 40}},          // alpha kept
      {&swapRBShifted, {158, 20, 10, 40}},  // 30 + 127.5
      {&invert, {245, 235, 225, 40}},
      {&invertLong, {245, 235, 225, 40}},
  };
  for (const Case& c : cases) {
    auto target = TextureOf(device, Desc(1, 1), nullptr, 0);
    ASSERT_EQ(Transform(source, target, nullptr, nullptr, *c.matrix), S_OK);
    EXPECT_EQ(Bytes(target), c.expected) << c.matrix->size();
  }
}

TEST(DXTransformRGB, PositionsClearsAndSourcesOutside) {
  auto device = MakeDevice();
  auto source = Numbered(device, Desc(8, 6));
  const std::vector<UINT> texels = Texels(source);
  // A position: the 4x3 source rectangle at (2, 1) lands unscaled at (3, 2) to (7, 5); the rest is cleared.
  auto target = Numbered(device, Desc(10, 8));
  const RECT part{2, 1, 6, 4}, at{3, 2, 3, 2};
  const FLOAT clear[4] = {0, 0, 0, 0};
  ASSERT_EQ(Transform(source, target, &part, &at, {}, clear), S_OK);
  const std::vector<UINT> out = Texels(target);
  for (UINT y = 0; y < 8; ++y)
    for (UINT x = 0; x < 10; ++x) {
      const bool inside = x >= 3 && x < 7 && y >= 2 && y < 5;
      EXPECT_EQ(out[y * 10 + x], inside ? texels[(y - 1) * 8 + (x - 1)] : 0u) << x << "," << y;
    }

  // Nothing of a source rectangle left of the texture is drawn.
  auto untouched = Numbered(device, Desc(10, 8));
  const RECT outside{-20, 0, -10, 6};
  EXPECT_EQ(Transform(source, untouched, &outside, nullptr), S_FALSE);
  EXPECT_EQ(Texels(untouched), Texels(Numbered(device, Desc(10, 8))));
  EXPECT_EQ(Transform(nullptr, untouched, nullptr, nullptr), E_INVALIDARG);
}

TEST(DXTransformRGB, LargeReductionsReadAMipMappedCut) {
  auto device = MakeDevice();
  // 4x4 blocks whose outer ring is 0 and inner 2x2 is 255: a level near the target size gives
  // their mean (64); sampling the full picture would give the inner 255.
  constexpr UINT w = 3840, h = 2160;
  std::vector<BYTE> pixels(size_t(w) * h * 4);
  for (UINT y = 0; y < h; ++y)
    for (UINT x = 0; x < w; ++x) {
      const bool inner = (x % 4 == 1 || x % 4 == 2) && (y % 4 == 1 || y % 4 == 2);
      std::memset(&pixels[(size_t(y) * w + x) * 4], inner ? 255 : 0, 4);
    }
  auto source = TextureOf(device, Desc(w, h), pixels.data(), w * 4);
  auto target = TextureOf(device, Desc(960, 540), nullptr, 0);
  corvane::test::LogCapture log;
  ASSERT_EQ(Transform(source, target, nullptr, nullptr), S_OK);
  // By 4 the draw reads only the level of 960x540: made straight from the source, no mips.
  EXPECT_EQ(log.Matching(u"GenerateMips(").size(), 0u);
  const std::vector<BYTE> out = Bytes(target);
  EXPECT_EQ(out[0], 64);
  EXPECT_EQ(out[(270 * 960 + 480) * 4 + 1], 64);

  // By 3.5 it reads the levels of 1920x1080 and 960x540, the second made from the first.
  auto between = TextureOf(device, Desc(1097, 617), nullptr, 0);
  ASSERT_EQ(Transform(source, between, nullptr, nullptr), S_OK);
  EXPECT_EQ(log.Matching(u"GenerateMips(2)").size(), 1u);

  // A reduction by 1.5 samples the source directly.
  auto milder = TextureOf(device, Desc(2560, 1440), nullptr, 0);
  ASSERT_EQ(Transform(source, milder, nullptr, nullptr), S_OK);
  EXPECT_EQ(log.Matching(u"GenerateMips(").size(), 1u);
}

// A reduction by 2 or more reads a chain without the full-size levels it never samples, its first
// level made from the source: the bytes are those of the whole chain cut from the source and drawn
// as one texture, between levels, of a part, of odd sides (which take the whole chain) and by less
// than 2 after a cut of the same rectangle was kept; mirrored, the mirror.
TEST(DXTransformRGB, HalvedCutsGiveTheBytesOfTheWholeChain) {
  auto device = MakeDevice();
  constexpr UINT w = 512, h = 288;
  auto source = TextureOf(device, Desc(w, h), Noise(size_t(w) * h * 4, 7).data(), w * 4);
  // The reduction as a cut of the whole chain drawn into the target.
  auto wholeChain = [&](const RECT& rect, UINT tw, UINT th) {
    const double q = std::min(double(rect.right - rect.left) / tw, double(rect.bottom - rect.top) / th);
    DX11Texture* cut = nullptr;
    EXPECT_EQ(DX_TextureCut(source, &rect, &cut, INT(std::log2(q) + 1.33)), S_OK);
    CComPtr<ID3D11Texture2D> drawn = DX11TextureTexGet(CAutoObj<DX11Texture>{CAutoObjAdopt<DX11Texture>{cut}});
    auto target = TextureOf(device, Desc(tw, th), nullptr, 0);
    DX11Device::BlendState_Reset(drawn);
    DX11Device::Geometry_Set(drawn, target, nullptr, nullptr, nullptr);
    IUnknown* sources[] = {drawn};
    EXPECT_EQ(DX11Device::PixelShader_Execute(sources, target, DX_TransformRGBShaderText(false, 0).c_str(), nullptr, 0,
                                              D3D11_FILTER_MIN_MAG_MIP_LINEAR, 0, nullptr, nullptr),
              S_OK);
    return Bytes(target);
  };
  struct Case {
    const char* name;
    RECT rect;
    UINT tw, th;
  } cases[] = {
      {"by 4", {0, 0, LONG(w), LONG(h)}, w / 4, h / 4},
      {"by 2", {0, 0, LONG(w), LONG(h)}, w / 2, h / 2},
      {"by 2.5, between levels", {0, 0, LONG(w), LONG(h)}, 204, 115},
      {"by 1.7 after by 2", {0, 0, LONG(w), LONG(h)}, 301, 169},
      {"by 3", {0, 0, LONG(w), LONG(h)}, 170, 96},
      {"by 5, between levels", {0, 0, LONG(w), LONG(h)}, 102, 57},
      {"by 8 of a part", {64, 32, 448, 256}, 48, 28},
      {"odd sides", {1, 1, 500, 287}, 100, 57},
  };
  for (const Case& c : cases) {
    auto target = TextureOf(device, Desc(c.tw, c.th), nullptr, 0);
    ASSERT_EQ(Transform(source, target, &c.rect, nullptr), S_OK) << c.name;
    EXPECT_EQ(Bytes(target), wholeChain(c.rect, c.tw, c.th)) << c.name;
  }
  auto straight = TextureOf(device, Desc(w / 4, h / 4), nullptr, 0);
  auto mirrored = TextureOf(device, Desc(w / 4, h / 4), nullptr, 0);
  const RECT reversed{LONG(w), 0, 0, LONG(h)};
  ASSERT_EQ(Transform(source, straight, nullptr, nullptr), S_OK);
  ASSERT_EQ(Transform(source, mirrored, &reversed, nullptr), S_OK);
  std::vector<BYTE> expected = Bytes(straight);
  ASSERT_EQ(ippiMirror_8u_C4IR(expected.data(), int(w), {int(w / 4), int(h / 4)}, ippAxsVertical), 0);
  EXPECT_EQ(Bytes(mirrored), expected);
}

// A reduction keeps its cut on the source and serves it again only while the source stays as it
// was: after every kind of write into the source, and for another rectangle of it, the reduction
// is the one of a new texture holding the same picture.
TEST(DXTransformRGB, KeptCutsAreNotServedAfterTheSourceChanged) {
  auto device = MakeDevice();
  CComPtr<ID3D11DeviceContext> context;
  device->GetImmediateContext(&context);
  constexpr UINT w = 256, h = 128;
  const std::vector<BYTE> first = Noise(size_t(w) * h * 4, 1), second = Noise(size_t(w) * h * 4, 2);
  auto source = TextureOf(device, Desc(w, h), first.data(), w * 4);
  auto other = TextureOf(device, Desc(w, h), second.data(), w * 4);
  auto picture = TextureOf(device, Desc(w, h), Noise(size_t(w) * h * 4, 3).data(), w * 4);
  auto target = TextureOf(device, Desc(64, 32), nullptr, 0);
  CComPtr<ID3D11RenderTargetView> view;
  ASSERT_EQ(device->CreateRenderTargetView(source, nullptr, &view), S_OK);
  const RECT whole{0, 0, LONG(w), LONG(h)}, part{32, 16, 224, 112}, reversed{LONG(w), 0, 0, LONG(h)};
  auto reduced = [&](ID3D11Texture2D* from, const RECT& rect) {
    EXPECT_EQ(Transform(from, target, &rect, nullptr), S_OK);
    return Bytes(target);
  };
  auto fresh = [&](const RECT& rect) { return reduced(TextureOf(device, Desc(w, h), Bytes(source).data(), w * 4), rect); };

  struct Step {
    const char* name;
    const RECT& rect;
    std::function<void()> write;
  } steps[] = {
      {"unchanged", whole, [] {}},
      {"another rectangle", part, [] {}},
      {"the first rectangle again", whole, [] {}},
      {"updated", whole, [&] { context->UpdateSubresource(source, 0, nullptr, second.data(), w * 4, 0); }},
      {"a region copied in", whole, [&] {
         const D3D11_BOX box{0, 0, 0, 128, 64, 1};
         context->CopySubresourceRegion(source, 0, 40, 20, 0, picture, 0, &box);
       }},
      {"a texture copied over", whole, [&] { context->CopyResource(source, picture); }},
      {"cleared", whole, [&] {
         const FLOAT colour[4] = {0.2f, 0.4f, 0.6f, 1.0f};
         context->ClearRenderTargetView(view, colour);
       }},
      {"drawn into", whole, [&] { ASSERT_EQ(Transform(other, source, &reversed, nullptr), S_OK); }},
  };
  ASSERT_EQ(Transform(source, target, &whole, nullptr), S_OK);
  for (const Step& step : steps) {
    step.write();
    EXPECT_EQ(reduced(source, step.rect), fresh(step.rect)) << step.name;
  }
}

// A copy at an alpha below 1 blends over what the destination holds, with or without a colour
// matrix; at alpha 1 it replaces it.
TEST(DXTransformRGB, ACopyBelowFullAlphaBlendsOverTheDestination) {
  auto device = MakeDevice();
  constexpr UINT w = 8, h = 4;
  const std::vector<UINT> white(w * h, 0xFFFFFFFFu), blue(w * h, 0xFFFF0000u);  // R8G8B8A8: red in the low byte
  const struct {
    const char* name;
    double alpha;
    std::vector<FLOAT> matrix;
    BYTE red, blueChannel;
  } kCases[] = {
      {"opaque", 1.0, {}, 255, 255},
      {"half", 0.5, {}, 128, 255},
      {"a quarter", 0.25, {}, 64, 255},
      {"half through a 3x4 matrix that drops red", 0.5, {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, 0, 255},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto source = TextureOf(device, Desc(w, h), white.data(), w * 4);
    auto target = TextureOf(device, Desc(w, h), blue.data(), w * 4);
    ASSERT_EQ(S_OK, DX_TextureTransformRGB(source, target, nullptr, nullptr, c.matrix.empty() ? nullptr : c.matrix.data(),
                                           c.matrix.size(), nullptr, nullptr, c.alpha));
    const std::vector<BYTE> bytes = Bytes(target);
    ASSERT_GE(bytes.size(), size_t(w * h * 4));
    for (size_t i = 0; i < size_t(w * h); i += 5) {
      EXPECT_NEAR(c.red, bytes[i * 4], 1) << i;
      EXPECT_NEAR(c.blueChannel, bytes[i * 4 + 2], 1) << i;
    }
  }
}
