// Process-wide slots in which a thread announces that it reads under a lock without writing to
// the lock itself: a lock biased towards its readers lets them in on a store to a slot of their
// own row (a cache line no other thread writes), and a writer that takes the bias away waits until
// no slot names its lock any more. The table lives in this library, so that every module of the
// process reads and writes the same one.
#pragma once
#include <atomic>

namespace corvane::win {

using ReaderSlot = std::atomic<const void*>;

// A free slot of the calling thread's row set to `lock` (a sequentially consistent store, so that
// a check of the lock after it sees any writer that took the bias before); null when all slots of
// the row are taken. Give it back with ReaderSlotGive.
ReaderSlot* ReaderSlotTake(const void* lock);
inline void ReaderSlotGive(ReaderSlot* slot) { slot->store(nullptr, std::memory_order_release); }

// For a writer that took the bias of `lock` away (and holds it against new readers): returns once
// no slot names `lock`. Biasing a lock again is held back for a while after each such wait, by
// about nine times the time the wait took, so that writers spend at most a tenth of their time
// waiting on readers' slots.
void ReaderSlotsWaitGone(const void* lock);
// Whether a slot names `lock` now (one look, for a writer that would rather not wait).
bool ReaderSlotsNamed(const void* lock);
// Whether a reader may bias a free lock towards readers now.
bool ReaderBiasAllowed();

}  // namespace corvane::win
