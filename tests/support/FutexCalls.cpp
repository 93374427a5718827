#include "support/FutexCalls.h"

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <mutex>
#include <thread>

namespace corvane::test {
namespace {

thread_local int t_futexCalls = 0;

// Counts a trapped futex call and answers it with 0 (woke nobody, or woke up at once).
void OnTrappedCall(int, siginfo_t* info, void* context) {
#if defined(__x86_64__)
  if (info->si_syscall == SYS_futex) ++t_futexCalls;
  static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RAX] = 0;
#else
  (void)info;
  (void)context;
#endif
}

// Makes the futex calls of the calling thread trap; false when the system refuses.
bool TrapFutexCalls() {
#if defined(__x86_64__)
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_futex, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
#else
  return false;
#endif
}

}  // namespace

int FutexCallsOf(const std::function<void()>& fn) {
  static std::mutex one;  // one counting thread at a time: the signal handler is the process's
  std::lock_guard guard(one);
  struct sigaction trap {}, old {};
  trap.sa_sigaction = OnTrappedCall;
  trap.sa_flags = SA_SIGINFO;
  sigemptyset(&trap.sa_mask);
  if (sigaction(SIGSYS, &trap, &old) != 0) return -1;
  int calls = -1;
  std::thread([&] {
    if (!TrapFutexCalls()) return;
    t_futexCalls = 0;
    fn();
    calls = t_futexCalls;
  }).join();
  sigaction(SIGSYS, &old, nullptr);
  return calls;
}

}  // namespace corvane::test
