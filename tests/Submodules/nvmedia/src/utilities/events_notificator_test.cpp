// The events notificator: receivers found in the events data, counts and maxima, the trace lines.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "NvHandlerStub.h"
#include "nvkit/base/NvError.h"
#include "nvkit/node/NodeTree.h"
#include "nvkit/runtime/LoggerLibrary.h"
#include "src/utilities/events_notificator_impl.h"

namespace nvkit::testing {
namespace {

struct Line {
  uint32_t level;
  std::u16string text;
  std::string function;
};
std::mutex g_linesLock;
std::vector<Line> g_lines;
bool FitAll(uint32_t) { return true; }
void Capture(uint32_t level, const char16_t* text, int, const char*, const char* function) {
  std::lock_guard lock(g_linesLock);
  g_lines.push_back({level, text, function});
}

// A handler whose props node bears its name.
class Handler final : public nvkit::testing::HandlerStub, public std::enable_shared_from_this<Handler> {
 public:
  explicit Handler(std::string name) : props_(NodeFactoryCreate(1, name)) {}
  uint64_t UidGet() const override { return 1; }
  std::shared_ptr<INode> PropsGet(NvKeyPath) const override { return props_; }

 private:
  std::shared_ptr<INode> props_;
};

class Receiver final : public IMediaNotification {
 public:
  void OnMediaEvent(const std::shared_ptr<IMediaHandler>& source, MediaEvent event,
                    const std::shared_ptr<INode>& details) override {
    ++calls;
    last = event;
    {
      std::lock_guard lock(detailsLock);
      lastDetails = details;
    }
    if (onEvent) onEvent(source, event);
  }
  std::atomic<int> calls{0};
  std::atomic<MediaEvent> last{};
  std::mutex detailsLock;  // receivers are called from any thread
  std::shared_ptr<INode> lastDetails;
  std::function<void(const std::shared_ptr<IMediaHandler>&, MediaEvent)> onEvent;
};

class Notificator : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& log = LoggerLibrary::Instance();
    saved_ = {log.isFit, log.trace};
    log.isFit = &FitAll;
    log.trace = &Capture;
    g_lines.clear();
  }
  void TearDown() override {
    auto& log = LoggerLibrary::Instance();
    log.isFit = saved_.first;
    log.trace = saved_.second;
  }
  std::pair<LoggerLibrary::IsFitEntry, LoggerLibrary::TraceEntry> saved_;
  std::shared_ptr<Receiver> receiver_ = std::make_shared<Receiver>();
  std::shared_ptr<IMediaHandler> source_ = std::make_shared<Handler>("dec");
};

using Res = std::pair<std::error_code, uint64_t>;
Res Ok(uint64_t count) { return {std::error_code(), count}; }
Res Err(NvError e, uint64_t count) { return {make_error_code(e), count}; }

TEST_F(Notificator, CountsAndMaxima) {
  auto n = CreateEventsNotificatorForHandler(receiver_);
  ASSERT_NE(nullptr, n);
  EXPECT_TRUE(n->HandlersAvailable());
  struct Step {
    MediaEvent event;
    uint64_t maximum;
    Res expected;
    int calls;
  };
  const Step steps[] = {
      {MediaEvent::kEOFReached, 1, Ok(1), 1},                        // the first is never refused
      {MediaEvent::kEOFReached, 1, Err(NvError::MaxCountExceeded, 1), 1},
      {MediaEvent::kStateChanged, 1, Ok(1), 2},                      // another event is unaffected
      {MediaEvent::kEOFReached, 0, Ok(2), 3},                        // 0 is no maximum
      {MediaEvent::kEOFReached, 0, Ok(3), 4},
      {MediaEvent::kEOFReached, 3, Err(NvError::MaxCountExceeded, 3), 4},
      {static_cast<MediaEvent>(9), 0, Ok(1), 5},
  };
  for (const Step& s : steps) {
    const auto res = n->NotifyEvent(source_, s.event, nullptr, s.maximum);
    EXPECT_EQ(s.expected.first.value(), res.first.value()) << static_cast<int>(s.event);
    EXPECT_EQ(s.expected.second, res.second) << static_cast<int>(s.event);
    EXPECT_EQ(s.calls, receiver_->calls.load()) << static_cast<int>(s.event);
  }
  EXPECT_EQ(3u, n->EventCountReset(MediaEvent::kEOFReached));
  EXPECT_EQ(0u, n->EventCountReset(MediaEvent::kEOFReached));
  EXPECT_EQ(0u, n->EventCountReset(MediaEvent::kConnectionBroken));
  EXPECT_EQ(Ok(1), n->NotifyEvent(source_, MediaEvent::kEOFReached, nullptr, 1));
  EXPECT_EQ(3u, n->EventCountsReset());
  EXPECT_EQ(0u, n->EventCountsReset());
  EXPECT_EQ(Ok(1), n->NotifyEvent(source_, MediaEvent::kStateChanged, nullptr, 1));
}

TEST_F(Notificator, TraceLines) {
  auto n = CreateEventsNotificatorForHandler(receiver_);
  auto details = NodeFactoryCreate(1, "d");
  details->ValueSet(NvKey("state"), NvValue(5));
  n->NotifyEvent(source_, MediaEvent::kStateChanged, details, 0);
  n->NotifyEvent(source_, static_cast<MediaEvent>(9), nullptr, 0);
  EXPECT_EQ(nullptr, receiver_->lastDetails);
  n->NotifyEvent(nullptr, MediaEvent::kEOFReached, nullptr, 0);
  ASSERT_EQ(3u, g_lines.size());
  EXPECT_EQ(6u, g_lines[0].level);
  EXPECT_EQ(u"(dec) NOTIFY Event:kStateChanged(1) ({\"state\":5})", g_lines[0].text);
  EXPECT_EQ("nvkit::impl::EventsNotificator::NotifyEvent", g_lines[0].function);
  EXPECT_EQ(u"(dec) NOTIFY Event:nvkit::MediaEvent(9)(1) ()", g_lines[1].text);
  EXPECT_EQ(3u, g_lines[2].level);
  EXPECT_EQ(u"SOURCE EXPIRED Event:kEOFReached ()", g_lines[2].text);
}

TEST_F(Notificator, ReceiverLookup) {
  // Null source: the receiver is looked up first.
  std::shared_ptr<IData> empty = DataCreate();
  auto none = CreateEventsNotificator(empty);
  EXPECT_FALSE(none->HandlersAvailable());
  EXPECT_EQ(Err(NvError::NoEventsHanders, 0), none->NotifyEvent(nullptr, MediaEvent::kEOFReached, nullptr, 0));
  EXPECT_EQ(Err(NvError::NoEventsHanders, 0), none->NotifyEvent(source_, MediaEvent::kEOFReached, nullptr, 0));
  EXPECT_TRUE(g_lines.empty());

  auto n = CreateEventsNotificatorForHandler(receiver_);
  EXPECT_EQ(Err(NvError::Expired, 0), n->NotifyEvent(nullptr, MediaEvent::kEOFReached, nullptr, 1));
  EXPECT_EQ(0, receiver_->calls.load());
  EXPECT_EQ(0u, n->EventCountsReset());

  // A weak receiver that is gone counts as none, though it is listed.
  std::shared_ptr<IData> weakData = DataCreate();
  {
    auto gone = std::make_shared<Receiver>();
    weakData->Set(InterfaceId<IMediaNotification>, std::weak_ptr<IMediaNotification>(gone), {});
    auto live = CreateEventsNotificator(weakData);
    EXPECT_EQ(Ok(1), live->NotifyEvent(source_, MediaEvent::kEOFReached, nullptr, 0));
    EXPECT_EQ(1, gone->calls.load());
  }
  auto weak = CreateEventsNotificator(weakData);
  EXPECT_TRUE(weak->HandlersAvailable());
  EXPECT_EQ(Err(NvError::NoEventsHanders, 0), weak->NotifyEvent(source_, MediaEvent::kEOFReached, nullptr, 0));

  // The receiver is looked up at every event: a replaced entry takes effect at once.
  std::shared_ptr<IData> events = CreateNotificationData(receiver_);
  auto replaced = CreateEventsNotificator(events);
  auto second = std::make_shared<Receiver>();
  events->Set(InterfaceId<IMediaNotification>, std::shared_ptr<IMediaNotification>(second), {}, 0);
  replaced->NotifyEvent(source_, MediaEvent::kEOFReached, nullptr, 0);
  EXPECT_EQ(1, second->calls.load());
  EXPECT_EQ(0, receiver_->calls.load());

  EXPECT_EQ(nullptr, CreateEventsNotificator(nullptr));
  EXPECT_EQ(nullptr, CreateEventsNotificatorForHandler(nullptr));
  EXPECT_EQ(1u, CountNotificationSubscribers(*events));
}

TEST_F(Notificator, ReceiverMaySendFromItsCallback) {
  auto n = CreateEventsNotificatorForHandler(receiver_);
  receiver_->onEvent = [&](const std::shared_ptr<IMediaHandler>& source, MediaEvent event) {
    if (event == MediaEvent::kRecreationStart) n->NotifyEvent(source, MediaEvent::kRecreationSucceeded, nullptr, 0);
  };
  EXPECT_EQ(Ok(1), n->NotifyEvent(source_, MediaEvent::kRecreationStart, nullptr, 0));
  EXPECT_EQ(MediaEvent::kRecreationSucceeded, receiver_->last.load());
  EXPECT_EQ(2, receiver_->calls.load());
}

TEST_F(Notificator, TwoThreadsSeeEveryCountOnce) {
  LoggerLibrary::Instance().isFit = nullptr;  // no lines: the count is what is tested
  constexpr uint64_t kEach = 10000;
  auto n = CreateEventsNotificatorForHandler(receiver_);
  std::vector<uint64_t> seen[2];
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      for (uint64_t i = 0; i < kEach; ++i) seen[t].push_back(n->NotifyEvent(source_, MediaEvent::kMediaUnitChanged, nullptr, 0).second);
    });
  for (auto& t : threads) t.join();
  std::set<uint64_t> all(seen[0].begin(), seen[0].end());
  all.insert(seen[1].begin(), seen[1].end());
  EXPECT_EQ(2 * kEach, all.size());
  EXPECT_EQ(1u, *all.begin());
  EXPECT_EQ(2 * kEach, *all.rbegin());
  EXPECT_EQ(2 * kEach, n->EventCountReset(MediaEvent::kMediaUnitChanged));
  EXPECT_EQ(static_cast<int>(2 * kEach), receiver_->calls.load());
}

}  // namespace
}  // namespace nvkit::testing
