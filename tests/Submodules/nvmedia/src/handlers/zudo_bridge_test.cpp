// The frame-level bridge handlers over the platform module's real sink and reader: "zudo_renderer"
// publishing decoded frames under a sender name, "zudo_source" reading them back, both against
// ffmpeg's own pictures and sound; the renderer's opening rules and statistics; the source's link
// finder on a stepped clock, its states and its failures.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "FramesTest.h"
#include "HandlerAvTestKit.h"
#include "TypeLib/QvSinkClasses.h"
#include "atlbase.h"
#include "nvkit/node/NodePath.h"
#include "nvkit/node/NodeTree.h"
#include "src/factory/MediaHandlersFactory.h"
#include "src/handlers/qv_bridge.win/zudo_source.h"
#include "src/utilities/events_notificator_impl.h"
#include "src/utilities/media_handler.h"

namespace nvkit::testing {
namespace {

using test::ClipPackets;
using SourceZudo = nvkit::impl::handlers::MediaSourceZudo;

std::error_code Err(NvError e) { return make_error_code(e); }

// A props node with each value at its key path ("video::enabled" below "video").
std::shared_ptr<INode> Props(INode::Batch values) {
  auto node = NodeFactoryCreate(1, "props");
  for (auto& [key, value] : values) {
    NvKeyPath path = NvKeyPath::FromText(std::string(*key.Name()));
    NodeValueSetAtPath(node, path, value);
  }
  return node;
}

NvValue Stat(IMediaHandler& handler, const char* path) {
  NvKeyPath keys = NvKeyPath::FromText(path);
  return NodeValueGetAtPathConst(handler.StatGet({}), keys).value;
}

// A running sink of the platform module under the name (another sender the tests make).
CComPtr<IQvSink> SinkUnder(const char16_t* name) {
  CComPtr<IQvSink> sink;
  if (FAILED(sink.CoCreateInstance(CLSID_QvSinkEx))) return nullptr;
  CComQIPtr<IQvProps>(sink)->PropsSet(CComBSTR(u"qvpacker"), CComBSTR(u"false"));
  if (FAILED(sink->SinkInit(CComBSTR(name), nullptr, nullptr))) return nullptr;
  return sink;
}

template <class F>
bool WaitFor(F done, int ms = 3000) {
  for (int i = 0; i < ms / 5; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

struct Events final : IMediaNotification {
  void OnMediaEvent(const std::shared_ptr<IMediaHandler>& source, MediaEvent event,
                    const std::shared_ptr<INode>& details) override {
    std::lock_guard lock(mutex);
    if (event == MediaEvent::kConnectionBroken) broken = details;
    if (event == MediaEvent::kStateChanged) {
      NvKeyPath to = NvKeyPath::FromText("current");
      states.push_back(NodeValueGetAtPathConst(details, to).value.ToString(""));
      if (states.back() == "Ready" && source) listedAtReady.push_back(Listed(*source, watched));
    }
  }
  // Whether the handler's "devices" status lists the sender.
  static bool Listed(const IMediaHandler& handler, const std::string& sender) {
    NvKeyPath path{NvKey("devices"), NvKey(sender)};
    return NodeValueGetAtPathConst(handler.StatGet({}), path).value.HasValue();
  }
  std::mutex mutex;
  std::shared_ptr<INode> broken;
  std::vector<std::string> states;
  std::string watched;              // the sender looked for at each change to Ready
  std::vector<bool> listedAtReady;  // whether "devices" listed it then
};

class ZudoBridge : public ::testing::Test {
 protected:
  std::shared_ptr<IMediaHandler> Make(const char* type) {
    auto made = HandlersFactoryGet()->CreateByType(type, type, CreateNotificationData(events_), {});
    EXPECT_TRUE(made);
    return made.Value();
  }
  std::shared_ptr<Events> events_ = std::make_shared<Events>();
};

// The picture bytes of a uyvy422 frame, row by row without padding.
std::string PictureMd5(const IMediaFrame& frame) {
  const NvVideoFormat* video = frame.FormatGet()->VideoConst();
  const auto planes = frame.VideoPlanesGet();
  av_lib::test::Md5 md5;
  for (int y = 0; y < video->height; ++y) md5.Add(planes[0].data + y * planes[0].linesize, size_t(video->width) * 2);
  return md5.Hex();
}

std::string SoundBytes(const IMediaFrame& frame) {
  std::string bytes;
  for (const auto& plane : frame.AudioPlanesGet()) bytes.append(reinterpret_cast<const char*>(plane.data), plane.size);
  return bytes;
}

// Decoded frames of a small uyvy422 clip with PCM sound, in file order per stream.
struct DecodedClip {
  explicit DecodedClip(const std::string& seconds = "0.4") {
    path = av_lib::test::ClipMake("zudo_uyvy_pcm_" + seconds + ".nut",
                                  "-f lavfi -i testsrc2=size=64x36:rate=25:duration=" + seconds +
                                      " -f lavfi -i sine=sample_rate=48000:duration=" + seconds +
                                      " -c:v rawvideo -pix_fmt uyvy422 -c:a pcm_s16le");
    for (int index : {0, 1}) {
      ClipPackets clip(path);
      auto decoder = HandlersFactoryGet()->CreateByType("av_decoder", "dec", nullptr, {}).Value();
      decoder->Init({}, nullptr, {clip.streams[index]});
      for (auto& unit : test::PutAll(*decoder, clip, index))
        if (!test::Flagged(*unit, NvMediaFlags::kEndOfStream)) (index ? audio : video).push_back(unit);
    }
  }
  std::string path;
  std::vector<std::shared_ptr<const IMediaUnit>> video, audio;
};

TEST_F(ZudoBridge, RendererFramesReadBackThroughTheSourceAsFfmpegHasThem) {
  DecodedClip clip;
  ASSERT_EQ(clip.video.size(), 10u);
  ASSERT_FALSE(clip.audio.empty());
  auto renderer = Make("zudo_renderer");
  ASSERT_TRUE(renderer->Init(std::string("ts://fw_out"), Props({{"qvpacker.enabled", false}}), {}));
  auto source = Make("zudo_source");
  ASSERT_TRUE(source->Init(std::string("ts://fw_out"), nullptr, {}));
  ASSERT_TRUE(WaitFor([&] { return source->HandlerStateGet() == State::Ready; }));

  // One frame out, one read: the reader's queue never overflows.
  std::vector<std::string> md5s;
  std::string sound;
  for (const auto& unit : clip.video) {
    ASSERT_EQ(renderer->MediaPut(unit, nullptr), std::error_code());
    auto got = source->MediaGet(std::nullopt, nullptr);
    ASSERT_TRUE(got.HasValue() && got.Value());
    auto frame = QueryConstPtr<IMediaFrame>(got.Value());
    ASSERT_TRUE(frame && frame->FormatGet()->VideoConst());
    EXPECT_EQ(frame->UidsGet().stm_uid, source->OutputStreamsGet({})[0]->UidsGet().stm_uid);
    md5s.push_back(PictureMd5(*frame));
  }
  for (const auto& unit : clip.audio) {
    ASSERT_EQ(renderer->MediaPut(unit, nullptr), std::error_code());
    auto got = source->MediaGet(std::nullopt, nullptr);
    ASSERT_TRUE(got.HasValue() && got.Value());
    auto frame = QueryConstPtr<IMediaFrame>(got.Value());
    ASSERT_TRUE(frame && frame->FormatGet()->AudioConst());
    sound += SoundBytes(*frame);
  }
  std::vector<std::string> expected;
  for (const auto& line : av_lib::test::LinesOfStream(
           av_lib::test::FramemdLines("-i '" + clip.path + "' -map 0:v -pix_fmt uyvy422"), '0'))
    expected.push_back(line.substr(line.rfind(',') + 2));
  EXPECT_EQ(md5s, expected);
  std::string pcm;
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -nostdin -v error -i '" + clip.path + "' -map 0:a -f s16le -", &pcm));
  EXPECT_EQ(sound.size(), pcm.size());
  EXPECT_TRUE(sound == pcm);
  // Two statistics, one per kind; each stream's first unit is listed.
  EXPECT_EQ(renderer->InputStreamsGet({}).size(), 2u);
  EXPECT_EQ(Stat(*renderer, "error::receiver_frame_put").ToInt64(0), 0);

  // The sender goes: the read fails and says so.
  renderer->Close();
  auto broken = source->MediaGet(std::nullopt, nullptr);
  EXPECT_EQ(broken.Error().category(), ComErrorCategoryGet());
  std::lock_guard lock(events_->mutex);
  ASSERT_TRUE(events_->broken);
  NvKeyPath reason = NvKeyPath::FromText("reason");
  EXPECT_EQ(NodeValueGetAtPathConst(events_->broken, reason).value.ToString(""), "SourceFrameGet");
}

// With the packer (the default) each picture leaves with the sound of its own time span.
TEST_F(ZudoBridge, ThePackerJoinsEachPictureWithItsSound) {
  DecodedClip clip;
  std::vector<std::shared_ptr<const IMediaUnit>> units = clip.video;
  units.insert(units.end(), clip.audio.begin(), clip.audio.end());
  const auto start = [](const std::shared_ptr<const IMediaUnit>& u) {
    const NvTime* t = u->TimeGet();
    return t->base ? t->ts * 10000000 * t->base->num / t->base->den : t->ts;
  };
  std::stable_sort(units.begin(), units.end(), [&](const auto& a, const auto& b) { return start(a) < start(b); });
  auto renderer = Make("zudo_renderer");
  ASSERT_TRUE(renderer->Init(std::string("ts://fw_packed"), nullptr, {}));
  auto source = Make("zudo_source");
  ASSERT_TRUE(source->Init(std::string("ts://fw_packed"), nullptr, {}));
  ASSERT_TRUE(WaitFor([&] { return source->HandlerStateGet() == State::Ready; }));
  std::vector<std::string> md5s;
  std::string sound;
  std::vector<size_t> soundPerPicture;
  const auto drain = [&] {
    for (;;) {
      auto got = source->MediaGet(std::nullopt, nullptr);
      if (!got.HasValue() || !got.Value()) return;
      auto frame = QueryConstPtr<IMediaFrame>(got.Value());
      if (frame->FormatGet()->VideoConst()) {
        md5s.push_back(PictureMd5(*frame));
        soundPerPicture.push_back(0);
      } else {
        sound += SoundBytes(*frame);
        if (!soundPerPicture.empty()) soundPerPicture.back() += SoundBytes(*frame).size();
      }
    }
  };
  for (const auto& unit : units) {
    ASSERT_EQ(renderer->MediaPut(unit, nullptr), std::error_code());
    drain();
  }
  renderer->Close();
  std::vector<std::string> expected;
  for (const auto& line : av_lib::test::LinesOfStream(
           av_lib::test::FramemdLines("-i '" + clip.path + "' -map 0:v -pix_fmt uyvy422"), '0'))
    expected.push_back(line.substr(line.rfind(',') + 2));
  // The last picture may wait for sound that never comes.
  ASSERT_GE(md5s.size(), expected.size() - 1);
  EXPECT_EQ(md5s, std::vector<std::string>(expected.begin(), expected.begin() + md5s.size()));
  // The first picture leaves before any sound is known, so the second carries the sound of both;
  // each later one its own 40 ms of the (mono, 16-bit) sound. No sound is lost on the way.
  constexpr size_t kSpan = 1920 * 2;
  EXPECT_EQ(soundPerPicture[0], 0u);
  EXPECT_EQ(soundPerPicture[1], 2 * kSpan);
  for (size_t i = 2; i < soundPerPicture.size(); ++i) EXPECT_EQ(soundPerPicture[i], kSpan) << i;
  std::string pcm;
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -nostdin -v error -i '" + clip.path + "' -map 0:a -f s16le -", &pcm));
  ASSERT_GE(pcm.size(), sound.size());
  EXPECT_TRUE(sound == pcm.substr(0, sound.size()));
}

TEST_F(ZudoBridge, RendererOpening) {
  struct Case {
    const char* name;
    std::string url;
    INode::Batch props;
    std::error_code want;
  } cases[] = {
      {"no url", "", {}, Err(NvError::OpenUrlMissed)},
      {"capital protocol", "TS://zd_caps", {}, std::make_error_code(std::errc::invalid_argument)},
      {"other protocol", "file://zd_other", {}, std::make_error_code(std::errc::invalid_argument)},
      {"empty name", "ts://", {}, Err(NvError::InitializationFailed)},
      {"zudo with a device name", "zudo://ignored", {{"av_device_name", NvValue::FromString("zd_named")}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto renderer = Make("zudo_renderer");
    auto result = renderer->Init(c.url, Props(c.props), {});
    EXPECT_EQ(result.Error(), c.want);
    EXPECT_EQ(renderer->HandlerStateGet(), c.want ? State::Blank : State::Ready);
  }
  // The device name is the sender's name; a taken name is refused by the sink.
  CComPtr<IQvReader> reader;
  ASSERT_EQ(S_OK, reader.CoCreateInstance(CLSID_QvSinkReaderEx));
  auto named = Make("zudo_renderer");
  ASSERT_TRUE(named->Init(std::string("zudo://x"), Props({{"av_device_name", NvValue::FromString("zd_named2")}}), {}));
  EXPECT_EQ(S_OK, reader->ReaderOpen(CComBSTR(u"ts://zd_named2"), nullptr));
  auto twin = Make("zudo_renderer");
  EXPECT_EQ(twin->Init(std::string("ts://zd_named2"), nullptr, {}).Error(), Err(NvError::InitializationFailed));
  // After a failed Init the next one starts over.
  auto again = Make("zudo_renderer");
  ASSERT_EQ(again->Init(std::string("ts://"), nullptr, {}).Error(), Err(NvError::InitializationFailed));
  EXPECT_TRUE(again->Init(std::string("ts://zd_again"), nullptr, {}));
  EXPECT_EQ(again->Init(std::string("ts://zd_again2"), nullptr, {}).Error(), Err(NvError::BlankStateRequired));
  again->Close();
  again->Close();
  EXPECT_EQ(again->HandlerStateGet(), State::Closed);
  EXPECT_EQ(again->MediaPut(DecodedClip().video[0], nullptr), Err(NvError::NotInitialized));
}

TEST_F(ZudoBridge, RendererUnitsAndStreams) {
  DecodedClip clip;
  auto renderer = Make("zudo_renderer");
  const auto first = clip.audio[0];
  // Two announced units of one stream: the second stays.
  ASSERT_TRUE(renderer->Init(std::string("ts://zd_units"), Props({{"qvpacker.enabled", false}}), {first, clip.audio[1]}));
  ASSERT_EQ(renderer->InputStreamsGet({}).size(), 1u);
  EXPECT_EQ(renderer->InputStreamsGet({})[0], clip.audio[1]);
  // A new stream adds its first frame only.
  ASSERT_EQ(renderer->MediaPut(clip.video[0], nullptr), std::error_code());
  ASSERT_EQ(renderer->MediaPut(clip.video[1], nullptr), std::error_code());
  const auto listed = renderer->InputStreamsGet({});
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_TRUE(listed[0] == clip.video[0] || listed[1] == clip.video[0]);
  // A packet is no frame.
  ClipPackets packets(clip.path);
  EXPECT_EQ(renderer->MediaPut(packets.Next(0), nullptr), Err(NvError::WrongMediatype));
  EXPECT_EQ(renderer->MediaPut(nullptr, nullptr), std::make_error_code(std::errc::invalid_argument));
}

TEST_F(ZudoBridge, CorrectedTimesReachTheSenderAsOneTimeLine) {
  DecodedClip clip("1");
  ASSERT_EQ(clip.video.size(), 25u);
  auto renderer = Make("zudo_renderer");
  ASSERT_TRUE(renderer->Init(std::string("ts://zd_pts"),
                             Props({{"qvpacker.enabled", false}, {"av_mux_correct_pts", true}}), {}));
  CComPtr<IQvReader> reader;
  ASSERT_EQ(S_OK, reader.CoCreateInstance(CLSID_QvSinkReaderEx));
  ASSERT_EQ(S_OK, reader->ReaderOpen(CComBSTR(u"ts://zd_pts"), nullptr));
  std::vector<LONGLONG> starts;
  for (size_t i = 0; i < clip.video.size(); ++i) {
    auto unit = clip.video[i];
    if (i >= 15) {  // a 30 s jump in the input, once the corrector knows the step
      NvTime time = *unit->TimeGet();
      time.ts += time.base ? int64_t(30) * time.base->den / time.base->num : 300000000;
      unit = unit->Clone(unit->UidsGet(), &time);
    }
    ASSERT_EQ(renderer->MediaPut(unit, nullptr), std::error_code());
    CComPtr<IQvFrame> frame;
    ASSERT_EQ(S_OK, reader->SourceFrameGet(1000000, &frame, nullptr));
    VX_TIME t{};
    frame->QvTimeGet(&t);
    starts.push_back(t.rtStartTime);
  }
  for (size_t i = 1; i < starts.size(); ++i) EXPECT_NEAR(double(starts[i] - starts[i - 1]), 400000.0, 1.0) << i;
  // The corrector's state is reported at most every 250 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(260));
  ASSERT_EQ(renderer->MediaPut(clip.audio[0], nullptr), std::error_code());
  EXPECT_NE(Stat(*renderer, "pts_correct_sync").ToString("").find("master"), std::string::npos);
}

// The source's finder over senders the test makes, stepped by hand.
TEST_F(ZudoBridge, SourceFindsItsSenderByName) {
  namespace frames = corvane::test::frames;
  const auto withSound = [] { return frames::MakeFrame(frames::AVProps(eQvCC_UYVY, 16, 8, 2), 1920); };
  ManualSyncGenerator clock;
  auto cam1 = SinkUnder(u"cam1"), webcam2 = SinkUnder(u"webcam2"), cam3 = SinkUnder(u"Cam3");
  ASSERT_TRUE(cam1 && webcam2 && cam3);
  IMediaHandler::Specs specs;
  specs.type_name = "zudo_source";
  auto source = std::make_shared<SourceZudo>(specs, nullptr, "src", CreateNotificationData(events_), nullptr, clock);
  ASSERT_TRUE(source->Init(std::string("ts://cam"), Props({{"video::enabled", false}}), {}));
  ASSERT_TRUE(WaitFor([&] { return source->HandlerStateGet() == State::Ready; }));
  // Every sender seen is listed with its description.
  const auto devices = source->StatGet(NvKeyPath::FromText("devices"));
  ASSERT_TRUE(devices);
  for (const char* name : {"cam1", "webcam2", "Cam3"}) {
    NvKeyPath path = NvKeyPath::FromText(name);
    EXPECT_TRUE(NodeValueGetAtPathConst(devices, path).value.HasValue()) << name;
  }
  // Audio only: one stream, its uid written back.
  ASSERT_EQ(source->OutputStreamsGet({}).size(), 1u);
  NvKeyPath uid = NvKeyPath::FromText("audio::av_stream_uid");
  EXPECT_EQ(NodeValueGetAtPathConst(source->PropsGet({}), uid).value.ToUint64(0, 0),
            source->OutputStreamsGet({})[0]->UidsGet().stm_uid.value_or(1));
  // "cam" matches "cam1" and "webcam2" (not "Cam3"); the smaller, "cam1", is open. What another
  // sender sends is not read; a frame of "cam1" gives its sound.
  ASSERT_EQ(S_OK, webcam2->ReceiverFramePut(withSound(), 1000000, nullptr));
  EXPECT_EQ(source->MediaGet(std::nullopt, nullptr).Error(), Err(NvError::Timeout));
  ASSERT_EQ(S_OK, cam1->ReceiverFramePut(withSound(), 1000000, nullptr));
  auto sound = source->MediaGet(std::nullopt, nullptr);
  ASSERT_TRUE(sound.HasValue() && sound.Value());
  EXPECT_TRUE(sound.Value()->FormatGet()->AudioConst());
  // Nothing is pending: the sender only pauses, and the read times out.
  EXPECT_EQ(source->MediaGet(std::nullopt, nullptr).Error(), Err(NvError::Timeout));
  source->Close();
  EXPECT_EQ(source->MediaGet(std::nullopt, nullptr).Error(), Err(NvError::NotInitialized));

  // No name: every sender matches and the smallest name opens, "Cam3" (capitals sort first).
  auto any = std::make_shared<SourceZudo>(specs, nullptr, "any", CreateNotificationData(events_), nullptr, clock);
  ASSERT_TRUE(any->Init(std::string("ts://"), nullptr, {}));
  ASSERT_TRUE(WaitFor([&] { return any->HandlerStateGet() == State::Ready; }));
  ASSERT_EQ(S_OK, cam3->ReceiverFramePut(withSound(), 1000000, nullptr));
  auto got = any->MediaGet(std::nullopt, nullptr);
  EXPECT_TRUE(got.HasValue() && got.Value()) << ErrorText(got.Error());
  any->Close();
}

TEST_F(ZudoBridge, SourceClosedWhileWaiting) {
  ManualSyncGenerator clock;
  IMediaHandler::Specs specs;
  specs.type_name = "zudo_source";
  auto source = std::make_shared<SourceZudo>(specs, nullptr, "src", CreateNotificationData(events_), nullptr, clock);
  EXPECT_EQ(source->Init(std::string("TS://nobody"), nullptr, {}).Error(),
            std::make_error_code(std::errc::invalid_argument));
  ASSERT_TRUE(source->Init(std::string("ts://zd_nobody_yet"), nullptr, {}));
  EXPECT_EQ(source->HandlerStateGet(), State::WaitForData);
  EXPECT_EQ(source->MediaGet(std::nullopt, nullptr).Error(), Err(NvError::NotInitialized));
  // The sender comes while the finder pauses: the next poll finds it, starts the source and then
  // lists the sender under "devices".
  ASSERT_TRUE(WaitFor([&] { return clock.WaitersCount() > 0; }));
  {
    std::lock_guard lock(events_->mutex);
    events_->watched = "zd_nobody_yet";
  }
  auto late = SinkUnder(u"zd_nobody_yet");
  EXPECT_EQ(source->HandlerStateGet(), State::WaitForData);
  clock.Advance(qv_bridge::ZrLinkFinder::kPollPause);
  ASSERT_TRUE(WaitFor([&] { return source->HandlerStateGet() == State::Ready; }));
  ASSERT_TRUE(WaitFor([&] { return Events::Listed(*source, "zd_nobody_yet"); }));
  {
    std::lock_guard lock(events_->mutex);
    EXPECT_EQ(events_->listedAtReady, std::vector<bool>{false});
  }
  source->Close();

  auto waiting = std::make_shared<SourceZudo>(specs, nullptr, "src2", CreateNotificationData(events_), nullptr, clock);
  {
    std::lock_guard lock(events_->mutex);
    events_->states.clear();
  }
  ASSERT_TRUE(waiting->Init(std::string("ts://zd_never"), nullptr, {}));
  waiting->Close();
  std::lock_guard lock(events_->mutex);
  EXPECT_EQ(events_->states, (std::vector<std::string>{"WaitForData", "Closing", "Closed"}));
}

}  // namespace
}  // namespace nvkit::testing
