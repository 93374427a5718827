// The time arithmetic: rescaling and alignment as tables (checked against FFmpeg's rounding), the
// record accessors, the end and next time of units, moving records, segment positions and the
// property forms of segments and time records.
#include <gtest/gtest.h>

#include <cfloat>

#include "nvkit/media/MediaTime.h"
#include "nvkit/media/ObjectsFactory.h"
#include "nvkit/node/NodePath.h"
#include "nvkit/node/NodeTree.h"

extern "C" {
#include <libavutil/mathematics.h>
}

namespace nvkit::testing {

namespace {

using nvutils::Rational;

// The unit of ts depends on base: with a base it counts ticks, without one it is read as 100-ns
// units. So 900 with base 1/90000 means 10 ms, or 100000 units, while a bare 900 stays 900.
NvTime TimeAt(int64_t ts, OptRational base = {}, std::optional<int64_t> dur = {}) {
  NvTime time;
  time.ts = ts;
  time.base = base;
  time.dur = dur;
  return time;
}

// The record gets no base, so ts and the segment bounds are in the same 100-ns unit and compare
// directly. The default uid of 0 stands for "no uid", which the new-segment rules treat
// differently from a real one.
NvTime InSegment(int64_t ts, std::optional<int64_t> start, std::optional<int64_t> end, uint64_t uid = 0) {
  NvTime time = TimeAt(ts);
  time.seg.start = start;
  time.seg.end = end;
  time.seg.uid = uid;
  return time;
}

// Frames take their format and uids from a unit, so every frame helper below starts here. Value()
// is called straight away, so these helpers suit only formats for which creation succeeds.
std::shared_ptr<IMediaUnit> StreamUnit(const NvFormat& format) {
  IMediaObject::Uids uids;
  uids.stm_uid = 3;
  return ObjectsFactoryGet()->UnitCreate(uids, format, std::nullopt, {}, {}, nullptr).Value();
}

// The frame has no planes, because the time functions tested with it read only the record and the
// format. An empty rate leaves the format without a frame rate, which sends UnitNextTime down its
// duration path.
std::shared_ptr<IMediaFrame> VideoFrame(const NvTime& time, OptRational rate) {
  NvFormat format;
  NvVideoFormat& video = format.video.emplace();
  video.pixel_format = "yuv420p";
  video.width = 16;
  video.height = 16;
  video.frame_rate = rate;
  return ObjectsFactoryGet()->FrameCreate(StreamUnit(format).get(), time, nullptr, {}, {}, {}).Value();
}

// A stereo s16 frame at 48 kHz whose one plane holds `samples` samples.
std::shared_ptr<IMediaFrame> AudioFrame(const NvTime& time, int32_t samples) {
  NvFormat format;
  NvAudioFormat& audio = format.audio.emplace();
  audio.sample_format = "s16";
  audio.channels = 2;
  audio.sample_rate = 48000;
  // The planes hold plain pointers and the frame is given no holder, so the buffer has to outlive
  // the frame; static storage ensures that. At 4 bytes a sample its 65536 bytes cover up to 16384
  // samples.
  static const std::vector<uint8_t> bytes(1 << 16);
  // A stereo s16 sample takes 2 channels * 2 bytes = 4 bytes, so 1024 samples make a plane of 4096
  // bytes. The sample count can be worked out again from that size, and the tests of
  // AudioFrameInfo and UnitNextTime depend on it.
  IMediaObjectsFactory::FrameContent content = std::vector<NvPlaneA>{{bytes.data(), samples * 4}};
  return ObjectsFactoryGet()->FrameCreate(StreamUnit(format).get(), time, &content, {}, {}, {}).Value();
}

// The record lives to the end of the caller's full expression.
const NvTime* Ptr(const NvTime& time) { return &time; }

}  // namespace

TEST(MediaTimeTest, RescaleAndRateConversions) {
  // The value is multiplied, half the divisor is added, the sum is divided and the offset comes
  // last: (5 * 2 + 1) / 3 = 3, then 3 + 10 = 13.
  EXPECT_EQ(13, Rescale(5, 2, 3, 10));
  // With a zero divisor the offset is dropped as well: the result is 5, not 15.
  EXPECT_EQ(5, Rescale(5, 0, 0, 10));
  EXPECT_EQ(7, Rescale(7, 5, 0, 1));  // a zero divisor leaves the value
  EXPECT_EQ(-1, Rescale(-5, 1, 3));   // truncation after adding half the divisor: -4/3

  struct Case {
    int64_t ticks;
    OptRational base;
    std::optional<int64_t> time;
  };
  // A base with a zero numerator and an absent base both return the ticks unchanged, while kNoTime
  // becomes an empty optional. The last row is exact: 3 * 1001 / 30000 s = 0.1001 s = 1001000
  // units.
  const Case cases[] = {
      {90000, Rational{1, 90000}, 10000000},
      {90000, Rational{0, 90000}, 90000},
      {90000, std::nullopt, 90000},
      {kNoTime, Rational{1, 90000}, std::nullopt},
      {3, Rational{1001, 30000}, 1001000},
  };
  for (const Case& c : cases) EXPECT_EQ(c.time, RefTimeFromRate(c.ticks, c.base)) << c.ticks;

  // 1.5 s in ticks of 1/25 s is 37.5, and halves go away from zero on both sides, giving 38 and
  // -38. This differs from Rescale, whose added half would pull a negative value towards zero.
  EXPECT_EQ(38, TicksFromRefTime(15000000, Rational{1, 25}, 0));
  EXPECT_EQ(-38, TicksFromRefTime(-15000000, Rational{1, 25}, 0));
  // The last argument is returned in place of a result when there is no time to convert. The zero
  // denominator after it does not use that fallback but hands the time back unchanged.
  EXPECT_EQ(77, TicksFromRefTime(kNoTime, Rational{1, 25}, 77));
  EXPECT_EQ(15000000, TicksFromRefTime(15000000, Rational{1, 0}, 0));

  // One frame at 25/1 lasts 400000 units. Without a usable rate the index itself comes back, in
  // the seconds form too, so a caller that needs a real time has to validate the rate first.
  EXPECT_EQ(400000, RateIndexToTime(1, Rational{25, 1}));
  EXPECT_EQ(9, RateIndexToTime(9, Rational{0, 1}));
  EXPECT_DOUBLE_EQ(0.04, RateIndexToSeconds(1, Rational{25, 1}));
  EXPECT_DOUBLE_EQ(9.0, RateIndexToSeconds(9, std::nullopt));
  // The marker for "no time" is mapped to one fixed value in both forms; it is not scaled, so a
  // caller can compare against kNoTimeSeconds whether it asked for seconds or milliseconds.
  EXPECT_EQ(kNoTimeSeconds, NvTimeToSeconds(kNoTime));
  EXPECT_EQ(kNoTimeSeconds, NvTimeToMsec(kNoTime));
  EXPECT_DOUBLE_EQ(4.0, NvTimeToMsec(40000));
}

// The range starts at 0 because the agreement does not extend to negative input in Rescale:
// Rescale(-5, 1, 3) gives -1, whereas rounding -1.67 to nearest gives -2.
TEST(MediaTimeTest, RoundingMatchesFfmpegForNonNegativeValues) {
  const Rational rates[] = {{25, 1}, {30000, 1001}, {60000, 1001}};
  const Rational bases[] = {{1, 90000}, {1001, 30000}};
  for (int64_t n = 0; n <= 100000; ++n) {
    // The start of frame n is n * den * 10000000 / num, so frame 1 at 30000/1001 is 333666.67,
    // rounded to 333667. The factor is widened to int64_t before the multiplication, since 1001 *
    // 10000000 does not fit in 32 bits. ASSERT stops at the first mismatch instead of printing one
    // for each of the many iterations.
    for (const Rational& rate : rates)
      ASSERT_EQ(av_rescale_rnd(n, int64_t{rate.den} * 10000000, rate.num, AV_ROUND_NEAR_INF),
                RateIndexToTime(n, rate))
          << n << " at " << rate.num << "/" << rate.den;
    // For a time base the roles of numerator and denominator swap, because a base is a duration
    // and a rate is its inverse. Tick 1 at 1/90000 is 111.1 units, which both sides round to 111.
    for (const Rational& base : bases)
      ASSERT_EQ(av_rescale_rnd(n, int64_t{base.num} * 10000000, base.den, AV_ROUND_NEAR_INF),
                RefTimeFromRate(n, base))
          << n << " in " << base.num << "/" << base.den;
  }
}

TEST(MediaTimeTest, RateAlignModes) {
  struct Case {
    int64_t t;
    RateRound mode;
    int64_t aligned;
    int64_t index;
  };
  // At 25/1 the period is 400000 and its midpoint 200000. 599999 lies 199999 into period 1, so
  // Nearest goes down; 600000 lies exactly halfway and goes up to 800000. A time already on the
  // grid stays there, even with Up.
  const Case cases[] = {
      {599999, RateRound::Down, 400000, 1},    {599999, RateRound::Nearest, 400000, 1},
      {599999, RateRound::Up, 800000, 2},      {600000, RateRound::Down, 400000, 1},
      {600000, RateRound::Nearest, 800000, 2}, {600000, RateRound::Up, 800000, 2},
      {800000, RateRound::Up, 800000, 2},      {800000, RateRound::Down, 800000, 2},
  };
  for (const Case& c : cases) {
    const auto [aligned, index] = RateAlignTime(c.t, Rational{25, 1}, c.mode);
    EXPECT_EQ(c.aligned, aligned) << c.t << " mode " << static_cast<int>(c.mode);
    EXPECT_EQ(c.index, index) << c.t << " mode " << static_cast<int>(c.mode);
  }
  // At 30000/1001 the frame starts are rounded (frame 1 at 333666.67 -> 333667); the round-down mode
  // counts a time just below a rounded start into that frame.
  struct NtscCase {
    int64_t t;
    RateRound mode;
    int64_t aligned;
    int64_t index;
  };
  // Down may return a time later than its input: 333666 yields 333667, so callers cannot assume
  // aligned <= t. For Nearest the midpoint between frames 1 and 2 is 500500: 500000 stays with
  // frame 1 and 500501 goes to frame 2, whose start 667333.33 is rounded to 667333.
  const NtscCase ntsc[] = {{333665, RateRound::Down, 0, 0},
                           {333666, RateRound::Down, 333667, 1},
                           {333667, RateRound::Down, 333667, 1},
                           {500000, RateRound::Nearest, 333667, 1},
                           {500501, RateRound::Nearest, 667333, 2},
                           {333668, RateRound::Up, 667333, 2}};
  for (const NtscCase& c : ntsc) {
    const auto [aligned, index] = RateAlignTime(c.t, Rational{30000, 1001}, c.mode);
    EXPECT_EQ(c.aligned, aligned) << c.t << " mode " << static_cast<int>(c.mode);
    EXPECT_EQ(c.index, index) << c.t << " mode " << static_cast<int>(c.mode);
  }
  // An offset moves the grid.
  EXPECT_EQ(std::make_pair(int64_t{400100}, int64_t{1}), RateAlignTime(500000, Rational{25, 1}, RateRound::Down, 100));
  // No grid: empty or zero rates, or a period below one unit.
  for (const OptRational& rate : {OptRational{}, OptRational(Rational{0, 1}), OptRational(Rational{25, 0})})
    EXPECT_EQ(std::make_pair(int64_t{599999}, int64_t{0}), RateAlignTime(599999, rate, RateRound::Up));
  EXPECT_EQ(std::make_pair(int64_t{7}, int64_t{0}), RateAlign(7, 1, 2, RateRound::Down));

  // The same grid in seconds: the period is 0.04, so 0.05 falls into period 1. With no rate the
  // input comes back with index 0, as in the integer form.
  const auto [seconds, index] = RateAlignSeconds(0.05, Rational{25, 1}, RateRound::Down);
  EXPECT_DOUBLE_EQ(0.04, seconds);
  EXPECT_EQ(1, index);
  EXPECT_EQ(std::make_pair(0.05, int64_t{0}), RateAlignSeconds(0.05, std::nullopt, RateRound::Down));
}

TEST(MediaTimeTest, RationalsCompareAndReduce) {
  // The third argument allows a zero numerator only. A zero denominator or an absent rate is
  // invalid whichever way it is set, so a valid rate can be used as a fraction but not necessarily
  // inverted.
  EXPECT_TRUE(RateIsValid(Rational{25, 1}));
  EXPECT_FALSE(RateIsValid(Rational{0, 1}));
  EXPECT_TRUE(RateIsValid(Rational{0, 1}, true));
  EXPECT_FALSE(RateIsValid(Rational{1, 0}, true));
  EXPECT_FALSE(RateIsValid(std::nullopt, true));

  // The second argument is the fallback, and the third says whether a zero value counts as a
  // result: 0/2 gives the fallback 9 with false and 0 with true.
  EXPECT_DOUBLE_EQ(0.5, NvRational::ToDouble(Rational{1, 2}, 9, false));
  EXPECT_DOUBLE_EQ(9, NvRational::ToDouble(Rational{0, 2}, 9, false));
  EXPECT_DOUBLE_EQ(0, NvRational::ToDouble(Rational{0, 2}, 9, true));

  // The sign runs opposite to the usual comparison: the result is 1 when the first value is the
  // smaller (0.02 against 0.04) and -1 when it is the larger. An absent value ranks as the
  // smallest in that order, and two absent values are equal. Sorting code has to allow for this
  // direction.
  EXPECT_EQ(0, RationalCompare(Rational{1, 25}, Rational{2, 50}, 0.001));
  EXPECT_EQ(1, RationalCompare(Rational{1, 50}, Rational{1, 25}, 0.001));
  EXPECT_EQ(-1, RationalCompare(Rational{1, 25}, Rational{1, 50}, 0.001));
  EXPECT_EQ(1, RationalCompare(std::nullopt, Rational{1, 25}, 0.001));
  EXPECT_EQ(-1, RationalCompare(Rational{1, 25}, std::nullopt, 0.001));
  EXPECT_EQ(0, RationalCompare(std::nullopt, std::nullopt, 0.001));

  // Both parts are divided by their greatest common divisor, 120 for 1920 and 1080. Zero keeps its
  // denominator, so 0/5 does not become 0/1, and the sign stays on the numerator.
  EXPECT_EQ((Rational{16, 9}), RationalReduce(1920, 1080));
  EXPECT_EQ((Rational{0, 5}), RationalReduce(0, 5));
  EXPECT_EQ((Rational{-4, 3}), RationalReduce(-8, 6));
}

TEST(MediaTimeTest, RecordAccessors) {
  EXPECT_FALSE(HasTime(nullptr));
  EXPECT_FALSE(HasTime(Ptr(TimeAt(kNoTime))));
  NvTime packet = TimeAt(900, Rational{1, 90000});
  // pkt_pts is an offset from ts, not a time of its own. The plain time is 900 ticks = 100000
  // units; with the flag set, the offset is added first: 1800 ticks = 200000 units.
  packet.details = NvTime::Packet{PacketFlags::KeyCorrupt, 900};
  EXPECT_EQ(100000, UnitTimeGet(&packet));
  EXPECT_EQ(200000, UnitTimeGet(&packet, true));
  EXPECT_EQ(std::nullopt, UnitTimeGet(std::optional<NvTime>{}));
  EXPECT_TRUE(IsKeyPacket(&packet, false));
  // The default answers only for a record that has no packet part. With no record at all the
  // result is false, even though the default is true.
  EXPECT_FALSE(IsKeyPacket(nullptr, true));
  EXPECT_TRUE(IsKeyPacket(Ptr(TimeAt(0)), true));  // no packet part: the default
  EXPECT_EQ(PacketFlags::KeyCorrupt, PacketPartGet(&packet).pkt_flags);
  // The details hold one part at a time. Without permission to create, asking for the frame part
  // of a packet record gives null; with it, the packet part is replaced. That is why pkt_pts reads
  // as the default 0 afterwards and not as 900.
  EXPECT_EQ(nullptr, FramePartEnsure(&packet, false));
  FramePartEnsure(&packet, true)->frame_dup_cnt = 2;
  EXPECT_EQ(2, FramePartGet(&packet).frame_dup_cnt);
  EXPECT_EQ(0, PacketPartGet(&packet).pkt_pts);

  NvTime live = TimeAt(0);
  // The second argument decides only while rc says nothing. Once rc is set it wins in both
  // directions: a live kind gives true against a false default, and a file kind gives false
  // against a true one.
  EXPECT_TRUE(IsLive(&live, true));
  live.rc = RateControl::kLiveWithOwnClock;
  EXPECT_TRUE(IsLive(&live, false));
  live.rc = RateControl::kMasterFileStream;
  EXPECT_FALSE(IsLive(&live, true));

  const NvTime segment = InSegment(5000000, 1000000, std::nullopt);
  // The distance is counted from the segment's start, 5000000 - 1000000. A start passed by the
  // caller takes the place of the segment's own and is not added to it, hence 3000000. Without a
  // segment the count runs from 0.
  EXPECT_EQ(4000000, TimeSinceSegmentStart(&segment));
  EXPECT_EQ(3000000, TimeSinceSegmentStart(&segment, 2000000));
  EXPECT_EQ(5000000, TimeSinceSegmentStart(Ptr(TimeAt(5000000))));
  EXPECT_EQ(std::nullopt, TimeSinceSegmentStart(nullptr));
  // A zero first factor gives the no-time marker instead of dividing by it, whereas a record
  // without a time gives an empty optional, so callers have two outcomes to handle. The scaling
  // uses the whole ts, 5000000 / 2, not the distance from the segment start.
  EXPECT_EQ(kNoTimeSeconds, TimeScaledSeconds(&segment, 0, 1));
  EXPECT_DOUBLE_EQ(2500000.0, *TimeScaledSeconds(&segment, 2, 1));
  EXPECT_EQ(std::nullopt, TimeScaledSeconds(Ptr(TimeAt(kNoTime)), 2, 1));
}

TEST(MediaTimeTest, NewSegmentTruthTable) {
  struct Case {
    uint64_t uid, prevUid;
    std::optional<int64_t> start, prevStart;
    int64_t ts, prevTs;
    bool isNew;
  };
  // The rows differ from a plain forward step mostly in one respect each. A zero uid on either
  // side is not a change, but two different non-zero uids are. With equal uids, an empty start on
  // either side is not a change; two different starts, or a ts below the previous one, are.
  const Case cases[] = {
      {0, 1, 0, 0, 10, 0, false},                         {1, 0, 0, 0, 10, 0, false},
      {2, 1, 0, 0, 10, 0, true},                          {1, 1, std::nullopt, 0, 10, 0, false},
      {1, 1, 0, std::nullopt, 10, 0, false},              {1, 1, 5, 0, 10, 0, true},
      {1, 1, 0, 0, 0, 10, true} /* time went back */,     {1, 1, 0, 0, 10, 0, false},
  };
  for (const Case& c : cases) {
    NvTime time = InSegment(c.ts, c.start, std::nullopt, c.uid);
    NvTime previous = InSegment(c.prevTs, c.prevStart, std::nullopt, c.prevUid);
    EXPECT_EQ(c.isNew, IsNewSegment(&time, &previous)) << c.uid << "/" << c.prevUid << " ts " << c.ts;
  }
  const NvTime one = InSegment(0, 0, std::nullopt, 1);
  // With nothing to compare, the answer is false, so the first record of a stream is not reported
  // as a new segment; a caller that needs that has to detect it itself.
  EXPECT_FALSE(IsNewSegment(nullptr, &one));
  EXPECT_FALSE(IsNewSegment(&one, nullptr));
}

TEST(MediaTimeTest, EndTimeAndSegmentPosition) {
  EXPECT_EQ(std::nullopt, UnitEndTime(nullptr));
  // With neither duration nor rate, a unit is taken to last 10000 units, that is 1 ms. A valid
  // rate replaces that guess with one frame period, 400000 units at 25/1.
  EXPECT_EQ(5010000, UnitEndTime(Ptr(TimeAt(5000000))));
  EXPECT_EQ(5400000, UnitEndTime(Ptr(TimeAt(5000000)), Rational{25, 1}));
  EXPECT_EQ(5000001, UnitEndTime(Ptr(TimeAt(5000000)), Rational{25, 0}));  // invalid rate: one unit
  // Time and duration are both in ticks of the base: 9 + 9 = 18 ticks of 1/90000 s = 2000 units. A
  // duration of 0 counts as none, so the next case falls back to the 1 ms default.
  EXPECT_EQ(2000, UnitEndTime(Ptr(TimeAt(9, Rational{1, 90000}, 9))));
  EXPECT_EQ(1000 + 10000, UnitEndTime(Ptr(TimeAt(9, Rational{1, 90000}, 0))));

  struct Case {
    int64_t ts;
    std::optional<int64_t> start, end;
    SegmentPlace place;
  };
  // The end is exclusive: a time exactly on it is already PastEnd, and 100 units later it is
  // AfterEnd. The start has some tolerance, as 50 units after it still reads AtStart. One bound is
  // enough to make a segment, as the last two rows show.
  const Case cases[] = {
      {5000000, 0, 10000000, SegmentPlace::Inside},      {10000000, 0, 10000000, SegmentPlace::PastEnd},
      {10000100, 0, 10000000, SegmentPlace::AfterEnd},   {50, 0, 10000000, SegmentPlace::AtStart},
      {5000000, std::nullopt, std::nullopt, SegmentPlace::NoSegment},
      {0, 20000, std::nullopt, SegmentPlace::BeforeStart}, {5000000, std::nullopt, 6000000, SegmentPlace::Inside},
  };
  for (const Case& c : cases) {
    const NvTime time = InSegment(c.ts, c.start, c.end);
    EXPECT_EQ(c.place, SegmentPosition(&time)) << c.ts;
  }
  EXPECT_EQ(SegmentPlace::NoTime, SegmentPosition(nullptr));
}

TEST(MediaTimeTest, NextTimeOfUnits) {
  // Video keeps its offset within the frame period: 450000 is 50000 into period 1 at 25/1.
  const auto video = VideoFrame(TimeAt(450000), Rational{25, 1});
  // The step is added to the frame's own time and is not snapped to the grid: 450000 + 400000 =
  // 850000, so the offset of 50000 is kept.
  EXPECT_EQ(850000, UnitNextTime(video, 1));
  EXPECT_EQ(1250000, UnitNextTime(video, 2));
  EXPECT_EQ(850000, UnitNextTime(video, 0));  // count 0 counts as one
  // A video unit with a duration and count 0 steps by its duration instead.
  EXPECT_EQ(450000 + 1000, UnitNextTime(VideoFrame(TimeAt(450000, std::nullopt, 1000), Rational{25, 1}), 0));

  // 1024 samples at 48 kHz from 0: the next frame starts at sample 1024 (213333.3 -> 213333).
  const auto audio = AudioFrame(TimeAt(0), 1024);
  EXPECT_EQ(213333, UnitNextTime(audio, 1));
  // Two frames are counted as 2048 samples from the start and converted once: 426666.67 becomes
  // 426667. Doubling the rounded 213333 would give 426666 and drift further with every frame.
  EXPECT_EQ(426667, UnitNextTime(audio, 2));
  // 213333 in samples is 1023.99..., which counts as sample 1024.
  EXPECT_EQ(426667, UnitNextTime(AudioFrame(TimeAt(213333), 1024), 1));

  // Neither rate nor audio: by duration, in the record's base, whatever the count.
  const auto plain = VideoFrame(TimeAt(90, Rational{1, 90000}, 3600), std::nullopt);
  // 90 ticks are 10000 units and 3600 ticks are 400000. The count of 5 has no effect on this path.
  // With no duration either, the step is a single unit, so the next time still moves forward.
  EXPECT_EQ(410000, UnitNextTime(plain, 5));
  EXPECT_EQ(10001, UnitNextTime(VideoFrame(TimeAt(10000), std::nullopt), 1));
  EXPECT_EQ(std::nullopt, UnitNextTime(VideoFrame(TimeAt(kNoTime), Rational{25, 1}), 1));
  EXPECT_EQ(std::nullopt, UnitNextTime(nullptr, 1));

  const auto info = AudioFrameInfo(audio);
  ASSERT_TRUE(info);
  EXPECT_EQ(1024u, info->samples);
  EXPECT_EQ(48000, info->sample_rate);
  EXPECT_FALSE(AudioFrameInfo(video));
  EXPECT_EQ((Rational{25, 1}), UnitFrameRate(video));
  EXPECT_EQ(450000, UnitTime(video));
  // The addresses are compared: the segment returned is the one inside the frame's own record and
  // not a copy, so the pointer is usable only as long as that record lives.
  EXPECT_EQ(&UnitTimeRecord(video)->seg, UnitSegment(video));
}

TEST(MediaTimeTest, AdvanceRecords) {
  // The record carries a base, a duration, a timecode and a frame part, so that each way of
  // stepping can be tried on it and the parts that have to survive the copy can be looked at.
  NvTime time = TimeAt(3600, Rational{1, 90000}, 3600);
  time.timecode.push_back({1, 2, 3, 4, false});
  time.details = NvTime::Frame{PictureType::TypeI, 0};

  // With a rate: whole frame periods, rounded into the record's base (25/1 -> 3600 ticks).
  const auto byRate = TimeAdvance(&time, 2, Rational{25, 1});
  ASSERT_TRUE(byRate);
  // The step is converted into ticks of the base: two periods of 3600 on top of the initial 3600.
  // The source record is left as it was, which lets the cases below start from 3600 again.
  EXPECT_EQ(3 * 3600, byRate->ts);
  EXPECT_EQ(1u, byRate->timecode.size());
  EXPECT_EQ(PictureType::TypeI, FramePartGet(&*byRate).frame_type);
  // A rate whose period is the record's base counts ticks.
  EXPECT_EQ(3600 + 2 * 3600, TimeAdvance(&time, 2, Rational{90000, 1})->ts);
  // Without a rate: by duration.
  EXPECT_EQ(3600 - 3600, TimeAdvance(&time, -1)->ts);
  // Neither: by one tick of the base, or nothing without a base.
  EXPECT_EQ(3605, TimeAdvance(Ptr(TimeAt(3600, Rational{1, 90000})), 5)->ts);
  // With neither rate, duration nor base there is no step size, so the result is empty rather than
  // an unchanged copy. A record without a time is empty too, even if it has a base.
  EXPECT_EQ(std::nullopt, TimeAdvance(Ptr(TimeAt(3600)), 5));
  EXPECT_EQ(std::nullopt, TimeAdvance(Ptr(TimeAt(kNoTime, Rational{1, 90000})), 5));
  // 100-ns records move by frame periods too.
  EXPECT_EQ(1200000, TimeAdvance(Ptr(TimeAt(400000)), 2, Rational{25, 1})->ts);
}

TEST(MediaTimeTest, SegmentPropertyForms) {
  // The property form is in seconds: 2 becomes 20000000 units. The no-time marker is translated to
  // kNoTime and not multiplied, so "explicitly no end" stays distinct from an absent end.
  INode::Batch batch{{NvKey("in"), NvValue(2)}, {NvKey("out"), NvValue(kNoTimeSeconds)}};
  const std::shared_ptr<INode> props = NodeCreateMap(batch);
  const NvTime::Segment read = SegmentFromProps(props, false);
  EXPECT_EQ(20000000, read.start);
  EXPECT_EQ(kNoTime, read.end);
  EXPECT_EQ(0u, read.uid);
  // With the flag set, a segment whose properties carry no uid is given a non-zero one; without it
  // the uid stays 0.
  EXPECT_NE(0u, SegmentFromProps(props, true).uid);
  EXPECT_EQ(std::nullopt, SegmentFromProps(nullptr, false).start);

  NvTime::Segment onlyUid;
  onlyUid.uid = 42;
  const auto uidNode = SegmentToNode(onlyUid, nullptr);
  EXPECT_TRUE(uidNode->NameIs("segment"));
  // Only fields that are set are written, so an empty segment produces a node with no values.
  // Readers have to treat an absent key as "not set" and not as zero.
  EXPECT_EQ(1u, uidNode->ValuesCount());
  EXPECT_EQ(42u, uidNode->ValueGet("segment_uid").value.ToUint64(0, 0));
  EXPECT_EQ(0u, SegmentToNode(NvTime::Segment{}, nullptr)->ValuesCount());
  NvTime::Segment span;
  span.start = 10000000;
  span.end = kNoTime;
  const auto spanNode = SegmentToNode(span, nullptr);
  EXPECT_DOUBLE_EQ(1.0, spanNode->ValueGet("in").value.ToDouble(0));
  EXPECT_EQ(kNoTimeSeconds, spanNode->ValueGet("out").value.ToDouble(0));

  // A given uid is stored as it is, while 0 asks for a new non-zero one. The bounds are carried
  // over in both cases.
  EXPECT_EQ(9u, SegmentWithUid(span, 9).uid);
  EXPECT_NE(0u, SegmentWithUid(span, 0).uid);
  EXPECT_EQ(10000000, SegmentWithUid(span, 0).start);
}

TEST(MediaTimeTest, TimeRecordPropertyForm) {
  // A record without a time still writes ts, as 0.0. The reading default of -1 proves that the
  // value is really present, so the node alone cannot tell "no time" from time zero.
  const auto empty = TimeToNode(Ptr(TimeAt(kNoTime)), nullptr);
  EXPECT_EQ(1u, empty->ValuesCount());
  EXPECT_DOUBLE_EQ(0.0, empty->ValueGet("ts").value.ToDouble(-1));
  const std::shared_ptr<INode> given = NodeFactoryCreate(1);
  // With no record to write, the node passed in is returned as it came. With a record, that same
  // node is filled and returned; no new one is made.
  EXPECT_EQ(given, TimeToNode(nullptr, given));

  NvTime packet = TimeAt(3600, Rational{1, 90000}, 1800);
  packet.rc = RateControl::kLiveStream;
  packet.details = NvTime::Packet{PacketFlags::Key, 900};
  packet.timecode = {{10, 0, 0, 0, true}, {1, 2, 3, 4, false}};
  const auto node = TimeToNode(&packet, given);
  EXPECT_EQ(given, node);
  // Times are written in milliseconds, unlike the segment's seconds: 3600 ticks of 1/90000 s are
  // 40 ms and 1800 are 20 ms.
  EXPECT_DOUBLE_EQ(40.0, node->ValueGet("ts").value.ToDouble(0));
  EXPECT_DOUBLE_EQ(20.0, node->ValueGet("dur").value.ToDouble(0));
  EXPECT_EQ("1/90000", node->ValueGet("base").value.ToString(""));
  EXPECT_EQ("kLiveStream", node->ValueGet("rc").value.ToString(""));
  EXPECT_EQ("Key", node->ValueGet("pkt_flags").value.ToString(""));
  // The packet time is written with its offset already applied: 3600 + 900 = 4500 ticks = 50 ms.
  // Code that reads it back must not add ts again.
  EXPECT_DOUBLE_EQ(50.0, node->ValueGet("pkt_pts").value.ToDouble(0));
  NvKeyPath first = NvKeyPath::FromText("timecode[0]");
  NvKeyPath second = NvKeyPath::FromText("timecode[1]");
  // The last field of the timecode is its flag: when set, the frame number is separated by a
  // semicolon instead of a colon. The entries keep their order in the array.
  EXPECT_EQ("10:00:00;00", NodeValueGetAtPath(node, first).value.ToString(""));
  EXPECT_EQ("01:02:03:04", NodeValueGetAtPath(node, second).value.ToString(""));

  NvTime frame = TimeAt(0);
  frame.details = NvTime::Frame{PictureType::TypeB, 0};
  const auto frameNode = TimeToNode(&frame, nullptr);
  EXPECT_EQ("TypeB", frameNode->ValueGet("frame_type").value.ToString(""));
  // A duplicate count of 0 is left out of the node; a non-zero count such as 3 is written.
  EXPECT_FALSE(frameNode->ValueGet("frame_dup_cnt").value.HasValue());
  frame.details = NvTime::Frame{PictureType::TypeB, 3};
  EXPECT_EQ(3, TimeToNode(&frame, nullptr)->ValueGet("frame_dup_cnt").value.ToInt64(0));
}

}  // namespace nvkit::testing
