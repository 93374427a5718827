// The pixel part of cg_bench: Img_Convert2 on a 1080p picture beside libyuv (ARGB32 to UYVY and
// to I420, UYVY to ARGB32), Img_ConvertScale of ARGB32 1920 x 1080 to UYVY 960 x 540 (code 34)
// beside libswscale's area scaling between the same formats, and Img_MixAlpha1Ch of a 1920 x 200
// title with its alpha plane onto a 1080 UYVY frame beside libavfilter's overlay (format=yuv422) on
// the same pictures as yuv422p and yuva422p; alternating rounds, the best milliseconds of each.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>
extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}
#include <libyuv.h>

#include "Image/ImgRoutines.h"
#include "cg_frame_bench.h"

namespace {

constexpr int kW = 1920, kH = 1080, kTitleH = 200;
using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "cg_bench pixels: %s failed\n", what);
  std::exit(1);
}

// Repeatable test bytes. The i * 7 term repeats every 256 bytes and i / 4096 shifts it by one for
// every 4096, so the blocks differ: with salt 1, byte 0 is 1 and byte 4096 is (28672 + 1 + 1) %
// 256 = 2.
std::vector<uint8_t> Pattern(size_t bytes, unsigned salt) {
  std::vector<uint8_t> v(bytes);
  for (size_t i = 0; i < bytes; ++i) v[i] = static_cast<uint8_t>((i * 7 + i / 4096 + salt) % 256);
  return v;
}

// The order of the three rows matters: the last one reads the UYVY picture that the first one
// wrote. CompareBest ends with the other side's call, so that source is libyuv's output, and both
// sides of the last row convert the same bytes.
void ConvertRows(int runs, int rounds) {
  std::vector<uint8_t> argb = Pattern(size_t(kW) * kH * 4, 1), uyvy(size_t(kW) * kH * 2), i420(size_t(kW) * kH * 3 / 2),
                       back(argb.size());
  // Only the ARGB32 description has a negative height. The libyuv calls take the plain kH for the
  // same buffers.
  const PIC_PROPS pArgb{DWORD(eQvCC_ARGB32), kW, -kH, 0}, pUyvy{DWORD(eQvCC_UYVY), kW, kH, 0},
      pI420{DWORD(eQvCC_I420), kW, kH, 0};
  // Anything but S_OK ends the run, other success codes included, so a conversion that reports
  // less than full success is never timed.
  auto check = [](HRESULT hr) {
    if (hr != S_OK) Fail("Img_Convert2");
  };
  CompareBest(
      "Img_Convert2 ARGB32 1080p to UYVY", "libyuv ARGBToUYVY", runs, rounds,
      [&] { check(Img_Convert2(argb.data(), uyvy.data(), &pArgb, &pUyvy, nullptr, nullptr, true, nullptr)); },
      [&] { libyuv::ARGBToUYVY(argb.data(), kW * 4, uyvy.data(), kW * 2, kW, kH); });
  CompareBest(
      "Img_Convert2 ARGB32 1080p to I420", "libyuv ARGBToI420", runs, rounds,
      [&] { check(Img_Convert2(argb.data(), i420.data(), &pArgb, &pI420, nullptr, nullptr, true, nullptr)); },
      [&] {
        // The I420 planes lie one after another in a single buffer: Y at 0, U at 1920 * 1080 =
        // 2073600 and V at 5/4 of that, 2592000. Each chroma plane is 960 x 540 = 518400 bytes,
        // which ends V at 3110400, the size of the buffer.
        uint8_t* y = i420.data();
        libyuv::ARGBToI420(argb.data(), kW * 4, y, kW, y + kW * kH, kW / 2, y + kW * kH * 5 / 4, kW / 2, kW, kH);
      });
  CompareBest(
      "Img_Convert2 UYVY 1080p to ARGB32", "libyuv UYVYToARGB", runs, rounds,
      [&] { check(Img_Convert2(uyvy.data(), back.data(), &pUyvy, &pArgb, nullptr, nullptr, true, nullptr)); },
      [&] { libyuv::UYVYToARGB(uyvy.data(), kW * 2, back.data(), kW * 4, kW, kH); });
}

void ConvertScaleRow(int runs, int rounds) {
  std::vector<uint8_t> argb = Pattern(size_t(kW) * kH * 4, 2), out(size_t(kW / 2) * (kH / 2) * 2);
  const PIC_PROPS pArgb{DWORD(eQvCC_ARGB32), kW, -kH, 0}, pOut{DWORD(eQvCC_UYVY), kW / 2, kH / 2, 0};
  // BGRA names the byte order in memory, which is what a little-endian ARGB32 pixel looks like.
  // The context is made once, outside the timed calls.
  SwsContext* sws =
      sws_getContext(kW, kH, AV_PIX_FMT_BGRA, kW / 2, kH / 2, AV_PIX_FMT_UYVY422, SWS_AREA, nullptr, nullptr, nullptr);
  if (!sws) Fail("sws_getContext");
  const uint8_t* src[1] = {argb.data()};
  const int srcStride[1] = {kW * 4};
  uint8_t* dst[1] = {out.data()};
  // A row of the 960-pixel output takes 960 * 2 = 1920 bytes, which happens to equal kW.
  const int dstStride[1] = {kW};
  CompareBest(
      "Img_ConvertScale ARGB32 1080p to UYVY 540", "libswscale area (bgra to uyvy422)", runs, rounds,
      [&] {
        if (Img_ConvertScale(argb.data(), out.data(), &pArgb, &pOut, nullptr, nullptr, 0, 34) != S_OK)
          Fail("Img_ConvertScale");
      },
      [&] { sws_scale(sws, src, srcStride, 0, kH, dst, dstStride); });
  sws_freeContext(sws);
}

// Adds a buffer source to the graph, through which frames are pushed in by hand. The pixel format
// goes in as its enum number. The graph owns the returned filter, so callers don't free it.
AVFilterContext* Source(AVFilterGraph* graph, const char* name, int w, int h, AVPixelFormat fmt) {
  char args[160];
  std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/25:pixel_aspect=1/1", w, h, fmt);
  AVFilterContext* c = nullptr;
  if (avfilter_graph_create_filter(&c, avfilter_get_by_name("buffer"), name, args, nullptr, graph) < 0) Fail("buffer");
  return c;
}

// Allocates a frame and fills its planes, row padding included, with a ramp. It walks h rows in
// every plane, so it fits only formats whose chroma has full height, such as the 4:2:2 ones used
// here; 4:2:0 planes would be overrun.
AVFrame* Frame(int w, int h, AVPixelFormat fmt, unsigned salt) {
  AVFrame* f = av_frame_alloc();
  f->format = fmt, f->width = w, f->height = h;
  if (av_frame_get_buffer(f, 64) < 0) Fail("frame");
  for (int p = 0; p < 4 && f->data[p]; ++p)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < f->linesize[p]; ++x) f->data[p][y * f->linesize[p] + x] = uint8_t((x * 3 + y + salt) % 256);
  return f;
}

// Our side mixes into `frame` in place, so each run draws onto the result of the one before. The
// libavfilter side starts from an unchanged main picture every time.
void MixRow(int runs, int rounds) {
  std::vector<uint8_t> frame = Pattern(size_t(kW) * kH * 2, 3), title = Pattern(size_t(kW) * kTitleH * 2, 4),
                       alpha = Pattern(size_t(kW) * kTitleH, 5);
  const PIC_PROPS pFrame{DWORD(eQvCC_UYVY), kW, kH, 0}, pTitle{DWORD(eQvCC_UYVY), kW, kTitleH, 0};
  // The title's place is 80 rows above the bottom edge: top 1080 - 200 - 80 = 800, bottom 1000.
  // The overlay filter gets the same top as its y.
  const RECT at{0, kH - kTitleH - 80, kW, kH - 80};

  AVFilterGraph* graph = avfilter_graph_alloc();
  // Must be set before any filter is added to the graph.
  graph->nb_threads = 1;
  AVFilterContext* main = Source(graph, "main", kW, kH, AV_PIX_FMT_YUV422P);
  AVFilterContext* over = Source(graph, "title", kW, kTitleH, AV_PIX_FMT_YUVA422P);
  AVFilterContext *overlay = nullptr, *sink = nullptr;
  char args[64];
  std::snprintf(args, sizeof args, "x=0:y=%d:format=yuv422", static_cast<int>(at.top));
  if (avfilter_graph_create_filter(&overlay, avfilter_get_by_name("overlay"), "o", args, nullptr, graph) < 0 ||
      avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph) < 0 ||
      avfilter_link(main, 0, overlay, 0) < 0 || avfilter_link(over, 0, overlay, 1) < 0 ||
      avfilter_link(overlay, 0, sink, 0) < 0 || avfilter_graph_config(graph, nullptr) < 0)
    Fail("overlay graph");
  AVFrame* mainFrame = Frame(kW, kH, AV_PIX_FMT_YUV422P, 3);
  AVFrame* titleFrame = Frame(kW, kTitleH, AV_PIX_FMT_YUVA422P, 4);
  AVFrame* got = av_frame_alloc();
  int64_t pts = 0;
  CompareBest(
      "Img_MixAlpha1Ch 1920x200 onto UYVY 1080", "libavfilter overlay (yuv422p)", runs, rounds,
      [&] {
        if (Img_MixAlpha1Ch(title.data(), alpha.data(), frame.data(), -1, &pTitle, &pFrame, false, nullptr, &at, -1) !=
            S_OK)
          Fail("Img_MixAlpha1Ch");
      },
      [&] {
        // A clone shares the pixel buffers with the kept frame, so it isn't writable and the
        // overlay has to draw into a copy, leaving mainFrame intact for the next run.
        AVFrame* m = av_frame_clone(mainFrame);
        AVFrame* t = av_frame_clone(titleFrame);
        // The overlay pairs its inputs by timestamp, so both frames get the same one, and it grows
        // by one per run to keep the stream moving forward.
        m->pts = t->pts = pts++;
        // Adding a frame moves its reference into the graph and leaves the AVFrame empty. The
        // av_frame_free calls below then release just the shells.
        if (av_buffersrc_add_frame(main, m) < 0 || av_buffersrc_add_frame(over, t) < 0 ||
            av_buffersink_get_frame(sink, got) < 0)
          Fail("overlay");
        av_frame_free(&m);
        av_frame_free(&t);
        // The sink stores a new reference in `got` on each run, so the old one has to be dropped
        // first or its buffer would leak.
        av_frame_unref(got);
      });
  av_frame_free(&mainFrame);
  av_frame_free(&titleFrame);
  av_frame_free(&got);
  // Frees the filters created in the graph as well, so none of them is released one by one.
  avfilter_graph_free(&graph);
}

}  // namespace

void PixelsBench(int pictures, int rounds) {
  ConvertRows(pictures, rounds);
  ConvertScaleRow(pictures, rounds);
  MixRow(pictures, rounds);
}

// Each side is called 1 + runs * rounds times, so callbacks must be repeatable. Both counts should
// be positive: runs is a divisor, and with no rounds the bests would stay at 1e30. A ratio below 1
// means ours is faster, for example 2 ms against 4 ms gives 0.50.
void CompareBest(const char* name, const char* other, int runs, int rounds, const std::function<void()>& ours,
                 const std::function<void()>& theirs) {
  // One untimed call of each touches the buffers and does first-use work before measuring.
  // ConvertRows also relies on ours running before theirs.
  ours(), theirs();
  double bestOurs = 1e30, bestTheirs = 1e30;
  for (int r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    for (int i = 0; i < runs; ++i) ours();
    bestOurs = std::min(bestOurs, std::chrono::duration<double, std::milli>(Clock::now() - start).count() / runs);
    start = Clock::now();
    for (int i = 0; i < runs; ++i) theirs();
    bestTheirs = std::min(bestTheirs, std::chrono::duration<double, std::milli>(Clock::now() - start).count() / runs);
  }
  std::printf("%-40s ours %7.3f ms  %-34s %7.3f ms  ratio %.2f\n", name, bestOurs, other, bestTheirs,
              bestOurs / bestTheirs);
}
