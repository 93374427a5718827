// The fixed segment wrapper: the output covers exactly the segment of the units' time records.
#include <algorithm>

#include "nvkit/media/MediaTime.h"
#include "nvkit/media/UnitHelpers.h"
#include "src/wrappers/media_handler_wrapper.h"

namespace nvkit::impl::wrappers {
namespace {

constexpr int64_t kFarFuture = 0x3fffffffffffffff;
constexpr int kWithinSegment = 0x10;  // inside, at the start, at the end or no bounds

int Position(const IMediaUnit& unit) { return static_cast<int>(SegmentPosition(unit.TimeGet())); }

bool IsTimedMedia(const IMediaUnit& unit) {
  const auto type = static_cast<int32_t>(unit.ObjectTypeGet());
  const auto media = static_cast<int32_t>(NvObjectType::Props) | static_cast<int32_t>(NvObjectType::Frame);
  return HasTime(unit.TimeGet()) && (type & media) != 0 && unit.UidsGet().stm_uid;
}

// A copy of the unit with the record and exactly the flags given.
std::shared_ptr<const IMediaUnit> Copy(const IMediaUnit& unit, const NvTime* time, NvMediaFlags flags) {
  return unit.Clone(IMediaObject::Uids{}, time, flags);
}

// The unit one step later as a duplicate, with the duplicate count given; empty when its record
// cannot be advanced.
std::shared_ptr<const IMediaUnit> Duplicate(const IMediaUnit& unit, int64_t dupCount) {
  auto next = TimeAdvance(unit.TimeGet(), 1);
  if (!next) return nullptr;
  if (auto* frame = FramePartEnsure(&*next, true)) frame->frame_dup_cnt = dupCount;
  return Copy(unit, &*next, NvMediaFlags::kDuplicated);
}

int64_t DupCount(const IMediaUnit& unit) { return FramePartGet(unit.TimeGet()).frame_dup_cnt; }

}  // namespace

void EosWrapper::SetUp() { streams_props_ = CreateHandlerStreamsProps(); }

nvbase::NvResult<StreamUnits> EosWrapper::Init(IContainerScheme::Source source, const std::shared_ptr<INode>& initProps,
                                               const StreamUnits& streams) {
  auto result = MediaHandlerWrapper::Init(std::move(source), initProps, streams);
  streams_props_->StreamsClear();
  if (const auto wrapped = WrappedGet()) {
    // Streams the store refuses (no uid, no format, a uid twice) are left out.
    for (const auto& stream : wrapped->OutputStreamsGet({})) streams_props_->StreamAdd(stream, {});
  }
  return result;
}

int64_t EosWrapper::Close() {
  streams_props_->StreamsClear();
  return 0;
}

StreamUnits EosWrapper::OutputStreamsGet(const std::vector<uint64_t>& selection) const {
  StreamUnits units = streams_props_->StreamsGet({});
  if (selection.empty()) return units;
  std::erase_if(units, [&selection](const auto& unit) {
    return std::find(selection.begin(), selection.end(), unit->UidsGet().stm_uid.value_or(0)) == selection.end();
  });
  return units;
}

std::shared_ptr<const IMediaUnit> EosWrapper::OutputStreamGet(uint64_t streamUid) const {
  return streams_props_->StreamPropsGet(streamUid).stream;
}

nvbase::NvResult<std::shared_ptr<const IMediaUnit>> EosWrapper::MediaGet(std::optional<uint64_t> streamUid,
                                                                         const std::shared_ptr<INode>& hints) {
  const auto wrapped = WrappedGet();
  if (!wrapped) return make_error_code(NvError::InBlankState);
  while (true) {
    auto got = wrapped->MediaGet(streamUid, hints);
    if (got.Error() == make_error_code(NvError::EndOfFile)) {
      auto produced = EndOfFileUnit_();
      if (produced.HasValue() && produced.Value()) return HandOut(produced.Value());
      if (produced.KindGet() == nvbase::NvResult<std::shared_ptr<const IMediaUnit>>::Kind::kError) return produced;
      return make_error_code(NvError::Unexpected);
    }
    if (!got.HasValue() || !got.Value()) return got;
    const auto& unit = got.Value();
    if (!IsTimedMedia(*unit)) return HandOut(unit);
    if (auto replaced = SegmentUnit(unit)) return HandOut(std::move(replaced));
  }
}

std::shared_ptr<const IMediaUnit> EosWrapper::SegmentUnit(const std::shared_ptr<const IMediaUnit>& unit) const {
  const int position = Position(*unit);
  if (position == static_cast<int>(SegmentPlace::BeforeStart)) return nullptr;
  const NvTime* time = unit->TimeGet();
  const int64_t end = time->seg.end.value_or(kFarFuture);
  if (!IsEndOfStream(unit, false) || (position & kWithinSegment) == 0) {
    if (!time->seg.end || *UnitTimeGet(time, false) <= end) return unit;
    // After the segment: the stream ends with its last unit's record.
    const auto stored = streams_props_->StreamPropsGet(*unit->UidsGet().stm_uid).stream;
    return stored ? Copy(*stored, stored->TimeGet(), NvMediaFlags::kEndOfStream) : unit;
  }
  // An end of stream within the segment: the stream goes on with duplicates up to the segment end.
  const auto duplicate = Duplicate(*unit, IsDuplicated(unit, false) ? DupCount(*unit) + 1 : 1);
  if (duplicate && UnitTimeGet(duplicate->TimeGet(), false).value_or(kFarFuture) < end) return duplicate;
  return unit;
}

nvbase::NvResult<std::shared_ptr<const IMediaUnit>> EosWrapper::EndOfFileUnit_() const {
  std::shared_ptr<const IMediaUnit> behind;
  int64_t least = kFarFuture;
  std::shared_ptr<const IMediaUnit> atEnd;
  for (const auto& unit : streams_props_->StreamsGet({})) {
    const auto position = static_cast<SegmentPlace>(Position(*unit));
    // A stream already ended because its record could not be advanced has nothing more to give.
    const bool stuck = IsEndOfStream(unit, false) && !TimeAdvance(unit->TimeGet(), 1);
    if ((position == SegmentPlace::Inside || position == SegmentPlace::AtStart) && !stuck) {
      const int64_t ts = UnitTimeGet(unit->TimeGet(), false).value_or(kFarFuture);
      if (ts < least) {
        least = ts;
        behind = unit;
      }
    } else if (position == SegmentPlace::PastEnd && !atEnd && !IsEndOfStream(unit, false)) {
      atEnd = unit;
    }
  }
  if (behind) {
    // A record that cannot be advanced ends its stream instead, so that every stream still ends.
    if (auto duplicate = Duplicate(*behind, DupCount(*behind))) return duplicate;
    return Copy(*behind, behind->TimeGet(), NvMediaFlags::kEndOfStream);
  }
  if (atEnd) return Copy(*atEnd, atEnd->TimeGet(), NvMediaFlags::kEndOfStream);
  return make_error_code(NvError::EndOfFile);
}

std::shared_ptr<const IMediaUnit> EosWrapper::HandOut(std::shared_ptr<const IMediaUnit> unit) {
  streams_props_->StreamUpdate(unit);
  return unit;
}

}  // namespace nvkit::impl::wrappers
