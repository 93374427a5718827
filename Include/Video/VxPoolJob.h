// Hands one job of a split picture operation to the process thread pool, or runs it on this thread
// when no event or no pool thread can be had.
#pragma once
#include "TypeLib/VxTypes.h"
#include "windows.h"

// Queues `proc(job)` with a fresh manual-reset event in `done`, which the worker sets when finished,
// and returns that event for the caller to wait on and close. When the event or the queueing fails,
// `done` is left null, `runHere()` does the job on this thread and nullptr is returned.
template <class Job, class RunHere>
HANDLE VxQueueOrRun(LPTHREAD_START_ROUTINE proc, Job* job, HANDLE& done, RunHere&& runHere) {
  done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (done && QueueUserWorkItem(proc, job, 0)) return done;
  if (done) CloseHandle(done), done = nullptr;
  runHere();
  return nullptr;
}

// Waits for each queued job's event (null entries are jobs run here) and closes it.
template <class Events>
void VxWaitAndClose(const Events& events) {
  for (HANDLE h : events)
    if (h) WaitForSingleObject(h, INFINITE), CloseHandle(h);
}
