// The description builders, the option text, the pads of a description, the filter search and the
// layout descriptions (built and run on lavfi sources).
#include <gtest/gtest.h>

#include <functional>

#include "FilterTestKit.h"
#include "NvTraceCapture.h"
#include "src/av_filters/av_filtergraph_complex.h"
#include "src/av_filters/av_filtergraph_functions.h"
#include "src/av_wrappers/av_options.h"
#include "src/av_wrappers/av_xobject_media.h"

extern "C" {
#include <libavfilter/avfilter.h>
}

namespace nvkit::av_lib {
namespace {

using namespace filtergraph;
using test::k25;
using test::k50;
using test::Props;
using test::Text;
using test::Video;

using Builder = std::function<FilterDesc(const NvVideoFormat&, const NvVideoFormat&, const std::shared_ptr<const INode>&)>;
// Checks the filter text that the builders write, then what such text does once libavfilter parses
// it. Table rows send an input format, an output format and a property node through one common
// signature and compare the exact option string, so key order counts. Later tests start from
// description text: they read its open pads, search the filters of a parsed graph, and run
// generated layouts in AVFilterGraph_Complex. The running test depends on its order: frames into
// every input, a null frame to end each one, and then the get.
const Builder kDeinterlace = DeinterlaceDesc;
const Builder kScaler = ScalerDesc;
const Builder kInterlace = InterlaceDesc;
// FrameRateDesc takes one argument more than Builder allows, so the flag is captured by value and
// the result fits the same table as the other builders.
Builder RateBuilder(bool interlaceFollows) {
  return [interlaceFollows](const NvVideoFormat& in, const NvVideoFormat& out, const std::shared_ptr<const INode>& p) {
    return FrameRateDesc(in, out, interlaceFollows, p);
  };
}

// Assigns all three colour fields, so one left out of the call is cleared and not kept from the
// given format.
NvVideoFormat WithColour(NvVideoFormat format, std::optional<ColorSpace> space, std::optional<ColorRange> range = {},
                         std::optional<ChromaLocation> chroma = {}) {
  format.color_space = space;
  format.color_range = range;
  format.chroma_location = chroma;
  return format;
}

// The hardware info alone switches the filter: i25 as it stands gives yadif, and Cuda(i25) with
// the same size and rate gives yadif_cuda.
NvVideoFormat Cuda(NvVideoFormat format) {
  format.hw = NvVideoHwInfo{2, "cuda", nullptr};
  return format;
}

TEST(GraphDescriptions, BuildersWriteTheOptionsTheFormatsNeed) {
  // The 25 counts frames. Interlaced, that is 50 fields a second, so send_field yields the 50
  // pictures of p50 and send_frame the 25 of p25.
  const NvVideoFormat i25 = Video("yuv420p", 1920, 1080, k25, eNvFieldsOrder::TopFirst);
  const NvVideoFormat p25 = Video("yuv420p", 1920, 1080, k25);
  const NvVideoFormat p50 = Video("yuv420p", 1920, 1080, k50);
  // A two-level path sets one option of the filter, here mode; the one-level paths in the rows
  // below, such as av_scaler_name, choose the filter itself.
  const auto deinterlaceMode = Props({{"av_deinterlace_options::mode", Text("send_frame_nospatial")}});
  // With an interlacer to follow, 25 interlaced out means a target of 2 * 25 = 50, which p50
  // already has, so no fps filter is written. This option forces the filter in all the same, and
  // the text then carries round=near without an fps key.
  const auto rateOption = Props({{"av_frame_rate_options::round", Text("near")}});
  struct Case {
    const char* what;
    Builder builder;
    NvVideoFormat input;
    NvVideoFormat output;
    std::shared_ptr<const INode> props;
    std::string text;
    // Not a sign of CUDA input: the rows expect true for yadif_cuda and scale_cuda, but also for
    // fps on plain frames. Rows with empty text expect false.
    bool hw_frames;
  };
  // In the scale rows interl is -1 when the size changes and 0 when it stays. Width 1921 becomes
  // 1922 because yuv420p chroma covers two columns, while an undescribed format keeps 1921. Width
  // 0 is written as -4, which tells FFmpeg to derive it from the aspect ratio in multiples of 4.
  // The formats beat the properties: a configured w of 640 still gives w=1920. scale_cuda gets no
  // interl key at all.
  const Case cases[] = {
      {"25i to 50p sends fields", kDeinterlace, i25, p50, nullptr, "yadif=mode=send_field", false},
      {"25i to 25p sends frames", kDeinterlace, i25, p25, nullptr, "yadif=mode=send_frame", false},
      {"a configured mode wins at 50", kDeinterlace, i25, p50, deinterlaceMode, "yadif=mode=send_frame_nospatial", false},
      {"a configured mode wins at 25", kDeinterlace, i25, p25, deinterlaceMode, "yadif=mode=send_frame_nospatial", false},
      {"progressive input needs no deinterlacer", kDeinterlace, p25, p50, nullptr, "", false},
      {"CUDA input takes yadif_cuda", kDeinterlace, Cuda(i25), p50, nullptr, "yadif_cuda=mode=send_field", true},
      {"a rate change", RateBuilder(false), p25, Video("yuv420p", 1920, 1080, nvutils::Rational{30000, 1001}), nullptr,
       "fps=eof_action=pass:fps=30000/1001", true},
      {"equal rates need no fps", RateBuilder(false), p50, p50, nullptr, "", false},
      {"interlacing follows: 50 to 25i targets 50", RateBuilder(true), p50,
       Video("yuv420p", 1920, 1080, k25, eNvFieldsOrder::TopFirst), nullptr, "", false},
      {"... unless options are configured", RateBuilder(true), p50,
       Video("yuv420p", 1920, 1080, k25, eNvFieldsOrder::TopFirst), rateOption, "fps=eof_action=pass:round=near", true},
      {"50p to 25 top first", kInterlace, p50, Video("yuv420p", 1920, 1080, k25, eNvFieldsOrder::TopFirst), nullptr,
       "tinterlace=flags=+complex_filter:mode=interleave_top", false},
      {"50p to 25 bottom first", kInterlace, p50, Video("yuv420p", 1920, 1080, k25, eNvFieldsOrder::BottomFirst),
       nullptr, "tinterlace=flags=+complex_filter:mode=interleave_bottom", false},
      {"equal formats need no interlacer", kInterlace, p50, p50, nullptr, "", false},
      {"1440 to 1920 wide", kScaler, Video("yuv420p", 1440, 1080, k50), p50, nullptr, "scale=h=1080:interl=-1:w=1920",
       false},
      {"equal formats still write the size", kScaler, p50, p50, nullptr, "scale=h=1080:interl=0:w=1920", false},
      {"an odd width rounds up to the chroma step", kScaler, p50, Video("yuv420p", 1921, 1080, k50), nullptr,
       "scale=h=1080:interl=-1:w=1922", false},
      {"a format FFmpeg does not describe rounds nothing", kScaler, p50, Video("nosuchformat", 1921, 1080, k50),
       nullptr, "scale=h=1080:interl=-1:w=1921", false},
      {"no width keeps the aspect", kScaler, p50, Video("yuv420p", 0, 1080, k50), nullptr, "scale=h=1080:interl=-1:w=-4",
       false},
      {"sws_direct is the scale filter", kScaler, Video("yuv420p", 1440, 1080, k50), p50,
       Props({{"av_scaler_name", Text("sws_direct")}}), "scale=h=1080:interl=-1:w=1920", false},
      {"a colour matrix and range", kScaler, WithColour(p50, ColorSpace::BT470BG, ColorRange::MPEG),
       WithColour(p50, ColorSpace::BT709, ColorRange::JPEG), nullptr,
       "scale=h=1080:interl=0:out_color_matrix=bt709:out_range=jpeg:w=1920", false},
      {"SMPTE2085 writes no matrix", kScaler, WithColour(p50, ColorSpace::BT709), WithColour(p50, ColorSpace::SMPTE2085),
       nullptr, "scale=h=1080:interl=0:w=1920", false},
      {"this scale filter has no chroma location", kScaler, p50,
       WithColour(p50, std::nullopt, std::nullopt, ChromaLocation::TOPLEFT), nullptr, "scale=h=1080:interl=0:w=1920",
       false},
      {"unknown and empty options are dropped, known ones kept", kScaler, p50, p50,
       Props({{"av_scaler_options::no_such_option", NvValue(1)},
              {"av_scaler_options::flags", Text("")},
              {"av_scaler_options::w", NvValue(640)}}),
       "scale=h=1080:interl=0:w=1920", false},
      {"a configured option the formats do not touch", kScaler, p50, p50,
       Props({{"av_scaler_options::flags", Text("lanczos")}}), "scale=flags=lanczos:h=1080:interl=0:w=1920", false},
      {"CUDA input takes scale_cuda", kScaler, Cuda(Video("yuv420p", 1440, 1080, k50)), p50, nullptr,
       "scale_cuda=h=1080:w=1920", true},
      {"an empty name builds nothing", kScaler, p25, p50, Props({{"av_scaler_name", Text("")}}), "", false},
      {"an unknown filter builds nothing", kDeinterlace, i25, p50, Props({{"av_deinterlace_name", Text("nosuch")}}), "",
       false},
      {"an invalid input builds nothing", kScaler, Video("yuv420p", 0, 0, k50), p50, nullptr, "", false},
  };
  for (const Case& c : cases) {
    const FilterDesc desc = c.builder(c.input, c.output, c.props);
    // Compares the whole string, so an extra, missing or reordered option fails the row. EXPECT
    // lets the remaining rows run, and the label tells them apart.
    EXPECT_EQ(desc.text, c.text) << c.what;
    EXPECT_EQ(desc.hw_frames, c.hw_frames) << c.what;
  }
}

TEST(GraphDescriptions, AMissingInterlacerIsLoggedByItsConfiguredName) {
  testing::TraceCapture capture;
  // 50p to 25 top first does need an interlacer, so the empty text must come from the failed
  // lookup and not from the shortcut for equal formats.
  const FilterDesc desc = InterlaceDesc(Video("yuv420p", 1920, 1080, k50),
                                        Video("yuv420p", 1920, 1080, k25, eNvFieldsOrder::TopFirst),
                                        Props({{"av_interlace_name", Text("nointerlacer")}}));
  EXPECT_EQ(desc.text, "");
  // Counted instead of merely found, so that logging the same miss twice fails as well.
  int found = 0;
  for (const testing::TraceLine& line : capture.Lines())
    if (line.level == 2 && line.text == u"Interlace filter NOT FOUND:nointerlacer") ++found;
  EXPECT_EQ(found, 1);
}

TEST(GraphDescriptions, OptionTextKeepsKnownKeysInKeyOrder) {
  const auto node = Props({{"b", NvValue(2)}, {"a", Text("x")}, {"c", Text("")}, {"d", NvValue(true)}});
  // The views point at string literals, which outlive the set; temporary strings here would leave
  // them dangling.
  const std::set<std::string_view> names{"a", "b", "c", "d"};
  // a comes before b although b was given first. c is a known name but its value is empty, so it
  // is dropped.
  EXPECT_EQ(FilterArgsFromNode(node, names, true), "a=x:b=2:d=true");
  // With false the set names the keys to leave out: a is skipped, while b and d pass without being
  // listed. The empty c is dropped in this mode too.
  EXPECT_EQ(FilterArgsFromNode(node, {"a"}, false), "b=2:d=true");
  EXPECT_EQ(FilterArgsFromNode(nullptr, names, true), "");
}

TEST(GraphDescriptions, ScaleMatrixNames) {
  // The flag is separate from the name, since a space can have a name and still be false.
  // smpte2085 is such a case and fits the builder row where SMPTE2085 leaves out_color_matrix
  // unwritten. Names are not unique either: both BT2020 spaces give bt2020, and both UNSPECIFIED
  // and RESERVED give auto. A value outside the known ones, such as 99, yields an empty name and
  // false.
  const std::vector<std::tuple<ColorSpace, std::string, bool>> table = {
      {ColorSpace::BT709, "bt709", true},          {ColorSpace::UNSPECIFIED, "auto", true},
      {ColorSpace::RESERVED, "auto", true},        {ColorSpace::FCC, "fcc", true},
      {ColorSpace::BT470BG, "bt470", true},        {ColorSpace::SMPTE170M, "smpte170m", true},
      {ColorSpace::SMPTE240M, "smpte240m", true},  {ColorSpace::BT2020_NCL, "bt2020", true},
      {ColorSpace::BT2020_CL, "bt2020", true},     {ColorSpace::RGB, "rgb", false},
      {ColorSpace::YCGCO, "ycgco", false},         {ColorSpace::SMPTE2085, "smpte2085", false},
      {ColorSpace::CHROMA_DERIVED_NCL, "chroma_derived_ncl", false},
      {ColorSpace::ICTCP, "ictcp", false},         {ColorSpace::CHROMA_DERIVED_CL, "", false},
      {static_cast<ColorSpace>(99), "", false},
  };
  for (const auto& [space, text, known] : table) {
    // Prints the number of the space, because the expected name can be empty or shared by two
    // rows.
    EXPECT_EQ(ScaleColorMatrixName(space), std::make_pair(text, known)) << static_cast<int>(space);
  }
}

TEST(GraphDescriptions, PadsOfLabelledUnlabelledAndUnparsableTexts) {
  // The labels say nothing about the media type; it comes from the filters, so overlay makes its
  // pads video and anull makes its pads audio.
  const GraphPadSpecs labelled = InOutSpecs("[in0][in1]overlay[vout];[ain]anull[aout]");
  ASSERT_EQ(labelled.inputs.size(), 3u);
  ASSERT_EQ(labelled.outputs.size(), 2u);
  // Type and name are gathered as pairs so that one comparison checks both, along with the order
  // of the pads.
  std::vector<std::pair<NvObjectType, std::string>> inputs, outputs;
  for (const PadSpec& pad : labelled.inputs) inputs.emplace_back(pad.media_type, pad.name);
  for (const PadSpec& pad : labelled.outputs) outputs.emplace_back(pad.media_type, pad.name);
  EXPECT_EQ(inputs, (std::vector<std::pair<NvObjectType, std::string>>{
                        {NvObjectType::Video, "in0"}, {NvObjectType::Video, "in1"}, {NvObjectType::Audio, "ain"}}));
  // FFmpeg lists the open outputs last statement first.
  EXPECT_EQ(outputs, (std::vector<std::pair<NvObjectType, std::string>>{{NvObjectType::Audio, "aout"},
                                                                         {NvObjectType::Video, "vout"}}));

  // The comma links hflip to scale, which leaves only the two ends of the chain open.
  const GraphPadSpecs unlabelled = InOutSpecs("hflip,scale=320:240");
  ASSERT_EQ(unlabelled.inputs.size(), 1u);
  ASSERT_EQ(unlabelled.outputs.size(), 1u);
  // FFmpeg labels the ends of an unlabelled chain "in" and "out".
  EXPECT_EQ(unlabelled.inputs[0].name, "in");
  EXPECT_EQ(unlabelled.outputs[0].name, "out");
  EXPECT_EQ(unlabelled.outputs[0].media_type, NvObjectType::Video);

  testing::TraceCapture capture;
  // The call returns plain specs with no error beside them: a text that cannot be parsed gives two
  // empty lists and a single level 2 line in the trace.
  const GraphPadSpecs bad = InOutSpecs("nosuchfilter,[");
  EXPECT_TRUE(bad.inputs.empty());
  EXPECT_TRUE(bad.outputs.empty());
  int failures = 0;
  for (const testing::TraceLine& line : capture.Lines())
    if (line.level == 2) ++failures;
  EXPECT_EQ(failures, 1);
}

TEST(GraphDescriptions, FilterFindByIndexExactAndInexact) {
  AVFilterGraphPtr graph(avfilter_graph_alloc());
  AVFilterInOut* in = nullptr;
  AVFilterInOut* out = nullptr;
  // Parsing creates the filter instances, which is all the search needs, so the graph is never
  // configured. FFmpeg returns a negative number on failure.
  ASSERT_GE(avfilter_graph_parse_ptr(graph.get(), "scale@first=320:240,hflip,scale@second=160:120", &in, &out, nullptr),
            0);
  // The lists of open ends belong to the caller and are freed apart from the graph; the search
  // reads only the graph.
  avfilter_inout_free(&in);
  avfilter_inout_free(&out);
  struct Case {
    const char* name;
    // Counts matches from 0, not positions in the graph: "scale" with index 1 is the second scale,
    // although hflip stands between the two. An index past the last match finds nothing.
    unsigned index;
    // An exact search accepts the filter's own name or the full instance name, so "scale" and
    // "scale@second" match but "Parsed_hflip" does not. An inexact one accepts any part of the
    // name, as "secon" does.
    bool exact;
    const char* instance;  // null: no match
  };
  // FFmpeg names the instances "scale@first", "Parsed_hflip_1" and "scale@second".
  const Case cases[] = {
      {"scale", 0, true, "scale@first"},    {"scale", 1, true, "scale@second"},
      {"scale", 2, true, nullptr},          {"sca", 0, true, nullptr},
      {"sca", 1, false, "scale@second"},    {"secon", 0, false, "scale@second"},
      {"hflip", 0, false, "Parsed_hflip_1"}, {"Parsed_hflip", 0, true, nullptr},
      {"scale@second", 0, true, "scale@second"},
  };
  for (const Case& c : cases) {
    AVFilterContext* found = FilterFind(graph.get(), c.name, c.index, c.exact);
    if (!c.instance) {
      EXPECT_EQ(found, nullptr) << c.name << " " << c.index;
    } else {
      // Must be an ASSERT, since the next check reads through the pointer.
      ASSERT_NE(found, nullptr) << c.name << " " << c.index;
      EXPECT_STREQ(found->name, c.instance) << c.name << " " << c.index;
    }
  }
  EXPECT_EQ(FilterFind(nullptr, "scale", 0, false), nullptr);
}

// The lavfi sources of a layout: n test pictures and m sines.
std::vector<NvFormat> LayoutInputs(size_t video, size_t audio) {
  // Video formats come first, the order in which LayoutGraphDesc writes its inputs: [0:v], [1:v],
  // then [0:a].
  std::vector<NvFormat> formats;
  for (size_t i = 0; i < video; ++i) {
    NvVideoFormat format = Video("yuv420p", 320, 240, k25);
    formats.push_back(NvFormat::FromVideo(&format));
  }
  for (size_t i = 0; i < audio; ++i) {
    NvAudioFormat format = test::Audio("fltp", 2, 48000, "stereo");
    formats.push_back(NvFormat::FromAudio(&format));
  }
  return formats;
}

TEST(GraphDescriptions, LayoutTexts) {
  // One picture needs neither a background nor a combiner, so it is scaled straight to the full
  // size and labelled video_out.
  EXPECT_EQ(LayoutGraphDesc(0, 1, {1280, 720}, {25, 1}, "black", "scale", "overlay"),
            "[0:v] fps=25/1, scale=1280x720 [video_out]\r\n");
  // Two pictures share the width, 1280 / 2 = 640 each at the full height of 720, placed at x=0 and
  // x=640. The overlays form a chain: overlay_0 is the colour canvas, each overlay draws on the
  // result before it, and the last one is labelled video_out.
  EXPECT_EQ(LayoutGraphDesc(2, 2, {1280, 720}, {25, 1}, "black", "scale", "overlay"),
            "color=c=black:rate=25/1:size=1280x720 [overlay_0];\r\n"
            "[0:v] setpts=PTS-STARTPTS, fps=25/1, scale=640x720 [v0];\r\n"
            "[1:v] setpts=PTS-STARTPTS, fps=25/1, scale=640x720 [v1];\r\n"
            "[overlay_0][v0] overlay=shortest=0:x=0:y=0 [overlay_1];\r\n"
            "[overlay_1][v1] overlay=shortest=0:x=640:y=0 [video_out];\r\n"
            "[0:a] asetpts=PTS-STARTPTS [a0];\r\n"
            "[1:a] asetpts=PTS-STARTPTS [a1];\r\n"
            "[a0][a1] amix=inputs=2 [audio_out]");
  // Five pictures go into three columns and two rows: 1920 / 3 = 640 and 1080 / 2 = 540. The fifth
  // lands at x=640, y=540, and the sixth cell shows the fill colour. Every coordinate is written
  // with a leading zero, so 01280_00 stands for x=1280, y=0.
  const std::string five = LayoutGraphDesc(0, 5, {1920, 1080}, {25, 1}, "black", "scale", "xstack");
  EXPECT_NE(five.find("[4:v] setpts=PTS-STARTPTS, fps=25/1, scale=640x540 [v4];"), std::string::npos) << five;
  EXPECT_NE(five.find("[v0][v1][v2][v3][v4]xstack=inputs=5:fill=black:layout=00_00|0640_00|01280_00|00_0540|0640_0540"
                      "[video_out]\r\n "),
            std::string::npos)
      << five;
}

TEST(GraphDescriptions, LayoutsBuildAndRunInAComplexGraph) {
  struct Case {
    size_t video;
    size_t audio;
    const char* combiner;
  };
  for (const Case& c : {Case{1, 0, "overlay"}, Case{2, 2, "overlay"}, Case{5, 2, "xstack"}, Case{5, 2, "overlay"}}) {
    // Mind the order: the cases list video first, but this call takes the audio count first. Both
    // are plain numbers, so swapping them would still compile.
    const std::string text = LayoutGraphDesc(c.audio, c.video, {960, 540}, {25, 1}, "black", "scale", c.combiner);
    auto graph = AVFilterGraph_Complex::Create(text, LayoutInputs(c.video, c.audio), {});
    ASSERT_TRUE(graph) << graph.Error().message() << "\n" << text;
    // The result object keeps ownership; this reference is valid only within the current pass of
    // the loop.
    AVFilterGraph_Complex& processor = static_cast<AVFilterGraph_Complex&>(*graph.Value());
    const auto outputs = processor.OutputFormats_Get().Value();
    ASSERT_EQ(outputs.size(), c.audio ? 2u : 1u) << text;
    // FFmpeg lists "audio_out" first.
    const size_t video = outputs.size() - 1;
    ASSERT_TRUE(outputs[video].VideoConst()) << text;
    EXPECT_EQ(outputs[video].VideoConst()->width, 960) << text;
    EXPECT_EQ(outputs[video].VideoConst()->height, 540) << text;
    // With audio, entry 0 is the mixed sound; without it, entry 0 is the picture and AudioConst
    // gives null.
    EXPECT_EQ(outputs[0].AudioConst() != nullptr, c.audio > 0) << text;
    // Three pictures into every video input, three blocks into every audio input: a picture comes out.
    const auto inputs = processor.InputFormats_Get().Value();
    for (size_t i = 0; i < inputs.size(); ++i)
      for (int64_t pts = 0; pts < 3; ++pts) {
      AVFramePtr frame;
      if (inputs[i].VideoConst()) {
        frame = AllocVideoFrame(inputs[i].VideoConst());
        // The planes are about to be overwritten, which FFmpeg permits only on a buffer that
        // nobody else references.
        av_frame_make_writable(frame.get());
        // yuv420p at 320x240 has 240 luma lines and 120 lines in each chroma plane. The fill uses
        // linesize and not the width, because rows may be padded.
        for (int p = 0; p < 3; ++p)
          std::memset(frame->data[p], 100, static_cast<size_t>(frame->linesize[p]) * (p ? 120 : 240));
      } else {
        // 1920 samples at 48000 Hz last 40 ms, exactly one picture at 25 a second, so sound and
        // pictures cover the same span.
        frame = AllocAudioFrame(inputs[i].AudioConst(), 1920);
      }
      // Pictures count in frames and sound in samples: the third picture has pts 2 and the third
      // block 3840, both at 80 ms.
      frame->pts = inputs[i].VideoConst() ? pts : pts * 1920;
      ASSERT_FALSE(processor.Frame_Put(i, frame.get(), 0)) << i;
    }
    // A null frame ends an input. Each one needs it, since a combiner may otherwise hold its
    // output back while it waits for more from an open input.
    for (size_t i = 0; i < inputs.size(); ++i) ASSERT_FALSE(processor.Frame_Put(i, nullptr, 0)) << i;
    auto picture = processor.Frame_Get(video, 0, 0);
    ASSERT_TRUE(picture) << picture.Error().message() << "\n" << text;
    EXPECT_EQ(picture.Value()->width, 960) << text;
  }
}

}  // namespace
}  // namespace nvkit::av_lib
