// The character generator's frame path against libavfilter on the same 1080i50 UYVY frames: a
// full-screen 1920 x 1080 title with alpha (drawn by cairo) laid over each frame in place through
// OnMediaReceive, with "Overlay.Thread" 0 and 1 (with the worker, the caller's share), beside the
// overlay filter (the title converted once, overlay=format=yuv422, uyvy422 in and out, one
// thread); and a squeeze-back of the video into (480, 270, 1440, 810) under the same title beside
// scale, pad and overlay. Part of cg_bench (--only overlay|squeeze).
#include <cstdint>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}
#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Base/VxFrameFactory.h"
#include "Base/VxModule.h"
#include "Base/VxPlanes.h"
#include "Base/VxVideoFormat.h"
#include "CoZrCharGen.h"
#include "TypeLib/Internal.h"
#include "cg_frame_bench.h"
#include "win/utf.h"

namespace {

constexpr int kW = 1920, kH = 1080;
// Left, top, right, bottom: 1440 - 480 = 960 wide and 810 - 270 = 540 high. The scale and pad
// numbers in AvfilterSide spell out the same rectangle, so both have to change together.
constexpr RECT kSqueeze{480, 270, 1440, 810};
using Clock = std::chrono::steady_clock;

// The title: a translucent gradient over the whole picture, a lower-third box and a line of text;
// straight-alpha BGRA (the PNG cairo writes) and its file.
std::vector<uint8_t> TitleDraw(const std::string& png) {
  // Cairo keeps this format premultiplied, in native 32-bit words; the loop below reads them as B,
  // G, R, A bytes, which holds on a little-endian machine.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  cairo_t* cr = cairo_create(surface);
  cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, kW, kH);
  cairo_pattern_add_color_stop_rgba(gradient, 0, 0.1, 0.2, 0.8, 0.15);
  cairo_pattern_add_color_stop_rgba(gradient, 1, 0.8, 0.3, 0.1, 0.45);
  cairo_set_source(cr, gradient);
  cairo_paint(cr);
  cairo_set_source_rgba(cr, 0.05, 0.05, 0.3, 0.8);
  cairo_rectangle(cr, 120, 820, 1680, 160);
  cairo_fill(cr);
  cairo_set_source_rgba(cr, 1, 1, 1, 1);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 72);
  cairo_move_to(cr, 160, 930);
  cairo_show_text(cr, "Evening News - Headlines at Nine");
  cairo_pattern_destroy(gradient);
  cairo_destroy(cr);
  // Cairo may hold pending drawing, so the surface is flushed before its bytes are read directly.
  cairo_surface_flush(surface);
  if (cairo_surface_write_to_png(surface, png.c_str()) != CAIRO_STATUS_SUCCESS) BenchFail("title png", 0);
  std::vector<uint8_t> straight(size_t(kW) * kH * 4);
  const int stride = cairo_image_surface_get_stride(surface);
  const uint8_t* data = cairo_image_surface_get_data(surface);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const uint8_t* p = data + size_t(y) * stride + x * 4;
      uint8_t* q = &straight[(size_t(y) * kW + x) * 4];
      const int a = p[3];
      // Undoes the premultiplication with rounding: colour 100 at alpha 128 gives (25500 + 64) /
      // 128 = 199. Alpha 0 has no colour to recover and would divide by zero, so it gives 0.
      for (int c = 0; c < 3; ++c) q[c] = uint8_t(a ? std::min(255, (p[c] * 255 + a / 2) / a) : 0);
      q[3] = uint8_t(a);
    }
  // The data pointer belongs to the surface, which therefore has to live until the last pixel is
  // converted.
  cairo_surface_destroy(surface);
  return straight;
}

// Two 1080i50 UYVY pictures: moving ramps.
std::vector<uint8_t> VideoPicture(int seed) {
  std::vector<uint8_t> bytes(size_t(kW) * kH * 2);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; x += 2) {
      // Four bytes hold two pixels: U, Y, V, Y. Luma stays within 16 to 234 and chroma within 64
      // to 191, and the second luma uses x + 1 to continue the ramp.
      uint8_t* p = &bytes[(size_t(y) * kW + x) * 2];
      p[0] = uint8_t(64 + (x / 8 + seed) % 128);
      p[1] = uint8_t(16 + (x + y + seed * 7) % 219);
      p[2] = uint8_t(64 + (y / 4 + seed) % 128);
      p[3] = uint8_t(16 + (x + 1 + y + seed * 7) % 219);
    }
  return bytes;
}

VX_AV_PROPS Props() {
  VX_AV_PROPS props{};
  props.vidProps.fccType = eQvCC_UYVY;
  props.vidProps.nWidth = kW;
  props.vidProps.nHeight = kH;
  props.vidProps.eInterlace = eVxI_Field1First;
  // Interlaced video counts whole frames here: 25 a second, each of two fields. This matches the
  // step of 400000 units of 100 ns, or 40 ms, between frame times.
  props.vidProps.dblRate = 25.0;
  VidPropsRowBytesFix(&props.vidProps, false, false);
  return props;
}

// ---- the generator ----

struct GeneratorSide {
  CComObject<CCoCharGen>* cg = nullptr;
  std::vector<uint8_t> pictures[2];
  LONGLONG time = 0;

  // The generator gets the title as a path, so the PNG must already be written when this runs.
  GeneratorSide(const std::string& png, bool worker, bool squeeze) {
    cg = BenchGeneratorMake(worker);
    CComBSTR id;
    if (FAILED(cg->AddNewItem(CComBSTR(corvane::win::ToUtf16(png).c_str()), 0, 0, 0, 1, &id)))
      BenchFail("title item", 0);
    if (squeeze) cg->SetVideoOutputRectWithDelay(nullptr, const_cast<RECT*>(&kSqueeze), 0xFF000000, 0, 0, 0);
    pictures[0] = VideoPicture(1);
    pictures[1] = VideoPicture(2);
  }
  // Gives back the reference that BenchGeneratorMake took for its caller.
  ~GeneratorSide() { cg->Release(); }
  // A frame of the factory as a source would hand it on (made outside the timed part).
  CComPtr<IUnknown> Frame(int step) {
    // Every step needs a frame of its own, because the title is laid over it in place; a reused
    // frame would collect one title on top of another.
    CComPtr<IUnknown> frame = BenchFrameMake(pictures[step & 1], time);
    time += 400000;
    return frame;
  }
  // Times the OnMediaReceive call alone. The return value is computed before result is destroyed,
  // so releasing the output frame is not counted.
  double Step(IUnknown* frame) {
    const auto start = Clock::now();
    CComPtr<IUnknown> result;
    if (FAILED(cg->OnMediaReceive(0, nullptr, frame, &result))) BenchFail("OnMediaReceive", 0);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
};

// ---- libavfilter ----

AVFrame* TitleFrame(const std::vector<uint8_t>& bgra) {
  // The title converted once to the overlay's input format.
  AVFilterGraph* graph = avfilter_graph_alloc();
  AVFilterContext *src = nullptr, *sink = nullptr;
  char args[128];
  std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/25:pixel_aspect=1/1", kW, kH,
                AV_PIX_FMT_BGRA);
  if (avfilter_graph_create_filter(&src, avfilter_get_by_name("buffer"), "in", args, nullptr, graph) < 0 ||
      avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph) < 0)
    BenchFail("title graph", 0);
  // yuva422p keeps the title's alpha beside 4:2:2 colour. Doing this conversion here, once, keeps
  // it out of the timed steps.
  AVFilterContext* format = nullptr;
  if (avfilter_graph_create_filter(&format, avfilter_get_by_name("format"), "f", "pix_fmts=yuva422p", nullptr, graph) <
          0 ||
      avfilter_link(src, 0, format, 0) < 0 || avfilter_link(format, 0, sink, 0) < 0 || avfilter_graph_config(graph, nullptr) < 0)
    BenchFail("title graph", 1);
  AVFrame* in = av_frame_alloc();
  in->format = AV_PIX_FMT_BGRA, in->width = kW, in->height = kH;
  av_frame_get_buffer(in, 64);
  // Copied row by row, since linesize may be larger than the 7680 bytes of a packed row.
  for (int y = 0; y < kH; ++y) std::memcpy(in->data[0] + y * in->linesize[0], &bgra[size_t(y) * kW * 4], kW * 4);
  AVFrame* out = av_frame_alloc();
  if (av_buffersrc_add_frame(src, in) < 0 || av_buffersink_get_frame(sink, out) < 0) BenchFail("title convert", 0);
  av_frame_free(&in);
  // The output frame holds its own buffer reference, so it outlives the graph; the caller has to
  // free it.
  avfilter_graph_free(&graph);
  return out;
}

// Holds one configured graph with two sources, video and title, and one sink. The input frames are
// built once and sent again in each step with a new pts.
struct AvfilterSide {
  AVFilterGraph* graph = avfilter_graph_alloc();
  AVFilterContext *main = nullptr, *title = nullptr, *sink = nullptr;
  AVFrame* titleFrame;
  AVFrame* in[2] = {};
  AVFrame* got = av_frame_alloc();
  int64_t pts = 0;

  AvfilterSide(const std::vector<uint8_t>& bgra, bool squeeze) : titleFrame(TitleFrame(bgra)) {
    graph->nb_threads = 1;
    char args[128];
    std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/25:pixel_aspect=1/1", kW, kH,
                  AV_PIX_FMT_UYVY422);
    if (avfilter_graph_create_filter(&main, avfilter_get_by_name("buffer"), "main", args, nullptr, graph) < 0)
      BenchFail("buffer", 0);
    std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/25:pixel_aspect=1/1", kW, kH,
                  AV_PIX_FMT_YUVA422P);
    if (avfilter_graph_create_filter(&title, avfilter_get_by_name("buffer"), "title", args, nullptr, graph) < 0)
      BenchFail("buffer", 1);
    if (avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph) < 0)
      BenchFail("sink", 0);
    // The two lists are seen from outside the parsed chain: outputs are the sources feeding it,
    // inputs is the sink taking its result. The names have to match the labels [main], [title] and
    // [out], and are allocated with av_strdup because avfilter_inout_free frees them.
    AVFilterInOut* outputs = avfilter_inout_alloc();
    outputs->name = av_strdup("main");
    outputs->filter_ctx = main;
    outputs->next = avfilter_inout_alloc();
    outputs->next->name = av_strdup("title");
    outputs->next->filter_ctx = title;
    AVFilterInOut* inputs = avfilter_inout_alloc();
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink;
    const std::string d = squeeze ? "[main]scale=960:540,pad=1920:1080:480:270:black[v];[v][title]overlay=format=yuv422,"
                                    "format=uyvy422[out]"
                                  : "[main][title]overlay=format=yuv422,format=uyvy422[out]";
    if (avfilter_graph_parse_ptr(graph, d.c_str(), &inputs, &outputs, nullptr) < 0) BenchFail("parse", 0);
    avfilter_inout_free(&outputs);
    avfilter_inout_free(&inputs);
    if (avfilter_graph_config(graph, nullptr) < 0) BenchFail("config", 0);
    for (int c = 0; c < 2; ++c) {
      // Seeds 1 and 2 give the same two pictures that GeneratorSide uses.
      const std::vector<uint8_t> picture = VideoPicture(c + 1);
      AVFrame* f = in[c] = av_frame_alloc();
      f->format = AV_PIX_FMT_UYVY422, f->width = kW, f->height = kH;
      f->interlaced_frame = 1, f->top_field_first = 1;
      av_frame_get_buffer(f, 64);
      for (int y = 0; y < kH; ++y) std::memcpy(f->data[0] + y * f->linesize[0], &picture[size_t(y) * kW * 2], kW * 2);
    }
  }
  ~AvfilterSide() {
    for (AVFrame*& f : in) av_frame_free(&f);
    av_frame_free(&titleFrame);
    av_frame_free(&got);
    avfilter_graph_free(&graph);
  }
  // Both inputs get the same pts so that overlay pairs them, and both are pushed before the pull,
  // since the sink needs the two of them to deliver a frame. KEEP_REF leaves the frames with this
  // struct, which sends them again later.
  double Step(int step) {
    const auto start = Clock::now();
    in[step & 1]->pts = titleFrame->pts = pts++;
    if (av_buffersrc_add_frame_flags(main, in[step & 1], AV_BUFFERSRC_FLAG_KEEP_REF) < 0) BenchFail("push", step);
    if (av_buffersrc_add_frame_flags(title, titleFrame, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) BenchFail("push title", step);
    if (av_buffersink_get_frame(sink, got) < 0) BenchFail("pull", step);
    av_frame_unref(got);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
};

// The best round's mean milliseconds a frame.
template <class Run>
double Best(int rounds, int frames, Run run) {
  double best = 1e30;
  for (int r = 0; r < rounds; ++r) {
    double total = 0;
    // The step number runs on across rounds: with 50 frames, frame 3 of round 2 is step 103, so
    // the two pictures keep alternating. Only what run itself reports is added up, which leaves
    // its preparations uncounted.
    for (int i = 0; i < frames; ++i) total += run(r * frames + i);
    best = std::min(best, total / frames);
  }
  return best;
}

double GeneratorMs(const std::string& png, bool worker, bool squeeze, int frames, int rounds) {
  GeneratorSide side(png, worker, squeeze);
  // Three untimed steps let one-time work finish first. Frame times run on from there, so the
  // first measured frame starts at 3 * 400000 = 1200000.
  for (int i = 0; i < 3; ++i) side.Step(side.Frame(i));
  return Best(rounds, frames, [&](int step) {
    // Made before Step starts its clock, so allocating and filling the frame is not measured.
    CComPtr<IUnknown> frame = side.Frame(step);
    return side.Step(frame);
  });
}

double AvfilterMs(const std::vector<uint8_t>& bgra, bool squeeze, int frames, int rounds) {
  // One graph serves the warm-up and all rounds; its pts goes on counting although the step
  // numbers start again at 0.
  AvfilterSide side(bgra, squeeze);
  for (int i = 0; i < 3; ++i) side.Step(i);
  return Best(rounds, frames, [&](int step) { return side.Step(step); });
}

}  // namespace

// Makes the picture generator, which is local to this source, available to other parts of the
// bench.
std::vector<uint8_t> BenchVideoPicture(int seed) { return VideoPicture(seed); }

void BenchFail(const char* what, long code) {
  std::fprintf(stderr, "cg_bench: %s failed (%ld)\n", what, code);
  std::exit(1);
}

CComObject<CCoCharGen>* BenchGeneratorMake(bool worker) {
  CComObject<CCoCharGen>* cg = nullptr;
  if (FAILED(CComObject<CCoCharGen>::CreateInstance(&cg))) BenchFail("generator", 0);
  // CreateInstance returns an object with a reference count of 0. This reference becomes the
  // caller's, who has to release it.
  cg->AddRef();
  CComQIPtr<IZrProperties> props(cg->GetUnknown());
  props->SetZrProps(CComBSTR(u"Overlay.Thread"), CComBSTR(worker ? u"1" : u"0"));
  props->SetZrProps(CComBSTR(u"ExtraBuffer.Mode"), CComBSTR(u"0"));
  props->SetZrProps(CComBSTR(u"OnFrameEvent.Enabled"), CComBSTR(u"0"));
  return cg;
}

CComPtr<IUnknown> BenchFrameMake(const std::vector<uint8_t>& picture, LONGLONG time) {
  VX_AV_PROPS props = Props();
  CComPtr<IUnknown> frame;
  // The buffer size is derived from the same properties that are then set on the frame, so the two
  // agree.
  if (FAILED(FrameCreateSized(static_cast<INT>(VidPropsBufferSize(&props.vidProps)), &frame))) BenchFail("frame", 0);
  CComQIPtr<IVxFrame_I> f(frame);
  f->FrameAVPropsSet(&props);
  VX_TIME t{time, time + 400000, {}, {}};
  f->FrameTimeSet(&t);
  BYTE* video = nullptr;
  LONG size = 0;
  f->FrameAllGet_I(nullptr, nullptr, nullptr, nullptr, &video, &size);
  // The smaller of the two sizes bounds the copy, so it neither reads past the picture nor writes
  // past the frame.
  std::memcpy(video, picture.data(), std::min<size_t>(size, picture.size()));
  return frame;
}

void FramePathBench(const char* only, int frames, int rounds) {
  if (!QvFactory_Get()) BenchFail("frame factory", 0);
  const std::string png = (std::filesystem::temp_directory_path() / "cg_bench_title.png").string();
  const std::vector<uint8_t> title = TitleDraw(png);
  // A null or empty name runs both comparisons; otherwise only the one named.
  const bool all = !only || !*only;
  if (all || !std::strcmp(only, "overlay")) {
    // Each call builds a fresh generator, so no state carries over between the two thread
    // settings. A ratio is ours over theirs: 3.5 ms against 5.0 ms prints 0.70, and lower is
    // better for the generator.
    const double inline0 = GeneratorMs(png, false, false, frames, rounds);
    const double worker1 = GeneratorMs(png, true, false, frames, rounds);
    const double theirs = AvfilterMs(title, false, frames, rounds);
    std::printf("overlay 1080i50 UYVY full-screen title  Overlay.Thread 0 %7.3f ms  Overlay.Thread 1 (caller) %7.3f ms"
                "  libavfilter overlay %7.3f ms  ratios %.2f %.2f (goal 0.7)\n",
                inline0, worker1, theirs, inline0 / theirs, worker1 / theirs);
  }
  if (all || !std::strcmp(only, "squeeze")) {
    const double ours = GeneratorMs(png, false, true, frames, rounds);
    // The filter side takes the title from memory as straight alpha, while the generator loads the
    // same drawing from the PNG.
    const double theirs = AvfilterMs(title, true, frames, rounds);
    std::printf("squeeze-back (480,270,1440,810) with title  ours %7.3f ms  libavfilter scale,pad,overlay %7.3f ms"
                "  ratio %.2f (goal 1.0)\n",
                ours, theirs, ours / theirs);
  }
  // Removed only after the last generator is done, as each one is given this path anew.
  std::filesystem::remove(png);
}
