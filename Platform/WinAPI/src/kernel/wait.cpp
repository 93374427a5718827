// The wait calls on kernel objects, and the sleeps (which are waits on nothing, so that APCs and
// TerminateThread reach a sleeping thread).
#include <sched.h>

#include "kernel/thread.h"
#include "kernel/waitable.h"

using namespace corvane::win;

namespace {

DWORD WaitOn(DWORD count, const HANDLE* handles, bool all, DWORD ms, bool alertable) {
  // Checked before anything is resolved: the arrays of WaitObjects hold MAXIMUM_WAIT_OBJECTS
  // entries, so a larger count would write past them.
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // Its shared pointers keep the objects alive even if another thread closes the handles during
  // the wait, as the request carries raw pointers only.
  WaitObjects objects;  // outlives the wait
  if (!ResolveWaitObjects(count, handles, all, objects)) return WAIT_FAILED;
  ThreadObject& self = CurrentThread();
  WaitRequest request;
  request.objects = objects.raw;
  request.count = count;
  request.all = all;
  request.milliseconds = ms;
  request.alertable = alertable;
  return WaitFor(self, request);
}

// With no objects, only the time-out, termination or, if alertable, an APC ends the wait; a
// time-out becomes 0.
DWORD SleepFor(DWORD ms, bool alertable) {
  WaitRequest request;
  request.milliseconds = ms;
  request.alertable = alertable;
  return WaitFor(CurrentThread(), request) == WAIT_IO_COMPLETION ? WAIT_IO_COMPLETION : 0;
}

}  // namespace

extern "C" {

DWORD WaitForSingleObject(HANDLE h, DWORD ms) { return WaitOn(1, &h, false, ms, false); }

DWORD WaitForSingleObjectEx(HANDLE h, DWORD ms, BOOL alertable) { return WaitOn(1, &h, false, ms, alertable != 0); }

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL all, DWORD ms) {
  return WaitOn(count, handles, all != 0, ms, false);
}

// In a wait for any, the array order decides: with handles 1 and 3 of four signalled at the call,
// it returns WAIT_OBJECT_0 + 1 and leaves 3 untaken.
DWORD WaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, BOOL all, DWORD ms, BOOL alertable) {
  return WaitOn(count, handles, all != 0, ms, alertable != 0);
}

void Sleep(DWORD ms) {
  if (ms == 0) {
    // This path never enters WaitFor, so it looks for termination itself, without making a record
    // for a thread that has none.
    if (ThreadObject* self = CurrentThreadIfAny(); self && self->terminating.load()) EndTerminatedThread();
    sched_yield();
    return;
  }
  SleepFor(ms, false);
}

DWORD SleepEx(DWORD ms, BOOL alertable) {
  if (ms == 0 && !alertable) {
    Sleep(0);
    return 0;
  }
  return SleepFor(ms, alertable != 0);
}

BOOL SwitchToThread() {
  sched_yield();
  return TRUE;
}

}  // extern "C"
