// The conversion processors: the descriptions they build (hardware download placement, the user's
// texts), the audio factory's answers, the refused filters, frames against ffmpeg's own filtering of
// the same clip, and hardware frames on the Vulkan test device against the same conversion in
// software.
#include <gtest/gtest.h>

#include "AvTestKit.h"
#include "FilterTestKit.h"
#include "NvTraceCapture.h"
#include "nvkit/base/NvError.h"
#include "src/av_filters/av_filtergraph_processors.h"
#include "src/av_wrappers/av_xobject_media.h"

extern "C" {
#include <libavutil/hwcontext.h>
}

namespace nvkit::av_lib {
namespace {

using test::Audio;
using test::k25;
using test::k50;
using test::Props;
using test::Text;
using test::Video;

// The third member of the hardware info stays null, so the description cases can name Vulkan or
// CUDA input without any device or frame pool being created.
NvVideoFormat Hardware(NvVideoFormat format, int32_t deviceType, const std::string& hwFormat) {
  format.hw = NvVideoHwInfo{deviceType, hwFormat, nullptr};
  return format;
}

// Compares texts alone: Description is called directly and no graph is built, so the CUDA cases
// need no CUDA hardware. Whether such chains give the right pictures is checked by the frame tests
// further down.
TEST(ConversionProcessors, VideoDescriptions) {
  const NvVideoFormat p50 = Video("yuv420p", 1920, 1080, k50);
  const NvVideoFormat hw50 = Hardware(Video("nv12", 1920, 1080, k50), AV_HWDEVICE_TYPE_VULKAN, "vulkan");
  const NvVideoFormat cuda50 = Hardware(Video("nv12", 1920, 1080, k50), AV_HWDEVICE_TYPE_CUDA, "cuda");
  const NvVideoFormat to720 = Video("yuv420p", 1280, 720, k50);
  const NvVideoFormat to25 = Video("yuv420p", 1920, 1080, k25);
  // Here the pixel format itself is "cuda", which makes the target a hardware one. The same input
  // with a yuv420p target ends in hwdownload, while this target leaves the frames on the device.
  const NvVideoFormat cuda720 = Video("cuda", 1280, 720, k25);
  AVFilterDest_Video uyvy;
  uyvy.pix_fmts = {AV_PIX_FMT_UYVY422};
  struct Case {
    const char* what;
    NvVideoFormat input;
    std::optional<NvVideoFormat> target;
    std::shared_ptr<const INode> props;
    AVFilterDest_Video limits;
    std::string description;
  };
  // hwdownload is followed by a format filter because the downloaded format has to be pinned to
  // the one inside the hardware frames, here nv12. In the expected scale texts interl is -1 where
  // 1080 lines become 720 and 0 where the height stays 1080. scale_cuda carries no interl and runs
  // before the download, while the software scale must come after it.
  const Case cases[] = {
      {"download before the scaler", hw50, to720, nullptr, {}, "hwdownload,format=nv12,scale=h=720:interl=-1:w=1280"},
      {"the rate change runs on hardware frames", hw50, to25, nullptr, {},
       "fps=eof_action=pass:fps=25/1,hwdownload,format=nv12,scale=h=1080:interl=0:w=1920"},
      {"every piece on hardware: download last", cuda50, to25, nullptr, {},
       "fps=eof_action=pass:fps=25/1,scale_cuda=h=1080:w=1920,hwdownload,format=nv12"},
      {"a hardware target downloads nothing", cuda50, cuda720, nullptr, {},
       "fps=eof_action=pass:fps=25/1,scale_cuda=h=720:w=1280"},
      {"the limits' first format wants a download", hw50, std::nullopt, nullptr, uyvy, "hwdownload,format=nv12"},
      {"no target and no limits: no download", hw50, std::nullopt, nullptr, {}, ""},
      {"the user's texts around the chain", p50, to720,
       Props({{"av_filter_graph_desc_in", Text("hflip")}, {"av_filter_graph_desc", Text("eq=contrast=1.2")}}), {},
       "hflip,scale=h=720:interl=-1:w=1280,eq=contrast=1.2"},
      {"the back text wins over av_filter_graph_desc", p50, std::nullopt,
       Props({{"av_filter_graph_desc_out", Text("vflip")}, {"av_filter_graph_desc", Text("hflip")}}), {}, "vflip"},
  };
  for (const Case& c : cases) {
    // A null target pointer means that no conversion was asked for. The pointer taken from the
    // optional stays good for the call because the table outlives the loop.
    EXPECT_EQ(AVFilterGraph_Video::Description(c.input, c.target ? &*c.target : nullptr, c.props, c.limits),
              c.description)
        << c.what;
  }
}

// The input is yuv420p and there is no target, so the chain has nothing to do and becomes the
// pass-through filter "null". The limits still allow only uyvy422, and libavfilter meets that by
// inserting a conversion when it negotiates formats with the sink. The output format therefore
// differs from the input although the description asks for nothing.
TEST(ConversionProcessors, AnEmptyChainIsNullWithAConstrainedSink) {
  const NvVideoFormat input = Video("yuv420p", 64, 48, k25);
  AVFilterDest_Video uyvy;
  uyvy.pix_fmts = {AV_PIX_FMT_UYVY422};
  // The capture has to exist before the processor is made, because the line searched for below is
  // written during creation.
  testing::TraceCapture capture;
  auto made = AVFilterGraph_Video::CreateProcessor(&input, nullptr, nullptr, uyvy);
  ASSERT_TRUE(made) << made.Error().message();
  EXPECT_EQ(made.Value()->OutputFormats_Get().Value()[0].VideoConst()->pixel_format, "uyvy422");
  bool null = false;
  // The space before "null" matters: it keeps the audio filter "anull" from matching.
  for (const testing::TraceLine& line : capture.Lines()) null |= line.text.find(u"IN:1 OUT:1 null) OK") != std::u16string::npos;
  EXPECT_TRUE(null);
  // The input format is the required argument. The call above passed a null target and null
  // properties and succeeded, whereas a target without an input is refused.
  EXPECT_EQ(AVFilterGraph_Video::CreateProcessor(nullptr, &input, nullptr).Error(),
            make_error_code(NvError::InvalidArgument));
}

TEST(ConversionProcessors, AudioAnswers) {
  const NvAudioFormat stereo = Audio("fltp", 2, 48000, "stereo");
  auto none = AVFilterGraph_Audio::CreateProcessor(&stereo, &stereo, nullptr);
  // Equal formats give a third outcome besides a processor and a failure: no value, and an error
  // code that is zero. A caller that tests only the error would take this for success and then use
  // a processor that isn't there, so the value has to be tested as well.
  EXPECT_FALSE(none.HasValue());
  EXPECT_FALSE(none.Error());  // nothing to convert

  testing::TraceCapture capture;
  // The "force" property asks for a processor even though both formats are the same. The graph
  // then holds just "anull", which passes the samples through unchanged.
  auto forced = AVFilterGraph_Audio::CreateProcessor(&stereo, &stereo, Props({{"force", NvValue(true)}}));
  ASSERT_TRUE(forced) << forced.Error().message();
  bool anull = false;
  for (const testing::TraceLine& line : capture.Lines()) anull |= line.text.find(u"IN:1 OUT:1 anull) OK") != std::u16string::npos;
  EXPECT_TRUE(anull);

  const NvAudioFormat in44 = Audio("fltp", 2, 44100, "stereo");
  auto resampler = AVFilterGraph_Audio::CreateProcessor(&in44, &stereo, nullptr);
  ASSERT_TRUE(resampler) << resampler.Error().message();
  // The list is kept in a local because AudioConst gives a pointer, which is read in several
  // statements below. Only the rate differs between the two formats, so 44100 must become 48000
  // while fltp stays.
  const std::vector<NvFormat> formats = resampler.Value()->OutputFormats_Get().Value();
  const NvAudioFormat* out = formats[0].AudioConst();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->sample_rate, 48000);
  EXPECT_EQ(out->sample_format, "fltp");
}

TEST(ConversionProcessors, FiltersThatReachOutsideAreRefusedBeforeParsing) {
  // The clip really exists, so a failure below can't be put down to a missing file.
  const std::string clip = test::ClipMake("refused.nut", "-f lavfi -i testsrc2=s=64x48:r=25 -frames:v 2 -c:v rawvideo");
  ASSERT_FALSE(clip.empty());
  const NvVideoFormat input = Video("yuv420p", 64, 48, k25);
  // The three texts put the filter name in different places: at the start, after a comma with
  // another letter case and an instance name (@x), and behind a link label. Each must be found and
  // refused. The third is spelled as std::string because all elements of the list need one type.
  for (const std::string& text : {"movie=" + clip, "hflip,Movie@x=" + clip, std::string("[in]zmq,null")}) {
    testing::TraceCapture capture;
    auto made = AVFilterGraph_Video::CreateProcessor(&input, nullptr, Props({{"av_filter_graph_desc_in", Text(text)}}));
    EXPECT_EQ(made.Error(), make_error_code(NvError::NotSupported)) << text;
    bool named = false, parsed = false;
    // The refusal is traced with the name as the user wrote it, hence both "movie" and "Movie"
    // below. The capture is made anew for each text, so a line from one text can't satisfy the
    // check of another.
    for (const testing::TraceLine& line : capture.Lines()) {
      named |= line.level == 2 && (line.text.find(u"filter movie refused") != std::u16string::npos ||
                                   line.text.find(u"filter Movie refused") != std::u16string::npos ||
                                   line.text.find(u"filter zmq refused") != std::u16string::npos);
      parsed |= line.text.find(u"avfilter_graph_parse") != std::u16string::npos ||
                line.text.find(u"avfilter_graph_config") != std::u16string::npos;
    }
    EXPECT_TRUE(named) << text;
    EXPECT_FALSE(parsed) << text;  // libavfilter never saw the text, so movie opened nothing
  }
}

// The frames of the clip's first video stream, their times in ticks of its frame rate.
std::vector<AVFramePtr> DecodeClip(const std::string& path) {
  std::vector<AVFramePtr> frames = test::DecodeFrames(path);
  // Constant-rate clip: the i-th picture's time is i ticks.
  for (size_t i = 0; i < frames.size(); ++i) frames[i]->pts = static_cast<int64_t>(i);
  return frames;
}

// Every frame through input 0 with the keep-reference flag, then the end; the MD5s of output 0.
std::vector<std::string> ConvertedMd5s(IAVFramesProcessor& processor, const std::vector<AVFramePtr>& frames) {
  std::vector<std::string> md5s;
  auto take = [&] {
    // The loop ends at the first answer without a frame, whether more input is needed, the end is
    // reached or something failed. A failure inside the graph therefore shows up as too few MD5s,
    // so callers should check the count.
    for (auto got = processor.Frame_Get(0, 0, 0); got; got = processor.Frame_Get(0, 0, 0))
      md5s.push_back(test::FrameMd5(got.Value().get()));
  };
  for (const AVFramePtr& frame : frames) {
    // Without the flag the buffer source takes over the frame's reference and leaves the frame
    // empty. The same frames are sent through one processor per case, so the second case would
    // then have nothing to filter.
    EXPECT_FALSE(processor.Frame_Put(0, frame.get(), AV_BUFFERSRC_FLAG_KEEP_REF));
    take();
  }
  // A null frame marks the end of the stream. Filters that hold pictures back, such as fps,
  // release them only now, so the output is drained once more.
  EXPECT_FALSE(processor.Frame_Put(0, nullptr, 0));
  take();
  return md5s;
}

// Cuts the filter description out of the first trace line that contains ") Graph(". That marker is
// 8 characters long, so ") Graph(hflip):" gives "hflip". The trace is UTF-16 and is narrowed one
// unit at a time, which is enough for plain ASCII descriptions.
std::string GraphText(const std::vector<testing::TraceLine>& lines) {
  for (const testing::TraceLine& line : lines) {
    const size_t open = line.text.find(u") Graph(");
    if (open == std::u16string::npos) continue;
    const size_t start = open + 8;
    const size_t end = line.text.find(u"):", start);
    return std::string(line.text.begin() + static_cast<ptrdiff_t>(start), line.text.begin() + static_cast<ptrdiff_t>(end));
  }
  return "(none)";
}

// The MD5 is the last field of a framemd5 line and follows a comma and a space, hence the step of
// 2. From "0, 5, 5, 1, 3110400, ab12" it takes "ab12".
std::vector<std::string> Md5Column(const std::vector<std::string>& lines) {
  std::vector<std::string> md5s;
  for (const std::string& line : lines) md5s.push_back(line.substr(line.rfind(',') + 2));
  return md5s;
}

// ffmpeg is given the very description the processor traced, so equal MD5s show that the graph is
// fed, constrained and drained correctly. They don't show that the description was the right
// choice; the description test covers that for its own cases.
TEST(ConversionProcessors, FramesEqualFfmpegsFilteringOfTheSameClip) {
  const std::string clip =
      test::ClipMake("i1080.nut", "-f lavfi -i testsrc2=s=1920x1080:r=25 -frames:v 6 -pix_fmt yuv420p -c:v rawvideo");
  ASSERT_FALSE(clip.empty());
  const std::vector<AVFramePtr> frames = DecodeClip(clip);
  ASSERT_EQ(frames.size(), 6u);
  // The format declares interlaced video although testsrc2 draws progressive pictures. That does
  // no harm here, as both sides run the same filter text over the same pictures.
  const NvVideoFormat input = Video("yuv420p", 1920, 1080, k25, eNvFieldsOrder::TopFirst);
  NvVideoFormat to720 = Video("uyvy422", 1280, 720, k25);
  to720.color_space = ColorSpace::BT709;
  struct Case {
    const char* what;
    NvVideoFormat target;
    std::shared_ptr<const INode> props;
  };
  const Case cases[] = {
      {"1080p50", Video("yuv420p", 1920, 1080, k50), nullptr},
      {"720p25 uyvy422 BT.709", to720, nullptr},
      {"30000/1001", Video("yuv420p", 1920, 1080, nvutils::Rational{30000, 1001}), nullptr},
      {"576i25", Video("yuv420p", 720, 576, k25, eNvFieldsOrder::TopFirst), nullptr},
      {"the user's filters", Video("yuv420p", 1920, 1080, k25), Props({{"av_filter_graph_desc", Text("hflip,eq=contrast=1.2")}})},
  };
  for (const Case& c : cases) {
    testing::TraceCapture capture;
    auto made = AVFilterGraph_Video::CreateProcessor(&input, &c.target, c.props);
    ASSERT_TRUE(made) << c.what << ": " << made.Error().message();
    const std::string description = GraphText(capture.Lines());
    // The last conversion may come from the sink's constraint and not from the description, so
    // ffmpeg has to be told the resulting pixel format separately through -pix_fmt.
    const std::string sinkFormat = made.Value()->OutputFormats_Get().Value()[0].VideoConst()->pixel_format;
    const std::vector<std::string> ours = ConvertedMd5s(*made.Value(), frames);
    // Passthrough keeps ffmpeg from repeating or dropping pictures after the filters to reach a
    // constant rate, which would spoil the comparison one by one. The single quotes hold the
    // description together in the shell.
    std::vector<std::string> theirs = Md5Column(test::FramemdLines(
        "-i '" + clip + "' -vf '" + description + "' -pix_fmt " + sinkFormat + " -fps_mode passthrough -c:v rawvideo"));
    // ffmpeg ends its input at the end of the last picture, the end of stream put here at the start
    // of it: a rate change gives ffmpeg up to two more pictures after the last one given here.
    ASSERT_FALSE(ours.empty()) << c.what;
    // This has to stop the test before the subtraction below, because the sizes are unsigned and a
    // negative difference would wrap to a huge number.
    ASSERT_LE(ours.size(), theirs.size()) << c.what;
    // The last of the six pictures starts at 5/25 = 0.2 s and ends at 0.24 s. At 50 pictures per
    // second that gap of 0.04 s holds two.
    EXPECT_LE(theirs.size() - ours.size(), 2u) << c.what;
    theirs.resize(ours.size());
    EXPECT_EQ(ours, theirs) << c.what << ": " << description;
  }
}

TEST(ConversionProcessors, AudioEqualsFfmpegsResampling) {
  const std::string clip = test::ClipMake(
      "a44.nut", "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 0.5 -ac 2 -c:a pcm_f32le");
  ASSERT_FALSE(clip.empty());
  AVFormatInputPtr input = test::InputOpen(clip);
  ASSERT_TRUE(input);
  // Decoding pcm_f32le gives interleaved float samples, so the source is declared "flt" and not
  // the planar "fltp". The declared format has to agree with the frames put in below.
  const NvAudioFormat from = Audio("flt", 2, 44100, "stereo");
  const NvAudioFormat to = Audio("s16", 2, 48000, "stereo");
  auto made = AVFilterGraph_Audio::CreateProcessor(&from, &to, nullptr);
  ASSERT_TRUE(made) << made.Error().message();
  IAVFramesProcessor& processor = *made.Value();

  const AVCodec* codec = avcodec_find_decoder(input->streams[0]->codecpar->codec_id);
  AVCodecContextPtr context(avcodec_alloc_context3(codec));
  avcodec_parameters_to_context(context.get(), input->streams[0]->codecpar);
  ASSERT_GE(avcodec_open2(context.get(), codec, nullptr), 0);
  std::string ours;
  // The output is interleaved s16, so all samples lie in data[0]. nb_samples counts per channel,
  // and two channels of two bytes make 4 bytes each: 1024 samples give 4096 bytes.
  auto take = [&] {
    for (auto got = processor.Frame_Get(0, 0, 0); got; got = processor.Frame_Get(0, 0, 0))
      ours.append(reinterpret_cast<const char*>(got.Value()->data[0]), static_cast<size_t>(got.Value()->nb_samples) * 4);
  };
  AVPacketPtr packet(av_packet_alloc());
  AVFramePtr frame(av_frame_alloc());
  while (av_read_frame(input.get(), packet.get()) == 0) {
    ASSERT_EQ(avcodec_send_packet(context.get(), packet.get()), 0);
    // The decoder is emptied after every packet, so the next send can't be turned away for pending
    // output. No final null packet is sent to it, as a PCM decoder holds no frames back.
    while (avcodec_receive_frame(context.get(), frame.get()) == 0) {
      // No keep-reference flag this time: the source may take the frame's data, since the decoder
      // fills the frame afresh on the next receive.
      ASSERT_FALSE(processor.Frame_Put(0, frame.get(), 0));
      take();
    }
    av_packet_unref(packet.get());
  }
  // The resampler keeps a tail of samples for its filter. Without the end mark that tail would be
  // missing from the output and the sizes below would differ.
  ASSERT_FALSE(processor.Frame_Put(0, nullptr, 0));
  take();

  std::string theirs;
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -nostdin -v error -i '" + clip + "' -ar 48000 -sample_fmt s16 -f s16le -",
                                        &theirs));
  EXPECT_EQ(ours.size(), theirs.size());
  // Compared as a plain truth value so that a mismatch doesn't print both binary buffers; the size
  // check above gives the readable hint.
  EXPECT_TRUE(ours == theirs);
}

}  // namespace
}  // namespace nvkit::av_lib

namespace nvkit::av_lib {
namespace {

using test::VulkanFrames;

// Fills a yuv420p picture with a gradient that depends on place, plane and time, so swapped
// planes, shifted rows or frames out of order change the MD5. Values wrap at 256: plane 1, x 10, y
// 2, pts 3 gives 30 + 14 + 50 + 33 = 127, and a sum of 300 is stored as 44. Width and height
// should be even, as the chroma planes take half of each.
AVFramePtr PatternPicture(int width, int height, int64_t pts) {
  NvVideoFormat format = Video("yuv420p", width, height, k25);
  AVFramePtr frame = AllocVideoFrame(&format);
  for (int p = 0; p < 3; ++p) {
    const int w = p ? width / 2 : width, h = p ? height / 2 : height;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        frame->data[p][y * frame->linesize[p] + x] = static_cast<uint8_t>(x * 3 + y * 7 + p * 50 + pts * 11);
  }
  frame->pts = pts;
  return frame;
}

// The same four pictures go through two processors, once as Vulkan frames and once from memory.
// Download and upload are lossless, so the results must be identical bit for bit.
TEST_F(VulkanFrames, ConversionDownloadsBeforeTheScalerAndMatchesSoftware) {
  const AVBufferRefPtr pool = FramesMake(AV_PIX_FMT_YUV420P, 320, 240);
  ASSERT_TRUE(pool);
  std::vector<AVFramePtr> software, uploaded;
  for (int64_t pts = 0; pts < 4; ++pts) {
    software.push_back(PatternPicture(320, 240, pts));
    AVFramePtr frame(av_frame_alloc());
    ASSERT_EQ(av_hwframe_get_buffer(pool.get(), frame.get(), 0), 0);
    ASSERT_EQ(av_hwframe_transfer_data(frame.get(), software.back().get(), 0), 0);
    // The transfer copies only the picture data, so the time has to be set by hand.
    frame->pts = pts;
    uploaded.push_back(std::move(frame));
  }
  // The format is read from a real frame, unlike in the text-only tests: a graph fed with hardware
  // pictures needs their frames context. pixel_format names the software format inside the frame,
  // which is what the download in the expected description uses.
  NvVideoFormat hardware = VideoFormatFromFrame(uploaded[0].get(), AVRational{25, 1});
  ASSERT_TRUE(hardware.hw);
  ASSERT_EQ(hardware.pixel_format, "yuv420p");
  const NvVideoFormat plain = VideoFormatFromFrame(software[0].get(), AVRational{25, 1});
  const NvVideoFormat target = Video("yuv420p", 160, 120, k25);

  testing::TraceCapture capture;
  auto onHardware = AVFilterGraph_Video::CreateProcessor(&hardware, &target, nullptr);
  ASSERT_TRUE(onHardware) << onHardware.Error().message();
  EXPECT_EQ(GraphText(capture.Lines()), "hwdownload,format=yuv420p,scale=h=120:interl=-1:w=160");
  auto onSoftware = AVFilterGraph_Video::CreateProcessor(&plain, &target, nullptr);
  ASSERT_TRUE(onSoftware) << onSoftware.Error().message();

  const std::vector<std::string> fromHardware = ConvertedMd5s(*onHardware.Value(), uploaded);
  // The count is checked on its own, because two empty lists would also compare equal. The rate
  // stays at 25, so four pictures in means four out.
  EXPECT_EQ(fromHardware.size(), 4u);
  EXPECT_EQ(fromHardware, ConvertedMd5s(*onSoftware.Value(), software));
}

}  // namespace
}  // namespace nvkit::av_lib
