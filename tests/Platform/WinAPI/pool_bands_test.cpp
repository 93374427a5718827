// The band crews: every band runs once, band 0 on the caller, kept threads serve later calls and
// keep each band on its thread, concurrent and nested splits each get their own crew, and a slow
// split is reported while the caller still waits for it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "win/bands.h"

namespace {

using corvane::win::BandsRun;
using corvane::win::BandThreadsGet;
using corvane::win::kBandThreadsMax;

const std::thread::id caller = std::this_thread::get_id();

TEST(BandCrew, EveryBandRunsOnceWithBandZeroOnTheCaller) {
  for (int count : {1, 2, 3, 4, 8, kBandThreadsMax, kBandThreadsMax + 5}) {
    std::vector<std::atomic<int>> runs(static_cast<size_t>(count));
    std::thread::id first;
    BandsRun(count, [&](int b) {
      if (b == 0) first = std::this_thread::get_id();
      runs[static_cast<size_t>(b)].fetch_add(1);
    });
    for (int b = 0; b < count; ++b) EXPECT_EQ(1, runs[static_cast<size_t>(b)].load()) << count << " bands, band " << b;
    EXPECT_EQ(std::this_thread::get_id(), first) << count;
  }
}

TEST(BandCrew, LaterCallsReuseTheKeptThreads) {
  std::mutex lock;
  std::set<std::thread::id> helpers;
  auto band = [&](int b) {
    if (b == 0) return;
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    const std::lock_guard guard(lock);
    if (std::this_thread::get_id() != caller) helpers.insert(std::this_thread::get_id());
  };
  BandsRun(4, band);
  const int threads = BandThreadsGet();
  for (int i = 0; i < 100; ++i) BandsRun(4, band);
  EXPECT_EQ(threads, BandThreadsGet());
  // The same three helpers took the bands the caller did not claim itself.
  EXPECT_GE(helpers.size(), 1u);
  EXPECT_LE(helpers.size(), 3u);
}

// Each helper takes its own home band when it is there for it, so that successive splits of one
// picture keep a band on one thread: here no band ends before all have started, so nobody can take
// another's band, and band b runs on the same helper in every call.
TEST(BandCrew, EveryBandStaysOnItsThreadFromCallToCall) {
  constexpr int kBands = 4;
  std::vector<std::thread::id> first(kBands);
  for (int call = 0; call < 20; ++call) {
    std::atomic<int> started{0};
    std::vector<std::thread::id> ran(kBands);
    BandsRun(kBands, [&](int b) {
      ran[static_cast<size_t>(b)] = std::this_thread::get_id();
      started.fetch_add(1);
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (started.load() < kBands && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    });
    ASSERT_EQ(kBands, started.load()) << "call " << call;
    if (call == 0) first = ran;
    for (int b = 0; b < kBands; ++b) EXPECT_EQ(first[static_cast<size_t>(b)], ran[static_cast<size_t>(b)]) << "call " << call << ", band " << b;
  }
  EXPECT_EQ(caller, first[0]);
  EXPECT_EQ(kBands, static_cast<int>(std::set<std::thread::id>(first.begin(), first.end()).size()));
}

TEST(BandCrew, ConcurrentAndNestedSplitsAllFinish) {
  constexpr int kCallers = 4, kCalls = 50, kOuter = 3, kInner = 2;
  std::atomic<int> inner{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c)
    callers.emplace_back([&] {
      for (int i = 0; i < kCalls; ++i)
        BandsRun(kOuter, [&](int) { BandsRun(kInner, [&](int) { inner.fetch_add(1); }); });
    });
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(kCallers * kCalls * kOuter * kInner, inner.load());
}

std::atomic<int> g_slowReports{0};
std::atomic<uint32_t> g_slowMs{0};
void OnSlow(uint32_t ms) { g_slowMs = ms, g_slowReports.fetch_add(1); }

TEST(BandCrew, ASlowSplitIsReportedOnceAndStillAwaited) {
  g_slowReports = 0;
  std::atomic<bool> lateStarted{false}, lateDone{false};
  BandsRun(
      2,
      [&](int b) {
        if (b == 0) {
          while (!lateStarted) std::this_thread::yield();  // band 1 is on a helper
          return;
        }
        lateStarted = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        lateDone = true;
      },
      10, OnSlow);
  EXPECT_TRUE(lateDone.load());
  EXPECT_EQ(1, g_slowReports.load());
  EXPECT_EQ(10u, g_slowMs.load());
  // A split within its limit is not reported.
  BandsRun(2, [](int) {}, 10000, OnSlow);
  EXPECT_EQ(1, g_slowReports.load());
}

}  // namespace
