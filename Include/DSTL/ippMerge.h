// Plane resize and rotation over the image library: one call per plane of 8-bit samples (1, 3 or 4
// interleaved channels). A caller-owned IppResizeContext keeps the library's resize set-up and work
// buffers between calls, so that frame after frame of the same geometry is set up once.
#pragma once
#include <ipp.h>

#include "Base/VxBlob.h"

// Codes 4, 5 and 7 (cubic variants) are resized as ippCubic.
struct IppResizeContext {
  // Key of the current set-up; all zero when cleared.
  int32_t nSrcWidth = 0;
  int32_t nSrcHeight = 0;
  int32_t nDstWidth = 0;   // as given
  int32_t nDstHeight = 0;  // as given, may be negative
  int32_t nInterpolation = 0;
  int32_t nReserved = 0;
  int32_t nChannels = 0;
  IppiResizeSpec_32f* pSpec = nullptr;  // from ippsMalloc_8u; null when not set up
  CBLOBHolder<CHeapAlloc> initBuffer;
  CBLOBHolder<CHeapAlloc> workBuffer;
};

void IppResizeContextInit(IppResizeContext* context);
// Clears the key and frees the resize set-up and both buffers.
void IppResizeContextFree(IppResizeContext* context);
// Clears the key and frees the resize set-up; the buffers stay for the next set-up.
void IppResizeContextReset(IppResizeContext* context);

// Initialises `spec` for the interpolation (cubic: B = 0, C = 0.5; Lanczos: 3 lobes); -14 for
// another code.
IppStatus IppResizeInit(IppiSize srcSize, IppiSize dstSize, int32_t interpolation, IppiResizeSpec_32f* spec,
                        Ipp8u* initBuffer);
// Resizes into the whole target with the interpolation's 1-, 3- or 4-channel form (any channel count
// other than 1 and 3 takes the 4-channel form); -14 for an unknown interpolation.
IppStatus IppResizeRun(const Ipp8u* src, int32_t srcStep, Ipp8u* dst, int32_t dstStep, IppiSize dstSize,
                       int32_t interpolation, int32_t channels, const IppiResizeSpec_32f* spec, Ipp8u* workBuffer);

// Resizes the source region into the whole target and returns the library's status (0 success).
// The region is cut to the part of it inside the source. A negative target height is taken by its
// magnitude. The factors are not used: the sizes fix the scale. Without a context a temporary one
// is set up and freed.
IppStatus IppResizePlane8u(const Ipp8u* src, IppiSize srcSize, int32_t srcStep, const IppiRect& srcRoi, Ipp8u* dst,
                           int32_t dstStep, IppiSize dstSize, double xFactor, double yFactor, int32_t interpolation,
                           int32_t channels, IppResizeContext* context);
IppStatus IppResizePlane8uC1(const Ipp8u* src, IppiSize srcSize, int32_t srcStep, IppiRect srcRoi, Ipp8u* dst,
                             int32_t dstStep, IppiSize dstSize, double xFactor, double yFactor, int32_t interpolation,
                             IppResizeContext* context);
IppStatus IppResizePlane8uC3(const Ipp8u* src, IppiSize srcSize, int32_t srcStep, IppiRect srcRoi, Ipp8u* dst,
                             int32_t dstStep, IppiSize dstSize, double xFactor, double yFactor, int32_t interpolation,
                             IppResizeContext* context);
IppStatus IppResizePlane8uC4(const Ipp8u* src, IppiSize srcSize, int32_t srcStep, IppiRect srcRoi, Ipp8u* dst,
                             int32_t dstStep, IppiSize dstSize, double xFactor, double yFactor, int32_t interpolation,
                             IppResizeContext* context);

// Rotates the source by `angle` degrees (x' = x cos + y sin + xShift, y' = -x sin + y cos + yShift)
// into the target region of the target plane, whose origin is the plane's origin; target pixels not
// covered by the source keep their values. Interpolation 1, 2 or 6 (cubic B = 0, C = 0.5); -14 for
// another code. Returns the first failing library status.
IppStatus IppRotatePlane8u(const Ipp8u* src, int32_t srcStep, IppiSize srcSize, IppiRect srcRoi, Ipp8u* dst,
                           int32_t dstStep, IppiRect dstRoi, double angle, double xShift, double yShift,
                           int32_t interpolation, int32_t channels);
IppStatus IppRotatePlane8uC4Nearest(const Ipp8u* src, int32_t srcStep, IppiSize srcSize, IppiRect srcRoi, Ipp8u* dst,
                                    int32_t dstStep, IppiRect dstRoi, double angle, double xShift, double yShift);
IppStatus IppRotatePlane8uC3Nearest(const Ipp8u* src, int32_t srcStep, IppiSize srcSize, IppiRect srcRoi, Ipp8u* dst,
                                    int32_t dstStep, IppiRect dstRoi, double angle, double xShift, double yShift);
IppStatus IppRotatePlane8uC1(const Ipp8u* src, int32_t srcStep, IppiSize srcSize, IppiRect srcRoi, Ipp8u* dst,
                             int32_t dstStep, IppiRect dstRoi, double angle, double xShift, double yShift,
                             int32_t interpolation);

// Whether a picture of 32-bit pixels (alpha in the top byte) uses its alpha channel: true as soon as
// the rows scanned so far hold a pixel that is not fully opaque and a pixel whose alpha is not 0
// (so all 255 or all 0 is "not used", a constant alpha of 1 to 254 is "used"). When it answers
// false the largest pixel value goes to `maximum` (when given). A null `pSrc` answers false.
bool AlphaUsedCheck(const void* pSrc, int32_t step, int32_t width, int32_t height, uint32_t* maximum);
