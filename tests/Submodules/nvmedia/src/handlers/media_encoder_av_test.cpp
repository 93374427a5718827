// The encoder handler on frames that the decoder handler makes from clips made by ffmpeg; its
// packets decoded again by libavcodec in the test.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "HandlerAvTestKit.h"

extern "C" {
#include <libavformat/avformat.h>
}
#include "nvkit/media/MediaTime.h"
#include "nvkit/node/NodeJson.h"
#include "nvkit/node/NodeTree.h"
#include "src/factory/MediaHandlersFactory.h"

namespace nvkit::testing {
namespace {

using test::Clip;
using test::ClipPackets;
using test::Flagged;
using test::Receiver;
using Units = std::vector<std::shared_ptr<const IMediaUnit>>;

// The decoded frames of the clip's stream (without the end unit).
Units Frames(const std::string& path, int index, uint64_t segmentUid = 0) {
  // The clip is opened under segmentUid, 0 by default, so the same file can be decoded twice as
  // two different segments. The index picks one stream, and the decoder is initialised with that
  // stream alone.
  ClipPackets clip(path, segmentUid);
  auto decoder = HandlersFactoryGet()->CreateByType("av_decoder", "dec", {}, {}).Value();
  decoder->Init({}, nullptr, {clip.streams[index]});
  Units frames = test::PutAll(*decoder, clip, index);
  // Dropping the end unit leaves a list in which each element is a frame, so callers can index it,
  // compare its size with a packet count and decide themselves when the encoder gets its end.
  if (!frames.empty() && Flagged(*frames.back(), NvMediaFlags::kEndOfStream)) frames.pop_back();
  return frames;
}

// What libavcodec decodes from the packets (the end unit skipped): the frames' MD5s and formats.
struct Decoded {
  std::vector<std::string> md5s;
  std::vector<int> formats;
  std::vector<int> samples;
  // Overwritten by each decoded frame, so it holds the width of the last one, and stays 0 when
  // nothing was decoded.
  int width = 0;
};

// Opens one decoder for the whole list, sends the packets in order and collects frames after each
// send. A failure to open gives an empty result, which callers notice as a wrong count or an MD5
// mismatch.
Decoded DecodePackets(const Units& packets) {
  Decoded out;
  const NvFormat* format = nullptr;
  // The end unit is passed over as a source of the format. There is no break, so the last packet's
  // format wins; a list that mixes two formats must therefore be split before it is decoded here.
  for (const auto& unit : packets)
    if (!Flagged(*unit, NvMediaFlags::kEndOfStream)) format = unit->FormatGet();
  if (!format) return out;
  // The decoder is set up from the packet's format alone, so whatever it needs beyond the packets'
  // own bytes has to be carried in that format.
  const av_lib::AVCodecParamsPtr params = av_lib::CodecParamsFromFormat(*format);
  const AVCodec* codec = avcodec_find_decoder(params->codec_id);
  av_lib::AVCodecContextPtr context(avcodec_alloc_context3(codec));
  avcodec_parameters_to_context(context.get(), params.get());
  if (avcodec_open2(context.get(), codec, nullptr) < 0) return out;
  av_lib::AVFramePtr frame(av_frame_alloc());
  // Takes frames until the decoder has no more to give for now. Running it after each send keeps
  // the decoder's output from filling up, which would make it refuse the next packet.
  auto take = [&] {
    while (avcodec_receive_frame(context.get(), frame.get()) == 0) {
      out.md5s.push_back(av_lib::test::FrameMd5(frame.get()));
      out.formats.push_back(frame->format);
      out.samples.push_back(frame->nb_samples);
      out.width = frame->width;
      av_frame_unref(frame.get());
    }
  };
  for (const auto& unit : packets) {
    const auto packet = std::dynamic_pointer_cast<const IMediaPacket>(unit);
    if (!packet || Flagged(*unit, NvMediaFlags::kEndOfStream)) continue;
    auto raw = av_lib::packet::Unwrap(packet);
    if (!raw || !raw.Value().packet) continue;
    avcodec_send_packet(context.get(), raw.Value().packet.get());
    take();
  }
  // A null packet puts the decoder into draining mode. Without it, frames that a codec holds back
  // for delay or reordering would never come out and the counts would fall short.
  avcodec_send_packet(context.get(), nullptr);
  take();
  return out;
}

// A unit that unwraps to no raw frame adds nothing, so the list may be shorter than the input and
// a comparison then fails on length.
std::vector<std::string> FrameMd5s(const Units& frames) {
  std::vector<std::string> md5s;
  for (const auto& unit : frames) {
    auto raw = av_lib::frame::Unwrap(std::dynamic_pointer_cast<const IMediaFrame>(unit));
    if (raw && raw.Value().frame) md5s.push_back(av_lib::test::FrameMd5(raw.Value().frame.get()));
  }
  return md5s;
}

// The packets muxed by libavformat into the file; false when a step fails. (NUT: the packets carry
// no durations, and an MP4 edit list would then leave out the last frame.)
bool Mux(const Units& packets, const std::string& path) {
  // A borrowed pointer to the first unit that is not an end; it stays valid because the packets
  // list owns the unit for the whole call.
  const IMediaUnit* first = nullptr;
  for (const auto& unit : packets)
    if (!Flagged(*unit, NvMediaFlags::kEndOfStream)) first = first ? first : unit.get();
  if (!first) return false;
  AVFormatContext* raw = nullptr;
  // With no format or name given, libavformat picks the muxer from the path's extension, so the
  // path has to end in the wanted container's suffix.
  if (avformat_alloc_output_context2(&raw, nullptr, nullptr, path.c_str()) < 0) return false;
  // Owns the context on each return below. The file is closed before the context that points to it
  // is freed, and pb is still null when the return comes before avio_open.
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> output(raw, [](AVFormatContext* context) {
    if (context->pb) avio_closep(&context->pb);
    avformat_free_context(context);
  });
  AVStream* stream = avformat_new_stream(raw, nullptr);
  const av_lib::AVCodecParamsPtr params = av_lib::CodecParamsFromFormat(*first->FormatGet());
  if (!stream || !params || avcodec_parameters_copy(stream->codecpar, params.get()) < 0) return false;
  // A zero tag lets the muxer choose the tag that suits its container; one carried over from
  // elsewhere could be refused when the header is written.
  stream->codecpar->codec_tag = 0;
  // Only a request: avformat_write_header may replace the time base. The packets below are
  // therefore rescaled to stream->time_base as it stands after the header, not to a fixed 1/25.
  stream->time_base = AVRational{1, 25};
  if (avio_open(&raw->pb, path.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(raw, nullptr) < 0) return false;
  for (const auto& unit : packets) {
    const auto packet = std::dynamic_pointer_cast<const IMediaPacket>(unit);
    if (!packet || Flagged(*unit, NvMediaFlags::kEndOfStream)) continue;
    auto unwrapped = av_lib::packet::Unwrap(packet, stream->time_base);
    if (!unwrapped || !unwrapped.Value().packet) return false;
    unwrapped.Value().packet->stream_index = 0;
    if (av_interleaved_write_frame(raw, unwrapped.Value().packet.get()) < 0) return false;
  }
  // Writes out the packets still held for interleaving and finishes the file, and must run before
  // the deleter closes it.
  return av_write_trailer(raw) == 0;
}

size_t Ends(const Units& units) {
  size_t ends = 0;
  for (const auto& unit : units) ends += Flagged(*unit, NvMediaFlags::kEndOfStream) ? 1 : 0;
  return ends;
}

// The framework builds a new fixture for each test, so notification counts do not carry over
// between tests, but all encoders made within one test report to the same receiver_.
class MediaEncoder : public ::testing::Test {
 protected:
  // Null json leaves the handler's default props. Otherwise the settings are merged into the props
  // before the handler is returned, so they are in place when the caller's Init chooses and opens
  // the codec.
  std::shared_ptr<IMediaHandler> Make(const char* json = nullptr) {
    auto made = HandlersFactoryGet()->CreateByType("av_encoder", "enc", CreateNotificationData(receiver_), {});
    EXPECT_TRUE(made);
    if (json) {
      const auto parsed = NodeFromJson(std::string(json));
      EXPECT_TRUE(parsed.node) << json;
      NodeMergeInto(parsed.node, made.Value()->PropsGet({}), true);
    }
    return made.Value();
  }
  std::shared_ptr<Receiver> receiver_ = std::make_shared<Receiver>();
};

TEST_F(MediaEncoder, LosslessPacketsDecodeToTheInputFramesWithOneEnd) {
  const Units frames = Frames(Clip("video.nut"), 0);
  ASSERT_GE(frames.size(), 20u);
  auto encoder = Make(R"({"video":{"av_codec_name":"ffv1"}})");
  ASSERT_TRUE(encoder->Init({}, nullptr, {frames.front()}));
  // Before any packet the output stream is the description made at the opening.
  ASSERT_EQ(encoder->OutputStreamsGet({}).size(), 1u);
  const auto description = encoder->OutputStreamsGet({})[0];
  EXPECT_FALSE(std::dynamic_pointer_cast<const IMediaPacket>(description));
  EXPECT_EQ(description->FormatGet()->Codec()->name, "ffv1");
  const Units packets = test::PutAll(*encoder, frames);
  // Frames of the format it was opened for keep the encoder: the input stream follows them.
  EXPECT_EQ(encoder->InputStreamsGet({})[0], frames.back());
  EXPECT_EQ(Ends(packets), 1u);
  EXPECT_TRUE(Flagged(*packets.back(), NvMediaFlags::kEndOfStream));
  EXPECT_EQ(receiver_->ends, 1);
  EXPECT_EQ(encoder->MediaGet(std::nullopt, nullptr).Error(), make_error_code(NvError::EndOfFile));
  // FFV1 is lossless, so equal MD5 lists show that no frame was lost, altered, repeated or
  // reordered on the way.
  EXPECT_EQ(DecodePackets(packets).md5s, FrameMd5s(frames));
  // The output stream is the last packet handed out.
  ASSERT_EQ(encoder->OutputStreamsGet({}).size(), 1u);
  // The end unit sits at the back, so the last real packet is one before it: with 20 packets and
  // one end, 21 units, that is index 19.
  EXPECT_EQ(encoder->OutputStreamsGet({})[0], packets[packets.size() - 2]);
  encoder->Close();
  EXPECT_TRUE(encoder->OutputStreamsGet({}).empty());
  EXPECT_TRUE(encoder->InputStreamsGet({}).empty());
}

TEST_F(MediaEncoder, ChoosesTheEncoderFromTheMediaTypesNode) {
  const Units frames = Frames(Clip("video.nut"), 0);
  const Units audio = Frames(Clip("tone.mp3"), 0);
  ASSERT_FALSE(frames.empty());
  ASSERT_FALSE(audio.empty());
  struct Case {
    const char* settings;
    std::error_code init;
    const char* codec;  // of the output stream when opened
  };
  // The third case names a codec under "audio" only, and a video stream has to ignore it and fall
  // back to the default. The last case has no codec to compare, because Init itself must fail.
  const std::vector<Case> cases{
      {nullptr, {}, "mpeg4"},
      {R"({"video":{"av_codec_name":"ffv1"},"audio":{"av_codec_name":"flac"}})", {}, "ffv1"},
      {R"({"audio":{"av_codec_name":"ffv1"}})", {}, "mpeg4"},
      // A codec name gives an encoder of the codec; libx264 takes the decoded yuv420p.
      {R"({"av_codec_name":"h264"})", {}, "h264"},
      {R"({"av_codec_name":"no_such_codec"})", make_error_code(NvError::CodecNotFound), nullptr},
  };
  for (const Case& c : cases) {
    auto encoder = Make(c.settings);
    auto init = encoder->Init({}, nullptr, {frames.front()});
    EXPECT_EQ(init.Error(), c.init) << (c.settings ? c.settings : "{}");
    // A null codec marks a failing Init: the handler must still be Blank, and there is no output
    // stream to look at.
    if (!c.codec) {
      EXPECT_EQ(encoder->HandlerStateGet(), State::Blank);
      continue;
    }
    ASSERT_EQ(encoder->OutputStreamsGet({}).size(), 1u);
    const NvFormat* out = encoder->OutputStreamsGet({})[0]->FormatGet();
    ASSERT_TRUE(out && out->Codec());
    EXPECT_EQ(out->Codec()->name, c.codec) << (c.settings ? c.settings : "{}");
  }
  // Without streams it is ready and opens on the first frame; a subtitle stream is returned.
  auto encoder = Make();
  EXPECT_EQ(encoder->MediaGet(std::nullopt, nullptr).Error(), make_error_code(NvError::NotInitialized));
  auto init = encoder->Init({}, nullptr, {});
  ASSERT_TRUE(init.HasValue());
  EXPECT_EQ(encoder->HandlerStateGet(), State::Ready);
  EXPECT_EQ(encoder->MediaPut(audio.front(), nullptr), std::error_code());
  EXPECT_TRUE(encoder->OutputStreamsGet({})[0]->FormatGet()->AudioConst());
  ClipPackets subs(Clip("subs.mkv"));
  // Init is offered two streams, opens on the video one and hands back the one it did not take.
  init = Make()->Init({}, nullptr, {subs.streams[1], frames.front()});
  ASSERT_TRUE(init.HasValue());
  ASSERT_EQ(init.Value().size(), 1u);
  EXPECT_EQ(init.Value()[0], subs.streams[1]);
  // A props-only unit is no frame.
  EXPECT_EQ(Make()->MediaPut(subs.streams[0], nullptr), make_error_code(NvError::WrongMediatype));
}

TEST_F(MediaEncoder, MuxedPacketsAreWhatFfprobeReads) {
  // 0.4 seconds at 25 frames a second make the 10 frames expected below. The height of 1080 is not
  // a multiple of 16 (67.5 macroblocks), so H.264 codes 1088 rows and the true height must survive
  // in the codec parameters.
  const std::string clip = av_lib::test::ClipMake(
      "encoder_1080p.nut", "-f lavfi -i testsrc2=size=1920x1080:rate=25:duration=0.4 -c:v ffv1 -pix_fmt yuv420p");
  ASSERT_FALSE(clip.empty());
  const Units frames = Frames(clip, 0);
  ASSERT_EQ(frames.size(), 10u);
  struct Case {
    const char* settings;
    const char* codec;
  };
  // One encoder thread: libx264 then still holds the last frame when the end comes, and refuses the
  // end until its packet is taken.
  for (const Case& c : {Case{R"({"av_codec_name":"libx264","av_options":{"preset":"ultrafast"}})", "h264"},
                        Case{R"({"av_codec_name":"libx264","av_options":{"preset":"ultrafast","threads":"1"}})", "h264"},
                        Case{nullptr, "mpeg4"}}) {
    auto encoder = Make(c.settings);
    ASSERT_TRUE(encoder->Init({}, nullptr, {frames.front()}));
    const Units packets = test::PutAll(*encoder, frames);
    // Both libx264 cases write the same file name; this works because each round probes its file
    // before the next one overwrites it.
    const std::string path = (corvane::test::ProgramTempDir() / (std::string("encoded_") + c.codec + ".nut")).string();
    ASSERT_TRUE(Mux(packets, path)) << c.codec;
    std::string probed;
    ASSERT_TRUE(corvane::test::RunCommand("ffprobe -v error -count_frames -show_entries "
                                          "stream=codec_name,width,height,pix_fmt,r_frame_rate,nb_read_frames "
                                          "-of default=nw=1 '" + path + "'", &probed));
    // With -count_frames ffprobe decodes the stream, so nb_read_frames counts pictures that really
    // came out: one lost packet at the end would give 9 instead of 10.
    EXPECT_EQ(probed, std::string("codec_name=") + c.codec +
                          "\nwidth=1920\nheight=1080\npix_fmt=yuv420p\nr_frame_rate=25/1\nnb_read_frames=10\n");
  }
}

TEST_F(MediaEncoder, UyvyFramesGoToMpeg4ThroughItsConversion) {
  const Units frames = Frames(Clip("uyvy.nut"), 0);
  ASSERT_EQ(frames.size(), 10u);
  auto encoder = Make();
  ASSERT_TRUE(encoder->Init({}, nullptr, {frames.front()}));
  const Units packets = test::PutAll(*encoder, frames);
  const Decoded decoded = DecodePackets(packets);
  // MPEG-4 is lossy and the pixel format changes, so only the number of frames can be held against
  // the input, not their MD5s.
  EXPECT_EQ(decoded.md5s.size(), frames.size());
  ASSERT_FALSE(decoded.formats.empty());
  EXPECT_EQ(decoded.formats[0], AV_PIX_FMT_YUV420P);
  EXPECT_EQ(decoded.width, 160);
}

// MP3 gives 1152 samples a frame; the encoder takes 1024 ("force" gives it a conversion graph).
TEST_F(MediaEncoder, Mp3FramesReachAacInItsFrameSize) {
  const Units frames = Frames(Clip("tone.mp3"), 0);
  ASSERT_GE(frames.size(), 30u);
  ASSERT_EQ(frames.front()->FormatGet()->AudioConst()->sample_rate, 44100);
  auto encoder = Make();
  ASSERT_TRUE(encoder->Init({}, nullptr, {frames.front()}));
  const Units packets = test::PutAll(*encoder, frames);
  const Decoded decoded = DecodePackets(packets);
  ASSERT_GE(decoded.samples.size(), 40u);
  // The last frame is left out because it may hold fewer samples. The others are regrouped across
  // input frames: 8 frames of 1152 and 9 frames of 1024 are both 9216 samples. Writing i + 1 on
  // the left also avoids the wrap of size() - 1 on an empty list.
  for (size_t i = 0; i + 1 < decoded.samples.size(); ++i) EXPECT_EQ(decoded.samples[i], 1024) << i;
  EXPECT_EQ(Ends(packets), 1u);
}

TEST_F(MediaEncoder, FullQueuesRefuseFramesAndEnds) {
  const Units frames = Frames(Clip("video.nut"), 0);
  {
    // A limit of 0 is reached while the queue is still empty, so even the first frame is refused,
    // and so is the end, which is put as a null unit.
    auto encoder = Make(R"({"max_buffers":0})");
    ASSERT_TRUE(encoder->Init({}, nullptr, {frames.front()}));
    const auto eagain = av_lib::AVErrorCode(AVERROR(EAGAIN));
    EXPECT_EQ(encoder->MediaPut(frames[0], nullptr), eagain);
    EXPECT_EQ(encoder->MediaPut(nullptr, nullptr), eagain);
  }
  // With the default three, puts are refused while three packets wait; an end drains once.
  auto encoder = Make(R"({"video":{"av_codec_name":"ffv1"}})");
  ASSERT_TRUE(encoder->Init({}, nullptr, {frames.front()}));
  // Counts the accepted frames. The loop stops at the first refusal, so frames[put] is the frame
  // the encoder did not take.
  size_t put = 0;
  while (put < frames.size() && encoder->MediaPut(frames[put], nullptr) == std::error_code()) ++put;
  EXPECT_LT(put, frames.size());
  EXPECT_EQ(encoder->MediaPut(nullptr, nullptr), av_lib::AVErrorCode(AVERROR(EAGAIN)));
  // Taking the waiting packets makes room again; until then neither frames nor the end get in.
  Units packets = test::Drain(*encoder);
  EXPECT_GE(packets.size(), 3u);
  // Resumes with the refused frame itself: if three were accepted, put is 3 and the rest starts at
  // frames[3]. Starting one later would lose a frame, and starting earlier would encode one twice.
  Units rest = test::PutAll(*encoder, Units(frames.begin() + static_cast<std::ptrdiff_t>(put), frames.end()));
  EXPECT_EQ(encoder->MediaPut(nullptr, nullptr), std::error_code());  // a second end drains nothing
  packets.insert(packets.end(), rest.begin(), rest.end());
  EXPECT_EQ(Ends(packets), 1u);
  EXPECT_EQ(DecodePackets(packets).md5s, FrameMd5s(frames));
  // After the end a frame of the same segment is refused.
  EXPECT_EQ(encoder->MediaPut(frames[0], nullptr), make_error_code(NvError::StreamFinished));
}

TEST_F(MediaEncoder, AFormatChangeDrainsTheOldEncoderAndOpensANewOne) {
  const Units small = Frames(Clip("video.nut"), 0);
  const Units uyvy = Frames(Clip("uyvy.nut"), 0);
  auto encoder = Make(R"({"video":{"av_codec_name":"ffv1"}})");
  ASSERT_TRUE(encoder->Init({}, nullptr, {small.front()}));
  Units packets;
  // Packets are taken along with the puts and appended to the list, so the queue limit does not
  // get in the way and the order of output is kept.
  for (size_t i = 0; i < 5; ++i) test::PutTaking(*encoder, small[i], packets);
  // A stream-information frame of the new format opens the new encoder and is not encoded.
  const auto info = std::dynamic_pointer_cast<const IMediaFrame>(uyvy.front())->Clone({}, nullptr, NvMediaFlags::kStreamInfo);
  test::PutTaking(*encoder, info, packets);
  EXPECT_EQ(encoder->InputStreamsGet({})[0], info);
  for (size_t i = 0; i < 5; ++i) test::PutTaking(*encoder, uyvy[i], packets);
  // With no frames left to put, this only ends the stream and collects what the new encoder still
  // holds.
  const Units rest = test::PutAll(*encoder, Units{});
  packets.insert(packets.end(), rest.begin(), rest.end());
  // Draining the old encoder at the format change must not produce an end unit of its own; the
  // only one belongs to the real end of the stream.
  EXPECT_EQ(Ends(packets), 1u);
  // The old encoder's packets came first, all of them: they decode to the first five frames.
  ASSERT_EQ(packets.size(), 11u);
  // The 11 units are 5 packets of the old encoder, 5 of the new one and the end. Each part is
  // decoded on its own, since DecodePackets opens a single decoder for one format.
  EXPECT_EQ(DecodePackets(Units(packets.begin(), packets.begin() + 5)).md5s, FrameMd5s(Units(small.begin(), small.begin() + 5)));
  EXPECT_EQ(DecodePackets(Units(packets.begin() + 5, packets.end())).md5s.size(), 5u);
}

TEST_F(MediaEncoder, ANewSegmentAfterTheEndGivesItsOwnPacketsAndTimes) {
  const std::string path = Clip("video.nut");
  // The same clip is decoded under segments 21 and 22, so the two lists differ in their segment
  // and not in their pictures.
  const Units first = Frames(path, 0, 21);
  const Units second = Frames(path, 0, 22);
  auto encoder = Make();
  ASSERT_TRUE(encoder->Init({}, nullptr, {first.front()}));
  const Units one = test::PutAll(*encoder, first);
  // There is no Close or Init in between: the first frame of segment 22 alone has to bring the
  // finished encoder back to work.
  const Units two = test::PutAll(*encoder, second);
  EXPECT_EQ(Ends(one), 1u);
  EXPECT_EQ(Ends(two), 1u);
  EXPECT_EQ(receiver_->ends, 2);
  ASSERT_TRUE(receiver_->last);
  EXPECT_EQ(receiver_->last->ValueGetConst(NvKey("segment_uid")).value.ToInt64(0), 22);
  EXPECT_EQ(DecodePackets(two).md5s.size(), second.size());
  // A unit without a time passes, as 22 is put in its place; the check is that none still carries
  // segment 21.
  for (const auto& packet : two) EXPECT_EQ(packet->TimeGet() ? packet->TimeGet()->seg.uid : 22u, 22u);
  // The first packet of the new segment starts at the segment's first frame.
  ASSERT_FALSE(two.empty());
  EXPECT_EQ(UnitTime(two.front()), UnitTime(second.front()));
}

}  // namespace
}  // namespace nvkit::testing
