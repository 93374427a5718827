// Filtering a region of an ARGB picture with a small kernel: flat regions, the mean, the alpha
// channel, rounding and saturation, the kernel's orientation, and errors that write nothing.
#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "CGConvolve.h"
#include "support/Support.h"

namespace {

// A picture of `w` x `h` pixels of four bytes; the region is its inside, one pixel from each edge.
struct Picture {
  int32_t w, h;
  std::vector<Ipp8u> bytes;
  Picture(int32_t width, int32_t height, Ipp8u fill) : w(width), h(height), bytes(size_t(width) * height * 4, fill) {}
  int32_t Stride() const { return w * 4; }
  Ipp8u* At(int32_t x, int32_t y) { return bytes.data() + (size_t(y) * w + x) * 4; }
  IppiSize Inside() const { return {w - 2, h - 2}; }
};

IppStatus Filter(Picture& src, Picture& dst, const std::vector<Ipp16s>& kernel, int32_t divisor, IppiSize ks = {3, 3}) {
  return ImageConvolveARGB(src.At(1, 1), src.Stride(), dst.At(1, 1), dst.Stride(), src.Inside(), kernel.data(), ks,
                           IppiPoint{1, 1}, divisor);
}

TEST(CGConvolve, SmoothingKernelKeepsAFlatRegion) {
  for (Ipp16s c : {Ipp16s(4), Ipp16s(8), Ipp16s(20), Ipp16s(100)}) {
    SCOPED_TRACE(c);
    Picture src(9, 7, 0), dst(9, 7, 0);
    for (size_t i = 0; i < src.bytes.size(); i += 4) {
      src.bytes[i] = 17, src.bytes[i + 1] = 130, src.bytes[i + 2] = 250, src.bytes[i + 3] = 201;
    }
    ASSERT_EQ(ippStsNoErr, Filter(src, dst, {1, 2, 1, 2, c, 2, 1, 2, 1}, 12 + c));
    for (int32_t y = 1; y < 6; ++y)
      for (int32_t x = 1; x < 8; ++x)
        for (int ch = 0; ch < 4; ++ch) ASSERT_EQ(src.At(x, y)[ch], dst.At(x, y)[ch]) << x << "," << y << " " << ch;
    EXPECT_EQ(0, dst.At(0, 0)[0]) << "outside the region nothing is written";
  }
}

// A divisor equal to the kernel's sum keeps the mean (within what truncation takes); alpha is
// filtered like the colours.
TEST(CGConvolve, MeanKeptAndAlphaFilteredLikeColour) {
  Picture src(34, 34, 0), dst(34, 34, 0);
  for (int32_t y = 0; y < 34; ++y)
    for (int32_t x = 0; x < 34; ++x) {
      Ipp8u* p = src.At(x, y);
      p[0] = p[3] = static_cast<Ipp8u>((x * 37 + y * 11) % 256);  // blue and alpha alike
      p[1] = p[2] = static_cast<Ipp8u>(((x / 4 + y / 4) % 2) * 255);
    }
  ASSERT_EQ(ippStsNoErr, Filter(src, dst, {1, 2, 1, 2, 4, 2, 1, 2, 1}, 16));
  double before = 0, after = 0;
  for (int32_t y = 2; y < 32; ++y)
    for (int32_t x = 2; x < 32; ++x) {
      before += src.At(x, y)[1];
      after += dst.At(x, y)[1];
      ASSERT_EQ(dst.At(x, y)[0], dst.At(x, y)[3]) << "alpha as blue";
    }
  EXPECT_NEAR(before / 900, after / 900, 1.0);
  EXPECT_NE(0, dst.At(4, 2)[1]) << "an edge of the checkers is smoothed";
  EXPECT_NE(255, dst.At(4, 2)[1]);
}

// Per value: toward zero and saturated; the kernel is applied mirrored (a weight at its top-left
// takes the pixel below and to the right).
TEST(CGConvolve, RoundingSaturationAndOrientation) {
  struct Case {
    const char* name;
    std::vector<Ipp16s> kernel;
    int32_t divisor;
    Ipp8u value, expected;
  };
  const Case cases[] = {
      {"toward zero", {0, 0, 0, 0, 1, 0, 0, 0, 0}, 2, 5, 2},
      {"saturated high", {0, 0, 0, 0, 3, 0, 0, 0, 0}, 1, 200, 255},
      {"saturated low", {0, 0, 0, 0, -1, 0, 0, 0, 0}, 1, 200, 0},
      {"negative divisor", {0, 0, 0, 0, -1, 0, 0, 0, 0}, -3, 100, 33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture src(5, 5, c.value), dst(5, 5, 0);
    ASSERT_EQ(ippStsNoErr, Filter(src, dst, c.kernel, c.divisor));
    EXPECT_EQ(c.expected, dst.At(2, 2)[1]);
  }
  Picture src(5, 5, 0), dst(5, 5, 0);
  src.At(3, 3)[2] = 90;
  ASSERT_EQ(ippStsNoErr, Filter(src, dst, {1, 0, 0, 0, 0, 0, 0, 0, 0}, 1));
  EXPECT_EQ(90, dst.At(2, 2)[2]);
  EXPECT_EQ(0, dst.At(3, 3)[2]);
}

// Wide noise through kernels of every shape the filter meets, against the plain sum: weights
// mirrored, quotients toward zero, saturation, pixels past the last whole group of four, and
// kernels too heavy for 16-bit sums.
TEST(CGConvolve, NoiseMatchesThePlainSum) {
  struct Case {
    const char* name;
    int32_t size;  // the kernel is size x size, the region `size / 2` pixels from each edge
    std::vector<Ipp16s> kernel;
    int32_t divisor;
  };
  const Case cases[] = {
      {"smoothing", 3, {1, 2, 1, 2, 4, 2, 1, 2, 1}, 16},
      {"one-sided weights", 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 45},
      {"sharpening, saturated both ways", 3, {0, -1, 0, -1, 5, -1, 0, -1, 0}, 1},
      {"negative divisor", 3, {0, -1, 0, -1, 5, -1, 0, -1, 0}, -3},
      {"heavy weights", 3, {100, 0, 100, 0, 100, 0, 100, 0, 100}, 500},
      {"five by five", 5, std::vector<Ipp16s>(25, 1), 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t m = c.size / 2;
    Picture src(37 + 2 * m, 6 + 2 * m, 0), dst(src.w, src.h, 7);
    for (size_t i = 0; i < src.bytes.size(); ++i) src.bytes[i] = static_cast<Ipp8u>((i * 2654435761u) >> 13);
    const IppiSize region{src.w - 2 * m, src.h - 2 * m};
    ASSERT_EQ(ippStsNoErr, ImageConvolveARGB(src.At(m, m), src.Stride(), dst.At(m, m), dst.Stride(), region,
                                             c.kernel.data(), IppiSize{c.size, c.size}, IppiPoint{m, m}, c.divisor));
    int wrong = 0;
    for (int32_t y = m; y < src.h - m; ++y)
      for (int32_t x = m; x < src.w - m; ++x)
        for (int ch = 0; ch < 4; ++ch) {
          int32_t sum = 0;
          for (int32_t j = 0; j < c.size; ++j)
            for (int32_t i = 0; i < c.size; ++i)
              sum += c.kernel[static_cast<size_t>(j) * c.size + i] * src.At(x + m - i, y + m - j)[ch];
          const int32_t q = std::clamp(sum / c.divisor, 0, 255);
          wrong += dst.At(x, y)[ch] != q;
        }
    EXPECT_EQ(0, wrong);
    EXPECT_EQ(7, dst.At(0, 0)[0]) << "nothing written outside the region";
    EXPECT_EQ(7, dst.At(src.w - 1, src.h - 1)[3]);
  }
}

TEST(CGConvolve, ErrorsWriteNothing) {
  struct Case {
    const char* name;
    IppiSize kernelSize;
    int32_t divisor;
    IppStatus status;
  };
  const Case cases[] = {
      {"no kernel", {0, 3}, 1, ippStsSizeErr},
      {"divisor 0", {3, 3}, 0, ippStsDivisorErr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture src(6, 6, 100), dst(6, 6, 7);
    EXPECT_EQ(c.status, Filter(src, dst, {1, 1, 1, 1, 1, 1, 1, 1, 1}, c.divisor, c.kernelSize));
    for (Ipp8u b : dst.bytes) ASSERT_EQ(7, b);
  }
}

}  // namespace
