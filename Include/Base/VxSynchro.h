// Locks and scope guards of the core: the light reader/writer locks and their guard, the guards
// over slim reader/writer locks and critical sections, and the plain wrappers beside them.
#pragma once
#include <atomic>
#include <memory>

#include "objbase.h"
#include "win/readerslots.h"

// ---- light locks ----

// A lock with a read side and a write side. The owner data is one pointer-sized value that the
// lock keeps for its users.
class CRWSynchroLiteBase {
 public:
  virtual ~CRWSynchroLiteBase() = default;
  // True when the read side is held; false only when `wait` is false and the lock is not free
  // for a reader at once. `ownerData` (optional) receives the owner data held before the call.
  virtual bool ReadLock(bool wait, void** ownerData = nullptr) = 0;
  virtual void ReadUnlock() = 0;
  // True when the write side is held; false only when `wait` is false and the lock is not free
  // for this writer at once.
  virtual bool WriteLock(bool wait, void* ownerData = nullptr, void** oldOwnerData = nullptr) = 0;
  virtual void WriteUnlock() = 0;
  // The id of the thread that owns the lock's critical section, 0 when nobody does.
  virtual DWORD LockState() = 0;
};

// Many readers at once, one writer (re-entrant). Readers count in slots of their own, one cache
// line each, picked by thread, so that readers on several threads do not write to one line; they
// get in whenever no writer holds the lock (also while one waits). A writer holds the critical
// section for as long as it writes (writers queue there). It claims the lock by a flag that sends
// new readers back, and takes it once no slot counts a reader; while readers remain it lets the
// flag down again (so that a reader inside may read again) and sleeps on the condition variable
// (re-checking every 5 ms), which a reader signals only when it was the last to leave while a
// writer waits. Counter() is the number of read holds when positive, 0 when free, and minus the
// writer's nesting depth while a writer holds the lock.
// There is no upgrade: a reader must not ask for the write side of a lock it reads.
class CRWSynchroLiteRW : public CRWSynchroLiteBase {
 public:
  CRWSynchroLiteRW();
  ~CRWSynchroLiteRW() override;  // the lock must be free
  CRWSynchroLiteRW(const CRWSynchroLiteRW&) = delete;
  CRWSynchroLiteRW& operator=(const CRWSynchroLiteRW&) = delete;

  bool ReadLock(bool wait, void** ownerData = nullptr) override;
  void ReadUnlock() override;
  bool WriteLock(bool wait, void* ownerData = nullptr, void** oldOwnerData = nullptr) override;
  void WriteUnlock() override;
  DWORD LockState() override;

  // Releases, when it goes out of scope or at ReadUnlock, a slim lock whose shared side the caller
  // already holds.
  class ReadUnlockGuard {
   public:
    explicit ReadUnlockGuard(SRWLOCK* lock) : m_pLock(lock), m_bLocked(lock != nullptr) {}
    ~ReadUnlockGuard() { ReadUnlock(); }
    ReadUnlockGuard(const ReadUnlockGuard&) = delete;
    ReadUnlockGuard& operator=(const ReadUnlockGuard&) = delete;
    void ReadUnlock() {
      if (m_bLocked) ReleaseSRWLockShared(m_pLock);
      m_bLocked = false;
    }

   private:
    SRWLOCK* m_pLock;
    bool m_bLocked;
  };

  LONG Counter() const;
  void* OwnerData() const { return __atomic_load_n(&m_pOwnerData, __ATOMIC_SEQ_CST); }

 private:
  CONDITION_VARIABLE m_cv = CONDITION_VARIABLE_INIT;
  SRWLOCK m_mutex = SRWLOCK_INIT;
  CRITICAL_SECTION m_cs;
  // One reader count on a cache line of its own.
  struct alignas(64) ReaderSlot {
    LONG count = 0;
  };
  static constexpr int kReaderSlots = 16;
  // The writer's claim: none, waiting for the readers to leave (readers still get in), or claimed
  // (readers turn back).
  enum eWriterState : LONG { eWS_None = 0, eWS_Waiting = 1, eWS_Claimed = 2 };

  // The calling thread's reader count: the lock's spare count while only one thread has read it
  // (a lock that is only ever written, or read by its owner's thread alone, as most are, holds no
  // table), else its slot of the table, which the second reading thread makes; the spare count
  // again when the table cannot be made.
  LONG& OwnSlot();
  LONG ReadersIn() const;
  // Wakes a writer that waits when no reader remains.
  void WriterWake();

  LONG m_nSpare = 0;  // the first reading thread's count before the table, and while it cannot be made
  std::atomic<DWORD> m_nFirstReader{0};  // the thread that read the lock first
  std::atomic<ReaderSlot*> m_pSlots{nullptr};  // kReaderSlots slots, made by a second reading thread
  LONG m_nWriterState = eWS_None;
  LONG m_nWriteDepth = 0;  // the writer's nesting depth while it holds the lock, else 0
  void* m_pOwnerData = nullptr;
};

// One critical section: the read side and the write side are the same, re-entrant for one thread.
class CRWSynchroLiteCS : public CRWSynchroLiteBase {
 public:
  CRWSynchroLiteCS();
  ~CRWSynchroLiteCS() override;
  CRWSynchroLiteCS(const CRWSynchroLiteCS&) = delete;
  CRWSynchroLiteCS& operator=(const CRWSynchroLiteCS&) = delete;

  bool ReadLock(bool wait, void** ownerData = nullptr) override;
  void ReadUnlock() override;
  bool WriteLock(bool wait, void* ownerData = nullptr, void** oldOwnerData = nullptr) override;
  void WriteUnlock() override;
  DWORD LockState() override;

 private:
  CRITICAL_SECTION m_cs;
};

// A re-entrant critical section in 8 bytes, for objects that carry locks by the thousand (each
// node of the property tree has two), with a shared side beside it. The read side and the write
// side are one exclusive hold, which nests for the owning thread. The shared side lets any number
// of threads in at once, for code that only looks: a shared hold inside the thread's own exclusive
// hold nests in it, a shared hold may nest in another, but a thread that holds the lock shared
// must not ask for the exclusive side (it would wait for itself). Readers get in whenever no
// thread holds the lock exclusively, also while one waits for it.
// The first word holds the owner's thread id (0 while free), or the shared flag and the number of
// shared holds, with a flag set while other threads sleep on it; the second the owner's nesting
// depth. Taking a free lock, nesting and giving it back are inline atomic steps without a call
// into the system; a thread that meets a lock it cannot take spins a little, then sleeps on the
// first word (WaitOnAddress) until the lock is let go. Constructing and destroying it does nothing.
// A lock that only looks mostly (a child list read on every property get) may be biased towards its
// readers: SharedLockVisible then announces the hold in the thread's own reader slot and writes
// nothing to the lock, so that readers of one lock on many threads do not fight over its word. A
// thread that takes the exclusive side of a biased lock removes the bias and waits until no slot
// names the lock.
class CRWSynchroLiteWord {
 public:
  CRWSynchroLiteWord() = default;
  ~CRWSynchroLiteWord() = default;  // the lock must be free
  CRWSynchroLiteWord(const CRWSynchroLiteWord&) = delete;
  CRWSynchroLiteWord& operator=(const CRWSynchroLiteWord&) = delete;

  // True when held; false only when `wait` is false and another thread holds the lock.
  bool ReadLock(bool wait) { return Enter(wait); }
  bool WriteLock(bool wait) { return Enter(wait); }
  // Gives one hold back; on a lock nobody holds, does nothing.
  void ReadUnlock() { Leave(); }
  void WriteUnlock() { Leave(); }
  // True when held shared (or nested in this thread's exclusive hold); false only when `wait` is
  // false and another thread holds the lock exclusively.
  bool SharedLock(bool wait) {
    DWORD v = Owner().load(std::memory_order_relaxed);
    while ((v & ~kBiased) == 0 || (v & kShared)) {
      if (Owner().compare_exchange_weak(v, (v | kShared) + 1, std::memory_order_acquire, std::memory_order_relaxed))
        return true;
    }
    return SharedLockHeld(wait);
  }
  // Gives one shared hold back (the last one wakes a sleeper); on a lock nobody holds, does nothing.
  void SharedUnlock() {
    DWORD v = Owner().load(std::memory_order_relaxed);
    while (v & kShared) {
      const DWORD next = (v & kCount) == 1 ? v & kBiased : v - 1;
      if (Owner().compare_exchange_weak(v, next, std::memory_order_release, std::memory_order_relaxed)) {
        if ((v & kCount) == 1 && (v & kSleepers)) WakeByAddressSingle(&m_nOwner);
        return;
      }
    }
    if (v != 0 && (v & ~kSleepers) == GetCurrentThreadId()) Leave();  // nested in the own exclusive hold
  }
  // A shared hold, taken without a write to the lock when it is biased towards readers (or may be
  // biased now): `slot` then receives the reader slot that announces it, else null. Give it back
  // with SharedUnlockVisible and the same slot.
  void SharedLockVisible(corvane::win::ReaderSlot*& slot);
  void SharedUnlockVisible(corvane::win::ReaderSlot* slot) {
    if (slot)
      corvane::win::ReaderSlotGive(slot);
    else
      SharedUnlock();
  }
  // The id of the thread that holds the lock exclusively, 0 when nobody does or it is held shared.
  DWORD LockState() {
    const DWORD v = Owner().load(std::memory_order_relaxed);
    return v & kShared ? 0 : v & ~(kSleepers | kBiased);
  }
  // The number of shared holds (those nested in an exclusive hold not counted).
  DWORD SharedCount() {
    const DWORD v = Owner().load(std::memory_order_relaxed);
    return v & kShared ? v & kCount : 0;
  }

 private:
  // Thread ids stay below 2^22 on Linux: the top three bits are free for the flags. The bias is
  // set only while no thread holds the lock exclusively.
  static constexpr DWORD kSleepers = 0x80000000u;
  static constexpr DWORD kShared = 0x40000000u;
  static constexpr DWORD kBiased = 0x20000000u;
  static constexpr DWORD kCount = 0x1FFFFFFFu;

  bool Enter(bool wait) {
    const DWORD self = GetCurrentThreadId();
    DWORD v = 0;
    if (!Owner().compare_exchange_strong(v, self, std::memory_order_acquire, std::memory_order_relaxed)) {
      if ((v & ~kSleepers) == self) {  // this thread holds it already
        ++m_nDepth;
        return true;
      }
      if (!wait) {
        if (v != kBiased || !EnterBiasedNoWait(self)) return false;
      } else {
        EnterContended(self);
      }
    }
    m_nDepth = 1;
    return true;
  }
  void EnterContended(DWORD self);
  // Enter without waiting on a lock that is free but biased: false, bias kept, while a reader
  // announced in a slot holds it.
  bool EnterBiasedNoWait(DWORD self);
  // SharedLock when another thread or this one holds the lock exclusively.
  bool SharedLockHeld(bool wait);
  // Spins, then sleeps, until `free(word)` and the word becomes `taken(word, flags)`; returns the
  // word it replaced.
  template <class Free, class Taken>
  DWORD TakeWhenFree(Free free, Taken taken);
  void Leave() {
    if (m_nDepth == 0) return;  // not entered: leave the lock alone
    if (--m_nDepth > 0) return;
    if (Owner().exchange(0, std::memory_order_seq_cst) & kSleepers) WakeByAddressSingle(&m_nOwner);
  }

  std::atomic_ref<DWORD> Owner() { return std::atomic_ref<DWORD>(m_nOwner); }

  DWORD m_nOwner = 0;  // changed only through Owner()
  DWORD m_nDepth = 0;  // touched by the owner only
};

// Scope guard over a light lock: takes the write side when `write` is set, the read side
// otherwise, always waiting, and gives back exactly what it took. A null lock holds nothing.
class CRWSynchroLock {
 public:
  CRWSynchroLock(CRWSynchroLiteBase* lock, bool write, void* ownerData);
  CRWSynchroLock(CRWSynchroLiteBase& lock, bool write);
  CRWSynchroLock(CRWSynchroLiteBase* lock, bool write);
  // The word lock's read and write sides are one hold.
  CRWSynchroLock(CRWSynchroLiteWord* lock, bool write) : m_pWord(lock), m_bWrite(write) {
    if (m_pWord) m_pWord->WriteLock(true);
  }
  CRWSynchroLock(CRWSynchroLiteWord& lock, bool write) : CRWSynchroLock(&lock, write) {}
  ~CRWSynchroLock() { Unlock(); }
  CRWSynchroLock(const CRWSynchroLock&) = delete;
  CRWSynchroLock& operator=(const CRWSynchroLock&) = delete;

  // Gives the hold back early; the end of the scope then does nothing.
  void Unlock() {
    if (CRWSynchroLiteWord* word = m_pWord) {
      m_pWord = nullptr;
      word->WriteUnlock();
    } else if (m_pLock) {
      UnlockBase();
    }
  }

 private:
  void UnlockBase();

  CRWSynchroLiteBase* m_pLock = nullptr;  // at most one of the two is set
  CRWSynchroLiteWord* m_pWord = nullptr;
  bool m_bWrite;
  void* m_pOwnerData = nullptr;
};

// Scope guard over the shared side of a word lock (may be null), always waiting.
class CRWSynchroShared {
 public:
  explicit CRWSynchroShared(CRWSynchroLiteWord* lock) : m_pLock(lock) {
    if (m_pLock) m_pLock->SharedLock(true);
  }
  explicit CRWSynchroShared(CRWSynchroLiteWord& lock) : CRWSynchroShared(&lock) {}
  ~CRWSynchroShared() { Unlock(); }
  CRWSynchroShared(const CRWSynchroShared&) = delete;
  CRWSynchroShared& operator=(const CRWSynchroShared&) = delete;

  // Gives the hold back early; the end of the scope then does nothing.
  void Unlock() {
    if (CRWSynchroLiteWord* lock = m_pLock) {
      m_pLock = nullptr;
      lock->SharedUnlock();
    }
  }

 private:
  CRWSynchroLiteWord* m_pLock;
};

// ---- slim reader/writer locks ----

// Scope guard over a slim reader/writer lock (may be null). Mode 0 none, 1 exclusive, 2 shared.
class CSRWGuard {
 public:
  CSRWGuard(SRWLOCK* lock, bool write) : m_nMode(0), m_pLock(lock) { Lock(write); }
  ~CSRWGuard() { Release(); }
  CSRWGuard(const CSRWGuard&) = delete;
  CSRWGuard& operator=(const CSRWGuard&) = delete;

  // Takes the lock again after a release; a hold the guard still has is given back first.
  void Lock(bool write);
  // Releases in the recorded mode; a second release does nothing.
  void Release();
  DWORD Mode() const { return m_nMode; }

 private:
  DWORD m_nMode;
  SRWLOCK* m_pLock;
};

// The slim reader/writer lock embedded in an object (its member m_srwLock): exclusive when the
// flag is set, shared otherwise.
template <class T>
inline void SRWLockByMode(T* object, bool write) {
  if (write)
    AcquireSRWLockExclusive(&object->m_srwLock);
  else
    AcquireSRWLockShared(&object->m_srwLock);
}
template <class T>
inline void SRWUnlockByMode(T* object, bool write) {
  if (write)
    ReleaseSRWLockExclusive(&object->m_srwLock);
  else
    ReleaseSRWLockShared(&object->m_srwLock);
}
template <class T>
inline bool SRWLockExclusive(T* object) {
  AcquireSRWLockExclusive(&object->m_srwLock);
  return true;
}
template <class T>
inline bool SRWLockShared(T* object) {
  AcquireSRWLockShared(&object->m_srwLock);
  return true;
}
template <class T>
inline void SRWUnlockExclusive(T* object) {
  ReleaseSRWLockExclusive(&object->m_srwLock);
}
template <class T>
inline void SRWUnlockShared(T* object) {
  ReleaseSRWLockShared(&object->m_srwLock);
}

// ---- critical sections ----

// Scope guard over a critical section (may be null).
class CAutoCS {
 public:
  explicit CAutoCS(CRITICAL_SECTION* cs) : m_pCS(cs) {
    if (m_pCS) EnterCriticalSection(m_pCS);
  }
  ~CAutoCS() { Unlock(); }
  CAutoCS(const CAutoCS&) = delete;
  CAutoCS& operator=(const CAutoCS&) = delete;

  // Leaves early; the end of the scope then does nothing.
  void Unlock() {
    if (m_pCS) LeaveCriticalSection(m_pCS);
    m_pCS = nullptr;
  }

 private:
  CRITICAL_SECTION* m_pCS;
};

// The critical section embedded in an object (its member m_cs).
template <class T>
inline void CSLock(T* object) {
  EnterCriticalSection(&object->m_cs);
}
template <class T>
inline void CSUnlock(T* object) {
  LeaveCriticalSection(&object->m_cs);
}

// Scope guard over the critical section embedded in an object (may be null).
template <class T>
class CAutoCSObj {
 public:
  explicit CAutoCSObj(T* object) : m_pObject(object) {
    if (m_pObject) CSLock(m_pObject);
  }
  ~CAutoCSObj() { Unlock(); }
  CAutoCSObj(const CAutoCSObj&) = delete;
  CAutoCSObj& operator=(const CAutoCSObj&) = delete;

  void Unlock() {
    if (m_pObject) CSUnlock(m_pObject);
    m_pObject = nullptr;
  }

 private:
  T* m_pObject;
};
