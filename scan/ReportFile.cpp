// The write of a report file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "Console.h"
#include "Reports.h"
#include "win/utf.h"

namespace corvane::scan {
namespace {

// A new file of its own in the target's folder (the rename then stays on one file system).
int TemporaryCreate(const std::string& target, std::string* name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = target + ".tmp" + std::to_string(getpid()) + "_" + std::to_string(attempt);
    const int fd = open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

bool ReportFileWrite(const std::u16string& path, const std::string& text) {
  const std::string target = win::PathToNative(path);
  std::string temporary;
  const int fd = TemporaryCreate(target, &temporary);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, text) && fsync(fd) == 0;
  const bool closed = close(fd) == 0;
  if (written && closed && std::rename(temporary.c_str(), target.c_str()) == 0) return true;
  unlink(temporary.c_str());
  return false;
}

}  // namespace corvane::scan
