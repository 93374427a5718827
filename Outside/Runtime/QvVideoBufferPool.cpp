/*
 * Hands out and takes back picture buffers through one list ordered by the time of return. Take
 * searches it from the newest end and allocates only when no size matches; Give appends and frees
 * from the oldest end to stay within the cap. Both first drop idle buffers, as there is no timer
 * to do it.
 */
#include "QvVideoBufferPool.h"

#include <atomic>
#include <chrono>

#include "Base/VxBlobAlloc.h"

namespace corvane::runtime {
namespace {

// Needs no constructor or destructor to run, so Return can read it before the pool exists and
// after it is gone.
constinit std::atomic<bool> g_sharedAlive{false};

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The flag turns true after `pool` is built and false before it is destroyed, because the bodies
// run inside the member's lifetime.
struct SharedPool {
  QvVideoBufferPool pool;
  SharedPool() { g_sharedAlive.store(true); }
  ~SharedPool() { g_sharedAlive.store(false); }
};

SharedPool g_shared;

}  // namespace

QvVideoBufferPool::QvVideoBufferPool() : QvVideoBufferPool(Limits{}, Clock{}) {}

QvVideoBufferPool::QvVideoBufferPool(Limits limits, Clock clock)
    : m_limits(limits), m_clock(clock ? std::move(clock) : Clock(SteadyMs)) {}

QvVideoBufferPool::~QvVideoBufferPool() { Clear(); }

int64_t QvVideoBufferPool::Now() const { return m_clock(); }

BYTE* QvVideoBufferPool::Take(DWORD size, bool* reused) {
  *reused = false;
  if (size == 0) return nullptr;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    TrimLocked(Now());
    // The newest of that size: its pages are the likeliest to be in cache.
    for (size_t i = m_kept.size(); i-- > 0;) {
      // Only an exact size matches, so a buffer must come back with the size it was taken with.
      if (m_kept[i].size != size) continue;
      BYTE* data = m_kept[i].data;
      m_bytes -= size;
      m_kept.erase(m_kept.begin() + static_cast<std::ptrdiff_t>(i));
      *reused = true;
      return data;
    }
  }
  // Allocated outside the lock, so mapping pages does not block other threads.
  BYTE* data = nullptr;
  DWORD capacity = 0;
  if (!CVirtualAlloc::Allocate(size, &data, &capacity)) return nullptr;
  return data;
}

void QvVideoBufferPool::Give(BYTE* data, DWORD size) {
  if (!data) return;
  std::lock_guard<std::mutex> guard(m_lock);
  // Read under the lock, so the times in the list never decrease, as TrimLocked requires.
  const int64_t now = Now();
  TrimLocked(now);
  // A buffer over the cap would empty the list below and still not fit.
  if (size == 0 || size > m_limits.totalBytes) {
    CVirtualAlloc::Free(data);
    return;
  }
  while (m_bytes + size > m_limits.totalBytes) FreeAtLocked(0);
  m_kept.push_back(Kept{data, size, now});
  m_bytes += size;
}

void QvVideoBufferPool::Trim() {
  std::lock_guard<std::mutex> guard(m_lock);
  TrimLocked(Now());
}

void QvVideoBufferPool::Clear() {
  std::lock_guard<std::mutex> guard(m_lock);
  while (!m_kept.empty()) FreeAtLocked(m_kept.size() - 1);
}

size_t QvVideoBufferPool::KeptBytes() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_bytes;
}

size_t QvVideoBufferPool::KeptCount(DWORD size) const {
  std::lock_guard<std::mutex> guard(m_lock);
  size_t count = 0;
  for (const Kept& kept : m_kept) count += kept.size == size;
  return count;
}

// Needs m_lock held. With a limit of 3000, a buffer given back at 1000 stays at 3999 and goes at
// 4000.
void QvVideoBufferPool::TrimLocked(int64_t now) {
  // Kept oldest first: the idle ones lead.
  while (!m_kept.empty() && now - m_kept.front().since >= m_limits.idleMs) FreeAtLocked(0);
}

// Needs m_lock held and a valid index; m_bytes stays the sum of the kept sizes.
void QvVideoBufferPool::FreeAtLocked(size_t index) {
  CVirtualAlloc::Free(m_kept[index].data);
  m_bytes -= m_kept[index].size;
  m_kept.erase(m_kept.begin() + static_cast<std::ptrdiff_t>(index));
}

QvVideoBufferPool& QvVideoBufferPool::Shared() { return g_shared.pool; }

void QvVideoBufferPool::Return(BYTE* data, DWORD size) {
  if (g_sharedAlive.load())
    g_shared.pool.Give(data, size);
  else
    CVirtualAlloc::Free(data);
}

}  // namespace corvane::runtime
