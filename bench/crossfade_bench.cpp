// The transition cross-fade of 1080p UYVY pictures against libyuv's InterpolatePlane on the same
// frames: each side makes a new frame of the factory and mixes the outgoing and the incoming
// picture into it at a position that moves over the run, in alternating rounds of which each side
// keeps its fastest. Prints frames per second of both, their
// ratio (above 1: the transition is faster) and the largest byte difference of the results; then
// the same for the playlist item's CPU mix (its 128ths cross-fade, and the fade through a picture of
// the factory's named objects).
//   build/bin/crossfade_bench [--frames N]
#include <libyuv/planar_functions.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "Base/VxModule.h"
#include "Classes/VxTransImpl.h"
#include "Classes/VxTransMix.h"
#include "DSTL/DSFrames.h"

namespace {

BYTE* Bytes(IQvFrame* frame, LONG* size) {
  LONGLONG address = 0;
  frame->QvVideoGetBytes(size, &address);
  return reinterpret_cast<BYTE*>(static_cast<uintptr_t>(address));
}

CComPtr<IQvFrame> Picture(const VX_VID_PROPS& props, int seed) {
  CComPtr<IQvFrame> frame;
  if (FAILED(FrameCreateFromProps(&props, &frame))) return frame;
  LONG size = 0;
  BYTE* p = Bytes(frame, &size);
  for (LONG i = 0; i < size; ++i) p[i] = static_cast<BYTE>((i * 7 + seed) & 0xFF);
  return frame;
}

double Position(int k, int frames) { return frames > 1 ? static_cast<double>(k) / (frames - 1) : 0.5; }

using Clock = std::chrono::steady_clock;

// Seconds of libyuv's interpolation into a new frame per step (left unfilled, as libyuv writes
// every byte, and made as the transitions make theirs), over the run's positions; -1 on failure.
double LibyuvRun(const VX_VID_PROPS& props, const BYTE* a, const BYTE* b, int frames) {
  const int rowBytes = props.nWidth * 2;
  const auto start = Clock::now();
  for (int k = 0; k < frames; ++k) {
    CComPtr<IQvFrame> mixed;
    if (FAILED(FrameCreateFromProps(&props, &mixed, false))) return -1;
    LONG cb = 0;
    BYTE* out = Bytes(mixed, &cb);
    const int fraction = static_cast<int>(Position(k, frames) * 256);
    libyuv::InterpolatePlane(a, rowBytes, b, rowBytes, out, rowBytes, rowBytes, props.nHeight, std::min(fraction, 255));
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds of the item's CPU mix over the run's positions; -1 when a mix fails.
double ItemMixRun(CVxTransMix& mix, LPCWSTR type, IQvFrame* to, IQvFrame* from, int frames) {
  mix.FadePictureSet(type);
  const auto start = Clock::now();
  for (int k = 0; k < frames; ++k) {
    CComPtr<IQvFrame> mixed;
    if (mix.Mix(type, to, from, Position(k, frames), 0, nullptr, false, &mixed) != S_OK) return -1;
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The machine is shared: the sides run in alternating rounds, and each keeps its fastest. `runs`
// gives each side's seconds for a number of frames (negative on failure); the result is the best
// seconds per frame of every side, or empty when one failed.
std::vector<double> BestOfRounds(const std::vector<std::function<double(int)>>& runs, int frames) {
  constexpr int kRounds = 5;
  std::vector<double> best(runs.size(), 1e30);
  const int perRound = std::max(1, frames / kRounds);
  for (int r = 0; r < kRounds; ++r)
    for (size_t i = 0; i < runs.size(); ++i) {
      const double seconds = runs[i](perRound);
      if (seconds < 0) return {};
      best[i] = std::min(best[i], seconds / perRound);
    }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 500;
  for (int i = 1; i + 1 < argc; ++i)
    if (!std::strcmp(argv[i], "--frames")) frames = std::max(1, std::atoi(argv[i + 1]));
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (!QvFactory_Get()) {
    std::fprintf(stderr, "no frame factory\n");
    return 1;
  }
  VX_VID_PROPS props{};
  props.fccType = eQvCC_UYVY;
  props.nWidth = 1920;
  props.nHeight = 1080;
  props.dblRate = 25.0;
  props.eInterlace = eVxI_Progressive;
  CComPtr<IQvFrame> from = Picture(props, 0);
  CComPtr<IQvFrame> to = Picture(props, 91);
  if (!from || !to) {
    std::fprintf(stderr, "no frames\n");
    return 1;
  }
  LONG size = 0;
  const BYTE* a = Bytes(from, &size);
  const BYTE* b = Bytes(to, &size);
  const int rowBytes = props.nWidth * 2;

  int worst = 0;
  auto transitionRun = [&](int n) {
    const auto start = Clock::now();
    for (int k = 0; k < n; ++k) {
      CComPtr<IQvFrame> mixed;
      if (FAILED(TransPictureMix(to, from, Position(k, n), eVxTE_Mix, &mixed))) return -1.0;
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  const std::vector<double> first = BestOfRounds({transitionRun, [&](int n) { return LibyuvRun(props, a, b, n); }}, frames);
  if (first.empty()) {
    std::fprintf(stderr, "mix failed\n");
    return 1;
  }
  const double ours = first[0], theirs = first[1];

  // The two results at one position, byte by byte.
  CComPtr<IQvFrame> mine, lib;
  TransPictureMix(to, from, 0.5, eVxTE_Mix, &mine);
  FrameCreateFromProps(&props, &lib);
  LONG cb = 0;
  const BYTE* x = Bytes(mine, &cb);
  BYTE* y = Bytes(lib, &cb);
  libyuv::InterpolatePlane(a, rowBytes, b, rowBytes, y, rowBytes, rowBytes, props.nHeight, 128);
  for (LONG i = 0; i < size; ++i) worst = std::max(worst, std::abs(static_cast<int>(x[i]) - static_cast<int>(y[i])));

  std::printf("1080p UYVY cross-fade, %d frames\n", frames);
  std::printf("  transition mix       %8.1f fps\n", 1 / ours);
  std::printf("  libyuv interpolate   %8.1f fps\n", 1 / theirs);
  std::printf("  ratio (transition / libyuv) %.2f, largest difference %d\n", theirs / ours, worst);

  // The playlist item's CPU mix: a new picture of its own per step, as the item sends it.
  CComQIPtr<IQvSideData> named(QvFactory_Get());
  CComPtr<IQvFrame> grey = Picture(props, 128);
  if (named) named->QvObjSet(CComBSTR(u"bench-grey"), grey);
  CVxTransMix mix;
  const std::vector<double> item = BestOfRounds({[&](int n) { return LibyuvRun(props, a, b, n); },
                                                 [&](int n) { return ItemMixRun(mix, u"fade", to, from, n); },
                                                 [&](int n) { return ItemMixRun(mix, u"fade(bench-grey)", to, from, n); }},
                                                frames);
  if (item.empty()) {
    std::fprintf(stderr, "item mix failed\n");
    return 1;
  }
  const double library = item[0], fade = item[1], through = item[2];
  std::printf("playlist item CPU mix, 1080p UYVY, %d frames (goal: ratio >= 0.8)\n", frames);
  std::printf("  libyuv interpolate   %8.1f fps\n", 1 / library);
  std::printf("  item fade            %8.1f fps  ratio %.2f\n", 1 / fade, library / fade);
  std::printf("  item fade(picture)   %8.1f fps  ratio %.2f\n", 1 / through, library / through);
  if (named) named->QvObjSet(CComBSTR(u"bench-grey"), nullptr);
  return 0;
}
