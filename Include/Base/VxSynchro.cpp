#include "Base/VxSynchro.h"

#include <new>

namespace {

constexpr DWORD kSpinCount = 1024;
constexpr DWORD kWriterRecheckMs = 5;

void InitCS(CRITICAL_SECTION* cs) {
  if (!InitializeCriticalSectionAndSpinCount(cs, kSpinCount)) throw HResultFromLastError();
}

DWORD OwnerOf(CRITICAL_SECTION* cs) {
  return static_cast<DWORD>(reinterpret_cast<uintptr_t>(__atomic_load_n(&cs->OwningThread, __ATOMIC_RELAXED)));
}

}  // namespace

// ---- CRWSynchroLiteRW ----

namespace {

// The slot of the calling thread: threads take the slots in turn.
int ReaderSlotIndex(int slots) {
  static std::atomic<unsigned> next{0};
  thread_local const unsigned index = next.fetch_add(1, std::memory_order_relaxed);
  return static_cast<int>(index % static_cast<unsigned>(slots));
}

LONG Load(const LONG* value) { return __atomic_load_n(value, __ATOMIC_SEQ_CST); }
void Store(LONG* value, LONG v) { __atomic_store_n(value, v, __ATOMIC_SEQ_CST); }

}  // namespace

CRWSynchroLiteRW::CRWSynchroLiteRW() { InitCS(&m_cs); }

CRWSynchroLiteRW::~CRWSynchroLiteRW() {
  DeleteCriticalSection(&m_cs);
  delete[] m_pSlots.load();
}

LONG& CRWSynchroLiteRW::OwnSlot() {
  ReaderSlot* slots = m_pSlots.load();
  if (!slots) {
    // One reading thread counts in the spare count. A hold counted there and given back once the
    // table exists is taken from the spare count like any hold of another slot (ReadUnlock).
    const DWORD self = GetCurrentThreadId();
    DWORD first = m_nFirstReader.load();
    if (first == self || (first == 0 && m_nFirstReader.compare_exchange_strong(first, self))) return m_nSpare;
    // The table is published before any reader counts in it, so a writer that finds none finds
    // no reader there either (all in one order with the writer's claim and its count).
    ReaderSlot* made = new (std::nothrow) ReaderSlot[kReaderSlots];
    if (!made) return m_nSpare;
    if (m_pSlots.compare_exchange_strong(slots, made))
      slots = made;
    else
      delete[] made;  // another reader's table came first
  }
  return slots[ReaderSlotIndex(kReaderSlots)].count;
}

LONG CRWSynchroLiteRW::ReadersIn() const {
  LONG readers = Load(&m_nSpare);
  if (const ReaderSlot* slots = m_pSlots.load())
    for (int i = 0; i < kReaderSlots; ++i) readers += Load(&slots[i].count);
  return readers;
}

LONG CRWSynchroLiteRW::Counter() const {
  const LONG depth = Load(&m_nWriteDepth);
  return depth > 0 ? -depth : ReadersIn();
}

void CRWSynchroLiteRW::WriterWake() {
  // The last reader to leave sees the claim (or the writer sees it gone): see WriteLock. A writer
  // that holds the lock waits for nobody.
  if (Load(&m_nWriterState) == eWS_None || Load(&m_nWriteDepth) > 0 || ReadersIn() > 0) return;
  AcquireSRWLockExclusive(&m_mutex);
  WakeAllConditionVariable(&m_cv);
  ReleaseSRWLockExclusive(&m_mutex);
}

bool CRWSynchroLiteRW::ReadLock(bool wait, void** ownerData) {
  if (ownerData) *ownerData = OwnerData();
  LONG& slot = OwnSlot();
  for (;;) {
    __atomic_add_fetch(&slot, 1, __ATOMIC_SEQ_CST);
    if (Load(&m_nWriterState) != eWS_Claimed) return true;
    // A writer claims or holds the lock: turn back.
    __atomic_sub_fetch(&slot, 1, __ATOMIC_SEQ_CST);
    WriterWake();
    if (Load(&m_nWriteDepth) > 0) {
      // This thread's own write hold: the read is part of it.
      if (LockState() == GetCurrentThreadId()) return true;
      // Another writer holds the lock: wait for it on the critical section, inside which no
      // writer can claim.
      if (wait)
        EnterCriticalSection(&m_cs);
      else if (!TryEnterCriticalSection(&m_cs))
        return false;
      __atomic_add_fetch(&slot, 1, __ATOMIC_SEQ_CST);
      LeaveCriticalSection(&m_cs);
      return true;
    }
    // A writer's claim that has not settled yet: it takes the lock or lets it go at once.
    YieldProcessor();
  }
}

void CRWSynchroLiteRW::ReadUnlock() {
  // The writer's own reads are part of its write hold: nothing to give back.
  if (Load(&m_nWriteDepth) > 0 && LockState() == GetCurrentThreadId()) return;
  // The own slot first; a hold taken on another thread is given back from a slot that has one.
  const auto takeFrom = [](LONG& count) {
    LONG v = Load(&count);
    while (v > 0)
      if (__atomic_compare_exchange_n(&count, &v, v - 1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) return true;
    return false;
  };
  bool released = takeFrom(OwnSlot());
  ReaderSlot* slots = m_pSlots.load();
  for (int i = 0; slots && i < kReaderSlots && !released; ++i) released = takeFrom(slots[i].count);
  if (!released) released = takeFrom(m_nSpare);
  // Nothing to give back: a free lock, or the writer's own read.
  if (released) WriterWake();
}

bool CRWSynchroLiteRW::WriteLock(bool wait, void* ownerData, void** oldOwnerData) {
  if (oldOwnerData) *oldOwnerData = OwnerData();
  if (wait)
    EnterCriticalSection(&m_cs);  // writers queue here; the writing thread may enter again
  else if (!TryEnterCriticalSection(&m_cs))
    return false;
  if (const LONG depth = Load(&m_nWriteDepth); depth > 0) {  // one more nested hold
    Store(&m_nWriteDepth, depth + 1);
    if (wait) __atomic_store_n(&m_pOwnerData, ownerData, __ATOMIC_SEQ_CST);
    return true;
  }
  if (!wait) {
    Store(&m_nWriterState, eWS_Claimed);
    if (ReadersIn() > 0) {  // readers hold the lock
      Store(&m_nWriterState, eWS_None);
      LeaveCriticalSection(&m_cs);
      return false;
    }
    Store(&m_nWriteDepth, 1);
    return true;
  }
  AcquireSRWLockExclusive(&m_mutex);
  for (;;) {
    Store(&m_nWriterState, eWS_Claimed);
    if (ReadersIn() == 0) break;
    // Readers remain: they may read on (again) while this writer waits for the last to leave,
    // which sees the waiting state after its release and signals under the mutex held here.
    Store(&m_nWriterState, eWS_Waiting);
    if (ReadersIn() > 0) SleepConditionVariableSRW(&m_cv, &m_mutex, kWriterRecheckMs, 0);
  }
  ReleaseSRWLockExclusive(&m_mutex);
  Store(&m_nWriteDepth, 1);
  __atomic_store_n(&m_pOwnerData, ownerData, __ATOMIC_SEQ_CST);
  return true;
}

void CRWSynchroLiteRW::WriteUnlock() {
  // Not write-held: leaving a critical section that this call never entered would corrupt it.
  const LONG depth = Load(&m_nWriteDepth);
  if (depth <= 0) return;
  Store(&m_nWriteDepth, depth - 1);
  // Readers that met the writer are blocked on the critical section and go on from here.
  if (depth == 1) Store(&m_nWriterState, eWS_None);
  LeaveCriticalSection(&m_cs);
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

template <class Free, class Taken>
DWORD CRWSynchroLiteWord::TakeWhenFree(Free free, Taken taken) {
  // The holder often lets go within a few hundred cycles.
  for (int spin = 0; spin < kWordSpins; ++spin) {
    YieldProcessor();
    DWORD v = Owner().load(std::memory_order_relaxed);
    if (free(v) && Owner().compare_exchange_weak(v, taken(v, 0), std::memory_order_acquire, std::memory_order_relaxed))
      return v;
  }
  // Sleep with the flag set. A thread that wakes takes the lock with the flag, since others may
  // still sleep: its own release then wakes the next one.
  for (;;) {
    DWORD v = Owner().load(std::memory_order_relaxed);
    if (free(v)) {
      if (Owner().compare_exchange_weak(v, taken(v, kSleepers), std::memory_order_acquire,
                                        std::memory_order_relaxed))
        return v;
      continue;
    }
    if (!(v & kSleepers) &&
        !Owner().compare_exchange_weak(v, v | kSleepers, std::memory_order_relaxed, std::memory_order_relaxed))
      continue;
    DWORD asleep = v | kSleepers;
    WaitOnAddress(&m_nOwner, &asleep, sizeof asleep, INFINITE);
  }
}

void CRWSynchroLiteWord::EnterContended(DWORD self) {
  // A free lock may carry the readers' bias, which the exclusive hold takes away: readers that
  // announced themselves in slots before that are waited for, later ones see the hold and turn back.
  const DWORD was = TakeWhenFree([](DWORD v) { return (v & ~kBiased) == 0; },
                                 [self](DWORD, DWORD flags) { return self | flags; });
  if (was & kBiased) corvane::win::ReaderSlotsWaitGone(this);
}

bool CRWSynchroLiteWord::EnterBiasedNoWait(DWORD self) {
  DWORD v = kBiased;
  if (!Owner().compare_exchange_strong(v, self, std::memory_order_acquire, std::memory_order_relaxed)) return false;
  if (!corvane::win::ReaderSlotsNamed(this)) return true;
  if (Owner().exchange(kBiased, std::memory_order_seq_cst) & kSleepers) WakeByAddressSingle(&m_nOwner);
  return false;
}

void CRWSynchroLiteWord::SharedLockVisible(corvane::win::ReaderSlot*& slot) {
  slot = nullptr;
  DWORD v = Owner().load(std::memory_order_relaxed);
  if (v == 0 && corvane::win::ReaderBiasAllowed() &&
      Owner().compare_exchange_strong(v, kBiased, std::memory_order_relaxed, std::memory_order_relaxed))
    v = kBiased;
  if ((v & kBiased) && (slot = corvane::win::ReaderSlotTake(this))) {
    // The slot is set before this check, and a writer takes the bias before it looks at the slots.
    if (Owner().load(std::memory_order_seq_cst) & kBiased) return;
    corvane::win::ReaderSlotGive(slot);
    slot = nullptr;
  }
  SharedLock(true);
}

bool CRWSynchroLiteWord::SharedLockHeld(bool wait) {
  const DWORD self = GetCurrentThreadId();
  const DWORD v = Owner().load(std::memory_order_relaxed);
  if (!(v & kShared) && (v & ~kSleepers) == self) {  // inside this thread's exclusive hold
    ++m_nDepth;
    return true;
  }
  if (!wait) return false;
  TakeWhenFree([](DWORD v) { return (v & ~kBiased) == 0 || (v & kShared); },
               [](DWORD v, DWORD flags) { return (v | kShared | flags) + 1; });
  return true;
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
