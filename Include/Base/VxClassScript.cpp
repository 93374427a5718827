#include "Base/VxClassScript.h"

#include <iterator>
#include <string>
#include <vector>

#include "Base/VxModule.h"

namespace {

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

std::u16string ClassKey(const VxClassScript& script) { return u"CLSID\\" + std::u16string(script.clsid); }

std::vector<RegistryValue> ScriptValues(const VxClassScript& script) {
  const std::u16string name(script.name), progId = u"Tessaly." + name, versioned = progId + u".1";
  const std::u16string description = u"Corvane " + name + u" Class";
  const std::u16string classKey = ClassKey(script);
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
      {classKey + u"\\TypeLib", u"", script.typeLib},
  };
}

}  // namespace

HRESULT VxClassScriptRegister(const VxClassScript& script) {
  for (const RegistryValue& v : ScriptValues(script)) {
    const LSTATUS r = RegSetKeyValueW(HKEY_CLASSES_ROOT, v.key.c_str(), v.name.empty() ? nullptr : v.name.c_str(),
                                      REG_SZ, v.text.c_str(), static_cast<DWORD>((v.text.size() + 1) * sizeof(char16_t)));
    if (r != ERROR_SUCCESS) return HRESULT_FROM_WIN32(r);
  }
  return S_OK;
}

HRESULT VxClassScriptUnregister(const VxClassScript& script) {
  const LSTATUS r = RegDeleteTreeW(HKEY_CLASSES_ROOT, ClassKey(script).c_str());
  return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(r);
}
