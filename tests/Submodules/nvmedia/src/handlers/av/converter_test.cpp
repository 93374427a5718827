// The format-conversion handler "av_converter": which input Init takes, its refusals, the bounded
// queue, the conversion interface, and 1080p pictures to 720p UYVY equal to the format converter
// called directly.
#include "DestTestKit.h"

#include "../HandlerAvTestKit.h"
#include "src/converters/format_converter_av.h"

namespace nvkit::testing {
namespace {

// Separate uids keep the picture stream and the tone stream distinct when a test hands both to one
// Init.
constexpr uint64_t kVideoUid = 4101;
constexpr uint64_t kAudioUid = 4102;

// Makes the handler through the process-wide factory, without a receiver of events. Settings given
// here are merged into its props before Init, while the tests pass the conversion target to Init
// itself. Answers null after a recorded failure.
std::shared_ptr<IMediaHandler> MakeConverter(const std::string& settings = {}) {
  auto made = HandlersFactoryGet()->CreateByType("av_converter", "converter", nullptr, nullptr);
  EXPECT_TRUE(made.HasValue());
  if (!made.HasValue()) return nullptr;
  if (!settings.empty()) NodeMergeInto(Json(settings), made.Value()->PropsGet({}), true);
  return made.Value();
}

// The decoded pictures of the clip as frames of one stream.
std::vector<std::shared_ptr<const IMediaFrame>> Pictures(const std::string& clip, uint64_t stream) {
  // Stays empty when the clip does not decode, so callers check the count before they index.
  std::vector<std::shared_ptr<const IMediaFrame>> frames;
  std::vector<av_lib::AVFramePtr> decoded = av_lib::test::DecodeFrames(clip);
  if (decoded.empty()) return frames;
  // The first picture's format, at 25 frames per second, describes the one stream unit that all
  // the frames are wrapped with.
  const NvFormat format = av_lib::FormatFromFrame(decoded[0].get(), AVRational{25, 1});
  auto unit = ObjectsFactoryGet()->UnitCreate(IMediaObject::Uids{stream, {}, 77}, format, std::nullopt, {}, {}, nullptr);
  int64_t pts = 0;
  for (auto& picture : decoded) {
    // Replaces the decoded time by a running count in units of 1/25 s: the third picture gets pts
    // 2, which is 80 ms.
    picture->pts = pts++;
    auto wrapped = av_lib::frame::Wrap(std::move(picture), unit.Value().get(), AVRational{1, 25});
    // A picture that cannot be wrapped is left out, which again shows in the count.
    if (wrapped) frames.push_back(wrapped.Value());
  }
  return frames;
}

// A stream unit (no frame) of the unit's format and stream.
std::shared_ptr<const IMediaUnit> UnitOf(const std::shared_ptr<const IMediaFrame>& frame) {
  // Copies the frame's uids and format but carries no picture data, so Init has just the
  // description of the stream to start from.
  auto made = ObjectsFactoryGet()->UnitCreate(frame->UidsGet(), *frame->FormatGet(), std::nullopt, {}, {}, nullptr);
  return made ? made.Value() : nullptr;
}

// Four uncompressed 160x120 pictures: the queue test needs three of them, and reads the same clip
// as packets too.
std::string SmallClip() {
  return av_lib::test::ClipMake("converter_small.nut",
                                "-f lavfi -i testsrc2=size=160x120:rate=25 -frames:v 4 -c:v rawvideo -pix_fmt yuv420p");
}

// Gives the first decoded audio frame, or null when decoding or wrapping fails. The time base of
// 1/48000 equals the sample rate, so one tick is one sample; unlike in Pictures, the pts stays as
// decoded.
std::shared_ptr<const IMediaFrame> ToneFrame() {
  const std::string clip = av_lib::test::ClipMake("converter_tone.wav",
                                                  "-f lavfi -i sine=sample_rate=48000:duration=0.1 -c:a pcm_s16le");
  std::vector<av_lib::AVFramePtr> decoded = av_lib::test::DecodeFrames(clip);
  if (decoded.empty()) return nullptr;
  const NvFormat format = av_lib::FormatFromFrame(decoded[0].get());
  auto unit =
      ObjectsFactoryGet()->UnitCreate(IMediaObject::Uids{kAudioUid, {}, 77}, format, std::nullopt, {}, {}, nullptr);
  auto wrapped = av_lib::frame::Wrap(std::move(decoded[0]), unit.Value().get(), AVRational{1, 48000});
  return wrapped ? wrapped.Value() : nullptr;
}

// Init answers with the inputs it did not take. Each case lists the tone first, so taking the
// picture shows that Init goes on past an input it cannot use.
TEST(MediaConverterAV, InitTakesTheFirstInputWhoseConversionStarts) {
  const auto pictures = Pictures(SmallClip(), kVideoUid);
  ASSERT_FALSE(pictures.empty());
  const auto tone = ToneFrame();
  ASSERT_TRUE(tone);
  const char* video = R"("video":{"video_format":{"pixel_format":"rgb24","width":80,"height":60}})";
  // Names a video and an audio target under "audio", which makes the conversion of the tone fail
  // to start.
  const char* both =
      R"("audio":{"video_format":{"pixel_format":"rgb24"},"audio_format":{"sample_rate":44100,"channels":2}})";
  struct Case {
    const char* name;
    std::string settings;
    StreamUnits inputs;
    // The default code means that Init succeeds; `rest` is compared in that case alone.
    std::error_code error;
    StreamUnits rest;
  };
  // Without settings nothing is taken: both inputs come back, yet Init succeeds and the handler is
  // Ready. The empty text reaches Init as a null node.
  const Case cases[] = {
      {"no settings for either type", "", {tone, pictures[0]}, {}, {tone, pictures[0]}},
      {"video settings only", std::string("{") + video + "}", {tone, pictures[0]}, {}, {tone}},
      // A target of both kinds is refused: the audio input fails and the video input is taken.
      {"refused target, then one taken", std::string("{") + both + "," + video + "}", {tone, pictures[0]}, {}, {tone}},
      {"refused target alone", std::string("{") + both + "}", {tone},
       make_error_code(NvError::UnsupportedMediatype), {}},
      // A stream unit that is no frame, as a decoder publishes its output, starts the conversion too.
      {"stream unit", std::string("{") + video + "}", {tone, UnitOf(pictures[0])}, {}, {tone}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new handler for each case, since Init changes the state that the case checks.
    const auto converter = MakeConverter();
    auto taken = converter->Init(std::monostate(), Json(c.settings), c.inputs);
    if (c.error) {
      EXPECT_EQ(taken.Error(), c.error);
      // A refused Init leaves the handler Blank, as if it had not been called.
      EXPECT_EQ(converter->HandlerStateGet(), State::Blank);
      continue;
    }
    ASSERT_TRUE(taken.HasValue()) << taken.Error().message();
    // Compares shared pointers, so the leftovers must be the very objects passed in, in the same
    // order.
    EXPECT_EQ(taken.Value(), c.rest);
    EXPECT_EQ(converter->HandlerStateGet(), State::Ready);
  }
}

TEST(MediaConverterAV, QueueAndRefusals) {
  const auto pictures = Pictures(SmallClip(), kVideoUid);
  ASSERT_GE(pictures.size(), 3u);
  // Room for one buffer makes the second picture in a row meet a full queue.
  const auto converter = MakeConverter(R"({"max_buffers":1})");
  ASSERT_FALSE(
      converter->Init(std::monostate(), Json(R"({"video":{"video_format":{"pixel_format":"rgb24"}}})"), {pictures[0]})
          .Error());
  // Nothing converted yet: the zero code, no failure.
  auto empty = converter->MediaGet(std::nullopt, nullptr);
  EXPECT_FALSE(empty.HasValue());
  EXPECT_FALSE(empty.Error());
  EXPECT_EQ(converter->MediaPut(nullptr, nullptr), make_error_code(NvError::WrongMediatype));
  // A packet of the same clip is refused although its stream is video, because the handler
  // converts frames. Neither refusal uses up the single place, as the next put succeeds.
  test::ClipPackets packets(SmallClip());
  EXPECT_EQ(converter->MediaPut(packets.Next(0), nullptr), make_error_code(NvError::WrongMediatype));
  EXPECT_FALSE(converter->MediaPut(pictures[0], nullptr));
  // EAGAIN means "take something first". The refused picture is not consumed: the same one is
  // accepted below, once a result has been taken.
  EXPECT_EQ(converter->MediaPut(pictures[1], nullptr), av_lib::AVErrorCode(AVERROR(EAGAIN)));
  auto got = converter->MediaGet(std::nullopt, nullptr);
  ASSERT_TRUE(got.HasValue() && got.Value());
  EXPECT_EQ(got.Value()->FormatGet()->VideoConst()->pixel_format, "rgb24");
  EXPECT_FALSE(converter->MediaPut(pictures[1], nullptr));
  EXPECT_EQ(converter->InputStreamsGet({}).size(), 1u);
  EXPECT_EQ(converter->OutputStreamsGet({}).size(), 1u);

  // The target changes at run time through the conversion interface.
  const auto conversion = QueryPtr<IFormatConversion>(converter.get());
  ASSERT_TRUE(conversion);
  ASSERT_TRUE(conversion->ConversionGet().first);
  EXPECT_EQ(conversion->ConversionGet().first->VideoConst()->pixel_format, "rgb24");
  // Sets the pixel format alone and leaves the other fields of the target at their defaults.
  NvVideoFormat gray;
  gray.pixel_format = "gray";
  ASSERT_TRUE(conversion->ConversionSet(NvFormat::FromVideo(&gray), nullptr).HasValue());
  // Takes the result of pictures[1], which was put before the target changed, and ignores its
  // format. Left in the queue, it would get pictures[2] refused.
  converter->MediaGet(std::nullopt, nullptr);
  EXPECT_FALSE(converter->MediaPut(pictures[2], nullptr));
  got = converter->MediaGet(std::nullopt, nullptr);
  ASSERT_TRUE(got.HasValue() && got.Value());
  EXPECT_EQ(got.Value()->FormatGet()->VideoConst()->pixel_format, "gray");

  // Closing also empties both stream lists, which held one entry each while the handler ran.
  converter->Close();
  EXPECT_EQ(converter->HandlerStateGet(), State::Closed);
  EXPECT_TRUE(converter->InputStreamsGet({}).empty());
  EXPECT_TRUE(converter->OutputStreamsGet({}).empty());
}

// 1080p yuv420p to 720p UYVY: the handler's pictures are the format converter's own.
TEST(MediaConverterAV, ConvertsAsTheFormatConverterItself) {
  // Raw video keeps the source pictures exact, and both paths below convert the same six frames.
  const std::string clip = av_lib::test::ClipMake(
      "converter_1080.nut", "-f lavfi -i testsrc2=s=1920x1080:r=25 -frames:v 6 -pix_fmt yuv420p -c:v rawvideo");
  const auto pictures = Pictures(clip, kVideoUid);
  ASSERT_EQ(pictures.size(), 6u);
  const char* settings = R"({"video":{"video_format":{"pixel_format":"uyvy422","width":1280,"height":720}}})";
  const auto converter = MakeConverter();
  ASSERT_FALSE(converter->Init(std::monostate(), Json(settings), {pictures[0]}).Error());
  std::vector<std::shared_ptr<const IMediaUnit>> handled;
  for (const auto& picture : pictures) {
    ASSERT_FALSE(converter->MediaPut(picture, nullptr));
    // Draining after each put keeps the queue from filling, so no put should answer EAGAIN.
    for (const auto& unit : test::Drain(*converter)) handled.push_back(unit);
  }

  NvVideoFormat target;
  target.pixel_format = "uyvy422";
  target.width = 1280;
  target.height = 720;
  // The direct converter gets the same "video" node that the handler finds in its settings, so
  // that both run with equal options.
  const auto node = ValueAtPath(Json(settings), "video").ToConstNode();
  auto direct = impl::FormatConverterAV::Create(NvFormat::FromVideo(&target), node, nullptr);
  // Both converters are initialised with the same first picture.
  ASSERT_TRUE(direct->ConverterInit(pictures[0]).HasValue());
  std::vector<std::shared_ptr<const IMediaUnit>> expected;
  for (const auto& picture : pictures) {
    MediaFrames collected;
    auto frames = direct->ConvertFrame(picture, nullptr, collected);
    ASSERT_TRUE(frames.HasValue());
    for (const auto& frame : frames.Value()) expected.push_back(frame);
  }
  ASSERT_EQ(expected.size(), 6u);
  // Equal hashes alone would also pass if both sides had left the size unchanged; this shows that
  // scaling took place.
  EXPECT_EQ(handled.front()->FormatGet()->VideoConst()->width, 1280);
  // Compares stream, size and md5 in order. HashLines drops the pts, so timing is not covered
  // here.
  EXPECT_EQ(HashLines(handled), HashLines(expected));
}

}  // namespace
}  // namespace nvkit::testing
