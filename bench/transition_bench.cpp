// A push slide between two 1080p pictures, frame by frame, through the transitions (UYVY frames
// copied into the transform's 32-bit surfaces, the CPU transform, the copy back) against FFmpeg's
// xfade filter ("slideleft") on the same pictures as planar 4:2:2, in the same run.
// Prints milliseconds per output frame of both and their ratio (above 1: the transitions are faster).
//   build/bin/transition_bench [--frames N] [--rounds R]
#include <cstdint>
extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Base/VxFourCC.h"
#include "Base/VxPlanes.h"
#include "Base/VxVideoFormat.h"
#include "Video/DXTransitionsM.h"
#include "objbase.h"

namespace {

// Builds each side's inputs before starting its clock, then divides the elapsed time by the number
// of frames. TransitionsMs calls one transition object once per output frame, while XfadeMs pushes
// pairs of input frames through a filter graph and counts what comes out. The two share the
// picture size and the clock, and main runs them in turn and compares their smallest results.
constexpr int kW = 1920, kH = 1080;
using Clock = std::chrono::steady_clock;

// ptr is set up from buffer.data(), so the buffer must keep its size and outlive each use of ptr.
struct Frame {
  VX_VID_PROPS props{};
  QV_VID_PTR ptr{};
  std::vector<BYTE> buffer;
  explicit Frame(BYTE seed) {
    props.fccType = eQvCC_UYVY;
    props.nWidth = kW;
    props.nHeight = kH;
    props.nRowBytes = FourCCRowBytes(static_cast<DWORD>(eQvCC_UYVY), kW);
    props.eInterlace = eVxI_Progressive;
    buffer.resize(static_cast<size_t>(VidPropsBufferSize(&props)));
    // Bytes stay within 16 to 235. 7919 is one less than a multiple of 220, so they fall by one
    // and wrap: seed 1 gives 17, 16, 235.
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<BYTE>(16 + (i * 7919 + seed) % 220);
    FramePlanesSetup(&ptr, &props, buffer.data(), false);
  }
};

double TransitionsMs(int frames) {
  Frame a(1), b(2), out(3);
  CDXTransitions2 t;
  const auto start = Clock::now();
  for (int i = 0; i < frames; ++i) {
    // The position runs from 1/frames to exactly 1.0, so 100 frames go from 0.01 to 1.00 and the
    // last call is the completed slide.
    const HRESULT hr = t.MakeTransition(&a.ptr, &a.props, &b.ptr, &b.props, &out.ptr, nullptr, &out.props, 1,
                                        (i + 1.0) / frames, 0, u"slide(slideStyle=PUSH)");
    if (FAILED(hr)) {
      std::fprintf(stderr, "MakeTransition failed: 0x%08X\n", static_cast<unsigned>(hr));
      std::exit(1);
    }
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / frames;
}

// The caller owns the result. Format and size must be set before av_frame_get_buffer, which
// derives the plane layout from them.
AVFrame* Planar422(BYTE seed) {
  AVFrame* f = av_frame_alloc();
  f->format = AV_PIX_FMT_YUV422P;
  f->width = kW;
  f->height = kH;
  av_frame_get_buffer(f, 64);
  for (int p = 0; p < 3; ++p) {
    // 4:2:2 halves chroma in width only: planes 1 and 2 are 960 samples wide but keep all 1080
    // rows.
    const int w = p ? kW / 2 : kW;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < w; ++x) f->data[p][y * f->linesize[p] + x] = static_cast<BYTE>(16 + (x * 31 + y + seed) % 220);
  }
  return f;
}

double XfadeMs(int frames) {
  AVFilterGraph* graph = avfilter_graph_alloc();
  char args[256];
  std::snprintf(args, sizeof(args), "video_size=%dx%d:pix_fmt=%d:time_base=1/25:frame_rate=25/1:pixel_aspect=1/1", kW, kH,
                AV_PIX_FMT_YUV422P);
  AVFilterContext *src0 = nullptr, *src1 = nullptr, *xfade = nullptr, *sink = nullptr;
  char xargs[128];
  // At 25 frames a second the slide lasts as long as the requested output: 100 frames give a
  // duration of 4 seconds.
  std::snprintf(xargs, sizeof(xargs), "transition=slideleft:duration=%g:offset=0", frames / 25.0);
  if (avfilter_graph_create_filter(&src0, avfilter_get_by_name("buffer"), "in0", args, nullptr, graph) < 0 ||
      avfilter_graph_create_filter(&src1, avfilter_get_by_name("buffer"), "in1", args, nullptr, graph) < 0 ||
      avfilter_graph_create_filter(&xfade, avfilter_get_by_name("xfade"), "xf", xargs, nullptr, graph) < 0 ||
      avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph) < 0 ||
      avfilter_link(src0, 0, xfade, 0) < 0 || avfilter_link(src1, 0, xfade, 1) < 0 ||
      avfilter_link(xfade, 0, sink, 0) < 0 || avfilter_graph_config(graph, nullptr) < 0) {
    std::fprintf(stderr, "xfade graph failed\n");
    std::exit(1);
  }
  AVFrame* a = Planar422(1);
  AVFrame* b = Planar422(2);
  AVFrame* got = av_frame_alloc();
  int received = 0;
  const auto start = Clock::now();
  // The input limit, 210 pairs for 100 frames, ends the loop even if the filter stops delivering.
  for (int i = 0; received < frames && i < frames * 2 + 10; ++i) {
    a->pts = b->pts = i;
    // KEEP_REF leaves a and b owned here, so the same two pictures can be sent again with the next
    // pts.
    if (av_buffersrc_add_frame_flags(src0, a, AV_BUFFERSRC_FLAG_KEEP_REF) < 0 ||
        av_buffersrc_add_frame_flags(src1, b, AV_BUFFERSRC_FLAG_KEEP_REF) < 0)
      break;
    // One input pair may yield no frame or several, so the sink is drained until it returns an
    // error code.
    while (received < frames && av_buffersink_get_frame(sink, got) >= 0) {
      ++received;
      av_frame_unref(got);
    }
  }
  // Divides by the frames actually received; the floor of 1 avoids a division by zero.
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / std::max(1, received);
  if (received < frames) std::fprintf(stderr, "xfade gave %d of %d frames\n", received, frames);
  av_frame_free(&got);
  av_frame_free(&a);
  av_frame_free(&b);
  avfilter_graph_free(&graph);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 100, rounds = 3;
  // Options are read in pairs: a last option without a value is ignored, and text that is no
  // number becomes 1.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--frames")) frames = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--rounds")) rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  CoInitializeEx(nullptr, 0);
  // The machine is shared: the rounds alternate and each side keeps its fastest.
  double ours = 1e9, theirs = 1e9;
  for (int r = 0; r < rounds; ++r) {
    ours = std::min(ours, TransitionsMs(frames));
    theirs = std::min(theirs, XfadeMs(frames));
  }
  std::printf("push slide 1920x1080, %d frames, best of %d rounds\n", frames, rounds);
  std::printf("  transitions (UYVY, DirectX transform on the CPU): %8.2f ms/frame\n", ours);
  std::printf("  FFmpeg xfade slideleft (yuv422p):                 %8.2f ms/frame\n", theirs);
  std::printf("  ratio (xfade time / transitions time):            %8.2f\n", theirs / ours);
  CoUninitialize();
  return 0;
}
