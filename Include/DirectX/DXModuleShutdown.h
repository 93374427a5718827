// What the shared core of a module gives back when the module unloads: the per-thread video
// processors with their collector thread, and the module's frame factory reference.
#pragma once
#include "windows.h"

// Empties the processor table (its collector stopped first), then shuts the frame factory
// reference down (Base/VxModule). Harmless when there is nothing to give back.
void VxModuleShutdown();
// Makes the module's unload run VxModuleShutdown, unless the process is ending then (it takes
// everything back itself, and the modules the references lead to may already be finalised).
HRESULT VxModuleShutdownAtUnload();
