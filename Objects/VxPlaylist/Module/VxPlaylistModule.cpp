// Corvane.Playlist.x64: the playlist object for the programs that create it by class identifier.
// The file object and the item are compiled in and made inside the module; only the playlist class
// is served. The first lock of the module starts the video-processor cache's worker, the last unlock
// stops it and gives the module-wide caches and the frame factory back.
#include "Base/VxClassScript.h"
#include "CoVxPlaylist.h"
#include "DirectX/DX11VideoProcessor.h"
#include "DirectX/DXModuleShutdown.h"
#include "com/module.h"

OBJECT_ENTRY_AUTO(CLSID_VxPlaylist, CCoVxPlaylist)

namespace {

// Script 101 (the file class) is carried for the file module and never applied here.
constexpr LPCWSTR kTypeLib = u"{92BEC1C8-EA18-45C7-B8C1-5B2CC1B531DE}";
constexpr VxClassScript kScripts[] = {
    {101, u"{34CE4E44-20ED-4811-A3A2-80738A171F20}", u"VxFile", kTypeLib},
    {102, u"{34CE4E54-20ED-4811-A3A2-80738A171F20}", u"VxPlaylist", kTypeLib},
};
// The script of the one class the table serves.
constexpr int kServedScript = 102;

const VxClassScript& ScriptGet(int id) {
  for (const VxClassScript& script : kScripts)
    if (script.id == id) return script;
  return kScripts[0];
}

void OnFirstLock() { DXV11ProcessorCollectorStart(); }
// Worker stopped, processor cache emptied, then the frame factory's frames interface and the
// factory itself given back, so that the next use makes them anew.
void OnLastUnlock() { VxModuleShutdown(); }

[[maybe_unused]] const bool kLockHooks = (ATL::AtlModule().LockHooksSet(&OnFirstLock, &OnLastUnlock), true);
[[maybe_unused]] const bool kShutdownAtUnload = SUCCEEDED(VxModuleShutdownAtUnload());

}  // namespace

CORVANE_COM_MODULE_CLASS_ENTRY_POINTS()
CORVANE_COM_EXPORT HRESULT DllRegisterServer() { return VxClassScriptRegister(ScriptGet(kServedScript)); }
CORVANE_COM_EXPORT HRESULT DllUnregisterServer() { return VxClassScriptUnregister(ScriptGet(kServedScript)); }
