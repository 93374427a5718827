// Loudness measurement of 1 hour of 48 kHz 5.1 audio (noise whose level changes every 10 s, a
// quiet fourth channel) by the project's loudness meter and by libebur128 with the modes M, S, I,
// LRA and SAMPLE_PEAK and every channel weighing 1.0, as the meter measures, so that both do the
// same work, fed the same 1 s blocks in one run.
//
//   build/bin/loudness_bench [--seconds S]
//
// Prints both times, the project's time as a ratio of libebur128's (below 1: the project is
// faster) and the differences of the integrated loudness, the loudness range and the peak.
#include <ebur128.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Audio/VxEbur128.h"

namespace {
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Noise {
  unsigned state = 12345;
  float Next() {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(static_cast<int>(state)) / 2147483648.0f;
  }
};
}  // namespace

int main(int argc, char** argv) {
  int seconds = 3600;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) seconds = std::max(1, std::atoi(argv[++i]));
  }
  constexpr int kChannels = 6;
  constexpr int kRate = 48000;
  std::vector<float> block(static_cast<size_t>(kRate) * kChannels);

  CComPtr<VxEbur128> ours;
  ours.Attach(new VxEbur128);
  ours->AddRef();
  ebur128_state* ref = ebur128_init(kChannels, kRate,
                                    EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA |
                                        EBUR128_MODE_SAMPLE_PEAK);
  for (unsigned c = 0; c < kChannels; ++c) ebur128_set_channel(ref, c, EBUR128_LEFT);

  Noise noise;
  Clock::duration oursTime{}, refTime{};
  double level = 0.1;
  for (int s = 0; s < seconds; ++s) {
    if (s % 10 == 0) level = std::pow(10.0, (-40.0 + 30.0 * (noise.Next() * 0.5 + 0.5)) / 20.0);
    for (int i = 0; i < kRate; ++i)
      for (int c = 0; c < kChannels; ++c)
        block[static_cast<size_t>(i) * kChannels + c] = static_cast<float>((c == 3 ? 0.1 : 1.0) * level * noise.Next());
    auto t0 = Clock::now();
    ours->CalculateMeters(block.data(), kChannels, kRate);
    auto t1 = Clock::now();
    ebur128_add_frames_float(ref, block.data(), kRate);
    auto t2 = Clock::now();
    oursTime += t1 - t0;
    refTime += t2 - t1;
  }
  // The reading of the results belongs to the work too.
  auto t0 = Clock::now();
  const LUFS_METERS m = ours->MetersGet();
  auto t1 = Clock::now();
  double i = 0, lra = 0, peak = 0, maxPeak = 0;
  ebur128_loudness_global(ref, &i);
  ebur128_loudness_range(ref, &lra);
  for (unsigned c = 0; c < kChannels; ++c) {
    ebur128_sample_peak(ref, c, &peak);
    maxPeak = std::max(maxPeak, peak);
  }
  auto t2 = Clock::now();
  oursTime += t1 - t0;
  refTime += t2 - t1;
  ebur128_destroy(&ref);

  std::printf("%d s of 48 kHz 5.1 audio (M, S, I, LRA, sample peak)\n", seconds);
  std::printf("  project meter: %8.3f s   I %.2f LUFS  LRA %.2f LU  max peak %.2f dBFS\n", Seconds(oursTime), m.fI,
              m.fLRA, m.fMaxTPL);
  std::printf("  libebur128:    %8.3f s   I %.2f LUFS  LRA %.2f LU  max peak %.2f dBFS\n", Seconds(refTime), i, lra,
              20 * std::log10(maxPeak));
  std::printf("  time ratio (project / libebur128): %.3f\n", Seconds(oursTime) / Seconds(refTime));
  std::printf("  difference: I %+.3f LU  LRA %+.3f LU  peak %+.3f dB\n", m.fI - i, m.fLRA - lra,
              m.fMaxTPL - 20 * std::log10(maxPeak));
  return 0;
}
