// Handler types the container tests register in the process-wide factory: a counting source, a
// pass-through (pushing what it is given, on a stream of its own with "stream_uid"), one whose Init
// fails and one whose Close waits until as many others have begun theirs. A fixture runs the
// containers on a scheduler of its own and collects what their outputs deliver.
#pragma once
#include <atomic>
#include <functional>
#include <map>
#include <utility>

#include "ContainerTestKit.h"
#include "nvkit/media/MediaTime.h"
#include "nvkit/media/UnitHelpers.h"
#include "src/containers/active_container.h"
#include "src/factory/MediaHandlersFactory.h"
#include "support/Support.h"

namespace nvkit::testing {

inline constexpr char kCountType[] = "test_container_count";
inline constexpr char kPassType[] = "test_container_pass";
inline constexpr char kFailInitType[] = "test_container_fail_init";
inline constexpr char kSlowCloseType[] = "test_container_slow_close";

using impl::handlers::MediaHandlerBase;

// Packets of stream "stream_uid" (default 7) whose source uid counts 1.."count", then EndOfFile.
class CountSource final : public MediaHandlerBase<CountSource> {
 public:
  using MediaHandlerBase::MediaHandlerBase;
  ~CountSource() override { CloseForTeardown(); }
  nvbase::NvResult<StreamUnits> Init(IContainerScheme::Source, const std::shared_ptr<INode>& props,
                                     const StreamUnits&) override {
    if (props) {
      stream_ = props->ValueGetConst(NvKey("stream_uid")).value.ToUint64(7, 7);
      count_ = props->ValueGetConst(NvKey("count")).value.ToUint64(100, 100);
    }
    HandlerStateSet(State::Ready, "CountSource::Init");
    return StreamUnits{};
  }
  StreamUnits OutputStreamsGet(const std::vector<uint64_t>&) const override { return {StreamUnit(stream_)}; }
  nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MediaGet(std::optional<uint64_t>,
                                                               const std::shared_ptr<INode>&) override {
    const uint64_t next = next_.fetch_add(1);
    if (next > count_) return make_error_code(NvError::EndOfFile);
    return Packet(stream_, next);
  }

 private:
  uint64_t stream_ = 7;
  uint64_t count_ = 100;
  std::atomic<uint64_t> next_{1};
};

// Takes every stream it is offered and pushes each unit on; with "stream_uid" every unit leaves on
// that stream. Its init props go into its props node.
class PassThrough final : public MediaHandlerBase<PassThrough> {
 public:
  using MediaHandlerBase::MediaHandlerBase;
  ~PassThrough() override { CloseForTeardown(); }
  nvbase::NvResult<StreamUnits> Init(IContainerScheme::Source, const std::shared_ptr<INode>& props,
                                     const StreamUnits& streams) override {
    std::lock_guard guard(mutex_);
    if (props) {
      NodeMergeInto(props, PropsGet({}), true);
      stream_ = props->ValueGetConst(NvKey("stream_uid")).value.ToUint64Opt();
    }
    inputs_ = streams;
    outputs_.clear();
    for (const auto& unit : streams) outputs_.push_back(Restamped(unit));
    HandlerStateSet(State::Ready, "PassThrough::Init");
    return StreamUnits{};
  }
  StreamUnits InputStreamsGet(const std::vector<uint64_t>&) const override {
    std::lock_guard guard(mutex_);
    return inputs_;
  }
  StreamUnits OutputStreamsGet(const std::vector<uint64_t>&) const override {
    std::lock_guard guard(mutex_);
    return outputs_;
  }
  bool ActivePushSet(ActivePush push) override {
    std::lock_guard guard(mutex_);
    push_ = std::move(push);
    return true;
  }
  // Repeat while nothing takes the unit downstream.
  std::error_code MediaPut(const std::shared_ptr<const IMediaObject>& unit, const std::shared_ptr<INode>&) override {
    const auto media = QueryConstPtr<IMediaUnit>(unit);
    if (!media || IsStreamInfo(unit, false)) return {};
    ActivePush push;
    {
      std::lock_guard guard(mutex_);
      push = push_;
    }
    const auto pushed = push ? push(Restamped(media)) : std::nullopt;
    if (!pushed || *pushed == make_error_code(NvError::BuffersAreFull)) return make_error_code(NvError::Repeat);
    return {};
  }

 private:
  std::shared_ptr<const IMediaUnit> Restamped(const std::shared_ptr<const IMediaUnit>& unit) const {
    if (!stream_ || !unit) return unit;
    IMediaObject::Uids uids = unit->UidsGet();
    uids.stm_uid = stream_;
    return unit->Clone(uids);
  }

  mutable std::mutex mutex_;
  std::optional<uint64_t> stream_;
  StreamUnits inputs_;
  StreamUnits outputs_;
  ActivePush push_;
};

class FailInit final : public MediaHandlerBase<FailInit> {
 public:
  using MediaHandlerBase::MediaHandlerBase;
  ~FailInit() override { CloseForTeardown(); }
  nvbase::NvResult<StreamUnits> Init(IContainerScheme::Source, const std::shared_ptr<INode>&,
                                     const StreamUnits&) override {
    return make_error_code(NvError::InitializationFailed);
  }
};

// Close waits (10 s at most) until `Expected()` closes have begun; `Met()` counts those that saw it.
class SlowClose final : public MediaHandlerBase<SlowClose> {
 public:
  using MediaHandlerBase::MediaHandlerBase;
  ~SlowClose() override { CloseForTeardown(); }
  nvbase::NvResult<StreamUnits> Init(IContainerScheme::Source, const std::shared_ptr<INode>&,
                                     const StreamUnits&) override {
    HandlerStateSet(State::Ready, "SlowClose::Init");
    return StreamUnits{};
  }
  int64_t Close() override {
    if (!closed_.exchange(true)) {
      std::unique_lock guard(Mutex());
      ++Begun();
      Changed().notify_all();
      if (Changed().wait_for(guard, std::chrono::seconds(10), [] { return Begun() >= Expected(); })) ++Met();
      ++Ended();
    }
    return MediaHandlerBase::Close();
  }
  static void Reset(int expected) {
    std::lock_guard guard(Mutex());
    Begun() = Met() = Ended() = 0;
    Expected() = expected;
  }
  static int& Begun() { static int n = 0; return n; }
  static int& Met() { static int n = 0; return n; }
  static int& Ended() { static int n = 0; return n; }
  static int& Expected() { static int n = 0; return n; }
  static std::mutex& Mutex() { static std::mutex m; return m; }

 private:
  static std::condition_variable& Changed() { static std::condition_variable c; return c; }
  std::atomic<bool> closed_{false};
};

template <class H>
HandlerCreator CreatorOf() {
  return [](const IMediaHandler::Specs& specs, const std::shared_ptr<const INode>& config, std::string_view name,
            std::shared_ptr<const IData> events, std::shared_ptr<INode> stat) -> nvbase::NvResult<std::shared_ptr<IMediaHandler>> {
    return std::shared_ptr<IMediaHandler>(std::make_shared<H>(specs, config, name, std::move(events), std::move(stat)));
  };
}

inline void ContainerHandlersRegister() {
  static const bool once = [] {
    const std::pair<const char*, HandlerCreator> types[] = {{kCountType, CreatorOf<CountSource>()},
                                                            {kPassType, CreatorOf<PassThrough>()},
                                                            {kFailInitType, CreatorOf<FailInit>()},
                                                            {kSlowCloseType, CreatorOf<SlowClose>()}};
    for (const auto& [type, creator] : types) {
      IMediaHandler::Specs specs;
      specs.category = HandlerCategory::kProcessor;
      specs.type_name = type;
      specs.input_types = specs.output_types = 0xF0E;
      specs.creator = creator;
      HandlersFactoryGet()->HandlerRegister(std::move(specs));
    }
    return true;
  }();
  (void)once;
}

// The (stream, source uid) of every unit an output delivers, in arrival order.
class Collected {
 public:
  void Add(const IMediaObject& unit) {
    std::lock_guard guard(mutex_);
    units_.emplace_back(unit.UidsGet().stm_uid.value_or(0), unit.UidsGet().src_uid.value_or(0));
    const auto* media = dynamic_cast<const IMediaUnit*>(&unit);
    times_.push_back(media ? UnitTimeGet(media->TimeGet(), false).value_or(kNoTime) : kNoTime);
    changed_.notify_all();
  }
  bool WaitFor(size_t count) {
    std::unique_lock guard(mutex_);
    return changed_.wait_for(guard, std::chrono::seconds(30), [&] { return units_.size() >= count; });
  }
  std::vector<std::pair<uint64_t, uint64_t>> Units() const {
    std::lock_guard guard(mutex_);
    return units_;
  }
  // The times of the units (kNoTime for none), in arrival order.
  std::vector<int64_t> Times() const {
    std::lock_guard guard(mutex_);
    return times_;
  }
  // The source uids of one stream, in arrival order.
  std::vector<uint64_t> OfStream(uint64_t stream) const {
    std::vector<uint64_t> sources;
    for (const auto& [s, source] : Units())
      if (s == stream) sources.push_back(source);
    return sources;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<uint64_t, uint64_t>> units_;
  std::vector<int64_t> times_;
};

inline std::vector<uint64_t> Counting(uint64_t count) {
  std::vector<uint64_t> sources;
  for (uint64_t i = 1; i <= count; ++i) sources.push_back(i);
  return sources;
}

class ContainerFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ContainerHandlersRegister(); }
  ContainerFixture() {
    events_->Set(InterfaceId<IScheduler>, std::weak_ptr<IScheduler>(scheduler_), {}, IData::kAppend);
  }
  // Every container closed and let go; then no task or link may hold the scheduler.
  ~ContainerFixture() override {
    for (const auto& container : made_) container->Close();
    made_.clear();
    EXPECT_TRUE(corvane::test::Eventually([&] { return scheduler_.use_count() == 1; }))
        << "a task or link outlived its container";
  }

  std::shared_ptr<IActiveContainer> Make(const std::string& json) {
    auto made = HandlerCreateFromJson(json, events_);
    EXPECT_TRUE(made && made.Value()) << ErrorText(made.Error());
    auto container = made ? QueryPtr<IActiveContainer>(made.Value()) : nullptr;
    if (container) made_.push_back(container);
    return container;
  }
  static impl::handlers::ActiveContainer& Impl(const std::shared_ptr<IActiveContainer>& container) {
    return dynamic_cast<impl::handlers::ActiveContainer&>(*container);
  }
  // Starts the container's output into a link of its own that collects every unit of media.
  std::error_code Start(IActiveOutput& output) {
    return Start(output, [this](const std::shared_ptr<const IMediaObject>& unit) { collected_.Add(*unit); });
  }
  // The same with every unit of media but the stream announcements handed to `sink`.
  std::error_code Start(IActiveOutput& output, std::function<void(const std::shared_ptr<const IMediaObject>&)> sink) {
    IActiveOutput::LinkFactory factory = [this, sink](const std::shared_ptr<const IMediaObject>&)
        -> std::optional<std::shared_ptr<ILink>> {
      auto link = nvlink::CreateActiveLink(
          [sink](const ILink::Info*, const std::shared_ptr<const IMediaObject>& unit, std::optional<uint64_t>) {
            if (unit && !IsStreamInfo(unit, false)) sink(unit);
            return std::optional<ILink::OnDataRes>(ILink::OnDataRes{});
          },
          NodeFactoryCreate(1, "collector"), DeqProps{}, {}, scheduler_);
      if (!link) return std::nullopt;
      link.Value()->Start();
      return link.Value();
    };
    return output.OutputStart(factory, nullptr, std::nullopt);
  }
  // Puts packets of stream 7 with the source uids 1..count.
  void PutUnits(IMediaInput& input, uint64_t count) {
    for (uint64_t i = 1; i <= count; ++i) ASSERT_EQ(input.MediaPut(Packet(7, i), nullptr), std::error_code()) << i;
  }
  // The names of the links into an item, sorted.
  std::vector<std::string> InputsOf(IActiveContainer& container, std::string_view item) {
    const auto active = QueryPtr<IActiveHandler>(container.HandlerGet(NvKeyPath{NvKey::FromString(std::string(item))}));
    std::vector<std::string> names;
    if (!active) return {"(none)"};
    for (const auto& link : std::as_const(*active->ActiveInputGet()).LinksGet(std::nullopt))
      names.push_back(link->PropsGet()->NameGet());
    std::sort(names.begin(), names.end());
    return names;
  }

  IScheduler::SPtr scheduler_ =
      SchedulerCreate(std::shared_ptr<IClock>(ClockCreate(nullptr)), std::make_shared<PoolWorkersImpl>(2, 64, 1000));
  std::shared_ptr<IData> events_ = std::shared_ptr<IData>(DataCreate());
  Collected collected_;
  std::vector<std::shared_ptr<IActiveContainer>> made_;
};

// A scheme JSON of the type whose items are the given JSON objects.
inline std::string SchemeJson(const std::string& type, const std::string& items, const std::string& more = {}) {
  return R"({"handler_type":")" + type + R"(","container_items":[)" + items + "]" + more + "}";
}

inline std::string Item(const std::string& name, const std::string& type = kPassType, const std::string& more = {}) {
  return R"({"name":")" + name + R"(","handler_type":")" + type + "\"" + more + "}";
}

inline std::string LinksFrom(std::initializer_list<std::string> sources) {
  std::string text = R"(,"links":[)";
  bool first = true;
  for (const auto& source : sources) {
    text += std::string(first ? "" : ",") + R"({"link_source":")" + source + "\"}";
    first = false;
  }
  return text + "]";
}

}  // namespace nvkit::testing
