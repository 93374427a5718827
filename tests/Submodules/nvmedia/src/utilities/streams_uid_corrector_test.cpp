// The stream-uid corrector: output streams bound in order per media type, relabelled copies, resets
// that keep the output uids for the next source, placeholders, removals and concurrent corrections.
#include <gtest/gtest.h>

#include <thread>

#include "../links/LinkTestKit.h"
#include "src/utilities/streams_uid_corrector.h"

namespace nvkit::testing {
namespace {

using impl::CreateUidsCorrector;
using impl::IUidsCorrector;
using Units = IUidsCorrector::Units;

std::shared_ptr<const IMediaUnit> Video(std::optional<uint64_t> stream) { return StreamUnit(stream); }
std::shared_ptr<const IMediaUnit> Audio(uint64_t stream) { return StreamUnit(stream, NvObjectType::Audio); }

// A unit without a stream uid reads as 0 here, so the list keeps one entry per unit and can be
// compared with the outputs by position.
std::vector<uint64_t> StreamUids(const Units& units) {
  std::vector<uint64_t> uids;
  for (const auto& unit : units) uids.push_back(unit->UidsGet().stm_uid.value_or(0));
  return uids;
}

// The output uids are read from the corrector first and kept in `outputs`, with the video stream
// at index 0 and the audio streams at 1 to 4. Later checks compare against these entries, so the
// test depends on the order of the output streams and not on chosen uids.
TEST(UidsCorrector, OutputStreamsKeepTheirUidsAcrossSources) {
  auto corrector = CreateUidsCorrector(nullptr);
  // One video and four audio output streams, video first, each described by a placeholder.
  const Units placeholders = corrector->GetStreams(true, {});
  ASSERT_EQ(placeholders.size(), 5u);
  EXPECT_NE(placeholders[0]->FormatGet()->video, std::nullopt);
  for (size_t i = 1; i < 5; ++i) EXPECT_NE(placeholders[i]->FormatGet()->audio, std::nullopt);
  const std::vector<uint64_t> outputs = StreamUids(placeholders);
  EXPECT_TRUE(corrector->GetStreams(false, {}).empty());

  // A second video stream is refused and left out.
  const auto v1 = Video(11);
  // Four units go in and three come out: 11 holds the one video output, so 12 is left out, while
  // 13 and 14 take the first two audio outputs.
  const Units first = corrector->AddStreams({v1, Video(12), Audio(13), Audio(14)}, false);
  EXPECT_EQ(StreamUids(first), (std::vector<uint64_t>{outputs[0], outputs[1], outputs[2]}));
  EXPECT_EQ(v1->UidsGet().stm_uid, 11u);  // the incoming unit keeps its own uid
  // With add set, an unbound stream tries to take an output, and the error says that none is free
  // for video. Without add the same unit would give NotFound, as in the binding cases below.
  EXPECT_EQ(corrector->CorrectUnit(Video(12), true).Error(), Code(NvError::AllStreamsAreUsed));

  // The next source's streams take the same output streams in the same order.
  const Units second = corrector->AddStreams({Audio(23), Video(21), Audio(24), Audio(25)}, true);
  // The flag drops the old bindings first; otherwise 11 would still hold the video output and 21
  // would be refused. The result follows the order of the incoming units, but each output is
  // picked by media type, so audio 23 comes first with outputs[1] and video 21 second with
  // outputs[0].
  EXPECT_EQ(StreamUids(second), (std::vector<uint64_t>{outputs[1], outputs[0], outputs[2], outputs[3]}));
  EXPECT_EQ(corrector->GetStreams(false, {}).size(), 4u);
  // Four bound streams and the placeholder of outputs[4] make five, and the unit passed in is the
  // sixth.
  EXPECT_EQ(corrector->GetStreams(true, {Video(99)}).size(), 6u);
  EXPECT_EQ(corrector->GetStream(false, outputs[4]), nullptr);
  EXPECT_EQ(corrector->GetStream(true, outputs[4])->UidsGet().stm_uid, outputs[4]);
  // A lookup by output uid gives the source's unit under its own uid 21, not the relabelled copy.
  EXPECT_EQ(corrector->GetStream(false, outputs[0])->UidsGet().stm_uid, 21u);
  EXPECT_EQ(corrector->GetStream(true, 1), nullptr);
  EXPECT_EQ(corrector->ResetStreams().size(), 4u);
  EXPECT_TRUE(corrector->GetStreams(false, {}).empty());
}

// A new corrector per case keeps bindings from leaking between rows. The last step corrects
// without add, so a stream that was not bound before cannot take an output on the way.
TEST(UidsCorrector, BindingCases) {
  struct Case {
    const char* name;
    Units bound;                               // bound first with AddStreams
    std::shared_ptr<const IMediaUnit> unit;    // then corrected without add
    std::optional<size_t> selector;            // the output stream it gets, or none
    std::optional<NvError> error;
  };
  NvFormat both;
  both.video.emplace().pixel_format = "yuv420p";
  both.audio.emplace().sample_format = "fltp";
  IMediaObject::Uids avUids;
  avUids.stm_uid = 31;
  const std::shared_ptr<const IMediaUnit> av = ObjectsFactoryGet()->UnitCreate(avUids, both, {}, {}, {}, nullptr).Value();
  // In the last row the combined unit takes the video output, outputs[0], and uses up no audio
  // output, so audio 6 still gets outputs[1].
  const Case cases[] = {
      {"unbound stream", {}, Video(5), std::nullopt, NvError::NotFound},
      {"null unit", {}, nullptr, std::nullopt, NvError::InvalidArgument},
      {"bound stream", {Video(5)}, Video(5), 0, std::nullopt},
      {"second unit without stream uid (key 0)", {Video(std::nullopt)}, Video(std::nullopt), 0, std::nullopt},
      {"audio and video taken by the video selector", {av}, av, 0, std::nullopt},
      {"audio after an audio-and-video unit", {av, Audio(6)}, Audio(6), 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto corrector = CreateUidsCorrector(nullptr);
    const std::vector<uint64_t> outputs = StreamUids(corrector->GetStreams(true, {}));
    EXPECT_EQ(corrector->AddStreams(c.bound, false).size(), c.bound.size());
    auto got = corrector->CorrectUnit(c.unit, false);
    if (c.error) {
      EXPECT_EQ(got.Error(), Code(*c.error));
      continue;
    }
    ASSERT_TRUE(got.HasValue());
    EXPECT_EQ(got.Value()->UidsGet().stm_uid, outputs[*c.selector]);
    EXPECT_EQ(got.Value()->UidsGet().src_uid, c.unit->UidsGet().src_uid);
    // This compares pointers: the corrected unit has to be another object, since the incoming one
    // is shared and keeps its uid.
    EXPECT_NE(got.Value(), c.unit);
  }
}

TEST(UidsCorrector, RemoveStreamsFreesOnlyBoundStreams) {
  auto props = MapNode({{NvKey("max_video_tracks"), NvValue(2)}, {NvKey("max_audio_tracks"), NvValue(0)}});
  auto corrector = CreateUidsCorrector(props);
  const Units placeholders = corrector->GetStreams(true, {});
  ASSERT_EQ(placeholders.size(), 2u);
  const auto v1 = Video(1), v2 = Video(2);
  ASSERT_EQ(corrector->AddStreams({v1, v2}, false).size(), 2u);
  EXPECT_TRUE(corrector->RemoveStreams({Video(7), Audio(8)}).empty());
  EXPECT_EQ(corrector->GetStreams(false, {}).size(), 2u);
  // Video(1) is a new object with the same uid as v1. Removal matches by stream uid and returns
  // the unit that was bound, which is why the result equals v1 by pointer.
  EXPECT_EQ(corrector->RemoveStreams({Video(1)}), Units{v1});
  // The freed output stream takes a new stream; the other keeps its binding.
  EXPECT_EQ(corrector->CorrectUnit(Video(3), true).Value()->UidsGet().stm_uid, placeholders[0]->UidsGet().stm_uid);
  EXPECT_EQ(corrector->CorrectUnit(v2, false).Value()->UidsGet().stm_uid, placeholders[1]->UidsGet().stm_uid);
}

TEST(UidsCorrector, ConcurrentCorrectionsOfOneStream) {
  auto corrector = CreateUidsCorrector(nullptr);
  const uint64_t output = StreamUids(corrector->AddStreams({Audio(4)}, false)).at(0);
  // The threads only count failures; the check runs after both joins, so one EXPECT covers all
  // 20000 corrections.
  std::atomic<int> wrong{0};
  auto run = [&] {
    for (int i = 0; i < 10000; ++i) {
      auto got = corrector->CorrectUnit(Audio(4), false);
      if (!got.HasValue() || got.Value()->UidsGet().stm_uid != output) ++wrong;
    }
  };
  std::thread a(run), b(run);
  a.join();
  b.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(corrector->GetStream(false, output)->UidsGet().stm_uid, 4u);
}

}  // namespace
}  // namespace nvkit::testing
