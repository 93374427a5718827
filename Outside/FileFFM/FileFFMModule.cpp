// Corvane.FileFFM.x64: the decoder module. Its one class, VxFileFFM_I, opens and decodes a file or
// stream for the file object.
#include "VxFileFFM.h"
#include "DirectX/DXModuleShutdown.h"
#include "com/module.h"

using corvane::fileffm::CVxFileFFM;

OBJECT_ENTRY_AUTO(CLSID_VxFileFFM_I, CVxFileFFM)

namespace {
[[maybe_unused]] const bool kShutdownAtUnload = SUCCEEDED(VxModuleShutdownAtUnload());
}  // namespace

CORVANE_COM_MODULE_ENTRY_POINTS()
