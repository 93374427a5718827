// Calls on files and folders by name: attributes, folders, delete/move/copy, and the path calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "system/SystemUtil.h"
#include "win/errnomap.h"
#include "win/file.h"
#include "win/utf.h"

using namespace corvane::win;
using namespace corvane::win::sys;

namespace {

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The name that decides the hidden attribute: the last component, trailing separators ignored.
std::string_view LastComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return BaseName(path);
}

// Follows symbolic links; a dangling link is described as itself.
bool FactsOf(const std::string& path, FileFacts* facts) {
  return StatFacts(AT_FDCWD, path.c_str(), 0, facts) ||
         StatFacts(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, facts);
}

// ENOTDIR for a folder call: the named thing is a file (ERROR_DIRECTORY) or a folder on the way is.
BOOL FailFolderCall(int err, const std::string& path) {
  struct stat st {};
  if (err == ENOTDIR && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
  return FailPath(err, path);
}

void SyncFolderOf(const std::string& path) {
  const int fd = open(DirName(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// Copies a regular file's bytes, permissions and last-write time, as CopyFileW does.
BOOL CopyRegularFile(const std::string& from, const std::string& to, bool failIfExists, bool sync) {
  const int src = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (src < 0) return FailPath(errno, from);
  struct stat ss {};
  fstat(src, &ss);
  struct stat ds {};
  DWORD refusal = 0;
  if (S_ISDIR(ss.st_mode)) {
    refusal = ERROR_ACCESS_DENIED;
  } else if (stat(to.c_str(), &ds) == 0) {
    if (ds.st_dev == ss.st_dev && ds.st_ino == ss.st_ino) refusal = ERROR_SHARING_VIOLATION;  // onto itself
    else if (failIfExists) refusal = ERROR_FILE_EXISTS;
    else if (S_ISDIR(ds.st_mode) || ModeIsReadOnly(ds.st_mode)) refusal = ERROR_ACCESS_DENIED;
  }
  if (refusal) {
    close(src);
    return Fail(refusal);
  }
  const int dst = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (failIfExists ? O_EXCL : 0), 0600);
  if (dst < 0) {
    const int err = errno;
    close(src);
    return err == EEXIST ? Fail(ERROR_FILE_EXISTS) : FailPath(err, to);
  }
  int err = 0;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = read(src, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) err = errno;
      break;
    }
    for (ssize_t done = 0; done < got && !err;) {
      const ssize_t put = write(dst, buffer + done, static_cast<size_t>(got - done));
      if (put < 0 && errno != EINTR) err = errno;
      if (put > 0) done += put;
    }
    if (err) break;
  }
  if (!err) {
    const timespec times[2] = {{0, UTIME_OMIT}, ss.st_mtim};
    futimens(dst, times);
    fchmod(dst, ss.st_mode & 07777);
    if (sync) fsync(dst);
  }
  close(dst);
  close(src);
  if (err) {
    unlink(to.c_str());
    return FailWithErrno(err);
  }
  return TRUE;
}

std::string Hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", value);
  return text;
}

}  // namespace

extern "C" {

DWORD GetFileAttributesW(LPCWSTR lpFileName) {
  if (!lpFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  const std::string path = PathToNative(lpFileName);
  FileFacts facts;
  if (!FactsOf(path, &facts)) {
    FailPath(errno, path);
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOf(AT_FDCWD, path.c_str(), facts.mode, LastComponent(path));
}

BOOL GetFileAttributesExW(LPCWSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId, LPVOID lpFileInformation) {
  if (!lpFileName || !lpFileInformation || fInfoLevelId != GetFileExInfoStandard) return Fail(ERROR_INVALID_PARAMETER);
  const std::string path = PathToNative(lpFileName);
  FileFacts facts;
  if (!FactsOf(path, &facts)) return FailPath(errno, path);
  auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(lpFileInformation);
  data->dwFileAttributes = AttributesOf(AT_FDCWD, path.c_str(), facts.mode, LastComponent(path));
  data->ftCreationTime = FileTimeFromTicks(facts.created);
  data->ftLastAccessTime = FileTimeFromTicks(facts.accessed);
  data->ftLastWriteTime = FileTimeFromTicks(facts.written);
  const uint64_t size = S_ISDIR(facts.mode) ? 0 : facts.size;
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size);
  return TRUE;
}

BOOL SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes) {
  if (!lpFileName) return Fail(ERROR_INVALID_PARAMETER);
  const std::string path = PathToNative(lpFileName);
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return FailPath(errno, path);
  if (S_ISDIR(st.st_mode)) return TRUE;  // read-only means nothing on a folder
  mode_t mode = st.st_mode & 07777;
  if (dwFileAttributes & FILE_ATTRIBUTE_READONLY) mode &= ~static_cast<mode_t>(0222);
  else if (ModeIsReadOnly(mode)) mode |= S_IWUSR;
  if (mode != (st.st_mode & 07777) && chmod(path.c_str(), mode) != 0) return FailWithErrno(errno);
  return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
  if (!lpPathName) return Fail(ERROR_INVALID_PARAMETER);
  const std::string path = PathToNative(lpPathName);
  if (mkdir(path.c_str(), 0777) == 0) return TRUE;
  return errno == EEXIST ? Fail(ERROR_ALREADY_EXISTS) : FailPath(errno, path);
}

BOOL RemoveDirectoryW(LPCWSTR lpPathName) {
  if (!lpPathName) return Fail(ERROR_INVALID_PARAMETER);
  const std::string path = PathToNative(lpPathName);
  if (rmdir(path.c_str()) == 0) return TRUE;
  if (errno == ENOTEMPTY || errno == EEXIST) return Fail(ERROR_DIR_NOT_EMPTY);
  return FailFolderCall(errno, path);
}

BOOL DeleteFileW(LPCWSTR lpFileName) {
  if (!lpFileName) return Fail(ERROR_INVALID_PARAMETER);
  const std::string path = PathToNative(lpFileName);
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return FailPath(errno, path);
  // Windows deletes neither folders nor read-only files this way.
  if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && ModeIsReadOnly(st.st_mode))) return Fail(ERROR_ACCESS_DENIED);
  return unlink(path.c_str()) == 0 ? TRUE : FailPath(errno, path);
}

BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags) {
  constexpr DWORD kKnown = MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH;
  if (!lpExistingFileName || !lpNewFileName || (dwFlags & ~kKnown)) return Fail(ERROR_INVALID_PARAMETER);
  const std::string from = PathToNative(lpExistingFileName);
  const std::string to = PathToNative(lpNewFileName);
  const bool replace = dwFlags & MOVEFILE_REPLACE_EXISTING;
  struct stat fs {};
  if (lstat(from.c_str(), &fs) != 0) return FailPath(errno, from);
  struct stat ts {};
  const bool targetExists = lstat(to.c_str(), &ts) == 0;
  const bool sameFile = targetExists && ts.st_dev == fs.st_dev && ts.st_ino == fs.st_ino;
  if (targetExists && !sameFile) {
    if (!replace) return Fail(ERROR_ALREADY_EXISTS);
    // Only a file replaces a file, and never a read-only one.
    if (S_ISDIR(fs.st_mode) || S_ISDIR(ts.st_mode) || (S_ISREG(ts.st_mode) && ModeIsReadOnly(ts.st_mode)))
      return Fail(ERROR_ACCESS_DENIED);
  }
  int rc = 0;
  if (replace) {
    rc = rename(from.c_str(), to.c_str());
  } else {
    rc = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && errno == EINVAL && !S_ISDIR(fs.st_mode)) rc = rename(from.c_str(), to.c_str());  // no support in the file system
    if (rc != 0 && errno == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
  }
  if (rc != 0 && errno == EXDEV) {
    if (!(dwFlags & MOVEFILE_COPY_ALLOWED) || !S_ISREG(fs.st_mode)) return Fail(ERROR_NOT_SAME_DEVICE);
    if (!CopyRegularFile(from, to, !replace, dwFlags & MOVEFILE_WRITE_THROUGH)) return FALSE;
    unlink(from.c_str());
    rc = 0;
  }
  if (rc != 0) return FailPath(errno, to);
  if (dwFlags & MOVEFILE_WRITE_THROUGH) SyncFolderOf(to);
  return TRUE;
}

BOOL MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName) {
  return MoveFileExW(lpExistingFileName, lpNewFileName, MOVEFILE_COPY_ALLOWED);
}

BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists) {
  if (!lpExistingFileName || !lpNewFileName) return Fail(ERROR_INVALID_PARAMETER);
  return CopyRegularFile(PathToNative(lpExistingFileName), PathToNative(lpNewFileName), bFailIfExists != FALSE, false);
}

DWORD GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer, LPWSTR* lpFilePart) {
  if (!lpFileName) return Fail(ERROR_INVALID_PARAMETER);
  if (!*lpFileName) return Fail(ERROR_INVALID_NAME);
  const std::u16string full = ToUtf16(FullPath(PathToNative(lpFileName)));
  const DWORD n = CopyOutOrSize(full, lpBuffer, nBufferLength);
  if (n == full.size() && lpFilePart)
    *lpFilePart = full.back() == u'/' ? nullptr : lpBuffer + full.rfind(u'/') + 1;
  return n;
}

DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer) {
  return CopyOutOrSize(ToUtf16(CurrentDirectory()), lpBuffer, nBufferLength);
}

BOOL SetCurrentDirectoryW(LPCWSTR lpPathName) {
  if (!lpPathName) return Fail(ERROR_INVALID_PARAMETER);
  const std::string path = PathToNative(lpPathName);
  return chdir(path.c_str()) == 0 ? TRUE : FailFolderCall(errno, path);
}

DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer) {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string dir = (tmpdir && *tmpdir) ? FullPath(tmpdir) : std::string("/tmp");
  if (dir.back() != '/') dir += '/';
  return CopyOutOrSize(ToUtf16(dir), lpBuffer, nBufferLength);
}

UINT GetTempFileNameW(LPCWSTR lpPathName, LPCWSTR lpPrefixString, UINT uUnique, LPWSTR lpTempFileName) {
  if (!lpPathName || !lpTempFileName) return Fail(ERROR_INVALID_PARAMETER);
  const std::string dir = PathToNative(lpPathName);
  const std::u16string_view prefix = lpPrefixString ? std::u16string_view(lpPrefixString) : std::u16string_view();
  const std::string stem = JoinPath(dir, ToUtf8(prefix.substr(0, 3)));
  auto give = [&](const std::string& name, UINT unique) -> UINT {
    const std::u16string text = ToUtf16(name);
    if (text.size() >= MAX_PATH) return Fail(ERROR_BUFFER_OVERFLOW);
    text.copy(lpTempFileName, text.size());
    lpTempFileName[text.size()] = 0;
    return unique;
  };
  if (uUnique & 0xFFFF) return give(stem + Hex(uUnique & 0xFFFF) + ".tmp", uUnique & 0xFFFF);

  struct stat st {};
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
  // Start from a value that differs between processes and calls, then count up past names in use.
  const unsigned start = static_cast<unsigned>(std::time(nullptr)) ^ static_cast<unsigned>(getpid() * 7919u);
  for (unsigned i = 0; i < 0x10000; ++i) {
    const unsigned unique = (start + i) & 0xFFFF;
    if (unique == 0) continue;
    const std::string name = stem + Hex(unique) + ".tmp";
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      close(fd);
      const UINT given = give(name, unique);
      if (!given) unlink(name.c_str());
      return given;
    }
    if (errno != EEXIST) return FailPath(errno, name);
  }
  return Fail(ERROR_FILE_EXISTS);
}

}  // extern "C"
