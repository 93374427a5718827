// The rate control wrapper on the real clock with every core busy: units at 25 frames a second are
// put through "rate_control", and a bare clock_nanosleep(TIMER_ABSTIME) loop wakes on the same grid
// in the same run. Prints the p50/p99/max deviation of the release times from the grid for both and
// the ratio of the p99s (goal: p99 under 1 ms, the wrapper's tolerance).
//   build/bin/rate_bench [--seconds 20] [--load THREADS]
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "../tests/support/include/NvHandlerStub.h"
#include "BenchThreads.h"
#include "nvkit/media/ObjectsFactory.h"
#include "nvkit/node/NodeTree.h"
#include "src/wrappers/media_handler_wrapper.h"

namespace {

using namespace nvkit;
constexpr int64_t kStepNs = 40000000;  // 25 frames a second
constexpr int64_t kStep = kStepNs / 100;

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Keeps the steady time of every put.
class Releases final : public testing::HandlerStub {
 public:
  std::error_code MediaPut(const std::shared_ptr<const IMediaObject>&, const std::shared_ptr<INode>&) override {
    times.push_back(SteadyNs());
    return {};
  }
  std::vector<int64_t> times;
};

std::shared_ptr<const IMediaUnit> Unit(const std::shared_ptr<IMediaUnit>& stream, int64_t ts) {
  NvTime time;
  time.ts = ts;
  const uint8_t bytes[1] = {1};
  return ObjectsFactoryGet()->PacketCreate(stream.get(), time, sizeof(bytes), bytes, {}, {}, {}).Value();
}

// Deviations in ms of each time from the grid that starts at `start` (the first release when 0).
std::vector<double> Deviations(const std::vector<int64_t>& times, int64_t start = 0) {
  std::vector<double> out;
  if (start == 0 && !times.empty()) start = times.front();
  for (size_t i = 0; i < times.size(); ++i) {
    const int64_t grid = start + static_cast<int64_t>(i) * kStepNs;
    out.push_back(std::abs(static_cast<double>(times[i] - grid)) / 1e6);
  }
  return out;
}

std::vector<int64_t> RateControlRun(size_t units) {
  NvFormat format;
  NvVideoFormat& video = format.video.emplace();
  video.pixel_format = "yuv420p";
  video.width = 16;
  video.height = 16;
  IMediaObject::Uids uids;
  uids.stm_uid = 1;
  const auto stream = ObjectsFactoryGet()->UnitCreate(uids, format, {}, {}, {}, nullptr).Value();
  auto releases = std::make_shared<Releases>();
  releases->times.reserve(units);
  auto wrapper = impl::wrappers::WrapperCreatorFor("rate_control")(
      WrapperTarget(std::shared_ptr<IMediaHandler>(releases)), NodeFactoryCreate(1, "rc"), nullptr, nullptr);
  for (size_t i = 0; i < units; ++i) wrapper->MediaPut(Unit(stream, 3600LL * 10000000 + static_cast<int64_t>(i) * kStep), nullptr);
  return releases->times;
}

// The wake times; `start` receives the first due time.
std::vector<int64_t> SleepRun(size_t units, int64_t& start) {
  std::vector<int64_t> times;
  times.reserve(units);
  timespec first{};
  clock_gettime(CLOCK_MONOTONIC, &first);
  const int64_t base = static_cast<int64_t>(first.tv_sec) * 1000000000 + first.tv_nsec;
  start = base;
  for (size_t i = 0; i < units; ++i) {
    const int64_t due = base + static_cast<int64_t>(i) * kStepNs;
    const timespec at{static_cast<time_t>(due / 1000000000), static_cast<long>(due % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
    }
    times.push_back(SteadyNs());
  }
  return times;
}

void Print(const char* what, const std::vector<double>& deviations) {
  std::printf("%-22s p50 %.3f ms  p99 %.3f ms  max %.3f ms  (%zu releases)\n", what, Percentile(deviations, 0.50),
              Percentile(deviations, 0.99), *std::max_element(deviations.begin(), deviations.end()), deviations.size());
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 20;
  unsigned load = std::thread::hardware_concurrency();
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--load")) load = static_cast<unsigned>(std::atoi(argv[i + 1]));
  }
  const auto units = static_cast<size_t>(std::max(seconds, 1)) * 25;
  std::printf("rate_bench: %zu units at 25 fps, %u busy threads\n", units, load);
  CoreLoad busy(load);
  const auto paced = Deviations(RateControlRun(units));
  int64_t sleepStart = 0;
  const auto sleeps = SleepRun(units, sleepStart);
  const auto slept = Deviations(sleeps, sleepStart);
  busy.Stop();
  Print("rate_control", paced);
  Print("clock_nanosleep", slept);
  const double p99 = Percentile(slept, 0.99);
  std::printf("p99 ratio rate_control/clock_nanosleep: %.2f  (goal: rate_control p99 < 1 ms: %s)\n",
              p99 > 0 ? Percentile(paced, 0.99) / p99 : 0.0, Percentile(paced, 0.99) < 1.0 ? "met" : "missed");
  return 0;
}
