// The Win32 error code for a POSIX errno value, for the layer's calls that fail in the OS.
#pragma once
#include "win/base.h"

namespace corvane::win {
DWORD Win32ErrorFromErrno(int err);
// Sets the thread's last error from errno (or from the given value) and returns FALSE.
BOOL FailWithErrno(int err);
}  // namespace corvane::win
