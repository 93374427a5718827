// The video processor's operations between textures: quarter turns, mirrors, conversion to BGRA
// and the copy that picks a region copy, the transform shader or the video processor; pixels are
// held against index arithmetic and the region copy of the source.
#include <gtest/gtest.h>

#include <vector>

#include "DXTestDevices.h"
#include "DirectX/DX11VideoProcessor.h"
#include "DirectX/DXTexture.h"
#include "LogCapture.h"
#include "d3d11cpu.h"

namespace {
using corvane::test::Bytes;
using corvane::test::Desc;
using corvane::test::FactoryDevice;
using corvane::test::MakeDevice;
using corvane::test::Numbered;
using corvane::test::Texels;
using corvane::test::TextureOf;

constexpr UINT kW = 8, kH = 4;

CComPtr<ID3D11Texture2D> TexOf(DX11Texture* object) {
  CComPtr<ID3D11Texture2D> texture;
  if (object) object->TextureGet(&texture);
  return texture;
}

// The texels of a kW x kH numbered source that out-texel (x, y) of an outW-wide picture shows.
template <class Map>
std::vector<UINT> Mapped(UINT outW, UINT outH, Map from) {
  std::vector<UINT> out(outW * outH);
  for (UINT y = 0; y < outH; ++y)
    for (UINT x = 0; x < outW; ++x) out[y * outW + x] = from(x, y);
  return out;
}

// An NV12 texture of kW x kH with varied luma and chroma.
CComPtr<ID3D11Texture2D> Nv12(ID3D11Device* device) {
  std::vector<BYTE> bytes(kW * kH * 3 / 2);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = BYTE(16 + (i * 37) % 220);
  return TextureOf(device, Desc(kW, kH, DXGI_FORMAT_NV12), bytes.data(), kW);
}

struct Processor : ::testing::Test {
  CComPtr<ID3D11Device> device = FactoryDevice();
  CComPtr<DXV11Processor> processor{new DXV11Processor};
  CComPtr<ID3D11Texture2D> source;
  void SetUp() override {
    ASSERT_TRUE(device);
    source = Numbered(device, Desc(kW, kH, DXGI_FORMAT_B8G8R8A8_UNORM));
  }
  CComPtr<ID3D11Texture2D> Target(UINT w, UINT h, DXGI_FORMAT format = DXGI_FORMAT_B8G8R8A8_UNORM, UINT bind = 0x28) {
    return TextureOf(device, Desc(w, h, format, D3D11_USAGE_DEFAULT, bind), nullptr, 0);
  }
};
}  // namespace

TEST_F(Processor, QuarterTurnsSwapTheSidesAndMoveTheCorners) {
  struct Case {
    bool left;
    std::vector<UINT> want;
  };
  const Case cases[] = {
      // Left: the top-right corner lands at the top left.
      {true, Mapped(kH, kW, [](UINT x, UINT y) { return x * kW + (kW - 1 - y); })},
      // Right: the top-left corner lands at the top right.
      {false, Mapped(kH, kW, [](UINT x, UINT y) { return (kH - 1 - x) * kW + y; })},
  };
  for (const Case& c : cases) {
    CComPtr<DX11Texture> turned;
    ASSERT_EQ(processor->DXV_Rotate90(c.left, source, &turned), S_OK);
    const D3D11_TEXTURE2D_DESC desc = DX_TextureDescGet(TexOf(turned));
    EXPECT_EQ(desc.Width, kH);
    EXPECT_EQ(desc.Height, kW);
    EXPECT_EQ(Texels(TexOf(turned)), c.want) << c.left;
  }
  EXPECT_EQ(processor->DXV_Rotate90(true, source, nullptr), E_POINTER);

  // A target rectangle wholly outside the target draws nothing.
  auto target = Target(kH, kW);
  const RECT outside{100, 100, 120, 140};
  EXPECT_EQ(DX_TextureRotate90(true, source, target, &outside), S_FALSE);
  EXPECT_EQ(DX_TextureRotate90(true, nullptr, target, nullptr), E_INVALIDARG);
}

TEST_F(Processor, MirrorsIntoATargetOrInPlace) {
  const auto both = Mapped(kW, kH, [](UINT x, UINT y) { return (kH - 1 - y) * kW + (kW - 1 - x); });
  const auto horizontal = Mapped(kW, kH, [](UINT x, UINT y) { return y * kW + (kW - 1 - x); });
  auto target = Target(kW, kH);
  ASSERT_EQ(processor->DXV_Mirror(3, source, target), S_OK);
  EXPECT_EQ(Texels(target), both);
  EXPECT_EQ(Texels(source), Mapped(kW, kH, [](UINT x, UINT y) { return y * kW + x; }));

  ASSERT_EQ(processor->DXV_Mirror(1, source, nullptr), S_OK);
  EXPECT_EQ(Texels(source), horizontal);
}

TEST_F(Processor, CopyTakesARegionCopyForLikeTexturesAndPlacesAtAPosition) {
  // A target that cannot be drawn into still takes the region copy.
  auto plain = Target(kW, kH, DXGI_FORMAT_B8G8R8A8_UNORM, 0);
  ASSERT_EQ(processor->DXV_Copy(source, plain, nullptr, false, nullptr), S_OK);
  EXPECT_EQ(Texels(plain), Texels(source));
  EXPECT_FALSE(processor->_IsInit());

  // A rectangle of zero width is a position: the whole source lands there, unscaled.
  auto big = Numbered(device, Desc(16, 8, DXGI_FORMAT_B8G8R8A8_UNORM));
  const std::vector<UINT> before = Texels(big);
  const RECT at{5, 2, 5, 2};
  ASSERT_EQ(processor->DXV_Copy(source, big, &at, false, nullptr), S_OK);
  const std::vector<UINT> after = Texels(big);
  for (UINT y = 0; y < 8; ++y)
    for (UINT x = 0; x < 16; ++x) {
      const bool inside = x >= 5 && x < 5 + kW && y >= 2 && y < 2 + kH;
      EXPECT_EQ(after[y * 16 + x], inside ? (y - 2) * kW + (x - 5) : before[y * 16 + x]) << x << "," << y;
    }

  EXPECT_EQ(processor->DXV_Copy(nullptr, big, nullptr, false, nullptr), E_INVALIDARG);
}

TEST_F(Processor, YuvCopiesGoThroughTheVideoProcessor) {
  auto nv12 = Nv12(device);
  auto bgra = Target(kW, kH);
  ASSERT_EQ(processor->DXV_Copy(nv12, bgra, nullptr, true, nullptr), S_OK);
  EXPECT_TRUE(processor->_IsInit());

  // With a colour matrix the conversion runs through an RGB intermediate: red and blue swapped.
  const DX_RgbOps swap{0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0};
  CComPtr<DX11Texture> plain, swapped;
  ASSERT_EQ(processor->DXV_Convert(nv12, &plain, nullptr), S_OK);
  ASSERT_EQ(processor->DXV_Convert(nv12, &swapped, &swap), S_OK);
  const std::vector<BYTE> a = Bytes(TexOf(plain)), b = Bytes(TexOf(swapped));
  ASSERT_EQ(a.size(), size_t(kW * kH * 4));
  EXPECT_EQ(a, Bytes(bgra));
  for (size_t i = 0; i < a.size(); i += 4) {
    EXPECT_NEAR(b[i], a[i + 2], 1) << i;
    EXPECT_NEAR(b[i + 1], a[i + 1], 1) << i;
    EXPECT_NEAR(b[i + 2], a[i], 1) << i;
  }

  // Two YUV textures with a matrix: the matrix is refused and the grey picture copied without it.
  std::vector<BYTE> grey(kW * kH * 3 / 2, 128);
  for (UINT i = 0; i < kW * kH; ++i) grey[i] = BYTE(16 + i * 7);
  auto greyNv12 = TextureOf(device, Desc(kW, kH, DXGI_FORMAT_NV12), grey.data(), kW);
  auto copy = Target(kW, kH, DXGI_FORMAT_NV12);
  corvane::test::LogCapture log;
  ASSERT_EQ(processor->DXV_Copy(greyNv12, copy, nullptr, false, &swap), S_OK);
  EXPECT_EQ(log.Matching(u"NOT IMPLEMENTED").size(), 1u);
  const std::vector<BYTE> copied = Bytes(copy);
  ASSERT_EQ(copied.size(), grey.size());
  for (size_t i = 0; i < grey.size(); ++i) EXPECT_NEAR(copied[i], grey[i], 1) << i;
}

TEST_F(Processor, RepeatedGeometryIsGivenToTheProcessorOnce) {
  auto nv12 = Nv12(device);
  auto bgra = Target(16, 8);
  const RECT half{0, 0, 8, 4};
  ASSERT_EQ(processor->DXV_CopyYUV(nv12, bgra, &half, true), S_OK);
  ID3D11VideoContext* context = processor->ContextGet();
  ID3D11VideoProcessor* vp = processor->ProcessorGet();
  BOOL on = FALSE;
  RECT r{};
  context->VideoProcessorGetStreamDestRect(vp, 0, &on, &r);
  EXPECT_TRUE(on);
  EXPECT_EQ(r.right, 8);

  // Changed behind the processor's back: the same geometry again leaves it as it is.
  const RECT marker{1, 1, 3, 3};
  context->VideoProcessorSetStreamDestRect(vp, 0, TRUE, &marker);
  ASSERT_EQ(processor->DXV_CopyYUV(nv12, bgra, &half, true), S_OK);
  context->VideoProcessorGetStreamDestRect(vp, 0, &on, &r);
  EXPECT_EQ(r.right, 3);

  // Another rectangle is given anew.
  const RECT other{8, 4, 16, 8};
  ASSERT_EQ(processor->DXV_CopyYUV(nv12, bgra, &other, true), S_OK);
  context->VideoProcessorGetStreamDestRect(vp, 0, &on, &r);
  EXPECT_EQ(r.left, 8);
  EXPECT_EQ(r.right, 16);
}

TEST_F(Processor, YuvCopyRefusals) {
  auto nv12 = Nv12(device);
  auto other = MakeDevice();
  auto foreign = TextureOf(other, Desc(kW, kH, DXGI_FORMAT_B8G8R8A8_UNORM), nullptr, 0);
  EXPECT_EQ(processor->DXV_CopyYUV(nv12, foreign, nullptr, false), E_UNEXPECTED);
  EXPECT_EQ(processor->DXV_CopyYUV(source, Target(kW, kH), nullptr, false), E_INVALIDARG);
  EXPECT_EQ(processor->DXV_CopyYUV(nullptr, nv12, nullptr, false), E_INVALIDARG);
}

TEST_F(Processor, UyvyDataIntoYuy2TakesTheShader) {
  // Two texels of UYVY bytes (U Y0 V Y1) in a four-channel texture tagged as UYVY: read as b g r a
  // from a BGRA texture, as r g b a from an RGBA one (the frame factory's uploads).
  const BYTE uyvy[8] = {100, 20, 200, 40, 110, 60, 210, 80};
  for (const DXGI_FORMAT format : {DXGI_FORMAT_B8G8R8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM}) {
    auto packed = TextureOf(device, Desc(2, 1, format), uyvy, 8);
    ASSERT_EQ(DX_DataSet(packed, LONG(eQvCC_UYVY)), S_OK);
    auto yuy2 = Target(4, 1, DXGI_FORMAT_YUY2);
    ASSERT_EQ(processor->DXV_CopyYUV(packed, yuy2, nullptr, false), S_OK);
    EXPECT_FALSE(processor->_IsInit());  // not the video processor
    EXPECT_EQ(Bytes(yuy2), (std::vector<BYTE>{20, 100, 40, 200, 60, 110, 80, 210})) << format;
  }
  EXPECT_EQ(DX_TextureUYVYToYUY2(nullptr, Target(4, 1, DXGI_FORMAT_YUY2)), E_POINTER);
}

TEST(ProcessorFailures, VideoProcessorFailuresAreLoggedWithBothTextures) {
  auto device = MakeDevice();  // a device of its own: its format support is changed
  D3D11Cpu_VideoFormatSupportSet(device, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_INPUT);
  CComPtr<DXV11Processor> processor(new DXV11Processor);
  auto nv12 = Nv12(device);
  corvane::test::LogCapture log;
  CComPtr<DX11Texture> out;
  EXPECT_TRUE(FAILED(processor->DXV_Convert(nv12, &out, nullptr)));
  EXPECT_FALSE(out);
  auto find = [&](std::u16string_view part) {
    std::vector<corvane::test::CapturedLine> found;
    for (const auto& line : log.Lines())
      if (line.text.find(part) != std::u16string::npos) found.push_back(line);
    return found;
  };
  const auto view = find(u"_CreateOutputView(");
  ASSERT_EQ(view.size(), 1u);
  EXPECT_EQ(view[0].level, eVxLL_Error);
  EXPECT_NE(view[0].text.find(u"Fmt:87"), std::u16string::npos);
  const auto convert = find(u"DXV_Convert(");
  ASSERT_EQ(convert.size(), 1u);
  EXPECT_NE(convert[0].text.find(u"Fmt:103"), std::u16string::npos);
  EXPECT_NE(convert[0].text.find(u"->"), std::u16string::npos);
}
