/*
 * Builds a filter graph from a text description: it parses the text, links buffer sources and
 * sinks to the pads left open, configures the graph and only then hands it to the base class. The
 * work is done on a local graph, so a failed step frees it and nothing is adopted. The order is
 * fixed, as linking needs the pads that parsing leaves open, and the sinks' formats are known only
 * after configuring. Input formats and output specs are kept so that Graph_Reinit can repeat the
 * build.
 */
#include "src/av_filters/av_filtergraph_complex.h"

#include "Helpers/FilterNames.h"
#include "nvkit/base/NvError.h"
#include "nvkit/runtime/LoggerLibrary.h"
#include "src/av_wrappers/av_xobject_media.h"

extern "C" {
#include <libavfilter/buffersink.h>
}

namespace nvkit::av_lib {

namespace {

constexpr char kSource[] = "av_filters/av_filtergraph_complex";
// The linking helpers and Adopt log under this name too, as they are steps of Init_.
constexpr char kFunction[] = "nvkit::av_lib::AVFilterGraph_Complex::Init_";

const LoggerLibrary& Log() { return LoggerLibrary::Instance(); }

// Reads the type from the filter's pad array, because an open pad has no link yet to ask.
AVMediaType PadType(const AVFilterInOut* open, bool input) {
  return avfilter_pad_get_type(input ? open->filter_ctx->input_pads : open->filter_ctx->output_pads, open->pad_idx);
}

// FFmpeg leaves the name null for a pad without a label, and a null must not reach %s.
const char* LabelOf(const AVFilterInOut* open) { return open->name ? open->name : ""; }

}  // namespace

// The sources and sinks of a graph being built.
struct AVFilterGraph_Complex::Built {
  std::vector<AVFilterEndpoint> inputs;
  // Held without time bases, since a sink has its final one only after avfilter_graph_config;
  // Adopt reads it then.
  std::vector<AVFilterContext*> sinks;
  std::optional<NvVideoFormat> first_input_video;
};

nvbase::NvResult<AVFramesProcessorPtr> AVFilterGraph_Complex::Create(const std::string& description,
                                                                     const std::vector<NvFormat>& inputs,
                                                                     const std::vector<AVFilterOutputSpec>& outputs) {
  auto graph = std::make_unique<AVFilterGraph_Complex>();
  // On an error the half-made object is destroyed here, so a caller gets either a configured graph
  // or the code.
  if (std::error_code error = graph->Init_(description, inputs, outputs)) return error;
  return AVFramesProcessorPtr(std::move(graph));
}

std::error_code AVFilterGraph_Complex::Init_(const std::string& description, const std::vector<NvFormat>& inputs,
                                             const std::vector<AVFilterOutputSpec>& outputs) {
  AvBaseEnsure();
  // This check has to precede parsing, because parsing already creates and initialises the
  // filters, and that is when some of them open their files.
  if (const std::optional<std::string> refused = corvane::RefusedFilterOf(description)) {
    Log().Trace(2, __LINE__, kSource, kFunction,
                "filter %s refused: it opens files, devices or the network or loads code (%s)", refused->c_str(),
                description.c_str());
    return make_error_code(NvError::NotSupported);
  }
  AVFilterGraphPtr graph(avfilter_graph_alloc());
  if (!graph) return AVErrorCode(AVERROR(ENOMEM));
  std::string working = description;
  // An empty description becomes a pass-through: "anull" when the first input is audio, else
  // "null". Only `working` changes; the empty text is what gets stored, so a rebuild chooses again
  // from the formats.
  if (working.empty()) working = !inputs.empty() && inputs.front().AudioConst() ? "anull" : "null";
  AVFilterInOut* openInputs = nullptr;
  AVFilterInOut* openOutputs = nullptr;
  int result = avfilter_graph_parse_ptr(graph.get(), working.c_str(), &openInputs, &openOutputs, nullptr);
  // The caller of the parser owns both lists. They are taken over before the result is checked, so
  // each return below frees them, while the raw pointers stay usable for linking.
  AVFilterInOutPtr heldInputs(openInputs);
  AVFilterInOutPtr heldOutputs(openOutputs);
  if (result < 0) {
    Log().Trace(2, __LINE__, kSource, kFunction, "avfilter_graph_parse(%s) FAILED res=%d (%s)", working.c_str(), result,
                avlog_last_line(30000).c_str());
    return AVErrorCode(result);
  }
  Built built;
  if (std::error_code error = SourcesLink(graph.get(), openInputs, inputs, built)) return error;
  if (std::error_code error = SinksLink(graph.get(), openOutputs, outputs, built)) return error;
  heldInputs.reset();
  heldOutputs.reset();
  // Configuring fails when a pad is still unlinked, so it must follow both linking steps. It also
  // settles the formats and time bases that Adopt reads.
  result = avfilter_graph_config(graph.get(), nullptr);
  if (result < 0) {
    Log().Trace(2, __LINE__, kSource, kFunction, "(%p) ::avfilter_graph_config(IN:%zd OUT:%zd %s) FAILED res=%d",
                static_cast<const void*>(this), built.inputs.size(), built.sinks.size(), working.c_str(), result);
    return AVErrorCode(result);
  }
  if (Log().IsFit(6)) {
    char* dump = avfilter_graph_dump(graph.get(), nullptr);
    Log().Trace(6, __LINE__, kSource, kFunction, "(%p) Graph(%s):%s", static_cast<const void*>(this),
                description.c_str(), dump ? dump : "");
    av_free(dump);
  }
  // Counted now because `built` is moved away in the next step and the last trace still needs the
  // numbers.
  const size_t sources = built.inputs.size();
  const size_t sinks = built.sinks.size();
  Adopt(std::move(graph), std::move(built), description, outputs);
  Log().Trace(6, __LINE__, kSource, kFunction, "(%p) ::avfilter_graph_config(IN:%zd OUT:%zd %s) OK res=%d",
              static_cast<const void*>(this), sources, sinks, working.c_str(), result);
  return {};
}

std::error_code AVFilterGraph_Complex::SourcesLink(AVFilterGraph* graph, AVFilterInOut* open,
                                                   const std::vector<NvFormat>& formats, Built& built) {
  input_formats_.clear();
  // Without formats no source is made. That suits a description that generates its own frames; one
  // with open inputs then fails in avfilter_graph_config.
  if (formats.empty()) return {};
  size_t i = 0;
  for (; open; open = open->next, ++i) {
    // The last format serves all further inputs: two formats over three open inputs are used as 0,
    // 1, 1. Formats beyond the open inputs are ignored.
    const NvFormat& format = formats[std::min(i, formats.size() - 1)];
    const AVFilterEndpoint source = AVBufferSrc_Create(graph, "in_" + std::to_string(i), format);
    if (!source.filter) return make_error_code(NvError::GeneralFailure);
    if (const int result = avfilter_link(source.filter, 0, open->filter_ctx, open->pad_idx); result < 0) {
      Log().Trace(2, __LINE__, kSource, kFunction, "avfilter_link(buffer[%zd]->%s) FAILED res=%d (%s)", i,
                  LabelOf(open), result, avlog_last_line(30000).c_str());
      return AVErrorCode(result);
    }
    built.inputs.push_back(source);
    if (format.VideoConst() && !built.first_input_video) built.first_input_video = *format.VideoConst();
    // Stored per open input, not per given format, so one format over three inputs is kept three
    // times and a rebuild assigns the same ones.
    input_formats_.push_back(format);
  }
  return {};
}

std::error_code AVFilterGraph_Complex::SinksLink(AVFilterGraph* graph, AVFilterInOut* open,
                                                 const std::vector<AVFilterOutputSpec>& specs, Built& built) {
  for (size_t i = 0; open; open = open->next, ++i) {
    const AVMediaType type = PadType(open, false);
    const std::string name = "out_" + std::to_string(i);
    AVFilterContext* sink = nullptr;
    // A spec applies only by position and when its media type matches the pad. A video spec at
    // position 0 over an audio pad is passed over, and that output gets the default audio sink;
    // later specs do not shift.
    if (i < specs.size() && AVFilterDest_MediaType(specs[i].dest) == type)
      sink = AVFilterDest_CreateSink(specs[i].dest, graph, name);
    else if (type == AVMEDIA_TYPE_AUDIO)
      sink = AVFilterDest_Audio().CreateSink(graph, name);
    else
      sink = AVFilterDest_Video().CreateSink(graph, name);
    if (!sink) return make_error_code(NvError::GeneralFailure);
    if (const int result = avfilter_link(open->filter_ctx, open->pad_idx, sink, 0); result < 0) {
      Log().Trace(2, __LINE__, kSource, kFunction, "avfilter_link(buffersink[%zd]->%s) FAILED res=%d (%s)", i,
                  LabelOf(open), result, avlog_last_line(30000).c_str());
      return AVErrorCode(result);
    }
    built.sinks.push_back(sink);
  }
  return {};
}

NvFormat AVFilterGraph_Complex::SinkFormat(const AVFilterContext* sink, size_t index,
                                           const NvVideoFormat* firstInputVideo) const {
  NvFormat format = FormatFromBufferSink(sink);
  if (NvVideoFormat* video = format.Video()) {
    // The sink's own values come first, then the spec at the same index, then the first video
    // input, so the order of these two calls sets which source wins.
    if (index < output_specs_.size()) NvVideoFormat::FillUnset(video, output_specs_[index].format.VideoConst());
    NvVideoFormat::FillUnset(video, firstInputVideo);
  }
  return format;
}

void AVFilterGraph_Complex::Adopt(AVFilterGraphPtr graph, Built built, const std::string& description,
                                  const std::vector<AVFilterOutputSpec>& specs) {
  std::vector<AVFilterEndpoint> outputs;
  for (AVFilterContext* sink : built.sinks) outputs.push_back({sink, av_buffersink_get_time_base(sink)});
  // `outputs` is copied, not moved, because the loop below still reads the sinks.
  Graph_Adopt(std::move(graph), std::move(built.inputs), outputs, description);
  // Must be set before the loop, as SinkFormat looks up the specs in this member.
  output_specs_ = specs;
  output_formats_.clear();
  const NvVideoFormat* firstVideo = built.first_input_video ? &*built.first_input_video : nullptr;
  for (size_t i = 0; i < outputs.size(); ++i) {
    output_formats_.push_back(SinkFormat(outputs[i].filter, i, firstVideo));
    if (Log().IsFit(6))
      Log().Trace(6, __LINE__, kSource, kFunction, "(%p) Sink(%zd) format:%s", static_cast<const void*>(this), i,
                  NvFormat::ToText(&output_formats_.back()).c_str());
  }
  rebuild_pending_ = false;
}

std::error_code AVFilterGraph_Complex::Graph_Reinit(const std::string& description) {
  // Copies are needed: Init_ takes the formats by reference, and SourcesLink clears input_formats_
  // before it reads them.
  const std::vector<NvFormat> formats = input_formats_;
  const std::vector<AVFilterOutputSpec> specs = output_specs_;
  // With no graph and no failed rebuild behind it, the call does nothing and reports success. The
  // old graph is freed before the new one is built, so after a failure there is none to fall back
  // on.
  if (!Graph_Release() && !rebuild_pending_) return {};
  const std::error_code error = Init_(description.empty() ? Description() : description, formats, specs);
  // Remembers a failure so that the next call tries again although no graph is left to release.
  // The stored description is still the last one that was adopted, and an empty argument then
  // returns to it.
  rebuild_pending_ = static_cast<bool>(error);
  return error;
}

}  // namespace nvkit::av_lib
