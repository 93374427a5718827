// FFmpeg's filter library, loaded on first use rather than with the frame factory: it brings some
// thirty libraries of its own (speech, lighting, GPU, ...) that every process loading the factory
// would otherwise map and relocate, while only a tempo change of audio filters anything here.
#pragma once

#include <cstdint>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

namespace corvane::runtime {

// The filter functions this module calls.
struct QvFilterApi {
  decltype(&avfilter_graph_alloc) graphAlloc;
  decltype(&avfilter_graph_free) graphFree;
  decltype(&avfilter_graph_create_filter) graphCreateFilter;
  decltype(&avfilter_graph_config) graphConfig;
  decltype(&avfilter_get_by_name) getByName;
  decltype(&avfilter_link) link;
  decltype(&av_buffersrc_add_frame_flags) sourceAddFrame;
  decltype(&av_buffersink_get_frame) sinkGetFrame;
};

// The library's functions, loaded by the first call (which the later ones share); null when the
// library or one of its functions cannot be found.
const QvFilterApi* QvFilterApiGet();

}  // namespace corvane::runtime
