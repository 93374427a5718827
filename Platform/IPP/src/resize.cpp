// Resize of 8-bit pixels: separable filters over pixel centres with a replicated border, computed
// in float. The horizontal weights are computed once per call into the work buffer, the vertical
// ones per target row.
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "ippi.h"

namespace {

constexpr uint32_t kResizeMagic = 0x5a495352;  // "RSIZ"

bool Known(int32_t interpolation) {
  return interpolation == ippNearest || interpolation == ippLinear || interpolation == ippCubic ||
         interpolation == ippSuper || interpolation == ippLanczos;
}

// Taps of one dimension: how many source samples feed one target sample.
int32_t Taps(int32_t interpolation, int32_t srcLen, int32_t dstLen) {
  switch (interpolation) {
    case ippNearest: return 1;
    case ippLinear: return 2;
    case ippCubic: return 4;
    case ippLanczos: return 6;
    default: return static_cast<int32_t>(std::ceil(static_cast<double>(srcLen) / dstLen)) + 1;  // super
  }
}

double CubicBC(double x, double b, double c) {
  x = std::fabs(x);
  if (x < 1.0) return ((12 - 9 * b - 6 * c) * x * x * x + (-18 + 12 * b + 6 * c) * x * x + (6 - 2 * b)) / 6;
  if (x < 2.0)
    return ((-b - 6 * c) * x * x * x + (6 * b + 30 * c) * x * x + (-12 * b - 48 * c) * x + (8 * b + 24 * c)) / 6;
  return 0.0;
}

double Lanczos(double x, double lobes) {
  if (x == 0.0) return 1.0;
  if (std::fabs(x) >= lobes) return 0.0;
  const double px = std::numbers::pi * x;
  return lobes * std::sin(px) * std::sin(px / lobes) / (px * px);
}

int32_t Clamp(int64_t i, int32_t len) { return i < 0 ? 0 : (i >= len ? len - 1 : static_cast<int32_t>(i)); }

Ipp8u Saturate(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<Ipp8u>(v + 0.5f);
}

}  // namespace

struct IppiResizeSpec_32f {
  uint32_t magic;
  int32_t interpolation;
  IppiSize src;
  IppiSize dst;
  float b;
  float c;
  uint32_t lobes;
};

namespace {

// The source samples (clamped to the plane) and weights for target index `d` of one dimension.
void Weights(const IppiResizeSpec_32f& s, int32_t srcLen, int32_t dstLen, int32_t taps, int32_t d, int32_t* idx,
             float* w) {
  const double ratio = static_cast<double>(srcLen) / dstLen;
  if (s.interpolation == ippNearest) {
    idx[0] = Clamp(static_cast<int64_t>(std::floor((d + 0.5) * ratio)), srcLen);
    w[0] = 1.0f;
    return;
  }
  if (s.interpolation == ippSuper) {
    const double start = d * ratio, end = (d + 1) * ratio;
    const int64_t first = static_cast<int64_t>(std::floor(start));
    for (int32_t k = 0; k < taps; ++k) {
      const double lo = std::max(start, static_cast<double>(first + k));
      const double hi = std::min(end, static_cast<double>(first + k + 1));
      idx[k] = Clamp(first + k, srcLen);
      w[k] = hi > lo ? static_cast<float>((hi - lo) / ratio) : 0.0f;
    }
    return;
  }
  const double x = (d + 0.5) * ratio - 0.5;
  const int64_t base = static_cast<int64_t>(std::floor(x)) - (taps / 2 - 1);
  double wk[6];
  double sum = 0.0;
  for (int32_t k = 0; k < taps; ++k) {
    const double t = x - static_cast<double>(base + k);
    wk[k] = s.interpolation == ippLinear  ? std::max(0.0, 1.0 - std::fabs(t))
            : s.interpolation == ippCubic ? CubicBC(t, s.b, s.c)
                                          : Lanczos(t, s.lobes);
    sum += wk[k];
  }
  for (int32_t k = 0; k < taps; ++k) {
    idx[k] = Clamp(base + k, srcLen);
    w[k] = static_cast<float>(wk[k] / sum);
  }
}

struct Layout {
  int32_t tx, ty;
  int64_t hIdx, hW, vIdx, vW, tmp, acc, total;  // byte offsets from the 16-byte aligned start
};

Layout LayoutFor(const IppiResizeSpec_32f& s, int32_t channels) {
  Layout l{};
  l.tx = Taps(s.interpolation, s.src.width, s.dst.width);
  l.ty = Taps(s.interpolation, s.src.height, s.dst.height);
  auto align = [](int64_t v) { return (v + 15) & ~int64_t{15}; };
  const int64_t h = int64_t{s.dst.width} * l.tx * 4;
  const int64_t row = int64_t{s.dst.width} * channels * 4;
  l.hIdx = 0;
  l.hW = align(h);
  l.vIdx = l.hW + align(h);
  l.vW = l.vIdx + align(int64_t{l.ty} * 4);
  l.tmp = l.vW + align(int64_t{l.ty} * 4);
  l.acc = l.tmp + align(row);
  l.total = l.acc + align(row) + 16;  // room to align the caller's block
  return l;
}

IppStatus InitCommon(IppiSize srcSize, IppiSize dstSize, int32_t interpolation, IppiResizeSpec_32f* pSpec) {
  if (!pSpec) return ippStsNullPtrErr;
  if (srcSize.width <= 0 || srcSize.height <= 0 || dstSize.width <= 0 || dstSize.height <= 0) return ippStsSizeErr;
  if (interpolation == ippSuper && (dstSize.width > srcSize.width || dstSize.height > srcSize.height))
    return ippStsSizeErr;
  *pSpec = IppiResizeSpec_32f{kResizeMagic, interpolation, srcSize, dstSize, 0.0f, 0.0f, 0};
  return ippStsNoErr;
}

IppStatus Resize(const Ipp8u* pSrc, Ipp32s srcStep, Ipp8u* pDst, Ipp32s dstStep, IppiPoint offset, IppiSize size,
                 const IppiResizeSpec_32f* pSpec, Ipp8u* pBuffer, int32_t interpolation, int32_t channels) {
  if (!pSrc || !pDst || !pSpec || !pBuffer) return ippStsNullPtrErr;
  if (pSpec->magic != kResizeMagic || pSpec->interpolation != interpolation) return ippStsContextMatchErr;
  const IppiResizeSpec_32f& s = *pSpec;
  if (size.width <= 0 || size.height <= 0 || offset.x < 0 || offset.y < 0 ||
      int64_t{offset.x} + size.width > s.dst.width || int64_t{offset.y} + size.height > s.dst.height)
    return ippStsSizeErr;
  const Layout l = LayoutFor(s, channels);
  Ipp8u* base = pBuffer + ((16 - reinterpret_cast<uintptr_t>(pBuffer) % 16) % 16);
  auto* hIdx = reinterpret_cast<int32_t*>(base + l.hIdx);
  auto* hW = reinterpret_cast<float*>(base + l.hW);
  auto* vIdx = reinterpret_cast<int32_t*>(base + l.vIdx);
  auto* vW = reinterpret_cast<float*>(base + l.vW);
  auto* tmp = reinterpret_cast<float*>(base + l.tmp);
  auto* acc = reinterpret_cast<float*>(base + l.acc);
  for (int32_t x = offset.x; x < offset.x + size.width; ++x)
    Weights(s, s.src.width, s.dst.width, l.tx, x, hIdx + int64_t{x} * l.tx, hW + int64_t{x} * l.tx);
  const int64_t n = int64_t{size.width} * channels;
  for (int32_t y = 0; y < size.height; ++y) {
    Weights(s, s.src.height, s.dst.height, l.ty, offset.y + y, vIdx, vW);
    std::memset(acc, 0, static_cast<size_t>(n) * sizeof(float));
    for (int32_t k = 0; k < l.ty; ++k) {
      if (vW[k] == 0.0f) continue;
      const Ipp8u* row = pSrc + int64_t{vIdx[k]} * srcStep;
      for (int32_t x = 0; x < size.width; ++x) {
        const int32_t* ix = hIdx + int64_t{offset.x + x} * l.tx;
        const float* wx = hW + int64_t{offset.x + x} * l.tx;
        for (int32_t c = 0; c < channels; ++c) {
          float v = 0.0f;
          for (int32_t t = 0; t < l.tx; ++t) v += wx[t] * row[int64_t{ix[t]} * channels + c];
          tmp[int64_t{x} * channels + c] = v;
        }
      }
      for (int64_t i = 0; i < n; ++i) acc[i] += vW[k] * tmp[i];
    }
    Ipp8u* out = pDst + int64_t{y} * dstStep;
    for (int64_t i = 0; i < n; ++i) out[i] = Saturate(acc[i]);
  }
  return ippStsNoErr;
}

}  // namespace

extern "C" {

IppStatus ippiResizeGetSize_8u(IppiSize srcSize, IppiSize dstSize, IppiInterpolationType interpolation,
                               Ipp32u antialiasing, int32_t* pSpecSize, int32_t* pInitBufSize) {
  if (!pSpecSize || !pInitBufSize) return ippStsNullPtrErr;
  if (srcSize.width <= 0 || srcSize.height <= 0 || dstSize.width <= 0 || dstSize.height <= 0) return ippStsSizeErr;
  if (!Known(interpolation)) return ippStsInterpolationErr;
  if (antialiasing) return ippStsBadArgErr;  // not used by this system
  if (interpolation == ippSuper && (dstSize.width > srcSize.width || dstSize.height > srcSize.height))
    return ippStsSizeErr;
  *pSpecSize = static_cast<int32_t>(sizeof(IppiResizeSpec_32f));
  *pInitBufSize = (interpolation == ippCubic || interpolation == ippLanczos) ? 64 : 0;
  return ippStsNoErr;
}

IppStatus ippiResizeGetBufferSize_8u(const IppiResizeSpec_32f* pSpec, IppiSize dstSize, Ipp32u numChannels,
                                     int32_t* pBufSize) {
  if (!pSpec || !pBufSize) return ippStsNullPtrErr;
  if (pSpec->magic != kResizeMagic) return ippStsContextMatchErr;
  if (numChannels != 1 && numChannels != 3 && numChannels != 4) return ippStsBadArgErr;
  if (dstSize.width <= 0 || dstSize.height <= 0 || dstSize.width > pSpec->dst.width ||
      dstSize.height > pSpec->dst.height)
    return ippStsSizeErr;
  const int64_t total = LayoutFor(*pSpec, static_cast<int32_t>(numChannels)).total;
  if (total > std::numeric_limits<int32_t>::max()) return ippStsSizeErr;
  *pBufSize = static_cast<int32_t>(total);
  return ippStsNoErr;
}

IppStatus ippiResizeNearestInit_8u(IppiSize srcSize, IppiSize dstSize, IppiResizeSpec_32f* pSpec) {
  return InitCommon(srcSize, dstSize, ippNearest, pSpec);
}
IppStatus ippiResizeLinearInit_8u(IppiSize srcSize, IppiSize dstSize, IppiResizeSpec_32f* pSpec) {
  return InitCommon(srcSize, dstSize, ippLinear, pSpec);
}
IppStatus ippiResizeSuperInit_8u(IppiSize srcSize, IppiSize dstSize, IppiResizeSpec_32f* pSpec) {
  return InitCommon(srcSize, dstSize, ippSuper, pSpec);
}
IppStatus ippiResizeCubicInit_8u(IppiSize srcSize, IppiSize dstSize, Ipp32f valueB, Ipp32f valueC,
                                 IppiResizeSpec_32f* pSpec, Ipp8u* pInitBuf) {
  if (!pInitBuf) return ippStsNullPtrErr;
  const IppStatus st = InitCommon(srcSize, dstSize, ippCubic, pSpec);
  if (st == ippStsNoErr) {
    pSpec->b = valueB;
    pSpec->c = valueC;
  }
  return st;
}
IppStatus ippiResizeLanczosInit_8u(IppiSize srcSize, IppiSize dstSize, Ipp32u numLobes, IppiResizeSpec_32f* pSpec,
                                   Ipp8u* pInitBuf) {
  if (!pInitBuf) return ippStsNullPtrErr;
  if (numLobes != 2 && numLobes != 3) return ippStsBadArgErr;
  const IppStatus st = InitCommon(srcSize, dstSize, ippLanczos, pSpec);
  if (st == ippStsNoErr) pSpec->lobes = numLobes;
  return st;
}

#define CORVANE_RESIZE_PLAIN(name, interp, ch)                                                             \
  IppStatus name(const Ipp8u* pSrc, Ipp32s srcStep, Ipp8u* pDst, Ipp32s dstStep, IppiPoint dstOffset,     \
                 IppiSize dstSize, const IppiResizeSpec_32f* pSpec, Ipp8u* pBuffer) {                      \
    return Resize(pSrc, srcStep, pDst, dstStep, dstOffset, dstSize, pSpec, pBuffer, interp, ch);           \
  }
// Only the replicated border is implemented; it is the one this system asks for.
#define CORVANE_RESIZE_BORDER(name, interp, ch)                                                            \
  IppStatus name(const Ipp8u* pSrc, Ipp32s srcStep, Ipp8u* pDst, Ipp32s dstStep, IppiPoint dstOffset,     \
                 IppiSize dstSize, IppiBorderType border, const Ipp8u*, const IppiResizeSpec_32f* pSpec,   \
                 Ipp8u* pBuffer) {                                                                         \
    if (border != ippBorderRepl) return ippStsBadArgErr;                                                   \
    return Resize(pSrc, srcStep, pDst, dstStep, dstOffset, dstSize, pSpec, pBuffer, interp, ch);           \
  }
CORVANE_RESIZE_PLAIN(ippiResizeNearest_8u_C1R, ippNearest, 1)
CORVANE_RESIZE_PLAIN(ippiResizeNearest_8u_C3R, ippNearest, 3)
CORVANE_RESIZE_PLAIN(ippiResizeNearest_8u_C4R, ippNearest, 4)
CORVANE_RESIZE_PLAIN(ippiResizeSuper_8u_C1R, ippSuper, 1)
CORVANE_RESIZE_PLAIN(ippiResizeSuper_8u_C3R, ippSuper, 3)
CORVANE_RESIZE_PLAIN(ippiResizeSuper_8u_C4R, ippSuper, 4)
CORVANE_RESIZE_BORDER(ippiResizeLinear_8u_C1R, ippLinear, 1)
CORVANE_RESIZE_BORDER(ippiResizeLinear_8u_C3R, ippLinear, 3)
CORVANE_RESIZE_BORDER(ippiResizeLinear_8u_C4R, ippLinear, 4)
CORVANE_RESIZE_BORDER(ippiResizeCubic_8u_C1R, ippCubic, 1)
CORVANE_RESIZE_BORDER(ippiResizeCubic_8u_C3R, ippCubic, 3)
CORVANE_RESIZE_BORDER(ippiResizeCubic_8u_C4R, ippCubic, 4)
CORVANE_RESIZE_BORDER(ippiResizeLanczos_8u_C1R, ippLanczos, 1)
CORVANE_RESIZE_BORDER(ippiResizeLanczos_8u_C3R, ippLanczos, 3)
CORVANE_RESIZE_BORDER(ippiResizeLanczos_8u_C4R, ippLanczos, 4)

}  // extern "C"
