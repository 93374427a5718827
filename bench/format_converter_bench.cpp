// The format converter against FFmpeg driven by hand, in alternating rounds of the same run:
// 1080p yuv420p media frames to 720p uyvy422 through FormatConverterAV with its direct scaler
// against sws_scale_frame with the same flags (bicubic) and threads, and through its conversion
// graph against a hand-built graph of the same description; then a 1080p UYVY frame of the frame
// factory through ExtractVideo and CreateQvFrame (one copy) against av_image_copy into a new frame.
// Prints frames per second of each pair and their ratio.
//   build/bin/format_converter_bench [--frames N]
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "AvPairs.h"
#include "Base/VxModule.h"
#include "TypeLib/Internal.h"
#include "nvkit/media/ObjectsFactory.h"
#include "nvkit/node/NodeTree.h"
#include "src/av_filters/av_filtergraph_processors.h"
#include "src/av_wrappers/av_xobject_media.h"
#include "src/converters/format_converter_av.h"
#include "src/handlers/qv_bridge.win/qv_frame_bridge.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace {

using namespace nvkit;
using namespace nvkit::av_lib;
using namespace bench;

constexpr int kThreads = 8;  // the direct scaler's default

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "format_converter_bench: %s\n", what);
  std::exit(1);
}

// One conversion; the run stops when it gives no picture.
void ConvertOne(IFormatConverter& converter, const std::shared_ptr<const IMediaFrame>& frame) {
  MediaFrames collected;
  auto result = converter.ConvertFrame(frame, nullptr, collected);
  if (!result || result.Value().size() != 1) Fail("the converter gave no picture");
}

void DirectPair(int frames, const AVFrame* source) {
  const NvVideoFormat input = VideoFormat("yuv420p", 1920, 1080);
  const NvVideoFormat target = VideoFormat("uyvy422", 1280, 720);
  NvKeyPath scalerKey = NvKeyPath::FromText("av_scaler_name"), threadsKey = NvKeyPath::FromText("threads");
  auto settings = NodeFactoryCreate(1);
  NodeValueSetAtPath(settings, scalerKey, NvValue::FromString("sws_direct"));
  NodeValueSetAtPath(settings, threadsKey, NvValue(kThreads));
  auto converter = nvkit::impl::FormatConverterAV::Create(NvFormat::FromVideo(&target), settings, nullptr);
  const auto frame = MediaFrameOf(source, input);
  auto hand = SwsContextCreate(1920, 1080, AV_PIX_FMT_YUV420P, 1280, 720, AV_PIX_FMT_UYVY422, true, SWS_BICUBIC,
                               kThreads);
  if (!hand) Fail("no scaler context");
  Pair("direct scaler 1080p -> 720p uyvy422", frames, [&] { ConvertOne(*converter, frame); },
       [&] {
         AVFramePtr out(av_frame_alloc());
         if (sws_scale_frame(hand.Value().get(), out.get(), source) < 0) Fail("sws_scale_frame failed");
       });
}

void GraphPair(int frames, const AVFrame* source) {
  const NvVideoFormat input = VideoFormat("yuv420p", 1920, 1080);
  const NvVideoFormat target = VideoFormat("uyvy422", 1280, 720);
  auto converter = nvkit::impl::FormatConverterAV::Create(NvFormat::FromVideo(&target), nullptr, nullptr);
  const auto frame = MediaFrameOf(source, input);
  // The converter's sink asks for the pixel format; the hand graph's format filter does the same.
  const std::string description = AVFilterGraph_Video::Description(input, &target, nullptr, {}) + ",format=uyvy422";
  HandGraph hand(description, &source, 1);
  AVFramePtr out(av_frame_alloc());
  int64_t pts = 0;
  AVFramePtr picture(av_frame_clone(source));
  Pair("conversion graph 1080p -> 720p uyvy422", frames, [&] { ConvertOne(*converter, frame); },
       [&] {
         picture->pts = pts++;
         Put(hand.sources[0], picture.get(), AV_BUFFERSRC_FLAG_KEEP_REF);
         if (av_buffersink_get_frame(hand.sink, out.get()) < 0) Fail("hand graph gave no frame");
         av_frame_unref(out.get());
       });
  std::printf("  graph: %s\n", description.c_str());
}

void BridgePair(int frames) {
  IQvFactory* factory = QvFactory_Get();
  if (!factory) {
    std::printf("bridge: no frame factory, skipped\n");
    return;
  }
  VX_AV_PROPS props{};
  props.vidProps.fccType = eQvCC_UYVY;
  props.vidProps.nWidth = 1920;
  props.vidProps.nHeight = 1080;
  props.vidProps.dblRate = 25.0;
  props.vidProps.eInterlace = eVxI_Progressive;
  CComPtr<IUnknown> made;
  if (FAILED(factory->QvFrameCreateFromMem(&props, 0, 0, 0, &made, nullptr))) Fail("no factory frame");
  CComQIPtr<IQvFrame> qv(made);
  QV_VID_PTR planes{};
  CComQIPtr<IQvFrameEx>(qv)->VideoPtrGet(&planes);
  auto* bytes = reinterpret_cast<uint8_t*>(planes.lpVideoPlanes[0]);
  const int rowBytes = planes.cbVideoRowBytes[0];
  for (int y = 0; y < 1080; ++y) std::memset(bytes + static_cast<ptrdiff_t>(y) * rowBytes, y % 220 + 16, 3840);
  std::shared_ptr<IMediaFrame> templ;
  Pair("ExtractVideo + CreateQvFrame 1080p UYVY", frames,
       [&] {
         auto extracted = ExtractVideo(qv, templ, 0, std::nullopt);
         if (!extracted) Fail("ExtractVideo failed");
         templ = extracted.Value();
         auto back = CreateQvFrame(templ, factory, false);
         if (!back) Fail("CreateQvFrame failed");
       },
       [&] {
         AVFramePtr out(av_frame_alloc());
         out->format = AV_PIX_FMT_UYVY422;
         out->width = 1920;
         out->height = 1080;
         if (av_frame_get_buffer(out.get(), 0) < 0) Fail("no frame");
         const uint8_t* src[4] = {bytes};
         const int srcLines[4] = {rowBytes};
         av_image_copy(out->data, out->linesize, src, srcLines, AV_PIX_FMT_UYVY422, 1920, 1080);
       });
}

}  // namespace

int main(int argc, char** argv) {
  // Both sides allocate a new picture per frame. The converter keeps its newest output as the
  // template of the next, the hand side frees each at once; left to itself glibc then maps and
  // returns those pages (and takes their faults) on one side and not the other.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  int frames = 300;
  for (int i = 1; i + 1 < argc; ++i)
    if (!std::strcmp(argv[i], "--frames")) frames = std::max(kRounds, std::atoi(argv[i + 1]));
  const AVFramePtr source = Picture(AV_PIX_FMT_YUV420P, 1920, 1080, 0);
  std::printf("format converter, %d frames in %d alternating rounds (ratio: ours / by hand)\n", frames, kRounds);
  DirectPair(frames, source.get());
  GraphPair(frames, source.get());
  BridgePair(frames);
  return 0;
}
