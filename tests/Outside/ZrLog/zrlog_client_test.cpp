// The trace module through its exported functions: the line format, the verbosity filter, clients
// and channels shared by name, lines from several threads, flushing on release, a full queue.
#include <condition_variable>
#include <ctime>
#include <map>
#include <regex>
#include <thread>

#include "ZrLogTest.h"

namespace corvane::test {
namespace {

// Local time is read in a fixed zone three hours east of UTC.
class ZrLogClientTest : public ZrLogTest {
 protected:
  // The base set-up runs first and the zone is changed after it; TearDown undoes the two in the
  // opposite order. TZ belongs to the whole process, so a test that left it changed would shift
  // the local times of the tests that follow.
  void SetUp() override {
    ZrLogTest::SetUp();
    // The text getenv returns lives in the environment and may be overwritten by setenv, so it is
    // copied into savedZone_ before TZ is replaced.
    const char* tz = std::getenv("TZ");
    hadZone_ = tz != nullptr;
    if (tz) savedZone_ = tz;
    // POSIX zone text counts hours west of UTC, so the minus sign means east: at 09:00 UTC the
    // local clock reads 12:00.
    setenv("TZ", "ZRT-3", 1);
    // The C library keeps its own reading of TZ, and tzset makes it take the new value.
    tzset();
  }
  void TearDown() override {
    // An unset TZ and an empty one are different states, so hadZone_ decides between putting the
    // old text back and removing the variable.
    if (hadZone_) setenv("TZ", savedZone_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
    ZrLogTest::TearDown();
  }

 private:
  bool hadZone_ = false;
  std::string savedZone_;
};

TEST_F(ZrLogClientTest, LineCarriesTimeModuleThreadLevelSourceAndMessage) {
  Session s;
  ASSERT_NO_FATAL_FAILURE(Open(s, Args("fmt")));
  // The two time() readings bracket both add calls, so the time printed in the line can be checked
  // without a fixed clock.
  const time_t before = time(nullptr);
  // The arguments cover the Windows forms of the format: %ws takes wide text, %hs and %S take
  // narrow text in a wide format, %I64d takes a 64-bit integer and %% prints one percent sign. The
  // accented letter U+00E9 must reach the file as the UTF-8 bytes C3 A9.
  EXPECT_EQ(1, P7().add(s.channel, 0, 2, s.module, 42, "Include\\Base\\VxHelpers", "VxThing::Run",
                        u"hr=%08X %ws %hs %S %I64d %d%%", 0x8004020Bu, u"wide\u00e9", "narrow", "cap",
                        static_cast<int64_t>(-1234567890123), 7));
  // A null module and empty names leave their places empty.
  EXPECT_EQ(1, P7().add(s.channel, 0, 4, nullptr, 0, "", "", u"no module"));
  const time_t after = time(nullptr);
  // Release comes before the file is read, because lines may still be waiting in the queue until
  // then.
  s.Release();

  const auto lines = AllLines("fmt");
  ASSERT_EQ(2u, lines.size());
  // Groups 1 to 7 are the date and time down to milliseconds and group 8 is the thread id. The
  // code below picks them by number, so a new group must go after these or the indexes must move.
  const std::regex shape(
      R"(^\[(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\.(\d{3})\] Mod\.x64 (\d+) INFO )"
      R"(\{Include\\Base\\VxHelpers:42::VxThing::Run\}: hr=8004020B wide\xC3\xA9 narrow cap -1234567890123 7%$)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, shape)) << lines[0];
  // The add call ran on this thread, so the id in the line must be this thread's own.
  EXPECT_EQ(std::to_string(GetCurrentThreadId()), m[8].str());
  struct tm tm {};
  // struct tm counts years from 1900 and months from 0, so 2024-03 becomes 124 and 2.
  tm.tm_year = std::stoi(m[1]) - 1900;
  tm.tm_mon = std::stoi(m[2]) - 1;
  tm.tm_mday = std::stoi(m[3]);
  tm.tm_hour = std::stoi(m[4]);
  tm.tm_min = std::stoi(m[5]);
  tm.tm_sec = std::stoi(m[6]);
  // timegm reads the fields as UTC although they are local, which puts the result three hours
  // ahead; 3 * 3600 = 10800 seconds are taken off.
  const time_t written = timegm(&tm) - 3 * 3600;  // the zone is UTC+3
  // time() reads a coarse clock that may lag the line's clock by a tick across a second boundary.
  EXPECT_GE(written, before - 1);
  EXPECT_LE(written, after + 1);
  // Two spaces after the bracket show the place of the missing module. The 23 characters are a
  // full time stamp: 10 for the date, a space and 12 for the time with milliseconds.
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(^\[[-0-9 :.]{23}\]  \d+ ERROR \{:0::\}: no module$)")))
      << lines[1];
}

TEST_F(ZrLogClientTest, LevelsBelowTheVerbosityAreDropped) {
  Session s;
  ASSERT_NO_FATAL_FAILURE(Open(s, win::ToUtf16("/P7.Trc.Verb=2 /P7.Dir=\"" + Folder().string() + "\" /P7.FileName=verb")));
  const struct {
    int level;
    bool written;
    const char* name;
  } levels[] = {{0, false, ""},       {1, false, ""},       {2, true, "INFO"},  {3, true, "WARNING"},
                {4, true, "ERROR"},   {5, true, "CRITICAL"}, {9, true, "LEVEL9"}, {-1, false, ""}};
  // add returns 1 for a line it takes and 0 for one below the verbosity. The level is also printed
  // in the message, so a line put under the wrong level name would not match its expected text.
  for (const auto& l : levels) EXPECT_EQ(l.written ? 1 : 0, P7().add(s.channel, 0, l.level, s.module, 1, "f", "g", u"level %d", l.level));
  s.Release();
  std::vector<std::string> expected;
  // The expected lines come from the same table in the same order, so the comparison by index
  // checks their order too. Level 3, for example, gives " WARNING {f:1::g}: level 3", and level 9,
  // which has no name of its own, gives "LEVEL9".
  for (const auto& l : levels)
    if (l.written) expected.push_back(std::string(" ") + l.name + " {f:1::g}: level " + std::to_string(l.level));
  const auto lines = AllLines("verb");
  ASSERT_EQ(expected.size(), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_NE(std::string::npos, lines[i].find(expected[i])) << lines[i];
}

TEST_F(ZrLogClientTest, ClientsAndChannelsAreSharedByNameWithHolds) {
  const std::u16string args = Args("shared");
  // The opening sequence of the log client, run by two modules of one process.
  auto openModule = [&](const char16_t* moduleName, hP7_Client* client, hP7_Trace* channel, hP7_Trace_Module* module) {
    *client = P7().clientGetShared(u"TraceCH_1_app");
    // The first module finds no shared client, so it creates one and shares it. The second finds
    // it by name and gains a hold, and its own arguments are not used.
    if (!*client) {
      *client = P7().clientCreate(args.c_str());
      ASSERT_NE(nullptr, *client);
      EXPECT_EQ(1, P7().clientShare(*client, u"TraceCH_1_app"));
    }
    *channel = P7().traceGetShared(u"TraceCH_1_app");
    // The channel follows the same pattern. Creating it also takes a hold on the client, which
    // shows in the counts returned by the releases below.
    if (!*channel) {
      *channel = P7().traceCreate(*client, u"TraceCH_1_app", nullptr);
      ASSERT_NE(nullptr, *channel);
      EXPECT_EQ(1, P7().traceShare(*channel, u"TraceCH_1_app"));
    }
    EXPECT_EQ(1, P7().registerThread(*channel, u"app", 0));
    // An ASSERT inside the lambda only leaves the lambda, so both calls are wrapped in
    // ASSERT_NO_FATAL_FAILURE to stop the test itself.
    ASSERT_EQ(1, P7().registerModule(*channel, moduleName, module));
  };
  hP7_Client c1, c2;
  hP7_Trace t1, t2;
  hP7_Trace_Module m1, m2;
  ASSERT_NO_FATAL_FAILURE(openModule(u"1_A.so", &c1, &t1, &m1));
  ASSERT_NO_FATAL_FAILURE(openModule(u"1_B.so", &c2, &t2, &m2));
  EXPECT_EQ(c1, c2);
  EXPECT_EQ(t1, t2);
  EXPECT_NE(m1, m2);
  hP7_Trace_Module again = nullptr;
  // Registering a known module name again succeeds and hands back the first handle instead of
  // making a second one.
  EXPECT_EQ(1, P7().registerModule(t1, u"1_A.so", &again));
  EXPECT_EQ(m1, again);

  // A name names one handle; unknown names give none.
  hP7_Client other = P7().clientCreate(Args("other").c_str());
  ASSERT_NE(nullptr, other);
  EXPECT_EQ(0, P7().clientShare(other, u"TraceCH_1_app"));
  EXPECT_EQ(0, P7().clientShare(other, u""));
  EXPECT_EQ(nullptr, P7().clientGetShared(u"TraceCH_none"));
  EXPECT_EQ(nullptr, P7().traceGetShared(u"TraceCH_none"));
  // The count falls straight to 0, so the refused shares left no hold on this client.
  EXPECT_EQ(0u, P7().clientRelease(other));

  EXPECT_EQ(1, P7().add(t1, 0, 0, m1, 10, "a", "A::f", u"from A"));
  EXPECT_EQ(1, P7().add(t2, 0, 0, m2, 20, "b", "B::f", u"from B"));
  // Module A closes: its holds go, the shared handles stay for B.
  EXPECT_EQ(1, P7().unregisterThread(t1, 0));
  // The channel had two holds, one from traceCreate and one from traceGetShared, so one is left
  // after A's release.
  EXPECT_EQ(1u, P7().traceRelease(t1));
  EXPECT_EQ(2u, P7().clientRelease(c1));  // B's hold and the channel's
  // A successful lookup adds a hold, so the release on the next line is needed to come back to B's
  // single one.
  EXPECT_EQ(t2, P7().traceGetShared(u"TraceCH_1_app"));
  EXPECT_EQ(1u, P7().traceRelease(t2));
  EXPECT_EQ(1, P7().add(t2, 0, 0, m2, 21, "b", "B::f", u"B after A closed"));
  // The last release of the channel also gives up its hold on the client. The client count goes
  // from 2 to 1 here, which is why the next release returns 0.
  EXPECT_EQ(0u, P7().traceRelease(t2));
  EXPECT_EQ(0u, P7().clientRelease(c2));
  // The last hold took the names with it.
  EXPECT_EQ(nullptr, P7().clientGetShared(u"TraceCH_1_app"));
  EXPECT_EQ(nullptr, P7().traceGetShared(u"TraceCH_1_app"));
  EXPECT_EQ(0u, P7().clientRelease(c2));  // a released handle is refused

  // Three lines are expected, two from before A closed and one from after. Both modules write into
  // one file, and the module handle decides the name printed after the bracket.
  const auto lines = AllLines("shared");
  ASSERT_EQ(3u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find("] 1_A.so "));
  EXPECT_NE(std::string::npos, lines[0].find("{a:10::A::f}: from A"));
  EXPECT_NE(std::string::npos, lines[1].find("] 1_B.so "));
  EXPECT_NE(std::string::npos, lines[2].find("B after A closed"));
}

TEST_F(ZrLogClientTest, BadArgumentsAndHandlesAreRefused) {
  // The folder cannot be made: there is a file in its place.
  std::filesystem::create_directories(Dir());
  { std::ofstream(Dir() / "afile") << "x"; }
  // The path runs through a regular file, so the directory "sub" cannot be created and
  // clientCreate has to return null.
  const std::u16string args = win::ToUtf16("/P7.Dir=\"" + (Dir() / "afile" / "sub").string() + "\" /P7.FileName=x");
  EXPECT_EQ(nullptr, P7().clientCreate(args.c_str()));
  EXPECT_EQ(nullptr, P7().traceCreate(nullptr, u"x", nullptr));
  // The handle starts with a value that is not null, so the check below proves that a failed
  // registerModule clears its output.
  hP7_Trace_Module module = reinterpret_cast<hP7_Trace_Module>(1);
  EXPECT_EQ(0, P7().registerModule(nullptr, u"m", &module));
  EXPECT_EQ(nullptr, module);
  EXPECT_EQ(0, P7().add(nullptr, 0, 5, nullptr, 0, "", "", u"x"));
  EXPECT_EQ(0u, P7().traceRelease(nullptr));
  EXPECT_EQ(0u, P7().clientRelease(nullptr));
  // From here the channel is valid, so a refusal can only come from the one bad argument of the
  // call: a null format, a null module name or a thread id that was not registered.
  Session s;
  ASSERT_NO_FATAL_FAILURE(Open(s, Args("bad")));
  EXPECT_EQ(0, P7().add(s.channel, 0, 5, s.module, 0, "", "", nullptr));
  EXPECT_EQ(0, P7().registerModule(s.channel, nullptr, &module));
  EXPECT_EQ(0, P7().unregisterThread(s.channel, 12345));
}

TEST_F(ZrLogClientTest, NoFolderWritesIntoTheLogFolderOfTheEnvironment) {
  Session s;
  // Without /P7.Dir the file has to appear in LogDir() and not in Folder(), where the other tests
  // write.
  ASSERT_NO_FATAL_FAILURE(Open(s, u"/P7.FileName=envdir"));
  EXPECT_EQ(1, P7().add(s.channel, 0, 0, s.module, 1, "f", "g", u"here"));
  s.Release();
  const auto files = LogFiles(LogDir(), "envdir_");
  ASSERT_EQ(1u, files.size());
  // The name is the prefix, the date, the time and the milliseconds, for example
  // envdir_20240131-101502-007.log.
  EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex(R"(envdir_\d{8}-\d{6}-\d{3}\.log)")))
      << files[0];
  EXPECT_NE(std::string::npos, ReadFile(files[0]).find("}: here\n"));
}

TEST_F(ZrLogClientTest, ReleaseWritesEveryQueuedLine) {
  // Released right after the calls: the writer thread has had no chance to catch up.
  for (int round = 0; round < 5; ++round) {
    // A prefix per round keeps the files apart, so the count of 3000 is not mixed up with lines of
    // earlier rounds.
    const std::string prefix = "flush" + std::to_string(round);
    Session s;
    ASSERT_NO_FATAL_FAILURE(Open(s, Args(prefix)));
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(1, P7().add(s.channel, 0, 0, s.module, 1, "f", "g", u"line %d", i));
    s.Release();
    const auto lines = AllLines(prefix);
    // The size is asserted first because back() on an empty vector is undefined.
    ASSERT_EQ(3000u, lines.size());
    EXPECT_NE(std::string::npos, lines.back().find("}: line 2999"));
  }
}

TEST_F(ZrLogClientTest, LinesFromSeveralThreadsArriveWholeAndInOrder) {
  Session s;
  // The bars split the line into time, thread name, thread id and message, so a line torn or mixed
  // with another thread's would not match the pattern below.
  ASSERT_NO_FATAL_FAILURE(Open(s, Args("threads", "/P7.Format=\"%tm|%tn|%ti|%ms\"")));
  constexpr int kThreads = 8, kLines = 3000;
  std::vector<std::thread> threads;
  std::map<std::string, int> threadOf;  // thread id text -> index
  // The mutex guards threadOf while the workers fill it. After the joins the map is read without
  // it.
  std::mutex lock;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop goes on changing t while the threads run.
    threads.emplace_back([&, t] {
      // The name takes one digit and the pattern reads one digit, so kThreads must stay at 10 or
      // less.
      const std::u16string name = u"worker" + std::u16string(1, static_cast<char16_t>(u'0' + t));
      // The thread id 0 stands for the calling thread, so registration has to run on the worker
      // itself for %tn to print its name.
      P7().registerThread(s.channel, name.c_str(), 0);
      {
        std::lock_guard g(lock);
        threadOf[std::to_string(GetCurrentThreadId())] = t;
      }
      for (int i = 0; i < kLines; ++i) P7().add(s.channel, 0, 0, s.module, 1, "f", "g", u"t%d n%d %ws", t, i, u"payload");
      P7().unregisterThread(s.channel, 0);
    });
  }
  // The workers are joined before the channel is released, so no add call can run on a released
  // handle.
  for (auto& th : threads) th.join();
  s.Release();
  const auto lines = AllLines("threads");
  ASSERT_EQ(static_cast<size_t>(kThreads * kLines), lines.size());
  // Lines of different threads may interleave in any order; only the order within one thread is
  // fixed. next[t] holds the number that thread t must show next.
  std::vector<int> next(kThreads, 0);
  const std::regex shape(R"(^([-0-9 :.]{23})\|worker(\d)\|(\d+)\|t(\d) n(\d+) payload$)");
  for (const auto& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
    const int t = std::stoi(m[4]);
    EXPECT_EQ(t, std::stoi(m[2]));
    EXPECT_EQ(t, threadOf[m[3]]);
    EXPECT_EQ(next[t], std::stoi(m[5]));
    next[t] = std::stoi(m[5]) + 1;
  }
}

TEST_F(ZrLogClientTest, LinesOfThreadsTakingTurnsKeepTheirOrder) {
  Session s;
  ASSERT_NO_FATAL_FAILURE(Open(s, Args("turns", "/P7.Format=\"%ms\"")));
  // The threads hand a turn around: each line is written before the next thread's.
  constexpr int kThreads = 16, kLines = 20000;
  std::mutex lock;
  std::condition_variable turnChanged;
  int turn = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (;;) {
        std::unique_lock g(lock);
        // A thread waits until the turn is its own or the lines are done. Turn 17, for example,
        // belongs to thread 17 % 16 = 1.
        turnChanged.wait(g, [&] { return turn >= kLines || turn % kThreads == t; });
        if (turn >= kLines) return;
        // The call is made while the lock is held, so the calls are strictly ordered although
        // neighbouring lines come from different threads.
        P7().add(s.channel, 0, 0, s.module, 1, "f", "g", u"%d", turn);
        ++turn;
        // Only one particular thread can use the new turn, and waking a single arbitrary one could
        // leave them all asleep. After the last line this also wakes the rest so that they can
        // return.
        turnChanged.notify_all();
      }
    });
  }
  for (auto& th : threads) th.join();
  s.Release();
  const auto lines = AllLines("turns");
  ASSERT_EQ(static_cast<size_t>(kLines), lines.size());
  for (int i = 0; i < kLines; ++i) ASSERT_EQ(std::to_string(i), lines[i]);
}

TEST_F(ZrLogClientTest, FullQueueDropsWithoutWaitingAndCountsTheLoss) {
  Session s;
  // The pool is given in KB: 16 KB is 16384 bytes, less than the 20000 characters of the line
  // below.
  ASSERT_NO_FATAL_FAILURE(Open(s, win::ToUtf16("/P7.Pool=16 /P7.Dir=\"" + Folder().string() + "\" /P7.FileName=full")));
  // A line longer than the whole queue never fits.
  const std::u16string huge(20000, u'x');
  EXPECT_EQ(0, P7().add(s.channel, 0, 0, s.module, 1, "f", "g", u"%ws", huge.c_str()));
  // Many threads against a small queue: whatever is refused is counted, nothing else is lost.
  std::atomic<int> queued{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      const std::u16string body(600, u'y');
      // add returns 1 or 0, so the sum counts the accepted lines. It is atomic because eight
      // threads add to it.
      for (int i = 0; i < 500; ++i) queued += P7().add(s.channel, 0, 0, s.module, 1, "f", "g", u"q %ws", body.c_str());
    });
  for (auto& th : threads) th.join();
  s.Release();

  int written = 0;
  // Losses may be reported in several notices, each with its own number, so the numbers are
  // summed.
  uint64_t lost = 0;
  const std::regex notice(R"(^\[.*\] ZrLog \d+ WARNING \{:0::\}: (\d+) lines lost \(the queue was full or the file could not be written\)$)");
  for (const auto& line : AllLines("full")) {
    std::smatch m;
    if (std::regex_match(line, m, notice)) lost += std::stoull(m[1]);
    else if (line.find("}: q y") != std::string::npos) ++written;
    else ADD_FAILURE() << line.substr(0, 80);
  }
  EXPECT_EQ(queued.load(), written);
  // One huge line and 8 * 500 = 4000 short ones were offered. If 3500 short ones were queued, the
  // notices must add up to 501.
  EXPECT_EQ(static_cast<uint64_t>(1 + 8 * 500 - queued.load()), lost);
}

}  // namespace
}  // namespace corvane::test
