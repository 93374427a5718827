// The thread's last-error slot. It lives in the platform library, so every module of the
// process shares it, as on Windows.
#include "win/base.h"

namespace {
thread_local DWORD t_lastError = 0;
}

extern "C" DWORD GetLastError() { return t_lastError; }
extern "C" void SetLastError(DWORD code) { t_lastError = code; }
