/*
 * Non-template helpers for the thread classes: adjusting the calling thread's priority, and
 * building the names and warnings for their trace lines. The priority state is per thread, so
 * PriorityFollow affects just its caller and needs no lock.
 */
#include "Base/VxThreads.h"

#include <algorithm>
#include <cstdio>

namespace VxThreads {
namespace {
// The calling thread's own priority while PriorityFollow keeps it raised; ERROR_RETURN otherwise.
thread_local INT t_ownPriority = THREAD_PRIORITY_ERROR_RETURN;
}  // namespace

void PriorityFollow(INT wanted) {
  // An out-of-range request becomes the lowest priority, which the maximum below turns into "no
  // raise".
  if (wanted < THREAD_PRIORITY_IDLE || wanted > THREAD_PRIORITY_TIME_CRITICAL) wanted = THREAD_PRIORITY_IDLE;
  const HANDLE self = GetCurrentThread();
  const INT current = GetThreadPriority(self);
  // While raised, the current priority is not the thread's own, so the remembered one counts. With
  // own 0, a request of 2 sets 2 and stores 0; a later request of -15 restores 0 and clears the
  // store.
  const INT own = t_ownPriority != THREAD_PRIORITY_ERROR_RETURN ? t_ownPriority : current;
  const INT target = std::max(own, wanted);
  if (target != current) SetThreadPriority(self, target);
  t_ownPriority = target == own ? THREAD_PRIORITY_ERROR_RETURN : own;
}

std::string QualifiedName(const char* prettyFunction, const char* pattern) {
  // g++ spells the template argument as "[with T = Name; ...]" or "[with T = Name]".
  std::string pretty = prettyFunction ? prettyFunction : "";
  // Stays "?" when the marker is absent, so the trace name is still usable.
  std::string type = "?";
  const std::string marker = "[with T = ";
  if (const size_t at = pretty.find(marker); at != std::string::npos) {
    const size_t from = at + marker.size();
    size_t to = pretty.find_first_of(";]", from);
    if (to == std::string::npos) to = pretty.size();
    type = pretty.substr(from, to - from);
  }
  std::string out = pattern;
  if (const size_t at = out.find("%s"); at != std::string::npos) out.replace(at, 2, type);
  return out;
}

void WarnNotStopped(DWORD threadId, const std::string& function) {
  if (!VxLogIsOpen()) return;
  char16_t exe[MAX_PATH] = {};
  char16_t dll[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  HMODULE self = nullptr;
  // Finds the module containing this function by its address. The reference count is left
  // unchanged, so no FreeLibrary is due; on failure the DLL name stays empty.
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&WarnNotStopped), &self))
    GetModuleFileNameW(self, dll, MAX_PATH);
  const DWORD current = GetCurrentThreadId();
  VX_TRACE_AT("Include\\Base\\VxHelpers", eVxLL_Warning, "CSimpleThreadBase::~CSimpleThreadBase",
              u"WARNING !!! Thread %04X(%d) NOT STOPPED before destroying.\nCurrent:%04X(%d) %hs\nEXE: %ws\nDLL: %ws",
              threadId, threadId, current, current, function.c_str(), exe, dll);
}

}  // namespace VxThreads
