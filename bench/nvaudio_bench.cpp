// The framework's audio blocks against FFmpeg driven directly, in the same run: 48 kHz audio in
// 1920-sample blocks, s16p, s32p, fltp and dblp at 2, 8 and 16 channels. First the interleaving of
// each block (a new buffer per block, as callers get it) against swr_convert into a buffer allocated
// once; then a Slice/ToAVFrame/FromAVFrame round trip of each block against av_frame_ref/
// av_frame_unref of an AVFrame over the same samples. Alternating rounds, best of each; prints
// samples (or frames) per second of both and their ratio (ours to FFmpeg's; 1 is as fast).
// With --convert: 44.1 kHz stereo and 16-channel audio in 1764-sample blocks through
// AVAudioConverterEx to 48 kHz "s16" (from "flt") and to 48 kHz pcm_s24le (from "s32", since the
// packer takes integer samples), against swr_convert by hand (and Pack24 for the packed rows).
// With --stream: S seconds of 48 kHz stereo fltp written in 1024-sample blocks and read in
// 1920-sample blocks through AudioStream (a new block per read) against av_audio_fifo_write/
// av_audio_fifo_read into one buffer, on the same data.
//   build/bin/nvaudio_bench [--seconds S] [--convert | --stream]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "Audio/Pcm24.h"
#include "BestRates.h"
#include "nvkit/media/AudioBlock.h"
#include "nvkit/media/AudioStream.h"
#include "src/av_wrappers/av_audio_converter.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

namespace {

using namespace nvkit;

// 1920 samples are 40 ms at 48 kHz.
constexpr int kBlock = 1920;
constexpr int kRate = 48000;
constexpr int kRounds = 5;

// The name doubles as the sample_format of the block and as the label in the table. It, planar,
// the type behind interleave and bytes, the size of one sample of one channel, must all describe
// the same format.
struct Kind {
  const char* name;
  AVSampleFormat planar;
  NvSampleBuffer (*interleave)(const std::vector<NvPlaneA>&);
  int bytes;
};

// StreamRow takes entry 2 as fltp, so the order matters.
const Kind kKinds[] = {
    {"s16p", AV_SAMPLE_FMT_S16P, &AudioPlanesInterleave<int16_t>, 2},
    {"s32p", AV_SAMPLE_FMT_S32P, &AudioPlanesInterleave<int32_t>, 4},
    {"fltp", AV_SAMPLE_FMT_FLTP, &AudioPlanesInterleave<float>, 4},
    {"dblp", AV_SAMPLE_FMT_DBLP, &AudioPlanesInterleave<double>, 8},
};

// units is the amount of work in one call of either function, so both must do the same amount. The
// pair holds our rate first, then FFmpeg's.
std::pair<double, double> BestRates(double units, const std::function<void()>& ours,
                                    const std::function<void()>& theirs) {
  return bench::BestRates(units, ours, theirs, kRounds);
}

void Row(const char* what, const Kind& kind, int channels, const char* unit, std::pair<double, double> rates) {
  std::printf("%-10s %s x%-2d  ours %12.0f %s/s  FFmpeg %12.0f %s/s  ratio %.2f\n", what, kind.name, channels,
              rates.first, unit, rates.second, unit, rates.first / rates.second);
}

NvAudioBlock::Ptr PatternBlock(const Kind& kind, int channels) {
  NvAudioFormat format;
  format.sample_format = kind.name;
  format.channels = channels;
  format.sample_rate = kRate;
  auto block = NvAudioBlock::Alloc(format, kBlock, 0);
  // Plane k starts 7 k further on, so the channels differ: byte 20 of plane 1 is 7 + 260 = 267,
  // stored as 11. The bytes make arbitrary sample values, which is enough for work that only moves
  // them.
  for (size_t k = 0; k < block->planes.size(); ++k)
    for (int i = 0; i < kBlock * kind.bytes; ++i) block->planes[k][i] = static_cast<uint8_t>(k * 7 + i * 13);
  return block;
}

// Rate and layout are the same on both sides, so the context does nothing but turn planes into
// packed samples. Null is the one sign of failure, since swr_free also clears the pointer;
// otherwise the caller frees the context.
SwrContext* PackerCreate(const Kind& kind, int channels) {
  AVChannelLayout layout{};
  av_channel_layout_default(&layout, channels);
  SwrContext* context = nullptr;
  swr_alloc_set_opts2(&context, &layout, av_get_packed_sample_fmt(kind.planar), kRate, &layout, kind.planar, kRate, 0,
                      nullptr);
  av_channel_layout_uninit(&layout);
  if (context && swr_init(context) < 0) swr_free(&context);
  return context;
}

void InterleaveRow(const Kind& kind, int channels, int blocks) {
  const auto block = PatternBlock(kind, channels);
  std::vector<NvPlaneA> planes;
  // These entries only point into the block, which therefore has to live until the measuring is
  // done.
  for (const uint8_t* plane : block->planes) planes.push_back({plane, kBlock * kind.bytes});
  SwrContext* context = PackerCreate(kind, channels);
  if (!context) {
    std::printf("%s x%d: libswresample has no context\n", kind.name, channels);
    return;
  }
  // Room for one packed block, for example 1920 * 8 * 4 = 61440 bytes for s32p with 8 channels.
  std::vector<uint8_t> out(static_cast<size_t>(kBlock) * channels * kind.bytes);
  uint8_t* outPlanes[1] = {out.data()};
  std::vector<const uint8_t*> in(block->planes.begin(), block->planes.end());
  // Adding up the results keeps the calls from being optimised away. Ours adds bytes and FFmpeg's
  // adds samples, so the sum is good only for the test against zero.
  size_t sink = 0;
  const auto rates = BestRates(
      double(blocks) * kBlock,
      [&] {
        for (int i = 0; i < blocks; ++i) sink += kind.interleave(planes).size();
      },
      [&] {
        for (int i = 0; i < blocks; ++i) sink += swr_convert(context, outPlanes, kBlock, in.data(), kBlock);
      });
  swr_free(&context);
  Row("interleave", kind, channels, "samples", rates);
  if (sink == 0) std::printf("(nothing interleaved)\n");
}

void RoundTripRow(const Kind& kind, int channels, int blocks) {
  const auto block = PatternBlock(kind, channels);
  const av_lib::AVFramePtr source = NvAudioBlock::ToAVFrame(block.get()).Value();
  // An empty shell, allocated once and refilled in each pass.
  AVFrame* reference = av_frame_alloc();
  int64_t sink = 0;
  const auto rates = BestRates(
      blocks,
      [&] {
        for (int i = 0; i < blocks; ++i) {
          // The slice covers the whole block, from sample 0 for kBlock samples, so all 1920
          // samples make the trip.
          const auto slice = NvAudioBlock::Slice(block.get(), 0, kBlock);
          const auto frame = NvAudioBlock::ToAVFrame(slice.get()).Value();
          sink += NvAudioBlock::FromAVFrame(frame.get(), {}).Value()->samples;
        }
      },
      [&] {
        for (int i = 0; i < blocks; ++i) {
          av_frame_ref(reference, source.get());
          sink += reference->nb_samples;
          // av_frame_ref wants an empty destination, so the reference must be dropped before the
          // next pass or it would leak.
          av_frame_unref(reference);
        }
      });
  av_frame_free(&reference);
  Row("round trip", kind, channels, "frames", rates);
  if (sink == 0) std::printf("(nothing passed)\n");
}

// ---- conversion ----

constexpr int kInRate = 44100;
constexpr int kOutRate = 48000;
// 1764 samples are 40 ms at 44.1 kHz, which become 1764 * 48000 / 44100 = 1920 at the output rate.
constexpr int kInBlock = 1764;

// in and inFormat name the same input format, once for each library. outFormat is what swr_convert
// produces; where packed is set, Pack24 makes 24-bit samples of it afterwards.
struct ConvertCase {
  const char* name;
  const char* in;
  AVSampleFormat inFormat;
  AVSampleFormat outFormat;
  bool packed;
};

const ConvertCase kConvertCases[] = {
    {"flt->s16", "flt", AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_S16, false},
    {"s32->pcm24", "s32", AV_SAMPLE_FMT_S32, AV_SAMPLE_FMT_S32, true},
};

NvAudioBlock::Ptr InputBlock(const ConvertCase& c, int channels) {
  NvAudioFormat format;
  format.sample_format = c.in;
  format.channels = channels;
  format.sample_rate = kInRate;
  NvAudioBlock::Ptr block = NvAudioBlock::Alloc(format, kInBlock, 0);
  uint8_t* data = block->planes[0];
  // The 4 is the sample size of both flt and s32; a case with another size would need it changed.
  // The bytes stay between 0 and 60, so on a little-endian machine the floats are small, positive
  // and finite, never a NaN.
  for (size_t i = 0; i < static_cast<size_t>(kInBlock) * channels * 4; ++i) data[i] = static_cast<uint8_t>(i * 7 % 61);
  return block;
}

// As with PackerCreate, null stands for every failure and the caller owns the context.
SwrContext* ResamplerCreate(const ConvertCase& c, int channels) {
  AVChannelLayout layout;
  av_channel_layout_default(&layout, channels);
  SwrContext* swr = nullptr;
  if (swr_alloc_set_opts2(&swr, &layout, c.outFormat, kOutRate, &layout, c.inFormat, kInRate, 0, nullptr) < 0 ||
      swr_init(swr) < 0)
    swr_free(&swr);
  av_channel_layout_uninit(&layout);
  return swr;
}

void ConvertRow(const ConvertCase& c, int channels, int blocks) {
  NvAudioBlock::Ptr block = InputBlock(c, channels);
  NvAudioFormat target;
  target.sample_format = c.packed ? "" : "s16";
  target.channels = channels;
  target.sample_rate = kOutRate;
  if (c.packed) target.codec = PcmPackingCodec(24, false);
  SwrContext* swr = ResamplerCreate(c, channels);
  if (!swr) {
    std::printf("%s x%d: libswresample has no context\n", c.name, channels);
    return;
  }
  const int bytes = av_get_bytes_per_sample(c.outFormat);
  // Twice the input length, 3528 samples a channel, leaves ample room above the 1920 that a block
  // yields on average, since a resampler's output varies from call to call.
  std::vector<uint8_t> out(static_cast<size_t>(kInBlock * 2) * channels * bytes);
  std::vector<uint8_t> packed(static_cast<size_t>(kInBlock * 2) * channels * 3);
  int64_t made[2] = {0, 0};
  const auto ours = [&] {
    // A new converter for each round starts without samples left over from the last one; the
    // swr_init in the other function resets its context for the same purpose.
    std::unique_ptr<av_lib::IAVAudioConverter> converter = av_lib::impl::AVAudioConverterEx::Create();
    for (int b = 0; b < blocks; ++b) {
      av_lib::AudioBlockResult result = converter->Convert(block.get(), target, false);
      if (result && result.Value()) made[0] += result.Value()->samples;
    }
  };
  const auto theirs = [&] {
    swr_init(swr);
    for (int b = 0; b < blocks; ++b) {
      uint8_t* outPlanes[1] = {out.data()};
      const uint8_t* inPlanes[1] = {block->planes[0]};
      // The count is per channel, hence the factor for Pack24. The filter holds some samples back,
      // so the first calls may return fewer; this loop does not fetch the remainder at the end.
      const int n = swr_convert(swr, outPlanes, kInBlock * 2, inPlanes, kInBlock);
      if (n > 0 && c.packed) Pack24(out.data(), static_cast<size_t>(n) * channels, packed.data());
      if (n > 0) made[1] += n;
    }
  };
  // The rates count input samples per channel, not the samples produced.
  const std::pair<double, double> rates = BestRates(double(blocks) * kInBlock, ours, theirs);
  std::printf("%-10s x%-2d  ours %12.0f samples/s  FFmpeg %12.0f samples/s  ratio %.2f\n", c.name, channels,
              rates.first, rates.second, rates.first / rates.second);
  if (made[0] == 0 || made[1] == 0) std::printf("(nothing converted)\n");
  swr_free(&swr);
}

// ---- the audio stream ----

constexpr int kWriteBlock = 1024;

void StreamRow(double seconds) {
  const int blocks = std::max(1, static_cast<int>(seconds * kRate / kWriteBlock));
  const NvAudioBlock::Ptr block = PatternBlock(kKinds[2], 2);
  // The pattern block has room for 1920 samples; only its length is cut to 1024, so kWriteBlock
  // must not exceed kBlock.
  block->samples = kWriteBlock;
  int64_t read[2] = {0, 0};
  const auto ours = [&] {
    std::unique_ptr<IAudioStream> stream = AudioStream::Create(block->format, 0);
    for (int b = 0; b < blocks; ++b) {
      // The amount reported by the write decides how many reads follow: 1024 allows none, 2048
      // allows one and leaves 128. A failed write counts as 0 and reads nothing.
      nvbase::NvResult<uint64_t> buffered = stream->WriteFrame(block.get(), 0);
      for (uint64_t left = buffered ? buffered.Value() : 0; left >= kBlock; left -= kBlock)
        if (nvbase::NvResult<NvAudioBlock::Ptr> out = stream->ReadFrame(kBlock, 0)) read[0] += out.Value()->samples;
    }
  };
  // Both planes lie in one buffer of 2 * 1920 * 4 = 15360 bytes, the second starting at byte 7680.
  std::vector<uint8_t> out(2 * kBlock * sizeof(float));
  void* outPlanes[2] = {out.data(), out.data() + kBlock * sizeof(float)};
  void* inPlanes[2] = {block->planes[0], block->planes[1]};
  const auto theirs = [&] {
    // The starting room is two written blocks; av_audio_fifo_write enlarges the queue when a
    // remainder and a new block need more.
    AVAudioFifo* fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 2, 2 * kWriteBlock);
    for (int b = 0; b < blocks; ++b) {
      av_audio_fifo_write(fifo, inPlanes, kWriteBlock);
      while (av_audio_fifo_size(fifo) >= kBlock) read[1] += av_audio_fifo_read(fifo, outPlanes, kBlock);
    }
    av_audio_fifo_free(fifo);
  };
  std::printf("%d blocks of %d samples at %d Hz (%.0f s) read in blocks of %d, best of %d alternating rounds\n",
              blocks, kWriteBlock, kRate, seconds, kBlock, kRounds);
  const std::pair<double, double> rates = BestRates(double(blocks) * kWriteBlock, ours, theirs);
  std::printf("stream     fltp x2   ours %12.0f samples/s  FFmpeg %12.0f samples/s  ratio %.2f\n", rates.first,
              rates.second, rates.first / rates.second);
  // Both read whole 1920-sample blocks from the same input, so differing totals mean that the
  // rates do not compare the same work.
  if (read[0] != read[1]) std::printf("(read %lld and %lld samples)\n", static_cast<long long>(read[0]),
                                      static_cast<long long>(read[1]));
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 60;
  bool convert = false;
  bool stream = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      // Steps over the value as well. --seconds without a value fails the test above and ends in
      // the usage text, like an unknown argument.
      seconds = std::atof(argv[++i]);
    } else if (std::strcmp(argv[i], "--convert") == 0) {
      convert = true;
    } else if (std::strcmp(argv[i], "--stream") == 0) {
      stream = true;
    } else {
      std::fprintf(stderr, "usage: %s [--seconds S] [--convert | --stream]\n", argv[0]);
      return 2;
    }
  }
  // Looked at first, so --stream wins if both modes are given.
  if (stream) {
    StreamRow(seconds);
    return 0;
  }
  if (convert) {
    // 60 seconds give 60 * 44100 / 1764 = 1500 blocks. The lower limit of one block covers a zero,
    // negative or unreadable time.
    const int blocks = std::max(1, static_cast<int>(seconds * kInRate / kInBlock));
    std::printf("%d blocks of %d samples at %d Hz (%.0f s) to %d Hz, best of %d alternating rounds\n", blocks,
                kInBlock, kInRate, seconds, kOutRate, kRounds);
    for (const ConvertCase& c : kConvertCases)
      for (const int channels : {2, 16}) ConvertRow(c, channels, blocks);
    return 0;
  }
  const int blocks = std::max(1, static_cast<int>(seconds * kRate / kBlock));
  std::printf("%d blocks of %d samples at %d Hz (%.0f s), best of %d alternating rounds\n", blocks, kBlock, kRate,
              seconds, kRounds);
  for (const Kind& kind : kKinds)
    for (const int channels : {2, 8, 16}) InterleaveRow(kind, channels, blocks);
  for (const Kind& kind : kKinds)
    for (const int channels : {2, 8, 16}) RoundTripRow(kind, channels, blocks);
  return 0;
}
