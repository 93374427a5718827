// Corvane.Platform.x64: the platform module. Its class VxProxy is the receiver that the DirectShow
// sink filter makes for itself in its AUTO mode; QvSinkEx publishes frames under a sender name and
// QvSinkReaderEx reads a named sender.
#include "DirectX/DXModuleShutdown.h"
#include "QvSink.h"
#include "VxProxy.h"
#include "com/module.h"

OBJECT_ENTRY_AUTO(CLSID_VxProxy, corvane::platform::CCoVxProxy)
OBJECT_ENTRY_AUTO(CLSID_QvSinkEx, corvane::platform::CQvSinkEx)
OBJECT_ENTRY_AUTO(CLSID_QvSinkReaderEx, corvane::platform::CQvSinkReaderEx)

namespace {
[[maybe_unused]] const bool kShutdownAtUnload = SUCCEEDED(VxModuleShutdownAtUnload());
}  // namespace

CORVANE_COM_MODULE_ENTRY_POINTS()
