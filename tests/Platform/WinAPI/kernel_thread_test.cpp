// Threads: suspended creation, exit codes, termination, identities, names, priorities, and the
// pseudo handles of the current thread and process.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "kernel_test_support.h"
#include "support/Support.h"
#include "windows.h"

using kernel_test::Handle;
using kernel_test::MsSince;
using kernel_test::StartThread;

namespace {

// The argument is a number carried in the pointer, not an address, and comes back as the exit
// code.
unsigned __stdcall ReturnArgument(void* arg) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(arg)); }

// _endthreadex does not come back, so there is no return statement; the exit code comes from the
// call.
unsigned __stdcall EndThroughEndthreadex(void* arg) {
  _endthreadex(static_cast<unsigned>(reinterpret_cast<uintptr_t>(arg)));
}

// Reads the name the kernel holds for the thread. It gives an empty string when the file cannot be
// opened, for instance after the thread has ended, so callers keep the thread alive.
std::string ThreadName(DWORD tid) {
  std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

}  // namespace

TEST(KernelThread, SuspendedThreadRunsOnlyOnceResumed) {
  std::atomic<bool> ran{false};
  DWORD tid = 0;
  Handle thread(StartThread(
      [&] {
        ran = true;
        return 7u;
      },
      CREATE_SUSPENDED, &tid));
  ASSERT_TRUE(thread);
  EXPECT_NE(0u, tid);
  EXPECT_EQ(tid, GetThreadId(thread));

  // Both calls return the count before the change. Suspending returns 1 and makes it 2; the first
  // resume returns 2 and makes it 1, so the thread is still held. The resume further down returns
  // 1, reaches 0 and lets it run.
  EXPECT_EQ(1u, SuspendThread(thread)) << "held in its creation suspension: the count goes up";
  EXPECT_EQ(2u, ResumeThread(thread));
  // Time for a thread let go too early to show itself in `ran`.
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(thread, 30));
  EXPECT_FALSE(ran.load());
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(STILL_ACTIVE, code);

  EXPECT_EQ(1u, ResumeThread(thread));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 5000));
  EXPECT_TRUE(ran.load());
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(7u, code);
  EXPECT_EQ(0u, ResumeThread(thread)) << "not suspended";
}

TEST(KernelThread, RunningThreadCannotBeSuspended) {
  // A manual-reset event that keeps the thread alive and running until the test is done with it.
  Handle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Handle thread(StartThread([&] { return WaitForSingleObject(stop, 10000); }));
  // Only a thread still held from its creation can have its count raised. For one already running
  // the call returns -1 and the error says that this is not supported.
  EXPECT_EQ(static_cast<DWORD>(-1), SuspendThread(thread));
  EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_SUPPORTED), GetLastError());
  // The thread uses `stop` by reference, so it is released and waited for before the handles go
  // out of scope.
  SetEvent(stop);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 5000));
}

TEST(KernelThread, BeginthreadexAndExitCallsGiveTheExitCode) {
  struct Case {
    const char* what;
    unsigned(__stdcall* routine)(void*);
    unsigned code;
  } cases[] = {{"return", &ReturnArgument, 11}, {"_endthreadex", &EndThroughEndthreadex, 12}};
  for (const auto& c : cases) {
    unsigned tid = 0;
    // Created suspended, so the ids can be compared before the thread has a chance to end. The
    // start address and the argument differ from case to case, the checks do not.
    const uintptr_t h = _beginthreadex(nullptr, 0, c.routine, reinterpret_cast<void*>(uintptr_t{c.code}),
                                       CREATE_SUSPENDED, &tid);
    // _beginthreadex reports failure with 0.
    ASSERT_NE(0u, h) << c.what;
    // The caller owns this handle and has to close it.
    Handle thread(reinterpret_cast<HANDLE>(h));
    EXPECT_EQ(tid, GetThreadId(thread));
    EXPECT_EQ(1u, ResumeThread(thread));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 5000)) << c.what;
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(c.code, code) << c.what;
  }

  // ExitThread from a thread started elsewhere: its handle gets the code too.
  HANDLE own = nullptr;
  // GetCurrentThread gives a pseudo handle that means whichever thread uses it. It is duplicated
  // into a real one while the thread still runs, so that the test can ask for the exit code
  // afterwards.
  std::thread([&] {
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &own, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    ExitThread(13);
  }).join();
  // Takes over the duplicate and closes it at the end of the test.
  Handle foreign(own);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(foreign, 5000));
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(foreign, &code));
  EXPECT_EQ(13u, code);
}

TEST(KernelThread, TerminatedThreadIsSignalledAtOnceAndEndsAtItsNextWaitRealClock) {
  // Nobody sets this event, so the thread waiting on it can end only by being terminated.
  Handle never(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Handle busy(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::atomic<bool> returned{false}, stopBusy{false}, busyEnded{false};
  Handle waiting(StartThread([&] {
    WaitForSingleObject(never, INFINITE);
    returned = true;  // never reached
    return 0u;
  }));
  // A thread not in a wait keeps running until it reaches one.
  Handle running(StartThread([&] {
    // The destructor is the only place that sets busyEnded, so the flag shows when the thread's
    // stack is really left.
    struct Flag {
      std::atomic<bool>& f;
      ~Flag() { f = true; }  // unwound when the thread ends itself
    } flag{busyEnded};
    // Tells the test that this thread has started and is about to spin outside any wait.
    SetEvent(busy);
    while (!stopBusy.load()) std::this_thread::yield();
    // The wait at which the termination takes effect, once the loop has been let go.
    Sleep(1);
    return 0u;
  }));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(busy, 5000));
  // Gives the first thread time to reach its wait; it has no event to announce that.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));

  for (HANDLE h : {waiting.get(), running.get()}) {
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(TerminateThread(h, 99));
    // The handle is signalled and the code set by the termination itself, not by the thread's real
    // end: the second thread is still spinning here.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(h, 5000));
    EXPECT_LT(MsSince(start), 1000.0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(h, &code));
    EXPECT_EQ(99u, code);
  }
  EXPECT_FALSE(busyEnded.load()) << "still running until its next wait";
  stopBusy = true;
  EXPECT_TRUE(kernel_test::Eventually([&] { return busyEnded.load(); }));
  EXPECT_FALSE(returned.load());
  // The call reports success, yet the code checked below is still the first one, 99.
  EXPECT_TRUE(TerminateThread(waiting, 5)) << "terminating an ended thread changes nothing";
  DWORD code = 0;
  GetExitCodeThread(waiting, &code);
  EXPECT_EQ(99u, code);

  // A thread terminated before it was ever resumed never runs.
  static std::atomic<bool> ran{false};
  // CreateThread takes a plain function pointer, so the lambda cannot capture, and `ran` has to be
  // static for it to reach.
  Handle suspended(CreateThread(
      nullptr, 0,
      [](LPVOID) -> DWORD {
        ran = true;
        return 0;
      },
      nullptr, CREATE_SUSPENDED, nullptr));
  ASSERT_TRUE(TerminateThread(suspended, 3));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(suspended, 5000));
  // The resume must not bring the terminated thread to life. The pause after it gives a thread
  // started by mistake time to set the flag.
  ResumeThread(suspended);
  Sleep(20);
  EXPECT_FALSE(ran.load());
}

TEST(KernelThread, IdentitiesAndPseudoHandles) {
  // The ids are the kernel's own, so they can be used with system calls and /proc directly.
  EXPECT_EQ(static_cast<DWORD>(syscall(SYS_gettid)), GetCurrentThreadId());
  EXPECT_EQ(static_cast<DWORD>(getpid()), GetCurrentProcessId());
  EXPECT_EQ(GetCurrentThreadId(), GetThreadId(GetCurrentThread()));
  EXPECT_EQ(GetCurrentProcessId(), GetProcessId(GetCurrentProcess()));
  // The pseudo handles are the fixed values Windows uses. -1 is also INVALID_HANDLE_VALUE, which
  // the Handle class never closes.
  EXPECT_EQ(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)), GetCurrentProcess());
  EXPECT_EQ(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)), GetCurrentThread());

  HANDLE process = nullptr, thread = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &process, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  // The target process is given by the real handle just made, which has to serve as well as the
  // pseudo handle.
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), process, &thread, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  Handle realProcess(process);
  EXPECT_NE(GetCurrentProcess(), process);
  EXPECT_EQ(GetCurrentProcessId(), GetProcessId(process));
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(process, &code));
  EXPECT_EQ(STILL_ACTIVE, code);
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(process, 0));
  DWORD otherSees = 0;
  // Asked from another thread on purpose: a pseudo handle would give that thread's id instead.
  std::thread([&] { otherSees = GetThreadId(thread); }).join();
  EXPECT_EQ(GetCurrentThreadId(), otherSees) << "the duplicate names this thread, not the caller's";
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(thread, 0));

  // DUPLICATE_CLOSE_SOURCE: the copy works, the source is gone.
  HANDLE copy = nullptr;
  // The call closes `thread`, which is why it was kept as a bare handle and not put in a Handle.
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), &copy, 0, FALSE,
                              DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE));
  Handle copied(copy);
  EXPECT_EQ(GetCurrentThreadId(), GetThreadId(copy));
  EXPECT_FALSE(CloseHandle(thread));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());

  HANDLE bad = nullptr;
  EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), nullptr, GetCurrentProcess(), &bad, 0, FALSE, 0));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
  Handle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  // The handle is valid but names an event. The wrong kind is answered like an invalid handle: 0
  // and the same error.
  EXPECT_EQ(0u, GetThreadId(event));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
}

TEST(KernelThread, NamesArePthreadNamesCutToFifteenBytes) {
  struct Case {
    const char16_t* description;
    const char* expected;
  } cases[] = {
      {u"worker", "worker"},
      {u"Playout.Render.Output", "Playout.Render."},
      {u"Ausgabe-\u00fc\u00fc\u00fc\u00fc", "Ausgabe-\xc3\xbc\xc3\xbc\xc3\xbc"},  // no half character
  };
  Handle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  DWORD tid = 0;
  // The thread stays in its wait while its name is changed from outside and read back.
  Handle thread(StartThread([&] { return WaitForSingleObject(stop, 10000); }, 0, &tid));
  for (const auto& c : cases) {
    EXPECT_HR(S_OK, SetThreadDescription(thread, c.description));
    EXPECT_EQ(c.expected, ThreadName(tid));
  }
  // The pseudo handle must name the calling thread. This runs on a thread of its own, so the
  // test's main thread keeps its name.
  std::thread([] {
    EXPECT_HR(S_OK, SetThreadDescription(GetCurrentThread(), u"kernel-test"));
    EXPECT_EQ("kernel-test", ThreadName(GetCurrentThreadId()));
  }).join();
  // An event cannot be given a thread's name, and the failure comes back as an HRESULT.
  EXPECT_HR(E_HANDLE, SetThreadDescription(stop, u"x"));
  SetEvent(stop);
  WaitForSingleObject(thread, 5000);
}

TEST(KernelThread, PriorityIsRecordedAndChecked) {
  Handle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Handle thread(StartThread([&] { return WaitForSingleObject(stop, 10000); }));
  EXPECT_EQ(THREAD_PRIORITY_NORMAL, GetThreadPriority(thread));
  // Covers both ends of the range and one level between. Only the recorded value is checked, not
  // how the thread is scheduled.
  for (INT p : {THREAD_PRIORITY_TIME_CRITICAL, THREAD_PRIORITY_HIGHEST, THREAD_PRIORITY_IDLE}) {
    EXPECT_TRUE(SetThreadPriority(thread, p));
    EXPECT_EQ(p, GetThreadPriority(thread));
  }
  // 7 is none of the named levels. It is refused, and the IDLE set last must still be in place.
  EXPECT_FALSE(SetThreadPriority(thread, 7));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  EXPECT_EQ(THREAD_PRIORITY_IDLE, GetThreadPriority(thread));
  // Asking an event for its priority gives the error value, which is not a priority level.
  EXPECT_EQ(THREAD_PRIORITY_ERROR_RETURN, GetThreadPriority(stop));
  SetEvent(stop);
  WaitForSingleObject(thread, 5000);
}
