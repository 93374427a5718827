// The write of a report file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "Console.h"
#include "Reports.h"
#include "win/utf.h"

namespace corvane::scan {
namespace {

namespace fs = std::filesystem;

// What stands at the report's name once its symbolic links are followed.
enum class TargetKind { kNew, kFile, kStream, kOther };

// The name that symbolic links lead to (the last one may lead nowhere yet: that file is made);
// false for a loop of links.
bool LinksFollow(std::string* target) {
  constexpr int kMaxLinks = 40;
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(*target, error))) return true;
    const fs::path link = fs::read_symlink(*target, error);
    if (error) return false;
    *target = (link.is_absolute() ? link : fs::path(*target).parent_path() / link).string();
  }
  return false;
}

TargetKind KindOf(const std::string& target) {
  struct stat st {};
  if (stat(target.c_str(), &st) != 0) return errno == ENOENT ? TargetKind::kNew : TargetKind::kOther;
  if (S_ISREG(st.st_mode)) return TargetKind::kFile;
  if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) return TargetKind::kStream;
  return TargetKind::kOther;
}

// A new file of its own in the target's folder (the rename then stays on one file system).
int TemporaryCreate(const std::string& target, std::string* name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = target + ".tmp" + std::to_string(getpid()) + "_" + std::to_string(attempt);
    const int fd = open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// A file is written beside its target and renamed over it, so a failed write leaves the old one.
bool FileReplace(const std::string& target, const std::string& text) {
  std::string temporary;
  const int fd = TemporaryCreate(target, &temporary);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, text) && fsync(fd) == 0;
  const bool closed = close(fd) == 0;
  if (written && closed && std::rename(temporary.c_str(), target.c_str()) == 0) return true;
  unlink(temporary.c_str());
  return false;
}

// A device or a pipe takes the report as it is written; its node stays.
bool StreamWrite(const std::string& target, const std::string& text) {
  const int fd = open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, text);
  return close(fd) == 0 && written;
}

}  // namespace

bool ReportFileWrite(const std::u16string& path, const std::string& text) {
  std::string target = win::PathToNative(path);
  if (!LinksFollow(&target)) return false;
  switch (KindOf(target)) {
    case TargetKind::kNew:
    case TargetKind::kFile:
      return FileReplace(target, text);
    case TargetKind::kStream:
      return StreamWrite(target, text);
    case TargetKind::kOther:
      break;
  }
  return false;
}

}  // namespace corvane::scan
