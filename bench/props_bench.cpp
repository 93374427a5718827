// Property access by key on a tree of 10,000 nodes: gets and sets of existing "::" keys through an
// object's IVxProps, from 1 and 8 threads, against pugixml on the same tree (keys walked child by
// child, a reader/writer lock around the document as the object has one). Prints calls per second,
// the ratio, and the heap allocations of one call (a get should allocate only the value it returns).
//   build/bin/props_bench [--calls N] [--threads T]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pugixml.hpp>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "AllocCount.h"
#include "Devices/VxPropsImpl.h"
#include "atlcom.h"

namespace {

using Clock = std::chrono::steady_clock;

// Holds no code of its own: the property store under test comes whole from IVxPropsImpl.
// ATL_NO_VTABLE means it must be created through CComObject, as main does, never directly.
class ATL_NO_VTABLE CBenchProps : public CComObjectRootEx<CComMultiThreadModel>,
                                  public IVxPropsImpl<CBenchProps, IVxProps> {
 public:
  BEGIN_COM_MAP(CBenchProps)
  COM_INTERFACE_ENTRY(IVxProps)
  END_COM_MAP()
};

constexpr int kChannels = 100;
constexpr int kNodesPerChannel = 99;  // 100 + 100 * 99 = 10,000 nodes

// One key in the two forms the sides need, built before timing starts. pugixml gets its segments
// ready split, so no parsing of "::" is charged to it.
struct Key {
  CComBSTR wide;
  std::vector<std::string> parts;  // the segments, for pugixml
};

// Yields 100 * 99 * 2 = 19,800 keys, two attributes for each inner node, such as
// "ch3::node7::frames" and "ch3::node7::state.mode".
std::vector<Key> MakeKeys() {
  std::vector<Key> keys;
  for (int c = 0; c < kChannels; ++c) {
    for (int n = 0; n < kNodesPerChannel; ++n) {
      for (const char* attr : {"frames", "state.mode"}) {
        const std::string narrow = "ch" + std::to_string(c) + "::node" + std::to_string(n) + "::" + attr;
        Key key;
        // The int constructor only allocates that many characters plus the terminator; the loop
        // below fills them, which is enough because the keys are plain ASCII.
        key.wide = CComBSTR(static_cast<int>(narrow.size()));
        for (size_t i = 0; i < narrow.size(); ++i) key.wide.m_str[i] = static_cast<char16_t>(narrow[i]);
        key.parts = {"ch" + std::to_string(c), "node" + std::to_string(n), attr};
        keys.push_back(std::move(key));
      }
    }
  }
  return keys;
}

// pugixml with the lock a shared document needs.
struct PugiProps {
  pugi::xml_document doc;
  std::shared_mutex lock;

  // Each segment but the last names a child and the last names the attribute. A missing node ends
  // the walk, and pugixml's null handles then give an empty attribute instead of a crash. Callers
  // must hold the lock.
  pugi::xml_attribute Find(const Key& key) {
    pugi::xml_node node = doc.document_element();
    for (size_t i = 0; i + 1 < key.parts.size() && node; ++i) node = node.child(key.parts[i].c_str());
    return node.attribute(key.parts.back().c_str());
  }
  std::string Get(const Key& key) {
    std::shared_lock hold(lock);
    // The returned string is built before the lock is released, so a concurrent Set cannot change
    // the text while it is being copied.
    return Find(key).value();
  }
  void Set(const Key& key, const char* value) {
    std::unique_lock hold(lock);
    Find(key).set_value(value);
  }
};

struct Result {
  double callsPerSecond = 0;
  double allocationsPerCall = 0;
};

// `threads` threads each make `calls` calls of `work(thread, i)`.
template <class Work>
Result Run(int threads, int calls, Work work) {
  std::atomic<uint64_t> allocations{0};
  std::vector<std::thread> pool;
  // Starting the threads falls inside the measured time, so very small call counts weigh that cost
  // more heavily.
  const auto start = Clock::now();
  for (int t = 0; t < threads; ++t) {
    // The index is captured by value because the loop goes on changing it while the worker runs.
    pool.emplace_back([&, t] {
      const uint64_t before = bench_alloc::t_allocations;
      for (int i = 0; i < calls; ++i) work(t, i);
      // Each worker adds its own difference once, after its loop, so the shared atomic causes no
      // contention during the calls.
      allocations += bench_alloc::t_allocations - before;
    });
  }
  for (auto& thread : pool) thread.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  Result r;
  // The cast comes first so that the product is a double: 8 threads of 300,000,000 calls would
  // overflow an int.
  r.callsPerSecond = static_cast<double>(threads) * calls / seconds;
  r.allocationsPerCall = static_cast<double>(allocations.load()) / (static_cast<double>(threads) * calls);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  int calls = 200000;
  int maxThreads = 8;
  for (int i = 1; i < argc; ++i) {
    // An option without a value falls through to the usage text. Non-numeric values become 0 and
    // are raised to 1, which keeps the divisions in Run away from zero.
    if (!std::strcmp(argv[i], "--calls") && i + 1 < argc)
      calls = std::max(1, std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--threads") && i + 1 < argc)
      maxThreads = std::max(1, std::atoi(argv[++i]));
    else {
      std::fprintf(stderr, "usage: props_bench [--calls N] [--threads T]\n");
      return 2;
    }
  }

  const std::vector<Key> keys = MakeKeys();
  CComObject<CBenchProps>* object = nullptr;
  if (FAILED(CComObject<CBenchProps>::CreateInstance(&object))) return 1;
  // CreateInstance returns the object with a reference count of zero; this pointer takes the first
  // reference and releases the object at the end of main.
  CComPtr<IVxProps> props(object);
  PugiProps pugi;
  pugi::xml_node root = pugi.doc.append_child("m-props");
  for (int c = 0; c < kChannels; ++c) {
    pugi::xml_node channel = root.append_child(("ch" + std::to_string(c)).c_str());
    for (int n = 0; n < kNodesPerChannel; ++n) channel.append_child(("node" + std::to_string(n)).c_str());
  }
  CComBSTR initial(u"0");
  for (const Key& key : keys) {
    // Every key is set on both sides before timing, so the measured sets meet existing keys.
    props->PropsSet(key.wide, initial);
    pugi::xml_node node = root.child(key.parts[0].c_str()).child(key.parts[1].c_str());
    node.append_attribute(key.parts[2].c_str()).set_value("0");
  }

  // The same pseudo-random sequence of keys for both.
  std::vector<uint32_t> order(1 << 16);
  // A fixed seed and a plain modulo repeat the same order on every run.
  std::mt19937 random(7);
  for (auto& k : order) k = static_cast<uint32_t>(random() % keys.size());
  const auto keyOf = [&](int thread, int i) -> const Key& {
    // The mask works because the table size is a power of two: thread 0 at call 10,000 gives
    // 70,000, which wraps to slot 4,464. The odd stride visits all 65,536 slots before repeating,
    // and the offset of 977 keeps threads from starting on the same key.
    return keys[order[(static_cast<uint32_t>(i) * 7 + static_cast<uint32_t>(thread) * 977) & (order.size() - 1)]];
  };
  CComBSTR values[2] = {CComBSTR(u"1234"), CComBSTR(u"5678")};
  const char* narrowValues[2] = {"1234", "5678"};

  std::printf("Property get/set of existing keys on a tree of %d nodes (%zu keys), %d calls per thread\n",
              1 + kChannels + kChannels * kNodesPerChannel - 1, keys.size(), calls);
  std::printf("%-4s %7s | %14s %14s %7s | %12s\n", "op", "threads", "project/s", "pugixml/s", "ratio",
              "allocs/call");
  // Gets run before sets, so the first round reads the initial "0" and the second reads what the
  // first round's sets left.
  for (const int threads : {1, maxThreads}) {
    const Result ownGet = Run(threads, calls, [&](int t, int i) {
      BSTR value = nullptr;
      props->PropsGet(keyOf(t, i).wide, &value);
      // The caller owns the returned string, so freeing it is part of the timed call.
      SysFreeString(value);
    });
    // The volatile store keeps the compiler from dropping the unused result.
    const Result pugiGet = Run(threads, calls, [&](int t, int i) { volatile size_t n = pugi.Get(keyOf(t, i)).size(); (void)n; });
    // The allocation column covers the project's side only.
    std::printf("%-4s %7d | %14.0f %14.0f %7.2f | %12.2f\n", "get", threads, ownGet.callsPerSecond,
                pugiGet.callsPerSecond, pugiGet.callsPerSecond / ownGet.callsPerSecond, ownGet.allocationsPerCall);
    const Result ownSet = Run(threads, calls, [&](int t, int i) { props->PropsSet(keyOf(t, i).wide, values[i & 1]); });
    const Result pugiSet = Run(threads, calls, [&](int t, int i) { pugi.Set(keyOf(t, i), narrowValues[i & 1]); });
    std::printf("%-4s %7d | %14.0f %14.0f %7.2f | %12.2f\n", "set", threads, ownSet.callsPerSecond,
                pugiSet.callsPerSecond, pugiSet.callsPerSecond / ownSet.callsPerSecond, ownSet.allocationsPerCall);
    std::fflush(stdout);
  }
  std::printf("ratio = pugixml calls per second / project calls per second (below 1: the project is faster)\n");
  return 0;
}
