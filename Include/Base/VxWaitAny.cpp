/*
 * Alternates between waiting on the handles and pumping messages, so the waiting thread still
 * serves its windows.
 */
#include "Base/VxWaitAny.h"

DWORD WaitAnyHandle(HANDLE first, HANDLE second) {
  const HANDLE handles[2] = {first, second};
  DWORD timeout = 1000;
  for (;;) {
    const DWORD result = MsgWaitForMultipleObjectsEx(2, handles, timeout, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    // Index 2, one past the handles, signals input; other results go straight back.
    if (result != WAIT_OBJECT_0 + 2) return result;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
      const DWORD signalled = WaitForMultipleObjects(2, handles, FALSE, 0);
      if (signalled < 2) return signalled;
    }
    // Only further pending input keeps the call alive now.
    timeout = 0;
  }
}
