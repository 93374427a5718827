// Windows thread priorities applied to Linux threads.
//
// A priority becomes a nice value relative to the process's own (the nice of the thread that
// loaded this library): idle +19, lowest +10, below normal +5, normal 0, above normal -5, highest
// -10, time-critical -20, within -20 .. 19. Raising needs CAP_SYS_NICE or a high enough
// RLIMIT_NICE; lowering is applied only when the process may later raise the thread back to its
// normal value, since an unprivileged thread can never undo it. The time-critical priority takes
// the real-time round-robin class (level 30) instead when the process was granted the class by
// RLIMIT_RTPRIO; with CORVANE_REALTIME_THREADS (environment) set to 1 the highest priority does
// too (level 20) and CAP_SYS_NICE is enough, set to 0 neither does: a real-time thread that spins
// can starve the other threads of its processor. Without CAP_SYS_NICE a level is capped at
// RLIMIT_RTPRIO; when the class cannot be had, the nice value is tried.
// Every thread that this layer starts begins at the process's normal scheduling, and no thread
// inherits a real-time class; a thread that a library starts from a raised one (a decoder's
// worker) inherits its raised nice value, since it does that thread's work. The timer service thread,
// which wakes the threads that wait on waitable timers, takes the highest priority applied to any
// thread so far (as Windows fires timers above every thread), so that a raised thread's timer
// waits are not held up behind the normal ones.
#pragma once
#include <sys/types.h>

#include "win/kernel.h"

namespace corvane::win {

// Applies `priority` (a valid Windows thread priority) to the live thread `tid` where the process
// may; the caller records it either way, holding the thread's lock so that `tid` stays its.
void ApplyThreadPriority(pid_t tid, INT priority);

// Called by the timer service thread when it starts.
void TimerThreadStarted(pid_t tid);

// A thread's scheduling as the kernel holds it: its class, real-time level and nice value.
struct ThreadScheduling {
  int policy = 0;  // SCHED_OTHER, SCHED_RR ... without SCHED_RESET_ON_FORK
  int level = 0;   // the real-time level (0 in the normal class)
  int nice = 0;
  bool operator==(const ThreadScheduling&) const = default;
};

// The calling thread's scheduling.
ThreadScheduling CallingThreadScheduling();

// Gives the calling thread `s` where the process may (helpers that work for a raised thread run
// as it does); what the process may not set is left as it is.
void CallingThreadSchedulingSet(const ThreadScheduling& s);

// Puts the calling, newly started thread back at the process's normal scheduling when it
// inherited another from the thread that started it.
void ResetInheritedPriority();

}  // namespace corvane::win
