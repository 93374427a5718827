// The pipeline links against plain queues in the same run: N units (one unit object put again and
// again, so that the hops are timed, not allocation) from a producer thread through a three-stage
// chain of the same bound B made of
//   - three ActiveLinks whose callbacks put into the next,
//   - three stages of a MultiMedialinkEx feeding a MediaLinkEx (a container's road),
//   - three mutex and condition-variable deques, one thread each,
//   - three BlockingReaderWriterCircularBuffers (lock-free), one thread each,
//   - three unbounded BlockingReaderWriterQueues (the ceiling);
// rounds alternate between the five, the best of R counts; units per second and the ratios to the
// mutex chain.
//   build/bin/links_bench [--units N] [--rounds R] [--bound B] [--chain C] [--own-workers]
// --chain runs only chain C (0 to 4, in the order above), for profiling.
#include <readerwriterqueue/readerwritercircularbuffer.h>
#include <readerwriterqueue/readerwriterqueue.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nvkit/media/ObjectsFactory.h"
#include "nvkit/runtime/Worker.h"
#include "src/links/MediaLink.h"

namespace {

using namespace nvkit;
using SteadyClock = std::chrono::steady_clock;
using Unit = std::shared_ptr<const IMediaObject>;
constexpr uint64_t kStream = 7;
constexpr int kStages = 3;

double Seconds(SteadyClock::time_point from) { return std::chrono::duration<double>(SteadyClock::now() - from).count(); }

// Counts the units that reached the end of a chain and tells when all did.
class Finish {
 public:
  explicit Finish(size_t units) : left_(units), done_(all_.get_future()) {}
  void One() {
    if (left_.fetch_sub(1, std::memory_order_acq_rel) == 1) all_.set_value();
  }
  void Wait() { done_.wait(); }

 private:
  std::atomic<size_t> left_;
  std::promise<void> all_;
  std::future<void> done_;
};

// With --own-workers each stage's task runs on a worker thread of its own, as each queue chain's
// stage has a thread; else on the process-wide pool.
bool g_ownWorkers = false;
IWorker::SPtr Worker(int) { return g_ownWorkers ? WorkerCreate() : IWorker::SPtr(); }

DeqProps Bound(size_t bound) {
  DeqProps props;
  props.max_deq_size = bound;
  return props;
}

double ActiveLinksRun(const Unit& unit, size_t units, size_t bound) {
  Finish finish(units);
  std::vector<std::shared_ptr<ILink>> links(kStages);
  for (int i = kStages - 1; i >= 0; --i) {
    ILink::DataCallback callback;
    if (i == kStages - 1) {
      callback = [&finish](const ILink::Info*, const Unit&, std::optional<uint64_t>) {
        finish.One();
        return std::optional<ILink::OnDataRes>(ILink::OnDataRes{});
      };
    } else {
      callback = [next = links[i + 1]](const ILink::Info*, const Unit& u, std::optional<uint64_t>) {
        next->Put(u);
        return std::optional<ILink::OnDataRes>(ILink::OnDataRes{});
      };
    }
    links[i] = nvlink::CreateActiveLink(std::move(callback), {}, Bound(bound), Worker(i)).Value();
    links[i]->Start();
  }
  const auto start = SteadyClock::now();
  std::thread producer([&] {
    for (size_t n = 0; n < units; ++n) links[0]->Put(unit);
  });
  producer.join();
  finish.Wait();
  const double seconds = Seconds(start);
  for (const auto& link : links) link->Stop(false, true);
  return seconds;
}

double MediaLinksRun(const Unit& unit, size_t units, size_t bound) {
  Finish finish(units);
  std::vector<std::shared_ptr<IMediaLink>> multis(kStages), medias(kStages);
  for (int i = 0; i < kStages; ++i)
    multis[i] = nvlink::CreateMultiMedialinkEx({}, false, {}, {}, Bound(bound)).Value();
  for (int i = 0; i < kStages; ++i) {
    ILink::DataCallback callback;
    if (i == kStages - 1) {
      callback = [&finish](const ILink::Info*, const Unit&, std::optional<uint64_t>) {
        finish.One();
        return std::optional<ILink::OnDataRes>(ILink::OnDataRes{});
      };
    } else {
      callback = [next = multis[i + 1]](const ILink::Info*, const Unit& u, std::optional<uint64_t>) {
        next->Put(u, {}, {});
        return std::optional<ILink::OnDataRes>(ILink::OnDataRes{});
      };
    }
    medias[i] = nvlink::CreateMedialinkEx(std::move(callback), {}, {}, Bound(bound), Worker(i)).Value();
    QueryPtr<ILinks>(multis[i])->LinkAdd(kStream, medias[i], {});
    multis[i]->Start();
  }
  const auto start = SteadyClock::now();
  std::thread producer([&] {
    for (size_t n = 0; n < units; ++n) multis[0]->Put(unit, {}, {});
  });
  producer.join();
  finish.Wait();
  const double seconds = Seconds(start);
  for (const auto& multi : multis) multi->Stop(false, true);
  return seconds;
}

// A bounded blocking deque under one mutex with two condition variables.
class MutexQueue {
 public:
  explicit MutexQueue(size_t bound) : bound_(bound) {}
  void Push(Unit unit) {
    std::unique_lock lock(mutex_);
    notFull_.wait(lock, [&] { return deq_.size() < bound_; });
    deq_.push_back(std::move(unit));
    notEmpty_.notify_one();
  }
  Unit Pop() {
    std::unique_lock lock(mutex_);
    notEmpty_.wait(lock, [&] { return !deq_.empty(); });
    Unit unit = std::move(deq_.front());
    deq_.pop_front();
    notFull_.notify_one();
    return unit;
  }

 private:
  const size_t bound_;
  std::mutex mutex_;
  std::condition_variable notFull_, notEmpty_;
  std::deque<Unit> deq_;
};

// Lock-free single-producer single-consumer queues behind the same two operations.
class CircularQueue {
 public:
  explicit CircularQueue(size_t bound) : queue_(bound) {}
  void Push(Unit unit) { queue_.wait_enqueue(std::move(unit)); }
  Unit Pop() {
    Unit unit;
    queue_.wait_dequeue(unit);
    return unit;
  }

 private:
  moodycamel::BlockingReaderWriterCircularBuffer<Unit> queue_;
};

class UnboundedQueue {
 public:
  explicit UnboundedQueue(size_t bound) : queue_(bound) {}
  void Push(Unit unit) { queue_.enqueue(std::move(unit)); }
  Unit Pop() {
    Unit unit;
    queue_.wait_dequeue(unit);
    return unit;
  }

 private:
  moodycamel::BlockingReaderWriterQueue<Unit> queue_;
};

// The producer pushes into queue 0; a thread per stage moves units on; the last one counts.
template <class Queue>
double QueuesRun(const Unit& unit, size_t units, size_t bound) {
  std::vector<std::unique_ptr<Queue>> queues;
  for (int i = 0; i < kStages; ++i) queues.push_back(std::make_unique<Queue>(bound));
  const auto start = SteadyClock::now();
  std::vector<std::thread> stages;
  for (int i = 0; i < kStages; ++i)
    stages.emplace_back([&, i] {
      for (size_t n = 0; n < units; ++n) {
        Unit u = queues[i]->Pop();
        if (i + 1 < kStages) queues[i + 1]->Push(std::move(u));
      }
    });
  std::thread producer([&] {
    for (size_t n = 0; n < units; ++n) queues[0]->Push(unit);
  });
  producer.join();
  for (auto& stage : stages) stage.join();
  return Seconds(start);
}

size_t Arg(int argc, char** argv, const char* name, size_t def) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return std::strtoull(argv[i + 1], nullptr, 10);
  return def;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t units = Arg(argc, argv, "--units", 200000);
  const size_t rounds = std::max<size_t>(1, Arg(argc, argv, "--rounds", 5));
  const size_t bound = std::max<size_t>(1, Arg(argc, argv, "--bound", 16));
  for (int i = 1; i < argc; ++i) g_ownWorkers = g_ownWorkers || std::strcmp(argv[i], "--own-workers") == 0;

  NvFormat format;
  NvVideoFormat& video = format.video.emplace();
  video.pixel_format = "yuv420p";
  video.width = 64;
  video.height = 32;
  IMediaObject::Uids uids;
  uids.stm_uid = kStream;
  const auto stream = ObjectsFactoryGet()->UnitCreate(uids, format, {}, {}, {}, nullptr).Value();
  const Unit unit = ObjectsFactoryGet()->FrameCreate(stream.get(), NvTime{}, nullptr, {}, {}, {}).Value();

  struct Chain {
    const char* name;
    std::function<double()> run;
    double best = 0;
  };
  std::vector<Chain> chains = {
      {"ActiveLink x3", [&] { return ActiveLinksRun(unit, units, bound); }},
      {"MultiMedialinkEx+MediaLinkEx x3", [&] { return MediaLinksRun(unit, units, bound); }},
      {"mutex+condvar deque x3", [&] { return QueuesRun<MutexQueue>(unit, units, bound); }},
      {"BlockingReaderWriterCircularBuffer x3", [&] { return QueuesRun<CircularQueue>(unit, units, bound); }},
      {"BlockingReaderWriterQueue x3 (unbounded)", [&] { return QueuesRun<UnboundedQueue>(unit, units, bound); }},
  };
  const size_t only = Arg(argc, argv, "--chain", chains.size());
  for (size_t r = 0; r < rounds; ++r)
    for (size_t c = 0; c < chains.size(); ++c)
      if (only >= chains.size() || only == c)
        chains[c].best = std::max(chains[c].best, static_cast<double>(units) / chains[c].run());

  std::printf("links_bench: %zu units, bound %zu, best of %zu rounds, link tasks on %s\n", units, bound, rounds,
              g_ownWorkers ? "a worker each" : "the worker pool");
  const double mutexRate = chains[2].best > 0 ? chains[2].best : 1;
  for (const Chain& chain : chains)
    std::printf("  %-42s %12.0f units/s  %6.2f x mutex chain\n", chain.name, chain.best, chain.best / mutexRate);
  return 0;
}
