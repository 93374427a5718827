// Thread priorities applied as nice values and, when the setting or a grant lets them, as the
// real-time class; what the process may not apply stays recorded only; new threads start at
// normal priority.
#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "kernel_test_support.h"
#include "windows.h"

using kernel_test::Handle;
using kernel_test::StartThread;

namespace {

int NiceOf(pid_t tid) { return getpriority(PRIO_PROCESS, static_cast<id_t>(tid)); }
int PolicyOf(pid_t tid) { return sched_getscheduler(tid) & ~SCHED_RESET_ON_FORK; }
int RealTimeLevelOf(pid_t tid) {
  sched_param param{};
  sched_getparam(tid, &param);
  return param.sched_priority;
}
pid_t Self() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// The process's normal nice value: the main thread's.
int BaseNice() { return NiceOf(getpid()); }
int Expected(int offset) { return std::clamp(BaseNice() + offset, -20, 19); }

bool CapabilitySets(__user_cap_data_struct (&data)[_LINUX_CAPABILITY_U32S_3]) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return syscall(SYS_capget, &header, data) == 0;
}

// The calling thread may raise priorities and take the real-time class.
bool MayRaise() {
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  return CapabilitySets(data) && (data[CAP_SYS_NICE / 32].effective & (1u << (CAP_SYS_NICE % 32)));
}

// The system grants this process the real-time class (a container may refuse it even then).
bool RealTimeAllowed() {
  bool allowed = false;
  std::thread([&] {
    sched_param param{};
    param.sched_priority = 1;
    allowed = sched_setscheduler(0, SCHED_RR, &param) == 0;
  }).join();
  return allowed;
}

// Takes CAP_SYS_NICE out of the calling thread's effective set (capabilities are per thread).
void DropRaiseRight() {
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (!CapabilitySets(data)) return;
  data[CAP_SYS_NICE / 32].effective &= ~(1u << (CAP_SYS_NICE % 32));
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  syscall(SYS_capset, &header, data);
}

// CORVANE_REALTIME_THREADS for a scope: on ("1") or unset, or the given text.
struct RealTimeSetting {
  explicit RealTimeSetting(bool on) {
    if (on)
      setenv("CORVANE_REALTIME_THREADS", "1", 1);
    else
      unsetenv("CORVANE_REALTIME_THREADS");
  }
  explicit RealTimeSetting(const char* value) { setenv("CORVANE_REALTIME_THREADS", value, 1); }
  ~RealTimeSetting() { unsetenv("CORVANE_REALTIME_THREADS"); }
};

// The process's RLIMIT_RTPRIO for a scope (`ok` false when it may not be set so).
struct RealTimeGrant {
  explicit RealTimeGrant(rlim_t level) {
    getrlimit(RLIMIT_RTPRIO, &saved);
    rlimit wanted = saved;
    wanted.rlim_cur = level;
    if (wanted.rlim_max != RLIM_INFINITY && wanted.rlim_max < level) wanted.rlim_max = level;
    ok = setrlimit(RLIMIT_RTPRIO, &wanted) == 0;
  }
  ~RealTimeGrant() { setrlimit(RLIMIT_RTPRIO, &saved); }
  rlimit saved{};
  bool ok = false;
};

// A thread of this layer that only waits, so that no class it gets can make it hog a processor.
struct Sleeper {
  Handle stop{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  DWORD tid = 0;
  Handle thread{StartThread([this] { return WaitForSingleObject(stop, 30000); }, 0, &tid)};
  pid_t id() const { return static_cast<pid_t>(tid); }
  ~Sleeper() {
    SetEvent(stop);
    WaitForSingleObject(thread, 5000);
  }
};

struct Level {
  INT priority;
  int offset;
};
constexpr Level kLevels[] = {
    {THREAD_PRIORITY_IDLE, 19},         {THREAD_PRIORITY_LOWEST, 10}, {THREAD_PRIORITY_BELOW_NORMAL, 5},
    {THREAD_PRIORITY_NORMAL, 0},        {THREAD_PRIORITY_ABOVE_NORMAL, -5}, {THREAD_PRIORITY_HIGHEST, -10},
    {THREAD_PRIORITY_TIME_CRITICAL, -20}, {THREAD_PRIORITY_NORMAL, 0},
};

}  // namespace

TEST(KernelPriority, PrioritiesBecomeNiceValuesWhereTheProcessMay) {
  if (!MayRaise()) GTEST_SKIP() << "the process may not raise thread priorities";
  RealTimeSetting setting(false);
  Sleeper sleeper;
  for (const Level& level : kLevels) {
    ASSERT_TRUE(SetThreadPriority(sleeper.thread, level.priority)) << level.priority;
    EXPECT_EQ(level.priority, GetThreadPriority(sleeper.thread));
    EXPECT_EQ(Expected(level.offset), NiceOf(sleeper.id())) << level.priority;
    EXPECT_EQ(SCHED_OTHER, PolicyOf(sleeper.id())) << level.priority;
  }
  // The calling thread through its pseudo handle.
  std::thread([] {
    EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL));
    EXPECT_EQ(Expected(5), NiceOf(Self()));
  }).join();
}

TEST(KernelPriority, WithTheRightTheRealTimeClassOnlyWhenTheSettingAsksOrAGrantIsThere) {
  if (!MayRaise() || !RealTimeAllowed()) GTEST_SKIP() << "the process may not take the real-time class";
  Sleeper sleeper;
  {
    RealTimeSetting setting(false);
    RealTimeGrant none(0);  // no grant: CAP_SYS_NICE alone does not make it real-time
    ASSERT_TRUE(none.ok);
    ASSERT_TRUE(SetThreadPriority(sleeper.thread, THREAD_PRIORITY_TIME_CRITICAL));
    EXPECT_EQ(SCHED_OTHER, PolicyOf(sleeper.id()));
    EXPECT_EQ(Expected(-20), NiceOf(sleeper.id()));
  }
  RealTimeSetting setting(true);
  struct Case {
    INT priority;
    int policy;
    int level;
    int nice;
  } cases[] = {
      {THREAD_PRIORITY_TIME_CRITICAL, SCHED_RR, 30, 0},
      {THREAD_PRIORITY_HIGHEST, SCHED_RR, 20, 0},
      {THREAD_PRIORITY_ABOVE_NORMAL, SCHED_OTHER, 0, Expected(-5)},  // leaves the class
      {THREAD_PRIORITY_LOWEST, SCHED_OTHER, 0, Expected(10)},
      {THREAD_PRIORITY_TIME_CRITICAL, SCHED_RR, 30, 0},
      {THREAD_PRIORITY_NORMAL, SCHED_OTHER, 0, Expected(0)},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(SetThreadPriority(sleeper.thread, c.priority));
    EXPECT_EQ(c.policy, PolicyOf(sleeper.id())) << c.priority;
    EXPECT_EQ(c.level, RealTimeLevelOf(sleeper.id())) << c.priority;
    if (c.policy == SCHED_OTHER) {
      EXPECT_EQ(c.nice, NiceOf(sleeper.id())) << c.priority;
    }
  }
}

// Without CAP_SYS_NICE, RLIMIT_RTPRIO decides: unset, the setting lets the time-critical priority
// take the real-time class at the granted level (capped by it), "1" the highest priority too, "0"
// neither; without a grant each falls back to what the process may, quietly: SetThreadPriority
// succeeds and the priority asked for is recorded. The granted cases run where the hard limit
// lets the test raise RLIMIT_RTPRIO (a container may pin it at 0).
TEST(KernelPriority, WithoutTheRightTheGrantDecidesTheRealTimeClass) {
  constexpr int kGrant = 10;
  const bool realTime = RealTimeAllowed();
  int ran = 0;
  struct Case {
    const char* setting;  // null: unset
    rlim_t grant;
    INT priority;
    int policy;
    int level;
  } cases[] = {
      {nullptr, kGrant, THREAD_PRIORITY_TIME_CRITICAL, SCHED_RR, kGrant},
      {nullptr, kGrant, THREAD_PRIORITY_HIGHEST, SCHED_OTHER, 0},
      {nullptr, kGrant, THREAD_PRIORITY_ABOVE_NORMAL, SCHED_OTHER, 0},
      {"1", kGrant, THREAD_PRIORITY_HIGHEST, SCHED_RR, kGrant},
      {"1", kGrant, THREAD_PRIORITY_TIME_CRITICAL, SCHED_RR, kGrant},
      {"0", kGrant, THREAD_PRIORITY_TIME_CRITICAL, SCHED_OTHER, 0},
      {nullptr, 0, THREAD_PRIORITY_TIME_CRITICAL, SCHED_OTHER, 0},
      {"1", 0, THREAD_PRIORITY_TIME_CRITICAL, SCHED_OTHER, 0},
  };
  for (const Case& c : cases) {
    RealTimeGrant grant(c.grant);
    if (!grant.ok || (c.policy == SCHED_RR && !realTime)) continue;
    ++ran;
    Sleeper sleeper;
    RealTimeSetting setting(false);
    if (c.setting) setenv("CORVANE_REALTIME_THREADS", c.setting, 1);
    BOOL set = FALSE;
    std::thread([&] {
      DropRaiseRight();
      set = SetThreadPriority(sleeper.thread, c.priority);
    }).join();
    const std::string label = std::string(c.setting ? c.setting : "unset") + ", grant " + std::to_string(c.grant) +
                              ", priority " + std::to_string(c.priority);
    EXPECT_TRUE(set) << label;
    EXPECT_EQ(c.priority, GetThreadPriority(sleeper.thread)) << label;
    EXPECT_EQ(c.policy, PolicyOf(sleeper.id())) << label;
    EXPECT_EQ(c.level, RealTimeLevelOf(sleeper.id())) << label;
  }
  if (ran == 0) GTEST_SKIP() << "RLIMIT_RTPRIO may not be set";
}

TEST(KernelPriority, WithoutTheRightThePriorityIsOnlyRecorded) {
  rlimit limit{};
  getrlimit(RLIMIT_NICE, &limit);
  if (limit.rlim_cur != 0) GTEST_SKIP() << "RLIMIT_NICE lets the process raise priorities";
  Sleeper sleeper;
  RealTimeSetting setting(true);
  const int base = BaseNice();
  struct Seen {
    BOOL set;
    INT recorded;
    int nice;
    int policy;
  } seen[3] = {};
  // Without CAP_SYS_NICE the thread may neither raise a priority nor undo a lowered one.
  std::thread([&] {
    DropRaiseRight();
    const INT asked[3] = {THREAD_PRIORITY_TIME_CRITICAL, THREAD_PRIORITY_IDLE, THREAD_PRIORITY_ABOVE_NORMAL};
    for (int i = 0; i < 3; ++i)
      seen[i] = {SetThreadPriority(sleeper.thread, asked[i]), GetThreadPriority(sleeper.thread), NiceOf(sleeper.id()),
                 PolicyOf(sleeper.id())};
  }).join();
  const INT recorded[3] = {THREAD_PRIORITY_TIME_CRITICAL, THREAD_PRIORITY_IDLE, THREAD_PRIORITY_ABOVE_NORMAL};
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(seen[i].set) << i;
    EXPECT_EQ(recorded[i], seen[i].recorded) << i;
    EXPECT_EQ(base, seen[i].nice) << i;
    EXPECT_EQ(SCHED_OTHER, seen[i].policy) << i;
  }
}

TEST(KernelPriority, NewThreadsStartAtNormalPriority) {
  if (!MayRaise() || !RealTimeAllowed()) GTEST_SKIP() << "the process may not take the real-time class";
  RealTimeSetting setting(true);
  const int base = BaseNice();
  for (INT parentPriority : {THREAD_PRIORITY_TIME_CRITICAL, THREAD_PRIORITY_IDLE}) {
    int childNice = 99, childPolicy = -1, parentPolicy = -1, foreignPolicy = -1;
    Handle parent(StartThread([&] {
      SetThreadPriority(GetCurrentThread(), parentPriority);
      parentPolicy = PolicyOf(Self());
      Handle child(StartThread([&] {
        childNice = NiceOf(Self());
        childPolicy = PolicyOf(Self());
        return DWORD{0};
      }));
      WaitForSingleObject(child, 5000);
      std::thread([&] { foreignPolicy = PolicyOf(Self()); }).join();
      return DWORD{0};
    }));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(parent, 5000));
    EXPECT_EQ(parentPriority == THREAD_PRIORITY_TIME_CRITICAL ? SCHED_RR : SCHED_OTHER, parentPolicy);
    EXPECT_EQ(base, childNice) << parentPriority;
    EXPECT_EQ(SCHED_OTHER, childPolicy) << parentPriority;
    EXPECT_EQ(SCHED_OTHER, foreignPolicy) << parentPriority;  // a thread started elsewhere does not inherit the class
  }
}

// Waitable timers are fired by one service thread: it takes the highest priority applied in the
// process, so that a raised thread's timer waits do not queue behind normal threads.
TEST(KernelPriority, TheTimerThreadServesAtTheHighestPriorityApplied) {
  if (!MayRaise() || !RealTimeAllowed()) GTEST_SKIP() << "the process may not take the real-time class";
  RealTimeSetting setting(true);
  Sleeper sleeper;
  ASSERT_TRUE(SetThreadPriority(sleeper.thread, THREAD_PRIORITY_HIGHEST));
  Handle timer(CreateWaitableTimerW(nullptr, TRUE, nullptr));
  LARGE_INTEGER due{};
  due.QuadPart = -10000;  // 1 ms
  ASSERT_TRUE(SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(timer, 5000));
  pid_t service = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "corvane-timers") service = static_cast<pid_t>(std::stoi(entry.path().filename().string()));
  }
  ASSERT_NE(0, service);
  EXPECT_EQ(SCHED_RR, PolicyOf(service));
  EXPECT_GE(RealTimeLevelOf(service), 20);
  // A later, higher priority lifts it again; a lower one leaves it.
  ASSERT_TRUE(SetThreadPriority(sleeper.thread, THREAD_PRIORITY_TIME_CRITICAL));
  EXPECT_EQ(30, RealTimeLevelOf(service));
  ASSERT_TRUE(SetThreadPriority(sleeper.thread, THREAD_PRIORITY_IDLE));
  EXPECT_EQ(30, RealTimeLevelOf(service));
}

// A pool callback that a raised thread hands off runs at that thread's scheduling, and its worker
// is back at the normal one for the next callback; a lowered submitter's callback runs at normal,
// as does the one after a callback that changed its own thread's priority.
TEST(KernelPriority, PoolCallbacksRunAtARaisedSubmittersScheduling) {
  if (!MayRaise()) GTEST_SKIP() << "the process may not raise thread priorities";
  RealTimeSetting setting("0");
  struct Run {
    INT submitter;      // the submitting thread's priority
    INT inCallback;     // what the callback sets its own thread to (normal: nothing)
    int expectedNice;   // what the callback finds
  };
  const Run runs[] = {
      {THREAD_PRIORITY_TIME_CRITICAL, THREAD_PRIORITY_NORMAL, Expected(-20)},
      {THREAD_PRIORITY_NORMAL, THREAD_PRIORITY_NORMAL, Expected(0)},
      {THREAD_PRIORITY_HIGHEST, THREAD_PRIORITY_LOWEST, Expected(-10)},
      {THREAD_PRIORITY_BELOW_NORMAL, THREAD_PRIORITY_NORMAL, Expected(0)},
      {THREAD_PRIORITY_NORMAL, THREAD_PRIORITY_NORMAL, Expected(0)},
  };
  for (const Run& run : runs) {
    struct Seen {
      INT set;
      int nice = 99;
      Handle done{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    } seen{run.inCallback};
    Handle submitter(StartThread([&] {
      SetThreadPriority(GetCurrentThread(), run.submitter);
      const auto callback = [](PTP_CALLBACK_INSTANCE, PVOID context) {
        auto* s = static_cast<Seen*>(context);
        s->nice = NiceOf(Self());
        if (s->set != THREAD_PRIORITY_NORMAL) SetThreadPriority(GetCurrentThread(), s->set);
        SetEvent(s->done);
      };
      return TrySubmitThreadpoolCallback(callback, &seen, nullptr) ? DWORD{0} : DWORD{1};
    }));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(submitter, 5000));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(seen.done, 5000));
    EXPECT_EQ(run.expectedNice, seen.nice) << "submitted at " << run.submitter;
    Sleep(10);  // the worker is idle again before the next submission
  }
}

// A thread that a library starts (a decoder's worker) does the work of the thread that starts it:
// it inherits a raised nice value, though never a real-time class; this layer's own threads begin
// at normal priority all the same.
TEST(KernelPriority, AThreadALibraryStartsInheritsARaisedNiceValue) {
  if (!MayRaise()) GTEST_SKIP() << "the process may not raise thread priorities";
  RealTimeSetting setting("0");
  int foreignNice = 99, foreignPolicy = -1, ownNice = 99;
  Handle parent(StartThread([&] {
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
    std::thread([&] {
      foreignNice = NiceOf(Self());
      foreignPolicy = PolicyOf(Self());
    }).join();
    Handle own(StartThread([&] {
      ownNice = NiceOf(Self());
      return DWORD{0};
    }));
    WaitForSingleObject(own, 5000);
    return DWORD{0};
  }));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(parent, 5000));
  EXPECT_EQ(Expected(-10), foreignNice);
  EXPECT_EQ(SCHED_OTHER, foreignPolicy);
  EXPECT_EQ(BaseNice(), ownNice);
}
