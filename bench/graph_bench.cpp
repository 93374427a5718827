// The DirectShow layer against ffmpeg on the same work: a 1080i H.264 file decoded through a
// graph (file splitter, video decoder, null video renderer, no clock) and by `ffmpeg -i FILE -f null -`.
//   build/bin/graph_bench [--file FILE] [--seconds N] [--runs R]
// Without --file it makes a 1080i25 H.264 file of N seconds (default 20) with ffmpeg first.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FileBench.h"
#include "atlbase.h"
#include "dshow.h"
#include "win/utf.h"
#include "windows.h"

namespace {

// Decodes the file through a graph ending in the null video renderer (which takes only decoded
// video, so the graph inserts the decoder); the seconds from Run to EC_COMPLETE, or -1.
double GraphRun(const std::string& file) {
  CComPtr<IGraphBuilder> graph;
  CComPtr<IBaseFilter> source, sink;
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                              reinterpret_cast<void**>(&graph))) ||
      FAILED(CoCreateInstance(CLSID_VideoRendererDefault, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void**>(&sink))))
    return -1;
  const std::u16string name = corvane::win::ToUtf16(file);
  if (FAILED(graph->AddSourceFilter(name.c_str(), u"source", &source)) || FAILED(graph->AddFilter(sink, u"null")))
    return -1;
  CComPtr<IPin> out = bench::OutputVideoPin(source), in;
  CComPtr<IEnumPins> pins;
  sink->EnumPins(&pins);
  pins->Next(1, &in, nullptr);
  if (!out || FAILED(graph->Connect(out, in))) return -1;
  return bench::RunGraph(graph);
}

}  // namespace

int main(int argc, char** argv) {
  std::string file;
  int seconds = 20, runs = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--file") file = argv[i + 1];
    else if (a == "--seconds") seconds = std::atoi(argv[i + 1]);
    else if (a == "--runs") runs = std::atoi(argv[i + 1]);
  }
  if (!bench::EnsureFile(file, "graph_bench_1080i.ts", seconds)) return 1;
  // The best of several runs of each, alternating, so that both see the same machine.
  double graphBest = 1e9, ffmpegBest = 1e9;
  for (int r = 0; r < runs; ++r) {
    const double g = GraphRun(file), f = bench::FfmpegRun(file, "");
    if (g < 0 || f < 0) {
      std::fprintf(stderr, "run %d failed (graph %.3f, ffmpeg %.3f)\n", r, g, f);
      return 1;
    }
    std::printf("run %d: graph %.3f s, ffmpeg %.3f s\n", r, g, f);
    graphBest = std::min(graphBest, g);
    ffmpegBest = std::min(ffmpegBest, f);
  }
  std::printf("graph (splitter, decoder, null video renderer): %.3f s\nffmpeg -f null:                                %.3f s\n"
              "ratio graph/ffmpeg: %.3f (goal: at most 1.10)\n",
              graphBest, ffmpegBest, graphBest / ffmpegBest);
  return 0;
}
