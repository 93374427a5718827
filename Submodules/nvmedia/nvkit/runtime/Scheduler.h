// The scheduler: timed tasks on a clock (100-ns units), run on workers when due. A task answers
// with its next due time, or nothing to end. One thread watches the due times and waits through the
// clock's generator.
#pragma once
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <utility>

#include "nvkit/base/Object.h"
#include "nvkit/runtime/Clock.h"
#include "nvkit/runtime/Worker.h"

namespace nvkit::nvbase {

class IScheduler : public PtrBase<IScheduler> {
 public:
  // Due times with a fixed meaning: as soon as possible (far in the past), and not before the task
  // is woken.
  static constexpr int64_t kAsap = static_cast<int64_t>(0xC000000000000000ull);
  static constexpr int64_t kNever = 0x3FFFFFFFFFFFFFFFll;
  // A due time within this of the present counts as now (0.5 ms); a refused hand-over is tried
  // again this much later (10 ms).
  static constexpr int64_t kNowSpan = 5000;
  static constexpr int64_t kRetryDelay = 100000;

  struct TaskInfo {
    uint64_t uid = 0;
    int64_t due = kNoTime;
    uint64_t runs = 0;       // runs that answered a later due time
    uint64_t deferrals = 0;  // hand-overs that the worker refused
    const IClock* clock = nullptr;
  };
  using Task = std::function<std::optional<int64_t>(const TaskInfo*)>;

  enum class WakeStatus : int {
    kNoUid = 0,
    kMoved = 1,       // the waiting task's due time was moved
    kNotFound = 2,
    kRunning = 3,     // nothing changed
    kHandedOver = 4,  // the time had passed: handed to its worker at once
    kDeferred = 5,    // that hand-over was refused: due again kRetryDelay later
  };
  enum class RemoveStatus : int { kNoUid = 0, kRemoved = 1, kNotFound = 2, kRunning = 3 };

  virtual ~IScheduler() = default;
  virtual const IClock& ClockGet() const = 0;
  // Adds a task due at `due` (the past counts as now; a taken time moves on by one unit) that runs on
  // `worker`, or the scheduler's default worker. Its uid (a new one unless given); 0 for an empty task
  // or a uid that a task of this scheduler has already.
  // Also known as AddTask.
  virtual uint64_t TaskAdd(int64_t due, Task task, std::optional<uint64_t> uid = {}, IWorker::SPtr worker = {}) = 0;
  // A waiting task becomes due at max(time, min(now, first due - 1)); a time more than kNowSpan in the
  // past hands it over at once. Also known as RescheduleTask.
  virtual WakeStatus TaskWake(uint64_t uid, int64_t time) = 0;
  // The task never runs again; for a running task the completion is ready when its run ends.
  // Also known as TaskCancel.
  virtual std::pair<RemoveStatus, std::shared_future<void>> RemoveTask(uint64_t uid) = 0;
};

}  // namespace nvkit::nvbase

namespace nvkit {

using nvbase::IScheduler;

// A scheduler on `clock` whose tasks without a worker run on `defaultWorker`.
IScheduler::SPtr SchedulerCreate(std::shared_ptr<IClock> clock, IWorker::SPtr defaultWorker);

// The process-wide scheduler: a basic clock over the steady generator, the worker pool by default.
IScheduler::SPtr SchedulerInstance();

}  // namespace nvkit
