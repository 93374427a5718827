// The framework's property node: ValueGet and ValueSet on a map node of N name keys, and index
// lookups at positions 0, 100 and N - 1, from 1 and T threads, against a std::map<std::string, ...>
// behind a std::shared_mutex on the same keys in the same run. Prints calls per second, their
// ratio, and the heap allocations of one get. With --paths: NodeValueGetAtPathConst on three-key
// paths of a tree of 10,100 nodes (paths parsed once and parsed per call) against nested std::map
// lookups behind one std::shared_mutex.
//   build/bin/nvnode_bench [--entries N] [--threads T] [--paths]
#include <algorithm>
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
#include "nvkit/node/NodePath.h"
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

// Nested maps of three levels behind one lock: what a caller would write instead of paths.
class LockedTree {
 public:
  NvValue Get(const std::string& a, const std::string& b, const std::string& c) const {
    std::shared_lock lock(mutex_);
    const auto first = items_.find(a);
    if (first == items_.end()) return {};
    const auto second = first->second.find(b);
    if (second == first->second.end()) return {};
    const auto third = second->second.find(c);
    return third == second->second.end() ? NvValue() : third->second;
  }
  void Set(const std::string& a, const std::string& b, const std::string& c, const NvValue& value) {
    std::unique_lock lock(mutex_);
    items_[a][b][c] = value;
  }

 private:
  mutable std::shared_mutex mutex_;
  std::map<std::string, std::map<std::string, std::map<std::string, NvValue, std::less<>>, std::less<>>, std::less<>> items_;
};

int Paths(int maxThreads) {
  constexpr int kFanOut = 100;  // 1 + 100 + 10,000 nodes
  constexpr int kLeaves = 4;
  const auto root = nvkit::impl::NvNodeFactory::Instance()->NodeCreate(1);
  LockedTree tree;
  struct Path {
    std::string a, b, c, text;
    nvkit::NvKeyPath parsed;
  };
  std::vector<Path> paths;
  for (int i = 0; i < kFanOut; ++i)
    for (int j = 0; j < kFanOut; ++j)
      for (int k = 0; k < kLeaves; ++k) {
        Path path{"group" + std::to_string(i), "item" + std::to_string(j), "value" + std::to_string(k), {}, {}};
        path.text = path.a + "::" + path.b + "::" + path.c;
        path.parsed = nvkit::NvKeyPath::FromText(path.text);
        nvkit::NvKeyPath set = path.parsed;
        nvkit::NodeValueSetAtPath(root, set, NvValue(int64_t{k}));
        tree.Set(path.a, path.b, path.c, NvValue(int64_t{k}));
        paths.push_back(std::move(path));
      }
  const auto pick = [&paths](int t, int i) -> const Path& {
    return paths[(static_cast<size_t>(i) * 7919 + static_cast<size_t>(t) * 104729) % paths.size()];
  };
  std::printf("tree of %d nodes, three-key paths, %d calls per thread, best of 5 alternating rounds\n", 1 + kFanOut + kFanOut * kFanOut, kCallsPerThread);
  // Alternating rounds, the best rate of each: one round of each kind alone swings with the machine.
  constexpr int kRounds = 5;
  for (int threads : {1, maxThreads}) {
    double maps = 0, parsedOnce = 0, parsedPerCall = 0;
    for (int round = 0; round < kRounds; ++round) {
      maps = std::max(maps, Rate(threads, kCallsPerThread, [&](int t, int i) {
                        const Path& p = pick(t, i);
                        return tree.Get(p.a, p.b, p.c).ToInt64(0);
                      }));
      parsedOnce = std::max(parsedOnce, Rate(threads, kCallsPerThread, [&](int t, int i) {
                              nvkit::NvKeyPath path = pick(t, i).parsed;
                              return nvkit::NodeValueGetAtPathConst(root, path).value.ToInt64(0);
                            }));
      parsedPerCall = std::max(parsedPerCall, Rate(threads, kCallsPerThread, [&](int t, int i) {
                                 nvkit::NvKeyPath path = nvkit::NvKeyPath::FromText(pick(t, i).text);
                                 return nvkit::NodeValueGetAtPathConst(root, path).value.ToInt64(0);
                               }));
    }
    Row("path, parsed once", threads, parsedOnce, maps);
    Row("path, parsed per call", threads, parsedPerCall, maps);
  }
  std::printf("goal: parsed-once paths within 3x of the nested maps (ratio at least 0.33)\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int entries = 10000;
  int maxThreads = 8;
  bool paths = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--paths")) paths = true;
    else if (i + 1 < argc && !std::strcmp(argv[i], "--entries")) entries = std::max(101, std::atoi(argv[++i]));
    else if (i + 1 < argc && !std::strcmp(argv[i], "--threads")) maxThreads = std::max(1, std::atoi(argv[++i]));
  }
  if (paths) return Paths(maxThreads);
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
