// The audio processor's mix against FFmpeg driven directly, in the same run: N stereo fltp streams
// at 48 kHz written in 1024-sample blocks, each block mixed by PeekMixed and dropped by
// SkipSamples, against the same blocks put into a libavfilter graph of one abuffer per stream,
// amix and an abuffersink, one mixed frame taken per block. Alternating rounds, best of each;
// prints blocks per second of both and their ratio (ours to FFmpeg's; 1 is as fast).
//   build/bin/audio_mix_bench [--streams N] [--blocks B]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BestRates.h"
#include "src/utilities/audio_processor.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

namespace {

using namespace nvkit;

// Samples per channel in a block: 1024 at 48 kHz last about 21.3 ms, so the default 2000 blocks
// stand for about 43 s of sound.
constexpr int kBlock = 1024;
constexpr int kRate = 48000;
constexpr int kRounds = 5;

// Fills both channels with the same ramp, shifted by the stream number so that the streams differ.
// Values run from 0 to 0.495: sample 20 of stream 3 is (140 + 3) % 100 / 200 = 0.215.
NvAudioBlock::Ptr PatternBlock(int stream) {
  NvAudioFormat format;
  format.sample_format = "fltp";
  format.channels = 2;
  format.sample_rate = kRate;
  NvAudioBlock::Ptr block = NvAudioBlock::Alloc(format, kBlock);
  // Planar float keeps each channel in a plane of its own, so a plane holds exactly kBlock floats.
  for (uint8_t* plane : block->planes)
    for (int i = 0; i < kBlock; ++i) reinterpret_cast<float*>(plane)[i] = static_cast<float>((i * 7 + stream) % 100) / 200;
  return block;
}

// abuffer per stream, amix, abuffersink: the graph's sources and its sink, or nothing.
struct DirectGraph {
  AVFilterGraph* graph = nullptr;
  std::vector<AVFilterContext*> sources;
  AVFilterContext* sink = nullptr;

  // A failed build may already have set `sink`, which is freed along with the graph. It is
  // therefore cleared, and a null `sink` is how the caller recognises the failure.
  explicit DirectGraph(int streams) {
    graph = avfilter_graph_alloc();
    if (!Build(streams)) {
      avfilter_graph_free(&graph);
      sink = nullptr;
    }
  }
  // The graph owns its filter contexts, so this frees the sources and the sink too; after a failed
  // build the pointer is null and nothing happens.
  ~DirectGraph() { avfilter_graph_free(&graph); }

  bool Build(int streams) {
    AVFilterContext* mix = nullptr;
    // amix creates as many input pads as this says; the loop below links source i to pad i.
    const std::string mixArgs = "inputs=" + std::to_string(streams);
    if (avfilter_graph_create_filter(&mix, avfilter_get_by_name("amix"), "mix", mixArgs.c_str(), nullptr, graph) < 0)
      return false;
    for (int i = 0; i < streams; ++i) {
      AVFilterContext* source = nullptr;
      const std::string name = "in_" + std::to_string(i);
      // With a time base of one sample, a frame's pts is simply its position in samples.
      const char* args = "time_base=1/48000:sample_rate=48000:sample_fmt=fltp:channel_layout=stereo";
      if (avfilter_graph_create_filter(&source, avfilter_get_by_name("abuffer"), name.c_str(), args, nullptr, graph) < 0 ||
          avfilter_link(source, 0, mix, static_cast<unsigned>(i)) < 0)
        return false;
      sources.push_back(source);
    }
    // The graph is configured only once all filters are linked, because that step checks the links
    // and settles the formats.
    return avfilter_graph_create_filter(&sink, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr, graph) >= 0 &&
           avfilter_link(mix, 0, sink, 0) >= 0 && avfilter_graph_config(graph, nullptr) >= 0;
  }
};

// Copies the blocks into frames that the caller must free. Format, sample count and layout are set
// before av_frame_get_buffer, which derives the buffer size from them: here two planes of at least
// 4096 bytes.
std::vector<AVFrame*> FramesOver(const std::vector<NvAudioBlock::Ptr>& blocks) {
  std::vector<AVFrame*> frames;
  for (const NvAudioBlock::Ptr& block : blocks) {
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = kRate;
    frame->nb_samples = kBlock;
    av_channel_layout_default(&frame->ch_layout, 2);
    av_frame_get_buffer(frame, 0);
    for (int k = 0; k < 2; ++k) std::memcpy(frame->data[k], block->planes[k], kBlock * sizeof(float));
    frames.push_back(frame);
  }
  return frames;
}

}  // namespace

int main(int argc, char** argv) {
  int streams = 4;
  int blocks = 2000;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--streams") == 0 && i + 1 < argc) {
      // Text that is not a number and values below 1 become 1, so there is at least one stream and
      // one block.
      streams = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--blocks") == 0 && i + 1 < argc) {
      blocks = std::max(1, std::atoi(argv[++i]));
    } else {
      // An unknown option, or a known one without its value, ends up here.
      std::fprintf(stderr, "usage: %s [--streams N] [--blocks B]\n", argv[0]);
      return 2;
    }
  }
  std::vector<NvAudioBlock::Ptr> pattern;
  for (int s = 0; s < streams; ++s) pattern.push_back(PatternBlock(s));
  // Made once and sent again for each block of each round, so neither side generates sound while
  // it runs.
  std::vector<AVFrame*> frames = FramesOver(pattern);
  // Samples mixed by our side and by FFmpeg, added up over all calls.
  int64_t mixed[2] = {0, 0};

  const auto ours = [&] {
    // A new processor for each call, so no samples are left over from the round before. Stream
    // numbers start at 1.
    std::unique_ptr<IAudioProcessor> processor = impl::AudioProcessor::Create(kRate, "fltp");
    for (int s = 0; s < streams; ++s) processor->AddStream(static_cast<uint64_t>(s + 1), {});
    for (int b = 0; b < blocks; ++b) {
      for (int s = 0; s < streams; ++s) processor->WriteFrame(static_cast<uint64_t>(s + 1), pattern[s].get(), 0);
      if (nvbase::NvResult<NvAudioBlock::Ptr> out = processor->PeekMixed(kBlock, {})) mixed[0] += out.Value()->samples;
      // PeekMixed leaves the samples in place, so without this step the next peek would start at
      // the same position. It runs even if the peek gave nothing.
      processor->SkipSamples(kBlock, {});
    }
  };
  const auto theirs = [&] {
    DirectGraph direct(streams);
    // Leaves the FFmpeg total behind ours, which shows up in the line about mixed samples at the
    // end.
    if (!direct.sink) return;
    AVFrame* out = av_frame_alloc();
    for (int b = 0; b < blocks; ++b) {
      for (int s = 0; s < streams; ++s) {
        // Block b starts at sample b * 1024, so the blocks follow each other without a gap: 0,
        // 1024, 2048.
        frames[s]->pts = int64_t{b} * kBlock;
        // Without the keep-reference flag the graph would take over the frame's buffers and leave
        // it empty for the next block.
        if (av_buffersrc_add_frame_flags(direct.sources[s], frames[s], AV_BUFFERSRC_FLAG_KEEP_REF) < 0) return;
      }
      if (av_buffersink_get_frame(direct.sink, out) >= 0) {
        mixed[1] += out->nb_samples;
        // Releases the mixed samples so that the same frame can receive the next block.
        av_frame_unref(out);
      }
    }
    av_frame_free(&out);
  };

  const std::pair<double, double> best = bench::BestRates(blocks, ours, theirs, kRounds);
  std::printf("%d streams, %d blocks of %d samples at %d Hz, best of %d alternating rounds\n", streams, blocks, kBlock,
              kRate, kRounds);
  std::printf("mix  ours %10.0f blocks/s  FFmpeg %10.0f blocks/s  ratio %.2f\n", best.first, best.second, best.first / best.second);
  // Different totals mean that the two sides did not do the same amount of work, so the ratio has
  // to be read with care.
  if (mixed[0] != mixed[1]) std::printf("(mixed %lld and %lld samples)\n", static_cast<long long>(mixed[0]),
                                        static_cast<long long>(mixed[1]));
  for (AVFrame*& frame : frames) av_frame_free(&frame);
  return 0;
}
