// The image library's whole-plane operations on 8-bit samples: set, copy, multiply and add by a
// constant with a scale factor, masked copy, channel order swaps, mirror and alpha composition.
// Results: 0 success, -8 a null pointer, -6 a size of width or height 0 or below.
#pragma once
#include "ipptypes.h"

// Mirror axes.
enum IppiAxis : int32_t {
  ippAxsHorizontal = 0,  // top and bottom change places
  ippAxsVertical = 1,    // left and right change places
  ippAxsBoth = 2,
};

// Alpha composition operations.
enum IppiAlphaType : int32_t {
  ippAlphaOver = 0,        // "over": result = src1 * a1 / 255 + src2 * a2 * (255 - a1) / 255^2
  ippAlphaPlus = 5,        // "plus": result = src1 * a1 / 255 + src2 * a2 / 255, saturated
  ippAlphaOverPremul = 6,  // premultiplied "over": result = src1 + src2 * (255 - alpha1) / 255
};

extern "C" {
IppStatus ippiSet_8u_C1R(Ipp8u value, Ipp8u* pDst, int dstStep, IppiSize roi);
IppStatus ippiSet_8u_C3R(const Ipp8u value[3], Ipp8u* pDst, int dstStep, IppiSize roi);
IppStatus ippiSet_8u_C4R(const Ipp8u value[4], Ipp8u* pDst, int dstStep, IppiSize roi);
IppStatus ippiCopy_8u_C1R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roi);
// Pictures of 4-byte pixels, all four bytes copied.
IppStatus ippiCopy_8u_C4R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roi);
// One channel of 4-byte pixels to a plane and back: C4C1R reads the byte at pSrc of every 4-byte
// pixel (point pSrc at the channel wanted), C1C4R writes the byte at pDst of every 4-byte pixel and
// leaves the other three.
IppStatus ippiCopy_8u_C4C1R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roi);
IppStatus ippiCopy_8u_C1C4R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roi);

// pDst = saturate(round(pSrc * value / 2^scale)), rounding half to even as the library does.
IppStatus ippiMulC_8u_C1IRSfs(Ipp8u value, Ipp8u* pSrcDst, int srcDstStep, IppiSize roi, int scaleFactor);
// pDst = saturate(round((pSrc + value) / 2^scale)) per channel.
IppStatus ippiAddC_8u_C1IRSfs(Ipp8u value, Ipp8u* pSrcDst, int srcDstStep, IppiSize roi, int scaleFactor);
IppStatus ippiAddC_8u_C3IRSfs(const Ipp8u value[3], Ipp8u* pSrcDst, int srcDstStep, IppiSize roi, int scaleFactor);
IppStatus ippiAddC_8u_C4IRSfs(const Ipp8u value[4], Ipp8u* pSrcDst, int srcDstStep, IppiSize roi, int scaleFactor);

// pSrcDst = saturate(round((pSrc + pSrcDst) / 2^scale)) on the bytes of a plane.
IppStatus ippiAdd_8u_C1IRSfs(const Ipp8u* pSrc, int srcStep, Ipp8u* pSrcDst, int srcDstStep, IppiSize roi,
                             int scaleFactor);

// Channel k of every 4-byte target pixel becomes channel dstOrder[k] of the source pixel; the IR form
// works in place.
IppStatus ippiSwapChannels_8u_C4R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roi,
                                  const int dstOrder[4]);
IppStatus ippiSwapChannels_8u_C4IR(Ipp8u* pSrcDst, int srcDstStep, IppiSize roi, const int dstOrder[4]);

IppStatus ippiMirror_8u_C1IR(Ipp8u* pSrcDst, int srcDstStep, IppiSize roi, IppiAxis flip);
IppStatus ippiMirror_8u_C3IR(Ipp8u* pSrcDst, int srcDstStep, IppiSize roi, IppiAxis flip);
IppStatus ippiMirror_8u_C4IR(Ipp8u* pSrcDst, int srcDstStep, IppiSize roi, IppiAxis flip);
// Mirrors a plane of 16-bit samples in place (the step in bytes).
IppStatus ippiMirror_16u_C1IR(Ipp16u* pSrcDst, int srcDstStep, IppiSize roi, IppiAxis flip);

// pDst = saturate(round(pSrc * value[c] / 2^scale)) on each of the four channels of every pixel.
IppStatus ippiMulC_8u_C4RSfs(const Ipp8u* pSrc, int srcStep, const Ipp8u value[4], Ipp8u* pDst, int dstStep,
                             IppiSize roi, int scaleFactor);
// Copies the 4-byte pixels whose mask byte is not 0 and leaves the other target pixels.
IppStatus ippiCopy_8u_C4MR(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roi,
                           const Ipp8u* pMask, int maskStep);
}

extern "C" {
// A quarter turn of a whole plane of 1-, 3- or 4-byte pixels: clockwise the target (x, y) takes the
// source (y, height - 1 - x), counter-clockwise (width - 1 - y, x). The target is height x width.
IppStatus ippiRotateQuarter_8u_C1R(const Ipp8u* pSrc, int srcStep, IppiSize srcSize, Ipp8u* pDst, int dstStep,
                                   int clockwise);
IppStatus ippiRotateQuarter_8u_C3R(const Ipp8u* pSrc, int srcStep, IppiSize srcSize, Ipp8u* pDst, int dstStep,
                                   int clockwise);
IppStatus ippiRotateQuarter_8u_C4R(const Ipp8u* pSrc, int srcStep, IppiSize srcSize, Ipp8u* pDst, int dstStep,
                                   int clockwise);
}

extern "C" {
// Composes two pictures of 4-byte pixels whose fourth byte is alpha, on every byte (alpha too);
// quotients by 255 are rounded to nearest.
IppStatus ippiAlphaComp_8u_AC4R(const Ipp8u* pSrc1, int src1Step, const Ipp8u* pSrc2, int src2Step, Ipp8u* pDst,
                                int dstStep, IppiSize roi, IppiAlphaType alphaType);
// Composes two pictures of 4-byte pixels with one constant alpha each (every byte alike); quotients by
// 255 are rounded to nearest. -5 for a type other than ippAlphaPlus and ippAlphaOver.
IppStatus ippiAlphaCompC_8u_C4R(const Ipp8u* pSrc1, int src1Step, Ipp8u alpha1, const Ipp8u* pSrc2, int src2Step,
                                Ipp8u alpha2, Ipp8u* pDst, int dstStep, IppiSize roi, IppiAlphaType alphaType);
}
