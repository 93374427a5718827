// The graph part of cg_bench (--only graph): a 1080i50 4:2:2 MPEG-2 clip (the source filter takes no
// raw video) decoded to UYVY through the FFmpeg source and decoder, the generator as an in-place filter with a full-screen title and the null video renderer
// (no clock), beside `ffmpeg -i clip -i title.png -filter_complex overlay -f null -` on the same clip;
// the best seconds of each over the rounds and the ratio, ours over theirs. The pins part (--only
// pins): the same graph with the generator without items, in place and with an extra buffer, beside
// the graph without the generator and an av_image_copy of each frame; ms per sample and the ratios.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "CoZrCharGen.h"
#include "FileBench.h"
#include "cg_frame_bench.h"
#include "win/utf.h"

namespace {

[[noreturn]] void GraphFail(const char* what) {
  std::fprintf(stderr, "cg_bench graph: %s failed\n", what);
  std::exit(1);
}

// The pins of the graph: the source's video output and the null renderer's input.
void GraphPins(IGraphBuilder* graph, const std::string& clip, IBaseFilter* sink, CComPtr<IPin>& out,
               CComPtr<IPin>& in) {
  CComPtr<IBaseFilter> source;
  if (const HRESULT hr = graph->AddSourceFilter(corvane::win::ToUtf16(clip).c_str(), u"source", &source); FAILED(hr)) {
    std::fprintf(stderr, "source 0x%08X\n", static_cast<unsigned>(hr));
    GraphFail("source");
  }
  if (FAILED(graph->AddFilter(sink, u"null"))) GraphFail("filters");
  out = bench::OutputVideoPin(source);
  CComPtr<IEnumPins> pins;
  sink->EnumPins(&pins);
  pins->Next(1, &in, nullptr);
  if (!out || !in) GraphFail("pins");
}

CComPtr<IGraphBuilder> GraphMake(CComPtr<IBaseFilter>& sink) {
  CComPtr<IGraphBuilder> graph;
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                              reinterpret_cast<void**>(&graph))) ||
      FAILED(CoCreateInstance(CLSID_VideoRendererDefault, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void**>(&sink))))
    GraphFail("graph");
  return graph;
}

// Source, decoder, generator (with the title, or without items; `mode` its "ExtraBuffer.Mode"),
// null renderer; the seconds from Run to the end of the clip. Without `withGenerator` the decoder
// feeds the renderer with the very type it gave the generator.
double GraphSide(const std::string& clip, const std::string& title, LONGLONG& frames, bool withGenerator = true,
                 const char16_t* mode = u"0") {
  CComPtr<IBaseFilter> sink;
  CComPtr<IGraphBuilder> graph = GraphMake(sink);
  CComPtr<IPin> out, in;
  GraphPins(graph, clip, sink, out, in);
  CComObject<CCoCharGen>* cg = BenchGeneratorMake(false);
  CComPtr<IUnknown> hold(cg->GetUnknown());
  cg->Release();
  CComQIPtr<IZrProperties>(cg->GetUnknown())->SetZrProps(CComBSTR(u"ExtraBuffer.Mode"), CComBSTR(mode));
  CComBSTR id;
  if (!title.empty() && FAILED(cg->AddNewItem(CComBSTR(corvane::win::ToUtf16(title).c_str()), 0, 0, 0, 1, &id)))
    GraphFail("title item");
  if (FAILED(graph->AddFilter(cg, u"generator"))) GraphFail("filters");
  if (FAILED(graph->Connect(out, cg->InputPin()))) GraphFail("connection");
  if (withGenerator) {
    if (FAILED(graph->ConnectDirect(cg->OutputPin(), in, nullptr))) GraphFail("connection");
  } else {
    CComPtr<IPin> decoded;
    CDSMediaType type;
    cg->InputPin()->ConnectedTo(&decoded);
    cg->InputPin()->ConnectionMediaType(&type);
    if (FAILED(graph->RemoveFilter(cg)) || FAILED(graph->ConnectDirect(decoded, in, &type))) GraphFail("connection");
  }
  const double seconds = bench::RunGraph(graph);
  if (seconds < 0) GraphFail("run");
  frames = withGenerator ? cg->FrameCounter() : 0;
  return seconds;
}

// av_image_copy of a 1080 UYVY frame, `frames` times: the seconds.
double CopySide(int frames) {
  constexpr int kWidth = 1920, kHeight = 1080;
  std::vector<uint8_t> from(static_cast<size_t>(kWidth) * kHeight * 2, 0x80), to(from.size());
  uint8_t* src[4] = {from.data()};
  uint8_t* dst[4] = {to.data()};
  int lines[4] = {kWidth * 2};
  const auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) {
    from[static_cast<size_t>(i) % from.size()] = static_cast<uint8_t>(i);
    av_image_copy(dst, lines, const_cast<const uint8_t**>(src), lines, AV_PIX_FMT_UYVY422, kWidth, kHeight);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  if (to[1] != from[1]) GraphFail("copy");
  return seconds;
}

double FfmpegSide(const std::string& clip, const std::string& title) {
  const std::string cmd = "ffmpeg -nostdin -v error -i '" + clip + "' -i '" + title +
                          "' -filter_complex overlay -f null -";
  const auto begin = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) GraphFail("ffmpeg overlay");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

}  // namespace

// The clip of the graph cases: 1080i50 4:2:2 MPEG-2.
std::string GraphClipMake(int frames) {
  const std::string clip = (std::filesystem::temp_directory_path() / "cg_bench_graph.ts").string();
  const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc2=s=1920x1080:r=50 -frames:v " +
                           std::to_string(frames) +
                           " -vf tinterlace=interleave_top,fieldorder=tff -c:v mpeg2video -pix_fmt yuv422p -flags +ildct+ilme "
                           "-q:v 2 '" + clip + "'";
  if (std::system(make.c_str()) != 0) GraphFail("ffmpeg clip");
  return clip;
}

void PinsBench(int frames, int rounds) {
  const std::string clip = GraphClipMake(frames);
  double bare = 1e30, inPlace = 1e30, extra = 1e30, copy = 1e30;
  LONGLONG drawn = 0;
  for (int r = 0; r < rounds; ++r) {
    bare = std::min(bare, GraphSide(clip, {}, drawn, false));
    inPlace = std::min(inPlace, GraphSide(clip, {}, drawn, true, u"0"));
    if (drawn != frames) GraphFail("every frame through the generator");
    extra = std::min(extra, GraphSide(clip, {}, drawn, true, u"1"));
    if (drawn != frames) GraphFail("every frame through the generator");
    copy = std::min(copy, CopySide(frames));
  }
  const double ms = 1000.0 / frames;
  std::printf("graph 1080i50 UYVY, %d frames, generator without items  bare graph %.3f ms/sample  in place %.3f "
              "ms/sample (ratio %.3f, goal 1.05)  extra buffer %.3f ms/sample (ratio %.3f to bare + copy, goal "
              "1.1)  av_image_copy %.3f ms/frame\n",
              frames, bare * ms, inPlace * ms, inPlace / bare, extra * ms, extra / (bare + copy), copy * ms);
  std::filesystem::remove(clip);
}

void GraphBench(int frames, int rounds) {
  const std::string clip = GraphClipMake(frames);
  const std::string title = (std::filesystem::temp_directory_path() / "cg_bench_title.png").string();
  const std::string make = "ffmpeg -v error -y -f lavfi -i 'color=c=0x2060C0@0.6:s=1920x1080,format=rgba' "
                           "-frames:v 1 '" + title + "'";
  if (std::system(make.c_str()) != 0) GraphFail("ffmpeg title");
  double ours = 1e30, theirs = 1e30;
  LONGLONG drawn = 0;
  for (int r = 0; r < rounds; ++r) {
    ours = std::min(ours, GraphSide(clip, title, drawn));
    if (drawn != frames) GraphFail("the title on every frame");
    theirs = std::min(theirs, FfmpegSide(clip, title));
  }
  std::printf("graph 1080i50 UYVY, %d frames, full-screen title  ours (source, decoder, generator filter, null "
              "renderer) %.3f s  ffmpeg overlay %.3f s  ratio %.2f (goal 1.0)\n",
              frames, ours, theirs, ours / theirs);
  std::filesystem::remove(clip);
  std::filesystem::remove(title);
}
