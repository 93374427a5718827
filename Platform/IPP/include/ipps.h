// The library's own allocation: blocks aligned to 64 bytes, released with ippsFree.
#pragma once
#include "ipptypes.h"

extern "C" {
Ipp8u* ippsMalloc_8u(int32_t len);
void ippsFree(void* ptr);
}
