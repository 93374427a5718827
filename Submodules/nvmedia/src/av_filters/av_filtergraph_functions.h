// The texts of filter-graph descriptions: the four builders of a video conversion chain
// (deinterlacing, frame-rate change, scaling with colour conversion, interlacing), each taking its
// filter's name and options from the conversion's property node and keeping only the options the
// chosen filter has; the open pads of a description, the search for a filter instance in a graph and
// the description of a multi-source layout.
#pragma once
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nvkit/base/Enums.h"
#include "nvkit/media/Format.h"

struct AVFilterContext;
struct AVFilterGraph;

namespace nvkit {
class INode;
}

namespace nvkit::av_lib::filtergraph {

// One filter of a chain: "name=options", empty when none is needed or the filter is unavailable;
// hw_frames tells that the filter takes hardware frames, so no download is needed before it.
struct FilterDesc {
  std::string text;
  bool hw_frames = false;
};

// An open pad of a description: its media bit and its label (empty when unlabelled).
struct PadSpec {
  NvObjectType media_type = NvObjectType::None;
  std::string name;
};

struct GraphPadSpecs {
  std::vector<PadSpec> inputs;
  std::vector<PadSpec> outputs;
};

FilterDesc DeinterlaceDesc(const NvVideoFormat& input, const NvVideoFormat& output,
                           const std::shared_ptr<const INode>& props);
// `interlaceFollows`: the chain interlaces after the rate change, so the target rate is doubled.
FilterDesc FrameRateDesc(const NvVideoFormat& input, const NvVideoFormat& output, bool interlaceFollows,
                         const std::shared_ptr<const INode>& props);
FilterDesc ScalerDesc(const NvVideoFormat& input, const NvVideoFormat& output,
                      const std::shared_ptr<const INode>& props);
FilterDesc InterlaceDesc(const NvVideoFormat& input, const NvVideoFormat& output,
                         const std::shared_ptr<const INode>& props);

// "key=value" pairs of a map node in key order, joined by ":", of the keys whose being an option
// equals `knownOnly` and whose value text is not empty; empty for a null or non-map node.
std::string FilterArgsFromNode(const std::shared_ptr<const INode>& node, const std::set<std::string_view>& optionNames,
                               bool knownOnly);
// The scale filter's matrix name of the colour space and whether the filter knows it.
std::pair<std::string, bool> ScaleColorMatrixName(ColorSpace space);

// The open inputs and outputs of a description in FFmpeg's order; both empty when it does not parse.
GraphPadSpecs InOutSpecs(const std::string& description);
// The index-th filter instance (from 0) whose instance or filter name equals `name` (exact) or
// contains it; null when there are fewer or no graph.
AVFilterContext* FilterFind(const AVFilterGraph* graph, std::string_view name, unsigned index, bool exact);

// A grid or overlay chain of the video inputs to "video_out" and a mix of the audio inputs to
// "audio_out".
std::string LayoutGraphDesc(size_t audioInputs, size_t videoInputs, std::pair<int32_t, int32_t> size,
                            std::pair<int32_t, int32_t> frameRate, const std::string& colour, const std::string& scaler,
                            const std::string& combiner);

}  // namespace nvkit::av_lib::filtergraph
