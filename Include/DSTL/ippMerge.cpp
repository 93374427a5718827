/*
 * Resizes and rotates planes of 8-bit samples through the IPP library, and tells whether a 32-bit
 * picture makes use of its alpha. A resize has two halves: the set-up sizes, allocates and
 * initialises the library's spec and buffers in a context, and the run applies them to the pixels.
 * The context is keyed by geometry, interpolation and channel count, so a call with the same key
 * goes straight to the run. The rotation keeps nothing between calls. A failing step skips the
 * remaining ones and its status is returned.
 */
#include "DSTL/ippMerge.h"

#include <algorithm>
#include <cstdlib>

#include "Base/VxLog.h"

namespace {

constexpr const char* kSource = "Include\\DSTL\\ippMerge";
constexpr IppStatus kUnknownInterpolation = static_cast<IppStatus>(-14);

// The key alone does not prove a usable set-up, pSpec must exist too. The target height is
// compared with its sign, so 720 and -720 count as different set-ups although both resize to 720
// rows.
bool KeyMatches(const IppResizeContext& c, int32_t srcWidth, int32_t srcHeight, IppiSize dstSize,
                int32_t interpolation, int32_t channels) {
  return c.pSpec && c.nSrcWidth == srcWidth && c.nSrcHeight == srcHeight && c.nDstWidth == dstSize.width &&
         c.nDstHeight == dstSize.height && c.nInterpolation == interpolation && c.nReserved == 0 &&
         c.nChannels == channels;
}

// An all-zero key cannot match a request with 1, 3 or 4 channels, so a cleared context goes
// through the set-up again.
void ClearKey(IppResizeContext* c) {
  c->nSrcWidth = c->nSrcHeight = c->nDstWidth = c->nDstHeight = 0;
  c->nInterpolation = c->nReserved = c->nChannels = 0;
}

// Sizes a holder for the library; a size of 0 leaves it as it is.
bool SizeBuffer(CBLOBHolder<CHeapAlloc>& holder, int32_t size) {
  if (size <= 0) return true;
  return SUCCEEDED(holder.SizeSet(static_cast<DWORD>(size)));
}

}  // namespace

// For a context that holds no set-up yet: pSpec is overwritten, not freed, so calling this on a
// live context would leak its spec. The two buffers are left alone.
void IppResizeContextInit(IppResizeContext* context) {
  if (!context) return;
  ClearKey(context);
  context->pSpec = nullptr;
}

void IppResizeContextReset(IppResizeContext* context) {
  if (!context) return;
  ClearKey(context);
  ippsFree(context->pSpec);
  context->pSpec = nullptr;
}

void IppResizeContextFree(IppResizeContext* context) {
  if (!context) return;
  IppResizeContextReset(context);
  context->initBuffer.Free();
  context->workBuffer.Free();
}

// Only cubic and Lanczos take initBuffer, so it may be null for the other three. The spec must
// already have the size that ippiResizeGetSize_8u gave for the same interpolation.
IppStatus IppResizeInit(IppiSize srcSize, IppiSize dstSize, int32_t interpolation, IppiResizeSpec_32f* spec,
                        Ipp8u* initBuffer) {
  switch (interpolation) {
    case ippNearest: return ippiResizeNearestInit_8u(srcSize, dstSize, spec);
    case ippLinear: return ippiResizeLinearInit_8u(srcSize, dstSize, spec);
    case ippSuper: return ippiResizeSuperInit_8u(srcSize, dstSize, spec);
    case ippCubic: return ippiResizeCubicInit_8u(srcSize, dstSize, 0.0f, 0.5f, spec, initBuffer);
    case ippLanczos: return ippiResizeLanczosInit_8u(srcSize, dstSize, 3, spec, initBuffer);
    default: return kUnknownInterpolation;
  }
}

IppStatus IppResizeRun(const Ipp8u* src, int32_t srcStep, Ipp8u* dst, int32_t dstStep, IppiSize dstSize,
                       int32_t interpolation, int32_t channels, const IppiResizeSpec_32f* spec, Ipp8u* workBuffer) {
  VX_ASSERT_AT(kSource, interpolation == ippNearest || interpolation == ippLinear || interpolation == ippCubic ||
                            interpolation == ippLanczos || interpolation == ippSuper);
  const IppiPoint origin{0, 0};
  const int form = channels == 1 ? 0 : channels == 3 ? 1 : 2;
  using Plain = IppStatus (*)(const Ipp8u*, Ipp32s, Ipp8u*, Ipp32s, IppiPoint, IppiSize, const IppiResizeSpec_32f*,
                              Ipp8u*);
  using Bordered = IppStatus (*)(const Ipp8u*, Ipp32s, Ipp8u*, Ipp32s, IppiPoint, IppiSize, IppiBorderType,
                                 const Ipp8u*, const IppiResizeSpec_32f*, Ipp8u*);
  static constexpr Plain kNearest[] = {ippiResizeNearest_8u_C1R, ippiResizeNearest_8u_C3R, ippiResizeNearest_8u_C4R};
  static constexpr Plain kSuper[] = {ippiResizeSuper_8u_C1R, ippiResizeSuper_8u_C3R, ippiResizeSuper_8u_C4R};
  static constexpr Bordered kLinear[] = {ippiResizeLinear_8u_C1R, ippiResizeLinear_8u_C3R, ippiResizeLinear_8u_C4R};
  static constexpr Bordered kCubic[] = {ippiResizeCubic_8u_C1R, ippiResizeCubic_8u_C3R, ippiResizeCubic_8u_C4R};
  static constexpr Bordered kLanczos[] = {ippiResizeLanczos_8u_C1R, ippiResizeLanczos_8u_C3R,
                                          ippiResizeLanczos_8u_C4R};
  switch (interpolation) {
    case ippNearest: return kNearest[form](src, srcStep, dst, dstStep, origin, dstSize, spec, workBuffer);
    case ippSuper: return kSuper[form](src, srcStep, dst, dstStep, origin, dstSize, spec, workBuffer);
    case ippLinear:
      // ippBorderRepl repeats the edge pixels where the filter reaches outside the source, so no
      // border value is needed and null is passed.
      return kLinear[form](src, srcStep, dst, dstStep, origin, dstSize, ippBorderRepl, nullptr, spec, workBuffer);
    case ippCubic:
      return kCubic[form](src, srcStep, dst, dstStep, origin, dstSize, ippBorderRepl, nullptr, spec, workBuffer);
    case ippLanczos:
      return kLanczos[form](src, srcStep, dst, dstStep, origin, dstSize, ippBorderRepl, nullptr, spec, workBuffer);
    default: return kUnknownInterpolation;
  }
}

IppStatus IppResizePlane8u(const Ipp8u* src, IppiSize srcSize, int32_t srcStep, const IppiRect& srcRoi, Ipp8u* dst,
                           int32_t dstStep, IppiSize dstSize, double, double, int32_t interpolation,
                           int32_t channels, IppResizeContext* context) {
  // The cubic variants 4, 5 and 7 are reported as unknown codes, then resized as cubic.
  VX_ASSERT_AT(kSource, interpolation == ippNearest || interpolation == ippLinear || interpolation == ippCubic ||
                            interpolation == ippLanczos || interpolation == ippSuper);
  if (interpolation == 4 || interpolation == 5 || interpolation == 7) interpolation = ippCubic;
  if (!src || !dst) return ippStsNullPtrErr;
  // The region must start inside the source; its extent is cut to what the source holds from there,
  // so that no row or pixel beyond the plane is read.
  if (srcRoi.x < 0 || srcRoi.y < 0 || srcRoi.x >= srcSize.width || srcRoi.y >= srcSize.height) return ippStsSizeErr;
  // With a source 1920 wide, x = 1900 and a region width of 100, min(20, 100) leaves 20 columns,
  // which are then stretched over the full target width.
  const int32_t srcWidth = std::min(srcSize.width - srcRoi.x, srcRoi.width);
  const int32_t srcHeight = std::min(srcSize.height - srcRoi.y, srcRoi.height);
  const IppiSize dstAbs{dstSize.width, std::abs(dstSize.height)};

  // Without a caller's context the same path runs on a local one, which is freed at the end. A
  // caller's context also holds the scratch memory of the run, so two threads must not resize with
  // the same context at once.
  IppResizeContext temporary;
  IppResizeContext* c = context ? context : &temporary;
  IppStatus status = ippStsNoErr;
  if (!KeyMatches(*c, srcWidth, srcHeight, dstSize, interpolation, channels)) {
    // The old spec goes and the key is cleared before anything new is allocated. If a later step
    // fails the key stays zero, so the next call starts the set-up anew and this reset frees the
    // half-made spec.
    IppResizeContextReset(c);
    int32_t specSize = 0, initSize = 0;
    status = ippiResizeGetSize_8u(IppiSize{srcRoi.width, std::abs(srcRoi.height)}, dstAbs,
                                  static_cast<IppiInterpolationType>(interpolation), 0, &specSize, &initSize);
    if (status == ippStsNoErr) {
      c->pSpec = reinterpret_cast<IppiResizeSpec_32f*>(ippsMalloc_8u(specSize));
      if (!c->pSpec || !SizeBuffer(c->initBuffer, initSize)) status = ippStsMemAllocErr;
    }
    if (status == ippStsNoErr)
      status = IppResizeInit(IppiSize{srcWidth, srcHeight}, dstAbs, interpolation, c->pSpec, c->initBuffer.Data());
    int32_t workSize = 0;
    if (status == ippStsNoErr)
      status = ippiResizeGetBufferSize_8u(c->pSpec, dstAbs, static_cast<Ipp32u>(channels), &workSize);
    if (status == ippStsNoErr && !SizeBuffer(c->workBuffer, workSize)) status = ippStsMemAllocErr;
    if (status == ippStsNoErr) {
      // The key is written last, when the spec and both buffers are ready; written earlier, a
      // failed set-up would be taken for a good one on the next call.
      c->nSrcWidth = srcWidth;
      c->nSrcHeight = srcHeight;
      c->nDstWidth = dstSize.width;
      c->nDstHeight = dstSize.height;
      c->nInterpolation = interpolation;
      c->nReserved = 0;
      c->nChannels = channels;
    }
  }
  if (status == ippStsNoErr) {
    // Byte offset of the region's first pixel, in 64 bits so that large planes do not overflow.
    // For 4 channels, x = 16, y = 2 and a step of 7680 it is 64 + 15360 = 15424.
    const Ipp8u* origin = src + static_cast<int64_t>(channels) * srcRoi.x + static_cast<int64_t>(srcStep) * srcRoi.y;
    status = IppResizeRun(origin, srcStep, dst, dstStep, dstAbs, interpolation, channels, c->pSpec,
                          c->workBuffer.Data());
  }
  if (c == &temporary) IppResizeContextFree(c);
  return status;
}

IppStatus IppResizePlane8uC1(const Ipp8u* src, IppiSize srcSize, int32_t srcStep, IppiRect srcRoi, Ipp8u* dst,
                             int32_t dstStep, IppiSize dstSize, double xFactor, double yFactor, int32_t interpolation,
                             IppResizeContext* context) {
  return IppResizePlane8u(src, srcSize, srcStep, srcRoi, dst, dstStep, dstSize, xFactor, yFactor, interpolation, 1,
                          context);
}
IppStatus IppResizePlane8uC3(const Ipp8u* src, IppiSize srcSize, int32_t srcStep, IppiRect srcRoi, Ipp8u* dst,
                             int32_t dstStep, IppiSize dstSize, double xFactor, double yFactor, int32_t interpolation,
                             IppResizeContext* context) {
  return IppResizePlane8u(src, srcSize, srcStep, srcRoi, dst, dstStep, dstSize, xFactor, yFactor, interpolation, 3,
                          context);
}
IppStatus IppResizePlane8uC4(const Ipp8u* src, IppiSize srcSize, int32_t srcStep, IppiRect srcRoi, Ipp8u* dst,
                             int32_t dstStep, IppiSize dstSize, double xFactor, double yFactor, int32_t interpolation,
                             IppResizeContext* context) {
  return IppResizePlane8u(src, srcSize, srcStep, srcRoi, dst, dstStep, dstSize, xFactor, yFactor, interpolation, 4,
                          context);
}

IppStatus IppRotatePlane8u(const Ipp8u* src, int32_t srcStep, IppiSize srcSize, IppiRect srcRoi, Ipp8u* dst,
                           int32_t dstStep, IppiRect dstRoi, double angle, double xShift, double yShift,
                           int32_t interpolation, int32_t channels) {
  // Super and Lanczos are not offered for rotation, and unlike in the resize the codes 4, 5 and 7
  // are refused instead of being mapped to cubic.
  if (interpolation != ippNearest && interpolation != ippLinear && interpolation != ippCubic)
    return kUnknownInterpolation;
  double coeffs[2][3];
  // coeffs maps source to target, matching ippWarpForward below. At 90 degrees without shifts the
  // source point (10, 0) lands at (0, -10), above the target plane; a yShift of 100 brings it to
  // (0, 90).
  IppStatus status = ippiGetRotateTransform(angle, xShift, yShift, coeffs);
  double bound[2][2];
  if (status == ippStsNoErr) status = ippiGetAffineBound(srcRoi, bound, coeffs);
  if (status != ippStsNoErr) return status;

  // The warp covers the target plane up to the region's far corner and writes the region only; the
  // library takes the target at the region's first pixel.
  const IppiSize dstSize{dstRoi.x + dstRoi.width, dstRoi.y + dstRoi.height};
  const IppiPoint dstOffset{dstRoi.x, dstRoi.y};
  const IppiSize dstRoiSize{dstRoi.width, dstRoi.height};
  int32_t specSize = 0, initSize = 0, workSize = 0;
  status = ippiWarpAffineGetSize(srcSize, dstSize, ipp8u, coeffs, static_cast<IppiInterpolationType>(interpolation),
                                 ippWarpForward, ippBorderTransp, &specSize, &initSize);
  // Nothing is allocated yet, so a direct return leaks nothing; after the allocations below, a
  // failure has to run on to the frees at the end. Library warnings are positive codes and end the
  // call as well.
  if (status != ippStsNoErr) return status;
  auto* spec = reinterpret_cast<IppiWarpSpec*>(ippsMalloc_8u(specSize));
  Ipp8u* init = initSize > 0 ? ippsMalloc_8u(initSize) : nullptr;
  Ipp8u* work = nullptr;
  if (!spec || (initSize > 0 && !init)) status = ippStsMemAllocErr;
  if (status == ippStsNoErr) {
    if (interpolation == ippNearest)
      status = ippiWarpAffineNearestInit(srcSize, dstSize, ipp8u, coeffs, ippWarpForward, channels, ippBorderTransp,
                                         nullptr, 0, spec);
    else if (interpolation == ippLinear)
      status = ippiWarpAffineLinearInit(srcSize, dstSize, ipp8u, coeffs, ippWarpForward, channels, ippBorderTransp,
                                        nullptr, 0, spec);
    else
      status = ippiWarpAffineCubicInit(srcSize, dstSize, ipp8u, coeffs, ippWarpForward, channels, 0.0, 0.5,
                                       ippBorderTransp, nullptr, 0, spec, init);
  }
  if (status == ippStsNoErr) status = ippiWarpGetBufferSize(spec, dstRoiSize, &workSize);
  if (status == ippStsNoErr && !(work = ippsMalloc_8u(workSize))) status = ippStsMemAllocErr;
  if (status == ippStsNoErr) {
    using Warp = IppStatus (*)(const Ipp8u*, Ipp32s, Ipp8u*, Ipp32s, IppiPoint, IppiSize, const IppiWarpSpec*, Ipp8u*);
    // Rows go nearest, linear, cubic and columns 1, 3, 4 channels, as kind and form count them; a
    // new entry must keep both orders.
    static constexpr Warp kWarps[3][3] = {
        {ippiWarpAffineNearest_8u_C1R, ippiWarpAffineNearest_8u_C3R, ippiWarpAffineNearest_8u_C4R},
        {ippiWarpAffineLinear_8u_C1R, ippiWarpAffineLinear_8u_C3R, ippiWarpAffineLinear_8u_C4R},
        {ippiWarpAffineCubic_8u_C1R, ippiWarpAffineCubic_8u_C3R, ippiWarpAffineCubic_8u_C4R}};
    const int kind = interpolation == ippNearest ? 0 : interpolation == ippLinear ? 1 : 2;
    const int form = channels == 1 ? 0 : channels == 3 ? 1 : 2;
    // With a step of 400, 4 channels and a region at (10, 20) the write starts at byte 20 * 400 +
    // 4 * 10 = 8040. dstOffset tells the library which plane position this pointer stands for.
    Ipp8u* region = dst + static_cast<int64_t>(dstStep) * dstRoi.y + static_cast<int64_t>(channels) * dstRoi.x;
    status = kWarps[kind][form](src, srcStep, region, dstStep, dstOffset, dstRoiSize, spec, work);
  }
  ippsFree(work);
  ippsFree(init);
  ippsFree(spec);
  return status;
}

IppStatus IppRotatePlane8uC4Nearest(const Ipp8u* src, int32_t srcStep, IppiSize srcSize, IppiRect srcRoi, Ipp8u* dst,
                                    int32_t dstStep, IppiRect dstRoi, double angle, double xShift, double yShift) {
  return IppRotatePlane8u(src, srcStep, srcSize, srcRoi, dst, dstStep, dstRoi, angle, xShift, yShift, ippNearest, 4);
}
IppStatus IppRotatePlane8uC3Nearest(const Ipp8u* src, int32_t srcStep, IppiSize srcSize, IppiRect srcRoi, Ipp8u* dst,
                                    int32_t dstStep, IppiRect dstRoi, double angle, double xShift, double yShift) {
  return IppRotatePlane8u(src, srcStep, srcSize, srcRoi, dst, dstStep, dstRoi, angle, xShift, yShift, ippNearest, 3);
}
IppStatus IppRotatePlane8uC1(const Ipp8u* src, int32_t srcStep, IppiSize srcSize, IppiRect srcRoi, Ipp8u* dst,
                             int32_t dstStep, IppiRect dstRoi, double angle, double xShift, double yShift,
                             int32_t interpolation) {
  return IppRotatePlane8u(src, srcStep, srcSize, srcRoi, dst, dstStep, dstRoi, angle, xShift, yShift, interpolation,
                          1);
}

namespace {

// The smallest and largest 32-bit value of one row (a loop the compiler vectorises).
void RowMinMax32u(const uint32_t* row, int32_t width, uint32_t& low, uint32_t& high) {
  uint32_t lo = 0xFFFFFFFFu, hi = 0;
  for (int32_t x = 0; x < width; ++x) {
    lo = std::min(lo, row[x]);
    hi = std::max(hi, row[x]);
  }
  // The results are stored only after the loop: as uint32_t references they might alias the row,
  // and updating them for each pixel would hinder vectorising.
  low = lo;
  high = hi;
}

}  // namespace

bool AlphaUsedCheck(const void* pSrc, int32_t step, int32_t width, int32_t height, uint32_t* maximum) {
  VX_ASSERT_AT(kSource, pSrc);
  if (!pSrc) return false;
  uint32_t low = 0xFFFFFFFFu, high = 0;
  const auto* bytes = static_cast<const uint8_t*>(pSrc);
  for (int32_t y = 0; y < height; ++y) {
    uint32_t rowLow = 0, rowHigh = 0;
    RowMinMax32u(reinterpret_cast<const uint32_t*>(bytes + static_cast<ptrdiff_t>(y) * step), width, rowLow, rowHigh);
    low = std::min(low, rowLow);
    high = std::max(high, rowHigh);
    // Alpha is the top byte and so decides the order of the 32-bit values: the smallest and
    // largest pixel also carry the smallest and largest alpha. A constant 0x80 passes both tests
    // and answers true; all 0xFF fails the first test, all 0 the second.
    if ((low >> 24) < 0xFF && (high >> 24) != 0) return true;
  }
  // Lets the caller tell the two unused cases apart: a top byte of 0xFF means opaque throughout, 0
  // means alpha 0 throughout. With no rows, 0 is written.
  if (maximum) *maximum = high;
  return false;
}
