// The times correction wrapper: units of a sequence of input segments (files, playlist items) are
// put on one continuous time line in one output segment. Each input segment gets an offset that
// makes its first unit continue where its stream's output ended; within a segment large gaps are
// closed, units wholly in the past dropped and overlapping audio cut.
#include <cmath>
#include <cstdlib>

#include "nvkit/media/AudioBlock.h"
#include "nvkit/media/Dumps.h"
#include "nvkit/media/MediaTime.h"
#include "src/wrappers/media_handler_wrapper.h"
#include "src/wrappers/wrapper_log.h"

namespace nvkit::impl::wrappers {
namespace {

constexpr int64_t kOnTime = 100;  // 10 us either way is on time
// Times in this file count in steps of 100 ns, so 10,000,000 make one second and the on-time
// margin of 100 is 10 us.
constexpr int64_t kUnitsPerSecond = 10000000;

double Sec(int64_t time) { return NvTimeToSeconds(time); }
double Msec(int64_t time) { return NvTimeToMsec(time); }

// Where the unit's span ends, on its own time line: its samples for audio, one frame of its frame
// rate for video, else its duration.
int64_t SpanEnd(const std::shared_ptr<const IMediaUnit>& unit, int64_t t) {
  if (const auto audio = AudioFrameInfo(unit); audio && audio->sample_rate > 0) {
    // Multiplying before dividing keeps the precision: 1024 samples at 48000 Hz give 213333 units,
    // about 21.3 ms.
    return t + static_cast<int64_t>(audio->samples) * kUnitsPerSecond / audio->sample_rate;
  }
  if (const auto rate = UnitFrameRate(unit); RateIsValid(rate)) return t + RateIndexToTime(1, rate);
  const NvTime* time = unit->TimeGet();
  const auto end = UnitEndTime(time);
  const auto start = UnitTimeGet(time, false);
  // Without both a start and an end the span is empty, so the unit counts as ending where it
  // starts.
  return end && start ? t + (*end - *start) : t;
}

// Restarts the clock at `corrected` when its scale or rate differs, then counts `count` on it.
void ClockCount(TimesCorrectorWrapper::StreamClock& clock, int64_t corrected, int64_t scale, int64_t rate,
                uint64_t count) {
  // The clock keeps a count and divides once when read, so rounding does not pile up: three
  // 1024-sample frames at 48000 Hz read as 640000, while adding 213333 three times would give
  // 639999. A count is only meaningful for one scale and rate, hence the restart from zero when
  // either changes.
  if (clock.scale != scale || clock.rate != rate) clock = {corrected, 0, scale, rate};
  clock.count += count;
}

void ClockAdvance(TimesCorrectorWrapper::StreamClock& clock, const std::shared_ptr<const IMediaUnit>& unit,
                  int64_t corrected) {
  if (const auto audio = AudioFrameInfo(unit); audio && audio->sample_rate > 0) {
    ClockCount(clock, corrected, kUnitsPerSecond, audio->sample_rate, audio->samples);
  } else if (const auto rate = UnitFrameRate(unit); RateIsValid(rate)) {
    // Numerator and denominator stay apart so that fractional rates count exactly: 30 frames at
    // 30000/1001 make 1001 * 10,000,000 * 30 / 30000 = 10,010,000 units. A unit that is neither
    // audio nor of a valid frame rate leaves the clock as it is.
    ClockCount(clock, corrected, static_cast<int64_t>(rate->den) * kUnitsPerSecond, rate->num, 1);
  }
}

}  // namespace

// The side is read once here, while the gap limit and the audio cut setting are looked up again
// whenever a unit needs them.
void TimesCorrectorWrapper::SetUp() {
  const NvValue side = ConfigGet()->ValueGetConst(NvKey("correction_side")).value;
  // Exactly the text "input" corrects the input side; any other value, a number included, the output.
  side_ = side.KindGet() == NvValue::Kind::kString && side.ToString({}) == "input" ? CorrectionSide::kInput
                                                                                 : CorrectionSide::kOutput;
}

nvbase::NvResult<StreamUnits> TimesCorrectorWrapper::Init(IContainerScheme::Source source,
                                                          const std::shared_ptr<INode>& initProps,
                                                          const StreamUnits& streams) {
  {
    // The lock covers only the segment, which ExpectedTime reads under the same lock; it is
    // released before the wrapped handler's Init runs.
    std::lock_guard guard(times_lock_);
    output_segment_ = SegmentFromProps(initProps, true);
  }
  return MediaHandlerWrapper::Init(std::move(source), initProps, streams);
}

int64_t TimesCorrectorWrapper::Close() {
  std::lock_guard guard(times_lock_);
  // With offsets and clocks gone, the next unit of any stream is placed at the start of the output
  // segment again, which itself is kept.
  segments_.clear();
  stream_clocks_.clear();
  return 0;
}

std::error_code TimesCorrectorWrapper::MediaPut(const std::shared_ptr<const IMediaObject>& unit,
                                                const std::shared_ptr<INode>& hints) {
  const auto media = QueryConstPtr<IMediaUnit>(unit);
  if (side_ == CorrectionSide::kOutput || !media) return MediaHandlerWrapper::MediaPut(unit, hints);
  const auto corrected = CorrectUnitTimeLocked_(media);
  // A null here means the unit was dropped as overlap; the caller gets success, so it carries on
  // with its next unit.
  if (!corrected) return {};
  return MediaHandlerWrapper::MediaPut(corrected, hints);
}

nvbase::NvResult<std::shared_ptr<const IMediaUnit>> TimesCorrectorWrapper::MediaGet(std::optional<uint64_t> streamUid,
                                                                                   const std::shared_ptr<INode>& hints) {
  // A dropped unit makes the loop pull again, so the reader does not take a skipped unit for an
  // empty result. Errors and empty results of the wrapped handler end the loop unchanged.
  while (true) {
    auto got = MediaHandlerWrapper::MediaGet(streamUid, hints);
    if (side_ == CorrectionSide::kInput || !got.HasValue() || !got.Value()) return got;
    if (auto corrected = CorrectUnitTimeLocked_(got.Value())) return corrected;
  }
}

int64_t TimesCorrectorWrapper::ExpectedTime(const StreamClock& clock) const {
  // A zero scale or rate marks a clock that has counted nothing yet; such a stream is expected at
  // the start of the output segment, or at 0 when none is set.
  if (clock.scale != 0 && clock.rate != 0) {
    return clock.base + static_cast<int64_t>(static_cast<double>(clock.scale) * static_cast<double>(clock.count) /
                                             static_cast<double>(clock.rate));
  }
  return output_segment_ && output_segment_->start ? *output_segment_->start : 0;
}

std::shared_ptr<const IMediaUnit> TimesCorrectorWrapper::CorrectUnitTimeLocked_(
    const std::shared_ptr<const IMediaUnit>& unit) {
  // Held for the whole correction, because the clock and segment references point into shared
  // containers and streams influence each other through the segment offsets.
  std::lock_guard guard(times_lock_);
  // Units without a stream uid share the clock of key 0.
  const uint64_t key = unit->UidsGet().stm_uid.value_or(0);
  StreamClock& clock = stream_clocks_[key];
  const Corrected result = CorrectedTime_(unit, key, clock);
  if (!result.time) return nullptr;
  // By now CorrectedTime_ has advanced the clock by the whole frame, which AudioCut relies on when
  // it takes the cut samples back.
  if (result.difference < 0 && AudioFrameInfo(unit)) return AudioCut(unit, key, result, clock);
  return unit->Clone(IMediaObject::Uids{}, &*result.time);
}

// An audio frame that starts before the stream's expected time loses the overlapping samples at
// the front ("cut_off_audio", on by default). The trimmed frame starts that many samples after
// the corrected time, so it ends where the whole frame would have and the stream clock holds.
std::shared_ptr<const IMediaUnit> TimesCorrectorWrapper::AudioCut(const std::shared_ptr<const IMediaUnit>& unit,
                                                                  uint64_t key, const Corrected& result,
                                                                  StreamClock& clock) {
  const auto frame = QueryConstPtr<IMediaFrame>(unit);
  if (!frame || !ConfigGet()->ValueGetConst(NvKey("cut_off_audio")).value.ToBool(true)) {
    return unit->Clone(IMediaObject::Uids{}, &*result.time);
  }
  const auto audio = AudioFrameInfo(unit);
  // Rounded to the nearest sample: an overlap of 50000 units (5 ms) at 48000 Hz is 240 samples,
  // while one of 100 units is 0.48 of a sample and cuts none.
  const auto n = static_cast<uint64_t>(
      std::floor(static_cast<double>(-result.difference) / kUnitsPerSecond * audio->sample_rate + 0.5));
  NvTime time = *result.time;
  // Limited to the frame's length, so the start moves at most to the frame's end.
  const int64_t shift = static_cast<int64_t>(std::min(n, audio->samples)) * kUnitsPerSecond / audio->sample_rate;
  time.ts = TicksFromRefTime(*UnitTimeGet(&time, false) + shift, time.base, time.ts + shift);
  auto trimmed = AudioFrameTrim(frame, n, static_cast<int>(AudioTrimMode::kFront), &time);
  // A failed trim leaves null, which the callers handle as a dropped unit.
  const std::shared_ptr<const IMediaFrame> kept = trimmed.HasValue() ? trimmed.Value() : nullptr;
  WrapperLog(6, __LINE__, "TimesCorrectorWrapper::CorrectUnitTimeLocked_", "(%p:stm_uid:%zd) CUT-OFF Audio:%zd Res:%s",
             static_cast<const void*>(this), static_cast<ssize_t>(key), static_cast<ssize_t>(n),
             ObjectDump(kept, true).c_str());
  // For a 1024-sample frame with 240 cut, the clock keeps an advance of 784.
  clock.count -= std::min(n, audio->samples);
  return kept;
}

// Offsets belong to segments, not streams: the first unit to arrive from a new segment, of
// whichever stream, fixes the offset from its own clock, and the other streams reuse it, which
// preserves their relative timing. The search runs newest first, and units without a time record
// fall under uid 0.
TimesCorrectorWrapper::SegmentOffset& TimesCorrectorWrapper::SegmentFor(const std::shared_ptr<const IMediaUnit>& unit,
                                                                        uint64_t key, int64_t t,
                                                                        const StreamClock& clock) {
  const NvTime* record = unit->TimeGet();
  const uint64_t uid = record ? record->seg.uid : 0;
  for (auto it = segments_.rbegin(); it != segments_.rend(); ++it) {
    if (it->segment.uid == uid) return *it;
  }
  const int64_t expected = ExpectedTime(clock);
  // With 30,000,000 expected and a first unit at 50,000,000 the offset is -20,000,000, so a later
  // unit at 50,400,000 comes out at 30,400,000.
  const int64_t offset = expected - t;
  WrapperLog(6, __LINE__, "TimesCorrectorWrapper::CorrectedTime_", "(%p:stm_uid:%zd) IN:%s NEW SEGMENT offset:%.3f next:%.3f",
             static_cast<const void*>(this), static_cast<ssize_t>(key), TimeDump(record).c_str(), Sec(offset),
             Sec(expected));
  segments_.push_back({record ? record->seg : NvTime::Segment{}, offset});
  return segments_.back();
}

TimesCorrectorWrapper::Corrected TimesCorrectorWrapper::CorrectedTime_(const std::shared_ptr<const IMediaUnit>& unit,
                                                                      uint64_t key, StreamClock& clock) {
  const NvTime* record = unit->TimeGet();
  const int64_t t = UnitTimeGet(record, false).value_or(0);
  SegmentOffset& segment = SegmentFor(unit, key, t, clock);
  const int64_t expected = ExpectedTime(clock);
  int64_t corrected = t + segment.offset;
  // Negative means the unit overlaps what was already put out, positive that it leaves a gap. The
  // unit that opened the segment gets exactly 0.
  const int64_t difference = corrected - expected;
  const char* function = "TimesCorrectorWrapper::CorrectedTime_";
  const auto self = static_cast<const void*>(this);
  const auto stream = static_cast<ssize_t>(key);
  if (difference < -kOnTime) {
    const int64_t end = SpanEnd(unit, t) + segment.offset;
    const std::string dump = ObjectDump(unit, true);
    // With 30,000,000 expected, a 40 ms unit corrected to 29,000,000 ends at 29,400,000 and is
    // dropped; one ending exactly at the expected time is kept.
    if (end < expected) {
      WrapperLog(3, __LINE__, function,
                 "(%p:stm_uid:%zd) t:%.3f->%.3f exp:%.3f(%+.3f ms) OVERLAP SKIP offset:%.3f END BEFORE NEXT(%.3f) [%s]",
                 self, stream, Sec(t), Sec(corrected), Sec(expected), Msec(difference), Sec(segment.offset), Sec(end),
                 dump.c_str());
      // Returning before ClockAdvance matters: a dropped unit must not move the expected time.
      return {std::nullopt, difference};
    }
    // The offset stays as it is for an overlap; audio is trimmed later by the caller, other units
    // go out at their overlapping time.
    WrapperLog(3, __LINE__, function, "(%p:stm_uid:%zd) t:%.3f->%.3f exp:%.3f(%+.3f ms) OVERLAP offset:%.3f [%s]", self,
               stream, Sec(t), Sec(corrected), Sec(expected), Msec(difference), Sec(segment.offset), dump.c_str());
  } else if (difference > kOnTime) {
    const double maxGap = ConfigGet()->ValueGetConst(NvKey("max_time_gap_sec")).value.ToDouble(1.0);
    const std::string dump = ObjectDump(unit, true);
    if (static_cast<double>(difference) / kUnitsPerSecond >= maxGap) {
      WrapperLog(3, __LINE__, function,
                 "(%p:stm_uid:%zd) t:%.3f->%.3f exp:%.3f(%+.3f ms) CORRECT GAP MAX:%.3f OFFSET:%.3f->%.3f (%s)", self,
                 stream, Sec(t), Sec(corrected), Sec(expected), Msec(difference), maxGap, Sec(segment.offset),
                 Sec(expected - t), dump.c_str());
      // The segment is held by reference, so the new offset also applies to its later units, those
      // of other streams included. With 30,000,000 expected, a time of 60,000,000 and an offset of
      // -10,000,000, the gap is 2 s; at the default limit of 1 s the offset becomes -30,000,000.
      segment.offset = expected - t;
      corrected = expected;
    } else {
      WrapperLog(3, __LINE__, function, "(%p:stm_uid:%zd) t:%.3f->%.3f exp:%.3f(%+.3f ms) GAP offset:%.3f (%s)", self,
                 stream, Sec(t), Sec(corrected), Sec(expected), Msec(difference), Sec(segment.offset), dump.c_str());
    }
  }
  NvTime out = record ? *record : NvTime{};
  // The corrected time is turned back into ticks of the unit's own time base; without a valid base
  // it is stored in 100 ns units.
  out.ts = RateIsValid(out.base) ? TicksFromRefTime(corrected, out.base, corrected) : corrected;
  out.seg = output_segment_.value_or(NvTime::Segment{});
  ClockAdvance(clock, unit, corrected);
  WrapperLog(6, __LINE__, function, "(%p:stm_uid:%zd) OUT (GAP:%+.3f) t:%.3f->%.3f (offset:%.3f) %s", self, stream,
             Msec(difference), Sec(t), Sec(corrected), Sec(segment.offset), TimeDump(&out).c_str());
  // The difference is the one measured before any gap was closed, and its sign tells the caller
  // whether audio has to be cut.
  return {out, difference};
}

}  // namespace nvkit::impl::wrappers
