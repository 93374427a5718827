/*
 * At unload, an ATL termination callback empties the video processor map and then drops the frame
 * factory, unless the process is ending.
 */
#include "DirectX/DXModuleShutdown.h"

#include "Base/VxModule.h"
#include "DirectX/DX11VideoProcessor.h"
#include "atlbase.h"

void VxModuleShutdown() {
  DXV11ProcessorMapReset(true);
  QvFactory_Shutdown();
}

namespace {
void OnModuleUnload(DWORD_PTR) {
  if (!RtlDllShutdownInProgress()) VxModuleShutdown();
}
}  // namespace

HRESULT VxModuleShutdownAtUnload() { return ATL::AtlModule().AddTermFunc(&OnModuleUnload, 0); }
