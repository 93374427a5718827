// File handles: CreateFileW and the calls on an open file.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "system/FileObject.h"
#include "system/SystemUtil.h"
#include "win/errnomap.h"
#include "win/file.h"
#include "win/handletable.h"
#include "win/pipe.h"
#include "win/utf.h"

// The kernel area's SetEvent, for the event of an OVERLAPPED; weak so that this area also builds
// and runs without it.
extern "C" BOOL SetEvent(HANDLE hEvent) __attribute__((weak));

using namespace corvane::win;
using namespace corvane::win::sys;

namespace {

// Stored in OVERLAPPED.Internal when a read at an offset finds no bytes left; ReadFile pairs it
// with ERROR_HANDLE_EOF.
constexpr ULONG_PTR kStatusEndOfFile = 0xC0000011;

// CreateFileW reports failure as INVALID_HANDLE_VALUE, not null, so the error helper is wrapped to
// return it.
HANDLE FailPathHandle(int err, const std::string& path) {
  FailPath(err, path);
  return INVALID_HANDLE_VALUE;
}

// The returned pointer keeps the object alive for the rest of the call, even if the handle is
// closed meanwhile. On null the last error is already set, so callers just return their failure
// value.
std::shared_ptr<FileObject> FileOf(HANDLE h) {
  auto f = HandleGet<FileObject>(h);
  if (!f) SetLastError(ERROR_INVALID_HANDLE);
  return f;
}

// Whatever is not a character device, FIFO or socket counts as disk, folders included. The type
// decides whether ReadFile, WriteFile and Seek honour offsets.
DWORD TypeOfMode(unsigned mode) {
  if (S_ISCHR(mode)) return FILE_TYPE_CHAR;
  if (S_ISFIFO(mode) || S_ISSOCK(mode)) return FILE_TYPE_PIPE;
  return FILE_TYPE_DISK;
}

// Reads until `n` bytes or the end of a disk file; one read for pipes and devices, as on Windows.
ssize_t ReadSome(const FileObject& f, void* buffer, size_t n, int64_t offset) {
  size_t done = 0;
  while (done < n) {
    char* at = static_cast<char*>(buffer) + done;
    // A negative offset means "at the descriptor's own pointer". Otherwise done is added on each
    // round: after 100 bytes at 4096 the next read starts at 4196.
    const ssize_t got = offset >= 0 ? pread(f.fd, at, n - done, offset + static_cast<int64_t>(done))
                                    : read(f.fd, at, n - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Bytes already read win over a later error and are returned as a short read; -1 means
      // nothing was read and errno still holds the reason.
      return done ? static_cast<ssize_t>(done) : -1;
    }
    done += static_cast<size_t>(got);
    if (got == 0 || f.type != FILE_TYPE_DISK) break;
  }
  return static_cast<ssize_t>(done);
}

// Repeats short writes until all n bytes are out. An error gives -1 even after some bytes were
// written, so the caller gets no partial count.
ssize_t WriteAll(const FileObject& f, const void* buffer, size_t n, int64_t offset) {
  size_t done = 0;
  while (done < n) {
    const char* at = static_cast<const char*>(buffer) + done;
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE, which FailPipe translates,
    // instead of raising SIGPIPE.
    const ssize_t put = offset >= 0 ? pwrite(f.fd, at, n - done, offset + static_cast<int64_t>(done))
                        : f.socket  ? send(f.fd, at, n - done, MSG_NOSIGNAL)
                                    : write(f.fd, at, n - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += static_cast<size_t>(put);
  }
  return static_cast<ssize_t>(done);
}

// A pipe's failures as Windows names them: a server instance without a client is listening, a
// read from a closed pipe finds it broken, a write to one finds no reader.
BOOL FailPipe(const FileObject& f, int err, bool writing) {
  // Must come first: without a descriptor the errno of the failed call says nothing about the
  // pipe.
  if (f.fd < 0) return Fail(ERROR_PIPE_LISTENING);
  if (err == ECONNRESET || err == EPIPE) return Fail(writing ? ERROR_NO_DATA : ERROR_BROKEN_PIPE);
  return FailWithErrno(err);
}

// Records the outcome in the OVERLAPPED and sets its event.
void Complete(LPOVERLAPPED ov, ULONG_PTR status, size_t bytes) {
  ov->Internal = status;
  ov->InternalHigh = bytes;
  // The event is set last, so a thread it wakes finds both fields filled in. SetEvent itself is
  // null when the weak symbol was not linked.
  if (ov->hEvent && SetEvent) SetEvent(ov->hEvent);
}

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
// OffsetHigh 1 with Offset 16 gives 4294967312.
int64_t OverlappedOffset(const OVERLAPPED& ov) {
  return static_cast<int64_t>((static_cast<uint64_t>(ov.OffsetHigh) << 32) | ov.Offset);
}

// The new position for a move; false (with the last error set) when it is invalid.
bool Seek(const FileObject& f, int64_t distance, DWORD method, bool limit32, int64_t* position) {
  if (f.type != FILE_TYPE_DISK) return Fail(ERROR_INVALID_FUNCTION);
  int64_t base = 0;
  if (method == FILE_CURRENT) {
    base = lseek(f.fd, 0, SEEK_CUR);
  } else if (method == FILE_END) {
    struct stat st {};
    // A failed fstat becomes -1 and shares the errno exit below with a failed lseek.
    base = fstat(f.fd, &st) == 0 ? st.st_size : -1;
  } else if (method != FILE_BEGIN) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (base < 0) return FailWithErrno(errno);
  int64_t target = 0;
  // All checks on the target come before the lseek that moves the pointer, so a refused move
  // leaves the position as it was.
  if (__builtin_add_overflow(base, distance, &target)) return Fail(ERROR_INVALID_PARAMETER);
  if (target < 0) return Fail(ERROR_NEGATIVE_SEEK);
  // Without a high part the caller could not receive a position above 32 bits.
  if (limit32 && target > 0xFFFFFFFFLL) return Fail(ERROR_INVALID_PARAMETER);
  if (lseek(f.fd, target, SEEK_SET) < 0) return FailWithErrno(errno);
  *position = target;
  return true;
}

bool OmitTime(const FILETIME* t) {
  return !t || (t->dwLowDateTime == 0 && t->dwHighDateTime == 0) ||
         (t->dwLowDateTime == 0xFFFFFFFFu && t->dwHighDateTime == 0xFFFFFFFFu);
}

}  // namespace

extern "C" {

// Checks the arguments, handles pipes and folders on paths of their own, then maps the disposition
// to open flags. On success the last error is meaningful too: it tells whether OPEN_ALWAYS or
// CREATE_ALWAYS found an existing file.
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
  if (!lpFileName) return FailHandle(ERROR_INVALID_PARAMETER);
  const std::string path = PathToNative(lpFileName);
  const DWORD disposition = dwCreationDisposition;
  const bool wantRead = dwDesiredAccess & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA);
  const bool wantWrite = dwDesiredAccess & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA);
  // True only when appending is the sole write right asked for; any wider write right permits
  // writes at chosen positions, which O_APPEND would override.
  const bool appendOnly =
      (dwDesiredAccess & FILE_APPEND_DATA) && !(dwDesiredAccess & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA));
  // Pipe names leave here, before the disposition checks and the stat, which apply to files only.
  if (IsPipeName(lpFileName)) return PipeClientOpen(lpFileName, wantRead, wantWrite);
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) return FailHandle(ERROR_INVALID_PARAMETER);
  if (disposition == TRUNCATE_EXISTING && !wantWrite) return FailHandle(ERROR_INVALID_PARAMETER);

  struct stat st {};
  // Any stat failure counts as "not there"; the open below then reports the actual error.
  const bool exists = stat(path.c_str(), &st) == 0;
  if (exists && disposition == CREATE_NEW) return FailHandle(ERROR_FILE_EXISTS);
  if (exists && S_ISDIR(st.st_mode)) {
    // Folders open only for their attributes and times, and only with backup semantics.
    if (!(dwFlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) || disposition == CREATE_ALWAYS ||
        disposition == TRUNCATE_EXISTING)
      return FailHandle(ERROR_ACCESS_DENIED);
    // O_DIRECTORY makes the open fail if the path has stopped being a folder since the stat. The
    // handle gets neither read nor write access, so ReadFile and WriteFile refuse it.
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return FailPathHandle(errno, path);
    HANDLE h = HandleInsert(std::make_shared<FileObject>(fd, true, FILE_TYPE_DISK, false, false));
    SetLastError(disposition == OPEN_ALWAYS ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
  }
  // The read-only attribute refuses writers, whoever they are.
  if (exists && wantWrite && ModeIsReadOnly(st.st_mode)) return FailHandle(ERROR_ACCESS_DENIED);

  int flags = O_CLOEXEC | (wantWrite ? (wantRead ? O_RDWR : O_WRONLY) : O_RDONLY);
  if (appendOnly) flags |= O_APPEND;
  if (dwFlagsAndAttributes & FILE_FLAG_WRITE_THROUGH) flags |= O_DSYNC;
  // The mode governs later opens only: a file created with 0444 can still be written through this
  // descriptor.
  const mode_t mode = (dwFlagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  bool existed = false;
  int fd = -1;
  switch (disposition) {
    case CREATE_NEW:
      // O_EXCL catches a file that appeared after the stat above.
      fd = open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
      if (fd < 0 && errno == EEXIST) return FailHandle(ERROR_FILE_EXISTS);
      break;
    case CREATE_ALWAYS:
    case OPEN_ALWAYS:
      // Create exclusively first, so that "it existed" is known for certain.
      for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        fd = open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
        if (fd >= 0 || errno != EEXIST) break;
        // No O_CREAT here: if the file was deleted since the exclusive attempt, this fails with
        // ENOENT and the loop tries to create it again, up to 8 times.
        fd = open(path.c_str(), flags | (disposition == CREATE_ALWAYS ? O_TRUNC : 0));
        if (fd >= 0) existed = true;
        else if (errno != ENOENT) break;
      }
      break;
    case OPEN_EXISTING: fd = open(path.c_str(), flags); break;
    case TRUNCATE_EXISTING: fd = open(path.c_str(), flags | O_TRUNC); break;
  }
  // errno is still that of the last open. The fallback is limited to dispositions that keep the
  // contents and to requests for neither reading nor writing.
  if (fd < 0 && errno == EACCES && exists && !wantRead && !wantWrite &&
      (disposition == OPEN_EXISTING || disposition == OPEN_ALWAYS)) {
    fd = open(path.c_str(), O_PATH | O_CLOEXEC);  // an open for attributes only needs no permission
    existed = disposition == OPEN_ALWAYS;
  }
  if (fd < 0) return FailPathHandle(errno, path);

  struct stat opened {};
  // The type comes from the open descriptor, because the earlier stat may have found nothing or a
  // different file.
  fstat(fd, &opened);
  auto file = std::make_shared<FileObject>(fd, true, TypeOfMode(opened.st_mode), wantRead, wantWrite);
  if (dwFlagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) file->deleteOnClose = FullPath(path);
  HANDLE h = HandleInsert(std::move(file));
  // Set after HandleInsert, so that nothing in between can overwrite the answer.
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

// The read is finished before the call returns, even with an OVERLAPPED, which then only supplies
// the offset for disk files and receives the outcome.
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped) {
  // Cleared before any check, so a failed call reports 0 bytes.
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
  auto f = FileOf(hFile);
  if (!f) return FALSE;
  if (!f->canRead) return Fail(ERROR_ACCESS_DENIED);
  if (!lpBuffer && nNumberOfBytesToRead) return Fail(ERROR_NOACCESS);
  const bool atOffset = lpOverlapped && f->type == FILE_TYPE_DISK;  // pipes have no offsets
  const int64_t offset = atOffset ? OverlappedOffset(*lpOverlapped) : -1;
  const ssize_t got = ReadSome(*f, lpBuffer, nNumberOfBytesToRead, offset);
  if (got < 0) return f->type == FILE_TYPE_PIPE ? FailPipe(*f, errno, false) : FailWithErrno(errno);
  // pread does not move the pointer: 100 bytes read at 4096 must leave it at 4196.
  if (atOffset) lseek(f->fd, offset + got, SEEK_SET);  // a synchronous handle's pointer follows
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = static_cast<DWORD>(got);
  // A request for 0 bytes also gets 0 and must not be taken for the end.
  const bool ended = got == 0 && nNumberOfBytesToRead > 0;
  if (lpOverlapped) {
    Complete(lpOverlapped, ended && atOffset ? kStatusEndOfFile : 0, static_cast<size_t>(got));
    if (ended && atOffset) return Fail(ERROR_HANDLE_EOF);  // only a plain read reports the end as success
  }
  // No bytes from a pipe means that the writing side is closed. A plain disk read at the end
  // returns TRUE with a count of 0 instead.
  if (ended && f->type == FILE_TYPE_PIPE) return Fail(ERROR_BROKEN_PIPE);
  return TRUE;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped) {
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
  auto f = FileOf(hFile);
  if (!f) return FALSE;
  if (!f->canWrite) return Fail(ERROR_ACCESS_DENIED);
  if (!lpBuffer && nNumberOfBytesToWrite) return Fail(ERROR_NOACCESS);
  const bool atOffset = lpOverlapped && f->type == FILE_TYPE_DISK;
  int64_t offset = atOffset ? OverlappedOffset(*lpOverlapped) : -1;
  // Combined as usual, these halves would give -1, which WriteAll takes as "write at the current
  // pointer".
  if (atOffset && lpOverlapped->Offset == 0xFFFFFFFFu && lpOverlapped->OffsetHigh == 0xFFFFFFFFu) {
    struct stat st {};  // this offset means "at the end of the file"
    offset = fstat(f->fd, &st) == 0 ? st.st_size : 0;
  }
  const ssize_t put = WriteAll(*f, lpBuffer, nNumberOfBytesToWrite, offset);
  if (put < 0) return f->type == FILE_TYPE_PIPE ? FailPipe(*f, errno, true) : FailWithErrno(errno);
  // pwrite leaves the pointer alone, so it is moved past the written bytes as in ReadFile.
  if (atOffset) lseek(f->fd, offset + put, SEEK_SET);
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = static_cast<DWORD>(put);
  if (lpOverlapped) Complete(lpOverlapped, 0, static_cast<size_t>(put));
  return TRUE;
}

// Joins the two halves into one signed distance. The low half goes through uint32_t so that its
// sign does not spread over the high half: high -1 with low -10 gives -10. The new position is
// returned split the same way.
DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod) {
  auto f = FileOf(hFile);
  if (!f) return INVALID_SET_FILE_POINTER;
  // Without the high part the distance is a signed 32-bit value.
  const int64_t distance = lpDistanceToMoveHigh
                               ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*lpDistanceToMoveHigh)) << 32) |
                                                      static_cast<uint32_t>(lDistanceToMove))
                               : lDistanceToMove;
  int64_t position = 0;
  if (!Seek(*f, distance, dwMoveMethod, !lpDistanceToMoveHigh, &position)) return INVALID_SET_FILE_POINTER;
  if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = static_cast<LONG>(position >> 32);
  SetLastError(NO_ERROR);  // callers tell a position of 0xFFFFFFFF from a failure this way
  return static_cast<DWORD>(position);
}

// The position comes back as a full 64-bit value, so Seek runs without the 32-bit limit and the
// last error needs no clearing on success.
BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                      DWORD dwMoveMethod) {
  auto f = FileOf(hFile);
  if (!f) return FALSE;
  int64_t position = 0;
  if (!Seek(*f, liDistanceToMove.QuadPart, dwMoveMethod, false, &position)) return FALSE;
  if (lpNewFilePointer) lpNewFilePointer->QuadPart = position;
  return TRUE;
}

BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
  auto f = FileOf(hFile);
  if (!f) return FALSE;
  struct stat st {};
  if (fstat(f->fd, &st) != 0) return FailWithErrno(errno);
  // Folders, pipes and devices report 0, since st_size is a content length only for regular files.
  lpFileSize->QuadPart = S_ISREG(st.st_mode) ? st.st_size : 0;
  return TRUE;
}

// A low half of 0xFFFFFFFF is also a valid size, so the last error is cleared on success to tell
// it from INVALID_FILE_SIZE.
DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(hFile, &size)) return INVALID_FILE_SIZE;
  if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(size.HighPart);
  SetLastError(NO_ERROR);
  return size.LowPart;
}

BOOL SetEndOfFile(HANDLE hFile) {
  auto f = FileOf(hFile);
  if (!f) return FALSE;
  if (!f->canWrite) return Fail(ERROR_ACCESS_DENIED);
  // The file ends where the pointer stands, so callers seek first. ftruncate works both ways: at
  // position 100 a file of 40 bytes grows by 60 zero bytes.
  const off_t position = lseek(f->fd, 0, SEEK_CUR);
  if (position < 0 || ftruncate(f->fd, position) != 0) return FailWithErrno(errno);
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE hFile) {
  auto f = FileOf(hFile);
  if (!f) return FALSE;
  if (!f->canWrite) return Fail(ERROR_ACCESS_DENIED);
  // fsync gives EINVAL for descriptors that cannot be synchronised, and that counts as success.
  if (fsync(f->fd) != 0 && errno != EINVAL && errno != EROFS) return FailWithErrno(errno);  // pipes: nothing to do
  return TRUE;
}

BOOL GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime, LPFILETIME lpLastWriteTime) {
  auto f = FileOf(hFile);
  if (!f) return FALSE;
  FileFacts facts;
  // The empty path with AT_EMPTY_PATH asks about the descriptor itself, so the answer holds even
  // if the file was renamed.
  if (!StatFacts(f->fd, "", AT_EMPTY_PATH, &facts)) return FailWithErrno(errno);
  if (lpCreationTime) *lpCreationTime = FileTimeFromTicks(facts.created);
  if (lpLastAccessTime) *lpLastAccessTime = FileTimeFromTicks(facts.accessed);
  if (lpLastWriteTime) *lpLastWriteTime = FileTimeFromTicks(facts.written);
  return TRUE;
}

BOOL SetFileTime(HANDLE hFile, const FILETIME* lpCreationTime, const FILETIME* lpLastAccessTime,
                 const FILETIME* lpLastWriteTime) {
  auto f = FileOf(hFile);
  if (!f) return FALSE;
  // A null time, 0 or all ones leaves that time as it is.
  timespec times[2]{};
  // The order is fixed by futimens: access time first, then modification time.
  const FILETIME* given[2] = {lpLastAccessTime, lpLastWriteTime};
  for (int i = 0; i < 2; ++i) {
    if (OmitTime(given[i])) times[i].tv_nsec = UTIME_OMIT;
    else times[i] = TimespecFromTicks(TicksFromFileTime(*given[i]));
  }
  if (futimens(f->fd, times) == 0) return TRUE;
  // futimens reports EBADF for an O_PATH descriptor; other errors are final.
  if (errno != EBADF) return FailWithErrno(errno);
  // Opened for attributes only (O_PATH): through the descriptor's name.
  const std::string self = "/proc/self/fd/" + std::to_string(f->fd);
  // With flags 0 the call follows the /proc link to the file; not following it would address the
  // link itself.
  return utimensat(AT_FDCWD, self.c_str(), times, 0) == 0 ? TRUE : FailWithErrno(errno);
}

DWORD GetFileType(HANDLE hFile) {
  auto f = FileOf(hFile);
  // For a bad handle FileOf has set the last error, which tells this FILE_TYPE_UNKNOWN from a real
  // type.
  return f ? f->type : static_cast<DWORD>(FILE_TYPE_UNKNOWN);
}

HANDLE GetStdHandle(DWORD nStdHandle) {
  int fd = -1;
  if (nStdHandle == STD_INPUT_HANDLE) fd = 0;
  else if (nStdHandle == STD_OUTPUT_HANDLE) fd = 1;
  else if (nStdHandle == STD_ERROR_HANDLE) fd = 2;
  else return FailHandle(ERROR_INVALID_HANDLE);
  // The lock makes threads that ask for the same stream at once share one handle instead of
  // inserting two.
  static std::mutex* lock = new std::mutex;
  static HANDLE handles[3] = {};
  std::lock_guard guard(*lock);
  // A cached handle that is no longer in the table, for example after being closed, is replaced by
  // a new one.
  if (handles[fd] && HandleLookup(handles[fd])) return handles[fd];
  const int fl = fcntl(fd, F_GETFL);
  struct stat st {};
  // Nothing is cached here, so a later call looks at the descriptor again.
  if (fl < 0 || fstat(fd, &st) != 0) return nullptr;  // no such stream
  // The rights follow the way the descriptor was opened: a terminal opened O_RDWR can be both read
  // and written through its handle.
  const int access = fl & O_ACCMODE;
  handles[fd] = HandleInsert(std::make_shared<FileObject>(fd, false, TypeOfMode(st.st_mode),
                                                          access != O_WRONLY, access != O_RDONLY));
  return handles[fd];
}

}  // extern "C"
