#include <climits>
#include <cstring>
#include <iterator>

#include "Base/VxDib.h"
#include "TypeLib/VxTypes.h"
#include "support/Support.h"

namespace {

constexpr DWORD C(LONG fcc) { return static_cast<DWORD>(fcc); }

TEST(DibFormatTable, RowsInSearchOrderWithTheirSubtypes) {
  struct Case {
    DWORD code;
    WORD bits, widthMultiple, heightMultiple;
    bool planar, yuv;
  } cases[kDibFormatRows] = {
      {C(eQvCC_YUY2), 16, 2, 1, false, true},    {C(eQvCC_UYVY), 16, 2, 1, false, true},
      {C(eQvCC_YV12), 12, 2, 2, true, true},     {C(eQvCC_YVYU), 16, 2, 1, false, true},
      {C(eQvCC_IYU2), 24, 1, 1, false, true},    {C(eQvCC_RGB32), 32, 1, 1, false, false},
      {C(eQvCC_ARGB32), 32, 1, 1, false, false}, {C(eQvCC_RGB24), 24, 1, 1, false, false},
      {C(eQvCC_RGB565), 16, 1, 1, false, false}, {C(eQvCC_RGB555), 16, 1, 1, false, false},
      {C(eQvCC_HDYC), 16, 2, 1, false, true},    {C(eQvCC_r210), 32, 1, 1, false, false},
      {C(eQvCC_NV12), 12, 2, 2, true, true},
  };
  const VX_DIB_FORMAT* rows = DibFormatTable();
  for (int i = 0; i < kDibFormatRows; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cases[i].code, rows[i].subtype.Data1);
    EXPECT_EQ(cases[i].bits, rows[i].nBitCount);
    EXPECT_EQ(cases[i].widthMultiple, rows[i].nWidthMultiple);
    EXPECT_EQ(cases[i].heightMultiple, rows[i].nHeightMultiple);
    EXPECT_EQ(cases[i].planar, rows[i].bPlanar);
    EXPECT_EQ(cases[i].yuv, rows[i].bYUV);
    EXPECT_EQ(&rows[i], DibFormatFind(cases[i].code));
  }
  // The FourCC subtypes and the DirectShow RGB subtypes.
  const GUID yuy2 = {0x32595559, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  const GUID rgb24 = {0xE436EB7D, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
  const GUID argb32 = {0x773C9AC0, 0x3274, 0x11D0, {0xB7, 0x24, 0x00, 0xAA, 0x00, 0x6C, 0x1A, 0x01}};
  EXPECT_TRUE(IsEqualGUID(yuy2, DibFormatFind(C(eQvCC_YUY2))->subtype));
  EXPECT_TRUE(IsEqualGUID(rgb24, DibFormatFind(C(eQvCC_RGB24))->subtype));
  EXPECT_TRUE(IsEqualGUID(argb32, DibFormatFind(C(eQvCC_ARGB32))->subtype));
  for (DWORD absent : {C(eQvCC_I420), C(eQvCC_v210), C(eQvCC_MJPG), C(eQvCC_RGB8), DWORD{0}})
    EXPECT_EQ(nullptr, DibFormatFind(absent)) << std::hex << absent;
}

TEST(DibSizes, RowAndPictureSizesOfEachLayout) {
  struct Case {
    DWORD code;
    LONG width, height;
    DWORD rowBytes, imageSize;
  } cases[] = {
      {C(eQvCC_YV12), 1920, 1080, 1920, 3110400},
      {C(eQvCC_NV12), 1920, -1080, 1920, 3110400},
      {C(eQvCC_YV12), 1922, 1082, 1922, 1922 * 1082 + 541 * 961 * 2},
      {C(eQvCC_YUY2), 1921, 1080, 3844, 3844 * 1080},
      {C(eQvCC_HDYC), 1920, 1080, 3840, 4147200},
      {C(eQvCC_RGB24), 1921, -1, 5764, 5764},
      {C(eQvCC_RGB32), 1920, 1080, 7680, 8294400},
      {C(eQvCC_RGB565), 1, 1, 4, 4},
      {C(eQvCC_r210), 1920, 1080, 7680, 8294400},
      {C(eQvCC_r210), 1, 2, 256, 512},  // whole groups of 64 pixels
      {C(eQvCC_IYU2), 2, 2, 8, 16},
      // Pictures whose size needs more than 32 bits are refused instead of wrapping.
      {C(eQvCC_RGB32), 32767, 32768, 131068, 4294836224u},
      {C(eQvCC_RGB32), 32768, 32768, 131072, 0},
      {C(eQvCC_RGB32), 40000, -40000, 160000, 0},
      {C(eQvCC_YV12), 65536, 65536, 65536, 0},
      {C(eQvCC_RGB32), -16, 16, 0, 0},
      // The largest header values: the product must be refused before it overflows 64 bits.
      {C(eQvCC_RGB32), 0x7FFFFFFF, INT_MIN, 0, 0},
      {C(eQvCC_RGB24), 0x55555555, INT_MIN, 0, 0},
      {C(eQvCC_YV12), 0x7FFFFFFE, INT_MIN, 0x7FFFFFFE, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.code << std::dec << " " << c.width << "x" << c.height);
    const VX_DIB_FORMAT* row = DibFormatFind(c.code);
    ASSERT_NE(nullptr, row);
    EXPECT_EQ(c.rowBytes, DibRowBytes(row, c.width));
    EXPECT_EQ(c.imageSize, DibImageSize(row, c.width, c.height));
    DWORD size = 123;
    EXPECT_HR(c.imageSize ? S_OK : E_INVALIDARG, DibImageSizeGet(c.code, c.width, c.height, &size));
    EXPECT_EQ(c.imageSize, size);
    BITMAPINFOHEADER header{};
    EXPECT_HR(c.imageSize ? S_OK : E_INVALIDARG, DibHeaderInit(c.code, c.width, c.height, &header));
  }
  EXPECT_EQ(0u, DibRowBytes(nullptr, 16));
  EXPECT_EQ(0u, DibImageSize(nullptr, 16, 16));
  DWORD size = 123;
  EXPECT_HR(E_INVALIDARG, DibImageSizeGet(C(eQvCC_I420), 16, 16, &size));
  EXPECT_EQ(0u, size);
  EXPECT_HR(E_POINTER, DibImageSizeGet(C(eQvCC_YUY2), 16, 16, nullptr));
}

TEST(DibHeaderInit, DescribesThePicture) {
  struct Case {
    DWORD code;
    LONG width, height;
    WORD bits;
    DWORD compression, sizeImage;
  } cases[] = {
      {C(eQvCC_YUY2), 1920, 1080, 16, C(eQvCC_YUY2), 4147200},
      {C(eQvCC_YV12), 1920, 1080, 12, C(eQvCC_YV12), 3110400},
      {C(eQvCC_RGB32), 1920, -1080, 32, BI_RGB, 8294400},
      {C(eQvCC_ARGB32), 16, 16, 32, BI_RGB, 1024},
      {C(eQvCC_r210), 64, 1, 32, BI_RGB, 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.code);
    BITMAPINFOHEADER h;
    std::memset(&h, 0x5A, sizeof(h));
    EXPECT_HR(S_OK, DibHeaderInit(c.code, c.width, c.height, &h));
    EXPECT_EQ(40u, h.biSize);
    EXPECT_EQ(c.width, h.biWidth);
    EXPECT_EQ(c.height, h.biHeight);
    EXPECT_EQ(1, h.biPlanes);
    EXPECT_EQ(c.bits, h.biBitCount);
    EXPECT_EQ(c.compression, h.biCompression);
    EXPECT_EQ(c.sizeImage, h.biSizeImage);
    EXPECT_EQ(0, h.biXPelsPerMeter);
    EXPECT_EQ(0, h.biYPelsPerMeter);
    EXPECT_EQ(0u, h.biClrUsed);
    EXPECT_EQ(0u, h.biClrImportant);
  }
  BITMAPINFOHEADER h{};
  EXPECT_HR(E_POINTER, DibHeaderInit(C(eQvCC_YUY2), 16, 16, nullptr));
  EXPECT_HR(E_INVALIDARG, DibHeaderInit(C(eQvCC_MJPG), 16, 16, &h));
}

BITMAPINFOHEADER Header(DWORD compression, WORD bits, LONG width, LONG height) {
  BITMAPINFOHEADER h{};
  h.biSize = sizeof(h);
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = bits;
  h.biCompression = compression;
  h.biSizeImage = 77;
  return h;
}

TEST(DibHeaderCheck, AcceptsTableLayoutsAndFixesTheSize) {
  struct Case {
    const char* what;
    BITMAPINFOHEADER header;
    bool ok;
    DWORD sizeImage;  // after a successful check
  } cases[] = {
      {"YV12", Header(C(eQvCC_YV12), 12, 1920, 1080), true, 3110400},
      {"YV12 top-down", Header(C(eQvCC_YV12), 12, 1920, -1080), true, 3110400},
      {"YV12 odd width", Header(C(eQvCC_YV12), 12, 1921, 1080), false, 0},
      {"YV12 odd height", Header(C(eQvCC_YV12), 12, 1920, -1081), false, 0},
      {"UYVY odd height", Header(C(eQvCC_UYVY), 16, 720, 577), true, 1440 * 577},
      {"UYVY odd width", Header(C(eQvCC_UYVY), 16, 719, 576), false, 0},
      {"BI_RGB 32 bits", Header(BI_RGB, 32, 1920, 1080), true, 8294400},
      {"BI_RGB 24 bits", Header(BI_RGB, 24, 1921, 1), true, 5764},
      {"BI_BITFIELDS 16 bits", Header(BI_BITFIELDS, 16, 3, 2), true, 16},
      {"BI_RGB 8 bits", Header(BI_RGB, 8, 16, 16), false, 0},
      {"RLE", Header(BI_RLE8, 8, 16, 16), false, 0},
      {"not in the table", Header(C(eQvCC_MJPG), 24, 16, 16), false, 0},
      {"no width", Header(BI_RGB, 32, 0, 16), false, 0},
      {"no height", Header(BI_RGB, 32, 16, 0), false, 0},
      {"negative width", Header(BI_RGB, 32, -16, 16), false, 0},
      {"too large for 32 bits", Header(BI_RGB, 32, 32768, 32768), false, 0},
      // A FourCC names its depth: any other bit count is refused, since readers size by the layout
      // and copy by the count.
      {"YUY2 with 32 bits", Header(C(eQvCC_YUY2), 32, 2, 1), false, 0},
      {"NV12 with 32 bits", Header(C(eQvCC_NV12), 32, 2, 2), false, 0},
      {"YV12 with 16 bits", Header(C(eQvCC_YV12), 16, 2, 2), false, 0},
      {"r210 with its 32 bits", Header(C(eQvCC_r210), 32, 64, 1), true, 256},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.ok, DibHeaderCheck(&c.header));
    EXPECT_EQ(c.ok ? c.sizeImage : 77u, c.header.biSizeImage);
  }

  // Header fields that the layouts never use must be plain.
  using Spoil = void (*)(BITMAPINFOHEADER&);
  const Spoil spoils[] = {
      [](BITMAPINFOHEADER& h) { h.biSize = 39; },
      [](BITMAPINFOHEADER& h) { h.biPlanes = 2; },
      [](BITMAPINFOHEADER& h) { h.biClrUsed = 1; },
      [](BITMAPINFOHEADER& h) { h.biClrImportant = 1; },
  };
  for (size_t i = 0; i < std::size(spoils); ++i) {
    BITMAPINFOHEADER h = Header(C(eQvCC_YUY2), 16, 16, 16);
    spoils[i](h);
    EXPECT_FALSE(DibHeaderCheck(&h)) << i;
  }
  BITMAPINFOHEADER larger = Header(C(eQvCC_YUY2), 16, 16, 16);
  larger.biSize = 124;  // a later header version starts the same way
  EXPECT_TRUE(DibHeaderCheck(&larger));
  EXPECT_FALSE(DibHeaderCheck(nullptr));
}

}  // namespace
