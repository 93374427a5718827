// Corvane.Playlist.x64: the playlist object for the programs that create it by class identifier.
// The file object and the item are compiled in and made inside the module; only the playlist class
// is served. The first lock of the module starts the video-processor cache's worker, the last unlock
// stops it and gives the module-wide caches and the frame factory back.
#include "Base/VxModule.h"
#include "CoVxPlaylist.h"
#include "DirectX/DX11VideoProcessor.h"
#include "DirectX/DXModuleShutdown.h"
#include "com/classscript.h"
#include "com/module.h"

OBJECT_ENTRY_AUTO(CLSID_VxPlaylist, CCoVxPlaylist)

namespace {

// A class's registry script ("REGISTRY" resource `id`): the ProgID keys "Tessaly.<name>.1" and
// "Tessaly.<name>" and the class key, whose subtree alone its unregistration removes.
struct ModuleScript {
  int id;
  corvane::com::ClassScript script;
};

constexpr LPCWSTR kTypeLib = u"{92BEC1C8-EA18-45C7-B8C1-5B2CC1B531DE}";
// Script 101 (the file class) is carried for the file module and never applied here.
constexpr ModuleScript kScripts[] = {
    {101, {u"{34CE4E44-20ED-4811-A3A2-80738A171F20}", u"Tessaly.VxFile", u"Tessaly.VxFile.1", u"Corvane VxFile Class",
           u"Neutral", kTypeLib}},
    {102, {u"{34CE4E54-20ED-4811-A3A2-80738A171F20}", u"Tessaly.VxPlaylist", u"Tessaly.VxPlaylist.1",
           u"Corvane VxPlaylist Class", u"Neutral", kTypeLib}},
};
// The script of the one class the table serves.
constexpr int kServedScript = 102;

const corvane::com::ClassScript& ScriptGet(int id) {
  for (const ModuleScript& entry : kScripts)
    if (entry.id == id) return entry.script;
  return kScripts[0].script;
}

void OnFirstLock() { DXV11ProcessorCollectorStart(); }
// Worker stopped, processor cache emptied, then the frame factory's frames interface and the
// factory itself given back, so that the next use makes them anew.
void OnLastUnlock() { VxModuleShutdown(); }

[[maybe_unused]] const bool kLockHooks = (ATL::AtlModule().LockHooksSet(&OnFirstLock, &OnLastUnlock), true);
[[maybe_unused]] const bool kShutdownAtUnload = SUCCEEDED(VxModuleShutdownAtUnload());

}  // namespace

CORVANE_COM_MODULE_CLASS_ENTRY_POINTS()
CORVANE_COM_EXPORT HRESULT DllRegisterServer() {
  return corvane::com::ClassScriptRegister(&corvane::win::detail::kModuleAnchor, ScriptGet(kServedScript));
}
CORVANE_COM_EXPORT HRESULT DllUnregisterServer() {
  return corvane::com::ClassScriptUnregister(ScriptGet(kServedScript), false);
}
