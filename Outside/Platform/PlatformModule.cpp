// Corvane.Platform.x64: the platform module. Its class VxProxy is the receiver that the DirectShow
// sink filter makes for itself in its AUTO mode.
#include "DirectX/DXModuleShutdown.h"
#include "VxProxy.h"
#include "com/module.h"

OBJECT_ENTRY_AUTO(CLSID_VxProxy, corvane::platform::CCoVxProxy)

namespace {
[[maybe_unused]] const bool kShutdownAtUnload = SUCCEEDED(VxModuleShutdownAtUnload());
}  // namespace

CORVANE_COM_MODULE_ENTRY_POINTS()
