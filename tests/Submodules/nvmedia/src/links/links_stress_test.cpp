// Units from four producers through three stages of a multi media link feeding a media link, while
// one stage is stopped and restarted and the last one closed and replaced: every unit is delivered
// once at the end or refused on the way, and no task is left. Bounded by counts (run under
// ThreadSanitizer by the line in docs/testing.md).
#include <atomic>
#include <set>
#include <thread>

#include "LinkTestKit.h"
#include "src/links/MediaLink.h"

namespace nvkit::testing {

namespace {

constexpr uint64_t kStream = 7;
constexpr int kProducers = 4;
constexpr int kUnitsEach = 500;

struct Tally {
  std::mutex mutex;
  std::set<std::shared_ptr<const IMediaObject>> delivered;  // kept alive: no address reused
  int twice = 0;
  std::atomic<int> refused{0};

  void Deliver(const std::shared_ptr<const IMediaObject>& unit) {
    std::lock_guard lock(mutex);
    if (!delivered.insert(unit).second) ++twice;
  }
};

}  // namespace

TEST(LinksStressTest, EveryUnitDeliveredOnceOrRefused) {
  Tally tally;
  // Small queues whose producers wait for room without a limit: a wake that a link's task missed
  // would hold a producer for ever (the test's timeout).
  const DeqProps limits = Limits({}, 4, DeqProps::kWaitForever, DeqFullAction::kFail);
  std::vector<std::shared_ptr<IMediaLink>> multis;
  for (int i = 0; i < 3; ++i) multis.push_back(nvlink::CreateMultiMedialinkEx({}, false, {}, {}, limits).Value());
  // Stage i's media link puts into stage i + 1; the last one counts.
  const auto stageCallback = [&](int stage) -> ILink::DataCallback {
    return [&, stage](const ILink::Info*, const std::shared_ptr<const IMediaObject>& unit,
                      std::optional<uint64_t>) -> std::optional<ILink::OnDataRes> {
      if (!unit) return ILink::OnDataRes{};
      if (stage == 2) {
        tally.Deliver(unit);
      } else if (!multis[stage + 1]->Put(unit, {}, {}).HasValue()) {
        ++tally.refused;
      }
      return ILink::OnDataRes{};
    };
  };
  std::vector<std::shared_ptr<IMediaLink>> stages;
  for (int i = 0; i < 3; ++i) {
    stages.push_back(nvlink::CreateMedialinkEx(stageCallback(i), {}, {}, limits).Value());
    ASSERT_TRUE(QueryPtr<ILinks>(multis[i])->LinkAdd(kStream, stages[i], {}).HasValue());
    ASSERT_TRUE(multis[i]->Start());
  }

  // Frames of the stream: stream descriptions would go to automatic links.
  const auto stream = StreamUnit(kStream);
  std::atomic<int> running{kProducers};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&] {
      for (int n = 0; n < kUnitsEach; ++n) {
        const std::shared_ptr<const IMediaObject> unit =
            ObjectsFactoryGet()->FrameCreate(stream.get(), NvTime{}, nullptr, {}, {}, {}).Value();
        if (!multis[0]->Put(unit, {}, {}).HasValue()) ++tally.refused;
      }
      --running;
    });
  }
  // Meanwhile: the middle stage stops and starts again, the last one is closed and replaced.
  int round = 0;
  while (running.load() > 0 && round < 200) {
    ++round;
    stages[1]->Stop(false, true);
    stages[1]->Start();
    if (round == 3) {
      stages[2]->Close(false, true);
      auto replacement = nvlink::CreateMedialinkEx(stageCallback(2), {}, {}, limits).Value();
      ASSERT_TRUE(QueryPtr<ILinks>(multis[2])->LinkAdd(kStream, replacement, {}).HasValue());
      stages[2] = replacement;
    }
    std::this_thread::yield();
  }
  for (auto& producer : producers) producer.join();
  // Drain stage by stage.
  for (int i = 0; i < 3; ++i) stages[i]->Close(false, true);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(0u, stages[i]->StatusGet().queued);
    EXPECT_EQ(LinkState::kExpired, stages[i]->StatusGet().state);
  }
  std::lock_guard lock(tally.mutex);
  EXPECT_EQ(0, tally.twice);
  EXPECT_EQ(kProducers * kUnitsEach, static_cast<int>(tally.delivered.size()) + tally.refused.load());
  EXPECT_GT(tally.delivered.size(), 0u);
}

}  // namespace nvkit::testing
