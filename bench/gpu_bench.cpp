// The RGB transform copy of the GPU path on the CPU Direct3D 11 against libyuv doing the same work
// on the same BGRA pictures in memory: a 1080p horizontal mirror, a 1080p to 720p bilinear scale
// and a 2160p to 540p reduction (the transform copy through its mip-mapped cut, libyuv with its box
// filter). The CPU Direct3D 11 shares a large draw among up to 8 threads by rows; libyuv gets the
// same number of threads, each on a band of the target's rows. Textures are made before timing and
// not read back.
//
//   build/bin/gpu_bench [--runs N]
//
// Prints the best milliseconds per picture of each and the transform copy's time as a ratio of
// libyuv's (above 1: libyuv is faster).
#include <libyuv/planar_functions.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "DirectX/DX11VideoProcessor.h"
#include "atlbase.h"
#include "d3d11.h"

namespace {
using Clock = std::chrono::steady_clock;

double BestMs(int runs, const std::function<void()>& work) {
  double best = 1e30;
  for (int r = 0; r < runs; ++r) {
    const auto start = Clock::now();
    work();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return best;
}

CComPtr<ID3D11Texture2D> Texture(ID3D11Device* device, UINT w, UINT h, const std::vector<BYTE>* pixels) {
  const D3D11_TEXTURE2D_DESC desc{w, h, 1, 1, DXGI_FORMAT_B8G8R8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, 0x28, 0, 0};
  const D3D11_SUBRESOURCE_DATA data{pixels ? pixels->data() : nullptr, w * 4, 0};
  CComPtr<ID3D11Texture2D> texture;
  device->CreateTexture2D(&desc, pixels ? &data : nullptr, &texture);
  return texture;
}

// Runs work(top, bottom) over bands of `rows` rows on `threads` threads.
void Bands(int rows, int threads, const std::function<void(int, int)>& work) {
  std::vector<std::thread> workers;
  for (int b = 1; b < threads; ++b) workers.emplace_back(work, rows * b / threads, rows * (b + 1) / threads);
  work(0, rows / threads);
  for (std::thread& worker : workers) worker.join();
}

std::vector<BYTE> Picture(UINT w, UINT h) {
  std::vector<BYTE> pixels(size_t(w) * h * 4);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = BYTE(i * 7 + i / 4099);
  return pixels;
}
}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  for (int i = 1; i < argc; ++i)
    if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
  CComPtr<ID3D11Device> device;
  if (FAILED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &device,
                               nullptr, nullptr))) {
    std::fprintf(stderr, "no device\n");
    return 1;
  }

  struct Job {
    const char* name;
    UINT sw, sh, dw, dh;
    bool mirror;
    libyuv::FilterMode filter;
  } jobs[] = {
      {"mirror 1920x1080", 1920, 1080, 1920, 1080, true, libyuv::kFilterNone},
      {"scale 1920x1080 -> 1280x720 linear", 1920, 1080, 1280, 720, false, libyuv::kFilterBilinear},
      {"reduce 3840x2160 -> 960x540", 3840, 2160, 960, 540, false, libyuv::kFilterBox},
  };
  const int threads = int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
  std::printf("%d threads each\n%-38s %14s %12s %8s\n", threads, "work", "transform ms", "libyuv ms", "ratio");
  for (const Job& job : jobs) {
    const std::vector<BYTE> pixels = Picture(job.sw, job.sh);
    std::vector<BYTE> out(size_t(job.dw) * job.dh * 4);
    auto source = Texture(device, job.sw, job.sh, &pixels);
    auto target = Texture(device, job.dw, job.dh, nullptr);
    const RECT reversed{LONG(job.sw), 0, 0, LONG(job.sh)};
    const double ours = BestMs(runs, [&] {
      DX_TextureTransformRGB(source, target, job.mirror ? &reversed : nullptr, nullptr, nullptr, 0, nullptr, nullptr);
    });
    const double theirs = BestMs(runs, [&] {
      Bands(int(job.dh), threads, [&](int top, int bottom) {
        if (job.mirror)
          libyuv::ARGBMirror(pixels.data() + size_t(top) * job.sw * 4, int(job.sw * 4),
                             out.data() + size_t(top) * job.dw * 4, int(job.dw * 4), int(job.sw), bottom - top);
        else
          libyuv::ARGBScaleClip(pixels.data(), int(job.sw * 4), int(job.sw), int(job.sh), out.data(), int(job.dw * 4),
                                int(job.dw), int(job.dh), 0, top, int(job.dw), bottom - top, job.filter);
      });
    });
    std::printf("%-38s %14.2f %12.2f %8.1f\n", job.name, ours, theirs, ours / theirs);
  }
  return 0;
}
