// Console output beside a silenced standard output.
#include "Console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace corvane::scan {
namespace {

// A copy of the standard output taken before anything silences it.
int ConsoleFd() {
  // The static is filled on the first call and kept for the rest of the run, so that call has to
  // come before descriptor 1 is redirected. If no copy can be made, writes go to descriptor 1
  // itself.
  static const int fd = [] {
    const int copy = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    return copy >= 0 ? copy : STDOUT_FILENO;
  }();
  return fd;
}

}  // namespace

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void ConsoleWrite(std::string_view text) { WriteAll(ConsoleFd(), text); }

void ConsoleLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  ConsoleWrite(line);
}

StdoutSilenced::StdoutSilenced() {
  // Called for its effect only: a first call after the dup2 below would copy the null device.
  ConsoleFd();
  std::fflush(stdout);
  m_saved = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (m_saved >= 0 && null >= 0) dup2(null, STDOUT_FILENO);
  if (null >= 0) close(null);
}

StdoutSilenced::~StdoutSilenced() {
  // Text still buffered must drain to the null device before descriptor 1 is restored, or it would
  // land in the report.
  std::fflush(stdout);
  if (m_saved < 0) return;
  dup2(m_saved, STDOUT_FILENO);
  close(m_saved);
}

}  // namespace corvane::scan
