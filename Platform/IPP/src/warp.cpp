// Affine warp of 8-bit pixels: every target pixel of the region is mapped back to the source through
// the inverse transform and sampled there; pixels whose source point lies outside the source keep
// their value.
#include <cmath>
#include <numbers>

#include "ippi.h"

namespace {

// Prepares a warp specification from affine coefficients and then applies it to rectangular
// regions of the target. The init entry points go through InitWarp, which validates the request,
// turns the coefficients into a target-to-source matrix and stamps the spec with this magic
// number. The warp entry points pass the filled spec to Warp, which accepts it only for the same
// interpolation and channel count. Two helpers stand apart from the spec: one makes rotation
// coefficients, the other finds where a source rectangle lands.
constexpr uint32_t kWarpMagic = 0x5057524b;  // "KRWP"

}  // namespace

struct IppiWarpSpec {
  uint32_t magic;
  int32_t interpolation;
  int32_t channels;
  IppiSize src;
  IppiSize dst;
  // Each row gives one source coordinate: row 0 is x, row 1 is y, with the translation in column
  // 2.
  double inverse[2][3];  // target -> source
  // Shape parameters of the cubic filter; the nearest and linear inits store 0 in both.
  double b, c;
};

namespace {

// Inverts the 2x2 part through its determinant, then takes the translation back through that
// inverse. Doubling with a shift of 10 in x (det 4) gives 0.5 and -(0.5 * 10) = -5, so target 10
// maps to source 0. `out` must not overlap `m`, whose entries are still read after the first
// writes. A near-zero or non-finite determinant leaves `out` untouched.
bool Invert(const double m[2][3], double out[2][3]) {
  const double det = m[0][0] * m[1][1] - m[0][1] * m[1][0];
  if (!std::isfinite(det) || std::fabs(det) < 1e-12) return false;
  out[0][0] = m[1][1] / det;
  out[0][1] = -m[0][1] / det;
  out[1][0] = -m[1][0] / det;
  out[1][1] = m[0][0] / det;
  out[0][2] = -(out[0][0] * m[0][2] + out[0][1] * m[1][2]);
  out[1][2] = -(out[1][0] * m[0][2] + out[1][1] * m[1][2]);
  return true;
}

// Two-parameter cubic kernel, even in x and zero from distance 2 on, hence four taps per axis. At
// x = 0 it gives (6 - 2b) / 6 and at x = 1 b / 6, so with b = 0 a point exactly on a source pixel
// returns that pixel. The four weights sum to 1, so Warp needs no normalisation.
double CubicBC(double x, double b, double c) {
  x = std::fabs(x);
  if (x < 1.0) return ((12 - 9 * b - 6 * c) * x * x * x + (-18 + 12 * b + 6 * c) * x * x + (6 - 2 * b)) / 6;
  if (x < 2.0)
    return ((-b - 6 * c) * x * x * x + (6 * b + 30 * c) * x * x + (-12 * b - 48 * c) * x + (8 * b + 24 * c)) / 6;
  return 0.0;
}

// Repeats the edge pixel for taps outside the source. The index stays 64-bit until it is known to
// be in range.
int32_t Clamp(int64_t i, int32_t len) { return i < 0 ? 0 : (i >= len ? len - 1 : static_cast<int32_t>(i)); }

Ipp8u Saturate(double v) {
  // The negated test sends NaN to 0 as well, so the cast below never sees it. Cubic weights can be
  // negative, so sums below 0 and above 255 do occur.
  if (!(v > 0.0)) return 0;
  if (v >= 255.0) return 255;
  return static_cast<Ipp8u>(v + 0.5);
}

IppStatus CheckSizes(IppiSize srcSize, IppiSize dstSize) {
  return (srcSize.width <= 0 || srcSize.height <= 0 || dstSize.width <= 0 || dstSize.height <= 0) ? ippStsSizeErr
                                                                                                   : ippStsNoErr;
}

IppStatus InitWarp(IppiSize srcSize, IppiSize dstSize, IppDataType dataType, const double coeffs[2][3],
                   IppiWarpDirection direction, int32_t numChannels, IppiBorderType borderType,
                   int32_t interpolation, double b, double c, IppiWarpSpec* pSpec) {
  if (!pSpec || !coeffs) return ippStsNullPtrErr;
  if (const IppStatus st = CheckSizes(srcSize, dstSize); st != ippStsNoErr) return st;
  if (dataType != ipp8u || borderType != ippBorderTransp) return ippStsBadArgErr;
  if (numChannels != 1 && numChannels != 3 && numChannels != 4) return ippStsBadArgErr;
  // Filled locally and copied out at the end, so a failed init leaves the caller's spec as it was.
  IppiWarpSpec s{kWarpMagic, interpolation, numChannels, srcSize, dstSize, {}, b, c};
  // Backward coefficients already map target to source and are stored without a determinant test;
  // forward ones must be invertible.
  if (direction == ippWarpBackward) {
    for (int r = 0; r < 2; ++r)
      for (int k = 0; k < 3; ++k) s.inverse[r][k] = coeffs[r][k];
  } else if (!Invert(coeffs, s.inverse)) {
    return ippStsCoeffErr;
  }
  *pSpec = s;
  return ippStsNoErr;
}

// pDst addresses the first pixel of the region, while `offset` says where that pixel lies in the
// whole target. Adding the offset before mapping makes a target warped in tiles sample the same
// source points as one warped in a single call.
IppStatus Warp(const Ipp8u* pSrc, Ipp32s srcStep, Ipp8u* pDst, Ipp32s dstStep, IppiPoint offset, IppiSize size,
               const IppiWarpSpec* pSpec, Ipp8u* pBuffer, int32_t interpolation, int32_t channels) {
  if (!pSrc || !pDst || !pSpec || !pBuffer) return ippStsNullPtrErr;
  if (pSpec->magic != kWarpMagic || pSpec->interpolation != interpolation || pSpec->channels != channels)
    return ippStsContextMatchErr;
  const IppiWarpSpec& s = *pSpec;
  // The sums are widened to 64 bits so that a large offset plus size cannot wrap past the check.
  if (size.width <= 0 || size.height <= 0 || offset.x < 0 || offset.y < 0 ||
      int64_t{offset.x} + size.width > s.dst.width || int64_t{offset.y} + size.height > s.dst.height)
    return ippStsSizeErr;
  constexpr double kEps = 1e-7;  // rotations by right angles land exactly on pixel centres
  const int32_t w = s.src.width, h = s.src.height;
  for (int32_t j = 0; j < size.height; ++j) {
    const double yd = offset.y + j;
    Ipp8u* out = pDst + int64_t{j} * dstStep;
    for (int32_t i = 0; i < size.width; ++i) {
      const double xd = offset.x + i;
      const double sx = s.inverse[0][0] * xd + s.inverse[0][1] * yd + s.inverse[0][2];
      const double sy = s.inverse[1][0] * xd + s.inverse[1][1] * yd + s.inverse[1][2];
      Ipp8u* px = out + int64_t{i} * channels;
      if (interpolation == ippNearest) {
        // Halves round up, so 2.5 takes pixel 3. The range test is made on the doubles, before any
        // conversion to an index.
        const double rx = std::floor(sx + 0.5 + kEps), ry = std::floor(sy + 0.5 + kEps);
        if (rx < 0 || ry < 0 || rx >= w || ry >= h) continue;
        const Ipp8u* in = pSrc + static_cast<int64_t>(ry) * srcStep + static_cast<int64_t>(rx) * channels;
        for (int32_t c = 0; c < channels; ++c) px[c] = in[c];
        continue;
      }
      // Linear and cubic accept points only between the first and last pixel centres: 0 to 3 for a
      // width of 4, where nearest reaches about half a pixel further on either side.
      if (sx < -kEps || sy < -kEps || sx > w - 1 + kEps || sy > h - 1 + kEps) continue;
      // A point let in by the tolerance, say -1e-8, floors to -1 with a fraction just under 1;
      // clamping then puts both linear taps on pixel 0.
      const int64_t x0 = static_cast<int64_t>(std::floor(sx)), y0 = static_cast<int64_t>(std::floor(sy));
      const double fx = sx - static_cast<double>(x0), fy = sy - static_cast<double>(y0);
      double wx[4], wy[4];
      int32_t first, taps;
      if (interpolation == ippLinear) {
        // `first` is the offset of the leftmost or topmost tap from the floored position.
        first = 0, taps = 2;
        wx[0] = 1 - fx, wx[1] = fx, wy[0] = 1 - fy, wy[1] = fy;
      } else {
        first = -1, taps = 4;
        for (int k = 0; k < 4; ++k) {
          // Tap k lies at x0 + k - 1. For fx = 0.25 the distances are 1.25, 0.25, -0.75 and -1.75.
          wx[k] = CubicBC(fx - (k - 1), s.b, s.c);
          wy[k] = CubicBC(fy - (k - 1), s.b, s.c);
        }
      }
      for (int32_t c = 0; c < channels; ++c) {
        double v = 0.0;
        for (int32_t ky = 0; ky < taps; ++ky) {
          // Needed even for accepted points: at sx = w - 1 the right-hand linear tap would be
          // column w.
          const Ipp8u* row = pSrc + int64_t{Clamp(y0 + first + ky, h)} * srcStep;
          for (int32_t kx = 0; kx < taps; ++kx)
            v += wy[ky] * wx[kx] * row[int64_t{Clamp(x0 + first + kx, w)} * channels + c];
        }
        px[c] = Saturate(v);
      }
    }
  }
  return ippStsNoErr;
}

}  // namespace

extern "C" {

IppStatus ippiGetRotateTransform(double angle, double xShift, double yShift, double coeffs[2][3]) {
  if (!coeffs) return ippStsNullPtrErr;
  if (!std::isfinite(angle)) return ippStsOutOfRangeErr;
  // Exact values at right angles, so that quarter turns move whole pixels.
  const double turns = angle / 90.0;
  double cs, sn;
  if (turns == std::floor(turns)) {
    // The inner fmod keeps the sign, so 4 is added and the result reduced again: -90 degrees gives
    // -1, then 3, and so sn = -1. The outer fmod brings the 4 that a full turn produces back to 0.
    const int q = static_cast<int>(std::fmod(std::fmod(turns, 4.0) + 4.0, 4.0));
    cs = q == 0 ? 1 : q == 2 ? -1 : 0;
    sn = q == 1 ? 1 : q == 3 ? -1 : 0;
  } else {
    const double rad = angle * std::numbers::pi / 180.0;
    cs = std::cos(rad);
    sn = std::sin(rad);
  }
  // With y pointing down, a positive angle turns the picture counter-clockwise: at 90 degrees (1,
  // 0) goes to (0, -1) before the shift.
  coeffs[0][0] = cs, coeffs[0][1] = sn, coeffs[0][2] = xShift;
  coeffs[1][0] = -sn, coeffs[1][1] = cs, coeffs[1][2] = yShift;
  return ippStsNoErr;
}

// An affine map takes its extremes at the corners, so four points suffice. bound[0] receives the
// smallest x and y, bound[1] the largest. A 4x3 rectangle at the origin turned by 90 degrees gives
// (0, -3) and (2, 0).
IppStatus ippiGetAffineBound(IppiRect srcRoi, double bound[2][2], const double coeffs[2][3]) {
  if (!bound || !coeffs) return ippStsNullPtrErr;
  if (srcRoi.width <= 0 || srcRoi.height <= 0) return ippStsSizeErr;
  // The far corner is the last pixel's centre, not the edge beyond it, hence the - 1.
  const double xs[2] = {static_cast<double>(srcRoi.x), static_cast<double>(srcRoi.x) + srcRoi.width - 1};
  const double ys[2] = {static_cast<double>(srcRoi.y), static_cast<double>(srcRoi.y) + srcRoi.height - 1};
  for (int i = 0; i < 4; ++i) {
    // Bit 0 of i picks the x side and bit 1 the y side.
    const double x = xs[i & 1], y = ys[i >> 1];
    const double tx = coeffs[0][0] * x + coeffs[0][1] * y + coeffs[0][2];
    const double ty = coeffs[1][0] * x + coeffs[1][1] * y + coeffs[1][2];
    if (i == 0 || tx < bound[0][0]) bound[0][0] = tx;
    if (i == 0 || ty < bound[0][1]) bound[0][1] = ty;
    if (i == 0 || tx > bound[1][0]) bound[1][0] = tx;
    if (i == 0 || ty > bound[1][1]) bound[1][1] = ty;
  }
  return ippStsNoErr;
}

IppStatus ippiWarpAffineGetSize(IppiSize srcSize, IppiSize dstSize, IppDataType dataType, const double coeffs[2][3],
                                IppiInterpolationType interpolation, IppiWarpDirection direction,
                                IppiBorderType borderType, int32_t* pSpecSize, int32_t* pInitBufSize) {
  if (!coeffs || !pSpecSize || !pInitBufSize) return ippStsNullPtrErr;
  if (const IppStatus st = CheckSizes(srcSize, dstSize); st != ippStsNoErr) return st;
  if (interpolation != ippNearest && interpolation != ippLinear && interpolation != ippCubic)
    return ippStsInterpolationErr;
  if (dataType != ipp8u || borderType != ippBorderTransp) return ippStsBadArgErr;
  // Inverted only to report singular forward coefficients before a spec is allocated; the result
  // is dropped and InitWarp computes it again.
  double inverse[2][3];
  if (direction == ippWarpForward && !Invert(coeffs, inverse)) return ippStsCoeffErr;
  *pSpecSize = static_cast<int32_t>(sizeof(IppiWarpSpec));
  *pInitBufSize = interpolation == ippCubic ? 64 : 0;
  return ippStsNoErr;
}

// The unnamed border value and smoothing-edge arguments have no effect here or in the other two
// inits.
IppStatus ippiWarpAffineNearestInit(IppiSize srcSize, IppiSize dstSize, IppDataType dataType,
                                    const double coeffs[2][3], IppiWarpDirection direction, int32_t numChannels,
                                    IppiBorderType borderType, const Ipp64f*, int32_t, IppiWarpSpec* pSpec) {
  return InitWarp(srcSize, dstSize, dataType, coeffs, direction, numChannels, borderType, ippNearest, 0, 0, pSpec);
}
IppStatus ippiWarpAffineLinearInit(IppiSize srcSize, IppiSize dstSize, IppDataType dataType,
                                   const double coeffs[2][3], IppiWarpDirection direction, int32_t numChannels,
                                   IppiBorderType borderType, const Ipp64f*, int32_t, IppiWarpSpec* pSpec) {
  return InitWarp(srcSize, dstSize, dataType, coeffs, direction, numChannels, borderType, ippLinear, 0, 0, pSpec);
}
IppStatus ippiWarpAffineCubicInit(IppiSize srcSize, IppiSize dstSize, IppDataType dataType, const double coeffs[2][3],
                                  IppiWarpDirection direction, int32_t numChannels, Ipp64f valueB, Ipp64f valueC,
                                  IppiBorderType borderType, const Ipp64f*, int32_t, IppiWarpSpec* pSpec,
                                  Ipp8u* pInitBuf) {
  // The work buffer must be present but is not read or written.
  if (!pInitBuf) return ippStsNullPtrErr;
  return InitWarp(srcSize, dstSize, dataType, coeffs, direction, numChannels, borderType, ippCubic, valueB, valueC,
                  pSpec);
}

// The size does not depend on dstSize, which is only checked for being positive.
IppStatus ippiWarpGetBufferSize(const IppiWarpSpec* pSpec, IppiSize dstSize, int32_t* pBufSize) {
  if (!pSpec || !pBufSize) return ippStsNullPtrErr;
  if (pSpec->magic != kWarpMagic) return ippStsContextMatchErr;
  if (dstSize.width <= 0 || dstSize.height <= 0) return ippStsSizeErr;
  *pBufSize = 64;  // the kernels work in place; a block is still required, as callers allocate one
  return ippStsNoErr;
}

// Each expansion fixes interpolation and channel count by name, and Warp compares both with the
// spec, so a linear spec given to a cubic function returns ippStsContextMatchErr.
#define CORVANE_WARP(name, interp, ch)                                                                      \
  IppStatus name(const Ipp8u* pSrc, Ipp32s srcStep, Ipp8u* pDst, Ipp32s dstStep, IppiPoint dstRoiOffset,   \
                 IppiSize dstRoiSize, const IppiWarpSpec* pSpec, Ipp8u* pBuffer) {                          \
    return Warp(pSrc, srcStep, pDst, dstStep, dstRoiOffset, dstRoiSize, pSpec, pBuffer, interp, ch);        \
  }
CORVANE_WARP(ippiWarpAffineNearest_8u_C1R, ippNearest, 1)
CORVANE_WARP(ippiWarpAffineNearest_8u_C3R, ippNearest, 3)
CORVANE_WARP(ippiWarpAffineNearest_8u_C4R, ippNearest, 4)
CORVANE_WARP(ippiWarpAffineLinear_8u_C1R, ippLinear, 1)
CORVANE_WARP(ippiWarpAffineLinear_8u_C3R, ippLinear, 3)
CORVANE_WARP(ippiWarpAffineLinear_8u_C4R, ippLinear, 4)
CORVANE_WARP(ippiWarpAffineCubic_8u_C1R, ippCubic, 1)
CORVANE_WARP(ippiWarpAffineCubic_8u_C3R, ippCubic, 3)
CORVANE_WARP(ippiWarpAffineCubic_8u_C4R, ippCubic, 4)

}  // extern "C"
