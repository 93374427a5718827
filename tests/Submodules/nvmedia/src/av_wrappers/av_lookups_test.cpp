/*
 * Checks the lookup helpers that translate between FFmpeg's values and the Nv format structs, then
 * the functions that build resampling and scaling contexts from those structs. The lookup tests
 * compare results with fixed values, including the ones for null, unknown or empty input. The two
 * context tests also build a second context directly through FFmpeg, feed both the same samples or
 * pixels and require identical bytes.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "src/av_wrappers/av_xobject_media.h"

extern "C" {
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace nvkit::av_lib {
namespace {

// Sets only the describing fields and allocates no sample memory. The one width argument sets the
// height too, so 16 gives a 16x16 frame and the default 0 a frame without a picture size.
AVFramePtr AudioFrame(int samples, int channels, int rate, int width = 0) {
  AVFramePtr frame(av_frame_alloc());
  frame->nb_samples = samples;
  av_channel_layout_default(&frame->ch_layout, channels);
  frame->sample_rate = rate;
  frame->width = width;
  frame->height = width;
  frame->format = AV_SAMPLE_FMT_S16;
  return frame;
}

NvAudioFormat Audio(std::string sampleFormat, int channels, int rate, std::optional<std::string> layout = {}) {
  NvAudioFormat format;
  format.sample_format = std::move(sampleFormat);
  format.channels = channels;
  format.sample_rate = rate;
  format.channel_layout = std::move(layout);
  return format;
}

TEST(AvLookups, FrameMediaTypeAndMediaBits) {
  EXPECT_EQ(FrameMediaType(nullptr), NvObjectType::None);
  EXPECT_EQ(FrameMediaType(AudioFrame(1024, 2, 48000).get()), NvObjectType::Audio);
  EXPECT_EQ(FrameMediaType(AudioFrame(1024, 2, 0, 16).get()), NvObjectType::Video);  // rate 0: not audio
  EXPECT_EQ(FrameMediaType(AudioFrame(1024, 2, 0, 0).get()), NvObjectType::Data);
  EXPECT_EQ(FrameChannelsPerPlane(AudioFrame(1024, 2, 48000).get()), 2);

  // The type replaces whatever stood in the 0xF00 digit and the low byte stays: 0x20A with an
  // attachment becomes 0x80A. An unknown type gets the same 0x800 as an attachment.
  struct Case {
    AVMediaType type;
    int32_t bits, expected;
  } cases[] = {
      {AVMEDIA_TYPE_ATTACHMENT, 0x20A, 0x80A}, {AVMEDIA_TYPE_VIDEO, 0x104, 0x204},
      {AVMEDIA_TYPE_AUDIO, 0, 0x100},          {AVMEDIA_TYPE_SUBTITLE, 0x8, 0x408},
      {AVMEDIA_TYPE_UNKNOWN, 0xF00, 0x800},
  };
  for (const Case& c : cases) EXPECT_EQ(MediaTypeBits(c.type, c.bits), c.expected) << c.type;
  EXPECT_EQ(CodecParamsMediaTypeBits(nullptr, 0x20A), 0x20A);
  AVCodecParameters video{};
  video.codec_type = AVMEDIA_TYPE_VIDEO;
  video.width = video.height = 16;
  EXPECT_EQ(CodecParamsValidMediaType(&video), 0);  // no codec id
  video.codec_id = AV_CODEC_ID_MPEG4;
  EXPECT_EQ(CodecParamsValidMediaType(&video), 0x200);
}

TEST(AvLookups, PixelFormatsSampleFormatsAndLayouts) {
  EXPECT_EQ(PixFmtChromaDivisors(AV_PIX_FMT_YUV420P), std::make_pair(2, 2));
  EXPECT_EQ(PixFmtChromaDivisors(AV_PIX_FMT_YUV422P), std::make_pair(2, 1));
  // An unknown format gives divisors of 0, so a caller has to check before dividing by them.
  EXPECT_EQ(PixFmtChromaDivisors(-5), std::make_pair(0, 0));
  EXPECT_EQ(PixFmtByName("nv12").first, AV_PIX_FMT_NV12);
  EXPECT_EQ(PixFmtByName("bogus").first, AV_PIX_FMT_NONE);
  EXPECT_EQ(PixFmtByName(std::nullopt).second, nullptr);
  EXPECT_TRUE(PixFmtHasAlpha("rgba"));
  EXPECT_FALSE(PixFmtHasAlpha("rgb24"));
  EXPECT_TRUE(PixFmtIsHardware("cuda"));
  EXPECT_TRUE(PixFmtIsHardware(AV_PIX_FMT_VAAPI));
  EXPECT_FALSE(PixFmtIsHardware(-7));
  EXPECT_EQ(PixFmtName(AV_PIX_FMT_NONE), "");
  NvVideoFormat video;
  EXPECT_EQ(VideoFormatPixFmt(&video), -1);
  video.pixel_format = "yuv420p";
  EXPECT_EQ(VideoFormatPixFmt(&video), AV_PIX_FMT_YUV420P);

  NvAudioFormat planar = Audio("fltp", 6, 48000);
  EXPECT_EQ(AudioFormatPlanesCount(planar), 6);
  EXPECT_EQ(AudioFormatPlanesCount(Audio("s16", 2, 48000)), 1);
  EXPECT_EQ(AudioFormatPlanesCount(Audio("bogus", 2, 48000)), 0);
  EXPECT_EQ(AudioFormatPlanesCount(Audio("fltp", 0, 48000)), 0);

  // The layout text wins when it parses, so "5.1" supplies 6 channels although the count is 0.
  // Otherwise the count picks the default layout, and without a count the lookup fails.
  struct Case {
    NvAudioFormat format;
    bool found;
    int channels;
    std::string text;
  } cases[] = {
      {Audio("s16", 0, 48000, "5.1"), true, 6, "5.1"},
      {Audio("s16", 2, 48000, "no layout"), true, 2, "stereo"},
      {Audio("s16", 0, 48000, "no layout"), false, 0, ""},
  };
  for (const Case& c : cases) {
    AVChannelLayout layout{};
    EXPECT_EQ(AudioFormatChannelLayout(c.format, &layout), c.found);
    EXPECT_EQ(layout.nb_channels, c.channels);
    EXPECT_EQ(ChannelLayoutText(&layout), c.text);
    EXPECT_EQ(AudioFormatLayoutText(&c.format), c.text);
    EXPECT_EQ(MakeChannelLayout(&c.format) != nullptr, c.found);
    av_channel_layout_uninit(&layout);
  }
  EXPECT_EQ(ChannelLayoutText(nullptr), "");
}

TEST(AvLookups, AudioMergeTakesTheOverridesFields) {
  const NvAudioFormat stereo = Audio("s16", 2, 48000, "stereo");
  // A rate of 0 in the override keeps the base's 48000. In the first row the layout text alone
  // raises the count from 2 to 6; in the last, keeping "stereo" would contradict the single
  // channel.
  struct Case {
    NvAudioFormat override;
    int channels;
    std::optional<std::string> layout;
    int rate;
  } cases[] = {
      {Audio("", 0, 0, "5.1"), 6, "5.1", 48000},
      {Audio("", 2, 0, "downmix"), 2, "downmix", 48000},  // same count: the text as is
      {Audio("", 0, 0, "bogus"), 2, "stereo", 48000},     // unparsable with another count: ignored
      {Audio("fltp", 1, 44100), 1, std::nullopt, 44100},  // a new count drops the layout
  };
  for (const Case& c : cases) {
    NvAudioFormat merged;
    NvAudioFormat::Merge(&merged, &stereo, &c.override);
    EXPECT_EQ(merged.channels, c.channels);
    EXPECT_EQ(merged.channel_layout, c.layout);
    EXPECT_EQ(merged.sample_rate, c.rate);
  }
}

TEST(AvLookups, ResamplerSetUpFailuresAndTheSameConversionAsByHand) {
  const NvAudioFormat source = Audio("s16", 2, 48000, "stereo");
  SwrContextPtr context;
  EXPECT_EQ(CreateResampleContext(nullptr, &source, &source), make_error_code(NvError::NullPointer));
  EXPECT_EQ(CreateResampleContext(&context, nullptr, &source), make_error_code(NvError::InvalidArgument));
  // With neither a count nor a layout there is nothing to derive the output channels from, and the
  // source does not fill the gap.
  const NvAudioFormat rateOnly = Audio("", 0, 44100);
  EXPECT_EQ(CreateResampleContext(&context, &source, &rateOnly), make_error_code(NvError::InvalidChannelLayout));
  // Both sides have channels but no sample format name, so the failure is now about the format and
  // not the layout.
  const NvAudioFormat noFormat = Audio("", 2, 44100);
  const NvAudioFormat unnamed = Audio("", 2, 0);
  EXPECT_EQ(CreateResampleContext(&context, &unnamed, &noFormat), make_error_code(NvError::WrongFormat));

  const NvAudioFormat target = Audio("fltp", 1, 44100);
  auto made = CreateResampleContextResult(&source, &target);
  ASSERT_TRUE(made) << made.Error().message();
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO, mono = AV_CHANNEL_LAYOUT_MONO;
  SwrContext* raw = nullptr;
  ASSERT_EQ(swr_alloc_set_opts2(&raw, &mono, AV_SAMPLE_FMT_FLTP, 44100, &stereo, AV_SAMPLE_FMT_S16, 48000, 0, nullptr), 0);
  SwrContextPtr byHand(raw);
  // Only the hand-made context is initialized here. The other goes to swr_convert as it was
  // returned, and that call needs an initialized context.
  ASSERT_EQ(swr_init(byHand.get()), 0);

  // Makes 480 stereo samples as 960 interleaved values between -10000 and 9999. The step of 977
  // makes left and right differ, so a wrong channel mix would change the output.
  int16_t input[2 * 480];
  for (int i = 0; i < 2 * 480; ++i) input[i] = static_cast<int16_t>((i * 977) % 20000 - 10000);
  const uint8_t* in[] = {reinterpret_cast<const uint8_t*>(input)};
  // 480 samples at 48000 Hz correspond to 441 at 44100 Hz, so 600 leaves room.
  float ours[600] = {}, theirs[600] = {};
  uint8_t* outOurs[] = {reinterpret_cast<uint8_t*>(ours)};
  uint8_t* outTheirs[] = {reinterpret_cast<uint8_t*>(theirs)};
  const int a = swr_convert(made.Value().get(), outOurs, 600, in, 480);
  const int b = swr_convert(byHand.get(), outTheirs, 600, in, 480);
  // Checked first because two equal error codes would satisfy the next comparison, and a negative
  // count would turn into a huge memcmp size.
  ASSERT_GT(a, 0);
  ASSERT_EQ(a, b);
  EXPECT_EQ(std::memcmp(ours, theirs, sizeof(float) * a), 0);
}

TEST(AvLookups, ScalerSetUpInFieldModeAndTheSameConversionAsByHand) {
  NvVideoFormat source;
  source.pixel_format = "yuv420p";
  source.width = 64;
  source.height = 1080;
  NvVideoFormat request;
  request.pixel_format = "rgb24";
  request.width = 32;
  request.height = 720;
  request.field_order = eNvFieldsOrder::TopFirst;
  // An interlaced field order together with the true flag makes the context work on single fields,
  // so both heights are halved: 1080 to 540 and 720 to 360. The values are read back from FFmpeg's
  // own context.
  auto field = CreateScaleContext(source, &request, true, SWS_BILINEAR, 1);
  ASSERT_TRUE(field) << field.Error().message();
  EXPECT_TRUE(field.Value().field_mode);
  int64_t srch = 0, dsth = 0;
  av_opt_get_int(field.Value().context.get(), "srch", 0, &srch);
  av_opt_get_int(field.Value().context.get(), "dsth", 0, &dsth);
  EXPECT_EQ(srch, 540);
  EXPECT_EQ(dsth, 360);
  request.field_order = eNvFieldsOrder::Progressive;
  EXPECT_FALSE(CreateScaleContext(source, &request, true, SWS_BILINEAR, 1).Value().field_mode);
  EXPECT_EQ(CreateScaleContext(NvVideoFormat(), &request, false, 0, 1).Error(), make_error_code(NvError::InvalidFormat));

  source.height = 48;
  request.height = 24;
  auto ours = CreateScaleContext(source, &request, false, SWS_BICUBIC, 1);
  ASSERT_TRUE(ours);
  SwsContextPtr theirs(sws_getContext(64, 48, AV_PIX_FMT_YUV420P, 32, 24, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr,
                                      nullptr, nullptr));
  ASSERT_TRUE(theirs);
  AVFramePtr picture = AllocVideoFrame(&source);
  ASSERT_TRUE(picture);
  // Pixels are addressed through linesize because rows may be padded. The sizes follow 4:2:0, with
  // 64x48 luma and 32x24 for both chroma planes.
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < (p ? 24 : 48); ++y)
      for (int x = 0; x < (p ? 32 : 64); ++x) picture->data[p][y * picture->linesize[p] + x] = (x * 7 + y * 3 + p * 50) & 0xFF;
  uint8_t a[32 * 24 * 3], b[32 * 24 * 3];
  uint8_t* outA[] = {a};
  uint8_t* outB[] = {b};
  // Output rows are 96 bytes with no padding, so the memcmp over 2304 bytes compares pixels only.
  const int lines[] = {32 * 3};
  ASSERT_EQ(sws_scale(ours.Value().context.get(), picture->data, picture->linesize, 0, 48, outA, lines), 24);
  ASSERT_EQ(sws_scale(theirs.get(), picture->data, picture->linesize, 0, 48, outB, lines), 24);
  EXPECT_EQ(std::memcmp(a, b, sizeof(a)), 0);
}

}  // namespace
}  // namespace nvkit::av_lib
