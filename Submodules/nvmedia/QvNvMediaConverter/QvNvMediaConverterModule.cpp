// Corvane.MediaConverter.x64: the media converter object, served by class id to the older media
// modules whose "converter" is "nvmedia".
#include "CoQvNvMediaConverter.h"
#include "DirectX/DXModuleShutdown.h"
#include "com/classscript.h"
#include "com/module.h"

OBJECT_ENTRY_AUTO(CLSID_QvNvMediaConverter, CCoQvNvMediaConverter)

namespace {
constexpr corvane::com::ClassScript kConverterScript = {
    u"{97D818ED-FC04-4DE5-8D83-4ACBB703CBDA}", u"Quorvel.QvNvMediaConverter", u"Quorvel.QvNvMediaConverter.1",
    u"Corvane QvNvMediaConverter Class",       u"Neutral",                    u"{927771C8-EA18-45C7-B8C1-5B2CC1B531DE}"};

[[maybe_unused]] const bool kShutdownAtUnload = SUCCEEDED(VxModuleShutdownAtUnload());
}  // namespace

CORVANE_COM_MODULE_CLASS_ENTRY_POINTS()
CORVANE_COM_EXPORT HRESULT DllRegisterServer() {
  return corvane::com::ClassScriptRegister(&corvane::win::detail::kModuleAnchor, kConverterScript);
}
CORVANE_COM_EXPORT HRESULT DllUnregisterServer() { return corvane::com::ClassScriptUnregister(kConverterScript, true); }
