// Corvane.Writer.x64: the writer object for the programs that create it by class identifier.
// The writer's back-ends, the scheduler's items and the playlist parts they need are compiled in;
// only the writer class is served.
#include "CoVxWriter.h"
#include "DirectX/DXModuleShutdown.h"
#include "com/classscript.h"
#include "com/module.h"

OBJECT_ENTRY_AUTO(CLSID_VxWriter, CCoVxWriter)

namespace {
// Script 106; the module's own script (101) is empty.
constexpr corvane::com::ClassScript kWriterScript = {u"{C691860F-9C67-4D10-A275-2061E94F3B39}", u"Tessaly.VxWriter",
                                                     u"Tessaly.VxWriter.1", u"Corvane VxWriter Class", u"Neutral",
                                                     u"{92BEC1C8-EA18-45C7-B8C1-5B2CC1B531DE}"};

[[maybe_unused]] const bool kShutdownAtUnload = SUCCEEDED(VxModuleShutdownAtUnload());
}  // namespace

CORVANE_COM_MODULE_CLASS_ENTRY_POINTS()
CORVANE_COM_EXPORT HRESULT DllRegisterServer() {
  return corvane::com::ClassScriptRegister(&corvane::win::detail::kModuleAnchor, kWriterScript);
}
CORVANE_COM_EXPORT HRESULT DllUnregisterServer() { return corvane::com::ClassScriptUnregister(kWriterScript, false); }
