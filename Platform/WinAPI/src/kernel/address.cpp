// Waits on values in the caller's memory. A waiter sleeps on the 32-bit word that holds the value
// (the first of the two for 8 bytes), marked with the byte of the word its address starts at, so
// that a wake by address reaches only the threads that wait on that address.
#include <climits>
#include <cstdint>
#include <cstring>

#include "kernel/futex.h"
#include "win/kernel.h"
#include "win/sync.h"

namespace {

using corvane::win::FutexWord;

constexpr DWORD kWideSliceMs = 1;

FutexWord* WordOf(const volatile void* address) {
  return reinterpret_cast<FutexWord*>(reinterpret_cast<uintptr_t>(address) & ~uintptr_t{3});
}

uint32_t LaneOf(const volatile void* address) { return 1u << (reinterpret_cast<uintptr_t>(address) & 3); }

template <class T>
bool SameAs(const volatile void* address, const void* compare) {
  T expected;
  std::memcpy(&expected, compare, sizeof expected);
  return __atomic_load_n(static_cast<const volatile T*>(address), __ATOMIC_SEQ_CST) == expected;
}

bool Same(const volatile void* address, const void* compare, SIZE_T size) {
  switch (size) {
    case 1: return SameAs<uint8_t>(address, compare);
    case 2: return SameAs<uint16_t>(address, compare);
    case 4: return SameAs<uint32_t>(address, compare);
    default: return SameAs<uint64_t>(address, compare);
  }
}

bool Before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

}  // namespace

extern "C" {

BOOL WaitOnAddress(volatile VOID* address, PVOID compare, SIZE_T size, DWORD ms) {
  if (!address || !compare || (size != 1 && size != 2 && size != 4 && size != 8) ||
      reinterpret_cast<uintptr_t>(address) % size != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  FutexWord* word = WordOf(address);
  const uint32_t seen = __atomic_load_n(word, __ATOMIC_SEQ_CST);
  if (!Same(address, compare, size)) return TRUE;
  timespec deadline{};
  if (ms != INFINITE) deadline = corvane::win::MonotonicDeadline(ms);
  if (size != 8) {
    if (corvane::win::FutexWait(word, seen, ms == INFINITE ? nullptr : &deadline, LaneOf(address))) return TRUE;
    SetLastError(ERROR_TIMEOUT);
    return FALSE;
  }
  // A change in the second word of an 8-byte value leaves the first as it was: such a wait sleeps
  // in short slices and compares again after each.
  for (uint32_t expected = seen;;) {
    timespec until = corvane::win::MonotonicDeadline(kWideSliceMs);
    const bool last = ms != INFINITE && !Before(until, deadline);
    if (last) until = deadline;
    if (corvane::win::FutexWait(word, expected, &until, LaneOf(address))) return TRUE;
    if (last) break;
    expected = __atomic_load_n(word, __ATOMIC_SEQ_CST);
    if (!Same(address, compare, size)) return TRUE;
  }
  SetLastError(ERROR_TIMEOUT);
  return FALSE;
}

void WakeByAddressSingle(PVOID address) {
  if (address) corvane::win::FutexWakeBits(WordOf(address), 1, LaneOf(address));
}

void WakeByAddressAll(PVOID address) {
  if (address) corvane::win::FutexWakeBits(WordOf(address), INT_MAX, LaneOf(address));
}

}  // extern "C"
