// A wait for one of two handles that keeps the calling thread's window messages flowing.
#pragma once
#include "windows.h"

// Waits up to 1000 ms for either handle or for messages; pending messages are dispatched, the
// handles checked after each one. Once messages were dispatched the call lives on only while
// further messages are pending. The index (0 or 1) of the signalled handle, else WAIT_TIMEOUT
// (258), or WAIT_FAILED when the wait itself fails.
DWORD WaitAnyHandle(HANDLE first, HANDLE second);
