// The video device and context of the CPU Direct3D 11: faces, format support, and the blit's
// colour conversion, scaling, rectangles and background.
#include <gtest/gtest.h>
#include <libyuv/convert_argb.h>

#include <cstdlib>
#include <vector>

#include "atlbase.h"
#include "d3d11cpu.h"

namespace {
// A device with its video faces and one processor. Colour spaces, rectangles and background are
// state of the processor, set through videoContext before Blt, so a test that varies them makes a
// new Video for each case. Members are released in reverse order, the processor and enumerator
// before the device.
struct Video {
  CComPtr<ID3D11Device> device;
  CComPtr<ID3D11DeviceContext> context;
  CComQIPtr<ID3D11VideoDevice> videoDevice;
  CComQIPtr<ID3D11VideoContext> videoContext;
  CComPtr<ID3D11VideoProcessorEnumerator> enumerator;
  CComPtr<ID3D11VideoProcessor> processor;

  // The checks are EXPECT because gtest's ASSERT returns from the function, which a constructor
  // does not allow. The order matters: the enumerator needs the queried video device, and the
  // processor needs the enumerator.
  Video() {
    EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &device,
                                nullptr, &context),
              S_OK);
    videoDevice = device;
    videoContext = context;
    // The 16x16 sizes do not bind the blits: tests use the same description for pictures from 2x2
    // up to 1280x726 and expect S_OK.
    const D3D11_VIDEO_PROCESSOR_CONTENT_DESC desc{D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE, {1, 1}, 16, 16, {1, 1}, 16, 16,
                                                  D3D11_VIDEO_USAGE_OPTIMAL_QUALITY};
    EXPECT_EQ(videoDevice->CreateVideoProcessorEnumerator(&desc, &enumerator), S_OK);
    EXPECT_EQ(videoDevice->CreateVideoProcessor(enumerator, 0, &processor), S_OK);
  }

  // Without pixels the texture gets no initial data and pitch is unused. For NV12 the one pitch
  // serves both planes, with the chroma directly after the h luma rows. Both bind flags are set so
  // that one texture can be the output of a blit and the input of the next, as the round trip
  // through NV12 needs.
  CComPtr<ID3D11Texture2D> Texture(UINT w, UINT h, DXGI_FORMAT format, const void* pixels = nullptr, UINT pitch = 0) {
    const D3D11_TEXTURE2D_DESC desc{w, h, 1, 1, format, {1, 0}, D3D11_USAGE_DEFAULT,
                                    D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET, 0, 0};
    CComPtr<ID3D11Texture2D> texture;
    D3D11_SUBRESOURCE_DATA data{pixels, pitch, 0};
    EXPECT_EQ(device->CreateTexture2D(&desc, pixels ? &data : nullptr, &texture), S_OK);
    return texture;
  }

  // Returns the first failure, whether from making a view or from the blit itself, so a test for a
  // refused format need not know which step refuses it. The views last for this one call.
  HRESULT Blt(ID3D11Texture2D* input, ID3D11Texture2D* output) {
    CComPtr<ID3D11VideoProcessorInputView> in;
    CComPtr<ID3D11VideoProcessorOutputView> out;
    D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC inDesc{0, D3D11_VPIV_DIMENSION_TEXTURE2D, {{0, 0}}};
    D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC outDesc{D3D11_VPOV_DIMENSION_TEXTURE2D, {{0}}};
    HRESULT hr = videoDevice->CreateVideoProcessorInputView(input, enumerator, &inDesc, &in);
    if (FAILED(hr)) return hr;
    hr = videoDevice->CreateVideoProcessorOutputView(output, enumerator, &outDesc, &out);
    if (FAILED(hr)) return hr;
    D3D11_VIDEO_PROCESSOR_STREAM stream{};
    // The zeroed stream is a disabled one with no past or future frames, so it has to be switched
    // on for the input to be drawn.
    stream.Enable = TRUE;
    stream.pInputSurface = in;
    return videoContext->VideoProcessorBlt(processor, out, 0, 1, &stream);
  }

  // Copies the texture into a staging one, since a default-usage texture cannot be mapped for
  // reading here. The bytes come with the mapping's own row pitch; callers index them as width * 4
  // per row, which holds as long as rows carry no padding.
  std::vector<BYTE> Read(ID3D11Texture2D* texture) {
    D3D11_TEXTURE2D_DESC desc;
    texture->GetDesc(&desc);
    // Only usage and access change, because CopyResource needs the same size and format on both
    // sides. The bind flags must go, as a staging texture may not have any.
    desc.Usage = D3D11_USAGE_STAGING, desc.BindFlags = 0, desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    CComPtr<ID3D11Texture2D> staging;
    EXPECT_EQ(device->CreateTexture2D(&desc, nullptr, &staging), S_OK);
    context->CopyResource(staging, texture);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    EXPECT_EQ(context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
    const BYTE* p = static_cast<BYTE*>(mapped.pData);
    // Copied before Unmap, after which pData is no longer valid.
    std::vector<BYTE> bytes(p, p + mapped.DepthPitch);
    context->Unmap(staging, 0);
    return bytes;
  }
};

// The flags go straight into one-bit fields: false selects BT.601 and full-range RGB. Callers here
// leave studioRGB false, which matches the full-range RGB that libyuv produces for the comparison.
D3D11_VIDEO_PROCESSOR_COLOR_SPACE ColourSpace(bool bt709, bool studioRGB = false) {
  D3D11_VIDEO_PROCESSOR_COLOR_SPACE cs{};
  cs.Usage = 1, cs.RGB_Range = studioRGB, cs.YCbCr_Matrix = bt709, cs.Nominal_Range = 1;
  return cs;
}

// The colour is written as 0xAARRGGBB, which little-endian memory holds as B, G, R, A: 0xFF204080
// becomes the bytes 80 40 20 FF.
std::vector<BYTE> Solid(UINT w, UINT h, UINT bgra) {
  std::vector<BYTE> bytes(size_t(w) * h * 4);
  for (size_t i = 0; i < bytes.size(); i += 4) std::memcpy(&bytes[i], &bgra, 4);
  return bytes;
}
// Width is the picture's width in pixels and must match the rows of the data. In a 16 wide
// picture, x 15 and y 12 give byte (12 * 16 + 15) * 4 = 828.
UINT PixelAt(const std::vector<BYTE>& bgra, UINT width, UINT x, UINT y) {
  UINT v;
  std::memcpy(&v, &bgra[(size_t(y) * width + x) * 4], 4);
  return v;
}
}  // namespace

TEST(D3D11Video, DeviceAndContextAnswerTheirVideoFacesAndFormatSupportIsSettable) {
  Video v;
  ASSERT_TRUE(v.videoDevice && v.videoContext);
  CComPtr<IUnknown> fromVideo, fromDevice;
  // COM identity: asking any face of one object for IUnknown must give the same pointer, so equal
  // pointers show that both faces belong to one device.
  v.videoDevice->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&fromVideo));
  v.device->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&fromDevice));
  EXPECT_EQ(fromVideo, fromDevice);

  D3D11_VIDEO_PROCESSOR_CONTENT_DESC desc{};
  ASSERT_EQ(v.enumerator->GetVideoProcessorContentDesc(&desc), S_OK);
  EXPECT_EQ(desc.InputWidth, 16u);
  D3D11_VIDEO_PROCESSOR_CAPS caps{};
  ASSERT_EQ(v.enumerator->GetVideoProcessorCaps(&caps), S_OK);
  ASSERT_GE(caps.RateConversionCapsCount, 1u);
  D3D11_VIDEO_PROCESSOR_RATE_CONVERSION_CAPS rate{};
  EXPECT_EQ(v.enumerator->GetVideoProcessorRateConversionCaps(0, &rate), S_OK);
  // The count itself is the first index past the end.
  EXPECT_EQ(v.enumerator->GetVideoProcessorRateConversionCaps(caps.RateConversionCapsCount, &rate), E_INVALIDARG);

  UINT flags = 0;
  EXPECT_EQ(v.enumerator->CheckVideoProcessorFormat(DXGI_FORMAT_NV12, &flags), S_OK);
  // Input is bit 1 and output bit 2, so 3 means both. An unsupported format is not an error: the
  // call succeeds with no flags set.
  EXPECT_EQ(flags, 3u);
  EXPECT_EQ(v.enumerator->CheckVideoProcessorFormat(DXGI_FORMAT_R32_FLOAT, &flags), S_OK);
  EXPECT_EQ(flags, 0u);

  // A format the processor only reads cannot be written to.
  D3D11Cpu_VideoFormatSupportSet(v.device, DXGI_FORMAT_NV12, D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_INPUT);
  // The enumerator was made before the change and still reports it, so support is looked up when
  // asked and not fixed at creation.
  EXPECT_EQ(v.enumerator->CheckVideoProcessorFormat(DXGI_FORMAT_NV12, &flags), S_OK);
  EXPECT_EQ(flags, 1u);
  auto nv12 = v.Texture(16, 16, DXGI_FORMAT_NV12), bgra = v.Texture(16, 16, DXGI_FORMAT_B8G8R8A8_UNORM);
  EXPECT_EQ(v.Blt(nv12, bgra), S_OK);
  EXPECT_EQ(v.Blt(bgra, nv12), E_INVALIDARG);
}

// An NV12 picture with varied luma and chroma becomes the BGRA picture of the CPU conversion.
// Chroma stays within 128 +- 56: libyuv's BT.709 blue is coarse for colours far out of gamut.
TEST(D3D11Video, Nv12ToBgraMatchesTheCpuConversion) {
  constexpr UINT W = 64, H = 32;
  // Luma takes W * H bytes, and one U and V pair per 2x2 block adds half of that: 2048 + 1024 =
  // 3072.
  std::vector<BYTE> nv12(W * H * 3 / 2);
  // The remainder is 0 to 219, which keeps luma within the nominal 16 to 235.
  for (UINT y = 0; y < H; ++y)
    for (UINT x = 0; x < W; ++x) nv12[y * W + x] = BYTE(16 + (x * 7 + y * 13) % 220);
  for (UINT i = W * H; i < nv12.size(); ++i) nv12[i] = BYTE(72 + (i * 37) % 113);

  for (const bool bt709 : {false, true}) {
    Video v;
    const auto cs = ColourSpace(bt709);
    v.videoContext->VideoProcessorSetStreamColorSpace(v.processor, 0, &cs);
    const auto rgb = ColourSpace(bt709);
    v.videoContext->VideoProcessorSetOutputColorSpace(v.processor, &rgb);
    auto input = v.Texture(W, H, DXGI_FORMAT_NV12, nv12.data(), W);
    auto output = v.Texture(W, H, DXGI_FORMAT_B8G8R8A8_UNORM);
    ASSERT_EQ(v.Blt(input, output), S_OK);
    const auto got = v.Read(output);

    std::vector<BYTE> want(W * H * 4);
    // Chroma rows hold W / 2 pairs of two bytes, so their stride is W again. What libyuv calls
    // ARGB lies in memory as B, G, R, A, the layout of the output texture.
    libyuv::NV12ToARGBMatrix(nv12.data(), W, nv12.data() + W * H, W, want.data(), W * 4,
                             bt709 ? &libyuv::kYuvH709Constants : &libyuv::kYuvI601Constants, W, H);
    int worst = 0;
    // Alpha is compared along with the colours, so the blit has to write opaque pixels.
    for (size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::abs(int(got[i]) - int(want[i])));
    EXPECT_LE(worst, 1) << (bt709 ? "BT.709" : "BT.601");
  }
}

// BT.709 in and out.
static void UseBt709(Video& v) {
  const auto cs = ColourSpace(true);
  v.videoContext->VideoProcessorSetStreamColorSpace(v.processor, 0, &cs);
  v.videoContext->VideoProcessorSetOutputColorSpace(v.processor, &cs);
}

// The whole-picture NV12 conversion into BGRA (one pass) gives what the general blit gives into
// an RGBA output of the same picture.
TEST(D3D11Video, WholeNv12ConversionAgreesWithTheGeneralBlit) {
  constexpr UINT W = 48, H = 16;
  std::vector<BYTE> nv12(W * H * 3 / 2);
  for (size_t i = 0; i < nv12.size(); ++i) nv12[i] = BYTE(16 + (i * 29 + i / 5) % 220);
  Video v;
  UseBt709(v);
  auto input = v.Texture(W, H, DXGI_FORMAT_NV12, nv12.data(), W);
  auto bgra = v.Texture(W, H, DXGI_FORMAT_B8G8R8A8_UNORM);
  auto rgba = v.Texture(W, H, DXGI_FORMAT_R8G8B8A8_UNORM);
  // Taken after creation and before the blit, so whatever creating the textures counted stays out.
  // Only a change is expected, not a particular step.
  const UINT64 inputWrites = D3D11Cpu_TextureWrites(input), outputWrites = D3D11Cpu_TextureWrites(bgra);
  ASSERT_EQ(v.Blt(input, bgra), S_OK);
  // A blit is a write into its output, not into its input.
  EXPECT_NE(D3D11Cpu_TextureWrites(bgra), outputWrites);
  EXPECT_EQ(D3D11Cpu_TextureWrites(input), inputWrites);
  ASSERT_EQ(v.Blt(input, rgba), S_OK);
  const auto a = v.Read(bgra), b = v.Read(rgba);
  ASSERT_EQ(a.size(), b.size());
  int worst = 0;
  // Blue, green and red are at 0, 1, 2 in BGRA and at 2, 1, 0 in RGBA, hence 2 - c; alpha is at 3
  // in both.
  for (size_t i = 0; i < a.size(); i += 4)
    for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(int(a[i + c]) - int(b[i + (c == 3 ? 3 : 2 - c)])));
  EXPECT_LE(worst, 1);
}

// A picture large enough to be converted in bands on several threads, with a row count that the
// bands do not divide evenly, is the one-pass conversion byte for byte: every band takes its own
// chroma rows.
TEST(D3D11Video, WholeNv12ConversionInBandsIsTheOnePassConversion) {
  // 726 luma rows share 363 chroma rows, two to one. A band starting on an odd luma row would
  // split such a pair.
  constexpr UINT W = 1280, H = 726;
  std::vector<BYTE> nv12(W * H * 3 / 2);
  for (UINT y = 0; y < H; ++y)
    for (UINT x = 0; x < W; ++x) nv12[y * W + x] = BYTE(16 + (x * 3 + y * 7) % 220);
  // One chroma row further down changes the value by 11 + 5 * 1280 = 6411, which is 83 modulo 113,
  // so a band that reads a neighbouring chroma row gets different values.
  for (UINT i = W * H; i < nv12.size(); ++i) nv12[i] = BYTE(72 + (i / W * 11 + i * 5) % 113);
  Video v;
  UseBt709(v);
  auto input = v.Texture(W, H, DXGI_FORMAT_NV12, nv12.data(), W);
  auto output = v.Texture(W, H, DXGI_FORMAT_B8G8R8A8_UNORM);
  ASSERT_EQ(v.Blt(input, output), S_OK);
  const auto got = v.Read(output);
  std::vector<BYTE> want(W * H * 4);
  libyuv::NV12ToARGBMatrix(nv12.data(), W, nv12.data() + W * H, W, want.data(), W * 4, &libyuv::kYuvH709Constants, W,
                           H);
  // Must hold before the comparison, since this form of std::mismatch reads as many bytes from got
  // as want has.
  ASSERT_EQ(want.size(), got.size());
  const auto diff = std::mismatch(want.begin(), want.end(), got.begin());
  EXPECT_TRUE(diff.first == want.end()) << "first difference in row " << (diff.first - want.begin()) / (W * 4);
}

// BGRA through NV12 and back keeps the colours (BT.601: the read side is libyuv's, whose BT.709
// is a few steps off for saturated colours).
TEST(D3D11Video, RgbToNv12AndBackKeepsTheColours) {
  Video v;
  const auto cs = ColourSpace(false);
  v.videoContext->VideoProcessorSetStreamColorSpace(v.processor, 0, &cs);
  v.videoContext->VideoProcessorSetOutputColorSpace(v.processor, &cs);
  const UINT colours[] = {0xFF204080, 0xFFC0A060, 0xFF10EB10, 0xFF808080};
  for (const UINT colour : colours) {
    // The temporary vector lives until the end of this statement, which is enough because
    // CreateTexture2D copies its initial data. Solid colours keep chroma subsampling out of the
    // result, leaving only the rounding of two conversions for the tolerance of 2.
    auto source = v.Texture(8, 8, DXGI_FORMAT_B8G8R8A8_UNORM, Solid(8, 8, colour).data(), 32);
    auto nv12 = v.Texture(8, 8, DXGI_FORMAT_NV12), back = v.Texture(8, 8, DXGI_FORMAT_B8G8R8A8_UNORM);
    ASSERT_EQ(v.Blt(source, nv12), S_OK);
    ASSERT_EQ(v.Blt(nv12, back), S_OK);
    const auto got = v.Read(back);
    for (int c = 0; c < 4; ++c)
      EXPECT_NEAR(got[c], BYTE(colour >> (8 * c)), 2) << std::hex << colour << " channel " << c;
  }
}

// Source rectangle, destination rectangle, target rectangle and background colour.
TEST(D3D11Video, RectanglesPlaceTheStreamAndTheBackgroundFillsTheTarget) {
  constexpr UINT kRed = 0xFFFF0000, kBlue = 0xFF0000FF, kOld = 0xFF123456, kGreen = 0xFF00FF00;
  std::vector<BYTE> halves = Solid(8, 8, kRed);
  for (UINT y = 0; y < 8; ++y)
    for (UINT x = 4; x < 8; ++x) std::memcpy(&halves[(y * 8 + x) * 4], &kBlue, 4);

  struct Case {
    const char* name;
    BOOL useSource;
    RECT source;
    BOOL fillOutside;  // false: the output target rectangle is the destination rectangle
    // inside is expected at the destination's first pixel, outside at points beyond the
    // destination.
    UINT inside, outside;
  };
  const Case cases[] = {
      {"whole source, background outside", FALSE, {}, TRUE, kRed, kGreen},
      {"right half of the source", TRUE, {4, 0, 8, 8}, TRUE, kBlue, kGreen},
      {"target rectangle keeps the rest", TRUE, {4, 0, 8, 8}, FALSE, kBlue, kOld},
  };
  for (const Case& c : cases) {
    Video v;
    const D3D11_VIDEO_COLOR green{{{0.0f, 1.0f, 0.0f, 1.0f}}};
    // FALSE says that the colour is RGBA and not YCbCr, so these floats are kGreen.
    v.videoContext->VideoProcessorSetOutputBackgroundColor(v.processor, FALSE, &green);
    const RECT destination{4, 4, 12, 12};
    v.videoContext->VideoProcessorSetStreamSourceRect(v.processor, 0, c.useSource, &c.source);
    v.videoContext->VideoProcessorSetStreamDestRect(v.processor, 0, TRUE, &destination);
    // With the target rectangle off, the target is the whole output and the background covers
    // everything around the destination. With it on, nothing outside 4 to 11 is touched and kOld
    // remains.
    v.videoContext->VideoProcessorSetOutputTargetRect(v.processor, !c.fillOutside, &destination);
    auto input = v.Texture(8, 8, DXGI_FORMAT_B8G8R8A8_UNORM, halves.data(), 32);
    auto output = v.Texture(16, 16, DXGI_FORMAT_B8G8R8A8_UNORM, Solid(16, 16, kOld).data(), 64);
    ASSERT_EQ(v.Blt(input, output), S_OK) << c.name;
    const auto got = v.Read(output);
    EXPECT_EQ(PixelAt(got, 16, 0, 0), c.outside) << c.name;
    // The right and bottom edges of a RECT are exclusive, so row 12 is the first one below the
    // destination.
    EXPECT_EQ(PixelAt(got, 16, 15, 12), c.outside) << c.name;
    // For the right half, the source column just left of the rectangle is red. Plain blue here
    // shows that scaling 4 columns to 8 takes no pixels from outside the source rectangle.
    EXPECT_EQ(PixelAt(got, 16, 4, 4), c.inside) << c.name;
    // The last pixel of the destination is blue in each case: the whole source ends in its blue
    // half, and the right half is all blue.
    EXPECT_EQ(PixelAt(got, 16, 11, 11), c.useSource ? c.inside : kBlue) << c.name;
  }
}

// A 2x2 picture of four colours scaled to 8x8 keeps each colour in its quarter's corner.
TEST(D3D11Video, ScalingStretchesTheSourceOverTheDestination) {
  Video v;
  const UINT quarters[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
  auto input = v.Texture(2, 2, DXGI_FORMAT_B8G8R8A8_UNORM, quarters, 8);
  auto output = v.Texture(8, 8, DXGI_FORMAT_B8G8R8A8_UNORM);
  ASSERT_EQ(v.Blt(input, output), S_OK);
  const auto got = v.Read(output);
  EXPECT_EQ(PixelAt(got, 8, 0, 0), quarters[0]);
  EXPECT_EQ(PixelAt(got, 8, 7, 0), quarters[1]);
  EXPECT_EQ(PixelAt(got, 8, 0, 7), quarters[2]);
  EXPECT_EQ(PixelAt(got, 8, 7, 7), quarters[3]);
  const UINT middle = PixelAt(got, 8, 3, 0);  // between red and green: both present
  // The centre of output column 3 falls at 3.5 / 4 = 0.875 in the source, still within the red
  // pixel. Picking the nearest pixel would leave green at 0, so this requires blending.
  EXPECT_GT(middle >> 16 & 0xFF, 0u);
  EXPECT_GT(middle >> 8 & 0xFF, 0u);
}
