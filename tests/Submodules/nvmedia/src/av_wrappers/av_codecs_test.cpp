/*
 * Checks the codec lookups, capability queries, device URLs and time conversion of the wrapper
 * library against the FFmpeg libraries linked into the test. Expected values come either from
 * fixed names and numbers or from FFmpeg's own calls, such as av_rescale_q, made beside the
 * wrapper's. The tests share no state, and just one makes a media file: a short clip that it opens
 * to get a real time base and start time. Besides ordinary answers they pin the neutral ones: an
 * empty list or text, a zero or AV_CODEC_ID_NONE for null or unknown input.
 */
#include "src/av_wrappers/av_codecs.h"

#include <gtest/gtest.h>

#include "AvTestKit.h"

namespace nvkit::av_lib {
namespace {

// Keeps the order of the list, because some tests check which codec comes first. Entries must not
// be null, since each one is read.
std::vector<std::string> Names(const std::vector<const AVCodec*>& codecs) {
  std::vector<std::string> names;
  for (const AVCodec* codec : codecs) names.push_back(codec->name);
  return names;
}

TEST(AvCodecs, CodecIdByNameKnowsDescriptorsThenDecodersAndEncoders) {
  EXPECT_EQ(CodecIdByName("h264"), AV_CODEC_ID_H264);
  EXPECT_EQ(CodecIdByName("pcm_s24le"), AV_CODEC_ID_PCM_S24LE);
  // A decoder's own name that neither a descriptor nor an encoder has.
  ASSERT_TRUE(avcodec_find_decoder_by_name("libdav1d"));
  ASSERT_FALSE(avcodec_find_encoder_by_name("libdav1d"));
  EXPECT_EQ(CodecIdByName("libdav1d"), AV_CODEC_ID_AV1);
  // "libx264" is the name of an encoder, not of a codec descriptor, so the id has to come from the
  // encoder lookup.
  EXPECT_EQ(CodecIdByName("libx264"), AV_CODEC_ID_H264);
  EXPECT_EQ(CodecIdByName(""), AV_CODEC_ID_NONE);
  EXPECT_EQ(CodecIdByName("no_such_codec"), AV_CODEC_ID_NONE);
}

TEST(AvCodecs, FindCodecsFallsBackToTheEncodersOfTheIdThatTakeThePixelFormat) {
  EXPECT_EQ(Names(FindCodecs("libx264", true, AV_PIX_FMT_YUV420P)), std::vector<std::string>{"libx264"});
  // libx264 takes no RGB input, so asking for it by name with RGB24 yields other H.264 encoders
  // that do, with libx264rgb first.
  const std::vector<std::string> rgb = Names(FindCodecs("libx264", true, AV_PIX_FMT_RGB24));
  ASSERT_FALSE(rgb.empty());
  EXPECT_EQ(rgb.front(), "libx264rgb");
  const std::vector<std::string> jpeg2000 = Names(FindCodecs("jpeg2000", true, AV_PIX_FMT_RGBA));
  EXPECT_NE(std::find(jpeg2000.begin(), jpeg2000.end(), "libopenjpeg"), jpeg2000.end());
  // No format, or -1, lets every codec pass: the named one answers alone.
  EXPECT_EQ(Names(FindCodecs("mpeg4", false, -1)), std::vector<std::string>{"mpeg4"});
  EXPECT_EQ(Names(FindCodecsById(AV_CODEC_ID_MPEG4, false)).front(), "mpeg4");
  EXPECT_TRUE(FindCodecs("no_such_codec", false).empty());
  for (const AVCodec* codec : FindCodecsById(AV_CODEC_ID_H264, false)) EXPECT_TRUE(av_codec_is_decoder(codec));
}

TEST(AvCodecs, ConfigurationsAndFrameSizes) {
  const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
  ASSERT_TRUE(aac);
  AVCodecContextPtr context(avcodec_alloc_context3(aac));
  context->frame_size = 1024;
  EXPECT_EQ(EncoderFrameSize(context.get()), 1024);
  const AVCodec* pcm = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
  AVCodecContextPtr variable(avcodec_alloc_context3(pcm));
  variable->frame_size = 1024;
  EXPECT_TRUE(pcm->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
  // The context says 1024, but PCM encoders take frames of any length, so the capability wins and
  // the answer is 0.
  EXPECT_EQ(EncoderFrameSize(variable.get()), 0);
  EXPECT_EQ(EncoderFrameSize(nullptr), 0);

  const AVCodec* mp2 = avcodec_find_encoder(AV_CODEC_ID_MP2);
  ASSERT_TRUE(mp2);
  EXPECT_FALSE(SupportedChannelLayouts(nullptr, mp2).empty());
  EXPECT_TRUE(SupportedChannelLayouts(nullptr, nullptr).empty());
  const AVCodec* mpeg2 = avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO);
  ASSERT_TRUE(mpeg2);
  EXPECT_FALSE(SupportedFrameRates(nullptr, mpeg2).empty());
  EXPECT_TRUE(SupportedColorRanges(nullptr, mpeg2).empty());
  EXPECT_TRUE(SupportedColorSpaces(nullptr, mpeg2).empty());
  EXPECT_TRUE(CodecHwConfigs(mpeg2, AV_HWDEVICE_TYPE_CUDA).empty());

  AVCodecParameters params{};
  params.codec_id = AV_CODEC_ID_MPEG4;
  EXPECT_EQ(CodecName(&params), "mpeg4");
  EXPECT_EQ(CodecName(nullptr), "");
}

TEST(AvCodecs, DevicesAreNeverListedAndTheirUrlsAreBuilt) {
  EXPECT_TRUE(ListInputDevices("dshow").empty());
  EXPECT_TRUE(ListInputDevices("v4l2", AVMEDIA_TYPE_VIDEO).empty());
  EXPECT_TRUE(ListOutputDevices("sdl").empty());
  // This device offers both video and audio. Its dshow URL uses the video prefix, the microphone
  // gets the audio one, and alsa takes the bare name.
  const DeviceInfo camera{"Cam 1", "", {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}};
  const DeviceInfo microphone{"Mic", "", {AVMEDIA_TYPE_AUDIO}};
  EXPECT_EQ(DeviceUrl("dshow", camera), "dshow://video=Cam 1");
  EXPECT_EQ(DeviceUrl("dshow", microphone), "dshow://audio=Mic");
  EXPECT_EQ(DeviceUrl("alsa", microphone), "alsa://Mic");
  EXPECT_EQ(JoinUrl("udp", "1.2.3.4:5"), "udp://1.2.3.4:5");
}

TEST(AvCodecs, TimeToStreamTimeRescalesOntoTheReferenceStreamFromItsStart) {
  const std::string clip =
      test::ClipMake("ts_ref.ts", "-f lavfi -i testsrc2=size=64x48:rate=25:duration=0.2 -c:v mpeg2video");
  ASSERT_FALSE(clip.empty());
  const AVFormatInputPtr input = test::InputOpen(clip);
  ASSERT_TRUE(input);
  const auto [index, start] = FormatContextReferenceStream(input.get());
  ASSERT_EQ(index, 0);
  const AVRational base = input->streams[0]->time_base;
  // The container keeps its start in AV_TIME_BASE units, so it is rescaled before being compared
  // with the stream's own ticks.
  EXPECT_EQ(start, av_rescale_q(input->start_time, AV_TIME_BASE_Q, base));
  EXPECT_GT(start, 0);  // MPEG-TS starts late
  const int64_t time = 12345678;
  const auto [position, stream] = TimeToStreamTime(input.get(), time);
  EXPECT_EQ(stream, 0);
  // Input time is in units of 100 ns: 12345678 is 1.2345678 s, or 111111 ticks of a 1/90000 base,
  // to which the stream's start is added.
  EXPECT_EQ(position, av_rescale_q(time, AVRational{1, 10000000}, base) + start);
  EXPECT_EQ(TimeToStreamTime(nullptr, time), std::make_pair(int64_t{0}, 0));
}

}  // namespace
}  // namespace nvkit::av_lib
