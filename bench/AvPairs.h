// What the FFmpeg layer's benchmarks share: a patterned picture and its media frame, a graph built
// by hand from a description (buffer sources for the inputs, a buffersink "out"), and pairs of our
// run against the same work done by hand, timed in alternating rounds.
#pragma once
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "nvkit/media/ObjectsFactory.h"
#include "src/av_wrappers/av_base.h"
#include "src/av_wrappers/av_xobject_media.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
}

namespace bench {

using nvkit::av_lib::AVFramePtr;

inline constexpr int kRounds = 6;

inline AVFramePtr Picture(AVPixelFormat format, int width, int height, int seed) {
  AVFramePtr frame(av_frame_alloc());
  frame->format = format;
  frame->width = width;
  frame->height = height;
  av_frame_get_buffer(frame.get(), 0);
  for (int p = 0; p < 4 && frame->data[p]; ++p)
    for (int y = 0; y < (p == 1 || p == 2 ? height / 2 : height); ++y)
      for (int x = 0; x < frame->linesize[p]; ++x)
        frame->data[p][static_cast<ptrdiff_t>(y) * frame->linesize[p] + x] = static_cast<uint8_t>(x + y + seed);
  return frame;
}

// A progressive 25 frames a second video format.
inline nvkit::NvVideoFormat VideoFormat(const char* pixelFormat, int width, int height) {
  nvkit::NvVideoFormat format;
  format.pixel_format = pixelFormat;
  format.width = width;
  format.height = height;
  format.frame_rate = nvutils::Rational{25, 1};
  format.field_order = nvkit::eNvFieldsOrder::Progressive;
  return format;
}

// The picture as a media frame of one stream at 25 frames a second (no copy); the run stops when
// none can be made.
inline std::shared_ptr<const nvkit::IMediaFrame> MediaFrameOf(const AVFrame* picture,
                                                             const nvkit::NvVideoFormat& format) {
  using namespace nvkit;
  auto unit = ObjectsFactoryGet()->UnitCreate(IMediaObject::Uids{1, {}, 2}, NvFormat::FromVideo(&format), std::nullopt,
                                              {}, {}, nullptr);
  if (!unit) {
    std::fprintf(stderr, "no stream unit\n");
    std::exit(1);
  }
  auto wrapped = av_lib::frame::Wrap(AVFramePtr(av_frame_clone(picture)), unit.Value().get(), AVRational{1, 25});
  if (!wrapped) {
    std::fprintf(stderr, "no media frame of the picture\n");
    std::exit(1);
  }
  return wrapped.Value();
}

// A hand-built graph: buffer sources for the inputs, the description, a buffersink "out".
struct HandGraph {
  AVFilterGraph* graph = nullptr;
  AVFilterContext* sources[2] = {};
  AVFilterContext* sink = nullptr;

  HandGraph(const std::string& description, const AVFrame* const* inputs, int count) {
    graph = avfilter_graph_alloc();
    AVFilterInOut* outputs = nullptr;
    for (int i = count - 1; i >= 0; --i) {
      char args[256];
      std::snprintf(args, sizeof(args), "video_size=%dx%d:pix_fmt=%d:time_base=1/25:pixel_aspect=1/1",
                    inputs[i]->width, inputs[i]->height, inputs[i]->format);
      avfilter_graph_create_filter(&sources[i], avfilter_get_by_name("buffer"), ("in" + std::to_string(i)).c_str(),
                                   args, nullptr, graph);
      AVFilterInOut* link = avfilter_inout_alloc();
      link->name = av_strdup(count == 1 ? "in" : (std::to_string(i) + ":v").c_str());
      link->filter_ctx = sources[i];
      link->next = outputs;
      outputs = link;
    }
    avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph);
    AVFilterInOut* in = avfilter_inout_alloc();
    in->name = av_strdup("out");
    in->filter_ctx = sink;
    const std::string text = count == 1 ? "[in]" + description + "[out]" : description;
    if (avfilter_graph_parse_ptr(graph, text.c_str(), &in, &outputs, nullptr) < 0 ||
        avfilter_graph_config(graph, nullptr) < 0) {
      std::fprintf(stderr, "hand graph refused: %s\n", text.c_str());
      std::exit(1);
    }
    avfilter_inout_free(&in);
    avfilter_inout_free(&outputs);
  }
  ~HandGraph() { avfilter_graph_free(&graph); }
};

inline void Put(AVFilterContext* source, const AVFrame* frame, int flags) {
  if (av_buffersrc_add_frame_flags(source, const_cast<AVFrame*>(frame), flags) < 0) {
    std::fprintf(stderr, "hand graph refused a frame\n");
    std::exit(1);
  }
}

inline double FramesPerSecond(int frames, const std::function<void()>& step) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) step();
  return frames / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Alternating rounds of the two sides; prints both rates and their ratio.
inline void Pair(const char* name, int frames, const std::function<void()>& ours, const std::function<void()>& hand) {
  // One untimed step each first: the context or graph is made on the first call.
  ours();
  hand();
  double oursTotal = 0;
  double handTotal = 0;
  for (int round = 0; round < kRounds; ++round) {
    oursTotal += FramesPerSecond(frames / kRounds, ours);
    handTotal += FramesPerSecond(frames / kRounds, hand);
  }
  std::printf("%-40s ours %8.1f fps  by hand %8.1f fps  ratio %.3f\n", name, oursTotal / kRounds,
              handTotal / kRounds, oursTotal / handTotal);
}

}  // namespace bench
