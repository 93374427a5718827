// The allocator policies of the byte buffers.
#include "Base/VxBlobAlloc.h"

namespace {

bool Refuse(BYTE** data, DWORD* capacity) {
  *data = nullptr;
  *capacity = 0;
  return false;
}

bool Nothing(BYTE** data, DWORD* capacity) {
  *data = nullptr;
  *capacity = 0;
  return true;
}

}  // namespace

bool CNewAlloc::Allocate(DWORD size, BYTE** data, DWORD* capacity) {
  *data = new BYTE[size];  // raises std::bad_alloc on failure
  *capacity = size;
  return true;
}

void CNewAlloc::Free(BYTE* data) { delete[] data; }

bool CHeapAlloc::Allocate(DWORD size, BYTE** data, DWORD* capacity) {
  if (size == 0) return Nothing(data, capacity);
  // Computed in 32 bits, (size + 39) would wrap for the largest sizes and give a block far
  // shorter than the capacity reported; such sizes are refused.
  if (size > kMaxSize) return Refuse(data, capacity);
  const DWORD bytes = (size + 39u) & ~static_cast<DWORD>(15);
  auto* block = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, bytes));
  if (!block) return Refuse(data, capacity);
  // At least 2 and at most 17 bytes in, so the offset byte sits inside the block and
  // offset + size <= 17 + size <= bytes.
  auto* aligned = reinterpret_cast<BYTE*>(AlignData(reinterpret_cast<uintptr_t>(block)));
  aligned[-1] = static_cast<BYTE>(aligned - block);
  *data = aligned;
  *capacity = size;
  return true;
}

void CHeapAlloc::Free(BYTE* data) {
  if (data) HeapFree(GetProcessHeap(), 0, data - data[-1]);
}

bool CVirtualAlloc::Allocate(DWORD size, BYTE** data, DWORD* capacity) {
  if (size == 0) return Nothing(data, capacity);
  // The capacity is rounded up to whole pages in 32 bits; sizes whose pages do not fit are refused.
  if (size > kMaxSize) return Refuse(data, capacity);
  auto* block = static_cast<BYTE*>(VirtualAlloc(nullptr, size, MEM_COMMIT, PAGE_READWRITE));
  if (!block) return Refuse(data, capacity);
  *data = block;
  *capacity = (size + kPageSize - 1u) & ~(kPageSize - 1u);
  return true;
}

void CVirtualAlloc::Free(BYTE* data) {
  if (data) VirtualFree(data, 0, MEM_RELEASE);
}

bool CCoTaskAlloc::Allocate(DWORD size, BYTE** data, DWORD* capacity) {
  if (size == 0) return Nothing(data, capacity);
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(size));
  if (!block) return Refuse(data, capacity);
  *data = block;
  *capacity = size;
  return true;
}

void CCoTaskAlloc::Free(BYTE* data) { CoTaskMemFree(data); }
