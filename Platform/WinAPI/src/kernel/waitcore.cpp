// The wait engine: the locks of objects and threads, waits on objects and queues, their claims and wake-ups.
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <climits>

#include "kernel/futex.h"
#include "kernel/msgqueue.h"
#include "kernel/thread.h"
#include "kernel/waitable.h"
#include "win/message.h"

namespace corvane::win {

KernelLock::KernelLock() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
  pthread_mutex_init(native_handle(), &attr);  // before its first use
  pthread_mutexattr_destroy(&attr);
}

KernelLock& AllWaitLock() {
  static KernelLock* lock = new KernelLock;
  return *lock;
}

DWORD TickNow() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<DWORD>(static_cast<uint64_t>(t.tv_sec) * 1000 + static_cast<uint64_t>(t.tv_nsec) / 1000000);
}

// The registrations of waits on an object, for the functions below.
class WaitEngine {
 public:
  static std::vector<WaitBlock*>& Waiters(Waitable& object) { return object.m_waiters; }
  static DWORD& AllWaiters(Waitable& object) { return object.m_allWaiters; }
};

namespace {

// The object whose lock SignalObjectAndWait holds on this thread while it signals another; a wait
// for all that the signal ends has it locked already.
thread_local const Waitable* t_alsoHeld = nullptr;

bool Ended(DWORD state) { return state != kWaitPending && state != kWaitClaimed; }

// Claims a pending wait for whoever ends it; false when another did first.
bool Claim(WaitBlock& w) {
  DWORD expected = kWaitPending;
  return w.state.compare_exchange_strong(expected, kWaitClaimed, std::memory_order_acq_rel);
}

// Ends a wait its own thread claimed.
void Settle(WaitBlock& w, DWORD result) { w.state.store(result, std::memory_order_release); }

// Ends a wait that this thread claimed for another and wakes that one. The caller holds a lock that
// the waiting thread takes before its block goes (an object's the block is registered on, or the
// waiter's record lock).
void Finish(WaitBlock& w, DWORD result) {
  w.state.store(result, std::memory_order_release);
  ThreadObject& t = *w.thread;
  __atomic_fetch_add(&t.wakeups, 1, __ATOMIC_RELEASE);
  FutexWake(FutexWordIn(&t.wakeups), 1);
}

// Takes `object`, the wait's object at `index`, and tells the result.
DWORD TakeAt(WaitBlock& w, Waitable& object, DWORD index) {
  return (object.Take(*w.thread) ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + index;
}

DWORD IndexOf(const WaitBlock& w, const Waitable& object) {
  for (DWORD i = 0; i < w.count; ++i)
    if (w.objects[i] == &object) return i;
  return 0;
}

bool WaitsForAll(const WaitBlock& w) { return w.all && w.count > 0; }

// The locks of a wait for all: its objects but those the caller holds already, and the record lock
// of the waiting thread when its queue takes part. Taken under AllWaitLock() only.
class AllLocks {
 public:
  AllLocks(const WaitBlock& w, const Waitable* held) : m_wait(w), m_held(held) {
    for (DWORD i = 0; i < w.count; ++i)
      if (Locks(i)) w.objects[i]->Lock().lock();
    if (w.queueMask) w.thread->record.lock();
  }
  ~AllLocks() {
    if (m_wait.queueMask) m_wait.thread->record.unlock();
    for (DWORD i = m_wait.count; i-- > 0;)
      if (Locks(i)) m_wait.objects[i]->Lock().unlock();
  }
  AllLocks(const AllLocks&) = delete;
  AllLocks& operator=(const AllLocks&) = delete;

 private:
  bool Locks(DWORD i) const { return m_wait.objects[i] != m_held && m_wait.objects[i] != t_alsoHeld; }

  const WaitBlock& m_wait;
  const Waitable* m_held;
};

// Under AllLocks: whether every object is signalled for the thread and its queue has the input.
bool AllReady(const WaitBlock& w, Clock::time_point now) {
  for (DWORD i = 0; i < w.count; ++i)
    if (!w.objects[i]->SignaledFor(*w.thread)) return false;
  return !w.queueMask || QueueReady(*w.thread, w.queueMask, w.inputAvailable, now);
}

// Under AllLocks, the wait claimed: takes every object (and notes the queue seen).
DWORD TakeAll(WaitBlock& w, Clock::time_point now) {
  if (w.queueMask) QueueSeen(*w.thread, w.queueMask, now);
  DWORD abandoned = w.count;
  for (DWORD i = 0; i < w.count; ++i)
    if (w.objects[i]->Take(*w.thread) && abandoned == w.count) abandoned = i;
  return abandoned < w.count ? WAIT_ABANDONED_0 + abandoned : WAIT_OBJECT_0;
}

// Under the signalled object's lock and AllWaitLock(): ends the wait for all if everything is there.
void EndAllWait(WaitBlock& w, Waitable& signalled) {
  AllLocks locks(w, &signalled);
  const auto now = Clock::now();
  if (AllReady(w, now) && Claim(w)) Finish(w, TakeAll(w, now));
}

// Under the thread's record lock: ends the wait (for any) with the queue's input if it is there.
bool EndWithQueue(WaitBlock& w, bool own) {
  const auto now = Clock::now();
  if (!QueueReady(*w.thread, w.queueMask, w.inputAvailable, now) || !Claim(w)) return false;
  QueueSeen(*w.thread, w.queueMask, now);
  if (own)
    Settle(w, WAIT_OBJECT_0 + w.count);
  else
    Finish(w, WAIT_OBJECT_0 + w.count);
  return true;
}

// How far a wait got in registering: whether it has ended (or been claimed), and how many of its
// objects hold its block.
struct Armed {
  bool stays = false;  // registered to sleep; else only looked
  bool ended = false;
  DWORD registered = 0;
};

// A wait for any: looks at the objects in turn, registering on each, and takes the first that is
// signalled.
Armed ArmAny(WaitBlock& w, bool stays) {
  Armed a{stays};
  for (DWORD i = 0; i < w.count; ++i) {
    Waitable& object = *w.objects[i];
    std::lock_guard lock(object.Lock());
    if (w.state.load(std::memory_order_acquire) != kWaitPending) {
      a.ended = true;  // a signal of an object registered on already
      return a;
    }
    if (object.SignaledFor(*w.thread) && Claim(w)) {
      Settle(w, TakeAt(w, object, i));
      a.ended = true;
      return a;
    }
    if (stays) {
      WaitEngine::Waiters(object).push_back(&w);
      ++a.registered;
    }
  }
  return a;
}

// A wait for all: looks at every object (and the queue) at once, taking them all or registering on
// each. A message wait becomes the thread's current wait under the same locks, so that input
// arriving meanwhile finds it.
Armed ArmAll(WaitBlock& w, bool stays) {
  Armed a{stays};
  std::lock_guard all(AllWaitLock());
  AllLocks locks(w, nullptr);
  const auto now = Clock::now();
  if (AllReady(w, now) && Claim(w)) {
    Settle(w, TakeAll(w, now));
    a.ended = true;
    return a;
  }
  if (!stays) return a;
  for (DWORD i = 0; i < w.count; ++i) {
    WaitEngine::Waiters(*w.objects[i]).push_back(&w);
    ++WaitEngine::AllWaiters(*w.objects[i]);
  }
  a.registered = w.count;
  if (w.queueMask) w.thread->wait = &w;
  return a;
}

Armed Arm(WaitBlock& w, bool stays) { return WaitsForAll(w) ? ArmAll(w, stays) : ArmAny(w, stays); }

// Makes the wait the thread's current one (when it stays), then looks at what the objects do not
// cover: termination, the queue of a wait for any, the APCs of an alertable wait (which a signalled
// object wins over). True when the wait has ended.
bool Enter(WaitBlock& w, bool stays) {
  if (!stays && !w.queueMask && !w.alertable) return false;  // a look at the objects alone
  ThreadObject& t = *w.thread;
  std::lock_guard lock(t.record);
  if (stays) t.wait = &w;
  if (w.state.load(std::memory_order_acquire) != kWaitPending) return true;
  if (stays && t.terminating.load(std::memory_order_relaxed)) {
    if (Claim(w)) Settle(w, kWaitKicked);
    return true;
  }
  if (w.queueMask && !WaitsForAll(w) && EndWithQueue(w, true)) return true;
  if (w.alertable && !t.apcs.empty() && Claim(w)) {
    Settle(w, kWaitApcs);
    return true;
  }
  return false;
}

timespec MonotonicTime(Clock::time_point when) {
  const auto since = when.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  timespec t{};
  t.tv_sec = static_cast<time_t>(seconds.count());
  t.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
  return t;
}

// When the wait looks again by itself: at its deadline, or when a timer of its queue comes due
// (queue timers are not signalled by anyone).
Clock::time_point NextWake(const WaitBlock& w, Clock::time_point deadline) {
  if (!(w.queueMask & QS_TIMER)) return deadline;
  std::lock_guard lock(w.thread->record);
  return std::min(deadline, QueueNextTimer(*w.thread, w.inputAvailable));
}

// A queue timer came due: a wait for any takes it, a wait for all looks again at everything.
void QueueTimerDue(WaitBlock& w) {
  std::lock_guard lock(w.thread->record);
  if (!WaitsForAll(w)) {
    EndWithQueue(w, true);
  } else if (QueueReady(*w.thread, w.queueMask, w.inputAvailable, Clock::now()) && Claim(w)) {
    Settle(w, kWaitKicked);
  }
}

// Sleeps until the wait has ended, ending it at `deadline` with WAIT_TIMEOUT; returns its result.
DWORD Await(WaitBlock& w, Clock::time_point deadline) {
  FutexWord* word = FutexWordIn(&w.thread->wakeups);
  Clock::time_point wake = NextWake(w, deadline);
  for (;;) {
    const uint32_t seen = __atomic_load_n(word, __ATOMIC_ACQUIRE);
    const DWORD state = w.state.load(std::memory_order_acquire);
    if (Ended(state)) return state;
    if (state == kWaitClaimed || wake == Clock::time_point::max()) {
      FutexWait(word, seen, nullptr);
      continue;
    }
    const timespec until = MonotonicTime(wake);
    if (FutexWait(word, seen, &until)) continue;
    if (Clock::now() >= deadline) {
      if (Claim(w)) Settle(w, WAIT_TIMEOUT);
    } else {
      QueueTimerDue(w);
      wake = NextWake(w, deadline);
    }
  }
}

// Takes the wait off the thread and off its objects.
void Leave(WaitBlock& w, DWORD registered) {
  {
    std::lock_guard lock(w.thread->record);
    if (w.thread->wait == &w) w.thread->wait = nullptr;
  }
  if (registered == 0) return;
  const auto drop = [&](Waitable& object) {
    auto& list = WaitEngine::Waiters(object);
    list.erase(std::find(list.begin(), list.end(), &w));
  };
  if (!w.all) {
    for (DWORD i = 0; i < registered; ++i) {
      std::lock_guard lock(w.objects[i]->Lock());
      drop(*w.objects[i]);
    }
    return;
  }
  std::lock_guard all(AllWaitLock());
  for (DWORD i = 0; i < registered; ++i) {
    std::lock_guard lock(w.objects[i]->Lock());
    drop(*w.objects[i]);
    --WaitEngine::AllWaiters(*w.objects[i]);
  }
}

// The rest of a round once the wait is armed: its result, kWaitKicked for another round.
DWORD Complete(WaitBlock& w, const Armed& a, Clock::time_point deadline) {
  const bool ended = a.ended || Enter(w, a.stays);
  DWORD result = WAIT_TIMEOUT;  // only looked, and nothing was there
  if (a.stays)
    result = Await(w, deadline);
  else if (ended)
    result = w.state.load(std::memory_order_acquire);
  if (a.stays) Leave(w, a.registered);
  return result;
}

// What the caller gets for a round's result; APCs run now that the wait is left.
DWORD Outcome(ThreadObject& self, DWORD result) {
  if (result != kWaitApcs) return result;
  RunApcs(self);
  return WAIT_IO_COMPLETION;
}

void Fill(WaitBlock& w, ThreadObject& self, const WaitRequest& r) {
  w.thread = &self;
  w.objects = r.objects;
  w.count = r.count;
  w.all = r.all;
  w.alertable = r.alertable;
  w.queueMask = r.queueMask;
  w.inputAvailable = r.inputAvailable;
}

Clock::time_point DeadlineOf(DWORD milliseconds) {
  return milliseconds == INFINITE ? Clock::time_point::max()
                                  : Clock::now() + std::chrono::milliseconds(milliseconds);
}

DWORD WaitUntil(ThreadObject& self, const WaitRequest& r, Clock::time_point deadline) {
  for (;;) {
    if (self.terminating.load(std::memory_order_relaxed)) EndTerminatedThread();
    WaitBlock w;
    Fill(w, self, r);
    const bool stays = deadline == Clock::time_point::max() || Clock::now() < deadline;
    const DWORD result = Complete(w, Arm(w, stays), deadline);
    // Kicked: look again at termination, APCs and the objects, with the same deadline.
    if (result != kWaitKicked) return Outcome(self, result);
  }
}

}  // namespace

SignalGuard::SignalGuard(Waitable& object) : m_object(object) {
  object.Lock().lock();
  if (WaitEngine::AllWaiters(object) == 0) return;
  // AllWaitLock() comes first: let go and take both in order. While this holds the object's lock
  // with no wait for all on it, none can register.
  object.Lock().unlock();
  AllWaitLock().lock();
  object.Lock().lock();
  m_all = true;
}

SignalGuard::~SignalGuard() {
  m_object.Lock().unlock();
  if (m_all) AllWaitLock().unlock();
}

void SignalWaiters(Waitable& object) {
  for (WaitBlock* w : WaitEngine::Waiters(object)) {
    if (w->state.load(std::memory_order_acquire) != kWaitPending || !object.SignaledFor(*w->thread)) continue;
    if (w->all)
      EndAllWait(*w, object);
    else if (Claim(*w))
      Finish(*w, TakeAt(*w, object, IndexOf(*w, object)));
  }
}

void KickThread(ThreadObject& thread) {
  if (thread.wait && Claim(*thread.wait)) Finish(*thread.wait, kWaitKicked);
}

void NotifyQueue(ThreadObject& thread) {
  WaitBlock* w = thread.wait;
  if (!w || !w->queueMask || w->state.load(std::memory_order_acquire) != kWaitPending) return;
  if (!WaitsForAll(*w)) {
    EndWithQueue(*w, false);
    return;
  }
  // The objects must be taken together with the input: the thread looks at all of them again.
  if (QueueReady(thread, w->queueMask, w->inputAvailable, Clock::now()) && Claim(*w)) Finish(*w, kWaitKicked);
}

DWORD WaitFor(ThreadObject& self, const WaitRequest& request) {
  return WaitUntil(self, request, DeadlineOf(request.milliseconds));
}

DWORD SignalThenWait(ThreadObject& self, Waitable& toSignal, SignalStep signal, Waitable& toWaitOn, DWORD milliseconds,
                     bool alertable) {
  const Clock::time_point deadline = DeadlineOf(milliseconds);
  if (self.terminating.load(std::memory_order_relaxed)) EndTerminatedThread();
  Waitable* const objects[1] = {&toWaitOn};
  WaitRequest request;
  request.objects = objects;
  request.count = 1;
  request.milliseconds = milliseconds;
  request.alertable = alertable;
  WaitBlock w;
  Fill(w, self, request);
  Armed a{true};
  DWORD error;
  {
    // Registered on the object waited on before the signal, under its lock throughout: a signal
    // that the first one causes finds the wait, and no other takes it before it looks.
    std::lock_guard all(AllWaitLock());
    std::lock_guard waitLock(toWaitOn.Lock());
    auto& waiters = WaitEngine::Waiters(toWaitOn);
    waiters.push_back(&w);
    {
      std::unique_lock signalLock(toSignal.Lock(), std::defer_lock);
      if (&toSignal != &toWaitOn) signalLock.lock();
      t_alsoHeld = &toWaitOn;
      error = signal(toSignal, self);
      t_alsoHeld = nullptr;
    }
    if (error) {
      waiters.erase(std::find(waiters.begin(), waiters.end(), &w));
    } else {
      a.registered = 1;
      if (w.state.load(std::memory_order_acquire) != kWaitPending) {
        a.ended = true;
      } else if (toWaitOn.SignaledFor(self) && Claim(w)) {
        Settle(w, TakeAt(w, toWaitOn, 0));
        a.ended = true;
      }
    }
  }
  if (error) {
    SetLastError(error);
    return WAIT_FAILED;
  }
  const DWORD result = Complete(w, a, deadline);
  return result == kWaitKicked ? WaitUntil(self, request, deadline) : Outcome(self, result);
}

DWORD SleepUntilEnded(ThreadObject&, WaitBlock& wait) { return Await(wait, Clock::time_point::max()); }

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
