/*
 * Serves media reads from per-stream buffers, choosing on each MediaGet between a read at a
 * position, a read after the last index and a take. The three share read_idx_: a position read
 * sets it, following reads advance it, and -1 sends the next read without a position to the take.
 * On the input side, PutMedia compares each unit's segment start with last_segment_ and flushes
 * the buffers when a new segment begins. Flushing or clearing through this class resets both
 * marks, so reading and segment detection start afresh.
 */
#include "src/common/stream_buffer_output.h"

#include <algorithm>
#include <cmath>

#include "nvkit/base/NvError.h"
#include "nvkit/media/Dumps.h"
#include "nvkit/media/MediaTime.h"
#include "nvkit/node/NodeTree.h"
#include "src/wrappers/wrapper_log.h"

namespace nvkit::impl::parts {
namespace {

using wrappers::LogFit;

constexpr const char* kSource = "Submodules/nvmedia/src/common/stream_buffer_output";
constexpr const char* kMediaGet = "nvkit::impl::parts::StreamBufferOutput::MediaGet";

bool Setting(const std::shared_ptr<const INode>& props, const char* key, bool def) {
  return props ? props->ValueGetConst(NvKey(key)).value.ToBool(def) : def;
}
// The type of the default picks the overload, which is why callers write uint32_t{0}: a plain 0
// converts equally well to bool and would be ambiguous.
uint32_t Setting(const std::shared_ptr<const INode>& props, const char* key, uint32_t def) {
  return props ? props->ValueGetConst(NvKey(key)).value.ToUint32(def, def) : def;
}

// Takes "pos" out of the hints; a value that is not a number counts as absent.
std::optional<double> PositionTake(const std::shared_ptr<INode>& hints) {
  // Modifies the node it is given and dereferences it unchecked, so the argument must not be null.
  const auto removed = hints->ValueRemove(NvKey("pos"));
  const auto pos = removed.value.GetDouble();
  if (!pos || std::isnan(*pos)) return std::nullopt;
  return pos;
}

}  // namespace

StreamBufferOutput::StreamBufferOutput(std::shared_ptr<const INode> props, UnitRequestCallback request)
    : buffers_(CreateUnitsStreamsBuffers(std::move(request), 0)), props_(std::move(props)) {}

StreamUnits StreamBufferOutput::OutputStreamsGet(const std::vector<uint64_t>& selection) const {
  StreamUnits units;
  for (const auto& info : buffers_->GetStreamsInfo()) {
    // A stream that has no unit to show is left out, so the result can be shorter than the list of
    // streams.
    if (!info.front.unit) continue;
    if (!selection.empty() && std::find(selection.begin(), selection.end(), info.uid) == selection.end()) continue;
    units.push_back(info.front.unit);
  }
  return units;
}

std::shared_ptr<const IMediaUnit> StreamBufferOutput::OutputStreamGet(uint64_t streamUid) const {
  const auto info = buffers_->GetStreamInfo(streamUid);
  return info ? info->front.unit : nullptr;
}

nvbase::NvResult<std::shared_ptr<const IMediaUnit>> StreamBufferOutput::MediaGet(std::optional<uint64_t> streamUid,
                                                                                 const std::shared_ptr<INode>& hints) {
  // "pos" is removed from and put back into this node, while the logging and ReadAtPosition_ get
  // the caller's hints.
  const auto copy = NodeCloneIfKind(hints, false, 1);
  const std::optional<double> pos = PositionTake(copy);
  if (LogFit(6)) {
    wrappers::WrapperLogAt(kSource, 6, __LINE__, kMediaGet, "(%p) hints:%s pos:%.3f read_idx:%zd",
                                    static_cast<const void*>(this), NodeDump(hints, 0), pos.value_or(-1.0),
                                    read_idx_.load());
  }
  // Three cases: 2.5 looks for a buffered unit at 2.5 s, -1 ends the reading by index and goes to
  // the take, and no position continues after the last unit read.
  if (pos && *pos >= 0) {
    if (auto unit = ReadAtPosition_(*pos, hints)) return unit;
    // Nothing buffered there: start over, and let the take ask the owner for that position.
    copy->ValueSet(NvKey("pos"), NvValue(*pos));
    buffers_->RemoveUnitsBefore(std::nullopt);
  } else if (pos) {
    read_idx_ = -1;
  } else if (auto unit = ReadNext_()) {
    return unit;
  }
  // Here the hints hold "pos" only after a failed position read; a negative one stays removed.
  return Take_(streamUid, copy);
}

std::shared_ptr<const IMediaUnit> StreamBufferOutput::ReadAtPosition_(double pos,
                                                                      const std::shared_ptr<const INode>& hints) {
  // By the units' own times: the buffers' search by key compares each unit with the key unit
  // before it, which hands out the unit after the one at the position.
  const auto read = buffers_->ReadUnitForTime(SecondsToTime(pos), 1, {});
  if (LogFit(6)) {
    const std::string result = read.HasValue() ? ObjectDump(read.Value().unit, false) : ErrorText(read.Error());
    wrappers::WrapperLogAt(kSource, 6, __LINE__, kMediaGet, "(%p) hints:%s ReadUnitForTime(pos:%.3f)=%s",
                                    static_cast<const void*>(this), NodeDump(hints, 0), pos, result);
  }
  if (!read.HasValue() || !read.Value().unit) return nullptr;
  // Remembering the index lets the next call without "pos" continue from this unit.
  read_idx_ = static_cast<int64_t>(read.Value().idx);
  return read.Value().unit;
}

std::shared_ptr<const IMediaUnit> StreamBufferOutput::ReadNext_() {
  const int64_t last = read_idx_.load();
  // No reading by index is under way, so the caller falls through to the take.
  if (last == -1) return nullptr;
  const auto read = buffers_->ReadUnitAfterIndex(1, static_cast<uint64_t>(last), {});
  if (!read.HasValue() || !read.Value().unit) {
    // Once the buffered units run out, later calls without "pos" go to the take until a position
    // read succeeds again.
    read_idx_ = -1;
    return nullptr;
  }
  read_idx_ = static_cast<int64_t>(read.Value().idx);
  return read.Value().unit;
}

StreamBufferOutput::Unit StreamBufferOutput::Take_(std::optional<uint64_t> streamUid,
                                                   const std::shared_ptr<INode>& hints) {
  // The timeout and the peek flag come from the hints of this call, whereas "fixed_segment" below
  // comes from the output's own settings.
  const uint32_t timeout = Setting(hints, "timeout_msec", uint32_t{0});
  const bool keep = Setting(hints, "keep_media", false);
  uint32_t mode = keep ? 1 : IUnitsStreamsBuffers::kTakeRemove;
  if (Setting(props_, "fixed_segment", true)) mode |= IUnitsStreamsBuffers::kTakeSegmentEnd;
  const auto taken = buffers_->TakeUnit(1, mode, streamUid, timeout, hints);
  // A take that succeeds but carries no unit is handled like a failed one.
  if (taken.HasValue() && taken.Value().unit) return taken.Value().unit;
  return OrUnexpected(taken.Error());
}

bool StreamBufferOutput::SegmentChanged_(const IMediaUnit& unit) {
  const NvTime* time = unit.TimeGet();
  // Units without a segment start leave the stored mark alone, so they neither trigger a flush nor
  // hide a later change.
  if (!time || !time->seg.start) return false;
  const int64_t mark = *time->seg.start;
  // Reading and replacing the mark in one atomic step means that of two simultaneous puts with the
  // same new start, just one sees a change. Starts of 0, 0, 500 after a reset give true, false,
  // true.
  const int64_t previous = last_segment_.exchange(mark);
  return mark != previous && mark != IUnitsStreamsBuffers::kNoTime;
}

nvbase::NvResult<int64_t> StreamBufferOutput::PutMedia(const std::shared_ptr<const IMediaUnit>& unit,
                                                       std::optional<uint32_t> wait, bool dynamic) {
  // The flush comes before the put so that it covers the units of the earlier segment and not the
  // one being added.
  if (unit && SegmentChanged_(*unit)) buffers_->RemoveUnitsBefore(std::nullopt);
  uint32_t mode = Setting(props_, "overwrite_old", false) ? IUnitsStreamsBuffers::kPutDropOldest
                                                          : IUnitsStreamsBuffers::kPutPlain;
  if (dynamic) mode |= IUnitsStreamsBuffers::kPutCreateStream;
  const auto put = buffers_->PutUnit(unit, mode, wait, Setting(props_, "total_buffers_max", uint32_t{1000}),
                                     Setting(props_, "stream_buffers_max", uint32_t{100}));
  if (put.HasValue()) return static_cast<int64_t>(put.Value().size);
  return OrUnexpected(put.Error());
}

int64_t StreamBufferOutput::FlushBefore(std::optional<int64_t> time) {
  // Resetting both marks makes the next segment start count as new even if it equals the one
  // before the flush.
  read_idx_ = -1;
  last_segment_ = IUnitsStreamsBuffers::kNoTime;
  return static_cast<int64_t>(buffers_->RemoveUnitsBefore(time));
}

void StreamBufferOutput::Clear() {
  read_idx_ = -1;
  last_segment_ = IUnitsStreamsBuffers::kNoTime;
  buffers_->Reset();
}

std::error_code StreamBufferOutput::StreamsInit(const StreamUnits& units) {
  if (units.empty()) return make_error_code(NvError::InvalidArgument);
  Clear();
  for (const auto& unit : units) {
    // Units without a stream uid cannot declare a stream and are skipped.
    if (unit && unit->UidsGet().stm_uid)
      buffers_->PutUnit(unit, IUnitsStreamsBuffers::kPutCreateStream, std::nullopt, std::nullopt, std::nullopt);
  }
  // Success is judged by the streams that exist after the loop, so one usable unit in the list is
  // enough.
  if (buffers_->GetStreamsInfo().empty()) return make_error_code(NvError::UnsupportedMediatype);
  return {};
}

}  // namespace nvkit::impl::parts
