// The ProgID, type library and proxy/stub registration scripts of the component modules.
#include "com/classscript.h"

#include <filesystem>

#include "win/utf.h"

namespace corvane::com {
namespace {

LSTATUS TextSet(const std::u16string& key, const std::u16string& name, const std::u16string& text) {
  return RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), name.empty() ? nullptr : name.c_str(), REG_SZ,
                         text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
}

HRESULT ValuesWrite(const std::vector<ClassScriptValue>& values) {
  for (const ClassScriptValue& v : values)
    if (const LSTATUS r = TextSet(v.key, v.name, v.text); r != ERROR_SUCCESS) return HRESULT_FROM_WIN32(r);
  return S_OK;
}

// A missing key counts as removed.
HRESULT TreeRemove(const std::u16string& key) {
  const LSTATUS r = RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
  return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(r);
}
HRESULT KeyRemove(const std::u16string& key) {
  const LSTATUS r = RegDeleteKeyW(HKEY_CLASSES_ROOT, key.c_str());
  return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(r);
}

bool HasSubkeys(const std::u16string& key) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
  DWORD subkeys = 0;
  RegQueryInfoKeyW(handle, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr);
  RegCloseKey(handle);
  return subkeys > 0;
}

}  // namespace

std::u16string ClassScriptModulePath(const void* moduleAddress) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(moduleAddress), &module))
    return {};
  WCHAR path[4096] = {};
  const DWORD n = GetModuleFileNameW(module, path, static_cast<DWORD>(std::size(path)));
  if (n == 0 || n >= std::size(path)) return {};
  return std::u16string(path, n);
}

std::vector<ClassScriptValue> ClassScriptValues(const ClassScript& script, const std::u16string& modulePath) {
  const std::u16string progId(script.progId), versioned(script.versionedProgId), description(script.description);
  const std::u16string classKey = u"CLSID\\" + std::u16string(script.clsid);
  std::vector<ClassScriptValue> values = {
      {versioned, u"", description},
      {versioned + u"\\CLSID", u"", script.clsid},
      {progId, u"", description},
      {progId + u"\\CLSID", u"", script.clsid},
      {progId + u"\\CurVer", u"", versioned},
      {classKey, u"", description},
      {classKey + u"\\ProgID", u"", versioned},
      {classKey + u"\\VersionIndependentProgID", u"", progId},
      {classKey + u"\\InprocServer32", u"", modulePath},
      {classKey + u"\\InprocServer32", u"ThreadingModel", script.threadingModel},
  };
  if (script.programmable) values.push_back({classKey + u"\\Programmable", u"", u""});
  if (script.typeLib) values.push_back({classKey + u"\\TypeLib", u"", script.typeLib});
  return values;
}

HRESULT ClassScriptRegister(const void* moduleAddress, const ClassScript& script) {
  return ValuesWrite(ClassScriptValues(script, ClassScriptModulePath(moduleAddress)));
}

HRESULT ClassScriptUnregister(const ClassScript& script, bool progIds) {
  HRESULT hr = TreeRemove(u"CLSID\\" + std::u16string(script.clsid));
  if (progIds) {
    if (const HRESULT r = TreeRemove(script.versionedProgId); SUCCEEDED(hr)) hr = r;
    if (const HRESULT r = TreeRemove(script.progId); SUCCEEDED(hr)) hr = r;
  }
  return hr;
}

HRESULT TypeLibRegister(const void* moduleAddress, const TypeLibScript& lib) {
  const std::u16string path = ClassScriptModulePath(moduleAddress);
  const std::u16string key = u"TypeLib\\" + std::u16string(lib.libId) + u"\\" + lib.version;
  const std::u16string folder = win::ToUtf16(std::filesystem::path(win::ToUtf8(path)).parent_path().string());
  return ValuesWrite({{key, u"", lib.name}, {key + u"\\0\\win64", u"", path}, {key + u"\\FLAGS", u"", u"0"},
                      {key + u"\\HELPDIR", u"", folder}});
}

HRESULT TypeLibUnregister(const TypeLibScript& lib) {
  const std::u16string libKey = u"TypeLib\\" + std::u16string(lib.libId);
  const HRESULT hr = TreeRemove(libKey + u"\\" + lib.version);
  if (FAILED(hr) || HasSubkeys(libKey)) return hr;
  return KeyRemove(libKey);
}

HRESULT ProxyStubRegister(const void* moduleAddress, const ProxyStubScript& ps) {
  const std::u16string iid(ps.iid), interfaceKey = u"Interface\\" + iid, classKey = u"CLSID\\" + iid;
  return ValuesWrite({{interfaceKey, u"", ps.name},
                      {interfaceKey + u"\\ProxyStubClsid32", u"", iid},
                      {interfaceKey + u"\\NumMethods", u"", win::ToUtf16(std::to_string(ps.methods))},
                      {classKey, u"", u"PSFactoryBuffer"},
                      {classKey + u"\\InprocServer32", u"", ClassScriptModulePath(moduleAddress)},
                      {classKey + u"\\InprocServer32", u"ThreadingModel", u"Both"}});
}

HRESULT ProxyStubUnregister(const ProxyStubScript& ps) {
  const std::u16string iid(ps.iid);
  const HRESULT hr = TreeRemove(u"Interface\\" + iid);
  const HRESULT hrClass = TreeRemove(u"CLSID\\" + iid);
  return FAILED(hr) ? hr : hrClass;
}

}  // namespace corvane::com
