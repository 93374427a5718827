// Resizes, field resizes, conversion with resizing and the blur: copies at equal sizes, the
// interpolation codes, errors, fields, and the blur's passes, buffers and edges.
#include <cstdint>
#include <random>
#include <vector>

#include "Image/ImgRoutines.h"
#include "ImgTestPicture.h"
#include "support/Support.h"

namespace {

void Noise(TestPicture& p, unsigned seed) {
  std::mt19937 rng(seed);
  for (BYTE& b : p.bytes) b = BYTE(rng());
}

TEST(ImgResize, EqualSizesCopyWithoutFiltering) {
  for (eQvCC fcc : {eQvCC_ARGB32, eQvCC_RGB24, eQvCC_UYVY, eQvCC_I420}) {
    SCOPED_TRACE(testing::Message() << std::hex << DWORD(fcc));
    TestPicture s(fcc, 16, 8, 0, 0), d(fcc, 16, 8, 0, 0);
    Noise(s, 3);
    ASSERT_EQ(Img_Resize(s.Data(), d.Data(), &s.props, &d.props, nullptr, nullptr, 34, nullptr), S_OK);
    EXPECT_EQ(s.bytes, d.bytes);
  }
}

TEST(ImgResize, ShrinksEachFormatAndReportsErrors) {
  // A flat picture stays flat under every interpolation; formats must match.
  for (eQvCC fcc : {eQvCC_ARGB32, eQvCC_RGB24, eQvCC_RGB8, eQvCC_YUY2, eQvCC_UYVY, eQvCC_I420, eQvCC_YV16})
    for (INT code : {1, 2, 5, 8, 16, 32, 33, 34}) {
      SCOPED_TRACE(testing::Message() << std::hex << DWORD(fcc) << std::dec << " code " << code);
      TestPicture s(fcc, 32, 16, 0, 120), d(fcc, 16, 8, 0, 0);
      ASSERT_EQ(Img_Resize(s.Data(), d.Data(), &s.props, &d.props, nullptr, nullptr, code, nullptr), S_OK);
      for (BYTE v : d.bytes) ASSERT_EQ(v, 120);
    }
  TestPicture s(eQvCC_ARGB32, 32, 16, 0, 0), d(eQvCC_ARGB32, 16, 8, 0, 0), other(eQvCC_RGB24, 16, 8, 0, 0);
  EXPECT_EQ(Img_Resize(s.Data(), d.Data(), &s.props, &d.props, nullptr, nullptr, 3, nullptr),
            HRESULT(-14));  // the library's step error
  EXPECT_EQ(Img_Resize(s.Data(), other.Data(), &s.props, &other.props, nullptr, nullptr, 2, nullptr), E_INVALIDARG);
}

TEST(ImgResize, RowOrdersAndFields) {
  // A bottom-up source resized onto a top-down target shows the same displayed rows.
  TestPicture s(eQvCC_RGB8, 8, 8, 0, 0), d(eQvCC_RGB8, 4, -4, 0, 0);
  for (LONG y = 0; y < 8; ++y)
    for (LONG x = 0; x < 8; ++x) s.DisplayedRow(y)[x] = BYTE(20 * y);
  ASSERT_EQ(Img_Resize(s.Data(), d.Data(), &s.props, &d.props, nullptr, nullptr, 1, nullptr), S_OK);
  for (LONG y = 1; y < 4; ++y) EXPECT_GT(d.DisplayedRow(y)[0], d.DisplayedRow(y - 1)[0]) << y;
  // Field 1 alone writes only the odd rows of a top-down target.
  TestPicture fs(eQvCC_UYVY, 16, 8, 0, 200), fd(eQvCC_UYVY, 8, 8, 0, 0);
  ASSERT_EQ(Img_ResizeFields(fs.Data(), fd.Data(), &fs.props, &fd.props, nullptr, nullptr, 2, nullptr, 0, 1), S_OK);
  for (LONG y = 0; y < 8; ++y) EXPECT_EQ(fd.StoredRow(y)[0], y % 2 ? 200 : 0) << y;
  TestPicture both(eQvCC_UYVY, 8, 8, 0, 0);
  ASSERT_EQ(Img_ResizeFields(fs.Data(), both.Data(), &fs.props, &both.props, nullptr, nullptr, 2, nullptr, 0, -1),
            S_OK);
  for (BYTE v : both.bytes) ASSERT_EQ(v, 200);
}

TEST(ImgConvertScale, ConvertsThenResizes) {
  // A flat ARGB32 picture into UYVY of half the size: the colour's bytes everywhere.
  TestPicture s(eQvCC_ARGB32, 64, -32, 0, 0), d(eQvCC_UYVY, 32, 16, 0, 0);
  for (size_t i = 0; i < s.bytes.size(); i += 4)
    s.bytes[i] = 0, s.bytes[i + 1] = 0, s.bytes[i + 2] = 255, s.bytes[i + 3] = 255;
  ASSERT_EQ(Img_ConvertScale(s.Data(), d.Data(), &s.props, &d.props, nullptr, nullptr, 0, 34), S_OK);
  for (size_t i = 0; i < d.bytes.size(); i += 4) {
    ASSERT_NEAR(d.bytes[i + 1], 82, 1) << i;
    ASSERT_NEAR(d.bytes[i], 90, 1) << i;
    ASSERT_NEAR(d.bytes[i + 2], 240, 1) << i;
  }
  // Same sizes and formats: a copy.
  TestPicture a(eQvCC_RGB24, 8, 4, 0, 0), b(eQvCC_RGB24, 8, 4, 0, 0);
  Noise(a, 9);
  ASSERT_EQ(Img_ConvertScale(a.Data(), b.Data(), &a.props, &b.props, nullptr, nullptr, 0, 34), S_OK);
  EXPECT_EQ(a.bytes, b.bytes);
}

TEST(ImgBlur, PassesBuffersAndEdges) {
  // One bright pixel: the kernel's weights around it, the edges repeated (a corner pixel of a
  // flat picture stays as it is).
  TestPicture s(eQvCC_RGB8, 8, -8, 0, 0), d(eQvCC_RGB8, 8, -8, 0, 0);
  s.StoredRow(3)[3] = 160;
  ASSERT_EQ(Img_Blur(s.Data(), d.Data(), &s.props, &d.props, 1, nullptr), S_OK);
  EXPECT_EQ(d.StoredRow(3)[3], 40);
  EXPECT_EQ(d.StoredRow(2)[3], 20);
  EXPECT_EQ(d.StoredRow(2)[2], 10);
  EXPECT_EQ(d.StoredRow(0)[0], 0);
  TestPicture flat(eQvCC_ARGB32, 5, 3, 0, 77), out(eQvCC_ARGB32, 5, 3, 0, 0);
  ASSERT_EQ(Img_Blur(flat.Data(), out.Data(), &flat.props, &out.props, 1, nullptr), S_OK);
  for (BYTE v : out.bytes) ASSERT_EQ(v, 77);
  // 0 passes run one; 2 passes put the result in the target, the source kept only with a
  // temporary buffer.
  TestPicture n(eQvCC_RGB24, 12, 6, 0, 0), once(eQvCC_RGB24, 12, 6, 0, 0), zero(eQvCC_RGB24, 12, 6, 0, 0);
  Noise(n, 4);
  const std::vector<BYTE> original = n.bytes;
  ASSERT_EQ(Img_Blur(n.Data(), once.Data(), &n.props, &once.props, 1, nullptr), S_OK);
  ASSERT_EQ(Img_Blur(n.Data(), zero.Data(), &n.props, &zero.props, 0, nullptr), S_OK);
  EXPECT_EQ(once.bytes, zero.bytes);
  TestPicture twice(eQvCC_RGB24, 12, 6, 0, 0), expected(eQvCC_RGB24, 12, 6, 0, 0), temp(eQvCC_RGB24, 12, 6, 0, 0);
  ASSERT_EQ(Img_Blur(once.Data(), expected.Data(), &once.props, &expected.props, 1, nullptr), S_OK);
  ASSERT_EQ(Img_Blur(n.Data(), twice.Data(), &n.props, &twice.props, 2, temp.Data()), S_OK);
  EXPECT_EQ(twice.bytes, expected.bytes);
  EXPECT_EQ(n.bytes, original);
  TestPicture noTemp(eQvCC_RGB24, 12, 6, 0, 0);
  ASSERT_EQ(Img_Blur(n.Data(), noTemp.Data(), &n.props, &noTemp.props, 2, nullptr), S_OK);
  EXPECT_EQ(noTemp.bytes, expected.bytes);
  EXPECT_NE(n.bytes, original);
  TestPicture y(eQvCC_UYVY, 8, 4, 0, 0), y2(eQvCC_UYVY, 8, 4, 0, 0);
  EXPECT_EQ(Img_Blur(y.Data(), y2.Data(), &y.props, &y2.props, 1, nullptr), E_NOTIMPL);
  EXPECT_EQ(Img_Blur(n.Data(), y2.Data(), &n.props, &y2.props, 1, nullptr), E_INVALIDARG);
}

}  // namespace
