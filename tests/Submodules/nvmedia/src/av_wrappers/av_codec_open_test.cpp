#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "AvTestKit.h"
#include "NvTraceCapture.h"
#include "nvkit/base/NvError.h"
#include "nvkit/media/Format.h"
#include "nvkit/node/NodeJson.h"
#include "src/av_wrappers/av_codecs.h"

namespace nvkit::av_lib {
namespace {

std::shared_ptr<const INode> Props(const char* json) { return NodeFromJson(json).node; }

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// The MD5s of every frame the opened decoder gives from the input's first stream.
std::vector<std::string> DecodeAll(AVFormatContext* input, AVCodecContext* decoder) {
  std::vector<std::string> md5s;
  AVPacketPtr packet(av_packet_alloc());
  AVFramePtr frame(av_frame_alloc());
  auto drain = [&] {
    while (avcodec_receive_frame(decoder, frame.get()) == 0) {
      md5s.push_back(test::FrameMd5(frame.get()));
      av_frame_unref(frame.get());
    }
  };
  while (av_read_frame(input, packet.get()) == 0) {
    if (packet->stream_index == 0 && avcodec_send_packet(decoder, packet.get()) == 0) drain();
    av_packet_unref(packet.get());
  }
  avcodec_send_packet(decoder, nullptr);
  drain();
  return md5s;
}

std::vector<std::string> FfmpegMd5s(const std::string& path) {
  std::vector<std::string> md5s;
  for (const std::string& line : test::FramemdLines("-i '" + path + "' -map 0:v"))
    md5s.push_back(line.substr(line.rfind(' ') + 1));
  return md5s;
}

class DecoderOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = test::ClipMake("open_h264.mp4",
                           "-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 5 -c:v libx264 -pix_fmt yuv420p");
    ASSERT_FALSE(path_.empty());
    input_ = test::InputOpen(path_);
    ASSERT_TRUE(input_);
  }
  const AVCodecParameters* Params() const { return input_->streams[0]->codecpar; }

  std::string path_;
  AVFormatInputPtr input_;
};

TEST_F(DecoderOpen, FramesEqualFfmpegsAndTheCallersThreadsWin) {
  auto opened = decoder_context::Open(Params(), input_->streams[0]->time_base, nullptr);
  ASSERT_TRUE(opened.HasValue()) << opened.Error().message();
  EXPECT_STREQ(opened.Value()->codec->name, "h264");
  EXPECT_EQ(opened.Value()->thread_type, FF_THREAD_FRAME | FF_THREAD_SLICE);
  EXPECT_EQ(DecodeAll(input_.get(), opened.Value().get()), FfmpegMd5s(path_));

  auto single = decoder_context::Open(Params(), AVRational{0, 1}, Props(R"({"av_options": {"threads": "1"}})"));
  ASSERT_TRUE(single.HasValue());
  EXPECT_EQ(single.Value()->thread_count, 1);
  EXPECT_EQ(single.Value()->thread_type, FF_THREAD_FRAME | FF_THREAD_SLICE);
}

TEST_F(DecoderOpen, DevicesAndNamesChooseTheDecoder) {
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
  EXPECT_EQ(decoder_context::Open(nullptr, {}, nullptr).Error(), std::error_code(EINVAL, std::generic_category()));

  // A VA-API decoder without a device: the device's own failure code.
  if (std::filesystem::exists("/dev/dri")) GTEST_SKIP() << "a VA-API device may exist here";
  auto vaapi = decoder_context::Open(Params(), {}, Props(R"({"hw_device": "vaapi"})"));
  ASSERT_FALSE(vaapi.HasValue());
  EXPECT_TRUE(IsAVError(vaapi.Error()));
}

TEST(EncoderOpen, VideoContextTakesTheFormat) {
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
  auto opened = encoder_context::Open("mpeg2video", format, nullptr);
  ASSERT_TRUE(opened.HasValue()) << opened.Error().message();
  const AVCodecContext* context = opened.Value().get();
  EXPECT_EQ(context->sample_aspect_ratio.num, 4);
  EXPECT_EQ(context->sample_aspect_ratio.den, 3);
  EXPECT_EQ(context->time_base.num, 1001);
  EXPECT_EQ(context->time_base.den, 30000);
  EXPECT_EQ(context->field_order, AV_FIELD_TT);
  EXPECT_EQ(context->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME),
            AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME);
  EXPECT_EQ(context->colorspace, AVCOL_SPC_BT709);
  EXPECT_EQ(context->color_primaries, AVCOL_PRI_BT709);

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

TEST(EncoderOpen, AudioLayoutsAndUnknownNames) {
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
  ASSERT_TRUE(encoder_context::Open("aac", audio, Props(R"({"nosuchoption": 5})")).HasValue());
  NvVideoFormat video;  // no size: the encoder refuses it
  video.pixel_format = "yuv420p";
  ASSERT_FALSE(encoder_context::Open("mpeg2video", video, nullptr).HasValue());
  std::vector<std::string> lines;
  for (const auto& line : capture.Lines())
    if (line.function == "nvkit::av_lib::encoder_context::Open") lines.push_back(Narrow(line.text));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("avcodec_open2(aac) OK res=0 (unapplied:\"nosuchoption\":\"5\")"), std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("avcodec_open2(mpeg2video) FAILED res=-22 (dic:"), std::string::npos) << lines[1];
}

TEST(CodecSupport, ListsOfTheCodecOrTheContextsCodec) {
  const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
  EXPECT_EQ(CodecSampleFormats(nullptr, aac), (std::vector<int>{AV_SAMPLE_FMT_FLTP}));
  EXPECT_FALSE(CodecSampleRates(nullptr, aac).empty());
  AVCodecContextPtr context(avcodec_alloc_context3(avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO)));
  EXPECT_EQ(CodecPixelFormats(context.get(), nullptr).front(), AV_PIX_FMT_YUV420P);
  EXPECT_TRUE(CodecPixelFormats(nullptr, nullptr).empty());
  EXPECT_TRUE(CodecSampleRates(nullptr, avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE)).empty());
}

}  // namespace
}  // namespace nvkit::av_lib
