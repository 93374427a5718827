/*
 * Builds the filter description for a conversion between two formats and hands it to
 * AVFilterGraph_Complex with one output specification. Video composes its text from the
 * filtergraph builders and the user's own texts, placing a hardware download where it is first
 * needed. Audio adds no filters of its own: it passes the user's text on and relies on the sink's
 * constraints. Both are static and keep no state.
 */
#include "src/av_filters/av_filtergraph_processors.h"

#include <vector>

#include "nvkit/base/NvError.h"
#include "nvkit/node/Node.h"
#include "nvkit/node/NodePath.h"
#include "src/av_filters/av_filtergraph_functions.h"
#include "src/av_wrappers/av_xobject_media.h"

namespace nvkit::av_lib {

namespace {

std::string PropText(const std::shared_ptr<const INode>& props, const char* key) {
  if (!props) return {};
  NvKeyPath path = NvKeyPath::FromText(key);
  return NodeValueGetAtPathConst(props, path).value.ToString(std::string());
}

bool PropBool(const std::shared_ptr<const INode>& props, const char* key) {
  if (!props) return false;
  NvKeyPath path = NvKeyPath::FromText(key);
  return NodeValueGetAtPathConst(props, path).value.ToBool(false);
}

// "hwdownload,format=<input's format>" when hardware input goes to a software format; else empty.
std::string DownloadPrefix(const NvVideoFormat& input, const NvVideoFormat* target, const AVFilterDest_Video& limits) {
  if (!input.hw) return {};
  std::optional<std::string> wanted;
  if (target && !target->pixel_format.empty())
    wanted = target->pixel_format;
  else if (!limits.pix_fmts.empty())
    wanted = PixFmtName(limits.pix_fmts.front());
  if (!wanted || PixFmtIsHardware(*wanted)) return {};
  return "hwdownload,format=" + input.pixel_format;
}

}  // namespace

// The chain runs from the user's front text through deinterlacing, rate change, scaling and
// interlacing to the back text. Deinterlacing comes before scaling because resizing would mix
// lines of different fields, and interlacing comes last for the same reason. The two never occur
// together, as one needs a progressive output and the other an interlaced one.
std::string AVFilterGraph_Video::Description(const NvVideoFormat& input, const NvVideoFormat* target,
                                             const std::shared_ptr<const INode>& props,
                                             const AVFilterDest_Video& limits) {
  using namespace filtergraph;
  const NvVideoFormat output = target ? *target : NvVideoFormat();
  const std::string front = PropText(props, "av_filter_graph_desc_in");
  std::string back = PropText(props, "av_filter_graph_desc_out");
  // The general text serves as back text only when no specific one is configured.
  if (back.empty()) back = PropText(props, "av_filter_graph_desc");
  std::string prefix = DownloadPrefix(input, target, limits);
  const FilterDesc deinterlace = DeinterlaceDesc(input, output, props);
  // Built ahead of the rate change although it runs later, because FrameRateDesc must know whether
  // interlacing follows.
  const FilterDesc interlace = InterlaceDesc(input, output, props);
  const FilterDesc rate = FrameRateDesc(input, output, !interlace.text.empty(), props);
  const FilterDesc scaler = ScalerDesc(input, output, props);
  std::vector<std::string> texts{front};
  for (const FilterDesc* piece : {&deinterlace, &rate, &scaler, &interlace}) {
    if (piece->text.empty()) continue;
    // The exchange empties the prefix, so the download is placed once, before the first filter
    // that cannot take hardware frames. The front text precedes it and therefore receives hardware
    // frames.
    if (!piece->hw_frames && !prefix.empty()) texts.push_back(std::exchange(prefix, std::string()));
    texts.push_back(piece->text);
  }
  // Still filled when every filter ran on the device or there was none: yadif_cuda and scale_cuda
  // are then followed by "hwdownload,format=nv12", and the back text sees system memory. Empty if
  // already placed.
  texts.push_back(prefix);
  texts.push_back(back);
  // Empty pieces must go before joining, since a doubled or leading comma would not parse. If
  // nothing remains, the description is empty and the graph just passes frames through.
  std::erase_if(texts, [](const std::string& text) { return text.empty(); });
  return nvutils::str_append(texts, ",");
}

nvbase::NvResult<AVFramesProcessorPtr> AVFilterGraph_Video::CreateProcessor(const NvVideoFormat* input,
                                                                            const NvVideoFormat* target,
                                                                            const std::shared_ptr<const INode>& props,
                                                                            const AVFilterDest_Video& limits) {
  // Checked first because the input is dereferenced below; the target may be null.
  if (!input) return make_error_code(NvError::InvalidArgument);
  const AVFilterDest_Video dest = AVFilterDest_Video::Build(props, &limits, input, target);
  AVFilterOutputSpec spec{NvFormat::FromVideo(target), dest};
  return AVFilterGraph_Complex::Create(Description(*input, target, props, limits), {NvFormat::FromVideo(input)},
                                       {std::move(spec)});
}

nvbase::NvResult<AVFramesProcessorPtr> AVFilterGraph_Audio::CreateProcessor(const NvAudioFormat* input,
                                                                            const NvAudioFormat* target,
                                                                            const std::shared_ptr<const INode>& props,
                                                                            const AVFilterDest_Audio& limits) {
  const AVFilterDest_Audio dest = AVFilterDest_Audio::Build(props, &limits, input, target);
  const std::string description = PropText(props, "av_filter_graph_desc");
  const bool nothing = dest.sample_fmts.empty() && dest.sample_rates.empty() && dest.ch_layouts.empty();
  // The success code carries no processor, so callers must read it as "no conversion needed" and
  // not as a built graph. A user description or "force" builds the graph even when the sink has no
  // constraints.
  if (nothing && description.empty() && !PropBool(props, "force")) return std::error_code();
  std::vector<NvFormat> inputs;
  // A null input gives a graph without inputs instead of an error, unlike the video version.
  if (input) inputs.push_back(NvFormat::FromAudio(input));
  AVFilterOutputSpec spec{NvFormat::FromAudio(target), dest};
  return AVFilterGraph_Complex::Create(description, inputs, {std::move(spec)});
}

}  // namespace nvkit::av_lib
