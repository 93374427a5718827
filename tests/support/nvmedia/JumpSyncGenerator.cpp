#include "JumpSyncGenerator.h"

namespace nvkit::testing {

bool JumpSyncGenerator::WaitUntil(std::condition_variable&, std::unique_lock<std::mutex>&, int64_t target) const {
  int64_t now = now_.load();
  while (now < target && !now_.compare_exchange_weak(now, target)) {
  }
  if (now < target) jumps_.fetch_add(1);
  return false;
}

}  // namespace nvkit::testing
