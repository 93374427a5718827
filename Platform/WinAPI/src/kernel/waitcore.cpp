#include <pthread.h>
#include <time.h>

#include <algorithm>

#include "kernel/msgqueue.h"
#include "kernel/thread.h"
#include "kernel/waitable.h"
#include "win/message.h"

namespace corvane::win {

// Never destroyed: waits may run during exit. With priority inheritance: a real-time thread that
// waits for the lock lifts the thread that holds it until it lets go, so that a normal thread kept
// off the processor while holding it cannot hold up the real-time one.
std::mutex& WaitLock() {
  static std::mutex* lock = [] {
    auto* made = new std::mutex;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
    pthread_mutex_init(made->native_handle(), &attr);  // before its first use
    pthread_mutexattr_destroy(&attr);
    return made;
  }();
  return *lock;
}

DWORD TickNow() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<DWORD>(static_cast<uint64_t>(t.tv_sec) * 1000 + static_cast<uint64_t>(t.tv_nsec) / 1000000);
}

namespace {

// Under WaitLock(): ends the wait if its objects (and queue) allow it now, taking the objects.
bool TrySatisfy(WaitBlock& w) {
  ThreadObject& t = *w.thread;
  const bool queue = w.queueMask != 0;
  if (w.all) {
    if (w.count == 0 && !queue) return false;
    for (DWORD i = 0; i < w.count; ++i)
      if (!w.objects[i]->SignaledFor(t)) return false;
    if (queue) {
      const auto now = Clock::now();
      if (!QueueReady(t, w.queueMask, w.inputAvailable, now)) return false;
      QueueSeen(t, w.queueMask, now);
    }
    DWORD abandoned = w.count;
    for (DWORD i = 0; i < w.count; ++i)
      if (w.objects[i]->Take(t) && abandoned == w.count) abandoned = i;
    w.result = abandoned < w.count ? WAIT_ABANDONED_0 + abandoned : WAIT_OBJECT_0;
    return true;
  }
  for (DWORD i = 0; i < w.count; ++i) {
    if (w.objects[i]->SignaledFor(t)) {
      w.result = (w.objects[i]->Take(t) ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
      return true;
    }
  }
  if (queue) {
    const auto now = Clock::now();
    if (QueueReady(t, w.queueMask, w.inputAvailable, now)) {
      QueueSeen(t, w.queueMask, now);
      w.result = WAIT_OBJECT_0 + w.count;
      return true;
    }
  }
  return false;
}

void Finish(WaitBlock& w) {
  w.done = true;
  w.thread->cv.notify_one();
}

}  // namespace

void SignalWaiters(Waitable& object) {
  for (WaitBlock* w : object.waiters)
    if (!w->done && TrySatisfy(*w)) Finish(*w);
}

void KickThread(ThreadObject& thread) {
  if (thread.wait && !thread.wait->done) {
    thread.wait->result = kWaitKicked;
    Finish(*thread.wait);
  }
}

void NotifyQueue(ThreadObject& thread) {
  WaitBlock* w = thread.wait;
  if (w && !w->done && w->queueMask && TrySatisfy(*w)) Finish(*w);
}

DWORD WaitLocked(ThreadObject& self, const WaitRequest& r, std::unique_lock<std::mutex>& lock) {
  const bool timed = r.milliseconds != INFINITE;
  const Clock::time_point deadline =
      timed ? Clock::now() + std::chrono::milliseconds(r.milliseconds) : Clock::time_point::max();
  for (;;) {
    if (self.terminating.load(std::memory_order_relaxed)) {
      lock.unlock();
      EndTerminatedThread();
    }
    WaitBlock w;
    w.thread = &self;
    w.objects = r.objects;
    w.count = r.count;
    w.all = r.all;
    w.alertable = r.alertable;
    w.queueMask = r.queueMask;
    w.inputAvailable = r.inputAvailable;
    if (TrySatisfy(w)) return w.result;
    // As on Windows, a signalled object wins over queued APCs; else the APCs end the wait.
    if (r.alertable && !self.apcs.empty()) {
      lock.unlock();
      RunApcs(self);
      return WAIT_IO_COMPLETION;
    }
    if (timed && Clock::now() >= deadline) return WAIT_TIMEOUT;

    for (DWORD i = 0; i < w.count; ++i) w.objects[i]->waiters.push_back(&w);
    self.wait = &w;
    while (!w.done) {
      Clock::time_point wake = deadline;
      // Queue timers are not signalled by anyone: wake up when one comes due.
      if (w.queueMask & QS_TIMER) wake = std::min(wake, QueueNextTimer(self, w.inputAvailable));
      if (wake == Clock::time_point::max()) {
        self.cv.wait(lock);
      } else if (self.cv.wait_until(lock, wake) == std::cv_status::timeout && !w.done) {
        if (TrySatisfy(w)) {
          w.done = true;
        } else if (Clock::now() >= deadline) {
          break;
        }
      }
    }
    self.wait = nullptr;
    for (DWORD i = 0; i < w.count; ++i) {
      auto& list = w.objects[i]->waiters;
      list.erase(std::find(list.begin(), list.end(), &w));
    }
    if (!w.done) return WAIT_TIMEOUT;
    if (w.result != kWaitKicked) return w.result;
    // Kicked: look again at termination, APCs and the objects, with the same deadline.
  }
}

std::shared_ptr<Waitable> WaitableFromHandle(HANDLE handle) {
  if (handle == PseudoThreadHandle()) return CurrentThreadShared();
  if (handle == PseudoProcessHandle()) return CurrentProcessObject();
  return std::dynamic_pointer_cast<Waitable>(HandleLookup(handle));
}

bool ResolveWaitObjects(DWORD count, const HANDLE* handles, bool all, WaitObjects& out) {
  for (DWORD i = 0; i < count; ++i) {
    out.holds[i] = WaitableFromHandle(handles[i]);
    if (!out.holds[i]) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    out.raw[i] = out.holds[i].get();
    if (all) {
      for (DWORD j = 0; j < i; ++j) {
        if (out.raw[j] == out.raw[i]) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return false;
        }
      }
    }
  }
  return true;
}

}  // namespace corvane::win
