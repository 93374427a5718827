// Events, mutexes and semaphores, and SignalObjectAndWait over them.
#include "kernel/objects.h"

#include <algorithm>

#include "kernel/names.h"
#include "kernel/thread.h"

namespace corvane::win {

// Expects SignaledFor to have held for this thread: a mutex owned by another thread is not refused
// here, its depth would just grow. The reference put in the thread's `owned` list keeps the mutex
// alive while it is held, even once its handles are closed. Only the first take adds it, so two
// takes give depth 2 and one list entry.
bool MutexObject::Take(ThreadObject& thread) {
  if (!owner) {
    owner = &thread;
    std::lock_guard lock(thread.ownedLock);
    thread.owned.push_back(shared_from_this());
  }
  ++depth;
  // Reported once: the take that returns true also clears the flag.
  const bool wasAbandoned = abandoned;
  abandoned = false;
  return wasAbandoned;
}

void AbandonMutex(MutexObject& mutex, const ThreadObject& owner) {
  SignalGuard guard(mutex);
  // A mutex that is free or has passed to another thread is left alone.
  if (mutex.owner != &owner) return;
  mutex.owner = nullptr;
  mutex.depth = 0;
  // Set before the waiters are signalled, so that the one who takes the mutex next finds it.
  mutex.abandoned = true;
  SignalWaiters(mutex);
}

namespace {

template <class T>
std::shared_ptr<T> Get(HANDLE h) {
  auto object = HandleGet<T>(h);
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

// Under the mutex's SignalGuard. The caller holds a reference to `mutex`, so dropping the owner's
// does not destroy it here.
DWORD ReleaseMutexLocked(MutexObject& mutex, ThreadObject& self) {
  // Also refuses a free mutex, whose owner is null, so the unsigned depth cannot wrap below zero.
  if (mutex.owner != &self) return ERROR_NOT_OWNER;
  // Going from depth 2 to 1 wakes nobody; only the last release frees the mutex.
  if (--mutex.depth == 0) {
    mutex.owner = nullptr;
    {
      std::lock_guard lock(self.ownedLock);
      auto it = std::find_if(self.owned.begin(), self.owned.end(), [&](const auto& m) { return m.get() == &mutex; });
      if (it != self.owned.end()) self.owned.erase(it);
    }
    SignalWaiters(mutex);
  }
  return ERROR_SUCCESS;
}

// Under the semaphore's SignalGuard.
DWORD ReleaseSemaphoreLocked(SemaphoreObject& semaphore, LONG count, LONG* previous) {
  // Subtracting avoids the overflow that adding `count` to the current value could cause. With max
  // 5 and 3 available, releasing 2 succeeds; releasing 3 fails and leaves both the semaphore and
  // `*previous` untouched.
  if (count > semaphore.max - semaphore.count) return ERROR_TOO_MANY_POSTS;
  if (previous) *previous = semaphore.count;
  semaphore.count += count;
  SignalWaiters(semaphore);
  return ERROR_SUCCESS;
}

// Under the event's SignalGuard.
void SetEventLocked(EventObject& event) {
  event.signaled = true;
  SignalWaiters(event);
}

// SignalObjectAndWait's signal, under the object's lock and AllWaitLock().
DWORD SignalStepOf(Waitable& object, ThreadObject& self) {
  // The locks are already held here, so this goes to the Locked helpers and not to the exported
  // functions, which would lock again.
  if (auto* event = dynamic_cast<EventObject*>(&object)) {
    SetEventLocked(*event);
    return ERROR_SUCCESS;
  }
  if (auto* mutex = dynamic_cast<MutexObject*>(&object)) return ReleaseMutexLocked(*mutex, self);
  if (auto* semaphore = dynamic_cast<SemaphoreObject*>(&object)) return ReleaseSemaphoreLocked(*semaphore, 1, nullptr);
  return ERROR_INVALID_HANDLE;
}

}  // namespace
}  // namespace corvane::win

using namespace corvane::win;

extern "C" {

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  // The factory does not run when this process already holds the name: that event comes back as it
  // is, and both BOOL arguments are ignored.
  return CreateObjectHandle(name, ObjectKind::Event, [&](bool) {
    return std::make_shared<EventObject>(manualReset != 0, initialState != 0);
  });
}

HANDLE CreateEventExW(LPSECURITY_ATTRIBUTES attributes, LPCWSTR name, DWORD flags, DWORD) {
  if (flags & ~(CREATE_EVENT_MANUAL_RESET | CREATE_EVENT_INITIAL_SET)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateEventW(attributes, (flags & CREATE_EVENT_MANUAL_RESET) != 0, (flags & CREATE_EVENT_INITIAL_SET) != 0,
                      name);
}

HANDLE OpenEventW(DWORD, BOOL, LPCWSTR name) {
  // Another process's event answers with an unsignalled stand-in: enough to see that it exists.
  const ObjectFactory standIn = [](bool) { return std::make_shared<EventObject>(true, false); };
  return OpenObjectHandle(name, ObjectKind::Event, &standIn);
}

BOOL SetEvent(HANDLE h) {
  auto event = Get<EventObject>(h);
  if (!event) return FALSE;
  SignalGuard guard(*event);
  SetEventLocked(*event);
  return TRUE;
}

BOOL ResetEvent(HANDLE h) {
  auto event = Get<EventObject>(h);
  if (!event) return FALSE;
  // Clearing the state can release no waiter, so the object's own lock is enough.
  std::lock_guard lock(event->Lock());
  event->signaled = false;
  return TRUE;
}

BOOL PulseEvent(HANDLE h) {
  auto event = Get<EventObject>(h);
  if (!event) return FALSE;
  // Releases the threads waiting right now (one for an auto-reset event), then resets.
  SignalGuard guard(*event);
  SetEventLocked(*event);
  // Still under the guard, so a thread that starts waiting later does not see the pulse. Without
  // waiters, this is what keeps even an auto-reset event from staying set.
  event->signaled = false;
  return TRUE;
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name) {
  ThreadObject& self = CurrentThread();
  return CreateObjectHandle(name, ObjectKind::Mutex, [&](bool existsElsewhere) {
    auto mutex = std::make_shared<MutexObject>();
    // The existing object of another process stays that process's: no ownership here.
    if (initialOwner && !existsElsewhere) {
      std::lock_guard lock(mutex->Lock());
      mutex->Take(self);
    }
    return mutex;
  });
}

HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR name) { return OpenObjectHandle(name, ObjectKind::Mutex); }

BOOL ReleaseMutex(HANDLE h) {
  auto mutex = Get<MutexObject>(h);
  if (!mutex) return FALSE;
  ThreadObject& self = CurrentThread();
  DWORD error;
  {
    SignalGuard guard(*mutex);
    error = ReleaseMutexLocked(*mutex, self);
  }
  if (error) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG initial, LONG maximum, LPCWSTR name) {
  // Establishes 0 <= count <= max, which the subtraction in ReleaseSemaphoreLocked relies on.
  if (maximum <= 0 || initial < 0 || initial > maximum) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateObjectHandle(name, ObjectKind::Semaphore,
                            [&](bool) { return std::make_shared<SemaphoreObject>(initial, maximum); });
}

BOOL ReleaseSemaphore(HANDLE h, LONG count, LPLONG previous) {
  auto semaphore = Get<SemaphoreObject>(h);
  if (!semaphore) return FALSE;
  // A negative count would pass the limit check there and lower the semaphore.
  if (count <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD error;
  {
    SignalGuard guard(*semaphore);
    error = ReleaseSemaphoreLocked(*semaphore, count, previous);
  }
  if (error) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

DWORD SignalObjectAndWait(HANDLE toSignal, HANDLE toWaitOn, DWORD ms, BOOL alertable) {
  auto signal = WaitableFromHandle(toSignal);  // only events, mutexes and semaphores can be signalled
  auto wait = WaitableFromHandle(toWaitOn);
  // Both handles are checked before anything is signalled, so a bad second handle leaves the first
  // object unchanged.
  if (!signal || !wait) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return SignalThenWait(CurrentThread(), *signal, &SignalStepOf, *wait, ms, alertable != 0);
}

}  // extern "C"
