/*
 * Runs a named routine in a second process of the same executable and exchanges text lines with it
 * over two pipes. Start passes a flag, the routine's name and its arguments; in the new process
 * RunChildIfRequested recognises the flag, finds the routine in the table that RegisterChildMain
 * fills, and runs it. The parent's WriteLine and ReadLine pair with the child's ChildReceive and
 * ChildSend. A positive pid_ means a child not yet reaped, and Wait is what clears it.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <map>
#include <thread>

extern char** environ;

namespace corvane::test {

namespace {
// A function-local static, so that registrations made during static initialization find the table
// built, whatever the order of the source files.
std::map<std::string, ChildMain>& Registry() {
  static std::map<std::string, ChildMain> table;
  return table;
}
constexpr const char* kChildFlag = "--corvane-child";
}  // namespace

// The constant result lets a registration be the initializer of a variable. A repeated name
// replaces the earlier routine.
bool RegisterChildMain(const char* name, ChildMain fn) {
  Registry()[name] = fn;
  return true;
}

// True means this process was started as a child and *exitCode is set, even for an unknown name.
// For {exe, --corvane-child, echo, a, b} the routine "echo" gets {a, b}.
bool RunChildIfRequested(int argc, char** argv, int* exitCode) {
  if (argc < 3 || std::strcmp(argv[1], kChildFlag) != 0) return false;
  auto it = Registry().find(argv[2]);
  if (it == Registry().end()) {
    std::cerr << "unknown child routine " << argv[2] << "\n";
    *exitCode = 127;
    return true;
  }
  std::vector<std::string> args(argv + 3, argv + argc);
  *exitCode = it->second(args);
  std::cout.flush();
  return true;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    // Killed first, so that the wait is short and reaps the process instead of leaving a zombie.
    Kill();
    Wait(5000);
  }
  if (in_ >= 0) close(in_);
  if (out_ >= 0) close(out_);
}

bool ChildProcess::Start(const std::string& name, const std::vector<std::string>& args) {
  if (pid_ > 0) return false;
  int toChild[2], fromChild[2];
  // Close-on-exec keeps the parent's pipe ends out of the child; with its own copy of the write
  // end, it would never see end of input. The dup2 copies on 0 and 1 don't carry the flag.
  if (pipe2(toChild, O_CLOEXEC) != 0) return false;
  if (pipe2(fromChild, O_CLOEXEC) != 0) {
    close(toChild[0]);
    close(toChild[1]);
    return false;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&fa, fromChild[1], 1);

  std::string self = "/proc/self/exe";
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  // readlink adds no terminating null, so the length comes from its result.
  if (n > 0) self.assign(buf, static_cast<size_t>(n));
  std::vector<std::string> argStrings{self, kChildFlag, name};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argvv;
  for (auto& a : argStrings) argvv.push_back(a.data());
  argvv.push_back(nullptr);

  pid_t pid = -1;
  const int rc = posix_spawn(&pid, self.c_str(), &fa, nullptr, argvv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent drops the child's ends; otherwise out_ would never report end of file once the
  // child ends.
  close(toChild[0]);
  close(fromChild[1]);
  if (rc != 0) {
    close(toChild[1]);
    close(fromChild[0]);
    return false;
  }
  pid_ = pid;
  in_ = toChild[1];
  out_ = fromChild[0];
  return true;
}

// One deadline covers all the reads. Bytes after the newline stay in buffer_ for the next call:
// "a\nb\nc" gives "a" and leaves "b\nc". A line already buffered is returned even with a time-out
// of 0.
bool ChildProcess::ReadLine(std::string* line, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      *line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return true;
    }
    if (out_ < 0) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[512];
    const ssize_t got = read(out_, chunk, sizeof chunk);
    // At the end of output, a last line without a newline is still delivered; the call after it
    // returns false.
    if (got <= 0) {
      close(out_);
      out_ = -1;
      if (!buffer_.empty()) {
        *line = buffer_;
        buffer_.clear();
        return true;
      }
      return false;
    }
    buffer_.append(chunk, static_cast<size_t>(got));
  }
}

bool ChildProcess::WriteLine(const std::string& line) {
  if (in_ < 0) return false;
  const std::string data = line + "\n";
  // A child that ended answers false rather than ending this program with SIGPIPE: the signal is
  // held back for the write and taken if the write raised it.
  sigset_t pipe, before;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, &before);
  const bool written = write(in_, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  const timespec none{0, 0};
  if (!written) sigtimedwait(&pipe, nullptr, &none);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return written;
}

void ChildProcess::CloseInput() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

// Gives the exit code, or 128 plus the signal number: SIGKILL (9) gives 137. After a time-out,
// which is also -1, pid_ is kept, so Wait can be called again.
int ChildProcess::Wait(int timeoutMs) {
  if (pid_ <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
      return -1;
    }
    if (r < 0) {
      pid_ = -1;
      return -1;
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void ChildProcess::Kill() {
  if (pid_ > 0) kill(pid_, SIGKILL);
}

// std::endl flushes; a line left in the buffer of a piped stdout would not reach the parent's
// ReadLine.
void ChildSend(const std::string& line) { std::cout << line << std::endl; }

bool ChildReceive(std::string* line) { return static_cast<bool>(std::getline(std::cin, *line)); }

}  // namespace corvane::test
