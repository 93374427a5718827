// Critical sections, SRW locks, condition variables, init-once and the interlocked calls.
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "kernel_test_support.h"
#include "support/Support.h"
#include "windows.h"

using kernel_test::MsSince;

namespace {

// Gives 0 for a lock that nobody owns. It only reads the record, so a thread that does not hold
// the lock may call it too.
DWORD OwnerOf(const CRITICAL_SECTION& cs) {
  // How the system's code reads a lock's state: the low 32 bits of the owning-thread field.
  return static_cast<DWORD>(reinterpret_cast<uintptr_t>(cs.OwningThread));
}

// Runs `body` on `threads` threads at once.
void RunTogether(int threads, const std::function<void(int)>& body) {
  // Each thread gets its index, from 0 to threads - 1. All are joined before the return, so the
  // body may capture the caller's locals by reference, and plain results can be read afterwards
  // without atomics. There is no common start signal: the first thread may run before the last
  // exists.
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) pool.emplace_back(body, i);
  for (auto& t : pool) t.join();
}

}  // namespace

TEST(KernelCriticalSection, IsRecursiveAndShowsItsOwnerInTheRecord) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  // The lowest bit of LockCount is set while the lock is free. -1 has all bits set: free, with
  // nobody waiting. Taking the lock clears that bit and gives -2.
  EXPECT_EQ(-1, cs.LockCount);
  EXPECT_EQ(0u, OwnerOf(cs));

  EnterCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  EXPECT_EQ(GetCurrentThreadId(), OwnerOf(cs));
  // Two enters and one successful try make three. Repeated entry by the owner shows here and
  // leaves LockCount alone.
  EXPECT_EQ(3, cs.RecursionCount);
  EXPECT_EQ(-2, cs.LockCount);  // owned, nobody blocked

  // Starts as TRUE, so the check below passes only if the other thread really stored a refusal.
  BOOL otherGot = TRUE;
  DWORD ownerSeenByOther = 0;
  std::thread([&] {
    otherGot = TryEnterCriticalSection(&cs);
    ownerSeenByOther = OwnerOf(cs);
  }).join();
  EXPECT_FALSE(otherGot);
  EXPECT_EQ(GetCurrentThreadId(), ownerSeenByOther);

  // Two of the three entries are given back, and the lock must still be owned. Only the third
  // leave clears the owner.
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  EXPECT_EQ(GetCurrentThreadId(), OwnerOf(cs));
  LeaveCriticalSection(&cs);
  EXPECT_EQ(0u, OwnerOf(cs));
  EXPECT_EQ(0, cs.RecursionCount);
  EXPECT_EQ(-1, cs.LockCount);

  // A thread that did not own the lock before can now take it. It has to leave it itself, because
  // ownership goes by thread.
  std::thread([&] {
    otherGot = TryEnterCriticalSection(&cs);
    LeaveCriticalSection(&cs);
  }).join();
  EXPECT_TRUE(otherGot);
  DeleteCriticalSection(&cs);
}

TEST(KernelCriticalSection, BlockedThreadsAreCountedAndWokenInTurn) {
  CRITICAL_SECTION cs;
  // With a spin count of 0 a waiter blocks instead of spinning first, so the count of blocked
  // threads settles.
  InitializeCriticalSectionAndSpinCount(&cs, 0);
  // Taken before any waiter exists, so that all three are bound to block.
  EnterCriticalSection(&cs);
  std::atomic<int> entered{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      EnterCriticalSection(&cs);
      ++entered;
      LeaveCriticalSection(&cs);
    });
  // Each blocked thread takes 4 off LockCount: -2 - 3 * 4.
  EXPECT_TRUE(kernel_test::Eventually([&] { return std::atomic_ref<LONG>(cs.LockCount).load() == -14; }));
  EXPECT_EQ(0, entered.load());
  // One release has to free all three: each waiter that gets in leaves again and so lets the next
  // one through. A break in that chain would hang the joins.
  LeaveCriticalSection(&cs);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(3, entered.load());
  // The waiters have given back their 4 each, and the lock is free: -14 + 12 = -2, then -1.
  EXPECT_EQ(-1, cs.LockCount);
  DeleteCriticalSection(&cs);
}

TEST(KernelCriticalSection, ExcludesUnderContentionWithAndWithoutSpinning) {
  // With 0 a contended enter goes straight to blocking; with 4000 it may first get the lock by
  // spinning. Both ways in must exclude.
  for (DWORD spin : {0u, 4000u}) {
    CRITICAL_SECTION cs;
    ASSERT_TRUE(InitializeCriticalSectionEx(&cs, spin, CRITICAL_SECTION_NO_DEBUG_INFO));
    // The call returns the count that was set before, so setting the same value reads back what
    // the initialisation stored.
    EXPECT_EQ(spin, SetCriticalSectionSpinCount(&cs, spin));
    int64_t counter = 0;  // deliberately not atomic
    RunTogether(4, [&](int) {
      for (int i = 0; i < 20000; ++i) {
        EnterCriticalSection(&cs);
        // The second entry makes the first leave an inner one. If that freed the lock, another
        // thread could get in while this one still holds it.
        EnterCriticalSection(&cs);
        ++counter;
        LeaveCriticalSection(&cs);
        LeaveCriticalSection(&cs);
      }
    });
    // 4 threads times 20000 rounds. Two threads inside at once could lose an increment and leave
    // the sum short.
    EXPECT_EQ(80000, counter) << "spin " << spin;
    EXPECT_EQ(-1, cs.LockCount);
    DeleteCriticalSection(&cs);
  }
}

TEST(KernelSrwLock, SharedHoldersCoexistAndExclusiveExcludesEveryone) {
  SRWLOCK lock = SRWLOCK_INIT;
  // Runs a try on a thread of its own, since the test's thread is the one holding the lock. The
  // join comes before the return, so the result can be a plain variable.
  auto fromOtherThread = [&](auto fn) {
    BOOLEAN got = FALSE;
    std::thread([&] { got = fn(); }).join();
    return got;
  };
  // A successful try is undone at once. The helper only asks whether the lock could be had and
  // leaves its state as it was.
  auto tryShared = [&] {
    const BOOLEAN got = TryAcquireSRWLockShared(&lock);
    if (got) ReleaseSRWLockShared(&lock);
    return got;
  };
  auto tryExclusive = [&] {
    const BOOLEAN got = TryAcquireSRWLockExclusive(&lock);
    if (got) ReleaseSRWLockExclusive(&lock);
    return got;
  };

  // A shared hold lets another reader in and keeps a writer out.
  AcquireSRWLockShared(&lock);
  EXPECT_TRUE(fromOtherThread(tryShared));
  EXPECT_FALSE(fromOtherThread(tryExclusive));
  ReleaseSRWLockShared(&lock);

  ASSERT_TRUE(TryAcquireSRWLockExclusive(&lock));
  EXPECT_FALSE(TryAcquireSRWLockExclusive(&lock));  // not recursive
  EXPECT_FALSE(fromOtherThread(tryShared));
  EXPECT_FALSE(fromOtherThread(tryExclusive));
  ReleaseSRWLockExclusive(&lock);

  EXPECT_TRUE(fromOtherThread(tryExclusive));
  // A null Ptr is the state SRWLOCK_INIT gives, so neither holders nor waiters are left in the
  // word.
  EXPECT_EQ(nullptr, lock.Ptr);  // free again, nothing to destroy
}

TEST(KernelSrwLock, ReadersAndWritersNeverOverlap) {
  SRWLOCK lock;
  InitializeSRWLock(&lock);
  std::atomic<int> readers{0}, writers{0}, violations{0};
  int64_t value = 0;
  // Of the ids 0 to 5, 0 and 3 write and the other four read.
  RunTogether(6, [&](int id) {
    for (int i = 0; i < 5000; ++i) {
      if (id % 3 == 0) {
        AcquireSRWLockExclusive(&lock);
        // fetch_add returns the count before the addition, so anything but 0 means another writer
        // is inside.
        if (writers.fetch_add(1) != 0 || readers.load() != 0) ++violations;
        ++value;
        // Counted down before the release. The other way round, the next holder could still see
        // this writer and report a violation that never happened.
        writers.fetch_sub(1);
        ReleaseSRWLockExclusive(&lock);
      } else {
        AcquireSRWLockShared(&lock);
        readers.fetch_add(1);
        // Other readers may be inside at the same time, so only the writers are checked.
        if (writers.load() != 0) ++violations;
        readers.fetch_sub(1);
        ReleaseSRWLockShared(&lock);
      }
    }
  });
  EXPECT_EQ(0, violations.load());
  // Two writers with 5000 rounds each give 10000. The value is not atomic, so overlapping writers
  // could leave it short.
  EXPECT_EQ(2 * 5000, value);
  EXPECT_EQ(nullptr, lock.Ptr);
}

TEST(KernelConditionVariable, TimesOutWithErrorTimeoutAndHoldsTheLockAgainRealClock) {
  CONDITION_VARIABLE cv = CONDITION_VARIABLE_INIT;
  SRWLOCK lock = SRWLOCK_INIT;
  // First with the lock held exclusively, then shared. The flag must match the way it is held, as
  // the wait releases and takes it again in that mode.
  for (ULONG flags : {0u, static_cast<ULONG>(CONDITION_VARIABLE_LOCKMODE_SHARED)}) {
    const bool shared = flags != 0;
    shared ? AcquireSRWLockShared(&lock) : AcquireSRWLockExclusive(&lock);
    SetLastError(0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(SleepConditionVariableSRW(&cv, &lock, 30, flags));
    const double ms = MsSince(start);
    EXPECT_EQ(static_cast<DWORD>(ERROR_TIMEOUT), GetLastError());
    // Asked for 30 ms. The lower limit leaves room for timer rounding, the upper one for a busy
    // machine.
    EXPECT_GE(ms, 25.0);
    EXPECT_LT(ms, 2000.0);
    BOOLEAN otherGotExclusive = TRUE;
    // An exclusive try fails against either kind of holder, so one probe serves both rounds.
    std::thread([&] {
      otherGotExclusive = TryAcquireSRWLockExclusive(&lock);
      if (otherGotExclusive) ReleaseSRWLockExclusive(&lock);
    }).join();
    EXPECT_FALSE(otherGotExclusive) << "lock held again after the time-out";
    shared ? ReleaseSRWLockShared(&lock) : ReleaseSRWLockExclusive(&lock);
  }

  // With a critical section entered twice: it is let go entirely and entered twice again.
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EnterCriticalSection(&cs);
  // A wait of 0 ms times out without anyone waking it, and the lock must still come back with both
  // of its entries.
  EXPECT_FALSE(SleepConditionVariableCS(&cv, &cs, 0));
  EXPECT_EQ(static_cast<DWORD>(ERROR_TIMEOUT), GetLastError());
  EXPECT_EQ(2, cs.RecursionCount);
  EXPECT_EQ(GetCurrentThreadId(), OwnerOf(cs));
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  DeleteCriticalSection(&cs);
}

TEST(KernelConditionVariable, HandsOffEveryItemBetweenProducerAndConsumers) {
  CONDITION_VARIABLE notEmpty = CONDITION_VARIABLE_INIT;
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  // Until the joins, these three are touched only with cs held, which is why they need not be
  // atomic.
  int queued = 0, consumed = 0;
  bool closed = false;
  constexpr int kItems = 20000;
  std::vector<std::thread> consumers;
  for (int i = 0; i < 3; ++i)
    consumers.emplace_back([&] {
      // Held for the whole loop. Other threads get their turn while this one sleeps on the
      // condition variable, which lets the lock go.
      EnterCriticalSection(&cs);
      for (;;) {
        while (queued == 0 && !closed) SleepConditionVariableCS(&notEmpty, &cs, INFINITE);
        // The inner loop ends with an empty queue only once `closed` is set, so items still queued
        // at closing are taken first.
        if (queued == 0) break;
        --queued;
        ++consumed;
      }
      LeaveCriticalSection(&cs);
    });
  for (int i = 0; i < kItems; ++i) {
    EnterCriticalSection(&cs);
    ++queued;
    LeaveCriticalSection(&cs);
    WakeConditionVariable(&notEmpty);  // one wake per item, outside the lock: none may be lost
  }
  // Set under the lock so that no consumer can find it false and fall asleep just after the wake
  // below.
  EnterCriticalSection(&cs);
  closed = true;
  LeaveCriticalSection(&cs);
  // Up to three consumers may be asleep. Waking only one could leave the others waiting and the
  // joins stuck.
  WakeAllConditionVariable(&notEmpty);
  for (auto& t : consumers) t.join();
  EXPECT_EQ(kItems, consumed);
  DeleteCriticalSection(&cs);
}

TEST(KernelInitOnce, RunsOnceForAllThreadsAndAgainAfterAFailure) {
  struct State {
    std::atomic<int> runs{0};
    bool fail = false;
    int payload = 0;
  } state;
  // It captures nothing, so it converts to the plain function pointer the call takes. The state
  // reaches it through `parameter`.
  auto fn = [](PINIT_ONCE, PVOID parameter, PVOID* context) -> BOOL {
    auto* s = static_cast<State*>(parameter);
    // Counts attempts, failed ones too: one failure and one success give 2 further down.
    ++s->runs;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // others must wait for the result
    if (s->fail) return FALSE;
    *context = &s->payload;
    return TRUE;
  };

  INIT_ONCE failing = INIT_ONCE_STATIC_INIT;
  state.fail = true;
  PVOID context = nullptr;
  EXPECT_FALSE(InitOnceExecuteOnce(&failing, fn, &state, &context));
  EXPECT_EQ(nullptr, failing.Ptr);  // left as it was: the next call tries again
  state.fail = false;
  EXPECT_TRUE(InitOnceExecuteOnce(&failing, fn, &state, &context));
  EXPECT_EQ(&state.payload, context);
  EXPECT_EQ(2, state.runs.load());

  // A fresh record, since the first is already complete and would not run the function again.
  INIT_ONCE once = INIT_ONCE_STATIC_INIT;
  state.runs = 0;
  std::atomic<int> sawPayload{0};
  // The pause inside the function lets other threads arrive while it still runs. All eight must
  // return with the payload pointer, including the seven that did not run it.
  RunTogether(8, [&](int) {
    PVOID ctx = nullptr;
    if (InitOnceExecuteOnce(&once, fn, &state, &ctx) && ctx == &state.payload) ++sawPayload;
  });
  EXPECT_EQ(1, state.runs.load());
  EXPECT_EQ(8, sawPayload.load());
}

TEST(KernelInterlocked, ReturnTheValuesWindowsReturns) {
  // Increment and Decrement return the new value, the other calls the old one. The value goes 5,
  // 6, 5, 15, 0x0F, then AND 0x3C gives 0x0C, OR 1 gives 0x0D, XOR 0x0F gives 0x02. A compare with
  // 1 changes nothing, and one with 2 stores 9.
  volatile LONG v = 5;
  EXPECT_EQ(6, InterlockedIncrement(&v));
  EXPECT_EQ(5, InterlockedDecrement(&v));
  EXPECT_EQ(5, InterlockedExchangeAdd(&v, 10));  // the old value
  EXPECT_EQ(15, InterlockedExchange(&v, 0x0F));
  EXPECT_EQ(0x0F, InterlockedAnd(&v, 0x3C));
  EXPECT_EQ(0x0C, InterlockedOr(&v, 0x01));
  EXPECT_EQ(0x0D, InterlockedXor(&v, 0x0F));
  EXPECT_EQ(0x02, InterlockedCompareExchange(&v, 9, 1));  // no match: unchanged
  EXPECT_EQ(0x02, InterlockedCompareExchange(&v, 9, 2));
  EXPECT_EQ(9, v);

  // The start value needs more than 32 bits. Adding -1 borrows across the halves and gives
  // 0xFFFFFFFF, which a 32-bit operation would get wrong. From 0xF0 on: AND 0x30 gives 0x30, OR 1
  // gives 0x31, XOR 0x31 gives 0.
  volatile LONG64 w = 0x100000000LL;
  EXPECT_EQ(0x100000001LL, InterlockedIncrement64(&w));
  EXPECT_EQ(0x100000000LL, InterlockedDecrement64(&w));
  EXPECT_EQ(0x100000000LL, InterlockedExchangeAdd64(&w, -1));
  EXPECT_EQ(0xFFFFFFFFLL, InterlockedCompareExchange64(&w, 7, 0xFFFFFFFFLL));
  EXPECT_EQ(7, InterlockedExchange64(&w, 0xF0));
  EXPECT_EQ(0xF0, InterlockedAnd64(&w, 0x30));
  EXPECT_EQ(0x30, InterlockedOr64(&w, 0x1));
  EXPECT_EQ(0x31, InterlockedXor64(&w, 0x31));
  EXPECT_EQ(0, w);

  int a = 0, b = 0;
  PVOID volatile p = &a;
  // The comparand is the last argument. Null does not match &a, so p keeps it; the next call
  // matches and stores &b.
  EXPECT_EQ(&a, InterlockedCompareExchangePointer(&p, &b, nullptr));
  EXPECT_EQ(&a, InterlockedCompareExchangePointer(&p, &b, &a));
  EXPECT_EQ(&b, InterlockedExchangePointer(&p, nullptr));
  EXPECT_EQ(nullptr, p);

  volatile LONG counter = 0;
  RunTogether(4, [&](int) {
    for (int i = 0; i < 10000; ++i) InterlockedIncrement(&counter);
    MemoryBarrier();
    YieldProcessor();
  });
  EXPECT_EQ(40000, counter);
}

TEST(KernelWaitOnAddress, ReturnsAtOnceForAnotherValueTimesOutForTheSameAndRefusesBadSizesRealClock) {
  alignas(8) BYTE value[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  alignas(8) BYTE same[8], other[8];
  std::memcpy(same, value, sizeof value);
  std::memcpy(other, value, sizeof value);
  other[7] = 9;  // differs in the last byte only: seen by the 8-byte compare alone
  for (SIZE_T size : {1u, 2u, 4u, 8u}) {
    // Takes the last `size` bytes: offsets 7, 6, 4 and 0 for sizes 1, 2, 4 and 8. Each start is
    // aligned to its size, and each range includes byte 7, the one that differs.
    BYTE* at = value + 8 - size;
    BYTE* differs = other + 8 - size;
    // An endless time-out is fine here because the values differ. If the difference were missed,
    // the test would hang.
    EXPECT_TRUE(WaitOnAddress(at, differs, size, INFINITE)) << size;
    SetLastError(0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(WaitOnAddress(at, same + 8 - size, size, 20)) << size;
    EXPECT_EQ(static_cast<DWORD>(ERROR_TIMEOUT), GetLastError()) << size;
    EXPECT_GE(MsSince(start), 15.0) << size;
    EXPECT_LT(MsSince(start), 2000.0) << size;
  }
  // Sizes other than 1, 2, 4 and 8 are refused, then addresses not aligned to the size, then null.
  // The array is aligned to 8, so value + 1, + 2 and + 4 are misaligned for 2, 4 and 8 bytes.
  const struct {
    void* address;
    SIZE_T size;
  } refused[] = {{value, 3}, {value, 16}, {value + 1, 2}, {value + 2, 4}, {value + 4, 8}, {nullptr, 4}};
  for (const auto& bad : refused) {
    // Timing out would return FALSE as well, so the error code is what shows a refusal.
    SetLastError(0);
    EXPECT_FALSE(WaitOnAddress(bad.address, same, bad.size, 0)) << bad.size;
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError()) << bad.size;
  }
}

// Two values share one 32-bit word: a wake by the address of one leaves the waiter on the other
// asleep. An 8-byte value whose second half alone changes is noticed without any wake.
TEST(KernelWaitOnAddress, AWakeReachesTheWaitersOfThatAddressOnly) {
  alignas(8) volatile BYTE shared[4] = {0, 0, 0, 0};
  alignas(8) volatile ULONGLONG wide = 0;
  std::atomic<int> returns[2] = {0, 0};
  // The loop reads the byte again after each return, as a wait may end without a change. Passing
  // the expected zero closes the gap between the load and the sleep: a store in between makes the
  // wait return at once.
  auto waitWhileZero = [&](int lane) {
    BYTE zero = 0;
    while (__atomic_load_n(&shared[lane], __ATOMIC_SEQ_CST) == 0) {
      WaitOnAddress(&shared[lane], &zero, 1, INFINITE);
      returns[lane].fetch_add(1);
    }
  };
  std::thread first(waitWhileZero, 0);
  std::thread second(waitWhileZero, 1);
  Sleep(50);  // both asleep
  // Stored before the wake. A waiter woken first could still read 0 and go back to sleep.
  __atomic_store_n(&shared[1], 1, __ATOMIC_SEQ_CST);
  WakeByAddressSingle(const_cast<BYTE*>(&shared[1]));
  second.join();
  // Gives a wrongly woken first waiter time to count its return.
  Sleep(50);
  EXPECT_EQ(0, returns[0].load()) << "the wake of the neighbour's address woke this waiter";
  __atomic_store_n(&shared[0], 1, __ATOMIC_SEQ_CST);
  WakeByAddressAll(const_cast<BYTE*>(&shared[0]));
  first.join();
  EXPECT_EQ(1, returns[0].load());

  std::thread wideWaiter([&] {
    ULONGLONG zero = 0;
    while (__atomic_load_n(&wide, __ATOMIC_SEQ_CST) == 0) WaitOnAddress(&wide, &zero, 8, INFINITE);
  });
  Sleep(20);
  // Bit 40 lies in the upper half, so the lower 32 bits stay 0. A wait watching only those would
  // sleep on, and the join would hang.
  __atomic_store_n(&wide, ULONGLONG{1} << 40, __ATOMIC_SEQ_CST);  // no wake follows
  wideWaiter.join();
}
