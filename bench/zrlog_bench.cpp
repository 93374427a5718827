// Throughput and call latency of the trace module: 8 threads write 1,000,000 lines in all through
// P7_Trace_Add into a client with the log client's default settings, in a temporary folder.
//   zrlog_bench [--lines N] [--threads T] [--dir FOLDER] [--keep]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "P7_Client.h"
#include "RunFolder.h"
#include "win/utf.h"
#include "windows.h"

namespace {

using Clock = std::chrono::steady_clock;

// `Fn` is deduced from the pointer passed in, so the caller's variable gives the exported function
// its type. A missing name leaves the variable null, and the chain of calls in main stops at the
// first one.
template <typename Fn>
bool Find(HMODULE m, const char* name, Fn* fn) {
  *fn = reinterpret_cast<Fn>(GetProcAddress(m, name));
  if (!*fn) std::fprintf(stderr, "zrlog_bench: %s is missing\n", name);
  return *fn != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t lines = 1000000;
  int threads = 8;
  std::filesystem::path dir;
  bool keep = false;
  // An option that lacks its value falls through to the usage text, as an unknown one does.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--lines" && i + 1 < argc) lines = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--threads" && i + 1 < argc) threads = std::max(1, std::atoi(argv[++i]));
    else if (a == "--dir" && i + 1 < argc) dir = argv[++i];
    else if (a == "--keep") keep = true;
    else {
      std::fprintf(stderr, "usage: zrlog_bench [--lines N] [--threads T] [--dir FOLDER] [--keep]\n");
      return 2;
    }
  }
  // Remembers who chose the folder: one given with `--dir` is never removed at the end, with or
  // without `--keep`.
  const bool ownDir = dir.empty();
  if (ownDir) dir = TempFolderMake("zrlog-bench");

  // The module is looked up beside the running executable, so the bench works from any current
  // folder.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
  const std::u16string modulePath = corvane::win::ToUtf16((exe.parent_path() / "libs" / "Corvane.ZrLog.x64.so").string());
  HMODULE m = LoadLibraryW(modulePath.c_str());
  if (!m) {
    std::fprintf(stderr, "zrlog_bench: cannot load %s\n", corvane::win::ToUtf8(modulePath).c_str());
    return 1;
  }
  fnP7_Client_Create clientCreate;
  fnP7_Client_Release clientRelease;
  fnP7_Trace_Create traceCreate;
  fnP7_Trace_Release traceRelease;
  fnP7_Trace_Register_Module registerModule;
  fnP7_Trace_Add add;
  if (!Find(m, "P7_Client_Create", &clientCreate) || !Find(m, "P7_Client_Release", &clientRelease) ||
      !Find(m, "P7_Trace_Create", &traceCreate) || !Find(m, "P7_Trace_Release", &traceRelease) ||
      !Find(m, "P7_Trace_Register_Module", &registerModule) || !Find(m, "P7_Trace_Add", &add))
    return 1;

  // The text the log client passes with default settings.
  const std::u16string args = corvane::win::ToUtf16(
      "/P7.Pool=16384 /P7.Trc.Verb=0 /P7.Dir=\"" + dir.string() +
      "\" /P7.FileName=bench /P7.Roll=100mb /P7.Files=10 /P7.Sink=FileTxt "
      "/P7.Format=\"[%tm] %mn %ti %lv {%fs:%fl::%fn}: %ms\"");
  // The path stands in quotes inside `args`, so a folder name with blanks stays one argument. A
  // null client skips the channel, and the test below covers both.
  hP7_Client client = clientCreate(args.c_str());
  hP7_Trace channel = client ? traceCreate(client, u"TraceCH_bench", nullptr) : nullptr;
  hP7_Trace_Module module = nullptr;
  if (!channel || !registerModule(channel, u"1234_Corvane.Bench.x64.so", &module)) {
    std::fprintf(stderr, "zrlog_bench: no client in %s\n", dir.c_str());
    return 1;
  }

  // The division drops the remainder: 10 lines over 3 threads are 3 each. The report therefore
  // uses `perThread * threads`, 9 here, and not the number asked for.
  const uint64_t perThread = lines / static_cast<uint64_t>(threads);
  // One list a thread, with its room reserved before the start, so that recording a time needs
  // neither a lock nor an allocation. The outer vector must keep its size while the threads run,
  // because they hold references into it.
  std::vector<std::vector<uint32_t>> latencies(threads);  // ns per call
  std::atomic<uint64_t> refused{0};
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    latencies[t].reserve(perThread);
    // `t` is captured by value because the loop changes it while the thread starts; all else is by
    // reference and outlives the joins.
    workers.emplace_back([&, t] {
      auto& lat = latencies[t];
      // Refusals are counted locally and added once at the end, so the threads do not contend for
      // the shared counter while being timed.
      uint64_t mine = 0;
      // Each thread reports in and spins until `go`, so thread creation stays out of the measured
      // time and all begin together.
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      for (uint64_t i = 0; i < perThread; ++i) {
        const auto a = Clock::now();
        // The variable arguments must match the format in type and order: a 64-bit integer, a wide
        // string, a 32-bit value and a double.
        const int32_t ok = add(channel, 0, 0, module, 123, "Include\\Base\\VxBench", "VxBench::Run",
                               u"frame %I64d of %ws: hr=0x%08X rate=%.3f", static_cast<int64_t>(i), u"stream",
                               0x80004005u, 25.0);
        const auto b = Clock::now();
        // Capped at UINT32_MAX ns, about 4.29 s, so that a long stall does not wrap round to a
        // small value.
        lat.push_back(static_cast<uint32_t>(std::min<int64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count(), UINT32_MAX)));
        // A result of 0 counts as a refused line.
        if (!ok) ++mine;
      }
      refused.fetch_add(mine);
    });
  }
  while (ready.load() < threads) std::this_thread::yield();
  const auto start = Clock::now();
  go.store(true);
  for (auto& w : workers) w.join();
  // Two end times: this one when the last call has returned, `flushed` once the queued lines are
  // written. The channel is released before the client that made it.
  const auto calls = Clock::now();
  traceRelease(channel);
  clientRelease(client);  // the last hold: writes what is queued and stops the writer
  const auto flushed = Clock::now();

  std::vector<uint32_t> all;
  all.reserve(perThread * threads);
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  // Takes the element at p times the count, rounded down and capped at the last: with 10 samples,
  // p50 is index 5 and p99 index 9. The list must be sorted; an empty one gives 0.
  auto pct = [&](double p) { return all.empty() ? 0u : all[std::min(all.size() - 1, static_cast<size_t>(p * all.size()))]; };
  const double callSeconds = std::chrono::duration<double>(calls - start).count();
  const double totalSeconds = std::chrono::duration<double>(flushed - start).count();
  // The sizes are read after the client's release, when the queue has been written out. With
  // `--dir`, files that were already in the folder count too.
  uintmax_t bytes = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) bytes += e.file_size();

  const uint64_t total = perThread * threads;
  std::printf("zrlog_bench: %llu lines from %d threads\n", static_cast<unsigned long long>(total), threads);
  // Only accepted lines count here, and the rate is taken over the longer time that includes the
  // flush.
  const uint64_t written = total - refused.load();
  std::printf("  calls:          %.0f calls/s (%.3f s)\n", total / callSeconds, callSeconds);
  std::printf("  written:        %.0f lines/s (%llu lines in %.3f s, until the release had flushed)\n",
              written / totalSeconds, static_cast<unsigned long long>(written), totalSeconds);
  std::printf("  one call:       p50 %u ns, p99 %u ns, p99.9 %u ns, max %u ns\n", pct(0.50), pct(0.99), pct(0.999),
              all.empty() ? 0u : all.back());
  std::printf("  dropped:        %llu (the queue was full: the threads wrote faster than the disk took it)\n",
              static_cast<unsigned long long>(refused.load()));
  std::printf("  files:          %.1f MB in %s\n", bytes / 1048576.0, dir.c_str());
  if (ownDir && !keep) std::filesystem::remove_all(dir);
  return 0;
}
