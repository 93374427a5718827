// Drawing on bitmaps: fills blend with straight alpha kept, stay inside their rectangle and write
// into the caller's memory; text lands inside its measured box in the brush's colour; font
// families are looked up among the installed ones.
#include <gdiplus.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace Gdiplus;

// Channels follow the byte order of a 32bpp ARGB pixel in memory, blue first, so half red is
// written {0, 0, 255, 128}.
struct Pixel {
  int b, g, r, a;
};

// Locks the whole bitmap for each read and copies the four bytes out before UnlockBits, because
// Scan0 holds only while the lock does. The alpha is straight, and x and y must lie inside the
// bitmap.
Pixel At(Bitmap& bitmap, int x, int y) {
  BitmapData data{};
  Rect all{0, 0, static_cast<INT>(bitmap.GetWidth()), static_cast<INT>(bitmap.GetHeight())};
  EXPECT_EQ(bitmap.LockBits(&all, ImageLockModeRead, PixelFormat32bppARGB, &data), Ok);
  const BYTE* p = static_cast<const BYTE*>(data.Scan0) + y * data.Stride + 4 * x;
  const Pixel px{p[0], p[1], p[2], p[3]};
  bitmap.UnlockBits(&data);
  return px;
}

void ExpectNear(const Pixel& got, const Pixel& want, const char* what) {
  EXPECT_NEAR(got.b, want.b, 1) << what;
  EXPECT_NEAR(got.g, want.g, 1) << what;
  EXPECT_NEAR(got.r, want.r, 1) << what;
  EXPECT_NEAR(got.a, want.a, 1) << what;
}

TEST(GdiplusGraphics, FillsBlendOverWhatIsThereWithStraightAlpha) {
  struct Case {
    const char* name;
    Color background;
    Color fill;
    Pixel want;
  } cases[] = {
      {"half red over nothing keeps its colour", Color(0, 0, 0, 0), Color(128, 255, 0, 0), {0, 0, 255, 128}},
      {"half red over opaque blue", Color(255, 0, 0, 255), Color(128, 255, 0, 0), {127, 0, 128, 255}},
      {"opaque green covers", Color(255, 0, 0, 255), Color(255, 0, 255, 0), {0, 255, 0, 255}},
      {"half white over half black", Color(128, 0, 0, 0), Color(128, 255, 255, 255), {170, 170, 170, 192}},
  };
  // Half white over half black, worked through: alpha is 128 + 128 * 127 / 255, about 192, and the
  // colour is 255 * 128 / 192, about 170. Left premultiplied, the colour would read 128 instead.
  for (const Case& c : cases) {
    Bitmap bitmap(8, 4);
    Graphics g(&bitmap);
    ASSERT_EQ(g.Clear(c.background), Ok);
    SolidBrush brush(c.fill);
    ASSERT_EQ(g.FillRectangle(&brush, 2, 1, 3, 2), Ok);
    ExpectNear(At(bitmap, 3, 2), c.want, c.name);
    // Outside the rectangle the background stays.
    const Pixel bg{c.background.GetB(), c.background.GetG(), c.background.GetR(), c.background.GetA()};
    // The fill covers x 2 to 4 and y 1 to 2, so these pixels touch it on the left, right, top and
    // bottom in turn.
    for (const auto& [x, y] : {std::pair{1, 1}, {5, 1}, {2, 0}, {4, 3}}) ExpectNear(At(bitmap, x, y), bg, c.name);
  }
}

TEST(GdiplusGraphics, BitmapOverCallerMemoryWritesOnlyItsRows) {
  // Rows of 3 pixels with 4 bytes of padding each; the padding must stay as it was.
  std::vector<BYTE> memory(2 * 16, 0xEE);
  {
    // The inner scope ends g and then the bitmap before the memory is read; the vector outlives
    // both.
    Bitmap bitmap(3, 2, 16, PixelFormat32bppARGB, memory.data());
    ASSERT_EQ(bitmap.GetLastStatus(), Ok);
    Graphics g(&bitmap);
    SolidBrush brush(Color(255, 10, 20, 30));
    ASSERT_EQ(g.FillRectangle(&brush, 0, 0, 3, 2), Ok);
  }
  for (int row = 0; row < 2; ++row) {
    for (int x = 0; x < 3; ++x) {
      const BYTE* p = &memory[row * 16 + 4 * x];
      EXPECT_EQ(p[0], 30);
      EXPECT_EQ(p[1], 20);
      EXPECT_EQ(p[2], 10);
      EXPECT_EQ(p[3], 255);
    }
    for (int i = 12; i < 16; ++i) EXPECT_EQ(memory[row * 16 + i], 0xEE);
  }
  // Three pixels need 12 bytes. A constructor returns nothing, so the failure is kept as the last
  // status; a Graphics made on the bitmap takes it over, and its drawing calls return it.
  Bitmap bad(3, 2, 8, PixelFormat32bppARGB, memory.data());  // stride shorter than a row
  EXPECT_EQ(bad.GetLastStatus(), InvalidParameter);
  Graphics none(&bad);
  EXPECT_EQ(none.GetLastStatus(), InvalidParameter);
  SolidBrush brush(Color(255, 0, 0, 0));
  EXPECT_EQ(none.FillRectangle(&brush, 0, 0, 1, 1), InvalidParameter);
}

TEST(GdiplusGraphics, TextInksInsideItsMeasuredBoxInTheBrushColour) {
  Bitmap bitmap(200, 100);
  Graphics g(&bitmap);
  Font font(u"Sans", 24, FontStyleRegular, UnitPixel);
  RectF one, two;
  ASSERT_EQ(g.MeasureString(u"Ch.01:", -1, &font, PointF(10, 20), &one), Ok);
  ASSERT_EQ(g.MeasureString(u"Ch.01:\nCh.02:", -1, &font, PointF(10, 20), &two), Ok);
  EXPECT_GT(one.Width, 24);
  EXPECT_GE(one.Height, 24);
  EXPECT_NEAR(two.Height, 2 * one.Height, 2);
  SolidBrush red(Color(255, 255, 0, 0));
  ASSERT_EQ(g.DrawString(u"Ch.01:", -1, &font, PointF(10, 20), &red), Ok);
  int inked = 0;
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 200; ++x) {
      const Pixel p = At(bitmap, x, y);
      if (p.a == 0) continue;
      ++inked;
      EXPECT_TRUE(x >= 10 && x < 10 + one.Width + 1 && y >= 20 && y < 20 + one.Height + 1) << x << "," << y;
      // Edge pixels are only partly covered, but with straight alpha that shows in a alone and the
      // colour stays full red.
      EXPECT_EQ(p.r, 255);
      EXPECT_EQ(p.g, 0);
      EXPECT_EQ(p.b, 0);
    }
  }
  // Without a minimum, the loop above would also pass on a bitmap with no text at all.
  EXPECT_GT(inked, 50);
}

TEST(GdiplusFontFamily, InstalledFamiliesAreFoundWhateverTheirCase) {
  // The build machines carry the DejaVu fonts (fontconfig's default faces).
  EXPECT_EQ(FontFamily(u"DejaVu Sans").GetLastStatus(), Ok);
  EXPECT_EQ(FontFamily(u"dejavu sans mono").GetLastStatus(), Ok);
  EXPECT_EQ(FontFamily(u"No Such Face Anywhere").GetLastStatus(), FontFamilyNotFound);
  // Empty and null names get no default family here, whereas CreateFontW matches a face even for
  // an empty name.
  EXPECT_EQ(FontFamily(u"").GetLastStatus(), FontFamilyNotFound);
  EXPECT_EQ(FontFamily(nullptr).GetLastStatus(), FontFamilyNotFound);
}

}  // namespace
