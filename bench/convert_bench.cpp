// The converter's colour-converting copy against libyuv on 1080p frames, pair by pair, in the same
// run and with the same thread count (libyuv's frames are cut into row bands, one a thread of a pool
// kept for the run). Then, on one thread, a 1080p luma plane scaled to 720p and to 2160p by the
// image library's resize and by the basic scaler, linear against libyuv and libswscale, cubic
// against libswscale.
// Last, a 1080i50 UYVY frame to 576i50 UYVY through the frame converter object, against libswscale
// scaling the two fields apart as ffmpeg's `scale=720:576:interl=1` does, on the same frames.
// Prints frames per second of both and their ratio (above 1: the converter is faster).
//   build/bin/convert_bench [--frames N] [--threads T] [--pair TEXT]
#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>
extern "C" {
#include <libswscale/swscale.h>
}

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
#include "Base/VxFrameHelpers.h"
#include "Base/VxModule.h"
#include "Base/VxPlanes.h"
#include "Video/ImageConverterM.h"
#include "Video/VxConverter.h"
#include "Video/VxConverterRC2.h"
#include "Video/VxFrameConverter.h"
#include "XML/XMLProps.h"
#include "ipp.h"

namespace {

// The whole bench reads these sizes. The height must stay even: 4:2:0 chroma rows cover two luma
// rows each, and the field scaler halves it into two fields of 540 rows.
constexpr int kW = 1920, kH = 1080;

// The plane pointers in ptr point into buffer, so a Frame is built once and used in place; a copy
// would still point at the first one's memory.
struct Frame {
  VX_VID_PROPS props{};
  QV_VID_PTR ptr{};
  std::vector<BYTE> buffer;
  explicit Frame(eQvCC fcc) {
    props.fccType = fcc;
    props.nWidth = kW;
    // Only BGRA frames get a negative height, the Windows bitmap way of saying that rows are
    // stored from the top down.
    props.nHeight = (fcc == eQvCC_ARGB32) ? -kH : kH;
    props.nRowBytes = FourCCRowBytes(static_cast<DWORD>(fcc), kW);
    props.eInterlace = eVxI_Progressive;
    buffer.resize(static_cast<size_t>(VidPropsBufferSize(&props)) + 64);
    // Values stay within 16 to 235. As 7919 is one less than a multiple of 220, the bytes run 16,
    // 235, 234 and so on, falling by one and repeating after 220.
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<BYTE>(16 + (i * 7919) % 220);
    FramePlanesSetup(&ptr, &props, buffer.data(), false);
  }
  // Const, yet the pointer it returns is writable; that is how the libyuv calls write into an
  // output passed as a const Frame.
  BYTE* P(int i) const { return reinterpret_cast<BYTE*>(ptr.lpVideoPlanes[i]); }
  int S(int i) const { return ptr.cbVideoRowBytes[i]; }
};

// One libyuv call over rows [y0, y1) of the frame.
using Band = std::function<void(int y0, int y1)>;

// Seconds per frame of the best of several rounds: the machine is shared, so the rounds of the two
// sides alternate and each side keeps its fastest round.
struct Timing {
  // Larger than any real round, so the first measurement always replaces it. A contender that is
  // never timed keeps this value.
  double best = 1e30;
};
// Stores the mean time of one call within the round, and only if it beats the earlier rounds.
// frames must be at least 1, as it is the divisor; the callers clamp it.
void Round(const std::function<void()>& work, int frames, Timing& timing) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) work();
  timing.best = std::min(timing.best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / frames);
}

// Threads kept for the whole run, as the converter's pool threads are: each frame the bands start
// together and the call returns when the last one is done. This thread works band 0.
class BandPool {
 public:
  // Both barriers count the calling thread, so only threads - 1 workers are started. They start in
  // the body, when every member, stop_ and band_ included, is already initialised. With one thread
  // there are no workers and the barriers are not used.
  explicit BandPool(int threads) : n_(threads), start_(threads), end_(threads) {
    for (int t = 1; t < n_; ++t)
      workers_.emplace_back([this, t] {
        for (;;) {
          start_.arrive_and_wait();
          // stop_ and band_ are plain members: they are written before the writer arrives at
          // start_, and the barrier makes those writes visible to the workers it releases.
          if (stop_) return;
          Run(t);
          end_.arrive_and_wait();
        }
      });
  }
  // Must run between frames, while the workers wait at start_. stop_ is set before they are
  // released; they then return without arriving at end_, so waiting there would hang.
  ~BandPool() {
    stop_ = true;
    if (n_ > 1) start_.arrive_and_wait();
    for (auto& w : workers_) w.join();
  }
  // Keeps only a pointer to the caller's band. That is enough because the call does not return
  // until each worker has passed end_. One thread at a time may call it, since the barriers count
  // a single caller.
  void Frame(const Band& band) {
    band_ = &band;
    if (n_ > 1) start_.arrive_and_wait();
    Run(0);
    if (n_ > 1) end_.arrive_and_wait();
  }

 private:
  void Run(int t) {
    // Rounded down to even so that no band starts in the middle of a 4:2:0 chroma row; the last
    // band takes what is left. With 8 threads, 135 becomes 134, and band 7 runs from row 938 to
    // 1080, which is 142 rows.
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

// libyuv is a maker of bands: given the two frames it returns the call that converts a range of
// rows between them. colourSpace goes to the converter only.
struct Pair {
  const char* name;
  eQvCC in, out;
  int colourSpace;
  std::function<Band(const Frame& in, const Frame& out)> libyuv;
};

// Rows are packed without padding, so a row step is the width times the channels; the scaling
// calls below rely on this.
struct Plane {
  int w, h;
  std::vector<BYTE> px;
  Plane(int width, int height, int ch = 1) : w(width), h(height), px(static_cast<size_t>(width) * height * ch) {
    // For one channel at 1920 wide, i / 1920 is the row number, so rows differ: the first sample
    // of row 0 is 16 and that of row 1 is 107. Output planes are filled too, which touches their
    // memory before any timing.
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<BYTE>(16 + (i * 7919 + i / 1920 * 31) % 220);
  }
};

// One resize of the image library, set up once.
struct LibraryResize {
  // spec is written once and then only read, while work is scratch space for each Run, so one
  // object serves one thread at a time.
  std::vector<Ipp8u> spec, init, work;
  IppiInterpolationType type;
  IppiSize dst;
  // The order matters: the sizes come first, then the spec is initialised, and only from the
  // finished spec can the work buffer be sized.
  LibraryResize(IppiSize s, IppiSize d, IppiInterpolationType t, Ipp32u ch) : type(t), dst(d) {
    int32_t specSize = 0, initSize = 0, workSize = 0;
    ippiResizeGetSize_8u(s, d, t, 0, &specSize, &initSize);
    spec.resize(static_cast<size_t>(specSize) + 16), init.resize(static_cast<size_t>(initSize) + 16);
    auto* p = reinterpret_cast<IppiResizeSpec_32f*>(spec.data());
    // Linear needs no scratch for its set-up. Cubic uses init for it and takes B = 0 and C = 0.5,
    // the Catmull-Rom kernel.
    if (t == ippLinear) ippiResizeLinearInit_8u(s, d, p);
    else ippiResizeCubicInit_8u(s, d, 0.0f, 0.5f, p, init.data());
    ippiResizeGetBufferSize_8u(p, d, ch, &workSize);
    work.resize(static_cast<size_t>(workSize));
  }
  // The planes and ch must match the sizes and channel count given to the constructor, because
  // dst, spec and work were made for those. Edge pixels are repeated where the kernel reaches past
  // the border.
  void Run(const Plane& in, Plane& out, int ch) {
    auto* p = reinterpret_cast<const IppiResizeSpec_32f*>(spec.data());
    const int a = in.w * ch, b = out.w * ch;
    if (ch == 4)
      (type == ippLinear ? ippiResizeLinear_8u_C4R : ippiResizeCubic_8u_C4R)(in.px.data(), a, out.px.data(), b, {0, 0}, dst,
                                                                             ippBorderRepl, nullptr, p, work.data());
    else
      (type == ippLinear ? ippiResizeLinear_8u_C1R : ippiResizeCubic_8u_C1R)(in.px.data(), a, out.px.data(), b, {0, 0}, dst,
                                                                             ippBorderRepl, nullptr, p, work.data());
  }
};

// All contenders in a case read the same input and write the same output plane in turn. Only time
// is compared, not the pictures.
void ScaleRuns(int frames) {
  struct Case {
    const char* name;
    int w, h;
    bool cubic;
    int ch;
  } cases[] = {{"1080p -> 720p linear", 1280, 720, false, 1},       {"1080p -> 2160p linear", 3840, 2160, false, 1},
               {"1080p -> 720p cubic", 1280, 720, true, 1},         {"1080p -> 2160p cubic", 3840, 2160, true, 1},
               {"BGRA 1080p -> 2160p linear", 3840, 2160, false, 4}, {"BGRA 1080p -> 2160p cubic", 3840, 2160, true, 4}};
  std::printf("\nluma plane (and BGRA) scaling, one thread, milliseconds a frame (ratio: anchor / ours, above 1 ours faster)\n");
  std::printf("%-28s %9s %9s %9s %9s %12s %12s\n", "case", "library", "scaler", "libyuv", "swscale", "lib:fastest",
              "scaler:fastest");
  // A tenth of the frames in each of five rounds: the default 200 gives 20 a round. The clamp
  // keeps small counts from giving zero.
  const int n = std::max(1, frames / 10);
  for (const Case& c : cases) {
    const Plane in(kW, kH, c.ch);
    Plane out(c.w, c.h, c.ch);
    LibraryResize lib({kW, kH}, {c.w, c.h}, c.cubic ? ippCubic : ippLinear, c.ch);
    CBasicScaler scaler;
    const IMG_SCALE_PARAM param = Img_ScaleParam(c.cubic ? eImgI_Cubic : eImgI_Linear, 1.0, false, 0);
    const AVPixelFormat fmt = c.ch == 4 ? AV_PIX_FMT_BGRA : AV_PIX_FMT_GRAY8;
    SwsContext* sws = sws_getContext(kW, kH, fmt, c.w, c.h, fmt,
                                     c.cubic ? SWS_BICUBIC : SWS_BILINEAR, nullptr, nullptr, nullptr);
    auto library = [&] { lib.Run(in, out, c.ch); };
    // The steps are passed as plain widths, one byte a sample, which fits a single channel only;
    // the plane flag below keeps this call away from BGRA.
    auto basic = [&] { scaler.ResizePlane(in.px.data(), out.px.data(), {kW, kH}, kW, {c.w, c.h}, c.w, false, &param); };
    // Bilinear only, so the cubic cases neither call nor time it.
    auto yuv = [&] {
      if (c.ch == 4)
        libyuv::ARGBScale(in.px.data(), kW * 4, kW, kH, out.px.data(), c.w * 4, c.w, c.h, libyuv::kFilterBilinear);
      else
        libyuv::ScalePlane(in.px.data(), kW, kW, kH, out.px.data(), c.w, c.w, c.h, libyuv::kFilterBilinear);
    };
    // Gray and BGRA both live in one plane, so just the first pointer and stride are set and the
    // rest stay zero.
    auto swscale = [&] {
      const uint8_t* src[4] = {in.px.data()};
      const int srcStride[4] = {kW * c.ch};
      uint8_t* dst[4] = {out.px.data()};
      const int dstStride[4] = {c.w * c.ch};
      sws_scale(sws, src, srcStride, 0, kH, dst, dstStride);
    };
    Timing a, b, y, s;
    // The basic scaler is timed on planes only.
    const bool plane = c.ch == 1;
    // One untimed call each, so that first-use costs stay out of the rounds.
    library(), swscale();
    if (plane) basic();
    if (!c.cubic) yuv();
    for (int r = 0; r < 5; ++r) {
      Round(library, n, a), Round(swscale, n, s);
      if (plane) Round(basic, n, b);
      if (!c.cubic) Round(yuv, n, y);
    }
    sws_freeContext(sws);
    // The lowest time among the anchors that ran. Dividing it by our time gives the ratio: 2 ms
    // against 1 ms prints 2.00.
    const double fastest = c.cubic ? s.best : std::min(s.best, y.best);
    // Cuts the text to five characters without rounding, so 12.345678 shows as 12.34. A contender
    // that was not timed shows a dash instead of its starting value.
    auto cell = [](bool shown, double v) { return shown ? std::to_string(v).substr(0, 5) : std::string("-"); };
    std::printf("%-28s %9.2f %9s %9s %9.2f %12.2f %12s\n", c.name, a.best * 1e3, cell(plane, b.best * 1e3).c_str(),
                cell(!c.cubic, y.best * 1e3).c_str(), s.best * 1e3, fastest / a.best, cell(plane, fastest / b.best).c_str());
  }
}

// libswscale on the two fields of an interlaced UYVY picture, each scaled on its own.
struct FieldScaler {
  SwsContext* sws;
  int w, h, ow, oh;
  // The context is made for half the height on both sides, since it scales one field at a time;
  // 1080 to 576 becomes 540 to 288.
  FieldScaler(int width, int height, int outWidth, int outHeight, int flags)
      : sws(sws_getContext(width, height / 2, AV_PIX_FMT_UYVY422, outWidth, outHeight / 2, AV_PIX_FMT_UYVY422, flags,
                           nullptr, nullptr, nullptr)),
        w(width), h(height), ow(outWidth), oh(outHeight) {}
  ~FieldScaler() { sws_freeContext(sws); }
  void Run(const BYTE* in, int inStep, BYTE* out, int outStep) const {
    // Field f starts at row f and the doubled strides skip the other field's rows, so lines of the
    // two fields never mix. Both have the same geometry, so one context serves them in turn.
    for (int f = 0; f < 2; ++f) {
      const uint8_t* src[4] = {in + static_cast<ptrdiff_t>(f) * inStep};
      const int srcStride[4] = {2 * inStep};
      uint8_t* dst[4] = {out + static_cast<ptrdiff_t>(f) * outStep};
      const int dstStride[4] = {2 * outStep};
      sws_scale(sws, src, srcStride, 0, h / 2, dst, dstStride);
    }
  }
};

void ConverterRuns(int frames) {
  IQvFactory* factory = QvFactory_Get();
  if (!factory) {
    std::printf("\nframe converter: no frame factory, skipped\n");
    return;
  }
  VX_AV_PROPS av{};
  av.vidProps = {eVxVF_HD1080_50i, eQvCC_UYVY, kW, kH, kW * 2, eVxI_Field1First, 16, 9, 25.0, eVxST_Default, {}};
  CComPtr<IUnknown> made;
  factory->QvFrameCreateFromMem(&av, 0, 0, 0, &made, nullptr);
  // A failed creation or a frame without this interface leaves source null, and the section ends
  // without printing anything.
  CComQIPtr<IVxFrame_I> source(made);
  if (!source) return;
  QV_VID_PTR vp{};
  FrameVidPtrGet(&vp, source);
  BYTE* in = reinterpret_cast<BYTE*>(vp.lpVideoPlanes[0]);
  // Steps by the frame's own row size, which may exceed the 3840 picture bytes. Values stay within
  // 16 to 235: x = 1 in row 0 gives 23.
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW * 2; ++x) in[static_cast<ptrdiff_t>(y) * vp.cbVideoRowBytes[0] + x] = static_cast<BYTE>(16 + (x * 7 + y * 13) % 220);
  VX_VID_PROPS out{eVxVF_PAL, eQvCC_UYVY, 720, 576, 1440, eVxI_Field1First, 16, 9, 25.0, eVxST_Default, {}};
  std::vector<BYTE> theirs(720 * 2 * 576);
  std::printf("\n1080i50 UYVY -> 576i50 UYVY, frames per second (ratio above 1: the converter is faster)\n");
  std::printf("%-52s %12s %12s %8s\n", "converter quality / libswscale filter, fields apart", "converter", "swscale", "ratio");
  struct Case {
    const char* name;
    LPCWSTR quality;
    int flags;
  } cases[] = {{"quality 3 (linear, two field threads) / bilinear", u"3", SWS_BILINEAR},
               {"default quality (field-aware kernels) / area", u"0", SWS_AREA},
               {"quality 5 (cubic, two field threads) / bicubic", u"5", SWS_BICUBIC}};
  for (const Case& c : cases) {
    // Each case gets its own converter and property node, so nothing set up for one quality
    // carries over to the next.
    VxConverterRC2 converter;
    XMLNodePtr props = XMLParse::XMLNodeNew(u"props");
    {
      const XMLParse::XMLPropsRoot root(props);
      XMLParse::PropsStringSet(root, u"scaling_quality", c.quality, true, false);
    }
    FieldScaler sws(kW, kH, 720, 576, c.flags);
    auto ours = [&] {
      // A new, empty pointer for each call, so the time includes delivering and releasing the
      // output frame; the libswscale side writes into one buffer again and again.
      CComPtr<IVxFrame_I> dest;
      converter.ConvertFrame(source, nullptr, &out, eVxCF_Frame, &dest, props);
    };
    // Reads the very memory of the source frame, which source keeps alive through all the cases.
    auto reference = [&] { sws.Run(in, vp.cbVideoRowBytes[0], theirs.data(), 1440); };
    ours(), reference();
    Timing a, b;
    for (int r = 0; r < 5; ++r) Round(ours, std::max(1, frames / 5), a), Round(reference, std::max(1, frames / 5), b);
    converter.Close();
    std::printf("%-52s %8.1f fps %8.1f fps %8.2f\n", c.name, 1 / a.best, 1 / b.best, b.best / a.best);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 200, threads = 1;
  const char* only = nullptr;  // runs only the pairs whose name holds this text, and no scaling
  // Arguments are read as pairs of name and value. A last name without a value is ignored, an
  // unknown name is skipped along with its value, and a count that is not a number becomes 1.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--frames")) frames = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--threads")) threads = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--pair")) only = argv[i + 1];
  }
  // Address of row y in plane p. For subsampled chroma planes the caller halves the row itself.
  auto at = [](const Frame& f, int p, int y) { return f.P(p) + static_cast<ptrdiff_t>(y) * f.S(p); };
  const Pair pairs[] = {
      {"UYVY -> BGRA", eQvCC_UYVY, eQvCC_ARGB32, 0,
       [&](const Frame& i, const Frame& o) {
         // libyuv names formats by the little-endian word, so its ARGB is B, G, R, A in memory,
         // the bench's BGRA.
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
         // Chroma starts at row a / 2, which is exact only because bands start on even rows: luma
         // row 134 pairs with chroma row 67.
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
         // NV12 has its U and V interleaved in plane 1, so one chroma pointer is enough and its
         // row step is its own.
         return [&](int a, int b) { libyuv::NV12ToARGB(at(i, 0, a), i.S(0), at(i, 1, a / 2), i.S(1), at(o, 0, a), o.S(0), kW, b - a); };
       }},
      {"BGRA -> NV12", eQvCC_ARGB32, eQvCC_NV12, 0,
       [&](const Frame& i, const Frame& o) {
         return [&](int a, int b) { libyuv::ARGBToNV12(at(i, 0, a), i.S(0), at(o, 0, a), o.S(0), at(o, 1, a / 2), o.S(1), kW, b - a); };
       }},
  };
  std::printf("1080p frames, %d per measurement, %d thread(s)\n", frames, threads);
  std::printf("%-44s %12s %12s %8s\n", "pair", "converter", "libyuv", "ratio");
  // Made once for all pairs, so starting threads is never part of a measurement.
  BandPool pool(threads);
  for (const Pair& p : pairs) {
    if (only && !std::strstr(p.name, only)) continue;
    Frame in(p.in), ours(p.out), theirs(p.out);
    // The band refers to in and theirs rather than copying them, so both must live until the last
    // round of this pair.
    const Band band = p.libyuv(in, theirs);
    auto converter = [&] { VxConverter::CopyFrameCC_VidPtr(&in.ptr, &ours.ptr, &in.props, &ours.props, p.colourSpace, threads); };
    auto reference = [&] { pool.Frame(band); };
    converter(), reference();  // warm-up: pages and caches
    Timing a, b;
    constexpr int kRounds = 5;
    // Five rounds of a fifth of the frames, the two sides in turn: the default 200 gives 40 calls
    // a round.
    for (int r = 0; r < kRounds; ++r) Round(converter, std::max(1, frames / kRounds), a), Round(reference, std::max(1, frames / kRounds), b);
    // The ratio is libyuv's time over the converter's: 4 ms against 2 ms prints 2.00. A zero time
    // gives 0 instead of a division by zero.
    std::printf("%-44s %9.1f fps %9.1f fps %8.2f\n", p.name, 1 / a.best, 1 / b.best, b.best > 0 ? a.best > 0 ? b.best / a.best : 0 : 0);
  }
  if (only) return 0;
  ScaleRuns(frames);
  ConverterRuns(frames);
  return 0;
}
