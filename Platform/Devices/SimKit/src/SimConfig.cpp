#include "SimKit/SimConfig.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Closes a descriptor when it goes.
struct FileDescriptor {
  int fd;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

bool Fail(std::string* error, std::string reason) {
  *error = std::move(reason);
  return false;
}

std::string TooLarge() { return "larger than " + std::to_string(kSimConfigMaxBytes) + " bytes"; }

}  // namespace

bool SimConfigFileRead(const char* path, std::string* text, std::string* error) {
  text->clear();
  // A device or FIFO is refused before it is opened; the descriptor's own type is checked again in
  // case the name changed between, and opening without blocking keeps a FIFO put there from waiting.
  struct stat info {};
  if (::stat(path, &info) != 0) return Fail(error, std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return Fail(error, "not a regular file");
  const FileDescriptor file{::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (file.fd < 0) return Fail(error, std::strerror(errno));
  if (::fstat(file.fd, &info) != 0) return Fail(error, std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return Fail(error, "not a regular file");
  if (info.st_size > kSimConfigMaxBytes) return Fail(error, TooLarge());
  // Reads to the end, but no further than one byte past the limit: a file that grows meanwhile is
  // refused, not followed.
  std::string content;
  char chunk[65536];
  while (content.size() <= static_cast<size_t>(kSimConfigMaxBytes)) {
    const ssize_t n = ::read(file.fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(error, std::strerror(errno));
    if (n == 0) break;
    content.append(chunk, static_cast<size_t>(n));
  }
  if (content.size() > static_cast<size_t>(kSimConfigMaxBytes)) return Fail(error, TooLarge());
  *text = std::move(content);
  return true;
}

std::string SimConfigTextFromEnvironment(const char* variable, const char* kitName) {
  const char* path = std::getenv(variable);
  if (!path || !*path) return {};
  std::string text, error;
  if (!SimConfigFileRead(path, &text, &error)) {
    std::fprintf(stderr, "%s kit: cannot read %s file %s: %s\n", kitName, variable, path, error.c_str());
    return {};
  }
  return text;
}
