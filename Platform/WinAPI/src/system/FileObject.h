// The kernel object behind a file handle, shared by the file calls and the named pipes.
#pragma once
#include <unistd.h>

#include <atomic>
#include <string>

#include "win/file.h"
#include "win/handletable.h"

namespace corvane::win::sys {

class FileObject : public KernelObject {
 public:
  FileObject(int fd, bool owns, DWORD type, bool canRead, bool canWrite)
      : fd(fd), owns(owns), type(type), canRead(canRead), canWrite(canWrite) {}
  ~FileObject() override {
    if (owns && fd >= 0) close(fd);
    if (!deleteOnClose.empty()) unlink(deleteOnClose.c_str());
  }
  ObjectKind Kind() const override { return ObjectKind::File; }

  // -1 for a pipe server instance that has no client; it changes only on connecting and
  // disconnecting such an instance.
  std::atomic<int> fd;
  const bool owns;  // false for the standard streams, which stay open
  const DWORD type;
  const bool canRead;
  const bool canWrite;
  bool socket = false;  // a pipe end: writes must not raise SIGPIPE
  std::string deleteOnClose;
};

}  // namespace corvane::win::sys

namespace corvane::win::sys {

// Set the last error and give the call's failure value.
inline BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}
inline HANDLE FailHandle(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

// "\\.\pipe\<name>" (either separator, any case of "pipe").
bool IsPipeName(LPCWSTR path);
// CreateFileW of a pipe name: the client end of a free instance of the pipe.
HANDLE PipeClientOpen(LPCWSTR path, bool canRead, bool canWrite);

}  // namespace corvane::win::sys
