// What the wrappers' tests share: units with chosen times, uids and flags, and a handler that keeps
// what is put into it.
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "NvHandlerStub.h"
#include "nvkit/media/ObjectsFactory.h"

namespace nvkit::testing {

// A small video packet at `ts` (100-ns units, no base unless given) of the stream and group.
inline std::shared_ptr<const IMediaUnit> TimedUnit(std::optional<uint64_t> stream, int64_t ts,
                                                   NvMediaFlags flags = NvMediaFlags::kRegular,
                                                   std::optional<uint64_t> group = {}) {
  NvFormat format;
  NvVideoFormat& video = format.video.emplace();
  video.pixel_format = "yuv420p";
  video.width = 16;
  video.height = 16;
  IMediaObject::Uids uids;
  uids.stm_uid = stream;
  uids.grp_uid = group;
  const auto description = ObjectsFactoryGet()->UnitCreate(uids, format, {}, {}, {}, nullptr).Value();
  NvTime time;
  time.ts = ts;
  const uint8_t bytes[2] = {1, 2};
  const auto packet = ObjectsFactoryGet()->PacketCreate(description.get(), time, sizeof(bytes), bytes, {}, {}, {}).Value();
  return packet->Clone(IMediaObject::Uids{}, nullptr, flags);
}

// Keeps every unit put into it, with what `onPut` answered (success without it).
class PutRecorder final : public HandlerStub {
 public:
  std::error_code MediaPut(const std::shared_ptr<const IMediaObject>& unit, const std::shared_ptr<INode>&) override {
    std::lock_guard guard(lock_);
    units_.push_back(unit);
    return onPut ? onPut(unit) : std::error_code();
  }
  std::vector<std::shared_ptr<const IMediaObject>> Units() const {
    std::lock_guard guard(lock_);
    return units_;
  }
  std::function<std::error_code(const std::shared_ptr<const IMediaObject>&)> onPut;

 private:
  mutable std::mutex lock_;
  std::vector<std::shared_ptr<const IMediaObject>> units_;
};

}  // namespace nvkit::testing
