#include "nvkit/runtime/Worker.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "nvkit/runtime/Time.h"
#include "windows.h"

namespace nvkit {

namespace impl {

using RepeatType = IWorker::RepeatType;
using FinishType = IWorker::FinishType;
using CancelStatus = IWorker::CancelStatus;

// Threads over one task queue: a worker is one thread started with its first task, the pool several
// started at once. Held by its threads as well as by its owner, so that a worker released from one
// of its own tasks stays valid until that thread has left.
class WorkersCore : public std::enable_shared_from_this<WorkersCore> {
 public:
  struct Limits {
    size_t minThreads = 1;
    size_t maxThreads = 1;
    std::chrono::milliseconds idle = std::chrono::milliseconds::max();  // an added thread's idle life
    // How long tasks wait with every thread busy and none finishing before a thread is added.
    std::chrono::milliseconds growDelay{5};
    bool startAtOnce = false;
  };
  struct Callbacks {
    std::function<void()> onStart, onIdle, onStop;
  };

  WorkersCore(Limits limits, Callbacks callbacks, std::string name)
      : limits_(limits), callbacks_(std::move(callbacks)), name_(std::move(name)) {}

  void Start() {
    if (!limits_.startAtOnce) return;
    std::lock_guard lock(mutex_);
    while (threads_.size() < limits_.minThreads) SpawnLocked();
  }

  uint64_t Add(IWorker::Task task, std::promise<FinishType>* finish) {
    if (!task) return 0;
    std::lock_guard lock(mutex_);
    if (stopping_) return 0;
    const uint64_t uid = NextUid();
    Item item{uid, std::move(task), {}};
    if (finish) item.finish = std::move(*finish);
    queue_.push_back(std::move(item));
    if (threads_.size() < limits_.minThreads)
      SpawnLocked();
    else if (StarvingLocked())
      ArmMonitorLocked();
    wake_.notify_one();
    return uid;
  }

  std::pair<CancelStatus, IWorker::Completion> Cancel(uint64_t uid) {
    if (uid == 0) return {CancelStatus::kNotFound, {}};
    std::unique_lock lock(mutex_);
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (it->uid != uid) continue;
      Item item = std::move(*it);
      queue_.erase(it);
      lock.unlock();
      Settle(item, FinishType::kDropped);
      return {CancelStatus::kRemoved, {}};
    }
    for (Slot& slot : threads_)
      if (slot.runningUid == uid) return {CancelStatus::kRunning, CompletionLocked(slot)};
    return {CancelStatus::kNotFound, {}};
  }

  size_t ClearAndWait() {
    std::deque<Item> dropped;
    std::vector<IWorker::Completion> running;
    {
      std::lock_guard lock(mutex_);
      dropped.swap(queue_);
      for (Slot& slot : threads_)
        if (slot.runningUid != 0 && slot.id != std::this_thread::get_id()) running.push_back(CompletionLocked(slot));
    }
    const size_t count = dropped.size() + running.size();
    Drop(dropped);
    for (auto& done : running) done.wait();
    return count;
  }

  // Refuses new tasks, drops the queued ones and waits for the threads (not the caller's own).
  void Stop() {
    std::list<Slot> threads;
    std::vector<std::thread> exited;
    std::deque<Item> dropped;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      dropped.swap(queue_);
      threads.swap(threads_);
      exited.swap(exited_);
      wake_.notify_all();
      monitorWake_.notify_all();
    }
    if (monitor_.joinable()) monitor_.join();
    Drop(dropped);
    for (std::thread& t : exited) t.join();
    for (auto it = threads.begin(); it != threads.end();) {
      if (it->id != std::this_thread::get_id()) {
        it->thread.join();
        it = threads.erase(it);
        continue;
      }
      // Released from inside its own task: this thread finishes its run on its slot and leaves; the
      // core lives on through the thread's own reference.
      it->thread.detach();
      std::lock_guard lock(mutex_);
      threads_.splice(threads_.end(), threads, it++);
    }
  }

  uint64_t FirstThreadId() const {
    std::lock_guard lock(mutex_);
    return threads_.empty() ? 0 : threads_.front().systemId;
  }

  bool IsOwnThread() const { return t_current == this; }

  size_t Pending() const {
    std::lock_guard lock(mutex_);
    size_t running = 0;
    for (const Slot& slot : threads_)
      if (slot.runningUid != 0 && slot.id != std::this_thread::get_id()) ++running;
    return queue_.size() + running;
  }

 private:
  struct Item {
    uint64_t uid = 0;
    IWorker::Task task;
    std::optional<std::promise<FinishType>> finish;
  };
  struct Slot {
    std::thread thread;
    std::thread::id id;
    uint64_t systemId = 0;
    uint64_t runningUid = 0;
    bool cancelled = false;                  // the running task is not to run again
    std::optional<std::promise<void>> done;  // made when someone waits for the running task
    IWorker::Completion doneFuture;
  };

  static void Settle(Item& item, FinishType how) {
    if (item.finish) item.finish->set_value(how);
  }

  // Settles and destroys dropped tasks, before any wait for the running ones: a running task may
  // wait for something that a dropped one holds and releases when it goes.
  static void Drop(std::deque<Item>& dropped) {
    for (Item& item : dropped) Settle(item, FinishType::kDropped);
    dropped.clear();
  }

  IWorker::Completion CompletionLocked(Slot& slot) {
    slot.cancelled = true;
    if (!slot.done) slot.done.emplace();
    if (!slot.doneFuture.valid()) slot.doneFuture = slot.done->get_future().share();
    return slot.doneFuture;
  }

  // Tasks wait, every thread is busy, and another thread may be added.
  bool StarvingLocked() const {
    return !queue_.empty() && busy_ == threads_.size() && threads_.size() < limits_.maxThreads;
  }

  void ArmMonitorLocked() {
    if (!monitor_.joinable())
      monitor_ = std::thread([this] { Monitor(); });
    else if (monitorIdle_)
      monitorWake_.notify_one();
  }

  // Adds a thread whenever tasks have waited a grow delay with every thread busy and no task ending
  // meanwhile: tasks that wait for later tasks of the pool never starve, while a pool that keeps
  // finishing tasks keeps its size.
  void Monitor() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      if (!StarvingLocked()) {
        monitorIdle_ = true;
        monitorWake_.wait(lock);
        monitorIdle_ = false;
        continue;
      }
      const uint64_t seen = finished_;
      monitorWake_.wait_for(lock, limits_.growDelay);
      if (!stopping_ && finished_ == seen && StarvingLocked()) SpawnLocked();
    }
  }

  void SpawnLocked() {
    for (std::thread& t : exited_) t.join();
    exited_.clear();
    const bool extra = threads_.size() >= limits_.minThreads;
    Slot& slot = threads_.emplace_back();
    slot.thread = std::thread([self = shared_from_this(), &slot, extra] { self->Run(slot, extra); });
    slot.id = slot.thread.get_id();
  }

  void Run(Slot& slot, bool extra) {
    t_current = this;
    if (!name_.empty()) pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
    {
      std::lock_guard lock(mutex_);
      slot.systemId = GetCurrentThreadId();
    }
    if (callbacks_.onStart) callbacks_.onStart();
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      if (queue_.empty()) {
        if (!WaitForWorkLocked(lock, slot, extra)) break;
        continue;
      }
      Item item = std::move(queue_.front());
      queue_.pop_front();
      slot.runningUid = item.uid;
      ++busy_;
      if (StarvingLocked()) ArmMonitorLocked();  // this thread took the last idle place
      lock.unlock();
      const RepeatType again = RunItem(item, slot);
      lock.lock();
      FinishRunLocked(item, slot, again);
    }
    lock.unlock();
    if (callbacks_.onStop) callbacks_.onStop();
    t_current = nullptr;
  }

  // Runs the task, again at once while it asks so and nothing else waits; its last answer, kDone
  // after an exception (the item's promise learns kFailed).
  RepeatType RunItem(Item& item, Slot& slot) {
    for (;;) {
      RepeatType answer;
      try {
        answer = item.task();
      } catch (...) {
        if (item.finish) item.finish->set_value(FinishType::kFailed);
        item.finish.reset();
        return RepeatType::kDone;
      }
      if (answer != RepeatType::kAgain) return answer;
      std::lock_guard lock(mutex_);
      if (!queue_.empty() || stopping_ || slot.cancelled) return RepeatType::kRequeue;
    }
  }

  void FinishRunLocked(Item& item, Slot& slot, RepeatType answer) {
    --busy_;
    ++finished_;
    const bool requeue = answer != RepeatType::kDone && !slot.cancelled && !stopping_;
    if (requeue) {
      queue_.push_back(std::move(item));
    } else {
      Settle(item, answer == RepeatType::kDone ? FinishType::kFinished : FinishType::kDropped);
    }
    slot.runningUid = 0;
    slot.cancelled = false;
    if (slot.done) slot.done->set_value();
    slot.done.reset();
    slot.doneFuture = {};
  }

  // Waits for a task; false when this thread is to leave (stop, or an added thread left idle).
  bool WaitForWorkLocked(std::unique_lock<std::mutex>& lock, Slot& slot, bool extra) {
    if (callbacks_.onIdle) {
      lock.unlock();
      callbacks_.onIdle();
      lock.lock();
      if (!queue_.empty() || stopping_) return !stopping_;
    }
    if (!extra) {
      wake_.wait(lock, [&] { return !queue_.empty() || stopping_; });
      return !stopping_;
    }
    if (wake_.wait_for(lock, limits_.idle, [&] { return !queue_.empty() || stopping_; })) return !stopping_;
    // Idle for its whole life: the thread leaves, its handle joined by the next spawn or the stop.
    for (auto it = threads_.begin(); it != threads_.end(); ++it) {
      if (&*it != &slot) continue;
      exited_.push_back(std::move(it->thread));
      threads_.erase(it);
      break;
    }
    return false;
  }

  static thread_local const WorkersCore* t_current;

  const Limits limits_;
  const Callbacks callbacks_;
  const std::string name_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Item> queue_;
  std::list<Slot> threads_;
  std::vector<std::thread> exited_;
  size_t busy_ = 0;
  uint64_t finished_ = 0;  // runs ended, for the monitor
  bool stopping_ = false;
  std::thread monitor_;
  std::condition_variable monitorWake_;
  bool monitorIdle_ = false;
};

thread_local const WorkersCore* WorkersCore::t_current = nullptr;

}  // namespace impl

WorkerImpl::WorkerImpl(std::shared_ptr<impl::WorkersCore> core) : core_(std::move(core)) { core_->Start(); }

WorkerImpl::WorkerImpl(WorkerSettings settings, std::function<void()> onStart, std::function<void()> onIdle,
                       std::function<void()> onStop)
    : WorkerImpl(std::make_shared<impl::WorkersCore>(
          impl::WorkersCore::Limits{},
          impl::WorkersCore::Callbacks{std::move(onStart), std::move(onIdle), std::move(onStop)},
          std::move(settings.name))) {}

WorkerImpl::~WorkerImpl() { core_->Stop(); }

uint64_t WorkerImpl::TaskAdd(Task task, std::promise<FinishType>* finish) { return core_->Add(std::move(task), finish); }

std::pair<IWorker::CancelStatus, IWorker::Completion> WorkerImpl::TaskCancel(uint64_t uid) { return core_->Cancel(uid); }

size_t WorkerImpl::ClearAndWait() { return core_->ClearAndWait(); }

uint64_t WorkerImpl::ThreadIdGet() const { return core_->FirstThreadId(); }

bool WorkerImpl::IsOwnThread() const { return core_->IsOwnThread(); }

size_t WorkerImpl::PendingCount() const { return core_->Pending(); }

namespace {
impl::WorkersCore::Limits PoolLimits(size_t minThreads, size_t maxThreads, uint32_t idleMs) {
  impl::WorkersCore::Limits limits;
  limits.minThreads = std::max<size_t>(minThreads, 1);
  limits.maxThreads = std::max(maxThreads, limits.minThreads);
  limits.idle = std::chrono::milliseconds(idleMs);
  limits.startAtOnce = true;
  return limits;
}
}  // namespace

PoolWorkersImpl::PoolWorkersImpl(size_t minThreads, size_t maxThreads, uint32_t idleMs)
    : WorkerImpl(std::make_shared<impl::WorkersCore>(PoolLimits(minThreads, maxThreads, idleMs),
                                                     impl::WorkersCore::Callbacks{}, "nvkit pool")) {}

IWorker::SPtr WorkerCreate(WorkerSettings settings, std::function<void()> onStart, std::function<void()> onIdle,
                           std::function<void()> onStop) {
  try {
    return std::make_shared<WorkerImpl>(std::move(settings), std::move(onStart), std::move(onIdle), std::move(onStop));
  } catch (const std::exception&) {
    return {};
  }
}

IWorker::SPtr WorkerPoolGet() {
  static const IWorker::SPtr pool = std::make_shared<PoolWorkersImpl>(4, 128, 3000);
  return pool;
}

std::future<IWorker::FinishType> TaskAddWithFuture(IWorker& worker, IWorker::Task task) {
  std::promise<IWorker::FinishType> finish;
  auto future = finish.get_future();
  if (!worker.TaskAdd(std::move(task), &finish)) return {};
  return future;
}

bool RunOnWorkerSync(const IWorker::SPtr& worker, const std::function<void()>& fn) {
  if (!fn) return false;
  return RunOnWorkerSync<bool>(worker, std::function<bool()>([&fn] {
                                 fn();
                                 return true;
                               }))
      .has_value();
}

}  // namespace nvkit
