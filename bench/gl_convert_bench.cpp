// The composer's GPU round trip on Mesa's software rasteriser against libyuv and libswscale on the
// same 1080p frames: UYVY frames (and 1080i field pairs) go up, become RGBA, come back as UYVY and
// are read into memory. libyuv (UYVYToARGB, ARGBToUYVY) and libswscale do the same two conversions.
// Alternating rounds, best of each: milliseconds a frame and the ratios (above 1: the GL trip is
// slower). Goal: the GL trip within one 25p frame (40 ms) on 8 cores.
//   build/bin/gl_convert_bench [--frames N] [--rounds R]
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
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

#include "OpenGL/GLPreviewContext.h"
#include "OpenGL/OGLMemoryM.h"

namespace {

constexpr int kW = 1920, kH = 1080;

double MsPerFrame(int frames, const std::function<void(int)>& body) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) body(i);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / frames;
}

VX_VID_PROPS Props(eVxInterlace interlace) {
  VX_VID_PROPS p{};
  p.fccType = eQvCC_UYVY;
  p.nWidth = kW;
  p.nHeight = kH;
  p.nRowBytes = kW * 2;
  p.eInterlace = interlace;
  return p;
}

// One GPU round trip: up, to RGBA, back to UYVY (field by field for fields), read into `out`.
void GlRoundTrip(GLImageUpload& up, GLImageDownload& down, const VX_VID_PROPS& props, const BYTE* in, BYTE* out) {
  up.PutImage(&props, in, GL_LINEAR, 1.0f);
  if (props.eInterlace == eVxI_Progressive) {
    down.CopyFromGLMemory(up.GetBuffer(0, 0), &props, -1, nullptr);
  } else {
    down.CopyFromGLMemory(up.GetBuffer(0, 0), &props, 0, nullptr);
    down.CopyFromGLMemory(up.GetBuffer(0, 1), &props, 1, nullptr);
  }
  down.ReadBack(&props, nullptr, nullptr);
  down.ReadBack(&props, out, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 20, rounds = 3;
  for (int i = 1; i + 1 < argc; ++i) {
    if (!std::strcmp(argv[i], "--frames")) frames = std::max(1, std::atoi(argv[++i]));
    if (!std::strcmp(argv[i], "--rounds")) rounds = std::max(1, std::atoi(argv[++i]));
  }
  GLPreviewContext context;
  if (FAILED(context.CreateDrawContext())) {
    std::fprintf(stderr, "no GL context\n");
    return 1;
  }
  std::printf("GL: %s / %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)),
              reinterpret_cast<const char*>(glGetString(GL_VERSION)));

  std::vector<std::vector<BYTE>> inputs(4, std::vector<BYTE>(static_cast<size_t>(kW) * kH * 2));
  for (size_t f = 0; f < inputs.size(); ++f)
    for (size_t i = 0; i < inputs[f].size(); ++i) inputs[f][i] = static_cast<BYTE>(16 + (i * 7919 + f * 131) % 220);
  std::vector<BYTE> out(static_cast<size_t>(kW) * kH * 2), argb(static_cast<size_t>(kW) * kH * 4);

  SwsContext* toRgba = sws_getContext(kW, kH, AV_PIX_FMT_UYVY422, kW, kH, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr,
                                      nullptr, nullptr);
  SwsContext* toUyvy = sws_getContext(kW, kH, AV_PIX_FMT_RGBA, kW, kH, AV_PIX_FMT_UYVY422, SWS_BILINEAR, nullptr,
                                      nullptr, nullptr);
  auto swscale = [&](int i) {
    const uint8_t* src[1] = {inputs[i % inputs.size()].data()};
    const int srcStride[1] = {kW * 2};
    uint8_t* mid[1] = {argb.data()};
    const int midStride[1] = {kW * 4};
    sws_scale(toRgba, src, srcStride, 0, kH, mid, midStride);
    uint8_t* dst[1] = {out.data()};
    const int dstStride[1] = {kW * 2};
    sws_scale(toUyvy, mid, midStride, 0, kH, dst, dstStride);
  };
  auto libyuv = [&](int i) {
    libyuv::UYVYToARGB(inputs[i % inputs.size()].data(), kW * 2, argb.data(), kW * 4, kW, kH);
    libyuv::ARGBToUYVY(argb.data(), kW * 4, out.data(), kW * 2, kW, kH);
  };

  for (eVxInterlace interlace : {eVxI_Progressive, eVxI_Field1First}) {
    const VX_VID_PROPS props = Props(interlace);
    GLImageUpload up;
    GLImageDownload down;
    auto gl = [&](int i) { GlRoundTrip(up, down, props, inputs[i % inputs.size()].data(), out.data()); };
    gl(0);  // builds the buffers and programs
    double bestGl = 1e9, bestYuv = 1e9, bestSws = 1e9;
    for (int r = 0; r < rounds; ++r) {
      bestGl = std::min(bestGl, MsPerFrame(frames, gl));
      bestYuv = std::min(bestYuv, MsPerFrame(frames, libyuv));
      bestSws = std::min(bestSws, MsPerFrame(frames, swscale));
    }
    std::printf("%-24s GL %7.2f ms  libyuv %6.2f ms  libswscale %6.2f ms  GL/libyuv %5.2f  GL/libswscale %5.2f\n",
                interlace == eVxI_Progressive ? "1080p UYVY round trip" : "1080i field pair trip", bestGl, bestYuv,
                bestSws, bestGl / bestYuv, bestGl / bestSws);
    up.Close();
    down.Close();
  }
  sws_freeContext(toRgba);
  sws_freeContext(toUyvy);
  context.CloseDrawContext();
  return 0;
}
