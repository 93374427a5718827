// The allocator policies of the byte buffers: alignment, page rounding, zero sizes and the refusal
// of sizes whose rounding would overflow 32 bits.
#include <cstring>

#include "Base/VxBlobAlloc.h"
#include "support/Support.h"

namespace {

TEST(BuffersAlloc, HeapBlocksAreAlignedAndHoldTheRequestedBytesAfterTheOffsetByte) {
  for (DWORD size : {1u, 2u, 15u, 16u, 17u, 31u, 33u, 100u, 4095u, 65537u}) {
    SCOPED_TRACE(size);
    BYTE* data = nullptr;
    DWORD capacity = 0;
    ASSERT_TRUE(CHeapAlloc::Allocate(size, &data, &capacity));
    ASSERT_NE(nullptr, data);
    EXPECT_EQ(size, capacity);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(data) % 16);
    const BYTE offset = data[-1];
    EXPECT_GE(offset, 2);
    EXPECT_LE(offset, 17);
    // The heap block really starts `offset` bytes before the data and is long enough for it.
    BYTE* block = data - offset;
    const SIZE_T blockSize = HeapSize(GetProcessHeap(), 0, block);
    EXPECT_EQ(static_cast<SIZE_T>((size + 39u) & ~15u), blockSize);
    EXPECT_LE(offset + static_cast<SIZE_T>(size), blockSize);
    std::memset(data, 0x5A, size);
    EXPECT_EQ(offset, data[-1]);  // the data bytes do not overlap the offset byte
    CHeapAlloc::Free(data);
  }
}

// The heap itself hands out 16-byte aligned blocks; the offset rule must hold for any start.
TEST(BuffersAlloc, HeapOffsetFitsEveryBlockAlignment) {
  for (uintptr_t start = 0x10000; start < 0x10010; ++start) {
    SCOPED_TRACE(start % 16);
    const uintptr_t data = CHeapAlloc::AlignData(start);
    EXPECT_EQ(0u, data % 16);
    EXPECT_GE(data - start, 2u);
    EXPECT_LE(data - start, 17u);
    for (DWORD size : {1u, 15u, 16u, 17u, 1000u, CHeapAlloc::kMaxSize})
      EXPECT_LE(data - start + size, static_cast<uintptr_t>((size + 39u) & ~15u)) << size;
  }
}

TEST(BuffersAlloc, VirtualBlocksArePageAlignedWithCapacityInWholePages) {
  struct Case {
    DWORD size;
    DWORD capacity;
  };
  for (const Case& c : {Case{1, 4096}, Case{4095, 4096}, Case{4096, 4096}, Case{4097, 8192}, Case{5000, 8192},
                        Case{65536, 65536}}) {
    SCOPED_TRACE(c.size);
    BYTE* data = nullptr;
    DWORD capacity = 0;
    ASSERT_TRUE(CVirtualAlloc::Allocate(c.size, &data, &capacity));
    EXPECT_EQ(c.capacity, capacity);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(data) % 4096);
    EXPECT_EQ(0, data[0]);  // committed pages read as zero
    data[capacity - 1] = 1;  // the whole capacity is writable
    CVirtualAlloc::Free(data);
  }
}

// Heap, virtual and task memory give no memory for 0 bytes; the array allocator gives a
// zero-length array that is freed like any other block.
TEST(BuffersAlloc, ZeroSizes) {
  using AllocateFn = bool (*)(DWORD, BYTE**, DWORD*);
  for (AllocateFn allocate : {&CHeapAlloc::Allocate, &CVirtualAlloc::Allocate, &CCoTaskAlloc::Allocate}) {
    BYTE* data = reinterpret_cast<BYTE*>(1);
    DWORD capacity = 7;
    EXPECT_TRUE(allocate(0, &data, &capacity));
    EXPECT_EQ(nullptr, data);
    EXPECT_EQ(0u, capacity);
  }
  BYTE* data = nullptr;
  DWORD capacity = 7;
  ASSERT_TRUE(CNewAlloc::Allocate(0, &data, &capacity));
  EXPECT_NE(nullptr, data);
  EXPECT_EQ(0u, capacity);
  CNewAlloc::Free(data);
}

// Sizes whose rounding would wrap in 32 bits are refused instead of giving a short block.
TEST(BuffersAlloc, SizesWhoseRoundingOverflowsAreRefused) {
  struct Case {
    const char* name;
    bool (*allocate)(DWORD, BYTE**, DWORD*);
    DWORD size;
  };
  for (const Case& c : {Case{"heap first refused", &CHeapAlloc::Allocate, CHeapAlloc::kMaxSize + 1},
                        Case{"heap largest", &CHeapAlloc::Allocate, 0xFFFFFFFFu},
                        Case{"heap wraps to 16 bytes", &CHeapAlloc::Allocate, 0xFFFFFFF0u},
                        Case{"virtual first refused", &CVirtualAlloc::Allocate, CVirtualAlloc::kMaxSize + 1},
                        Case{"virtual largest", &CVirtualAlloc::Allocate, 0xFFFFFFFFu}}) {
    SCOPED_TRACE(c.name);
    BYTE* data = reinterpret_cast<BYTE*>(1);
    DWORD capacity = 7;
    EXPECT_FALSE(c.allocate(c.size, &data, &capacity));
    EXPECT_EQ(nullptr, data);
    EXPECT_EQ(0u, capacity);
  }
  EXPECT_EQ(0xFFFFFFD8u, CHeapAlloc::kMaxSize);
  EXPECT_EQ(0xFFFFF000u, CVirtualAlloc::kMaxSize);
}

}  // namespace
