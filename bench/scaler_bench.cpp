// The image scalers and the overlay against libswscale and libavfilter driven by hand with the same
// options, in alternating rounds of the same run: 1080p yuv420p to 720p and 1080i to 576i (field by
// field) through AVImageScalerSWS against sws_scale_frame; 1080p to 720p through AVImageScaler
// against a hand-built graph of the same description; a 640x360 yuva420p block over a 1080p base
// through AVImageOverlay against the overlay graph set up by hand. Prints frames per second of each
// pair and their ratio.
//   build/bin/scaler_bench [--frames N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "src/av_filters/av_filtergraph_processors.h"
#include "src/av_video/av_overlay_impl.h"
#include "src/av_video/av_scaler_impl.h"
#include "src/av_wrappers/av_xobject_media.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libswscale/swscale.h>
}

namespace {

using Clock = std::chrono::steady_clock;
using namespace nvkit;
using namespace nvkit::av_lib;

constexpr int kRounds = 6;

AVFramePtr Picture(AVPixelFormat format, int width, int height, int seed) {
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

void Put(AVFilterContext* source, const AVFrame* frame, int flags) {
  if (av_buffersrc_add_frame_flags(source, const_cast<AVFrame*>(frame), flags) < 0) {
    std::fprintf(stderr, "hand graph refused a frame\n");
    std::exit(1);
  }
}

double FramesPerSecond(int frames, const std::function<void()>& step) {
  const auto start = Clock::now();
  for (int i = 0; i < frames; ++i) step();
  return frames / std::chrono::duration<double>(Clock::now() - start).count();
}

// Alternating rounds of the two sides; prints both rates and their ratio.
void Pair(const char* name, int frames, const std::function<void()>& ours, const std::function<void()>& hand) {
  // One untimed step each first: the context or graph is made on the first call.
  ours();
  hand();
  double oursTotal = 0;
  double handTotal = 0;
  for (int round = 0; round < kRounds; ++round) {
    oursTotal += FramesPerSecond(frames / kRounds, ours);
    handTotal += FramesPerSecond(frames / kRounds, hand);
  }
  std::printf("%-34s ours %8.1f fps  by hand %8.1f fps  ratio %.3f\n", name, oursTotal / kRounds,
              handTotal / kRounds, oursTotal / handTotal);
}

NvVideoFormat Request(int width, int height, std::optional<eNvFieldsOrder> fields = {}) {
  NvVideoFormat request;
  request.width = width;
  request.height = height;
  request.field_order = fields;
  return request;
}

void SwsPairs(int frames, const AVFrame* source) {
  auto scaler = av_lib::impl::AVImageScalerSWS::Create(nullptr, {});
  SwsContextPtr hand = SwsContextCreate(1920, 1080, AV_PIX_FMT_YUV420P, 1280, 720, AV_PIX_FMT_YUV420P, true,
                                        SWS_BICUBIC, 8).Value();
  Pair("AVImageScalerSWS 1080p->720p", frames,
       [&] {
         scaler->PutImage(source, {}, Request(1280, 720), 0);
         scaler->GetImage(0);
       },
       [&] {
         AVFramePtr out(av_frame_alloc());
         sws_scale_frame(hand.get(), out.get(), source);
       });
  auto fields = av_lib::impl::AVImageScalerSWS::Create(nullptr, {});
  SwsContextPtr handFields =
      SwsContextCreate(1920, 540, AV_PIX_FMT_YUV420P, 720, 288, AV_PIX_FMT_YUV420P, true, SWS_BICUBIC, 8).Value();
  AVFramePtr input(av_frame_clone(source));
  Pair("AVImageScalerSWS 1080i->576i", frames,
       [&] {
         fields->PutImage(source, {}, Request(720, 576, eNvFieldsOrder::TopFirst), 0);
         fields->GetImage(0);
       },
       [&] {
         AVFramePtr out(av_frame_alloc());
         out->format = AV_PIX_FMT_YUV420P;
         out->width = 720;
         out->height = 576;
         av_frame_get_buffer(out.get(), 64);
         for (AVFrame* f : {input.get(), out.get()}) {
           f->height /= 2;
           for (int i = 0; i < 4; ++i) f->linesize[i] *= 2;
         }
         sws_scale_frame(handFields.get(), out.get(), input.get());
         for (AVFrame* f : {input.get(), out.get()})
           for (int i = 0; i < 4; ++i)
             if (f->data[i]) f->data[i] += f->linesize[i] / 2;
         sws_scale_frame(handFields.get(), out.get(), input.get());
         for (AVFrame* f : {input.get(), out.get()}) {
           for (int i = 0; i < 4; ++i)
             if (f->data[i]) f->data[i] -= f->linesize[i] / 2;
           for (int i = 0; i < 4; ++i) f->linesize[i] /= 2;
           f->height *= 2;
         }
       });
}

void GraphPair(int frames, const AVFrame* source) {
  auto scaler = av_lib::impl::AVImageScaler::Create(nullptr, {});
  const NvVideoFormat input = VideoFormatFromFrame(source);
  const NvVideoFormat target = Request(1280, 720);
  HandGraph hand(AVFilterGraph_Video::Description(input, &target, nullptr, {}), &source, 1);
  AVFramePtr out(av_frame_alloc());
  Pair("AVImageScaler 1080p->720p", frames,
       [&] {
         scaler->PutImage(source, {}, target, 0);
         scaler->GetImage(0);
       },
       [&] {
         Put(hand.sources[0], source, AV_BUFFERSRC_FLAG_KEEP_REF);
         av_buffersink_get_frame(hand.sink, out.get());
         av_frame_unref(out.get());
       });
}

void OverlayPair(int frames, const AVFrame* base) {
  const AVFramePtr block = Picture(AV_PIX_FMT_YUVA420P, 640, 360, 7);
  auto overlay = av_lib::impl::AVImageOverlay::Create(nullptr);
  const AVFrame* inputs[2] = {base, block.get()};
  HandGraph hand(av_lib::impl::OverlayDescription("yuv420p"), inputs, 2);
  AVFramePtr out(av_frame_alloc());
  Pair("AVImageOverlay 640x360 on 1080p", frames,
       [&] {
         AVFramePtr target(av_frame_clone(base));
         av_frame_make_writable(target.get());
         overlay->OverlayFrame(target, block.get(), {200, 100}, {});
       },
       [&] {
         AVFramePtr target(av_frame_clone(base));
         av_frame_make_writable(target.get());
         avfilter_graph_send_command(hand.graph, "overlay", "x", "200", nullptr, 0, 0);
         avfilter_graph_send_command(hand.graph, "overlay", "y", "100", nullptr, 0, 0);
         Put(hand.sources[1], block.get(), AV_BUFFERSRC_FLAG_PUSH | AV_BUFFERSRC_FLAG_KEEP_REF);
         Put(hand.sources[0], target.get(), AV_BUFFERSRC_FLAG_PUSH);
         av_buffersink_get_frame(hand.sink, out.get());
         av_frame_unref(out.get());
       });
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 300;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) frames = std::max(kRounds, std::atoi(argv[++i]));
  const AVFramePtr source = Picture(AV_PIX_FMT_YUV420P, 1920, 1080, 0);
  std::printf("scaler_bench: %d frames a side, %d alternating rounds\n", frames, kRounds);
  SwsPairs(frames, source.get());
  GraphPair(frames, source.get());
  OverlayPair(frames, source.get());
  return 0;
}
