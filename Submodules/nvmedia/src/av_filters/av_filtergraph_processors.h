// The conversion processors: a complex graph with one input and one output that turns frames of
// one format into a target format. Video chains deinterlacing, frame-rate change, scaling with
// colour conversion and interlacing (with a download of hardware frames before the first filter
// that needs system memory) between the user's texts; audio lets the sink's constraints convert.
// Other pieces' names: CreateAudioProcessor is AVFilterGraph_Audio::CreateProcessor.
#pragma once
#include <memory>
#include <string>

#include "src/av_filters/av_filtergraph_complex.h"

namespace nvkit::av_lib {

struct AVFilterGraph_Video {
  // The description the processor of these formats is built from.
  static std::string Description(const NvVideoFormat& input, const NvVideoFormat* target,
                                 const std::shared_ptr<const INode>& props, const AVFilterDest_Video& limits);
  // InvalidArgument without an input.
  static nvbase::NvResult<AVFramesProcessorPtr> CreateProcessor(const NvVideoFormat* input,
                                                                const NvVideoFormat* target,
                                                                const std::shared_ptr<const INode>& props,
                                                                const AVFilterDest_Video& limits = {});
};

struct AVFilterGraph_Audio {
  // An error whose code is success when nothing needs converting and "force" is not set.
  static nvbase::NvResult<AVFramesProcessorPtr> CreateProcessor(const NvAudioFormat* input,
                                                                const NvAudioFormat* target,
                                                                const std::shared_ptr<const INode>& props,
                                                                const AVFilterDest_Audio& limits = {});
};

}  // namespace nvkit::av_lib
