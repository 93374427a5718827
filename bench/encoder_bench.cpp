// The encoder and processor handlers against the same work driven by hand: N 1080p yuv420p frames
// through "av_encoder" and through avcodec_send_frame/avcodec_receive_packet with the same options,
// and through "av_processor" with "scale=1280:720" and the same graph driven through libavfilter,
// in alternating rounds of one run; frames per second of each, best of the rounds, and their ratio
// (the handlers' units, graphs and queues should cost at most a twentieth).
//   build/bin/encoder_bench [--frames N] [--codec NAME] [--runs R]
// Without --codec it runs "mpeg4" and "libx264" (preset "ultrafast").
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "nvkit/media/ObjectsFactory.h"
#include "nvkit/node/NodeJson.h"
#include "nvkit/node/NodeTree.h"
#include "src/av_wrappers/av_codecs.h"
#include "src/av_wrappers/av_xobject_media.h"
#include "src/factory/MediaHandlersFactory.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

namespace {

using nvkit::av_lib::AVFramePtr;
using Units = std::vector<std::shared_ptr<const nvkit::IMediaUnit>>;

// Measured on the steady clock, so a change of the system time during a run cannot distort the
// result.
double Seconds(std::chrono::steady_clock::time_point begin) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// Has to agree with what Pictures allocates and with the `args` string in LibavfilterRun; the
// encoders on both sides are opened from this one description.
nvkit::NvVideoFormat Format() {
  nvkit::NvVideoFormat format;
  format.pixel_format = "yuv420p";
  format.width = 1920;
  format.height = 1080;
  format.frame_rate = nvutils::Rational{25, 1};
  format.field_order = nvkit::eNvFieldsOrder::Progressive;
  return format;
}

// N pictures that differ from each other, so that the encoders have work to do.
std::vector<AVFramePtr> Pictures(int count) {
  // An empty result means failure: a buffer that cannot be allocated drops the whole set, and main
  // then exits with 1.
  std::vector<AVFramePtr> pictures;
  for (int i = 0; i < count; ++i) {
    AVFramePtr frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = 1920;
    frame->height = 1080;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return {};
    // Plane 0 is luma with 1080 rows, planes 1 and 2 are chroma with 540. Each row is filled to
    // its full linesize, padding included. A byte is (x + y * (p + 1) + i * 7) mod 256, so x=10,
    // y=2 in plane 1 of picture 3 gives 10 + 4 + 21 = 35, and neighbouring pictures differ by 7 at
    // each position.
    for (int p = 0; p < 3; ++p) {
      const int height = p == 0 ? 1080 : 540;
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < frame->linesize[p]; ++x)
          frame->data[p][y * frame->linesize[p] + x] = static_cast<uint8_t>((x + y * (p + 1) + i * 7) & 0xFF);
    }
    // The index serves as the timestamp in units of 1/25 s; FrameUnits, HandRun and the buffer
    // source's time_base all rely on that unit.
    frame->pts = i;
    pictures.push_back(std::move(frame));
  }
  return pictures;
}

// Both encoder runs take their options from here, which keeps them comparable. Only "libx264" gets
// an `av_options` entry; another codec gets just its name.
std::shared_ptr<nvkit::INode> Settings(const std::string& codec) {
  const std::string json = codec == "libx264" ? R"({"av_codec_name":"libx264","av_options":{"preset":"ultrafast"}})"
                                              : R"({"av_codec_name":")" + codec + R"("})";
  return nvkit::NodeFromJson(json).node;
}

// The frames as units of one stream.
Units FrameUnits(const std::vector<AVFramePtr>& pictures) {
  const nvkit::NvVideoFormat video = Format();
  const nvkit::NvFormat format = nvkit::NvFormat::FromVideo(&video);
  auto stream = nvkit::ObjectsFactoryGet()->UnitCreate({1, {}, 2}, format, std::nullopt, {}, {}, nullptr).Value();
  Units frames;
  for (const AVFramePtr& picture : pictures) {
    // The clone is a new reference to the same pixel buffers, so no picture data is copied. A
    // frame that fails to wrap is left out, which the caller can see from a shorter result.
    auto wrapped = nvkit::av_lib::frame::Wrap(AVFramePtr(av_frame_clone(picture.get())), stream.get(), {1, 25});
    if (wrapped) frames.push_back(wrapped.Value());
  }
  return frames;
}

// Seconds for the frames through the handler and every packet out; -1 on failure.
double HandlerRun(const std::string& codec, const std::vector<AVFramePtr>& pictures, size_t& packets) {
  const Units frames = FrameUnits(pictures);
  if (frames.size() != pictures.size()) return -1;
  const nvkit::NvVideoFormat video = Format();
  const nvkit::NvFormat format = nvkit::NvFormat::FromVideo(&video);
  auto stream = nvkit::ObjectsFactoryGet()->UnitCreate({1, {}, 2}, format, std::nullopt, {}, {}, nullptr).Value();
  // The clock starts after the units are built but before the encoder is created, so opening it
  // counts here as it does in HandRun.
  const auto begin = std::chrono::steady_clock::now();
  auto encoder = nvkit::HandlersFactoryGet()->CreateByType("av_encoder", "enc", {}, {}).Value();
  nvkit::NodeMergeInto(Settings(codec), encoder->PropsGet({}), true);
  if (!encoder->Init({}, nullptr, {stream})) return -1;
  packets = 0;
  // Drains until the handler returns an error or an empty unit. Everything else is counted, the
  // end-of-stream unit too.
  auto take = [&] {
    for (;;) {
      auto got = encoder->MediaGet(std::nullopt, nullptr);
      if (!got.HasValue() || !got.Value()) return;
      ++packets;
    }
  };
  // The handler reports that it cannot accept input yet with this code. The put is then repeated
  // with the same frame after draining, so that the frame is not lost.
  const std::error_code again = nvkit::av_lib::AVErrorCode(AVERROR(EAGAIN));
  for (const auto& frame : frames)
    while (encoder->MediaPut(frame, nullptr) == again) take();
  while (encoder->MediaPut(nullptr, nullptr) == again) take();
  take();
  // With 100 frames of one packet each, `take` has counted 101 units, and this brings the figure
  // back to 100, comparable with HandRun's.
  --packets;  // the end-of-stream unit
  encoder->Close();
  return Seconds(begin);
}

// The same encoder opened the same way and driven by hand.
double HandRun(const std::string& codec, const std::vector<AVFramePtr>& pictures, size_t& packets) {
  const auto begin = std::chrono::steady_clock::now();
  const auto settings = Settings(codec);
  auto opened = nvkit::av_lib::encoder_context::Open(
      codec, Format(), settings->ValueGetConst(nvkit::NvKey("av_options")).value.ToConstNode());
  if (!opened) return -1;
  // Borrowed: `opened` keeps ownership, so it must outlive each use of `context`.
  AVCodecContext* context = opened.Value().get();
  AVPacket* packet = av_packet_alloc();
  packets = 0;
  auto take = [&] {
    // Ends on any non-zero result, be it EAGAIN (more input needed) or the end of the stream after
    // the flush.
    while (avcodec_receive_packet(context, packet) == 0) {
      ++packets;
      av_packet_unref(packet);
    }
  };
  for (const AVFramePtr& picture : pictures) {
    // The timestamp is rewritten below, so it is done on a clone; the shared picture must keep its
    // index for the next round.
    AVFramePtr frame(av_frame_clone(picture.get()));
    // From 1/25 s to the encoder's own time base: were that 1/50, picture 3 would get timestamp 6.
    frame->pts = av_rescale_q(frame->pts, AVRational{1, 25}, context->time_base);
    while (avcodec_send_frame(context, frame.get()) == AVERROR(EAGAIN)) take();
    take();
  }
  // A null frame starts the flush; without it, packets the encoder still holds back would never
  // come out or be counted.
  avcodec_send_frame(context, nullptr);
  take();
  av_packet_free(&packet);
  return Seconds(begin);
}

// Given to both sides, so that they run the same graph; it also labels the printed lines.
constexpr char kScale[] = "scale=1280:720";

// Seconds for the frames through "av_processor" and every scaled frame out; -1 on failure.
double ProcessorRun(const Units& frames, size_t& out) {
  const auto begin = std::chrono::steady_clock::now();
  auto processor = nvkit::HandlersFactoryGet()->CreateByType("av_processor", "proc", {}, {}).Value();
  if (!processor->Init(std::string(kScale), nullptr, {})) return -1;
  out = 0;
  for (const auto& frame : frames) {
    // A true value is an error code here, and any error fails the run. The output is drained after
    // each put, so no retry is needed as with the encoder.
    if (processor->MediaPut(frame, nullptr)) return -1;
    for (;;) {
      auto got = processor->MediaGet(0, nullptr);
      if (!got.HasValue() || !got.Value()) break;
      ++out;
    }
  }
  processor->Close();
  return Seconds(begin);
}

// The same graph through libavfilter's buffer source and sink.
double LibavfilterRun(const std::vector<AVFramePtr>& pictures, size_t& out) {
  const auto begin = std::chrono::steady_clock::now();
  AVFilterGraph* graph = avfilter_graph_alloc();
  AVFilterContext* source = nullptr;
  AVFilterContext* sink = nullptr;
  // The source is told in advance what it will receive, so these values must match the frames from
  // Pictures.
  const char* args = "video_size=1920x1080:pix_fmt=yuv420p:time_base=1/25:pixel_aspect=1/1";
  AVFilterInOut* outputs = avfilter_inout_alloc();
  AVFilterInOut* inputs = avfilter_inout_alloc();
  bool ok = avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), "in", args, nullptr, graph) >= 0 &&
            avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph) >= 0;
  if (ok) {
    // The names are seen from the parsed chain's outside: `outputs` is the source feeding its
    // input, `inputs` the sink taking its result. They are duplicated because avfilter_inout_free
    // frees them.
    outputs->name = av_strdup("in");
    outputs->filter_ctx = source;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink;
    ok = avfilter_graph_parse_ptr(graph, kScale, &inputs, &outputs, nullptr) >= 0 && avfilter_graph_config(graph, nullptr) >= 0;
  }
  avfilter_inout_free(&inputs);
  avfilter_inout_free(&outputs);
  out = 0;
  AVFrame* scaled = av_frame_alloc();
  for (size_t i = 0; ok && i < pictures.size(); ++i) {
    // With flags 0 the buffer source takes over the frame's reference and resets the frame, so it
    // gets a clone and the picture stays usable for later rounds.
    AVFramePtr frame(av_frame_clone(pictures[i].get()));
    ok = av_buffersrc_add_frame_flags(source, frame.get(), 0) >= 0;
    // Running out of output ends this loop without touching `ok`; only a failed add stops the
    // outer one.
    while (ok && av_buffersink_get_frame(sink, scaled) >= 0) {
      ++out;
      av_frame_unref(scaled);
    }
  }
  av_frame_free(&scaled);
  // Frees the source and sink contexts as well, which belong to the graph.
  avfilter_graph_free(&graph);
  return ok ? Seconds(begin) : -1;
}

void ProcessorCompare(const std::vector<AVFramePtr>& pictures, int runs) {
  // Wrapped once for all the rounds, outside the timed part.
  const Units frames = FrameUnits(pictures);
  // Larger than any real time, so the first round always replaces it.
  double handler = 1e30, hand = 1e30;
  for (int run = 0; run < runs; ++run) {
    size_t a = 0, b = 0;
    const double x = ProcessorRun(frames, a);
    const double y = LibavfilterRun(pictures, b);
    if (x < 0 || y < 0) {
      std::fprintf(stderr, "%s: a run failed\n", kScale);
      return;
    }
    std::printf("%s run %d: av_processor %.3f s (%zu frames), libavfilter %.3f s (%zu frames)\n", kScale, run + 1, x,
                a, y, b);
    handler = std::min(handler, x);
    hand = std::min(hand, y);
  }
  // The ratio is hand time over handler time: 0.48 s by hand against 0.50 s gives 0.96, and below
  // 1 the handler is slower.
  const double count = static_cast<double>(pictures.size());
  std::printf("%s: av_processor %.1f fps, libavfilter %.1f fps, ratio %.3f (goal 0.95 or more)\n", kScale,
              count / handler, count / hand, hand / handler);
}

}  // namespace

int main(int argc, char** argv) {
  int count = 100;
  int runs = 3;
  std::vector<std::string> codecs{"mpeg4", "libx264"};
  // Arguments are read as pairs: a last flag without a value is ignored, and an unknown flag is
  // skipped together with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--frames")) count = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--codec")) codecs = {argv[i + 1]};
    else if (!std::strcmp(argv[i], "--runs")) runs = std::atoi(argv[i + 1]);
  }
  const std::vector<AVFramePtr> pictures = Pictures(count);
  // Also taken when the frame count is zero, negative or not a number, since atoi then yields no
  // pictures.
  if (pictures.empty()) return 1;
  for (const std::string& codec : codecs) {
    double handler = 1e30, hand = 1e30;
    size_t handlerPackets = 0, handPackets = 0;
    for (int run = 0; run < runs; ++run) {
      const double a = HandlerRun(codec, pictures, handlerPackets);
      const double b = HandRun(codec, pictures, handPackets);
      if (a < 0 || b < 0) {
        std::fprintf(stderr, "%s: a run failed\n", codec.c_str());
        return 1;
      }
      std::printf("%s run %d: av_encoder %.3f s (%zu packets), by hand %.3f s (%zu packets)\n", codec.c_str(), run + 1,
                  a, handlerPackets, b, handPackets);
      // The shortest time is kept, as the round least disturbed by other work on the machine.
      handler = std::min(handler, a);
      hand = std::min(hand, b);
    }
    std::printf("%s: av_encoder %.1f fps, by hand %.1f fps, ratio %.3f (goal 0.95 or more)\n", codec.c_str(),
                count / handler, count / hand, hand / handler);
  }
  ProcessorCompare(pictures, runs);
  return 0;
}
