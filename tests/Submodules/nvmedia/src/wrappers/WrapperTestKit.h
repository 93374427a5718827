// What the wrappers' tests share: units with chosen times, uids and flags, and a handler that keeps
// what is put into it.
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>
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

// A stream description of video at the frame rate (none: no rate) or of float planar stereo audio.
inline std::shared_ptr<IMediaUnit> Description(std::optional<uint64_t> stream, std::optional<nvutils::Rational> frameRate,
                                               int32_t sampleRate = 0) {
  NvFormat format;
  if (sampleRate > 0) {
    NvAudioFormat& audio = format.audio.emplace();
    audio.sample_format = "fltp";
    audio.channels = 2;
    audio.sample_rate = sampleRate;
  } else {
    NvVideoFormat& video = format.video.emplace();
    video.pixel_format = "yuv420p";
    video.width = 16;
    video.height = 16;
    video.frame_rate = frameRate;
  }
  IMediaObject::Uids uids;
  uids.stm_uid = stream;
  return ObjectsFactoryGet()->UnitCreate(uids, format, {}, {}, {}, nullptr).Value();
}

inline NvTime TimeIn(int64_t ts, uint64_t segment, std::optional<nvutils::Rational> base = {}) {
  NvTime time;
  time.ts = ts;
  time.base = base;
  time.seg.uid = segment;
  return time;
}

// A video packet at `ts` 100-ns units of the input segment, at 25 frames a second.
inline std::shared_ptr<const IMediaUnit> VideoAt(uint64_t stream, int64_t ts, uint64_t segment) {
  const uint8_t bytes[2] = {1, 2};
  return ObjectsFactoryGet()
      ->PacketCreate(Description(stream, nvutils::Rational{25, 1}).get(), TimeIn(ts, segment), sizeof(bytes), bytes, {},
                     {}, {})
      .Value();
}

// An audio frame of `samples` float planar stereo samples at `ts` of the input segment.
inline std::shared_ptr<const IMediaUnit> AudioAt(uint64_t stream, int64_t ts, uint64_t segment, int32_t samples,
                                                 int32_t sampleRate = 48000) {
  auto bytes = std::make_shared<std::vector<float>>(static_cast<size_t>(samples) * 2, 0.5f);
  const auto size = static_cast<int32_t>(samples * sizeof(float));
  const std::vector<NvPlaneA> planes = {{reinterpret_cast<const uint8_t*>(bytes->data()), size},
                                        {reinterpret_cast<const uint8_t*>(bytes->data() + samples), size}};
  return ObjectsFactoryGet()
      ->FrameCreateEx(Description(stream, {}, sampleRate).get(), TimeIn(ts, segment), planes, {}, std::any(bytes),
                      std::nullopt, {}, {})
      .Value();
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

// A source that hands out the listed units in turn, then `end` (success without a unit when it is
// empty) on every call; its output streams are the listed descriptions.
class ListSource final : public HandlerStub {
 public:
  explicit ListSource(std::vector<std::shared_ptr<const IMediaUnit>> units, std::error_code end = {},
                      StreamUnits streams = {})
      : units_(std::move(units)), end_(end), streams_(std::move(streams)) {}
  nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MediaGet(std::optional<uint64_t>,
                                                               const std::shared_ptr<INode>&) override {
    std::lock_guard guard(lock_);
    if (next_ < units_.size()) return units_[next_++];
    if (end_) return end_;
    return std::shared_ptr<const IMediaUnit>();
  }
  StreamUnits OutputStreamsGet(const std::vector<uint64_t>&) const override { return streams_; }

 private:
  std::mutex lock_;
  std::vector<std::shared_ptr<const IMediaUnit>> units_;
  std::error_code end_;
  StreamUnits streams_;
  size_t next_ = 0;
};

}  // namespace nvkit::testing
