// Corvane.Mixer.x64: the mixer object for the programs that create it by class identifier. The
// file object and the item are compiled in and made inside the module; playlist and live inputs
// are made by class identifier, so that their own modules' objects serve them. Only the mixer
// class is served.
#include "CoVxMixer.h"
#include "DirectX/DXModuleShutdown.h"
#include "com/classscript.h"
#include "com/module.h"

OBJECT_ENTRY_AUTO(CLSID_VxMixer, CCoVxMixer)

namespace {
constexpr corvane::com::ClassScript kMixerScript = {u"{34CE4E64-20ED-4811-A3A2-80738A171F20}", u"Tessaly.VxMixer",
                                                    u"Tessaly.VxMixer.1", u"Corvane VxMixer Class", u"Neutral",
                                                    u"{92BEC1C8-EA18-45C7-B8C1-5B2CC1B531DE}"};

[[maybe_unused]] const bool kShutdownAtUnload = SUCCEEDED(VxModuleShutdownAtUnload());
}  // namespace

CORVANE_COM_MODULE_CLASS_ENTRY_POINTS()
CORVANE_COM_EXPORT HRESULT DllRegisterServer() {
  return corvane::com::ClassScriptRegister(&corvane::win::detail::kModuleAnchor, kMixerScript);
}
CORVANE_COM_EXPORT HRESULT DllUnregisterServer() { return corvane::com::ClassScriptUnregister(kMixerScript, false); }
