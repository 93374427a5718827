#include "src/handlers/qv_bridge.win/qv_frame_times.h"

#include "nvkit/media/MediaTime.h"
#include "nvkit/runtime/Time.h"

namespace nvkit {

namespace {

// A template without a duration still moves its follower on by one millisecond.
constexpr int64_t kNoDurationStep = 10000;

int64_t RefTime(int64_t ticks, const NvTime& times) { return RefTimeFromRate(ticks, times.base).value_or(0); }

// Where the template unit ends, in 100-ns units.
int64_t TemplateEnd(const NvTime& templ) {
  if (templ.dur && *templ.dur > 0) return RefTime(templ.ts + *templ.dur, templ);
  return RefTime(templ.ts, templ) + kNoDurationStep;
}

NvTime::Segment SegmentOf(const VX_TIME& time, const NvTime* templ, const NvTime::Segment* segment,
                          bool continueTimes, int64_t start) {
  if (segment) return *segment;
  const bool breaks = (time.eFFlags & eQvF_Break) != 0;
  if (templ && (!breaks || continueTimes)) return templ->seg;
  NvTime::Segment opened;
  opened.start = start;
  opened.uid = NextUid();
  return opened;
}

}  // namespace

NvTime TimeFromQv(const VX_TIME& time, const NvTime* templ, const NvTime::Segment* segment, bool continueTimes) {
  NvTime times;
  times.ts = time.rtStartTime;
  if (time.rtEndTime > time.rtStartTime) times.dur = time.rtEndTime - time.rtStartTime;
  if (continueTimes && templ && templ->ts != kNoTime) times.ts = TemplateEnd(*templ);
  times.seg = SegmentOf(time, templ, segment, continueTimes, times.ts);
  const VX_TIMECODE& tc = time.tcFrame;
  if (static_cast<LONG>(tc.eTCFlags) >= 0)
    times.timecode.push_back({static_cast<uint16_t>(tc.nHours), static_cast<uint16_t>(tc.nMinutes),
                              static_cast<uint16_t>(tc.nSeconds), static_cast<uint16_t>(tc.nFrames),
                              (tc.eTCFlags & eVxTCF_DropFrame) != 0});
  return times;
}

VX_TIME TimeToQv(const NvTime& times) {
  VX_TIME time{};
  if (times.ts != kNoTime) {
    time.rtStartTime = RefTime(times.ts, times);
    time.rtEndTime = RefTime(times.ts + times.dur.value_or(1), times);
    const std::optional<int64_t>& segmentStart = times.seg.start;
    if (segmentStart && *segmentStart >= time.rtStartTime && *segmentStart < time.rtEndTime)
      time.eFFlags = eQvF_Break;
  }
  if (!times.timecode.empty()) {
    const Timecode& tc = times.timecode.front();
    time.tcFrame.nHours = tc.hours;
    time.tcFrame.nMinutes = tc.minutes;
    time.tcFrame.nSeconds = tc.seconds;
    time.tcFrame.nFrames = tc.frames;
    time.tcFrame.eTCFlags = static_cast<eVxTimecodeFlags>(tc.drop_frame ? eVxTCF_DropFrame : 0);
  }
  return time;
}

}  // namespace nvkit
