// Whether a frame object was made in this process.
#pragma once
#include "objbase.h"

// True when `object` was made in this process: the process id of its IQvFrame, else its side-data
// text "_process_pid_", equals the current process id. An object that tells neither (a null one
// included) counts as local.
bool Frame_IsLocalProcess(IUnknown* object);
