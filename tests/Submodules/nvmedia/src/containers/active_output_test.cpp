// The active output over a scripted owner: the due times of a pull pass, the one-shot hints, the
// stream announcement, start and stop in both modes and a stop that waits for a running pass.
#include <gtest/gtest.h>

#include <deque>
#include <future>

#include "ContainerTestKit.h"
#include "NvHandlerStub.h"
#include "NvTraceCapture.h"
#include "src/containers/active_output.h"

namespace nvkit::testing {
namespace {

using impl::ActiveOutput;
using GetResult = nvbase::NvResult<std::shared_ptr<const IMediaUnit>>;

// One scripted MediaGet answer: an error, else the unit (none: an empty success).
struct GetAnswer {
  GetAnswer(NvError error) : error(make_error_code(error)) {}
  GetAnswer(std::shared_ptr<const IMediaUnit> unit = {}) : unit(std::move(unit)) {}
  std::error_code error;
  std::shared_ptr<const IMediaUnit> unit;
};

// An owner whose MediaGet answers from a script (empty success when it runs out) and records the
// hints it gets; it takes the push function when `acceptPush` is set.
class Owner final : public HandlerStubOf<IActiveHandler>, public IActiveItem, public std::enable_shared_from_this<Owner> {
 public:
  std::any Query(uint64_t iid) override {
    if (iid == InterfaceId<IActiveItem>) return std::shared_ptr<IActiveItem>(shared_from_this());
    return {};
  }
  GetResult MediaGet(std::optional<uint64_t> stream, const std::shared_ptr<INode>& hints) override {
    std::unique_lock guard(mutex);
    hintsSeen.push_back(hints);
    selectors.push_back(stream);
    if (onGet) {
      auto hook = onGet;
      guard.unlock();
      hook();
      guard.lock();
    }
    if (script.empty()) return GetResult(std::shared_ptr<const IMediaUnit>());
    const GetAnswer next = script.front();
    script.pop_front();
    if (next.error) return GetResult(next.error);
    return GetResult(next.unit);
  }
  bool ActivePushSet(ActivePush fn) override {
    std::lock_guard guard(mutex);
    push = std::move(fn);
    return acceptPush && push;
  }
  nvbase::NvResult<State> OnActiveStart(std::string_view) override { return State::Blank; }
  nvbase::NvResult<State> OnActiveStop(std::string_view) override { return State::Blank; }
  IActiveInput* ActiveInputGet() override { return nullptr; }
  std::error_code OutputStart(LinkFactory, std::shared_ptr<void>, std::optional<std::vector<uint64_t>>) override {
    return {};
  }
  std::shared_ptr<INode> OutputHintsSet(const std::shared_ptr<INode>& hints) override { return hints; }
  void OutputStop(bool, bool) override {}
  std::error_code OutputUpdateStreams(const StreamUnits&) override { return {}; }
  std::shared_ptr<ILinks> OutputLinksGet() override { return nullptr; }
  std::shared_ptr<const ILinks> OutputLinksGet() const override { return nullptr; }

  std::mutex mutex;
  std::deque<GetAnswer> script;
  std::vector<std::shared_ptr<INode>> hintsSeen;
  std::vector<std::optional<uint64_t>> selectors;
  std::function<void()> onGet;
  ActivePush push;
  bool acceptPush = false;
};

class ActiveOutputTest : public ::testing::Test {
 protected:
  std::shared_ptr<ActiveOutput> MakeOutput() {
    return std::make_shared<ActiveOutput>(owner.get(), "out1", nullptr, scheduler.Get(), nullptr);
  }
  // A running probe under the key of every unit: the multi link then has a receiver.
  std::shared_ptr<ProbeLink> Receiver(ActiveOutput& output) {
    auto probe = std::make_shared<ProbeLink>();
    probe->Start();
    EXPECT_TRUE(output.OutputLinksGet()->LinkAdd(ILinks::kAllDestinations, probe).HasValue());
    return probe;
  }

  ManualScheduler scheduler;
  std::shared_ptr<Owner> owner = std::make_shared<Owner>();
};

TEST_F(ActiveOutputTest, DueTimesOfAPass) {
  constexpr int64_t now = 5000000;
  struct Case {
    const char* what;
    GetAnswer answer;
    std::optional<uint64_t> selector;
    bool running;
    int64_t due;
  };
  const std::vector<Case> cases = {
      {"no output streams parks", NvError::NoOutputStreams, {}, false, IScheduler::kNever},
      {"stream finished, no selector", NvError::StreamFinished, {}, false, now + 1000000},
      {"stream finished, selected", NvError::StreamFinished, 7, false, now + 36000000000},
      {"end of file", NvError::EndOfFile, {}, false, now + 36000000000},
      {"other error", NvError::Unexpected, {}, false, now + 1000000},
      {"nothing", GetAnswer(), {}, false, now + 100000},
      {"a unit nobody takes", GetAnswer(std::shared_ptr<const IMediaUnit>(StreamUnit(7))), {}, false, now + 100000},
      {"a unit taken", GetAnswer(std::shared_ptr<const IMediaUnit>(StreamUnit(7))), {}, true, IScheduler::kAsap},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto output = MakeOutput();
    owner->acceptPush = true;  // push mode starts the multi link without a task
    if (c.running) {
      ASSERT_FALSE(output->OutputStart({}, nullptr, std::nullopt));
      Receiver(*output);
    }
    owner->script = {c.answer};
    EXPECT_EQ(output->PullPass(now, {}, c.selector), c.due);
    EXPECT_EQ(owner->selectors.back(), c.selector);
  }
}

TEST_F(ActiveOutputTest, HintsAreMergedAndTakenOnce) {
  auto output = MakeOutput();
  auto first = MapNode({{NvKey("a"), NvValue(1)}, {NvKey("b"), NvValue(1)}});
  auto second = MapNode({{NvKey("a"), NvValue(2)}});
  output->OutputHintsSet(first);
  const auto merged = output->OutputHintsSet(second);
  EXPECT_EQ(merged->ValueGetConst(NvKey("a")).value.ToInt64(0), 2);
  EXPECT_EQ(first->ValueGetConst(NvKey("a")).value.ToInt64(0), 1);

  output->PullPass(0, {}, std::nullopt);
  output->PullPass(0, {}, std::nullopt);
  ASSERT_EQ(owner->hintsSeen.size(), 2u);
  const auto& got = owner->hintsSeen[0];
  EXPECT_EQ(got->ValueGetConst(NvKey("a")).value.ToInt64(0), 2);
  EXPECT_EQ(got->ValueGetConst(NvKey("b")).value.ToInt64(0), 1);
  EXPECT_TRUE(got->ValueGetConst(NvKey("active_output_req")).value.ToBool(false));
  const auto& next = owner->hintsSeen[1];
  EXPECT_EQ(next->ValuesCount(), 1u);
  EXPECT_TRUE(next->ValueGetConst(NvKey("active_output_req")).value.ToBool(false));
}

TEST_F(ActiveOutputTest, FlushHintFlushesOnceBeforeTheGet) {
  auto output = MakeOutput();
  owner->acceptPush = true;
  ASSERT_FALSE(output->OutputStart({}, nullptr, std::nullopt));
  auto probe = Receiver(*output);
  std::vector<int> flushesAtGet;
  owner->onGet = [&] { flushesAtGet.push_back(probe->flushes); };
  output->OutputHintsSet(MapNode({{NvKey("flush"), NvValue(true)}}));
  output->PullPass(0, {}, std::nullopt);
  output->PullPass(0, {}, std::nullopt);
  EXPECT_EQ(flushesAtGet, (std::vector<int>{1, 1}));
}

TEST_F(ActiveOutputTest, StreamsAnnouncedOncePerStart) {
  auto output = MakeOutput();
  owner->acceptPush = true;
  ASSERT_FALSE(output->OutputStart({}, nullptr, std::nullopt));
  auto dedicated = std::make_shared<ProbeLink>();
  dedicated->Start();
  int calls = 0;
  // First call: an empty link (ask again); second: the dedicated link.
  IActiveOutput::LinkFactory callback = [&](const std::shared_ptr<const IMediaObject>&)
      -> std::optional<std::shared_ptr<ILink>> {
    return ++calls == 1 ? std::shared_ptr<ILink>() : std::shared_ptr<ILink>(dedicated);
  };
  for (int i = 0; i < 3; ++i) {
    owner->script.push_back(GetAnswer(std::shared_ptr<const IMediaUnit>(StreamUnit(7))));
    output->PullPass(0, callback, std::nullopt);
  }
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(output->OutputLinksGet()->LinksCount(7), 1u);

  // Stop removes the dedicated links and forgets the streams; the next start announces again.
  output->OutputStop(false, true);
  EXPECT_EQ(output->OutputLinksGet()->LinksCount(7), 0u);
  ASSERT_FALSE(output->OutputStart({}, nullptr, std::nullopt));
  owner->script.push_back(GetAnswer(std::shared_ptr<const IMediaUnit>(StreamUnit(7))));
  output->PullPass(0, callback, std::nullopt);
  EXPECT_EQ(calls, 3);

  // Without a callback a stream-information copy goes to the automatic links, once per stream;
  // a unit without a stream is not announced.
  auto automatic = Receiver(*output);
  for (std::optional<uint64_t> stream : {std::optional<uint64_t>(9), std::optional<uint64_t>(9), std::optional<uint64_t>()}) {
    owner->script.push_back(GetAnswer(Packet(stream)));
    output->PullPass(0, {}, std::nullopt);
  }
  std::lock_guard guard(automatic->mutex);
  size_t infos = 0;
  for (const auto& put : automatic->puts) {
    if (put.unit &&
        (static_cast<int32_t>(put.unit->FlagsGet()) & static_cast<int32_t>(NvMediaFlags::kStreamInfo))) {
      ++infos;
      EXPECT_EQ(put.unit->UidsGet().stm_uid, 9u);
    }
  }
  EXPECT_EQ(infos, 1u);
}

TEST_F(ActiveOutputTest, StartAndPush) {
  auto output = MakeOutput();
  owner->acceptPush = true;
  ASSERT_FALSE(output->OutputStart({}, nullptr, std::nullopt));
  EXPECT_EQ(output->TaskIdGet(), ActiveOutput::kPushMode);
  EXPECT_EQ(output->OutputStart({}, nullptr, std::nullopt), Code(NvError::AlreadyStarted));
  auto probe = Receiver(*output);
  ASSERT_TRUE(owner->push);
  EXPECT_EQ(owner->push(StreamUnit(7)), std::error_code());
  EXPECT_EQ(probe->puts.size(), 1u);

  // Stopped: the push is not taken and the push function is withdrawn.
  auto push = owner->push;
  output->OutputStop(false, true);
  EXPECT_FALSE(owner->push);
  EXPECT_EQ(push(StreamUnit(7)), std::nullopt);
  EXPECT_EQ(probe->puts.size(), 1u);
  EXPECT_EQ(output->TaskIdGet(), 0u);

  // A dropped output: the push function answers nothing.
  output.reset();
  EXPECT_EQ(push(StreamUnit(7)), std::nullopt);
}

TEST_F(ActiveOutputTest, PullTaskParksAndWakes) {
  auto output = MakeOutput();
  owner->script = {GetAnswer(NvError::NoOutputStreams)};
  std::promise<void> firstGet;
  std::promise<void> secondGet;
  int gets = 0;
  owner->onGet = [&] {
    ++gets;
    if (gets == 1) firstGet.set_value();
    if (gets == 2) secondGet.set_value();
  };
  ASSERT_FALSE(output->OutputStart({}, nullptr, std::vector<uint64_t>{7}));
  EXPECT_GT(output->TaskIdGet(), ActiveOutput::kPushMode);
  // Parked after NoOutputStreams until the hints wake it (also when they come during that pass).
  firstGet.get_future().wait();
  output->OutputHintsSet(MapNode({{NvKey("x"), NvValue(1)}}));
  secondGet.get_future().wait();
  output->OutputStop(false, true);
  std::lock_guard guard(owner->mutex);
  EXPECT_EQ(owner->selectors.front(), 7u);
  // The pass the hints woke took them (later passes, after the script ran out, see none).
  ASSERT_GE(owner->hintsSeen.size(), 2u);
  ASSERT_TRUE(owner->hintsSeen[1]);
  EXPECT_EQ(owner->hintsSeen[1]->ValueGetConst(NvKey("x")).value.ToInt64(0), 1);
}

TEST_F(ActiveOutputTest, StopWaitsForTheRunningPass) {
  auto output = MakeOutput();
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> passEnded{false};
  owner->onGet = [&, first = true]() mutable {
    if (!first) return;
    first = false;
    entered.set_value();
    released.wait();
  };
  owner->script = {GetAnswer(NvError::NoOutputStreams)};
  ASSERT_FALSE(output->OutputStart({}, nullptr, std::nullopt));
  entered.get_future().wait();
  auto stop = std::async(std::launch::async, [&] {
    output->OutputStop(false, true);
    return passEnded.load();
  });
  EXPECT_EQ(stop.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  passEnded = true;
  release.set_value();
  EXPECT_TRUE(stop.get());
}

// The texts of a pass's and a push's lines: the error by its category text, also for no error
// (the pull put's empty code alone reads "NO_RECEIVERS").
TEST_F(ActiveOutputTest, LogLineTexts) {
  TraceCapture capture;
  // Whether one line of the method begins with `head`.
  const auto logged = [](const char* method, std::u16string_view head) {
    bool found = false;
    for (const auto& line : TraceCapture::Lines()) {
      found |= line.function == std::string("nvkit::impl::ActiveOutput::") + method && line.text.starts_with(head);
    }
    return found;
  };
  auto output = MakeOutput();
  owner->acceptPush = true;
  ASSERT_FALSE(output->OutputStart({}, nullptr, std::nullopt));

  owner->script = {GetAnswer()};
  output->PullPass(0, {}, std::nullopt);
  EXPECT_TRUE(logged("TakeAndPushMedia_", u"(out1) MediaGet()=system:0(no_error) hints:null"));

  TraceCapture::Clear();
  owner->script = {GetAnswer(Packet(7))};
  output->PullPass(0, {}, std::nullopt);
  EXPECT_TRUE(logged("TakeAndPushMedia_", u"(out1, task:1) multi_link_p_->Put(7)=NO_RECEIVERS ILinks(0):"));

  // A push nobody takes carries no code: it answers success and logs the empty code's text.
  EXPECT_EQ(owner->push(Packet(8)), std::error_code());
  EXPECT_TRUE(logged("PushMedia_", u"(out1, task:1) multi_link_p_->Put() Failed:system:0(no_error) "));

  Receiver(*output);
  owner->script = {GetAnswer(Packet(9))};
  output->PullPass(0, {}, std::nullopt);
  EXPECT_TRUE(logged("NewStreamCallback_", u"(out1) multi_link_p_->Put(kAutoDetectStreams)=system:0(no_error) obj("));
  EXPECT_TRUE(logged("TakeAndPushMedia_", u"(out1, task:1) multi_link_p_->Put(9) OK ILinks(1):"));
}

}  // namespace
}  // namespace nvkit::testing
