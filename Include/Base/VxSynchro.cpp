#include "Base/VxSynchro.h"

namespace {

constexpr DWORD kSpinCount = 1024;
constexpr DWORD kWriterRecheckMs = 5;

void InitCS(CRITICAL_SECTION* cs) {
  if (!InitializeCriticalSectionAndSpinCount(cs, kSpinCount)) throw HResultFromLastError();
}

DWORD OwnerOf(CRITICAL_SECTION* cs) {
  return static_cast<DWORD>(reinterpret_cast<uintptr_t>(__atomic_load_n(&cs->OwningThread, __ATOMIC_RELAXED)));
}

bool Cas(LONG volatile* counter, LONG* expected, LONG desired) {
  return __atomic_compare_exchange_n(counter, expected, desired, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

}  // namespace

// ---- CRWSynchroLiteRW ----

CRWSynchroLiteRW::CRWSynchroLiteRW() { InitCS(&m_cs); }

CRWSynchroLiteRW::~CRWSynchroLiteRW() { DeleteCriticalSection(&m_cs); }

bool CRWSynchroLiteRW::ReadLock(bool wait, void** ownerData) {
  if (ownerData) *ownerData = OwnerData();
  // Fast path: readers get in whenever no writer holds the lock (also while one waits).
  LONG v = Counter();
  while (v >= 0) {
    if (Cas(&m_nReaders, &v, v + 1)) return true;
  }
  // A writer holds the lock: wait for it on the critical section.
  if (wait)
    EnterCriticalSection(&m_cs);
  else if (!TryEnterCriticalSection(&m_cs))
    return false;
  // Still negative here means this thread is the writer: the read hold is part of its write hold.
  v = Counter();
  while (v >= 0 && !Cas(&m_nReaders, &v, v + 1)) {
  }
  LeaveCriticalSection(&m_cs);
  return true;
}

void CRWSynchroLiteRW::ReadUnlock() {
  LONG v = Counter();
  while (v >= 1) {
    if (Cas(&m_nReaders, &v, v - 1)) break;
  }
  // Only the last reader wakes, and only a writer that waits for the readers to leave: an
  // uncontended release makes no call into the system. The writer counts itself before it looks
  // at the counter, so either it sees the counter at 0 or this load sees it waiting.
  if (v != 1 || __atomic_load_n(&m_nWritersWaiting, __ATOMIC_SEQ_CST) == 0) return;
  AcquireSRWLockExclusive(&m_mutex);
  WakeAllConditionVariable(&m_cv);
  ReleaseSRWLockExclusive(&m_mutex);
}

bool CRWSynchroLiteRW::WriteLock(bool wait, void* ownerData, void** oldOwnerData) {
  if (oldOwnerData) *oldOwnerData = OwnerData();
  if (!wait) {
    if (!TryEnterCriticalSection(&m_cs)) return false;
    LONG v = 0;
    for (;;) {
      if (v > 0) {  // readers hold the lock
        LeaveCriticalSection(&m_cs);
        return false;
      }
      if (Cas(&m_nReaders, &v, v - 1)) return true;  // 0 to -1, or one more nested hold
    }
  }
  EnterCriticalSection(&m_cs);  // writers queue here; the writing thread may enter again
  AcquireSRWLockExclusive(&m_mutex);
  LONG v = 0;
  for (;;) {
    if (v > 0) {
      __atomic_add_fetch(&m_nWritersWaiting, 1, __ATOMIC_SEQ_CST);
      if (Counter() > 0) SleepConditionVariableSRW(&m_cv, &m_mutex, kWriterRecheckMs, 0);
      __atomic_sub_fetch(&m_nWritersWaiting, 1, __ATOMIC_SEQ_CST);
      v = Counter();
      continue;
    }
    if (Cas(&m_nReaders, &v, v - 1)) break;
  }
  ReleaseSRWLockExclusive(&m_mutex);
  __atomic_store_n(&m_pOwnerData, ownerData, __ATOMIC_SEQ_CST);
  return true;
}

void CRWSynchroLiteRW::WriteUnlock() {
  LONG v = -1;
  while (v < 0) {
    if (Cas(&m_nReaders, &v, v + 1)) {
      // Readers that met the writer are blocked on the critical section and go on from here.
      LeaveCriticalSection(&m_cs);
      return;
    }
  }
  // Not write-held: leaving a critical section that this call never entered would corrupt it.
}

DWORD CRWSynchroLiteRW::LockState() { return OwnerOf(&m_cs); }

// ---- CRWSynchroLiteCS ----

CRWSynchroLiteCS::CRWSynchroLiteCS() { InitCS(&m_cs); }

CRWSynchroLiteCS::~CRWSynchroLiteCS() { DeleteCriticalSection(&m_cs); }

bool CRWSynchroLiteCS::ReadLock(bool wait, void**) {
  if (!wait) return TryEnterCriticalSection(&m_cs) != FALSE;
  EnterCriticalSection(&m_cs);
  return true;
}

void CRWSynchroLiteCS::ReadUnlock() { LeaveCriticalSection(&m_cs); }

bool CRWSynchroLiteCS::WriteLock(bool wait, void*, void**) { return ReadLock(wait, nullptr); }

void CRWSynchroLiteCS::WriteUnlock() { LeaveCriticalSection(&m_cs); }

DWORD CRWSynchroLiteCS::LockState() { return OwnerOf(&m_cs); }

// ---- CRWSynchroLiteWord ----

namespace {
constexpr int kWordSpins = 200;
}

void CRWSynchroLiteWord::EnterContended(DWORD self) {
  // The owner often lets go within a few hundred cycles.
  for (int spin = 0; spin < kWordSpins; ++spin) {
    YieldProcessor();
    DWORD v = Owner().load(std::memory_order_relaxed);
    if (v == 0 && Owner().compare_exchange_weak(v, self, std::memory_order_acquire, std::memory_order_relaxed))
      return;
  }
  // Sleep with the flag set. A thread that wakes takes the lock with the flag, since others may
  // still sleep: its own Leave then wakes the next one.
  for (;;) {
    DWORD v = Owner().load(std::memory_order_relaxed);
    if (v == 0) {
      if (Owner().compare_exchange_weak(v, self | kSleepers, std::memory_order_acquire, std::memory_order_relaxed))
        return;
      continue;
    }
    if (!(v & kSleepers) &&
        !Owner().compare_exchange_weak(v, v | kSleepers, std::memory_order_relaxed, std::memory_order_relaxed))
      continue;
    DWORD asleep = v | kSleepers;
    WaitOnAddress(&m_nOwner, &asleep, sizeof asleep, INFINITE);
  }
}

bool CRWSynchroLiteWord::SharedLockHeld(bool wait) {
  const DWORD self = GetCurrentThreadId();
  DWORD v = Owner().load(std::memory_order_relaxed);
  if (!(v & kShared) && (v & ~kSleepers) == self) {  // inside this thread's exclusive hold
    ++m_nDepth;
    return true;
  }
  if (!wait) return false;
  const auto join = [&](DWORD flags) {
    return (v == 0 || (v & kShared)) &&
           Owner().compare_exchange_weak(v, (v | kShared | flags) + 1, std::memory_order_acquire,
                                         std::memory_order_relaxed);
  };
  for (int spin = 0; spin < kWordSpins; ++spin) {
    YieldProcessor();
    v = Owner().load(std::memory_order_relaxed);
    if (join(0)) return true;
  }
  // As EnterContended: a thread that slept joins with the flag, since others may still sleep.
  for (;;) {
    v = Owner().load(std::memory_order_relaxed);
    if (v == 0 || (v & kShared)) {
      if (join(kSleepers)) return true;
      continue;
    }
    if (!(v & kSleepers) &&
        !Owner().compare_exchange_weak(v, v | kSleepers, std::memory_order_relaxed, std::memory_order_relaxed))
      continue;
    DWORD asleep = v | kSleepers;
    WaitOnAddress(&m_nOwner, &asleep, sizeof asleep, INFINITE);
  }
}

// ---- CRWSynchroLock ----

CRWSynchroLock::CRWSynchroLock(CRWSynchroLiteBase* lock, bool write, void* ownerData)
    : m_pLock(lock), m_bWrite(write), m_pOwnerData(ownerData) {
  if (!m_pLock) return;
  if (m_bWrite)
    m_pLock->WriteLock(true, m_pOwnerData, nullptr);
  else
    m_pLock->ReadLock(true, nullptr);
}

CRWSynchroLock::CRWSynchroLock(CRWSynchroLiteBase& lock, bool write) : CRWSynchroLock(&lock, write, nullptr) {}

CRWSynchroLock::CRWSynchroLock(CRWSynchroLiteBase* lock, bool write) : CRWSynchroLock(lock, write, nullptr) {}

void CRWSynchroLock::UnlockBase() {
  CRWSynchroLiteBase* lock = m_pLock;
  m_pLock = nullptr;
  if (!lock) return;
  if (m_bWrite)
    lock->WriteUnlock();
  else
    lock->ReadUnlock();
}

// ---- CSRWGuard ----

void CSRWGuard::Lock(bool write) {
  if (!m_pLock) return;
  Release();  // a second hold of an exclusive lock by one thread would never return
  if (write) {
    m_nMode = 1;
    AcquireSRWLockExclusive(m_pLock);
  } else {
    m_nMode = 2;
    AcquireSRWLockShared(m_pLock);
  }
}

void CSRWGuard::Release() {
  if (!m_pLock) return;
  if (m_nMode == 1)
    ReleaseSRWLockExclusive(m_pLock);
  else if (m_nMode == 2)
    ReleaseSRWLockShared(m_pLock);
  m_nMode = 0;
}
