// The blur part of cg_bench: CBlur with 9 x 9 and 31 x 31 windows over a 1920 x 200 ARGB32 picture
// beside libavfilter's avgblur with the same radii on the same picture as gbrap, and the item's
// shadow effect (UpdateEffects: alpha mask, its blur, the offset shadow under the picture) beside a
// libavfilter graph doing the same (the alpha tinted, blurred, moved, the picture overlaid), in
// alternating rounds: the best milliseconds of each and their ratio.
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
#include <functional>
#include <string>
#include <vector>

#include "CoZrCharGen.h"
#include "ImgTransform/Blur.h"
#include "Items/CGItem.h"
#include "XML/XMLProps.h"
#include "cg_frame_bench.h"
#include "win/utf.h"

namespace {

constexpr int kW = 1920, kH = 200;
using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "cg_bench blur: %s failed\n", what);
  std::exit(1);
}

// A premultiplied picture: soft alpha bands, colours at most their alpha.
std::vector<uint8_t> Picture(int w, int h) {
  std::vector<uint8_t> bytes(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = bytes.data() + (size_t(y) * w + x) * 4;
      const uint8_t a = static_cast<uint8_t>((x / 40 + y / 25) % 3 == 0 ? 0 : (x * 3 + y) % 256);
      for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(a ? (x * (c + 2) + y * 5) % (a + 1) : 0);
      p[3] = a;
    }
  return bytes;
}

// One filter graph from a gbrap picture of w x h to its sink.
struct Graph {
  AVFilterGraph* graph = avfilter_graph_alloc();
  AVFilterContext *in = nullptr, *sink = nullptr;
  AVFrame* planes = av_frame_alloc();
  AVFrame* got = av_frame_alloc();
  int64_t pts = 0;

  Graph(const std::vector<uint8_t>& bgra, int w, int h, const std::string& chain) {
    graph->nb_threads = 1;
    char args[160];
    std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/25:pixel_aspect=1/1", w, h,
                  AV_PIX_FMT_GBRAP);
    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    if (avfilter_graph_create_filter(&in, avfilter_get_by_name("buffer"), "in", args, nullptr, graph) < 0 ||
        avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph) < 0)
      Fail("graph");
    outputs->name = av_strdup("in"), outputs->filter_ctx = in, outputs->pad_idx = 0, outputs->next = nullptr;
    inputs->name = av_strdup("out"), inputs->filter_ctx = sink, inputs->pad_idx = 0, inputs->next = nullptr;
    if (avfilter_graph_parse_ptr(graph, chain.c_str(), &inputs, &outputs, nullptr) < 0 ||
        avfilter_graph_config(graph, nullptr) < 0)
      Fail(chain.c_str());
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    planes->format = AV_PIX_FMT_GBRAP, planes->width = w, planes->height = h;
    if (av_frame_get_buffer(planes, 64) < 0) Fail("frame");
    const int channelOf[4] = {1, 0, 2, 3};  // the BGRA byte of each gbrap plane
    for (int p = 0; p < 4; ++p)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          planes->data[p][y * planes->linesize[p] + x] = bgra[(size_t(y) * w + x) * 4 + channelOf[p]];
  }
  ~Graph() {
    av_frame_free(&planes);
    av_frame_free(&got);
    avfilter_graph_free(&graph);
  }
  void Run() {
    AVFrame* frame = av_frame_clone(planes);
    frame->pts = pts++;
    if (av_buffersrc_add_frame(in, frame) < 0 || av_buffersink_get_frame(sink, got) < 0) Fail("filtering");
    av_frame_free(&frame);
    av_frame_unref(got);
  }
};

// The shadow through an item of the generator: a picture of the bench's own shown in place, the
// finished effects dropped before every run so that each run makes them.
void ShadowBench(const std::vector<uint8_t>& picture, int pictures, int rounds) {
  CComObject<CCoCharGen>* cg = nullptr;
  if (FAILED(CComObject<CCoCharGen>::CreateInstance(&cg))) Fail("generator");
  cg->AddRef();
  CComBSTR uyvy(u"UYVY");
  CG_VIDEO_PROPS video{25.0, uyvy, kW, 1080, eCGI_Progressive, 0, 0};
  if (FAILED(cg->SetVideoProperties(&video)) || FAILED(cg->MixingStart())) Fail("generator start");
  const int inner = kW - 2 * CCoCharGen::CCGItem::kBorder, innerH = kH - 2 * CCoCharGen::CCGItem::kBorder;
  const std::u16string desc = u"<cg-item><cg-props width='" + corvane::win::ToUtf16(std::to_string(inner)) +
                              u"' height='" + corvane::win::ToUtf16(std::to_string(innerH)) +
                              u"'/><graphics type='rect' color='#00000000' effects='shadow 3 128 6 0'/></cg-item>";
  CComBSTR id(u"shadow");
  if (FAILED(cg->AddNewItem(CComBSTR(desc.c_str()), 0, 0, 0, 1, &id))) Fail("item");
  CCoCharGen::CCGItem* item = cg->FindItem(u"shadow");
  const PIC_PROPS shown = item->ItemPicture();
  // The bench's picture in the item's layout (rows of the item's row width).
  std::vector<uint8_t> laid(size_t(shown.nRowWidth) * kH * 4, 0);
  for (int y = 0; y < kH; ++y)
    std::copy_n(picture.begin() + size_t(y) * kW * 4, size_t(std::min<LONG>(kW, shown.nRowWidth)) * 4,
                laid.begin() + size_t(y) * shown.nRowWidth * 4);
  const PIC_PROPS props{static_cast<DWORD>(eQvCC_ARGB32), shown.nWidth, shown.nHeight, shown.nRowWidth};
  if (FAILED(item->UpdateScaledImage(laid.data(), &props))) Fail("picture");
  Graph theirs(picture, kW, kH,
               "split[fg][s];[s]lutrgb=r=0:g=0:b=0:a=val*128/255,gblur=sigma=1.7:steps=1,"
               "pad=iw+3:ih+3:3:3:color=0x00000000,crop=iw-3:ih-3:0:0[sh];[sh][fg]overlay=format=gbrp");
  CompareBest("shadow effect 1920x200", "libavfilter lutrgb,gblur,pad,overlay", pictures, rounds,
          [&] {
            item->EffectsRefresh(false);
            if (FAILED(item->UpdateEffects())) Fail("UpdateEffects");
          },
          [&] { theirs.Run(); });
  cg->Release();
}

}  // namespace

void BlurBench(int pictures, int rounds) {
  const std::vector<uint8_t> picture = Picture(kW, kH);
  std::vector<uint8_t> out(picture.size());
  const PIC_PROPS props{static_cast<DWORD>(eQvCC_ARGB32), kW, -kH, kW};
  for (const int size : {9, 31}) {
    CBlur blur;
    Graph theirs(picture, kW, kH, "avgblur=sizeX=" + std::to_string(size / 2) + ":sizeY=" + std::to_string(size / 2));
    const std::string what = "CBlur " + std::to_string(size) + "x" + std::to_string(size) + " 1920x200 ARGB32";
    CompareBest(what.c_str(), "libavfilter avgblur (gbrap)", pictures, rounds,
            [&] {
              if (blur.Blur(picture.data(), out.data(), &props, &props, size, size) != S_OK) Fail("CBlur");
            },
            [&] { theirs.Run(); });
  }
  ShadowBench(picture, pictures, rounds);
}
