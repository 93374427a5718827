// Handle waits of the worker-thread objects, optionally dispatching the thread's messages.
#pragma once
#include "objbase.h"

// Waits for one handle while dispatching the calling thread's messages. S_OK when the handle is
// signalled, S_FALSE on time-out (INFINITE waits without limit), E_INVALIDARG for a null handle,
// otherwise the last-error HRESULT (E_FAIL when there is none). With `quit` set, a WM_QUIT ends
// the wait with S_FALSE and is posted again for the thread's own loop.
HRESULT WaitHandleWithMessages(HANDLE handle, DWORD timeoutMs, bool quit);

// The waiting part of the worker-thread objects.
class CWaitableObj {
 public:
  // Results as for WaitHandleWithMessages; pumps messages only when m_bPump is set.
  HRESULT Wait(HANDLE handle, DWORD timeoutMs);

  bool m_bPump = false;  // dispatch the thread's messages while waiting
  bool m_bQuit = true;   // stop waiting on WM_QUIT (with m_bPump)
};
