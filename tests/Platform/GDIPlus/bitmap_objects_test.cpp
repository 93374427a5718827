// GDI bitmaps in the object table: sections and plain bitmaps read back by GetObjectW and freed
// once by DeleteObject, 24-bit sections with their padded rows; GDI+ copies their pixels (rows top
// first, opaque) and makes new sections of its pictures laid over a background.
#include <gdiplus.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "wingdi.h"

namespace {

TEST(GdiBitmaps, SectionsAndPlainBitmapsLiveUntilDeleted) {
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 4, 3, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP section = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(nullptr, section);
  ASSERT_NE(nullptr, bits);
  BITMAP read{};
  ASSERT_EQ(static_cast<INT>(sizeof read), GetObjectW(section, sizeof read, &read));
  EXPECT_EQ(4, read.bmWidth);
  EXPECT_EQ(3, read.bmHeight);
  EXPECT_EQ(16, read.bmWidthBytes);
  EXPECT_EQ(32, read.bmBitsPixel);
  EXPECT_EQ(bits, read.bmBits);
  info.bmiHeader.biBitCount = 16;
  EXPECT_EQ(nullptr, CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0)) << "24 or 32 bits only";
  const std::vector<UINT> pixels(6, 0x11223344);
  HBITMAP plain = CreateBitmap(3, 2, 1, 32, pixels.data());
  ASSERT_NE(nullptr, plain);
  ASSERT_EQ(static_cast<INT>(sizeof read), GetObjectW(plain, sizeof read, &read));
  EXPECT_EQ(nullptr, read.bmBits);
  EXPECT_NE(section, plain);
  EXPECT_TRUE(DeleteObject(section));
  EXPECT_FALSE(DeleteObject(section)) << "once";
  EXPECT_EQ(0, GetObjectW(section, sizeof read, &read));
  EXPECT_TRUE(DeleteObject(plain));
}

// A 32-bit section described by bit fields: only the masks of the bitmaps' own B G R order are
// taken, and they are read from the three words after the header.
TEST(GdiBitmaps, BitFieldSectionsTakeOnlyTheByteOrderOfTheBitmaps) {
  struct Case {
    DWORD red, green, blue;
    WORD bits;
    bool made;
  };
  const Case cases[] = {
      {0x00FF0000, 0x0000FF00, 0x000000FF, 32, true},
      {0x000000FF, 0x0000FF00, 0x00FF0000, 32, false},  // R G B in memory
      {0x0000F800, 0x000007E0, 0x0000001F, 32, false},
      {0x00FF0000, 0x0000FF00, 0x000000FF, 24, false},  // bit fields are 16 or 32 bits only
  };
  for (const Case& c : cases) {
    struct {
      BITMAPINFOHEADER header;
      DWORD masks[3];
    } info{{sizeof(BITMAPINFOHEADER), 4, -2, 1, c.bits, BI_BITFIELDS, 32, 0, 0, 0, 0}, {c.red, c.green, c.blue}};
    void* bits = nullptr;
    HBITMAP section = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0);
    EXPECT_EQ(c.made, section != nullptr) << std::hex << c.red << " " << c.blue << " " << c.bits;
    if (!section) continue;
    BITMAP read{};
    ASSERT_EQ(static_cast<INT>(sizeof read), GetObjectW(section, sizeof read, &read));
    EXPECT_EQ(16, read.bmWidthBytes);
    EXPECT_EQ(2, read.bmHeight);
    EXPECT_EQ(bits, read.bmBits);
    EXPECT_TRUE(DeleteObject(section));
  }
}

TEST(GdiBitmaps, TwentyFourBitSectionsKeepTheirDepthAndPaddedRows) {
  // 3 x 2, bottom-up: rows of 9 bytes padded to 12.
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 3, 2, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP section = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(nullptr, section);
  const BYTE rows[24] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0,  // bottom row
                         11, 12, 13, 14, 15, 16, 17, 18, 19, 0, 0, 0};
  std::memcpy(bits, rows, sizeof rows);
  BITMAP read{};
  ASSERT_EQ(static_cast<INT>(sizeof read), GetObjectW(section, sizeof read, &read));
  EXPECT_EQ(12, read.bmWidthBytes);
  EXPECT_EQ(24, read.bmBitsPixel);

  BITMAPINFO asked{};
  asked.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  ASSERT_NE(0, GetDIBits(nullptr, section, 0, 0, nullptr, &asked, DIB_RGB_COLORS));
  EXPECT_EQ(24, asked.bmiHeader.biBitCount);
  EXPECT_EQ(24u, asked.bmiHeader.biSizeImage);
  BYTE copy[24] = {};
  ASSERT_EQ(2, GetDIBits(nullptr, section, 0, 2, copy, &asked, DIB_RGB_COLORS));
  EXPECT_EQ(0, std::memcmp(rows, copy, sizeof rows)) << "bottom row first, as stored";
  asked.bmiHeader.biBitCount = 32;
  EXPECT_EQ(0, GetDIBits(nullptr, section, 0, 2, copy, &asked, DIB_RGB_COLORS)) << "no depth conversion";

  std::unique_ptr<Gdiplus::Bitmap> picture(Gdiplus::Bitmap::FromHBITMAP(section, nullptr));
  ASSERT_EQ(Gdiplus::Ok, picture->GetLastStatus());
  Gdiplus::BitmapData data{};
  const Gdiplus::Rect all{0, 0, 3, 2};
  ASSERT_EQ(Gdiplus::Ok, picture->LockBits(&all, Gdiplus::ImageLockModeRead, Gdiplus::PixelFormat32bppARGB, &data));
  const UINT* px = static_cast<const UINT*>(data.Scan0);
  EXPECT_EQ(0xFF0D0C0Bu, px[0]) << "the top row, opaque";
  EXPECT_EQ(0xFF131211u, px[2]);
  EXPECT_EQ(0xFF030201u, px[data.Stride / 4]);
  picture->UnlockBits(&data);
  EXPECT_TRUE(DeleteObject(section));
}

TEST(GdiBitmaps, GdiPlusCopiesTopRowFirstAndMakesSectionsOverTheBackground) {
  // A bottom-up section: its memory holds the bottom row first.
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 2, 2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP section = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(nullptr, section);
  const UINT rows[4] = {0x00000001, 0x00000002, 0x00000003, 0x00000004};  // bottom row: 1 2, top row: 3 4
  std::memcpy(bits, rows, sizeof rows);
  std::unique_ptr<Gdiplus::Bitmap> copy(Gdiplus::Bitmap::FromHBITMAP(section, nullptr));
  ASSERT_TRUE(DeleteObject(section)) << "the copy does not need the bitmap";
  ASSERT_EQ(Gdiplus::Ok, copy->GetLastStatus());
  Gdiplus::BitmapData data{};
  const Gdiplus::Rect all{0, 0, 2, 2};
  ASSERT_EQ(Gdiplus::Ok, copy->LockBits(&all, Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeWrite,
                                        Gdiplus::PixelFormat32bppARGB, &data));
  UINT* px = static_cast<UINT*>(data.Scan0);
  EXPECT_EQ(0xFF000003u, px[0]) << "top row first, opaque";
  EXPECT_EQ(0xFF000002u, px[3]);
  px[0] = 0x80FFFFFF;  // half-transparent white over a black background
  copy->UnlockBits(&data);
  HBITMAP made = nullptr;
  ASSERT_EQ(Gdiplus::Ok, copy->GetHBITMAP(Gdiplus::Color(0xFF000000), &made));
  BITMAP read{};
  ASSERT_EQ(static_cast<INT>(sizeof read), GetObjectW(made, sizeof read, &read));
  const UINT* out = static_cast<const UINT*>(read.bmBits);
  EXPECT_EQ(0xFF808080u, out[0]);
  EXPECT_EQ(0xFF000004u, out[1]);
  EXPECT_TRUE(DeleteObject(made));
}

}  // namespace
