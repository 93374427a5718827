// The reader slot table: a row of slots per thread (threads beyond the number of rows share them).
#include "win/readerslots.h"

#include <chrono>
#include <cstdint>
#include <thread>

#include "win/sync.h"

namespace corvane::win {

namespace {

constexpr int kRows = 64;
constexpr int kSlotsPerRow = 8;  // one cache line of pointers
constexpr int64_t kInhibitFactor = 9;

struct alignas(64) Row {
  ReaderSlot slots[kSlotsPerRow];
};

Row g_rows[kRows];
std::atomic<int64_t> g_biasAllowedFrom{0};  // steady clock, in nanoseconds

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

Row& OwnRow() {
  static std::atomic<unsigned> next{0};
  thread_local Row& row = g_rows[next.fetch_add(1, std::memory_order_relaxed) % kRows];
  return row;
}

}  // namespace

ReaderSlot* ReaderSlotTake(const void* lock) {
  Row& row = OwnRow();
  for (ReaderSlot& slot : row.slots) {
    const void* expected = nullptr;
    if (slot.load(std::memory_order_relaxed) == nullptr &&
        slot.compare_exchange_strong(expected, lock, std::memory_order_seq_cst, std::memory_order_relaxed))
      return &slot;
  }
  return nullptr;
}

void ReaderSlotsWaitGone(const void* lock) {
  std::atomic_thread_fence(std::memory_order_seq_cst);  // the writer's take of the lock before the scan
  const int64_t start = Now();
  for (Row& row : g_rows) {
    for (ReaderSlot& slot : row.slots) {
      // Readers hold a slot for the length of a lookup; one that waits itself is not spun on.
      for (int spin = 0; slot.load(std::memory_order_acquire) == lock; ++spin) {
        if (spin < 64)
          YieldProcessor();
        else if (spin < 1024)
          std::this_thread::yield();
        else
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  }
  const int64_t end = Now();
  g_biasAllowedFrom.store(end + (end - start) * kInhibitFactor, std::memory_order_relaxed);
}

bool ReaderSlotsNamed(const void* lock) {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  for (Row& row : g_rows)
    for (ReaderSlot& slot : row.slots)
      if (slot.load(std::memory_order_acquire) == lock) return true;
  return false;
}

bool ReaderBiasAllowed() { return Now() >= g_biasAllowedFrom.load(std::memory_order_relaxed); }

}  // namespace corvane::win
