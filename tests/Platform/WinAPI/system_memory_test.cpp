/*
 * Checks the heap, Local/Global and virtual memory calls by filling memory with patterns and
 * looking at which bytes survive. The virtual memory tests walk pages through reserve, commit,
 * protect, decommit and release, and later expectations depend on the state that earlier steps
 * left. Refused calls are checked by their result and the last error, which is cleared first so
 * that an older value cannot pass for the new one.
 */
#include <cstring>

#include "support/Support.h"
#include "win/memory.h"

namespace {
// Reads every byte, so it also shows that the whole range is accessible; an unreadable page would
// end the program with a signal. An empty range counts as a match.
bool AllBytes(const void* p, size_t n, BYTE value) {
  const auto* b = static_cast<const BYTE*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i] != value) return false;
  return true;
}
constexpr size_t kPage = 4096;
}  // namespace

TEST(SystemHeap, BlocksKnowTheirSizeAndGrowZeroed) {
  HANDLE heap = GetProcessHeap();
  ASSERT_NE(nullptr, heap);
  auto* p = static_cast<BYTE*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 100));
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % 16);
  EXPECT_TRUE(AllBytes(p, 100, 0));
  EXPECT_EQ(100u, HeapSize(heap, 0, p));
  // A pattern other than zero lets the checks after growing tell kept bytes from newly zeroed
  // ones.
  std::memset(p, 0xAB, 100);

  // The block may move, so the returned pointer replaces the old one. Of the 5000 bytes the first
  // 100 keep the pattern and the other 4900 are zero.
  p = static_cast<BYTE*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, p, 5000));
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(5000u, HeapSize(heap, 0, p));
  EXPECT_TRUE(AllBytes(p, 100, 0xAB));        // kept
  EXPECT_TRUE(AllBytes(p + 100, 4900, 0));    // the new part is zeroed
  p = static_cast<BYTE*>(HeapReAlloc(heap, 0, p, 10));
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(10u, HeapSize(heap, 0, p));
  EXPECT_TRUE(HeapFree(heap, 0, p));
  EXPECT_TRUE(HeapFree(heap, 0, nullptr));

  void* empty = HeapAlloc(heap, 0, 0);  // a zero-byte block is still a block
  ASSERT_NE(nullptr, empty);
  EXPECT_EQ(0u, HeapSize(heap, 0, empty));
  EXPECT_TRUE(HeapFree(heap, 0, empty));
}

TEST(SystemHeap, LocalAndGlobalMemoryIsFixedMemory) {
  auto* p = static_cast<BYTE*>(LocalAlloc(LPTR, 64));
  ASSERT_NE(nullptr, p);
  EXPECT_TRUE(AllBytes(p, 64, 0));
  // LocalFree and GlobalFree return null on success, so null is the good result here, for a null
  // argument too.
  EXPECT_EQ(nullptr, LocalFree(p));
  EXPECT_EQ(nullptr, LocalFree(nullptr));
  auto* g = static_cast<BYTE*>(GlobalAlloc(GPTR, 32));
  ASSERT_NE(nullptr, g);
  EXPECT_TRUE(AllBytes(g, 32, 0));
  EXPECT_EQ(nullptr, GlobalFree(g));

  SetLastError(0);
  // Moveable memory would need a handle separate from its address, so the request is refused
  // instead of being treated as fixed memory.
  EXPECT_EQ(nullptr, LocalAlloc(0x0002 /* LMEM_MOVEABLE */, 16));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
}

TEST(SystemVirtualMemory, CommittedPagesAreZeroedAndKeepTheirProtection) {
  // 3 * 4096 + 1 = 12289 bytes take four pages, so all 16384 bytes must be usable.
  auto* p = static_cast<BYTE*>(VirtualAlloc(nullptr, 3 * kPage + 1, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % 65536);  // the allocation granularity
  EXPECT_TRUE(AllBytes(p, 4 * kPage, 0));                  // rounded up to whole pages
  std::memset(p, 0x5A, 4 * kPage);

  DWORD old = 0;
  // Protection works on whole pages: ten bytes at the start of page 1 make that entire page
  // read-only.
  ASSERT_TRUE(VirtualProtect(p + kPage, 10, PAGE_READONLY, &old));
  EXPECT_EQ(static_cast<DWORD>(PAGE_READWRITE), old);
  // The range covers page 0, still read-write, and page 1, read-only by now; the old value
  // reported belongs to page 0.
  ASSERT_TRUE(VirtualProtect(p, 2 * kPage, PAGE_EXECUTE_READWRITE, &old));
  EXPECT_EQ(static_cast<DWORD>(PAGE_READWRITE), old);  // the first page's
  // The previous call has already changed page 1, so its old protection is now the executable one.
  ASSERT_TRUE(VirtualProtect(p + kPage, kPage, PAGE_READWRITE, &old));
  EXPECT_EQ(static_cast<DWORD>(PAGE_EXECUTE_READWRITE), old);
  EXPECT_TRUE(AllBytes(p, 4 * kPage, 0x5A));

  EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
  SetLastError(0);
  // After the release the address belongs to no region, so releasing it again fails instead of
  // touching other memory.
  EXPECT_FALSE(VirtualFree(p, 0, MEM_RELEASE));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_ADDRESS), GetLastError());
}

TEST(SystemVirtualMemory, ReservedPagesAreCommittedAndDecommittedPiecewise) {
  auto* base = static_cast<BYTE*>(VirtualAlloc(nullptr, 16 * kPage, MEM_RESERVE, PAGE_NOACCESS));
  ASSERT_NE(nullptr, base);
  // Committing from the middle of a page gives that page's start.
  BYTE* two = static_cast<BYTE*>(VirtualAlloc(base + 2 * kPage + 100, 2 * kPage - 100, MEM_COMMIT, PAGE_READWRITE));
  ASSERT_EQ(base + 2 * kPage, two);
  // The request began 100 bytes into page 2 and ended exactly where page 4 starts, so pages 2 and
  // 3 are committed and both can be filled.
  std::memset(two, 0x11, 2 * kPage);

  DWORD old = 0;
  SetLastError(0);
  EXPECT_FALSE(VirtualProtect(base, kPage, PAGE_READWRITE, &old));  // not committed
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_ADDRESS), GetLastError());

  ASSERT_TRUE(VirtualFree(two, kPage, MEM_DECOMMIT));
  // Commits both pages although only the first was decommitted; committing a page that is already
  // committed must leave its content alone.
  ASSERT_EQ(two, VirtualAlloc(two, 2 * kPage, MEM_COMMIT, PAGE_READWRITE));
  EXPECT_TRUE(AllBytes(two, kPage, 0));               // decommitted, so fresh
  EXPECT_TRUE(AllBytes(two + kPage, kPage, 0x11));    // committed all along: kept

  // Each row breaks one rule of VirtualFree on the reserved region of 16 pages; the fourth starts
  // at page 15 and would end at page 17. The region must come through all of them intact, as it is
  // still used below.
  struct BadFree {
    BYTE* address;
    SIZE_T size;
    DWORD type;
    DWORD error;
  } bad[] = {
      {base, kPage, MEM_RELEASE, ERROR_INVALID_PARAMETER},         // release takes size 0
      {base + kPage, 0, MEM_RELEASE, ERROR_INVALID_ADDRESS},       // and the base
      {base + kPage, 0, MEM_DECOMMIT, ERROR_INVALID_ADDRESS},      // so does a whole decommit
      {base + 15 * kPage, 2 * kPage, MEM_DECOMMIT, ERROR_INVALID_ADDRESS},  // past the end
      {base, 0, MEM_COMMIT, ERROR_INVALID_PARAMETER},
  };
  for (const auto& b : bad) {
    SetLastError(0);
    EXPECT_FALSE(VirtualFree(b.address, b.size, b.type)) << b.address - base << " " << b.type;
    EXPECT_EQ(b.error, GetLastError()) << b.address - base << " " << b.type;
  }
  ASSERT_TRUE(VirtualFree(base, 0, MEM_DECOMMIT));  // the whole region
  // The page had been committed until the line above, so this failure shows that size 0 with the
  // base address reached it. The address range itself stays reserved until the release.
  EXPECT_FALSE(VirtualProtect(two + kPage, kPage, PAGE_READWRITE, &old));
  EXPECT_TRUE(VirtualFree(base, 0, MEM_RELEASE));
}

TEST(SystemVirtualMemory, RefusesWhatItCannotDo) {
  // Rows with a null address fail because of their size, type or protection; the last asks to
  // commit at an address that was not reserved before.
  struct Case {
    LPVOID address;
    SIZE_T size;
    DWORD type, protect, error;
  } cases[] = {
      {nullptr, 0, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE, ERROR_INVALID_PARAMETER},
      {nullptr, kPage, 0, PAGE_READWRITE, ERROR_INVALID_PARAMETER},
      {nullptr, kPage, MEM_COMMIT | MEM_DECOMMIT, PAGE_READWRITE, ERROR_INVALID_PARAMETER},
      {nullptr, kPage, MEM_COMMIT, 0x100 /* PAGE_GUARD */ | PAGE_READWRITE, ERROR_INVALID_PARAMETER},
      {nullptr, kPage, MEM_COMMIT, 0, ERROR_INVALID_PARAMETER},
      {reinterpret_cast<LPVOID>(uintptr_t{0x10000}), kPage, MEM_COMMIT, PAGE_READWRITE, ERROR_INVALID_ADDRESS},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(nullptr, VirtualAlloc(c.address, c.size, c.type, c.protect)) << c.type << " " << c.protect;
    EXPECT_EQ(c.error, GetLastError()) << c.type << " " << c.protect;
  }
  DWORD old = 0;
  void* p = VirtualAlloc(nullptr, kPage, MEM_COMMIT, PAGE_READWRITE);  // commit alone also reserves
  ASSERT_NE(nullptr, p);
  // The old protection must have somewhere to go. The same request with a pointer succeeds on the
  // next line.
  EXPECT_FALSE(VirtualProtect(p, kPage, PAGE_READONLY, nullptr));
  EXPECT_TRUE(VirtualProtect(p, kPage, PAGE_READONLY, &old));
  EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
}

TEST(SystemVirtualMemoryDeathTest, ReadOnlyPagesRefuseWrites) {
  // This style runs the test program again for the child, so the allocation above the death
  // statement is repeated there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // volatile keeps the compiler from dropping or folding the plain reads and writes, on which the
  // test depends.
  auto* p = static_cast<volatile BYTE*>(VirtualAlloc(nullptr, kPage, MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(nullptr, p);
  p[0] = 1;
  DWORD old = 0;
  ASSERT_TRUE(VirtualProtect(const_cast<BYTE*>(p), kPage, PAGE_READONLY, &old));
  EXPECT_EQ(1, p[0]);
  // The write happens in the child alone, so the parent carries on and can free its page.
  EXPECT_DEATH(p[0] = 2, "");
  VirtualFree(const_cast<BYTE*>(p), 0, MEM_RELEASE);
}
