// The latest-unit buffer: replacement per stream, the key of units without a stream, the oldest
// unit for a reader without a stream, peeking, and a bounded wait on a manual clock.
#include <gtest/gtest.h>

#include <future>

#include "../links/LinkTestKit.h"
#include "src/containers/latest_unit_buffer.h"

namespace nvkit::testing {
namespace {

using impl::LatestUnitBuffer;

std::shared_ptr<const IMediaObject> Unit(std::optional<uint64_t> stream) { return StreamUnit(stream); }

TEST(LatestUnitBuffer, PutReplacesPerStream) {
  LatestUnitBuffer buffer;
  EXPECT_EQ(buffer.Put(nullptr).Error(), Code(NvError::NullPointer));
  const auto first = Unit(7);
  const auto second = Unit(7);
  EXPECT_EQ(buffer.Put(first).KindGet(), LatestUnitBuffer::Result::Kind::kEmpty);
  auto replaced = buffer.Put(second);
  ASSERT_TRUE(replaced.HasValue());
  EXPECT_EQ(replaced.Value().unit, first);
  // Peeking leaves the unit; taking removes it.
  for (const bool take : {false, true}) {
    auto got = buffer.Get(take, 0, 7);
    ASSERT_TRUE(got.HasValue());
    EXPECT_EQ(got.Value().unit, second);
  }
  EXPECT_EQ(buffer.Get(true, 0, 7).Error(), Code(NvError::Timeout));
}

TEST(LatestUnitBuffer, StreamlessAndOldest) {
  ManualSyncGenerator generator(1000000);
  LatestUnitBuffer buffer(generator);
  const auto oldest = Unit(5);
  const auto none = Unit(std::nullopt);
  const auto later = Unit(3);
  // Stored in this order, each a tick later; key order (1, 3, 5) is the reverse.
  for (const auto& unit : {oldest, none, later}) {
    buffer.Put(unit);
    generator.Advance(1);
  }
  // A unit without a stream (key 1) is never found by a stream's reader, not even stream 1.
  EXPECT_EQ(buffer.Get(false, 0, 1).Error(), Code(NvError::Timeout));
  auto first = buffer.Get(true, 0, std::nullopt);
  ASSERT_TRUE(first.HasValue());
  EXPECT_EQ(first.Value().unit, oldest);
  EXPECT_EQ(buffer.Get(true, 0, std::nullopt).Value().unit, none);
  EXPECT_EQ(buffer.Get(true, 0, std::nullopt).Value().unit, later);
}

TEST(LatestUnitBuffer, WaitIsBoundedAndWokenByAPut) {
  ManualSyncGenerator generator(1000000);
  LatestUnitBuffer buffer(generator);
  // Nothing arrives: Timeout once the clock passed 50 ms.
  auto empty = std::async(std::launch::async, [&] { return buffer.Get(true, 50, std::nullopt).Error(); });
  while (generator.WaitersCount() == 0) std::this_thread::yield();
  generator.Advance(500000);
  EXPECT_EQ(empty.get(), Code(NvError::Timeout));

  // A put wakes the reader of its stream before the deadline.
  auto waiting = std::async(std::launch::async, [&] { return buffer.Get(true, 50, 9).Value().unit; });
  while (generator.WaitersCount() == 0) std::this_thread::yield();
  const auto unit = Unit(9);
  buffer.Put(Unit(8));
  buffer.Put(unit);
  EXPECT_EQ(waiting.get(), unit);
}

}  // namespace
}  // namespace nvkit::testing
