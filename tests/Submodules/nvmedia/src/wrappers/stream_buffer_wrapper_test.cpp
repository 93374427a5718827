// The stream-buffers wrapper over a scripted source on a manual-clock scheduler: pulls on demand,
// when there is a pull task, pre-buffering to the main stream's target and to the per-stream
// minimum, retries of a failing source, undeclared streams, the flush after a re-creation and a
// close during a pull; then around the demultiplexer on a clip made by ffmpeg.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "../common/BufferTestKit.h"
#include "../links/LinkTestKit.h"
#include "NvHandlerStub.h"
#include "nvkit/media/UnitHelpers.h"
#include "nvkit/node/NodeJson.h"
#include "src/utilities/events_notificator_impl.h"
#include "src/factory/MediaHandlersFactory.h"
#include "src/wrappers/stream_buffer_wrapper.h"
#include "support/Support.h"

namespace nvkit::testing {
namespace {

using impl::wrappers::StreamBufferWrapper;
using UnitPtr = std::shared_ptr<const IMediaUnit>;
using UnitResult = nvbase::NvResult<UnitPtr>;
constexpr int64_t kTenth = 1000000;  // 0.1 s

// Hands out what `produce` makes of the call number; counts the calls and keeps the "pos" each
// asked for (-1 without one).
class ScriptedSource final : public HandlerStub {
 public:
  using Produce = std::function<UnitResult(size_t call)>;
  ScriptedSource(StreamUnits streams, Produce produce) : streams_(std::move(streams)), produce_(std::move(produce)) {}
  UnitResult MediaGet(std::optional<uint64_t>, const std::shared_ptr<INode>& hints) override {
    size_t call = 0;
    {
      std::lock_guard guard(lock_);
      call = positions_.size();
      positions_.push_back(hints ? hints->ValueGetConst(NvKey("pos")).value.ToDouble(-1) : -1);
    }
    return produce_(call);
  }
  StreamUnits OutputStreamsGet(const std::vector<uint64_t>&) const override { return streams_; }
  int64_t Close() override {
    ++closes;
    return 0;
  }
  size_t Calls() const {
    std::lock_guard guard(lock_);
    return positions_.size();
  }
  std::vector<double> Positions() const {
    std::lock_guard guard(lock_);
    return positions_;
  }
  std::atomic<int> closes{0};

 private:
  StreamUnits streams_;
  Produce produce_;
  mutable std::mutex lock_;
  std::vector<double> positions_;
};

// Units of the streams in turn, 40 ms apart per round, each of its stream's media type.
ScriptedSource::Produce InTurn(std::vector<std::pair<uint64_t, NvObjectType>> streams) {
  return [streams](size_t call) -> UnitResult {
    const auto& [uid, media] = streams[call % streams.size()];
    return UnitAt(uid, 0.04 * static_cast<double>(call / streams.size()), media);
  };
}

class Receiver final : public IMediaNotification {
 public:
  void OnMediaEvent(const std::shared_ptr<IMediaHandler>&, MediaEvent event, const std::shared_ptr<INode>&) override {
    std::lock_guard guard(lock_);
    events_.push_back(event);
  }
  std::vector<MediaEvent> Events() const {
    std::lock_guard guard(lock_);
    return events_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<MediaEvent> events_;
};

bool WaitFor(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A short real-time pause after which a task that was due would have run.
void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(60)); }

uint64_t VideoBuffered(const StreamBufferWrapper& wrapper, uint64_t uid) {
  const auto info = wrapper.BufferOutputGet().BuffersGet().GetStreamInfo(uid);
  return info ? info->size : 0;
}

class StreamBuffers : public ::testing::Test {
 protected:
  void Make(const char* settings, StreamUnits streams, ScriptedSource::Produce produce) {
    source_ = std::make_shared<ScriptedSource>(std::move(streams), std::move(produce));
    auto config = NodeFactoryCreate(1, "stream_buffers_out");
    if (*settings) NodeMergeInto(NodeFromJson(settings).node, config, true);
    auto events = CreateNotificationData(receiver_);
    events->Set(InterfaceId<IScheduler>, std::weak_ptr<IScheduler>(scheduler_.Get()), {}, IData::kAppend);
    wrapper_ = std::static_pointer_cast<StreamBufferWrapper>(impl::wrappers::WrapperCreatorFor("stream_buffers_out")(
        WrapperTarget(std::shared_ptr<IMediaHandler>(source_)), config, events, nullptr));
    ASSERT_FALSE(wrapper_->Init({}, nullptr, {}).Error());
  }
  std::vector<uint64_t> Sizes() const {
    std::vector<uint64_t> sizes;
    for (const auto& info : wrapper_->BufferOutputGet().BuffersGet().GetStreamsInfo()) sizes.push_back(info.size);
    return sizes;
  }
  // Waits for the call count, then lets a pull that should not come have its chance.
  void ExpectCallsSettleAt(size_t calls) {
    EXPECT_TRUE(WaitFor([&] { return source_->Calls() >= calls; })) << source_->Calls();
    Settle();
    EXPECT_EQ(source_->Calls(), calls);
  }

  ManualScheduler scheduler_;  // first: it outlives the wrapper
  std::shared_ptr<Receiver> receiver_ = std::make_shared<Receiver>();
  std::shared_ptr<ScriptedSource> source_;
  std::shared_ptr<StreamBufferWrapper> wrapper_;
};

TEST_F(StreamBuffers, PullTaskOnlyWhenPrebuffering) {
  struct Case {
    const char* settings;
    NvObjectType media;  // of the source's one stream
    bool task;
    uint64_t main;
  };
  const Case cases[] = {
      {"", NvObjectType::Video, false, 1},
      {R"({"active_buffers_max":5})", NvObjectType::Subtitle, false, 0},
      {R"({"active_buffers_max":5})", NvObjectType::Video, true, 1},
      {R"({"active_buffers_min":2})", NvObjectType::Subtitle, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    Make(c.settings, {StreamOf(1, c.media)}, [](size_t) { return UnitResult(make_error_code(NvError::EndOfFile)); });
    EXPECT_EQ(wrapper_->PullTaskIdGet() != 0, c.task);
    EXPECT_EQ(wrapper_->MainStreamUidGet(), c.main);
    wrapper_->Close();
  }
}

TEST_F(StreamBuffers, DefaultsPullOnDemandInsideTheRead) {
  Make("", {StreamOf(1)}, InTurn({{1, NvObjectType::Video}}));
  EXPECT_EQ(Sizes(), std::vector<uint64_t>{0});
  EXPECT_EQ(wrapper_->OutputStreamsGet({}), StreamUnits{source_->OutputStreamsGet({}).front()});
  for (const double seconds : {0.0, 0.04, 0.08}) {
    const auto got = wrapper_->MediaGet(std::nullopt, nullptr);
    ASSERT_TRUE(got.HasValue()) << got.Error().message();
    EXPECT_DOUBLE_EQ(SecondsOf(got.Value()), seconds);
  }
  EXPECT_EQ(source_->Calls(), 3u);
  // A position not buffered reaches the source with the reader's hints.
  ASSERT_TRUE(wrapper_->MediaGet(1, NodeFromJson(R"({"pos":7.5})").node).HasValue());
  EXPECT_EQ(source_->Positions().back(), 7.5);
}

TEST_F(StreamBuffers, MainStreamTargetAndReadsWakeThePull) {
  Make(R"({"active_buffers_max":5})", {StreamOf(2, NvObjectType::Audio), StreamOf(1)},
       InTurn({{1, NvObjectType::Video}, {2, NvObjectType::Audio}}));
  EXPECT_EQ(wrapper_->MainStreamUidGet(), 1u);
  // Video, audio, ... until the fifth video unit.
  ExpectCallsSettleAt(9);
  EXPECT_EQ(Sizes(), (std::vector<uint64_t>{4, 5}));
  const auto got = wrapper_->MediaGet(1, nullptr);
  ASSERT_TRUE(got.HasValue());
  EXPECT_DOUBLE_EQ(SecondsOf(got.Value()), 0.0);
  ExpectCallsSettleAt(11);
  EXPECT_EQ(Sizes(), (std::vector<uint64_t>{5, 5}));
}

TEST_F(StreamBuffers, MinimumAloneFillsEveryAudioAndVideoStream) {
  // The subtitle stream holds no one back.
  Make(R"({"active_buffers_min":3})", {StreamOf(1), StreamOf(2, NvObjectType::Audio), StreamOf(3, NvObjectType::Subtitle)},
       InTurn({{1, NvObjectType::Video}, {2, NvObjectType::Audio}, {3, NvObjectType::Subtitle}}));
  ExpectCallsSettleAt(8);
  EXPECT_EQ(Sizes(), (std::vector<uint64_t>{3, 3, 2}));
}

// Video is the main stream; audio either ends at once or never comes. Neither keeps the task
// pulling: video fills to its target (ended audio) or to its buffer's limit (thin audio), the unit
// refused as full waits, and the reads get every video unit in order.
TEST_F(StreamBuffers, EndedOrThinStreamLosesNoUnitOfTheOthers) {
  struct Case {
    const char* name;
    const char* settings;
    bool audioEnds;
    size_t calls;     // once the task sleeps
    uint64_t videos;  // buffered then
  };
  const Case cases[] = {
      {"ended audio", R"({"active_buffers_min":3,"active_buffers_max":6,"stream_buffers_max":8})", true, 7, 6},
      {"thin audio", R"({"active_buffers_min":3,"active_buffers_max":6,"stream_buffers_max":4})", false, 5, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make(c.settings, {StreamOf(2, NvObjectType::Audio), StreamOf(1)}, [audioEnds = c.audioEnds](size_t call) {
      if (audioEnds && call == 0) return UnitResult(UnitAsEndOfStream(UnitAt(2, 0.0, NvObjectType::Audio)));
      return UnitResult(UnitAt(1, 0.04 * static_cast<double>(call - (audioEnds ? 1 : 0))));
    });
    ExpectCallsSettleAt(c.calls);
    EXPECT_EQ(VideoBuffered(*wrapper_, 1), c.videos);
    // A sleeping task stays asleep as time passes.
    scheduler_.Advance(kTenth * 3);
    Settle();
    EXPECT_EQ(source_->Calls(), c.calls);
    for (int i = 0; i < 12; ++i) {
      const auto got = wrapper_->MediaGet(1, nullptr);
      ASSERT_TRUE(got.HasValue()) << i << ": " << got.Error().message();
      EXPECT_NEAR(SecondsOf(got.Value()), 0.04 * i, 1e-9) << i;
    }
    wrapper_->Close();
  }
}

TEST_F(StreamBuffers, FailingSourceAskedEveryTenthOfASecondAndEndedOneSleeps) {
  struct Case {
    NvError error;
    size_t afterTenth;  // calls after the clock moved 0.1 s
  };
  for (const Case c : {Case{NvError::NotReady, 2}, Case{NvError::EndOfFile, 1}}) {
    SCOPED_TRACE(static_cast<int>(c.error));
    Make(R"({"active_buffers_min":1})", {StreamOf(1)}, [error = c.error](size_t) { return UnitResult(make_error_code(error)); });
    ExpectCallsSettleAt(1);
    // The scheduler counts a time within half a millisecond as come.
    scheduler_.Advance(kTenth * 9 / 10);
    Settle();
    EXPECT_EQ(source_->Calls(), 1u);
    scheduler_.Advance(kTenth / 10);
    ExpectCallsSettleAt(c.afterTenth);
    scheduler_.Advance(kTenth);
    ExpectCallsSettleAt(c.afterTenth == 1 ? 1 : 3);
    wrapper_->Close();
  }
}

TEST_F(StreamBuffers, UndeclaredStreams) {
  struct Case {
    const char* settings;
    std::vector<uint64_t> sizes;  // of streams 1 and, when it opened a buffer, 9
  };
  const Case cases[] = {{R"({"dynamic_streams":false})", {0}}, {"", {0, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    Make(c.settings, {StreamOf(1)}, [](size_t call) -> UnitResult {
      if (call == 0) return UnitAt(9, 0.0);
      if (call == 1) return UnitAt(1, 0.0);
      return make_error_code(NvError::EndOfFile);
    });
    const auto got = wrapper_->MediaGet(1, nullptr);
    ASSERT_TRUE(got.HasValue()) << got.Error().message();
    EXPECT_EQ(got.Value()->UidsGet().stm_uid, 1u);
    EXPECT_EQ(source_->Calls(), 2u);
    EXPECT_EQ(Sizes(), c.sizes);
    wrapper_->Close();
  }
}

TEST_F(StreamBuffers, RecreationFlushesAndTheNextReadPullsAgain) {
  Make("", {StreamOf(1)}, InTurn({{1, NvObjectType::Video}}));
  const auto keep = NodeFromJson(R"({"keep_media":true})").node;
  ASSERT_DOUBLE_EQ(SecondsOf(wrapper_->MediaGet(std::nullopt, keep).Value()), 0.0);
  EXPECT_EQ(Sizes(), std::vector<uint64_t>{1});
  wrapper_->OnMediaEvent(nullptr, MediaEvent::kRecreationSucceeded, nullptr);
  EXPECT_EQ(Sizes(), std::vector<uint64_t>{0});
  EXPECT_EQ(receiver_->Events(), std::vector<MediaEvent>{MediaEvent::kRecreationSucceeded});
  EXPECT_DOUBLE_EQ(SecondsOf(wrapper_->MediaGet(std::nullopt, keep).Value()), 0.04);
  EXPECT_EQ(source_->Calls(), 2u);
}

TEST_F(StreamBuffers, CloseDuringAPullReturnsAfterIt) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> pullEnded{false};
  Make(R"({"active_buffers_min":1})", {StreamOf(1)}, [&, released](size_t) -> UnitResult {
    released.wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pullEnded = true;
    return make_error_code(NvError::NotReady);
  });
  ASSERT_TRUE(WaitFor([&] { return source_->Calls() == 1; }));
  std::atomic<bool> closed{false};
  bool endedBeforeClose = false;
  std::thread closer([&] {
    wrapper_->Close();
    endedBeforeClose = pullEnded.load();
    closed = true;
  });
  Settle();
  EXPECT_FALSE(closed.load());
  release.set_value();
  closer.join();
  EXPECT_TRUE(endedBeforeClose);
  EXPECT_GE(source_->closes.load(), 1);
  EXPECT_EQ(wrapper_->PullTaskIdGet(), 0u);
  EXPECT_TRUE(wrapper_->BufferOutputGet().BuffersGet().GetStreamsInfo().empty());
}

// Made by the factory from an item with the wrapper in its list, on the process-wide scheduler.
TEST(StreamBuffersAroundTheDemultiplexer, PrebuffersTheMainStreamAndReadsByPosition) {
  const std::string clip = (corvane::test::ProgramTempDir() / "stream_buffers_10s.mp4").string();
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x120:rate=25:duration=10 "
                                        "-c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p '" + clip + "'"));
  IContainerScheme::ItemDesc desc;
  desc.handler = std::string("av_demultiplexer");
  desc.init_props = NodeFromJson(R"({"video":{"av_decode":true}})").node;
  auto entry = NodeFromJson(R"({"active_buffers_max":50})").node;
  entry->NameSet("stream_buffers_out", false);
  desc.wrappers = NodeFactoryCreate(2);
  std::vector<NvValue> entries{NvValue::FromObject(entry)};
  desc.wrappers->ArrayInsert(NvKey(), entries);
  auto made = HandlersFactoryGet()->Create(desc, {}, nullptr, nullptr);
  ASSERT_TRUE(made.HasValue()) << made.Error().message();
  const auto wrapper = std::dynamic_pointer_cast<StreamBufferWrapper>(made.Value());
  ASSERT_TRUE(wrapper);
  ASSERT_FALSE(wrapper->Init(clip, nullptr, {}).Error());
  const uint64_t video = wrapper->MainStreamUidGet();
  ASSERT_NE(video, 0u);
  ASSERT_NE(wrapper->PullTaskIdGet(), 0u);

  // Before any read the task fills the video stream to its target and stops there.
  ASSERT_TRUE(WaitFor([&] { return VideoBuffered(*wrapper, video) >= 50; }));
  Settle();
  EXPECT_EQ(VideoBuffered(*wrapper, video), 50u);

  // 5 s lies past what is buffered: the demultiplexer seeks there. 6 s is buffered once the task
  // has refilled from the new place.
  for (const double pos : {5.0, 6.0}) {
    SCOPED_TRACE(pos);
    ASSERT_TRUE(WaitFor([&] { return VideoBuffered(*wrapper, video) >= 50; }));
    const auto got = wrapper->MediaGet(std::nullopt, NodeFromJson("{\"pos\":" + std::to_string(pos) + "}").node);
    ASSERT_TRUE(got.HasValue()) << got.Error().message();
    EXPECT_EQ(got.Value()->UidsGet().stm_uid, video);
    EXPECT_NEAR(SecondsOf(got.Value()), pos, 0.001);
  }
  wrapper->Close();
}

}  // namespace
}  // namespace nvkit::testing
