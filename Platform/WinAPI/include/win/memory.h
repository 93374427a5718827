// Memory: the process heap, Local/Global fixed memory, virtual memory and the memory macros.
#pragma once
#include <cstring>

#include "win/base.h"

#define HEAP_NO_SERIALIZE 0x00000001
#define HEAP_GENERATE_EXCEPTIONS 0x00000004
#define HEAP_ZERO_MEMORY 0x00000008

#define LMEM_FIXED 0x0000
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
#define GMEM_FIXED 0x0000
#define GMEM_ZEROINIT 0x0040
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)
#define GMEM_MOVEABLE 0x0002
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)

#define MEM_COMMIT 0x00001000
#define MEM_RESERVE 0x00002000
#define MEM_DECOMMIT 0x00004000
#define MEM_RELEASE 0x00008000
#define MEM_TOP_DOWN 0x00100000

#define PAGE_NOACCESS 0x01
#define PAGE_READONLY 0x02
#define PAGE_READWRITE 0x04
#define PAGE_WRITECOPY 0x08
#define PAGE_EXECUTE 0x10
#define PAGE_EXECUTE_READ 0x20
#define PAGE_EXECUTE_READWRITE 0x40
#define PAGE_EXECUTE_WRITECOPY 0x80
#define PAGE_NOCACHE 0x200
#define PAGE_WRITECOMBINE 0x400

using HLOCAL = HANDLE;
using HGLOBAL = HANDLE;

extern "C" {
// One process heap; blocks know their requested size (HeapSize). Failures return null without
// setting the last error, as Windows does.
HANDLE GetProcessHeap();
LPVOID HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes);
// HEAP_ZERO_MEMORY zeroes the part that grows.
LPVOID HeapReAlloc(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem, SIZE_T dwBytes);
BOOL HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem);
SIZE_T HeapSize(HANDLE hHeap, DWORD dwFlags, LPCVOID lpMem);

// Fixed memory only (the handle is the pointer); LocalFree/GlobalFree return null on success.
HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes);
HLOCAL LocalFree(HLOCAL hMem);
// GMEM_MOVEABLE is taken too: nothing moves here, so the handle is the block's address as well.
HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
HGLOBAL GlobalFree(HGLOBAL hMem);
// The block's address; null (ERROR_INVALID_HANDLE) for a handle GlobalAlloc did not give or that
// was freed. Unlocking always answers FALSE (no lock count).
LPVOID GlobalLock(HGLOBAL hMem);
BOOL GlobalUnlock(HGLOBAL hMem);
// The size asked for at allocation; 0 for a handle that is no such block.
SIZE_T GlobalSize(HGLOBAL hMem);

// 4096-byte pages; reservations start on 64 KiB boundaries; committed pages read as zero.
LPVOID VirtualAlloc(LPVOID lpAddress, SIZE_T dwSize, DWORD flAllocationType, DWORD flProtect);
BOOL VirtualFree(LPVOID lpAddress, SIZE_T dwSize, DWORD dwFreeType);
BOOL VirtualProtect(LPVOID lpAddress, SIZE_T dwSize, DWORD flNewProtect, PDWORD lpflOldProtect);
}  // extern "C"

// Macros on Windows; inline functions here.
inline void ZeroMemory(void* destination, size_t length) { std::memset(destination, 0, length); }
inline void CopyMemory(void* destination, const void* source, size_t length) {
  std::memcpy(destination, source, length);
}
inline void MoveMemory(void* destination, const void* source, size_t length) {
  std::memmove(destination, source, length);
}
inline void FillMemory(void* destination, size_t length, BYTE fill) { std::memset(destination, fill, length); }
// Not removed by the optimiser, for clearing secrets.
inline PVOID SecureZeroMemory(PVOID ptr, SIZE_T count) {
  volatile BYTE* p = static_cast<volatile BYTE*>(ptr);
  while (count--) *p++ = 0;
  return ptr;
}
