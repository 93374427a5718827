// The decoder module against ffmpeg on the same work: a 1080i H.264 file decoded and converted to
// one pixel format through the decoder's file class to a receiver that takes every frame at once,
// and by `ffmpeg -i FILE -pix_fmt FORMAT -f null -`; times, their ratio, the processor time each
// took (less disturbed by other work on the machine than the times) and the peak memory.
//   build/bin/decode_bench [--file FILE] [--seconds N] [--runs R] [--pix uyvy422|yuv420p]
//                          [--decoder-threads K]
// Without --file it makes a 1080i25 H.264 file of N seconds (default 20) with ffmpeg first.
// --decoder-threads K opens the file with "decoder.threads=K" (0: one thread a processor, as ffmpeg
// runs); without it the decoder uses the module's setting.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>
#include <mutex>
#include <string>

#include "FileBench.h"
#include "TypeLib/Internal.h"
#include "atlbase.h"
#include "com/refcounted.h"
#include "win/utf.h"
#include "windows.h"

CORVANE_CLASS_ID(VxFileFFM_I, "D6FC798C-B43E-43EB-B135-5F87CF93B984");

namespace {

using bench::Seconds;

// Takes every frame at once and tells when the end came.
class NullReceiver : public CRefCounted<NullReceiver, IVxReceiver_I> {
 public:
  STDMETHOD(MediaReceive)(BSTR, IUnknown*, IUnknown*) override {
    ++m_frames;
    return S_OK;
  }
  STDMETHOD(MediaEnd)(BSTR, IUnknown*, INT) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_end = true;
    m_done.notify_all();
    return S_OK;
  }
  STDMETHOD(MediaFlush)(BSTR, IUnknown*, INT) override { return S_OK; }
  bool Wait() {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_done.wait_for(lock, std::chrono::minutes(10), [&] { return m_end; });
  }
  long m_frames = 0;

 private:
  std::mutex m_lock;
  std::condition_variable m_done;
  bool m_end = false;
};

eQvCC FourccOf(const std::string& pix) { return pix == "yuv420p" ? eQvCC_I420 : eQvCC_UYVY; }

// Seconds from FileNameSet to the end of media, or -1; the frames in `frames`.
double DecoderRun(const std::string& file, const std::string& pix, const std::string& params, long* frames) {
  CComPtr<IVxFile> decoder;
  if (FAILED(decoder.CoCreateInstance(CLSID_VxFileFFM_I, nullptr, CLSCTX_INPROC_SERVER))) return -1;
  CComQIPtr<IVxFormat> format(decoder);
  VX_VID_PROPS target{};
  target.fccType = FourccOf(pix);
  format->FormatVideoSet(eVxFT_Convert, &target);
  const auto begin = std::chrono::steady_clock::now();
  if (FAILED(decoder->FileNameSet(CComBSTR(corvane::win::ToUtf16(file).c_str()),
                                  params.empty() ? nullptr : CComBSTR(corvane::win::ToUtf16(params).c_str()))))
    return -1;
  CComPtr<NullReceiver> receiver = NullReceiver::Make();
  CComQIPtr<IVxObject_I> object(decoder);
  if (FAILED(object->Init(receiver)) || FAILED(decoder->FilePosSet(0.0, 0.0)) || FAILED(decoder->FilePlayStart()))
    return -1;
  if (!receiver->Wait()) return -1;
  const double t = Seconds(begin);
  object->Close();
  *frames = receiver->m_frames;
  return t;
}

// Processor seconds (user and system) of this process or of its waited-for children so far.
double CpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long PeakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The high-water mark of a process's own memory (VmHWM), 0 once it is gone. A child's getrusage
// figure cannot serve: it counts the pages of this process that the child held before its exec.
long HighWaterKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

extern "C" char** environ;

// `ffmpeg -i FILE -map 0:v -pix_fmt PIX -f null -`: its seconds (or -1), its processor seconds and
// its peak memory, watched while it runs.
double FfmpegRun(const std::string& file, const std::string& pix, double* cpu, long* peakKiB) {
  std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-map", "0:v", "-pix_fmt", pix,
                                   "-f", "null", "-"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const double before = CpuSeconds(RUSAGE_CHILDREN);
  const auto begin = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  *peakKiB = 0;
  int status = 0;
  for (;;) {
    // Read while the process lives: the mark holds from the exec on.
    const long mark = HighWaterKiB(pid);
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    *peakKiB = std::max(*peakKiB, mark);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const double t = Seconds(begin);
  *cpu = CpuSeconds(RUSAGE_CHILDREN) - before;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? t : -1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string file, pix = "uyvy422";
  int seconds = 20, runs = 3, decoderThreads = -1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--file") file = argv[i + 1];
    else if (a == "--seconds") seconds = std::atoi(argv[i + 1]);
    else if (a == "--runs") runs = std::atoi(argv[i + 1]);
    else if (a == "--pix") pix = argv[i + 1];
    else if (a == "--decoder-threads") decoderThreads = std::atoi(argv[i + 1]);
  }
  const std::string params = decoderThreads >= 0 ? "decoder.threads=" + std::to_string(decoderThreads) : "";
  if (pix != "uyvy422" && pix != "yuv420p") {
    std::fprintf(stderr, "--pix takes uyvy422 or yuv420p\n");
    return 2;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (!bench::EnsureFile(file, "decode_bench_1080i.mp4", seconds)) return 1;
  // The best of several runs of each, alternating, so that both see the same machine.
  double decoderBest = 1e9, ffmpegBest = 1e9, decoderCpu = 1e9, ffmpegCpu = 1e9;
  long frames = 0, ffmpegPeak = 0;
  for (int r = 0; r < runs; ++r) {
    const double selfBefore = CpuSeconds(RUSAGE_SELF);
    const double d = DecoderRun(file, pix, params, &frames);
    const double selfUsed = CpuSeconds(RUSAGE_SELF) - selfBefore;
    double childUsed = 0;
    long peak = 0;
    const double f = FfmpegRun(file, pix, &childUsed, &peak);
    if (d < 0 || f < 0) {
      std::fprintf(stderr, "run %d failed (decoder %.3f, ffmpeg %.3f)\n", r, d, f);
      return 1;
    }
    std::printf("run %d: decoder %.3f s (%ld frames, %.3f s processor), ffmpeg %.3f s (%.3f s processor)\n", r, d,
                frames, selfUsed, f, childUsed);
    decoderBest = std::min(decoderBest, d);
    ffmpegBest = std::min(ffmpegBest, f);
    decoderCpu = std::min(decoderCpu, selfUsed);
    ffmpegCpu = std::min(ffmpegCpu, childUsed);
    ffmpegPeak = std::max(ffmpegPeak, peak);
  }
  std::printf("decoder threads: %s\n", params.empty() ? "the module's setting" : params.c_str());
  std::printf("decoder (VxFileFFM_I to a null receiver, %s): %.3f s\nffmpeg -pix_fmt %s -f null -:        %.3f s\n"
              "ratio decoder/ffmpeg: %.3f (goal: at most 1.10)\n"
              "processor time: decoder %.3f s, ffmpeg %.3f s, ratio %.3f\n"
              "peak memory: decoder process %ld KiB, ffmpeg %ld KiB\n",
              pix.c_str(), decoderBest, pix.c_str(), ffmpegBest, decoderBest / ffmpegBest, decoderCpu, ffmpegCpu,
              decoderCpu / ffmpegCpu, PeakKiB(), ffmpegPeak);
  CoUninitialize();
  return 0;
}
