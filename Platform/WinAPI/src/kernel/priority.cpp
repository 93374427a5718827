// Windows thread priorities as nice values and, where the process may and the setting lets it,
// the real-time class.
#include "kernel/priority.h"

#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace corvane::win {
namespace {

int CallingThreadNice() {
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, 0);  // on Linux: the calling thread
  return errno ? 0 : nice;
}

// The process's normal nice value: that of the thread that loaded the library.
const int g_baseNice = CallingThreadNice();

int NiceOffset(INT priority) {
  switch (priority) {
    case THREAD_PRIORITY_IDLE: return 19;
    case THREAD_PRIORITY_LOWEST: return 10;
    case THREAD_PRIORITY_BELOW_NORMAL: return 5;
    case THREAD_PRIORITY_ABOVE_NORMAL: return -5;
    case THREAD_PRIORITY_HIGHEST: return -10;
    case THREAD_PRIORITY_TIME_CRITICAL: return -20;
    default: return 0;
  }
}

bool CallerMayRaiseAny() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_SYS_NICE / 32].effective & (1u << (CAP_SYS_NICE % 32))) != 0;
}

// The lowest nice value that the calling thread may give a thread of the process.
int NiceFloor() {
  if (CallerMayRaiseAny()) return -20;
  rlimit limit{};
  if (getrlimit(RLIMIT_NICE, &limit) != 0) return 20;
  if (limit.rlim_cur == RLIM_INFINITY) return -20;
  return 20 - static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 40));
}

// The real-time levels of the two raised priorities, the time-critical one above the highest.
constexpr int kTimeCriticalLevel = 30;
constexpr int kHighestLevel = 20;

// The process's grant of the real-time class without CAP_SYS_NICE: its RLIMIT_RTPRIO.
int RealTimeGrant() {
  rlimit limit{};
  if (getrlimit(RLIMIT_RTPRIO, &limit) != 0) return 0;
  if (limit.rlim_cur == RLIM_INFINITY) return 99;
  return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 99));
}

// Which priorities take the real-time class, by CORVANE_REALTIME_THREADS: "0" none; any other
// value the highest and time-critical ones; unset (or empty) the time-critical ones, and only
// when the process was granted the class by RLIMIT_RTPRIO. That grant is an administrator's
// choice (limits.conf, a service's LimitRTPRIO); CAP_SYS_NICE alone, which every root process
// has, is not taken as one.
enum class RealTimeUse { None, TimeCriticalIfGranted, Raised };

RealTimeUse RealTimeSetting() {
  const char* value = std::getenv("CORVANE_REALTIME_THREADS");
  if (!value || !*value) return RealTimeUse::TimeCriticalIfGranted;
  return std::strcmp(value, "0") == 0 ? RealTimeUse::None : RealTimeUse::Raised;
}

// The real-time level a priority takes (0: none), within what the process may set: any level
// with CAP_SYS_NICE, else at most its RLIMIT_RTPRIO.
int RealTimeLevel(INT priority) {
  const int wanted = priority == THREAD_PRIORITY_TIME_CRITICAL ? kTimeCriticalLevel
                     : priority == THREAD_PRIORITY_HIGHEST     ? kHighestLevel
                                                               : 0;
  if (wanted == 0) return 0;
  const int grant = RealTimeGrant();
  switch (RealTimeSetting()) {
    case RealTimeUse::None: return 0;
    case RealTimeUse::TimeCriticalIfGranted:
      if (priority != THREAD_PRIORITY_TIME_CRITICAL || grant < 1) return 0;
      break;
    case RealTimeUse::Raised: break;
  }
  return CallerMayRaiseAny() ? wanted : std::min(wanted, grant);
}

// Puts a thread in the normal class, keeping its nice value. The threads that a library starts
// from it (a decoder's workers) inherit its nice value: they do its work. This layer's own threads
// begin at the process's normal scheduling all the same (ResetInheritedPriority).
void NormalClass(pid_t tid) {
  if (sched_getscheduler(tid) == SCHED_OTHER) return;
  sched_param param{};
  sched_setscheduler(tid, SCHED_OTHER, &param);
}

// A thread's scheduling: a real-time level, or a nice value in the normal class.
struct Scheduling {
  int level = 0;  // 0: the normal class
  int nice = 0;
  // Wins over `other` for the processor.
  bool Above(const Scheduling& other) const { return level != other.level ? level > other.level : nice < other.nice; }
};

bool Apply(pid_t tid, const Scheduling& s) {
  if (s.level > 0) {
    sched_param param{};
    param.sched_priority = s.level;
    return sched_setscheduler(tid, SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0;
  }
  NormalClass(tid);
  return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), s.nice) == 0;
}

// The highest scheduling applied so far, which the timer service thread shares, under g_sharedLock.
std::mutex g_sharedLock;
Scheduling g_highest{0, g_baseNice};
pid_t g_timerThread = 0;

void Applied(const Scheduling& s) {
  std::lock_guard lock(g_sharedLock);
  if (!s.Above(g_highest)) return;
  g_highest = s;
  if (g_timerThread) Apply(g_timerThread, s);
}

}  // namespace

void ApplyThreadPriority(pid_t tid, INT priority) {
  if (const int level = RealTimeLevel(priority); level > 0) {
    const Scheduling realTime{level, 0};
    if (Apply(tid, realTime)) return Applied(realTime);  // else the nice value, quietly
  }
  const Scheduling normal{0, std::clamp(g_baseNice + NiceOffset(priority), -20, 19)};
  // A lowered thread that could never be raised back stays as it is.
  if (normal.nice > g_baseNice && NiceFloor() > g_baseNice) return;
  if (Apply(tid, normal)) Applied(normal);
}

void TimerThreadStarted(pid_t tid) {
  ResetInheritedPriority();  // it may have been started from a lowered thread
  std::lock_guard lock(g_sharedLock);
  g_timerThread = tid;
  if (g_highest.Above(Scheduling{0, g_baseNice})) Apply(tid, g_highest);
}

ThreadScheduling CallingThreadScheduling() {
  ThreadScheduling s;
  s.policy = std::max(0, sched_getscheduler(0) & ~SCHED_RESET_ON_FORK);
  sched_param param{};
  if (s.policy != SCHED_OTHER && sched_getparam(0, &param) == 0) s.level = param.sched_priority;
  s.nice = CallingThreadNice();
  return s;
}

void CallingThreadSchedulingSet(const ThreadScheduling& s) {
  if (CallingThreadScheduling() == s) return;
  sched_param param{};
  param.sched_priority = s.policy == SCHED_OTHER ? 0 : s.level;
  sched_setscheduler(0, s.policy | SCHED_RESET_ON_FORK, &param);
  if (CallingThreadNice() != s.nice) setpriority(PRIO_PROCESS, 0, s.nice);
}

void ResetInheritedPriority() {
  const int policy = sched_getscheduler(0);
  if (policy >= 0 && (policy & ~SCHED_RESET_ON_FORK) != SCHED_OTHER) {
    sched_param param{};
    sched_setscheduler(0, SCHED_OTHER, &param);
  }
  if (CallingThreadNice() != g_baseNice) setpriority(PRIO_PROCESS, 0, g_baseNice);
}

}  // namespace corvane::win
