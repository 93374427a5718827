// The pipeline's time arithmetic: rescaling with rounding, conversion between time bases and 100-ns
// time, alignment of a time to a frame grid, accessors and tests on a unit's time record, the end of
// a unit and the time of the next one, moving a record by whole periods, the place of a unit in its
// segment, and the property forms of a segment and a time record. Nothing here keeps state.
// Times are 100-ns counts unless a base is named; kNoTime (INT64_MIN) is "no time", and as seconds
// the smallest positive normal double (kNoTimeSeconds) stands for it in both directions.
// Other pieces' names: UnitEndTimeGet is UnitEndTime, TimeRecordAdvance is TimeAdvance,
// TimeToTimeBase is TicksFromRefTime, SegmentPositionGet is SegmentPosition, SegmentFromNode is
// SegmentFromProps, AudioSamplesOf is AudioFrameInfo, VideoFrameRateOf is UnitFrameRate,
// FramesToTime is RateIndexToTime, TimeRoundToGrid/TimeRoundToRate/TimeRoundToRateSec are
// RateAlign/RateAlignTime/RateAlignSeconds, UnitPacketInfo is PacketPartGet.
#pragma once
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "nvkit/media/MediaObjects.h"
#include "nvkit/runtime/Time.h"

namespace nvkit {

inline constexpr double kNoTimeSeconds = std::numeric_limits<double>::min();

using OptRational = std::optional<nvutils::Rational>;

// How RateAlign picks the frame period of a time.
enum class RateRound : int32_t {
  Down = 0,     // the period whose start is at or before the time
  Nearest = 1,  // the nearest period start
  Up = 2,       // the period whose start is at or after the time
};

// Where a unit's time span lies against its segment (SegmentPosition).
enum class SegmentPlace : int32_t {
  NoTime = 0,
  BeforeStart = 1,   // ends before the segment begins
  Inside = 16,
  PastEnd = 20,      // begins inside, reaches past the end
  AtStart = 18,      // begins at or before the segment start
  NoSegment = 24,    // the segment has neither start nor end
  AfterEnd = 32,     // begins after the segment end
};

// Holds a value, a denominator other than 0 and, unless zero is allowed, a numerator other than 0.
bool RateIsValid(const OptRational& rate, bool zeroAllowed = false);

// d + (v * b + c / 2) / c over b and c reduced by their gcd, truncating toward zero; v for gcd 0.
int64_t Rescale(int64_t v, int64_t b, int64_t c, int64_t d = 0);
// (start of the period of b/c 100-ns units counted from d that holds t, its index); (t, 0) when
// b or c is 0 or b is below c.
std::pair<int64_t, int64_t> RateAlign(int64_t t, int64_t b, int64_t c, RateRound mode, int64_t d = 0);
std::pair<int64_t, int64_t> RateAlignTime(int64_t t, const OptRational& rate, RateRound mode, int64_t d = 0);
std::pair<double, int64_t> RateAlignSeconds(double x, const OptRational& rate, RateRound mode, double y = 0);
// The start time of frame n at the rate, from d; n itself for an invalid rate.
int64_t RateIndexToTime(int64_t n, const OptRational& rate, int64_t d = 0);
double RateIndexToSeconds(int64_t n, const OptRational& rate, double y = 0);
// Ticks of the base as 100-ns time; the ticks themselves for an invalid base, empty for kNoTime.
std::optional<int64_t> RefTimeFromRate(int64_t v, const OptRational& base);
// 100-ns time as ticks of the base, rounded to nearest (halves away from zero); `def` for kNoTime.
int64_t TicksFromRefTime(int64_t t, const OptRational& base, int64_t def);

// Seconds as 100-ns time, truncated toward zero; kNoTimeSeconds and values beyond the range give
// kNoTime.
int64_t SecondsToTime(double seconds);
// 100-ns time as seconds or milliseconds; kNoTime gives kNoTimeSeconds.
double NvTimeToSeconds(int64_t time);
double NvTimeToMsec(int64_t time);

namespace NvRational {
double ToDouble(const OptRational& rate, double def, bool zeroAllowed);
}  // namespace NvRational

// 0 when both doubles differ by less than the tolerance; 1 when the first is smaller (or only the
// second is present), -1 when it is larger (or only the first is present).
int32_t RationalCompare(const OptRational& a, const OptRational& b, double tolerance);
// a/g : b/g (low 32 bits of each); a : b unreduced when either is 0.
nvutils::Rational RationalReduce(int64_t a, int64_t b);

bool HasTime(const NvTime* time);
// The record's time in 100 ns (with the packet's pts offset when asked); empty without time.
std::optional<int64_t> UnitTimeGet(const NvTime* time, bool withPts = false);
std::optional<int64_t> UnitTimeGet(const std::optional<NvTime>& time, bool withPts = false);
std::optional<int64_t> UnitTime(const std::shared_ptr<const IMediaObject>& unit);
std::optional<double> UnitTimeSeconds(const NvTime* time);
const NvTime* UnitTimeRecord(const std::shared_ptr<const IMediaObject>& unit);
OptRational UnitFrameRate(const std::shared_ptr<const IMediaObject>& unit);
const NvTime::Segment* UnitSegment(const std::shared_ptr<const IMediaObject>& unit);
OptRational TimeBaseGet(const NvTime* time);
// The time minus the base time given, else minus the segment start (0 when it has none).
std::optional<int64_t> TimeSinceSegmentStart(const NvTime* time, std::optional<int64_t> baseTime = {});
// time / q * m as a double; kNoTimeSeconds for q 0.
std::optional<double> TimeScaledSeconds(const NvTime* time, uint8_t q, int64_t m);

NvTime::Frame FramePartGet(const NvTime* time);
// The frame part; another alternative gives null, or with `create` is replaced by a zero frame part.
NvTime::Frame* FramePartEnsure(NvTime* time, bool create);
NvTime::Packet PacketPartGet(const NvTime* time);
NvTime::Packet* PacketPartEnsure(NvTime* time, bool create);
bool IsKeyPacket(const NvTime* time, bool def);
bool IsLive(const NvTime* time, bool def);
bool IsNewSegment(const NvTime* time, const NvTime* previous);

SegmentPlace SegmentPosition(const NvTime* time, const OptRational& rate = {});
// ts + dur when there is a duration, else the start plus one frame period of the rate, else plus 1 ms.
std::optional<int64_t> UnitEndTime(const NvTime* time, const OptRational& rate = {});
// When the unit `count` positions later is expected (by frame grid, by audio samples or by duration).
std::optional<int64_t> UnitNextTime(const std::shared_ptr<const IMediaObject>& unit, uint64_t count);
// A copy of the record moved count periods (of the rate, else of the duration) later.
std::optional<NvTime> TimeAdvance(const NvTime* time, int64_t count, const OptRational& rate = {});

struct AudioFrameSamples {
  uint64_t samples = 0;
  int32_t sample_rate = 0;
};
// Samples in an audio frame's first plane and its rate; empty for anything else.
std::optional<AudioFrameSamples> AudioFrameInfo(const std::shared_ptr<const IMediaObject>& object);

// "in"/"out" (seconds) and "segment_uid" of the props; with `makeUid` a uid of 0 becomes a new one.
NvTime::Segment SegmentFromProps(const std::shared_ptr<const INode>& props, bool makeUid);
// The segment's set fields written into the node (a new map "segment" when it is no map).
std::shared_ptr<INode> SegmentToNode(const NvTime::Segment& segment, const std::shared_ptr<INode>& node);
// A copy with the uid given when it is present and not 0, else with a new one.
NvTime::Segment SegmentWithUid(const NvTime::Segment& segment, std::optional<uint64_t> uid);
// The record as property values (for logs and state reports); the node given for a null record.
std::shared_ptr<INode> TimeToNode(const NvTime* time, const std::shared_ptr<INode>& node);

// HH:MM:SS:FF, with ';' before the frames for drop frame.
std::string TimecodeText(const Timecode& timecode);

}  // namespace nvkit
