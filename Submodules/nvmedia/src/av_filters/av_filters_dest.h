// The two ends of a filter graph made from the framework's formats: buffer sources ("buffer",
// "abuffer") with their argument text and parameters record, hardware frames included, and buffer
// sinks ("buffersink", "abuffersink") with the constraint lists that make FFmpeg convert to what the
// sink may deliver. The lists come from a target format, lists in a property node and caller limits;
// a list the input already satisfies is dropped so that FFmpeg does not convert.
// Other pieces' names: SinkDescFromNode is AVFilterDest_Audio::Build / AVFilterDest_Video::Build
// with a node only; BufferSrcParametersFromFormat is BufferSrcParameters_FromFormat.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "nvkit/media/Format.h"
#include "src/av_wrappers/av_compat.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersrc.h>
}

namespace nvkit {
class INode;
}

namespace nvkit::av_lib {

// One buffer source or sink of a graph (the graph owns the filter) and its time base.
struct AVFilterEndpoint {
  AVFilterContext* filter = nullptr;
  AVRational time_base{0, 0};
};

struct AVFilterDest_Audio {
  std::vector<int32_t> sample_fmts;
  std::vector<int32_t> sample_rates;
  std::vector<std::string> ch_layouts;

  // An "abuffersink" of the name with the non-empty lists set; null when FFmpeg refuses (logged).
  AVFilterContext* CreateSink(AVFilterGraph* graph, const std::string& name) const;
  void Clear();
  // The target's values, else the node's lists narrowed by the limits; lists the input meets emptied.
  static AVFilterDest_Audio Build(const std::shared_ptr<const INode>& props, const AVFilterDest_Audio* limits,
                                  const NvAudioFormat* input, const NvAudioFormat* target);
};

struct AVFilterDest_Video {
  std::vector<int32_t> pix_fmts;
  std::vector<int32_t> color_spaces;
  std::vector<int32_t> color_ranges;

  // A "buffersink" always named "out" with the non-empty lists set; null when FFmpeg refuses
  // (logged).
  AVFilterContext* CreateSink(AVFilterGraph* graph, const std::string& name) const;
  static AVFilterDest_Video Build(const std::shared_ptr<const INode>& props, const AVFilterDest_Video* limits,
                                  const NvVideoFormat* input, const NvVideoFormat* target);
};

// No constraints, audio constraints or video constraints.
using AVFilterDest = std::variant<std::monostate, AVFilterDest_Audio, AVFilterDest_Video>;
AVMediaType AVFilterDest_MediaType(const AVFilterDest& dest);
// The sink of the constraints held; null without constraints.
AVFilterContext* AVFilterDest_CreateSink(const AVFilterDest& dest, AVFilterGraph* graph, const std::string& name);

// A parameters record; its frames context reference goes with it.
struct BufferSrcParamsDeleter {
  void operator()(AVBufferSrcParameters* params) const noexcept;
};
using AVBufferSrcParamsPtr = std::unique_ptr<AVBufferSrcParameters, BufferSrcParamsDeleter>;

struct BufferSrcArgs {
  std::string text;
  AVRational time_base{0, 0};
};
// The source's argument text and time base of the valid audio part, else the valid video part;
// empty and 0/0 without either.
BufferSrcArgs BufferSrcArgs_FromFormat(const NvFormat& format);
// The parameters record of the valid audio part, else the valid video part; null without either.
AVBufferSrcParamsPtr BufferSrcParameters_FromFormat(const NvFormat& format);
// A buffer source of the format in the graph; a null endpoint when FFmpeg refuses (logged).
AVFilterEndpoint AVBufferSrc_Create(AVFilterGraph* graph, const std::string& name, const NvFormat& format);

// Entries of `list` that `other` holds, in `list`'s order; empty without `other`.
std::vector<int32_t> ConstraintList_Intersect(const std::vector<int32_t>& list, const std::vector<int32_t>* other);
// The limits when `list` is empty, else the limits' entries that `list` holds in the limits' order,
// or all the limits when none is common.
std::vector<int32_t> ConstraintList_Narrow(const std::vector<int32_t>& limits, const std::vector<int32_t>& list);
std::string ConstraintList_ToText(const std::vector<int32_t>& list, const char* separator);
std::string StringList_Join(const std::vector<std::string>& list, const char* separator, bool skipEmpty);

}  // namespace nvkit::av_lib
