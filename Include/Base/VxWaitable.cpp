#include "Base/VxWaitable.h"

namespace {

// The result of a wait that returned neither the handle nor a time-out.
HRESULT FailedWait() { return HResultFromLastError(); }

}  // namespace

HRESULT WaitHandleWithMessages(HANDLE handle, DWORD timeoutMs, bool quit) {
  if (!handle) return E_INVALIDARG;
  const bool limited = timeoutMs != INFINITE;
  const DWORD start = limited ? GetTickCount() : 0;
  DWORD remaining = timeoutMs;
  // The time left, or false once the time-out has passed.
  auto timeLeft = [&]() {
    if (!limited) return true;
    const DWORD elapsed = GetTickCount() - start;
    if (elapsed >= timeoutMs) return false;
    remaining = timeoutMs - elapsed;
    return true;
  };
  for (;;) {
    SetLastError(0);
    const DWORD r = MsgWaitForMultipleObjects(1, &handle, FALSE, remaining, QS_ALLINPUT);
    if (r == WAIT_OBJECT_0) return S_OK;
    if (r == WAIT_TIMEOUT) return S_FALSE;
    if (r != WAIT_OBJECT_0 + 1) return FailedWait();
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (quit && msg.message == WM_QUIT) {
        PostQuitMessage(static_cast<INT>(msg.wParam));
        return S_FALSE;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
      SetLastError(0);
      const DWORD now = WaitForSingleObject(handle, 0);
      if (now == WAIT_OBJECT_0) return S_OK;
      if (now != WAIT_TIMEOUT) return FailedWait();
      if (!timeLeft()) return S_FALSE;
    }
    // Input that left no message (or a wake without one) must not stretch the time-out either.
    if (!timeLeft()) return S_FALSE;
  }
}

HRESULT CWaitableObj::Wait(HANDLE handle, DWORD timeoutMs) {
  if (!handle) return E_INVALIDARG;
  if (m_bPump) return WaitHandleWithMessages(handle, timeoutMs, m_bQuit);
  SetLastError(0);
  const DWORD r = WaitForSingleObject(handle, timeoutMs);
  if (r == WAIT_OBJECT_0) return S_OK;
  if (r == WAIT_TIMEOUT) return S_FALSE;
  return FailedWait();
}
