// The decoder handler on packets read by libavformat from clips made by ffmpeg: opening, the end of
// the stream (one end unit per segment), back-pressure, format changes and new segments, errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "HandlerAvTestKit.h"
#include "nvkit/media/ObjectsFactory.h"
#include "src/av_wrappers/av_xobject_media.h"
#include "nvkit/node/NodeTree.h"
#include "src/factory/MediaHandlersFactory.h"
#include "src/handlers/av/decoder/media_decoder_av.h"
#include "src/utilities/media_handler.h"

namespace nvkit::testing {
namespace {

using av_lib::test::ClipMake;
using test::ClipPackets;
using test::Clip;
using test::Flagged;
using test::Receiver;
using UnitResult = nvbase::NvResult<std::shared_ptr<const IMediaUnit>>;

// Every decoder made in a test reports to the same receiver, so tests that use several decoders or
// rounds reset its end count before each one.
class MediaDecoder : public ::testing::Test {
 protected:
  std::shared_ptr<IMediaHandler> Make(INode::Batch props = {}) {
    auto made = HandlersFactoryGet()->CreateByType("av_decoder", "dec", CreateNotificationData(receiver_), {});
    // This check cannot be an ASSERT, because those macros return without a value and the function
    // has to return a handler.
    EXPECT_TRUE(made);
    // The props are in place before the caller runs Init, which is when a decoder with inputs is
    // opened.
    if (!props.empty()) made.Value()->PropsSet(props, {});
    return made.Value();
  }
  static std::vector<std::shared_ptr<const IMediaUnit>> Drain(IMediaHandler& decoder, std::error_code* last = nullptr) {
    return test::Drain(decoder, last);
  }
  static std::vector<std::shared_ptr<const IMediaUnit>> DecodeAll(IMediaHandler& decoder, ClipPackets& clip, int index) {
    return test::PutAll(decoder, clip, index);
  }
  // End units travel among the frames, so tests count them to prove that a stream ended exactly
  // once and that a format change did not end it.
  static size_t Ends(const std::vector<std::shared_ptr<const IMediaUnit>>& units) {
    size_t ends = 0;
    for (const auto& unit : units) ends += Flagged(*unit, NvMediaFlags::kEndOfStream) ? 1 : 0;
    return ends;
  }
  static std::vector<std::string> Md5s(const std::vector<std::shared_ptr<const IMediaUnit>>& units) {
    std::vector<std::string> md5s;
    for (const auto& unit : units) {
      // End units carry no picture or sound to hash. A unit that does not unwrap to a frame is
      // skipped as well and shows up as a shorter list when compared with the reference.
      if (Flagged(*unit, NvMediaFlags::kEndOfStream)) continue;
      auto frame = av_lib::frame::Unwrap(std::dynamic_pointer_cast<const IMediaFrame>(unit));
      if (frame && frame.Value().frame) md5s.push_back(av_lib::test::FrameMd5(frame.Value().frame.get()));
    }
    return md5s;
  }
  std::shared_ptr<Receiver> receiver_ = std::make_shared<Receiver>();
};

TEST_F(MediaDecoder, DecodesAStreamAsFfmpegDoesWithOneEndUnitAndEvent) {
  const std::string path = Clip("video.nut");
  ASSERT_FALSE(path.empty());
  // Stream 0 is the video and stream 1 the audio, so both media types go through the same checks.
  for (int index : {0, 1}) {
    ClipPackets clip(path);
    // The reference decode reads through its own input, so it takes no packets away from the clip
    // that feeds the handler.
    auto input = av_lib::test::InputOpen(path);
    const auto expected = av_lib::test::DecodeMd5s(input.get(), index, input->streams[index]->codecpar);
    auto decoder = Make();
    receiver_->ends = 0;
    ASSERT_TRUE(decoder->Init({}, nullptr, {clip.streams[index]}));
    const auto units = DecodeAll(*decoder, clip, index);
    EXPECT_EQ(Md5s(units), expected) << "stream " << index;
    ASSERT_FALSE(units.empty());
    EXPECT_TRUE(Flagged(*units.back(), NvMediaFlags::kEndOfStream));
    EXPECT_EQ(Ends(units), 1u);
    // The receiver is told of the end once, separately from the end unit that comes out with the
    // frames.
    EXPECT_EQ(receiver_->ends, 1);
    // The end is handed out once; after it the decoder is at its end.
    EXPECT_EQ(decoder->MediaGet(std::nullopt, nullptr).Error(), make_error_code(NvError::EndOfFile));
    // A second end drains nothing and ends nothing.
    EXPECT_EQ(decoder->MediaPut(nullptr, nullptr), std::error_code());
    EXPECT_EQ(decoder->MediaGet(std::nullopt, nullptr).Error(), make_error_code(NvError::EndOfFile));
    EXPECT_EQ(receiver_->ends, 1);
  }
}

TEST_F(MediaDecoder, OpeningAndItsErrors) {
  const std::string path = Clip("video.nut");
  ClipPackets clip(path);
  auto decoder = Make();
  // Without inputs it is ready and opens on the first packet.
  auto init = decoder->Init({}, nullptr, {});
  // The value of Init lists the inputs it did not take. With no inputs it is an empty list, which
  // is still a success.
  ASSERT_TRUE(init.HasValue());
  EXPECT_TRUE(init.Value().empty());
  EXPECT_EQ(decoder->HandlerStateGet(), State::Ready);
  // Ready does not mean open: until a packet or an input has opened the decoder, asking for a
  // frame is an error.
  EXPECT_EQ(decoder->MediaGet(std::nullopt, nullptr).Error(), make_error_code(NvError::NotInitialized));
  // A props-only unit is no packet.
  EXPECT_EQ(decoder->MediaPut(clip.streams[0], nullptr), make_error_code(NvError::InvalidCast));
  // A stream-information packet opens the decoder and gives no frame.
  auto info = clip.Next(0)->Clone({}, nullptr, NvMediaFlags::kStreamInfo);
  EXPECT_EQ(decoder->MediaPut(info, nullptr), std::error_code());
  EXPECT_EQ(decoder->InputStreamsGet({}).size(), 1u);
  ASSERT_EQ(decoder->OutputStreamsGet({}).size(), 1u);
  const NvFormat* out = decoder->OutputStreamsGet({})[0]->FormatGet();
  ASSERT_TRUE(out && out->VideoConst());
  EXPECT_EQ(out->VideoConst()->width, 160);
  // The output format describes decoded frames, so it has the picture size but no codec.
  EXPECT_FALSE(out->VideoConst()->codec);
  auto got = decoder->MediaGet(std::nullopt, nullptr);
  // Neither a value nor an error means that the decoder is open and has nothing to hand out yet.
  // Callers must keep this apart from EndOfFile and NotInitialized.
  EXPECT_FALSE(got.HasValue());
  EXPECT_FALSE(got.Error());

  // With a video and an audio input it takes the first and returns the other.
  decoder->Close();
  EXPECT_EQ(decoder->MediaGet(std::nullopt, nullptr).Error(), make_error_code(NvError::NotInitialized));
  init = decoder->Init({}, nullptr, {clip.streams[0], clip.streams[1]});
  ASSERT_TRUE(init.HasValue());
  ASSERT_EQ(init.Value().size(), 1u);
  // The input that was not taken comes back as the same object, so the caller can offer it to
  // another handler.
  EXPECT_EQ(init.Value()[0], clip.streams[1]);
  EXPECT_EQ(decoder->InputStreamsGet({})[0], clip.streams[0]);

  // A stream without codec parameters, and one without a format.
  auto broken = *clip.streams[1]->FormatGet();
  broken.audio->codec->name = "no_such_codec";
  auto bad = ObjectsFactoryGet()->UnitCreate({NextUid(), {}, 7}, broken, std::nullopt, {}, {}, nullptr);
  // This failure arrives as an errno value in the generic category, so comparing it with NvError
  // codes would not match.
  EXPECT_EQ(Make()->Init({}, nullptr, {bad.Value()}).Error(), std::error_code(EINVAL, std::generic_category()));
}

TEST_F(MediaDecoder, InitReadsTheMediaTypesNodeAndLaterOpensTheWholeProps) {
  ClipPackets clip(Clip("video.nut"));
  // Below "audio" a decoder that does not exist: the audio input fails, counted, the video one is taken.
  auto decoder = Make();
  INode::Batch audio{{NvKey("av_codec_name"), NvValue::FromString("no_such_decoder")}};
  // The path places the decoder name below "audio", so it applies when Init opens an audio input
  // and leaves video inputs alone.
  decoder->PropsSet(audio, NvKeyPath{NvKey("audio")});
  auto init = decoder->Init({}, nullptr, {clip.streams[1]});
  EXPECT_EQ(init.Error(), make_error_code(NvError::DecoderNotFound));
  const auto counted = decoder->StatGet(NvKeyPath{NvKey("error"), NvKey("avdecoder_open")});
  ASSERT_TRUE(counted);
  // The fallback of 0 differs from the expected 1, so a missing counter value fails the check too.
  EXPECT_EQ(counted->ValueGetConst(NvKey("counter")).value.ToInt64(0), 1);
  // The audio input is offered first and fails to open, yet Init goes on to the video input and
  // succeeds. The failed audio input is then returned as not taken.
  init = decoder->Init({}, nullptr, {clip.streams[1], clip.streams[0]});
  ASSERT_TRUE(init.HasValue());
  ASSERT_EQ(init.Value().size(), 1u);
  EXPECT_EQ(init.Value()[0], clip.streams[1]);
  // An audio packet re-opens the decoder with the whole props node: the audio node is not read.
  const auto packet = clip.Next(1);
  EXPECT_EQ(decoder->MediaPut(packet, nullptr), std::error_code());
  ASSERT_EQ(decoder->InputStreamsGet({}).size(), 1u);
  // The packet that caused the re-opening becomes the input stream. The output is now audio
  // although the "audio" node still names a decoder that does not exist.
  EXPECT_EQ(decoder->InputStreamsGet({})[0], packet);
  EXPECT_TRUE(decoder->OutputStreamsGet({})[0]->FormatGet()->AudioConst());
}

TEST_F(MediaDecoder, AFullQueueRefusesPacketsAndTheEndAlike) {
  const std::string path = Clip("mono48.wav");
  ClipPackets clip(path);
  // The limit is checked before a packet is accepted and does not cap the queue length: with a
  // limit of 1 the queue still ends up holding two frames after the third packet.
  auto decoder = Make({{NvKey("max_buffers"), NvValue(int64_t{1})}});
  ASSERT_TRUE(decoder->Init({}, nullptr, {clip.streams[0]}));
  // FFmpeg holds one packet and one frame; the third packet moves the first two frames to the
  // queue, which is then full.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(decoder->MediaPut(clip.Next(0), nullptr), std::error_code()) << i;
  const auto eagain = av_lib::AVErrorCode(AVERROR(EAGAIN));
  // The packet is kept in a variable because a refused packet is not consumed; the same one has to
  // be put again once the queue has been emptied.
  const auto fourth = clip.Next(0);
  EXPECT_EQ(decoder->MediaPut(fourth, nullptr), eagain);
  // The end needs room as well. It is refused with the same code, so a caller must drain and then
  // send it again or the stream would not finish.
  EXPECT_EQ(decoder->MediaPut(nullptr, nullptr), eagain);
  // The queue was left as it was: the three frames in order, nothing of the refused ones.
  const auto first = Drain(*decoder);
  ASSERT_EQ(first.size(), 3u);
  // Timestamps advance by 2048 for each frame, giving 0, 2048 and 4096. A lost, repeated or
  // reordered frame would break the sequence.
  for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i]->TimeGet()->ts, static_cast<int64_t>(i) * 2048) << i;
  EXPECT_EQ(decoder->MediaPut(fourth, nullptr), std::error_code());
  std::vector<std::shared_ptr<const IMediaUnit>> rest;
  while (auto packet = clip.Next(0)) {
    ASSERT_EQ(decoder->MediaPut(packet, nullptr), std::error_code());
    // Draining after every packet keeps the small queue from filling up, which would make the next
    // put fail.
    auto more = Drain(*decoder);
    rest.insert(rest.end(), more.begin(), more.end());
  }
  EXPECT_EQ(decoder->MediaPut(nullptr, nullptr), std::error_code());
  std::error_code last;
  auto more = Drain(*decoder, &last);
  rest.insert(rest.end(), more.begin(), more.end());
  // Draining stops on the code that follows the end unit, so the decoder is known to be at its end
  // and not merely waiting for input.
  EXPECT_EQ(last, make_error_code(NvError::EndOfFile));
  EXPECT_EQ(Ends(rest), 1u);
  ClipPackets again(path);
  auto input = av_lib::test::InputOpen(path);
  const auto expected = av_lib::test::DecodeMd5s(input.get(), 0, input->streams[0]->codecpar);
  std::vector<std::shared_ptr<const IMediaUnit>> all = first;
  all.insert(all.end(), rest.begin(), rest.end());
  // Joining the frames from before and after the refusals and matching them against a plain FFmpeg
  // decode shows that back-pressure neither lost nor repeated anything.
  EXPECT_EQ(Md5s(all), expected);
}

TEST_F(MediaDecoder, TheEndTakesTheFramesOfAPacketTheDecoderStillHeld) {
  // Two packets put without a frame taken: the decoder holds the second when the end comes.
  ClipPackets clip(Clip("mono48.wav"));
  auto decoder = Make();
  ASSERT_TRUE(decoder->Init({}, nullptr, {clip.streams[0]}));
  ASSERT_EQ(decoder->MediaPut(clip.Next(0), nullptr), std::error_code());
  ASSERT_EQ(decoder->MediaPut(clip.Next(0), nullptr), std::error_code());
  ASSERT_EQ(decoder->MediaPut(nullptr, nullptr), std::error_code());
  const auto units = Drain(*decoder);
  // Two frames and one end unit. If the end went to FFmpeg while the second packet was still
  // waiting, that packet's frame would be missing here.
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(Ends(units), 1u);
  EXPECT_TRUE(Flagged(*units.back(), NvMediaFlags::kEndOfStream));
}

TEST_F(MediaDecoder, AFormatChangeDrainsTheOldFramesFirstWithoutAnEnd) {
  ClipPackets mono(Clip("mono48.wav"));
  ClipPackets stereo(Clip("stereo44.wav"));
  auto decoder = Make();
  // Only the mono stream is announced. The decoder learns of the stereo format from the first
  // stereo packet and has to re-open itself.
  ASSERT_TRUE(decoder->Init({}, nullptr, {mono.streams[0]}));
  std::vector<std::shared_ptr<const IMediaUnit>> units;
  for (ClipPackets* clip : {&mono, &stereo})
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(decoder->MediaPut(clip->Next(0), nullptr), std::error_code());
      auto more = Drain(*decoder);
      units.insert(units.end(), more.begin(), more.end());
    }
  ASSERT_EQ(decoder->MediaPut(nullptr, nullptr), std::error_code());
  auto rest = Drain(*decoder);
  units.insert(units.end(), rest.begin(), rest.end());
  // Three mono frames, three stereo frames and one end unit make seven. An end unit produced by
  // the format change would make it eight.
  ASSERT_EQ(units.size(), 7u);
  EXPECT_EQ(Ends(units), 1u);
  for (size_t i = 0; i < 6; ++i) {
    const NvAudioFormat* audio = units[i]->FormatGet()->AudioConst();
    ASSERT_TRUE(audio);
    // Each frame carries the format it was decoded with, so the first three stay at 48000 even
    // though the decoder was re-opened for 44100.
    EXPECT_EQ(audio->sample_rate, i < 3 ? 48000 : 44100) << i;
  }
  EXPECT_EQ(receiver_->ends, 1);
}

TEST_F(MediaDecoder, AfterTheEndOnlyANewSegmentDecodesToItsOwnEnd) {
  const std::string path = Clip("mono48.wav");
  // The second argument is the segment uid that the packets carry; the frames and the end event
  // below show it again.
  ClipPackets first(path, 11);
  auto decoder = Make();
  ASSERT_TRUE(decoder->Init({}, nullptr, {first.streams[0]}));
  const auto one = DecodeAll(*decoder, first, 0);
  EXPECT_EQ(Ends(one), 1u);
  // A packet of the same segment after the end.
  ClipPackets same(path, 11);
  EXPECT_EQ(decoder->MediaPut(same.Next(0), nullptr), make_error_code(NvError::StreamFinished));
  // A new segment re-creates the decoder and ends once more, with its own segment on the frames.
  ClipPackets second(path, 12);
  // Both runs use the same stream units, so the new segment is what lets the finished decoder
  // accept packets again.
  second.streams = first.streams;
  const auto two = DecodeAll(*decoder, second, 0);
  // The same clip must give the same hashes in both runs; state left over from the first segment
  // would show up as a difference.
  EXPECT_EQ(Md5s(two), Md5s(one));
  EXPECT_EQ(Ends(two), 1u);
  EXPECT_EQ(two.front()->TimeGet()->seg.uid, 12u);
  EXPECT_EQ(receiver_->ends, 2);
  ASSERT_TRUE(receiver_->last);
  EXPECT_EQ(receiver_->last->NameGet(), "segment");
  // The event names the segment that ended, so a listener can tell the end of 12 from the earlier
  // end of 11.
  EXPECT_EQ(receiver_->last->ValueGetConst(NvKey("segment_uid")).value.ToInt64(0), 12);
}

TEST_F(MediaDecoder, SubtitlesComeInTheStreamsTimeBase) {
  const std::string path = Clip("subs.mkv");
  ASSERT_FALSE(path.empty());
  ClipPackets clip(path);
  auto decoder = Make();
  ASSERT_TRUE(decoder->Init({}, nullptr, {clip.streams[1]}));
  const auto units = DecodeAll(*decoder, clip, 1);
  // Two cues and one end unit. The loop below runs over the two expected cues and so does not
  // reach the end unit, which has no subtitle.
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(Ends(units), 1u);
  const std::vector<std::pair<double, const char*>> expected{{0.5, "first line"}, {2.0, "second"}};
  for (size_t i = 0; i < expected.size(); ++i) {
    const auto frame = std::dynamic_pointer_cast<const IMediaFrame>(units[i]);
    ASSERT_TRUE(frame && frame->SubtitleGet());
    EXPECT_NE(frame->SubtitleGet()->ass.find(expected[i].second), std::string::npos) << frame->SubtitleGet()->ass;
    const NvTime* time = frame->TimeGet();
    ASSERT_TRUE(time && time->base);
    // The timestamp is turned into seconds through the unit's own time base: with a base of
    // 1/1000, a value of 500 gives 0.5. The tolerance leaves room for rounding to milliseconds.
    EXPECT_NEAR(static_cast<double>(time->ts) * time->base->num / time->base->den, expected[i].first, 0.002);
  }
}

TEST_F(MediaDecoder, AnEmptySubtitleSampleDecodesToNothing) {
  // MP4 timed text fills the gaps between cues with empty samples.
  const std::string path = Clip("subs.mp4");
  ASSERT_FALSE(path.empty());
  ClipPackets clip(path);
  auto decoder = Make();
  ASSERT_TRUE(decoder->Init({}, nullptr, {clip.streams[1]}));
  size_t empty = 0;
  std::vector<std::shared_ptr<const IMediaUnit>> units;
  // Draining after each packet ties the output to the packet that caused it, so an empty sample
  // can be checked on its own.
  while (auto packet = clip.Next(1)) {
    ASSERT_EQ(decoder->MediaPut(packet, nullptr), std::error_code());
    auto got = Drain(*decoder);
    // An MP4 timed text sample begins with a 16-bit text length, so a sample of two bytes is a
    // length with no text after it.
    if (packet->PacketDataGet().size == 2) {
      ++empty;
      EXPECT_TRUE(got.empty());
    }
    units.insert(units.end(), got.begin(), got.end());
  }
  // Without at least one empty sample in the clip the check inside the loop would not run and the
  // test would prove nothing.
  EXPECT_GE(empty, 1u);
  EXPECT_EQ(units.size(), 2u);
  ASSERT_EQ(decoder->MediaPut(nullptr, nullptr), std::error_code());
  const auto end = Drain(*decoder);
  EXPECT_EQ(Ends(end), 1u);
}

TEST_F(MediaDecoder, CloseThenInitWorksLikeAFreshHandler) {
  const std::string path = Clip("mono48.wav");
  // One handler serves both rounds, while the clip is opened anew in each because reading uses up
  // its packets.
  auto decoder = Make();
  for (int round = 0; round < 2; ++round) {
    ClipPackets clip(path);
    receiver_->ends = 0;
    ASSERT_TRUE(decoder->Init({}, nullptr, {clip.streams[0]}));
    const auto units = DecodeAll(*decoder, clip, 0);
    EXPECT_EQ(Ends(units), 1u) << round;
    EXPECT_EQ(receiver_->ends, 1) << round;
    decoder->Close();
    EXPECT_EQ(decoder->HandlerStateGet(), State::Closed);
    // Closing also drops the output streams, so the second Init starts without the formats of the
    // first round.
    EXPECT_TRUE(decoder->OutputStreamsGet({}).empty());
  }
}

}  // namespace
}  // namespace nvkit::testing
