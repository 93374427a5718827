// A filter graph built from a description: every open input gets a buffer source of a media format,
// every open output a buffer sink of its `AVFilterOutputSpec`, and what each output will produce is recorded.
// A description naming a filter that opens files, devices or the network or loads code is refused
// before libavfilter sees it (parsing already initialises the filters).
#pragma once
#include <string>
#include <system_error>
#include <vector>

#include "src/av_filters/av_filtergraph_base.h"

namespace nvkit::av_lib {

// One wanted output: its format (may be empty; its video part completes the reported format) and
// the sink's constraints.
struct AVFilterOutputSpec {
  NvFormat format;
  AVFilterDest dest;
};

class AVFilterGraph_Complex : public AVFilterGraph_Base {
 public:
  AVFilterGraph_Complex() = default;
  ~AVFilterGraph_Complex() override = default;

  // A configured graph, or the failure of Init_.
  static nvbase::NvResult<AVFramesProcessorPtr> Create(const std::string& description,
                                                       const std::vector<NvFormat>& inputs,
                                                       const std::vector<AVFilterOutputSpec>& outputs);

  // Builds and configures the graph on a blank object; the empty description is "anull" for an
  // audio first input, else "null". The object keeps its graph unless the new one is built.
  std::error_code Init_(const std::string& description, const std::vector<NvFormat>& inputs,
                        const std::vector<AVFilterOutputSpec>& outputs);

  nvbase::NvResult<std::vector<NvFormat>> InputFormats_Get() const override { return input_formats_; }
  nvbase::NvResult<std::vector<NvFormat>> OutputFormats_Get() const override { return output_formats_; }
  // Rebuilds with the same inputs and outputs. After a failed rebuild the object is blank and a
  // further call builds again from what it stored.
  std::error_code Graph_Reinit(const std::string& description) override;

 private:
  struct Built;
  std::error_code SourcesLink(AVFilterGraph* graph, AVFilterInOut* open, const std::vector<NvFormat>& formats,
                              Built& built);
  static std::error_code SinksLink(AVFilterGraph* graph, AVFilterInOut* open,
                                   const std::vector<AVFilterOutputSpec>& specs, Built& built);
  void Adopt(AVFilterGraphPtr graph, Built built, const std::string& description,
             const std::vector<AVFilterOutputSpec>& specs);
  NvFormat SinkFormat(const AVFilterContext* sink, size_t index, const NvVideoFormat* firstInputVideo) const;

  std::vector<NvFormat> input_formats_;
  std::vector<AVFilterOutputSpec> output_specs_;
  std::vector<NvFormat> output_formats_;
  // A rebuild failed: the next Graph_Reinit builds from the stored description, formats and output settings.
  bool rebuild_pending_ = false;
};

}  // namespace nvkit::av_lib
