// Mixing a block's picture into the output and drawing its borders: every row rule against its
// formula on random bytes, the formats at the ends of the alpha range, the rectangle and row
// placement, the results of the checks, the border strips, and a cross-fade against ffmpeg's.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Picture.h"
#include "Video/VxConverter.h"
#include "dshow/errors.h"
#include "support/Support.h"

namespace {

using corvane::test::Picture;

std::vector<BYTE> Random(size_t n, uint32_t seed) {
  std::vector<BYTE> v(n);
  for (auto& b : v) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<BYTE>(seed >> 24);
  }
  return v;
}
void FillRandom(Picture& p, uint32_t seed) {
  const auto bytes = Random(p.buffer.size(), seed);
  std::copy(bytes.begin(), bytes.end(), p.buffer.begin());
}
// Byte x of row y of plane i of a picture as it was when `copy` was taken of its buffer.
BYTE Was(const Picture& p, const std::vector<BYTE>& copy, int i, int y, int x) {
  return copy[static_cast<size_t>(&p.At(i, y, x) - p.buffer.data())];
}
BYTE Clamp(int v) { return static_cast<BYTE>(std::clamp(v, 0, 255)); }
int Sat16(int v) { return std::clamp(v, -32768, 32767); }
// x / 256 rounded to nearest, half to even.
int RoundHalfEven8(int x) {
  const int q = x >> 8, rem = x & 255;
  return q + (rem > 128 || (rem == 128 && (q & 1)) ? 1 : 0);
}

// ---- Row rules against their formulas ----

// One rule: the format, whether a mask is passed and marks the picture's alpha, and the reference of
// byte i of a row from destination d, added s, the weights, the pixel's mask byte(s).
struct RuleCase {
  const char* name;
  eQvCC fcc;
  bool mask, pictureAlpha;
};

// The mask byte of byte i of a row of `fcc`.
int MaskIndex(eQvCC fcc, int i) {
  switch (fcc) {
    case eQvCC_RGB24: return i / 3;
    case eQvCC_RGB32: return i / 4;
    case eQvCC_RGB8: return i;
    default: return i / 2;  // packed 4:2:2: two bytes a pixel
  }
}

BYTE Reference(const RuleCase& c, int i, BYTE d, BYTE s, const BYTE* maskRow, int a256, int a255) {
  const int a = a256;
  if (!c.mask) {
    if (c.fcc == eQvCC_UYVY || c.fcc == eQvCC_YUY2) {
      const bool chroma = c.fcc == eQvCC_UYVY ? i % 2 == 0 : i % 2 == 1;
      const int cc = chroma ? 128 : 0;
      return Clamp(cc + (((s - cc) * a + (d - cc) * (256 - a)) >> 8));
    }
    return Clamp(((256 - a) * d + a * s) >> 8);
  }
  const int m = maskRow[MaskIndex(c.fcc, i)];
  if (c.fcc == eQvCC_RGB8) {
    if (c.pictureAlpha) {
      const int g = (a * (s - 16) + (255 - m) * (d - 16) + 255) >> 8;
      return g < -16 ? 0 : g >= 239 ? 255 : BYTE(g + 16);
    }
    const int w = a255 < 255 ? RoundHalfEven8(m * a255) : m;
    return static_cast<BYTE>(RoundHalfEven8(s * w + d * (255 - w)));
  }
  if (c.pictureAlpha && (c.fcc == eQvCC_UYVY || c.fcc == eQvCC_YUY2)) {  // packed 4:2:2, the picture's alpha
    const int pair = i / 4;
    auto count = [](int v) { return v == 255 ? 256 : v; };
    const int m0 = count(maskRow[2 * pair]), m1 = count(maskRow[2 * pair + 1]);
    const int pos = i % 4;
    const bool chroma = c.fcc == eQvCC_UYVY ? pos % 2 == 0 : pos % 2 == 1;
    if (chroma) {
      const int wc = 256 - ((a * ((m0 + m1) >> 1)) >> 8);
      const int t = wc * (d - 128) + a * (s - 128);
      return t < -32768 ? 0 : t >= 32512 ? 255 : BYTE((t >> 8) + 128);
    }
    const int mk = (c.fcc == eQvCC_UYVY ? pos == 1 : pos == 0) ? m0 : m1;
    const int t = (256 - ((a * mk) >> 8)) * (d - 16) + a * (s - 16);
    return t < -4096 ? 0 : t >= 61184 ? 255 : BYTE((t >> 8) + 16);
  }
  // Packed straight mask and the RGB mask: the mask weighs both sides.
  const int w = (a * m) >> 8;
  return static_cast<BYTE>(std::min(255, (w * s + (255 - w) * d + 255) >> 8));
}

TEST(MixImage, EveryRowRuleEqualsItsFormulaOnRandomBytes) {
  const RuleCase cases[] = {
      {"packed blend UYVY", eQvCC_UYVY, false, false},
      {"packed blend YUY2", eQvCC_YUY2, false, false},
      {"RGB blend RGB24", eQvCC_RGB24, false, false},
      {"RGB blend RGB32", eQvCC_RGB32, false, false},
      {"plane blend RGB8", eQvCC_RGB8, false, false},
      {"packed straight mask UYVY", eQvCC_UYVY, true, false},
      {"packed straight mask YUY2", eQvCC_YUY2, true, false},
      {"packed picture-alpha UYVY", eQvCC_UYVY, true, true},
      {"packed picture-alpha YUY2", eQvCC_YUY2, true, true},
      {"RGB mask RGB24", eQvCC_RGB24, true, false},
      {"RGB mask RGB32", eQvCC_RGB32, true, true},
      {"plane straight mask RGB8", eQvCC_RGB8, true, false},
      {"luma picture-alpha RGB8", eQvCC_RGB8, true, true},
  };
  uint32_t seed = 1;
  for (const RuleCase& c : cases) {
    for (LONG width : {2, 18, 34, 50, 126}) {
      for (double alpha : {0.3, 0.7, 1.0}) {
        Picture dest(c.fcc, width, -2), add(c.fcc, width, -2);
        FillRandom(dest, ++seed);
        FillRandom(add, ++seed);
        const std::vector<BYTE> before = dest.buffer;
        const VX_VID_PROPS maskProps = VxConverter::MaskPlaneProps(&add.props);
        auto mask = Random(static_cast<size_t>(maskProps.nRowBytes) * 2, ++seed);
        for (size_t k = 0; k < mask.size(); k += 7) mask[k] = 255;  // opaque bytes too
        ASSERT_EQ(S_OK, VxConverter::MixImage_Mask8(&dest.ptr, &dest.props, &add.ptr, &add.props, c.pictureAlpha,
                                                    c.mask ? mask.data() : nullptr, nullptr, 0, alpha, 0))
            << c.name;
        const int a256 = std::lround(alpha * 256), a255 = std::lround(alpha * 255);
        const int bytes = FourCCRowBytes(static_cast<DWORD>(c.fcc), width);
        const int used = c.fcc == eQvCC_RGB24 ? 3 * width : c.fcc == eQvCC_RGB32 ? 4 * width
                         : c.fcc == eQvCC_RGB8 ? width : 2 * width;
        for (int y = 0; y < 2; ++y) {
          for (int i = 0; i < std::min(bytes, used); ++i) {
            const BYTE want = Reference(c, i, Was(dest, before, 0, y, i), add.At(0, y, i), mask.data() + y * maskProps.nRowBytes,
                                        a256, a255);
            ASSERT_EQ(int(want), int(dest.At(0, y, i))) << c.name << " width " << width << " alpha " << alpha
                                                        << " row " << y << " byte " << i;
          }
        }
      }
    }
  }
}

// The chroma planes of planar pictures: the chroma blend without a mask, the plane straight mask and
// the chroma picture-alpha rule in saturating 16-bit arithmetic with a given chroma mask.
TEST(MixImage, ChromaPlanesFollowTheirRulesWithAGivenChromaMask) {
  uint32_t seed = 77;
  for (bool masked : {false, true}) {
    for (bool pictureAlpha : {false, true}) {
      if (!masked && pictureAlpha) continue;
      for (double alpha : {0.4, 0.9}) {
        const LONG width = 68;
        Picture dest(eQvCC_I422, width, 2), add(eQvCC_I422, width, 2);
        FillRandom(dest, ++seed);
        FillRandom(add, ++seed);
        const std::vector<BYTE> before = dest.buffer;
        QV_VID_PTR maskPtr{}, chromaPtr{};
        const VX_VID_PROPS maskProps = VxConverter::MaskPlaneProps(&add.props);
        auto mask = Random(static_cast<size_t>(maskProps.nRowBytes) * 2, ++seed);
        auto chroma = Random(static_cast<size_t>(maskProps.nRowBytes) * 2, ++seed);
        FramePlanesSetup(&maskPtr, &maskProps, mask.data(), false);
        FramePlanesSetup(&chromaPtr, &maskProps, chroma.data(), false);
        const RECT all{0, 0, width, 2};
        ASSERT_EQ(S_OK, VxConverter::MixImageRect(&dest.ptr, &dest.props, all, &add.ptr, &add.props, pictureAlpha,
                                                  masked ? &maskPtr : nullptr, masked ? &chromaPtr : nullptr, alpha, 0));
        const int a = std::lround(alpha * 256), b = std::lround(alpha * 255);
        for (int plane = 1; plane <= 2; ++plane) {
          for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < width / 2; ++x) {
              const int d = Was(dest, before, plane, y, x), s = add.At(plane, y, x), m = chroma[y * maskProps.nRowBytes + x];
              int want;
              if (!masked) {
                want = Clamp(128 + (((s - 128) * a + (d - 128) * (256 - a)) >> 8));
              } else if (pictureAlpha) {
                const int v = Sat16(Sat16((s - 128) * a) + Sat16((255 - m) * (d - 128)));
                want = Clamp((Sat16(v + 255) >> 8) + 128);
              } else {
                const int w = b < 255 ? RoundHalfEven8(m * b) : m;
                want = RoundHalfEven8(s * w + d * (255 - w));
              }
              ASSERT_EQ(want, int(dest.At(plane, y, x))) << masked << pictureAlpha << " alpha " << alpha << " plane "
                                                         << plane << " x " << x;
            }
          }
        }
      }
    }
  }
}

// ---- Formats at the ends of the alpha range ----

// Bytes of plane i that a picture's pixels use in one row, and its rows.
std::pair<int, int> PlaneExtent(const Picture& p, int i) {
  const DWORD fcc = static_cast<DWORD>(p.props.fccType);
  const int bytes = i == 0 ? FourCCBitsPerPixel(fcc) * p.props.nWidth / 8 : 0;
  if (i == 0) return {fcc == eQvCC_I420 || fcc == eQvCC_NV12 || fcc == eQvCC_I422 ? p.props.nWidth : bytes,
                      std::abs(p.props.nHeight)};
  return {p.ptr.szVideoPlanes[i].cx, p.ptr.szVideoPlanes[i].cy};  // NV12: the interleaved bytes
}

TEST(MixImage, AlphaZeroKeepsTheDestinationAndAlphaOneCopiesEveryFormat) {
  const eQvCC formats[] = {eQvCC_UYVY, eQvCC_HDYC, eQvCC_YUY2, eQvCC_YVYU, eQvCC_RGB24, eQvCC_RGB32,
                           eQvCC_RGB8, eQvCC_I420, eQvCC_NV12, eQvCC_I422, eQvCC_ARGB32};
  uint32_t seed = 5;
  for (eQvCC fcc : formats) {
    const int planes = fcc == eQvCC_I420 || fcc == eQvCC_I422 ? 3 : fcc == eQvCC_NV12 ? 2 : 1;
    for (double alpha : {0.0, 1.0}) {
      const LONG height = planes > 1 ? 6 : -6;  // RGB pictures top-down
      Picture dest(fcc, 38, height), add(fcc, 38, height);
      FillRandom(dest, ++seed);
      FillRandom(add, ++seed);
      if (fcc == eQvCC_ARGB32)  // opaque pixels are laid over as they are
        for (size_t k = 3; k < add.buffer.size(); k += 4) add.buffer[k] = 255;
      const std::vector<BYTE> before = dest.buffer;
      ASSERT_EQ(S_OK, VxConverter::MixImage_Mask8(&dest.ptr, &dest.props, &add.ptr, &add.props, false, nullptr, nullptr,
                                                  0, alpha, 0));
      for (int i = 0; i < planes; ++i) {
        const auto [bytes, rows] = PlaneExtent(dest, i);
        for (int y = 0; y < rows; ++y)
          for (int x = 0; x < bytes; ++x)
            ASSERT_EQ(alpha == 0.0 ? Was(dest, before, i, y, x) : add.At(i, y, x), dest.At(i, y, x))
                << "format " << std::hex << fcc << std::dec << " alpha " << alpha << " plane " << i << " row " << y
                << " byte " << x;
      }
    }
  }
}

// ---- Placement, layouts and results ----

TEST(MixImage, OnlyTheCommonTopLeftAreaMixesAndAnEmptyOneWritesNothing) {
  Picture dest(eQvCC_RGB8, 16, -8, eVxI_Progressive, 10), add(eQvCC_RGB8, 6, -3, eVxI_Progressive, 200);
  ASSERT_EQ(S_OK, VxConverter::MixImage_Mask8(&dest.ptr, &dest.props, &add.ptr, &add.props, false, nullptr, nullptr, 0,
                                              1.0, 0));
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(x < 6 && y < 3 ? 200 : 10, dest.At(0, y, x)) << x << "," << y;

  Picture narrow(eQvCC_RGB8, 0, -3);
  narrow.ptr = add.ptr;  // valid planes, no columns
  const std::vector<BYTE> before = dest.buffer;
  EXPECT_EQ(S_FALSE, VxConverter::MixImage_Mask8(&dest.ptr, &dest.props, &narrow.ptr, &narrow.props, false, nullptr,
                                                 nullptr, 0, 1.0, 0));
  EXPECT_EQ(before, dest.buffer);
}

// A picture whose bytes tell their own position: RGB32 (x low, x high, y low, y high), I420 luma
// and chroma by the sample's column and row.
BYTE LumaCode(int x, int y) { return static_cast<BYTE>(x * 3 + y * 7); }
BYTE ChromaCode(int x, int y, int plane) { return static_cast<BYTE>(x * 5 + y * 11 + plane * 50); }

TEST(MixImage, ARectangleBeyondTheEdgesEntersThePictureWhereTheLimitedEdgesMoved) {
  struct Case {
    RECT rect;
    int destX, destY, addX, addY, cols, rows;
  } cases[] = {
      {{-100, -50, 300, 250}, 0, 0, 100, 50, 300, 250},
      {{1800, 1000, 2200, 1300}, 1800, 1000, 0, 0, 120, 80},
  };
  for (const Case& c : cases) {
    // RGB32 top-down: every pixel of the added picture lands on its own place.
    Picture dest(eQvCC_RGB32, 1920, -1080), add(eQvCC_RGB32, 400, -300);
    for (int y = 0; y < 300; ++y)
      for (int x = 0; x < 400; ++x) {
        BYTE* px = &add.At(0, y, 4 * x);
        px[0] = BYTE(x), px[1] = BYTE(x >> 8), px[2] = BYTE(y), px[3] = BYTE(y >> 8);
      }
    ASSERT_EQ(S_OK, VxConverter::MixImageRect(&dest.ptr, &dest.props, c.rect, &add.ptr, &add.props, false, nullptr,
                                              nullptr, 1.0, 0));
    for (int y = 0; y < 1080; ++y) {
      for (int x = 0; x < 1920; ++x) {
        const bool inside = x >= c.destX && x < c.destX + c.cols && y >= c.destY && y < c.destY + c.rows;
        const BYTE* px = &dest.At(0, y, 4 * x);
        const int ax = inside ? x - c.destX + c.addX : 0, ay = inside ? y - c.destY + c.addY : 0;
        const int gotX = inside ? px[0] | px[1] << 8 : 0, gotY = inside ? px[2] | px[3] << 8 : 0;
        if (!inside && (px[0] | px[1] | px[2] | px[3])) FAIL() << "written outside at " << x << "," << y;
        if (inside && (gotX != ax || gotY != ay)) FAIL() << "at " << x << "," << y << " got " << gotX << "," << gotY;
      }
    }
    // I420: the chroma planes are entered at half the offset.
    Picture pd(eQvCC_I420, 1920, 1080), pa(eQvCC_I420, 400, 300);
    for (int y = 0; y < 300; ++y)
      for (int x = 0; x < 400; ++x) pa.At(0, y, x) = LumaCode(x, y);
    for (int i = 1; i <= 2; ++i)
      for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 200; ++x) pa.At(i, y, x) = ChromaCode(x, y, i);
    ASSERT_EQ(S_OK, VxConverter::MixImageRect(&pd.ptr, &pd.props, c.rect, &pa.ptr, &pa.props, false, nullptr, nullptr,
                                              1.0, 0));
    for (int y = 0; y < c.rows; ++y)
      for (int x = 0; x < c.cols; ++x)
        ASSERT_EQ(LumaCode(x + c.addX, y + c.addY), pd.At(0, y + c.destY, x + c.destX)) << x << "," << y;
    for (int i = 1; i <= 2; ++i)
      for (int y = 0; y < c.rows / 2; ++y)
        for (int x = 0; x < c.cols / 2; ++x)
          ASSERT_EQ(ChromaCode(x + c.addX / 2, y + c.addY / 2, i), pd.At(i, y + c.destY / 2, x + c.destX / 2))
              << "plane " << i << " " << x << "," << y;
  }
}

TEST(MixImage, RgbRowsCorrespondTopToTopHoweverEachIsStored) {
  for (LONG addHeight : {-4, 4}) {  // top-down, then bottom-up
    Picture dest(eQvCC_RGB24, 8, 4), add(eQvCC_RGB24, 8, addHeight);
    // The added picture's displayed top row is 200, the others 50.
    for (int y = 0; y < 4; ++y) {
      const bool top = addHeight < 0 ? y == 0 : y == 3;
      std::fill_n(&add.At(0, y, 0), 24, top ? 200 : 50);
    }
    const RECT all{0, 0, 8, 4};
    ASSERT_EQ(S_OK, VxConverter::MixImageRect(&dest.ptr, &dest.props, all, &add.ptr, &add.props, false, nullptr,
                                              nullptr, 1.0, 0));
    // The destination is bottom-up: its last memory row is shown on top.
    EXPECT_EQ(200, dest.At(0, 3, 0)) << addHeight;
    EXPECT_EQ(50, dest.At(0, 0, 23)) << addHeight;
    // The same through the plain call, both records as stored.
    Picture dest2(eQvCC_RGB24, 8, 4);
    ASSERT_EQ(S_OK, VxConverter::MixImage_Mask8(&dest2.ptr, &dest2.props, &add.ptr, &add.props, false, nullptr,
                                                nullptr, 0, 1.0, 0));
    EXPECT_EQ(dest.buffer, dest2.buffer) << addHeight;
  }
}

TEST(MixImage, LayoutsAndRecordsAreChecked) {
  Picture uyvy(eQvCC_UYVY, 8, 2), hdyc(eQvCC_HDYC, 8, 2, eVxI_Progressive, 90), yuy2(eQvCC_YUY2, 8, 2);
  Picture rgb32(eQvCC_RGB32, 8, -2), argb(eQvCC_ARGB32, 8, -2, eVxI_Progressive, 255);
  Picture v210(eQvCC_v210, 48, 2);
  EXPECT_EQ(E_INVALIDARG, VxConverter::MixImage_Mask8(&uyvy.ptr, &uyvy.props, &yuy2.ptr, &yuy2.props, false, nullptr,
                                                      nullptr, 0, 1.0, 0));
  EXPECT_EQ(S_OK, VxConverter::MixImage_Mask8(&uyvy.ptr, &uyvy.props, &hdyc.ptr, &hdyc.props, false, nullptr, nullptr,
                                              0, 1.0, 0));
  EXPECT_EQ(90, uyvy.At(0, 0, 0));
  EXPECT_EQ(S_OK, VxConverter::MixImage_Mask8(&rgb32.ptr, &rgb32.props, &argb.ptr, &argb.props, false, nullptr,
                                              nullptr, 0, 1.0, 0));
  EXPECT_EQ(E_INVALIDARG, VxConverter::MixImage_Mask8(&v210.ptr, &v210.props, &v210.ptr, &v210.props, false, nullptr,
                                                      nullptr, 0, 1.0, 0));
  EXPECT_EQ(E_POINTER, VxConverter::MixImage_Mask8(&uyvy.ptr, nullptr, &uyvy.ptr, &uyvy.props, false, nullptr, nullptr,
                                                   0, 1.0, 0));
  QV_VID_PTR empty{};
  EXPECT_EQ(E_POINTER, VxConverter::MixImageRect(&uyvy.ptr, &uyvy.props, RECT{0, 0, 8, 2}, &empty, &uyvy.props, false,
                                                 nullptr, nullptr, 1.0, 0));
}

// ---- Masks ----

TEST(MixImage, MaskCases) {
  // UYVY with the picture's alpha: mask bytes 255 at alpha 1 give the added values (weights 256, 0).
  {
    Picture dest(eQvCC_UYVY, 16, 2, eVxI_Progressive, 30), add(eQvCC_UYVY, 16, 2);
    FillRandom(add, 9);
    std::vector<BYTE> mask(32, 255);
    ASSERT_EQ(S_OK, VxConverter::MixImage_Mask8(&dest.ptr, &dest.props, &add.ptr, &add.props, true, mask.data(),
                                                nullptr, 16, 1.0, 0));
    for (int y = 0; y < 2; ++y) EXPECT_EQ(add.Row(0, y), dest.Row(0, y));
  }
  // ARGB32 with a mask of zeros changes nothing.
  {
    Picture dest(eQvCC_ARGB32, 12, -3), add(eQvCC_ARGB32, 12, -3, eVxI_Progressive, 255);
    FillRandom(dest, 10);
    const std::vector<BYTE> before = dest.buffer;
    std::vector<BYTE> mask(16 * 3, 0);
    ASSERT_EQ(S_OK, VxConverter::MixImage_Mask8(&dest.ptr, &dest.props, &add.ptr, &add.props, false, mask.data(),
                                                nullptr, 16, 0.8, 0));
    EXPECT_EQ(before, dest.buffer);
  }
  // RGB with a round mask: outside the circle the destination stays (the added bytes are weighed by
  // the mask too, so a white picture does not whiten the background).
  for (eQvCC fcc : {eQvCC_RGB24, eQvCC_RGB32}) {
    Picture dest(fcc, 16, -16, eVxI_Progressive, 40), add(fcc, 16, -16, eVxI_Progressive, 255);
    std::vector<BYTE> mask(16 * 16);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) mask[y * 16 + x] = (x - 8) * (x - 8) + (y - 8) * (y - 8) < 36 ? 255 : 0;
    ASSERT_EQ(S_OK, VxConverter::MixImage_Mask8(&dest.ptr, &dest.props, &add.ptr, &add.props, false, mask.data(),
                                                nullptr, 16, 1.0, 0));
    EXPECT_EQ(40, dest.At(0, 0, 0)) << fcc;
    EXPECT_EQ(40, dest.At(0, 15, 0)) << fcc;
    EXPECT_EQ(255, dest.At(0, 8, 8 * (fcc == eQvCC_RGB24 ? 3 : 4))) << fcc;
  }
}

// ---- Borders ----

struct BorderPicture {
  Picture pic;
  explicit BorderPicture(eQvCC fcc, LONG w, LONG h) : pic(fcc, w, h) {}
  HRESULT Draw(const RECT& rect, INT l, INT t, INT r, INT b, double ew = 0.5, double eh = 0.5) {
    const INT widths[4] = {l, t, r, b};
    const DWORD colours[4] = {0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF};
    return VxConverter::DrawBorders(&pic.props, &pic.ptr, ew, eh, rect, 1.0, widths, colours);
  }
  // Whether the pixel was painted (RGB32: any byte set; YUY2: luma above black).
  bool Painted(int x, int y) const {
    if (pic.props.fccType == eQvCC_YUY2) return pic.At(0, y, 2 * x) != 0;
    const BYTE* px = &pic.At(0, y, 4 * x);
    return px[0] | px[1] | px[2];
  }
  int Count() const {
    int n = 0;
    for (int y = 0; y < std::abs(pic.props.nHeight); ++y)
      for (int x = 0; x < pic.props.nWidth; ++x) n += Painted(x, y);
    return n;
  }
};

TEST(MixImageBorders, OuterStripsCoverOneCornerEachAndSkipWhatLiesOutside) {
  BorderPicture b(eQvCC_RGB32, 320, -240);
  ASSERT_EQ(S_OK, b.Draw({0, 100, 200, 200}, 10, 10, 10, 10));
  // The left strip lies left of the frame; top (210 x 10), right (10 x 110) and bottom (200 x 10).
  EXPECT_EQ(210 * 10 + 10 * 110 + 200 * 10, b.Count());
  EXPECT_TRUE(b.Painted(0, 95));
  EXPECT_TRUE(b.Painted(209, 95));
  EXPECT_TRUE(b.Painted(205, 209));
  EXPECT_FALSE(b.Painted(0, 150));
  EXPECT_FALSE(b.Painted(210, 95));

  BorderPicture full(eQvCC_RGB32, 320, -240);
  ASSERT_EQ(S_OK, full.Draw({100, 100, 200, 200}, 10, 10, 10, 10));
  EXPECT_EQ(120 * 120 - 100 * 100, full.Count());

  BorderPicture inner(eQvCC_RGB32, 320, -240);
  ASSERT_EQ(S_OK, inner.Draw({100, 100, 200, 200}, -5, 0, 0, -3));
  EXPECT_EQ(5 * 100 + 3 * 100 - 5 * 3, inner.Count());
  EXPECT_TRUE(inner.Painted(104, 150));
  EXPECT_FALSE(inner.Painted(105, 150));
  EXPECT_TRUE(inner.Painted(150, 197));
}

TEST(MixImageBorders, SubsampledWidthsRoundUpToEvenAndNv12IsNotDrawn) {
  BorderPicture yuy2(eQvCC_YUY2, 64, 16);
  ASSERT_EQ(S_OK, yuy2.Draw({20, 4, 40, 12}, 3, 0, 0, 0));
  for (int x = 14; x < 22; ++x) EXPECT_EQ(x >= 16 && x < 20, yuy2.Painted(x, 8)) << x;

  Picture nv12(eQvCC_NV12, 64, 16);
  const INT widths[4] = {2, 2, 2, 2};
  const DWORD colours[4] = {};
  EXPECT_EQ(E_NOTIMPL, VxConverter::DrawBorders(&nv12.props, &nv12.ptr, 0.5, 0.5, RECT{8, 8, 16, 16}, 1.0, widths, colours));
  EXPECT_EQ(E_INVALIDARG, VxConverter::DrawBorders(&nv12.props, &nv12.ptr, 0.5, 0.5, RECT{8, 8, 16, 16}, 1.0, widths, nullptr));
}

// ---- Against ffmpeg ----

// A UYVY cross-fade at alpha 0.5 of two pictures made by ffmpeg equals ffmpeg's own blend of them
// within 1 on every byte.
TEST(MixImage, HalfAlphaBlendOfPackedPicturesMatchesFfmpeg) {
  const std::string size = "320x240";
  const std::string a = "testsrc2=s=" + size + ":d=1", b = "smptehdbars=s=" + size + ":d=1";
  auto raw = [&](const std::string& graph, std::string* out) {
    return corvane::test::RunCommand("ffmpeg -nostdin -v error " + graph + " -frames:v 1 -f rawvideo -pix_fmt uyvy422 -", out);
  };
  std::string first, second, blended;
  ASSERT_TRUE(raw("-f lavfi -i " + a + " -vf format=yuv422p", &first));
  ASSERT_TRUE(raw("-f lavfi -i " + b + " -vf format=yuv422p", &second));
  ASSERT_TRUE(raw("-f lavfi -i " + a + " -f lavfi -i " + b +
                      " -filter_complex '[0]format=yuv422p[x];[1]format=yuv422p[y];[x][y]blend=all_mode=normal:all_opacity=0.5'",
                  &blended));
  const size_t bytes = 320 * 240 * 2;
  ASSERT_EQ(bytes, first.size());
  ASSERT_EQ(bytes, second.size());
  ASSERT_EQ(bytes, blended.size());
  Picture dest(eQvCC_UYVY, 320, 240), add(eQvCC_UYVY, 320, 240);
  std::copy(second.begin(), second.end(), dest.buffer.begin());
  std::copy(first.begin(), first.end(), add.buffer.begin());
  ASSERT_EQ(S_OK, VxConverter::MixImageBuf(&dest.ptr, &dest.props, RECT{0, 0, 320, 240}, add.buffer.data(), &add.props,
                                           false, nullptr, 0.5));
  int worst = 0;
  for (size_t i = 0; i < bytes; ++i) worst = std::max(worst, std::abs(int(dest.buffer[i]) - int(BYTE(blended[i]))));
  EXPECT_LE(worst, 1);
}

}  // namespace
