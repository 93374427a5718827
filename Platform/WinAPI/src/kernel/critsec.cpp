// Critical sections on a futex in LockCount, with Windows' encoding of that field: -1 while free,
// bit 0 clear while owned, and the bits from 2 up holding the ones' complement of the number of
// threads blocked on it (so each blocked thread subtracts 4).
#include <atomic>
#include <climits>

#include "kernel/futex.h"
#include "win/kernel.h"
#include "win/sync.h"

namespace {

constexpr LONG kFreeBit = 1;
constexpr LONG kWaiterUnit = 4;
constexpr ULONG_PTR kSpinMask = 0x00FFFFFF;

std::atomic_ref<LONG> LockWord(LPCRITICAL_SECTION cs) { return std::atomic_ref<LONG>(cs->LockCount); }
std::atomic_ref<HANDLE> Owner(LPCRITICAL_SECTION cs) { return std::atomic_ref<HANDLE>(cs->OwningThread); }
HANDLE OwnerValue(DWORD tid) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(tid)); }

// One attempt to take a free lock.
bool TryTake(std::atomic_ref<LONG> word) {
  LONG v = word.load(std::memory_order_relaxed);
  while (v & kFreeBit)
    if (word.compare_exchange_weak(v, v & ~kFreeBit, std::memory_order_acquire, std::memory_order_relaxed))
      return true;
  return false;
}

void Own(LPCRITICAL_SECTION cs, HANDLE me) {
  Owner(cs).store(me, std::memory_order_relaxed);
  cs->RecursionCount = 1;
}

}  // namespace

extern "C" {

BOOL InitializeCriticalSectionEx(LPCRITICAL_SECTION cs, DWORD spinCount, DWORD /*flags*/) {
  cs->DebugInfo = nullptr;
  cs->LockCount = -1;
  cs->RecursionCount = 0;
  cs->OwningThread = nullptr;
  cs->LockSemaphore = nullptr;
  cs->SpinCount = spinCount & kSpinMask;
  return TRUE;
}

void InitializeCriticalSection(LPCRITICAL_SECTION cs) { InitializeCriticalSectionEx(cs, 0, 0); }

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD spinCount) {
  return InitializeCriticalSectionEx(cs, spinCount, 0);
}

void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
  cs->LockCount = -1;
  cs->RecursionCount = 0;
  cs->OwningThread = nullptr;
}

DWORD SetCriticalSectionSpinCount(LPCRITICAL_SECTION cs, DWORD spinCount) {
  const auto previous = static_cast<DWORD>(cs->SpinCount & kSpinMask);
  cs->SpinCount = spinCount & kSpinMask;
  return previous;
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) {
  const HANDLE me = OwnerValue(GetCurrentThreadId());
  if (Owner(cs).load(std::memory_order_relaxed) == me) {
    ++cs->RecursionCount;
    return;
  }
  auto word = LockWord(cs);
  if (TryTake(word)) return Own(cs, me);
  // Spin before blocking: the owner often lets go within a few hundred cycles.
  for (ULONG_PTR spins = cs->SpinCount & kSpinMask; spins > 0; --spins) {
    YieldProcessor();
    if ((word.load(std::memory_order_relaxed) & kFreeBit) && TryTake(word)) return Own(cs, me);
  }
  // Count ourselves as blocked, then take the lock and drop the count in one step.
  word.fetch_sub(kWaiterUnit, std::memory_order_relaxed);
  for (;;) {
    LONG v = word.load(std::memory_order_relaxed);
    if (v & kFreeBit) {
      if (word.compare_exchange_weak(v, (v & ~kFreeBit) + kWaiterUnit, std::memory_order_acquire,
                                     std::memory_order_relaxed))
        break;
      continue;
    }
    corvane::win::FutexWait(corvane::win::FutexWordIn(&cs->LockCount), static_cast<uint32_t>(v), nullptr);
  }
  Own(cs, me);
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
  const HANDLE me = OwnerValue(GetCurrentThreadId());
  if (Owner(cs).load(std::memory_order_relaxed) == me) {
    ++cs->RecursionCount;
    return TRUE;
  }
  if (!TryTake(LockWord(cs))) return FALSE;
  Own(cs, me);
  return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs) {
  if (cs->RecursionCount <= 0) return;  // not entered: leave the record alone
  if (--cs->RecursionCount > 0) return;
  Owner(cs).store(nullptr, std::memory_order_relaxed);
  const auto after = static_cast<uint32_t>(LockWord(cs).fetch_add(kFreeBit, std::memory_order_release) + kFreeBit);
  if ((~after) >> 2) corvane::win::FutexWake(corvane::win::FutexWordIn(&cs->LockCount), 1);
}

}  // extern "C"
