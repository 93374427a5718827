// What the stream buffers' tests share: units of a stream at a time in seconds, of a media type,
// with flags and a segment start, and the stream descriptions a source lists.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>

#include "../links/LinkTestKit.h"
#include "nvkit/media/MediaTime.h"
#include "nvkit/media/ObjectsFactory.h"

namespace nvkit::testing {

constexpr int64_t kSecond = 10000000;

// A stream description of video, audio (the links' kit) or subtitles.
inline std::shared_ptr<IMediaUnit> StreamOf(uint64_t stream, NvObjectType media = NvObjectType::Video) {
  if (media != NvObjectType::Subtitle) return StreamUnit(stream, media);
  NvFormat format;
  format.subtitle.emplace();
  IMediaObject::Uids uids;
  uids.stm_uid = stream;
  return ObjectsFactoryGet()->UnitCreate(uids, format, {}, {}, {}, nullptr).Value();
}

// A unit of the stream at `seconds`, lasting 40 ms.
inline std::shared_ptr<const IMediaUnit> UnitAt(uint64_t stream, double seconds,
                                                NvObjectType media = NvObjectType::Video,
                                                NvMediaFlags flags = NvMediaFlags::kRegular,
                                                std::optional<int64_t> segmentStart = {}) {
  NvTime time;
  time.ts = static_cast<int64_t>(seconds * kSecond);
  time.dur = 400000;
  time.seg.start = segmentStart;
  return StreamOf(stream, media)->Clone({}, &time, flags);
}

inline double SecondsOf(const std::shared_ptr<const IMediaUnit>& unit) {
  return unit ? static_cast<double>(UnitTimeGet(unit->TimeGet()).value_or(-kSecond)) / kSecond : -1.0;
}

}  // namespace nvkit::testing
