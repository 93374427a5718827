// The library's allocator (64-byte aligned blocks, as its vector kernels expect) and its vector arithmetic.
#include <cstdlib>

#include "ippi_filter.h"
#include "ipps.h"
#include "scale_round.h"

// Allocates and frees the library's 64-byte aligned blocks, and multiplies or adds sample vectors
// with scaling. Lengths are rounded up to a multiple of 64, as std::aligned_alloc requires: 65
// becomes 128. A length of zero or less gives a null pointer. Both free functions end in
// std::free. The vector loops compute in 32 bits, so nothing is lost before the scaling: 255 * 255
// is 65025.
extern "C" void* ippMalloc(int32_t length) {
  if (length <= 0) return nullptr;
  const size_t size = (static_cast<size_t>(length) + 63) & ~static_cast<size_t>(63);
  return std::aligned_alloc(64, size);
}

extern "C" void ippFree(void* ptr) { std::free(ptr); }

extern "C" Ipp8u* ippsMalloc_8u(int32_t len) { return static_cast<Ipp8u*>(ippMalloc(len)); }

extern "C" void ippsFree(void* ptr) { ippFree(ptr); }

extern "C" IppStatus ippsMulC_8u_Sfs(const Ipp8u* pSrc, Ipp8u val, Ipp8u* pDst, int len, int scaleFactor) {
  if (!pSrc || !pDst) return ippStsNullPtrErr;
  if (len <= 0) return ippStsSizeErr;
  for (int i = 0; i < len; ++i)
    pDst[i] = static_cast<Ipp8u>(ipp_detail::ScaleRoundTo(uint32_t(pSrc[i]) * val, scaleFactor, 255));
  return ippStsNoErr;
}

extern "C" IppStatus ippsAdd_16u_ISfs(const Ipp16u* pSrc, Ipp16u* pSrcDst, int len, int scaleFactor) {
  if (!pSrc || !pSrcDst) return ippStsNullPtrErr;
  if (len <= 0) return ippStsSizeErr;
  for (int i = 0; i < len; ++i)
    pSrcDst[i] = static_cast<Ipp16u>(ipp_detail::ScaleRoundTo(uint32_t(pSrc[i]) + pSrcDst[i], scaleFactor, 65535));
  return ippStsNoErr;
}
