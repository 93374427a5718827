/*
 * Opens real decoders and encoders through the wrappers and holds the results against the ffmpeg
 * and ffprobe command-line tools. Decoder tests make a clip, open it, decode a whole stream and
 * compare one MD5 per frame with ffmpeg's; the subtitle test compares texts and times instead.
 * Encoder tests read the opened context's fields, and one writes a stream to disk for ffprobe to
 * describe. The rest covers the choice of decoder, error codes, trace lines and the lists of
 * formats a codec supports. The tools must be installed, as the expected values come from them at
 * run time.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "AvTestKit.h"
#include "NvTraceCapture.h"
#include "nvkit/base/NvError.h"
#include "nvkit/media/Format.h"
#include "nvkit/node/NodeJson.h"
#include "src/av_wrappers/av_codecs.h"
#include "src/av_wrappers/av_xobject_media.h"

namespace nvkit::av_lib {
namespace {

std::shared_ptr<const INode> Props(const char* json) { return NodeFromJson(json).node; }

// Cuts each UTF-16 unit down to one char, which keeps ASCII text intact; that is enough for the
// trace lines searched here.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// The MD5 of a decoded frame as ffmpeg's packed PCM or raw video holds it: audio samples
// interleaved channel by channel.
std::string PackedMd5(const AVFrame* frame) {
  const auto format = static_cast<AVSampleFormat>(frame->format);
  // Video has no samples, and packed sound already lies in ffmpeg's order, so both are hashed as
  // they are. Only planar sound needs interleaving first.
  if (frame->nb_samples <= 0 || !av_sample_fmt_is_planar(format)) return test::FrameMd5(frame);
  const int bytes = av_get_bytes_per_sample(format);
  test::Md5 md5;
  // Samples outside, channels inside: two planes L0 L1 and R0 R1 are hashed as L0 R0 L1 R1.
  for (int i = 0; i < frame->nb_samples; ++i)
    for (int ch = 0; ch < frame->ch_layout.nb_channels; ++ch)
      md5.Add(frame->extended_data[ch] + static_cast<ptrdiff_t>(i) * bytes, bytes);
  return md5.Hex();
}

// The MD5s of every frame the opened decoder gives from the input's stream.
std::vector<std::string> DecodeAll(AVFormatContext* input, AVCodecContext* decoder, int stream = 0) {
  std::vector<std::string> md5s;
  // Goes back to the start, so the result doesn't depend on what was read from the input before.
  av_seek_frame(input, -1, 0, AVSEEK_FLAG_BACKWARD);
  AVPacketPtr packet(av_packet_alloc());
  AVFramePtr frame(av_frame_alloc());
  // One packet may give no frame or several, so this takes frames until the decoder reports that
  // it has none left for now.
  auto drain = [&] {
    while (avcodec_receive_frame(decoder, frame.get()) == 0) {
      md5s.push_back(PackedMd5(frame.get()));
      av_frame_unref(frame.get());
    }
  };
  while (av_read_frame(input, packet.get()) == 0) {
    // A packet the decoder refuses is passed over without an error here; it shows up as a missing
    // MD5 in the caller's comparison.
    if (packet->stream_index == stream && avcodec_send_packet(decoder, packet.get()) == 0) drain();
    av_packet_unref(packet.get());
  }
  // A null packet ends the stream and makes the decoder release the frames it held back for
  // reordering or threading. Without it the last MD5s would be missing. The decoder takes no more
  // packets afterwards unless it is flushed.
  avcodec_send_packet(decoder, nullptr);
  drain();
  return md5s;
}

// ffmpeg's MD5s of the mapped stream's frames (the output options after the map).
std::vector<std::string> FfmpegMd5s(const std::string& path, const std::string& map = "0:v",
                                    const std::string& output = {}) {
  std::vector<std::string> md5s;
  // The hash is the last field of a line, so the text after the last space is kept. The path is
  // put between single quotes for the shell and so mustn't contain one.
  for (const std::string& line : test::FramemdLines("-i '" + path + "' -map " + map + " " + output))
    md5s.push_back(line.substr(line.rfind(' ') + 1));
  return md5s;
}

class DecoderOpen : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so the tests can use input_ without
  // checking it.
  void SetUp() override {
    path_ = test::ClipMake("open_h264.mp4",
                           "-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 5 -c:v libx264 -pix_fmt yuv420p");
    ASSERT_FALSE(path_.empty());
    input_ = test::InputOpen(path_);
    ASSERT_TRUE(input_);
  }
  // The parameters belong to input_ and are valid only as long as it is open.
  const AVCodecParameters* Params() const { return input_->streams[0]->codecpar; }

  std::string path_;
  AVFormatInputPtr input_;
};

TEST_F(DecoderOpen, FramesEqualFfmpegsAndTheCallersThreadsWin) {
  auto opened = decoder_context::Open(Params(), input_->streams[0]->time_base, nullptr);
  ASSERT_TRUE(opened.HasValue()) << opened.Error().message();
  EXPECT_STREQ(opened.Value()->codec->name, "h264");
  // With no properties given, both kinds of threading are requested; which one is used is up to
  // the codec.
  EXPECT_EQ(opened.Value()->thread_type, FF_THREAD_FRAME | FF_THREAD_SLICE);
  EXPECT_EQ(DecodeAll(input_.get(), opened.Value().get()), FfmpegMd5s(path_));

  // The caller's "threads" option replaces the thread count only: the thread type stays as in the
  // first open.
  auto single = decoder_context::Open(Params(), AVRational{0, 1}, Props(R"({"av_options": {"threads": "1"}})"));
  ASSERT_TRUE(single.HasValue());
  EXPECT_EQ(single.Value()->thread_count, 1);
  EXPECT_EQ(single.Value()->thread_type, FF_THREAD_FRAME | FF_THREAD_SLICE);
}

TEST(DecoderOpenStreams, FramesOfEveryStreamEqualFfmpegs) {
  const std::string tone = "-f lavfi -i aevalsrc='sin(440*2*PI*t)|0.5*cos(330*2*PI*t)':s=48000 ";
  // The third case passes no arguments and relies on the clip the second one made under the same
  // name, so the order must be kept. A null decoder means its name isn't checked. The output
  // option must name the sample type the decoder produces, since the MD5s are taken over raw
  // bytes.
  struct Case {
    const char* clip;
    std::string args;
    const char* map;
    const char* output;  // ffmpeg's form of the decoded samples
    const char* decoder;
  } cases[] = {
      {"open_av.mp4", "-f lavfi -i testsrc=size=64x48:rate=25 " + tone + "-t 0.4 -c:v libx264 -c:a aac", "0:a",
       "-c:a pcm_f32le", "aac"},
      {"open_av.ts", "-f lavfi -i testsrc=size=64x48:rate=25 " + tone + "-t 0.4 -c:v mpeg2video -c:a mp2", "0:v", "",
       "mpeg2video"},
      {"open_av.ts", "", "0:a", "-c:a pcm_s16le", nullptr},
  };
  for (const Case& c : cases) {
    const std::string path = test::ClipMake(c.clip, c.args);
    ASSERT_FALSE(path.empty()) << c.clip;
    const AVFormatInputPtr input = test::InputOpen(path);
    ASSERT_TRUE(input);
    // The map decides the media type: in "0:a" the character at index 2 is 'a', so audio is
    // chosen, otherwise video.
    const AVMediaType type = c.map[2] == 'a' ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO;
    const int stream = av_find_best_stream(input.get(), type, -1, -1, nullptr, 0);
    ASSERT_GE(stream, 0);
    auto opened = decoder_context::Open(input->streams[stream]->codecpar, input->streams[stream]->time_base, nullptr);
    ASSERT_TRUE(opened.HasValue()) << c.clip << ": " << opened.Error().message();
    if (c.decoder) {
      EXPECT_STREQ(opened.Value()->codec->name, c.decoder);
    }
    const std::vector<std::string> expected = FfmpegMd5s(path, c.map, c.output);
    // Guards against an empty comparison: if both sides gave no frames the lists would be equal
    // and prove nothing. The clips last 0.4 s, about 10 pictures at 25 per second.
    EXPECT_GT(expected.size(), 3u) << c.clip << " " << c.map;
    EXPECT_EQ(DecodeAll(input.get(), opened.Value().get(), stream), expected) << c.clip << " " << c.map;
  }
}

// PCM in WAV (mono, stereo) or NUT carries no channel layout: the decoder gives its sound the default
// layout of the channel count (filter graphs refuse unknown layouts), the samples as ffmpeg decodes them.
TEST(DecoderOpenStreams, SoundWithoutALayoutGetsTheDefaultOne) {
  struct Case {
    const char* file;
    int channels;
  } cases[] = {{"open_pcm1.wav", 1}, {"open_pcm2.wav", 2}, {"open_pcm6.nut", 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path =
        test::ClipMake(c.file, "-f lavfi -i sine=d=0.2 -ac " + std::to_string(c.channels) + " -c:a pcm_s16le");
    ASSERT_FALSE(path.empty());
    const AVFormatInputPtr input = test::InputOpen(path);
    ASSERT_TRUE(input);
    // Checks the premise first: if the file did carry a layout, the test would pass without the
    // default ever being applied.
    ASSERT_EQ(AV_CHANNEL_ORDER_UNSPEC, input->streams[0]->codecpar->ch_layout.order) << "the file's own layout";
    auto opened = decoder_context::Open(input->streams[0]->codecpar, input->streams[0]->time_base, nullptr);
    ASSERT_TRUE(opened.HasValue()) << opened.Error().message();
    AVChannelLayout expected{};
    av_channel_layout_default(&expected, c.channels);
    // av_channel_layout_compare returns 0 for equal layouts, 1 for different ones and a negative
    // value on error, so only 0 will do.
    EXPECT_EQ(0, av_channel_layout_compare(&opened.Value()->ch_layout, &expected));
    EXPECT_EQ(DecodeAll(input.get(), opened.Value().get()), FfmpegMd5s(path, "0:a"));
  }
}

TEST(DecoderOpenStreams, SubRipTextsAndTimesAsFfprobeShowsThem) {
  const std::filesystem::path path = corvane::test::ProgramTempDir() / "open.srt";
  {
    // The braces limit the handle to the writing step, and the file is closed before ffprobe and
    // the demuxer read it.
    std::FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_TRUE(file);
    std::fputs("1\n00:00:01,000 --> 00:00:02,500\nFirst line\n\n2\n00:00:03,250 --> 00:00:04,000\nSecond\n\n", file);
    std::fclose(file);
  }
  // ffprobe prints one "pts,duration" line per packet. SubRip streams count in milliseconds, so
  // the first cue gives "1000,1500" (2500 - 1000) and the second "3250,750".
  std::string probed;
  ASSERT_TRUE(corvane::test::RunCommand(
      "ffprobe -v error -show_entries packet=pts,duration -of csv=p=0 '" + path.string() + "'", &probed));
  const AVFormatInputPtr input = test::InputOpen(path.string());
  ASSERT_TRUE(input);
  const AVStream* stream = input->streams[0];
  auto opened = decoder_context::Open(stream->codecpar, stream->time_base, nullptr);
  ASSERT_TRUE(opened.HasValue()) << opened.Error().message();
  AVCodecContext* decoder = opened.Value().get();
  decoder->pkt_timebase = stream->time_base;  // the reader's packet times, as a demultiplexing caller sets them
  const auto reference = test::StreamUnit(NvFormat{}.SubtitleSet(NvSubtitleFormat{}));
  std::string wrapped;
  std::vector<std::string> texts;
  AVPacketPtr packet(av_packet_alloc());
  while (av_read_frame(input.get(), packet.get()) == 0) {
    AVSubtitle decoded{};
    // The decoder can succeed without producing a subtitle; got tells the two apart, and such
    // packets are skipped.
    int got = 0;
    ASSERT_GE(avcodec_decode_subtitle2(decoder, &decoded, &got, packet.get()), 0);
    av_packet_unref(packet.get());
    if (!got) continue;
    // AV_TIME_BASE_Q is the unit FFmpeg uses for AVSubtitle::pts, whatever the time base of the
    // stream.
    auto unit = subtitle::Wrap(decoded, reference.get(), AV_TIME_BASE_Q, {0, 0});
    // Freed before the assertion, so a failed wrap doesn't leak it. The unit is read after this
    // point and so must hold its own copy of the text.
    avsubtitle_free(&decoded);
    ASSERT_TRUE(unit) << unit.Error().message();
    const NvTime* time = unit.Value()->TimeGet();
    const NvSubtitle* content = unit.Value()->SubtitleGet();
    ASSERT_TRUE(time && time->base && content);
    // Brings the unit's time from its own base to milliseconds, to match ffprobe's numbers.
    const int64_t ms = av_rescale_q(time->ts, AVRational{time->base->num, time->base->den}, AVRational{1, 1000});
    wrapped += std::to_string(ms) + "," + std::to_string(content->duration_ms) + "\n";
    // In an ASS line the text is the last comma-separated field. Cutting at the last comma works
    // because neither cue text has a comma in it.
    texts.push_back(content->ass.substr(content->ass.rfind(',') + 1));
  }
  EXPECT_EQ(wrapped, probed);
  EXPECT_EQ(texts, (std::vector<std::string>{"First line", "Second"}));
}

TEST_F(DecoderOpen, DevicesAndNamesChooseTheDecoder) {
  // An unknown device doesn't fail the open: decoding falls back to software, which the null
  // hw_device_ctx below confirms. An unknown decoder name does fail it.
  struct Case {
    const char* props;
    const char* decoder;  // null: the open fails
  } cases[] = {
      {R"({"hw_device": "nosuchdevice"})", "h264"},
      // No decoder takes a Vulkan device: the named one opens in software.
      {R"({"hw_device": "vulkan", "av_codec_name": "h264"})", "h264"},
      {R"({"av_codec_name": "nosuchdecoder"})", nullptr},
  };
  for (const Case& c : cases) {
    auto opened = decoder_context::Open(Params(), {}, Props(c.props));
    if (!c.decoder) {
      EXPECT_EQ(opened.Error(), make_error_code(NvError::DecoderNotFound)) << c.props;
      continue;
    }
    ASSERT_TRUE(opened.HasValue()) << c.props;
    EXPECT_STREQ(opened.Value()->codec->name, c.decoder);
    EXPECT_EQ(opened.Value()->hw_device_ctx, nullptr);
  }
  // Missing parameters are reported as a generic EINVAL, not in the av_error category, so
  // IsAVError would be false for this code.
  EXPECT_EQ(decoder_context::Open(nullptr, {}, nullptr).Error(), std::error_code(EINVAL, std::generic_category()));

  // A VA-API decoder without a device: the device's own failure code.
  if (std::filesystem::exists("/dev/dri")) GTEST_SKIP() << "a VA-API device may exist here";
  // Runs only where /dev/dri doesn't exist. Unlike an unknown device name, a known device that
  // can't be created isn't replaced by software decoding.
  auto vaapi = decoder_context::Open(Params(), {}, Props(R"({"hw_device": "vaapi"})"));
  ASSERT_FALSE(vaapi.HasValue());
  EXPECT_TRUE(IsAVError(vaapi.Error()));
}

// 1440x1080 shown at 16:9, 30000/1001 top field first, BT.709.
NvVideoFormat InterlacedHd() {
  NvVideoFormat format;
  format.pixel_format = "yuv420p";
  format.width = 1440;
  format.height = 1080;
  format.picture_aspect_ratio = nvutils::Rational{16, 9};
  format.frame_rate = nvutils::Rational{30000, 1001};
  format.field_order = eNvFieldsOrder::TopFirst;
  format.color_primaries = ColorPrimaries::BT709;
  format.color_trc = ColorTransferCharacteristic::BT709;
  format.color_space = ColorSpace::BT709;
  return format;
}

TEST(EncoderOpen, VideoContextTakesTheFormat) {
  NvVideoFormat format = InterlacedHd();
  auto opened = encoder_context::Open("mpeg2video", format, nullptr);
  ASSERT_TRUE(opened.HasValue()) << opened.Error().message();
  const AVCodecContext* context = opened.Value().get();
  // The pixel shape follows from picture shape and size: 16/9 × 1080/1440 = 4/3.
  EXPECT_EQ(context->sample_aspect_ratio.num, 4);
  EXPECT_EQ(context->sample_aspect_ratio.den, 3);
  // The time base is the inverse of the frame rate, so one tick is one frame.
  EXPECT_EQ(context->time_base.num, 1001);
  EXPECT_EQ(context->time_base.den, 30000);
  // Top field first must set the context's field order and both interlaced coding flags.
  EXPECT_EQ(context->field_order, AV_FIELD_TT);
  EXPECT_EQ(context->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME),
            AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME);
  EXPECT_EQ(context->colorspace, AVCOL_SPC_BT709);
  EXPECT_EQ(context->color_primaries, AVCOL_PRI_BT709);

  // Takes away the rate, the interlacing and the pixel format, to see the defaults: a denominator
  // of 10000000, no interlaced flag and the encoder's own first pixel format.
  format.frame_rate.reset();
  format.field_order = eNvFieldsOrder::Progressive;
  format.pixel_format.clear();
  // MPEG-2 takes only its own rates: an encoder that takes any time base.
  auto progressive = encoder_context::Open("libx264", format, Props(R"({"threads": "1"})"));
  ASSERT_TRUE(progressive.HasValue()) << progressive.Error().message();
  EXPECT_EQ(progressive.Value()->time_base.den, 10000000);
  EXPECT_EQ(progressive.Value()->flags & AV_CODEC_FLAG_INTERLACED_DCT, 0);
  EXPECT_EQ(progressive.Value()->pix_fmt, AV_PIX_FMT_YUV420P);  // the encoder's first
}

TEST(EncoderOpen, AnInterlacedStreamReadsBackAsFfprobeShowsIt) {
  NvVideoFormat format = InterlacedHd();
  auto opened = encoder_context::Open("mpeg2video", format, nullptr);
  ASSERT_TRUE(opened.HasValue()) << opened.Error().message();
  AVCodecContext* encoder = opened.Value().get();
  const std::filesystem::path path = corvane::test::ProgramTempDir() / "encoded.m2v";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(file);
  AVFramePtr frame = AllocVideoFrame(&format);
  AVPacketPtr packet(av_packet_alloc());
  // Writes the packets one after another without a container, which is enough for an MPEG-2
  // elementary stream.
  auto drain = [&] {
    while (avcodec_receive_packet(encoder, packet.get()) == 0) {
      std::fwrite(packet->data, 1, packet->size, file);
      av_packet_unref(packet.get());
    }
  };
  for (int i = 0; i < 4; ++i) {
    // The one frame is reused for every picture, and the encoder may still hold a reference to its
    // data. This gives the frame fresh memory in that case, so the memset below can't change a
    // picture that is waiting to be encoded.
    ASSERT_EQ(av_frame_make_writable(frame.get()), 0);
    for (int p = 0; p < 3; ++p)
      std::memset(frame->data[p], 64 + 16 * i, static_cast<size_t>(frame->linesize[p]) * (p ? 540 : 1080));
    // Counts frames, which is right because the time base is one frame long.
    frame->pts = i;
    // The context's field order doesn't mark the pictures, so each frame is flagged as interlaced,
    // top field first, before it is sent.
    compat::FrameInterlaceSet(frame.get(), true, true);
    ASSERT_EQ(avcodec_send_frame(encoder, frame.get()), 0);
    drain();
  }
  // A null frame ends the stream, so the drain below gets the pictures the encoder was still
  // holding.
  avcodec_send_frame(encoder, nullptr);
  drain();
  // Closed before ffprobe runs, or the last bytes could still be in the stdio buffer.
  std::fclose(file);
  std::string probed;
  ASSERT_TRUE(corvane::test::RunCommand("ffprobe -v error -show_entries "
                                        "stream=sample_aspect_ratio,r_frame_rate,field_order,color_primaries,"
                                        "color_transfer,color_space -of default=nw=1 '" +
                                            path.string() + "'",
                                        &probed));
  // The newline added to each entry makes the whole value match, so a longer value that merely
  // starts the same doesn't count.
  for (const char* line : {"sample_aspect_ratio=4:3", "r_frame_rate=30000/1001", "field_order=tt",
                           "color_primaries=bt709", "color_transfer=bt709", "color_space=bt709"})
    EXPECT_NE(probed.find(std::string(line) + "\n"), std::string::npos) << line << " in\n" << probed;
}

TEST(EncoderOpen, AudioLayoutsAndUnknownNames) {
  // A layout name FFmpeg doesn't know isn't an error: the layout then comes from the channel
  // count, as it does when no name is given.
  struct Case {
    std::optional<std::string> layout;
    int channels;
    int expectedChannels;
  } cases[] = {{"5.1", 6, 6}, {"no such layout", 2, 2}, {std::nullopt, 1, 1}};
  for (const Case& c : cases) {
    NvAudioFormat format;
    format.sample_rate = 48000;
    format.channels = c.channels;
    format.channel_layout = c.layout;
    auto opened = encoder_context::Open("aac", format, nullptr);
    ASSERT_TRUE(opened.HasValue()) << c.layout.value_or("-");
    EXPECT_EQ(opened.Value()->ch_layout.nb_channels, c.expectedChannels);
    EXPECT_EQ(opened.Value()->sample_fmt, AV_SAMPLE_FMT_FLTP);  // the encoder's first
    EXPECT_EQ(opened.Value()->time_base.den, 48000);
  }
  // The two overloads report an unknown encoder differently, ENOMEM for audio and EINVAL for
  // video, both in the generic category.
  EXPECT_EQ(encoder_context::Open("nosuch", NvAudioFormat{}, nullptr).Error(),
            std::error_code(ENOMEM, std::generic_category()));
  EXPECT_EQ(encoder_context::Open("nosuch", NvVideoFormat{}, nullptr).Error(),
            std::error_code(EINVAL, std::generic_category()));
}

TEST(EncoderOpen, OkAndFailedLinesQuoteTheLeftoverOptions) {
  nvkit::testing::TraceCapture capture;
  NvAudioFormat audio;
  audio.sample_rate = 48000;
  audio.channels = 2;
  // An option the encoder doesn't know doesn't fail the open; it is left over and has to be named
  // in the success line.
  ASSERT_TRUE(encoder_context::Open("aac", audio, Props(R"({"nosuchoption": 5})")).HasValue());
  NvVideoFormat video;  // no size: the encoder refuses it
  video.pixel_format = "yuv420p";
  ASSERT_FALSE(encoder_context::Open("mpeg2video", video, nullptr).HasValue());
  std::vector<std::string> lines;
  // FFmpeg's own messages are traced too, under the log callback's name, so only the lines written
  // by Open itself are kept.
  for (const auto& line : capture.Lines())
    if (line.function == "nvkit::av_lib::encoder_context::Open") lines.push_back(Narrow(line.text));
  // Must be an ASSERT: the checks below index the first two lines, in the order of the two opens.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("avcodec_open2(aac) OK res=0 (unapplied:\"nosuchoption\":\"5\")"), std::string::npos)
      << lines[0];
  // The -22 is AVERROR(EINVAL) on Linux, the encoder's answer to a picture without a size.
  EXPECT_NE(lines[1].find("avcodec_open2(mpeg2video) FAILED res=-22 (dic:"), std::string::npos) << lines[1];
}

TEST(CodecSupport, ListsOfTheCodecOrTheContextsCodec) {
  const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
  EXPECT_EQ(CodecSampleFormats(nullptr, aac), (std::vector<int>{AV_SAMPLE_FMT_FLTP}));
  EXPECT_FALSE(CodecSampleRates(nullptr, aac).empty());
  // The context is allocated for a codec but not opened; with a null codec argument the list comes
  // from the context's codec.
  AVCodecContextPtr context(avcodec_alloc_context3(avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO)));
  EXPECT_EQ(CodecPixelFormats(context.get(), nullptr).front(), AV_PIX_FMT_YUV420P);
  EXPECT_TRUE(CodecPixelFormats(nullptr, nullptr).empty());
  // PCM encoders declare no list of rates, so an empty result can mean "no restriction" as well as
  // "no codec given".
  EXPECT_TRUE(CodecSampleRates(nullptr, avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE)).empty());
}

}  // namespace
}  // namespace nvkit::av_lib
