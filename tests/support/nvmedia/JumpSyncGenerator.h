// A time source for fast runs of the players, the mixer and the benches: every wait jumps the time
// straight to its target instead of sleeping, so a paced run takes only the time of its work while
// every clock time it computes stays what a real run would give. Before a jump the wait lets the
// worker pool finish its tasks (up to a grace of real time), as they would while a real clock
// passes: an item prepared there is ready when the time comes, not a timeout later. Set moves it
// by hand.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "nvkit/runtime/Clock.h"

namespace nvkit::testing {

class JumpSyncGenerator final : public ISyncGenerator {
 public:
  explicit JumpSyncGenerator(int64_t start = 0) : now_(start) {}
  int64_t TimeGet() const override { return now_.load(); }
  // Sleeps only while pool tasks run (true when a notification came meanwhile); then the time
  // becomes the target when that is later and the target counts as reached.
  bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, int64_t target) const override;
  void Set(int64_t time) { now_.store(time); }
  // The number of waits that moved the time.
  uint64_t JumpsCount() const { return jumps_.load(); }

 private:
  mutable std::atomic<int64_t> now_;
  mutable std::atomic<uint64_t> jumps_{0};
};

}  // namespace nvkit::testing
