// Deliberate crashes for testing the crash handling of a deployment. Built in only with the CMake
// option CORVANE_CRASH_TEST; without it nothing can start a crash.
#pragma once
#include "windows.h"

// With CORVANE_CRASH_TEST: starts the named test ("read": a read through a null pointer, "write":
// a write through one) on a detached thread of its own and returns at once (S_OK; E_INVALIDARG for
// an unknown or null name). Without it: does nothing and returns S_FALSE.
HRESULT CrashTest_Start(LPCSTR test);

// Whether crash tests are built in.
bool CrashTest_Available();
