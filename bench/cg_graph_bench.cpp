// The graph part of cg_bench (--only graph): a 1080i50 4:2:2 MPEG-2 clip (the source filter takes no
// raw video) decoded to UYVY through the FFmpeg source and decoder, the generator as an in-place filter with a full-screen title and the null video renderer
// (no clock), beside `ffmpeg -i clip -i title.png -filter_complex overlay -f null -` on the same clip;
// the best seconds of each over the rounds and the ratio, ours over theirs.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "CoZrCharGen.h"
#include "FileBench.h"
#include "cg_frame_bench.h"
#include "win/utf.h"

namespace {

[[noreturn]] void GraphFail(const char* what) {
  std::fprintf(stderr, "cg_bench graph: %s failed\n", what);
  std::exit(1);
}

// Source, decoder, generator, null renderer; the seconds from Run to the end of the clip.
double GraphSide(const std::string& clip, const std::string& title, LONGLONG& frames) {
  CComPtr<IGraphBuilder> graph;
  CComPtr<IBaseFilter> source, sink;
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                              reinterpret_cast<void**>(&graph))) ||
      FAILED(CoCreateInstance(CLSID_VideoRendererDefault, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void**>(&sink))))
    GraphFail("graph");
  CComObject<CCoCharGen>* cg = BenchGeneratorMake(false);
  CComPtr<IUnknown> hold(cg->GetUnknown());
  cg->Release();
  CComBSTR id;
  if (FAILED(cg->AddNewItem(CComBSTR(corvane::win::ToUtf16(title).c_str()), 0, 0, 0, 1, &id))) GraphFail("title item");
  if (const HRESULT hr = graph->AddSourceFilter(corvane::win::ToUtf16(clip).c_str(), u"source", &source); FAILED(hr)) {
    std::fprintf(stderr, "source 0x%08X\n", static_cast<unsigned>(hr));
    GraphFail("source");
  }
  if (FAILED(graph->AddFilter(cg, u"generator")) || FAILED(graph->AddFilter(sink, u"null"))) GraphFail("filters");
  CComPtr<IPin> out = bench::OutputVideoPin(source), in;
  CComPtr<IEnumPins> pins;
  sink->EnumPins(&pins);
  pins->Next(1, &in, nullptr);
  if (!out || FAILED(graph->Connect(out, cg->InputPin())) || FAILED(graph->ConnectDirect(cg->OutputPin(), in, nullptr)))
    GraphFail("connection");
  const double seconds = bench::RunGraph(graph);
  if (seconds < 0) GraphFail("run");
  frames = cg->FrameCounter();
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

void GraphBench(int frames, int rounds) {
  const auto dir = std::filesystem::temp_directory_path();
  const std::string clip = (dir / "cg_bench_graph.ts").string(), title = (dir / "cg_bench_title.png").string();
  const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc2=s=1920x1080:r=50 -frames:v " +
                           std::to_string(frames) +
                           " -vf tinterlace=interleave_top,fieldorder=tff -c:v mpeg2video -pix_fmt yuv422p -flags +ildct+ilme "
                           "-q:v 2 '" + clip +
                           "' && ffmpeg -v error -y -f lavfi -i 'color=c=0x2060C0@0.6:s=1920x1080,format=rgba' "
                           "-frames:v 1 '" + title + "'";
  if (std::system(make.c_str()) != 0) GraphFail("ffmpeg clip");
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
