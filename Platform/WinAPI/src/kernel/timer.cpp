// Waitable timers. One service thread of the process keeps every deadline on the monotonic clock
// (absolute due times are converted from the system clock when the timer is set), signals the
// timers when they come due and queues their completion routines to the threads that set them.
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>

#include "kernel/names.h"
#include "kernel/priority.h"
#include "kernel/thread.h"
#include "kernel/waitable.h"
#include "win/time.h"

namespace corvane::win {

namespace {

// The layer's system clock (tests may move it), as the absolute due times count.
int64_t SystemTimeAsFileTime() {
  FILETIME ft{};
  GetSystemTimeAsFileTime(&ft);
  return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

class TimerObject;
using Deadlines = std::multimap<Clock::time_point, std::weak_ptr<TimerObject>>;

class TimerObject final : public Waitable {
 public:
  TimerObject(bool manualReset, uint64_t id) : manual(manualReset), serial(id) {}
  ObjectKind Kind() const override { return ObjectKind::Timer; }
  bool SignaledFor(const ThreadObject&) const override { return signaled; }
  bool Take(ThreadObject&) override {
    if (!manual) signaled = false;
    return false;
  }

  const bool manual;
  const uint64_t serial;  // names its queued completion routines
  bool signaled = false;  // under Lock()
  // Under the service's lock.
  bool queued = false;  // `slot` holds its next deadline
  Deadlines::iterator slot;
  Clock::time_point due{};
  LONG period = 0;
  PTIMERAPCROUTINE routine = nullptr;
  LPVOID argument = nullptr;
  std::weak_ptr<ThreadObject> apcThread;
};

struct TimerService {
  KernelLock lock;  // guards what follows and the timers' deadlines, before any other lock
  std::condition_variable wake;
  Deadlines deadlines;
  bool running = false;
  uint64_t nextSerial = 1;
};

TimerService& Service() {
  static TimerService* service = new TimerService;  // never destroyed, nor is its thread stopped
  return *service;
}

// Under the service's lock: the timer stops; its next deadline and any completion routine it queued that
// has not run yet go.
void Stop(TimerObject& timer, TimerService& service) {
  if (timer.queued) service.deadlines.erase(timer.slot);
  timer.queued = false;
  if (auto thread = timer.apcThread.lock()) {
    std::lock_guard lock(thread->record);
    auto& apcs = thread->apcs;
    apcs.erase(std::remove_if(apcs.begin(), apcs.end(), [&](const Apc& a) { return a.timer == timer.serial; }),
               apcs.end());
  }
}

// Under the service's lock: queues the timer's completion routine to the thread that set it.
void QueueRoutine(const TimerObject& timer) {
  const auto thread = timer.apcThread.lock();
  if (!thread) return;
  std::lock_guard lock(thread->record);
  // Like Windows' one APC per timer: a routine not yet run is not queued a second time.
  if (thread->finished ||
      std::any_of(thread->apcs.begin(), thread->apcs.end(), [&](const Apc& a) { return a.timer == timer.serial; }))
    return;
  const auto when = static_cast<uint64_t>(SystemTimeAsFileTime());
  Apc apc;
  apc.timerFn = timer.routine;
  apc.timerArg = timer.argument;
  apc.timerLow = static_cast<DWORD>(when);
  apc.timerHigh = static_cast<DWORD>(when >> 32);
  apc.timer = timer.serial;
  thread->apcs.push_back(apc);
  if (thread->wait && thread->wait->alertable) KickThread(*thread);
}

// Under the service's lock.
void Fire(const std::shared_ptr<TimerObject>& shared, Clock::time_point now, TimerService& service) {
  TimerObject& timer = *shared;
  {
    SignalGuard guard(timer);
    timer.signaled = true;
    SignalWaiters(timer);
  }
  if (timer.routine) QueueRoutine(timer);
  if (timer.period > 0) {
    // Keep the phase; periods missed altogether are skipped, not fired in a burst.
    const Clock::duration period = std::chrono::milliseconds(timer.period);
    timer.due += period;
    if (timer.due <= now) timer.due += ((now - timer.due) / period + 1) * period;
    timer.slot = service.deadlines.emplace(timer.due, shared);
    timer.queued = true;
  }
}

void* ServiceLoop(void*) {
  TimerService& service = Service();
  std::vector<std::shared_ptr<TimerObject>> fired;  // let go without the lock: it may be the last reference
  std::unique_lock<std::mutex> lock(service.lock);
  TimerThreadStarted(static_cast<pid_t>(syscall(SYS_gettid)));
  for (;;) {
    if (!fired.empty()) {
      lock.unlock();
      fired.clear();
      lock.lock();
    }
    if (service.deadlines.empty()) {
      service.wake.wait(lock);
      continue;
    }
    const auto first = service.deadlines.begin();
    const auto now = Clock::now();
    if (first->first > now) {
      // A copy: Stop may erase the node while this waits with the lock released.
      const Clock::time_point due = first->first;
      service.wake.wait_until(lock, due);
      continue;
    }
    auto timer = first->second.lock();
    service.deadlines.erase(first);
    if (!timer) continue;  // closed while it was set
    timer->queued = false;
    Fire(timer, now, service);
    fired.push_back(std::move(timer));
  }
}

// Under the service's lock.
bool StartService(TimerService& service) {
  if (service.running) return true;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  service.running = pthread_create(&thread, &attr, &ServiceLoop, nullptr) == 0;
  pthread_attr_destroy(&attr);
  if (service.running) pthread_setname_np(thread, "corvane-timers");
  return service.running;
}

std::shared_ptr<TimerObject> GetTimer(HANDLE h) {
  auto timer = HandleGet<TimerObject>(h);
  if (!timer) SetLastError(ERROR_INVALID_HANDLE);
  return timer;
}

HANDLE CreateTimer(LPCWSTR name, bool manual) {
  return CreateObjectHandle(name, ObjectKind::Timer, [&](bool) {
    uint64_t serial;
    {
      std::lock_guard lock(Service().lock);
      serial = Service().nextSerial++;
    }
    return std::make_shared<TimerObject>(manual, serial);
  });
}

}  // namespace
}  // namespace corvane::win

using namespace corvane::win;

extern "C" {

HANDLE CreateWaitableTimerW(LPSECURITY_ATTRIBUTES, BOOL manualReset, LPCWSTR name) {
  return CreateTimer(name, manualReset != 0);
}

HANDLE CreateWaitableTimerExW(LPSECURITY_ATTRIBUTES, LPCWSTR name, DWORD flags, DWORD) {
  if (flags & ~(CREATE_WAITABLE_TIMER_MANUAL_RESET | CREATE_WAITABLE_TIMER_HIGH_RESOLUTION)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Every timer here aims at about 1 ms, so high resolution asks for nothing more.
  return CreateTimer(name, (flags & CREATE_WAITABLE_TIMER_MANUAL_RESET) != 0);
}

BOOL SetWaitableTimerEx(HANDLE h, const LARGE_INTEGER* dueTime, LONG period, PTIMERAPCROUTINE routine,
                        LPVOID argument, PREASON_CONTEXT, ULONG) {
  if (!dueTime || period < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto timer = GetTimer(h);
  if (!timer) return FALSE;
  std::shared_ptr<ThreadObject> self = routine ? CurrentThreadShared() : nullptr;
  const auto now = Clock::now();
  const int64_t due = dueTime->QuadPart;
  // Relative: -due in 100 ns. Absolute: a FILETIME, turned into a monotonic deadline now.
  constexpr int64_t kCentury = 100LL * 365 * 86400 * 10000000;  // keeps the arithmetic in range
  const int64_t from =
      std::min(kCentury, due < 0 ? (due == INT64_MIN ? kCentury : -due) : std::max<int64_t>(0, due - SystemTimeAsFileTime()));
  const Clock::time_point deadline =
      now + std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(from) * 100);

  TimerService& service = Service();
  std::lock_guard lock(service.lock);
  if (!StartService(service)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  Stop(*timer, service);
  {
    std::lock_guard signalLock(timer->Lock());
    timer->signaled = false;
  }
  timer->due = deadline;
  timer->period = period;
  timer->routine = routine;
  timer->argument = argument;
  timer->apcThread = self;
  timer->slot = service.deadlines.emplace(deadline, timer);
  timer->queued = true;
  if (timer->slot == service.deadlines.begin()) service.wake.notify_one();
  return TRUE;
}

BOOL SetWaitableTimer(HANDLE h, const LARGE_INTEGER* dueTime, LONG period, PTIMERAPCROUTINE routine, LPVOID argument,
                      BOOL) {
  return SetWaitableTimerEx(h, dueTime, period, routine, argument, nullptr, 0);
}

BOOL CancelWaitableTimer(HANDLE h) {
  auto timer = GetTimer(h);
  if (!timer) return FALSE;
  // Stops it before it next comes due; its signal state stays as it is.
  std::lock_guard lock(Service().lock);
  Stop(*timer, Service());
  return TRUE;
}

}  // extern "C"
