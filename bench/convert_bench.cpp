// The converter's colour-converting copy against libyuv on 1080p frames, pair by pair, in the same
// run and with the same thread count (libyuv's frames are cut into row bands, one a thread of a pool
// kept for the run).
// Prints frames per second of both and their ratio (above 1: the converter is faster).
//   build/bin/convert_bench [--frames N] [--threads T]
#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from.h>
#include <libyuv/convert_from_argb.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Base/VxFourCC.h"
#include "Base/VxPlanes.h"
#include "Video/VxConverter.h"

namespace {

constexpr int kW = 1920, kH = 1080;

struct Frame {
  VX_VID_PROPS props{};
  QV_VID_PTR ptr{};
  std::vector<BYTE> buffer;
  explicit Frame(eQvCC fcc) {
    props.fccType = fcc;
    props.nWidth = kW;
    props.nHeight = (fcc == eQvCC_ARGB32) ? -kH : kH;
    props.nRowBytes = FourCCRowBytes(static_cast<DWORD>(fcc), kW);
    props.eInterlace = eVxI_Progressive;
    buffer.resize(static_cast<size_t>(VidPropsBufferSize(&props)) + 64);
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<BYTE>(16 + (i * 7919) % 220);
    FramePlanesSetup(&ptr, &props, buffer.data(), false);
  }
  BYTE* P(int i) const { return reinterpret_cast<BYTE*>(ptr.lpVideoPlanes[i]); }
  int S(int i) const { return ptr.cbVideoRowBytes[i]; }
};

// One libyuv call over rows [y0, y1) of the frame.
using Band = std::function<void(int y0, int y1)>;

// Seconds per frame of the best of several rounds: the machine is shared, so the rounds of the two
// sides alternate and each side keeps its fastest round.
struct Timing {
  double best = 1e30;
};
void Round(const std::function<void()>& work, int frames, Timing& timing) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) work();
  timing.best = std::min(timing.best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / frames);
}

// Threads kept for the whole run, as the converter's pool threads are: each frame the bands start
// together and the call returns when the last one is done. This thread works band 0.
class BandPool {
 public:
  explicit BandPool(int threads) : n_(threads), start_(threads), end_(threads) {
    for (int t = 1; t < n_; ++t)
      workers_.emplace_back([this, t] {
        for (;;) {
          start_.arrive_and_wait();
          if (stop_) return;
          Run(t);
          end_.arrive_and_wait();
        }
      });
  }
  ~BandPool() {
    stop_ = true;
    if (n_ > 1) start_.arrive_and_wait();
    for (auto& w : workers_) w.join();
  }
  void Frame(const Band& band) {
    band_ = &band;
    if (n_ > 1) start_.arrive_and_wait();
    Run(0);
    if (n_ > 1) end_.arrive_and_wait();
  }

 private:
  void Run(int t) {
    const int rows = (kH / n_) & ~1;
    const int y0 = t * rows, y1 = t == n_ - 1 ? kH : y0 + rows;
    (*band_)(y0, y1);
  }
  int n_;
  std::barrier<> start_, end_;
  std::vector<std::thread> workers_;
  const Band* band_ = nullptr;
  bool stop_ = false;
};

struct Pair {
  const char* name;
  eQvCC in, out;
  int colourSpace;
  std::function<Band(const Frame& in, const Frame& out)> libyuv;
};

}  // namespace

int main(int argc, char** argv) {
  int frames = 200, threads = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--frames")) frames = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--threads")) threads = std::max(1, std::atoi(argv[i + 1]));
  }
  auto at = [](const Frame& f, int p, int y) { return f.P(p) + static_cast<ptrdiff_t>(y) * f.S(p); };
  const Pair pairs[] = {
      {"UYVY -> BGRA", eQvCC_UYVY, eQvCC_ARGB32, 0,
       [&](const Frame& i, const Frame& o) {
         return [&](int a, int b) { libyuv::UYVYToARGB(at(i, 0, a), i.S(0), at(o, 0, a), o.S(0), kW, b - a); };
       }},
      {"BGRA -> UYVY", eQvCC_ARGB32, eQvCC_UYVY, 0,
       [&](const Frame& i, const Frame& o) {
         return [&](int a, int b) { libyuv::ARGBToUYVY(at(i, 0, a), i.S(0), at(o, 0, a), o.S(0), kW, b - a); };
       }},
      {"YUY2 -> BGRA", eQvCC_YUY2, eQvCC_ARGB32, 0,
       [&](const Frame& i, const Frame& o) {
         return [&](int a, int b) { libyuv::YUY2ToARGB(at(i, 0, a), i.S(0), at(o, 0, a), o.S(0), kW, b - a); };
       }},
      {"BGRA -> YUY2", eQvCC_ARGB32, eQvCC_YUY2, 0,
       [&](const Frame& i, const Frame& o) {
         return [&](int a, int b) { libyuv::ARGBToYUY2(at(i, 0, a), i.S(0), at(o, 0, a), o.S(0), kW, b - a); };
       }},
      {"HDYC -> BGRA (BT.709; libyuv: UYVY BT.601)", eQvCC_HDYC, eQvCC_ARGB32, 1,
       [&](const Frame& i, const Frame& o) {
         return [&](int a, int b) { libyuv::UYVYToARGB(at(i, 0, a), i.S(0), at(o, 0, a), o.S(0), kW, b - a); };
       }},
      {"BGRA -> HDYC (BT.709; libyuv: UYVY BT.601)", eQvCC_ARGB32, eQvCC_HDYC, 1,
       [&](const Frame& i, const Frame& o) {
         return [&](int a, int b) { libyuv::ARGBToUYVY(at(i, 0, a), i.S(0), at(o, 0, a), o.S(0), kW, b - a); };
       }},
      {"I420 -> BGRA", eQvCC_I420, eQvCC_ARGB32, 0,
       [&](const Frame& i, const Frame& o) {
         return [&](int a, int b) {
           libyuv::I420ToARGB(at(i, 0, a), i.S(0), at(i, 1, a / 2), i.S(1), at(i, 2, a / 2), i.S(2), at(o, 0, a), o.S(0), kW, b - a);
         };
       }},
      {"BGRA -> I420", eQvCC_ARGB32, eQvCC_I420, 0,
       [&](const Frame& i, const Frame& o) {
         return [&](int a, int b) {
           libyuv::ARGBToI420(at(i, 0, a), i.S(0), at(o, 0, a), o.S(0), at(o, 1, a / 2), o.S(1), at(o, 2, a / 2), o.S(2), kW, b - a);
         };
       }},
      {"NV12 -> BGRA", eQvCC_NV12, eQvCC_ARGB32, 0,
       [&](const Frame& i, const Frame& o) {
         return [&](int a, int b) { libyuv::NV12ToARGB(at(i, 0, a), i.S(0), at(i, 1, a / 2), i.S(1), at(o, 0, a), o.S(0), kW, b - a); };
       }},
      {"BGRA -> NV12", eQvCC_ARGB32, eQvCC_NV12, 0,
       [&](const Frame& i, const Frame& o) {
         return [&](int a, int b) { libyuv::ARGBToNV12(at(i, 0, a), i.S(0), at(o, 0, a), o.S(0), at(o, 1, a / 2), o.S(1), kW, b - a); };
       }},
  };
  std::printf("1080p frames, %d per measurement, %d thread(s)\n", frames, threads);
  std::printf("%-44s %12s %12s %8s\n", "pair", "converter", "libyuv", "ratio");
  BandPool pool(threads);
  for (const Pair& p : pairs) {
    Frame in(p.in), ours(p.out), theirs(p.out);
    const Band band = p.libyuv(in, theirs);
    auto converter = [&] { VxConverter::CopyFrameCC_VidPtr(&in.ptr, &ours.ptr, &in.props, &ours.props, p.colourSpace, threads); };
    auto reference = [&] { pool.Frame(band); };
    converter(), reference();  // warm-up: pages and caches
    Timing a, b;
    constexpr int kRounds = 5;
    for (int r = 0; r < kRounds; ++r) Round(converter, std::max(1, frames / kRounds), a), Round(reference, std::max(1, frames / kRounds), b);
    std::printf("%-44s %9.1f fps %9.1f fps %8.2f\n", p.name, 1 / a.best, 1 / b.best, b.best > 0 ? a.best > 0 ? b.best / a.best : 0 : 0);
  }
  return 0;
}
