// Events, mutexes and semaphores: their signal state, under each object's Lock().
#pragma once
#include <memory>

#include "kernel/waitable.h"

namespace corvane::win {

class EventObject final : public Waitable {
 public:
  EventObject(bool manualReset, bool initialState) : manual(manualReset), signaled(initialState) {}
  ObjectKind Kind() const override { return ObjectKind::Event; }
  bool SignaledFor(const ThreadObject&) const override { return signaled; }
  bool Take(ThreadObject&) override {
    if (!manual) signaled = false;
    return false;
  }

  const bool manual;
  bool signaled;
};

// Signalled while free, and for its owner (recursive ownership).
class MutexObject final : public Waitable, public std::enable_shared_from_this<MutexObject> {
 public:
  ObjectKind Kind() const override { return ObjectKind::Mutex; }
  bool SignaledFor(const ThreadObject& thread) const override { return !owner || owner == &thread; }
  bool Take(ThreadObject& thread) override;

  ThreadObject* owner = nullptr;
  DWORD depth = 0;
  bool abandoned = false;  // its owner ended holding it; told to the next thread that takes it
};

class SemaphoreObject final : public Waitable {
 public:
  SemaphoreObject(LONG initial, LONG maximum) : count(initial), max(maximum) {}
  ObjectKind Kind() const override { return ObjectKind::Semaphore; }
  bool SignaledFor(const ThreadObject&) const override { return count > 0; }
  bool Take(ThreadObject&) override {
    --count;
    return false;
  }

  LONG count;
  const LONG max;
};

// Frees a mutex that `owner` held when it ended; the next thread to take it is told so.
void AbandonMutex(MutexObject& mutex, const ThreadObject& owner);

}  // namespace corvane::win
