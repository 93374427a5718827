#include <atomic>
#include <functional>
#include <iterator>
#include <thread>
#include <type_traits>
#include <vector>

#include "Base/VxSynchro.h"
#include "support/FutexCalls.h"
#include "support/Support.h"

namespace {

// Runs `fn` on another thread and reports whether it has returned.
class Async {
 public:
  template <class F>
  explicit Async(F fn) : thread_([this, fn] {
    fn();
    done_.store(true);
  }) {}
  ~Async() { Join(); }
  bool Done() const { return done_.load(); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  // True when the call is still blocked after a short while.
  bool StillBlocked() {
    Sleep(50);
    return !Done();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST(RWSynchroLite, ReadersShareAndAWriterWaitsForBothToLeave) {
  CRWSynchroLiteRW lock;
  ASSERT_TRUE(lock.ReadLock(true));
  bool second = false;
  std::thread([&] { second = lock.ReadLock(false); }).join();  // another thread reads at once
  ASSERT_TRUE(second);
  EXPECT_EQ(2, lock.Counter());

  bool tried = true;
  std::thread([&] { tried = lock.WriteLock(false); }).join();
  EXPECT_FALSE(tried);
  EXPECT_EQ(2, lock.Counter());
  EXPECT_EQ(0u, lock.LockState());  // the refused writer left the critical section

  Async writer([&] {
    lock.WriteLock(true);
    lock.WriteUnlock();
  });
  EXPECT_TRUE(writer.StillBlocked());
  lock.ReadUnlock();
  EXPECT_TRUE(writer.StillBlocked());
  lock.ReadUnlock();
  writer.Join();
  EXPECT_EQ(0, lock.Counter());
}

// The first reading thread counts apart from the table a second reading thread makes: its holds
// from before the table still keep a writer out, and are given back after it.
TEST(RWSynchroLite, HoldsFromBeforeTheReaderTableCountWithIt) {
  CRWSynchroLiteRW lock;
  ASSERT_TRUE(lock.ReadLock(true));
  ASSERT_TRUE(lock.ReadLock(true));
  std::thread([&] {
    ASSERT_TRUE(lock.ReadLock(false));  // the second reading thread
    EXPECT_EQ(3, lock.Counter());
    lock.ReadUnlock();
    EXPECT_FALSE(lock.WriteLock(false)) << "the first thread still reads";
  }).join();
  EXPECT_EQ(2, lock.Counter());
  lock.ReadUnlock();
  std::thread([&] { EXPECT_FALSE(lock.WriteLock(false)); }).join();
  lock.ReadUnlock();
  EXPECT_EQ(0, lock.Counter());
  bool written = false;
  std::thread([&] {
    written = lock.WriteLock(false);
    if (written) lock.WriteUnlock();
  }).join();
  EXPECT_TRUE(written);
  // Both threads read again, now through the table.
  ASSERT_TRUE(lock.ReadLock(true));
  std::thread([&] {
    ASSERT_TRUE(lock.ReadLock(false));
    EXPECT_EQ(2, lock.Counter());
    lock.ReadUnlock();
  }).join();
  lock.ReadUnlock();
  EXPECT_EQ(0, lock.Counter());
}

TEST(RWSynchroLite, AWriterKeepsReadersOutUntilItUnlocks) {
  CRWSynchroLiteRW lock;
  ASSERT_TRUE(lock.WriteLock(true));
  EXPECT_EQ(GetCurrentThreadId(), lock.LockState());
  bool tried = true;
  std::thread([&] { tried = lock.ReadLock(false); }).join();
  EXPECT_FALSE(tried);
  std::atomic<LONG> seen{0};
  Async reader([&] {
    lock.ReadLock(true);
    seen.store(lock.Counter());
    lock.ReadUnlock();
  });
  EXPECT_TRUE(reader.StillBlocked());
  lock.WriteUnlock();
  reader.Join();
  EXPECT_EQ(1, seen.load());
  EXPECT_EQ(0, lock.Counter());
}

TEST(RWSynchroLite, TheWriterNestsAndReadsInsideItsOwnWriteHold) {
  CRWSynchroLiteRW lock;
  for (LONG depth = 1; depth <= 3; ++depth) {
    ASSERT_TRUE(lock.WriteLock(depth == 2 ? false : true));
    EXPECT_EQ(-depth, lock.Counter());
  }
  EXPECT_TRUE(lock.ReadLock(false));  // the writer's own read leaves the counter alone
  EXPECT_EQ(-3, lock.Counter());
  lock.ReadUnlock();
  EXPECT_EQ(-3, lock.Counter());
  for (LONG depth = 2; depth >= 0; --depth) {
    bool othersRead = true;
    std::thread([&] { othersRead = lock.ReadLock(false); }).join();
    EXPECT_FALSE(othersRead) << "still write-held at depth " << depth + 1;
    lock.WriteUnlock();
    EXPECT_EQ(-depth, lock.Counter());
  }
  bool readAfter = false;
  std::thread([&] {
    readAfter = lock.ReadLock(false);
    if (readAfter) lock.ReadUnlock();
  }).join();
  EXPECT_TRUE(readAfter);
  EXPECT_EQ(0u, lock.LockState());
}

TEST(RWSynchroLite, UnlocksOfAFreeLockChangeNothing) {
  CRWSynchroLiteRW lock;
  lock.ReadUnlock();
  EXPECT_EQ(0, lock.Counter());
  lock.WriteUnlock();
  EXPECT_EQ(0, lock.Counter());
  ASSERT_TRUE(lock.WriteLock(false));  // the lock is still usable
  lock.WriteUnlock();
  EXPECT_EQ(0, lock.Counter());
}

TEST(RWSynchroLite, OwnerDataIsStoredByTheWaitingWriterOnly) {
  CRWSynchroLiteRW lock;
  int a = 0, b = 0;
  void* before = &b;
  ASSERT_TRUE(lock.WriteLock(true, &a, &before));
  EXPECT_EQ(nullptr, before);
  lock.WriteUnlock();
  ASSERT_TRUE(lock.WriteLock(false, &b, &before));
  EXPECT_EQ(&a, before);
  lock.WriteUnlock();
  ASSERT_TRUE(lock.ReadLock(true, &before));
  EXPECT_EQ(&a, before);
  lock.ReadUnlock();
}

TEST(RWSynchroLite, TheCriticalSectionLockLetsOneThreadInAndNests) {
  CRWSynchroLiteCS lock;
  ASSERT_TRUE(lock.ReadLock(true));
  ASSERT_TRUE(lock.WriteLock(false));  // the same thread enters again
  EXPECT_EQ(GetCurrentThreadId(), lock.LockState());
  bool other[2] = {true, true};
  std::thread([&] {
    other[0] = lock.ReadLock(false);
    other[1] = lock.WriteLock(false);
  }).join();
  EXPECT_FALSE(other[0]);
  EXPECT_FALSE(other[1]);
  lock.WriteUnlock();
  lock.ReadUnlock();
  EXPECT_EQ(0u, lock.LockState());
}

static_assert(sizeof(CRWSynchroLiteWord) == 8 && !std::is_polymorphic_v<CRWSynchroLiteWord>,
              "the lock objects carry by the thousand is two words, without a vtable");

// True when another thread may take `lock` at once (it gives the hold back at once).
bool OthersMayTake(CRWSynchroLiteWord& lock) {
  bool took[2] = {false, false};
  std::thread([&] {
    took[0] = lock.ReadLock(false);
    if (took[0]) lock.ReadUnlock();
    took[1] = lock.WriteLock(false);
    if (took[1]) lock.WriteUnlock();
  }).join();
  EXPECT_EQ(took[0], took[1]) << "the read and the write side differ";
  return took[0] && took[1];
}

TEST(RWSynchroLiteWord, OneThreadNestsBothSidesAndOthersAreRefusedUntilItLeaves) {
  CRWSynchroLiteWord lock;
  EXPECT_EQ(0u, lock.LockState());
  // Read and write side are one lock; each hold, waiting or not, nests.
  const struct {
    bool write, wait;
  } holds[] = {{false, true}, {true, false}, {false, false}, {true, true}};
  for (const auto& hold : holds)
    ASSERT_TRUE(hold.write ? lock.WriteLock(hold.wait) : lock.ReadLock(hold.wait));
  EXPECT_EQ(GetCurrentThreadId(), lock.LockState());
  for (size_t left = std::size(holds); left > 0; --left) {
    bool other[2] = {true, true};
    DWORD seen = 0;
    std::thread([&] {
      other[0] = lock.ReadLock(false);
      other[1] = lock.WriteLock(false);
      seen = lock.LockState();
    }).join();
    EXPECT_FALSE(other[0]) << left << " holds left";
    EXPECT_FALSE(other[1]) << left << " holds left";
    EXPECT_EQ(GetCurrentThreadId(), seen);
    if (holds[left - 1].write)
      lock.WriteUnlock();
    else
      lock.ReadUnlock();
  }
  EXPECT_EQ(0u, lock.LockState());
  lock.WriteUnlock();  // not held: changes nothing
  lock.ReadUnlock();
  DWORD taker = 0;
  bool took = false;
  std::thread([&] {
    took = lock.WriteLock(false);
    taker = lock.LockState();
    lock.WriteUnlock();
  }).join();
  EXPECT_TRUE(took);
  EXPECT_NE(0u, taker);
  EXPECT_NE(GetCurrentThreadId(), taker);
  EXPECT_EQ(0u, lock.LockState());
}

// Guards over the word lock nest with each other and with plain holds; each gives back its own
// hold once, an early Unlock included, and a null lock is held by none.
TEST(RWSynchroLiteWord, GuardsNestAndGiveBackTheirOwnHoldOnly) {
  CRWSynchroLiteWord lock;
  ASSERT_TRUE(lock.WriteLock(true));
  {
    CRWSynchroLock read(lock, false);
    {
      CRWSynchroLock write(&lock, true);
      EXPECT_FALSE(OthersMayTake(lock));
      write.Unlock();
      EXPECT_FALSE(OthersMayTake(lock));
    }  // the early Unlock left nothing for the end of the scope
    EXPECT_EQ(GetCurrentThreadId(), lock.LockState());
    EXPECT_FALSE(OthersMayTake(lock));
  }
  EXPECT_FALSE(OthersMayTake(lock));  // the plain hold remains
  lock.WriteUnlock();
  EXPECT_TRUE(OthersMayTake(lock));
  {
    CRWSynchroLock none(static_cast<CRWSynchroLiteWord*>(nullptr), true);
    none.Unlock();
    EXPECT_TRUE(OthersMayTake(lock));
  }
  EXPECT_EQ(0u, lock.LockState());
}

TEST(RWSynchroLiteWord, ThreadsThatSleepOnAHeldLockAreLetInOneByOne) {
  CRWSynchroLiteWord lock;
  ASSERT_TRUE(lock.WriteLock(true));
  std::atomic<int> inside{0}, overlaps{0}, done{0};
  auto waiter = [&](bool write) {
    return [&, write] {
      if (write)
        lock.WriteLock(true);
      else
        lock.ReadLock(true);
      if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
      Sleep(20);  // long enough for the other waiter to go back to sleep
      inside.fetch_sub(1);
      done.fetch_add(1);
      if (write)
        lock.WriteUnlock();
      else
        lock.ReadUnlock();
    };
  };
  Async first(waiter(false));
  Async second(waiter(true));
  Async guarded([&] {
    CRWSynchroLock guard(lock, true);
    if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
    Sleep(20);
    inside.fetch_sub(1);
    done.fetch_add(1);
  });
  EXPECT_TRUE(first.StillBlocked());  // well past the spinning: all three sleep
  EXPECT_TRUE(second.StillBlocked());
  EXPECT_TRUE(guarded.StillBlocked());
  lock.WriteUnlock();
  first.Join();
  second.Join();
  guarded.Join();
  EXPECT_EQ(3, done.load());
  EXPECT_EQ(0, overlaps.load());
  EXPECT_EQ(0u, lock.LockState());
}

// Threads count under the lock, each hold nested once; some only try, and every third thread
// takes its waiting holds through a guard. The count comes out exact and no two threads are ever
// inside at once.
TEST(RWSynchroLiteWord, ManyThreadsCountUnderIt) {
  CRWSynchroLiteWord lock;
  std::atomic<int> inside{0}, faults{0};
  LONG64 count = 0;  // changed only under the lock
  std::atomic<LONG64> tried{0};
  constexpr int kThreads = 8;
  constexpr int kIterations = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kIterations; ++i) {
        const bool tryOnly = (i + t) % 9 == 0;
        const bool write = i % 2 == 0;
        if (!tryOnly && t % 3 == 0) {
          CRWSynchroLock guard(lock, write);
          if (inside.fetch_add(1) != 0) faults.fetch_add(1);
          {
            CRWSynchroLock nested(&lock, !write);
            ++count;
          }
          inside.fetch_sub(1);
          continue;
        }
        if (tryOnly ? !lock.WriteLock(false) : !(write ? lock.WriteLock(true) : lock.ReadLock(true))) continue;
        if (inside.fetch_add(1) != 0) faults.fetch_add(1);
        {
          CRWSynchroLock nested(lock, !write);
          ++count;
        }
        if (tryOnly) tried.fetch_add(1);
        inside.fetch_sub(1);
        if (tryOnly || write)
          lock.WriteUnlock();
        else
          lock.ReadUnlock();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(0, faults.load());
  LONG64 waited = 0;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kIterations; ++i) waited += (i + t) % 9 != 0;
  EXPECT_EQ(waited + tried.load(), count);
  EXPECT_EQ(0u, lock.LockState());
}

// Holds that meet no other thread stay in user space: no futex call on the way in or out, the
// release of the last reader included.
TEST(RWSynchroLite, UncontendedHoldsMakeNoSystemCall) {
  CONDITION_VARIABLE cv = CONDITION_VARIABLE_INIT;
  const int wake = corvane::test::FutexCallsOf([&] { WakeAllConditionVariable(&cv); });
  if (wake < 0) GTEST_SKIP() << "futex calls cannot be counted here";
  ASSERT_EQ(1, wake);  // the counter sees a call that is made
  CRWSynchroLiteRW rw;
  CRWSynchroLiteWord word;
  const struct {
    const char* what;
    std::function<void()> holds;
  } cases[] = {
      {"a read hold", [&] { for (int i = 0; i < 3; ++i) { rw.ReadLock(true); rw.ReadUnlock(); } }},
      {"nested read holds", [&] { rw.ReadLock(true); rw.ReadLock(false); rw.ReadUnlock(); rw.ReadUnlock(); }},
      {"a write hold with a read inside", [&] { rw.WriteLock(true); rw.ReadLock(true); rw.ReadUnlock(); rw.WriteUnlock(); }},
      {"a guard", [&] { CRWSynchroLock guard(rw, false); }},
      {"the word lock shared", [&] { word.SharedLock(true); word.SharedLock(false); word.SharedUnlock(); word.SharedUnlock(); }},
      {"the word lock exclusive, shared inside", [&] { word.WriteLock(true); word.SharedLock(true); word.SharedUnlock(); word.WriteUnlock(); }},
      {"the word lock visible, then exclusive", [&] {
         corvane::win::ReaderSlot* slot = nullptr;
         word.SharedLockVisible(slot);
         word.SharedUnlockVisible(slot);
         word.WriteLock(true);
         word.WriteUnlock();
       }},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(0, corvane::test::FutexCallsOf(c.holds)) << c.what;
    EXPECT_EQ(0, rw.Counter()) << c.what;
    EXPECT_EQ(0u, word.SharedCount()) << c.what;
    EXPECT_EQ(0u, word.LockState()) << c.what;
  }
}

// The shared side of the word lock: readers are in together, an exclusive hold waits for the
// last of them and keeps new ones out; the owner's own shared holds nest in its exclusive hold.
TEST(RWSynchroLiteWord, SharedHoldsLetReadersInTogetherAndKeepTheExclusiveSideOut) {
  CRWSynchroLiteWord lock;
  ASSERT_TRUE(lock.SharedLock(true));
  bool shared = false, exclusive[2] = {true, true};
  std::thread([&] {
    shared = lock.SharedLock(false);
    EXPECT_EQ(2u, lock.SharedCount());
    if (shared) lock.SharedUnlock();
    exclusive[0] = lock.ReadLock(false);
    exclusive[1] = lock.WriteLock(false);
  }).join();
  EXPECT_TRUE(shared);
  EXPECT_FALSE(exclusive[0]);
  EXPECT_FALSE(exclusive[1]);
  EXPECT_EQ(1u, lock.SharedCount());
  EXPECT_EQ(0u, lock.LockState());

  std::atomic<int> readersInside{-1};
  Async writer([&] {
    CRWSynchroLock guard(lock, true);
    readersInside.store(static_cast<int>(lock.SharedCount()));
    Sleep(60);  // a reader that comes now sleeps until the guard lets go
  });
  EXPECT_TRUE(writer.StillBlocked());
  lock.SharedUnlock();  // the last reader wakes the writer
  while (readersInside.load() < 0) Sleep(1);
  EXPECT_EQ(0, readersInside.load());
  std::atomic<bool> readerIn{false};
  Async reader([&] {
    CRWSynchroShared guard(lock);
    readerIn.store(true);
  });
  writer.Join();
  reader.Join();
  EXPECT_TRUE(readerIn.load());
  EXPECT_EQ(0u, lock.SharedCount());

  // Inside the own exclusive hold a shared hold nests and gives back only itself.
  ASSERT_TRUE(lock.WriteLock(true));
  ASSERT_TRUE(lock.SharedLock(false));
  EXPECT_EQ(0u, lock.SharedCount());
  lock.SharedUnlock();
  EXPECT_EQ(GetCurrentThreadId(), lock.LockState());
  bool other = true;
  std::thread([&] { other = lock.SharedLock(false); }).join();
  EXPECT_FALSE(other);
  lock.WriteUnlock();
  lock.SharedUnlock();  // not held: changes nothing
  EXPECT_EQ(0u, lock.LockState());
  EXPECT_EQ(0u, lock.SharedCount());
  { CRWSynchroShared none(static_cast<CRWSynchroLiteWord*>(nullptr)); }
}

// Readers through the visible side of a biased word lock leave its word alone and share it with
// ordinary readers; a writer waits until the last of them gives its slot back, one that may not
// wait is refused, and inside the own exclusive hold a visible hold nests on the word.
TEST(RWSynchroLiteWord, VisibleReadersLeaveTheWordAloneAndHoldWritersOut) {
  Sleep(20);  // past the while for which a writer's wait on slots in an earlier test holds biasing back
  CRWSynchroLiteWord lock;
  corvane::win::ReaderSlot* slot = nullptr;
  lock.SharedLockVisible(slot);
  ASSERT_NE(nullptr, slot);
  EXPECT_EQ(0u, lock.SharedCount());
  EXPECT_EQ(0u, lock.LockState());
  bool visible = false, shared = false, tryWrite = true;
  std::thread([&] {
    corvane::win::ReaderSlot* own = nullptr;
    lock.SharedLockVisible(own);
    visible = own != nullptr;
    lock.SharedUnlockVisible(own);
    shared = lock.SharedLock(false);
    if (shared) lock.SharedUnlock();
    tryWrite = lock.WriteLock(false);
    if (tryWrite) lock.WriteUnlock();
  }).join();
  EXPECT_TRUE(visible);
  EXPECT_TRUE(shared);
  EXPECT_FALSE(tryWrite);

  std::atomic<bool> written{false};
  Async writer([&] {
    CRWSynchroLock guard(lock, true);
    written.store(true);
  });
  EXPECT_TRUE(writer.StillBlocked());
  lock.SharedUnlockVisible(slot);
  writer.Join();
  EXPECT_TRUE(written.load());
  EXPECT_EQ(0u, lock.LockState());

  ASSERT_TRUE(lock.WriteLock(true));
  lock.SharedLockVisible(slot);
  EXPECT_EQ(nullptr, slot);
  lock.SharedUnlockVisible(slot);
  EXPECT_EQ(GetCurrentThreadId(), lock.LockState());
  lock.WriteUnlock();
  EXPECT_EQ(0u, lock.LockState());
}

// Readers and writers of the word lock on several threads, readers nesting a second shared hold
// or reading through the readers' slots: no reader ever sees a writer inside, no writer sees
// anyone else, and the writers' count is exact.
TEST(RWSynchroLiteWord, StressSharedReadersAndWriters) {
  CRWSynchroLiteWord lock;
  std::atomic<int> readersIn{0}, writersIn{0}, faults{0};
  LONG64 shared = 0;  // written only under the exclusive side
  constexpr int kThreads = 8;
  constexpr int kIterations = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kIterations; ++i) {
        if ((i + t) % 7 == 0) {
          CRWSynchroLock guard(lock, true);
          if (writersIn.fetch_add(1) != 0 || readersIn.load() != 0) faults.fetch_add(1);
          CRWSynchroShared own(lock);  // nests in the exclusive hold
          ++shared;
          writersIn.fetch_sub(1);
        } else if (i % 5 == 0) {
          if (!lock.SharedLock(false)) continue;
          if (writersIn.load() != 0) faults.fetch_add(1);
          lock.SharedUnlock();
        } else if (t % 2 == 0) {
          CRWSynchroShared guard(lock);
          readersIn.fetch_add(1);
          if (writersIn.load() != 0) faults.fetch_add(1);
          {
            CRWSynchroShared again(lock);
            volatile LONG64 copy = shared;
            (void)copy;
          }
          readersIn.fetch_sub(1);
        } else {  // through the readers' slots while the lock is biased
          corvane::win::ReaderSlot* slot = nullptr;
          lock.SharedLockVisible(slot);
          readersIn.fetch_add(1);
          if (writersIn.load() != 0) faults.fetch_add(1);
          volatile LONG64 copy = shared;
          (void)copy;
          readersIn.fetch_sub(1);
          lock.SharedUnlockVisible(slot);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(0, faults.load());
  LONG64 writes = 0;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kIterations; ++i) writes += (i + t) % 7 == 0;
  EXPECT_EQ(writes, shared);
  EXPECT_EQ(0u, lock.SharedCount());
  EXPECT_EQ(0u, lock.LockState());
}

// A lock that counts what the guards ask of it.
class CountingLock : public CRWSynchroLiteBase {
 public:
  bool ReadLock(bool wait, void**) override {
    ++reads;
    waited = wait;
    return true;
  }
  void ReadUnlock() override { ++readUnlocks; }
  bool WriteLock(bool wait, void* data, void**) override {
    ++writes;
    waited = wait;
    ownerData = data;
    return true;
  }
  void WriteUnlock() override { ++writeUnlocks; }
  DWORD LockState() override { return 0; }
  int reads = 0, readUnlocks = 0, writes = 0, writeUnlocks = 0;
  bool waited = false;
  void* ownerData = nullptr;
};

TEST(RWSynchroLock, GuardsGiveBackExactlyWhatTheyTook) {
  CountingLock lock;
  int data = 0;
  {
    CRWSynchroLock guard(&lock, true, &data);
    EXPECT_EQ(1, lock.writes);
    EXPECT_TRUE(lock.waited);
    EXPECT_EQ(&data, lock.ownerData);
  }
  EXPECT_EQ(1, lock.writeUnlocks);
  {
    CRWSynchroLock guard(lock, false);
    EXPECT_EQ(1, lock.reads);
    guard.Unlock();  // early: the end of the scope does nothing more
    EXPECT_EQ(1, lock.readUnlocks);
  }
  EXPECT_EQ(1, lock.readUnlocks);
  EXPECT_EQ(1, lock.writeUnlocks);
  {
    CRWSynchroLock none(static_cast<CRWSynchroLiteBase*>(nullptr), true);
    CRWSynchroLock noneWithData(nullptr, false, &data);
  }
  EXPECT_EQ(1, lock.writes);
  EXPECT_EQ(1, lock.reads);
}

TEST(SRWGuard, ReleaseTwiceReleasesOnceAndANullLockIsEmpty) {
  SRWLOCK lock = SRWLOCK_INIT;
  {
    CSRWGuard guard(&lock, true);
    EXPECT_EQ(1u, guard.Mode());
    EXPECT_FALSE(TryAcquireSRWLockShared(&lock));
    guard.Release();
    guard.Release();
    EXPECT_EQ(0u, guard.Mode());
    ASSERT_TRUE(TryAcquireSRWLockExclusive(&lock));  // free: a second release would have broken it
    ReleaseSRWLockExclusive(&lock);
    guard.Lock(false);
    EXPECT_EQ(2u, guard.Mode());
    EXPECT_FALSE(TryAcquireSRWLockExclusive(&lock));
    ASSERT_TRUE(TryAcquireSRWLockShared(&lock));
    ReleaseSRWLockShared(&lock);
  }
  ASSERT_TRUE(TryAcquireSRWLockExclusive(&lock));  // the end of the scope released the shared hold
  ReleaseSRWLockExclusive(&lock);
  CSRWGuard empty(nullptr, true);
  EXPECT_EQ(0u, empty.Mode());
  empty.Release();
}

TEST(AutoCS, EntersAndLeavesOnceAndToleratesNull) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  {
    CAutoCS guard(&cs);
    EXPECT_EQ(1, cs.RecursionCount);
    guard.Unlock();
    EXPECT_EQ(0, cs.RecursionCount);
  }
  EXPECT_EQ(0, cs.RecursionCount);
  { CAutoCS none(nullptr); }
  struct Holder {
    CRITICAL_SECTION m_cs;
  } holder;
  InitializeCriticalSection(&holder.m_cs);
  {
    CAutoCSObj<Holder> guard(&holder);
    EXPECT_EQ(1, holder.m_cs.RecursionCount);
  }
  EXPECT_EQ(0, holder.m_cs.RecursionCount);
  DeleteCriticalSection(&holder.m_cs);
  DeleteCriticalSection(&cs);
}

// Readers and writers on several threads: writers see no reader inside and no other writer;
// readers see no writer inside. Bounded by iteration counts.
TEST(RWSynchroLite, StressReadersAndNestedWriters) {
  CRWSynchroLiteRW lock;
  std::atomic<int> readersIn{0};
  std::atomic<int> writersIn{0};
  std::atomic<int> faults{0};
  LONG64 shared = 0;  // written only under the write side
  constexpr int kThreads = 8;
  constexpr int kIterations = 4000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kIterations; ++i) {
        const bool write = (i + t) % 5 == 0;
        if (write) {
          CRWSynchroLock guard(lock, true);
          if (writersIn.fetch_add(1) != 0 || readersIn.load() != 0) faults.fetch_add(1);
          {
            CRWSynchroLock nested(lock, true);  // re-entry of the writer
            CRWSynchroLock ownRead(lock, false);
            ++shared;
          }
          writersIn.fetch_sub(1);
        } else if (i % 7 == 0) {
          if (lock.ReadLock(false)) {
            if (writersIn.load() != 0) faults.fetch_add(1);
            lock.ReadUnlock();
          }
        } else {
          CRWSynchroLock guard(lock, false);
          readersIn.fetch_add(1);
          if (writersIn.load() != 0) faults.fetch_add(1);
          volatile LONG64 copy = shared;
          (void)copy;
          readersIn.fetch_sub(1);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(0, faults.load());
  EXPECT_EQ(0, lock.Counter());
  EXPECT_EQ(0u, lock.LockState());
  LONG64 writes = 0;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kIterations; ++i) writes += (i + t) % 5 == 0;
  EXPECT_EQ(writes, shared);
}

}  // namespace
