/*
 * Runs the row kernels on pseudo-random or exhaustive bytes and compares their output with the
 * same arithmetic written out in plain integers. Many output buffers are one element or more
 * longer than the row and hold 0xCC or another known value there, so a write past the end shows
 * up. Tests that go through the instruction sets change a shared level: they save it first, skip a
 * level the setter does not accept, and put the saved one back at the end. The expected values are
 * computed here and not by the scalar kernel, so that kernel is tested as well.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Base/VxSimdRows.h"
#include "support/Support.h"

namespace {

// Straightforward per-byte references of the kernels' arithmetic (16-bit lanes, saturating sums).
int Sat(int v) { return std::min(v, 65535); }
// With a = 200, b = 100 and both weights 128 the sum is 38400, and 38400 >> 8 = 150. The fraction
// is cut off, not rounded. Weights in these tests stop at 256, so one product is at most 255 * 256
// = 65280 and only the sums can pass 65535.
BYTE Ref2(BYTE a, BYTE b, int wa, int wb) { return static_cast<BYTE>(std::min(Sat(a * wa + b * wb) >> 8, 255)); }
// The sum saturates after the second product and again after the third. Three weights of 200 on
// bytes of 255 reach 102000, held at 65535, and stay there when 51000 more is added, which gives
// 255.
BYTE Ref3(BYTE a, BYTE b, BYTE c, int wa, int wb, int wc) {
  return static_cast<BYTE>(std::min(Sat(Sat(a * wa + b * wb) + c * wc) >> 8, 255));
}
// The callers shift first and clamp afterwards, so a negative sum ends as 0 instead of wrapping
// round to a bright byte.
BYTE Clamp(int v) { return static_cast<BYTE>(std::clamp(v, 0, 255)); }

// Repeatable noise: the same seed gives the same bytes on each run, and a shorter row is a prefix
// of a longer one. The unsigned arithmetic wraps on purpose.
std::vector<BYTE> Pattern(size_t n, unsigned seed) {
  std::vector<BYTE> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x = x * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator repeat after very short
    // periods.
    b = static_cast<BYTE>(x >> 24);
  }
  return v;
}

// Lengths just below, at and just above multiples of 16, plus a long odd one, so that empty, full
// and partly filled last blocks all occur. Where they count pixels, the odd ones also leave a
// 4:2:2 pair half used.
const INT kWidths[] = {1, 15, 16, 17, 31, 33, 47, 1921};

TEST(SimdRows, BlocksOnlyTouchWholeBlocks) {
  std::vector<BYTE> a(40, 200), b(40, 100), out(40, 7);
  MergeRows2(out.data(), a.data(), b.data(), 15, 128, 128);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](BYTE v) { return v == 7; }));
  // 39 bytes hold two whole blocks of 16, so bytes 0 to 31 become (200 * 128 + 100 * 128) >> 8 =
  // 150 and the last seven bytes of the row keep their 7.
  MergeRows2(out.data(), a.data(), b.data(), 39, 128, 128);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(out[i], i < 32 ? 150 : 7) << i;

  alignas(16) BYTE dst[48] = {};
  const auto src = Pattern(48, 1);
  StreamCopy16(dst, src.data(), 15);
  EXPECT_TRUE(std::all_of(dst, dst + 48, [](BYTE v) { return v == 0; }));
  // 47 is rounded down to 32 in the same way: the 15 bytes after the second block are not copied.
  StreamCopy16(dst, src.data(), 47);
  EXPECT_EQ(0, std::memcmp(dst, src.data(), 32));
  EXPECT_EQ(dst[32], 0);
}

TEST(SimdRows, BlendsMatchReferenceOnOddWidths) {
  // The sets cover weights adding up to 256, a sum that saturates, all zero, and 256 alone, which
  // returns the first row unchanged because a * 256 >> 8 = a.
  struct Weights {
    WORD a, b, c;
  } weights[] = {{128, 128, 0}, {200, 200, 200}, {255, 1, 0}, {0, 0, 0}, {77, 179, 64}, {256, 0, 0}};
  for (INT n : kWidths) {
    const auto a = Pattern(n, 1), b = Pattern(n, 2), c = Pattern(n, 3);
    for (const auto& w : weights) {
      // Unlike the block kernels above, these must fill the tail too, so all n bytes are compared
      // and only the extra one has to keep 0xCC.
      std::vector<BYTE> out2(n + 1, 0xCC), out3(n + 1, 0xCC);
      RowsBlend2(out2.data(), a.data(), b.data(), n, w.a, w.b);
      RowsBlend3(out3.data(), a.data(), b.data(), c.data(), n, w.a, w.b, w.c);
      for (INT i = 0; i < n; ++i) {
        ASSERT_EQ(out2[i], Ref2(a[i], b[i], w.a, w.b)) << n << " " << i;
        ASSERT_EQ(out3[i], Ref3(a[i], b[i], c[i], w.a, w.b, w.c)) << n << " " << i;
      }
      EXPECT_EQ(out2[n], 0xCC);
      EXPECT_EQ(out3[n], 0xCC);
    }
  }
  // Saturation: 255*128 + 255*128 = 65280 -> 255; 200 + 200 weights saturate at 65535 -> 255.
  BYTE full[16], out[16];
  std::fill(full, full + 16, 255);
  RowsBlend2(out, full, full, 16, 128, 128);
  EXPECT_EQ(out[0], 255);
  RowsBlend2(out, full, full, 16, 200, 200);
  EXPECT_EQ(out[15], 255);
}

TEST(SimdRows, FilterNTapsAndStrides) {
  const INT n = 37, stride = 40;
  const auto rows = Pattern(stride * 6, 9);
  // All six add up to 256, but a run with fewer taps uses just the leading ones and nothing is
  // rescaled: three taps weigh 150 in total and give a darker row.
  const WORD w[6] = {40, 60, 50, 30, 46, 30};
  const INT offsets[6] = {0, 1, 2, 3, 4, 5};
  for (INT taps = 1; taps <= 6; ++taps) {
    SCOPED_TRACE(taps);
    std::vector<BYTE> out(n + 1, 0xCC), viaBytes(n + 1, 0xCC);
    RowsFilterN(taps, out.data(), rows.data(), offsets, n, w, stride);
    const INT byteOffsets[6] = {0, stride, 2 * stride, 3 * stride, 4 * stride, 5 * stride};
    // The same rows addressed the other way: with a stride of 0 the offsets are plain byte
    // distances, so row 2 is 80 instead of 2 * 40.
    RowsFilterN(taps, viaBytes.data(), rows.data(), byteOffsets, n, w, 0);
    EXPECT_EQ(out, viaBytes);
    for (INT i = 0; i < n; ++i) {
      const BYTE* r = rows.data() + i;
      BYTE expected;
      if (taps == 1) {
        // A single tap is a plain copy. The weight of 40 is not applied.
        expected = r[0];
      } else if (taps == 2) {
        expected = Ref2(r[0], r[stride], w[0], w[1]);
      } else if (taps == 3) {
        expected = Ref3(r[0], r[stride], r[2 * stride], w[0], w[1], w[2]);
      } else {
        int s = 0;
        for (INT k = 0; k < taps; ++k) s = Sat(s + r[k * stride] * w[k]);
        // From four taps on, 255 is added before the shift, so fractions round up, while two and
        // three taps cut them off. A sum of 257 gives 512 >> 8 = 2 here and would give 1 there.
        // The largest sum, 255 * 256 + 255 = 65535, still fits.
        expected = static_cast<BYTE>(std::min(Sat(s + 255) >> 8, 255));
      }
      ASSERT_EQ(out[i], expected) << i;
    }
    EXPECT_EQ(out[n], 0xCC);
  }
  // One row of weight 256 on value 1 rounds to (256 + 255) >> 8 = 1; 255 gives 1 as well.
  const BYTE ones[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  const BYTE* one[4] = {ones, ones, ones, ones};
  const WORD w256[4] = {256, 0, 0, 0}, w255[4] = {255, 0, 0, 0};
  BYTE out[16];
  MergeRowsN(4, out, one, 16, w256);
  EXPECT_EQ(out[0], 1);
  MergeRowsN(4, out, one, 16, w255);
  EXPECT_EQ(out[5], 1);
}

TEST(SimdRows, ColourRowsMatchReferenceOnOddWidths) {
  const auto& ky = g_YuvToBgra709;
  const auto& kr = g_BgraToYuv709;
  for (INT n : kWidths) {
    SCOPED_TRACE(n);
    // Two pixels share four bytes, so an odd width needs one more half-used group: 15 pixels take
    // 8 groups, 32 bytes.
    const INT pairs = (n + 1) / 2;
    const auto uyvy = Pattern(pairs * 4, 5), bgra = Pattern(n * 4, 6);
    std::vector<BYTE> outBgra(n * 4 + 4, 0xCC), outYuv(pairs * 4 + 4, 0xCC);
    YuvToBgraRow(outBgra.data(), uyvy.data(), n, &ky);
    BgraToYuvRow(outYuv.data(), bgra.data(), n, &kr);
    for (INT p = 0; p < n; ++p) {
      const BYTE* pair = uyvy.data() + (p / 2) * 4;
      // The bytes lie as U, Y, V, Y. Pixel 5 uses the group at byte 8 and, being odd, the second Y
      // at byte 11.
      const int u = pair[0] - 128, v = pair[2] - 128, y = pair[1 + 2 * (p % 2)] - 16;
      const BYTE* o = outBgra.data() + 4 * p;
      ASSERT_EQ(o[0], Clamp((298 * y + 542 * u) >> 8)) << p;
      ASSERT_EQ(o[1], Clamp((298 * y - 55 * u - 137 * v) >> 8)) << p;
      ASSERT_EQ(o[2], Clamp((298 * y + 459 * v) >> 8)) << p;
      ASSERT_EQ(o[3], 255) << p;
    }
    EXPECT_EQ(outBgra[n * 4], 0xCC);
    // The fourth coefficient multiplies a constant 255 and not the pixel's alpha, so it carries
    // the offset. Black gives 17 * 255 = 4335, >> 8 = 16 for Y and 129 * 255 = 32895, >> 8 = 128
    // for U and V.
    auto dot = [](const BYTE* px, int b, int g, int r, int a) { return b * px[0] + g * px[1] + r * px[2] + a * 255; };
    for (INT p = 0; p < n; p += 2) {
      const BYTE* P = bgra.data() + 4 * p;
      // The last pixel of an odd row is paired with itself: its chroma is its own and its Y is
      // written twice, so the group is still complete.
      const BYTE* Q = p + 1 < n ? P + 4 : P;
      const BYTE* o = outYuv.data() + 2 * p;
      // Chroma is the mean of both pixels. The sum of two products is shifted by 9 instead of 8,
      // so halving and scaling lose the fraction only once.
      ASSERT_EQ(o[0], Clamp((dot(P, 112, -87, -26, 129) + dot(Q, 112, -87, -26, 129)) >> 9)) << p;
      ASSERT_EQ(o[1], Clamp(dot(P, 16, 157, 47, 17) >> 8)) << p;
      ASSERT_EQ(o[2], Clamp((dot(P, -10, -102, 112, 129) + dot(Q, -10, -102, 112, 129)) >> 9)) << p;
      ASSERT_EQ(o[3], Clamp(dot(Q, 16, 157, 47, 17) >> 8)) << p;
    }
    EXPECT_EQ(outYuv[pairs * 4], 0xCC);
  }
  // Black in studio range, both ways.
  const BYTE black[8] = {0, 0, 0, 255, 0, 0, 0, 255};
  BYTE yuv[4];
  BgraToYuvRow(yuv, black, 2, &kr);
  EXPECT_EQ(yuv[0], 128);
  EXPECT_EQ(yuv[1], 16);
  EXPECT_EQ(yuv[2], 128);
  EXPECT_EQ(yuv[3], 16);
  BYTE back[8];
  YuvToBgraRow(back, yuv, 2, &ky);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(back[i], i % 4 == 3 ? 255 : 0);
}

// The cross-fade of every pair of bytes at the ends and the middle of the weight range, at every
// instruction set, on rows whose length leaves a tail after the vector blocks.
TEST(SimdRows, RowsMixGivesTheRoundedWeightedSumOfEveryBytePair) {
  constexpr INT kPairs = 256 * 256 + 7;
  std::vector<BYTE> a(kPairs), b(kPairs), out(kPairs + 1);
  // The low byte of i runs through a and the next byte through b, so the first 65536 entries hold
  // each pair once. The last seven repeat the start and form the tail.
  for (INT i = 0; i < kPairs; ++i) a[i] = BYTE(i), b[i] = BYTE(i >> 8);
  const eVxSimdLevel saved = VxSimdLevelGet();
  for (eVxSimdLevel level : {eVxSimd_Scalar, eVxSimd_SSE2, eVxSimd_AVX2, eVxSimd_AVX512}) {
    if (VxSimdLevelSet(level) != level) continue;
    // 0 must return the first row and 256 the second exactly. In between the 128 rounds to
    // nearest: with f = 1 and a = 0, b = 127 gives 255 >> 8 = 0 and b = 128 gives 256 >> 8 = 1.
    for (WORD f : {0, 1, 2, 127, 128, 129, 200, 255, 256}) {
      out[kPairs] = 0xCC;
      RowsMix(out.data(), a.data(), b.data(), kPairs, f);
      INT wrong = -1;
      for (INT i = 0; i < kPairs && wrong < 0; ++i)
        if (out[i] != ((a[i] * (256 - f) + b[i] * f + 128) >> 8)) wrong = i;
      EXPECT_EQ(-1, wrong) << "level " << level << ", f " << f;
      EXPECT_EQ(0xCC, out[kPairs]);
    }
  }
  VxSimdLevelSet(saved);
  // A weight above 256 counts as 256: the second row.
  BYTE x[3] = {10, 20, 30}, y[3] = {200, 100, 0}, o[3] = {};
  RowsMix(o, x, y, 3, 300);
  EXPECT_EQ(0, std::memcmp(o, y, 3));
}

// Every Y, U, V byte combination through each instruction set gives the 32-bit sums, for the BT.709
// coefficients, a BT.601 set and a set whose sums do not fit the 16-bit lanes.
TEST(SimdRows, YuvToBgraGivesTheExactSumsForEveryInputAtEveryLevel) {
  const VX_YUV_TO_BGRA_COEFS sets[] = {g_YuvToBgra709,
                                       {128, 16, 128, 298, 409, -100, -208, 516},
                                       {128, 16, 128, 298, 459, -120, -125, 542}};
  std::vector<BYTE> uyvy;
  uyvy.reserve(256 * 256 * 128 * 4);
  for (int u = 0; u < 256; ++u)
    for (int v = 0; v < 256; ++v)
      for (int y = 0; y < 256; y += 2) uyvy.insert(uyvy.end(), {BYTE(u), BYTE(y), BYTE(v), BYTE(y + 1)});
  // Two bytes per pixel: 32 MiB of input make 16777216 pixels, and each of the two BGRA buffers
  // takes 64 MiB.
  const INT pixels = static_cast<INT>(uyvy.size() / 2);
  std::vector<BYTE> want(static_cast<size_t>(pixels) * 4), out(want.size());
  const eVxSimdLevel saved = VxSimdLevelGet();
  for (const VX_YUV_TO_BGRA_COEFS& k : sets) {
    for (INT p = 0; p < pixels; ++p) {
      const BYTE* pair = uyvy.data() + (p / 2) * 4;
      const int u = pair[0] - k.offU, v = pair[2] - k.offV, y = pair[1 + 2 * (p % 2)] - k.offY;
      BYTE* w = want.data() + 4 * p;
      w[0] = Clamp((k.cY * y + k.cUB * u) >> 8), w[1] = Clamp((k.cY * y + k.cUG * u + k.cVG * v) >> 8);
      w[2] = Clamp((k.cY * y + k.cVR * v) >> 8), w[3] = 255;
    }
    for (eVxSimdLevel level : {eVxSimd_Scalar, eVxSimd_SSE2, eVxSimd_AVX2, eVxSimd_AVX512}) {
      if (VxSimdLevelSet(level) != level) continue;
      // Wipes the result of the level before, which would otherwise pass for this one's if the
      // kernel wrote nothing.
      std::fill(out.begin(), out.end(), BYTE(0xCC));
      YuvToBgraRow(out.data(), uyvy.data(), pixels, &k);
      const auto diff = std::mismatch(want.begin(), want.end(), out.begin());
      EXPECT_TRUE(diff.first == want.end()) << "level " << level << ", cUG " << k.cUG << ": first difference at pixel "
                                            << (diff.first - want.begin()) / 4;
      // Rows of every length up to a few vector blocks: the blocks and the rest after them.
      const INT from = 2 * 12345;
      // The start pixel is even, so it falls on a group boundary: 2 * from bytes into the input
      // and 4 * from into the expected output.
      for (INT n = 2; n <= 100; n += 2) {
        std::fill(out.begin(), out.begin() + 4 * (n + 1), BYTE(0xCC));
        YuvToBgraRow(out.data(), uyvy.data() + 2 * from, n, &k);
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + 4 * n, want.begin() + 4 * from)) << "level " << level << ", " << n;
        EXPECT_EQ(0xCC, out[4 * n]) << "level " << level << ", " << n;
      }
    }
  }
  VxSimdLevelSet(saved);
}

// BGRA to UYVY at every instruction set: every pair of pixels whose channels are all 0 or 255 (the
// ends of every sum) and a long random row, against the dot products, for the BT.709 coefficients and
// a set whose sums leave 0-255 both ways; then rows of every length up to a few vector blocks.
TEST(SimdRows, BgraToYuvGivesTheDotProductsAtEveryLevel) {
  const VX_BGRA_TO_YUV_COEFS sets[] = {g_BgraToYuv709, {{100, 200, 100, -20}, {-200, 30, 90, 100}, {250, -250, 120, 60}}};
  std::vector<BYTE> bgra;
  // Each of the four bits of p and q switches one channel between 0 and 255: 5 sets B and R and
  // leaves G and A at 0. The 256 pairs give 512 pixels.
  for (int p = 0; p < 16; ++p)
    for (int q = 0; q < 16; ++q)
      for (int c : {p, q})
        for (int i = 0; i < 4; ++i) bgra.push_back(BYTE((c >> i) & 1 ? 255 : 0));
  const auto noise = Pattern(4 * 1938, 9);
  bgra.insert(bgra.end(), noise.begin(), noise.end());
  const INT pixels = static_cast<INT>(bgra.size() / 4);
  // Alpha is not read, so pixels that differ only in that channel must give the same output.
  auto dot = [](const BYTE* px, const SHORT* c) { return c[0] * px[0] + c[1] * px[1] + c[2] * px[2] + c[3] * 255; };
  std::vector<BYTE> want(static_cast<size_t>(pixels) * 2), out(want.size() + 4);
  const eVxSimdLevel saved = VxSimdLevelGet();
  for (const VX_BGRA_TO_YUV_COEFS& k : sets) {
    for (INT p = 0; p < pixels; p += 2) {
      const BYTE *P = bgra.data() + 4 * p, *Q = P + 4;
      BYTE* w = want.data() + 2 * p;
      w[0] = Clamp((dot(P, k.u) + dot(Q, k.u)) >> 9), w[1] = Clamp(dot(P, k.y) >> 8);
      w[2] = Clamp((dot(P, k.v) + dot(Q, k.v)) >> 9), w[3] = Clamp(dot(Q, k.y) >> 8);
    }
    for (eVxSimdLevel level : {eVxSimd_Scalar, eVxSimd_SSE2, eVxSimd_AVX2, eVxSimd_AVX512}) {
      if (VxSimdLevelSet(level) != level) continue;
      std::fill(out.begin(), out.end(), BYTE(0xCC));
      BgraToYuvRow(out.data(), bgra.data(), pixels, &k);
      const auto diff = std::mismatch(want.begin(), want.end(), out.begin());
      EXPECT_TRUE(diff.first == want.end()) << "level " << level << ", y[3] " << k.y[3] << ": first difference at byte "
                                            << diff.first - want.begin();
      // Pixel 600 lies behind the 512 pure ones, so the short rows run over the random part.
      const INT from = 2 * 300;
      for (INT n = 2; n <= 100; n += 2) {
        std::fill(out.begin(), out.begin() + 2 * n + 2, BYTE(0xCC));
        BgraToYuvRow(out.data(), bgra.data() + 4 * from, n, &k);
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + 2 * n, want.begin() + 2 * from)) << "level " << level << ", " << n;
        EXPECT_EQ(0xCC, out[2 * n]) << "level " << level << ", " << n;
      }
    }
  }
  VxSimdLevelSet(saved);
}

}  // namespace

namespace {

// The offset blend at every instruction set against its formula in plain integers: random bytes and
// destination weights over the whole 0..256 range, the luma and chroma offsets of packed 4:2:2, with
// and without rounding, on row lengths that leave a tail after the 8-byte blocks.
TEST(SimdRows, BlendAroundOffsetMatchesItsFormulaAtEveryLevel) {
  const BYTE offsets[4] = {128, 16, 128, 16};
  const eVxSimdLevel saved = VxSimdLevelGet();
  for (eVxSimdLevel level : {eVxSimd_Scalar, eVxSimd_SSE2, eVxSimd_AVX2}) {
    if (VxSimdLevelSet(level) != level) continue;
    for (INT n : kWidths) {
      const auto d0 = Pattern(n, 7), s = Pattern(n, 8), wb = Pattern(n, 9);
      std::vector<WORD> wd(n);
      // A byte stops at 255, so each fifth weight is set to 256 by hand to reach the upper end of
      // the range.
      for (INT i = 0; i < n; ++i) wd[i] = i % 5 == 0 ? 256 : wb[i];
      for (WORD a : {0, 1, 128, 255, 256}) {
        for (INT r : {0, 255}) {
          std::vector<BYTE> d = d0;
          RowsBlendAroundOffset(d.data(), s.data(), wd.data(), n, a, r, offsets);
          for (INT i = 0; i < n; ++i) {
            const int o = offsets[i & 3];
            // With o = 128, bytes 100 and 200, both weights 128 and r = 0, t = -3584 + 9216 =
            // 5632, q = 22 and the result is 150. A negative t has to round down: -1 gives -1,
            // where plain division would give 0.
            const int t = wd[i] * (d0[i] - o) + a * (s[i] - o) + r;
            // An arithmetic shift is a floor division.
            const int q = t >= 0 ? t / 256 : -((-t + 255) / 256);
            ASSERT_EQ(d[i], Clamp(q + o)) << "level " << level << " n " << n << " i " << i << " a " << a;
          }
        }
      }
    }
  }
  VxSimdLevelSet(saved);
}

}  // namespace
