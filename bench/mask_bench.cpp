// The live object's mask frames against the libraries a user would pick for the same key, on the
// same 1080p pictures in one run: FrameMaskGet of a UYVY picture (its luma stretched from studio
// to full range) against libswscale's UYVY to GRAY8 with the same range change, and of an ARGB32
// picture (its alpha) against libyuv's ARGBExtractAlpha. Prints the best milliseconds per frame of
// each and their ratio (ours over theirs; the goal is 1.2 at most).
//   build/bin/mask_bench [--frames N] [--rounds R]
#include <libyuv/planar_functions.h>
extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "Base/VxFrameHelpers.h"
#include "Base/VxModule.h"
#include "VxLiveMask.h"
#include "objbase.h"

namespace {

constexpr int kW = 1920, kH = 1080;

double BestMs(int frames, int rounds, const std::function<void()>& body) {
  body();  // warm
  double best = 1e30;
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) body();
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / frames);
  }
  return best;
}

void Report(const char* what, double ours, double anchor, const char* anchorName) {
  std::printf("%-26s ours %7.3f ms  %-16s %7.3f ms  ratio %.2f\n", what, ours, anchorName, anchor, ours / anchor);
}

// A frame of the factory whose picture bytes follow a pattern.
CComPtr<IQvFrame> Picture(eQvCC fcc) {
  VX_AV_PROPS props{};
  props.vidProps.fccType = fcc;
  props.vidProps.nWidth = kW;
  props.vidProps.nHeight = kH;
  props.vidProps.dblRate = 25;
  CComPtr<IUnknown> made;
  if (FAILED(QvFactory_Get()->QvFrameCreateFromMem(&props, 0, 0, 0, &made.p, nullptr)) || !made) return nullptr;
  CComQIPtr<IQvFrame> frame{made};
  QV_VID_PTR planes{};
  FrameVidPtrGet(&planes, frame);
  for (LONG y = 0; y < planes.szVideoPlanes[0].cy; ++y) {
    BYTE* row = reinterpret_cast<BYTE*>(planes.lpVideoPlanes[0]) + static_cast<ptrdiff_t>(y) * planes.cbVideoRowBytes[0];
    for (LONG x = 0; x < std::abs(planes.cbVideoRowBytes[0]); ++x) row[x] = static_cast<BYTE>(16 + (x * 7 + y * 13) % 220);
  }
  return frame;
}

// The lowest row of the picture and its step (bottom-up pictures step backwards).
const BYTE* Rows(IQvFrame* frame, int* step) {
  QV_VID_PTR planes{};
  FrameVidPtrGet(&planes, frame);
  *step = planes.cbVideoRowBytes[0];
  return reinterpret_cast<const BYTE*>(planes.lpVideoPlanes[0]);
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 100, rounds = 5;
  for (int i = 1; i + 1 < argc; ++i) {
    if (!std::strcmp(argv[i], "--frames")) frames = std::atoi(argv[++i]);
    if (!std::strcmp(argv[i], "--rounds")) rounds = std::atoi(argv[++i]);
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  CComPtr<IQvFrame> uyvy = Picture(eQvCC_UYVY), argb = Picture(eQvCC_ARGB32);
  if (!uyvy || !argb) {
    std::fprintf(stderr, "the frame factory made no frame\n");
    return 1;
  }
  VX_VID_PROPS target{};
  target.fccType = eQvCC_UYVY;
  target.nWidth = kW;
  target.nHeight = kH;
  target.nRowBytes = kW * 2;
  target.dblRate = 25;
  std::vector<BYTE> gray(static_cast<size_t>(kW) * kH);

  // UYVY: luma stretched to full range.
  const double oursUyvy = BestMs(frames, rounds, [&] {
    CComPtr<IQvFrame> mask;
    FrameMaskGet(uyvy, &target, &mask.p);
  });
  SwsContext* sws = sws_getContext(kW, kH, AV_PIX_FMT_UYVY422, kW, kH, AV_PIX_FMT_GRAY8, SWS_POINT, nullptr, nullptr, nullptr);
  const int* coefficients = sws_getCoefficients(SWS_CS_ITU709);
  sws_setColorspaceDetails(sws, coefficients, 0, coefficients, 1, 0, 1 << 16, 1 << 16);
  int step = 0;
  const BYTE* src = Rows(uyvy, &step);
  const double swsUyvy = BestMs(frames, rounds, [&] {
    const uint8_t* in[1] = {src};
    const int inStep[1] = {step};
    uint8_t* out[1] = {gray.data()};
    const int outStep[1] = {kW};
    sws_scale(sws, in, inStep, 0, kH, out, outStep);
  });
  sws_freeContext(sws);
  Report("UYVY luma 16..235 -> 0..255", oursUyvy, swsUyvy, "libswscale");

  // ARGB32: the alpha.
  target.fccType = eQvCC_ARGB32;
  target.nRowBytes = kW * 4;
  const double oursArgb = BestMs(frames, rounds, [&] {
    CComPtr<IQvFrame> mask;
    FrameMaskGet(argb, &target, &mask.p);
  });
  src = Rows(argb, &step);
  const double yuvArgb = BestMs(frames, rounds, [&] { libyuv::ARGBExtractAlpha(src, step, gray.data(), kW, kW, kH); });
  Report("ARGB32 alpha", oursArgb, yuvArgb, "libyuv");
  uyvy.Release();
  argb.Release();
  CoUninitialize();
  return 0;
}
