// The convolve part of cg_bench: ImageConvolveARGB with a 3 x 3 smoothing kernel over a 1080p BGRA
// picture (its inside, one pixel from each edge) beside libavfilter's convolution filter with the
// same kernel and divisor on the same picture as gbrap, in alternating rounds.
#include <algorithm>
#include <chrono>
#include <cstdint>
extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
}
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "CGConvolve.h"
#include "cg_frame_bench.h"

namespace {

constexpr int kW = 1920, kH = 1080;
using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "cg_bench convolve: %s failed\n", what);
  std::exit(1);
}

}  // namespace

void ConvolveBench(int pictures, int rounds) {
  std::vector<uint8_t> src(size_t(kW) * kH * 4), dst(src.size());
  // The i / 4096 term shifts the ramp from block to block: byte 0 is 0, while byte 4096 is (28672
  // + 1) % 256 = 1.
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>((i * 7 + i / 4096) % 256);
  // The weights add up to 16, the divisor given to both sides, so a flat area of 200 stays 16 *
  // 200 / 16 = 200.
  const Ipp16s kernel[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};

  AVFilterGraph* graph = avfilter_graph_alloc();
  graph->nb_threads = 1;
  AVFilterContext *in = nullptr, *conv = nullptr, *sink = nullptr;
  char args[160];
  std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/25:pixel_aspect=1/1", kW, kH,
                AV_PIX_FMT_GBRAP);
  // Matrix and factor are given for each of the four planes, so alpha is smoothed like the
  // colours.
  const char* k = "0m=1 2 1 2 4 2 1 2 1:1m=1 2 1 2 4 2 1 2 1:2m=1 2 1 2 4 2 1 2 1:3m=1 2 1 2 4 2 1 2 1:"
                  "0rdiv=1/16:1rdiv=1/16:2rdiv=1/16:3rdiv=1/16";
  if (avfilter_graph_create_filter(&in, avfilter_get_by_name("buffer"), "in", args, nullptr, graph) < 0 ||
      avfilter_graph_create_filter(&conv, avfilter_get_by_name("convolution"), "c", k, nullptr, graph) < 0 ||
      avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph) < 0 ||
      avfilter_link(in, 0, conv, 0) < 0 || avfilter_link(conv, 0, sink, 0) < 0 ||
      avfilter_graph_config(graph, nullptr) < 0)
    Fail("graph");
  // The same picture as planes: gbrap holds green, blue, red and alpha.
  AVFrame* planes = av_frame_alloc();
  // av_frame_get_buffer sizes the planes from these three fields, so they have to be set first.
  planes->format = AV_PIX_FMT_GBRAP, planes->width = kW, planes->height = kH;
  if (av_frame_get_buffer(planes, 64) < 0) Fail("frame");
  const int channelOf[4] = {1, 0, 2, 3};  // BGRA byte of each plane
  // Rows are addressed through linesize, which may exceed 1920 because of alignment padding.
  for (int p = 0; p < 4; ++p)
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        planes->data[p][y * planes->linesize[p] + x] = src[(size_t(y) * kW + x) * 4 + channelOf[p]];
  AVFrame* got = av_frame_alloc();
  int64_t pts = 0;

  // Both pointers start one row and one pixel in, at byte 7680 + 4 = 7684, and the region is 1918
  // x 1078, so the window anchored at (1, 1) reaches the outermost pixels but nothing beyond them.
  auto ours = [&](int n) {
    for (int i = 0; i < n; ++i)
      if (ImageConvolveARGB(src.data() + kW * 4 + 4, kW * 4, dst.data() + kW * 4 + 4, kW * 4, IppiSize{kW - 2, kH - 2},
                            kernel, IppiSize{3, 3}, IppiPoint{1, 1}, 16) != ippStsNoErr)
        Fail("ImageConvolveARGB");
  };
  auto theirs = [&](int n) {
    for (int i = 0; i < n; ++i) {
      // The clone only references the buffers of planes. av_buffersrc_add_frame takes that
      // reference over and leaves an empty frame for av_frame_free, while planes stays valid for
      // the next run.
      AVFrame* frame = av_frame_clone(planes);
      frame->pts = pts++;
      if (av_buffersrc_add_frame(in, frame) < 0 || av_buffersink_get_frame(sink, got) < 0) Fail("convolution");
      av_frame_free(&frame);
      // The reference has to go before got is filled again, or its buffer would leak.
      av_frame_unref(got);
    }
  };
  // Two untimed runs of each side keep first-use costs, such as buffer allocation, out of the
  // rounds.
  ours(2);
  theirs(2);
  double bestOurs = 1e30, bestTheirs = 1e30;
  for (int r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    ours(pictures);
    bestOurs = std::min(bestOurs, std::chrono::duration<double, std::milli>(Clock::now() - start).count() / pictures);
    start = Clock::now();
    theirs(pictures);
    bestTheirs = std::min(bestTheirs, std::chrono::duration<double, std::milli>(Clock::now() - start).count() / pictures);
  }
  std::printf("convolve 3x3 1080p BGRA  ours %7.3f ms  libavfilter convolution (gbrap) %7.3f ms  ratio %.2f\n",
              bestOurs, bestTheirs, bestOurs / bestTheirs);
  av_frame_free(&planes);
  av_frame_free(&got);
  avfilter_graph_free(&graph);
}
