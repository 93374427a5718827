// Picture memory kept for reuse: a freed buffer waits, by its byte size, for the next picture of that
// size, so that a stream of same-size frames stops mapping fresh pages for every frame. Every buffer
// given back is kept within the byte cap: a buffer is made new only when none of its size is kept, so
// the pool never holds more of a size than were in use at once (what the channels hold, a decoder's
// read-ahead included), and a burst given back at a seek or stop is there for the refill.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "TypeLib/Internal.h"

namespace corvane::runtime {

class QvVideoBufferPool {
 public:
  struct Limits {
    size_t totalBytes = 512u << 20;     // bytes kept in all
    int64_t idleMs = 3000;              // a kept buffer unused this long is freed
  };
  // Milliseconds of a monotonic clock.
  using Clock = std::function<int64_t()>;

  QvVideoBufferPool();
  // A pool with its own limits; an empty clock means the steady clock.
  QvVideoBufferPool(Limits limits, Clock clock);
  ~QvVideoBufferPool();
  QvVideoBufferPool(const QvVideoBufferPool&) = delete;
  QvVideoBufferPool& operator=(const QvVideoBufferPool&) = delete;

  // Page-aligned memory of that size: a kept buffer (*reused true, bytes as its last user left them)
  // or fresh zeroed pages. Null when the memory cannot be had.
  BYTE* Take(DWORD size, bool* reused);
  // Keeps the buffer for a later Take of the same size, making room by freeing the oldest kept ones;
  // frees it when it cannot be kept.
  void Give(BYTE* data, DWORD size);
  // Frees the buffers kept longer than the idle limit.
  void Trim();
  // Frees every kept buffer.
  void Clear();

  size_t KeptBytes() const;
  size_t KeptCount(DWORD size) const;

  // The pool of the frame factory's pictures.
  static QvVideoBufferPool& Shared();
  // Gives to the shared pool, or frees when it is gone (buffers outliving the module's statics).
  static void Return(BYTE* data, DWORD size);

 private:
  struct Kept {
    BYTE* data;
    DWORD size;
    int64_t since;
  };
  int64_t Now() const;
  void TrimLocked(int64_t now);
  void FreeAtLocked(size_t index);

  const Limits m_limits;
  const Clock m_clock;
  mutable std::mutex m_lock;
  std::vector<Kept> m_kept;  // oldest first
  size_t m_bytes = 0;
};

}  // namespace corvane::runtime
