/*
 * Translates POSIX errno values into Win32 error codes, so that code built on system calls can
 * report failure the Win32 way. FailWithErrno runs the translation, stores the result in the
 * thread's last-error slot and returns FALSE for its caller to pass on.
 */
#include "win/errnomap.h"

#include <cerrno>

namespace corvane::win {

DWORD Win32ErrorFromErrno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC: return ERROR_DISK_FULL;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EBUSY: return ERROR_BUSY;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EAGAIN: return ERROR_LOCK_VIOLATION;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case ENOSYS:
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    case ECONNREFUSED: return ERROR_CONNECTION_REFUSED;
    case ECANCELED: return ERROR_OPERATION_ABORTED;
    case EIO: return ERROR_GEN_FAILURE;
    // An errno without a case of its own still yields a failure code, so it cannot read as
    // ERROR_SUCCESS.
    default: return ERROR_GEN_FAILURE;
  }
}

BOOL FailWithErrno(int err) {
  SetLastError(Win32ErrorFromErrno(err));
  return FALSE;
}

}  // namespace corvane::win
