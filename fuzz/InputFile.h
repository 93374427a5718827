// The input of a run as a file, for the readers that take a path; rewritten for every input and
// left nowhere when the harness ends, also in a crash report.
// - FuzzInputFile: an anonymous file of the process (memfd) named by its /proc/self/fd path, for
//   readers that open that one file.
// - FuzzInputFolder: a file in a private folder, for readers that also look for files beside it (a
//   model's textures), which find nothing there.
// - FuzzPrivateFolder: the private folder itself (in /dev/shm), for a harness that keeps files of
//   its own. A child process removes it with all it holds once the harness has ended, however it
//   ended (an exit, a crash, libFuzzer's stop at a time-out or out of memory, a kill).
#pragma once
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "win/utf.h"

class FuzzInputBase {
 public:
  FuzzInputBase(const FuzzInputBase&) = delete;
  FuzzInputBase& operator=(const FuzzInputBase&) = delete;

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

 protected:
  FuzzInputBase() = default;
  ~FuzzInputBase() {
    if (m_fd >= 0) close(m_fd);
  }

  int m_fd = -1;
  std::string m_path;
};

class FuzzInputFile : public FuzzInputBase {
 public:
  FuzzInputFile() {
    m_fd = memfd_create("fuzz-input", MFD_CLOEXEC);
    m_path = "/proc/self/fd/" + std::to_string(m_fd);
  }
};

class FuzzPrivateFolder {
 public:
  FuzzPrivateFolder() {
    // In memory (tmpfs) where the system has it: a file on disk takes a journal write per input.
    char shared[] = "/dev/shm/corvane-fuzz-XXXXXX";
    char temporary[] = "/tmp/corvane-fuzz-XXXXXX";
    const char* folder = mkdtemp(shared) ? shared : mkdtemp(temporary);
    if (!folder) return;
    m_path = folder;
    RemoveWhenEnded();
  }
  FuzzPrivateFolder(const FuzzPrivateFolder&) = delete;
  FuzzPrivateFolder& operator=(const FuzzPrivateFolder&) = delete;

  // Empty when no folder could be made.
  const std::string& Path() const { return m_path; }

 private:
  // A child waits on a pipe whose only writing end this process holds: the end closes with the
  // process, and the child becomes "rm -rf" of the folder. It ignores the signals that a terminal
  // sends to the whole group, so that it outlives the harness, and calls nothing but system calls
  // between the fork and the exec (the harness may have threads).
  void RemoveWhenEnded() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    if (fork() == 0) {
      close(ends[1]);
      for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(signal, SIG_IGN);
      char byte;
      for (ssize_t n; (n = read(ends[0], &byte, 1)) > 0 || (n < 0 && errno == EINTR);) {
      }
      execl("/bin/rm", "rm", "-rf", "--", m_path.c_str(), static_cast<char*>(nullptr));
      _exit(1);
    }
    close(ends[0]);
  }

  std::string m_path;
};

class FuzzInputFolder : public FuzzInputBase {
 public:
  explicit FuzzInputFolder(const char* name) {
    if (m_folder.Path().empty()) return;
    m_path = m_folder.Path() + "/" + name;
    m_fd = open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  }

 private:
  FuzzPrivateFolder m_folder;
};
