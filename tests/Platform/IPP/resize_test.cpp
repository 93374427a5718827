// The resize primitives against a double-precision model of each filter, and their status codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include <ipp.h>

namespace {

// Checks the 8-bit resize calls against a reference that evaluates each filter directly in
// doubles, one target pixel at a time. A test builds a source image, has SetUpResize fill a
// Resizer for one pair of sizes, one filter and one channel count, and passes it to RunResize,
// which picks the entry point and writes the target. The set-up has to succeed first, and the run
// must name the same filter, because it reads the spec and scratch bytes made there. Some tests
// need no model: they compare a whole target with the same target filled in pieces, byte for byte.
// The rest pin down status codes and the allocator's alignment and refusals.
struct Image {
  int32_t w, h, ch;
  std::vector<Ipp8u> px;
  // Rows follow each other without padding, so this one value serves both as the stride handed to
  // the library and as the row pitch in at().
  int32_t step() const { return w * ch; }
  // Coordinates outside the image read the nearest edge pixel, which is what ippBorderRepl asks of
  // the filters: with w = 13, x = -2 reads column 0 and x = 15 reads column 12. The channel is not
  // clamped and must lie in 0..ch-1.
  Ipp8u at(int32_t x, int32_t y, int32_t c) const {
    x = std::clamp(x, 0, w - 1);
    y = std::clamp(y, 0, h - 1);
    return px[static_cast<size_t>(y) * step() + static_cast<size_t>(x) * ch + c];
  }
};

// Smooth structure plus noise, so that every filter tap matters and no value saturates by accident.
Image Pattern(int32_t w, int32_t h, int32_t ch, uint32_t seed = 1) {
  Image img{w, h, ch, std::vector<Ipp8u>(static_cast<size_t>(w) * h * ch)};
  for (size_t i = 0; i < img.px.size(); ++i) {
    // Unsigned arithmetic wraps modulo 2^32, so a given seed yields the same image on every run
    // and platform.
    seed = seed * 1664525u + 1013904223u;
    const size_t p = i / ch;
    // The channel number shifts the phase, so swapped channels show up as errors. The wave stays
    // within 38..218 and the top five bits of the seed, less 16, add -16..15. The sum therefore
    // lies in 22..233 and the clamp does not cut it.
    const double smooth = 128 + 90 * std::sin(0.7 * (p % w) + 0.3 * (i % ch)) * std::cos(0.45 * (p / w));
    img.px[i] = static_cast<Ipp8u>(std::clamp(smooth + static_cast<double>(seed >> 27) - 16, 0.0, 255.0));
  }
  return img;
}

double Kernel(int32_t interpolation, double t) {
  t = std::fabs(t);
  switch (interpolation) {
    case ippLinear: return std::max(0.0, 1 - t);
    case ippCubic:  // Catmull-Rom (B = 0, C = 0.5)
      if (t < 1) return 1.5 * t * t * t - 2.5 * t * t + 1;
      if (t < 2) return -0.5 * t * t * t + 2.5 * t * t - 4 * t + 2;
      return 0;
    default:  // Lanczos, 3 lobes
      // The quotient below is 0/0 at the centre, so its limit, 1, is returned directly; a NaN here
      // would spread through the whole sum.
      if (t == 0) return 1;
      if (t >= 3) return 0;
      return 3 * std::sin(std::numbers::pi * t) * std::sin(std::numbers::pi * t / 3) / (std::numbers::pi * std::numbers::pi * t * t);
  }
}

// The value at target pixel (dx, dy), evaluated directly in two dimensions.
double Reference(const Image& s, int32_t dw, int32_t dh, int32_t interpolation, int32_t dx, int32_t dy, int32_t c) {
  // Source pixels per target pixel: above 1 for a reduction, below 1 for an enlargement. The two
  // axes are independent, so one may shrink while the other grows.
  const double rx = static_cast<double>(s.w) / dw, ry = static_cast<double>(s.h) / dh;
  // The centre of the target pixel is mapped into the source and truncated, which equals floor
  // because the position is never negative. From 13 to 29 columns, dx = 28 gives 28.5 * 13 / 29 =
  // 12.78, column 12.
  if (interpolation == ippNearest)
    return s.at(static_cast<int32_t>((dx + 0.5) * rx), static_cast<int32_t>((dy + 0.5) * ry), c);
  if (interpolation == ippSuper) {  // mean over the covered area
    // The target pixel's box in source coordinates. For 9 rows to 4, ry is 2.25, so target row 0
    // covers source rows 0 and 1 fully and a quarter of row 2.
    const double x0 = dx * rx, x1 = (dx + 1) * rx, y0 = dy * ry, y1 = (dy + 1) * ry;
    double sum = 0;
    for (int32_t y = 0; y < s.h; ++y)
      for (int32_t x = 0; x < s.w; ++x) {
        const double ox = std::min<double>(x1, x + 1) - std::max<double>(x0, x);
        const double oy = std::min<double>(y1, y + 1) - std::max<double>(y0, y);
        // An overlap is negative when the intervals are apart. Both must be tested, since two
        // negative overlaps would multiply into a positive area and add a pixel that the box does
        // not touch.
        if (ox > 0 && oy > 0) sum += ox * oy * s.at(x, y, c);
      }
    // The box lies wholly inside the source, so the overlaps add up to rx * ry and dividing by it
    // gives the mean.
    return sum / (rx * ry);
  }
  // Pixel centres sit at half-integers, so the half is added before scaling and taken off after.
  // From 40 to 17 columns, dx = 0 gives 0.5 * 2.353 - 0.5 = 0.676, between columns 0 and 1.
  const double sx = (dx + 0.5) * rx - 0.5, sy = (dy + 0.5) * ry - 0.5;
  double sum = 0, norm = 0;
  // A reach of 4 covers the widest filter, whose weights end at distance 3; the surplus pixels get
  // weight 0. The kernel is not stretched for reductions, so these filters use the same support in
  // both directions of scaling.
  for (int32_t y = static_cast<int32_t>(std::floor(sy)) - 4; y <= sy + 4; ++y)
    for (int32_t x = static_cast<int32_t>(std::floor(sx)) - 4; x <= sx + 4; ++x) {
      const double k = Kernel(interpolation, sx - x) * Kernel(interpolation, sy - y);
      sum += k * s.at(x, y, c);
      norm += k;
    }
  // Sampled Lanczos weights do not sum to exactly 1, and without this division even a flat image
  // would change its level. For the linear and cubic weights the divisor is 1 up to rounding.
  return sum / norm;
}

// Owns the memory behind the library's opaque structures. The spec and work bytes must stay in
// place between set-up and the last run; init is passed to the cubic and Lanczos set-ups alone.
struct Resizer {
  std::vector<Ipp8u> spec, init, work;
};

// Follows the order the library needs: ask for the sizes, initialise the spec, then ask for the
// scratch size, a query that is refused on a spec not yet initialised. The first failing status is
// returned at once.
IppStatus SetUpResize(Resizer& r, IppiSize src, IppiSize dst, IppiInterpolationType interpolation, Ipp32u channels) {
  int32_t specSize = 0, initSize = 0, workSize = 0;
  IppStatus st = ippiResizeGetSize_8u(src, dst, interpolation, 0, &specSize, &initSize);
  if (st != ippStsNoErr) return st;
  r.spec.assign(specSize, 0);
  // At least one byte, because data() of an empty vector may be null and the cubic set-up rejects
  // a null init buffer.
  r.init.assign(std::max(initSize, 1), 0);
  auto* spec = reinterpret_cast<IppiResizeSpec_32f*>(r.spec.data());
  switch (interpolation) {
    case ippNearest: st = ippiResizeNearestInit_8u(src, dst, spec); break;
    case ippLinear: st = ippiResizeLinearInit_8u(src, dst, spec); break;
    case ippSuper: st = ippiResizeSuperInit_8u(src, dst, spec); break;
    // The two floats are B and C of the cubic family and have to match the Catmull-Rom weights in
    // Kernel. Likewise the 3 passed to Lanczos below is the lobe count where Kernel ends.
    case ippCubic: st = ippiResizeCubicInit_8u(src, dst, 0.0f, 0.5f, spec, r.init.data()); break;
    default: st = ippiResizeLanczosInit_8u(src, dst, 3, spec, r.init.data()); break;
  }
  if (st != ippStsNoErr) return st;
  // The scratch is sized for the whole target; the tile tests reuse it for smaller regions of that
  // target.
  st = ippiResizeGetBufferSize_8u(spec, dst, channels, &workSize);
  r.work.assign(workSize, 0);
  return st;
}

using Border = IppStatus (*)(const Ipp8u*, Ipp32s, Ipp8u*, Ipp32s, IppiPoint, IppiSize, IppiBorderType, const Ipp8u*,
                             const IppiResizeSpec_32f*, Ipp8u*);
using Plain = IppStatus (*)(const Ipp8u*, Ipp32s, Ipp8u*, Ipp32s, IppiPoint, IppiSize, const IppiResizeSpec_32f*,
                            Ipp8u*);

// dst points at the first pixel of the region, not of the image, and d supplies nothing but the
// stride. The offset says where the region lies in the full target, so pointer and offset must
// agree: for offset {7, 6} the caller adds 6 rows and 7 pixels to the start.
IppStatus RunResize(Resizer& r, const Image& s, Image& d, IppiInterpolationType interpolation, IppiPoint offset,
              IppiSize size, Ipp8u* dst) {
  // Index into the tables below, ordered C1R, C3R, C4R. A channel count other than 1 or 3 takes
  // the four-channel form.
  const int form = s.ch == 1 ? 0 : s.ch == 3 ? 1 : 2;
  const auto* spec = reinterpret_cast<const IppiResizeSpec_32f*>(r.spec.data());
  // Nearest and super-sampling take no border arguments, hence two function types and two groups
  // of tables.
  static constexpr Plain kNearest[] = {ippiResizeNearest_8u_C1R, ippiResizeNearest_8u_C3R, ippiResizeNearest_8u_C4R};
  static constexpr Plain kSuper[] = {ippiResizeSuper_8u_C1R, ippiResizeSuper_8u_C3R, ippiResizeSuper_8u_C4R};
  static constexpr Border kLinear[] = {ippiResizeLinear_8u_C1R, ippiResizeLinear_8u_C3R, ippiResizeLinear_8u_C4R};
  static constexpr Border kCubic[] = {ippiResizeCubic_8u_C1R, ippiResizeCubic_8u_C3R, ippiResizeCubic_8u_C4R};
  static constexpr Border kLanczos[] = {ippiResizeLanczos_8u_C1R, ippiResizeLanczos_8u_C3R, ippiResizeLanczos_8u_C4R};
  switch (interpolation) {
    case ippNearest: return kNearest[form](s.px.data(), s.step(), dst, d.step(), offset, size, spec, r.work.data());
    case ippSuper: return kSuper[form](s.px.data(), s.step(), dst, d.step(), offset, size, spec, r.work.data());
    default: {
      const Border f = interpolation == ippLinear ? kLinear[form] : interpolation == ippCubic ? kCubic[form] : kLanczos[form];
      // Edge replication matches the clamping in Image::at. Another border type would make the
      // outer pixels disagree with the model.
      return f(s.px.data(), s.step(), dst, d.step(), offset, size, ippBorderRepl, nullptr, spec, r.work.data());
    }
  }
}

struct Case {
  IppiInterpolationType interpolation;
  int32_t sw, sh, dw, dh;
  double tolerance;  // beyond the rounding to 8 bits: float arithmetic against double
};

// Each interpolation, up and down and mixed, with 1, 3 and 4 channels, against the model.
TEST(IppResize, MatchesDoublePrecisionModel) {
  // The sizes enlarge both axes, reduce both, or narrow one and widen the other. Super-sampling
  // gets no enlargement because the library refuses one; its cases include a whole ratio of 4 and
  // an unchanged width.
  const Case cases[] = {
      {ippNearest, 13, 9, 29, 21, 0}, {ippNearest, 40, 30, 17, 11, 0}, {ippNearest, 7, 20, 16, 5, 0},
      {ippLinear, 13, 9, 29, 21, 0.02},  {ippLinear, 40, 30, 17, 11, 0.02},  {ippLinear, 7, 20, 16, 5, 0.02},
      {ippCubic, 13, 9, 29, 21, 0.02},   {ippCubic, 40, 30, 17, 11, 0.02},   {ippCubic, 7, 20, 16, 5, 0.02},
      {ippLanczos, 13, 9, 29, 21, 0.02}, {ippLanczos, 40, 30, 17, 11, 0.02}, {ippLanczos, 7, 20, 16, 5, 0.02},
      {ippSuper, 40, 30, 17, 11, 0.02},  {ippSuper, 32, 24, 8, 6, 0.02},     {ippSuper, 9, 9, 9, 4, 0.02},
  };
  for (const Case& k : cases)
    for (int32_t ch : {1, 3, 4}) {
      SCOPED_TRACE(testing::Message() << "interpolation " << k.interpolation << ", " << k.sw << "x" << k.sh << " -> "
                                      << k.dw << "x" << k.dh << ", " << ch << " channels");
      const Image s = Pattern(k.sw, k.sh, ch);
      // The fill value 238 lies above the 233 that Pattern can reach, so a pixel left unwritten by
      // a filter without overshoot misses the model by at least 5.
      Image d{k.dw, k.dh, ch, std::vector<Ipp8u>(static_cast<size_t>(k.dw) * k.dh * ch, 0xEE)};
      Resizer r;
      ASSERT_EQ(ippStsNoErr, SetUpResize(r, {k.sw, k.sh}, {k.dw, k.dh}, k.interpolation, ch));
      ASSERT_EQ(ippStsNoErr, RunResize(r, s, d, k.interpolation, {0, 0}, {k.dw, k.dh}, d.px.data()));
      double worst = 0;
      for (int32_t y = 0; y < k.dh; ++y)
        for (int32_t x = 0; x < k.dw; ++x)
          for (int32_t c = 0; c < ch; ++c) {
            // Cubic and Lanczos can overshoot the byte range, so the model is cut to 0..255 as the
            // stored result must be.
            const double want = std::clamp(Reference(s, k.dw, k.dh, k.interpolation, x, y, c), 0.0, 255.0);
            worst = std::max(worst, std::fabs(want - d.at(x, y, c)));
          }
      // One-channel linear reductions run through libyuv, whose weights are whole 1/256ths.
      const bool quantised = k.interpolation == ippLinear && ch == 1 && k.dw <= k.sw && k.dh <= k.sh;
      // The 0.5 allows for rounding to a whole byte. With a tolerance of 0, as for nearest, two
      // whole numbers within 0.5 of each other have to be equal.
      EXPECT_LE(worst, (quantised ? 1.0 : k.tolerance) + 0.5);
    }
}

// A target filled in tiles through the offset equals the target filled at once.
TEST(IppResize, TilesThroughOffsetEqualWholeTarget) {
  for (IppiInterpolationType interpolation : {ippNearest, ippLinear, ippCubic, ippLanczos, ippSuper})
    for (int32_t ch : {1, 3}) {
      // A whole one-channel linear reduction goes to libyuv, whose weights are whole 1/256ths.
      if (ch == 1 && interpolation == ippLinear) continue;
      SCOPED_TRACE(testing::Message() << interpolation << ", " << ch << " channels");
      const Image s = Pattern(37, 23, ch, 7);
      // The copy is taken before either run, so both targets start out as zeros.
      Image whole{20, 15, ch, std::vector<Ipp8u>(20 * 15 * ch)}, tiled = whole;
      Resizer r;
      ASSERT_EQ(ippStsNoErr, SetUpResize(r, {37, 23}, {20, 15}, interpolation, ch));
      ASSERT_EQ(ippStsNoErr, RunResize(r, s, whole, interpolation, {0, 0}, {20, 15}, whole.px.data()));
      // Three tiles that cover the 20x15 target once: 105 + 78 + 117 = 300 pixels. The cuts at
      // column 7 and row 6 give tiles starting away from the origin on either axis.
      const IppiRect tiles[] = {{0, 0, 7, 15}, {7, 0, 13, 6}, {7, 6, 13, 9}};
      for (const IppiRect& t : tiles)
        ASSERT_EQ(ippStsNoErr, RunResize(r, s, tiled, interpolation, {t.x, t.y}, {t.width, t.height},
                                   tiled.px.data() + t.y * tiled.step() + t.x * ch));
      // No tolerance is allowed: sampling positions must follow from the offset plus the pixel's
      // place in the tile, not restart at each tile.
      EXPECT_EQ(whole.px, tiled.px);
    }
}

// Linear enlargements take two target rows of the same two source rows in one vertical step; a
// target filled one row at a time (never two at once) gives the same bytes.
TEST(IppResize, RowPairsOfAnEnlargementEqualSingleRows) {
  // Vertical ratios of about 2.2, exactly 2 and about 1.5 change how many target rows share a
  // source pair. None of the sizes doubles both axes (74x46 would), so the one-channel runs do not
  // become the doubling that goes to libyuv.
  const IppiSize targets[] = {{61, 50}, {80, 46}, {41, 35}};
  for (int32_t ch : {1, 4})
    for (const IppiSize dst : targets) {
      SCOPED_TRACE(testing::Message() << dst.width << "x" << dst.height << ", " << ch << " channels");
      const Image s = Pattern(37, 23, ch, 11);
      Image whole{dst.width, dst.height, ch, std::vector<Ipp8u>(static_cast<size_t>(dst.width) * dst.height * ch)};
      Image rows = whole;
      Resizer r;
      ASSERT_EQ(ippStsNoErr, SetUpResize(r, {37, 23}, dst, ippLinear, ch));
      ASSERT_EQ(ippStsNoErr, RunResize(r, s, whole, ippLinear, {0, 0}, dst, whole.px.data()));
      for (int32_t y = 0; y < dst.height; ++y)
        ASSERT_EQ(ippStsNoErr, RunResize(r, s, rows, ippLinear, {0, y}, {dst.width, 1}, rows.px.data() + y * rows.step()));
      EXPECT_EQ(whole.px, rows.px);
    }
}

// A one-channel linear enlargement by exactly 2 goes to libyuv as a whole; tiles take the fixed-point
// kernels. Both sample the same pixel centres with the same weights, so they agree to the byte.
TEST(IppResize, DoublingByLibraryEqualsOwnKernels) {
  // The 1x1 source has no neighbours at all, so every tap reads the replicated edge. In a
  // doubling, positions fall a quarter pixel off a centre (dx = 0 gives -0.25, dx = 1 gives 0.25),
  // so the weights are 3/4 and 1/4.
  const IppiSize sources[] = {{37, 23}, {1, 1}, {2, 9}, {64, 3}};
  for (const IppiSize src : sources) {
    SCOPED_TRACE(testing::Message() << src.width << "x" << src.height);
    const IppiSize dst{2 * src.width, 2 * src.height};
    const Image s = Pattern(src.width, src.height, 1, 5);
    Image whole{dst.width, dst.height, 1, std::vector<Ipp8u>(static_cast<size_t>(dst.width) * dst.height)}, tiled = whole;
    Resizer r;
    ASSERT_EQ(ippStsNoErr, SetUpResize(r, src, dst, ippLinear, 1));
    ASSERT_EQ(ippStsNoErr, RunResize(r, s, whole, ippLinear, {0, 0}, dst, whole.px.data()));
    // Two tiles side by side (the target is at least 2 pixels wide).
    const int32_t left = dst.width / 2;
    ASSERT_EQ(ippStsNoErr, RunResize(r, s, tiled, ippLinear, {0, 0}, {left, dst.height}, tiled.px.data()));
    ASSERT_EQ(ippStsNoErr, RunResize(r, s, tiled, ippLinear, {left, 0}, {dst.width - left, dst.height},
                                     tiled.px.data() + left));
    EXPECT_EQ(whole.px, tiled.px);
  }
}

TEST(IppResize, ConstantPlaneStaysConstantUnderEveryFilter) {
  for (IppiInterpolationType interpolation : {ippNearest, ippLinear, ippCubic, ippLanczos, ippSuper})
    for (int32_t ch : {1, 4}) {
      SCOPED_TRACE(testing::Message() << interpolation << ", " << ch << " channels");
      Image s{31, 17, ch, std::vector<Ipp8u>(31 * 17 * ch, 201)};
      // Super-sampling can only reduce. The other filters get a wider and lower target, which
      // exercises enlargement and reduction in one run.
      const IppiSize dst = interpolation == ippSuper ? IppiSize{12, 5} : IppiSize{45, 8};
      Image d{dst.width, dst.height, ch, std::vector<Ipp8u>(static_cast<size_t>(dst.width) * dst.height * ch)};
      Resizer r;
      ASSERT_EQ(ippStsNoErr, SetUpResize(r, {31, 17}, dst, interpolation, ch));
      ASSERT_EQ(ippStsNoErr, RunResize(r, s, d, interpolation, {0, 0}, dst, d.px.data()));
      // Equality is exact, so the weights of each filter must sum to one after the library's own
      // rounding. The target started at 0, so a skipped pixel fails too.
      EXPECT_TRUE(std::all_of(d.px.begin(), d.px.end(), [](Ipp8u v) { return v == 201; }));
    }
}

// Black and white bars: the overshoot of the negative lobes around every edge saturates at 0 and
// 255 instead of wrapping, in both directions of scaling.
TEST(IppResize, HardEdgesSaturateWithoutWrapping) {
  for (int32_t ch : {1, 4}) {
    // Channels alternate between the bars and their inverse.
    Image s{24, 18, ch, std::vector<Ipp8u>(static_cast<size_t>(24) * 18 * ch)};
    // The pattern alternates every 3 pixels along both axes. Pixel (0, 0) is 0 in channel 0 and
    // 255 in channel 1, and pixel (3, 0) is the reverse, so mixing up neighbouring channels gives
    // the largest possible error.
    for (int32_t y = 0; y < 18; ++y)
      for (int32_t x = 0; x < 24; ++x)
        for (int32_t c = 0; c < ch; ++c)
          s.px[(static_cast<size_t>(y) * 24 + x) * ch + c] = (((x / 3 + y / 3) % 2) ^ (c % 2)) ? 255 : 0;
    for (IppiInterpolationType interpolation : {ippLinear, ippCubic, ippLanczos})
      for (IppiSize dst : {IppiSize{77, 61}, IppiSize{13, 10}}) {
        SCOPED_TRACE(testing::Message() << interpolation << ", " << dst.width << "x" << dst.height << ", " << ch);
        Image d{dst.width, dst.height, ch, std::vector<Ipp8u>(static_cast<size_t>(dst.width) * dst.height * ch)};
        Resizer r;
        ASSERT_EQ(ippStsNoErr, SetUpResize(r, {24, 18}, dst, interpolation, ch));
        ASSERT_EQ(ippStsNoErr, RunResize(r, s, d, interpolation, {0, 0}, dst, d.px.data()));
        // A wrapped overshoot cannot hide in this maximum: -10 stored as 246 where the clamped
        // model says 0 is an error of 246.
        double worst = 0;
        for (int32_t y = 0; y < dst.height; ++y)
          for (int32_t x = 0; x < dst.width; ++x)
            for (int32_t c = 0; c < ch; ++c)
              worst = std::max(worst, std::fabs(std::clamp(Reference(s, dst.width, dst.height, interpolation, x, y, c), 0.0,
                                                           255.0) -
                                                d.at(x, y, c)));
        // One-channel linear reductions run through libyuv (weights and positions in 1/256 and 1/65536).
        EXPECT_LE(worst, ch == 1 && interpolation == ippLinear && dst.width < 24 ? 2.0 : 0.6);
      }
  }
}

// The order matters: pSpec stays uninitialised until the cubic set-up succeeds, and the calls
// after that point rely on it. Each refused call departs from a valid one in a single respect, so
// the status can be tied to its cause.
TEST(IppResize, StatusCodes) {
  int32_t specSize = 0, initSize = 0, bufSize = 0;
  EXPECT_EQ(ippStsNullPtrErr, ippiResizeGetSize_8u({8, 8}, {4, 4}, ippLinear, 0, nullptr, &initSize));
  EXPECT_EQ(ippStsSizeErr, ippiResizeGetSize_8u({0, 8}, {4, 4}, ippLinear, 0, &specSize, &initSize));
  EXPECT_EQ(ippStsSizeErr, ippiResizeGetSize_8u({8, 8}, {4, -4}, ippLinear, 0, &specSize, &initSize));
  EXPECT_EQ(ippStsInterpolationErr,
            ippiResizeGetSize_8u({8, 8}, {4, 4}, static_cast<IppiInterpolationType>(3), 0, &specSize, &initSize));
  // One growing axis is enough for super-sampling to refuse, even though the height shrinks here.
  EXPECT_EQ(ippStsSizeErr, ippiResizeGetSize_8u({8, 8}, {9, 4}, ippSuper, 0, &specSize, &initSize));
  ASSERT_EQ(ippStsNoErr, ippiResizeGetSize_8u({8, 8}, {4, 4}, ippCubic, 0, &specSize, &initSize));
  EXPECT_GT(initSize, 0);

  std::vector<Ipp8u> spec(specSize), init(initSize), other(specSize);
  auto* pSpec = reinterpret_cast<IppiResizeSpec_32f*>(spec.data());
  EXPECT_EQ(ippStsNullPtrErr, ippiResizeCubicInit_8u({8, 8}, {4, 4}, 0.0f, 0.5f, pSpec, nullptr));
  EXPECT_EQ(ippStsNullPtrErr, ippiResizeLinearInit_8u({8, 8}, {4, 4}, nullptr));
  EXPECT_EQ(ippStsSizeErr, ippiResizeSuperInit_8u({8, 8}, {16, 4}, pSpec));
  // The spec still holds zeros because the failed set-ups above must not leave it looking usable.
  EXPECT_EQ(ippStsContextMatchErr, ippiResizeGetBufferSize_8u(pSpec, {4, 4}, 1, &bufSize));  // not initialised
  ASSERT_EQ(ippStsNoErr, ippiResizeCubicInit_8u({8, 8}, {4, 4}, 0.0f, 0.5f, pSpec, init.data()));
  EXPECT_EQ(ippStsBadArgErr, ippiResizeGetBufferSize_8u(pSpec, {4, 4}, 2, &bufSize));
  // The target size has to be the one given at set-up; 5 columns against 4 is refused.
  EXPECT_EQ(ippStsSizeErr, ippiResizeGetBufferSize_8u(pSpec, {5, 4}, 1, &bufSize));
  ASSERT_EQ(ippStsNoErr, ippiResizeGetBufferSize_8u(pSpec, {4, 4}, 1, &bufSize));

  std::vector<Ipp8u> src(64, 1), dst(16), work(bufSize);
  EXPECT_EQ(ippStsNullPtrErr,
            ippiResizeCubic_8u_C1R(nullptr, 8, dst.data(), 4, {0, 0}, {4, 4}, ippBorderRepl, nullptr, pSpec, work.data()));
  EXPECT_EQ(ippStsNullPtrErr,
            ippiResizeCubic_8u_C1R(src.data(), 8, dst.data(), 4, {0, 0}, {4, 4}, ippBorderRepl, nullptr, pSpec, nullptr));
  EXPECT_EQ(ippStsContextMatchErr,  // a cubic set-up given to the linear resize
            ippiResizeLinear_8u_C1R(src.data(), 8, dst.data(), 4, {0, 0}, {4, 4}, ippBorderRepl, nullptr, pSpec, work.data()));
  // Offset 1 plus width 4 ends at column 5 of a target 4 wide.
  EXPECT_EQ(ippStsSizeErr,  // the region reaches past the target the set-up was made for
            ippiResizeCubic_8u_C1R(src.data(), 8, dst.data(), 4, {1, 0}, {4, 4}, ippBorderRepl, nullptr, pSpec, work.data()));
  EXPECT_EQ(ippStsBadArgErr,
            ippiResizeCubic_8u_C1R(src.data(), 8, dst.data(), 4, {0, 0}, {4, 4}, ippBorderConst, nullptr, pSpec, work.data()));
  EXPECT_EQ(ippStsNoErr,
            ippiResizeCubic_8u_C1R(src.data(), 8, dst.data(), 4, {0, 0}, {4, 4}, ippBorderRepl, nullptr, pSpec, work.data()));
  // A flat source of ones must stay flat; the target held zeros, so this also shows that all 16
  // pixels were written.
  EXPECT_EQ(std::vector<Ipp8u>(16, 1), dst);
}

TEST(IppMalloc, AlignedAndRefusesEmptyLengths) {
  Ipp8u* p = ippsMalloc_8u(100);
  ASSERT_NE(nullptr, p);
  // Blocks start on a 64-byte boundary. Writing the last of the 100 bytes below checks that the
  // full length is usable.
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % 64);
  p[99] = 1;
  ippsFree(p);
  EXPECT_EQ(nullptr, ippsMalloc_8u(0));
  EXPECT_EQ(nullptr, ippsMalloc_8u(-5));
  // Freeing null has to be harmless, since a refused allocation returns null.
  ippsFree(nullptr);
}

}  // namespace

namespace {

// Super-sampling by a ratio of 100 averages 100 rows (far more taps than other filters have).
TEST(IppResize, SuperSamplingByALargeRatioAveragesEveryRow) {
  for (int32_t ch : {1, 3}) {
    Image s{2, 400, ch, std::vector<Ipp8u>(static_cast<size_t>(2) * 400 * ch)};
    // Each run of 100 rows holds 0, 2, ..., 198, so all four target rows average the same values
    // and 198 still fits a byte. The sum is 9900 and the mean 99; losing just the last row would
    // give 97 or 98, depending on the divisor.
    for (int32_t y = 0; y < 400; ++y)
      for (int32_t i = 0; i < 2 * ch; ++i) s.px[static_cast<size_t>(y) * 2 * ch + i] = static_cast<Ipp8u>(y % 100 * 2);
    Image d{2, 4, ch, std::vector<Ipp8u>(static_cast<size_t>(2) * 4 * ch, 0)};
    Resizer r;
    ASSERT_EQ(ippStsNoErr, SetUpResize(r, {2, 400}, {2, 4}, ippSuper, ch));
    ASSERT_EQ(ippStsNoErr, RunResize(r, s, d, ippSuper, {0, 0}, {2, 4}, d.px.data()));
    for (Ipp8u v : d.px) EXPECT_EQ(99, v) << ch << " channels";  // the mean of 0, 2, ..., 198
  }
}

}  // namespace
