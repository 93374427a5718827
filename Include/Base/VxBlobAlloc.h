// The allocator policies of the byte buffers (CBLOBHolder): where a block's bytes come from.
//
// Each policy has two static operations:
//   Allocate(size, &data, &capacity) -> true with the block and its capacity, false (data null,
//     capacity 0) when the memory is refused; a size of 0 succeeds without memory, except for
//     CNewAlloc, which hands out a zero-length array. CNewAlloc raises std::bad_alloc instead of
//     returning false.
//   Free(data) -> gives back a block that Allocate returned (null is ignored).
//
// A size whose rounding up would not fit in 32 bits is refused rather than rounded into a short
// block, so that a block never holds fewer bytes than its capacity says.
#pragma once
#include "objbase.h"

// The language's array allocation; capacity = size.
struct CNewAlloc {
  static constexpr bool kRaisesOnFailure = true;
  static bool Allocate(DWORD size, BYTE** data, DWORD* capacity);
  static void Free(BYTE* data);
};

// The process heap, 16-byte aligned: (size + 39) rounded down to 16 bytes are taken from the heap,
// data is (block + 17) rounded down to 16, and the byte before data holds data - block (2 to 17).
struct CHeapAlloc {
  static constexpr bool kRaisesOnFailure = false;
  static constexpr DWORD kMaxSize = 0xFFFFFFFFu - 39u;  // larger sizes overflow the rounding
  // The aligned data address in a heap block starting at `block`: 2 to 17 bytes in.
  static constexpr uintptr_t AlignData(uintptr_t block) { return (block + 17u) & ~static_cast<uintptr_t>(15); }
  static bool Allocate(DWORD size, BYTE** data, DWORD* capacity);
  static void Free(BYTE* data);
};

// Committed read/write pages of the virtual-memory manager; capacity = size rounded up to 4096.
struct CVirtualAlloc {
  static constexpr bool kRaisesOnFailure = false;
  static constexpr DWORD kPageSize = 4096;
  static constexpr DWORD kMaxSize = 0xFFFFFFFFu - kPageSize + 1u;  // the last size whose pages fit
  static bool Allocate(DWORD size, BYTE** data, DWORD* capacity);
  static void Free(BYTE* data);
};

// Component task memory, so that a block can be handed across interfaces and freed by the receiver.
struct CCoTaskAlloc {
  static constexpr bool kRaisesOnFailure = false;
  static bool Allocate(DWORD size, BYTE** data, DWORD* capacity);
  static void Free(BYTE* data);
};
