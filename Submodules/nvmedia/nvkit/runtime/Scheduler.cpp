#include "nvkit/runtime/Scheduler.h"

#include <sys/prctl.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace nvkit {

namespace {

using TaskInfo = IScheduler::TaskInfo;
using WakeStatus = IScheduler::WakeStatus;
using RemoveStatus = IScheduler::RemoveStatus;
using RepeatType = IWorker::RepeatType;

// The longest sleep of the scheduler's thread between two looks at its tasks (60 s).
constexpr int64_t kLongestSleep = 600000000;

// One hand-over of a task to its worker, owned by the worker's run of it. Its completion is ready when
// that run ends, or when the worker drops the run unrun (a clear, a stop) and with it this object, so
// that nobody waits for a run that will never come. Used under the scheduler's lock, or by its last
// owner.
class HandOver {
 public:
  HandOver() = default;
  HandOver(const HandOver&) = delete;
  HandOver& operator=(const HandOver&) = delete;
  ~HandOver() { Complete(); }

  std::shared_future<void> Completion() {
    if (!future_.valid()) future_ = done_.get_future().share();
    return future_;
  }

  void Complete() {
    if (ended_) return;
    ended_ = true;
    done_.set_value();
  }

 private:
  std::promise<void> done_;
  std::shared_future<void> future_;
  bool ended_ = false;
};

// The scheduler's state, shared with the runs that its workers hold.
class SchedulerCore : public std::enable_shared_from_this<SchedulerCore> {
 public:
  SchedulerCore(std::shared_ptr<IClock> clock, IWorker::SPtr defaultWorker)
      : clock_(std::move(clock)), defaultWorker_(std::move(defaultWorker)) {}

  const IClock& Clock() const { return *clock_; }

  uint64_t Add(int64_t due, IScheduler::Task task, std::optional<uint64_t> uid, IWorker::SPtr worker) {
    if (!task) return 0;
    std::lock_guard lock(mutex_);
    const uint64_t id = uid.value_or(0) != 0 ? *uid : NextUid();
    // A uid in use is refused: its task may be running and must not be replaced under it.
    if (tasks_.count(id) != 0) return 0;
    Entry& entry = tasks_[id];
    entry.task = std::move(task);
    entry.worker = std::move(worker);
    entry.info = TaskInfo{id, kNoTime, 0, 0, clock_.get()};
    QueueLocked(id, entry, std::max(due, clock_->TimeGet()));
    if (!thread_.joinable()) thread_ = std::thread([this] { Watch(); });
    wake_.notify_all();
    return id;
  }

  WakeStatus Wake(uint64_t uid, int64_t time) {
    if (uid == 0) return WakeStatus::kNoUid;
    std::lock_guard lock(mutex_);
    const auto it = tasks_.find(uid);
    if (it == tasks_.end()) return WakeStatus::kNotFound;
    Entry& entry = it->second;
    if (DroppedLocked(entry)) {
      tasks_.erase(it);
      return WakeStatus::kNotFound;
    }
    if (entry.running) return WakeStatus::kRunning;
    queue_.erase(entry.info.due);
    const int64_t now = clock_->TimeGet();
    if (time < now - IScheduler::kNowSpan)
      return HandOverLocked(uid, entry, now) ? WakeStatus::kHandedOver : WakeStatus::kDeferred;
    const int64_t first = queue_.empty() ? IScheduler::kNever : queue_.begin()->first;
    QueueLocked(uid, entry, std::max(time, std::min(now, first - 1)));
    wake_.notify_all();
    return WakeStatus::kMoved;
  }

  std::pair<RemoveStatus, std::shared_future<void>> Remove(uint64_t uid) {
    if (uid == 0) return {RemoveStatus::kNoUid, {}};
    std::lock_guard lock(mutex_);
    const auto it = tasks_.find(uid);
    if (it == tasks_.end()) return {RemoveStatus::kNotFound, {}};
    Entry& entry = it->second;
    if (!entry.running) {
      queue_.erase(entry.info.due);
      tasks_.erase(it);
      return {RemoveStatus::kRemoved, {}};
    }
    const auto handOver = entry.handOver.lock();
    if (!handOver) {  // its worker dropped the run: the task is over, removed now or before
      const bool removedBefore = entry.removed;
      tasks_.erase(it);
      return {removedBefore ? RemoveStatus::kNotFound : RemoveStatus::kRemoved, {}};
    }
    entry.removed = true;
    return {RemoveStatus::kRunning, handOver->Completion()};
  }

  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      wake_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }

 private:
  struct Entry {
    IScheduler::Task task;
    IWorker::SPtr worker;
    TaskInfo info;
    bool running = false;  // handed over to its worker, not waiting at a due time
    bool removed = false;
    std::weak_ptr<HandOver> handOver;  // of the run handed over, while its worker holds it
  };

  // The worker dropped the run handed over to it without running it to its end: the task is over.
  static bool DroppedLocked(const Entry& entry) { return entry.running && entry.handOver.expired(); }

  // Waiting at `due` (a time of its own: a taken one moves on by one unit).
  void QueueLocked(uint64_t uid, Entry& entry, int64_t due) {
    while (queue_.count(due) != 0) ++due;
    entry.info.due = due;
    entry.running = false;
    queue_.emplace(due, uid);
  }

  // Hands the task to its worker; when the worker refuses, it waits kRetryDelay and counts a deferral.
  bool HandOverLocked(uint64_t uid, Entry& entry, int64_t now) {
    entry.running = true;
    auto handOver = std::make_shared<HandOver>();
    entry.handOver = handOver;
    IWorker* worker = entry.worker ? entry.worker.get() : defaultWorker_.get();
    // The worker alone owns the hand-over, so that its dropping the run ends the hand-over.
    if (worker && worker->TaskAdd([core = shared_from_this(), uid, run = std::move(handOver)] {
          return core->Run(uid, *run);
        }))
      return true;
    ++entry.info.deferrals;
    QueueLocked(uid, entry, now + IScheduler::kRetryDelay);
    return false;
  }

  // One run on the worker. An answer within kNowSpan of now runs again at once, without counting.
  RepeatType Run(uint64_t uid, HandOver& handOver) {
    std::unique_lock lock(mutex_);
    const auto it = tasks_.find(uid);
    if (it == tasks_.end()) return RepeatType::kDone;
    Entry& entry = it->second;
    std::optional<int64_t> next;
    if (!entry.removed && !stopping_) {  // a run queued before the scheduler went does nothing
      const TaskInfo info = entry.info;
      lock.unlock();
      try {
        next = entry.task(&info);
      } catch (...) {
        next.reset();  // a task that raises ends
      }
      lock.lock();
    }
    if (entry.removed || stopping_ || !next) {
      handOver.Complete();
      tasks_.erase(uid);
      return RepeatType::kDone;
    }
    const int64_t now = clock_->TimeGet();
    if (*next <= now + IScheduler::kNowSpan) {
      entry.info.due = *next;
      return RepeatType::kAgain;
    }
    ++entry.info.runs;
    QueueLocked(uid, entry, std::max(now, *next));
    handOver.Complete();
    wake_.notify_all();
    return RepeatType::kDone;
  }

  // The scheduler's thread: hands over every task due within kNowSpan, then sleeps until the first
  // due time (at most kLongestSleep) or a change. It wakes at the due time itself, not kNowSpan
  // before, so that tasks do not run early by the span.
  void Watch() {
    // Timed waits end when asked, not up to the default 50 us of timer slack later.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      const int64_t now = clock_->TimeGet();
      if (!queue_.empty() && queue_.begin()->first < IScheduler::kNever &&
          queue_.begin()->first <= now + IScheduler::kNowSpan) {
        const uint64_t uid = queue_.begin()->second;
        queue_.erase(queue_.begin());
        HandOverLocked(uid, tasks_.at(uid), now);
        continue;
      }
      int64_t until = now + kLongestSleep;
      if (!queue_.empty()) until = std::min(until, queue_.begin()->first);
      clock_->GeneratorGet().WaitUntil(wake_, lock, until + clock_->BaseGet());
    }
  }

  const std::shared_ptr<IClock> clock_;
  const IWorker::SPtr defaultWorker_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<uint64_t, Entry> tasks_;
  std::map<int64_t, uint64_t> queue_;  // due time -> uid of the waiting tasks
  std::thread thread_;
  bool stopping_ = false;
};

class SchedulerImpl final : public IScheduler {
 public:
  explicit SchedulerImpl(std::shared_ptr<SchedulerCore> core) : core_(std::move(core)) {}
  ~SchedulerImpl() override { core_->Stop(); }
  const IClock& ClockGet() const override { return core_->Clock(); }
  uint64_t TaskAdd(int64_t due, Task task, std::optional<uint64_t> uid, IWorker::SPtr worker) override {
    return core_->Add(due, std::move(task), uid, std::move(worker));
  }
  WakeStatus TaskWake(uint64_t uid, int64_t time) override { return core_->Wake(uid, time); }
  std::pair<RemoveStatus, std::shared_future<void>> RemoveTask(uint64_t uid) override { return core_->Remove(uid); }

 private:
  std::shared_ptr<SchedulerCore> core_;
};

}  // namespace

IScheduler::SPtr SchedulerCreate(std::shared_ptr<IClock> clock, IWorker::SPtr defaultWorker) {
  return std::make_shared<SchedulerImpl>(std::make_shared<SchedulerCore>(std::move(clock), std::move(defaultWorker)));
}

IScheduler::SPtr SchedulerInstance() {
  static const IScheduler::SPtr scheduler = SchedulerCreate(std::make_shared<ClockBasic>(), WorkerPoolGet());
  return scheduler;
}

}  // namespace nvkit
