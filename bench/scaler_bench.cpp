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

#include "AvPairs.h"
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

using namespace nvkit;
using namespace nvkit::av_lib;
using namespace bench;

// Fields not set here keep their defaults. Without a field order the request says nothing about
// interlacing.
NvVideoFormat Request(int width, int height, std::optional<eNvFieldsOrder> fields = {}) {
  NvVideoFormat request;
  request.width = width;
  request.height = height;
  request.field_order = fields;
  return request;
}

// The scalers and contexts are made once, outside the timed calls, and each call then handles one
// frame.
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
         // An empty frame is enough here: sws_scale_frame allocates the picture itself when the
         // target has no buffers. It is freed at the end of each call.
         AVFramePtr out(av_frame_alloc());
         sws_scale_frame(hand.get(), out.get(), source);
       });
  auto fields = av_lib::impl::AVImageScalerSWS::Create(nullptr, {});
  // Sized for one field: 540 of 1080 lines in, 288 of 576 out.
  SwsContextPtr handFields =
      SwsContextCreate(1920, 540, AV_PIX_FMT_YUV420P, 720, 288, AV_PIX_FMT_YUV420P, true, SWS_BICUBIC, 8).Value();
  // The clone shares the pixels but has its own height, line sizes and pointers, so the changes
  // below leave source as it was for the other side.
  AVFramePtr input(av_frame_clone(source));
  Pair("AVImageScalerSWS 1080i->576i", frames,
       [&] {
         fields->PutImage(source, {}, Request(720, 576, eNvFieldsOrder::TopFirst), 0);
         fields->GetImage(0);
       },
       [&] {
         AVFramePtr out(av_frame_alloc());
         // Unlike above, the full 576-line picture has to be allocated first, because both fields
         // are written into the same buffer on alternate lines.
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
         // Undoes the view, as input is used again by the next call. The pointers go back while
         // the line sizes are still doubled; halving those first would move them back by half a
         // line.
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
  // Built from the description for the same input and target as the scaler's request, so both
  // sides do the same conversion.
  HandGraph hand(AVFilterGraph_Video::Description(input, &target, nullptr, {}), &source, 1);
  AVFramePtr out(av_frame_alloc());
  Pair("AVImageScaler 1080p->720p", frames,
       [&] {
         scaler->PutImage(source, {}, target, 0);
         scaler->GetImage(0);
       },
       [&] {
         // KEEP_REF makes the graph take its own reference. Without it the source frame's
         // reference would be handed over, leaving nothing to send next time.
         Put(hand.sources[0], source, AV_BUFFERSRC_FLAG_KEEP_REF);
         av_buffersink_get_frame(hand.sink, out.get());
         av_frame_unref(out.get());
       });
}

void OverlayPair(int frames, const AVFrame* base) {
  const AVFramePtr block = Picture(AV_PIX_FMT_YUVA420P, 640, 360, 7);
  auto overlay = av_lib::impl::AVImageOverlay::Create(nullptr);
  // The order fixes the indexes used below: source 0 is the base, source 1 the block.
  const AVFrame* inputs[2] = {base, block.get()};
  HandGraph hand(av_lib::impl::OverlayDescription("yuv420p"), inputs, 2);
  AVFramePtr out(av_frame_alloc());
  Pair("AVImageOverlay 640x360 on 1080p", frames,
       [&] {
         // The clone shares the base's pixels, so making it writable copies them. The overlay then
         // draws on the copy and the base stays unchanged for the next frame. The hand-driven side
         // makes the same copy, so its cost is in both times.
         AVFramePtr target(av_frame_clone(base));
         av_frame_make_writable(target.get());
         overlay->OverlayFrame(target, block.get(), {200, 100}, {});
       },
       [&] {
         AVFramePtr target(av_frame_clone(base));
         av_frame_make_writable(target.get());
         // Sets the same position, 200 and 100, that OverlayFrame is given.
         avfilter_graph_send_command(hand.graph, "overlay", "x", "200", nullptr, 0, 0);
         avfilter_graph_send_command(hand.graph, "overlay", "y", "100", nullptr, 0, 0);
         // The block keeps its reference because it is sent again for each frame. The target is
         // made anew every time, so its reference is handed over to the graph.
         Put(hand.sources[1], block.get(), AV_BUFFERSRC_FLAG_PUSH | AV_BUFFERSRC_FLAG_KEEP_REF);
         Put(hand.sources[0], target.get(), AV_BUFFERSRC_FLAG_PUSH);
         av_buffersink_get_frame(hand.sink, out.get());
         // Releases the result so that out is empty for the next frame.
         av_frame_unref(out.get());
       });
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 300;
  // At least kRounds, so that there is a frame for each round; text that is not a number reads as
  // 0 and also ends up there.
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) frames = std::max(kRounds, std::atoi(argv[++i]));
  // One picture serves all pairs, which is why every timed call must leave it unchanged.
  const AVFramePtr source = Picture(AV_PIX_FMT_YUV420P, 1920, 1080, 0);
  std::printf("scaler_bench: %d frames a side, %d alternating rounds\n", frames, kRounds);
  SwsPairs(frames, source.get());
  GraphPair(frames, source.get());
  OverlayPair(frames, source.get());
  return 0;
}
