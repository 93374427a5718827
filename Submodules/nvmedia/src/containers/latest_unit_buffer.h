// The latest unit of every stream that its owner stored, for readers that take or peek at one
// stream's unit, or at the unit stored longest ago, waiting a bounded time for one to arrive.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "nvkit/base/NvResult.h"
#include "nvkit/media/MediaObjects.h"
#include "nvkit/runtime/Clock.h"

namespace nvkit::impl {

class LatestUnitBuffer {
 public:
  // A stored unit with the generator's time of its store (100-ns units).
  struct Timed {
    std::shared_ptr<const IMediaObject> unit;
    int64_t time = 0;
  };
  using Result = nvbase::NvResult<Timed>;
  // Units without a stream are kept under this key.
  static constexpr uint64_t kNoStreamKey = 1;

  // Store times, deadlines and waits run on the generator (the system clock by default).
  explicit LatestUnitBuffer(const ISyncGenerator& generator = SyncGeneratorStd(SyncGeneratorKind::kSystem));

  // The unit replaced, empty when its stream had none; NullPointer for a null unit.
  Result Put(const std::shared_ptr<const IMediaObject>& unit);
  // The unit of the stream (without one: the oldest), removed with `take`; Timeout when none came
  // within `timeoutMs`.
  Result Get(bool take, uint32_t timeoutMs, std::optional<uint64_t> streamUid);

 private:
  using Entries = std::map<uint64_t, Timed>;
  Entries::iterator Find(std::optional<uint64_t> streamUid);

  const ISyncGenerator& generator_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  Entries entries_;
};

}  // namespace nvkit::impl
