// The character generator against the libraries a user would pick for its work: the straight-alpha
// conversion UnpremultiplyAlphaRow over 1080p premultiplied BGRA pictures beside libyuv's
// ARGBUnattenuate on the same pictures, in alternating rounds (the best milliseconds per picture of
// each and their ratio, ours over theirs; the goal is 1.2 at most); then the frame path against
// libavfilter (cg_frame_bench.cpp), the 3 x 3 convolve beside libavfilter's (cg_convolve_bench.cpp)
// a text block through GetGraphics_ARGB32 beside pango and cairo (cg_text_bench.cpp), and the box
// blur and the shadow effect beside libavfilter's avgblur and a shadow graph (cg_blur_bench.cpp), and
// a crawl ticker beside drawtext (cg_ticker_bench.cpp), and a media item beside libavcodec and
// libswscale (cg_media_bench.cpp); a title's update in an installed face and in one that is not,
// and a ticker table of too-wide cells, beside pango (cg_title_bench.cpp).
//   build/bin/cg_bench [--pictures N] [--rounds R] [--frames F] [--only unpremultiply|overlay|squeeze|convolve|pixels|blur|text|title|table|ticker|media|graph|pins]
#include <libyuv/row.h>
#include <libyuv/planar_functions.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "CGPixels.h"
#include "cg_frame_bench.h"

namespace {

constexpr int kW = 1920, kH = 1080, kStride = kW * 4;

// A premultiplied picture: colours at most their alpha, alpha over the whole range.
std::vector<uint8_t> Picture(int seed) {
  std::vector<uint8_t> bytes(static_cast<size_t>(kStride) * kH);
  for (size_t i = 0; i < bytes.size(); i += 4) {
    const uint8_t a = static_cast<uint8_t>((i / 4 * 31 + static_cast<size_t>(seed) * 17) % 256);
    for (int c = 0; c < 3; ++c) bytes[i + c] = static_cast<uint8_t>(a ? (i * (c + 3) + seed) % (a + 1u) : 0);
    bytes[i + 3] = a;
  }
  return bytes;
}

double Ms(std::chrono::steady_clock::time_point start, int pictures) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / pictures;
}

}  // namespace

int main(int argc, char** argv) {
  int pictures = 50, rounds = 7, frames = 50;
  const char* only = "";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--pictures")) pictures = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--rounds")) rounds = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--frames")) frames = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--only")) only = argv[i + 1];
  }
  if (!std::strcmp(only, "ticker")) {
    TickerBench(frames, rounds);
    return 0;
  }
  if (!std::strcmp(only, "graph")) {
    GraphBench(frames, rounds);
    return 0;
  }
  if (!std::strcmp(only, "pins")) {
    PinsBench(frames, rounds);
    return 0;
  }
  if (!std::strcmp(only, "media")) {
    MediaBench(frames, rounds);
    return 0;
  }
  if (!std::strcmp(only, "title")) {
    TitleBench(rounds);
    return 0;
  }
  if (!std::strcmp(only, "table")) {
    TableBench();
    return 0;
  }
  if (!std::strcmp(only, "text")) {
    TextBench(rounds);
    return 0;
  }
  if (!std::strcmp(only, "pixels")) {
    PixelsBench(std::max(1, pictures / 5), rounds);
    return 0;
  }
  if (!std::strcmp(only, "blur")) {
    BlurBench(std::max(1, pictures / 2), rounds);
    return 0;
  }
  if (!std::strcmp(only, "convolve")) {
    ConvolveBench(std::max(1, pictures / 5), rounds);
    return 0;
  }
  if (*only && std::strcmp(only, "unpremultiply") != 0) {
    FramePathBench(only, frames, rounds);
    return 0;
  }
  const std::vector<uint8_t> sources[2] = {Picture(1), Picture(2)};
  std::vector<uint8_t> out(sources[0].size());
  auto ours = [&](int n) {
    for (int i = 0; i < n; ++i) {
      const uint8_t* src = sources[i % 2].data();
      for (int y = 0; y < kH; ++y)
        UnpremultiplyAlphaRow(out.data() + static_cast<size_t>(y) * kStride, src + static_cast<size_t>(y) * kStride, kW);
    }
  };
  auto theirs = [&](int n) {
    for (int i = 0; i < n; ++i) libyuv::ARGBUnattenuate(sources[i % 2].data(), kStride, out.data(), kStride, kW, kH);
  };
  ours(2);
  theirs(2);
  double bestOurs = 1e30, bestTheirs = 1e30;
  for (int r = 0; r < rounds; ++r) {
    auto start = std::chrono::steady_clock::now();
    ours(pictures);
    bestOurs = std::min(bestOurs, Ms(start, pictures));
    start = std::chrono::steady_clock::now();
    theirs(pictures);
    bestTheirs = std::min(bestTheirs, Ms(start, pictures));
  }
  std::printf("unpremultiply 1080p BGRA  ours %7.3f ms  libyuv ARGBUnattenuate %7.3f ms  ratio %.2f\n", bestOurs,
              bestTheirs, bestOurs / bestTheirs);
  if (!*only) {
    FramePathBench("", frames, rounds);
    ConvolveBench(std::max(1, pictures / 5), rounds);
    PixelsBench(std::max(1, pictures / 5), rounds);
    BlurBench(std::max(1, pictures / 2), rounds);
    TextBench(rounds);
    TitleBench(rounds);
  }
  return 0;
}
