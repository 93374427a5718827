// Fills and borders on raw pictures: fields in both row orders, row width 0, the opacity rule,
// the colours per format, border bands and their sides, and the wide row blend against its rule.
#include <cstdint>
#include <random>
#include <vector>

#include "Image/ImgPic.h"
#include "Image/ImgRoutines.h"
#include "ImgTestPicture.h"
#include "support/Support.h"

namespace {

// Draws with Img_FillColor and Img_DrawBorder into small buffers and compares the bytes with
// values worked out by hand, then holds the vector forms of the row blend against the scalar one.
// Rectangles exclude their right and bottom edges, and a field of -1 means all rows while 0 and 1
// pick alternate displayed rows. Since RGB pictures of positive height are stored bottom-up,
// displayed row 1 of 576 is stored row 574, which is why the expected parity changes with the row
// order.
TEST(ImgFill, FieldOneWritesTheSecondDisplayedField) {
  // Top-down pictures: the odd stored rows; an RGB picture stored bottom-up: the even ones.
  struct Case {
    eQvCC fcc;
    LONG height;
    int firstStoredRow;
  } cases[] = {
      {eQvCC_YUY2, 576, 1}, {eQvCC_I420, 576, 1}, {eQvCC_RGB32, -576, 1}, {eQvCC_RGB32, 576, 0}, {eQvCC_RGB24, 576, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << DWORD(c.fcc) << std::dec << " " << c.height);
    TestPicture pic(c.fcc, 64, c.height, 0, 0);
    ASSERT_EQ(Img_FillColor(pic.Data(), &pic.props, 0xFFFFFFFF, nullptr, 255, 1), S_OK);
    for (LONG row = 0; row < 576; ++row) {
      const BYTE* p = pic.StoredRow(row);
      const bool written = (row % 2) == c.firstStoredRow;
      EXPECT_EQ(p[0] != 0, written) << "stored row " << row;
    }
  }
}

TEST(ImgFill, RowWidthZeroActsAsTheWidth) {
  for (eQvCC fcc : {eQvCC_UYVY, eQvCC_I422, eQvCC_RGB24, eQvCC_ARGB32}) {
    for (int field : {-1, 0, 1}) {
      SCOPED_TRACE(testing::Message() << std::hex << DWORD(fcc) << std::dec << " field " << field);
      // The pictures differ only in the row width given, 0 or 38. Comparing the vectors covers
      // their sizes as well as the pixels.
      TestPicture a(fcc, 38, 24, 0, 7), b(fcc, 38, 24, 38, 7);
      // The odd top edge and the partial opacity make field choice and blending matter, not just
      // the row addresses.
      const RECT r{4, 3, 30, 19};
      ASSERT_EQ(Img_FillColor(a.Data(), &a.props, 0x80336699, &r, 150, field), S_OK);
      ASSERT_EQ(Img_FillColor(b.Data(), &b.props, 0x80336699, &r, 150, field), S_OK);
      EXPECT_EQ(a.bytes, b.bytes);
    }
  }
}

TEST(ImgFill, OpacityRuleAndColoursPerFormat) {
  // Opacity 0 still blends, (255 x D) >> 8; 255 writes the colour's bytes exactly (HDYC in BT.709).
  struct Case {
    eQvCC fcc;
    // From the low byte up: red, green, blue, alpha. So 0x11223344 is stored in RGB32 as 22 33 44
    // 11.
    DWORD color;
    std::vector<BYTE> opaque;  // the first plane's first pixel (pair)
  } cases[] = {
      {eQvCC_ARGB32, 0x80FF0000, {0xFF, 0x00, 0x00, 0x80}},
      {eQvCC_RGB32, 0x11223344, {0x22, 0x33, 0x44, 0x11}},
      {eQvCC_RGB24, 0x00112233, {0x11, 0x22, 0x33}},
      {eQvCC_RGB565, 0x000000FF, {0x00, 0xF8}},
      {eQvCC_RGB555, 0x0000FF00, {0xE0, 0x03}},
      {eQvCC_YUY2, 0x000000FF, {82, 90, 82, 240}},
      {eQvCC_YVYU, 0x000000FF, {82, 240, 82, 90}},
      {eQvCC_UYVY, 0x00FFFFFF, {128, 235, 128, 235}},
      {eQvCC_HDYC, 0x000000FF, {102, 63, 240, 63}},
      {eQvCC_I420, 0x000000FF, {82, 82}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << DWORD(c.fcc));
    TestPicture pic(c.fcc, 16, 8, 0, 200);
    ASSERT_EQ(Img_FillColor(pic.Data(), &pic.props, c.color, nullptr, 0, -1), S_OK);
    // 255 * 200 is 51000, and shifted by 8 that is 199: a fill with opacity 0 still darkens the
    // picture by one level.
    for (BYTE v : pic.bytes) ASSERT_EQ(v, (255 * 200) >> 8);
    ASSERT_EQ(Img_FillColor(pic.Data(), &pic.props, c.color, nullptr, 255, -1), S_OK);
    const BYTE* p = pic.StoredRow(5);
    EXPECT_EQ(std::vector<BYTE>(p, p + c.opaque.size()), c.opaque);
  }
  // Luma takes 128 bytes and each chroma plane 8 * 4 = 32, so V starts at 128 and U at 160.
  TestPicture planar(eQvCC_YV12, 16, 8, 0, 0);
  ASSERT_EQ(Img_FillColor(planar.Data(), &planar.props, 0x000000FF, nullptr, 255, -1), S_OK);
  EXPECT_EQ(planar.bytes[16 * 8], 240);         // V first
  EXPECT_EQ(planar.bytes[16 * 8 + 8 * 4], 90);  // then U
  TestPicture gray(eQvCC_RGB8, 16, 8, 0, 0);
  // RGB8 is refused with an error, unlike a fill that merely has nothing to do, which returns
  // S_FALSE.
  EXPECT_EQ(Img_FillColor(gray.Data(), &gray.props, 0xFF, nullptr, 255, -1), E_UNEXPECTED);
}

TEST(ImgFill, BlendsOnlyTheRectangle) {
  TestPicture pic(eQvCC_RGB24, 20, -10, 0, 200);
  const RECT r{3, 2, 9, 5};
  // 0x32 is 50 in each channel, so inside the rectangle (200 * 155 + 50 * 100) >> 8 = 140.
  ASSERT_EQ(Img_FillColor(pic.Data(), &pic.props, 0x00323232, &r, 100, -1), S_OK);
  for (LONG y = 0; y < 10; ++y)
    for (LONG x = 0; x < 20; ++x) {
      const bool inside = x >= 3 && x < 9 && y >= 2 && y < 5;
      EXPECT_EQ(pic.StoredRow(y)[3 * x], inside ? (200 * 155 + 50 * 100) >> 8 : 200) << x << "," << y;
    }
  // A rectangle without width is an invalid argument, while one wholly outside the picture only
  // gives S_FALSE.
  const RECT empty{5, 5, 5, 9};
  EXPECT_EQ(Img_FillColor(pic.Data(), &pic.props, 0, &empty, 255, -1), E_INVALIDARG);
  const RECT outside{30, 0, 40, 5};
  EXPECT_EQ(Img_FillColor(pic.Data(), &pic.props, 0, &outside, 255, -1), S_FALSE);
  // A single row leaves nothing to fill when one field is asked for.
  const RECT oneRow{0, 4, 20, 5};
  EXPECT_EQ(Img_FillColor(pic.Data(), &pic.props, 0, &oneRow, 255, 0), S_FALSE);
}

TEST(ImgBorder, BandsSidesAndThickness) {
  const RECT r{2, 2, 14, 10};  // 12 x 8
  TestPicture pic(eQvCC_RGB32, 16, -12, 0, 0);
  EXPECT_EQ(Img_DrawBorder(pic.Data(), &pic.props, 0x00FFFFFF, 0, &r, 255, -1), S_FALSE);
  // Half the smaller side covers the whole rectangle, with alpha 255.
  ASSERT_EQ(Img_DrawBorder(pic.Data(), &pic.props, 0x00FFFFFF, 9, &r, 255, -1), S_OK);
  for (LONG y = 0; y < 12; ++y)
    for (LONG x = 0; x < 16; ++x) {
      const bool inside = x >= 2 && x < 14 && y >= 2 && y < 10;
      // The colour's own alpha is 0, so the 255 found here comes from the border routine.
      EXPECT_EQ(pic.StoredRow(y)[4 * x + 3], inside ? 255 : 0) << x << "," << y;
    }
  // One side at a time, as displayed: the same on both row orders.
  struct Side {
    // The flags are 1 top, 2 left, 4 bottom and 8 right; each band is 2 thick and spans the full
    // side, corners included.
    INT flag;
    RECT band;
  } sides[] = {{1, {2, 2, 14, 4}}, {2, {2, 2, 4, 10}}, {4, {2, 8, 14, 10}}, {8, {12, 2, 14, 10}}};
  for (LONG height : {12L, -12L})
    for (const Side& s : sides) {
      SCOPED_TRACE(testing::Message() << "height " << height << " side " << s.flag);
      TestPicture p(eQvCC_RGB32, 16, height, 0, 0);
      ASSERT_EQ(Img_DrawBorder(p.Data(), &p.props, 0x00FFFFFF, 2, &r, 255, s.flag), S_OK);
      for (LONG y = 0; y < 12; ++y)
        for (LONG x = 0; x < 16; ++x) {
          const bool in = x >= s.band.left && x < s.band.right && y >= s.band.top && y < s.band.bottom;
          ASSERT_EQ(p.DisplayedRow(y)[4 * x], in ? 255 : 0) << x << "," << y;
        }
    }
  // YUV: a thickness of 3 becomes 4.
  TestPicture uyvy(eQvCC_UYVY, 16, 12, 0, 0);
  ASSERT_EQ(Img_DrawBorder(uyvy.Data(), &uyvy.props, 0x00FFFFFF, 3, &r, 255, 1), S_OK);
  // Byte 2 * 4 + 1 is the luma of pixel 4, inside the rectangle; rows 2 to 5 are the four
  // expected.
  for (LONG y = 0; y < 12; ++y) EXPECT_EQ(uyvy.StoredRow(y)[2 * 4 + 1], y >= 2 && y < 6 ? 235 : 0) << y;
}

TEST(ImgBlendRow, WideRowsFollowTheByteRule) {
  using Row = void (*)(BYTE*, const BYTE*, size_t, uint32_t, uint32_t);
  struct Form {
    const char* name;
    Row row;
  };
  std::vector<Form> forms{{"dispatched", ImgBlendRow}, {"SSE2", ImgBlendRowSse2}};
  // Calling the AVX2 form on a processor without it would stop the run with an illegal
  // instruction.
  if (__builtin_cpu_supports("avx2")) forms.push_back({"AVX2", ImgBlendRowAvx2});
  // The fixed seed repeats the same bytes in each run.
  std::mt19937 rng(5);
  for (const Form& form : forms)
    for (size_t n : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 40u, 64u, 333u})
      for (uint32_t b : {0u, 1u, 128u, 254u, 255u}) {
        std::vector<BYTE> d(n), s(n);
        for (size_t i = 0; i < n; ++i) d[i] = BYTE(rng()), s[i] = BYTE(rng());
        std::vector<BYTE> wide = d, scalar = d;
        // The weights add up to 255, not 256, so even 255 over 255 gives 65025 >> 8 = 254.
        form.row(wide.data(), s.data(), n, 255 - b, b);
        ImgBlendRowScalar(scalar.data(), s.data(), n, 255 - b, b);
        ASSERT_EQ(wide, scalar) << form.name << " " << n << " " << b;
        // Checks the scalar form against the formula using d, which stays unblended because both
        // forms worked on copies.
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(scalar[i], (d[i] * (255 - b) + s[i] * b) >> 8);
      }
}

}  // namespace
