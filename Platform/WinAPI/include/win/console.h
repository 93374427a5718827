// Console control handlers and message hooks.
//
// SIGINT, SIGTERM and SIGHUP become the console control events CTRL_C_EVENT, CTRL_SHUTDOWN_EVENT
// and CTRL_CLOSE_EVENT. The signal only wakes a thread of this layer, which calls the handlers
// there (never in signal context), the last added first, until one returns TRUE. SIGTERM and
// SIGHUP end the process after the handlers whatever they return; SIGINT ends it when none
// returned TRUE, as Windows' default handler does.
//
// A WH_GETMESSAGE hook runs on the hooked thread for every message that GetMessageW or
// PeekMessageW takes from its queue (WM_QUIT included), before the caller sees it.
#pragma once
#include "win/base.h"
#include "win/message.h"

#define CTRL_C_EVENT 0u
#define CTRL_BREAK_EVENT 1u
#define CTRL_CLOSE_EVENT 2u
#define CTRL_LOGOFF_EVENT 5u
#define CTRL_SHUTDOWN_EVENT 6u

#define WH_GETMESSAGE 3
#define HC_ACTION 0

CORVANE_DECLARE_HANDLE(HHOOK);

extern "C" {

using PHANDLER_ROUTINE = BOOL (*)(DWORD dwCtrlType);
// Adds or removes a handler. A removal returns once no call of the handler is running on another
// thread. A null handler is refused.
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, BOOL Add);

// Sends CTRL_C_EVENT as SIGINT or CTRL_BREAK_EVENT as SIGTERM to every process of a group, one
// started with CREATE_NEW_PROCESS_GROUP being numbered by its process id (0: the caller's group).
BOOL GenerateConsoleCtrlEvent(DWORD dwCtrlEvent, DWORD dwProcessGroupId);

using HOOKPROC = LRESULT (*)(INT code, WPARAM wParam, LPARAM lParam);
// WH_GETMESSAGE for one thread (dwThreadId, not 0) only. wParam of a call is PM_REMOVE or
// PM_NOREMOVE, lParam the MSG.
HHOOK SetWindowsHookExW(INT idHook, HOOKPROC lpfn, HINSTANCE hmod, DWORD dwThreadId);
// Returns once no call of the hook is running on another thread.
BOOL UnhookWindowsHookEx(HHOOK hhk);
LRESULT CallNextHookEx(HHOOK hhk, INT nCode, WPARAM wParam, LPARAM lParam);

}  // extern "C"
