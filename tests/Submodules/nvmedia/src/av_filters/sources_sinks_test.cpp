// Buffer sources from formats (argument texts, parameters records, the filter made) and the sink
// constraint records (Build) with the sinks they make.
#include <gtest/gtest.h>

#include "FilterTestKit.h"
#include "NvTraceCapture.h"
#include "src/av_filters/av_filters_dest.h"
#include "nvkit/node/NodeTree.h"
#include "src/av_wrappers/av_base.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace nvkit::av_lib {
namespace {

using test::Audio;
using test::k25;
using test::Props;
using test::Text;
using test::Video;

// Taking the format by value gives even a temporary an address that can be passed on.
NvFormat OfVideo(NvVideoFormat video) { return NvFormat::FromVideo(&video); }
NvFormat OfAudio(NvAudioFormat audio) { return NvFormat::FromAudio(&audio); }

// Sets the shape of the whole picture, not of a single pixel. The source arguments carry the
// pixel's shape, so the two differ unless the picture's shape matches its dimensions.
NvVideoFormat WithAspect(NvVideoFormat format, nvutils::Rational aspect) {
  format.picture_aspect_ratio = aspect;
  return format;
}

TEST(BufferSources, ArgumentTextsAndTimeBases) {
  struct Case {
    const char* what;
    NvFormat format;
    std::string text;
    AVRational time_base;
  };
  // The pixel aspect is the picture aspect times height over width: 4/3 x 1080/1920 = 3/4, while
  // 16:9 gives 1/1, as does a format without an aspect. The time base is the inverse of the rate,
  // so 30000/1001 gives 1001/30000. Without a rate it falls back to ticks of 100 ns and frame_rate
  // is left out. Six channels without a layout become 5.1. The pix_fmt numbers are FFmpeg's enum
  // values.
  const Case cases[] = {
      {"16:9 at 25", OfVideo(WithAspect(Video("yuv420p", 1920, 1080, k25), {16, 9})),
       "video_size=1920x1080:pix_fmt=0:pixel_aspect=1/1:time_base=1/25:frame_rate=25/1", {1, 25}},
      {"4:3 on 1920x1080", OfVideo(WithAspect(Video("yuv420p", 1920, 1080, k25), {4, 3})),
       "video_size=1920x1080:pix_fmt=0:pixel_aspect=3/4:time_base=1/25:frame_rate=25/1", {1, 25}},
      {"30000/1001", OfVideo(Video("uyvy422", 720, 480, nvutils::Rational{30000, 1001})),
       "video_size=720x480:pix_fmt=15:pixel_aspect=1/1:time_base=1001/30000:frame_rate=30000/1001", {1001, 30000}},
      {"no rate", OfVideo(Video("yuv420p", 320, 240, std::nullopt)),
       "video_size=320x240:pix_fmt=0:pixel_aspect=1/1:time_base=1/10000000", {1, 10000000}},
      {"audio with its layout", OfAudio(Audio("fltp", 2, 48000, "stereo")),
       "time_base=1/48000:sample_rate=48000:sample_fmt=fltp:channel_layout=stereo", {1, 48000}},
      {"audio without a layout", OfAudio(Audio("s16", 6, 44100)),
       "time_base=1/44100:sample_rate=44100:sample_fmt=s16:channel_layout=5.1", {1, 44100}},
      {"nothing valid", NvFormat(), "", {0, 0}},
  };
  for (const Case& c : cases) {
    const BufferSrcArgs args = BufferSrcArgs_FromFormat(c.format);
    EXPECT_EQ(args.text, c.text) << c.what;
    // Numerator and denominator are compared one by one, so an equal but unreduced fraction would
    // fail too.
    EXPECT_EQ(args.time_base.num, c.time_base.num) << c.what;
    EXPECT_EQ(args.time_base.den, c.time_base.den) << c.what;
  }
}

// A missing rate is treated differently here than in the argument text: the record falls back to
// 25/1 with time base 1/25, the text to 1/10000000 with no rate. Times computed for one form don't
// fit the other.
TEST(BufferSources, ParametersRecords) {
  const AVBufferSrcParamsPtr noRate = BufferSrcParameters_FromFormat(OfVideo(Video("yuv420p", 320, 240, std::nullopt)));
  ASSERT_TRUE(noRate);
  EXPECT_EQ(noRate->format, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(noRate->width, 320);
  EXPECT_EQ(noRate->frame_rate.num, 25);
  EXPECT_EQ(noRate->frame_rate.den, 1);
  EXPECT_EQ(noRate->time_base.num, 1);
  EXPECT_EQ(noRate->time_base.den, 25);
  EXPECT_EQ(noRate->hw_frames_ctx, nullptr);

  const AVBufferSrcParamsPtr audio = BufferSrcParameters_FromFormat(OfAudio(Audio("s16", 6, 44100)));
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->format, AV_SAMPLE_FMT_S16);
  EXPECT_EQ(audio->sample_rate, 44100);
  // No layout was given, so the record's layout comes from the channel count alone.
  EXPECT_EQ(audio->ch_layout.nb_channels, 6);
  EXPECT_EQ(audio->time_base.den, 44100);

  // A format with neither part gives an empty pointer, which callers have to test before reading
  // fields.
  EXPECT_FALSE(BufferSrcParameters_FromFormat(NvFormat()));
}

// The graph owns the filters made in it, so the pointers in the endpoints are good only while the
// graph lives. A filter has two names: filter->filter->name is its kind, such as "abuffer", and
// filter->name the instance name passed in.
TEST(BufferSources, FiltersMadeAndRefused) {
  AVFilterGraphPtr graph(avfilter_graph_alloc());
  const AVFilterEndpoint audio = AVBufferSrc_Create(graph.get(), "in_0", OfAudio(Audio("fltp", 2, 48000, "stereo")));
  ASSERT_TRUE(audio.filter);
  EXPECT_STREQ(audio.filter->filter->name, "abuffer");
  EXPECT_EQ(audio.time_base.den, 48000);
  const AVFilterEndpoint video = AVBufferSrc_Create(graph.get(), "in_1", OfVideo(Video("yuv420p", 64, 48, k25)));
  ASSERT_TRUE(video.filter);
  EXPECT_STREQ(video.filter->filter->name, "buffer");
  EXPECT_STREQ(video.filter->name, "in_1");

  // Audio and video parts: a "buffer" given the audio arguments, which FFmpeg refuses.
  NvFormat both = OfVideo(Video("yuv420p", 64, 48, k25));
  NvAudioFormat part = Audio("fltp", 2, 48000, "stereo");
  both.audio = part;
  // With both parts set the audio part decides the argument text, while the trace line checked
  // below shows that a video "buffer" is still the filter asked for.
  EXPECT_EQ(BufferSrcArgs_FromFormat(both).text, BufferSrcArgs_FromFormat(OfAudio(part)).text);
  testing::TraceCapture capture;
  const AVFilterEndpoint refused = AVBufferSrc_Create(graph.get(), "in_2", both);
  // A refused source is reported as a null filter with a zero time base, not as an exception. A
  // denominator of 0 must not reach any time arithmetic.
  EXPECT_EQ(refused.filter, nullptr);
  EXPECT_EQ(refused.time_base.den, 0);
  bool logged = false;
  for (const testing::TraceLine& line : capture.Lines())
    logged |= line.level == 2 && line.text.find(u"(buffer, ") != std::u16string::npos &&
              line.text.find(u") FAILED res=") != std::u16string::npos;
  EXPECT_TRUE(logged);
}

// A target property becomes a constraint only where the input differs from it. From 44100 fltp
// stereo to 48000 s16 stereo, rate and sample format are listed and the layout is not. An empty
// list means no constraint.
TEST(SinkConstraints, AudioBuild) {
  const NvAudioFormat in44 = Audio("fltp", 2, 44100, "stereo");
  const NvAudioFormat in48 = Audio("fltp", 2, 48000, "stereo");
  const NvAudioFormat to48 = Audio("s16", 2, 48000, "stereo");
  const AVFilterDest_Audio from44 = AVFilterDest_Audio::Build(nullptr, nullptr, &in44, &to48);
  EXPECT_EQ(from44.sample_rates, std::vector<int32_t>{48000});
  EXPECT_EQ(from44.sample_fmts, std::vector<int32_t>{AV_SAMPLE_FMT_S16});
  EXPECT_TRUE(from44.ch_layouts.empty());  // the input is stereo already
  // The same target with an input already at 48000: the rate list is now empty too.
  const AVFilterDest_Audio from48 = AVFilterDest_Audio::Build(nullptr, nullptr, &in48, &to48);
  EXPECT_TRUE(from48.sample_rates.empty());

  // Node lists narrowed by the limits in the list's own order, the limits when nothing is common.
  const auto props = Props({{"av_sample_rates", NvValue(32000)}, {"av_channel_layouts", Text("5.1")}});
  AVFilterDest_Audio limits;
  limits.sample_rates = {48000, 44100};
  limits.ch_layouts = {"stereo"};
  const AVFilterDest_Audio narrowed = AVFilterDest_Audio::Build(props, &limits, nullptr, nullptr);
  EXPECT_EQ(narrowed.sample_rates, (std::vector<int32_t>{48000, 44100}));
  EXPECT_EQ(narrowed.ch_layouts, std::vector<std::string>{"stereo"});
}

TEST(SinkConstraints, VideoBuildNarrowsByTheLimitsInTheirOrder) {
  // The node allows yuv420p and nv12, the limits nv12 and p010le, so only nv12 survives. With the
  // limits cut down to p010le nothing is common and the limits win over the node's wish.
  std::vector<NvValue> names{Text("yuv420p"), Text("nv12")};
  const auto props = Props({{"av_pixel_formats", NvValue::FromObject(NodeCreateArray(names))}});
  AVFilterDest_Video limits;
  limits.pix_fmts = {AV_PIX_FMT_NV12, AV_PIX_FMT_P010LE};
  EXPECT_EQ(AVFilterDest_Video::Build(props, &limits, nullptr, nullptr).pix_fmts, std::vector<int32_t>{AV_PIX_FMT_NV12});
  limits.pix_fmts = {AV_PIX_FMT_P010LE};
  EXPECT_EQ(AVFilterDest_Video::Build(props, &limits, nullptr, nullptr).pix_fmts,
            std::vector<int32_t>{AV_PIX_FMT_P010LE});
  limits.pix_fmts = {AV_PIX_FMT_NV12, AV_PIX_FMT_P010LE};
  const NvVideoFormat nv12 = Video("nv12", 64, 48, k25);
  // The input is nv12, which the narrowed list already accepts, so no constraint is needed and the
  // list comes back empty.
  EXPECT_TRUE(AVFilterDest_Video::Build(props, &limits, &nv12, nullptr).pix_fmts.empty());

  // A target's format, colour space and range; the input's equal colour space drops that list.
  NvVideoFormat target = Video("uyvy422", 64, 48, k25);
  target.color_space = ColorSpace::BT709;
  target.color_range = ColorRange::MPEG;
  NvVideoFormat input = nv12;
  input.color_space = ColorSpace::BT709;
  // The input is nv12 in BT.709 with no range set. The pixel format differs and is listed, the
  // colour space is equal and is dropped, and the range is listed because the input doesn't state
  // one.
  const AVFilterDest_Video dest = AVFilterDest_Video::Build(nullptr, nullptr, &input, &target);
  EXPECT_EQ(dest.pix_fmts, std::vector<int32_t>{AV_PIX_FMT_UYVY422});
  EXPECT_TRUE(dest.color_spaces.empty());
  EXPECT_EQ(dest.color_ranges, std::vector<int32_t>{AVCOL_RANGE_MPEG});
}

// Reads an option back as text. The sink's own options sit in its private context, so the search
// has to include child objects. av_opt_get allocates the string for the caller, hence the copy
// before av_free. "(none)" tells a missing option from an empty one.
std::string OptionText(AVFilterContext* filter, const char* key) {
  uint8_t* value = nullptr;
  if (av_opt_get(filter, key, AV_OPT_SEARCH_CHILDREN, &value) < 0) return "(none)";
  std::string text = value ? reinterpret_cast<char*>(value) : "";
  av_free(value);
  return text;
}

TEST(SinkConstraints, SinksTakeTheirListsAndNames) {
  AVFilterGraphPtr graph(avfilter_graph_alloc());
  AVFilterDest_Audio audio;
  audio.sample_rates = {48000};
  // The empty entry in the middle must be skipped. Joined as it stands it would leave an empty
  // layout name between two bars, where "stereo|mono" is expected.
  audio.ch_layouts = {"stereo", "", "mono"};
  AVFilterContext* audioSink = AVFilterDest_CreateSink(AVFilterDest(audio), graph.get(), "out_1");
  ASSERT_TRUE(audioSink);
  EXPECT_STREQ(audioSink->name, "out_1");
  EXPECT_EQ(OptionText(audioSink, "ch_layouts"), "stereo|mono");

  AVFilterDest_Video video;
  video.pix_fmts = {AV_PIX_FMT_UYVY422};
  video.color_spaces = {AVCOL_SPC_BT709};
  testing::TraceCapture capture;
  AVFilterContext* videoSink = AVFilterDest_CreateSink(AVFilterDest(video), graph.get(), "out_0");
  ASSERT_TRUE(videoSink);
  // The name "out_0" is turned into plain "out", while "out_1" above was kept. Code that looks up
  // the first sink by name has to ask for "out".
  EXPECT_STREQ(videoSink->name, "out");
  bool told = false;
  for (const testing::TraceLine& line : capture.Lines()) told |= line.level == 6 && line.text.find(u"color_spaces") != std::u16string::npos;
  EXPECT_TRUE(told);
  // A default-built destination holds neither audio nor video constraints. It makes no sink and
  // reports an unknown media type, so a null result has to be expected here.
  EXPECT_EQ(AVFilterDest_CreateSink(AVFilterDest(), graph.get(), "out_2"), nullptr);
  EXPECT_EQ(AVFilterDest_MediaType(AVFilterDest()), AVMEDIA_TYPE_UNKNOWN);
  EXPECT_EQ(AVFilterDest_MediaType(AVFilterDest(audio)), AVMEDIA_TYPE_AUDIO);
  EXPECT_EQ(AVFilterDest_MediaType(AVFilterDest(video)), AVMEDIA_TYPE_VIDEO);
}

}  // namespace
}  // namespace nvkit::av_lib
