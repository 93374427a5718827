// Many clients polling playlist states while another playlist's close blocks in its stop: every
// reply exact, and the polls stay quick.
#include <algorithm>
#include <future>
#include <numeric>
#include <thread>

#include "EngineTestSupport.h"
#include "support/Support.h"
#include "win/utf.h"

using corvane::remoting::CallResult;
using corvane::test::InProcessEngine;

// Playlists 0 to 7 are polled and playlist 8 is the one closed, so replies taken before the close
// stay the exact answer for the whole run. The polling threads start only once the stop of
// playlist 8 is seen running. Each client fills its own latencies and error count, which need no
// lock and are merged after all threads are joined.
TEST(PlaylistLoadRealClock, StatePollsStayQuickWhileACloseBlocks) {
  corvane::test::JournalReset();
  InProcessEngine e;
  constexpr int kPolled = 8, kClients = 64, kCalls = 1000;
  for (int32_t id = 0; id <= kPolled; ++id) {
    ASSERT_TRUE(e.Call("PlaylistCreate", {{"Ident", std::u16string()}}).ok);
    // Item counts cycle 0, 1, 2 with the playlist's number, so a reply from a neighbouring
    // playlist would not match; playlist 2 gets items 200 and 201.
    for (int32_t i = 0; i < id % 3; ++i)
      ASSERT_TRUE(e.Call("PlaylistItemAdd", {{"ID", id}, {"Item", std::u16string(u"clip")}, {"Params", std::u16string()},
                                             {"Position", int32_t(-1)}, {"UniqueID", int32_t(100 * id + i)}}).ok);
  }
  std::vector<std::u16string> expected;
  for (int32_t id = 0; id < kPolled; ++id) {
    const CallResult r = e.Call("PlaylistStateGet", {{"ID", id}});
    ASSERT_TRUE(r.ok);
    expected.push_back(std::get<std::u16string>(r.value));
  }
  ASSERT_EQ(u" State=1 Count=2 UniqueID-0=200 UniqueID-1=201 ", expected[2]);
  corvane::test::Script(u"engine-playlist-8.FilePlayStop", S_OK, 3000);
  auto close = e.Client().CallAsync("PlaylistClose", {{"ID", int32_t(kPolled)}});
  CComBSTR key(u"engine-playlist-8.FilePlayStop");
  LONG running = 0;
  // The 400 tries of 5 ms give the stop at least two seconds to begin.
  for (int i = 0; i < 400 && running == 0; ++i) {
    corvane::test::FakeJournal()->RunningGet(key, &running);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(1, running);
  std::vector<std::vector<double>> latencies(kClients);
  std::vector<int> wrong(kClients, 0);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c)
    clients.emplace_back([&, c] {
      corvane::remoting::RemoteClient client;
      std::string error;
      if (!client.Connect("127.0.0.1", e.Port(), &error, std::chrono::seconds(5))) {
        // A client that cannot connect records no latencies either, so the size check after the
        // join fails too.
        wrong[c] = kCalls;
        return;
      }
      latencies[c].reserve(kCalls);
      for (int n = 0; n < kCalls; ++n) {
        // Client 3 starts at playlist 3 and goes round, so its 1000 calls give 125 to each
        // playlist.
        const int32_t id = (c + n) % kPolled;
        const auto t0 = std::chrono::steady_clock::now();
        const CallResult r = client.Call("PlaylistStateGet", {{"ID", id}}, std::chrono::seconds(20));
        latencies[c].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        if (!r.ok || std::get<std::u16string>(r.value) != expected[static_cast<size_t>(id)]) ++wrong[c];
      }
    });
  for (auto& t : clients) t.join();
  ASSERT_EQ(std::future_status::ready, close.wait_for(std::chrono::seconds(20)));
  EXPECT_TRUE(close.get().ok);
  std::vector<double> all;
  for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  ASSERT_EQ(static_cast<size_t>(kClients * kCalls), all.size());
  EXPECT_EQ(0, std::accumulate(wrong.begin(), wrong.end(), 0));
  // With 64000 sorted samples this is index 63360; the 639 samples after it may be slower without
  // failing the limit.
  const double p99 = all[all.size() * 99 / 100];
  std::printf("PlaylistStateGet: %zu calls, p50 %.2f ms, p99 %.2f ms\n", all.size(), all[all.size() / 2], p99);
  EXPECT_LT(p99, 50.0);
}
