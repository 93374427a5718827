// What the composer bench's sources share: the format, the failure exit and the timing, and the
// mixer's run.
#pragma once
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "Base/VxModule.h"
#include "TypeLib/Quorvel.h"
#include "atlbase.h"

namespace composer_bench {

inline constexpr int kW = 1920, kH = 1080, kInputs = 4, kSamples = 1920;  // one 25p frame of 48 kHz sound
inline constexpr LONGLONG kFrame = 400000;
using Clock = std::chrono::steady_clock;

[[noreturn]] inline void Fail(const char* what, long code) {
  std::fprintf(stderr, "composer_bench: %s failed (%ld)\n", what, code);
  std::exit(1);
}

inline double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The output and input format: 1080p25 UYVY.
inline VX_VID_PROPS Hd() {
  VX_VID_PROPS video{};
  video.eVideoFormat = eVxVF_Custom, video.fccType = eQvCC_UYVY, video.nWidth = kW, video.nHeight = kH;
  video.nRowBytes = 2 * kW, video.nAspectX = 16, video.nAspectY = 9, video.dblRate = 25;
  video.eInterlace = eVxI_Progressive;
  return video;
}

// The four inputs as quadrants through the CPU mixer (composer_bench_mixer.cpp): ms a frame.
double MixerRun(int frames);

}  // namespace composer_bench
