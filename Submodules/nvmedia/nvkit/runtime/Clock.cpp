/*
 * Turns waiting for a clock time into waiting on a condition variable. ClockWaitUntil adds the
 * clock's base to its target to get generator time, then loops on the generator's WaitUntil and
 * reads the clock again after each false. The real generators sleep in bounded steps, while the
 * manual one sleeps until it is moved or notified. A clock's base is atomic and may change during
 * a wait, but anchors and interval timers have no lock, so threads sharing one must serialize
 * their calls.
 */
#include "nvkit/runtime/Clock.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace nvkit {

namespace {

// Longest single wait of the real generators; callers re-read their clock and wait again.
constexpr int64_t kLongestWait = 3600LL * 10000000;

// False covers a span that ran out and one that was not positive. A wait cut to kLongestWait also
// ends as false, so false alone does not prove that the target was reached.
bool WaitTicks(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, int64_t ticks) {
  if (ticks <= 0) return false;
  const auto span = std::chrono::duration<int64_t, std::ratio<1, 10000000>>(std::min(ticks, kLongestWait));
  return cv.wait_for(lock, span) == std::cv_status::no_timeout;
}

class SteadyGenerator final : public ISyncGenerator {
 public:
  int64_t TimeGet() const override {
    // The division relies on a steady clock that counts nanoseconds: 1000 ns give 10 ticks.
    return std::chrono::steady_clock::now().time_since_epoch().count() / 100;
  }
  bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, int64_t target) const override {
    return WaitTicks(cv, lock, target - TimeGet());
  }
};

class SystemGenerator final : public ISyncGenerator {
 public:
  int64_t TimeGet() const override { return SystemTimeNow(); }
  bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, int64_t target) const override {
    return WaitTicks(cv, lock, target - TimeGet());
  }
};

}  // namespace

const ISyncGenerator& SyncGeneratorStd(SyncGeneratorKind kind) {
  static const SteadyGenerator steady;
  static const SystemGenerator system;
  if (kind == SyncGeneratorKind::kSystem) return system;
  return steady;
}

int64_t ManualSyncGenerator::TimeGet() const {
  std::lock_guard guard(mutex_);
  return now_;
}

bool ManualSyncGenerator::WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                                    int64_t target) const {
  std::list<Waiter>::iterator self;
  uint64_t moves = 0;
  {
    // The caller's lock is already held here, so the order is waiter's mutex first, then mutex_.
    // The time check and the registration share one hold, so a move either shows in now_ or finds
    // this waiter listed.
    std::lock_guard guard(mutex_);
    if (now_ >= target) return false;
    moves = moves_;
    self = waiters_.insert(waiters_.end(), Waiter{&cv, lock.mutex()});
  }
  cv.wait(lock);
  std::lock_guard guard(mutex_);
  waiters_.erase(self);
  // An unchanged count means a notification or a spurious wake. Any move gives false, even one
  // that stops short of the target, so the caller must check the time again.
  return moves_ == moves;
}

void ManualSyncGenerator::Advance(int64_t ticks) { Move(ticks, true); }

void ManualSyncGenerator::Set(int64_t time) { Move(time, false); }

// The list is copied so that mutex_ is free before a waiter's mutex is taken; holding both would
// reverse the order in WaitUntil and could deadlock. For the same reason the calling thread must
// not hold a waiter's mutex.
void ManualSyncGenerator::Move(int64_t value, bool relative) {
  std::vector<Waiter> waiters;
  {
    std::lock_guard guard(mutex_);
    now_ = relative ? now_ + value : value;
    ++moves_;
    waiters.assign(waiters_.begin(), waiters_.end());
  }
  // Each waiter's own lock is taken before its wake, so that a waiter between its time check and
  // its wait does not miss it.
  for (const Waiter& w : waiters) {
    { std::lock_guard hold(*w.mutex); }
    w.cv->notify_all();
  }
}

size_t ManualSyncGenerator::WaitersCount() const {
  std::lock_guard guard(mutex_);
  return waiters_.size();
}

// With the generator at 1000 and a start of 200 the base is 800, so the clock reads 200.
ClockBasic::ClockBasic(const ISyncGenerator& generator, std::optional<int64_t> start)
    : generator_(generator), base_(start ? generator.TimeGet() - *start : 0) {}

ClockBasic::ClockBasic(const ISyncGenerator& generator, int64_t base, std::nullptr_t)
    : generator_(generator), base_(base) {}

int64_t ClockBasic::TimeGet(int64_t offset) const {
  const int64_t raw = generator_.TimeGet();
  if (offset == kNoTime) return raw;
  return raw - base_.load(std::memory_order_acquire) - offset;
}

void ClockBasic::Set(int64_t time) { base_.store(generator_.TimeGet() - time, std::memory_order_release); }

// The new clock takes the base's current value, so a later Set on either clock leaves the other
// alone. `generator` is ignored when `base` is given.
std::unique_ptr<IClock> ClockCreate(const IClock* base, const ISyncGenerator& generator) {
  if (base) return std::make_unique<ClockBasic>(base->GeneratorGet(), base->BaseGet(), nullptr);
  return std::make_unique<ClockBasic>(generator);
}

void ClockAnchor::Init(ClockAnchor& anchor, int64_t time, SyncGeneratorKind kind) {
  Init(anchor, time, SyncGeneratorStd(kind));
}

void ClockAnchor::Init(ClockAnchor& anchor, int64_t time, const ISyncGenerator& generator) {
  anchor.generator = &generator;
  anchor.start = generator.TimeGet() - time;
}

int64_t ClockAnchor::Elapsed(const ClockAnchor& anchor) {
  const ISyncGenerator& g = anchor.generator ? *anchor.generator : SyncGeneratorStd();
  return g.TimeGet() - anchor.start;
}

std::pair<bool, int64_t> ClockAnchor::CheckInterval(ClockAnchor& anchor, int64_t interval) {
  const int64_t elapsed = Elapsed(anchor);
  if (elapsed < interval) return {false, elapsed};
  // Adding the measured time avoids a second clock reading, whose gap would be lost. Overshoot is
  // not carried over: with an interval of 100 and 130 elapsed, the next interval counts from 130.
  anchor.start += elapsed;
  return {true, elapsed};
}

std::optional<int64_t> ClockAnchor::Lap(ClockAnchor& anchor) {
  const int64_t elapsed = Elapsed(anchor);
  if (elapsed < 0) return std::nullopt;
  anchor.start += elapsed;
  return elapsed;
}

IntervalTimer::IntervalTimer(const ISyncGenerator& generator) { ClockAnchor::Init(anchor_, 0, generator); }

bool IntervalTimer::Check(int64_t duration) { return ClockAnchor::CheckInterval(anchor_, duration).first; }

std::pair<int64_t, int64_t> ClockWaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>* lock,
                                           const IClock* clock, int64_t target, int64_t margin) {
  if (!clock) return {kNoTime, kNoTime};
  const int64_t start = clock->TimeGet();
  if (start + margin >= target) return {0, 0};
  static std::mutex processWide;
  std::unique_lock<std::mutex> own;
  if (!lock) {
    own = std::unique_lock(processWide);
    lock = &own;
  }
  for (;;) {
    const int64_t now = clock->TimeGet();
    if (now + margin >= target) return {now - start, target - start};
    // The generator's time at which the clock reaches target - margin.
    const int64_t due = target - margin + clock->BaseGet();
    // For target 500, margin 20 and base 800, due is 1280, where the clock reads 480 and the check
    // above ends the loop. The base is read on every pass, so a Set during a wait counts from the
    // next pass.
    if (clock->GeneratorGet().WaitUntil(cv, *lock, due)) return {clock->TimeGet() - start, kNoTime};
  }
}

}  // namespace nvkit
