// The library's own allocation (blocks aligned to 64 bytes, released with ippsFree) and its vector
// arithmetic.
#pragma once
#include "ipptypes.h"

extern "C" {
Ipp8u* ippsMalloc_8u(int32_t len);
void ippsFree(void* ptr);

// Vector arithmetic with a scale factor: results are round(value / 2^scale), half to even, saturated.
// 0 success, -8 a null pointer, -6 a length of 0 or below.
// pDst = pSrc * val.
IppStatus ippsMulC_8u_Sfs(const Ipp8u* pSrc, Ipp8u val, Ipp8u* pDst, int len, int scaleFactor);
// pSrcDst = pSrcDst + pSrc.
IppStatus ippsAdd_16u_ISfs(const Ipp16u* pSrc, Ipp16u* pSrcDst, int len, int scaleFactor);
}
