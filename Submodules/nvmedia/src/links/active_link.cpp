// The queued link: producers put units from any thread, one scheduler task hands them one at a time
// to the data callback; a bound of 0 delivers in the producer's thread instead.
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "nvkit/base/NvError.h"
#include "nvkit/media/Dumps.h"
#include "nvkit/media/MediaObjects.h"
#include "nvkit/node/NodeTree.h"
#include "nvkit/runtime/Worker.h"
#include "src/handlers/base/MediaHandler.h"
#include "src/links/LinkBase.h"
#include "src/links/LinkLog.h"

namespace nvkit {

namespace impl {

namespace {

// Tags this unit's log lines with their source.
constexpr const char* kSource = "links/active_link";
// Clock ticks are 100 ns, so 864000000000 of them make 86400 s. A parked task gets this far-off
// time and relies on a wake to run sooner.
constexpr int64_t kOneDay = 864000000000;
// Holds the place of the uid in task_uid_ while TaskAdd is still running. As it is not 0, a second
// start fails its exchange meanwhile.
constexpr int64_t kStartingTask = static_cast<int64_t>(0xC000000000000000ull);

using LinkResult = nvbase::NvResult<std::shared_ptr<ILink>>;

std::string UnitText(const std::shared_ptr<const IMediaObject>& unit) {
  return unit ? ObjectDump(unit, false) : std::string("nullptr/Flush");
}

nvbase::NvResult<size_t> Failure(NvError error) { return nvbase::NvResult<size_t>(make_error_code(error)); }

// Fulfilled once, by whichever end of the task comes first.
struct Finish {
  std::promise<void> promise;
  std::atomic<bool> done{false};
  // The exchange lets one call through, since a second set_value on the same promise would throw.
  void Set() {
    if (!done.exchange(true)) promise.set_value();
  }
};

}  // namespace

// One mutex guards the queue and the task's state, and the callback runs with it released. Start
// adds the scheduler task, Put appends and wakes it if it is parked, and SendData_ with Answer_
// settles when it runs next. Stop does not end the task itself: it changes the state and wakes the
// task, which then leaves through TaskRun_.
class ActiveLink final : public LinkBase {
 public:
  // Without a callback the link is kDisabled and Put refuses every unit. The props have been moved
  // into the base by then, so info_ takes them back through PropsGet.
  ActiveLink(ILink::DataCallback callback, std::shared_ptr<INode> props, const DeqProps& deq, IWorker::SPtr worker,
             IScheduler::SPtr scheduler)
      : LinkBase(std::move(props), deq), on_data_(std::move(callback)), worker_(std::move(worker)),
        scheduler_(scheduler ? std::move(scheduler) : SchedulerInstance()) {
    if (!on_data_) StateSet(LinkState::kDisabled);
    info_.link_uid = UidGet();
    info_.props = PropsGet();
  }
  // If the last reference goes inside the link's own task, TaskScope is still in place and Stop
  // skips a wait that could not end. If it goes on another thread, the task can no longer lock its
  // weak pointer, fulfils the promise and so ends the wait.
  ~ActiveLink() override { Stop(true, true); }

  LinkStatus StatusGet() const override { return {StateGet(), count_.load(std::memory_order_acquire)}; }
  bool Start() override;
  nvbase::NvResult<size_t> Put(const std::shared_ptr<const IMediaObject>& unit, std::optional<uint64_t> dest,
                               const std::optional<DeqProps>& over) override;
  size_t Flush(std::optional<uint64_t> mark) override;
  void Stop(bool flush, bool wait) override;
  // The leaving task stores kStopped, so kExpired is stored after the stop: once the wait is over,
  // that task cannot overwrite it.
  void Close(bool flush, bool wait) override {
    Stop(flush, wait);
    StateSet(LinkState::kExpired);
  }
  LinkResult Clone(const DeqProps& over, const std::shared_ptr<INode>& props, IWorker::SPtr worker) override;

 private:
  // A null unit is a flush mark, and dest then carries the caller's mark value.
  struct QueuedUnit {
    std::shared_ptr<const IMediaObject> unit;
    std::optional<uint64_t> dest;
  };
  enum class Outcome { kContinue = 0, kStopped = 1, kExpired = 2 };
  // A next time counts only with kContinue; the other two outcomes end the task.
  struct SendRes {
    Outcome outcome = Outcome::kContinue;
    std::optional<int64_t> next;
  };

  std::string Name() const { return PropsGet()->NameGet(); }
  // Waits for room and applies on_full; an error when the unit cannot be queued.
  std::optional<NvError> MakeRoom_(std::unique_lock<std::mutex>& lock, const DeqProps& limits);
  void Append_(QueuedUnit queued);
  // Takes the next unit (or the repeat of the last one), calls the callback (the lock released
  // meanwhile) and answers what next; the lock is held on entry and on return.
  SendRes SendData_(const IScheduler::TaskInfo& task, std::unique_lock<std::mutex>& lock);
  SendRes Answer_(const std::optional<ILink::OnDataRes>& answer, const IScheduler::TaskInfo& task, QueuedUnit& sent);
  // The scheduler's task: holds the link weakly, so that the task never keeps it alive.
  IScheduler::Task TaskMake(std::shared_ptr<Finish> finish);
  std::optional<int64_t> TaskRun_(const IScheduler::TaskInfo* task);
  bool StartWorker_(bool runNow);
  size_t Flush_(std::unique_lock<std::mutex>& lock, std::optional<uint64_t> mark);
  // Wakes the task as soon as possible; a task that the scheduler still counts as running, though it
  // has left the link, is woken again until the scheduler takes the wake (it is on its way out).
  // With the caller's lock (released while it waits), or without it.
  IScheduler::WakeStatus Wake_(std::unique_lock<std::mutex>* lock);
  bool OwnTask() const { return TaskScope::Owns(this); }

  const ILink::DataCallback on_data_;
  const IWorker::SPtr worker_;
  const IScheduler::SPtr scheduler_;
  std::mutex mutex_;
  std::deque<QueuedUnit> deq_;
  // Changes together with deq_ under the mutex, so that StatusGet can read the size without
  // locking.
  std::atomic<size_t> count_{0};
  // Producers waiting in MakeRoom_ sleep here; a unit taken, a flush, a stop or the end of the
  // task notifies them.
  std::condition_variable cv_;
  // True when the task is parked for data, so that Put has to wake it. False with an empty queue
  // means the callback named a time, and the last unit is repeated then.
  bool wait_for_data_ = false;
  // 0 stands for no task and kStartingTask for one being added; otherwise it is the scheduler's
  // uid.
  std::atomic<uint64_t> task_uid_{0};
  ILink::Info info_;
  std::shared_ptr<const IMediaObject> last_sent_;
  // Shared, so that several stops can wait for one task; each start replaces it.
  std::shared_future<void> finished_;
  std::atomic<bool> in_task_{false};  // the task is between taking the lock first and leaving the link
};

// Returns how many entries the queue holds after the put, flush marks included. With a bound above
// 0 the task delivers the unit later; with 0 this thread calls SendData_ itself, which takes the
// front entry, and that is this unit if the queue was empty.
nvbase::NvResult<size_t> ActiveLink::Put(const std::shared_ptr<const IMediaObject>& unit, std::optional<uint64_t> dest,
                                         const std::optional<DeqProps>& over) {
  if (StateGet() == LinkState::kDisabled) return Failure(NvError::Disabled);
  if (unit && !unit->UidsGet().stm_uid) return Failure(NvError::InvalidArgument);
  std::unique_lock lock(mutex_);
  // Tested under the lock, so the task cannot leave the link between this test and the append.
  // MakeRoom_ releases the lock to wait and therefore tests the state again.
  if (StateGet() != LinkState::kRunning)
    return Failure(StateGet() == LinkState::kExpired ? NvError::Expired : NvError::NotRunning);
  const DeqProps limits = DeqProps::Merge(*DeqPropsGet(), over);
  const bool queued = limits.max_deq_size.value_or(DeqProps::kMaxDefault) > 0;
  if (queued) {
    if (const auto error = MakeRoom_(lock, limits)) return Failure(*error);
  }
  ActivityMark();
  Append_({unit, dest});
  NVLINK_LOG(6, kSource, "nvkit::impl::ActiveLink::Put", "(%s:%p) task_uid:%zd dest:%zd DeqRest:%zd Data:%s", Name(),
             static_cast<const void*>(this), task_uid_.load(), dest.value_or(0), deq_.size(), UnitText(unit));
  if (queued) {
    const size_t size = deq_.size();
    // A min_deq_size of 2 leaves the task parked for the first two units, and the third wakes it.
    // A task that is not waiting for data has its next run planned already.
    const bool wake =
        StateGet() == LinkState::kRunning && wait_for_data_ && (!limits.min_deq_size || size > *limits.min_deq_size);
    // Woken outside the lock, which the task is then free to take.
    lock.unlock();
    if (wake) Wake_(nullptr);
    return size;
  }
  // No scheduler run stands behind this call, but the clock must be set because SendData_ and
  // Answer_ read the time through it.
  const IScheduler::TaskInfo task{0, kNoTime, 0, 0, &scheduler_->ClockGet()};
  if (SendData_(task, lock).outcome == Outcome::kExpired) return Failure(NvError::Expired);
  return count_.load();
}

std::optional<NvError> ActiveLink::MakeRoom_(std::unique_lock<std::mutex>& lock, const DeqProps& limits) {
  const size_t max = *limits.max_deq_size;
  const uint32_t waitMs = limits.wait_for_free_msec.value_or(DeqProps::kWaitForever);
  // With a max of 2, a queue of 2 lets the put through, while a queue of 3 waits until 1 is left,
  // the link stops or the time runs out. A wait of 0 goes straight to on_full.
  if (waitMs != 0 && deq_.size() > max) {
    cv_.wait_for(lock, std::chrono::milliseconds(waitMs),
                 [&] { return StateGet() != LinkState::kRunning || deq_.size() < max; });
    if (StateGet() != LinkState::kRunning)
      return StateGet() == LinkState::kExpired ? NvError::Expired : NvError::Stopped;
  }
  // With a max of 2 and A, B, C queued, kDropFront leaves B, C and kDropBack leaves A, B; the new
  // unit then goes behind them. Any other action refuses the new unit, which counts as dropped
  // too.
  while (deq_.size() > max) {
    ++info_.dropped;
    const DeqFullAction action = limits.on_full.value_or(DeqFullAction::kFail);
    if (action == DeqFullAction::kDropFront) {
      deq_.pop_front();
    } else if (action == DeqFullAction::kDropBack) {
      deq_.pop_back();
    } else {
      return NvError::BuffersAreFull;
    }
    count_.fetch_sub(1);
  }
  return {};
}

void ActiveLink::Append_(QueuedUnit queued) {
  deq_.push_back(std::move(queued));
  count_.fetch_add(1);
}

ActiveLink::SendRes ActiveLink::SendData_(const IScheduler::TaskInfo& task, std::unique_lock<std::mutex>& lock) {
  QueuedUnit sent;
  if (!deq_.empty()) {
    info_.repeated = false;
    sent = std::move(deq_.front());
    deq_.pop_front();
    count_.fetch_sub(1);
    // A waiting producer may fit now, but it gets the mutex only when that is released for the
    // callback.
    cv_.notify_all();
    if (sent.unit) {
      ActivityMark();
      // Units drained while stopping are not remembered, as nothing is repeated after a stop.
      if (StateGet() == LinkState::kRunning) last_sent_ = sent.unit;
    }
    NVLINK_LOG(6, kSource, "nvkit::impl::ActiveLink::SendData_", "(%s:%p) task_uid:%llu DeqRest:%zd Data:%s", Name(),
               static_cast<const void*>(this), task_uid_.load(), deq_.size(), UnitText(sent.unit));
  } else {
    NVLINK_LOG(6, kSource, "nvkit::impl::ActiveLink::SendData_", "(%s) task_uid:%llu EMPTY DEQ %s ", Name(),
               task_uid_.load(), wait_for_data_ ? "WAIT_FOR_DATA" : "REPEAT_LAST");
    // A link that is no longer running ends here once its queue is empty, without another
    // callback.
    if (StateGet() != LinkState::kRunning) return {Outcome::kStopped, {}};
    if (wait_for_data_) return {Outcome::kContinue, task.clock->TimeGet() + kOneDay};
    // The callback named a time and no new unit came before it, so it gets the last unit again, or
    // null if none is remembered.
    sent.unit = last_sent_;
    info_.repeated = true;
  }
  info_.task = task;
  info_.deq_rest = deq_.size();
  // Released so that the callback can put or flush on this same link and producers are not held
  // up. The queue and the state may have changed afterwards, which is why Answer_ reads them
  // again.
  lock.unlock();
  const std::optional<ILink::OnDataRes> answer = on_data_(&info_, sent.unit, sent.dest);
  lock.lock();
  return Answer_(answer, task, sent);
}

ActiveLink::SendRes ActiveLink::Answer_(const std::optional<ILink::OnDataRes>& answer,
                                        const IScheduler::TaskInfo& task, QueuedUnit& sent) {
  // An empty answer is how the callback ends the link, even with units still queued.
  if (!answer) return {Outcome::kExpired, {}};
  if (StateGet() != LinkState::kRunning) {
    // After a stop without flush, each leftover unit gets its own run at kAsap, and kStopped
    // follows the last one. A repeat or a time asked for is ignored here.
    if (deq_.empty()) return {Outcome::kStopped, {}};
    return {Outcome::kContinue, IScheduler::kAsap};
  }
  // The unit goes back to the front with its dest, so the order of delivery holds.
  if (answer->repeat) {
    deq_.push_front(std::move(sent));
    count_.fetch_add(1);
  }
  if (answer->next_time) {
    // A put will not wake the task before the time named; a flush or a stop still does.
    wait_for_data_ = false;
    return {Outcome::kContinue, *answer->next_time};
  }
  // Units put during the callback are seen here under the lock, so the task runs again at once
  // instead of parking.
  wait_for_data_ = deq_.empty();
  return {Outcome::kContinue, wait_for_data_ ? task.clock->TimeGet() + kOneDay : IScheduler::kAsap};
}

// The task holds finish itself rather than reaching it through the link, so it can be fulfilled
// after the link is gone.
IScheduler::Task ActiveLink::TaskMake(std::shared_ptr<Finish> finish) {
  std::weak_ptr<LinkBase> weak = weak_from_this();
  return [weak, finish](const IScheduler::TaskInfo* task) -> std::optional<int64_t> {
    std::optional<int64_t> next;
    if (auto self = weak.lock()) {
      // Outlives the reset of self below, so a destructor that runs there finds OwnTask() true.
      const TaskScope scope(static_cast<const ActiveLink*>(self.get()));
      next = static_cast<ActiveLink&>(*self).TaskRun_(task);
      self.reset();  // the last reference may go here, on the link's own task
    }
    // The link may have gone with the last reference (ours, or one let go meanwhile): the task ends.
    if (weak.expired()) next.reset();
    // Only now, with the task's reference given back, may a stop that waits for it return.
    if (!next) finish->Set();
    return next;
  };
}

std::optional<int64_t> ActiveLink::TaskRun_(const IScheduler::TaskInfo* task) {
  // The decision on the next run and leaving the link are one hold of the lock, so that a put or a
  // stop in between is never taken for one the task will still see.
  std::unique_lock lock(mutex_);
  // While this is true, Wake_ does not insist on a wake the scheduler answers with kRunning: the
  // choice of the next run is still ahead.
  in_task_ = true;
  const SendRes sent = SendData_(*task, lock);
  in_task_ = false;
  if (sent.outcome == Outcome::kContinue) return sent.next;
  const bool expired = sent.outcome == Outcome::kExpired;
  NVLINK_LOG(6, kSource, "nvkit::impl::ActiveLink::SendData_", "(%s) Task_id:%llu %s", Name(), task_uid_.load(),
             expired ? "EXPIRED" : "STOPPED");
  last_sent_.reset();
  // Storing 0 lets the next start's exchange succeed and keeps Flush_ from queueing a mark that no
  // task would deliver.
  task_uid_.store(0);
  StateSet(expired ? LinkState::kExpired : LinkState::kStopped);
  cv_.notify_all();
  return {};
}

// Acts in kStopped alone; in any other state it returns true and changes nothing.
bool ActiveLink::Start() {
  std::unique_lock lock(mutex_);
  if (StateGet() != LinkState::kStopped) return true;
  const uint64_t min = DeqPropsGet()->min_deq_size.value_or(0);
  if (StartWorker_(deq_.size() > min)) return true;
  NVLINK_LOG(3, kSource, "nvkit::impl::ActiveLink::Start", "%s", "Error start worker");
  return false;
}

bool ActiveLink::StartWorker_(bool runNow) {
  uint64_t idle = 0;
  // Fails while an earlier task has not yet stored 0 on leaving.
  if (!task_uid_.compare_exchange_strong(idle, static_cast<uint64_t>(kStartingTask))) return false;
  auto finish = std::make_shared<Finish>();
  finished_ = finish->promise.get_future().share();
  // The task may be added with kNever, so the first put must find it marked as parked.
  wait_for_data_ = true;
  StateSet(LinkState::kRunning);
  // Even if the scheduler runs the task at once, TaskRun_ blocks on the mutex that Start holds
  // until the uid is stored.
  const uint64_t uid =
      scheduler_->TaskAdd(runNow ? IScheduler::kAsap : IScheduler::kNever, TaskMake(finish), {}, worker_);
  NVLINK_LOG(6, kSource, "nvkit::impl::ActiveLink::StartWorker_", "(%s) new task_uid:%llu", Name(), uid);
  uint64_t starting = static_cast<uint64_t>(kStartingTask);
  if (uid != 0 && task_uid_.compare_exchange_strong(starting, uid)) return true;
  task_uid_.store(0);
  StateSet(LinkState::kStopped);
  return false;
}

IScheduler::WakeStatus ActiveLink::Wake_(std::unique_lock<std::mutex>* lock) {
  for (;;) {
    // The uid is read again on each turn, because the task may store 0 while the lock is released.
    const IScheduler::WakeStatus status = scheduler_->TaskWake(task_uid_.load(), IScheduler::kAsap);
    if (status != IScheduler::WakeStatus::kRunning || in_task_.load() || OwnTask()) return status;
    // The task has left the link but not yet the scheduler: let it finish its way out.
    if (lock) lock->unlock();
    std::this_thread::yield();
    if (lock) lock->lock();
  }
}

// With flush the queue gives way to a single mark; without it the task first delivers what is
// left. A call on a link that is already stopping can still wait for the end.
void ActiveLink::Stop(bool flush, bool wait) {
  std::unique_lock lock(mutex_);
  if (StateChange(LinkState::kRunning, LinkState::kStopping)) {
    NVLINK_LOG(6, kSource, "nvkit::impl::ActiveLink::Stop", "(%s) Task_id:%llu STOPPING", Name(), task_uid_.load());
    if (flush) {
      Flush_(lock, {});
    } else {
      Wake_(&lock);
    }
  }
  cv_.notify_all();
  std::shared_future<void> finished;
  // From the link's own task the wait would never end.
  if (wait && finished_.valid() && !OwnTask()) finished = finished_;
  // The task needs the mutex to finish, so the wait must come after the unlock.
  lock.unlock();
  if (!finished.valid()) return;
  NVLINK_LOG(6, kSource, "nvkit::impl::ActiveLink::Stop", "(%s) Task_id:%llu WAIT FOR FINISH", Name(),
             task_uid_.load());
  // Unlike get(), wait() does not throw if the task was destroyed unrun and its promise broken; it
  // simply returns.
  finished.wait();
}

size_t ActiveLink::Flush(std::optional<uint64_t> mark) {
  std::unique_lock lock(mutex_);
  const size_t dropped = Flush_(lock, mark);
  cv_.notify_all();
  return dropped;
}

// Swaps the queue for one mark: with 5 entries it returns 5 and leaves count_ at 1. Marks not yet
// delivered are dropped and counted like units.
size_t ActiveLink::Flush_(std::unique_lock<std::mutex>& lock, std::optional<uint64_t> mark) {
  const size_t dropped = count_.exchange(0);
  deq_.clear();
  NVLINK_LOG(6, kSource, "nvkit::impl::ActiveLink::Flush_", "(%s) Task_id:%llu Flushed %zd items", Name(),
             task_uid_.load(), dropped);
  if (task_uid_.load() == 0) return dropped;
  Append_({nullptr, mark});
  // Does not look at wait_for_data_, so the mark also cuts short a time the callback had named.
  const IScheduler::WakeStatus status = Wake_(&lock);
  if (status == IScheduler::WakeStatus::kNotFound) {
    NVLINK_LOG(3, kSource, "nvkit::impl::ActiveLink::Flush_", "(%s) Task_id:%llu FLUSH mark CANCELED (task not found)",
               Name(), task_uid_.load());
    deq_.clear();
    count_.store(0);
  }
  return dropped;
}

// The clone shares the callback and the scheduler but has a queue of its own, and it runs on the
// worker passed in, not on worker_. The props are copied first, so this link's own stay unchanged.
LinkResult ActiveLink::Clone(const DeqProps& over, const std::shared_ptr<INode>& props, IWorker::SPtr worker) {
  const DeqProps limits = DeqProps::Merge(*DeqPropsGet(), over);
  std::shared_ptr<INode> copy = NodeCopy(NvValue::FromObject(PropsGet()), true, {});
  const uint64_t origin = LinkClonedFromUid(this);
  copy->ValueSet("cloned_from_uid", NvValue(uint64_t{origin}));
  if (props) NodePatch(copy, props);
  return nvlink::CreateActiveLink(on_data_, copy, limits, std::move(worker), scheduler_);
}

}  // namespace impl

namespace nvlink {

namespace {

constexpr int64_t kRetryLater = 100000;  // 10 ms
constexpr int kTryAgain = -11;            // FFmpeg's AVERROR(EAGAIN)

}  // namespace

// The category is tested along with the number, since -11 may mean something else in another
// category.
bool AsksToRepeat(const std::error_code& answer) {
  if (answer.category() == NvErrorCategoryGet() && answer.value() == static_cast<int>(NvError::Repeat)) return true;
  return answer.value() == kTryAgain && std::string(answer.category().name()) == "av_error";
}

LinkResult CreateActiveLink(ILink::DataCallback callback, const std::shared_ptr<INode>& props, const DeqProps& deq,
                            IWorker::SPtr worker, IScheduler::SPtr scheduler) {
  return LinkResult(std::shared_ptr<ILink>(std::make_shared<impl::ActiveLink>(
      std::move(callback), props, deq, std::move(worker), std::move(scheduler))));
}

// The target is held weakly, so the link does not keep it alive. When it is gone, or a unit is not
// an IMediaUnit, the empty answer expires the link.
LinkResult CreateActiveLinkTo(std::weak_ptr<IMediaInput> target, const std::shared_ptr<INode>& props,
                              const DeqProps& deq, IWorker::SPtr worker, IScheduler::SPtr scheduler) {
  if (target.expired()) return LinkResult(make_error_code(NvError::InvalidArgument));
  auto forward = [target](const ILink::Info* info, const std::shared_ptr<const IMediaObject>& unit,
                          std::optional<uint64_t>) -> std::optional<ILink::OnDataRes> {
    const auto input = target.lock();
    if (!input) return {};
    if (unit && !QueryConstPtr<IMediaUnit>(unit)) return {};
    // Other errors from MediaPut are not passed back; the link goes on to the next unit.
    if (!AsksToRepeat(input->MediaPut(unit, {}))) return ILink::OnDataRes{};
    // The unit returns to the front and is tried again 100000 ticks later, for example at 5100000
    // if the clock reads 5000000.
    return ILink::OnDataRes{info->task.clock->TimeGet() + kRetryLater, true, {}};
  };
  return CreateActiveLink(std::move(forward), props, deq, std::move(worker), std::move(scheduler));
}

}  // namespace nvlink

nvbase::NvResult<std::shared_ptr<ILink>> ActiveLinkCreate(ILink::DataCallback callback,
                                                          const std::shared_ptr<INode>& name, const ILink::Info&,
                                                          const std::shared_ptr<INode>& props,
                                                          std::shared_ptr<void> owner) {
  // The owner lives inside the callback, so it is held as long as any copy of that callback, those
  // in clones included.
  ILink::DataCallback keeping = [callback = std::move(callback), owner = std::move(owner)](
                                    const ILink::Info* info, const std::shared_ptr<const IMediaObject>& unit,
                                    std::optional<uint64_t> dest) { return callback(info, unit, dest); };
  // The node called name becomes the link's props, while props is read for the queue limits alone.
  return nvlink::CreateActiveLink(std::move(keeping), name, DeqPropsFromNode(props));
}

}  // namespace nvkit
