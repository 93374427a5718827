// Mixing through an alpha plane: per-byte results of each format, straight and with a global
// alpha, the opaque case, errors, clipping, even edges, the straight ARGB32 result, row orders and
// fields; and the weighted mix.
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "Image/ImgPic.h"
#include "Image/ImgRoutines.h"
#include "ImgTestPicture.h"
#include "support/Support.h"

namespace {

// A source of 200 in every byte over a target of `target` through an alpha plane of `a`.
struct Mixed {
  TestPicture src, dst;
  std::vector<BYTE> alpha;
  HRESULT hr;
  // The mix runs in the constructor over the whole picture, with null rectangles and field -1, so
  // a test only has to assert hr before it reads dst. The alpha plane's rows are padded to a
  // multiple of four bytes: width 8 needs 8 bytes a row, 32 for the default size.
  Mixed(eQvCC fcc, BYTE a, int g, BYTE target, LONG w = 8, LONG h = 4)
      : src(fcc, w, h, 0, 200), dst(fcc, w, h, 0, target), alpha(size_t((w + 3) & ~3) * h, a) {
    hr = Img_MixAlpha1Ch(src.Data(), alpha.data(), dst.Data(), g, &src.props, &dst.props, false, nullptr, nullptr, -1);
  }
};

TEST(ImgMix, PerByteResultsOfEachFormat) {
  // Source 200, target 60, alpha 100; expected bytes for luma and chroma positions.
  struct Case {
    // With g -1 the alpha weights both sides: (60 * 155 + 200 * 100 + 255) >> 8 = 115. With g from
    // 0 up the source counts as already multiplied by its alpha, so only g scales it while the
    // target still keeps 155/255. For RGB24 at g 200 that is 200 * 200 / 255 + 60 * 155 / 255,
    // about 193. Luma is weighted as its distance from 16 and chroma from 128: I420 luma at g 200
    // is 16 + 184 * 200 / 255 + 44 * 155 / 255, about 187.
    eQvCC fcc;
    int g;
    BYTE luma, chroma;
  } cases[] = {
      {eQvCC_I420, -1, 116, 115},  {eQvCC_I420, 200, 187, 144},  {eQvCC_I420, 255, 227, 159},
      {eQvCC_YV16, -1, 116, 115},  {eQvCC_YV16, 200, 187, 144},  {eQvCC_I422, 255, 227, 159},
      {eQvCC_YUY2, -1, 115, 115},  {eQvCC_YUY2, 200, 190, 136},  {eQvCC_YVYU, 255, 226, 158},
      {eQvCC_UYVY, -1, 115, 115},  {eQvCC_UYVY, 200, 190, 136},  {eQvCC_HDYC, 255, 226, 158},
      {eQvCC_RGB24, -1, 115, 115}, {eQvCC_RGB24, 200, 193, 193}, {eQvCC_RGB24, 255, 237, 237},
      {eQvCC_RGB32, -1, 115, 115}, {eQvCC_RGB32, 200, 193, 193}, {eQvCC_RGB32, 255, 237, 237},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << DWORD(c.fcc) << std::dec << " g " << c.g);
    Mixed m(c.fcc, 100, c.g, 60);
    ASSERT_EQ(m.hr, S_OK);
    const DWORD f = DWORD(c.fcc);
    if (Img_IsPlanar(f)) {
      // The luma plane fills the first 8 * 4 = 32 bytes, and both chroma planes follow it.
      for (size_t i = 0; i < m.dst.bytes.size(); ++i) ASSERT_EQ(m.dst.bytes[i], i < 32 ? c.luma : c.chroma) << i;
    } else {
      // UYVY and HDYC hold chroma in the even bytes, YUY2 and YVYU in the odd ones. RGB bytes all
      // take the luma column, because Img_IsPacked422 rules them out below.
      const bool chromaFirst = f == DWORD(eQvCC_UYVY) || f == DWORD(eQvCC_HDYC);
      for (size_t i = 0; i < m.dst.bytes.size(); ++i) {
        const bool chroma = Img_IsPacked422(f) && (i % 2 == 0) == chromaFirst;
        ASSERT_EQ(m.dst.bytes[i], chroma ? c.chroma : c.luma) << i;
      }
    }
  }
}

TEST(ImgMix, OpaquePixelUnderGlobalAlpha255ReplacesTheTarget) {
  for (eQvCC fcc : {eQvCC_I420, eQvCC_I422, eQvCC_YUY2, eQvCC_UYVY, eQvCC_RGB24, eQvCC_RGB32}) {
    SCOPED_TRACE(testing::Message() << std::hex << DWORD(fcc));
    // The target's 160 differs from the source's 200, so a byte left unwritten fails as surely as
    // one rounded to 199.
    Mixed m(fcc, 255, 255, 160);
    ASSERT_EQ(m.hr, S_OK);
    for (BYTE v : m.dst.bytes) ASSERT_EQ(v, 200);
  }
}

TEST(ImgMix, AlphaPlaneFormatsAndArguments) {
  TestPicture a(eQvCC_ARGB32, 8, 4, 0, 0), b(eQvCC_ARGB32, 8, 4, 0, 0);
  // ARGB32 carries its own alpha byte, so a null plane is accepted; the same call on YUY2 is an
  // invalid argument.
  EXPECT_EQ(Img_MixAlpha1Ch(a.Data(), nullptr, b.Data(), -1, &a.props, &b.props, false, nullptr, nullptr, -1), S_OK);
  TestPicture y(eQvCC_YUY2, 8, 4, 0, 0), y2(eQvCC_YUY2, 8, 4, 0, 0), u(eQvCC_UYVY, 8, 4, 0, 0);
  EXPECT_EQ(Img_MixAlpha1Ch(y.Data(), nullptr, y2.Data(), -1, &y.props, &y2.props, false, nullptr, nullptr, -1),
            E_INVALIDARG);
  std::vector<BYTE> alpha(32, 255);
  // Both pictures are packed 4:2:2 but order their bytes differently, and the mix does not convert
  // between formats.
  EXPECT_EQ(Img_MixAlpha1Ch(y.Data(), alpha.data(), u.Data(), -1, &y.props, &u.props, false, nullptr, nullptr, -1),
            E_NOTIMPL);
  // Two neighbouring 4:2:2 pixels share their chroma, so a width of 7 describes no valid picture.
  TestPicture odd(eQvCC_YUY2, 7, 4, 0, 0);
  EXPECT_EQ(
      Img_MixAlpha1Ch(odd.Data(), alpha.data(), y2.Data(), -1, &odd.props, &y2.props, false, nullptr, nullptr, -1),
      E_INVALIDARG);
}

// Source columns hold their index + 1; the alpha plane is opaque.
struct Columns {
  TestPicture src, dst;
  std::vector<BYTE> alpha;
  Columns(eQvCC fcc, LONG sw, LONG sh, LONG dw, LONG dh) : src(fcc, sw, sh, 0, 0), dst(fcc, dw, dh, 0, 0) {
    // A negative height only marks a top-down RGB picture, hence the absolute value for the number
    // of rows.
    alpha.assign(size_t((sw + 3) & ~3) * std::abs(sh), 255);
    const LONG bpp = Img_Bits(DWORD(fcc)) / 8;
    // Each displayed row adds 16 to the column's value: column 3 of row 1 holds 1 + 3 + 16 = 20.
    // No source byte is 0, so a 0 in the target means it was not written. Rows stay distinct up to
    // 16 columns.
    for (LONG y = 0; y < std::abs(sh); ++y)
      for (LONG x = 0; x < sw; ++x)
        for (LONG i = 0; i < bpp; ++i) src.DisplayedRow(y)[bpp * x + i] = BYTE(1 + x + 16 * y);
  }
  // With alpha 255 and g -1 a written byte equals its source byte, so the target's values show
  // directly which source column and row landed there.
  HRESULT Mix(const RECT* dstRect, INT field = -1) {
    return Img_MixAlpha1Ch(src.Data(), alpha.data(), dst.Data(), -1, &src.props, &dst.props, src.bottomUp, nullptr,
                           dstRect, field);
  }
};

TEST(ImgMix, RectanglePartlyOutsideIsClippedAndTheSourceShrinks) {
  Columns right(eQvCC_RGB24, 8, -2, 16, -2);
  // Columns 12 to 15 are all that remain of the rectangle, and they take source columns 0 to 3. In
  // row 1 the target therefore reads 17, 18, 19, 20.
  const RECT r1{12, 0, 20, 2};
  ASSERT_EQ(right.Mix(&r1), S_OK);
  for (LONG x = 0; x < 16; ++x) EXPECT_EQ(right.dst.DisplayedRow(1)[3 * x], x < 12 ? 0 : 16 + 1 + (x - 12)) << x;
  Columns left(eQvCC_RGB24, 8, -2, 16, -2);
  // Cutting three columns off the left also skips three source columns: target column 0 shows
  // source column 3, value 4, and column 4 shows value 8.
  const RECT r2{-3, 0, 5, 2};
  ASSERT_EQ(left.Mix(&r2), S_OK);
  for (LONG x = 0; x < 16; ++x) EXPECT_EQ(left.dst.DisplayedRow(0)[3 * x], x < 5 ? 1 + x + 3 : 0) << x;
  // The rectangle starts exactly at the target's width, so nothing is left to draw. That is
  // reported as S_FALSE, not as an error.
  const RECT r3{16, 0, 20, 2};
  EXPECT_EQ(left.Mix(&r3), S_FALSE);
}

TEST(ImgMix, OddEdgesOnYUVWidenToEven) {
  // 4:2:2 widens left and right; 4:2:0 also top and bottom.
  struct Case {
    eQvCC fcc;
    RECT written;
  } cases[] = {{eQvCC_UYVY, {2, 1, 8, 3}}, {eQvCC_I422, {2, 1, 8, 3}}, {eQvCC_I420, {2, 0, 8, 4}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << DWORD(c.fcc));
    TestPicture src(c.fcc, 8, 8, 0, 200), dst(c.fcc, 12, 8, 0, 0);
    std::vector<BYTE> alpha(64, 255);
    // Left 3 goes down to 2 and right 7 up to 8. Only for I420 do top 1 and bottom 3 also move, to
    // 0 and 4, since its chroma is shared by two rows as well.
    const RECT r{3, 1, 7, 3};
    ASSERT_EQ(Img_MixAlpha1Ch(src.Data(), alpha.data(), dst.Data(), -1, &src.props, &dst.props, false, nullptr, &r, -1),
              S_OK);
    // One byte per pixel is looked at: the luma plane for planar formats, the first byte of each
    // pixel, which is chroma, for UYVY.
    const LONG bpp = Img_IsPlanar(DWORD(c.fcc)) ? 1 : 2;
    for (LONG y = 0; y < 8; ++y)
      for (LONG x = 0; x < 12; ++x) {
        const bool in = x >= c.written.left && x < c.written.right && y >= c.written.top && y < c.written.bottom;
        ASSERT_EQ(dst.StoredRow(y)[bpp * x], in ? 200 : 0) << x << "," << y;
      }
  }
}

TEST(ImgMix, ARGB32ResultIsStraightAgain) {
  struct Case {
    // A fully transparent target adds nothing, so its 60 vanishes and the source's 200 and 100
    // come through. Over an opaque target the colour is (200 * 100 + 60 * 155) / 255, about 114,
    // and the alpha stays 255.
    BYTE targetColour, targetAlpha;
    int g;
    BYTE colour, alpha;
  } cases[] = {{60, 0, -1, 200, 100}, {60, 255, -1, 114, 255}, {0, 0, 255, 200, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.targetAlpha) << " g " << c.g);
    TestPicture src(eQvCC_ARGB32, 8, 2, 0, 200), dst(eQvCC_ARGB32, 8, 2, 0, c.targetColour);
    for (size_t i = 3; i < src.bytes.size(); i += 4) src.bytes[i] = 100, dst.bytes[i] = c.targetAlpha;
    // 200 at alpha 100 premultiplies to 200 * 100 / 255, about 78. Dividing the alpha out again
    // gives 78 * 255 / 100, about 199, which is why the colour below is compared with a tolerance
    // of 2.
    if (c.g >= 0)  // a premultiplied source
      for (size_t i = 0; i < src.bytes.size(); ++i)
        if (i % 4 != 3) src.bytes[i] = 78;
    const std::vector<BYTE> before = src.bytes;
    ASSERT_EQ(
        Img_MixAlpha1Ch(src.Data(), nullptr, dst.Data(), c.g, &src.props, &dst.props, false, nullptr, nullptr, -1),
        S_OK);
    EXPECT_EQ(src.bytes, before);
    for (size_t i = 0; i < dst.bytes.size(); i += 4) {
      EXPECT_NEAR(dst.bytes[i], c.colour, 2) << i;
      EXPECT_EQ(dst.bytes[i + 3], c.alpha) << i;
    }
  }
  // A global alpha below 255 weights the source, not the caller's picture.
  TestPicture src(eQvCC_ARGB32, 8, 2, 0, 255), dst(eQvCC_ARGB32, 8, 2, 0, 0);
  const std::vector<BYTE> before = src.bytes;
  ASSERT_EQ(Img_MixAlpha1Ch(src.Data(), nullptr, dst.Data(), 128, &src.props, &dst.props, false, nullptr, nullptr, -1),
            S_OK);
  EXPECT_EQ(src.bytes, before);
  // This is division by 255 with rounding, done in shifts: 255 * 128 + 128 = 32768, plus 128 is
  // 32896, and >> 8 gives 128.
  EXPECT_EQ(dst.bytes[3], (255 * 128 + 128 + ((255 * 128 + 128) >> 8)) >> 8);
}

TEST(ImgMix, RowOrdersAndFieldsShowTheSourceUpright) {
  // A bottom-up source onto a top-down target, and fields between the two row orders.
  Columns whole(eQvCC_RGB24, 4, 4, 4, -4);
  ASSERT_EQ(whole.Mix(nullptr), S_OK);
  for (LONG y = 0; y < 4; ++y) EXPECT_EQ(whole.dst.DisplayedRow(y)[0], 1 + 16 * y) << y;
  for (int field : {0, 1}) {
    SCOPED_TRACE(field);
    // A top-down source onto a bottom-up target: the target's other stored field is displayed field k.
    Columns f(eQvCC_RGB24, 4, -8, 4, 8);
    ASSERT_EQ(f.Mix(nullptr, field), S_OK);
    // In the bottom-up target of eight rows, displayed row y is stored row 7 - y, so displayed
    // field 0 lies on the odd stored rows. Rows of the other field must keep their 0.
    for (LONG y = 0; y < 8; ++y) {
      const BYTE v = f.dst.DisplayedRow(y)[0];
      if (y % 2 == field)
        EXPECT_EQ(v, 1 + 16 * y) << y;
      else
        EXPECT_EQ(v, 0) << y;
    }
  }
}

TEST(ImgMixWeighted, WeightsPerByteKind) {
  struct Case {
    eQvCC fcc;
    // The weights add up to 256. Luma gives 24320 >> 8 = 95; chroma is weighted as distances from
    // 128, -8448 >> 8 = -33, and 128 - 33 is 95 too.
    BYTE luma, chroma;  // first 200, second 60, weights 64 and 192
  } cases[] = {{eQvCC_I420, (200 * 64 + 60 * 192) >> 8, 128 + ((72 * 64 - 68 * 192) >> 8)},
               {eQvCC_UYVY, (200 * 64 + 60 * 192) >> 8, 128 + ((72 * 64 - 68 * 192) >> 8)},
               {eQvCC_RGB32, (200 * 64 + 60 * 192) >> 8, (200 * 64 + 60 * 192) >> 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << DWORD(c.fcc));
    TestPicture a(c.fcc, 8, 4, 0, 200), b(c.fcc, 8, 4, 0, 60);
    // The second picture is both an input and the target, so the result is read from b.
    ASSERT_EQ(Img_MixWeighted(a.Data(), b.Data(), 64, 192, &a.props, &b.props), S_OK);
    const bool planar = Img_IsPlanar(DWORD(c.fcc)), packed = Img_IsPacked422(DWORD(c.fcc));
    for (size_t i = 0; i < b.bytes.size(); ++i) {
      const bool chroma = planar ? i >= 32 : packed && i % 2 == 0;
      ASSERT_EQ(b.bytes[i], chroma ? c.chroma : c.luma) << i;
    }
  }
  // Even two RGB formats are refused when they differ.
  TestPicture a(eQvCC_RGB24, 8, 4, 0, 200), b(eQvCC_RGB32, 8, 4, 0, 60);
  EXPECT_EQ(Img_MixWeighted(a.Data(), b.Data(), 64, 192, &a.props, &b.props), E_NOTIMPL);
}

}  // namespace

namespace {

TEST(ImgMixRows, WidePackedRowsFollowTheByteRule) {
  using Row = void (*)(BYTE*, const BYTE*, const BYTE*, size_t);
  struct Form {
    const char* name;
    Row row;
  };
  std::vector<Form> forms{{"dispatched", ImgMixPackedStraight}, {"SSE2", ImgMixPackedStraightSse2}};
  // The AVX2 form may run only where the processor has those instructions; elsewhere the call
  // would fault.
  if (__builtin_cpu_supports("avx2")) forms.push_back({"AVX2", ImgMixPackedStraightAvx2});
  std::mt19937 rng(11);
  for (const Form& form : forms)
    for (size_t n : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 30u, 961u}) {
      // n counts pixels: two bytes each in d and s, one in a. The lengths cover an empty row, both
      // sides of 8 and 16, and a long odd row, so leftover pixels after whole blocks are tested
      // too.
      std::vector<BYTE> d(2 * n), s(2 * n), a(n);
      for (BYTE& v : d) v = BYTE(rng());
      for (BYTE& v : s) v = BYTE(rng());
      for (BYTE& v : a) v = BYTE(rng());
      if (n > 1) a[0] = 0, a[1] = 255;
      std::vector<BYTE> wide = d, scalar = d;
      form.row(wide.data(), s.data(), a.data(), n);
      ImgMixPackedStraightScalar(scalar.data(), s.data(), a.data(), n);
      ASSERT_EQ(wide, scalar) << form.name << " " << n;
      // Comparing the forms with each other would miss an error they share, so the scalar result
      // is also held to the formula, from the untouched d. Both bytes of a pixel use a[i / 2].
      // Alpha 0 gives d back exactly and alpha 255 gives s.
      for (size_t i = 0; i < 2 * n; ++i) ASSERT_EQ(scalar[i], (d[i] * (255 - a[i / 2]) + s[i] * a[i / 2] + 255) >> 8);
    }
}

// The premultiplied packed mix eight pixels at a time gives the bytes of the scalar rule, for every
// global alpha's range, both byte orders and the extremes of the bytes.
TEST(ImgMixRows, WidePremultipliedPackedRowsFollowTheScalarRule) {
  // A fixed seed repeats the same bytes on every run, so a failure can be reproduced.
  std::mt19937 rng(12);
  for (const int g : {1, 128, 255, 256})
    for (const bool lumaFirst : {false, true})
      for (size_t n : {0u, 2u, 8u, 10u, 16u, 18u, 962u}) {
        std::vector<BYTE> d(2 * n), s(2 * n), a(n);
        for (BYTE& v : d) v = BYTE(rng());
        for (BYTE& v : s) v = BYTE(rng());
        for (BYTE& v : a) v = BYTE(rng());
        // Each step covers two pixels, within the first 16. Pairs alternate between target 0 with
        // alpha 0 and target 255 with alpha 255, each facing the opposite extreme in the source
        // bytes. Writing the bound as i + 4 <= 2 * n keeps the empty row from wrapping below zero.
        for (size_t i = 0; i + 4 <= 2 * n && i < 32; i += 4) {
          const BYTE extreme = i % 8 ? 255 : 0;
          d[i] = d[i + 1] = extreme, s[i + 2] = s[i + 3] = BYTE(255 - extreme), a[i / 2] = extreme;
        }
        std::vector<BYTE> wide = d, scalar = d;
        ImgMixPackedPremulSse2(wide.data(), s.data(), a.data(), n, g, lumaFirst);
        ImgMixPackedPremulScalar(scalar.data(), s.data(), a.data(), n, g, lumaFirst);
        ASSERT_EQ(wide, scalar) << g << " " << lumaFirst << " " << n;
      }
}

}  // namespace
