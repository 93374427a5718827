// The RGB transform copy of the GPU path on the CPU Direct3D 11 against libyuv doing the same work
// on the same BGRA pictures in memory: a 1080p horizontal mirror, a 1080p to 720p bilinear scale
// and a 2160p to 540p reduction (the transform copy through its mip-mapped cut, libyuv with its box
// filter), once of one unchanged picture, whose cut the transform copy keeps, once of a picture
// written into the source before each run (untimed), whose cut is made again every time. Then the
// video processor's operations: a 1080p NV12 picture converted to BGRA (BT.709) against libyuv's
// NV12 conversion, a quarter turn of a 1080p BGRA picture against libyuv's
// rotation, and the whole frame step of a GPU frame (NV12 converted, then mirrored both ways)
// against libyuv's conversion followed by its mirror. The CPU Direct3D 11 shares a large draw among
// up to 8 threads by rows; libyuv gets the same number of threads, each on a band of the target's
// rows (the turn, whose bands are columns of the source, runs libyuv on one thread). Textures are
// made before timing and not read back.
//
//   build/bin/gpu_bench [--runs N]
//
// Prints the best milliseconds per picture of each and the transform copy's time as a ratio of
// libyuv's (above 1: libyuv is faster).
#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/rotate_argb.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "Base/VxFourCC.h"
#include "Base/VxFrameHelpers.h"
#include "Base/VxModule.h"
#include "DirectX/DX11VideoProcessor.h"
#include "DirectX/DXFrameConvert.h"
#include "DirectX/DXTexture.h"
#include "XML/XMLProps.h"
#include "atlbase.h"
#include "d3d11.h"

namespace {
using Clock = std::chrono::steady_clock;

// The best of `runs` timed runs of the work, each after an untimed `prepare`.
double BestMs(int runs, const std::function<void()>& work, const std::function<void()>& prepare = {}) {
  double best = 1e30;
  for (int r = 0; r < runs; ++r) {
    if (prepare) prepare();
    const auto start = Clock::now();
    work();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return best;
}

CComPtr<ID3D11Texture2D> Texture(ID3D11Device* device, UINT w, UINT h, const std::vector<BYTE>* pixels,
                                 DXGI_FORMAT format = DXGI_FORMAT_B8G8R8A8_UNORM) {
  const D3D11_TEXTURE2D_DESC desc{w, h, 1, 1, format, {1, 0}, D3D11_USAGE_DEFAULT, 0x28, 0, 0};
  const D3D11_SUBRESOURCE_DATA data{pixels ? pixels->data() : nullptr, format == DXGI_FORMAT_NV12 ? w : w * 4, 0};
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


// A GPU frame of the frame factory holding a 1920x1080 NV12 picture.
CComPtr<IUnknown> Nv12GpuFrame(const std::vector<BYTE>& nv12) {
  VX_AV_PROPS av{};
  av.vidProps.fccType = eQvCC_NV12;
  av.vidProps.nWidth = 1920;
  av.vidProps.nHeight = 1080;
  av.vidProps.nRowBytes = FourCCRowBytes(eQvCC_NV12, 1920);
  CComPtr<IUnknown> cpu, gpu;
  if (FAILED(QvFactory_Get()->QvFrameCreateFromMem(&av, 0, 0, 0, &cpu, nullptr))) return gpu;
  QV_VID_PTR vp{};
  FrameVidPtrGet(&vp, cpu);
  for (int y = 0; y < 1080; ++y)
    std::memcpy(reinterpret_cast<BYTE*>(vp.lpVideoPlanes[0]) + y * vp.cbVideoRowBytes[0], &nv12[size_t(y) * 1920], 1920);
  for (int y = 0; y < 540; ++y)
    std::memcpy(reinterpret_cast<BYTE*>(vp.lpVideoPlanes[1]) + y * vp.cbVideoRowBytes[1],
                &nv12[size_t(1080 + y) * 1920], 1920);
  QvFactory_Get()->QvFrameClone(cpu, &gpu, eVxFrameClone(eQvC_Full | eQvC_ForceGPU), eQvCC_Default);
  return gpu;
}

// The video processor's operations and the frame step against libyuv.
void ProcessorJobs(int runs, int threads, ID3D11Device* device) {
  constexpr UINT w = 1920, h = 1080;
  std::vector<BYTE> nv12(size_t(w) * h * 3 / 2);
  for (size_t i = 0; i < nv12.size(); ++i) nv12[i] = BYTE(16 + (i * 7 + i / 4099) % 220);
  const std::vector<BYTE> bgra = Picture(w, h);
  std::vector<BYTE> out(size_t(w) * h * 4), between(size_t(w) * h * 4);
  CComPtr<DXV11Processor> processor(new DXV11Processor);
  auto source = Texture(device, w, h, &nv12, DXGI_FORMAT_NV12);
  auto picture = Texture(device, w, h, &bgra);
  const BYTE* luma = nv12.data();
  const BYTE* chroma = nv12.data() + size_t(w) * h;
  auto convert = [&](BYTE* to, int top, int bottom) {
    libyuv::NV12ToARGBMatrix(luma + size_t(top) * w, int(w), chroma + size_t(top / 2) * w, int(w),
                             to + size_t(top) * w * 4, int(w * 4), &libyuv::kYuvH709Constants, int(w), bottom - top);
  };
  auto print = [](const char* name, double ours, double theirs) {
    std::printf("%-38s %14.2f %12.2f %8.1f\n", name, ours, theirs, ours / theirs);
  };

  print("convert NV12 1920x1080 -> BGRA",
        BestMs(runs, [&] {
          CComPtr<DX11Texture> made;
          processor->DXV_Convert(source, &made, nullptr);
        }),
        BestMs(runs, [&] { Bands(int(h), threads, [&](int top, int bottom) { convert(out.data(), top & ~1, bottom & ~1); }); }));

  print("turn left 1920x1080 BGRA",
        BestMs(runs, [&] {
          CComPtr<DX11Texture> made;
          processor->DXV_Rotate90(true, picture, &made);
        }),
        BestMs(runs, [&] {
          libyuv::ARGBRotate(bgra.data(), int(w * 4), out.data(), int(h * 4), int(w), int(h), libyuv::kRotate270);
        }));

  CComPtr<IUnknown> frame = Nv12GpuFrame(nv12);
  XMLNodePtr props = XMLParse::XMLNodeNew(u"props");
  XMLParse::PropsStringSet(XMLParse::XMLPropsRoot(props), u"mirror", u"both", true, false);
  // A fresh NV12 GPU frame for each run, made before timing: the step converts it once. Each step
  // lets its frame go as an output does after showing it, so its textures serve the next step.
  std::vector<CComPtr<IUnknown>> frames(static_cast<size_t>(runs));
  for (auto& copy : frames)
    QvFactory_Get()->QvFrameClone(frame, &copy, eVxFrameClone(eQvC_Full | eQvC_ForceGPU), eQvCC_Default);
  size_t next = 0;
  print("frame step NV12 1080p, mirror both",
        BestMs(runs, [&] {
          CComPtr<IUnknown> input;
          input.Attach(frames[next++].Detach());
          CComPtr<IVxFrame> result;
          FrameConvertDX11(input, nullptr, &result, props, XMLNodePtr());
        }),
        BestMs(runs, [&] {
          Bands(int(h), threads, [&](int top, int bottom) { convert(between.data(), top & ~1, bottom & ~1); });
          Bands(int(h), threads, [&](int top, int bottom) {
            // Both ways: row r of the output is row h-1-r of the picture, mirrored.
            for (int r = top; r < bottom; ++r)
              libyuv::ARGBMirror(between.data() + size_t(h - 1 - r) * w * 4, int(w * 4), out.data() + size_t(r) * w * 4,
                                 int(w * 4), int(w), 1);
          });
        }));
}
}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  for (int i = 1; i < argc; ++i)
    if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
  // The frame factory's device: the processor's output textures come from its allocator.
  CComPtr<ID3D11Device> device;
  DX_DeviceGetDefault(&device);
  if (!device) {
    std::fprintf(stderr, "no device\n");
    return 1;
  }

  struct Job {
    const char* name;
    UINT sw, sh, dw, dh;
    bool mirror;
    libyuv::FilterMode filter;
    bool rewritten;  // the source written before each run (untimed): its kept cut cannot serve
  } jobs[] = {
      {"mirror 1920x1080", 1920, 1080, 1920, 1080, true, libyuv::kFilterNone, false},
      {"scale 1920x1080 -> 1280x720 linear", 1920, 1080, 1280, 720, false, libyuv::kFilterBilinear, false},
      {"reduce 3840x2160 -> 960x540", 3840, 2160, 960, 540, false, libyuv::kFilterBox, false},
      {"reduce 3840x2160 -> 960x540, new pic", 3840, 2160, 960, 540, false, libyuv::kFilterBox, true},
  };
  CComPtr<ID3D11DeviceContext> context;
  device->GetImmediateContext(&context);
  const int threads = int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
  std::printf("%d threads each\n%-38s %14s %12s %8s\n", threads, "work", "transform ms", "libyuv ms", "ratio");
  for (const Job& job : jobs) {
    const std::vector<BYTE> pixels = Picture(job.sw, job.sh);
    std::vector<BYTE> out(size_t(job.dw) * job.dh * 4);
    auto source = Texture(device, job.sw, job.sh, &pixels);
    auto target = Texture(device, job.dw, job.dh, nullptr);
    const RECT reversed{LONG(job.sw), 0, 0, LONG(job.sh)};
    auto rewrite = [&] { context->UpdateSubresource(source, 0, nullptr, pixels.data(), job.sw * 4, 0); };
    const double ours = BestMs(
        runs,
        [&] {
          DX_TextureTransformRGB(source, target, job.mirror ? &reversed : nullptr, nullptr, nullptr, 0, nullptr,
                                 nullptr);
        },
        job.rewritten ? std::function<void()>(rewrite) : nullptr);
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
  ProcessorJobs(runs, threads, device);
  return 0;
}
