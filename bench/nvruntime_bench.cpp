// The framework runtime against asio in the same run: 1,000,000 tasks from 4 producers through the
// process-wide worker pool and through asio::thread_pool (4 threads), tasks per second and their
// ratio; then 10,000 timed tasks due 1 ms apart through the process-wide scheduler and through
// asio::steady_timer on one io_context thread, the lateness of each run (p50, p99) and the ratio.
//   build/bin/nvruntime_bench [--tasks N] [--timers N]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "nvkit/runtime/Scheduler.h"
#include "nvkit/runtime/Worker.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr int kProducers = 4;

double Seconds(SteadyClock::time_point from) { return std::chrono::duration<double>(SteadyClock::now() - from).count(); }

// `tasks` tasks split over the producers through `post`; the seconds until the last one ran.
template <class Post>
double PoolRun(size_t tasks, Post post) {
  std::atomic<size_t> left{tasks};
  std::promise<void> all;
  auto done = all.get_future();
  auto task = [&] {
    if (left.fetch_sub(1, std::memory_order_acq_rel) == 1) all.set_value();
  };
  const auto start = SteadyClock::now();
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&, p] {
      const size_t mine = tasks / kProducers + (static_cast<size_t>(p) < tasks % kProducers ? 1 : 0);
      for (size_t i = 0; i < mine; ++i) post(task);
    });
  for (auto& t : producers) t.join();
  done.wait();
  return Seconds(start);
}

struct Lateness {
  double p50 = 0, p99 = 0;  // microseconds
};

Lateness Percentiles(std::vector<double> late) {
  std::sort(late.begin(), late.end());
  auto at = [&](double q) { return late[std::min(late.size() - 1, static_cast<size_t>(q * late.size()))]; };
  return {at(0.50), at(0.99)};
}

// Timed tasks on the framework's scheduler: lateness = the scheduler clock's time at the run minus
// the due time.
Lateness SchedulerRun(size_t timers) {
  auto scheduler = nvkit::SchedulerInstance();
  const nvkit::IClock& clock = scheduler->ClockGet();
  std::vector<double> late(timers);
  std::atomic<size_t> left{timers};
  std::promise<void> all;
  auto done = all.get_future();
  const int64_t start = clock.TimeGet() + 100000;  // 10 ms to add them all
  for (size_t i = 0; i < timers; ++i) {
    const int64_t due = start + static_cast<int64_t>(i) * 10000;  // 1 ms apart
    scheduler->TaskAdd(due, [&, i, due](const nvkit::IScheduler::TaskInfo* info) -> std::optional<int64_t> {
      late[i] = static_cast<double>(info->clock->TimeGet() - due) / 10.0;
      if (left.fetch_sub(1) == 1) all.set_value();
      return std::nullopt;
    });
  }
  done.wait();
  return Percentiles(std::move(late));
}

Lateness AsioTimerRun(size_t timers) {
  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  std::vector<double> late(timers);
  std::vector<std::unique_ptr<asio::steady_timer>> pending;
  std::atomic<size_t> left{timers};
  std::promise<void> all;
  auto done = all.get_future();
  const auto start = SteadyClock::now() + std::chrono::milliseconds(10);
  for (size_t i = 0; i < timers; ++i) {
    const auto due = start + std::chrono::milliseconds(i);
    pending.push_back(std::make_unique<asio::steady_timer>(io, due));
    pending.back()->async_wait([&, i, due](const std::error_code&) {
      late[i] = std::chrono::duration<double, std::micro>(SteadyClock::now() - due).count();
      if (left.fetch_sub(1) == 1) all.set_value();
    });
  }
  done.wait();
  guard.reset();
  io.stop();
  runner.join();
  return Percentiles(std::move(late));
}

}  // namespace

int main(int argc, char** argv) {
  size_t tasks = 1000000, timers = 10000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--tasks")) tasks = std::strtoull(argv[i + 1], nullptr, 10);
    if (!std::strcmp(argv[i], "--timers")) timers = std::strtoull(argv[i + 1], nullptr, 10);
  }
  if (tasks == 0 || timers == 0) {
    std::fprintf(stderr, "usage: nvruntime_bench [--tasks N] [--timers N]\n");
    return 2;
  }

  auto pool = nvkit::WorkerPoolGet();
  const double nvSeconds = PoolRun(tasks, [&](auto& task) { pool->TaskAdd([&task] { task(); return nvkit::IWorker::RepeatType::kDone; }); });
  double asioSeconds = 0;
  {
    asio::thread_pool asioPool(4);
    asioSeconds = PoolRun(tasks, [&](auto& task) { asio::post(asioPool, [&task] { task(); }); });
    asioPool.join();
  }
  const double nvRate = tasks / nvSeconds, asioRate = tasks / asioSeconds;
  std::printf("pool, %zu tasks from %d producers:\n", tasks, kProducers);
  std::printf("  nvkit worker pool   %8.1f ms  %6.2f M tasks/s\n", nvSeconds * 1e3, nvRate / 1e6);
  std::printf("  asio::thread_pool   %8.1f ms  %6.2f M tasks/s\n", asioSeconds * 1e3, asioRate / 1e6);
  std::printf("  throughput ratio nvkit/asio: %.2f\n", nvRate / asioRate);

  const Lateness nv = SchedulerRun(timers);
  const Lateness as = AsioTimerRun(timers);
  std::printf("timed tasks, %zu due 1 ms apart (lateness):\n", timers);
  std::printf("  nvkit scheduler     p50 %8.1f us  p99 %8.1f us\n", nv.p50, nv.p99);
  std::printf("  asio::steady_timer  p50 %8.1f us  p99 %8.1f us\n", as.p50, as.p99);
  std::printf("  p99 lateness ratio nvkit/asio: %.2f\n", as.p99 > 0 ? nv.p99 / as.p99 : 0.0);
  return 0;
}
