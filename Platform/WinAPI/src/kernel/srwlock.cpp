// Slim reader/writer locks, condition variables and init-once blocks, each on a futex word kept in
// the first four bytes of the caller's pointer-sized record (zero = free / no waiters / not run).
#include <bit>
#include <climits>

#include "kernel/futex.h"
#include "win/kernel.h"
#include "win/sync.h"

using corvane::win::FutexWait;
using corvane::win::FutexWake;
using corvane::win::FutexWord;
using corvane::win::FutexWordIn;
using corvane::win::MonotonicDeadline;

namespace {

// ---- SRW lock word ----
// A writer holds it, or the low bits count the readers. kSleepers: someone sleeps on the word, so
// whoever frees the lock wakes them all (they look again and sleep again if they must).
// kWriterWaiting: a writer sleeps; new readers queue behind it so that readers cannot starve it.
constexpr uint32_t kWriter = 0x80000000u;
constexpr uint32_t kSleepers = 0x40000000u;
constexpr uint32_t kWriterWaiting = 0x20000000u;
constexpr uint32_t kReaders = 0x1FFFFFFFu;

FutexWord* SrwWord(PSRWLOCK lock) { return FutexWordIn(&lock->Ptr); }

uint32_t Load(FutexWord* w) { return __atomic_load_n(w, __ATOMIC_RELAXED); }
bool Cas(FutexWord* w, uint32_t& expected, uint32_t desired) {
  return __atomic_compare_exchange_n(w, &expected, desired, true, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED);
}

// Marks the word as slept on and sleeps on it; returns at once if the word changed meanwhile.
void SleepOn(FutexWord* w, uint32_t seen, uint32_t sleepingValue) {
  if (seen != sleepingValue && !Cas(w, seen, sleepingValue)) return;
  FutexWait(w, sleepingValue, nullptr);
}

}  // namespace

extern "C" {

void InitializeSRWLock(PSRWLOCK lock) { lock->Ptr = nullptr; }

void AcquireSRWLockExclusive(PSRWLOCK lock) {
  FutexWord* w = SrwWord(lock);
  for (;;) {
    uint32_t s = Load(w);
    if ((s & (kWriter | kReaders)) == 0) {
      if (Cas(w, s, (s | kWriter) & ~kWriterWaiting)) return;
      continue;
    }
    SleepOn(w, s, s | kSleepers | kWriterWaiting);
  }
}

void AcquireSRWLockShared(PSRWLOCK lock) {
  FutexWord* w = SrwWord(lock);
  for (;;) {
    uint32_t s = Load(w);
    if ((s & (kWriter | kWriterWaiting)) == 0) {
      if (Cas(w, s, s + 1)) return;
      continue;
    }
    SleepOn(w, s, s | kSleepers);
  }
}

BOOLEAN TryAcquireSRWLockExclusive(PSRWLOCK lock) {
  FutexWord* w = SrwWord(lock);
  uint32_t s = Load(w);
  while ((s & (kWriter | kReaders)) == 0)
    if (Cas(w, s, s | kWriter)) return TRUE;
  return FALSE;
}

BOOLEAN TryAcquireSRWLockShared(PSRWLOCK lock) {
  FutexWord* w = SrwWord(lock);
  uint32_t s = Load(w);
  while ((s & (kWriter | kWriterWaiting)) == 0)
    if (Cas(w, s, s + 1)) return TRUE;
  return FALSE;
}

void ReleaseSRWLockExclusive(PSRWLOCK lock) {
  FutexWord* w = SrwWord(lock);
  // No reader can hold it beside a writer, so the whole word goes back to zero.
  if (__atomic_exchange_n(w, 0u, __ATOMIC_RELEASE) & kSleepers) FutexWake(w, INT_MAX);
}

void ReleaseSRWLockShared(PSRWLOCK lock) {
  FutexWord* w = SrwWord(lock);
  uint32_t s = Load(w);
  for (;;) {
    uint32_t next = s - 1;
    const bool last = (next & kReaders) == 0;
    if (last) next &= ~(kSleepers | kWriterWaiting);
    if (__atomic_compare_exchange_n(w, &s, next, true, __ATOMIC_RELEASE, __ATOMIC_RELAXED)) {
      if (last && (s & kSleepers)) FutexWake(w, INT_MAX);
      return;
    }
  }
}

// ---- condition variables: a sequence number that every wake advances ----

void InitializeConditionVariable(PCONDITION_VARIABLE cv) { cv->Ptr = nullptr; }

void WakeConditionVariable(PCONDITION_VARIABLE cv) {
  FutexWord* w = FutexWordIn(&cv->Ptr);
  __atomic_fetch_add(w, 1u, __ATOMIC_RELEASE);
  FutexWake(w, 1);
}

void WakeAllConditionVariable(PCONDITION_VARIABLE cv) {
  FutexWord* w = FutexWordIn(&cv->Ptr);
  __atomic_fetch_add(w, 1u, __ATOMIC_RELEASE);
  FutexWake(w, INT_MAX);
}

}  // extern "C"

namespace {

// Reads the sequence while the caller's lock is still held, so a wake after the release is never
// missed: it changes the word and the futex wait returns at once.
template <class Release, class Acquire>
BOOL SleepOnCondition(PCONDITION_VARIABLE cv, DWORD ms, Release release, Acquire acquire) {
  FutexWord* w = FutexWordIn(&cv->Ptr);
  const uint32_t seen = __atomic_load_n(w, __ATOMIC_ACQUIRE);
  timespec deadline{};
  if (ms != INFINITE) deadline = MonotonicDeadline(ms);
  release();
  const bool woken = FutexWait(w, seen, ms == INFINITE ? nullptr : &deadline);
  acquire();
  if (!woken) {
    SetLastError(ERROR_TIMEOUT);
    return FALSE;
  }
  return TRUE;
}

}  // namespace

extern "C" {

BOOL SleepConditionVariableSRW(PCONDITION_VARIABLE cv, PSRWLOCK lock, DWORD ms, ULONG flags) {
  if (flags & CONDITION_VARIABLE_LOCKMODE_SHARED)
    return SleepOnCondition(
        cv, ms, [&] { ReleaseSRWLockShared(lock); }, [&] { AcquireSRWLockShared(lock); });
  return SleepOnCondition(
      cv, ms, [&] { ReleaseSRWLockExclusive(lock); }, [&] { AcquireSRWLockExclusive(lock); });
}

BOOL SleepConditionVariableCS(PCONDITION_VARIABLE cv, PCRITICAL_SECTION cs, DWORD ms) {
  // The section may be entered recursively: let go of it entirely and restore the depth after.
  LONG depth = 0;
  return SleepOnCondition(
      cv, ms,
      [&] {
        depth = cs->RecursionCount;
        cs->RecursionCount = 1;
        LeaveCriticalSection(cs);
      },
      [&] {
        EnterCriticalSection(cs);
        cs->RecursionCount = depth;
      });
}

// ---- init once: state in the low two bits of the pointer, the context above them ----

BOOL InitOnceExecuteOnce(PINIT_ONCE once, PINIT_ONCE_FN fn, PVOID parameter, LPVOID* context) {
  static_assert(std::endian::native == std::endian::little, "the state bits sit in the first word");
  typedef uintptr_t __attribute__((may_alias)) Slot;
  constexpr uintptr_t kMask = 3, kRunning = 1, kDone = 2;
  Slot* slot = reinterpret_cast<Slot*>(&once->Ptr);
  for (;;) {
    uintptr_t v = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if ((v & kMask) == kDone) {
      if (context) *context = reinterpret_cast<LPVOID>(v & ~kMask);
      return TRUE;
    }
    if ((v & kMask) == 0) {
      if (!__atomic_compare_exchange_n(slot, &v, kRunning, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) continue;
      PVOID result = nullptr;
      const BOOL ok = fn(once, parameter, &result);
      // A failed run leaves the block as it was, so the next caller runs the routine again.
      const uintptr_t final = ok ? ((reinterpret_cast<uintptr_t>(result) & ~kMask) | kDone) : 0;
      __atomic_store_n(slot, final, __ATOMIC_RELEASE);
      FutexWake(FutexWordIn(&once->Ptr), INT_MAX);
      if (ok && context) *context = reinterpret_cast<LPVOID>(final & ~kMask);
      return ok;
    }
    FutexWait(FutexWordIn(&once->Ptr), static_cast<uint32_t>(v), nullptr);
  }
}

}  // extern "C"
