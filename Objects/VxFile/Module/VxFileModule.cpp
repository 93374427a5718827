// Corvane.File.x64: the file object alone, for the programs that create it by class identifier.
#include "CoVxFile.h"
#include "DirectX/DXModuleShutdown.h"
#include "com/module.h"

OBJECT_ENTRY_AUTO(CLSID_VxFile, CCoVxFile)

namespace {
[[maybe_unused]] const bool kShutdownAtUnload = SUCCEEDED(VxModuleShutdownAtUnload());
}  // namespace

CORVANE_COM_MODULE_ENTRY_POINTS()
