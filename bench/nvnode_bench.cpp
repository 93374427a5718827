// The framework's property node: ValueGet and ValueSet on a map node of N name keys, and index
// lookups at positions 0, 100 and N - 1, from 1 and T threads, against a std::map<std::string, ...>
// behind a std::shared_mutex on the same keys in the same run. Prints calls per second, their
// ratio, and the heap allocations of one get.
//   build/bin/nvnode_bench [--entries N] [--threads T]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "AllocCount.h"
#include "nvkit/node/NodeParts.h"

namespace {

using Clock = std::chrono::steady_clock;
using nvkit::NvKey;
using nvkit::NvValue;

constexpr int kCallsPerThread = 200000;

// The locked map a caller would pick instead.
class LockedMap {
 public:
  NvValue Get(const std::string& key) const {
    std::shared_lock lock(mutex_);
    const auto found = items_.find(key);
    return found == items_.end() ? NvValue() : found->second;
  }
  void Set(const std::string& key, const NvValue& value) {
    std::unique_lock lock(mutex_);
    items_[key] = value;
  }
  // The n-th key in order, as the node resolves an index on a map.
  NvValue At(uint64_t n) const {
    std::shared_lock lock(mutex_);
    auto it = items_.begin();
    std::advance(it, static_cast<long>(n));
    return it->second;
  }

 private:
  mutable std::shared_mutex mutex_;
  std::map<std::string, NvValue, std::less<>> items_;
};

// Calls per second of `call(thread, i)` run kCallsPerThread times on each of `threads` threads.
template <class Call>
double Rate(int threads, int calls, Call call) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      ++ready;
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < calls; ++i) call(t, i);
    });
  while (ready.load() < threads) std::this_thread::yield();
  const auto start = Clock::now();
  go = true;
  for (auto& worker : workers) worker.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return static_cast<double>(threads) * calls / seconds;
}

template <class Call>
double AllocationsPerCall(Call call) {
  constexpr int kProbe = 1000;
  const uint64_t before = bench_alloc::t_allocations;
  for (int i = 0; i < kProbe; ++i) call(0, i);
  return static_cast<double>(bench_alloc::t_allocations - before) / kProbe;
}

void Row(const char* what, int threads, double node, double map) {
  std::printf("%-22s %2d thr  node %12.0f/s  locked map %12.0f/s  ratio %.2f\n", what, threads, node, map, node / map);
}

}  // namespace

int main(int argc, char** argv) {
  int entries = 10000;
  int maxThreads = 8;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--entries")) entries = std::max(101, std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--threads")) maxThreads = std::max(1, std::atoi(argv[i + 1]));
  }
  const auto node = nvkit::impl::NvNodeFactory::Instance()->NodeCreate(1);
  LockedMap map;
  std::vector<std::string> names;
  for (int i = 0; i < entries; ++i) {
    names.push_back("key" + std::to_string(i));
    node->ValueSet(NvKey(std::string_view(names.back())), NvValue(int64_t{i}));
    map.Set(names.back(), NvValue(int64_t{i}));
  }
  const auto name = [&names](int t, int i) -> const std::string& {
    return names[(static_cast<size_t>(i) * 7919 + static_cast<size_t>(t) * 104729) % names.size()];
  };

  std::printf("map node of %d name keys, %d calls per thread\n", entries, kCallsPerThread);
  const auto nodeGet = [&](int t, int i) { return node->ValueGet(NvKey(std::string_view(name(t, i)))).value.ToInt64(0); };
  const auto mapGet = [&](int t, int i) { return map.Get(name(t, i)).ToInt64(0); };
  std::printf("heap allocations per get: node %.2f, locked map %.2f\n", AllocationsPerCall(nodeGet), AllocationsPerCall(mapGet));

  for (int threads : {1, maxThreads}) {
    Row("ValueGet", threads, Rate(threads, kCallsPerThread, nodeGet), Rate(threads, kCallsPerThread, mapGet));
    Row("ValueSet", threads,
        Rate(threads, kCallsPerThread, [&](int t, int i) { node->ValueSet(NvKey(std::string_view(name(t, i))), NvValue(int64_t{i})); }),
        Rate(threads, kCallsPerThread, [&](int t, int i) { map.Set(name(t, i), NvValue(int64_t{i})); }));
    for (uint64_t position : {uint64_t{0}, uint64_t{100}, static_cast<uint64_t>(entries - 1)}) {
      const int calls = position > 1000 ? kCallsPerThread / 100 : kCallsPerThread;
      const std::string what = "index " + std::to_string(position);
      Row(what.c_str(), threads, Rate(threads, calls, [&](int, int) { return node->ValueGet(position).time; }),
          Rate(threads, calls, [&](int, int) { return map.At(position).ToInt64(0); }));
    }
  }
  return 0;
}
