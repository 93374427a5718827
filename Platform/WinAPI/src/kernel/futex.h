// Futex waits on 32-bit words kept inside the caller's records (critical sections, SRW locks,
// condition variables, init-once blocks), which Windows lets live in plain zeroed memory.
#pragma once
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

#include "win/base.h"

namespace corvane::win {

// A word inside a caller's record, which may be declared with another type (a PVOID field, say);
// touched only with the __atomic built-ins.
typedef uint32_t __attribute__((may_alias)) FutexWord;

inline FutexWord* FutexWordIn(void* field) { return static_cast<FutexWord*>(field); }

// The CLOCK_MONOTONIC time `ms` milliseconds from now.
inline timespec MonotonicDeadline(DWORD ms) {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  t.tv_sec += ms / 1000;
  t.tv_nsec += static_cast<decltype(t.tv_nsec)>(ms % 1000) * 1000000;
  if (t.tv_nsec >= 1000000000) {
    t.tv_nsec -= 1000000000;
    ++t.tv_sec;
  }
  return t;
}

// Sleeps while *word == expected until woken or the absolute monotonic `deadline` (null: none).
// False only when the deadline passed; a wake, a changed word or a signal give true. A waiter
// with `bits` is woken only by wakes whose bits meet its own.
inline bool FutexWait(FutexWord* word, uint32_t expected, const timespec* deadline,
                      uint32_t bits = FUTEX_BITSET_MATCH_ANY) {
  const int saved = errno;
  const bool timedOut =
      syscall(SYS_futex, word, FUTEX_WAIT_BITSET_PRIVATE, expected, deadline, nullptr, bits) == -1 &&
      errno == ETIMEDOUT;
  errno = saved;
  return !timedOut;
}

inline void FutexWake(FutexWord* word, int count) { syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, count); }
inline void FutexWakeBits(FutexWord* word, int count, uint32_t bits) {
  syscall(SYS_futex, word, FUTEX_WAKE_BITSET_PRIVATE, count, nullptr, nullptr, bits);
}

}  // namespace corvane::win
