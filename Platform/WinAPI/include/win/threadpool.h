// The process's thread pool: work objects, one-shot callbacks and QueueUserWorkItem. One pool per
// process; workers are added when none is idle (callbacks may block for a long time) and retire
// after being idle for a while.
#pragma once
#include "win/base.h"

struct TP_CALLBACK_INSTANCE;
struct TP_WORK;
struct TP_POOL;
struct TP_CLEANUP_GROUP;
using PTP_CALLBACK_INSTANCE = TP_CALLBACK_INSTANCE*;
using PTP_WORK = TP_WORK*;
using PTP_POOL = TP_POOL*;
using PTP_CLEANUP_GROUP = TP_CLEANUP_GROUP*;
using TP_VERSION = DWORD;
using PTP_VERSION = TP_VERSION*;

using PTP_WORK_CALLBACK = void (*)(PTP_CALLBACK_INSTANCE Instance, PVOID Context, PTP_WORK Work);
using PTP_SIMPLE_CALLBACK = void (*)(PTP_CALLBACK_INSTANCE Instance, PVOID Context);
using PTP_CLEANUP_GROUP_CANCEL_CALLBACK = void (*)(PVOID ObjectContext, PVOID CleanupContext);

enum TP_CALLBACK_PRIORITY {
  TP_CALLBACK_PRIORITY_HIGH,
  TP_CALLBACK_PRIORITY_NORMAL,
  TP_CALLBACK_PRIORITY_LOW,
  TP_CALLBACK_PRIORITY_INVALID,
  TP_CALLBACK_PRIORITY_COUNT = TP_CALLBACK_PRIORITY_INVALID
};

// The callback environment (version 3). Accepted by the calls below; every callback runs in the
// process's one pool whatever it says.
struct TP_CALLBACK_ENVIRON_V3 {
  TP_VERSION Version;
  PTP_POOL Pool;
  PTP_CLEANUP_GROUP CleanupGroup;
  PTP_CLEANUP_GROUP_CANCEL_CALLBACK CleanupGroupCancelCallback;
  PVOID RaceDll;
  PVOID ActivationContext;
  PTP_SIMPLE_CALLBACK FinalizationCallback;
  union {
    DWORD Flags;
    struct {
      DWORD LongFunction : 1;
      DWORD Persistent : 1;
      DWORD Private : 30;
    } s;
  } u;
  TP_CALLBACK_PRIORITY CallbackPriority;
  DWORD Size;
};
using TP_CALLBACK_ENVIRON = TP_CALLBACK_ENVIRON_V3;
using PTP_CALLBACK_ENVIRON = TP_CALLBACK_ENVIRON*;
static_assert(sizeof(TP_CALLBACK_ENVIRON_V3) == 72);

// QueueUserWorkItem flags (hints; every item runs on a pool worker).
#define WT_EXECUTEDEFAULT 0x00000000
#define WT_EXECUTEINIOTHREAD 0x00000001
#define WT_EXECUTELONGFUNCTION 0x00000010
#define WT_EXECUTEINPERSISTENTTHREAD 0x00000080

extern "C" {
void InitializeThreadpoolEnvironment(PTP_CALLBACK_ENVIRON pcbe);
void DestroyThreadpoolEnvironment(PTP_CALLBACK_ENVIRON pcbe);

// A work object; null with the last error set when the callback is null.
PTP_WORK CreateThreadpoolWork(PTP_WORK_CALLBACK pfnwk, PVOID pv, PTP_CALLBACK_ENVIRON pcbe);
// Queues one more run of the work object's callback.
void SubmitThreadpoolWork(PTP_WORK pwk);
// Waits until every submitted callback of the work object has returned; with
// fCancelPendingCallbacks, submissions that have not started are dropped first. Called from one of
// the object's own callbacks, it does not wait for that callback.
void WaitForThreadpoolWorkCallbacks(PTP_WORK pwk, BOOL fCancelPendingCallbacks);
// Releases the work object; submissions still outstanding run, then the object goes.
void CloseThreadpoolWork(PTP_WORK pwk);

BOOL TrySubmitThreadpoolCallback(PTP_SIMPLE_CALLBACK pfns, PVOID pv, PTP_CALLBACK_ENVIRON pcbe);
// TRUE when the pool can still run other callbacks while this one goes on.
BOOL CallbackMayRunLong(PTP_CALLBACK_INSTANCE pci);
BOOL QueueUserWorkItem(LPTHREAD_START_ROUTINE Function, PVOID Context, ULONG Flags);
}
