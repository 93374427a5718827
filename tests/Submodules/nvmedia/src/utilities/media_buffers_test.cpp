// The per-stream unit buffers and their stream queue: positions and put indexes, new segments, the
// continuation of a stream that ends before its segment end, the put flags and limits, selection by
// time, reads, removals, waits and requests, and a producer and a consumer moving many units.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../links/LinkTestKit.h"
#include "NvTraceCapture.h"
#include "nvkit/media/MediaTime.h"
#include "src/utilities/media_buffers_impl.h"

namespace nvkit::testing {
namespace {

using impl::UnitsStreamsBuffers;
using Stream = UnitsStreamsBuffers::UnitsStream_;
using Entry = UnitsStreamsBuffers::Entry;
using UnitWithPos = IUnitsStreamsBuffers::UnitWithPos;
constexpr int64_t kNoTime = IUnitsStreamsBuffers::kNoTime;
constexpr uint64_t kNone = IUnitsStreamsBuffers::kNone;
constexpr int64_t kDur = 400000;  // 40 ms

// A unit of the stream at `ts` (none: without a time record), lasting kDur.
std::shared_ptr<const IMediaUnit> Unit(uint64_t stream, std::optional<int64_t> ts,
                                       NvMediaFlags flags = NvMediaFlags::kRegular, NvTime::Segment seg = {},
                                       NvObjectType media = NvObjectType::Video, bool key = true) {
  const auto description = StreamUnit(stream, media);
  if (!ts) return description->Clone({}, nullptr, flags);
  NvTime time;
  time.ts = *ts;
  time.dur = kDur;
  time.seg = seg;
  if (!key) time.details = NvTime::Packet{};
  return description->Clone({}, &time, flags);
}
std::shared_ptr<const IMediaUnit> At(uint64_t stream, int64_t ts, NvObjectType media = NvObjectType::Video) {
  return Unit(stream, ts, NvMediaFlags::kRegular, {}, media);
}
// A packet without the key flag: searches by key compare its own time.
std::shared_ptr<const IMediaUnit> NonKeyAt(uint64_t stream, int64_t ts) {
  return Unit(stream, ts, NvMediaFlags::kRegular, {}, NvObjectType::Video, false);
}
NvTime::Segment Seg(uint64_t uid, std::optional<int64_t> start, std::optional<int64_t> end = {}) {
  NvTime::Segment seg;
  seg.uid = uid;
  seg.start = start;
  seg.end = end;
  return seg;
}

Entry EntryOf(const std::shared_ptr<const IMediaUnit>& unit, uint64_t idx, const Stream& stream) {
  return std::make_shared<const UnitWithPos>(
      UnitWithPos{unit, UnitTimeGet(unit->TimeGet()).value_or(kNoTime), idx, stream.NextPosition(), stream.KeyPosition()});
}

// Words of the take lines ("REGULAR", "SEGMENT(EOS)", ...) written since the capture began.
std::vector<std::string> TakeWords() {
  std::vector<std::string> words;
  for (const TraceLine& line : TraceCapture::Lines()) {
    if (line.function != "nvkit::impl::UnitsStreamsBuffers::UnitsStream_::TakeFront") continue;
    const std::string text(line.text.begin(), line.text.end());
    for (const char* word : {"REGULAR", "NOT READY", "OPEN SEGMENT(EOS)", "EOS (ALREADY SIGNALED)", "SIGNAL EOS",
                             "SEGMENT(EOS)"})
      if (text.find(std::string(": ") + word + " ") != std::string::npos) {
        words.push_back(word);
        break;
      }
  }
  return words;
}

TEST(UnitsStream, PositionsRestartAfterClear) {
  std::atomic<uint64_t> held{0};
  Stream stream(1, 0, held);
  EXPECT_EQ(stream.NextPosition(), 1u);
  stream.PutBack(EntryOf(At(1, 0), 0, stream));
  EXPECT_EQ(stream.NextPosition(), 2u);
  // A clear that keeps the recent unit keeps a copy without places: the next unit is at 0.
  TraceCapture capture;
  EXPECT_EQ(stream.Clear(true), 1u);
  const std::u16string cleared = TraceCapture::Lines().back().text;
  EXPECT_NE(cleared.find(u" UID:1) Removed:1 recent:obj("), std::u16string::npos);
  ASSERT_TRUE(stream.Recent() && stream.Recent()->unit);
  EXPECT_EQ(stream.Recent()->stm, kNone);
  EXPECT_EQ(stream.Recent()->time, kNoTime);
  EXPECT_EQ(stream.NextPosition(), 0u);
  stream.PutBack(EntryOf(At(1, 10), 1, stream));
  EXPECT_EQ(stream.Clear(false), 1u);
  EXPECT_FALSE(stream.Recent());
  EXPECT_EQ(stream.NextPosition(), 1u);
}

TEST(UnitsStream, NewSegmentEmptiesTheQueue) {
  struct Case {
    const char* name;
    std::shared_ptr<const IMediaUnit> back, in;
    bool cleared;
  };
  const auto r = NvMediaFlags::kRegular;
  const NvTime::Segment seg1 = Seg(1, 0), seg2 = Seg(2, 0), seg1Later = Seg(1, 10), seg0 = Seg(0, {});
  const Case cases[] = {
      {"other segment id", Unit(1, 100, r, seg1), Unit(1, 200, r, seg2), true},
      {"other segment start", Unit(1, 100, r, seg1), Unit(1, 200, r, seg1Later), true},
      {"earlier time", Unit(1, 100, r, seg1), Unit(1, 50, r, seg1), true},
      {"later time", Unit(1, 100, r, seg1), Unit(1, 200, r, seg1), false},
      {"segment id 0", Unit(1, 100, r, seg0), Unit(1, 50, r, seg0), false},
      // A decoder's end after a seek carries time 0 in the same segment: it closes the segment.
      {"end of stream at an earlier time", Unit(1, 100, r, seg1), Unit(1, 0, NvMediaFlags::kEndOfStream, seg1), false},
      {"end of stream of another segment", Unit(1, 100, r, seg1), Unit(1, 0, NvMediaFlags::kEndOfStream, seg2), true},
      {"no time record", Unit(1, std::nullopt), Unit(1, 50, r, seg1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TraceCapture capture;
    std::atomic<uint64_t> held{0};
    Stream stream(1, 0, held);
    stream.PutBack(EntryOf(c.back, 0, stream));
    held = 1;  // the buffers count a kRegular unit that they put
    EXPECT_EQ(stream.PutBack(EntryOf(c.in, 1, stream)), c.cleared ? 1u : 2u);
    EXPECT_EQ(held.load(), c.cleared ? 0u : 1u);
    bool logged = false;
    for (const TraceLine& line : TraceCapture::Lines())
      logged = logged || std::u16string_view(line.text).find(u") NEW SEGMENT (Clear deq) IN:obj(") != std::u16string_view::npos;
    EXPECT_EQ(logged, c.cleared);
    // Only the queue goes: the recent unit is the new one, positions go on.
    EXPECT_EQ(stream.Recent()->stm, 2u);
  }
}

TEST(UnitsStream, FrontKeyWaitsForTheFirstRemoval) {
  std::atomic<uint64_t> held{0};
  Stream stream(1, 1000, held);
  stream.PutBack(EntryOf(At(1, 5000, NvObjectType::Audio), 0, stream));
  stream.PutBack(EntryOf(At(1, 9000, NvObjectType::Audio), 1, stream));
  EXPECT_EQ(stream.FrontKey(), kNoTime);
  stream.GetFront(true);
  EXPECT_EQ(stream.FrontKey(), 9000 - 1000);
  stream.GetFront(true);
  EXPECT_EQ(stream.FrontKey(), kNoTime);
}

TEST(UnitsStream, SearchesByPositionAndTime) {
  std::atomic<uint64_t> held{0};
  Stream stream(1, 0, held);
  EXPECT_FALSE(stream.UnitAtPosition(1, true));
  for (int64_t i = 0; i < 3; ++i) stream.PutBack(EntryOf(At(1, 100 * (i + 1)), static_cast<uint64_t>(i), stream));
  // Positions 1..3 at times 100, 200, 300.
  EXPECT_EQ(stream.UnitAtPosition(9, true)->time, 300);
  EXPECT_FALSE(stream.UnitAtPosition(9, false));
  EXPECT_EQ(stream.UnitAtPosition(0, true)->time, 100);
  EXPECT_EQ(stream.UnitAtPosition(2, false)->time, 200);
  EXPECT_EQ(stream.FindForTime(150, false, false)->time, 200);
  EXPECT_FALSE(stream.FindForTime(400, false, false));
  EXPECT_EQ(stream.FindForTime(400, true, false)->time, 100);
  EXPECT_EQ(stream.FindAfterIndex(0)->idx, 1u);
  EXPECT_FALSE(stream.FindAfterIndex(2));
}

TEST(UnitsStream, SearchByKeyUsesTheKeyUnitsTime) {
  std::atomic<uint64_t> held{0};
  Stream stream(1, 0, held);
  // A key packet at 100, then two packets without the key flag.
  stream.PutBack(EntryOf(At(1, 100), 0, stream));
  stream.PutBack(EntryOf(NonKeyAt(1, 200), 1, stream));
  stream.PutBack(EntryOf(NonKeyAt(1, 300), 2, stream));
  EXPECT_EQ(stream.KeyPosition(), 1u);
  // By key every entry compares at 100: a time of 150 finds nothing at or after it.
  EXPECT_FALSE(stream.FindForTime(150, false, true));
  EXPECT_EQ(stream.FindForTime(100, false, true)->time, 100);
  EXPECT_EQ(stream.FindForTime(150, false, false)->time, 200);
}

TEST(UnitsStream, EndOfStreamWithoutSegmentEndIsDropped) {
  TraceCapture capture;
  std::atomic<uint64_t> held{0};
  Stream stream(1, 0, held);
  stream.PutBack(EntryOf(Unit(1, 0, NvMediaFlags::kEndOfStream, Seg(1, 0)), 0, stream));
  EXPECT_FALSE(stream.TakeFront(true, true));
  EXPECT_EQ(stream.Size(), 0u);
  EXPECT_TRUE(stream.IsFinished(true));
  EXPECT_TRUE(TakeWords().empty());
}

TEST(UnitsStream, EarlyEndIsContinuedToTheSegmentEnd) {
  TraceCapture capture;
  std::atomic<uint64_t> held{0};
  Stream stream(1, 0, held);
  const NvTime::Segment seg = Seg(1, 0, 4 * kDur);
  stream.PutBack(EntryOf(Unit(1, 0, NvMediaFlags::kRegular, seg), 0, stream));
  stream.PutBack(EntryOf(Unit(1, kDur, NvMediaFlags::kEndOfStream, seg), 1, stream));
  ASSERT_EQ(stream.TakeFront(true, true)->time, 0);
  // The end-of-stream unit is replaced by repeats one duration apart up to the segment end...
  for (const int64_t ts : {2 * kDur, 3 * kDur, 4 * kDur}) {
    const Entry dup = stream.TakeFront(true, true);
    ASSERT_TRUE(dup && dup->unit);
    EXPECT_EQ(dup->time, ts);
    EXPECT_EQ(dup->unit->FlagsGet(), NvMediaFlags::kDuplicated);
    EXPECT_EQ(dup->idx, 1u);
  }
  // ... then an end-of-stream copy past it, the same entry once more, then nothing.
  const Entry end = stream.TakeFront(true, true);
  ASSERT_TRUE(end && end->unit);
  EXPECT_EQ(end->unit->FlagsGet(), NvMediaFlags::kEndOfStream);
  EXPECT_EQ(stream.TakeFront(true, true), end);
  EXPECT_FALSE(stream.TakeFront(true, true));
  EXPECT_FALSE(stream.TakeFront(true, true));
  EXPECT_EQ(TakeWords(), (std::vector<std::string>{"REGULAR", "SEGMENT(EOS)", "SEGMENT(EOS)", "SEGMENT(EOS)",
                                                    "SEGMENT(EOS)", "SIGNAL EOS", "EOS (ALREADY SIGNALED)",
                                                    "EOS (ALREADY SIGNALED)"}));
  // A put clears the signalled flag.
  stream.PutBack(EntryOf(Unit(1, 9 * kDur, NvMediaFlags::kEndOfStream, seg), 2, stream));
  TraceCapture::Clear();
  stream.TakeFront(true, true);
  EXPECT_EQ(TakeWords(), std::vector<std::string>{"SIGNAL EOS"});
}

TEST(UnitsStream, WithoutSegmentHandlingEndOfStreamIsRegular) {
  TraceCapture capture;
  std::atomic<uint64_t> held{0};
  Stream stream(1, 0, held);
  const auto eos = Unit(1, 0, NvMediaFlags::kEndOfStream, Seg(1, 0, 4 * kDur));
  stream.PutBack(EntryOf(eos, 0, stream));
  EXPECT_EQ(stream.TakeFront(false, false)->unit, eos);
  EXPECT_EQ(stream.TakeFront(true, false)->unit, eos);
  EXPECT_FALSE(stream.TakeFront(true, false));
  EXPECT_EQ(TakeWords(), (std::vector<std::string>{"REGULAR", "REGULAR", "REGULAR"}));
  const auto lines = TraceCapture::Lines();
  const std::string last(lines.back().text.begin(), lines.back().text.end());
  EXPECT_EQ(last.rfind("(PropsVideo UID:1) DEQ:Empty [idx:0 stm:1] RECENT:kEndOfStream ", 0), 0u) << last;
}

// ---- the buffers ----

struct Buffers : ::testing::Test {
  std::unique_ptr<IUnitsStreamsBuffers> Make(UnitRequestCallback callback = {}, int64_t lead = 0) {
    return CreateUnitsStreamsBuffers(std::move(callback), lead);
  }
  static nvbase::NvResult<IUnitsStreamsBuffers::PutInfo> Put(IUnitsStreamsBuffers& b,
                                                              const std::shared_ptr<const IMediaUnit>& unit,
                                                              uint32_t flags = 0x11,
                                                              std::optional<uint64_t> total = {},
                                                              std::optional<uint64_t> perStream = {}) {
    return b.PutUnit(unit, flags, std::nullopt, total, perStream);
  }
  static nvbase::NvResult<UnitWithPos> Take(IUnitsStreamsBuffers& b, uint32_t flags = 0x2,
                                            std::optional<uint64_t> stream = {}, std::optional<uint32_t> timeout = 0,
                                            const std::shared_ptr<const INode>& hints = nullptr) {
    return b.TakeUnit(1, flags, stream, timeout, hints);
  }
};

TEST_F(Buffers, PutIndexesCountEveryMadeEntry) {
  auto b = Make();
  EXPECT_EQ(b->PutUnit(nullptr, 0x11, {}, {}, {}).Error(), Code(NvError::MissedStreamUid));
  EXPECT_EQ(Put(*b, StreamUnit(std::nullopt)).Error(), Code(NvError::MissedStreamUid));
  const auto r = NvMediaFlags::kRegular;
  const NvTime::Segment seg1 = Seg(1, 0), seg2 = Seg(2, 0);
  struct Step {
    std::shared_ptr<const IMediaUnit> unit;
    uint32_t flags;
    uint64_t idx, stm, size;
  };
  const Step steps[] = {
      {Unit(1, 100, r, seg1), 0x11, 0, 1, 1},
      {Unit(1, 200, r, seg1), 0x11, 1, 2, 2},
      {At(2, 100), 0x10, 2, 1, 0},             // recent only, into a new stream
      {Unit(1, 300, r, seg1), 0x10, 3, 3, 0},  // recent only, queue not empty: kept nowhere
      {Unit(1, 100, r, seg2), 0x11, 4, 3, 1},  // a new segment drops two entries
      {Unit(1, 200, r, seg2), 0x11, 5, 4, 2},
  };
  for (const Step& step : steps) {
    auto put = Put(*b, step.unit, step.flags);
    ASSERT_TRUE(put.HasValue());
    EXPECT_EQ(put.Value().unit.idx, step.idx);
    EXPECT_EQ(put.Value().unit.stm, step.stm);
    EXPECT_EQ(put.Value().size, step.size);
  }
  // The recent-only put into the non-empty queue left the recent unit as it was.
  EXPECT_EQ(b->GetStreamInfo(1)->recent.idx, 5u);
  EXPECT_EQ(b->GetStreamInfo(2)->recent.idx, 2u);
  EXPECT_EQ(b->GetStreamInfo(2)->size, 0u);
  EXPECT_EQ(static_cast<impl::UnitsStreamsBuffers&>(*b).HeldCount(), 2u);
}

TEST_F(Buffers, FlagsZeroClearEveryQueueFirst) {
  auto b = Make();
  ASSERT_TRUE(Put(*b, At(1, 100)).HasValue());
  ASSERT_TRUE(Put(*b, At(2, 100)).HasValue());
  // No create bit: stream 3 is unknown, but every queue was cleared first, recent units kept.
  EXPECT_EQ(Put(*b, At(3, 200), 0).Error(), Code(NvError::StreamNotInitialized));
  for (const uint64_t uid : {1u, 2u}) {
    const auto info = b->GetStreamInfo(uid);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->size, 0u);
    ASSERT_TRUE(info->recent.unit);
    EXPECT_EQ(info->recent.time, kNoTime);
  }
  EXPECT_FALSE(b->GetStreamInfo(3));
  EXPECT_EQ(static_cast<impl::UnitsStreamsBuffers&>(*b).HeldCount(), 0u);
  // A put of a known stream with flags 0 gets the position after the kept copy.
  EXPECT_EQ(Put(*b, At(1, 300), 0).Value().unit.stm, 0u);
}

TEST_F(Buffers, LimitsAndDroppingTheOldest) {
  auto b = Make();
  ASSERT_TRUE(Put(*b, At(1, 100)).HasValue());
  EXPECT_EQ(Put(*b, At(1, 200), 0x11, 1).Error(), Code(NvError::BuffersAreFull));
  EXPECT_EQ(Put(*b, At(1, 200), 0x11, {}, 1).Error(), Code(NvError::StreamBufferIsFull));
  // With bit 1 the oldest unit goes and the put succeeds.
  auto dropped = Put(*b, At(1, 200), 0x13, {}, 1);
  ASSERT_TRUE(dropped.HasValue());
  EXPECT_EQ(b->GetStreamInfo(1)->front.time, 200);

  // Time selection picks stream 2 (its front time is still unknown, so it sorts first): its unit
  // is dropped, the next pick yields nothing, and the put fails with the limit error.
  ASSERT_TRUE(Put(*b, At(1, 300)).HasValue());
  ASSERT_TRUE(Take(*b, 0x2, 1).HasValue());  // stream 1's front time becomes 300
  ASSERT_TRUE(Put(*b, At(2, 50)).HasValue());
  EXPECT_EQ(Put(*b, At(1, 400), 0x13, {}, 1).Error(), Code(NvError::StreamBufferIsFull));
  EXPECT_EQ(b->GetStreamInfo(2)->size, 0u);
  EXPECT_EQ(b->GetStreamInfo(1)->size, 1u);
}

TEST_F(Buffers, AnEmptyAudioStreamHoldsBackTheOthers) {
  auto b = Make();
  ASSERT_TRUE(Put(*b, At(1, 0, NvObjectType::Audio)).HasValue());
  ASSERT_TRUE(Take(*b).HasValue());
  ASSERT_TRUE(Put(*b, At(2, 10)).HasValue());
  EXPECT_EQ(Take(*b).Error(), Code(NvError::BuffersIsEmpty));
  ASSERT_TRUE(Put(*b, At(1, 20, NvObjectType::Audio)).HasValue());
  EXPECT_EQ(Take(*b).Value().time, 20);
  // Audio is empty again and its front time unknown: the video unit still waits.
  EXPECT_EQ(Take(*b).Error(), Code(NvError::BuffersIsEmpty));
  EXPECT_EQ(Take(*b, 0x2, 2).Value().time, 10);
}

TEST_F(Buffers, EndsOfStreams) {
  auto b = Make();
  const NvTime::Segment open = Seg(1, 0);
  ASSERT_TRUE(Put(*b, At(1, 0)).HasValue());
  ASSERT_TRUE(Put(*b, Unit(1, kDur, NvMediaFlags::kEndOfStream, open)).HasValue());
  ASSERT_TRUE(Put(*b, At(2, 0)).HasValue());
  ASSERT_EQ(Take(*b, 0x12, 1).Value().time, 0);
  // Stream 1's end without a segment end is dropped; the stream is over, stream 2 is not.
  EXPECT_EQ(Take(*b, 0x12, 1).Error(), Code(NvError::StreamFinished));
  ASSERT_EQ(Take(*b, 0x12, 2).Value().time, 0);
  ASSERT_TRUE(Put(*b, Unit(2, kDur, NvMediaFlags::kEndOfStream, open)).HasValue());
  EXPECT_EQ(Take(*b, 0x12).Error(), Code(NvError::EndOfFile));

  // A single stream that ends early is continued, then ends the buffers.
  auto c = Make();
  const NvTime::Segment seg = Seg(1, 0, 3 * kDur);
  ASSERT_TRUE(Put(*c, Unit(1, 0, NvMediaFlags::kRegular, seg)).HasValue());
  ASSERT_TRUE(Put(*c, Unit(1, kDur, NvMediaFlags::kEndOfStream, seg)).HasValue());
  std::vector<int32_t> flags;
  for (;;) {
    auto got = Take(*c, 0x12);
    if (!got.HasValue()) {
      EXPECT_EQ(got.Error(), Code(NvError::EndOfFile));
      break;
    }
    flags.push_back(static_cast<int32_t>(got.Value().unit->FlagsGet()));
    ASSERT_LT(flags.size(), 10u);
  }
  // Once its end-of-stream copy is its recent unit the stream is no longer chosen: one end, then EndOfFile.
  EXPECT_EQ(flags, (std::vector<int32_t>{0, 2, 2, 1}));
  EXPECT_EQ(static_cast<impl::UnitsStreamsBuffers&>(*c).HeldCount(), 0u);
}

TEST_F(Buffers, RemovalsAndReads) {
  auto b = Make();
  // Stream 1 at 100, 200, 300 (idx 0, 2, 4); stream 2 at 150, 250 (idx 1, 3).
  for (const auto& [stream, ts] : std::vector<std::pair<uint64_t, int64_t>>{{1, 100}, {2, 150}, {1, 200}, {2, 250}, {1, 300}})
    ASSERT_TRUE(Put(*b, NonKeyAt(stream, ts)).HasValue());
  EXPECT_EQ(b->ReadUnitForTime(400, 1, {}).Error(), Code(NvError::IsEmpty));
  EXPECT_EQ(b->ReadUnitForTime(160, 1, {}).Value().time, 200);
  EXPECT_EQ(b->ReadUnitForTime(160, 1, {2}).Value().time, 250);
  EXPECT_EQ(b->ReadUnitsForTime(160, 1, {}).size(), 2u);
  EXPECT_EQ(b->ReadUnitAfterIndex(0, 1, {}).Value().idx, 2u);
  EXPECT_EQ(b->ReadUnitAfterIndex(1, 2, {}).Value().time, 250);
  EXPECT_EQ(b->ReadUnitAtPosition(1, 9).Value().time, 300);
  EXPECT_EQ(b->ReadUnitAtPosition(1, std::nullopt).Value().time, 100);
  EXPECT_EQ(b->ReadUnitAtPosition(7, 1).Error(), Code(NvError::StreamNotInitialized));

  // 160 is served by stream 1 at 200 (idx 2) and stream 2 at 250 (idx 3): everything put before idx 2 goes.
  EXPECT_EQ(b->RemoveUnitsBefore(160), 2u);
  EXPECT_EQ(b->GetStreamInfo(1)->front.time, 200);
  EXPECT_EQ(b->GetStreamInfo(2)->front.time, 250);
  EXPECT_EQ(b->RemoveUnitsBefore(1000), 3u);
  EXPECT_EQ(static_cast<impl::UnitsStreamsBuffers&>(*b).HeldCount(), 0u);
  // An empty queue reads its recent unit.
  EXPECT_EQ(b->ReadUnitAtPosition(1, 1).Value().time, 300);

  ASSERT_TRUE(Put(*b, At(1, 400)).HasValue());
  EXPECT_FALSE(b->RemoveStream(1, false));
  EXPECT_EQ(b->RemoveStream(1, true)->front.time, 400);
  EXPECT_EQ(b->RemoveStream(2, false)->size, 0u);
  EXPECT_TRUE(b->GetStreamsInfo().empty());
  EXPECT_EQ(static_cast<impl::UnitsStreamsBuffers&>(*b).HeldCount(), 0u);
}

// The lines of a function of the buffers, as (level, text).
std::vector<std::pair<uint32_t, std::string>> LinesOf(const char* function) {
  std::vector<std::pair<uint32_t, std::string>> found;
  for (const TraceLine& line : TraceCapture::Lines())
    if (line.function == std::string("nvkit::impl::UnitsStreamsBuffers::") + function)
      found.emplace_back(line.level, std::string(line.text.begin(), line.text.end()));
  return found;
}
using Lines = std::vector<std::pair<uint32_t, std::string>>;

TEST_F(Buffers, TimeoutZeroAsksTheCallbackOnce) {
  TraceCapture capture;
  int calls = 0;
  auto b = Make([&](std::optional<uint64_t>, const std::shared_ptr<const INode>&) {
    ++calls;
    return false;
  });
  EXPECT_EQ(Take(*b).Error(), Code(NvError::BuffersIsEmpty));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(LinesOf("WaitOrRequestUnit_"), (Lines{{6, "(next:0 stm:-1)"}, {3, "(next:0->0 stm:-1) NOT TAKEN VIA CB"}}));
  EXPECT_EQ(LinesOf("TakeUnit_"), (Lines{{6, "Select stream:0"}}));
}

TEST_F(Buffers, APosHintAsksTheCallbackFirst) {
  TraceCapture capture;
  std::vector<std::shared_ptr<const INode>> seen;
  IUnitsStreamsBuffers* self = nullptr;
  auto b = Make([&](std::optional<uint64_t>, const std::shared_ptr<const INode>& hints) {
    seen.push_back(hints);
    return Put(*self, At(1, 500)).HasValue();
  });
  self = b.get();
  ASSERT_TRUE(Put(*b, At(1, 100)).HasValue());
  const auto hints = MapNode({{NvKey("pos"), NvValue(1)}});
  // The queued unit waits: the callback is asked first, then the take finds the front unit.
  EXPECT_EQ(Take(*b, 0x2, {}, 0, hints).Value().time, 100);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], hints);
  EXPECT_EQ(LinesOf("WaitOrRequestUnit_"), (Lines{{6, "(next:1 stm:-1)"}, {6, "(next:1->2 stm:-1) TAKE VIA CB"}}));
  // Without "pos" the queue is served first.
  EXPECT_EQ(Take(*b, 0x2, {}, 0, MapNode()).Value().time, 500);
  EXPECT_EQ(seen.size(), 1u);
  // Once the callback delivered, the hints are no longer passed.
  seen.clear();
  EXPECT_EQ(Take(*b, 0x2, {}, 0, MapNode({{NvKey("pos"), NvValue(2)}})).Value().time, 500);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0]);
}

TEST_F(Buffers, RealClockPositiveTimeoutEndsWithTimeout) {
  TraceCapture capture;
  auto b = Make();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Take(*b, 0x2, {}, 50).Error(), Code(NvError::Timeout));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  // A put from another thread wakes the waiting take.
  std::thread producer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Put(*b, At(1, 7, NvObjectType::None));
  });
  EXPECT_EQ(Take(*b, 0x2, {}, 60000).Value().time, 7);
  producer.join();
  EXPECT_EQ(LinesOf("WaitOrRequestUnit_"), (Lines{{6, "(next:1 stm:-1) EVENT SIGNALED"}}));
}

TEST_F(Buffers, ProducerAndConsumerMoveEveryUnitOnceInOrder) {
  constexpr uint64_t kTotal = 100000;
  constexpr uint64_t kByCallback = 20000;  // stream 3 is fed by the request callback
  std::atomic<uint64_t> fed{0};
  IUnitsStreamsBuffers* self = nullptr;
  auto b = Make([&](std::optional<uint64_t>, const std::shared_ptr<const INode>&) {
    const uint64_t n = fed.load();
    if (n == kByCallback) return false;
    fed.store(n + 1);
    return Put(*self, At(3, static_cast<int64_t>(n), NvObjectType::None)).HasValue();
  });
  self = b.get();
  std::thread producer([&] {
    for (uint64_t i = 0; i < kTotal - kByCallback; ++i) {
      const auto unit = At(1 + i % 2, static_cast<int64_t>(i / 2), NvObjectType::None);
      while (!b->PutUnit(unit, 0x11, 1000, 64, 40).HasValue()) {
      }
    }
  });
  int64_t next[4] = {0, 0, 0, 0};
  uint64_t taken = 0;
  bool inOrder = true;
  while (taken < kTotal) {
    auto got = b->TakeUnit(0, 0x2, std::nullopt, 1000, nullptr);
    if (!got.HasValue()) continue;
    const uint64_t stream = *got.Value().unit->UidsGet().stm_uid;
    inOrder = inOrder && got.Value().time == next[stream];
    ++next[stream];
    ++taken;
  }
  producer.join();
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(next[1] + next[2], static_cast<int64_t>(kTotal - kByCallback));
  EXPECT_EQ(next[3], static_cast<int64_t>(kByCallback));
  EXPECT_EQ(static_cast<impl::UnitsStreamsBuffers&>(*b).HeldCount(), 0u);
}

}  // namespace
}  // namespace nvkit::testing
