/*
 * Keeps one timestamped unit per stream under a mutex: Put replaces the stream's entry and wakes
 * the waiting readers, and Get searches through Find until a unit is there or the deadline passes.
 */
#include "src/containers/latest_unit_buffer.h"

#include "nvkit/base/NvError.h"

namespace nvkit::impl {

LatestUnitBuffer::LatestUnitBuffer(const ISyncGenerator& generator) : generator_(generator) {}

LatestUnitBuffer::Result LatestUnitBuffer::Put(const std::shared_ptr<const IMediaObject>& unit) {
  if (!unit) return make_error_code(NvError::NullPointer);
  const uint64_t key = unit->UidsGet().stm_uid.value_or(kNoStreamKey);
  Timed stored{unit, generator_.TimeGet()};
  std::lock_guard guard(mutex_);
  auto [entry, inserted] = entries_.try_emplace(key, stored);
  arrived_.notify_all();
  if (inserted) return {};
  // The new unit is already in the map; its predecessor goes back to the caller.
  return std::exchange(entry->second, std::move(stored));
}

LatestUnitBuffer::Entries::iterator LatestUnitBuffer::Find(std::optional<uint64_t> streamUid) {
  if (streamUid) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      // The unit's own uid is compared, not the map key, so a unit without a stream never answers
      // a request for stream 1.
      if (it->second.unit->UidsGet().stm_uid == streamUid) return it;
    }
    return entries_.end();
  }
  auto oldest = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (oldest == entries_.end() || it->second.time < oldest->second.time) oldest = it;
  }
  return oldest;
}

LatestUnitBuffer::Result LatestUnitBuffer::Get(bool take, uint32_t timeoutMs, std::optional<uint64_t> streamUid) {
  std::unique_lock guard(mutex_);
  // Milliseconds become 100-ns units: 20 ms adds 200000.
  const int64_t deadline = generator_.TimeGet() + int64_t{timeoutMs} * 10000;
  auto found = Find(streamUid);
  // A wake-up may concern another stream, so the search is repeated. A timeout of 0 looks once.
  while (found == entries_.end()) {
    if (generator_.TimeGet() >= deadline) return make_error_code(NvError::Timeout);
    generator_.WaitUntil(arrived_, guard, deadline);
    found = Find(streamUid);
  }
  if (!take) return found->second;
  Timed taken = std::move(found->second);
  entries_.erase(found);
  return taken;
}

}  // namespace nvkit::impl
