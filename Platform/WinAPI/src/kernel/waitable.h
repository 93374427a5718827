// The wait engine. One process-wide lock guards the signal state of every waitable object, every
// thread's current wait and every message queue, so that a wait on several objects (and on the
// thread's queue) is checked and satisfied atomically. A waiting thread registers one WaitBlock on
// each object; whoever signals an object ends, under the lock, the waits that the object now
// satisfies, oldest first, takes the objects for them (an auto-reset event goes to exactly one
// waiter) and wakes only those threads.
#pragma once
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

// Held while signal states, waits, queues and thread records change. Never held while user code
// runs, while blocking on anything but a thread's own condition variable, or while the last
// reference to a kernel object goes (a named object's destructor releases its name).
std::mutex& WaitLock();

struct WaitBlock {
  ThreadObject* thread = nullptr;
  Waitable* const* objects = nullptr;
  DWORD count = 0;
  bool all = false;
  bool alertable = false;
  DWORD queueMask = 0;          // QS_* bits of the thread's queue that end the wait; 0: not a message wait
  bool inputAvailable = false;  // queued input counts even when the thread has already seen it
  bool done = false;
  DWORD result = 0;
};

// A wait ended only so that its thread looks again (an APC, termination, a reply to a send).
constexpr DWORD kWaitKicked = 0xFFFFFFFEu;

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
  // Under WaitLock().
  virtual bool SignaledFor(const ThreadObject& thread) const = 0;
  // Takes the signalled object for `thread`: an auto-reset event resets, a semaphore counts down,
  // a mutex gets its owner. True when it was a mutex abandoned by its last owner.
  virtual bool Take(ThreadObject& /*thread*/) { return false; }

  std::vector<WaitBlock*> waiters;  // under WaitLock(), oldest first
  std::unique_ptr<NameHold> name;   // set once, before the object is shared
};

// Under WaitLock(): ends every registered wait that `object` now satisfies.
void SignalWaiters(Waitable& object);
// Under WaitLock(): ends the thread's current wait with kWaitKicked so that it looks again.
void KickThread(ThreadObject& thread);
// Under WaitLock(): ends the thread's current wait if its message queue now satisfies it.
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

// Waits with `lock` (on WaitLock()) held on entry; lets it go and takes it again as needed and
// may return with it released. Returns WAIT_OBJECT_0 + i, WAIT_ABANDONED_0 + i, WAIT_OBJECT_0 +
// count for queue input, WAIT_IO_COMPLETION after running APCs, or WAIT_TIMEOUT. A thread marked
// terminated ends here instead. The caller keeps the objects alive and checked the arguments.
DWORD WaitLocked(ThreadObject& self, const WaitRequest& request, std::unique_lock<std::mutex>& lock);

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
