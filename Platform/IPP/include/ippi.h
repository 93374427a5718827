// The image library's resize and affine-warp calls on 8-bit pixels (1, 3 or 4 interleaved channels).
//
// Resize maps target pixel centres onto the source (x_src = (x_dst + 0.5) * src/dst - 0.5) and
// replicates the border; it does not antialias. Super-sampling averages the covered source area and
// only reduces. The set-up block comes from ippsMalloc_8u with the size the size query gives.
// Resize and warp fill a tile of the target: pDst points at the tile's first pixel, and the offset
// is the tile's place in the whole target the set-up was made for.
#pragma once
#include "ipptypes.h"

struct IppiResizeSpec_32f;
struct IppiWarpSpec;

extern "C" {
IppStatus ippiResizeGetSize_8u(IppiSize srcSize, IppiSize dstSize, IppiInterpolationType interpolation,
                               Ipp32u antialiasing, int32_t* pSpecSize, int32_t* pInitBufSize);
IppStatus ippiResizeGetBufferSize_8u(const IppiResizeSpec_32f* pSpec, IppiSize dstSize, Ipp32u numChannels,
                                     int32_t* pBufSize);

IppStatus ippiResizeNearestInit_8u(IppiSize srcSize, IppiSize dstSize, IppiResizeSpec_32f* pSpec);
IppStatus ippiResizeLinearInit_8u(IppiSize srcSize, IppiSize dstSize, IppiResizeSpec_32f* pSpec);
IppStatus ippiResizeSuperInit_8u(IppiSize srcSize, IppiSize dstSize, IppiResizeSpec_32f* pSpec);
IppStatus ippiResizeCubicInit_8u(IppiSize srcSize, IppiSize dstSize, Ipp32f valueB, Ipp32f valueC,
                                 IppiResizeSpec_32f* pSpec, Ipp8u* pInitBuf);
IppStatus ippiResizeLanczosInit_8u(IppiSize srcSize, IppiSize dstSize, Ipp32u numLobes, IppiResizeSpec_32f* pSpec,
                                   Ipp8u* pInitBuf);

#define CORVANE_IPP_RESIZE_PLAIN(name)                                                                      \
  IppStatus name(const Ipp8u* pSrc, Ipp32s srcStep, Ipp8u* pDst, Ipp32s dstStep, IppiPoint dstOffset,      \
                 IppiSize dstSize, const IppiResizeSpec_32f* pSpec, Ipp8u* pBuffer);
#define CORVANE_IPP_RESIZE_BORDER(name)                                                                     \
  IppStatus name(const Ipp8u* pSrc, Ipp32s srcStep, Ipp8u* pDst, Ipp32s dstStep, IppiPoint dstOffset,      \
                 IppiSize dstSize, IppiBorderType border, const Ipp8u* pBorderValue,                        \
                 const IppiResizeSpec_32f* pSpec, Ipp8u* pBuffer);
CORVANE_IPP_RESIZE_PLAIN(ippiResizeNearest_8u_C1R)
CORVANE_IPP_RESIZE_PLAIN(ippiResizeNearest_8u_C3R)
CORVANE_IPP_RESIZE_PLAIN(ippiResizeNearest_8u_C4R)
CORVANE_IPP_RESIZE_PLAIN(ippiResizeSuper_8u_C1R)
CORVANE_IPP_RESIZE_PLAIN(ippiResizeSuper_8u_C3R)
CORVANE_IPP_RESIZE_PLAIN(ippiResizeSuper_8u_C4R)
CORVANE_IPP_RESIZE_BORDER(ippiResizeLinear_8u_C1R)
CORVANE_IPP_RESIZE_BORDER(ippiResizeLinear_8u_C3R)
CORVANE_IPP_RESIZE_BORDER(ippiResizeLinear_8u_C4R)
CORVANE_IPP_RESIZE_BORDER(ippiResizeCubic_8u_C1R)
CORVANE_IPP_RESIZE_BORDER(ippiResizeCubic_8u_C3R)
CORVANE_IPP_RESIZE_BORDER(ippiResizeCubic_8u_C4R)
CORVANE_IPP_RESIZE_BORDER(ippiResizeLanczos_8u_C1R)
CORVANE_IPP_RESIZE_BORDER(ippiResizeLanczos_8u_C3R)
CORVANE_IPP_RESIZE_BORDER(ippiResizeLanczos_8u_C4R)
#undef CORVANE_IPP_RESIZE_PLAIN
#undef CORVANE_IPP_RESIZE_BORDER

// Affine transforms: x' = c[0][0] x + c[0][1] y + c[0][2], y' = c[1][0] x + c[1][1] y + c[1][2], on
// pixel centres at integer coordinates. The rotation turns by `angle` degrees:
// c = {{cos, sin, xShift}, {-sin, cos, yShift}}.
IppStatus ippiGetRotateTransform(double angle, double xShift, double yShift, double coeffs[2][3]);
// The bounding box {{x min, y min}, {x max, y max}} of the transformed region's corner pixels.
IppStatus ippiGetAffineBound(IppiRect srcRoi, double bound[2][2], const double coeffs[2][3]);

// Forward warps of 8-bit pixels with nearest, linear or cubic interpolation. Target pixels whose
// source point falls outside the source are left as they are (ippBorderTransp).
IppStatus ippiWarpAffineGetSize(IppiSize srcSize, IppiSize dstSize, IppDataType dataType, const double coeffs[2][3],
                                IppiInterpolationType interpolation, IppiWarpDirection direction,
                                IppiBorderType borderType, int32_t* pSpecSize, int32_t* pInitBufSize);
IppStatus ippiWarpAffineNearestInit(IppiSize srcSize, IppiSize dstSize, IppDataType dataType,
                                    const double coeffs[2][3], IppiWarpDirection direction, int32_t numChannels,
                                    IppiBorderType borderType, const Ipp64f* pBorderValue, int32_t smoothEdge,
                                    IppiWarpSpec* pSpec);
IppStatus ippiWarpAffineLinearInit(IppiSize srcSize, IppiSize dstSize, IppDataType dataType,
                                   const double coeffs[2][3], IppiWarpDirection direction, int32_t numChannels,
                                   IppiBorderType borderType, const Ipp64f* pBorderValue, int32_t smoothEdge,
                                   IppiWarpSpec* pSpec);
IppStatus ippiWarpAffineCubicInit(IppiSize srcSize, IppiSize dstSize, IppDataType dataType, const double coeffs[2][3],
                                  IppiWarpDirection direction, int32_t numChannels, Ipp64f valueB, Ipp64f valueC,
                                  IppiBorderType borderType, const Ipp64f* pBorderValue, int32_t smoothEdge,
                                  IppiWarpSpec* pSpec, Ipp8u* pInitBuf);
IppStatus ippiWarpGetBufferSize(const IppiWarpSpec* pSpec, IppiSize dstSize, int32_t* pBufSize);

#define CORVANE_IPP_WARP(name)                                                                             \
  IppStatus name(const Ipp8u* pSrc, Ipp32s srcStep, Ipp8u* pDst, Ipp32s dstStep, IppiPoint dstRoiOffset,  \
                 IppiSize dstRoiSize, const IppiWarpSpec* pSpec, Ipp8u* pBuffer);
CORVANE_IPP_WARP(ippiWarpAffineNearest_8u_C1R)
CORVANE_IPP_WARP(ippiWarpAffineNearest_8u_C3R)
CORVANE_IPP_WARP(ippiWarpAffineNearest_8u_C4R)
CORVANE_IPP_WARP(ippiWarpAffineLinear_8u_C1R)
CORVANE_IPP_WARP(ippiWarpAffineLinear_8u_C3R)
CORVANE_IPP_WARP(ippiWarpAffineLinear_8u_C4R)
CORVANE_IPP_WARP(ippiWarpAffineCubic_8u_C1R)
CORVANE_IPP_WARP(ippiWarpAffineCubic_8u_C3R)
CORVANE_IPP_WARP(ippiWarpAffineCubic_8u_C4R)
#undef CORVANE_IPP_WARP
}
