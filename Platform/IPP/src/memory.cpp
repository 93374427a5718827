// The library's allocator: 64-byte aligned blocks, as its vector kernels expect.
#include <cstdlib>

#include "ipps.h"

extern "C" Ipp8u* ippsMalloc_8u(int32_t len) {
  if (len <= 0) return nullptr;
  const size_t size = (static_cast<size_t>(len) + 63) & ~static_cast<size_t>(63);
  return static_cast<Ipp8u*>(std::aligned_alloc(64, size));
}

extern "C" void ippsFree(void* ptr) { std::free(ptr); }
