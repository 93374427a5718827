/*
 * Converts between a unit's own ticks, 100-ns reference time, seconds and frame numbers, and
 * answers timing questions about units. Rescale does the integer conversions, with RateAlign as
 * its inverse onto a frame grid; the unit helpers first fetch the NvTime record, turn it into
 * reference time through UnitTimeGet, and build end times, segment positions and next times on
 * that. Missing times travel as kNoTime in integers, kNoTimeSeconds in doubles and empty optionals
 * elsewhere, so each conversion tests for them before calculating. The last part writes times and
 * segments to property nodes and reads segments back.
 */
#include "nvkit/media/MediaTime.h"

#include <cmath>

#include "nvkit/base/EnumReflector.h"
#include "nvkit/node/NodePath.h"
#include "nvkit/node/NodeTree.h"

namespace nvkit {

namespace {

constexpr int64_t kRefClock = 10000000;  // 100-ns units per second
constexpr int64_t kSlack = 100;          // 10 us, the tolerance of SegmentPosition
// These stand in for an open segment start or end. They are -2^62 and 2^62 - 1, half the int64
// range, so adding kSlack to them cannot overflow.
constexpr int64_t kFarPast = -4611686018427387904;
constexpr int64_t kFarFuture = 4611686018427387903;

std::optional<double> SecondsValueAt(const std::shared_ptr<const INode>& props, std::string_view name) {
  NvKeyPath path{NvKey(name)};
  return NodeValueGetAtPathConst(props, path).value.GetDouble();
}

}  // namespace

// A zero numerator makes a usable value but not a usable rate, since conversions divide by it;
// only callers that just want the value allow it.
bool RateIsValid(const OptRational& rate, bool zeroAllowed) {
  return rate && rate->den != 0 && (zeroAllowed || rate->num != 0);
}

// Computes d + v * b / c, rounded to nearest for non-negative v. With v = 3003, b = 10000000 and c
// = 90000 the fraction reduces to 1000/9 and the result is 333667.
int64_t Rescale(int64_t v, int64_t b, int64_t c, int64_t d) {
  const int64_t g = NvRational::Gcd(b, c);
  // A zero divisor (g is then |b| or 0) leaves the value as it is rather than dividing by zero.
  if (g == 0 || c == 0) return v;
  // 128 bits keep v * B from overflowing, which 64-bit products of large tick counts and the
  // reference clock could do.
  const __int128 B = b / g;
  const __int128 C = c / g;
  return static_cast<int64_t>(d + (v * B + C / 2) / C);
}

// Finds the grid point d + index * b / c for t and returns its time and index. A grid finer than
// one unit (b < c) cannot be resolved in integers, so t comes back with index 0.
std::pair<int64_t, int64_t> RateAlign(int64_t t, int64_t b, int64_t c, RateRound mode, int64_t d) {
  if (b == 0 || c == 0 || b < c) return {t, 0};
  const int64_t g = NvRational::Gcd(b, c);
  const int64_t B = b / g;
  const int64_t C = c / g;
  // Grid times are themselves rounded, and the bias absorbs that. At 30000/1001 fps B is 1001000
  // and C is 3; frame 2 lies at 667333.33 and is stored as 667333. Down adds 2 to 2001999, giving
  // 2002001 / 1001000 = 2, where the bare division would fall back to frame 1.
  const int64_t bias = mode == RateRound::Up ? B - C : mode == RateRound::Nearest ? B / 2 : C - 1;
  const int64_t index = static_cast<int64_t>((bias + static_cast<__int128>(t - d) * C) / B);
  return {Rescale(index, b, c, d), index};
}

std::pair<int64_t, int64_t> RateAlignTime(int64_t t, const OptRational& rate, RateRound mode, int64_t d) {
  if (!RateIsValid(rate)) return {t, 0};
  // One frame lasts den / num seconds, hence den * 10000000 over num in 100-ns units.
  return RateAlign(t, static_cast<int64_t>(rate->den) * kRefClock, rate->num, mode, d);
}

std::pair<double, int64_t> RateAlignSeconds(double x, const OptRational& rate, RateRound mode, double y) {
  if (!RateIsValid(rate)) return {x, 0};
  const auto [aligned, index] = RateAlignTime(SecondsToTime(x), rate, mode, SecondsToTime(y));
  return {NvTimeToSeconds(aligned), index};
}

// The time of frame n counted from d: at 25/1, n = 3 and d = 0 give 1200000. Without a valid rate
// n is returned unchanged and d is ignored.
int64_t RateIndexToTime(int64_t n, const OptRational& rate, int64_t d) {
  if (!RateIsValid(rate)) return n;
  return Rescale(n, static_cast<int64_t>(rate->den) * kRefClock, rate->num, d);
}

double RateIndexToSeconds(int64_t n, const OptRational& rate, double y) {
  if (!RateIsValid(rate)) return static_cast<double>(n);
  return NvTimeToSeconds(RateIndexToTime(n, rate, SecondsToTime(y)));
}

// The base is seconds per tick, the reverse of a frame rate, so here the numerator multiplies.
// Without a valid base the value already counts 100-ns units.
std::optional<int64_t> RefTimeFromRate(int64_t v, const OptRational& base) {
  if (v == kNoTime) return std::nullopt;
  if (!RateIsValid(base)) return v;
  return Rescale(v, static_cast<int64_t>(base->num) * kRefClock, base->den, 0);
}

int64_t TicksFromRefTime(int64_t t, const OptRational& base, int64_t def) {
  if (t == kNoTime) return def;
  if (!RateIsValid(base)) return t;
  const double ticks =
      static_cast<double>(base->den) * static_cast<double>(t) / static_cast<double>(kRefClock) / base->num;
  // Rounding, not truncating, makes the round trip hold: 3003 ticks of 1/90000 become 333667,
  // which is 3003.003 ticks on the way back and gives 3003 again.
  return std::llround(ticks);
}

int64_t SecondsToTime(double seconds) {
  if (seconds == kNoTimeSeconds) return kNoTime;
  const double scaled = seconds * static_cast<double>(kRefClock);
  // Casting a double outside the int64 range is undefined, so such values become kNoTime. The test
  // is written negated so that NaN, which fails both comparisons, is caught too.
  if (!(scaled > -9.2233720368547758e18 && scaled < 9.2233720368547758e18)) return kNoTime;
  return static_cast<int64_t>(scaled);
}

double NvTimeToSeconds(int64_t time) {
  return time == kNoTime ? kNoTimeSeconds : static_cast<double>(time) / static_cast<double>(kRefClock);
}

double NvTimeToMsec(int64_t time) {
  return time == kNoTime ? kNoTimeSeconds : static_cast<double>(time) / 10000.0;
}

double NvRational::ToDouble(const OptRational& rate, double def, bool zeroAllowed) {
  if (!RateIsValid(rate, zeroAllowed)) return def;
  return static_cast<double>(rate->num) / static_cast<double>(rate->den);
}

// Orders larger values first: the result is 1 when a is the smaller and -1 when it is the larger.
// A missing value comes after any present one, and a zero denominator counts as 0.
int32_t RationalCompare(const OptRational& a, const OptRational& b, double tolerance) {
  if (!a || !b) return a ? -1 : b ? 1 : 0;
  const double x = NvRational::ToDouble(a, 0, true);
  const double y = NvRational::ToDouble(b, 0, true);
  if (std::fabs(x - y) < tolerance) return 0;
  return x < y ? 1 : -1;
}

nvutils::Rational RationalReduce(int64_t a, int64_t b) {
  const auto low = [](int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); };
  // With a zero on either side the pair is kept unreduced.
  if (a == 0 || b == 0) return {low(a), low(b)};
  const int64_t g = NvRational::Gcd(a, b);
  return {low(a / g), low(b / g)};
}

bool HasTime(const NvTime* time) { return time && time->ts != kNoTime; }

std::optional<int64_t> UnitTimeGet(const NvTime* time, bool withPts) {
  if (!HasTime(time)) return std::nullopt;
  int64_t ticks = time->ts;
  // The offset is in the same ticks as ts, so it is added before the conversion and the sum is
  // rounded only once.
  if (const auto* packet = std::get_if<NvTime::Packet>(&time->details); packet && withPts) ticks += packet->pkt_pts;
  return RefTimeFromRate(ticks, time->base);
}

std::optional<int64_t> UnitTimeGet(const std::optional<NvTime>& time, bool withPts) {
  return time ? UnitTimeGet(&*time, withPts) : std::nullopt;
}

// The record belongs to the unit's store; the caller has to hold the unit for as long as it uses
// the pointer.
const NvTime* UnitTimeRecord(const std::shared_ptr<const IMediaObject>& unit) {
  const auto face = QueryConstPtr<IMediaUnit>(unit);
  return face ? face->TimeGet() : nullptr;
}

std::optional<int64_t> UnitTime(const std::shared_ptr<const IMediaObject>& unit) {
  return UnitTimeGet(UnitTimeRecord(unit), false);
}

std::optional<double> UnitTimeSeconds(const NvTime* time) {
  const auto t = UnitTimeGet(time, false);
  return t ? std::optional<double>(NvTimeToSeconds(*t)) : std::nullopt;
}

OptRational UnitFrameRate(const std::shared_ptr<const IMediaObject>& unit) {
  const auto face = QueryConstPtr<IMediaUnit>(unit);
  const NvFormat* format = face ? face->FormatGet() : nullptr;
  const NvVideoFormat* video = format ? format->VideoConst() : nullptr;
  return video ? video->frame_rate : std::nullopt;
}

const NvTime::Segment* UnitSegment(const std::shared_ptr<const IMediaObject>& unit) {
  const NvTime* time = UnitTimeRecord(unit);
  return time ? &time->seg : nullptr;
}

OptRational TimeBaseGet(const NvTime* time) { return time ? time->base : std::nullopt; }

std::optional<int64_t> TimeSinceSegmentStart(const NvTime* time, std::optional<int64_t> baseTime) {
  const auto t = UnitTimeGet(time, false);
  if (!t) return std::nullopt;
  // Segment bounds are already in 100-ns units and need no conversion. A given baseTime takes
  // precedence over the segment start, and with neither the time counts from 0.
  return *t - (baseTime ? *baseTime : time->seg.start.value_or(0));
}

std::optional<double> TimeScaledSeconds(const NvTime* time, uint8_t q, int64_t m) {
  const auto t = UnitTimeGet(time, false);
  if (!t) return std::nullopt;
  // A zero divisor gives the no-time marker, whereas a missing time gives an empty result; callers
  // can tell the two apart.
  if (q == 0) return kNoTimeSeconds;
  return static_cast<double>(*t) / q * static_cast<double>(m);
}

NvTime::Frame FramePartGet(const NvTime* time) {
  const auto* part = time ? std::get_if<NvTime::Frame>(&time->details) : nullptr;
  return part ? *part : NvTime::Frame{};
}

// With create set, a packet part present in the record is discarded, because the variant holds one
// part at a time. Pass false to look without changing anything.
NvTime::Frame* FramePartEnsure(NvTime* time, bool create) {
  if (!time) return nullptr;
  if (auto* part = std::get_if<NvTime::Frame>(&time->details)) return part;
  return create ? &time->details.emplace<NvTime::Frame>() : nullptr;
}

NvTime::Packet PacketPartGet(const NvTime* time) {
  const auto* part = time ? std::get_if<NvTime::Packet>(&time->details) : nullptr;
  // The offset is 0 here and not the struct's default of -1, so a record without a packet part
  // reads as presented at ts.
  return part ? *part : NvTime::Packet{PacketFlags::None, 0};
}

NvTime::Packet* PacketPartEnsure(NvTime* time, bool create) {
  if (!time) return nullptr;
  if (auto* part = std::get_if<NvTime::Packet>(&time->details)) return part;
  return create ? &time->details.emplace<NvTime::Packet>(NvTime::Packet{PacketFlags::None, 0}) : nullptr;
}

// The default applies only to a record without a packet part; a missing record is never a key
// packet.
bool IsKeyPacket(const NvTime* time, bool def) {
  if (!time) return false;
  const auto* packet = std::get_if<NvTime::Packet>(&time->details);
  if (!packet) return def;
  return (static_cast<int32_t>(packet->pkt_flags) & static_cast<int32_t>(PacketFlags::Key)) != 0;
}

bool IsLive(const NvTime* time, bool def) {
  if (!time || !time->rc) return def;
  return *time->rc == RateControl::kLiveStream || *time->rc == RateControl::kLiveWithOwnClock;
}

bool IsNewSegment(const NvTime* time, const NvTime* previous) {
  // A uid of 0 means the segment is not identified, and no change can be concluded from it.
  if (!time || !previous || previous->seg.uid == 0 || time->seg.uid == 0) return false;
  if (time->seg.uid != previous->seg.uid) return true;
  if (!time->seg.start || !previous->seg.start) return false;
  // With equal uids a moved start or a step back in ts still marks a new segment. The ts values
  // are compared as raw ticks, so both records need the same base.
  return *time->seg.start != *previous->seg.start || time->ts < previous->ts;
}

std::optional<int64_t> UnitEndTime(const NvTime* time, const OptRational& rate) {
  if (!HasTime(time)) return std::nullopt;
  if (time->dur && *time->dur > 0) return RefTimeFromRate(time->ts + *time->dur, time->base);
  const int64_t start = UnitTimeGet(time, false).value_or(0);
  // Without a positive duration the unit is taken to last one frame period, 400000 at 25 fps, or 1
  // ms when there is no rate.
  return start + (rate ? RateIndexToTime(1, rate, 0) : 10000);
}

SegmentPlace SegmentPosition(const NvTime* time, const OptRational& rate) {
  if (!HasTime(time)) return SegmentPlace::NoTime;
  if (!time->seg.start && !time->seg.end) return SegmentPlace::NoSegment;
  const int64_t a = UnitTimeGet(time, false).value_or(kFarPast);
  // The slack is part of e from here on, so the comparisons below see an end 10 us later than the
  // real one.
  const int64_t e = UnitEndTime(time, rate).value_or(kFarFuture - 1) + kSlack;
  const int64_t s = time->seg.start.value_or(kFarPast);
  const int64_t z = time->seg.end.value_or(kFarFuture);
  // The order of these tests matters, since each relies on the earlier ones having failed. For a
  // segment from 0 to 10000000 and 25 fps frames, the frame at 0 is AtStart, 400000 is Inside,
  // 9600000 is PastEnd because e is 10000100, and 10400000 is AfterEnd.
  if (s >= e) return SegmentPlace::BeforeStart;
  if (s + kSlack >= a) return SegmentPlace::AtStart;
  if (a >= z + kSlack) return SegmentPlace::AfterEnd;
  if (e < z) return SegmentPlace::Inside;
  return SegmentPlace::PastEnd;
}

std::optional<AudioFrameSamples> AudioFrameInfo(const std::shared_ptr<const IMediaObject>& object) {
  constexpr int32_t kAudioFrame = static_cast<int32_t>(NvObjectType::FrameAudio);
  // The type is a set of bits; all bits of FrameAudio must be present, so sharing just some of
  // them does not pass.
  if (!object || (static_cast<int32_t>(object->ObjectTypeGet()) & kAudioFrame) != kAudioFrame) return std::nullopt;
  const auto frame = QueryConstPtr<IMediaFrame>(object);
  const NvFormat* format = frame ? frame->FormatGet() : nullptr;
  const NvAudioFormat* audio = format ? format->AudioConst() : nullptr;
  if (!audio) return std::nullopt;
  const std::vector<NvPlaneA> planes = frame->AudioPlanesGet();
  // The first plane is enough: in a planar format it holds one channel's samples, in a packed
  // format all channels, and the last argument tells which. No planes means 0 samples.
  const uint64_t samples = planes.empty() ? 0
                                          : NvAudioFormat::SamplesFromBytes(static_cast<uint64_t>(planes[0].size),
                                                                            audio, planes.size() > 1);
  return AudioFrameSamples{samples, audio->sample_rate};
}

namespace {

// The next unit's time on the frame grid, keeping this unit's offset within its frame period.
int64_t NextOnFrameGrid(int64_t t, const OptRational& rate, int64_t n) {
  const auto [t0, index] = RateAlignTime(t, rate, RateRound::Down, 0);
  // At 25 fps, t = 400010 lies 10 units into frame 1, so the next time is 800000 + 10. The offset
  // is carried over rather than snapped away.
  return RateIndexToTime(index + n, rate, 0) + (t - t0);
}

// The next audio frame's time counted in samples from this frame's position.
int64_t NextBySamples(int64_t t, const AudioFrameSamples& info, int64_t n) {
  const int64_t rate = info.sample_rate;
  int64_t position = 0;
  if (rate > 0 && rate <= kRefClock) {
    const int64_t g = NvRational::Gcd(kRefClock, rate);
    // Adding 1 and subtracting 1 undoes the rounding of t. At 48000 Hz, 1024 samples end at
    // 213333.33, stored as 213333; (213334 * 3 - 1) / 625 gives 1024, while 213333 * 3 / 625 would
    // give 1023 and lose a sample on each step.
    position = ((t + 1) * (rate / g) - 1) / (kRefClock / g);
  }
  // Counting in whole samples keeps rounding errors from adding up: from position 1024, another
  // 1024 samples lead to 2048 and so to 426667, not 426666.
  return Rescale(position + n * static_cast<int64_t>(info.samples), kRefClock, rate, 0);
}

}  // namespace

std::optional<int64_t> UnitNextTime(const std::shared_ptr<const IMediaObject>& unit, uint64_t count) {
  const NvTime* time = UnitTimeRecord(unit);
  if (!HasTime(time)) return std::nullopt;
  // A count of 0 asks for the plain next unit: a video unit then prefers its own duration, and the
  // frame grid is used only if it has none. An explicit count always takes the grid.
  const int64_t n = count == 0 ? 1 : static_cast<int64_t>(count);
  const bool noDuration = !time->dur || *time->dur <= 0;
  if (const OptRational rate = UnitFrameRate(unit)) {
    if (noDuration || count != 0) return NextOnFrameGrid(*UnitTimeGet(time, false), rate, n);
  } else if (const auto info = AudioFrameInfo(unit)) {
    return NextBySamples(*UnitTimeGet(time, false), *info, n);
  }
  // A missing or non-positive duration still moves on by one tick, so the returned time lies past
  // ts in the unit's ticks.
  const int64_t step = std::max<int64_t>(time->dur.value_or(1), 1);
  return RefTimeFromRate(time->ts + step, time->base);
}

std::optional<NvTime> TimeAdvance(const NvTime* time, int64_t count, const OptRational& rate) {
  if (!HasTime(time)) return std::nullopt;
  // Only ts changes in the copy; duration, segment and timecodes stay those of the source.
  NvTime moved = *time;
  const bool byRate = RateIsValid(rate);
  if (!byRate && time->dur) {
    moved.ts = time->ts + count * *time->dur;
    return moved;
  }
  // The inverted rate serves as a time base whose tick is one frame.
  const OptRational tb = byRate ? OptRational(nvutils::Rational{rate->den, rate->num}) : time->base;
  if (!RateIsValid(tb)) return std::nullopt;
  if (RationalCompare(tb, time->base, 0.001) != 0) {
    // Counts in frames and converts back. With ts = 3600 in 1/90000, 25 fps and count 2, the time
    // is 400000, which is frame 1; frame 3 is 1200000, or 10800 ticks. The time is rounded to a
    // whole frame on the way.
    const int64_t k = TicksFromRefTime(*UnitTimeGet(time, false), tb, kNoTime) + count;
    moved.ts = TicksFromRefTime(RefTimeFromRate(k, tb).value_or(kNoTime), time->base, kNoTime);
  } else {
    moved.ts = count * time->dur.value_or(1) + time->ts;
  }
  return moved;
}

NvTime::Segment SegmentFromProps(const std::shared_ptr<const INode>& props, bool makeUid) {
  NvTime::Segment segment;
  if (const auto in = SecondsValueAt(props, "in")) segment.start = SecondsToTime(*in);
  if (const auto out = SecondsValueAt(props, "out")) segment.end = SecondsToTime(*out);
  NvKeyPath uidPath{NvKey("segment_uid")};
  segment.uid = NodeValueGetAtPathConst(props, uidPath).value.ToUint64(0, 0);
  // A new uid is drawn only when the props have none or 0, so a uid set in the props is kept.
  if (makeUid && segment.uid == 0) segment.uid = NextUid();
  return segment;
}

// Absent fields are not written, so older values of theirs in the node remain. Bounds go out in
// seconds under the names SegmentFromProps reads.
std::shared_ptr<INode> SegmentToNode(const NvTime::Segment& segment, const std::shared_ptr<INode>& node) {
  std::shared_ptr<INode> target = NodeEnsureKind(node, 1, "segment");
  if (segment.start) target->ValueSet("in", NvValue(NvTimeToSeconds(*segment.start)));
  if (segment.end) target->ValueSet("out", NvValue(NvTimeToSeconds(*segment.end)));
  if (segment.uid != 0) target->ValueSet("segment_uid", NvValue(segment.uid));
  return target;
}

// Keeps the bounds and changes only the identity, which is enough for IsNewSegment to report a
// change from an identified segment.
NvTime::Segment SegmentWithUid(const NvTime::Segment& segment, std::optional<uint64_t> uid) {
  NvTime::Segment copy = segment;
  copy.uid = uid && *uid != 0 ? *uid : NextUid();
  return copy;
}

namespace {

void DetailsToNode(const NvTime& time, INode& node) {
  if (const auto* packet = std::get_if<NvTime::Packet>(&time.details)) {
    node.ValueSet("pkt_flags", NvValue::FromString(NvEnumReflector::ToText(packet->pkt_flags)));
    // Written as the absolute presentation time in milliseconds, not as the stored offset. An
    // offset of 0 is known and is written; a negative one is unknown and left out.
    if (packet->pkt_pts >= 0)
      node.ValueSet("pkt_pts", NvValue(static_cast<double>(UnitTimeGet(&time, true).value_or(0)) / 10000.0));
  } else if (const auto* frame = std::get_if<NvTime::Frame>(&time.details)) {
    node.ValueSet("frame_type", NvValue::FromString(NvEnumReflector::ToText(frame->frame_type)));
    if (frame->frame_dup_cnt > 0) node.ValueSet("frame_dup_cnt", NvValue(static_cast<int64_t>(frame->frame_dup_cnt)));
  }
}

void TimecodesToNode(const std::vector<Timecode>& timecodes, const std::shared_ptr<INode>& node) {
  if (timecodes.empty()) return;
  NvKeyPath path{NvKey("timecode")};
  const std::shared_ptr<INode> list = NodeAtPathCreate(node, path, 2, false);
  if (!list) return;
  for (const Timecode& timecode : timecodes)
    list->ValueInsert(NvKey(NvKey::kAppend), NvValue::FromString(TimecodeText(timecode)));
}

}  // namespace

// Times are written in milliseconds whatever the base: 90000 ticks of 1/90000 become 1000. The
// base is added as text for information, and the segment is left to SegmentToNode. Without a
// record the node is returned untouched.
std::shared_ptr<INode> TimeToNode(const NvTime* time, const std::shared_ptr<INode>& node) {
  if (!time) return node;
  std::shared_ptr<INode> target = NodeEnsureKind(node, 1);
  target->ValueSet("ts", NvValue(static_cast<double>(UnitTimeGet(time, false).value_or(0)) / 10000.0));
  if (time->dur)
    target->ValueSet("dur", NvValue(static_cast<double>(RefTimeFromRate(*time->dur, time->base).value_or(0)) / 10000.0));
  if (time->base)
    target->ValueSet("base", NvValue::FromString(nvutils::str_format("%d/%d", time->base->num, time->base->den)));
  if (time->rc) target->ValueSet("rc", NvValue::FromString(NvEnumReflector::ToText(*time->rc)));
  DetailsToNode(*time, *target);
  TimecodesToNode(time->timecode, target);
  return target;
}

std::string TimecodeText(const Timecode& timecode) {
  // Drop-frame timecodes have a semicolon before the frames, as in 01:02:03;04. Two digits is the
  // minimum width, so larger values are printed in full.
  return nvutils::str_format("%02u:%02u:%02u%c%02u", unsigned{timecode.hours}, unsigned{timecode.minutes},
                             unsigned{timecode.seconds}, timecode.drop_frame ? ';' : ':', unsigned{timecode.frames});
}

}  // namespace nvkit
