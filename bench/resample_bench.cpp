// Sample-rate conversion of 60 s of planar audio, 48 to 44.1 kHz and 44.1 to 48 kHz, stereo and 16
// channels, float and 16-bit, block by block as a stream: the project's channel resamplers (with
// the vector code chosen at start-up, and with the scalar reference code), libsoxr at its high
// quality and libswresample with its default filter, in one run.
//
//   build/bin/resample_bench [--seconds S] [--block SAMPLES]
//
// Prints the time of each library and the project's time as a ratio of the others' (below 1:
// the project is faster).
extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}
#include <soxr.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "Audio/AudioResampler.h"
#include "Audio/VxAudioBase.h"

namespace {

using corvane::ipp::eResampleCode;
using Clock = std::chrono::steady_clock;

// One conversion to time. is16 has to agree with the sample type T that the runners are
// instantiated with: RunSoxr and RunSwr choose the library's format from is16, while their buffers
// are made of T.
struct Job {
  int inRate;
  int outRate;
  int channels;
  bool is16;
};

// Per channel: a chord of three tones and some noise near -3 dBFS, different in every channel.
std::vector<std::vector<float>> Audio(int rate, int channels, size_t samples) {
  // One inner vector per channel, the planar form that every runner takes.
  std::vector<std::vector<float>> planes(static_cast<size_t>(channels), std::vector<float>(samples));
  // The fixed seed gives the same noise on every run, so timings of different runs are of the same
  // signal. One generator runs on through all channels, which is why each gets its own noise.
  std::mt19937 random(5);
  std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
  for (int c = 0; c < channels; ++c)
    for (size_t i = 0; i < samples; ++i) {
      const double t = static_cast<double>(i) / rate;
      // The largest possible sum is 0.3 + 0.2 + 0.15 + 0.05 = 0.70, about -3.1 dBFS, so nothing
      // reaches full scale. The first tone rises by 55 Hz per channel (220 Hz in channel 0, 1045
      // Hz in channel 15) and the second is shifted by c radians; the third is the same in all of
      // them.
      planes[static_cast<size_t>(c)][i] =
          static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * (220.0 + 55 * c) * t) +
                             0.2 * std::sin(2 * std::numbers::pi * 3520.0 * t + c) +
                             0.15 * std::sin(2 * std::numbers::pi * 15000.0 * t)) +
          noise(random);
    }
  return planes;
}

std::vector<std::vector<Ipp16s>> To16(const std::vector<std::vector<float>>& planes) {
  std::vector<std::vector<Ipp16s>> out;
  for (const auto& p : planes) {
    std::vector<Ipp16s> q(p.size());
    // Clamping before scaling keeps the product within -32767 to 32767, so the cast to 16 bits
    // can't overflow. For example 0.5 becomes 16383.5, which lround takes to 16384.
    for (size_t i = 0; i < p.size(); ++i)
      q[i] = static_cast<Ipp16s>(std::lround(std::clamp(p[i], -1.0f, 1.0f) * 32767));
    out.push_back(std::move(q));
  }
  return out;
}

// The project: one channel resampler set fed through planar channel buffers, as the audio buffer
// feeds it.
template <class T>
double RunProject(const Job& job, const std::vector<std::vector<T>>& in, int block, size_t* produced) {
  // One set serves all blocks of the run, since the blocks are consecutive pieces of one stream.
  // It is constructed before the clock starts.
  TChannelResamplers<T> set;
  VxChannelsBuffer* input = new VxChannelsBuffer;
  VxChannelsBuffer* output = new VxChannelsBuffer;
  // The buffers are reference counted: these two references are given back by the Release calls at
  // the end, and nothing deletes the buffers directly.
  input->AddRef();
  output->AddRef();
  const size_t samples = in[0].size();
  *produced = 0;
  const auto start = Clock::now();
  for (size_t pos = 0; pos < samples; pos += static_cast<size_t>(block)) {
    // The last block may be shorter. 60 s at 44.1 kHz are 2646000 samples, that is 1378 blocks of
    // 1920 and one of 240.
    const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(block), samples - pos));
    // The size is in bytes per channel: 1920 samples take 7680 bytes as float and 3840 as 16-bit.
    // This call and the copy below are inside the timed span, whereas RunSoxr and RunSwr hand over
    // pointers into the source planes.
    input->Alloc(n * static_cast<int>(sizeof(T)), job.channels);
    for (int c = 0; c < job.channels; ++c)
      std::memcpy(input->ChannelPtr(c, 0), in[static_cast<size_t>(c)].data() + pos, static_cast<size_t>(n) * sizeof(T));
    // Set back to zero bytes for every block, because the sum in produced relies on ChannelBytes
    // giving this block's output alone.
    output->Alloc(0, job.channels);
    set.Resample(static_cast<DWORD>(job.inRate), input, static_cast<DWORD>(job.outRate), output, 0);
    *produced += output->ChannelBytes() / sizeof(T);
  }
  // The clock is read before the buffers are released, so the clean-up is not timed. The other two
  // runners do the same.
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  input->Release();
  output->Release();
  return ms;
}

template <class T>
double RunSoxr(const Job& job, const std::vector<std::vector<T>>& in, int block, size_t* produced) {
  // The _S types are split channels: soxr then takes arrays with one pointer per channel, which is
  // what inPtrs and outPtrs hold.
  const soxr_datatype_t type = job.is16 ? SOXR_INT16_S : SOXR_FLOAT32_S;
  soxr_io_spec_t io = soxr_io_spec(type, type);
  io.flags |= SOXR_NO_DITHER;  // the others do not dither either
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  // One thread, so that the 16-channel jobs are not spread over several processors.
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_error_t error = nullptr;
  soxr_t soxr = soxr_create(job.inRate, job.outRate, static_cast<unsigned>(job.channels), &error, &io, &quality,
                            &runtime);
  // A null handle ends the whole program with the library's reason, so the code below can rely on
  // having a resampler.
  if (!soxr) {
    std::fprintf(stderr, "soxr_create: %s\n", error);
    std::exit(1);
  }
  // Room for the output of one block plus a margin, as a block may yield a few samples more than
  // the plain ratio. With 1920 samples in, 48 to 44.1 kHz gives 1764 + 64 = 1828 and 44.1 to 48
  // kHz gives 2089 + 64 = 2153. Multiplying first matters: the integer ratio alone would be 0 or
  // 1.
  const size_t room = static_cast<size_t>(block) * job.outRate / job.inRate + 64;
  std::vector<std::vector<T>> out(static_cast<size_t>(job.channels), std::vector<T>(room));
  std::vector<const void*> inPtrs(static_cast<size_t>(job.channels));
  std::vector<void*> outPtrs(static_cast<size_t>(job.channels));
  // These pointers stay valid for the whole run because out is not resized. Each block overwrites
  // the one before; just the number of samples is kept.
  for (int c = 0; c < job.channels; ++c) outPtrs[static_cast<size_t>(c)] = out[static_cast<size_t>(c)].data();
  const size_t samples = in[0].size();
  *produced = 0;
  const auto start = Clock::now();
  for (size_t pos = 0; pos < samples; pos += static_cast<size_t>(block)) {
    const size_t n = std::min<size_t>(static_cast<size_t>(block), samples - pos);
    for (int c = 0; c < job.channels; ++c) inPtrs[static_cast<size_t>(c)] = in[static_cast<size_t>(c)].data() + pos;
    size_t used = 0, done = 0;
    soxr_process(soxr, inPtrs.data(), n, &used, outPtrs.data(), room, &done);
    *produced += done;
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  soxr_delete(soxr);
  return ms;
}

template <class T>
double RunSwr(const Job& job, const std::vector<std::vector<T>>& in, int block, size_t* produced) {
  AVChannelLayout layout{};
  // The same default layout is used for input and output, so the library has no channels to mix.
  av_channel_layout_default(&layout, job.channels);
  const AVSampleFormat format = job.is16 ? AV_SAMPLE_FMT_S16P : AV_SAMPLE_FMT_FLTP;
  SwrContext* swr = nullptr;
  // The output's layout, format and rate come before the input's in this call. Only the rates
  // differ, which leaves rate conversion as the work to do. swr_init runs only if the allocation
  // succeeded.
  if (swr_alloc_set_opts2(&swr, &layout, format, job.outRate, &layout, format, job.inRate, 0, nullptr) < 0 ||
      swr_init(swr) < 0) {
    std::fprintf(stderr, "libswresample set-up failed\n");
    std::exit(1);
  }
  // Sized like the room in RunSoxr but with a larger margin: 1764 + 256 = 2020 samples, or 2089 +
  // 256 = 2345 in the other direction.
  const int room = block * job.outRate / job.inRate + 256;
  std::vector<std::vector<T>> out(static_cast<size_t>(job.channels), std::vector<T>(static_cast<size_t>(room)));
  std::vector<const uint8_t*> inPtrs(static_cast<size_t>(job.channels));
  std::vector<uint8_t*> outPtrs(static_cast<size_t>(job.channels));
  for (int c = 0; c < job.channels; ++c)
    outPtrs[static_cast<size_t>(c)] = reinterpret_cast<uint8_t*>(out[static_cast<size_t>(c)].data());
  const size_t samples = in[0].size();
  *produced = 0;
  const auto start = Clock::now();
  for (size_t pos = 0; pos < samples; pos += static_cast<size_t>(block)) {
    const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(block), samples - pos));
    for (int c = 0; c < job.channels; ++c)
      inPtrs[static_cast<size_t>(c)] = reinterpret_cast<const uint8_t*>(in[static_cast<size_t>(c)].data() + pos);
    // The result is in samples per channel, and negative on an error, so just positive values go
    // into the sum.
    const int done = swr_convert(swr, outPtrs.data(), room, inPtrs.data(), n);
    if (done > 0) *produced += static_cast<size_t>(done);
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  swr_free(&swr);
  av_channel_layout_uninit(&layout);
  return ms;
}

// Scalar leaves the switch and shares the final return with any value outside the enumeration.
// With no default case, the compiler can warn when a new enumerator is not handled.
const char* CodeName(eResampleCode code) {
  switch (code) {
    case eResampleCode::Avx2: return "AVX2";
    case eResampleCode::Sse2: return "SSE2";
    case eResampleCode::Scalar: break;
  }
  return "scalar";
}

// Times one job with all four candidates in turn. The resampler code is a setting outside the job,
// so each ResampleCodeSet has to come before the RunProject it is meant for; the last one puts the
// best code back.
template <class T>
void Measure(const Job& job, const std::vector<std::vector<T>>& in, int block, eResampleCode best) {
  size_t nProject = 0, nScalar = 0, nSoxr = 0, nSwr = 0;
  corvane::ipp::ResampleCodeSet(best);
  const double project = RunProject(job, in, block, &nProject);
  corvane::ipp::ResampleCodeSet(eResampleCode::Scalar);
  const double scalar = RunProject(job, in, block, &nScalar);
  corvane::ipp::ResampleCodeSet(best);
  const double soxr = RunSoxr(job, in, block, &nSoxr);
  const double swr = RunSwr(job, in, block, &nSwr);
  // The first two ratios are project time over library time: 50 ms against 100 ms prints 0.50. The
  // last is the other way round, so 200 ms scalar against 50 ms prints 4.0, the gain of the vector
  // code. No runner flushes its resampler at the end of the stream, so the output counts may
  // differ by what each filter still holds.
  std::printf("  %5.1f -> %5.1f kHz %2d ch %-6s  project %8.1f ms  scalar %8.1f ms  libsoxr %8.1f ms  "
              "libswresample %8.1f ms  project/libsoxr %.2f  project/libswresample %.2f  scalar/project %.1f"
              "  (outputs %zu %zu %zu)\n",
              job.inRate / 1000.0, job.outRate / 1000.0, job.channels, job.is16 ? "16-bit" : "float", project, scalar,
              soxr, swr, project / soxr, project / swr, scalar / project, nProject, nSoxr, nSwr);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 60;
  int block = 1920;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--seconds" && hasValue)
      seconds = std::atof(argv[++i]);
    else if (arg == "--block" && hasValue)
      block = std::atoi(argv[++i]);
    else {
      std::fprintf(stderr, "usage: %s [--seconds S] [--block SAMPLES]\n", argv[0]);
      return 2;
    }
  }
  // Written as a negation so that NaN is refused too. Text that is not a number reads as 0 and is
  // refused here as well. A block of 0 would keep the runners' loops from advancing.
  if (!(seconds > 0) || block < 1) return 2;
  // Read before the first Measure, which changes the setting.
  const eResampleCode best = corvane::ipp::ResampleCodeGet();
  std::printf("resample_bench: %.0f s of audio per channel, blocks of %d input samples, project code %s, "
              "libsoxr %s (high quality, no dither), libswresample default filter\n",
              seconds, block, CodeName(best), soxr_version());
  for (const int channels : {2, 16})
    for (const int inRate : {48000, 44100}) {
      const int outRate = inRate == 48000 ? 44100 : 48000;
      // The 16-bit job is made from these same planes, so both sample types carry the same signal.
      const auto planes = Audio(inRate, channels, static_cast<size_t>(seconds * inRate));
      Measure(Job{inRate, outRate, channels, false}, planes, block, best);
      Measure(Job{inRate, outRate, channels, true}, To16(planes), block, best);
    }
  return 0;
}
