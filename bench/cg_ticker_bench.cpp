// The crawl part of cg_bench (--only ticker): a crawl ticker holding one 300-character line
// (DejaVu Sans 48 px, speed -2 pixels a field) on 1080i50 UYVY frames through OnMediaReceive in
// place (the frame advance, the ticker motion and the drawing of both fields), beside
// libavfilter's drawtext scrolling the same text at the same speed (4 pixels a frame) on the same
// frames as yuv422p, in process with one thread. Alternating rounds, the best of each: milliseconds
// a frame and the ratio (ours over drawtext's; the goal is 1.0 at most); the first frame (the
// layout and the rendering of the piece, the filter graph's set-up) printed apart.
#include <cstdint>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "Base/VxModule.h"
#include "CoZrCharGen.h"
#include "Items/CGItem.h"
#include "cg_frame_bench.h"
#include "win/utf.h"

namespace {

constexpr int kW = 1920, kH = 1080, kTop = 960, kRows = 80;
constexpr char kFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const char* what, long code) {
  std::fprintf(stderr, "cg_bench: %s failed (%ld)\n", what, code);
  std::exit(1);
}

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// 300 characters of headlines.
std::string Line() {
  const std::string words = "Markets close higher as the evening session ends - weather: rain moving east overnight - ";
  std::string line;
  while (line.size() < 300) line += words;
  line.resize(300);
  return line;
}

// ---- the generator ----

struct TickerSide {
  CComObject<CCoCharGen>* cg = nullptr;
  std::vector<uint8_t> pictures[2];
  LONGLONG time = 0;
  double firstMs = 0;

  explicit TickerSide(const std::string& text) {
    pictures[0] = BenchVideoPicture(1);
    pictures[1] = BenchVideoPicture(2);
    CComPtr<IUnknown> frame = BenchFrameMake(pictures[0], time);
    const auto start = Clock::now();
    cg = BenchGeneratorMake(false);
    CComBSTR tickerId, textId;
    if (FAILED(cg->TickerAddNew(CComBSTR(u"type='crawl' speed='-2' distance='1'"), 0, kTop, kW, kRows, 0, 1, &tickerId)))
      Fail("ticker", 0);
    const std::u16string desc =
        u"<text face='DejaVu Sans' font-size='48' color='white'>" + corvane::win::ToUtf16(text) + u"</text>";
    if (FAILED(cg->AddNewItem(CComBSTR(desc.c_str()), 0, 0, 0, 1, &textId))) Fail("text", 0);
    {
      std::lock_guard<std::recursive_mutex> lock(cg->ItemsLock());
      CCoCharGen::CCGItem* ticker = cg->FindItem(tickerId);
      CCoCharGen::CCGItem* piece = cg->FindItem(textId);
      if (!ticker || !piece || !piece->SetGroup(ticker)) Fail("ticker member", 0);
      ticker->UpdateGroupTicker(cg->DrawingFormat(), nullptr, nullptr, true, 0);
      piece->m_cgProps.ptPos.x = 0;  // on screen from the first frame, as drawtext's text
    }
    Step(frame);
    firstMs = MsSince(start);
  }
  ~TickerSide() { cg->Release(); }
  CComPtr<IUnknown> Frame(int step) {
    time += 400000;
    return BenchFrameMake(pictures[step & 1], time);
  }
  void Step(IUnknown* frame) {
    CComPtr<IUnknown> result;
    if (FAILED(cg->OnMediaReceive(0, nullptr, frame, &result))) Fail("OnMediaReceive", 0);
  }
};

// ---- libavfilter ----

struct DrawtextSide {
  AVFilterGraph* graph = nullptr;
  AVFilterContext *src = nullptr, *sink = nullptr;
  AVFrame* in[2] = {};
  AVFrame* got = av_frame_alloc();
  int64_t pts = 0;
  double firstMs = 0;

  explicit DrawtextSide(const std::string& textFile) {
    // The same pictures as yuv422p (converted outside the timed part).
    for (int c = 0; c < 2; ++c) {
      const std::vector<uint8_t> uyvy = BenchVideoPicture(c + 1);
      AVFrame* f = in[c] = av_frame_alloc();
      f->format = AV_PIX_FMT_YUV422P, f->width = kW, f->height = kH;
      f->interlaced_frame = 1, f->top_field_first = 1;
      av_frame_get_buffer(f, 64);
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; x += 2) {
          const uint8_t* p = &uyvy[(size_t(y) * kW + x) * 2];
          f->data[1][y * f->linesize[1] + x / 2] = p[0];
          f->data[0][y * f->linesize[0] + x] = p[1];
          f->data[2][y * f->linesize[2] + x / 2] = p[2];
          f->data[0][y * f->linesize[0] + x + 1] = p[3];
        }
    }
    const auto start = Clock::now();
    graph = avfilter_graph_alloc();
    graph->nb_threads = 1;
    char args[160];
    std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/25:pixel_aspect=1/1", kW, kH,
                  AV_PIX_FMT_YUV422P);
    if (avfilter_graph_create_filter(&src, avfilter_get_by_name("buffer"), "in", args, nullptr, graph) < 0 ||
        avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph) < 0)
      Fail("drawtext graph", 0);
    AVFilterContext* text = nullptr;
    const std::string options = std::string("fontfile=") + kFont + ":textfile=" + textFile +
                                ":fontsize=48:fontcolor=white:x=-4*n:y=" + std::to_string(kTop + 10);
    if (avfilter_graph_create_filter(&text, avfilter_get_by_name("drawtext"), "text", options.c_str(), nullptr, graph) <
            0 ||
        avfilter_link(src, 0, text, 0) < 0 || avfilter_link(text, 0, sink, 0) < 0 ||
        avfilter_graph_config(graph, nullptr) < 0)
      Fail("drawtext graph", 1);
    Step(0);
    firstMs = MsSince(start);
  }
  ~DrawtextSide() {
    for (AVFrame*& f : in) av_frame_free(&f);
    av_frame_free(&got);
    avfilter_graph_free(&graph);
  }
  void Step(int step) {
    in[step & 1]->pts = pts++;
    if (av_buffersrc_add_frame_flags(src, in[step & 1], AV_BUFFERSRC_FLAG_KEEP_REF) < 0) Fail("push", step);
    if (av_buffersink_get_frame(sink, got) < 0) Fail("pull", step);
    av_frame_unref(got);
  }
};

}  // namespace

void TickerBench(int frames, int rounds) {
  if (!QvFactory_Get()) Fail("frame factory", 0);
  const std::string line = Line();
  const std::string textFile = (std::filesystem::temp_directory_path() / "cg_bench_ticker.txt").string();
  std::ofstream(textFile) << line;
  TickerSide ours(line);
  DrawtextSide theirs(textFile);
  double bestOurs = 1e30, bestTheirs = 1e30;
  int step = 1;
  for (int r = 0; r < rounds; ++r) {
    std::vector<CComPtr<IUnknown>> made;
    for (int i = 0; i < frames; ++i) made.push_back(ours.Frame(step + i));
    auto start = Clock::now();
    for (const CComPtr<IUnknown>& frame : made) ours.Step(frame);
    bestOurs = std::min(bestOurs, MsSince(start) / frames);
    start = Clock::now();
    for (int i = 0; i < frames; ++i) theirs.Step(step + i);
    bestTheirs = std::min(bestTheirs, MsSince(start) / frames);
    step += frames;
  }
  std::printf("crawl ticker 1080i50 UYVY, 300 characters DejaVu Sans 48 px, speed -2  ours %7.3f ms  libavfilter "
              "drawtext (yuv422p) %7.3f ms  ratio %.2f (goal 1.0)  first frame: ours %.1f ms, drawtext %.1f ms\n",
              bestOurs, bestTheirs, bestOurs / bestTheirs, ours.firstMs, theirs.firstMs);
  std::filesystem::remove(textFile);
}
