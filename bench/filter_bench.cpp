// The video filter plug-in against libavfilter driven directly: the same description on the same
// 1080p I420 pictures, through VxFilterFFM (frames of the frame factory in, new frames out) and
// through a buffer source, the graph and a buffer sink on AVFrames, in the same run.
// Prints milliseconds per frame of both and their ratio (above 1: the plug-in is faster).
//   build/bin/filter_bench [--frames N] [--filter DESCRIPTION]
#include <cstdint>
extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Base/VxModule.h"
#include "TypeLib/Quorvel.h"
#include "TypeLib/TESSALYLib.h"
#include "atlbase.h"
#include "objbase.h"
#include "win/utf.h"

namespace {

// Times one filter description over two routes that share the same picture pattern and timestamps.
// Each timing function builds its own filter and eight painted pictures first, starts the clock
// only then, and returns the mean milliseconds per frame. The loops cycle through the eight
// pictures and restamp them, so painting costs nothing inside the measured part. The main function
// runs both routes briefly and discards those results, then measures them one after the other. A
// failed check ends the process through Fail, so the timing functions have no error return.
constexpr int kW = 1920, kH = 1080;
using Clock = std::chrono::steady_clock;

// Does not return: callers carry on after it without a fallback value, and exit skips the
// destructors of their locals.
void Fail(const char* what, long code) {
  std::fprintf(stderr, "%s failed: %ld\n", what, code);
  std::exit(1);
}

// A picture with a pattern in the three planes of I420.
void Pattern(BYTE* y, int ys, BYTE* u, int us, BYTE* v, int vs, int seed) {
  // Luma stays within 16 to 235. For x = 8, r = 0, seed = 0 the sum is 248, 248 % 220 is 28, and
  // the byte is 44.
  for (int r = 0; r < kH; ++r)
    for (int x = 0; x < kW; ++x) y[r * ys + x] = static_cast<BYTE>(16 + (x * 31 + r + seed) % 220);
  for (int r = 0; r < kH / 2; ++r)
    for (int x = 0; x < kW / 2; ++x) {
      // With the remainder at most 63, u runs from 128 to 191 and v from 65 to 128.
      u[r * us + x] = static_cast<BYTE>(128 + (x + seed) % 64);
      v[r * vs + x] = static_cast<BYTE>(128 - (r + seed) % 64);
    }
}

CComPtr<IQvFrame> FactoryFrame(int seed, LONGLONG start) {
  VX_AV_PROPS props{};
  props.vidProps.fccType = eQvCC_I420;
  props.vidProps.nWidth = kW;
  props.vidProps.nHeight = kH;
  props.vidProps.dblRate = 25;
  props.vidProps.eInterlace = eVxI_Progressive;
  CComPtr<IUnknown> made;
  if (FAILED(QvFactory_Get()->QvFrameCreateFromMem(&props, 0, 0, 0, &made, nullptr))) Fail("frame", 0);
  CComQIPtr<IQvFrame> frame(made);
  QV_VID_PTR p{};
  frame->QvVideoGetBytesEx(&p);
  // The plane addresses arrive as 64-bit integers and must become pointers before they can be
  // written through.
  auto at = [](LONGLONG a) { return reinterpret_cast<BYTE*>(static_cast<uintptr_t>(a)); };
  Pattern(at(p.lpVideoPlanes[0]), p.cbVideoRowBytes[0], at(p.lpVideoPlanes[1]), p.cbVideoRowBytes[1],
          at(p.lpVideoPlanes[2]), p.cbVideoRowBytes[2], seed);
  // Times count units of 100 ns, so 400000 is 40 ms, one frame at the 25 fps set above.
  VX_TIME time{start, start + 400000, {}, static_cast<eVxFrameFlags>(0)};
  frame->QvTimeSet(&time);
  return frame;
}

double PluginMs(int frames, const std::string& description) {
  CComPtr<IVxPlugin> filter;
  if (FAILED(filter.CoCreateInstance(CLSID_VxFilterFFM, nullptr, CLSCTX_INPROC_SERVER))) Fail("VxFilterFFM", 0);
  CComQIPtr<IVxProps> props(filter);
  const std::u16string text = corvane::win::ToUtf16(description);
  props->PropsSet(CComBSTR(u"vfilter"), CComBSTR(text.c_str()));
  std::vector<CComPtr<IQvFrame>> inputs;
  for (int i = 0; i < 8; ++i) inputs.push_back(FactoryFrame(i, 0));
  const auto start = Clock::now();
  for (int i = 0; i < frames; ++i) {
    VX_TIME time{i * 400000LL, (i + 1) * 400000LL, {}, static_cast<eVxFrameFlags>(0)};
    // The input objects are reused, so each needs its new time before every pass: frame 8 takes
    // picture 0 again, now starting at 3200000.
    inputs[i % inputs.size()]->QvTimeSet(&time);
    // Declared inside the loop so that each output is released before the next call; that release
    // is part of the measured time.
    CComPtr<IUnknown> out;
    const HRESULT hr = filter->OnMediaReceive(0, nullptr, inputs[i % inputs.size()], &out);
    if (FAILED(hr)) Fail("OnMediaReceive", hr);
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / frames;
}

double LibavfilterMs(int frames, const std::string& description) {
  AVFilterGraph* graph = avfilter_graph_alloc();
  AVFilterContext *src = nullptr, *sink = nullptr;
  char args[256];
  // The time base of 1/10000000 lets pts carry the same numbers as the plug-in's frame times.
  std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/10000000:pixel_aspect=1/1:frame_rate=25/1",
                kW, kH, AV_PIX_FMT_YUV420P);
  if (avfilter_graph_create_filter(&src, avfilter_get_by_name("buffer"), "in", args, nullptr, graph) < 0 ||
      avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph) < 0)
    Fail("graph ends", 0);
  // The list ends at -1. Limiting the sink to this format makes the graph convert back if the
  // description ends in another one.
  const int formats[] = {AV_PIX_FMT_YUV420P, -1};
  av_opt_set_int_list(sink, "pix_fmts", formats, -1, AV_OPT_SEARCH_CHILDREN);
  // The names are seen from the description's side: the source's open output feeds its input "in",
  // and its output "out" feeds the sink.
  AVFilterInOut* outputs = avfilter_inout_alloc();
  AVFilterInOut* inputs = avfilter_inout_alloc();
  outputs->name = av_strdup("in");
  outputs->filter_ctx = src;
  inputs->name = av_strdup("out");
  inputs->filter_ctx = sink;
  if (avfilter_graph_parse_ptr(graph, description.c_str(), &inputs, &outputs, nullptr) < 0) Fail("parse", 0);
  // Parsing moves both pointers to whatever ends stay unlinked, so the lists are freed only
  // afterwards.
  avfilter_inout_free(&outputs);
  avfilter_inout_free(&inputs);
  if (avfilter_graph_config(graph, nullptr) < 0) Fail("config", 0);

  std::vector<AVFrame*> pictures;
  for (int i = 0; i < 8; ++i) {
    AVFrame* f = av_frame_alloc();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = kW;
    f->height = kH;
    av_frame_get_buffer(f, 64);
    Pattern(f->data[0], f->linesize[0], f->data[1], f->linesize[1], f->data[2], f->linesize[2], i);
    pictures.push_back(f);
  }
  AVFrame* out = av_frame_alloc();
  const auto start = Clock::now();
  for (int i = 0; i < frames; ++i) {
    AVFrame* in = pictures[i % pictures.size()];
    in->pts = i * 400000LL;
    // This call takes its own reference and leaves the caller's frame intact, which is why the
    // pictures can be sent again. The drain below stops at the first negative result, so a filter
    // that yields no picture or several for one input also works.
    if (av_buffersrc_write_frame(src, in) < 0) Fail("push", i);
    while (av_buffersink_get_frame(sink, out) >= 0) av_frame_unref(out);
  }
  // Read before the frees, so teardown is not counted.
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / frames;
  av_frame_free(&out);
  for (AVFrame* f : pictures) av_frame_free(&f);
  avfilter_graph_free(&graph);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 500;
  std::string description = "hflip,eq=contrast=1.2";
  // Options are read in pairs, so a last one without a value is ignored. A count of zero or
  // non-numeric text becomes 1, which keeps the division by frames valid.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--frames")) frames = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--filter")) description = argv[i + 1];
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // FactoryFrame uses the factory without a check of its own, so this must come before the first
  // run.
  if (!QvFactory_Get()) Fail("frame factory", 0);
  // Warm both paths once, then time them.
  PluginMs(10, description);
  LibavfilterMs(10, description);
  const double plugin = PluginMs(frames, description);
  const double direct = LibavfilterMs(frames, description);
  std::printf("filter \"%s\", %d frames of %dx%d I420\n", description.c_str(), frames, kW, kH);
  std::printf("VxFilterFFM plug-in:     %8.3f ms/frame\n", plugin);
  std::printf("libavfilter directly:    %8.3f ms/frame\n", direct);
  std::printf("ratio (libavfilter / plug-in): %.3f\n", direct / plugin);
  CoUninitialize();
  return 0;
}
