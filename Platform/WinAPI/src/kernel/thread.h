// The record of a thread: its kernel object (signalled when the thread ends), its waits, APCs,
// owned mutexes and message queue. Threads started elsewhere (the main thread, std::thread) get
// one on their first call that needs it.
#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <vector>

#include "kernel/waitable.h"
#include "win/kernel.h"

namespace corvane::win {

class MutexObject;
struct MessageQueue;

struct Apc {
  PAPCFUNC fn = nullptr;
  ULONG_PTR data = 0;
  PTIMERAPCROUTINE timerFn = nullptr;  // a timer's completion routine instead of fn
  LPVOID timerArg = nullptr;
  DWORD timerLow = 0;
  DWORD timerHigh = 0;
  uint64_t timer = 0;  // serial of the timer that queued it, 0 for QueueUserAPC
};

// Its destructor takes no lock, so the last reference may go anywhere.
class ThreadObject final : public Waitable, public std::enable_shared_from_this<ThreadObject> {
 public:
  ThreadObject();
  ~ThreadObject() override;
  ObjectKind Kind() const override { return ObjectKind::Thread; }
  bool SignaledFor(const ThreadObject&) const override { return finished.load(std::memory_order_relaxed); }

  // Fixed once the thread has started (before CreateThread returns).
  DWORD tid = 0;
  // Written by the thread itself only: what its routine returned or ExitThread gave.
  DWORD result = 0;

  // Under Lock(), the handle's lock; `finished` may be read without it.
  std::atomic<bool> finished{false};  // the handle is signalled
  bool terminated = false;            // TerminateThread gave the exit code
  DWORD exitCode = STILL_ACTIVE;
  INT priority = 0;

  // Guards what follows. Taken after any object's lock, never before one, and alone among the
  // record locks of threads.
  KernelLock record;
  bool started = false;        // tid and pthread are known
  DWORD suspendCount = 0;      // creation suspension only
  WaitBlock* wait = nullptr;   // the wait the thread sleeps in
  std::deque<Apc> apcs;
  std::unique_ptr<MessageQueue> queue;  // made by the thread's first message call
  std::condition_variable startCv;      // start handshake and ResumeThread (with `record`)

  // The mutexes the thread owns, under `ownedLock`: a wait for all takes them with the record
  // lock held already.
  KernelLock ownedLock;
  std::vector<std::shared_ptr<MutexObject>> owned;

  // The futex word this thread's waits sleep on: bumped whenever one of them ends.
  uint32_t wakeups = 0;

  // Set by TerminateThread; the thread ends itself at its next wait or sleep of this layer.
  std::atomic<bool> terminating{false};
};

// The calling thread's record, made on first use.
ThreadObject& CurrentThread();
ThreadObject* CurrentThreadIfAny();
std::shared_ptr<ThreadObject> CurrentThreadShared();
// The record of a live thread that has one, by thread id.
std::shared_ptr<ThreadObject> FindThread(DWORD tid);

// Runs the calling thread's queued APCs, without any lock of the engine held; how many ran.
size_t RunApcs(ThreadObject& self);
// Ends the calling thread, which TerminateThread has marked, without any lock of the engine held.
[[noreturn]] void EndTerminatedThread();

}  // namespace corvane::win
