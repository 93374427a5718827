// Power requests of a thread that keeps a display or an output card busy. There is no idle power
// management to hold off here: the call only answers the previous state, as Windows does.
#pragma once
#include "win/base.h"

typedef DWORD EXECUTION_STATE;
#define ES_SYSTEM_REQUIRED ((EXECUTION_STATE)0x00000001)
#define ES_DISPLAY_REQUIRED ((EXECUTION_STATE)0x00000002)
#define ES_CONTINUOUS ((EXECUTION_STATE)0x80000000)

extern "C" EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE esFlags);
