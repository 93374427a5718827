// The input of a run as a file for the readers that take a path: an anonymous file of the process
// (memfd), named by its /proc/self/fd path and rewritten for every input. It lives only in memory,
// so that a harness leaves no file behind, also when a run ends in a crash report.
#pragma once
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "win/utf.h"

class FuzzInputFile {
 public:
  FuzzInputFile() : m_fd(memfd_create("fuzz-input", 0)), m_path("/proc/self/fd/" + std::to_string(m_fd)) {}
  ~FuzzInputFile() {
    if (m_fd >= 0) close(m_fd);
  }
  FuzzInputFile(const FuzzInputFile&) = delete;
  FuzzInputFile& operator=(const FuzzInputFile&) = delete;

  // Replaces the content with the bytes; false when they could not all be written.
  bool Write(const uint8_t* data, size_t size) {
    if (m_fd < 0 || ftruncate(m_fd, 0) != 0) return false;
    for (size_t done = 0; done < size;) {
      const ssize_t n = pwrite(m_fd, data + done, size - done, static_cast<off_t>(done));
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  const std::string& Path() const { return m_path; }
  std::u16string WidePath() const { return corvane::win::ToUtf16(m_path); }

 private:
  int m_fd;
  std::string m_path;
};
