// The scheduler on clocks it does not control: the real clock (how close to its due time a task
// starts), the system clock of a child process moved by libfaketime (the spring change to daylight
// saving time, and a clock set forward), and a stress run of filing and removing from four threads
// while the thread runs tasks (run under ThreadSanitizer by hand).
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "ItemFakes.h"
#include "SchedulerOwner.h"
#include "support/ChildProcess.h"

namespace sched_test {
namespace {

using corvane::test::ChildProcess;
using corvane::test::ChildSend;
using corvane::test::Eventually;

constexpr char kFakeTime[] = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

// A child in Europe/Berlin on a clock that libfaketime moves (the monotonic clock left real).
class FakeClockChild {
 public:
  bool Start(const char* routine, const std::vector<std::pair<const char*, std::string>>& env) {
    const char* asan = getenv("ASAN_OPTIONS");
    // The sanitizer runtime would refuse a library preloaded before it.
    const std::string asanOptions = std::string(asan ? asan : "") + (asan ? ":" : "") + "verify_asan_link_order=0";
    std::vector<std::pair<const char*, std::string>> all = {
        {"LD_PRELOAD", kFakeTime}, {"DONT_FAKE_MONOTONIC", "1"}, {"TZ", "Europe/Berlin"}, {"ASAN_OPTIONS", asanOptions}};
    all.insert(all.end(), env.begin(), env.end());
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
    for (const auto& [name, value] : all) {
      const char* old = getenv(name);
      saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      setenv(name, value.c_str(), 1);
    }
    const bool started = child_.Start(routine);
    for (const auto& [name, value] : saved) {
      if (value)
        setenv(name, value->c_str(), 1);
      else
        unsetenv(name);
    }
    return started;
  }
  ChildProcess& Process() { return child_; }

 private:
  ChildProcess child_;
};

// The child's owner in Europe/Berlin on the process's own clock.
CComPtr<SchedOwner> ChildOwner() {
  tzset();
  return SchedOwner::Make();
}

// Files a command for 03:00:02 on the day of the spring change (started at 01:59:56 local) and
// reports after how many milliseconds of the monotonic clock it ran.
CORVANE_CHILD_MAIN(schedSpringForward) {
  CComPtr<SchedOwner> owner = ChildOwner();
  VX_DATETIME due{2025, 3, 30, 3, 0, 2, 0};
  const LONGLONG start = PerfNow();
  owner->SchedulerCommandAdd(&due, CComBSTR(u"spring"), nullptr, nullptr, nullptr);
  const bool ran = corvane::test::Eventually([&] { return owner->Count() == 1; }) ||
                   corvane::test::Eventually([&] { return owner->Count() == 1; });
  ChildSend(ran ? "ran " + std::to_string((owner->Events()[0].counter - start) / kMs) : "not run");
  owner->SchedulerClose_I();
  return 0;
}

// Files a command 5 minutes ahead, reports when the timer is armed for it, and after the parent
// moved the clock 10 minutes on, whether it was skipped (nothing left ahead) or run.
CORVANE_CHILD_MAIN(schedClockForward) {
  CComPtr<SchedOwner> owner = ChildOwner();
  const LONGLONG due = Now() + 300 * kSec;
  CComPtr<IVxItem> task;
  VX_DATETIME time = At(due);
  owner->SchedulerCommandAdd(&time, CComBSTR(u"later"), nullptr, nullptr, &task);
  if (!Eventually([&] { return owner->SchedulerTimerDueGet_I() == due - kSec; })) {
    ChildSend("not armed");
    return 1;
  }
  ChildSend("armed");
  std::string line;
  corvane::test::ChildReceive(&line);
  const bool cancelled = Eventually([&] { return owner->SchedulerTimerDueGet_I() == -1; });
  LONG runs = -1;
  owner->SchedulerStatGet(task, nullptr, &runs);
  ChildSend(std::string(cancelled ? "cancelled" : "armed") + " runs=" + std::to_string(runs) +
            " commands=" + std::to_string(owner->Count()));
  owner->SchedulerClose_I();
  return 0;
}

class SchedulerClockTest : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    PrivateEnvTest::SetUp();
    if (!std::filesystem::exists(kFakeTime)) GTEST_SKIP() << "libfaketime is not installed (Debian faketime)";
  }
};

TEST_F(SchedulerClockTest, RealClockATaskAcrossTheSpringChangeRunsOnItsRealMomentNotAnHourLater) {
  FakeClockChild child;
  ASSERT_TRUE(child.Start("schedSpringForward", {{"FAKETIME", "@2025-03-30 01:59:56"}}));
  std::string line;
  ASSERT_TRUE(child.Process().ReadLine(&line, 30000));
  ASSERT_EQ(0, line.rfind("ran ", 0)) << line;
  const long ms = std::stol(line.substr(4));
  // Due 6 s after the start: 01:59:56 CET is 00:59:56 UTC, 03:00:02 CEST is 01:00:02 UTC.
  EXPECT_GT(ms, 5000) << line;
  EXPECT_LT(ms, 9000) << line;
  EXPECT_EQ(0, child.Process().Wait());
}

TEST_F(SchedulerClockTest, RealClockAClockSetForwardPastATaskSkipsIt) {
  const std::filesystem::path stamp = corvane::test::MakeTempDir("faketime") / "stamp";
  std::ofstream(stamp) << "+0\n";
  FakeClockChild child;
  ASSERT_TRUE(child.Start("schedClockForward", {{"FAKETIME_TIMESTAMP_FILE", stamp.string()}, {"FAKETIME_NO_CACHE", "1"}}));
  std::string line;
  ASSERT_TRUE(child.Process().ReadLine(&line, 20000));
  ASSERT_EQ("armed", line);
  std::ofstream(stamp, std::ios::trunc) << "+600\n";
  child.Process().WriteLine("moved");
  ASSERT_TRUE(child.Process().ReadLine(&line, 20000));
  EXPECT_EQ("cancelled runs=0 commands=0", line);
  EXPECT_EQ(0, child.Process().Wait());
}

TEST(SchedulerRealClockTest, RealClockATaskStartsItsOwnerWithin20msOfItsDueTime) {
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  CComPtr<SchedOwner> owner = SchedOwner::Make();
  auto inner = item_test::FakeInner::Make();
  inner->name = u"clip";
  CCoVxItem* made = nullptr;
  ASSERT_HR(S_OK, CCoVxItem::CreateItem_I(item_test::Face(inner), nullptr, &made));
  CAutoObj<CCoVxItem> item(CAutoObjAdopt<CCoVxItem>{made});
  const LONGLONG local = FileTimeLocalNow();
  const LONGLONG counter = PerfNow();
  const LONGLONG due = local + 1500 * kMs;
  made->StartSet(eVxST_Specified, due);
  owner->AddFileTask_I(item, false);
  ASSERT_TRUE(Eventually([&] { return owner->Count() == 2; }));
  const std::vector<Event> events = owner->Events();
  EXPECT_EQ(u"pos:clip", events[0].what);
  EXPECT_EQ(u"start", events[1].what);
  // The due time on the counter: 1.5 s (in whole milliseconds, as task times count) after the reading.
  const LONGLONG dueCounter = counter + (LocalFileTime(At(due)) - local);
  EXPECT_LT(std::llabs(events[1].counter - dueCounter), 20 * kMs) << (events[1].counter - dueCounter) / kMs << " ms";
  owner->SchedulerClose_I();
}

// Four threads file and remove tasks while the thread runs tasks due every 10 ms (of each
// thread); the counts must add up and every task left has run at most once.
TEST(SchedulerStressTest, FilingAndRemovingFromFourThreadsWhileTasksRun) {
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  CComPtr<SchedOwner> owner = SchedOwner::Make();
  constexpr int kThreads = 4, kRounds = 60;
  std::atomic<int> filed{0};
  std::vector<std::thread> threads;
  const LONGLONG start = FileTimeLocalNow() + 50 * kMs;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Due every 10 ms from the start; every third one is taken out again at once.
        VX_DATETIME due = At(start + (i * kThreads + t) * 10 * kMs / kThreads);
        CComPtr<IVxItem> task;
        owner->SchedulerCommandAdd(&due, CComBSTR(u"tick"), nullptr, nullptr, &task);
        LONG count = 0;
        owner->SchedulerGetCount(&count);
        owner->SchedulerGetNext(0, 0, nullptr, nullptr, nullptr);
        if (i % 3 == 0)
          owner->SchedulerRemove(task);
        else
          filed.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Every task left in the map is dated: it runs once or was already late when filed.
  LONG count = 0;
  owner->SchedulerGetCount(&count);
  EXPECT_EQ(filed.load(), count);
  EXPECT_TRUE(Eventually([&] { return owner->SchedulerTimerDueGet_I() == -1; }));
  LONG runs = 0;
  for (LONG i = 0; i < count; ++i) {
    CComPtr<IVxItem> task;
    ASSERT_HR(S_OK, owner->SchedulerGetByIndex(i, nullptr, nullptr, &task));
    LONG n = 0;
    owner->SchedulerStatGet(task, nullptr, &n);
    EXPECT_LE(n, 1);
    runs += n;
  }
  // A removed task may have run before its thread got the lock back.
  EXPECT_LE(runs, owner->Count());
  EXPECT_GT(runs, 0);
  owner->SchedulerClose_I();
}

}  // namespace
}  // namespace sched_test
