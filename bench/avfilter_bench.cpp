// A conversion processor on the media converter's road against the same description driven
// directly through libavfilter, in alternating rounds of the same run: 1080i25 yuv420p media frames
// are unwrapped (frame::Unwrap), put with the keep-reference flag, taken (Frame_Get) and wrapped
// again (frame::Wrap) on one side; the same AVFrames go through a graph of buffer, the description
// and a buffersink with the same pixel formats on the other. Converts to 1080p50 and to 720p25
// uyvy422, or with --desc to 1080i25 yuv420p through the given text. Prints frames per second of
// both and their ratio.
//   build/bin/avfilter_bench [--frames N] [--desc TEXT]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "nvkit/media/ObjectsFactory.h"
#include "nvkit/node/NodePath.h"
#include "src/av_filters/av_filtergraph_processors.h"
#include "src/av_wrappers/av_xobject_media.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/opt.h>
}

namespace {

using Clock = std::chrono::steady_clock;
using namespace nvkit;
using namespace nvkit::av_lib;

// One tick is one input frame of 40 ms, so the pts of a frame is its index.
constexpr AVRational kTimeBase{1, 25};

// `rate` counts whole frames a second, not fields: 1080i25 is passed as 25 with a field order.
NvVideoFormat Video(const char* pixelFormat, int width, int height, int rate, eNvFieldsOrder fields) {
  NvVideoFormat format;
  format.pixel_format = pixelFormat;
  format.width = width;
  format.height = height;
  format.frame_rate = nvutils::Rational{rate, 1};
  format.field_order = fields;
  return format;
}

// A picture that changes from frame to frame, as media frames of a stream.
struct Media {
  std::shared_ptr<IMediaUnit> stream;
  // Entry i here and entry i of `units` are the same picture: the clone shares the pixel buffers,
  // so both sides of the benchmark read identical memory.
  std::vector<AVFramePtr> frames;
  std::vector<std::shared_ptr<IMediaFrame>> units;
};

// Builds the whole input up front, which keeps picture making out of the timing. It is all held in
// memory: a 1080 yuv420p frame takes about 3.1 MB, so 100 frames need about 311 MB.
Media MediaMake(const NvVideoFormat& format, int count) {
  Media media;
  media.stream = ObjectsFactoryGet()->UnitCreate(IMediaObject::Uids{1, {}, 2}, NvFormat::FromVideo(&format),
                                                 std::nullopt, {}, {}, nullptr).Value();
  for (int i = 0; i < count; ++i) {
    AVFramePtr frame = AllocVideoFrame(&format);
    // Expects a planar 4:2:0 format, with three planes and chroma planes of half the height.
    for (int p = 0; p < 3; ++p) {
      const int h = p ? format.height / 2 : format.height;
      // Each row has one value that depends on row, frame and plane: row 10 of plane 1 in frame 2
      // is 10 + 6 + 40 = 56. The mask wraps it at 256.
      for (int y = 0; y < h; ++y) std::memset(frame->data[p] + y * frame->linesize[p], (y + i * 3 + p * 40) & 0xff, frame->linesize[p]);
    }
    frame->pts = i;
    // The clone has to be taken before the next line moves the frame into its media unit.
    media.frames.push_back(AVFramePtr(av_frame_clone(frame.get())));
    media.units.push_back(frame::Wrap(std::move(frame), media.stream.get(), kTimeBase).Value());
  }
  return media;
}

// Seconds for the media frames through the processor on the converter's road; the frames out.
double RoadRun(IAVFramesProcessor& processor, const Media& media, const IMediaUnit* stream, size_t* out) {
  const auto start = Clock::now();
  for (const auto& unit : media.units) {
    UnwrappedFrame in = frame::Unwrap(unit).Value();
    // A true result is an error and ends the run early; the frames counted so far still stand.
    if (processor.Frame_Put(0, in.frame.get(), AV_BUFFERSRC_FLAG_KEEP_REF)) break;
    // One input may yield no frame, one or several, as when 25 frames become 50, so the output is
    // emptied after each put. Nothing is flushed at the end: frames a filter still holds are not
    // counted on either side.
    for (auto got = processor.Frame_Get(0, 0, 0); got; got = processor.Frame_Get(0, 0, 0)) {
      // Wrapping belongs to the measured road, and only frames that wrap successfully are counted.
      auto wrapped = frame::Wrap(std::move(got).Value(), stream, processor.OutputTimeBase_Get(0));
      *out += wrapped ? 1 : 0;
    }
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The same description straight on libavfilter.
struct Direct {
  // Owns the two contexts below, which are valid only as long as it is set. An empty graph marks a
  // failed build.
  AVFilterGraphPtr graph;
  AVFilterContext* source = nullptr;
  AVFilterContext* sink = nullptr;
};

// Joins a buffer source, the parsed description and a buffersink into one graph. The sink is
// limited to the given pixel formats, so that both sides have to deliver the same kind of picture.
Direct DirectMake(const std::string& description, const NvVideoFormat& input, const std::vector<int32_t>& pixFmts) {
  Direct direct;
  direct.graph.reset(avfilter_graph_alloc());
  const std::string args = BufferSrcArgs_FromFormat(NvFormat::FromVideo(&input)).text;
  avfilter_graph_create_filter(&direct.source, avfilter_get_by_name("buffer"), "in", args.c_str(), nullptr,
                               direct.graph.get());
  avfilter_graph_create_filter(&direct.sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                               direct.graph.get());
  // Set before the graph is configured, because that is when the formats are negotiated. The
  // option takes the raw bytes of the list, hence the size in bytes.
  if (!pixFmts.empty())
    av_opt_set_bin(direct.sink, "pix_fmts", reinterpret_cast<const uint8_t*>(pixFmts.data()),
                   static_cast<int>(pixFmts.size() * sizeof(int32_t)), AV_OPT_SEARCH_CHILDREN);
  // The names are seen from outside the description: `outputs` is the open end of the source,
  // which feeds the description's "in", and `inputs` is the open end of the sink, which takes its
  // "out".
  AVFilterInOut* outputs = avfilter_inout_alloc();
  AVFilterInOut* inputs = avfilter_inout_alloc();
  outputs->name = av_strdup("in");
  outputs->filter_ctx = direct.source;
  inputs->name = av_strdup("out");
  inputs->filter_ctx = direct.sink;
  // The parser needs at least one filter; "null" passes the frames through unchanged.
  const std::string text = description.empty() ? "null" : description;
  if (avfilter_graph_parse_ptr(direct.graph.get(), text.c_str(), &inputs, &outputs, nullptr) < 0 ||
      avfilter_graph_config(direct.graph.get(), nullptr) < 0)
    direct.graph.reset();
  // The parser updates both pointers to whatever is still unlinked, so they are freed after
  // success and failure alike.
  avfilter_inout_free(&inputs);
  avfilter_inout_free(&outputs);
  return direct;
}

// Does the same put and drain as RoadRun, but on the bare frames, so the difference between the
// two is the cost of the processor and of unwrapping and wrapping.
double DirectRun(Direct& direct, const Media& media, size_t* out) {
  AVFramePtr frame(av_frame_alloc());
  const auto start = Clock::now();
  for (const AVFramePtr& in : media.frames) {
    // The frames are sent again in later rounds, so the graph may only take a reference of its
    // own.
    if (av_buffersrc_add_frame_flags(direct.source, in.get(), AV_BUFFERSRC_FLAG_KEEP_REF) < 0) break;
    while (av_buffersink_get_frame(direct.sink, frame.get()) >= 0) {
      ++*out;
      av_frame_unref(frame.get());
    }
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void Row(const char* what, const NvVideoFormat& input, const NvVideoFormat& target, const std::string& desc,
         int frames) {
  // Stays null without a description, which leaves the filter text to be derived from the two
  // formats alone.
  std::shared_ptr<const INode> props;
  if (!desc.empty()) {
    NodePathValues values;
    values.emplace_back(NvKeyPath::FromText("av_filter_graph_desc"), NvValue::FromString(desc));
    props = NodeFromPathValues(values);
  }
  const Media media = MediaMake(input, frames);
  // The text and the pixel formats come from the same formats and properties the processor is
  // created with, so the direct graph runs the equivalent filters.
  const std::string description = AVFilterGraph_Video::Description(input, &target, props, {});
  const std::vector<int32_t> pixFmts = AVFilterDest_Video::Build(props, nullptr, &input, &target).pix_fmts;
  double road = 0, direct = 0;
  size_t roadFrames = 0, directFrames = 0;
  for (int round = 0; round < 3; ++round) {
    // Both sides are built anew each round, so no filter carries frames or timestamps over from
    // the last one. Building lies outside the timed part.
    auto processor = AVFilterGraph_Video::CreateProcessor(&input, &target, props);
    Direct plain = DirectMake(description, input, pixFmts);
    if (!processor || !plain.graph) {
      std::printf("%-22s cannot build \"%s\"\n", what, description.c_str());
      return;
    }
    // The output stream takes the format the processor reports, not the requested target.
    const NvFormat outFormat = processor.Value()->OutputFormats_Get().Value()[0];
    const auto outStream = ObjectsFactoryGet()->UnitCreate(IMediaObject::Uids{3, {}, 4}, outFormat, std::nullopt, {},
                                                           {}, nullptr).Value();
    road += RoadRun(*processor.Value(), media, outStream.get(), &roadFrames);
    direct += DirectRun(plain, media, &directFrames);
  }
  // Output frames over the time of all three rounds, not the best round. A conversion to 50p that
  // turns 100 inputs into 200 frames is credited with 200.
  const double roadRate = roadFrames / road, directRate = directFrames / direct;
  std::printf("%-22s road %8.1f frames/s  libavfilter %8.1f frames/s  ratio %.3f   (%s)\n", what, roadRate, directRate,
              roadRate / directRate, description.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 100;
  std::string desc;
  // Options are read in pairs, so a last option without a value is ignored, as is an unknown pair.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--frames")) frames = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--desc")) desc = argv[i + 1];
  }
  const NvVideoFormat input = Video("yuv420p", 1920, 1080, 25, eNvFieldsOrder::TopFirst);
  if (!desc.empty()) {
    // The target equals the input here, so the given text is what shapes the work.
    Row("1080i25 with --desc", input, input, desc, frames);
    return 0;
  }
  Row("to 1080p50", input, Video("yuv420p", 1920, 1080, 50, eNvFieldsOrder::Progressive), desc, frames);
  Row("to 720p25 uyvy422", input, Video("uyvy422", 1280, 720, 25, eNvFieldsOrder::Progressive), desc, frames);
  return 0;
}
