// Corvane.Live.x64: the live object for the programs that create it by class identifier. The
// frame-level live source and its parts are compiled in.
#include "CoVxLiveQv.h"
#include "DirectX/DXModuleShutdown.h"
#include "com/module.h"

OBJECT_ENTRY_AUTO(CLSID_VxLive, CCoVxLiveQv)

namespace {
[[maybe_unused]] const bool kShutdownAtUnload = SUCCEEDED(VxModuleShutdownAtUnload());
}  // namespace

CORVANE_COM_MODULE_ENTRY_POINTS()
