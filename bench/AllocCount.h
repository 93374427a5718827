// Counts the heap allocations of each thread: the benchmark program defines malloc and its
// relatives, so every allocation of the process (libraries included) passes here on its way to
// the C library's own. Include in one source file of a benchmark program only.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace bench_alloc {
inline thread_local uint64_t t_allocations = 0;
}

extern "C" {
void* malloc(size_t size) {
  ++bench_alloc::t_allocations;
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  ++bench_alloc::t_allocations;
  return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) {
  ++bench_alloc::t_allocations;
  return __libc_realloc(p, size);
}
void free(void* p) { __libc_free(p); }
void* memalign(size_t alignment, size_t size) {
  ++bench_alloc::t_allocations;
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
  ++bench_alloc::t_allocations;
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
  ++bench_alloc::t_allocations;
  *out = __libc_memalign(alignment, size);
  return *out ? 0 : 12;
}
}
