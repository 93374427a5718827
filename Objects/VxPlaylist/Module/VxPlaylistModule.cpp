// Corvane.Playlist.x64: the playlist object for the programs that create it by class identifier.
// The file object and the item are compiled in and made inside the module; only the playlist class
// is served. The first lock of the module starts the video-processor cache's worker, the last unlock
// stops it and gives the module-wide caches and the frame factory back.
#include <string>
#include <vector>

#include "Base/VxModule.h"
#include "CoVxPlaylist.h"
#include "DirectX/DX11VideoProcessor.h"
#include "DirectX/DXModuleShutdown.h"
#include "com/module.h"

OBJECT_ENTRY_AUTO(CLSID_VxPlaylist, CCoVxPlaylist)

namespace {

// A class's registry script ("REGISTRY" resource `id`): the ProgID keys "Tessaly.<name>.1" and
// "Tessaly.<name>" and the class key, whose subtree alone its unregistration removes.
struct ClassScript {
  int id;
  LPCWSTR clsid;
  LPCWSTR name;
};

// Script 101 (the file class) is carried for the file module and never applied here.
constexpr ClassScript kScripts[] = {
    {101, u"{34CE4E44-20ED-4811-A3A2-80738A171F20}", u"VxFile"},
    {102, u"{34CE4E54-20ED-4811-A3A2-80738A171F20}", u"VxPlaylist"},
};
// The script of the one class the table serves.
constexpr int kServedScript = 102;
constexpr LPCWSTR kTypeLib = u"{92BEC1C8-EA18-45C7-B8C1-5B2CC1B531DE}";

const ClassScript& ScriptGet(int id) {
  for (const ClassScript& script : kScripts)
    if (script.id == id) return script;
  return kScripts[0];
}

// One value the script writes under HKEY_CLASSES_ROOT: key, value name (empty: the default value),
// text.
struct RegistryValue {
  std::u16string key, name, text;
};

std::u16string ModulePath() {
  WCHAR path[4096] = {};
  ModulePathGet(path, static_cast<DWORD>(std::size(path)));
  return path;
}

std::vector<RegistryValue> ScriptValues(const ClassScript& script) {
  const std::u16string name(script.name), progId = u"Tessaly." + name, versioned = progId + u".1";
  const std::u16string description = u"Corvane " + name + u" Class";
  const std::u16string classKey = u"CLSID\\" + std::u16string(script.clsid);
  return {
      {versioned, u"", description},
      {versioned + u"\\CLSID", u"", script.clsid},
      {progId, u"", description},
      {progId + u"\\CLSID", u"", script.clsid},
      {progId + u"\\CurVer", u"", versioned},
      {classKey, u"", description},
      {classKey + u"\\ProgID", u"", versioned},
      {classKey + u"\\VersionIndependentProgID", u"", progId},
      {classKey + u"\\InprocServer32", u"", ModulePath()},
      {classKey + u"\\InprocServer32", u"ThreadingModel", u"Neutral"},
      {classKey + u"\\TypeLib", u"", kTypeLib},
  };
}

// Writes the script's values; the first failure stops it.
HRESULT ScriptRegister(const ClassScript& script) {
  for (const RegistryValue& v : ScriptValues(script)) {
    const LSTATUS r = RegSetKeyValueW(HKEY_CLASSES_ROOT, v.key.c_str(), v.name.empty() ? nullptr : v.name.c_str(),
                                      REG_SZ, v.text.c_str(), static_cast<DWORD>((v.text.size() + 1) * sizeof(char16_t)));
    if (r != ERROR_SUCCESS) return HRESULT_FROM_WIN32(r);
  }
  return S_OK;
}

// Removes the class key's subtree (the CLSID key itself stays); a missing one is fine.
HRESULT ScriptUnregister(const ClassScript& script) {
  const std::u16string classKey = u"CLSID\\" + std::u16string(script.clsid);
  const LSTATUS r = RegDeleteTreeW(HKEY_CLASSES_ROOT, classKey.c_str());
  return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(r);
}

void OnFirstLock() { DXV11ProcessorCollectorStart(); }
// Worker stopped, processor cache emptied, then the frame factory's frames interface and the
// factory itself given back, so that the next use makes them anew.
void OnLastUnlock() { VxModuleShutdown(); }

[[maybe_unused]] const bool kLockHooks = (ATL::AtlModule().LockHooksSet(&OnFirstLock, &OnLastUnlock), true);
[[maybe_unused]] const bool kShutdownAtUnload = SUCCEEDED(VxModuleShutdownAtUnload());

}  // namespace

CORVANE_COM_MODULE_CLASS_ENTRY_POINTS()
CORVANE_COM_EXPORT HRESULT DllRegisterServer() { return ScriptRegister(ScriptGet(kServedScript)); }
CORVANE_COM_EXPORT HRESULT DllUnregisterServer() { return ScriptUnregister(ScriptGet(kServedScript)); }
