// Frame reads of the Flash surface and the converter behind them: the twelve formats and their
// aliases, the layouts each accepts, orientation by the sign of the stride, planes where the
// layouts put them, chroma by fields for 4:2:0, the straight-alpha copy and the changed flag.
#include <cmath>
#include <cstdlib>
#include <vector>

#include "FlashSurfaceFixture.h"
#include "Flash/FlashFrameConvert.h"

namespace {

using namespace corvane::test;  // the surface, Bgra and the format codes

struct Yuv {
  int y, cb, cr;
};
// Studio-range BT.601 of a colour, unrounded but for the final truncation of the library.
Yuv Bt601(int r, int g, int b) {
  return {int(std::floor(0.257 * r + 0.504 * g + 0.098 * b + 16.5)),
          int(std::lround(-0.148 * r - 0.291 * g + 0.439 * b + 128)),
          int(std::lround(0.439 * r - 0.368 * g - 0.071 * b + 128))};
}
void ExpectNear(int expected, int actual, const char* what) { EXPECT_LE(std::abs(expected - actual), 1) << what; }

TEST(FlashConvert, FormatsAliasesRowBytesAndScratch) {
  struct Case {
    DWORD code, normal, rowBytes;  // row bytes at width 30
    size_t scratch;                // at 30 x -10
  } cases[] = {
      {kFccYUY2, kFccYUY2, 60, 0},     {0x564E5559, kFccYUY2, 60, 0},  // YUNV
      {0x56595559, kFccYUY2, 60, 0},   // YUYV
      {kFccUYVY, kFccUYVY, 60, 0},     {0x564E5955, kFccUYVY, 60, 0},  // UYNV
      {0x43594448, kFccUYVY, 60, 0},   // HDYC
      {kFccYVYU, kFccYVYU, 60, 600},   {kFccARGB32, kFccARGB32, 120, 0}, {kFccRGB32, kFccRGB32, 120, 0},
      {kFccRGB24, kFccRGB24, 92, 0},   {kFccRGB565, kFccRGB565, 60, 920}, {kFccRGB555, kFccRGB555, 60, 0},
      {kFccYV12, kFccYV12, 30, 0},     {kFccI420, kFccI420, 30, 0},       {kFccY422, kFccY422, 30, 0},
      {kFccNV12, kFccNV12, 30, 450}, {0x32323449, 0, 0, 0},  // I422 is not among them
      {0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.code);
    EXPECT_EQ(c.normal, NormalizeFormat(c.code));
    EXPECT_EQ(c.rowBytes, RowBytes(c.code, 30));
    EXPECT_EQ(c.scratch, ConversionScratchSize(c.code, {30, -10}));
    EXPECT_EQ(0u, ConversionScratchSize(c.code, {0, 10}));
    EXPECT_EQ(0u, ConversionScratchSize(c.code, {30, 0}));
  }
}

TEST(FlashConvert, LayoutsEachFormatAccepts) {
  struct Case {
    DWORD format;
    LONG step;
    FlashFrameSize size;
    bool valid;
  } cases[] = {
      {kFccYUY2, 640, {320, 240}, true},   {kFccYUY2, 642, {320, 240}, false},  // step not a multiple of 4
      {kFccYUY2, 644, {321, 240}, false},  // odd width
      {kFccYUY2, 636, {320, 240}, false},  // step below the row
      {kFccUYVY, 640, {320, -240}, true},  {kFccYVYU, 640, {320, 1}, true},
      {kFccY422, 322, {320, 240}, true},   {kFccY422, 321, {320, 240}, false},  {kFccY422, 322, {319, 3}, false},
      {kFccARGB32, 1284, {321, 3}, true},  {kFccARGB32, 1286, {321, 3}, false}, {kFccRGB24, 964, {321, 3}, true},
      {kFccRGB24, 962, {320, 3}, false},   {kFccRGB24, 960, {321, 3}, false},   // 963 bytes round up to 964
      {kFccI420, 320, {320, 240}, true},   {kFccI420, 320, {320, 241}, false},  {kFccI420, 322, {319, 240}, false},
      {kFccI420, 321, {320, 240}, false},  {kFccNV12, 320, {320, -240}, true},  {kFccYV12, 318, {320, 240}, false},
      {kFccRGB565, 642, {321, 3}, true},   {kFccRGB565, 643, {321, 3}, false},  {kFccRGB555, 642, {320, 3}, true},
      {kFccARGB32, 0, {320, 240}, false},  {kFccARGB32, 1280, {0, 240}, false}, {kFccARGB32, 1280, {320, 0}, false},
      {0x32323449, 320, {320, 240}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.valid, IsValidFrameLayout(c.format, c.step, c.size))
        << std::hex << c.format << std::dec << " step " << c.step << " " << c.size.width << " x " << c.size.height;
}

// One colour (R 200, G 100, B 50, opaque) read in every format: the bytes each layout holds.
TEST(FlashConvert, EveryFormatHoldsTheColourWhereItsLayoutPutsIt) {
  constexpr int kW = 8, kH = 4;
  const Yuv yuv = Bt601(200, 100, 50);
  FlashTestSurface surface(kW, kH);
  surface.Paint([](int, int) { return Bgra(50, 100, 200, 255); });
  auto check = [&](const char* what, int expected, int actual) { ExpectNear(expected, actual, what); };
  {
    const std::vector<BYTE> f = surface.Read(kFccYUY2, kW * 2);
    check("YUY2 Y0", yuv.y, f[0]), check("YUY2 Cb", yuv.cb, f[1]), check("YUY2 Y1", yuv.y, f[2]);
    check("YUY2 Cr", yuv.cr, f[3]);
  }
  {
    const std::vector<BYTE> f = surface.Read(kFccUYVY, kW * 2);
    check("UYVY Cb", yuv.cb, f[0]), check("UYVY Y0", yuv.y, f[1]), check("UYVY Cr", yuv.cr, f[2]);
  }
  {
    const std::vector<BYTE> f = surface.Read(kFccYVYU, kW * 2);
    check("YVYU Y0", yuv.y, f[0]), check("YVYU Cr", yuv.cr, f[1]), check("YVYU Cb", yuv.cb, f[3]);
  }
  for (DWORD rgb32 : {kFccARGB32, kFccRGB32}) {
    const std::vector<BYTE> f = surface.Read(rgb32, kW * 4);
    EXPECT_EQ((std::vector<BYTE>{50, 100, 200, 255}), std::vector<BYTE>(f.begin(), f.begin() + 4));
  }
  {
    const std::vector<BYTE> f = surface.Read(kFccRGB24, 24);
    EXPECT_EQ((std::vector<BYTE>{50, 100, 200, 50}), std::vector<BYTE>(f.begin(), f.begin() + 4));
  }
  {
    const std::vector<BYTE> f = surface.Read(kFccRGB565, kW * 2);
    EXPECT_EQ((25u << 11) | (25u << 5) | 6u, f[0] | (f[1] << 8)) << "RGB565";
    const std::vector<BYTE> g = surface.Read(kFccRGB555, kW * 2);
    EXPECT_EQ((200u & 0xF8) << 7 | (100u & 0xF8) << 2 | 6u, g[0] | (g[1] << 8)) << "RGB555, top bit clear";
  }
  struct Planar {
    DWORD format;
    size_t cb, cr;  // offsets of the first chroma samples (stride 8, height 4)
  } planar[] = {{kFccI420, 32, 40}, {kFccYV12, 40, 32}, {kFccY422, 32, 48}, {kFccNV12, 32, 33}};
  for (const Planar& p : planar) {
    SCOPED_TRACE(testing::Message() << std::hex << p.format);
    const std::vector<BYTE> f = surface.Read(p.format, kW);
    check("Y", yuv.y, f[0]), check("last Y", yuv.y, f[31]);
    check("Cb", yuv.cb, f[p.cb]), check("Cr", yuv.cr, f[p.cr]);
  }
}

TEST(FlashConvert, AStandardFrameReadAsI420AndARGB32) {
  // Top half white, bottom half black, read with a positive stride: luma rows top-down.
  FlashTestSurface surface(720, 576);
  surface.Paint([](int, int y) { return y < 288 ? Bgra(255, 255, 255, 255) : Bgra(0, 0, 0, 255); });
  const std::vector<BYTE> f = surface.Read(kFccI420, 720, nullptr, 622080 + 16);
  EXPECT_EQ(235, f[0]) << "first luma row: the top";
  EXPECT_EQ(16, f[575 * 720]) << "last luma row: the bottom";
  EXPECT_EQ(128, f[414720]) << "Cb plane";
  EXPECT_EQ(128, f[518400 - 1]) << "last Cb";
  EXPECT_EQ(128, f[518400]) << "Cr plane";
  EXPECT_EQ(128, f[622079]) << "last Cr";
  for (size_t i = 622080; i < f.size(); ++i) EXPECT_EQ(0xCD, f[i]) << "nothing past 622,080 bytes";
  // The same picture as ARGB32: stride 2880 bottom row first, -2880 top row first.
  EXPECT_EQ(0, surface.Read(kFccARGB32, 2880)[0]);
  EXPECT_EQ(255, surface.Read(kFccARGB32, -2880)[0]);

  // A coloured top row lands in the first chroma row, a coloured bottom row in the last one.
  surface.Paint([](int, int y) { return y < 4 ? Bgra(255, 0, 0, 255) : Bgra(0, 0, 255, 255); });
  const std::vector<BYTE> g = surface.Read(kFccI420, 720);
  const Yuv blue = Bt601(0, 0, 255), red = Bt601(255, 0, 0);
  ExpectNear(blue.cb, g[414720], "Cb of the top rows");
  ExpectNear(red.cb, g[414720 + 360 * 287], "Cb of the bottom rows");
  ExpectNear(blue.cr, g[518400], "Cr of the top rows");
}

TEST(FlashConvert, TheStrideSignSetsTheRowOrderByFamily) {
  // Row y holds the value y in its blue (RGB) and its luma follows it; a positive stride gives RGB
  // bottom-up and YUV top-down, a negative one the other way.
  constexpr int kW = 4, kH = 8;
  FlashTestSurface surface(kW, kH);
  surface.Paint([](int, int y) { return Bgra(BYTE(30 * y), BYTE(30 * y), BYTE(30 * y), 255); });
  struct Case {
    DWORD format;
    LONG step;
    bool rgb;
  } cases[] = {{kFccARGB32, kW * 4, true}, {kFccRGB24, 12, true},  {kFccRGB555, kW * 2, true},
               {kFccRGB565, kW * 2, true}, {kFccYUY2, kW * 2, false}, {kFccY422, kW, false},
               {kFccI420, kW, false},      {kFccNV12, kW, false}};
  for (const Case& c : cases) {
    for (const LONG sign : {1, -1}) {
      SCOPED_TRACE(testing::Message() << std::hex << c.format << std::dec << " stride " << sign * c.step);
      const std::vector<BYTE> f = surface.Read(c.format, sign * c.step);
      const bool topFirst = c.rgb ? sign < 0 : sign > 0;
      // The first stored row is lighter than the last one exactly when it is the top row.
      const BYTE first = f[c.rgb ? 1 : 0];
      const BYTE last = f[static_cast<size_t>(kH - 1) * c.step + (c.rgb ? 1 : 0)];
      EXPECT_EQ(topFirst, first < last);
    }
  }
  const std::vector<BYTE> up = surface.Read(kFccARGB32, kW * 4), down = surface.Read(kFccARGB32, -kW * 4);
  EXPECT_EQ(210, up[0]) << "a positive stride: bottom row first";
  EXPECT_EQ(0, down[0]) << "negative stride: top row first";
}

// Each 4:2:0 chroma row comes from rows of one field: even rows red, odd rows blue give red chroma
// on even chroma rows and blue on odd ones.
TEST(FlashConvert, FourTwoZeroChromaIsTakenByFields) {
  constexpr int kW = 8, kH = 8;
  FlashTestSurface surface(kW, kH);
  surface.Paint([](int, int y) { return y % 2 ? Bgra(255, 0, 0, 255) : Bgra(0, 0, 255, 255); });
  const Yuv red = Bt601(255, 0, 0), blue = Bt601(0, 0, 255);
  struct Case {
    DWORD format;
    size_t cb, cbStep, cr, crStep;  // offsets and steps of the chroma samples
  } cases[] = {{kFccI420, 64, 4, 80, 4}, {kFccYV12, 80, 4, 64, 4}, {kFccNV12, 64, 8, 65, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.format);
    const std::vector<BYTE> f = surface.Read(c.format, kW);
    for (int row = 0; row < kH / 2; ++row) {
      const Yuv& expected = row % 2 ? blue : red;
      ExpectNear(expected.cb, f[c.cb + row * c.cbStep], "Cb");
      ExpectNear(expected.cr, f[c.cr + row * c.crStep], "Cr");
    }
    ExpectNear(red.y, f[0], "luma of row 0");
    ExpectNear(blue.y, f[kW], "luma of row 1");
  }
}

TEST(FlashConvert, FieldsOfOddHeightAreTheLibrarysOddSizeWarning) {
  FlashTestSurface surface(720, 486);  // 243 rows a field
  HRESULT hr = S_OK;
  constexpr size_t kGuard = 4096;
  for (DWORD format : {kFccI420, kFccYV12, kFccNV12}) {
    const size_t frame = surface.FrameBytes(format, 720);
    const std::vector<BYTE> read = surface.Read(format, 720, &hr, frame + kGuard);
    EXPECT_HR(static_cast<HRESULT>(0x84950023), hr) << std::hex << format;
    // Nothing past the frame: each field's odd last row is left, not converted beyond its planes.
    for (size_t i = frame; i < read.size(); ++i) ASSERT_EQ(0xCD, read[i]) << std::hex << format << std::dec << " at " << i;
  }
  surface.Read(kFccUYVY, 1440, &hr);
  EXPECT_HR(S_FALSE, hr) << "4:2:2 has no fields to split";
}

TEST(FlashConvert, NV12AfterAResizeConvertsAtTheNewSize) {
  FlashTestSurface surface(64, 32);
  surface.Paint([](int, int) { return Bgra(255, 255, 255, 255); });
  surface.Read(kFccNV12, 64);
  ASSERT_HR(S_OK, surface->Resize(320, 240));
  DDSURFACEDESC desc{};
  desc.dwSize = sizeof desc;
  ASSERT_HR(S_OK, surface->Lock(nullptr, &desc, 0, nullptr));
  auto* p = static_cast<DWORD*>(desc.lpSurface);
  for (int i = 0; i < 320 * 240; ++i) p[i] = Bgra(255, 255, 255, 255);
  surface->Unlock(nullptr);
  std::vector<BYTE> frame(320 * 240 * 3 / 2, 0);
  ASSERT_HR(S_OK, surface->CopyFrameTo(frame.data(), kFccNV12, 320));
  EXPECT_EQ(235, frame[320 * 240 - 1]) << "the last luma sample";
  EXPECT_EQ(128, frame[320 * 240 * 3 / 2 - 1]) << "the last chroma pair";
}

TEST(FlashConvert, ASecondReadWithoutDrawingIsUnchangedAndTheSame) {
  FlashTestSurface surface(32, 16);
  surface.Paint([](int x, int y) { return Bgra(BYTE(x * 8), BYTE(y * 16), 99, 255); });
  HRESULT first = E_FAIL, second = E_FAIL;
  const std::vector<BYTE> a = surface.Read(kFccUYVY, 64, &first);
  const std::vector<BYTE> b = surface.Read(kFccUYVY, 64, &second);
  EXPECT_HR(S_OK, first);
  EXPECT_HR(S_FALSE, second);
  EXPECT_EQ(a, b);
}

TEST(FlashConvert, StraightAlphaReadsUndoThePremultiplication) {
  FlashTestSurface surface(4, 2);
  surface.Paint([](int, int) { return Bgra(64, 64, 64, 128); });
  surface->SetKeepPremultiplied(false);
  std::vector<BYTE> f = surface.Read(kFccARGB32, 16);
  EXPECT_EQ((std::vector<BYTE>{127, 127, 127, 128}), std::vector<BYTE>(f.begin(), f.begin() + 4));
  surface->SetKeepPremultiplied(true);
  f = surface.Read(kFccARGB32, 16);
  EXPECT_EQ((std::vector<BYTE>{64, 64, 64, 128}), std::vector<BYTE>(f.begin(), f.begin() + 4)) << "as drawn";
}

TEST(FlashConvert, RefusedReads) {
  FlashTestSurface odd(33, 4);
  HRESULT hr = S_OK;
  odd.Read(kFccYUY2, 68, &hr);
  EXPECT_HR(E_INVALIDARG, hr) << "odd width as YUY2";
  FlashTestSurface surface(32, 4);
  struct Case {
    DWORD format;
    LONG stride;
  } cases[] = {{0, 128}, {kFccARGB32, 0}, {0x32323449, 64}, {kFccARGB32, 124}, {kFccUYVY, 66}};
  BYTE buffer[32 * 4 * 4];
  for (const Case& c : cases)
    EXPECT_HR(E_INVALIDARG, surface->CopyFrameTo(buffer, c.format, c.stride)) << std::hex << c.format;
  EXPECT_HR(E_INVALIDARG, surface->CopyFrameTo(nullptr, kFccARGB32, 128));
  // The conversions through a scratch need one.
  std::vector<BYTE> source(32 * 4 * 4), target(32 * 4 * 4);
  for (DWORD format : {kFccRGB565, kFccYVYU, kFccNV12})
    EXPECT_HR(E_INVALIDARG, ConvertArgbFrame(source.data(), 128, format, target.data(), 64, {32, 4}, nullptr));
  EXPECT_HR(E_POINTER, ConvertArgbFrame(nullptr, 128, kFccARGB32, target.data(), 128, {32, 4}, nullptr));
}

TEST(FlashConvert, ASurfaceWhoseBitmapFailedReadsAsZeros) {
  FlashTestSurface surface(16, 2);
  EXPECT_FALSE(SUCCEEDED(surface->Resize(40000, 2))) << "wider than a bitmap can be";
  std::vector<BYTE> frame(160000 * 2, 0xCD);
  EXPECT_HR(S_FALSE, surface->CopyFrameTo(frame.data(), kFccARGB32, 160000));
  EXPECT_EQ(std::vector<BYTE>(160000 * 2, 0), frame);
}

}  // namespace
