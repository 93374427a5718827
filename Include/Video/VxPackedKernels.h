// Row converters between the packed formats of the converter (RGB32/ARGB32/r210, RGB24, UYVY/YVYU,
// HDYC, YUY2, v210) and the table that picks one for a pair of formats. A kernel takes the image
// library's row convention (source, source step, target, target step, size in pixels) and returns
// 0, -9 (no memory for its intermediate rows) or -14 (not supported).
#pragma once
#include <ipptypes.h>

#include "TypeLib/VxTypes.h"
#include "windows.h"

using VxPackedKernel = IppStatus (*)(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi);
using VxPackedKernelAlpha = IppStatus (*)(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi,
                                          Ipp8u alpha);

// One cell of the table: a kernel with multiplier 1, or an alpha-taking kernel with multiplier -1.
struct VX_PACKED_KERNEL {
  VxPackedKernel kernel;
  VxPackedKernelAlpha kernelAlpha;
  INT multiplier;
};

// The cell of a pair of formats; null when the table has none (the groups are RGB32 for RGB32,
// ARGB32 and r210, RGB24, UYVY for UYVY and YVYU, HDYC, YUY2 and v210).
const VX_PACKED_KERNEL* PackedKernelGet(DWORD fccIn, DWORD fccOut);

// The converter's own kernels.
IppStatus V210ToUyvy(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi);
IppStatus UyvyToV210(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi);
IppStatus Yuy2ToV210(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi);
IppStatus V210ToV210(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi);
IppStatus BgraToHdyc(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi);
IppStatus HdycToBgra(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi);
// Each 8-bit sample into all four bytes of its 32-bit pixel.
IppStatus GreyToBgra(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi);
// 10-bit RGB words (blue bits 2-11, green 12-21, red 22-31) to BGRA: (c - 64) * 0.291096, clamped and
// rounded, alpha 255; and back: c * 3.435294 + 64, rounded.
DWORD R210WordToBgra(DWORD word);
IppStatus R210ToBgra(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi);
IppStatus BgraToR210(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi);
