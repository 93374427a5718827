// Closing and duplicating handles, for objects of every kind in the handle table.
#include "kernel/thread.h"
#include "kernel/waitable.h"

using namespace corvane::win;

namespace {

bool IsPseudo(HANDLE h) { return h == PseudoProcessHandle() || h == PseudoThreadHandle(); }

bool IsThisProcess(HANDLE h) {
  if (h == PseudoProcessHandle()) return true;
  auto object = HandleLookup(h);
  return object && object == CurrentProcessObject();
}

}  // namespace

extern "C" {

BOOL CloseHandle(HANDLE h) {
  if (IsPseudo(h)) return TRUE;  // as on Windows, closing a pseudo handle does nothing
  if (!HandleRemove(h)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target, DWORD, BOOL,
                     DWORD options) {
  if (!IsThisProcess(sourceProcess) || (target && !IsThisProcess(targetProcess))) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // The pseudo handles duplicate into real handles of the current thread and process.
  std::shared_ptr<KernelObject> object;
  if (source == PseudoThreadHandle())
    object = CurrentThreadShared();
  else if (source == PseudoProcessHandle())
    object = CurrentProcessObject();
  else
    object = HandleLookup(source);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if ((options & DUPLICATE_CLOSE_SOURCE) && !IsPseudo(source)) HandleRemove(source);
  if (target) *target = HandleInsert(std::move(object));
  return TRUE;
}

}  // extern "C"
