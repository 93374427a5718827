// The wait engine. Every waitable object keeps its signal state and its list of waits under a lock
// of its own, and every thread its record (current wait, APCs, message queue) under another, so
// that threads working on different objects never meet on a lock.
//
// A waiting thread registers one WaitBlock on each object of its wait. Whoever ends the wait claims
// the block first (one atomic step from pending), so that of several objects signalled at once
// only one takes the wait, then takes its object for the thread (an auto-reset event goes to
// exactly one waiter, oldest first) and wakes only that thread. A wait for all its objects checks
// and takes them together: it and whoever signals an object that such a wait is registered on hold
// AllWaitLock() beside the objects' locks, which makes them the only holders of several object
// locks at once.
//
// Lock order: the timer service's lock, AllWaitLock(), the lock of an object (of several only
// under AllWaitLock()), a thread's record lock (of one thread at a time).
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "win/handletable.h"
#include "win/kernel.h"

namespace corvane::win {

using Clock = std::chrono::steady_clock;
class ThreadObject;
class Waitable;

// A lock of the wait engine, with priority inheritance: a real-time thread that waits for it lifts
// the thread that holds it until it lets go, so that a normal thread kept off the processor while
// holding it cannot hold up the real-time one. Usable with std::condition_variable.
class KernelLock : public std::mutex {
 public:
  KernelLock();
  KernelLock(const KernelLock&) = delete;
  KernelLock& operator=(const KernelLock&) = delete;
};

// Held by a wait for all its objects while it looks at them, and by whoever signals an object
// that such a wait is registered on. Never destroyed: waits may run during exit.
KernelLock& AllWaitLock();

// A wait's outcome while it lasts: pending, or claimed by whoever is ending it.
constexpr DWORD kWaitPending = 0xFFFFFFF0u;
constexpr DWORD kWaitClaimed = 0xFFFFFFF1u;
// A wait ended only so that its thread looks again (an APC, termination, a reply to a send).
constexpr DWORD kWaitKicked = 0xFFFFFFFEu;
// A wait ended by the thread's queued APCs, which it runs once it has left the wait.
constexpr DWORD kWaitApcs = 0xFFFFFFFDu;

struct WaitBlock {
  ThreadObject* thread = nullptr;
  Waitable* const* objects = nullptr;
  DWORD count = 0;
  bool all = false;
  bool alertable = false;
  DWORD queueMask = 0;          // QS_* bits of the thread's queue that end the wait; 0: not a message wait
  bool inputAvailable = false;  // queued input counts even when the thread has already seen it
  std::atomic<DWORD> state{kWaitPending};  // kWaitPending, kWaitClaimed, then the result
};

// The reservation of a named object's name, released when the object goes.
struct NameHold {
  std::string key;
  uint64_t serial = 0;
  NameHold() = default;
  NameHold(const NameHold&) = delete;
  NameHold& operator=(const NameHold&) = delete;
  ~NameHold();
};

class Waitable : public KernelObject {
 public:
  // Under Lock().
  virtual bool SignaledFor(const ThreadObject& thread) const = 0;
  // Under Lock(): takes the signalled object for `thread`: an auto-reset event resets, a semaphore
  // counts down, a mutex gets its owner. True when it was a mutex abandoned by its last owner.
  virtual bool Take(ThreadObject& /*thread*/) { return false; }

  // Guards the signal state of the object and its waits. Never held while user code runs or while
  // the last reference to a kernel object goes (a named object's destructor releases its name).
  KernelLock& Lock() const { return m_lock; }

  std::unique_ptr<NameHold> name;  // set once, before the object is shared

 private:
  friend class WaitEngine;
  mutable KernelLock m_lock;
  std::vector<WaitBlock*> m_waiters;  // under m_lock, oldest first
  DWORD m_allWaiters = 0;             // under m_lock: how many of them wait for all their objects
};

// Holds an object's lock for a change of its signal state, and AllWaitLock() too when a wait for
// all is registered on the object, as SignalWaiters needs.
class SignalGuard {
 public:
  explicit SignalGuard(Waitable& object);
  ~SignalGuard();
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;

 private:
  Waitable& m_object;
  bool m_all = false;
};

// Under a SignalGuard of `object`: ends every registered wait that `object` now satisfies, oldest
// first.
void SignalWaiters(Waitable& object);
// Under the thread's record lock: ends the thread's current wait with kWaitKicked so that it looks
// again.
void KickThread(ThreadObject& thread);
// Under the thread's record lock: ends the thread's current wait if its message queue now
// satisfies it.
void NotifyQueue(ThreadObject& thread);

struct WaitRequest {
  Waitable* const* objects = nullptr;
  DWORD count = 0;
  bool all = false;
  DWORD milliseconds = 0;  // INFINITE: no time-out
  bool alertable = false;
  DWORD queueMask = 0;
  bool inputAvailable = false;
};

// Waits without any lock of the engine held. Returns WAIT_OBJECT_0 + i, WAIT_ABANDONED_0 + i,
// WAIT_OBJECT_0 + count for queue input, WAIT_IO_COMPLETION after running APCs, or WAIT_TIMEOUT.
// A thread marked terminated ends here instead. The caller keeps the objects alive and checked
// the arguments.
DWORD WaitFor(ThreadObject& self, const WaitRequest& request);

// Under the lock of `toSignal` (and AllWaitLock()): signals it for SignalObjectAndWait; an error
// code when it cannot.
using SignalStep = DWORD (*)(Waitable& toSignal, ThreadObject& self);
// Signals `toSignal` and starts waiting on `toWaitOn` in one step, so that no signal of it can slip
// in between; WAIT_FAILED with the step's error as the last error when it cannot signal.
DWORD SignalThenWait(ThreadObject& self, Waitable& toSignal, SignalStep signal, Waitable& toWaitOn, DWORD milliseconds,
                     bool alertable);

// Sleeps until `wait`, which the caller made the thread's current wait, has ended; returns how.
// No deadline, no termination: for waits that others end (a send's reply).
DWORD SleepUntilEnded(ThreadObject& self, WaitBlock& wait);

// The objects of a wait, kept alive while it lasts.
struct WaitObjects {
  std::shared_ptr<Waitable> holds[MAXIMUM_WAIT_OBJECTS];
  Waitable* raw[MAXIMUM_WAIT_OBJECTS] = {};
};
// Resolves the handles of a wait; false with the last error set: ERROR_INVALID_HANDLE, or
// ERROR_INVALID_PARAMETER for an object listed twice in a wait for all.
bool ResolveWaitObjects(DWORD count, const HANDLE* handles, bool all, WaitObjects& out);

// The waitable object behind a handle, the pseudo handles of the current thread and process
// included; null when there is none or it cannot be waited on.
std::shared_ptr<Waitable> WaitableFromHandle(HANDLE handle);
// The object standing for this process (never signalled).
std::shared_ptr<Waitable> CurrentProcessObject();

// Pseudo handles of GetCurrentProcess() and GetCurrentThread().
inline HANDLE PseudoProcessHandle() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }
inline HANDLE PseudoThreadHandle() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)); }

// Milliseconds since boot, as message times and timer callbacks carry them.
DWORD TickNow();

}  // namespace corvane::win
