// The Bluefish444 frame store's fill picture: premultiplied 1080p ARGB32 frames turned into straight
// alpha by the module's row helper and by libyuv's ARGBUnattenuate, on the same frames. Prints
// frames per second of both, their ratio (above 1: the module is faster), the largest difference
// of a colour between the two results (their rounding differs) and how many of the module's
// colours miss the exact colour x 256 / alpha, rounded and clamped (0 expected).
//   build/bin/bf_key_bench [--frames N]
#include <libyuv/planar_functions.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "BlueFishHelpers.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

// A premultiplied picture: every alpha level, colours at or below it.
std::vector<BYTE> Picture(unsigned seed) {
  std::vector<BYTE> p(static_cast<size_t>(kWidth) * kHeight * 4);
  for (size_t i = 0; i < p.size(); i += 4) {
    seed = seed * 1664525u + 1013904223u;
    const BYTE a = static_cast<BYTE>(seed >> 24);
    for (int c = 0; c < 3; ++c) p[i + c] = static_cast<BYTE>(a ? ((seed >> (c * 8)) & 0xFF) % (a + 1) : 0);
    p[i + 3] = a;
  }
  return p;
}

template <class F>
double FramesPerSecond(int frames, F run) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) run(i);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return frames / s;
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 200;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--frames") == 0) frames = std::max(1, std::atoi(argv[++i]));
  const std::vector<BYTE> sources[2] = {Picture(1), Picture(2)};
  std::vector<BYTE> ours(sources[0].size()), theirs(sources[0].size());
  const size_t pixels = static_cast<size_t>(kWidth) * kHeight;
  // Rounds of both in turn, the best round of each: a busy machine slows single rounds.
  double fpsOurs = 0, fpsTheirs = 0;
  for (int round = 0; round < 5; ++round) {
    fpsOurs = std::max(fpsOurs, FramesPerSecond(frames / 5 + 1, [&](int i) {
      BFHelpers::UnpremultiplyAlphaRow(sources[i & 1].data(), ours.data(), pixels);
    }));
    fpsTheirs = std::max(fpsTheirs, FramesPerSecond(frames / 5 + 1, [&](int i) {
      libyuv::ARGBUnattenuate(sources[i & 1].data(), kWidth * 4, theirs.data(), kWidth * 4, kWidth, kHeight);
    }));
  }
  BFHelpers::UnpremultiplyAlphaRow(sources[0].data(), ours.data(), pixels);
  libyuv::ARGBUnattenuate(sources[0].data(), kWidth * 4, theirs.data(), kWidth * 4, kWidth, kHeight);
  int largest = 0;
  size_t misses = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    if (i % 4 == 3) continue;
    largest = std::max(largest, std::abs(int(ours[i]) - int(theirs[i])));
    const unsigned a = sources[0][i | 3], c = sources[0][i];
    misses += ours[i] != (a == 0 ? 0u : std::min(255u, (512 * c + a) / (2 * a)));
  }
  std::printf("fill 1080p ARGB32: module %.1f fps, libyuv ARGBUnattenuate %.1f fps, ratio %.2f (goal >= 0.9), "
              "largest difference %d, formula mismatches %zu\n",
              fpsOurs, fpsTheirs, fpsOurs / fpsTheirs, largest, misses);
  return 0;
}
