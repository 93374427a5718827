// A source and a sink handler, each behind an active-handler wrapper, joined by one link that the
// source's output asks for at its first unit: every unit arrives once and in order, and closing
// both while units flow leaves nothing running on the scheduler.
#include <gtest/gtest.h>

#include "ContainerTestKit.h"
#include "NvHandlerStub.h"
#include "src/containers/active_handler.h"

namespace nvkit::testing {
namespace {

using impl::wrappers::ActiveHandlerWrapper;

// Gives units of stream 7 whose source uid counts 1, 2, ... up to `count` (0: no end).
class Source final : public HandlerStub {
 public:
  explicit Source(uint64_t count) : count_(count) {}
  State HandlerStateGet() const override { return State::Running; }
  nvbase::NvResult<StreamUnits> Init(IContainerScheme::Source, const std::shared_ptr<INode>&, const StreamUnits&) override {
    return StreamUnits{};
  }
  nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MediaGet(std::optional<uint64_t>,
                                                               const std::shared_ptr<INode>&) override {
    if (count_ && next_ > count_) return make_error_code(NvError::EndOfFile);
    return Packet(7, next_++);
  }

 private:
  const uint64_t count_;
  uint64_t next_ = 1;
};

// Counts the units in order; a gap or a repeat is recorded as a fault.
class Sink final : public HandlerStub {
 public:
  State HandlerStateGet() const override { return State::Running; }
  nvbase::NvResult<StreamUnits> Init(IContainerScheme::Source, const std::shared_ptr<INode>&, const StreamUnits&) override {
    return StreamUnits{};
  }
  std::error_code MediaPut(const std::shared_ptr<const IMediaObject>& unit, const std::shared_ptr<INode>&) override {
    if (!unit) return {};
    std::lock_guard guard(mutex_);
    if (unit->UidsGet().src_uid != received_ + 1) ++faults_;
    received_ = unit->UidsGet().src_uid.value_or(0);
    arrived_.notify_all();
    return {};
  }
  // Waits until `count` units came; false once none came for 30 s. The deadline is on the flow's
  // progress, not on its whole: each unit is a hand-over between threads, and beside busy loops on
  // 4 cores 100,000 of them took 50 s and more where they take 2 s alone.
  bool WaitFor(uint64_t count) {
    std::unique_lock guard(mutex_);
    for (uint64_t seen = received_; received_ < count; seen = received_)
      if (!arrived_.wait_for(guard, std::chrono::seconds(30), [&] { return received_ != seen; })) return false;
    return true;
  }
  uint64_t Faults() {
    std::lock_guard guard(mutex_);
    return faults_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  uint64_t received_ = 0;
  uint64_t faults_ = 0;
};

class ActiveFlow : public ::testing::Test {
 protected:
  std::shared_ptr<ActiveHandlerWrapper> Wrap(std::shared_ptr<IMediaHandler> handler) {
    auto events = std::shared_ptr<IData>(DataCreate());
    events->Set(InterfaceId<IScheduler>, std::weak_ptr<IScheduler>(scheduler.Get()), {}, IData::kAppend);
    auto wrapper = std::static_pointer_cast<ActiveHandlerWrapper>(impl::wrappers::ActiveHandlerWrapperCreator()(
        WrapperTarget(std::move(handler)), NodeFactoryCreate(1, "active_handler"), events, NodeFactoryCreate(1, "item")));
    EXPECT_FALSE(wrapper->Init({}, nullptr, {}).Error());
    return wrapper;
  }
  // Starts the source's output; its first unit makes the sink's input link, which waits for room.
  void Join(ActiveHandlerWrapper& source, ActiveHandlerWrapper& sink) {
    IActiveOutput::LinkFactory factory = [&sink](const std::shared_ptr<const IMediaObject>&)
        -> std::optional<std::shared_ptr<ILink>> {
      auto limits = MapNode({{NvKey("max_deq_size"), NvValue(64)}, {NvKey("wait_for_free_msec"), NvValue(60000)}});
      auto made = sink.ActiveInputGet()->LinkAdd(MapNode({{NvKey("link_props"), NvValue::FromObject(limits)}}, "in"));
      if (!made.HasValue()) return std::nullopt;
      made.Value()->Start();
      return std::shared_ptr<ILink>(made.Value());
    };
    ASSERT_FALSE(source.OutputStart(factory, std::shared_ptr<void>(pullWorker), std::nullopt));
  }

  ManualScheduler scheduler;
  IWorker::SPtr pullWorker = WorkerCreate();
};

TEST_F(ActiveFlow, EveryUnitOnceInOrder) {
  constexpr uint64_t kUnits = 20000;  // some 300 rounds of the link's 64 places
  auto sink = std::make_shared<Sink>();
  auto sinkWrapper = Wrap(sink);
  auto sourceWrapper = Wrap(std::make_shared<Source>(kUnits));
  Join(*sourceWrapper, *sinkWrapper);
  ASSERT_TRUE(sink->WaitFor(kUnits));
  EXPECT_EQ(sink->Faults(), 0u);
  sourceWrapper->Close();
  sinkWrapper->Close();
  pullWorker->ClearAndWait();
}

TEST_F(ActiveFlow, CloseWhileUnitsFlow) {
  auto sink = std::make_shared<Sink>();
  auto sinkWrapper = Wrap(sink);
  auto sourceWrapper = Wrap(std::make_shared<Source>(0));
  Join(*sourceWrapper, *sinkWrapper);
  ASSERT_TRUE(sink->WaitFor(1000));
  sourceWrapper->Close();
  sinkWrapper->Close();
  EXPECT_EQ(sink->Faults(), 0u);
  sourceWrapper.reset();
  sinkWrapper.reset();
  pullWorker->ClearAndWait();
  // The scheduler fixture checks at its end that no task or link holds the scheduler any more.
}

}  // namespace
}  // namespace nvkit::testing
