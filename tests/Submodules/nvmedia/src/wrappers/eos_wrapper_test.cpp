// The fixed segment wrapper: units before, in and after the segment, duplicates up to the segment
// end after an early end, several streams ending early, units that pass untouched, and Close.
#include <gtest/gtest.h>

#include "WrapperTestKit.h"
#include "nvkit/media/MediaTime.h"
#include "nvkit/media/UnitHelpers.h"
#include "nvkit/node/NodeTree.h"
#include "src/wrappers/media_handler_wrapper.h"

namespace nvkit::testing {
namespace {

using namespace impl::wrappers;

// Runs the segment wrapper over a prepared list of packets, after which the source answers
// EndOfFile, and compares what successive MediaGet calls give. `Fixed` builds and initialises the
// wrapper, `At` makes the packets, and `Get` flattens an answer into an `Out`, so that a whole run
// compares as one list. A stream that has given a unit and stops early is continued by duplicates,
// one duration apart, until the segment end at 20 s, then closed by an end of stream; EndOfFile
// follows after that.
constexpr int64_t kSec = 10000000;

// A 1 s video packet of the stream at `seconds`, in the segment 10 s to 20 s.
std::shared_ptr<const IMediaUnit> At(std::optional<uint64_t> stream, int64_t seconds, NvMediaFlags flags = NvMediaFlags::kRegular) {
  NvTime time;
  time.ts = seconds * kSec;
  time.dur = kSec;
  time.seg = {10 * kSec, 20 * kSec, 7};
  const uint8_t bytes[1] = {1};
  const auto packet = ObjectsFactoryGet()
                          ->PacketCreate(Description(stream, std::nullopt).get(), time, sizeof(bytes), bytes, {}, {}, {})
                          .Value();
  // Replaces the flags and leaves the stream id and the time as created.
  return packet->Clone(IMediaObject::Uids{}, nullptr, flags);
}

std::shared_ptr<const IMediaUnit> WithoutDuration(const std::shared_ptr<const IMediaUnit>& unit) {
  NvTime time = *unit->TimeGet();
  time.dur.reset();
  return unit->Clone(IMediaObject::Uids{}, &time);
}

// Without a list of streams the source announces streams 1 and 2. Init has to run before the first
// get: the wrapper learns its streams there, before a unit has arrived.
std::shared_ptr<EosWrapper> Fixed(std::vector<std::shared_ptr<const IMediaUnit>> units, StreamUnits streams = {}) {
  if (streams.empty()) streams = {Description(1, std::nullopt), Description(2, std::nullopt)};
  auto source = std::make_shared<ListSource>(std::move(units), make_error_code(NvError::EndOfFile), std::move(streams));
  auto wrapper = std::static_pointer_cast<EosWrapper>(WrapperCreatorFor("fixed_segment")(
      WrapperTarget(std::shared_ptr<IMediaHandler>(source)), NodeFactoryCreate(1, "fs"), nullptr, nullptr));
  wrapper->Init({}, nullptr, {});
  return wrapper;
}

// What one MediaGet gave: stream, seconds, flags and duplicate count, or the error.
struct Out {
  Out(uint64_t s = 0, int64_t sec = 0, NvMediaFlags f = NvMediaFlags::kRegular, int64_t d = 0, std::error_code e = {})
      : stream(s), seconds(sec), flags(f), dup(d), error(e) {}
  uint64_t stream;
  int64_t seconds;
  NvMediaFlags flags;
  int64_t dup;
  std::error_code error;
  // Compares all five fields, so a wrong duplicate count or flag fails a row just as a wrong time
  // does.
  friend bool operator==(const Out&, const Out&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Out& o) {
    return os << "{" << o.stream << ", " << o.seconds << "s, flags " << static_cast<int>(o.flags) << ", dup " << o.dup
              << ", " << o.error.message() << "}";
  }
};

Out Get(EosWrapper& wrapper) {
  auto got = wrapper.MediaGet(std::nullopt, nullptr);
  if (!got.HasValue()) return {0, 0, NvMediaFlags::kRegular, 0, got.Error()};
  const auto& unit = got.Value();
  // The division drops fractions of a second, and a missing stream id reads as 0, so the tests use
  // whole seconds and ids from 1.
  return {unit->UidsGet().stm_uid.value_or(0), UnitTime(unit).value_or(kNoTime) / kSec, unit->FlagsGet(),
          FramePartGet(unit->TimeGet()).frame_dup_cnt, {}};
}

std::vector<Out> GetAll(EosWrapper& wrapper, size_t count) {
  std::vector<Out> outs;
  for (size_t i = 0; i < count; ++i) outs.push_back(Get(wrapper));
  return outs;
}

constexpr auto kReg = NvMediaFlags::kRegular;
constexpr auto kEos = NvMediaFlags::kEndOfStream;
constexpr auto kDup = NvMediaFlags::kDuplicated;
const Out kEof{0, 0, kReg, 0, make_error_code(NvError::EndOfFile)};

TEST(FixedSegment, Table) {
  struct Case {
    const char* name;
    std::vector<std::shared_ptr<const IMediaUnit>> units;
    // Also fixes the number of calls made. A second kEof at the end of a row checks that EndOfFile
    // is repeated.
    std::vector<Out> expected;
  };
  // In the first row the packet at 8 s ends at 9 s and is dropped, while the one at 9 s reaches
  // the start at 10 s and passes. In the second the flagged packet at 15 s is not given out
  // itself: duplicates run from 16 s to 19 s, since 19 + 1 reaches the end. With two streams at 17
  // s and 16 s, stream 2 is filled first, then the tie at 17 s goes to stream 1.
  const Case cases[] = {
      {"trimmed to the segment",
       {At(1, 8), At(1, 9), At(1, 10), At(1, 20), At(1, 21), At(1, 22)},
       {{1, 9}, {1, 10}, {1, 20}, {1, 20, kEos}, {1, 20, kEos}, kEof, kEof}},
      {"early end of stream is filled with duplicates",
       {At(1, 14), At(1, 15, kEos)},
       {{1, 14}, {1, 16, kDup, 1}, {1, 17, kDup, 1}, {1, 18, kDup, 1}, {1, 19, kDup, 1}, {1, 19, kEos, 1}, kEof, kEof}},
      {"early end of file is filled with duplicates",
       {At(1, 15)},
       {{1, 15}, {1, 16, kDup}, {1, 17, kDup}, {1, 18, kDup}, {1, 19, kDup}, {1, 19, kEos}, kEof}},
      {"two streams alternate, the one behind first, ties to the first",
       {At(1, 17), At(2, 16)},
       {{1, 17}, {2, 16}, {2, 17, kDup}, {1, 18, kDup}, {2, 18, kDup}, {1, 19, kDup}, {2, 19, kDup}, {1, 19, kEos},
        {2, 19, kEos}, kEof}},
      // A record that cannot be advanced (no duration, no time base) ends its stream at once.
      {"early end without a duration", {WithoutDuration(At(1, 15))}, {{1, 15}, {1, 15, kEos}, kEof}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto wrapper = Fixed(c.units);
    EXPECT_EQ(GetAll(*wrapper, c.expected.size()), c.expected);
  }
}

TEST(FixedSegment, UntimedAndStreamlessUnitsPassAfterTheEnd) {
  const auto untimed = TimedUnit(2, kNoTime);
  const auto streamless = At(std::nullopt, 25);
  auto wrapper = Fixed({At(1, 19), untimed, At(1, 25), streamless, untimed});
  EXPECT_EQ(Get(*wrapper), (Out{1, 19}));
  EXPECT_EQ(wrapper->MediaGet(std::nullopt, nullptr).Value(), untimed);
  // The packet at 25 s is turned into the end of stream 1 and carries the last time given, 19 s.
  // The one without a stream passes at the same 25 s, as it has no stream to end.
  EXPECT_EQ(Get(*wrapper), (Out{1, 19, kEos}));
  EXPECT_EQ(wrapper->MediaGet(std::nullopt, nullptr).Value(), streamless);
  EXPECT_EQ(wrapper->MediaGet(std::nullopt, nullptr).Value(), untimed);
}

TEST(FixedSegment, OutputStreamsAreTheLatestUnits) {
  auto wrapper = Fixed({At(1, 12)});
  const auto before = wrapper->OutputStreamsGet({});
  ASSERT_EQ(before.size(), 2u);
  // Until a unit arrives the list holds the descriptions from Init, which carry no time.
  EXPECT_FALSE(HasTime(before[0]->TimeGet()));
  Get(*wrapper);
  EXPECT_EQ(UnitTime(wrapper->OutputStreamGet(1)), 12 * kSec);
  EXPECT_EQ(wrapper->OutputStreamsGet({2}).size(), 1u);
  // Close forgets the streams: the end of file is answered at once.
  wrapper->Close();
  EXPECT_TRUE(wrapper->OutputStreamsGet({}).empty());
  EXPECT_EQ(wrapper->OutputStreamGet(1), nullptr);
  // Stream 1 stood at 12 s, so without Close duplicates from 13 s on would come first.
  EXPECT_EQ(Get(*wrapper), kEof);
}

TEST(FixedSegment, NoWrappedHandlerIsBlank) {
  auto wrapper = std::static_pointer_cast<EosWrapper>(WrapperCreatorFor("fixed_segment")(
      WrapperTarget(std::shared_ptr<IMediaHandler>()), NodeFactoryCreate(1, "fs"), nullptr, nullptr));
  EXPECT_EQ(wrapper->MediaGet(std::nullopt, nullptr).Error(), make_error_code(NvError::InBlankState));
}

}  // namespace
}  // namespace nvkit::testing
