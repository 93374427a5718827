// The stream buffer output: reads by time position, then by read index, then by take; a position
// with nothing buffered; peeking; waits and the end; declaring streams; new segments; the put
// limits; flushing; the end of the streams with and without the segment handling.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "BufferTestKit.h"
#include "NvTraceCapture.h"
#include "nvkit/base/NvError.h"
#include "nvkit/media/UnitHelpers.h"
#include "nvkit/node/NodeJson.h"
#include "nvkit/node/NodeTree.h"
#include "src/common/stream_buffer_output.h"

namespace nvkit::testing {
namespace {

using impl::parts::StreamBufferOutput;

std::shared_ptr<INode> Json(const std::string& text) {
  if (text.empty()) return nullptr;
  auto parsed = NodeFromJson(text);
  EXPECT_EQ(parsed.status, 0) << text;
  return parsed.node;
}

// Buffered sizes of every stream, in the buffers' order.
std::vector<uint64_t> Sizes(const StreamBufferOutput& out) {
  std::vector<uint64_t> sizes;
  for (const auto& info : out.BuffersGet().GetStreamsInfo()) sizes.push_back(info.size);
  return sizes;
}

// Video 1 at 0, 1 and 2 s and audio 2 at 0.5 and 1.5 s, put in time order.
void PutFive(StreamBufferOutput& out) {
  for (const auto& unit : {UnitAt(1, 0.0), UnitAt(2, 0.5, NvObjectType::Audio), UnitAt(1, 1.0),
                           UnitAt(2, 1.5, NvObjectType::Audio), UnitAt(1, 2.0)})
    ASSERT_TRUE(out.PutMedia(unit, std::nullopt, true).HasValue());
}

TEST(StreamBufferOutput, ReadsByPositionThenByIndexThenByTake) {
  struct Step {
    const char* hints;
    double seconds;  // of the unit handed out
  };
  // After a read by position the following reads go on by read index, leaving the units buffered;
  // when none follows, or "pos" is negative, units are taken in time order.
  const std::vector<std::vector<Step>> runs = {
      {{R"({"pos":1.0})", 1.0}, {"", 1.5}, {"", 2.0}, {"", 0.0}, {"", 0.5}, {"", 1.0}},
      {{R"({"pos":1.0})", 1.0}, {R"({"pos":-1})", 0.0}, {"", 0.5}},
      {{R"({"pos":0.7})", 1.0}, {R"({"pos":0.2})", 0.5}, {"", 1.0}},
  };
  TraceCapture capture;
  for (size_t run = 0; run < runs.size(); ++run) {
    SCOPED_TRACE(run);
    StreamBufferOutput out(nullptr, {});
    PutFive(out);
    for (const Step& step : runs[run]) {
      SCOPED_TRACE(step.hints);
      const auto got = out.MediaGet(std::nullopt, Json(step.hints));
      ASSERT_TRUE(got.HasValue()) << got.Error().message();
      EXPECT_DOUBLE_EQ(SecondsOf(got.Value()), step.seconds);
    }
  }
  // The position reads' lines name this output's source.
  std::vector<std::string> sources;
  for (const TraceLine& line : TraceCapture::Lines()) {
    if (line.function == "nvkit::impl::parts::StreamBufferOutput::MediaGet") sources.push_back(line.source);
  }
  ASSERT_FALSE(sources.empty());
  EXPECT_EQ(sources, std::vector<std::string>(sources.size(), "Submodules/nvmedia/src/common/stream_buffer_output"));
}

TEST(StreamBufferOutput, PositionNotBufferedEmptiesTheBuffersAndAsksWithThePosition) {
  StreamBufferOutput* output = nullptr;
  std::vector<double> asked;
  std::vector<uint64_t> heldWhenAsked;
  StreamBufferOutput out(nullptr, [&](std::optional<uint64_t>, const std::shared_ptr<const INode>& hints) {
    asked.push_back(hints ? hints->ValueGetConst(NvKey("pos")).value.ToDouble(-1) : -1);
    for (uint64_t size : Sizes(*output)) heldWhenAsked.push_back(size);
    return output->PutMedia(UnitAt(1, 10.0), std::nullopt, true).HasValue();
  });
  output = &out;
  PutFive(out);
  const auto got = out.MediaGet(std::nullopt, Json(R"({"pos":10.0,"timeout_msec":0})"));
  ASSERT_TRUE(got.HasValue()) << got.Error().message();
  EXPECT_DOUBLE_EQ(SecondsOf(got.Value()), 10.0);
  EXPECT_EQ(asked, std::vector<double>{10.0});
  EXPECT_EQ(heldWhenAsked, (std::vector<uint64_t>{0, 0}));
  EXPECT_EQ(Sizes(out), (std::vector<uint64_t>{0, 0}));
}

TEST(StreamBufferOutput, KeepMediaLeavesTheUnitBuffered) {
  StreamBufferOutput out(nullptr, {});
  PutFive(out);
  const auto keep = Json(R"({"keep_media":true})");
  const auto first = out.MediaGet(1, keep);
  const auto again = out.MediaGet(1, keep);
  ASSERT_TRUE(first.HasValue() && again.HasValue());
  EXPECT_EQ(first.Value(), again.Value());
  EXPECT_EQ(out.MediaGet(1, nullptr).Value(), first.Value());
  EXPECT_DOUBLE_EQ(SecondsOf(out.MediaGet(1, nullptr).Value()), 1.0);
}

TEST(StreamBufferOutput, EmptyBuffersWaitAndEnd) {
  StreamBufferOutput out(nullptr, {});
  ASSERT_FALSE(out.StreamsInit({StreamOf(1)}));
  EXPECT_EQ(out.MediaGet(std::nullopt, nullptr).Error(), Code(NvError::BuffersIsEmpty));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(out.MediaGet(std::nullopt, Json(R"({"timeout_msec":30})")).Error(), Code(NvError::Timeout));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

TEST(StreamBufferOutput, EndOfStreamWithAndWithoutFixedSegment) {
  // Kept to its segment, a stream's end-of-stream unit outside any segment end is not handed out.
  for (const bool fixed : {true, false}) {
    SCOPED_TRACE(fixed);
    StreamBufferOutput out(Json(fixed ? "" : R"({"fixed_segment":false})"), {});
    ASSERT_TRUE(out.PutMedia(UnitAt(1, 0.0), std::nullopt, true));
    ASSERT_TRUE(out.PutMedia(UnitAt(1, 1.0, NvObjectType::Video, NvMediaFlags::kEndOfStream), std::nullopt, true));
    EXPECT_DOUBLE_EQ(SecondsOf(out.MediaGet(std::nullopt, nullptr).Value()), 0.0);
    if (!fixed) {
      const auto last = out.MediaGet(std::nullopt, nullptr);
      ASSERT_TRUE(last.HasValue());
      EXPECT_TRUE(IsEndOfStream(last.Value(), false));
    }
    EXPECT_EQ(out.MediaGet(std::nullopt, nullptr).Error(), Code(NvError::EndOfFile));
  }
}

TEST(StreamBufferOutput, StreamsInitDeclaresTheListedStreams) {
  StreamBufferOutput out(nullptr, {});
  PutFive(out);
  // An empty list changes nothing.
  EXPECT_EQ(out.StreamsInit({}), Code(NvError::InvalidArgument));
  EXPECT_EQ(Sizes(out), (std::vector<uint64_t>{3, 2}));

  const auto video = StreamOf(7);
  const auto audio = StreamOf(8, NvObjectType::Audio);
  EXPECT_FALSE(out.StreamsInit({nullptr, video, audio}));
  EXPECT_EQ(Sizes(out), (std::vector<uint64_t>{0, 0}));
  EXPECT_EQ(out.OutputStreamsGet({}), (StreamUnits{video, audio}));
  EXPECT_EQ(out.OutputStreamsGet({8}), (StreamUnits{audio}));
  EXPECT_EQ(out.OutputStreamGet(8), audio);
  EXPECT_EQ(out.OutputStreamGet(1), nullptr);

  // Units without a stream declare nothing: the buffers stay cleared.
  IMediaObject::Uids none;
  const auto anonymous = ObjectsFactoryGet()->UnitCreate(none, NvFormat{}, {}, {}, {}, nullptr).Value();
  EXPECT_EQ(out.StreamsInit({anonymous}), Code(NvError::UnsupportedMediatype));
  EXPECT_TRUE(out.BuffersGet().GetStreamsInfo().empty());
}

TEST(StreamBufferOutput, NewSegmentDropsWhatWasBuffered) {
  StreamBufferOutput out(nullptr, {});
  ASSERT_TRUE(out.PutMedia(UnitAt(2, 0.5, NvObjectType::Audio, NvMediaFlags::kRegular, 0), std::nullopt, true));
  ASSERT_TRUE(out.PutMedia(UnitAt(1, 0.0, NvObjectType::Video, NvMediaFlags::kRegular, 0), std::nullopt, true));
  // The same segment, and a unit without a segment mark, keep what is there.
  ASSERT_TRUE(out.PutMedia(UnitAt(1, 1.0, NvObjectType::Video, NvMediaFlags::kRegular, 0), std::nullopt, true));
  ASSERT_TRUE(out.PutMedia(UnitAt(1, 2.0), std::nullopt, true));
  EXPECT_EQ(Sizes(out), (std::vector<uint64_t>{1, 3}));
  // The new segment's first unit is all that is left, in every stream.
  ASSERT_TRUE(out.PutMedia(UnitAt(1, 5.0, NvObjectType::Video, NvMediaFlags::kRegular, 5 * kSecond), std::nullopt,
                           true));
  EXPECT_EQ(Sizes(out), (std::vector<uint64_t>{0, 1}));
  EXPECT_DOUBLE_EQ(SecondsOf(out.MediaGet(1, nullptr).Value()), 5.0);
}

TEST(StreamBufferOutput, PutLimits) {
  struct Case {
    const char* what;
    const char* props;
    bool dynamic;
    std::vector<std::shared_ptr<const IMediaUnit>> units;
    std::error_code last;     // of the last put
    double frontSeconds;      // of stream 1's front unit afterwards; -1 for none
  };
  IMediaObject::Uids none;
  const std::shared_ptr<const IMediaUnit> anonymous =
      ObjectsFactoryGet()->UnitCreate(none, NvFormat{}, {}, {}, {}, nullptr).Value();
  const std::vector<Case> cases = {
      {"unknown stream, not dynamic", "", false, {UnitAt(1, 0.0)}, Code(NvError::StreamNotInitialized), -1},
      {"no stream uid", "", true, {anonymous}, Code(NvError::MissedStreamUid), -1},
      {"stream full", R"({"stream_buffers_max":2})", true, {UnitAt(1, 0.0), UnitAt(1, 1.0), UnitAt(1, 2.0)},
       Code(NvError::StreamBufferIsFull), 0.0},
      {"all full", R"({"total_buffers_max":2})", true,
       {UnitAt(1, 0.0), UnitAt(2, 0.5, NvObjectType::Audio), UnitAt(1, 1.0)}, Code(NvError::BuffersAreFull), 0.0},
      {"full, overwriting the oldest", R"({"stream_buffers_max":2,"overwrite_old":true})", true,
       {UnitAt(1, 0.0), UnitAt(1, 1.0), UnitAt(1, 2.0)}, {}, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StreamBufferOutput out(Json(c.props), {});
    nvbase::NvResult<int64_t> put;
    for (const auto& unit : c.units) put = out.PutMedia(unit, std::nullopt, c.dynamic);
    EXPECT_EQ(put.Error(), c.last);
    const auto info = out.BuffersGet().GetStreamInfo(1);
    EXPECT_DOUBLE_EQ(info && info->size ? SecondsOf(info->front.unit) : -1.0, c.frontSeconds);
  }
  // A put answers the stream's buffered count.
  StreamBufferOutput out(nullptr, {});
  EXPECT_EQ(out.PutMedia(UnitAt(1, 0.0), std::nullopt, true).Value(), 1);
  EXPECT_EQ(out.PutMedia(UnitAt(1, 1.0), std::nullopt, true).Value(), 2);
}

TEST(StreamBufferOutput, FlushAndClear) {
  StreamBufferOutput out(nullptr, {});
  PutFive(out);
  // The read index goes with a flush: after it the reads take again.
  ASSERT_DOUBLE_EQ(SecondsOf(out.MediaGet(std::nullopt, Json(R"({"pos":1.0})")).Value()), 1.0);
  EXPECT_EQ(out.FlushBefore(std::nullopt), 5);
  EXPECT_EQ(Sizes(out), (std::vector<uint64_t>{0, 0}));
  ASSERT_TRUE(out.PutMedia(UnitAt(1, 3.0), std::nullopt, true));
  ASSERT_TRUE(out.PutMedia(UnitAt(1, 4.0), std::nullopt, true));
  EXPECT_DOUBLE_EQ(SecondsOf(out.MediaGet(std::nullopt, nullptr).Value()), 3.0);
  EXPECT_EQ(Sizes(out), (std::vector<uint64_t>{1, 0}));
  out.Clear();
  EXPECT_TRUE(out.BuffersGet().GetStreamsInfo().empty());
  EXPECT_TRUE(out.OutputStreamsGet({}).empty());
}

}  // namespace
}  // namespace nvkit::testing
