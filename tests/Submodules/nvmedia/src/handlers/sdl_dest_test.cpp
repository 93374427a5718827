// The "sdl_renderer" handler on SDL2's dummy driver: the device named by the URL, the audio stream
// it takes, the frames it hands over and counts, stream announcements and ends it does not play
// (disk driver), Close and a new Init, and puts racing a Close.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../devices/SdlTestKit.h"
#include "../links/LinkTestKit.h"
#include "NvTraceCapture.h"
#include "nvkit/base/NvError.h"
#include "nvkit/media/ObjectsFactory.h"
#include "nvkit/media/UnitHelpers.h"
#include "src/factory/MediaHandlersFactory.h"
#include "src/utilities/media_handler.h"

namespace nvkit::testing {
namespace {

// Takes handlers made by the factory through Init, MediaPut and Close, and checks states, error
// codes, log lines and, in one test, the bytes SDL wrote to a file. StreamUnit and AudioFrame make
// the input. The fixture holds the dummy driver and a shared audio stream; the playback test
// stands outside it because it needs the disk driver. The order of calls matters: puts before Init
// or after Close answer NotInitialized, and a second Init is refused until Close has run.
std::shared_ptr<const IMediaUnit> StreamUnit(uint64_t uid, bool audio) {
  NvFormat format;
  if (audio) {
    const NvAudioFormat part = StereoFloat48();
    format.AudioSet(&part);
  } else {
    // The picture is tiny because the tests need a stream that is not audio and never send pixels.
    NvVideoFormat& video = format.video.emplace();
    video.pixel_format = "yuv420p";
    video.width = 16;
    video.height = 16;
  }
  IMediaObject::Uids uids;
  // Tests that offer several streams give them different uids, so the units stay distinct.
  uids.stm_uid = uid;
  return ObjectsFactoryGet()->UnitCreate(uids, format, {}, {}, {}, nullptr).Value();
}

// The frame is tied to the given stream, which has to be the one the test works with. Tests that
// put hundreds of frames pass 8 or 16 samples to keep them short.
std::shared_ptr<const IMediaObject> AudioFrame(const std::shared_ptr<const IMediaUnit>& stream, uint32_t samples = 480) {
  auto block = DcBlock(samples, 0);
  return std::shared_ptr<const IMediaObject>(NvAudioBlock::ToFrame(block.get(), stream).Value());
}

class SdlDest : public ::testing::Test {
 protected:
  // Uses EXPECT because ASSERT needs a function returning void. A failure therefore gives a null
  // pointer, and the caller has to check it before going on.
  std::shared_ptr<IMediaHandler> Make() {
    auto made = HandlersFactoryGet()->CreateByType("sdl_renderer", "sdl", nullptr, {});
    EXPECT_TRUE(made) << ErrorText(made.Error());
    return made ? made.Value() : nullptr;
  }
  // Fixture members outlive the locals of a test body, so a test's handler is destroyed while the
  // driver is still there.
  SdlDriver driver_{"dummy"};
  std::shared_ptr<const IMediaUnit> audio_ = StreamUnit(2, true);
};

TEST_F(SdlDest, TakesTheFirstAudioStream) {
  auto handler = Make();
  ASSERT_TRUE(handler);
  const auto video = StreamUnit(1, false);
  const auto second = StreamUnit(3, true);
  // Video comes first in the list, so taking the first stream of any kind would fail the test.
  auto init = handler->Init(std::string("sdl://default_playback"), nullptr, {video, audio_, second});
  ASSERT_TRUE(init) << ErrorText(init.Error());
  // Init hands back the streams it did not take, in the order given; the one it took shows up in
  // InputStreamsGet.
  EXPECT_EQ(init.Value(), (StreamUnits{video, second}));
  EXPECT_EQ(handler->HandlerStateGet(), State::Ready);
  EXPECT_EQ(handler->InputStreamsGet({}), (StreamUnits{audio_}));
}

TEST_F(SdlDest, NoAudioStreamStillOpens) {
  LogCapture log;
  auto handler = Make();
  const auto video = StreamUnit(1, false);
  auto init = handler->Init(std::string("sdl://System audio output device"), nullptr, {video});
  ASSERT_TRUE(init) << ErrorText(init.Error());
  // A list without audio is no error: the video unit comes back untaken, and the handler logs one
  // line at level 3.
  EXPECT_EQ(init.Value(), (StreamUnits{video}));
  const auto lines = log.With("No audio streams found for SDL destination");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 3u);
}

TEST_F(SdlDest, InitRefusals) {
  struct Case {
    const char* name;
    IContainerScheme::Source source;
    const char* device_prop;
    std::error_code error;
  };
  const Case cases[] = {
      {"no URL", IContainerScheme::Source(), nullptr, make_error_code(NvError::OpenUrlMissed)},
      {"other protocol", std::string("alsa://default"), nullptr, make_error_code(NvError::InvalidArgument)},
      {"protocol in capitals", std::string("SDL://default_playback"), nullptr, make_error_code(NvError::InvalidArgument)},
      {"no device name", std::string("sdl://"), nullptr, make_error_code(NvError::InvalidArgument)},
      {"a name no device bears", std::string("sdl://speakers"), nullptr, make_error_code(NvError::DeviceNotFound)},
      {"a recording device", std::string("sdl://default_recording"), nullptr, make_error_code(NvError::DeviceNotFound)},
      {"the property names the device", std::string("sdl://speakers"), "default_playback", {}},
  };
  TraceCapture trace;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto handler = Make();
    std::shared_ptr<INode> props;
    if (c.device_prop) {
      props = NodeFactoryCreate(1, "props");
      props->ValueSet(NvKey("av_device_name"), NvValue::FromCString(c.device_prop));
    }
    auto init = handler->Init(c.source, props, {audio_});
    EXPECT_EQ(init.Error(), c.error);
    // A refused Init leaves the handler in the Blank state it started with.
    EXPECT_EQ(handler->HandlerStateGet(), c.error ? State::Blank : State::Ready);
    // The Init props name the device; they do not become the handler's props.
    EXPECT_FALSE(handler->PropsGet({})->ValueGetConst(NvKey("av_device_name")).value.HasValue());
  }
  std::vector<std::string> sources;
  for (const TraceLine& line : TraceCapture::Lines()) {
    if (line.text == u"MediaDestSDL::Init") sources.push_back(line.source);
  }
  // One trace line per case, seven in all, so refused Inits are traced too. The lines are gathered
  // before the Inits below, which therefore do not enter the count.
  EXPECT_EQ(sources, std::vector<std::string>(std::size(cases), "Submodules/nvmedia/src/handlers/sdl/sdl_dest"));
  // A handler that is open refuses a second Init.
  auto handler = Make();
  ASSERT_TRUE(handler->Init(std::string("sdl://default_playback"), nullptr, {audio_}));
  // This refusal is a standard errc value, not an NvError like those in the table.
  EXPECT_EQ(handler->Init(std::string("sdl://default_playback"), nullptr, {audio_}).Error(),
            std::make_error_code(std::errc::operation_not_permitted));
}

TEST_F(SdlDest, PutsCountAndTheStatisticsLineComesEveryHundred) {
  LogCapture log;
  auto handler = Make();
  EXPECT_EQ(handler->MediaPut(AudioFrame(audio_), nullptr), make_error_code(NvError::NotInitialized));
  ASSERT_TRUE(handler->Init(std::string("sdl://default_playback"), nullptr, {audio_}));
  // The refused unit does not count as a frame. If it did, the statistics line would already
  // appear within the next hundred puts.
  EXPECT_EQ(handler->MediaPut(StreamUnit(1, false), nullptr), make_error_code(NvError::UnsupportedMediatype));
  EXPECT_EQ(log.With("MediaDestSDL received non-audio media, ignoring").size(), 1u);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(handler->MediaPut(AudioFrame(audio_, 8), nullptr), std::error_code()) << i;
  EXPECT_TRUE(log.With("SDL Dest stats").empty());
  // The line is written at the start of the next hundred: put 101 reports frames=100, before
  // counting itself, and put 201 reports frames=200.
  ASSERT_EQ(handler->MediaPut(AudioFrame(audio_, 8), nullptr), std::error_code());
  const auto lines = log.With("SDL Dest stats");
  ASSERT_EQ(lines.size(), 1u);
  // rfind with position 0 looks at the start of the text only, which makes it a prefix test; the
  // measured time after it varies.
  EXPECT_EQ(lines[0].text.rfind("SDL Dest stats: frames=100, dropped=0, avg_time=", 0), 0u) << lines[0].text;
  EXPECT_EQ(lines[0].level, 6u);
  // avg_time is the mean time PutAudio took, in microseconds.
  EXPECT_EQ(lines[0].text.find("avg_time=0.0 us"), std::string::npos) << lines[0].text;
  for (int i = 0; i < 100; ++i) ASSERT_EQ(handler->MediaPut(AudioFrame(audio_, 8), nullptr), std::error_code());
  EXPECT_EQ(log.With("SDL Dest stats").size(), 2u);
  EXPECT_EQ(log.With("frames=200").size(), 1u);
}

// An active output announces a new stream with a copy of its first frame flagged kStreamInfo and
// then puts the frame itself; a decoder ends a stream with a copy of its last frame flagged
// kEndOfStream. Those copies (and a stream description) are accepted and not played.
TEST(SdlDestPlay, RealClockStreamAnnouncementAndEndAreNotPlayed) {
  // The disk driver writes the sound to a file, so the test can compare what was played byte for
  // byte.
  SdlDriver driver("disk");
  auto made = HandlersFactoryGet()->CreateByType("sdl_renderer", "sdl", nullptr, {});
  ASSERT_TRUE(made) << ErrorText(made.Error());
  const auto handler = made.Value();
  const auto stream = StreamUnit(2, true);
  ASSERT_TRUE(handler->Init(std::string("sdl://default_playback"), nullptr, {stream}));
  constexpr uint32_t kFrames = 4800;
  const auto frame = AudioFrame(stream, kFrames);
  // The clone carries the frame's own samples, so playing it by mistake would put the same sound
  // into the file twice.
  const auto announcement = QueryConstPtr<IMediaUnit>(frame)->Clone({}, nullptr, NvMediaFlags::kStreamInfo);
  EXPECT_EQ(handler->MediaPut(stream, nullptr), std::error_code());
  EXPECT_EQ(handler->MediaPut(announcement, nullptr), std::error_code());
  EXPECT_EQ(handler->MediaPut(frame, nullptr), std::error_code());
  EXPECT_EQ(handler->MediaPut(UnitAsEndOfStream(frame), nullptr), std::error_code());
  // Played until the file holds twice the frame's length after its first sound, so that a second
  // copy would be in it.
  const size_t bytes = size_t{kFrames} * 8;
  ASSERT_TRUE(corvane::test::Eventually([&] {
    const auto all = FileBytes(driver.File());
    // Zero bytes at the start are silence from before the put. While the file holds nothing else,
    // find_if returns the end, the length is 0 and the wait goes on.
    const auto sound = std::find_if(all.begin(), all.end(), [](uint8_t byte) { return byte != 0; });
    // A sample frame takes 8 bytes, so 4800 of them are 38400 and the wait ends at 2 * 38400 +
    // 4096 = 80896 bytes.
    return static_cast<size_t>(all.end() - sound) >= 2 * bytes + 4096;
  }));
  handler->Close();
  const auto block = NvAudioBlock::FromFrame(QueryConstPtr<IMediaFrame>(frame));
  ASSERT_TRUE(block);
  // The samples are interleaved in a single plane, so the first plane holds them all. The pointer
  // is valid as long as block lives.
  const auto* samples = block.Value()->planes.front();
  // The expected data is one copy of 38400 bytes, so a played announcement or end copy would break
  // the match.
  EXPECT_EQ(PlayedFrames(FileBytes(driver.File()), 8), std::vector<uint8_t>(samples, samples + bytes));
}

TEST_F(SdlDest, CloseThenInitAgain) {
  auto handler = Make();
  ASSERT_TRUE(handler->Init(std::string("sdl://default_playback"), nullptr, {audio_}));
  ASSERT_EQ(handler->MediaPut(AudioFrame(audio_), nullptr), std::error_code());
  handler->Close();
  EXPECT_EQ(handler->HandlerStateGet(), State::Closed);
  EXPECT_EQ(handler->MediaPut(AudioFrame(audio_), nullptr), make_error_code(NvError::NotInitialized));
  // Closing a closed handler has to be harmless.
  handler->Close();
  // The stream taken stays in the store; the new Init offers no stream, and plays.
  auto again = handler->Init(std::string("sdl://default_playback"), nullptr, {});
  ASSERT_TRUE(again) << ErrorText(again.Error());
  // Closed, unlike Ready, is a state from which Init is accepted.
  EXPECT_EQ(handler->HandlerStateGet(), State::Ready);
  EXPECT_EQ(handler->MediaPut(AudioFrame(audio_), nullptr), std::error_code());
}

TEST_F(SdlDest, PutsRacingACloseAnswerSuccessOrNotInitialized) {
  auto handler = Make();
  ASSERT_TRUE(handler->Init(std::string("sdl://default_playback"), nullptr, {audio_}));
  const auto frame = AudioFrame(audio_, 16);
  // Holds the threads back until all eight exist, so that their puts overlap.
  std::atomic<bool> go{false};
  std::atomic<int> wrong{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> putters;
  for (int t = 0; t < 8; ++t)
    putters.emplace_back([&] {
      while (!go) std::this_thread::yield();
      // Eight threads make 1600 puts, all of the same frame, so MediaPut must cope with one frame
      // being used by several threads at once.
      for (int i = 0; i < 200; ++i) {
        const std::error_code answer = handler->MediaPut(frame, nullptr);
        // Both answers are allowed because nobody can say which puts come before the Close; any
        // other error counts as wrong.
        if (answer == make_error_code(NvError::NotInitialized))
          ++refused;
        else if (answer)
          ++wrong;
      }
    });
  go = true;
  // Gives the putters a head start, so that Close is likely to fall among their puts. The checks
  // hold wherever it falls.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  handler->Close();
  // The threads use this function's locals by reference, so they must end before it returns, and
  // before wrong is read.
  for (auto& putter : putters) putter.join();
  EXPECT_EQ(wrong.load(), 0);
  // With the race over, the answer is no longer a matter of timing.
  EXPECT_EQ(handler->MediaPut(frame, nullptr), make_error_code(NvError::NotInitialized));
}

}  // namespace
}  // namespace nvkit::testing
