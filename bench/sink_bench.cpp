// The sink filter against ffmpeg on the same work: a 1080i H.264 file decoded through a graph into
// the sink, which makes a frame of the frame factory of every picture (UYVY, copied once, times
// corrected) for a receiver that counts them, and by `ffmpeg -i FILE -pix_fmt uyvy422 -f null -`
// (decoded and converted to the same layout).
//   build/bin/sink_bench [--file FILE] [--seconds N] [--runs R]
// Without --file it makes a 1080i25 H.264 file of N seconds (default 10) with ffmpeg first.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>

#include "CoVxSink.h"
#include "FileBench.h"
#include "com/refcounted.h"
#include "win/utf.h"

namespace {

class CountingReceiver final : public CRefCounted<CountingReceiver, IVxReceiver_I> {
 public:
  STDMETHOD(MediaReceive)(BSTR, IUnknown*, IUnknown* frame) override {
    if (frame) ++frames;
    return S_OK;
  }
  STDMETHOD(MediaEnd)(BSTR channel, IUnknown*, INT) override {
    if (channel) ended = true;
    return S_OK;
  }
  STDMETHOD(MediaFlush)(BSTR, IUnknown*, INT) override { return S_OK; }
  std::atomic<long> frames{0};
  std::atomic<bool> ended{false};
};

// The seconds from Run to the sink's end of the video, with the frames the receiver got; -1 on failure.
double SinkRun(const std::string& file, long* frames) {
  CComPtr<IGraphBuilder> graph;
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                              reinterpret_cast<void**>(&graph))))
    return -1;
  CComPtr<IBaseFilter> sink, source;
  if (FAILED(CCoVxSink::CreateSinkFilter(&sink, nullptr))) return -1;
  CComPtr<CountingReceiver> receiver = CountingReceiver::Make();
  CComQIPtr<IVxSinkDS>(sink)->SetProxy(receiver, nullptr, FALSE);
  const std::u16string name = corvane::win::ToUtf16(file);
  if (FAILED(graph->AddFilter(sink, u"Corvane VxSink")) || FAILED(graph->AddSourceFilter(name.c_str(), u"source", &source)))
    return -1;
  CComPtr<IPin> in;
  sink->FindPin(u"Video", &in);
  CComPtr<IPin> out = bench::OutputVideoPin(source);
  if (!out || !in || FAILED(graph->Connect(out, in))) return -1;
  const double t = bench::RunGraph(graph);
  if (t < 0) return -1;
  *frames = receiver->frames.load();
  graph->RemoveFilter(sink);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  std::string file;
  int seconds = 10, runs = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--file") file = argv[i + 1];
    else if (a == "--seconds") seconds = std::atoi(argv[i + 1]);
    else if (a == "--runs") runs = std::atoi(argv[i + 1]);
  }
  if (!bench::EnsureFile(file, "sink_bench_1080i.ts", seconds)) return 1;
  // The best of several runs of each, alternating, so that both see the same machine.
  double sinkBest = 1e9, ffmpegBest = 1e9;
  long frames = 0;
  for (int r = 0; r < runs; ++r) {
    const double s = SinkRun(file, &frames), f = bench::FfmpegRun(file, "-pix_fmt uyvy422 ");
    if (s < 0 || f < 0) {
      std::fprintf(stderr, "run %d failed (sink %.3f, ffmpeg %.3f)\n", r, s, f);
      return 1;
    }
    std::printf("run %d: sink %.3f s (%ld frames), ffmpeg %.3f s\n", r, s, frames, f);
    sinkBest = std::min(sinkBest, s);
    ffmpegBest = std::min(ffmpegBest, f);
  }
  std::printf("graph into the sink (frames for a receiver): %.3f s\nffmpeg -pix_fmt uyvy422 -f null:           %.3f s\n"
              "ratio sink/ffmpeg: %.3f\n",
              sinkBest, ffmpegBest, sinkBest / ffmpegBest);
  return 0;
}
