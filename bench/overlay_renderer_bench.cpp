// The overlay renderer against one libavfilter graph of N scale and N overlay filters fed the same
// frames directly, in alternating rounds of one run: a 1080p yuv420p target per frame and N 1080p
// blocks drawn at a quarter of the output each. Moving blocks bring a new picture every frame (the
// renderer scales each one); still blocks keep theirs (the renderer scales them once, the graph
// every frame). Prints composed frames per second of both and their ratio.
//   build/bin/overlay_renderer_bench [--blocks N] [--frames F]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "src/av_wrappers/av_xobject_media.h"
#include "src/complex/overlay/overlay_renderer.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

namespace {

using Clock = std::chrono::steady_clock;
using namespace nvkit;
using namespace nvkit::av_lib;

// Shared by the wrapped media and the graph: the buffer filters declare the same 1/25, so a
// timestamp step of 1 is one frame of 40 ms.
constexpr AVRational kTimeBase{1, 25};

// Fills each row of a plane with a single byte, so seeds give visibly different pictures at little
// cost: seed 2, plane 1, row 10 gives 10 + 14 + 50 = 74. The byte wraps at 256, so seeds 256 apart
// give the same picture.
AVFramePtr Picture(int seed) {
  AVFramePtr frame(av_frame_alloc());
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = 1920;
  frame->height = 1080;
  // The format and size must be set before this call, because the buffers are sized from them;
  // alignment 0 lets the library choose the row padding.
  av_frame_get_buffer(frame.get(), 0);
  for (int p = 0; p < 3; ++p) {
    // The chroma planes of 4:2:0 have half the rows. The fill below spans the whole linesize,
    // padding included, so it needs no plane width.
    const int rows = p ? 540 : 1080;
    for (int y = 0; y < rows; ++y)
      std::memset(frame->data[p] + static_cast<ptrdiff_t>(y) * frame->linesize[p], (y + seed * 7 + p * 50) & 0xff,
                  frame->linesize[p]);
  }
  return frame;
}

// The clone is a new AVFrame that references the same pixel buffers, so the wrapper gets a frame
// of its own while the caller keeps the original and no pixels are copied.
std::shared_ptr<IMediaFrame> Media(const AVFramePtr& frame) {
  return frame::Wrap(AVFramePtr(av_frame_clone(frame.get())), nullptr, kTimeBase).Value();
}

// Block i's place: a quarter of the output, moved a little per block.
int PlaceX(int i) { return (i * 96) % 960; }
// The offsets stay below 960 and 540, so a 960x540 block always fits in the 1920x1080 target.
// Block 9 sits at (864, 486); block 10 wraps to (0, 0) and covers the same place as block 0.
int PlaceY(int i) { return (i * 54) % 540; }

// The same pictures in the two forms the contenders take: raw frames for the graph, wrapped ones
// for the renderer. Both lists are indexed by frame, then by block, and stay unchanged through the
// rounds.
struct Pictures {
  AVFramePtr target;
  std::vector<std::vector<AVFramePtr>> blocks;  // per frame, per block
  std::vector<std::vector<std::shared_ptr<IMediaFrame>>> media;
};

// Builds all input before any clock starts, so neither side's time includes drawing pictures.
Pictures Make(int blocks, int frames, bool moving) {
  Pictures pictures;
  pictures.target = Picture(1000);
  for (int f = 0; f < frames; ++f) {
    pictures.blocks.emplace_back();
    pictures.media.emplace_back();
    for (int b = 0; b < blocks; ++b) {
      if (moving || f == 0) {
        // The seed counts on across frames and blocks: with 4 blocks, frame 2 block 1 gets seed 9,
        // so neighbouring frames never repeat a block's picture.
        pictures.blocks[f].push_back(Picture(f * blocks + b));
        pictures.media[f].push_back(Media(pictures.blocks[f].back()));
      } else {
        pictures.blocks[f].push_back(AVFramePtr(av_frame_clone(pictures.blocks[0][b].get())));
        // Still blocks reuse the very same media object, not a new wrap of the same pixels, so the
        // renderer is handed an unchanged image each frame.
        pictures.media[f].push_back(pictures.media[0][b]);
      }
    }
  }
  return pictures;
}

// Returns the seconds spent and adds the composed frames to `*out`, which keeps its count from
// earlier rounds. Each frame sets the target first, then puts the blocks on it, then asks for the
// result.
double RendererRun(nvkit::impl::OverlayRenderer& renderer, const Pictures& pictures, size_t* out) {
  const auto start = Clock::now();
  for (const auto& blocks : pictures.media) {
    // A true result is an error and ends the run early; the frames counted so far still stand.
    if (renderer.SetTargetImage(Media(pictures.target), false)) break;
    for (size_t b = 0; b < blocks.size(); ++b) {
      nvkit::impl::OverlayBlockDesc desc;
      desc.image = blocks[b];
      // The same rectangle that the graph gets from scale=960:540 and its overlay offsets, so both
      // sides do equal work.
      desc.destination = {double(PlaceX(int(b))), double(PlaceY(int(b))), 960.0, 540.0, nvkit::impl::Anchor::kTopLeft,
                          nvkit::impl::Units::kPixels};
      // The id depends on the block alone, so a block keeps it from frame to frame; counting
      // starts at 1.
      desc.uid = b + 1;
      renderer.OverlayPut(desc, {});
    }
    *out += renderer.GetComposedImage(std::nullopt, nullptr) ? 1 : 0;
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The graph owns every filter context; the other pointers are borrowed and die with it. Freeing a
// null graph does nothing, so the destructor also suits an object whose build never began.
struct Direct {
  AVFilterGraph* graph = nullptr;
  AVFilterContext* target = nullptr;
  std::vector<AVFilterContext*> blocks;
  AVFilterContext* sink = nullptr;
  ~Direct() { avfilter_graph_free(&graph); }
};

// Writes the graph as text, chaining each overlay's output into the next. One block gives, options
// left out: buffer[o0]; buffer,scale[s0]; [o0][s0]overlay[o1]; [o1]buffersink. With no blocks the
// target goes straight to the sink.
bool DirectMake(Direct& direct, int blocks) {
  const std::string buffer = "=video_size=1920x1080:pix_fmt=yuv420p:time_base=1/25:pixel_aspect=1/1";
  std::string text = "buffer" + buffer + "[o0];";
  for (int b = 0; b < blocks; ++b) {
    const std::string i = std::to_string(b);
    text += "buffer" + buffer + ",scale=960:540[s" + i + "];[o" + i + "][s" + i + "]overlay=" +
            std::to_string(PlaceX(b)) + ":" + std::to_string(PlaceY(b)) + ":format=yuv420[o" + std::to_string(b + 1) +
            "];";
  }
  text += "[o" + std::to_string(blocks) + "]buffersink";
  direct.graph = avfilter_graph_alloc();
  AVFilterInOut* inputs = nullptr;
  AVFilterInOut* outputs = nullptr;
  const bool built = avfilter_graph_parse2(direct.graph, text.c_str(), &inputs, &outputs) >= 0 &&
                     avfilter_graph_config(direct.graph, nullptr) >= 0;
  // The parser may return lists of unlinked pads that belong to the caller, so they are freed
  // before the result is looked at.
  avfilter_inout_free(&inputs);
  avfilter_inout_free(&outputs);
  if (!built) return false;
  // The buffers in the order they were written, then the sink.
  for (unsigned i = 0; i < direct.graph->nb_filters; ++i) {
    AVFilterContext* filter = direct.graph->filters[i];
    if (!std::strcmp(filter->filter->name, "buffer")) {
      // The target's buffer is written first in the text, so the first one found is the target and
      // the later ones are blocks 0, 1 and so on. Reordering the text would feed pictures to the
      // wrong inputs.
      if (direct.target)
        direct.blocks.push_back(filter);
      else
        direct.target = filter;
    }
    if (!std::strcmp(filter->filter->name, "buffersink")) direct.sink = filter;
  }
  return direct.target && direct.sink && direct.blocks.size() == size_t(blocks);
}

// Feeds one target and one picture per block, then takes whatever the sink has ready. No end of
// stream is sent, so only frames that come out while input arrives are counted.
double DirectRun(Direct& direct, const Pictures& pictures, size_t* out) {
  AVFramePtr composed(av_frame_alloc());
  const auto start = Clock::now();
  int64_t pts = 0;
  for (const auto& blocks : pictures.blocks) {
    AVFramePtr target(av_frame_clone(pictures.target.get()));
    // Overlay pairs its inputs by timestamp, so the target and all blocks of one frame must carry
    // the same value.
    target->pts = pts;
    // With flags 0 the buffer source takes over the frame's references, which is why a clone is
    // fed and the shared pictures remain usable for the next round.
    if (av_buffersrc_add_frame_flags(direct.target, target.get(), 0) < 0) break;
    for (size_t b = 0; b < blocks.size(); ++b) {
      AVFramePtr block(av_frame_clone(blocks[b].get()));
      block->pts = pts;
      if (av_buffersrc_add_frame_flags(direct.blocks[b], block.get(), 0) < 0) return -1;
    }
    ++pts;
    // Stops at the first negative result, which is the usual answer when the graph needs more
    // input. The unref readies the one frame object for the next picture.
    while (av_buffersink_get_frame(direct.sink, composed.get()) >= 0) {
      ++*out;
      av_frame_unref(composed.get());
    }
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Each of the three rounds gets a new renderer and a new graph, so nothing cached carries over,
// and both are made outside the timed runs.
void Row(const char* what, int blocks, int frames, bool moving) {
  const Pictures pictures = Make(blocks, frames, moving);
  double renderer = 0, direct = 0;
  size_t rendererFrames = 0, directFrames = 0;
  for (int round = 0; round < 3; ++round) {
    const auto made = nvkit::impl::OverlayRenderer::Create(nullptr);
    renderer += RendererRun(*made, pictures, &rendererFrames);
    Direct graph;
    if (!DirectMake(graph, blocks)) {
      std::printf("%s: the direct graph cannot be built\n", what);
      return;
    }
    direct += DirectRun(graph, pictures, &directFrames);
  }
  // Total frames over total seconds, not a mean of the rounds' rates: 150 frames in 1.5 s give 100
  // fps.
  const double rendererRate = rendererFrames / renderer;
  const double directRate = directFrames / direct;
  std::printf("%-7s %2d blocks: renderer %7.1f fps (%zu frames), graph %7.1f fps (%zu frames), ratio %.2f\n", what,
              blocks, rendererRate, rendererFrames, directRate, directFrames, rendererRate / directRate);
}

}  // namespace

int main(int argc, char** argv) {
  int blocks = 4;
  int frames = 50;
  // Options are read as name and value pairs; an unknown name is skipped together with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--blocks")) blocks = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--frames")) frames = std::atoi(argv[i + 1]);
  }
  Row("moving", blocks, frames, true);
  Row("still", blocks, frames, false);
  return 0;
}
