// The image library's general border filter on 8-bit four-channel pixels with a 16-bit integer
// kernel: each channel's weighted sum of the pixels under the kernel (centred on the pixel at
// ((width - 1) / 2, (height - 1) / 2), the kernel applied as a convolution, so mirrored), divided by
// the divisor with the set rounding and saturated to 0..255. Only borders read from memory are
// served: the caller's region leaves the kernel's reach inside its picture.
#pragma once
#include "ipptypes.h"

struct IppiFilterBorderSpec;

extern "C" {
// The sizes of the description and of the work buffer for the kernel and region; 8-bit data, a
// 16-bit kernel and 4 channels only.
IppStatus ippiFilterBorderGetSize(IppiSize kernelSize, IppiSize dstRoiSize, IppDataType dataType, IppDataType kernelType,
                                  int32_t numChannels, int32_t* pSpecSize, int32_t* pBufferSize);
IppStatus ippiFilterBorderInit_16s(const Ipp16s* pKernel, IppiSize kernelSize, int32_t divisor, IppDataType dataType,
                                   int32_t numChannels, IppRoundMode roundMode, IppiFilterBorderSpec* pSpec);
IppStatus ippiFilterBorder_8u_C4R(const Ipp8u* pSrc, int32_t srcStep, Ipp8u* pDst, int32_t dstStep, IppiSize dstRoiSize,
                                  IppiBorderType border, const Ipp8u borderValue[4], const IppiFilterBorderSpec* pSpec,
                                  Ipp8u* pBuffer);
// The library's aligned allocation (64 bytes), for any block; null for a length of 0 or less.
void* ippMalloc(int32_t length);
void ippFree(void* ptr);
// Mask sizes of the fixed filters.
typedef enum { ippMskSize3x3 = 33 } IppiMaskSize;
// The 3 x 3 Gaussian (1 2 1 / 2 4 2 / 1 2 1, divided by 16, rounded) of 1, 3 or 4 channels over
// the region; like the library's, it reads the one pixel around the region, which must exist.
// -6 for a size below 1, -8 for null pointers, -33 for another mask.
IppStatus legacy90ippiFilterGauss_8u_C1R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roi,
                                         IppiMaskSize mask);
IppStatus legacy90ippiFilterGauss_8u_C3R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roi,
                                         IppiMaskSize mask);
IppStatus legacy90ippiFilterGauss_8u_C4R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roi,
                                         IppiMaskSize mask);
}
