// The media mixer over real players on the jumping clock, with clips made by ffmpeg: the control
// states, the room rule of the composed-unit queue, MediaGet's waits and stream requests, a Stop and
// Start in a row, and the composition cycle (the pull order of pictures and sound, forced audio
// pulls, an audio-only output, the background's stamp, two groups, stream uids, no background, a
// muted group), with the frame period and its samples.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "ClipsTestKit.h"
#include "PlayerTestKit.h"
#include "VideoTestKit.h"
#include "nvkit/media/AudioBlock.h"
#include "nvkit/media/ObjectsFactory.h"
#include "nvkit/node/NodeTree.h"
#include "nvkit/runtime/Worker.h"
#include "src/av_wrappers/av_xobject_media.h"
#include "src/complex/mixer/media_mixer_impl.h"
#include "src/complex/overlay/overlay_group.h"
#include "src/handlers/base/MediaHandlerBase.h"
#include "support/Support.h"

namespace nvkit::testing {
namespace {

namespace fs = std::filesystem;
using namespace nvkit::impl;
using Clock = std::chrono::steady_clock;

// Two 2 s clips: 160x120 H.264 pictures with a tone as 48 kHz 16-bit stereo PCM.
struct MixerClips {
  static const MixerClips& Get() {
    static const MixerClips clips;
    return clips;
  }
  bool ok = true;
  std::string background;
  std::string source;

 private:
  MixerClips() {
    const fs::path dir = corvane::test::MakeTempDir("mixer");
    background = (dir / "background.mov").string();
    source = (dir / "source.mov").string();
    ok = corvane::test::RunCommand(TestClipCommand(background, 0, 440)) &&
         corvane::test::RunCommand(TestClipCommand(source, 120, 1000));
  }
};

NvFormat VideoFormat(int width, int height) {
  NvFormat format;
  NvVideoFormat& part = format.video.emplace();
  part.pixel_format = "yuv420p";
  part.width = width;
  part.height = height;
  part.frame_rate = nvutils::Rational{25, 1};
  return format;
}

NvFormat StereoFormat(const std::string& sampleFormat) {
  NvFormat format;
  NvAudioFormat& part = format.audio.emplace();
  part.sample_format = sampleFormat;
  part.channels = 2;
  part.sample_rate = 48000;
  return format;
}

NvFormat OutputFormat(bool video, bool audio) {
  NvFormat format;
  if (video) format.video = VideoFormat(320, 240).video;
  if (audio) format.audio = StereoFormat("fltp").audio;
  return format;
}

std::shared_ptr<INode> Hints(uint32_t timeoutMs) {
  INode::Batch values{{NvKey("timeout_msec"), NvValue(timeoutMs)}};
  return NodeCreateMap(values);
}

std::shared_ptr<INode> Props(uint32_t bufferedVideo) {
  INode::Batch values{{NvKey("buffer_video_frames"), NvValue(bufferedVideo)}};
  return NodeCreateMap(values);
}

std::vector<float> SamplesOf(const std::shared_ptr<const IMediaUnit>& unit) {
  const auto frame = QueryConstPtr<IMediaFrame>(unit);
  std::vector<float> samples;
  if (!frame) return samples;
  for (const NvPlaneA& plane : frame->AudioPlanesGet()) {
    const auto* data = reinterpret_cast<const float*>(plane.data);
    samples.insert(samples.end(), data, data + plane.size / sizeof(float));
  }
  return samples;
}

int64_t SampleCount(const std::shared_ptr<const IMediaUnit>& unit) {
  const auto frame = QueryConstPtr<IMediaFrame>(unit);
  if (!frame || frame->AudioPlanesGet().empty() || !frame->FormatGet() || !frame->FormatGet()->audio) return 0;
  return static_cast<int64_t>(
      NvAudioFormat::SamplesFromBytes(frame->AudioPlanesGet()[0].size, &*frame->FormatGet()->audio, true));
}

std::vector<std::string> MixerLines(const std::string& part = {}) {
  std::vector<std::string> lines;
  for (const auto& line : TraceCapture::Lines()) {
    if (line.function.rfind("nvkit::impl::MediaMixer::", 0) != 0) continue;
    std::string narrow(line.text.begin(), line.text.end());
    if (narrow.find(part) != std::string::npos) lines.push_back(std::to_string(line.level) + " " + narrow);
  }
  return lines;
}

std::string Src(uint64_t uid) { return "(src:" + std::to_string(uid) + ") "; }

// A block of the source's pictures at half the width, top left.
std::shared_ptr<IOverlayBlock> HalfBlock(uint64_t source, const std::string& name) {
  OverlayProps props;
  props.dst_rect.width = 0.5;
  return CreateOverlayBlock(props, nullptr, source, name);
}

// The items of a scripted source: pictures (64x32, flat) and audio runs of the given sample counts,
// in order. A request for the video stream takes the next picture, any other stream the next audio.
class FramesHandler final : public handlers::MediaHandlerBase<FramesHandler>, public IFormatConversion {
 public:
  static constexpr int kPicture = 0;

  explicit FramesHandler(const std::vector<int>& script)
      : MediaHandlerBase(SpecsOf(), nullptr, "frames_script", nullptr, nullptr) {
    video_ = StreamOf_(true);
    audio_ = StreamOf_(false);
    int64_t pictures = 0, samples = 0;
    for (const int item : script) {
      if (item == kPicture) {
        auto frame = av_lib::test::FlatPicture(AV_PIX_FMT_YUV420P, 64, 32, {100, 128, 128}, pictures++);
        units_.push_back(av_lib::frame::Wrap(std::move(frame), video_.get(), AVRational{1, 25}).Value());
      } else {
        NvAudioBlock::Ptr block = NvAudioBlock::Alloc(*audio_->FormatGet()->audio, static_cast<uint32_t>(item),
                                                      samples * 10000000 / 48000);
        samples += item;
        units_.push_back(NvAudioBlock::ToFrame(block.get(), audio_).Value());
      }
    }
    taken_.assign(units_.size(), false);
  }
  ~FramesHandler() override { CloseForTeardown(); }

  std::any Query(uint64_t iid) override {
    if (iid == InterfaceId<IFormatConversion>)
      return std::shared_ptr<IFormatConversion>(std::static_pointer_cast<FramesHandler>(shared_from_this()));
    return MediaHandlerBase::Query(iid);
  }
  nvbase::NvResult<StreamUnits> Init(IContainerScheme::Source, const std::shared_ptr<INode>&,
                                     const StreamUnits&) override {
    return StreamUnits{};
  }
  StreamUnits OutputStreamsGet(const std::vector<uint64_t>&) const override { return {video_, audio_}; }
  std::shared_ptr<const IMediaUnit> OutputStreamGet(uint64_t uid) const override {
    return uid == *video_->UidsGet().stm_uid ? video_ : (uid == *audio_->UidsGet().stm_uid ? audio_ : nullptr);
  }
  nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MediaGet(std::optional<uint64_t> uid,
                                                               const std::shared_ptr<INode>& hints) override {
    std::lock_guard guard(mutex_);
    if (uid) requests_.push_back(*uid);
    const bool keep = hints && hints->ValueGetConst(NvKey("keep_media")).value.ToBool(false);
    for (size_t i = 0; i < units_.size(); ++i) {
      if (taken_[i] || (uid && (*uid == *video_->UidsGet().stm_uid) != IsVideo(units_[i]))) continue;
      if (!keep) taken_[i] = true;
      return units_[i];
    }
    return make_error_code(NvError::EndOfFile);
  }
  std::pair<std::optional<NvFormat>, std::shared_ptr<INode>> ConversionGet() const override { return {}; }
  nvbase::NvResult<bool> ConversionSet(std::optional<NvFormat>, std::shared_ptr<INode>) override { return true; }

  std::vector<uint64_t> Requests() const {
    std::lock_guard guard(mutex_);
    return requests_;
  }

 private:
  static const IMediaHandler::Specs& SpecsOf() {
    static const IMediaHandler::Specs specs = [] {
      IMediaHandler::Specs made;
      made.category = HandlerCategory::kDemultiplexer;
      made.type_name = "test_frames_script";
      return made;
    }();
    return specs;
  }
  static std::shared_ptr<const IMediaUnit> StreamOf_(bool video) {
    IMediaObject::Uids uids;
    uids.stm_uid = NextUid();
    const NvFormat format = video ? VideoFormat(64, 32) : StereoFormat("s16");
    return ObjectsFactoryGet()->UnitCreate(uids, format, std::nullopt, nullptr, {}, nullptr).Value();
  }

  std::shared_ptr<const IMediaUnit> video_;
  std::shared_ptr<const IMediaUnit> audio_;
  std::vector<std::shared_ptr<const IMediaUnit>> units_;
  std::vector<bool> taken_;
  std::vector<uint64_t> requests_;
  mutable std::mutex mutex_;
};

class MediaMixerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(MixerClips::Get().ok); }
  // Stopped players close their items on the worker pool: the test ends when they have. (Clearing
  // the pool instead could drop a scheduled run that a closing item waits for.)
  void TearDown() override {
    if (mixer_) mixer_->Close();
    mixer_.reset();
    const auto pool = std::dynamic_pointer_cast<WorkerImpl>(WorkerPoolGet());
    EXPECT_TRUE(corvane::test::Eventually([&] { return !pool || pool->PendingCount() == 0; }));
  }

  std::shared_ptr<IMediaPlayer> Player() {
    INode::Batch values{{NvKey("async_preload"), NvValue(false)}};
    return CreateMediaPlayer(nullptr, NodeCreateMap(values), &clock_);
  }
  // A player whose item is the scripted handler.
  std::shared_ptr<IMediaPlayer> ScriptedPlayer(std::shared_ptr<FramesHandler> handler) {
    auto player = Player();
    auto prepare = [handler](const Media& media, const IMediaPlayerControl::PlayProps& props, const auto&, const auto&,
                             std::optional<size_t>) -> nvbase::NvResult<IMediaPlayerControl::Prepared> {
      IMediaPlayerControl::PlayerMedia record;
      record.media = media;
      record.props = props;
      return IMediaPlayerControl::Prepared{std::move(record), handler};
    };
    player->CallbacksSet([](const auto*, const auto*, auto) { return std::error_code(); }, prepare);
    return player;
  }

  void Make(const NvFormat& format, std::shared_ptr<INode> created = nullptr, std::shared_ptr<INode> set = nullptr) {
    mixer_ = MediaMixer::Create(std::move(created), &clock_);
    ASSERT_TRUE(mixer_->FormatSet(format, set));
  }
  uint64_t AddBackground() {
    auto added = mixer_->BackgroundSet(MediaOf(MixerClips::Get().background), Player());
    EXPECT_TRUE(added) << ErrorText(added.Error());
    return added ? added.Value().uid : 0;
  }
  uint64_t AddSource() {
    auto added = mixer_->SourceAdd(std::nullopt, 0, Player(), MediaOf(MixerClips::Get().source));
    EXPECT_TRUE(added) << ErrorText(added.Error());
    return added ? added.Value().uid : 0;
  }
  std::shared_ptr<IOverlayGroupPrivate> AddGroup(const std::string& name, std::optional<uint64_t> shown = {}) {
    auto group = CreateOverlayGroup({}, nullptr, std::nullopt, name);
    if (shown) {
      EXPECT_TRUE(group->BlockAdd(HalfBlock(*shown, name + "_pip"), std::nullopt));
    }
    EXPECT_TRUE(mixer_->OverlayGroupAdd(group, std::nullopt, {}, nullptr));
    return group;
  }

  // Waits until `count` cycles have pulled the marker's lines and no further one came for a while,
  // the task waiting for room.
  void WaitForIdleAfter(const std::string& marker, size_t count) {
    ASSERT_TRUE(corvane::test::Eventually([&] { return MixerLines(marker).size() >= count; })) << marker;
    size_t seen = MixerLines(marker).size();
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      const size_t now = MixerLines(marker).size();
      if (now == seen) return;
      seen = now;
    }
  }
  std::string Cycle(uint64_t background) { return Src(background) + "UpdateBackground_()"; }

  // What the queue holds, taken without waiting (such takes do not wake the task).
  std::vector<std::shared_ptr<const IMediaUnit>> Drain() {
    std::vector<std::shared_ptr<const IMediaUnit>> units;
    for (;;) {
      auto got = mixer_->MediaGet(std::nullopt, Hints(0));
      if (!got.HasValue()) {
        const bool running = mixer_->StateGet() == MixerState::kRunning;
        EXPECT_EQ(got.Error(), make_error_code(running ? NvError::NotReady : NvError::WrongState));
        return units;
      }
      units.push_back(got.Value());
    }
  }
  static size_t Videos(const std::vector<std::shared_ptr<const IMediaUnit>>& units) {
    return static_cast<size_t>(std::count_if(units.begin(), units.end(), IsVideo));
  }

  // A running mixer of the background and one group (showing a source when asked), after its
  // first cycle; the background's uid.
  uint64_t StartedWithOneGroup(bool showSource) {
    Make(OutputFormat(true, true));
    const uint64_t background = AddBackground();
    AddGroup("main", showSource ? std::optional<uint64_t>(AddSource()) : std::nullopt);
    EXPECT_TRUE(mixer_->Start(std::nullopt));
    WaitForIdleAfter(Cycle(background), 1);
    return background;
  }

  TraceCapture capture_;  // the mixer's lines tell its cycles
  JumpSyncGenerator generator_;
  ClockBasic clock_{generator_, int64_t{0}, nullptr};
  std::shared_ptr<MediaMixer> mixer_;
};

TEST_F(MediaMixerTest, ControlCallsInTheWrongStateAnswerWrongStateAndChangeNothing) {
  mixer_ = MediaMixer::Create(nullptr, &clock_);
  const auto wrong = make_error_code(NvError::WrongState);
  EXPECT_EQ(mixer_->Start(std::nullopt).Error(), wrong);
  EXPECT_EQ(mixer_->Stop().Error(), wrong);
  EXPECT_EQ(mixer_->StateGet(), MixerState::kBlank);
  EXPECT_FALSE(mixer_->AudioProcessorGet());
  EXPECT_EQ(mixer_->ReservedGet().KindGet(), nvbase::NvResult<bool>::Kind::kEmpty);

  const NvFormat format = OutputFormat(true, true);
  ASSERT_TRUE(mixer_->FormatSet(format, nullptr));
  ASSERT_TRUE(mixer_->AudioProcessorGet());
  EXPECT_EQ(mixer_->AudioProcessorGet()->GetFormat(), std::make_pair(48000, std::string("fltp")));
  EXPECT_EQ(mixer_->Stop().Error(), wrong);
  EXPECT_EQ(mixer_->FormatSet(OutputFormat(false, true), nullptr).Error(), wrong);
  EXPECT_EQ(mixer_->StateGet(), MixerState::kReady);

  ASSERT_TRUE(mixer_->Start(7));
  EXPECT_EQ(mixer_->Start(std::nullopt).Error(), wrong);
  EXPECT_EQ(mixer_->FormatSet(OutputFormat(false, true), nullptr).Error(), wrong);
  EXPECT_EQ(mixer_->StateGet(), MixerState::kRunning);
  NvFormat kept = mixer_->FormatGet();
  EXPECT_EQ(NvFormat::Compare(&kept, &format), 0);
  ASSERT_TRUE(mixer_->Stop());
  EXPECT_EQ(mixer_->StateGet(), MixerState::kReady);
}

TEST_F(MediaMixerTest, QueueHoldsAtMostBufferVideoFramesPlusOneComposedPictures) {
  struct Case {
    std::shared_ptr<INode> created;  // the props the mixer is made with
    std::shared_ptr<INode> set;      // the props given with its format
    size_t pictures;
  };
  const Case cases[] = {{nullptr, nullptr, 1}, {Props(2), nullptr, 3}, {Props(5), Props(2), 3}};
  for (const auto& [created, set, pictures] : cases) {
    SCOPED_TRACE(pictures);
    Make(OutputFormat(true, true), created, set);
    const uint64_t background = AddBackground();
    AddGroup("main", AddSource());
    ASSERT_TRUE(mixer_->Start(std::nullopt));
    WaitForIdleAfter(Cycle(background), pictures);
    const auto queued = Drain();
    EXPECT_EQ(Videos(queued), pictures);
    EXPECT_EQ(queued.size(), 2 * pictures);  // each picture with its sound
    mixer_->Close();
  }
}

TEST_F(MediaMixerTest, AudioOnlyOutputQueuesOneCycleAtATimePullingPast480Samples) {
  Make(OutputFormat(false, true));
  const uint64_t background = AddBackground();
  const uint64_t source = AddSource();
  AddGroup("first", source);
  AddGroup("second", source);
  ASSERT_TRUE(mixer_->Start(std::nullopt));
  const std::string enough = Src(background) + "[AUD] ENOUGH Audio:";
  WaitForIdleAfter(enough, 1);
  // The first pull of each source ends with its first audio run (1024 samples), more than a period.
  EXPECT_EQ(MixerLines(enough).front().rfind("6 " + enough + "1024 (min:480)", 0), 0u) << MixerLines(enough).front();
  EXPECT_FALSE(MixerLines(Src(source) + "[AUD] ENOUGH Audio:1024 (min:480)").empty());
  const auto queued = Drain();
  ASSERT_EQ(queued.size(), 2u);  // one unit per group: one cycle
  const StreamUnits streams = mixer_->OutputStreamsGet({});
  EXPECT_TRUE(streams.empty());  // no video part: no streams listed
  for (const auto& unit : queued) {
    EXPECT_FALSE(IsVideo(unit));
    EXPECT_EQ(SampleCount(unit), 480);
  }
  EXPECT_NE(StreamOf(queued[0]), StreamOf(queued[1]));
  EXPECT_TRUE(MixerLines("UpdateBackground_").empty());
}

TEST_F(MediaMixerTest, ZeroTimeoutOnAnEmptyQueueAnswersNotReadyAtOnceAndWakesTheTask) {
  const uint64_t background = StartedWithOneGroup(false);
  const size_t cycles = MixerLines(Cycle(background)).size();
  EXPECT_EQ(mixer_->MediaGet(std::nullopt, Hints(0)).HasValue(), true);
  EXPECT_EQ(mixer_->MediaGet(std::nullopt, Hints(0)).HasValue(), true);
  const auto before = Clock::now();
  EXPECT_EQ(mixer_->MediaGet(std::nullopt, Hints(0)).Error(), make_error_code(NvError::NotReady));
  EXPECT_LT(Clock::now() - before, std::chrono::seconds(1));
  EXPECT_TRUE(corvane::test::Eventually([&] { return MixerLines(Cycle(background)).size() > cycles; }));
  auto next = mixer_->MediaGet(std::nullopt, Hints(5000));
  ASSERT_TRUE(next.HasValue()) << ErrorText(next.Error());
  EXPECT_TRUE(IsVideo(next.Value()));
}

TEST_F(MediaMixerTest, StoppedMixerHandsOutTheQueuedUnitsThenAnswersWrongState) {
  StartedWithOneGroup(false);
  ASSERT_TRUE(mixer_->Stop());
  auto video = mixer_->MediaGet(std::nullopt, nullptr);
  auto audio = mixer_->MediaGet(std::nullopt, nullptr);
  ASSERT_TRUE(video.HasValue() && audio.HasValue());
  ASSERT_TRUE(IsVideo(video.Value()));
  const NvVideoFormat* picture = video.Value()->FormatGet()->VideoConst();
  ASSERT_TRUE(picture);
  EXPECT_EQ(std::make_pair(picture->width, picture->height), std::make_pair(320, 240));  // the output's size
  EXPECT_EQ(SampleCount(audio.Value()), 1920);
  EXPECT_EQ(mixer_->MediaGet(std::nullopt, nullptr).Error(), make_error_code(NvError::WrongState));
}

TEST_F(MediaMixerTest, CloseOnARunningMixerEmptiesQueueAndSourcesAndAcceptsANewFormat) {
  StartedWithOneGroup(true);
  mixer_->Close();
  EXPECT_EQ(mixer_->StateGet(), MixerState::kBlank);
  EXPECT_TRUE(mixer_->SourcesGet().empty());
  EXPECT_FALSE(mixer_->BackgroundGet());
  EXPECT_FALSE(mixer_->AudioProcessorGet());
  EXPECT_EQ(mixer_->MediaGet(std::nullopt, Hints(0)).Error(), make_error_code(NvError::WrongState));
  EXPECT_EQ(mixer_->OverlayGroupsGet(std::nullopt).size(), 1u);  // the groups stay
  ASSERT_TRUE(mixer_->FormatSet(OutputFormat(false, true), nullptr));
  EXPECT_EQ(mixer_->StateGet(), MixerState::kReady);
}

// A running mixer whose owner lets it go is destroyed, also while its task waits for room.
TEST_F(MediaMixerTest, ARunningMixerLetGoWhileItsTaskWaitsForRoomIsDestroyed) {
  StartedWithOneGroup(true);
  const std::weak_ptr<MediaMixer> released = mixer_;
  mixer_.reset();
  EXPECT_TRUE(corvane::test::Eventually([&] { return released.expired(); }));
}

// A task that waits for room when Stop comes ends; the Start after it adds the only task, so one
// cycle fills the queue each time it empties.
TEST_F(MediaMixerTest, StopAndStartInARowLeaveOneComposingTask) {
  const uint64_t background = StartedWithOneGroup(false);
  ASSERT_TRUE(mixer_->Stop());
  ASSERT_TRUE(mixer_->Start(std::nullopt));
  WaitForIdleAfter(Cycle(background), 1);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const size_t cycles = MixerLines(Cycle(background)).size();
    EXPECT_EQ(Videos(Drain()), 1u);  // its last take finds the queue empty and wakes the task
    WaitForIdleAfter(Cycle(background), cycles + 1);
  }
}

// Without a background nothing is drawn: only sound is queued, and a request for a group's video
// stream waits for a picture instead of taking the sound.
TEST_F(MediaMixerTest, NoBackgroundQueuesOnlySoundAndAVideoRequestNeverGetsIt) {
  Make(OutputFormat(true, true));
  const uint64_t source = AddSource();
  AddGroup("main", source);
  const StreamUnits streams = mixer_->OutputStreamsGet({});
  ASSERT_EQ(streams.size(), 2u);
  const uint64_t videoStream = StreamOf(streams[0]);
  const uint64_t audioStream = StreamOf(streams[1]);
  ASSERT_TRUE(IsVideo(streams[0]));
  ASSERT_TRUE(mixer_->Start(std::nullopt));
  ASSERT_TRUE(corvane::test::Eventually([&] { return !MixerLines("mixer_overlays_->OverlaysRenderFinish(").empty(); }));
  EXPECT_EQ(MixerLines("mixer_overlays_->OverlaysRenderFinish(").front().rfind("2 ", 0), 0u);
  EXPECT_EQ(mixer_->MediaGet(videoStream, Hints(50)).Error(), make_error_code(NvError::Timeout));
  EXPECT_EQ(mixer_->MediaGet(videoStream, Hints(0)).Error(), make_error_code(NvError::NotReady));
  auto sound = mixer_->MediaGet(audioStream, Hints(5000));
  ASSERT_TRUE(sound.HasValue()) << ErrorText(sound.Error());
  EXPECT_EQ(StreamOf(sound.Value()), audioStream);
  EXPECT_EQ(SampleCount(sound.Value()), 1920);
  ASSERT_TRUE(mixer_->Stop());
  for (const auto& unit : Drain()) EXPECT_EQ(StreamOf(unit), audioStream);
  EXPECT_TRUE(MixerLines("UpdateBackground_").empty());
}

// The pull of a source with video and audio: audio before the picture does not end it; the
// picture does once a period is buffered, else the following pulls ask for the audio stream until
// more than a period is.
TEST_F(MediaMixerTest, AudioBeforeThePictureWaitsForItAndAShortPictureForcesAudioPulls) {
  constexpr int P = FramesHandler::kPicture;
  auto handler = std::make_shared<FramesHandler>(std::vector<int>{960, 960, P, 600, 600, P, 600, 600, P, 900, 900, P});
  Make(OutputFormat(true, true));
  auto added = mixer_->SourceAdd(std::nullopt, 0, ScriptedPlayer(handler), MediaOf("frames://script"));
  ASSERT_TRUE(added) << ErrorText(added.Error());
  const uint64_t source = added.Value().uid;
  AddGroup("main", source);
  ASSERT_TRUE(mixer_->Start(std::nullopt));
  ASSERT_TRUE(corvane::test::Eventually([&] { return MixerLines(Src(source) + "[AUD] ENOUGH").size() >= 1; }));
  std::optional<uint64_t> audioStream;
  for (const auto& stream : added.Value().player->OutputStreamsGet({}))
    if (!audioStream && !IsVideo(stream)) audioStream = StreamOf(stream);
  ASSERT_TRUE(audioStream);
  ASSERT_TRUE(mixer_->Stop());

  std::vector<std::string> pulls;
  for (const std::string& line : MixerLines(Src(source)))
    if (line.find("ENOUGH") != std::string::npos) pulls.push_back(line.substr(0, line.find(" msec")));
  const std::string s = Src(source);
  const std::vector<std::string> expected{
      "6 " + s + "[AUD] NOT ENOUGH Audio:960 (min:1920)",
      "6 " + s + "[AUD] NOT ENOUGH Audio:1920 (min:1920)",
      "6 " + s + "[VID] ENOUGH Audio:1920 (min:1920)",
      "6 " + s + "[AUD] NOT ENOUGH Audio:600 (min:1920)",
      "6 " + s + "[AUD] NOT ENOUGH Audio:1200 (min:1920)",
      "3 " + s + "[VID] NOT ENOUGH Audio:1200 (min:1920)",
      "6 " + s + "[AUD] NOT ENOUGH Audio:1800 (min:1920)",
      "6 " + s + "[AUD] ENOUGH Audio:2400 (min:1920)",
  };
  ASSERT_GE(pulls.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(pulls.begin(), pulls.begin() + expected.size()), expected);
  EXPECT_FALSE(MixerLines("forved_uid:" + std::to_string(*audioStream)).empty());
  const auto requests = handler->Requests();
  EXPECT_GE(requests.size(), 2u);  // the forced pulls reached the source with a stream
}

// Every block, nested ones too, carries the stamp of the background picture the cycle drew on.
TEST_F(MediaMixerTest, TheBackgroundsTimeStampsEveryBlock) {
  Make(OutputFormat(true, true));
  AddBackground();
  const uint64_t source = AddSource();
  auto first = AddGroup("first", source);
  auto inner = CreateOverlayGroup({}, nullptr, std::nullopt, "inner");
  auto unshown = CreateOverlayBlock({}, nullptr, std::nullopt, "unshown");
  ASSERT_TRUE(inner->BlockAdd(unshown, std::nullopt));
  ASSERT_TRUE(first->BlockAdd(inner, std::nullopt));
  auto second = AddGroup("second", source);
  ASSERT_TRUE(mixer_->Start(std::nullopt));
  std::vector<std::shared_ptr<const IMediaUnit>> units;
  for (int i = 0; i < 12; ++i) {
    auto unit = mixer_->MediaGet(std::nullopt, Hints(5000));
    ASSERT_TRUE(unit.HasValue()) << ErrorText(unit.Error());
    units.push_back(unit.Value());
  }
  ASSERT_TRUE(mixer_->Stop());
  for (const auto& unit : Drain()) units.push_back(unit);
  // The last picture composed, on the background picture pulled last.
  const auto last = std::find_if(units.rbegin(), units.rend(), IsVideo);
  ASSERT_NE(last, units.rend());
  const NvTime* time = (*last)->TimeGet();
  ASSERT_TRUE(time);
  EXPECT_GT(time->ts, 0);
  std::vector<std::shared_ptr<IOverlayBlock>> blocks{first, inner, unshown, second};
  for (auto group : {first, second})
    for (const auto& block : group->BlocksGet(BlockKind::kRegular, source)) blocks.push_back(block);
  ASSERT_EQ(blocks.size(), 6u);
  for (const auto& block : blocks) EXPECT_EQ(block->StampGet(), time->ts) << block->NameGet();
}

// Per cycle: group 1's picture and sound, then group 2's; a group keeps its stream uids in later
// cycles and across Stop and Start.
TEST_F(MediaMixerTest, TwoGroupsQueuePictureThenSoundEachUnderStreamUidsTheyKeep) {
  Make(OutputFormat(true, true));
  const uint64_t background = AddBackground();
  const uint64_t source = AddSource();
  AddGroup("first", source);
  AddGroup("second");
  const StreamUnits streams = mixer_->OutputStreamsGet({});
  ASSERT_EQ(streams.size(), 4u);
  std::vector<uint64_t> uids;
  for (const auto& stream : streams) uids.push_back(StreamOf(stream));
  EXPECT_TRUE(IsVideo(streams[0]) && !IsVideo(streams[1]) && IsVideo(streams[2]) && !IsVideo(streams[3]));
  EXPECT_EQ(mixer_->OutputStreamGet(uids[3]), streams[3]);
  EXPECT_EQ(mixer_->OutputStreamsGet({uids[2]}), StreamUnits{streams[2]});

  ASSERT_TRUE(mixer_->Start(std::nullopt));
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE(cycle);
    std::vector<uint64_t> got;
    for (int i = 0; i < 4; ++i) {
      auto unit = mixer_->MediaGet(std::nullopt, Hints(5000));
      ASSERT_TRUE(unit.HasValue()) << ErrorText(unit.Error());
      got.push_back(StreamOf(unit.Value()));
      EXPECT_EQ(unit.Value()->UidsGet().src_uid, streams[i]->UidsGet().src_uid);
    }
    EXPECT_EQ(got, uids);
  }
  ASSERT_TRUE(mixer_->Stop());
  Drain();
  const size_t cycles = MixerLines(Cycle(background)).size();
  ASSERT_TRUE(mixer_->Start(std::nullopt));
  WaitForIdleAfter(Cycle(background), cycles + 1);
  std::vector<uint64_t> later;
  for (const auto& unit : Drain()) later.push_back(StreamOf(unit));
  EXPECT_EQ(later, uids);
  std::vector<uint64_t> listed;
  for (const auto& stream : mixer_->OutputStreamsGet({})) listed.push_back(StreamOf(stream));
  EXPECT_EQ(listed, uids);
}

// A group with nothing audible is silent, at the time the mixed sound of the cycle has: one whose
// level is muted and that shows no source (it does not get every stream), and one whose block shows
// a source without sound.
TEST_F(MediaMixerTest, AGroupWithNothingAudibleIsSilent) {
  Make(OutputFormat(true, true));
  const uint64_t background = AddBackground();
  auto muted = AddGroup("muted");
  ASSERT_TRUE(muted->AudioLevelSet(AudioLevel{1.0, GainMode::kMuted}));
  auto soundless = AddGroup("soundless", NextUid());  // a block of a uid that no source has
  ASSERT_TRUE(soundless->AudioLevelSet(AudioLevel{1.0, GainMode::kMuted}));
  AddGroup("heard");
  ASSERT_TRUE(mixer_->Start(std::nullopt));
  WaitForIdleAfter(Cycle(background), 1);
  ASSERT_EQ(Drain().size(), 6u);
  WaitForIdleAfter(Cycle(background), 2);  // the second cycle's sound starts after the first's
  const auto queued = Drain();
  ASSERT_EQ(queued.size(), 6u);
  const auto heard = SamplesOf(queued[5]);
  ASSERT_EQ(heard.size(), 2u * 1920);
  EXPECT_TRUE(std::any_of(heard.begin(), heard.end(), [](float v) { return std::abs(v) > 0.01f; }));
  const int64_t heardTime = TimeOf(queued[5]);
  EXPECT_EQ(heardTime, 400000);
  for (const size_t index : {1u, 3u}) {
    SCOPED_TRACE(index);
    ASSERT_FALSE(IsVideo(queued[index]));
    const auto silent = SamplesOf(queued[index]);
    ASSERT_EQ(silent.size(), 2u * 1920);
    EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](float v) { return v == 0.0f; }));
    EXPECT_EQ(TimeOf(queued[index]), heardTime);
  }
}

// A source removed and a background replaced while running leave no stream behind in the audio
// processor: every group keeps getting its sound, and the processor holds only the live streams.
TEST_F(MediaMixerTest, RemovedAndReplacedSourcesLeaveTheGroupsTheirSound) {
  Make(OutputFormat(true, true), Props(0));
  AddBackground();
  const uint64_t source = AddSource();
  AddGroup("first", source);
  AddGroup("second");
  ASSERT_TRUE(mixer_->Start(std::nullopt));
  const auto take = [&] {
    auto unit = mixer_->MediaGet(std::nullopt, Hints(5000));
    EXPECT_TRUE(unit.HasValue()) << ErrorText(unit.Error());
    return unit.HasValue() ? unit.Value() : nullptr;
  };
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(take());
  ASSERT_TRUE(mixer_->SourceRemove(source));
  auto replaced = mixer_->BackgroundSet(MediaOf(MixerClips::Get().source), Player());
  ASSERT_TRUE(replaced) << ErrorText(replaced.Error());
  const uint64_t background = replaced.Value().uid;
  // Skip what was composed before the change, then every cycle must carry each group's sound.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(take());
  size_t pictures = 0, sounds = 0;
  while (pictures < 12) {
    const auto unit = take();
    ASSERT_TRUE(unit);
    if (IsVideo(unit)) {
      ++pictures;
      continue;
    }
    ++sounds;
    const auto samples = SamplesOf(unit);
    EXPECT_TRUE(std::any_of(samples.begin(), samples.end(), [](float v) { return std::abs(v) > 0.01f; }));
  }
  EXPECT_GE(sounds + 2, pictures);  // at most the cycle under way lacks its sound
  std::vector<uint64_t> streams;
  for (const AudioStreamStatus& stream : mixer_->AudioProcessorGet()->GetStreamsInfo()) streams.push_back(stream.uid);
  EXPECT_EQ(streams, std::vector<uint64_t>{background});
}

TEST(MediaMixerPeriod, FramePeriodAndItsSamples) {
  struct Case {
    std::optional<nvutils::Rational> rate;
    int32_t sampleRate;
    int64_t period;
    int64_t samples;
  };
  const Case cases[] = {
      {nvutils::Rational{25, 1}, 48000, 400000, 1920},
      {nvutils::Rational{30000, 1001}, 48000, 333667, 1602},
      {nvutils::Rational{50, 2}, 44100, 400000, 1764},
      {std::nullopt, 48000, 100000, 480},
      {nvutils::Rational{25, 0}, 48000, 100000, 480},
      {nvutils::Rational{25, 1}, 0, 400000, 0},
  };
  for (const Case& c : cases) {
    NvFormat format = OutputFormat(true, c.sampleRate > 0);
    format.video->frame_rate = c.rate;
    if (format.audio) format.audio->sample_rate = c.sampleRate;
    EXPECT_EQ(MediaMixer::FramePeriod(format), c.period);
    EXPECT_EQ(MediaMixer::PeriodSamples(format), c.samples);
  }
  EXPECT_EQ(MediaMixer::FramePeriod(OutputFormat(false, true)), 100000);
  EXPECT_EQ(MediaMixer::PeriodSamples(OutputFormat(false, true)), 480);
}

// A source waiting for its media (added without one) gives nothing yet: the others are still mixed.
TEST_F(MediaMixerTest, ASourceWithoutMediaDoesNotStopTheMix) {
  const uint64_t background = StartedWithOneGroup(false);
  ASSERT_TRUE(mixer_->SourceAdd(std::nullopt, 0, nullptr, std::nullopt));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const size_t cycles = MixerLines(Cycle(background)).size();
    EXPECT_EQ(Videos(Drain()), 1u);
    WaitForIdleAfter(Cycle(background), cycles + 1);
  }
}

}  // namespace
}  // namespace nvkit::testing
