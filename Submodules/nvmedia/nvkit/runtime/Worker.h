// Workers: threads that run queued tasks. WorkerCreate makes a worker of one thread; the worker
// pool (WorkerPoolGet) runs tasks on several. A task returns whether it is done or wants to run
// again; a finish promise given with it learns how it ended.
#pragma once
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "nvkit/base/Object.h"

namespace nvkit::nvbase {

class IWorker : public PtrBase<IWorker> {
 public:
  // The answer of one run of a task.
  enum class RepeatType : int {
    kDone = 0,     // the task is over
    kAgain = 1,    // run again at once while nothing else waits and no stop is asked, else queue again
    kRequeue = 2,  // queue again behind the other tasks
  };
  // How a task ended, the value of its finish promise.
  enum class FinishType : int {
    kFinished = 0,  // ran to its end
    kDropped = 1,   // removed before it finished (cancelled, cleared, or the worker stopped)
    kFailed = 2,    // the task raised an exception
  };
  enum class CancelStatus : int { kRemoved = 1, kNotFound = 2, kRunning = 3 };
  using Task = std::function<RepeatType()>;
  // Ready when the run of a cancelled running task has ended.
  using Completion = std::shared_future<void>;

  virtual ~IWorker() = default;
  // Queues the task, starting a thread when needed; its uid, or 0 when refused (an empty task, a
  // stopping worker). An accepted task takes over `finish`, set when the task is over.
  // Also known as AddTask and PoolWorkersImpl::Add.
  virtual uint64_t TaskAdd(Task task, std::promise<FinishType>* finish = nullptr) = 0;
  // Uid 0 and unknown uids: kNotFound. A queued task is removed and never runs (kRemoved); a running
  // one is left to end its run, is not run again, and its completion is returned (kRunning).
  // Also known as RemoveTask and PoolWorkersImpl::Remove.
  virtual std::pair<CancelStatus, Completion> TaskCancel(uint64_t uid) = 0;
  // Drops every queued task and waits for the running ones (not for the caller's own, from inside a
  // task of this worker: that wait would never end). The number dropped plus the number waited for.
  virtual size_t ClearAndWait() = 0;
  // The system id of the (first) thread; 0 before it started.
  virtual uint64_t ThreadIdGet() const = 0;
  // The calling thread is one of this worker's.
  virtual bool IsOwnThread() const = 0;
};

}  // namespace nvkit::nvbase

namespace nvkit {

using nvbase::IWorker;

struct WorkerSettings {
  std::string name;  // the thread's name, for debuggers and thread lists (cut to 15 bytes)
};

namespace impl {
class WorkersCore;
}

// A worker: one thread, started with the first task, with its own queue; `onStart` and `onStop` run
// on that thread when it starts and stops, `onIdle` each time its queue runs empty (each may be empty).
class WorkerImpl : public IWorker {
 public:
  WorkerImpl(WorkerSettings settings, std::function<void()> onStart, std::function<void()> onIdle,
             std::function<void()> onStop);
  // Refuses new tasks, drops the queued ones (their promises learn kDropped) and waits for the thread.
  ~WorkerImpl() override;
  uint64_t TaskAdd(Task task, std::promise<FinishType>* finish = nullptr) override;
  std::pair<CancelStatus, Completion> TaskCancel(uint64_t uid) override;
  size_t ClearAndWait() override;
  uint64_t ThreadIdGet() const override;
  bool IsOwnThread() const override;
  // Tasks queued or running now, the caller's own run not counted.
  size_t PendingCount() const;

 protected:
  explicit WorkerImpl(std::shared_ptr<impl::WorkersCore> core);

 private:
  std::shared_ptr<impl::WorkersCore> core_;
};

// A pool of threads over one queue: `minThreads` from the start; one more, up to `maxThreads`,
// whenever tasks have waited 5 ms with every thread busy and none finishing (so tasks that wait for
// later tasks never starve); an added thread leaves after `idleMs` without work.
class PoolWorkersImpl final : public WorkerImpl {
 public:
  PoolWorkersImpl(size_t minThreads, size_t maxThreads, uint32_t idleMs);
};

// A WorkerImpl as an owned IWorker, or empty when it cannot be made.
IWorker::SPtr WorkerCreate(WorkerSettings settings = {}, std::function<void()> onStart = {},
                           std::function<void()> onIdle = {}, std::function<void()> onStop = {});

// The process-wide pool (4, 128, 3000), made on first use. Also known as DefaultWorkersPool and
// PoolWorkersInstance.
IWorker::SPtr WorkerPoolGet();

// Queues the task with a finish promise; its future, or an empty future when refused.
std::future<IWorker::FinishType> TaskAddWithFuture(IWorker& worker, IWorker::Task task);

// Runs `fn` on the worker's thread and waits for it: directly when there is no worker or the caller
// is the worker's own thread. The result, or nothing when the task was refused or did not finish
// (it raised); an empty function raises std::bad_function_call.
template <class R>
std::optional<R> RunOnWorkerSync(const IWorker::SPtr& worker, const std::function<R()>& fn) {
  if (!fn) throw std::bad_function_call();
  if (!worker || worker->IsOwnThread()) return fn();
  auto result = std::make_shared<std::optional<R>>();
  std::promise<IWorker::FinishType> finish;
  auto done = finish.get_future();
  if (!worker->TaskAdd([result, &fn] { result->emplace(fn()); return IWorker::RepeatType::kDone; }, &finish))
    return std::nullopt;
  if (done.get() != IWorker::FinishType::kFinished) return std::nullopt;
  return std::move(*result);
}

// The form without a result: whether the function ran to its end (an empty function never runs).
bool RunOnWorkerSync(const IWorker::SPtr& worker, const std::function<void()>& fn);

// Marks, for its life, the owner whose worker task runs on this thread, so that the owner can tell a
// call made from its own task (which must not wait for that task to end).
class TaskScope {
 public:
  explicit TaskScope(const void* owner) : previous_(current_) { current_ = owner; }
  ~TaskScope() { current_ = previous_; }
  TaskScope(const TaskScope&) = delete;
  TaskScope& operator=(const TaskScope&) = delete;

  // Whether the task of this owner runs on this thread now.
  static bool Owns(const void* owner) { return owner != nullptr && current_ == owner; }

 private:
  static inline thread_local const void* current_ = nullptr;
  const void* previous_;
};

}  // namespace nvkit
