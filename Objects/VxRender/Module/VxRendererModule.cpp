// Corvane.Renderer.x64: the renderer object for the programs that create it by class identifier.
// The frame-level renderer and the playback modules of its external audio output are compiled in.
#include "CoVxRender.h"
#include "DirectX/DXModuleShutdown.h"
#include "com/module.h"

OBJECT_ENTRY_AUTO(CLSID_VxRenderer, CCoVxRender)

namespace {
[[maybe_unused]] const bool kShutdownAtUnload = SUCCEEDED(VxModuleShutdownAtUnload());
}  // namespace

CORVANE_COM_MODULE_ENTRY_POINTS()
