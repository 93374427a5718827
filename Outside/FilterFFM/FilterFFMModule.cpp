// Corvane.FilterFFM.x64: the filter module. Its two classes run the frames a media object hands
// them through libavfilter: VxAudioFFM their audio, VxFilterFFM their pictures.
#include "VxFilterFFM.h"
#include "DirectX/DXModuleShutdown.h"
#include "com/module.h"

using corvane::filterffm::CVxAudioFFM;
using corvane::filterffm::CVxFilterFFM;

OBJECT_ENTRY_AUTO(CLSID_VxAudioFFM, CVxAudioFFM)
OBJECT_ENTRY_AUTO(CLSID_VxFilterFFM, CVxFilterFFM)

namespace {
[[maybe_unused]] const bool kShutdownAtUnload = SUCCEEDED(VxModuleShutdownAtUnload());
}  // namespace

CORVANE_COM_MODULE_ENTRY_POINTS()
