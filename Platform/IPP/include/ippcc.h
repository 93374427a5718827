// The image library's colour conversions between packed 4:2:2, planar YUV and BGR(A) pictures, on
// 8-bit samples. YUV is studio range; the matrix is BT.601 unless the name says 709. Pixel orders:
// YCbCr422 is Y0 U Y1 V (YUY2), CbYCr422 is U Y0 V Y1 (UYVY), BGR is B G R, BGRA (the "C4" and "AC4"
// forms) is B G R A. Planar "P3" forms take the Y, Cb and Cr planes in that order; "P2" forms take Y
// and one plane of interleaved Cb, Cr pairs (NV12). 4:2:0 sources repeat each chroma row for two luma
// rows; 4:2:0 targets average the two luma rows' chroma. Steps may be negative (rows go upwards).
// Results: 0 success, -8 a null pointer, -6 a size of width or height 0 or below; the BGRA to 4:2:0
// and B G R to 4:2:0 conversions of an odd width or height convert the even part only (the last odd
// row or column is left as it was) and report the warning 35 (ippStsDoubleSize).
#pragma once
#include "ipptypes.h"

extern "C" {
// Packed 4:2:2 and BGR(A). The C4 targets write `alpha` into every fourth byte.
IppStatus ippiYCbCr422ToBGR_8u_C2C4R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roi,
                                     Ipp8u alpha);
IppStatus ippiCbYCr422ToBGR_8u_C2C4R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roi,
                                     Ipp8u alpha);
IppStatus ippiYCbCr422ToBGR_8u_C2C3R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roi);
IppStatus ippiBGRToYCbCr422_8u_AC4C2R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roi);
IppStatus ippiBGRToCbYCr422_8u_AC4C2R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roi);
IppStatus ippiBGRToYCbCr422_8u_C3C2R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roi);
// Between the two packed byte orders (the same samples).
IppStatus ippiYCbCr422ToCbYCr422_8u_C2R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roi);
IppStatus ippiCbYCr422ToYCbCr422_8u_C2R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roi);
// BGR and BGRA: the three colour bytes copied, alpha set to 255 or dropped.
IppStatus ippiCopy_8u_C3AC4R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roi);
IppStatus ippiCopy_8u_AC4C3R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roi);

// Packed 4:2:2 and planar.
IppStatus ippiYCbCr422_8u_C2P3R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst[3], int dstStep[3], IppiSize roi);
IppStatus ippiCbYCr422ToYCbCr422_8u_C2P3R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst[3], int dstStep[3],
                                          IppiSize roi);
IppStatus ippiYCbCr422_8u_P3C2R(const Ipp8u* pSrc[3], int srcStep[3], Ipp8u* pDst, int dstStep, IppiSize roi);
IppStatus ippiYCbCr422ToCbYCr422_8u_P3C2R(const Ipp8u* pSrc[3], int srcStep[3], Ipp8u* pDst, int dstStep,
                                          IppiSize roi);
IppStatus ippiYCbCr422ToYCbCr420_8u_C2P3R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst[3], int dstStep[3],
                                          IppiSize roi);
IppStatus ippiCbYCr422ToYCbCr420_8u_C2P3R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst[3], int dstStep[3],
                                          IppiSize roi);
// Interlaced content: each field's chroma comes from that field's rows (rows 0, 2 and 1, 3 of every
// group of four); the height is taken in whole groups of four rows.
IppStatus ippiCbYCr422ToYCbCr420_Interlace_8u_C2P3R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst[3],
                                                    int dstStep[3], IppiSize roi);
IppStatus ippiYCbCr422ToYCbCr420_8u_C2P2R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDstY, int dstYStep,
                                          Ipp8u* pDstCbCr, int dstCbCrStep, IppiSize roi);
IppStatus ippiCbYCr422ToYCbCr420_8u_C2P2R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDstY, int dstYStep,
                                          Ipp8u* pDstCbCr, int dstCbCrStep, IppiSize roi);
IppStatus ippiYCbCr420ToYCbCr422_8u_P3C2R(const Ipp8u* pSrc[3], int srcStep[3], Ipp8u* pDst, int dstStep,
                                          IppiSize roi);
IppStatus ippiYCbCr420ToCbYCr422_8u_P3C2R(const Ipp8u* pSrc[3], int srcStep[3], Ipp8u* pDst, int dstStep,
                                          IppiSize roi);
IppStatus ippiYCbCr420ToYCbCr422_8u_P2C2R(const Ipp8u* pSrcY, int srcYStep, const Ipp8u* pSrcCbCr,
                                          int srcCbCrStep, Ipp8u* pDst, int dstStep, IppiSize roi);
IppStatus ippiYCbCr420ToCbYCr422_8u_P2C2R(const Ipp8u* pSrcY, int srcYStep, const Ipp8u* pSrcCbCr,
                                          int srcCbCrStep, Ipp8u* pDst, int dstStep, IppiSize roi);

// Planar layouts.
IppStatus ippiYCbCr420_8u_P3P2R(const Ipp8u* pSrc[3], int srcStep[3], Ipp8u* pDstY, int dstYStep, Ipp8u* pDstCbCr,
                                int dstCbCrStep, IppiSize roi);
IppStatus ippiYCbCr420_8u_P2P3R(const Ipp8u* pSrcY, int srcYStep, const Ipp8u* pSrcCbCr, int srcCbCrStep,
                                Ipp8u* pDst[3], int dstStep[3], IppiSize roi);
IppStatus ippiYCbCr420To422_8u_P3R(const Ipp8u* pSrc[3], int srcStep[3], Ipp8u* pDst[3], int dstStep[3],
                                   IppiSize roi);
IppStatus ippiYCbCr422To420_8u_P3R(const Ipp8u* pSrc[3], int srcStep[3], Ipp8u* pDst[3], int dstStep[3],
                                   IppiSize roi);
IppStatus ippiYCbCr420ToYCbCr422_8u_P2P3R(const Ipp8u* pSrcY, int srcYStep, const Ipp8u* pSrcCbCr,
                                          int srcCbCrStep, Ipp8u* pDst[3], int dstStep[3], IppiSize roi);
IppStatus ippiYCbCr422ToYCbCr420_8u_P3P2R(const Ipp8u* pSrc[3], int srcStep[3], Ipp8u* pDstY, int dstYStep,
                                          Ipp8u* pDstCbCr, int dstCbCrStep, IppiSize roi);

// Planar YUV to BGR(A) (BT.601; the 709 forms BT.709).
IppStatus ippiYCbCr420ToBGR_8u_P3C4R(const Ipp8u* pSrc[3], int srcStep[3], Ipp8u* pDst, int dstStep, IppiSize roi,
                                     Ipp8u alpha);
IppStatus ippiYCbCr420ToBGR_8u_P3C3R(const Ipp8u* pSrc[3], int srcStep[3], Ipp8u* pDst, int dstStep, IppiSize roi);
IppStatus ippiYCbCr420ToBGR_709_8u_P3C4R(const Ipp8u* pSrc[3], int srcStep[3], Ipp8u* pDst, int dstStep,
                                         IppiSize roi, Ipp8u alpha);
IppStatus ippiYCbCr420ToBGR_709_8u_P3C3R(const Ipp8u* pSrc[3], int srcStep[3], Ipp8u* pDst, int dstStep,
                                         IppiSize roi);
IppStatus ippiYCbCr422ToBGR_8u_P3C4R(const Ipp8u* pSrc[3], int srcStep[3], Ipp8u* pDst, int dstStep, IppiSize roi,
                                     Ipp8u alpha);
IppStatus ippiYCbCr422ToBGR_709_8u_P3C4R(const Ipp8u* pSrc[3], int srcStep[3], Ipp8u* pDst, int dstStep,
                                         IppiSize roi, Ipp8u alpha);
IppStatus ippiYCbCrToBGR_420_8u_P2C4R(const Ipp8u* pSrcY, int srcYStep, const Ipp8u* pSrcCbCr, int srcCbCrStep,
                                      Ipp8u* pDst, int dstStep, IppiSize roi, Ipp8u alpha);
IppStatus ippiYCbCrToBGR_420_8u_P2C3R(const Ipp8u* pSrcY, int srcYStep, const Ipp8u* pSrcCbCr, int srcCbCrStep,
                                      Ipp8u* pDst, int dstStep, IppiSize roi);
IppStatus ippiYCbCrToBGR_709_420_8u_P2C4R(const Ipp8u* pSrcY, int srcYStep, const Ipp8u* pSrcCbCr,
                                          int srcCbCrStep, Ipp8u* pDst, int dstStep, IppiSize roi, Ipp8u alpha);
IppStatus ippiYCbCrToBGR_709_420_8u_P2C3R(const Ipp8u* pSrcY, int srcYStep, const Ipp8u* pSrcCbCr,
                                          int srcCbCrStep, Ipp8u* pDst, int dstStep, IppiSize roi);

// BGR(A) to planar YUV (alpha ignored). C3 is BGR, AC4 is BGRA.
IppStatus ippiBGRToYCbCr420_8u_AC4P3R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst[3], int dstStep[3], IppiSize roi);
IppStatus ippiBGRToYCbCr420_8u_C3P3R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst[3], int dstStep[3], IppiSize roi);
IppStatus ippiBGRToYCbCr420_709_8u_AC4P3R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst[3], int dstStep[3],
                                          IppiSize roi);
IppStatus ippiBGRToYCbCr420_709_8u_C3P3R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst[3], int dstStep[3],
                                         IppiSize roi);
IppStatus ippiBGRToYCbCr422_8u_AC4P3R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst[3], int dstStep[3], IppiSize roi);
IppStatus ippiBGRToYCbCr422_8u_C3P3R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst[3], int dstStep[3], IppiSize roi);
}

extern "C" {
IppStatus ippiYCbCr422ToBGR_8u_P3C3R(const Ipp8u* pSrc[3], int srcStep[3], Ipp8u* pDst, int dstStep, IppiSize roi);
}

extern "C" {
// BGRA straight to NV12 (BT.601), the bytes of BGRA to three 4:2:0 planes and then to NV12.
IppStatus ippiBGRToYCbCr420_8u_AC4P2R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDstY, int dstYStep, Ipp8u* pDstCbCr,
                                      int dstCbCrStep, IppiSize roi);
// 4:2:0 planes and packed YCbCr 4:2:2 (Y0 Cb Y1 Cr) to 16-bit BGR words (BT.601 studio range):
// 565 with red in the top bits, 555 with the top bit set.
IppStatus legacy90ippiYCbCr420ToBGR565_8u16u_P3C3R(const Ipp8u* pSrc[3], int srcStep[3], Ipp16u* pDst, int dstStep,
                                                 IppiSize roi);
IppStatus legacy90ippiYCbCr420ToBGR555_8u16u_P3C3R(const Ipp8u* pSrc[3], int srcStep[3], Ipp16u* pDst, int dstStep,
                                                 IppiSize roi);
IppStatus legacy90ippiYCbCr422ToBGR565_8u16u_C2C3R(const Ipp8u* pSrc, int srcStep, Ipp16u* pDst, int dstStep,
                                                 IppiSize roi);
IppStatus legacy90ippiYCbCr422ToBGR555_8u16u_C2C3R(const Ipp8u* pSrc, int srcStep, Ipp16u* pDst, int dstStep,
                                                 IppiSize roi);
// B G R bytes to 565 words (red in the top 5 bits, green 6, blue 5; the low bits of each dropped).
IppStatus legacy90ippiBGRToBGR565_8u16u_C3R(const Ipp8u* pSrc, int srcStep, Ipp16u* pDst, int dstStep, IppiSize roi);
}
