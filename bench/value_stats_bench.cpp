// The value statistics against Boost.Accumulators in the same run: N samples through
// ValueStats::Add on one thread and on T threads, and the same samples through an accumulator set
// (rolling mean and rolling variance over a window of 500, min and max; one mutex around it for T
// threads); samples per second of both and their ratio.
//   build/bin/value_stats_bench [--samples N] [--threads T]
#include <boost/accumulators/accumulators.hpp>
#include <boost/accumulators/statistics/max.hpp>
#include <boost/accumulators/statistics/min.hpp>
#include <boost/accumulators/statistics/rolling_mean.hpp>
#include <boost/accumulators/statistics/rolling_variance.hpp>
#include <boost/accumulators/statistics/stats.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "src/utilities/value_stats.h"

namespace {

namespace acc = boost::accumulators;
using Accumulator =
    acc::accumulator_set<double, acc::stats<acc::tag::rolling_mean, acc::tag::rolling_variance, acc::tag::min, acc::tag::max>>;
using SteadyClock = std::chrono::steady_clock;

// Frame intervals around 40 ms with some jitter and a rare long one.
std::vector<double> Samples(size_t count) {
  std::vector<double> samples(count);
  uint32_t seed = 12345;
  for (size_t i = 0; i < count; ++i) {
    seed = seed * 1664525u + 1013904223u;
    samples[i] = 40.0 + static_cast<double>(seed >> 24) / 64.0 + (i % 997 == 0 ? 200.0 : 0.0);
  }
  return samples;
}

// Samples per second when `threads` threads each feed their share through `add`.
template <class Add>
double Rate(const std::vector<double>& samples, unsigned threads, Add add) {
  const auto start = SteadyClock::now();
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      for (size_t i = t; i < samples.size(); i += threads) add(samples[i]);
    });
  for (auto& worker : workers) worker.join();
  const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
  return static_cast<double>(samples.size()) / seconds;
}

void Compare(const std::vector<double>& samples, unsigned threads) {
  nvkit::ValueStats stats(5000, 500);
  const double ours = Rate(samples, threads, [&](double x) { stats.Add(x); });
  Accumulator boostSet(acc::tag::rolling_window::window_size = 500);
  std::mutex lock;
  const double theirs = Rate(samples, threads, [&](double x) {
    if (threads == 1) {
      boostSet(x);
      return;
    }
    std::lock_guard guard(lock);
    boostSet(x);
  });
  std::printf("%u thread(s), %zu samples:\n", threads, samples.size());
  std::printf("  ValueStats::Add        %8.2f M samples/s  (mean %.3f)\n", ours / 1e6, stats.mean.average.load());
  std::printf("  Boost.Accumulators     %8.2f M samples/s  (mean %.3f)\n", theirs / 1e6, acc::rolling_mean(boostSet));
  std::printf("  ratio ValueStats/Boost: %.2f\n", ours / theirs);
}

}  // namespace

int main(int argc, char** argv) {
  size_t samples = 10000000;
  unsigned threads = 8;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--samples")) samples = std::strtoull(argv[i + 1], nullptr, 10);
    if (!std::strcmp(argv[i], "--threads")) threads = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
  }
  if (samples == 0 || threads == 0) {
    std::fprintf(stderr, "usage: value_stats_bench [--samples N] [--threads T]\n");
    return 2;
  }
  const auto data = Samples(samples);
  Compare(data, 1);
  Compare(data, threads);
  return 0;
}
