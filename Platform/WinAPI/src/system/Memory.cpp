// The process heap, Local/Global fixed memory and virtual memory.
#include "win/memory.h"

#include <sys/mman.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace {

// ---- heap: each block starts with its requested size, so HeapSize and zeroed growth are exact ----
struct alignas(16) BlockHeader {
  // The size the caller asked for, without the header.
  size_t size;
  size_t magic;
};
constexpr size_t kBlockMagic = 0x48656170426C6B31ull;
int g_processHeapTag;  // its address is the process heap's handle

// Returns the address just past the header; HeaderOf steps back by the same amount. The 16-byte
// alignment of the header carries over to the caller's memory. A request of 0 bytes still yields a
// distinct block that can be freed.
void* AllocBlock(size_t bytes, bool zero) {
  // Keeps the sum with the header size from wrapping to a small allocation.
  if (bytes > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
  void* raw = zero ? std::calloc(1, sizeof(BlockHeader) + bytes) : std::malloc(sizeof(BlockHeader) + bytes);
  if (!raw) return nullptr;
  auto* header = static_cast<BlockHeader*>(raw);
  header->size = bytes;
  header->magic = kBlockMagic;
  return header + 1;
}

// Steps back from a caller's pointer to its header; null for a null pointer or when the mark does
// not match.
BlockHeader* HeaderOf(const void* block) {
  if (!block) return nullptr;
  auto* header = const_cast<BlockHeader*>(static_cast<const BlockHeader*>(block) - 1);
  return header->magic == kBlockMagic ? header : nullptr;
}

bool FreeBlock(void* block) {
  BlockHeader* header = HeaderOf(block);
  if (!header) return false;
  header->magic = 0;  // a second free is caught instead of corrupting the allocator
  std::free(header);
  return true;
}

// The blocks GlobalAlloc handed out and GlobalFree has not taken back: only they are locked or sized.
std::mutex& GlobalBlocksLock() {
  static std::mutex lock;
  return lock;
}
// Access it only with GlobalBlocksLock held.
std::unordered_set<void*>& GlobalBlocks() {
  static std::unordered_set<void*> blocks;
  return blocks;
}
// Looks the address up without reading the memory behind it, so a pointer that came from elsewhere
// can be asked about.
bool IsGlobalBlock(HGLOBAL block) {
  std::lock_guard lock(GlobalBlocksLock());
  return block && GlobalBlocks().count(block) != 0;
}

bool IsProcessHeap(HANDLE heap) { return heap == static_cast<HANDLE>(&g_processHeapTag); }

// ---- virtual memory ----
constexpr uintptr_t kPage = 4096;
constexpr uintptr_t kGranularity = 65536;

// Both helpers need a unit that is a power of two. With 4096, 4097 rounds down to 4096 and up to
// 8192, while 8192 stays as it is.
uintptr_t RoundDown(uintptr_t v, uintptr_t unit) { return v & ~(unit - 1); }
uintptr_t RoundUp(uintptr_t v, uintptr_t unit) { return (v + unit - 1) & ~(unit - 1); }

// A reservation and the protection of each of its pages (0 = reserved, not committed).
struct Region {
  uintptr_t base;
  size_t size;
  // One entry per kPage bytes from base, holding the PAGE_* value as passed in. PAGE_NOACCESS is
  // not zero, so a committed but inaccessible page still differs from a reserved one.
  std::vector<uint16_t> pages;
};

// The lock covers the map and the page lists inside it. A pointer from Find may be used only while
// the lock is held, since a release erases the region.
struct VirtualSpace {
  std::mutex lock;
  std::map<uintptr_t, Region> regions;  // by base

  // The region holding [start, end), or null.
  Region* Find(uintptr_t start, uintptr_t end) {
    // upper_bound gives the first region based above start, so the one before it is the only
    // candidate. For base 0x10000 and size 0x3000, [0x12000, 0x13000) is inside, but [0x12000,
    // 0x14000) runs past the end and gives null. A range spanning two neighbouring regions is
    // refused as well.
    auto it = regions.upper_bound(start);
    if (it == regions.begin()) return nullptr;
    --it;
    Region& r = it->second;
    return (start >= r.base && end <= r.base + r.size && end > start) ? &r : nullptr;
  }
};
VirtualSpace& Space() {
  static VirtualSpace* space = new VirtualSpace;  // never destroyed, like the layer's other tables
  return *space;
}

// The POSIX protection for a PAGE_* value; -1 when it is not one we support.
int ProtectionFor(DWORD protect) {
  // The caching modifiers have no counterpart in mprotect and are dropped here, though the page
  // list keeps them.
  switch (protect & ~static_cast<DWORD>(PAGE_NOCACHE | PAGE_WRITECOMBINE)) {
    case PAGE_NOACCESS: return PROT_NONE;
    case PAGE_READONLY: return PROT_READ;
    case PAGE_READWRITE:
    // The mappings are private already, so copy-on-write maps to plain read and write.
    case PAGE_WRITECOPY: return PROT_READ | PROT_WRITE;
    case PAGE_EXECUTE: return PROT_EXEC;
    case PAGE_EXECUTE_READ: return PROT_READ | PROT_EXEC;
    case PAGE_EXECUTE_READWRITE:
    case PAGE_EXECUTE_WRITECOPY: return PROT_READ | PROT_WRITE | PROT_EXEC;
    default: return -1;
  }
}

// Maps inaccessible address space, at exactly the given address or, for 0, wherever the kernel
// finds room. Returns null on failure and never replaces an existing mapping.
void* Reserve(uintptr_t at, size_t length) {
  const int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
  if (at) {
    void* p = mmap(reinterpret_cast<void*>(at), length, PROT_NONE, flags | MAP_FIXED_NOREPLACE, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    if (reinterpret_cast<uintptr_t>(p) != at) {  // kernels without MAP_FIXED_NOREPLACE take it as a hint
      munmap(p, length);
      return nullptr;
    }
    return p;
  }
  // Over-reserve and trim, so that the region starts on the allocation granularity.
  void* p = mmap(nullptr, length + kGranularity, PROT_NONE, flags, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const uintptr_t raw = reinterpret_cast<uintptr_t>(p);
  const uintptr_t base = RoundUp(raw, kGranularity);
  if (base > raw) munmap(p, base - raw);
  // For raw 0x12000 and length 0x3000 the mapping ends at 0x25000. The base becomes 0x20000,
  // 0xE000 bytes go from the front and 0x2000 from the back, which together are the extra 0x10000.
  const uintptr_t tail = raw + length + kGranularity - (base + length);
  if (tail) munmap(reinterpret_cast<void*>(base + length), tail);
  return reinterpret_cast<void*>(base);
}

LPVOID FailNull(DWORD error) {
  SetLastError(error);
  return nullptr;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

extern "C" {

HANDLE GetProcessHeap() { return static_cast<HANDLE>(&g_processHeapTag); }

LPVOID HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes) {
  if (!IsProcessHeap(hHeap)) return nullptr;
  return AllocBlock(dwBytes, (dwFlags & HEAP_ZERO_MEMORY) != 0);
}

LPVOID HeapReAlloc(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem, SIZE_T dwBytes) {
  BlockHeader* header = HeaderOf(lpMem);
  if (!IsProcessHeap(hHeap) || !header || dwBytes > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
  // Read before realloc, which may move the block and leave the old header invalid. If realloc
  // fails, the old block and its header are untouched.
  const size_t oldSize = header->size;
  auto* grown = static_cast<BlockHeader*>(std::realloc(header, sizeof(BlockHeader) + dwBytes));
  if (!grown) return nullptr;
  grown->size = dwBytes;
  // Only the added part is cleared: growing from 10 to 30 bytes zeroes bytes 10 to 29.
  if ((dwFlags & HEAP_ZERO_MEMORY) && dwBytes > oldSize)
    std::memset(reinterpret_cast<BYTE*>(grown + 1) + oldSize, 0, dwBytes - oldSize);
  return grown + 1;
}

BOOL HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem) {
  if (!IsProcessHeap(hHeap)) return Fail(ERROR_INVALID_HANDLE);
  if (!lpMem) return TRUE;
  return FreeBlock(lpMem) ? TRUE : Fail(ERROR_INVALID_PARAMETER);
}

SIZE_T HeapSize(HANDLE hHeap, DWORD dwFlags, LPCVOID lpMem) {
  const BlockHeader* header = HeaderOf(lpMem);
  // Failure is -1 because 0 is a valid size for a block.
  if (!IsProcessHeap(hHeap) || !header) return static_cast<SIZE_T>(-1);
  return header->size;
}

HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes) {
  if (uFlags & ~static_cast<UINT>(LMEM_ZEROINIT)) return FailNull(ERROR_INVALID_PARAMETER);  // fixed memory only
  void* p = AllocBlock(uBytes, (uFlags & LMEM_ZEROINIT) != 0);
  return p ? p : FailNull(ERROR_NOT_ENOUGH_MEMORY);
}

HLOCAL LocalFree(HLOCAL hMem) {
  // Null means success here; on failure the handle itself comes back.
  if (!hMem || FreeBlock(hMem)) return nullptr;
  SetLastError(ERROR_INVALID_HANDLE);
  return hMem;
}

HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
  // The movable flag is dropped, so the handle is the block's address and GlobalLock can return it
  // unchanged.
  HGLOBAL block = LocalAlloc(uFlags & ~static_cast<UINT>(GMEM_MOVEABLE), dwBytes);
  if (block) {
    std::lock_guard lock(GlobalBlocksLock());
    GlobalBlocks().insert(block);
  }
  return block;
}
HGLOBAL GlobalFree(HGLOBAL hMem) {
  {
    std::lock_guard lock(GlobalBlocksLock());
    // Erased before the memory is freed. The other way round, another thread could be given the
    // same address in between, and its new entry would be erased.
    GlobalBlocks().erase(hMem);
  }
  return LocalFree(hMem);
}
LPVOID GlobalLock(HGLOBAL hMem) {
  if (!IsGlobalBlock(hMem)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return hMem;
}
// No lock count is kept; FALSE is also what Windows returns once a block is no longer locked.
BOOL GlobalUnlock(HGLOBAL) { return FALSE; }
SIZE_T GlobalSize(HGLOBAL hMem) { return IsGlobalBlock(hMem) ? HeaderOf(hMem)->size : 0; }

LPVOID VirtualAlloc(LPVOID lpAddress, SIZE_T dwSize, DWORD flAllocationType, DWORD flProtect) {
  const DWORD kinds = flAllocationType & (MEM_COMMIT | MEM_RESERVE);
  // MEM_TOP_DOWN is accepted but has no effect on where the region is placed.
  if (dwSize == 0 || kinds == 0 || (flAllocationType & ~static_cast<DWORD>(MEM_COMMIT | MEM_RESERVE | MEM_TOP_DOWN)))
    return FailNull(ERROR_INVALID_PARAMETER);
  const int prot = ProtectionFor(flProtect);
  if (prot < 0) return FailNull(ERROR_INVALID_PARAMETER);
  const auto address = reinterpret_cast<uintptr_t>(lpAddress);
  VirtualSpace& space = Space();

  // A commit without an address has no reservation to refer to, so it reserves and commits in one
  // step.
  if ((kinds & MEM_RESERVE) || !lpAddress) {
    const uintptr_t base = RoundDown(address, kGranularity);
    // The base goes down to the granularity and the end up to a page. Address 0x12345 with size
    // 0x1000 gives base 0x10000 and length 0x4000, so the returned address can lie below the one
    // asked for.
    const size_t length = RoundUp(address + dwSize, kPage) - base;
    void* p = Reserve(base, length);
    if (!p) return FailNull(lpAddress ? ERROR_INVALID_ADDRESS : ERROR_NOT_ENOUGH_MEMORY);
    const bool commit = (kinds & MEM_COMMIT) != 0;
    // Reserve leaves the pages inaccessible; committing them only opens the protection. They read
    // as zero because the mapping is anonymous.
    if (commit && mprotect(p, length, prot) != 0) {
      munmap(p, length);
      return FailNull(ERROR_NOT_ENOUGH_MEMORY);
    }
    const auto start = reinterpret_cast<uintptr_t>(p);
    std::lock_guard guard(space.lock);
    space.regions[start] = Region{start, length, std::vector<uint16_t>(length / kPage, commit ? flProtect : 0)};
    return p;
  }

  // Commit pages of an existing reservation. Pages committed before keep their contents.
  const uintptr_t start = RoundDown(address, kPage);
  const uintptr_t end = RoundUp(address + dwSize, kPage);
  std::lock_guard guard(space.lock);
  // The whole range must lie in one reservation; its pages may be committed already, and then they
  // just take the new protection.
  Region* region = space.Find(start, end);
  if (!region) return FailNull(ERROR_INVALID_ADDRESS);
  if (mprotect(reinterpret_cast<void*>(start), end - start, prot) != 0) return FailNull(ERROR_NOT_ENOUGH_MEMORY);
  for (uintptr_t a = start; a < end; a += kPage) region->pages[(a - region->base) / kPage] = static_cast<uint16_t>(flProtect);
  return reinterpret_cast<void*>(start);
}

BOOL VirtualFree(LPVOID lpAddress, SIZE_T dwSize, DWORD dwFreeType) {
  const auto address = reinterpret_cast<uintptr_t>(lpAddress);
  VirtualSpace& space = Space();
  std::lock_guard guard(space.lock);
  if (dwFreeType == MEM_RELEASE) {
    // A release takes the whole region, so the size must be 0 and the address exactly the region's
    // base.
    if (dwSize != 0) return Fail(ERROR_INVALID_PARAMETER);
    auto it = space.regions.find(address);
    if (it == space.regions.end()) return Fail(ERROR_INVALID_ADDRESS);
    munmap(lpAddress, it->second.size);
    space.regions.erase(it);
    return TRUE;
  }
  if (dwFreeType != MEM_DECOMMIT) return Fail(ERROR_INVALID_PARAMETER);
  uintptr_t start = RoundDown(address, kPage);
  uintptr_t end = RoundUp(address + dwSize, kPage);
  if (dwSize == 0) {  // the whole region, given by its base
    auto it = space.regions.find(address);
    if (it == space.regions.end()) return Fail(ERROR_INVALID_ADDRESS);
    end = start + it->second.size;
  }
  // This check has to come before the mapping below: MAP_FIXED replaces whatever is in the range,
  // so it must lie inside a region of ours.
  Region* region = space.Find(start, end);
  if (!region) return Fail(ERROR_INVALID_ADDRESS);
  // Fresh inaccessible pages in place: the memory goes back and reads as zero when committed again.
  void* p = mmap(reinterpret_cast<void*>(start), end - start, PROT_NONE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
  if (p == MAP_FAILED) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  // Marked as reserved again, so VirtualProtect refuses these pages until they are committed.
  for (uintptr_t a = start; a < end; a += kPage) region->pages[(a - region->base) / kPage] = 0;
  return TRUE;
}

BOOL VirtualProtect(LPVOID lpAddress, SIZE_T dwSize, DWORD flNewProtect, PDWORD lpflOldProtect) {
  if (!lpflOldProtect) return Fail(ERROR_NOACCESS);
  const int prot = ProtectionFor(flNewProtect);
  if (prot < 0 || dwSize == 0) return Fail(ERROR_INVALID_PARAMETER);
  const auto address = reinterpret_cast<uintptr_t>(lpAddress);
  const uintptr_t start = RoundDown(address, kPage);
  const uintptr_t end = RoundUp(address + dwSize, kPage);
  VirtualSpace& space = Space();
  std::lock_guard guard(space.lock);
  Region* region = space.Find(start, end);
  if (!region) return Fail(ERROR_INVALID_ADDRESS);
  // Page indexes within the region, with last exclusive: an offset of 0x2000 and a length of
  // 0x2000 give pages 2 and 3.
  const size_t first = (start - region->base) / kPage, last = (end - region->base) / kPage;
  // Each page is checked before any is changed, so a range with an uncommitted page fails as a
  // whole.
  for (size_t i = first; i < last; ++i)
    if (region->pages[i] == 0) return Fail(ERROR_INVALID_ADDRESS);  // not committed
  if (mprotect(reinterpret_cast<void*>(start), end - start, prot) != 0) return Fail(ERROR_INVALID_PARAMETER);
  *lpflOldProtect = region->pages[first];
  // Runs after the old value has been handed out. That value is the first page's alone, even if
  // the pages differed.
  for (size_t i = first; i < last; ++i) region->pages[i] = static_cast<uint16_t>(flNewProtect);
  return TRUE;
}

}  // extern "C"
