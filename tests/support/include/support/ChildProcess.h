// Two-process tests: the test program starts itself as a child that runs a named child routine.
//
//   CORVANE_CHILD_MAIN(holdEvent) { ...; return 0; }     // the child's side, args in `args`
//   corvane::test::ChildProcess c; c.Start("holdEvent", {"x"}); c.ReadLine(); c.WriteLine("go");
//   EXPECT_EQ(0, c.Wait());
#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

namespace corvane::test {

using ChildMain = int (*)(const std::vector<std::string>& args);
bool RegisterChildMain(const char* name, ChildMain fn);

// Runs the child routine when this process was started as a child; used by the test main.
bool RunChildIfRequested(int argc, char** argv, int* exitCode);

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();  // kills a child still running

  // Starts the routine `name` in a new process of this program; stdin and stdout are pipes.
  bool Start(const std::string& name, const std::vector<std::string>& args = {});
  // One line of the child's stdout without its line end; false at end of output or after the time-out.
  bool ReadLine(std::string* line, int timeoutMs = 10000);
  // False when the child no longer reads (it ended).
  bool WriteLine(const std::string& line);
  void CloseInput();
  // Waits for the child to end; its exit code, 128+signal when killed, -1 on failure or time-out.
  int Wait(int timeoutMs = 30000);
  void Kill();
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1;   // our end of the child's stdin
  int out_ = -1;  // our end of the child's stdout
  std::string buffer_;
};

// The child's side: lines to and from the parent.
void ChildSend(const std::string& line);
bool ChildReceive(std::string* line);

}  // namespace corvane::test

#define CORVANE_CHILD_MAIN(name)                                                             \
  static int CorvaneChild_##name(const std::vector<std::string>& args);                    \
  static const bool CorvaneChildReg_##name = ::corvane::test::RegisterChildMain(#name, &CorvaneChild_##name); \
  static int CorvaneChild_##name([[maybe_unused]] const std::vector<std::string>& args)
