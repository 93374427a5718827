#include "JumpSyncGenerator.h"

#include <chrono>

#include "nvkit/runtime/Worker.h"

namespace nvkit::testing {
namespace {

// Pool threads waiting on a jumping clock now: their own runs are no work the time waits for.
std::atomic<size_t> g_pool_waiters{0};

// Longest real time a wait gives the pool's tasks before the time moves anyway.
constexpr auto kPoolGrace = std::chrono::seconds(2);

}  // namespace

bool JumpSyncGenerator::WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                                  int64_t target) const {
  // On a real clock the pool's tasks (an item prepared, a finished one closed) run while the time
  // passes, and may end the wait by their notification. They get that chance here before the jump.
  const auto pool = std::dynamic_pointer_cast<WorkerImpl>(WorkerPoolGet());
  const bool fromPool = pool && pool->IsOwnThread();
  if (fromPool) g_pool_waiters.fetch_add(1);
  const auto limit = std::chrono::steady_clock::now() + kPoolGrace;
  bool notified = false;
  while (pool && now_.load() < target && pool->PendingCount() > g_pool_waiters.load() - (fromPool ? 1 : 0) &&
         std::chrono::steady_clock::now() < limit) {
    if (cv.wait_for(lock, std::chrono::milliseconds(1)) == std::cv_status::no_timeout) {
      notified = true;
      break;
    }
  }
  if (fromPool) g_pool_waiters.fetch_sub(1);
  if (notified) return true;
  int64_t now = now_.load();
  while (now < target && !now_.compare_exchange_weak(now, target)) {
  }
  if (now < target) jumps_.fetch_add(1);
  return false;
}

}  // namespace nvkit::testing
