// Filtering a region of a 32-bit picture (four 8-bit channels, alpha included, each filtered on
// its own) with a small integer kernel into a second picture, through the image library's border
// filter; the item effects smooth an item's edges with it.
#pragma once
#include "ipptypes.h"

// The weighted sum under the kernel (centred on each pixel) divided by `divisor`, rounded toward
// zero and saturated. The kernel's reach around the region is read from the source picture, so
// the region must leave that margin inside it. `anchor` is not used. Returns 0, or the first
// failing status of the library unchanged (nothing written then).
IppStatus ImageConvolveARGB(const Ipp8u* src, int32_t srcStride, Ipp8u* dst, int32_t dstStride, IppiSize size,
                            const Ipp16s* kernel, IppiSize kernelSize, IppiPoint anchor, int32_t divisor);
