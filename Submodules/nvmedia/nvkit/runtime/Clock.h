// Clocks of the framework. A sync generator is a time source in 100-ns ticks that also knows how to
// wait for one of its own times: the steady and the system generators follow real time, and tests
// put a manual one in their place whose advance wakes every waiter. A clock reads its generator's
// time minus a base; clocks, anchors, interval timers, ClockWaitUntil and the scheduler all wait
// through their generator.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <atomic>
#include <utility>
#include <list>

#include "nvkit/base/Object.h"
#include "nvkit/runtime/Time.h"

namespace nvkit::nvbase {

class ISyncGenerator {
 public:
  virtual ~ISyncGenerator() = default;
  // Ticks of 100 ns.
  virtual int64_t TimeGet() const = 0;
  // Waits on `cv` (the lock held on entry and on return) until it is notified or the generator
  // reaches `target`; true when the wait ended by a notification (or spuriously), false when the
  // target time came.
  virtual bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, int64_t target) const = 0;
};

class IClock : public PtrBase<IClock> {
 public:
  virtual ~IClock() = default;
  // The clock's time minus `offset` (0: now); kNoTime as the offset gives the generator's raw time.
  virtual int64_t TimeGet(int64_t offset = 0) const = 0;
  // The clock reads `time` now and runs on from there.
  virtual void Set(int64_t time) = 0;
  virtual const ISyncGenerator& GeneratorGet() const = 0;
  // Generator time minus clock time.
  virtual int64_t BaseGet() const = 0;
};

}  // namespace nvkit::nvbase

namespace nvkit {

using nvbase::IClock;
using nvbase::ISyncGenerator;

enum class SyncGeneratorKind : int { kSteady = 0, kSystem = 1 };

// The process-wide generators over the steady clock and the system clock (SystemTimeNow).
const ISyncGenerator& SyncGeneratorStd(SyncGeneratorKind kind = SyncGeneratorKind::kSteady);

// A generator that moves only when told; Advance and Set wake every waiter. For tests and tools
// that drive time themselves.
class ManualSyncGenerator final : public ISyncGenerator {
 public:
  explicit ManualSyncGenerator(int64_t start = 0) : now_(start) {}
  int64_t TimeGet() const override;
  bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, int64_t target) const override;
  void Advance(int64_t ticks);
  void Set(int64_t time);
  // The number of threads waiting in WaitUntil now (to let a test advance once a waiter sleeps).
  size_t WaitersCount() const;

 private:
  void Move(int64_t value, bool relative);

  struct Waiter {
    std::condition_variable* cv;
    std::mutex* mutex;
  };

  mutable std::mutex mutex_;
  int64_t now_;
  uint64_t moves_ = 0;  // counts the advances, so that a waiter tells them from notifications
  mutable std::list<Waiter> waiters_;
};

// A clock over a generator: time = generator time - base. Made with a start time it reads that time
// when made; without one it reads the generator's time.
class ClockBasic final : public IClock {
 public:
  explicit ClockBasic(const ISyncGenerator& generator = SyncGeneratorStd(), std::optional<int64_t> start = {});
  ClockBasic(const ISyncGenerator& generator, int64_t base, std::nullptr_t);  // a given base
  int64_t TimeGet(int64_t offset = 0) const override;
  void Set(int64_t time) override;
  const ISyncGenerator& GeneratorGet() const override { return generator_; }
  int64_t BaseGet() const override { return base_.load(std::memory_order_acquire); }

 private:
  const ISyncGenerator& generator_;
  std::atomic<int64_t> base_;
};

// A new clock the caller owns: derived from `base` (its generator and base) when given, else a
// basic clock over `generator`.
std::unique_ptr<IClock> ClockCreate(const IClock* base, const ISyncGenerator& generator = SyncGeneratorStd());

// A mark on a generator's time line.
struct ClockAnchor {
  const ISyncGenerator* generator = nullptr;
  int64_t start = 0;

  // The mark at the generator's now minus `time`.
  static void Init(ClockAnchor& anchor, int64_t time, SyncGeneratorKind kind = SyncGeneratorKind::kSteady);
  static void Init(ClockAnchor& anchor, int64_t time, const ISyncGenerator& generator);
  // Now minus the mark.
  static int64_t Elapsed(const ClockAnchor& anchor);
  // {true, elapsed} with the mark moved to now when at least `interval` has passed, else {false, elapsed}.
  static std::pair<bool, int64_t> CheckInterval(ClockAnchor& anchor, int64_t interval);
  // The time since the mark, the mark moved to now; a negative time leaves the mark and gives nothing.
  static std::optional<int64_t> Lap(ClockAnchor& anchor);
};

// Whether at least a duration has passed since it last answered yes.
class IntervalTimer {
 public:
  explicit IntervalTimer(const ISyncGenerator& generator = SyncGeneratorStd());
  bool Check(int64_t duration);

 private:
  ClockAnchor anchor_;
};

// Waits on `cv` until `clock` reaches `target` less `margin`: {waited, planned} times from the start,
// {0, 0} when the target is already reached, {kNoTime, kNoTime} without a clock, {waited, kNoTime}
// when a notification ended the wait. Without a lock it waits under a process-wide mutex.
std::pair<int64_t, int64_t> ClockWaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>* lock,
                                           const IClock* clock, int64_t target, int64_t margin);

}  // namespace nvkit
