// The frame traffic of a graph (puts, gets, processing, parameters, commands) and the complex graph's
// building: default descriptions, sources per open input, sinks per `AVFilterOutputSpec`, reported formats
// and rebuilds.
#include <gtest/gtest.h>

#include <cstring>

#include "FilterTestKit.h"
#include "NvTraceCapture.h"
#include "nvkit/base/NvError.h"
#include "src/av_filters/av_filtergraph_complex.h"
#include "src/av_wrappers/av_xobject_media.h"

namespace nvkit::av_lib {
namespace {

using test::Audio;
using test::k25;
using test::Video;

// Drives AVFilterGraph_Complex from outside and checks what comes back: frames, error codes,
// reported formats and trace lines. Make builds a graph from a description, input formats and
// optional sink settings, Picture and Samples supply frames that fit those formats, and LinesAt
// and Logged search the captured trace. Frames go in through Frame_Put or Frame_Process, where a
// null frame ends the input, and come out through Frame_Get or the list that Frame_Process
// returns. Calls that return a bare error code are checked with ASSERT_FALSE or EXPECT_FALSE, as
// false means success.
NvFormat OfVideo(NvVideoFormat video) { return NvFormat::FromVideo(&video); }
NvFormat OfAudio(NvAudioFormat audio) { return NvFormat::FromAudio(&audio); }

const NvFormat kSmall = OfVideo(Video("yuv420p", 64, 48, k25));
// fltp keeps each channel in a plane of its own with 4-byte samples, the layout that Samples
// assumes.
const NvFormat kStereo = OfAudio(Audio("fltp", 2, 44100, "stereo"));

AVFramePtr Picture(const NvFormat& format, int64_t pts) {
  AVFramePtr frame = AllocVideoFrame(format.VideoConst());
  // Holds for 4:2:0 formats only: a height of 48 gives 24 chroma lines. With the three planes
  // below, this fits yuv420p.
  const int chroma = format.VideoConst()->height / 2;
  for (int p = 0; p < 3; ++p)
    std::memset(frame->data[p], 60 + p, static_cast<size_t>(frame->linesize[p]) * (p ? chroma : frame->height));
  frame->pts = pts;
  return frame;
}

AVFramePtr Samples(const NvFormat& format, int samples, int64_t pts) {
  AVFramePtr frame = AllocAudioFrame(format.AudioConst(), samples);
  // One plane per channel, 4 bytes per sample, so 100 samples clear 400 bytes in each. An
  // interleaved format has a single plane and would not fit this loop.
  for (int c = 0; c < frame->ch_layout.nb_channels; ++c)
    std::memset(frame->extended_data[c], 0, static_cast<size_t>(samples) * 4);
  frame->pts = pts;
  return frame;
}

AVFramesProcessorPtr Make(const std::string& description, std::vector<NvFormat> inputs,
                          std::vector<AVFilterOutputSpec> outputs = {}) {
  auto made = AVFilterGraph_Complex::Create(description, inputs, outputs);
  // Records the failure without leaving the function; the caller then gets null and has to stop
  // itself, hence the ASSERT_TRUE after the calls of Make.
  EXPECT_TRUE(made) << description << ": " << made.Error().message();
  return made ? std::move(made).Value() : nullptr;
}

int LinesAt(uint32_t level) {
  int count = 0;
  // The comparison adds 1 or 0 for each line.
  for (const testing::TraceLine& line : testing::TraceCapture::Lines()) count += line.level == level;
  return count;
}

bool Logged(uint32_t level, const std::u16string& part) {
  for (const testing::TraceLine& line : testing::TraceCapture::Lines())
    if (line.level == level && line.text.find(part) != std::u16string::npos) return true;
  return false;
}

TEST(FilterGraphBase, ABlankObjectAnswersNotInitialized) {
  // Constructed directly and not through Create, so it holds no graph, no inputs and no
  // description.
  AVFilterGraph_Complex blank;
  AVFramePtr frame = Picture(kSmall, 0);
  const AVBufferSrcParamsPtr params = BufferSrcParameters_FromFormat(kSmall);
  EXPECT_EQ(blank.Frame_Put(0, frame.get(), 0), make_error_code(NvError::NotInitialized));
  EXPECT_EQ(blank.Frame_Get(0, 0, 0).Error(), make_error_code(NvError::NotInitialized));
  EXPECT_EQ(blank.Command_Send("all", 0, "w", "1", 16).Error(), make_error_code(NvError::NotInitialized));
  // The pointer is checked before the index: index 0 is invalid here too, yet null parameters
  // answer NullPointer, and only real ones get as far as InvalidIndex.
  EXPECT_EQ(blank.BufferSrcParameters_Set(0, nullptr), make_error_code(NvError::NullPointer));
  EXPECT_EQ(blank.BufferSrcParameters_Set(0, params.get()), make_error_code(NvError::InvalidIndex));
  // These getters return no error code; a denominator of 0, impossible in a real time base, says
  // that there is none.
  EXPECT_EQ(blank.InputTimeBase_Get(0).den, 0);
  EXPECT_EQ(blank.OutputTimeBase_Get(0).den, 0);
  // Nothing was ever built: a rebuild builds nothing and succeeds.
  EXPECT_FALSE(blank.Graph_Reinit(""));
  // Success of the rebuild does not mean that there is a graph, so puts are still refused.
  EXPECT_EQ(blank.Frame_Put(0, frame.get(), 0), make_error_code(NvError::NotInitialized));
}

TEST(FilterGraphBase, GetsOfANotReadySinkAndOfVideoWithASampleCount) {
  AVFramesProcessorPtr graph = Make("hflip", {kSmall});
  ASSERT_TRUE(graph);
  testing::TraceCapture capture;
  auto nothing = graph->Frame_Get(0, 0, 0);
  // A get has three outcomes: a frame, an error, or neither of the two. A caller that tests only
  // for a value would take "nothing yet" for a failure.
  EXPECT_FALSE(nothing.HasValue());
  EXPECT_FALSE(nothing.Error());  // success: nothing ready yet
  // An empty sink is normal traffic and must not fill the trace with level 2 lines.
  EXPECT_EQ(LinesAt(2), 0);
  EXPECT_EQ(graph->Frame_Get(1, 0, 0).Error(), make_error_code(NvError::InvalidIndex));
  // The index is checked even for the null frame that would end an input.
  EXPECT_EQ(graph->Frame_Put(1, nullptr, 0), make_error_code(NvError::InvalidIndex));

  AVFramePtr frame = Picture(kSmall, 7);
  ASSERT_FALSE(graph->Frame_Put(0, frame.get(), AV_BUFFERSRC_FLAG_KEEP_REF));
  EXPECT_TRUE(frame->data[0]);  // the caller's frame keeps its picture with the keep-reference flag
  auto got = graph->Frame_Get(0, 100, 0);  // a sample count means nothing to video
  ASSERT_TRUE(got) << got.Error().message();
  EXPECT_EQ(got.Value()->pts, 7);
  EXPECT_EQ(got.Value()->width, 64);
  // At 25 pictures a second one tick is 1/25, which is why pts 7 passes through unchanged.
  EXPECT_EQ(graph->InputTimeBase_Get(0).den, 25);
  EXPECT_EQ(graph->OutputTimeBase_Get(0).den, 25);
  EXPECT_EQ(graph->InputTimeBase_Get(5).den, 0);
}

TEST(FilterGraphBase, ProcessHoldsBackThenEndsTheStream) {
  AVFramesProcessorPtr graph = Make("reverse", {kSmall});
  ASSERT_TRUE(graph);
  AVFramePtr first = Picture(kSmall, 0);
  AVFramePtr second = Picture(kSmall, 1);
  auto held = graph->Frame_Process(first.get(), 0);
  // Holding a frame back is a success with an empty list, not an error.
  ASSERT_TRUE(held) << held.Error().message();
  EXPECT_TRUE(held.Value().empty());
  ASSERT_TRUE(graph->Frame_Process(second.get(), 0));
  // reverse cannot give out a picture before it has seen the last one, so ending the input
  // releases both at once.
  auto all = graph->Frame_Process(nullptr, 0);
  ASSERT_TRUE(all) << all.Error().message();
  ASSERT_EQ(all.Value().size(), 2u);
  EXPECT_EQ(all.Value()[0]->pts, 0);  // reversed pictures keep the ascending times
  auto drained = graph->Frame_Get(0, 0, 0);
  // After the end a get answers end of file, unlike the empty success of a sink that may still
  // receive frames.
  EXPECT_EQ(drained.Error(), AVErrorCode(AVERROR_EOF));

  AVFramesProcessorPtr empty = Make("null", {kSmall});
  ASSERT_TRUE(empty);
  // When the input ends before any frame was put, Frame_Process returns end of file as an error
  // instead of an empty list.
  EXPECT_EQ(empty->Frame_Process(nullptr, 0).Error(), AVErrorCode(AVERROR_EOF));
}

TEST(FilterGraphBase, AudioIsCutIntoBlocksOfTheAskedCount) {
  AVFramesProcessorPtr graph = Make("", {kStereo});
  ASSERT_TRUE(graph);
  AVFramePtr block = Samples(kStereo, 1000, 0);
  // 1000 samples give three blocks of 300; the other 100 are too few for a block and are not
  // returned by this call.
  auto blocks = graph->Frame_Process(block.get(), 300);
  ASSERT_TRUE(blocks);
  ASSERT_EQ(blocks.Value().size(), 3u);
  for (const AVFramePtr& frame : blocks.Value()) EXPECT_EQ(frame->nb_samples, 300);
}

TEST(FilterGraphBase, EveryRefusedPutIsAGeneralFailure) {
  AVFramesProcessorPtr graph = Make("anull", {kStereo});
  ASSERT_TRUE(graph);
  AVFramePtr mono = Samples(OfAudio(Audio("fltp", 1, 44100, "mono")), 100, 0);
  AVFramePtr frame = Samples(kStereo, 100, 100);
  testing::TraceCapture capture;
  // The source was built for stereo. A mono frame gets the same code as a put after the end, so
  // the code alone does not tell the two apart.
  EXPECT_EQ(graph->Frame_Put(0, mono.get(), 0), make_error_code(NvError::GeneralFailure));  // other channels
  ASSERT_FALSE(graph->Frame_Put(0, nullptr, 0));
  EXPECT_EQ(graph->Frame_Put(0, frame.get(), 0), make_error_code(NvError::GeneralFailure));  // after the end
  EXPECT_TRUE(Logged(2, u"::av_buffersrc_write_frame(0, pts:"));
}

TEST(FilterGraphBase, ParametersChangeTheInputsTimeBase) {
  AVFramesProcessorPtr graph = Make("null", {kSmall});
  ASSERT_TRUE(graph);
  // Derived from the graph's own format, so the time base is the only thing that changes: from
  // 1/25 to 1/1000.
  AVBufferSrcParamsPtr params = BufferSrcParameters_FromFormat(kSmall);
  params->time_base = {1, 1000};
  EXPECT_FALSE(graph->BufferSrcParameters_Set(0, params.get()));
  EXPECT_EQ(graph->InputTimeBase_Get(0).den, 1000);
  EXPECT_EQ(graph->BufferSrcParameters_Set(1, params.get()), make_error_code(NvError::InvalidIndex));
}

TEST(FilterGraphBase, CommandsReachTheSelectedFilter) {
  AVFramesProcessorPtr graph = Make("scale@a=32:24,scale@b=16:12", {kSmall});
  ASSERT_TRUE(graph);
  // The index picks among the filters that match the name: 1 is the second scale, whose width goes
  // from 16 to 8. Had the first one taken the command, the output would still be 16 wide.
  auto sent = graph->Command_Send("scale", 1, "w", "8", 0);
  ASSERT_TRUE(sent) << sent.Error().message();
  EXPECT_EQ(sent.Value(), "");
  AVFramePtr frame = Picture(kSmall, 0);
  auto out = graph->Frame_Process(frame.get(), 0);
  ASSERT_TRUE(out && out.Value().size() == 1);
  EXPECT_EQ(out.Value()[0]->width, 8);  // the second scale took the command
  // Two scale filters have the indexes 0 and 1, so 2 selects nothing.
  EXPECT_EQ(graph->Command_Send("scale", 2, "w", "8", 16).Error(), make_error_code(NvError::NotFound));
  EXPECT_TRUE(graph->Command_Send("all", -1, "h", "6", 16));
  // Here the filter exists but does not know the command, so FFmpeg's own error comes through
  // instead of NotFound.
  EXPECT_EQ(graph->Command_Send("scale", 0, "nosuchcommand", "", 16).Error(), AVErrorCode(AVERROR(ENOSYS)));
}

TEST(ComplexGraph, EmptyDescriptionsAndSourcesPerOpenInput) {
  struct Case {
    const char* what;
    std::string description;
    std::vector<NvFormat> inputs;
    std::u16string line;  // in the configuration's OK line
    size_t sources;
  };
  // The source count follows the open pads and not the formats given: two pads with one format
  // make two sources, and two pads with three formats also make two. The expected "OUT:1 null)"
  // includes the space, so a line that ends in anull does not match it.
  const Case cases[] = {
      {"audio gets anull", "", {kStereo}, u"IN:1 OUT:1 anull)", 1},
      {"video gets null", "", {kSmall}, u"IN:1 OUT:1 null)", 1},
      {"two pads share one format", "[a][b]hstack", {kSmall}, u"IN:2 OUT:1", 2},
      {"a third format is left over", "[a][b]vstack", {kSmall, kSmall, kStereo}, u"IN:2 OUT:1", 2},
  };
  for (const Case& c : cases) {
    testing::TraceCapture capture;
    AVFramesProcessorPtr graph = Make(c.description, c.inputs);
    ASSERT_TRUE(graph) << c.what;
    EXPECT_TRUE(Logged(6, c.line)) << c.what;
    EXPECT_EQ(graph->InputFormats_Get().Value().size(), c.sources) << c.what;
    // Sources are numbered from 0, so in_1 in the trace shows that a second one was made.
    EXPECT_EQ(Logged(6, u"in_1"), c.sources == 2) << c.what;
  }
}

TEST(ComplexGraph, SinksFollowTheOutputSettingsThatFitTheirPads) {
  // Output 0 at 48000 as its sink settings ask, output 1 without settings at the input's rate.
  AVFilterDest_Audio rate;
  rate.sample_rates = {48000};
  testing::TraceCapture capture;
  // Settings are matched to outputs by position. There is one entry for two outputs, so it applies
  // to o0, and o1 stays at 44100.
  AVFramesProcessorPtr split = Make("asplit=2[o0][o1]", {kStereo}, {{NvFormat(), rate}});
  ASSERT_TRUE(split);
  const auto formats = split->OutputFormats_Get().Value();
  ASSERT_EQ(formats.size(), 2u);
  EXPECT_EQ(formats[0].AudioConst()->sample_rate, 48000);
  EXPECT_EQ(formats[1].AudioConst()->sample_rate, 44100);
  EXPECT_TRUE(Logged(6, u"out_0"));
  EXPECT_TRUE(Logged(6, u"out_1"));

  // Audio constraints on a video pad are not used.
  AVFramesProcessorPtr video = Make("null", {kSmall}, {{NvFormat(), rate}});
  ASSERT_TRUE(video);
  EXPECT_EQ(video->OutputFormats_Get().Value()[0].VideoConst()->width, 64);

  // Two video outputs: both sinks are named "out".
  AVFramesProcessorPtr two = Make("split=2[o0][o1]", {kSmall});
  ASSERT_TRUE(two);
  EXPECT_EQ(two->OutputFormats_Get().Value().size(), 2u);
}

TEST(ComplexGraph, ReportedFormatsAreCompletedFromTheWantedFormatThenTheFirstInput) {
  // The sink reports no field order or colour fields: output 0 takes its wanted format's, then the
  // first input's; output 1 has no wanted format.
  NvVideoFormat input = Video("yuv420p", 64, 48, k25, eNvFieldsOrder::TopFirst);
  input.color_space = ColorSpace::BT470BG;
  input.color_range = ColorRange::MPEG;
  // Everything but the colour space set below is left empty, so it can complete that one field and
  // no other.
  NvVideoFormat wanted = Video("", 0, 0, std::nullopt, std::nullopt);
  wanted.color_space = ColorSpace::BT709;
  AVFramesProcessorPtr graph = Make("split=2[o0][o1]", {OfVideo(input)}, {{OfVideo(wanted), AVFilterDest()}});
  ASSERT_TRUE(graph);
  const auto formats = graph->OutputFormats_Get().Value();
  ASSERT_EQ(formats.size(), 2u);
  const NvVideoFormat* first = formats[0].VideoConst();
  const NvVideoFormat* second = formats[1].VideoConst();
  ASSERT_TRUE(first && second);
  // The wanted BT709 wins for output 0, while output 1, without a wanted format, takes BT470BG
  // from the input. The colour range is missing from the wanted format, so output 0 also falls
  // back to the input there and reports MPEG.
  EXPECT_EQ(first->color_space, ColorSpace::BT709);
  EXPECT_EQ(second->color_space, ColorSpace::BT470BG);
  EXPECT_EQ(first->color_range, ColorRange::MPEG);
  EXPECT_EQ(first->field_order, eNvFieldsOrder::TopFirst);
  EXPECT_EQ(first->frame_rate, k25);
}

TEST(ComplexGraph, RebuildsWithTheStoredOrAGivenDescription) {
  AVFramesProcessorPtr graph = Make("scale=32:24", {kSmall});
  ASSERT_TRUE(graph);
  // An empty text means the stored description, which is why the output below is 32 wide again.
  ASSERT_FALSE(graph->Graph_Reinit(""));
  AVFramePtr frame = Picture(kSmall, 0);
  auto out = graph->Frame_Process(frame.get(), 0);
  ASSERT_TRUE(out && out.Value().size() == 1);
  EXPECT_EQ(out.Value()[0]->width, 32);

  // A failed rebuild leaves the object blank; the next one builds from what it stored.
  EXPECT_TRUE(graph->Graph_Reinit("nosuchfilter"));
  EXPECT_EQ(graph->Frame_Put(0, frame.get(), 0), make_error_code(NvError::NotInitialized));
  // The failed text did not replace the stored one: this rebuild brings back scale=32:24.
  ASSERT_FALSE(graph->Graph_Reinit(""));
  // Uses a new picture, because the first was already handed to a graph by the earlier
  // Frame_Process.
  frame = Picture(kSmall, 1);
  out = graph->Frame_Process(frame.get(), 0);
  ASSERT_TRUE(out && out.Value().size() == 1);
  EXPECT_EQ(out.Value()[0]->width, 32);
}

TEST(ComplexGraph, OpenInputsWithoutFormatsFailTheConfiguration) {
  testing::TraceCapture capture;
  // Calls Create directly, since Make would record the expected failure as a failed test.
  auto made = AVFilterGraph_Complex::Create("hflip", {}, {});
  EXPECT_FALSE(made);
  EXPECT_TRUE(IsAVError(made.Error()));
  // hflip has an open input, but without a format no source is made for it: IN:0. The text parses,
  // and it is the configuration step that fails.
  EXPECT_TRUE(Logged(2, u"::avfilter_graph_config(IN:0 OUT:1 hflip) FAILED"));
  // An unknown filter fails one step earlier, in parsing, so a different line is logged even
  // though a format was given.
  auto unparsable = AVFilterGraph_Complex::Create("nosuchfilter", {kSmall}, {});
  EXPECT_FALSE(unparsable);
  EXPECT_TRUE(Logged(2, u"avfilter_graph_parse(nosuchfilter) FAILED"));
}

}  // namespace
}  // namespace nvkit::av_lib
