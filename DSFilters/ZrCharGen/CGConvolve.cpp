// See CGConvolve.h.
#include "CGConvolve.h"

#include <alloca.h>

#include "ipp.h"

namespace {
constexpr size_t kStackSpecLimit = 16 * 1024;
}  // namespace

IppStatus ImageConvolveARGB(const Ipp8u* src, int32_t srcStride, Ipp8u* dst, int32_t dstStride, IppiSize size,
                            const Ipp16s* kernel, IppiSize kernelSize, IppiPoint /*anchor*/, int32_t divisor) {
  int32_t specSize = 0, bufferSize = 0;
  IppStatus status = ippiFilterBorderGetSize(kernelSize, size, ipp8u, ipp16s, 4, &specSize, &bufferSize);
  if (status != ippStsNoErr) return status;
  // The description on the stack (a header and the kernel; a kernel too large for the stack goes
  // to the heap), the work buffer aligned.
  const size_t specBytes = (static_cast<size_t>(specSize) + 15) & ~size_t{15};
  const bool onStack = specBytes <= kStackSpecLimit;
  void* specHeap = onStack ? nullptr : ippMalloc(static_cast<int32_t>(specBytes));
  auto* spec = static_cast<IppiFilterBorderSpec*>(onStack ? alloca(specBytes) : specHeap);
  Ipp8u* buffer = static_cast<Ipp8u*>(ippMalloc(bufferSize));
  if (!buffer || !spec) {
    ippFree(buffer);
    ippFree(specHeap);
    return ippStsMemAllocErr;
  }
  status = ippiFilterBorderInit_16s(kernel, kernelSize, divisor, ipp8u, 4, ippRndZero, spec);
  if (status == ippStsNoErr) {
    const Ipp8u border[4] = {0, 0, 0, 0};
    status = ippiFilterBorder_8u_C4R(src, srcStride, dst, dstStride, size, ippBorderInMem, border, spec, buffer);
  }
  ippFree(buffer);
  ippFree(specHeap);
  return status;
}
