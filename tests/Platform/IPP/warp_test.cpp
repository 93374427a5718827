// The rotation transform, its bound and the affine warp.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <ipp.h>

namespace {

// Tests the rotation coefficients, the bounding box of a transformed rectangle and the nearest,
// linear and cubic warps. Warper runs the library's set-up sequence and keeps its buffers; a test
// calls Setup first and then hands Spec() and the work bytes to a warp function. The coefficients
// map source to target, so the expected values are found by inverting them for each target pixel.
// The border mode leaves target pixels alone when their source position falls outside, which is
// why targets are filled with a known value beforehand.
struct Warper {
  std::vector<Ipp8u> spec, init, work;
  // Sizes first, then the initialisation, then the scratch size, which is read from the finished
  // spec. The first failure is returned. The scratch is sized for the whole target.
  IppStatus Setup(IppiSize src, IppiSize dst, const double c[2][3], IppiInterpolationType interpolation, int32_t ch) {
    int32_t specSize = 0, initSize = 0, workSize = 0;
    IppStatus st = ippiWarpAffineGetSize(src, dst, ipp8u, c, interpolation, ippWarpForward, ippBorderTransp, &specSize,
                                         &initSize);
    if (st != ippStsNoErr) return st;
    spec.assign(specSize, 0);
    init.assign(std::max(initSize, 1), 0);
    auto* s = reinterpret_cast<IppiWarpSpec*>(spec.data());
    // Anything but nearest and linear goes to the cubic set-up; Lanczos does not get this far, as
    // the size query refuses it. The 0.0 and 0.5 select the Catmull-Rom weights that the model
    // uses.
    if (interpolation == ippNearest)
      st = ippiWarpAffineNearestInit(src, dst, ipp8u, c, ippWarpForward, ch, ippBorderTransp, nullptr, 0, s);
    else if (interpolation == ippLinear)
      st = ippiWarpAffineLinearInit(src, dst, ipp8u, c, ippWarpForward, ch, ippBorderTransp, nullptr, 0, s);
    else
      st = ippiWarpAffineCubicInit(src, dst, ipp8u, c, ippWarpForward, ch, 0.0, 0.5, ippBorderTransp, nullptr, 0, s,
                                   init.data());
    if (st != ippStsNoErr) return st;
    st = ippiWarpGetBufferSize(s, dst, &workSize);
    work.assign(workSize, 0);
    return st;
  }
  // Points into the spec vector, so the pointer is good until the next Setup refills it.
  const IppiWarpSpec* Spec() const { return reinterpret_cast<const IppiWarpSpec*>(spec.data()); }
};

TEST(IppWarp, RotateTransformAndBound) {
  double c[2][3];
  ASSERT_EQ(ippStsNoErr, ippiGetRotateTransform(90, 0, 9, c));
  const double want[2][3] = {{0, 1, 0}, {-1, 0, 9}};
  // The comparison is exact, so a quarter turn needs true zeros; std::cos of a rounded pi/2 would
  // leave about 6e-17.
  for (int r = 0; r < 2; ++r)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(want[r][k], c[r][k]) << r << "," << k;
  double b[2][2];
  // The bound runs over pixel centres, so width 4 from x = 2 ends at 5. With x' = y and y' = 9 - x
  // the box is x' 1..3 and y' 4..7, stored as the low corner in b[0] and the high corner in b[1].
  ASSERT_EQ(ippStsNoErr, ippiGetAffineBound({2, 1, 4, 3}, b, c));  // x 2..5, y 1..3
  EXPECT_DOUBLE_EQ(1, b[0][0]);
  EXPECT_DOUBLE_EQ(4, b[0][1]);
  EXPECT_DOUBLE_EQ(3, b[1][0]);
  EXPECT_DOUBLE_EQ(7, b[1][1]);
  ASSERT_EQ(ippStsNoErr, ippiGetRotateTransform(30, 1.5, -2, c));
  EXPECT_NEAR(std::cos(M_PI / 6), c[0][0], 1e-12);
  EXPECT_NEAR(std::sin(M_PI / 6), c[0][1], 1e-12);
  EXPECT_NEAR(-std::sin(M_PI / 6), c[1][0], 1e-12);
  EXPECT_EQ(1.5, c[0][2]);
  EXPECT_EQ(-2, c[1][2]);
  EXPECT_EQ(ippStsSizeErr, ippiGetAffineBound({0, 0, 0, 3}, b, c));
}

// A quarter turn moves whole pixels of every channel; target pixels outside the turned source keep
// their value.
TEST(IppWarp, QuarterTurnNearestMovesWholePixels) {
  constexpr int32_t W = 5, H = 3, C = 3;
  std::vector<Ipp8u> src(W * H * C);
  // The bytes run from 1 to 45, all different and none equal to the 0xAA fill, so a misplaced
  // pixel or channel is noticed.
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<Ipp8u>(i + 1);
  double c[2][3];
  ASSERT_EQ(ippStsNoErr, ippiGetRotateTransform(90, 0, W - 1, c));  // x' = y, y' = W - 1 - x
  constexpr int32_t DW = 4, DH = 6;                                  // one spare column and row
  std::vector<Ipp8u> dst(DW * DH * C, 0xAA);
  Warper w;
  ASSERT_EQ(ippStsNoErr, w.Setup({W, H}, {DW, DH}, c, ippNearest, C));
  ASSERT_EQ(ippStsNoErr, ippiWarpAffineNearest_8u_C3R(src.data(), W * C, dst.data(), DW * C, {0, 0}, {DW, DH},
                                                      w.Spec(), w.work.data()));
  for (int32_t y = 0; y < DH; ++y)
    for (int32_t x = 0; x < DW; ++x)
      for (int32_t k = 0; k < C; ++k) {
        // The inverse of the turn: target (0, 0) comes from source (4, 0). The spare column x = 3
        // gives sy = 3 and the spare row y = 5 gives sx = -1, both outside, so the fill must
        // survive there.
        const int32_t sx = W - 1 - y, sy = x;
        const Ipp8u want = (sx >= 0 && sx < W && sy < H) ? src[(sy * W + sx) * C + k] : 0xAA;
        EXPECT_EQ(want, dst[(y * DW + x) * C + k]) << x << "," << y << "," << k;
      }
}

// Linear and cubic sampling at an arbitrary angle against a double-precision model.
TEST(IppWarp, LinearAndCubicMatchModel) {
  constexpr int32_t W = 16, H = 12;
  std::vector<Ipp8u> src(W * H);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) src[y * W + x] = static_cast<Ipp8u>(128 + 100 * std::sin(0.5 * x) * std::cos(0.4 * y));
  // Neighbours beyond the edge repeat the edge pixel; the cubic needs this wherever it samples
  // within a pixel of the border.
  auto at = [&](int32_t x, int32_t y) {
    return static_cast<double>(src[std::clamp(y, 0, H - 1) * W + std::clamp(x, 0, W - 1)]);
  };
  auto cubic = [](double t) {
    t = std::fabs(t);
    return t < 1 ? 1.5 * t * t * t - 2.5 * t * t + 1 : t < 2 ? -0.5 * t * t * t + 2.5 * t * t - 4 * t + 2 : 0.0;
  };
  double c[2][3];
  ASSERT_EQ(ippStsNoErr, ippiGetRotateTransform(25, -2, 6, c));
  for (IppiInterpolationType interpolation : {ippLinear, ippCubic}) {
    SCOPED_TRACE(interpolation);
    Warper w;
    ASSERT_EQ(ippStsNoErr, w.Setup({W, H}, {W, H}, c, interpolation, 1));
    // The source values lie in 28..228, so 7 marks a target pixel that was left untouched.
    std::vector<Ipp8u> dst(W * H, 7);
    const auto run = interpolation == ippLinear ? ippiWarpAffineLinear_8u_C1R : ippiWarpAffineCubic_8u_C1R;
    ASSERT_EQ(ippStsNoErr, run(src.data(), W, dst.data(), W, {0, 0}, {W, H}, w.Spec(), w.work.data()));
    const double det = c[0][0] * c[1][1] - c[0][1] * c[1][0];
    int32_t inside = 0;
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) {
        // Takes off the shift and then applies the inverse of the 2x2 part. For a rotation det is
        // 1 up to rounding.
        const double u = x - c[0][2], v = y - c[1][2];
        const double sx = (c[1][1] * u - c[0][1] * v) / det, sy = (-c[1][0] * u + c[0][0] * v) / det;
        // The source ends at its outer pixel centres, with no half-pixel margin: sx = 15 is still
        // sampled, 15.2 is not.
        if (sx < 0 || sy < 0 || sx > W - 1 || sy > H - 1) {
          EXPECT_EQ(7, dst[y * W + x]) << x << "," << y;
          continue;
        }
        ++inside;
        const int32_t x0 = static_cast<int32_t>(std::floor(sx)), y0 = static_cast<int32_t>(std::floor(sy));
        double want = 0;
        if (interpolation == ippLinear) {
          const double fx = sx - x0, fy = sy - y0;
          want = (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) + fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
        } else {
          // Four taps on each axis, from one pixel before the base to two after it. Their weights
          // sum to 1, so no division follows.
          for (int32_t j = -1; j <= 2; ++j)
            for (int32_t i = -1; i <= 2; ++i) want += cubic(sx - (x0 + i)) * cubic(sy - (y0 + j)) * at(x0 + i, y0 + j);
        }
        // Half a unit for rounding to a byte plus a thousandth for arithmetic differences.
        EXPECT_LE(std::fabs(std::clamp(want, 0.0, 255.0) - dst[y * W + x]), 0.501) << x << "," << y;
      }
    // Keeps the test from passing on untouched pixels alone: more than 64 of the 192 must have
    // been compared with the model.
    EXPECT_GT(inside, W * H / 3);
  }
}

TEST(IppWarp, StatusCodes) {
  double c[2][3] = {{1, 0, 0}, {0, 1, 0}};
  // The second row is twice the first, so the determinant is 1 * 4 - 2 * 2 = 0 and no inverse
  // exists.
  const double singular[2][3] = {{1, 2, 0}, {2, 4, 0}};
  int32_t specSize = 0, initSize = 0;
  EXPECT_EQ(ippStsInterpolationErr, ippiWarpAffineGetSize({4, 4}, {4, 4}, ipp8u, c, ippLanczos, ippWarpForward,
                                                          ippBorderTransp, &specSize, &initSize));
  EXPECT_EQ(ippStsCoeffErr, ippiWarpAffineGetSize({4, 4}, {4, 4}, ipp8u, singular, ippLinear, ippWarpForward,
                                                  ippBorderTransp, &specSize, &initSize));
  EXPECT_EQ(ippStsSizeErr, ippiWarpAffineGetSize({0, 4}, {4, 4}, ipp8u, c, ippLinear, ippWarpForward, ippBorderTransp,
                                                 &specSize, &initSize));
  EXPECT_EQ(ippStsNullPtrErr, ippiWarpAffineGetSize({4, 4}, {4, 4}, ipp8u, c, ippLinear, ippWarpForward,
                                                    ippBorderTransp, nullptr, &initSize));
  Warper w;
  // The size query has no channel argument, so the count is first seen by the initialisation,
  // after the spec has been allocated.
  EXPECT_EQ(ippStsBadArgErr, w.Setup({4, 4}, {4, 4}, c, ippLinear, 2));  // 2 channels
  ASSERT_EQ(ippStsNoErr, w.Setup({4, 4}, {4, 4}, c, ippCubic, 1));
  std::vector<Ipp8u> src(16, 9), dst(16, 0);
  EXPECT_EQ(ippStsNullPtrErr,
            ippiWarpAffineCubic_8u_C1R(src.data(), 4, dst.data(), 4, {0, 0}, {4, 4}, w.Spec(), nullptr));
  EXPECT_EQ(ippStsContextMatchErr,  // a one-channel cubic set-up given to the four-channel nearest warp
            ippiWarpAffineNearest_8u_C4R(src.data(), 4, dst.data(), 4, {0, 0}, {1, 1}, w.Spec(), w.work.data()));
  // Offset 2 plus width 3 reaches column 5 of a target 4 wide.
  EXPECT_EQ(ippStsSizeErr,
            ippiWarpAffineCubic_8u_C1R(src.data(), 4, dst.data(), 4, {2, 0}, {3, 4}, w.Spec(), w.work.data()));
  EXPECT_EQ(ippStsNoErr, ippiWarpAffineCubic_8u_C1R(src.data(), 4, dst.data(), 4, {0, 0}, {4, 4}, w.Spec(), w.work.data()));
  // Under the identity each position falls on a pixel centre, where the cubic weights are 1 and 0,
  // so the source comes back unchanged.
  EXPECT_EQ(src, dst);
}

}  // namespace
