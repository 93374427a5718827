// The process's one thread pool. Every queued callback has a worker on its way: a submission
// wakes an idle worker or starts a new one, so callbacks that block (waiting for a delay, or for
// other callbacks) never hold up the rest, up to a generous number of callbacks running at once.
// Idle workers retire after a while. The pool is never destroyed, so that callbacks still running
// at exit stay safe. A callback runs at its submitter's priority when that is raised: work that a
// raised thread hands off and waits for (a mixer's gets and puts) would otherwise wait behind
// whatever else the machine runs.
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "kernel/priority.h"
#include "win/testhooks.h"
#include "win/threadpool.h"

struct TP_CALLBACK_INSTANCE {
  int unused;
};

struct TP_WORK {
  PTP_WORK_CALLBACK callback;
  void* context;
  // Under the pool's lock.
  int pending = 0;      // submissions not yet started
  int running = 0;      // callbacks executing
  int selfWaiters = 0;  // running callbacks waiting for this object themselves
  bool closed = false;
  std::condition_variable quiet;  // pending or running went down
};

namespace {

constexpr int kMaxRunning = 512;
constexpr auto kIdleRetirement = std::chrono::seconds(20);

thread_local TP_WORK* t_runningWork = nullptr;  // the work object whose callback this thread runs

struct Job {
  TP_WORK* work = nullptr;
  PTP_SIMPLE_CALLBACK simple = nullptr;
  LPTHREAD_START_ROUTINE routine = nullptr;
  void* context = nullptr;
  INT priority = GetThreadPriority(GetCurrentThread());  // the submitter's
};

class Pool {
 public:
  static Pool& Get() {
    static Pool* pool = new Pool;  // never destroyed
    return *pool;
  }

  std::mutex lock;

  // Queues a job and wakes an idle worker for it once the caller's lock on the pool is released,
  // so that the worker does not wake only to wait for the lock. False when no worker exists and
  // none could be started.
  bool Queue(std::unique_lock<std::mutex>& guard, const Job& job) {
    queue_.push_back(job);
    const bool wake = idle_ > 0;
    if (!Dispatch()) {
      queue_.pop_back();
      return false;
    }
    guard.unlock();
    if (wake) wake_.notify_one();
    return true;
  }

  // Drops the work object's submissions that have not started (lock held).
  void Cancel(TP_WORK* work) {
    std::erase_if(queue_, [work](const Job& j) { return j.work == work; });
    work->pending = 0;
    work->quiet.notify_all();
  }

  bool CanRunMore() {
    std::lock_guard guard(lock);
    return busy_ < limit_;
  }

  int SetLimit(int limit) {
    std::lock_guard guard(lock);
    const int old = limit_;
    limit_ = limit > 0 ? limit : kMaxRunning;
    Dispatch();
    wake_.notify_all();
    return old;
  }

 private:
  // Makes sure every queued job that may start has a worker on its way (lock held): an idle one,
  // which the caller wakes, or a new one.
  bool Dispatch() {
    while (static_cast<int>(queue_.size()) > idle_ + starting_ && workers_ < limit_) {
      ++workers_;
      ++starting_;
      try {
        std::thread([this] { Work(); }).detach();
      } catch (const std::system_error&) {
        --workers_;
        --starting_;
        break;
      }
    }
    return workers_ > 0;
  }

  bool CanStart() const { return !queue_.empty() && busy_ < limit_; }

  void Work() {
    pthread_setname_np(pthread_self(), "corvane-pool");
    corvane::win::ResetInheritedPriority();
    std::unique_lock guard(lock);
    --starting_;
    for (;;) {
      if (!CanStart()) {
        ++idle_;
        const bool woken = wake_.wait_for(guard, kIdleRetirement, [this] { return CanStart(); });
        --idle_;
        if (!woken) break;
      }
      const Job job = queue_.front();
      queue_.pop_front();
      ++busy_;
      if (job.work) {
        --job.work->pending;
        ++job.work->running;
      }
      guard.unlock();
      RunRaised(job);
      guard.lock();
      --busy_;
      if (job.work) Finished(job.work);
    }
    --workers_;
  }

  // Runs the job at its submitter's priority when that is raised, and leaves the worker at normal
  // priority (whatever the callback set).
  static void RunRaised(const Job& job) {
    const HANDLE self = GetCurrentThread();
    if (job.priority > THREAD_PRIORITY_NORMAL && job.priority != THREAD_PRIORITY_ERROR_RETURN)
      SetThreadPriority(self, job.priority);
    Run(job);
    if (GetThreadPriority(self) != THREAD_PRIORITY_NORMAL) SetThreadPriority(self, THREAD_PRIORITY_NORMAL);
  }

  static void Run(const Job& job) {
    TP_CALLBACK_INSTANCE instance{};
    if (job.work) {
      t_runningWork = job.work;
      job.work->callback(&instance, job.work->context, job.work);
      t_runningWork = nullptr;
    } else if (job.simple) {
      job.simple(&instance, job.context);
    } else {
      job.routine(job.context);
    }
  }

  static void Finished(TP_WORK* work) {
    --work->running;
    if (work->closed && work->pending == 0 && work->running == 0)
      delete work;
    else
      work->quiet.notify_all();
  }

  std::deque<Job> queue_;
  std::condition_variable wake_;
  int limit_ = kMaxRunning;  // callbacks running at once
  int workers_ = 0;          // threads, whatever they do
  int idle_ = 0;             // waiting for a job
  int starting_ = 0;         // started, not yet looking for a job
  int busy_ = 0;             // running a callback
};

}  // namespace

extern "C" {

void InitializeThreadpoolEnvironment(PTP_CALLBACK_ENVIRON pcbe) {
  if (!pcbe) return;
  *pcbe = TP_CALLBACK_ENVIRON{};
  pcbe->Version = 3;
  pcbe->CallbackPriority = TP_CALLBACK_PRIORITY_NORMAL;
  pcbe->Size = sizeof(TP_CALLBACK_ENVIRON);
}

void DestroyThreadpoolEnvironment(PTP_CALLBACK_ENVIRON) {}

PTP_WORK CreateThreadpoolWork(PTP_WORK_CALLBACK pfnwk, PVOID pv, PTP_CALLBACK_ENVIRON) {
  if (!pfnwk) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* work = new TP_WORK;
  work->callback = pfnwk;
  work->context = pv;
  return work;
}

void SubmitThreadpoolWork(PTP_WORK pwk) {
  if (!pwk) return;
  const Job job{pwk, nullptr, nullptr, nullptr};
  Pool& pool = Pool::Get();
  std::unique_lock guard(pool.lock);
  ++pwk->pending;
  if (!pool.Queue(guard, job)) --pwk->pending;
}

void WaitForThreadpoolWorkCallbacks(PTP_WORK pwk, BOOL fCancelPendingCallbacks) {
  if (!pwk) return;
  Pool& pool = Pool::Get();
  std::unique_lock guard(pool.lock);
  if (fCancelPendingCallbacks) pool.Cancel(pwk);
  if (t_runningWork != pwk) {
    pwk->quiet.wait(guard, [pwk] { return pwk->pending == 0 && pwk->running == 0; });
    return;
  }
  // A callback waiting for its own object does not wait for itself, nor for other callbacks of
  // the object that wait the same way, so that they all return.
  ++pwk->selfWaiters;
  pwk->quiet.notify_all();
  pwk->quiet.wait(guard, [pwk] { return pwk->pending == 0 && pwk->running == pwk->selfWaiters; });
  --pwk->selfWaiters;
}

void CloseThreadpoolWork(PTP_WORK pwk) {
  if (!pwk) return;
  Pool& pool = Pool::Get();
  std::lock_guard guard(pool.lock);
  if (pwk->pending == 0 && pwk->running == 0)
    delete pwk;
  else
    pwk->closed = true;  // the last outstanding callback deletes it
}

BOOL TrySubmitThreadpoolCallback(PTP_SIMPLE_CALLBACK pfns, PVOID pv, PTP_CALLBACK_ENVIRON) {
  if (!pfns) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const Job job{nullptr, pfns, nullptr, pv};
  Pool& pool = Pool::Get();
  std::unique_lock guard(pool.lock);
  if (pool.Queue(guard, job)) return TRUE;
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return FALSE;
}

BOOL CallbackMayRunLong(PTP_CALLBACK_INSTANCE pci) {
  if (!pci) return FALSE;
  return Pool::Get().CanRunMore() ? TRUE : FALSE;
}

BOOL QueueUserWorkItem(LPTHREAD_START_ROUTINE Function, PVOID Context, ULONG) {
  if (!Function) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const Job job{nullptr, nullptr, Function, Context};
  Pool& pool = Pool::Get();
  std::unique_lock guard(pool.lock);
  if (pool.Queue(guard, job)) return TRUE;
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return FALSE;
}

int CorvaneTestSetThreadPoolLimit(int maxRunning) { return Pool::Get().SetLimit(maxRunning); }

}  // extern "C"
