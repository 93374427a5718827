// The Flash item's frame read against libyuv: CopyFrameTo from a 1920 x 1080 premultiplied surface
// into ARGB32, RGB24, UYVY, YUY2, I420 and NV12 beside libyuv's conversions of the same picture in
// the same row order (RGB bottom-up, YUV top-down, as a positive stride reads them), in alternating
// rounds. Prints the best milliseconds per frame of each and their ratio (ours over libyuv's; the
// goal is 1.2 at most). I420 and NV12 are read by fields, libyuv converts them whole.
// Then a 1920 x 1080 movie with embedded flv1 video (made by ffmpeg) played through the Flash shell
// in the no-clock mode, one GetVideo in ARGB32 a frame, beside ffmpeg decoding the same movie to
// BGRA in the same run: milliseconds a frame of both and their ratio (the goal is 1.3 at most).
//   build/bin/flash_bench [--frames N] [--rounds R] [--movie-frames M]
#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Flash/FlashDirectDraw.h"
#include "Flash/FlashShell.h"
#include "RunFolder.h"
#include "win/utf.h"

namespace {

constexpr int kW = 1920, kH = 1080;

struct Target {
  const char* name;
  DWORD format;
  int rowStep;
  size_t bytes;
  // libyuv's conversion of the surface pixels (top-down B G R A rows) into `out`.
  std::function<void(const uint8_t* argb, uint8_t* out)> reference;
};

std::vector<Target> Targets() {
  const size_t luma = static_cast<size_t>(kW) * kH;
  return {
      {"ARGB32", 0x773C9AC0, kW * 4, luma * 4,
       [](const uint8_t* s, uint8_t* d) { libyuv::ARGBCopy(s, kW * 4, d, kW * 4, kW, -kH); }},
      {"RGB24", 0xE436EB7D, kW * 3, luma * 3,
       [](const uint8_t* s, uint8_t* d) { libyuv::ARGBToRGB24(s, kW * 4, d, kW * 3, kW, -kH); }},
      {"UYVY", 0x59565955, kW * 2, luma * 2,
       [](const uint8_t* s, uint8_t* d) { libyuv::ARGBToUYVY(s, kW * 4, d, kW * 2, kW, kH); }},
      {"YUY2", 0x32595559, kW * 2, luma * 2,
       [](const uint8_t* s, uint8_t* d) { libyuv::ARGBToYUY2(s, kW * 4, d, kW * 2, kW, kH); }},
      {"I420", 0x30323449, kW, luma * 3 / 2,
       [luma](const uint8_t* s, uint8_t* d) {
         libyuv::ARGBToI420(s, kW * 4, d, kW, d + luma, kW / 2, d + luma * 5 / 4, kW / 2, kW, kH);
       }},
      {"NV12", 0x3231564E, kW, luma * 3 / 2,
       [luma](const uint8_t* s, uint8_t* d) { libyuv::ARGBToNV12(s, kW * 4, d, kW, d + luma, kW, kW, kH); }},
  };
}

// A premultiplied picture: colours at most their alpha, alpha over the whole range.
void Paint(uint8_t* p) {
  for (size_t i = 0; i < static_cast<size_t>(kW) * kH * 4; i += 4) {
    const uint8_t a = static_cast<uint8_t>((i / 4 * 31) % 256);
    for (int c = 0; c < 3; ++c) p[i + c] = static_cast<uint8_t>(a ? (i * (c + 3)) % (a + 1u) : 0);
    p[i + 3] = a;
  }
}

double BestMs(double best, int frames, const std::function<void()>& body) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) body();
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / frames;
  return std::min(best, ms);
}

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The movie through the shell: load, no-clock mode, run, then one picture a frame.
bool ShellMs(const std::string& movie, int frames, double* ms) {
  CComPtr<IFlashShell> shell;
  if (FAILED(CreateFlashObject(&shell)) ||
      shell->CreateFlash(CComBSTR(corvane::win::ToUtf16(movie).c_str()), FALSE) != S_OK ||
      shell->SetMode(FMODE_NoClock, nullptr) != S_OK || shell->Run() != S_OK)
    return false;
  std::vector<uint8_t> picture(static_cast<size_t>(kW) * kH * 4);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i)
    if (FAILED(shell->GetVideo(picture.data(), static_cast<DWORD>(picture.size()), 0x773C9AC0, kW * 4))) return false;
  *ms = MsSince(start) / frames;
  return true;
}

// ffmpeg decoding the movie's first `frames` frames to BGRA.
bool FfmpegMs(const std::string& movie, int frames, double* ms) {
  const std::string command = "ffmpeg -v error -threads 1 -i '" + movie + "' -frames:v " + std::to_string(frames) +
                              " -f rawvideo -pix_fmt bgra -";
  const auto start = std::chrono::steady_clock::now();
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  std::vector<char> block(1 << 20);
  size_t total = 0;
  for (size_t n; (n = std::fread(block.data(), 1, block.size(), pipe)) > 0;) total += n;
  const bool ok = pclose(pipe) == 0 && total == static_cast<size_t>(kW) * kH * 4 * frames;
  *ms = MsSince(start) / frames;
  return ok;
}

int MovieBench(int frames, int rounds) {
  const RunFolder dir("flash-bench");
  const std::string movie = (dir.Path() / "movie.swf").string();
  const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v " +
                           std::to_string(frames) + " -c:v flv -q:v 4 -f swf '" + movie + "'";
  if (std::system(make.c_str()) != 0) return 1;
  double shellMs = 1e9, ffmpegMs = 1e9;
  bool ok = true;
  for (int r = 0; r < rounds && ok; ++r) {
    double a = 0, b = 0;
    ok = ShellMs(movie, frames, &a) && FfmpegMs(movie, frames, &b);
    shellMs = std::min(shellMs, a);
    ffmpegMs = std::min(ffmpegMs, b);
  }
  if (!ok) {
    std::printf("movie: the shell or ffmpeg failed\n");
    return 1;
  }
  std::printf("1080p flv1 movie, %d frames, best of %d rounds: shell %7.3f ms  ffmpeg %7.3f ms  ratio %.2f\n", frames,
              rounds, shellMs, ffmpegMs, shellMs / ffmpegMs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 50, rounds = 7, movieFrames = 100;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--frames")) frames = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--rounds")) rounds = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--movie-frames")) movieFrames = std::max(1, std::atoi(argv[i + 1]));
  }
  CComObject<CDirectDraw3>* made = nullptr;
  if (FAILED(CComObject<CDirectDraw3>::CreateInstance(&made))) return 1;
  CComPtr<CComObject<CDirectDraw3>> directDraw(made);
  CComPtr<CComObject<CDirectDrawSurface>> surface = directDraw->Surface();
  if (!surface || FAILED(surface->Resize(kW, kH))) return 1;
  DDSURFACEDESC desc{};
  desc.dwSize = sizeof desc;
  surface->Lock(nullptr, &desc, 0, nullptr);
  auto* pixels = static_cast<uint8_t*>(desc.lpSurface);
  Paint(pixels);
  surface->Unlock(nullptr);

  std::printf("CopyFrameTo from a %d x %d premultiplied surface, %d frames a round, best of %d rounds\n", kW, kH,
              frames, rounds);
  for (const Target& t : Targets()) {
    std::vector<uint8_t> ours(t.bytes), theirs(t.bytes);
    double oursMs = 1e9, theirsMs = 1e9;
    bool failed = false;
    for (int r = 0; r < rounds; ++r) {
      oursMs = BestMs(oursMs, frames, [&] { failed |= FAILED(surface->CopyFrameTo(ours.data(), t.format, t.rowStep)); });
      theirsMs = BestMs(theirsMs, frames, [&] { t.reference(pixels, theirs.data()); });
    }
    std::printf("%-7s ours %7.3f ms  libyuv %7.3f ms  ratio %.2f%s\n", t.name, oursMs, theirsMs, oursMs / theirsMs,
                failed ? "  (read failed)" : "");
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const int result = MovieBench(movieFrames, std::min(rounds, 3));
  CoUninitialize();
  return result;
}
