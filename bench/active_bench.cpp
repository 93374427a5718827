// Active handlers against a plain queue in the same run: N units from a source handler behind an
// active-handler wrapper, pulled by its active output through one link into a sink handler behind
// another wrapper, and the same hand-over between two threads through moodycamel's blocking
// concurrent queue (the floor). One unit object is handed over again and again, so that the hops
// are timed, not allocation; the k-th unit received is the k-th sent. Prints units per second and
// the p50/p99 latency from hand-out to arrival of both, and the ratios.
//   build/bin/active_bench [--units N]
#include <concurrentqueue/blockingconcurrentqueue.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "../tests/support/include/NvHandlerStub.h"
#include "nvkit/media/ObjectsFactory.h"
#include "nvkit/node/NodeTree.h"
#include "nvkit/runtime/Worker.h"
#include "src/containers/active_handler.h"

namespace {

using namespace nvkit;
using SteadyClock = std::chrono::steady_clock;

// Both ends of a latency are read from this one monotonic clock, so a stamp taken on the sending
// thread can be subtracted from one taken on the receiving thread.
int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch()).count();
}

// The times each unit was handed out and arrived, and the end of the run.
struct Run {
  // Both lists get their full size here, so that stamping a unit is a plain store by index and no
  // allocation falls into the timed path.
  explicit Run(size_t units) : sent(units), received(units), done(all.get_future()) {}
  void Sent(size_t index) { sent[index] = NowNs(); }
  void Arrived() {
    // The atomic increment gives each arrival an index of its own, whichever thread delivers it.
    const size_t index = arrivals++;
    // Arrivals beyond the expected count are dropped, which also keeps set_value to a single call;
    // a second one would throw.
    if (index >= received.size()) return;
    received[index] = NowNs();
    // The last stamp is stored before the promise is set, so whoever waits on `done` sees the
    // complete list. With 2 units, index 0 only stores and index 1 stores and then ends the run.
    if (index + 1 == received.size()) all.set_value();
  }
  std::vector<int64_t> sent;
  std::vector<int64_t> received;
  std::atomic<size_t> arrivals{0};
  // Must stay declared before `done`: members are initialised in declaration order, and the
  // constructor takes the future from this promise.
  std::promise<void> all;
  std::future<void> done;
};

struct Result {
  double unitsPerSecond = 0;
  double p50Us = 0;
  double p99Us = 0;
};

// Pairs the i-th hand-out with the i-th arrival, so it holds only for a first-in, first-out path
// and after the run is over. The rate spans the first hand-out to the last arrival.
Result Summary(const Run& run) {
  std::vector<int64_t> latency(run.sent.size());
  for (size_t i = 0; i < latency.size(); ++i) latency[i] = run.received[i] - run.sent[i];
  std::sort(latency.begin(), latency.end());
  Result result;
  const double seconds = static_cast<double>(run.received.back() - run.sent.front()) / 1e9;
  result.unitsPerSecond = static_cast<double>(latency.size()) / seconds;
  // Percentiles are picked by index from the sorted list: 100000 units give entries 50000 and
  // 99000, and 2 units give entry 1 for both. Nanoseconds divided by 1e3 are microseconds.
  result.p50Us = static_cast<double>(latency[latency.size() / 2]) / 1e3;
  result.p99Us = static_cast<double>(latency[latency.size() * 99 / 100]) / 1e3;
  return result;
}

// The packet carries just 16 bytes, and both runs pass it on by shared pointer, so the payload
// plays no part in the timing.
std::shared_ptr<const IMediaUnit> MakePacket() {
  NvFormat format;
  NvVideoFormat& video = format.video.emplace();
  video.pixel_format = "yuv420p";
  video.width = 64;
  video.height = 32;
  IMediaObject::Uids uids;
  uids.stm_uid = 7;
  const auto stream = ObjectsFactoryGet()->UnitCreate(uids, format, std::nullopt, {}, {}, nullptr).Value();
  const uint8_t bytes[16] = {};
  return ObjectsFactoryGet()->PacketCreate(stream.get(), NvTime{}, sizeof(bytes), bytes, {}, {}, {}).Value();
}

// Hands out the same unit until the run's count is reached, then reports the end of the file.
// `next_` is a plain counter, so calls to MediaGet must not overlap.
class Source final : public testing::HandlerStub {
 public:
  Source(Run& run, std::shared_ptr<const IMediaUnit> unit) : run_(run), unit_(std::move(unit)) {}
  State HandlerStateGet() const override { return State::Running; }
  nvbase::NvResult<StreamUnits> Init(IContainerScheme::Source, const std::shared_ptr<INode>&, const StreamUnits&) override {
    return StreamUnits{};
  }
  nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MediaGet(std::optional<uint64_t>,
                                                               const std::shared_ptr<INode>&) override {
    if (next_ >= run_.sent.size()) return make_error_code(NvError::EndOfFile);
    // Stamped right before the return, so the latency covers everything the wrapper does with the
    // unit afterwards.
    run_.Sent(next_++);
    return unit_;
  }

 private:
  Run& run_;
  std::shared_ptr<const IMediaUnit> unit_;
  size_t next_ = 0;
};

class Sink final : public testing::HandlerStub {
 public:
  explicit Sink(Run& run) : run_(run) {}
  State HandlerStateGet() const override { return State::Running; }
  nvbase::NvResult<StreamUnits> Init(IContainerScheme::Source, const std::shared_ptr<INode>&, const StreamUnits&) override {
    return StreamUnits{};
  }
  std::error_code MediaPut(const std::shared_ptr<const IMediaObject>& unit, const std::shared_ptr<INode>&) override {
    // A null object is accepted without an error but not counted as an arrival.
    if (unit) run_.Arrived();
    return {};
  }

 private:
  Run& run_;
};

// The cast is unchecked: it relies on the creator returning an ActiveHandlerWrapper. Init is
// called here so that callers get a wrapper ready for linking.
std::shared_ptr<impl::wrappers::ActiveHandlerWrapper> Wrap(std::shared_ptr<IMediaHandler> handler) {
  auto wrapper = std::static_pointer_cast<impl::wrappers::ActiveHandlerWrapper>(
      impl::wrappers::ActiveHandlerWrapperCreator()(WrapperTarget(std::move(handler)),
                                                    NodeFactoryCreate(1, "active_handler"), nullptr,
                                                    NodeFactoryCreate(1, "item")));
  wrapper->Init({}, nullptr, {});
  return wrapper;
}

Result ActiveRun(size_t units, const std::shared_ptr<const IMediaUnit>& unit) {
  // Declared first because the source and the sink keep references to it and must be gone before
  // it is.
  Run run(units);
  auto sink = Wrap(std::make_shared<Sink>(run));
  auto source = Wrap(std::make_shared<Source>(run, unit));
  // Called by the output to obtain its link: it adds one to the sink's active input, with the
  // limits as a nested map under "link_props", and starts it before handing it over. No value
  // means that the link could not be added.
  IActiveOutput::LinkFactory factory = [&sink](const std::shared_ptr<const IMediaObject>&)
      -> std::optional<std::shared_ptr<ILink>> {
    INode::Batch limits{{NvKey("max_deq_size"), NvValue(64)}, {NvKey("wait_for_free_msec"), NvValue(60000)}};
    INode::Batch config{{NvKey("link_props"), NvValue::FromObject(NodeCreateMap(limits))}};
    auto made = sink->ActiveInputGet()->LinkAdd(NodeCreateMap(config, "in"));
    if (!made.HasValue()) return std::nullopt;
    made.Value()->Start();
    return std::shared_ptr<ILink>(made.Value());
  };
  const auto worker = WorkerCreate();
  // OutputStart returns an error code, so a true result is the failure; waiting on `done` after it
  // would block for good.
  if (source->OutputStart(factory, std::shared_ptr<void>(worker), std::nullopt)) {
    std::fprintf(stderr, "active_bench: the output did not start\n");
    std::exit(1);
  }
  run.done.wait();
  // The sending side closes first, then the receiving one, and the worker is emptied last, before
  // the stamps are read.
  source->Close();
  sink->Close();
  worker->ClearAndWait();
  return Summary(run);
}

Result QueueRun(size_t units, const std::shared_ptr<const IMediaUnit>& unit) {
  Run run(units);
  moodycamel::BlockingConcurrentQueue<std::shared_ptr<const IMediaUnit>> queue;
  std::thread consumer([&] {
    std::shared_ptr<const IMediaUnit> got;
    // Takes exactly as many units as the loop below enqueues, so the thread ends without a stop
    // signal.
    for (size_t i = 0; i < units; ++i) {
      queue.wait_dequeue(got);
      run.Arrived();
    }
  });
  for (size_t i = 0; i < units; ++i) {
    // Stamped before the enqueue, since the consumer may receive the unit before enqueue returns.
    // The producer does not wait for the consumer, so the latency includes the time spent in a
    // backlog.
    run.Sent(i);
    queue.enqueue(unit);
  }
  // After the join all arrival stamps are visible to this thread, so `done` is not needed here.
  consumer.join();
  return Summary(run);
}

}  // namespace

int main(int argc, char** argv) {
  size_t units = 100000;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--units") == 0 && i + 1 < argc) units = std::strtoull(argv[++i], nullptr, 10);
  }
  // Text that is not a number parses as 0, and Summary needs a first and a last entry.
  if (units < 2) units = 2;
  const auto unit = MakePacket();
  const Result active = ActiveRun(units, unit);
  const Result queue = QueueRun(units, unit);
  std::printf("units: %zu\n", units);
  std::printf("active handlers: %12.0f units/s  p50 %9.1f us  p99 %9.1f us\n", active.unitsPerSecond, active.p50Us,
              active.p99Us);
  std::printf("blocking queue:  %12.0f units/s  p50 %9.1f us  p99 %9.1f us\n", queue.unitsPerSecond, queue.p50Us,
              queue.p99Us);
  std::printf("rate ratio (active / queue): %.3f (goal 0.25 or more), active p99 %s 1 ms\n",
              active.unitsPerSecond / queue.unitsPerSecond, active.p99Us < 1000 ? "under" : "over");
  return 0;
}
