// A source of three segments, each restarting at 0 (a 2 s gap inside the second), behind the times
// corrector in a serial container made from JSON: the output is one continuous time line.
#include <gtest/gtest.h>

#include "ContainerHandlers.h"

namespace nvkit::testing {
namespace {

constexpr char kSegmentsType[] = "test_segments_source";
constexpr int64_t kFrame = 400000;  // 40 ms: 25 frames a second
constexpr int kFramesPerSegment = 10;

std::shared_ptr<IMediaUnit> VideoStream() {
  NvFormat format;
  NvVideoFormat& video = format.video.emplace();
  video.pixel_format = "yuv420p";
  video.width = 16;
  video.height = 16;
  video.frame_rate = nvutils::Rational{25, 1};
  IMediaObject::Uids uids;
  uids.stm_uid = 7;
  return ObjectsFactoryGet()->UnitCreate(uids, format, {}, {}, {}, nullptr).Value();
}

// Three segments of ten frames on stream 7, every one starting at 0, then EndOfFile.
class SegmentsSource final : public MediaHandlerBase<SegmentsSource> {
 public:
  using MediaHandlerBase::MediaHandlerBase;
  ~SegmentsSource() override { CloseForTeardown(); }
  nvbase::NvResult<StreamUnits> Init(IContainerScheme::Source, const std::shared_ptr<INode>&,
                                     const StreamUnits&) override {
    HandlerStateSet(State::Ready, "SegmentsSource::Init");
    return StreamUnits{};
  }
  StreamUnits OutputStreamsGet(const std::vector<uint64_t>&) const override { return {stream_}; }
  nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MediaGet(std::optional<uint64_t>,
                                                               const std::shared_ptr<INode>&) override {
    const int next = next_.fetch_add(1);
    if (next >= 3 * kFramesPerSegment) return make_error_code(NvError::EndOfFile);
    const int segment = next / kFramesPerSegment;
    const int frame = next % kFramesPerSegment;
    NvTime time;
    time.ts = frame * kFrame + (segment == 1 && frame >= kFramesPerSegment / 2 ? 2 * 10000000 : 0);
    time.seg.uid = 100 + segment;
    const uint8_t bytes[1] = {1};
    return std::shared_ptr<const IMediaUnit>(
        ObjectsFactoryGet()->PacketCreate(stream_.get(), time, sizeof(bytes), bytes, {}, {}, {}).Value());
  }

 private:
  std::shared_ptr<const IMediaUnit> stream_ = VideoStream();
  std::atomic<int> next_{0};
};

class TimesCorrectorPipeline : public ContainerFixture {
 protected:
  static void SetUpTestSuite() {
    ContainerFixture::SetUpTestSuite();
    IMediaHandler::Specs specs;
    specs.category = HandlerCategory::kProcessor;
    specs.type_name = kSegmentsType;
    specs.input_types = specs.output_types = 0xF0E;
    specs.creator = CreatorOf<SegmentsSource>();
    HandlersFactoryGet()->HandlerRegister(std::move(specs));
  }
};

TEST_F(TimesCorrectorPipeline, SegmentsBecomeOneTimeLine) {
  auto container = Make(SchemeJson(
      "serial_container", Item("src", kSegmentsType, R"(,"wrappers":[{"wrapper_type":"times_corrector"}])")));
  ASSERT_TRUE(container);
  ASSERT_NE(container->Init({}, nullptr, {}).KindGet(), nvbase::NvResult<StreamUnits>::Kind::kError);
  ASSERT_FALSE(Start(*container));
  ASSERT_TRUE(collected_.WaitFor(3 * kFramesPerSegment)) << collected_.Units().size();
  const auto times = collected_.Times();
  ASSERT_EQ(times.size(), 3u * kFramesPerSegment);
  // Each unit starts where the one before it ended: one frame later.
  EXPECT_EQ(times[0], 0);
  for (size_t i = 1; i < times.size(); ++i) EXPECT_EQ(times[i], times[i - 1] + kFrame) << i;
}

}  // namespace
}  // namespace nvkit::testing
