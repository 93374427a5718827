// The process-exit handler, in child processes of this test program: SIGTERM and the main
// thread's quit message each make the call once, and a released handler never makes it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "WinAPI/ProcessExitHandler.h"
#include "win/console.h"
#include "windows.h"

namespace {

constexpr char kModeVariable[] = "CORVANE_EXIT_CHILD";

void Say(const char* line) {
  std::printf("@%s\n", line);
  std::fflush(stdout);
}

void OnExit(void* owner) { Say(static_cast<const char*>(owner)); }

// The quit message taken on the main thread.
void Quit() {
  PostQuitMessage(0);
  MSG msg{};
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
  }
}

void WaitForTheSignal() {
  Say("ready");
  for (int i = 0; i < 200; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Say("no signal came");
}

// What a child does, by its mode; it runs only in a child this test started (disabled elsewhere).
TEST(DISABLED_ProcessExitChild, Run) {
  const char* mode = std::getenv(kModeVariable);
  if (!mode) GTEST_SKIP() << "runs in a child process only";
  ProcessExitHandler* handler = nullptr;
  ASSERT_EQ(S_OK, ProcessExitHandler::Create(&OnExit, const_cast<char*>("called"), &handler));
  if (std::strcmp(mode, "term") == 0) {
    WaitForTheSignal();
  } else if (std::strcmp(mode, "quit") == 0) {
    Quit();
    Quit();  // a second quit calls nothing
    Say("after");
    handler->Release();
  } else {  // released
    handler->Release();
    Quit();
    WaitForTheSignal();
  }
}

struct Child {
  std::string lines;  // the "@" lines, one per line without the mark
  int signal = 0;
  int code = -1;
};

// Runs this program's child test in `mode`; sends SIGTERM when it says it is ready.
Child RunChild(const char* mode) {
  int out[2];
  EXPECT_EQ(0, pipe(out));
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    setenv(kModeVariable, mode, 1);
    execl("/proc/self/exe", "child", "--gtest_filter=DISABLED_ProcessExitChild.Run",
          "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  Child child;
  std::string pending;
  char buffer[512];
  for (ssize_t n; (n = read(out[0], buffer, sizeof(buffer))) > 0;) {
    pending.append(buffer, static_cast<size_t>(n));
    for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      const std::string line = pending.substr(0, end);
      if (line.empty() || line[0] != '@') continue;
      child.lines += line.substr(1) + "\n";
      if (line == "@ready") kill(pid, SIGTERM);
    }
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) child.signal = WTERMSIG(status);
  if (WIFEXITED(status)) child.code = WEXITSTATUS(status);
  return child;
}

TEST(ProcessExitHandler, RealClockSigtermCallsOnceAndStillEndsTheProcess) {
  const Child child = RunChild("term");
  EXPECT_EQ("ready\ncalled\n", child.lines);
  EXPECT_EQ(SIGTERM, child.signal);
}

TEST(ProcessExitHandler, RealClockTheMainThreadsQuitCallsOnce) {
  const Child child = RunChild("quit");
  EXPECT_EQ("called\nafter\n", child.lines);
  EXPECT_EQ(0, child.code);
}

TEST(ProcessExitHandler, RealClockAReleasedHandlerCallsNothing) {
  const Child child = RunChild("released");
  EXPECT_EQ("ready\n", child.lines);
  EXPECT_EQ(SIGTERM, child.signal);
}

TEST(ProcessExitHandler, RefusesAMissingCallback) {
  ProcessExitHandler* handler = nullptr;
  EXPECT_EQ(E_POINTER, ProcessExitHandler::Create(nullptr, nullptr, &handler));
  EXPECT_EQ(E_POINTER, ProcessExitHandler::Create(&OnExit, nullptr, nullptr));
}

}  // namespace
