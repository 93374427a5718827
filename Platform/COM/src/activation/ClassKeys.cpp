// The registry's class keys under HKEY_CLASSES_ROOT: reading them for activation, and writing them
// for the modules' DllRegisterServer/DllUnregisterServer.
#include "activation/Activation.h"
#include "com/module.h"
#include "com/moduleshell.h"

#include <filesystem>

#include "win/utf.h"

using namespace corvane::com::act;

namespace {

LSTATUS SetText(HKEY root, const std::u16string& key, LPCWSTR valueName, std::u16string_view text) {
  return RegSetKeyValueW(root, key.c_str(), valueName, REG_SZ, text.data(),
                         static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
}
LSTATUS SetText(const std::u16string& key, LPCWSTR valueName, std::u16string_view text) {
  return SetText(HKEY_CLASSES_ROOT, key, valueName, text);
}

// The full path of the module holding an address.
bool ModulePathOf(const void* address, std::u16string* path) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &module))
    return false;
  std::u16string buffer(512, u'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return false;
    if (n < buffer.size()) {
      buffer.resize(n);
      *path = std::move(buffer);
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

const char16_t* ProgIdOf(const ATL::_ATL_OBJMAP_ENTRY* e) {
  const char16_t* progId = e->pfnProgId ? e->pfnProgId() : nullptr;
  return progId && *progId ? progId : nullptr;
}

}  // namespace

namespace corvane::com::act {

bool ClassesRootText(const std::u16string& key, std::u16string* out) {
  DWORD bytes = 0;
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS)
    return false;
  std::u16string value(bytes / sizeof(char16_t) + 1, u'\0');
  bytes = static_cast<DWORD>(value.size() * sizeof(char16_t));
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value.data(), &bytes) != ERROR_SUCCESS)
    return false;
  value.resize(std::u16string_view(value.c_str()).size());
  *out = std::move(value);
  return !out->empty();
}

}  // namespace corvane::com::act

namespace corvane::com {

HRESULT RegisterModuleClasses(const void* moduleAddress, const ATL::_ATL_OBJMAP_ENTRY* entries) {
  std::u16string path;
  if (!ModulePathOf(moduleAddress, &path)) return SELFREG_E_CLASS;
  for (const ATL::_ATL_OBJMAP_ENTRY* e = entries; e; e = e->pNext) {
    const std::u16string clsid = GuidText(*e->pclsid);
    const std::u16string key = u"CLSID\\" + clsid;
    const char16_t* progId = ProgIdOf(e);
    LSTATUS r = SetText(key, nullptr, progId ? progId : u"");
    if (r == ERROR_SUCCESS) r = SetText(key + u"\\InprocServer32", nullptr, path);
    if (r == ERROR_SUCCESS) r = SetText(key + u"\\InprocServer32", u"ThreadingModel", u"Both");
    if (r == ERROR_SUCCESS && progId) r = SetText(key + u"\\ProgID", nullptr, progId);
    if (r == ERROR_SUCCESS && progId) r = SetText(std::u16string(progId), nullptr, progId);
    if (r == ERROR_SUCCESS && progId) r = SetText(std::u16string(progId) + u"\\CLSID", nullptr, clsid);
    if (r != ERROR_SUCCESS) return SELFREG_E_CLASS;
  }
  return S_OK;
}

HRESULT UnregisterModuleClasses(const ATL::_ATL_OBJMAP_ENTRY* entries) {
  HRESULT hr = S_OK;
  auto removed = [&hr](LSTATUS r) {
    if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) hr = SELFREG_E_CLASS;
  };
  for (const ATL::_ATL_OBJMAP_ENTRY* e = entries; e; e = e->pNext) {
    const std::u16string clsid = GuidText(*e->pclsid);
    if (const char16_t* progId = ProgIdOf(e)) {
      // Another class may have taken the ProgID since.
      std::u16string owner;
      if (ClassesRootText(std::u16string(progId) + u"\\CLSID", &owner)) {
        CLSID ownerId;
        if (SUCCEEDED(IIDFromString(owner.c_str(), &ownerId)) && IsEqualCLSID(ownerId, *e->pclsid))
          removed(RegDeleteTreeW(HKEY_CLASSES_ROOT, progId));
      }
    }
    removed(RegDeleteTreeW(HKEY_CLASSES_ROOT, (u"CLSID\\" + clsid).c_str()));
  }
  return hr;
}

}  // namespace corvane::com

// ---- the device modules' shell ----

namespace corvane::com {
namespace {

// Where a shell writes its class keys.
struct ClassesRoot {
  HKEY root;
  std::u16string prefix;
};
ClassesRoot ClassesRootOf(bool perUser) {
  return perUser ? ClassesRoot{HKEY_CURRENT_USER, u"Software\\Classes\\"} : ClassesRoot{HKEY_CLASSES_ROOT, u""};
}

HRESULT ClassRegister(const ClassesRoot& where, const std::u16string& path, const ModuleClass& c) {
  const std::u16string key = where.prefix + u"CLSID\\" + ::GuidText(*c.clsid);
  LSTATUS r = SetText(where.root, key, nullptr, c.description ? c.description : u"");
  if (r == ERROR_SUCCESS) r = SetText(where.root, key + u"\\InprocServer32", nullptr, path);
  if (r == ERROR_SUCCESS && c.threadingModel)
    r = SetText(where.root, key + u"\\InprocServer32", u"ThreadingModel", c.threadingModel);
  if (r == ERROR_SUCCESS && c.typeLib) r = SetText(where.root, key + u"\\TypeLib", nullptr, c.typeLib);
  if (r == ERROR_SUCCESS && c.version) r = SetText(where.root, key + u"\\Version", nullptr, c.version);
  return r == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(r);
}

}  // namespace

HRESULT ModuleShellClassObject(ATL::CAtlModule& module, const ModuleShell& shell, REFCLSID rclsid, REFIID riid,
                               void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  for (const ModuleClass& c : shell.classes) {
    if (!IsEqualCLSID(*c.clsid, rclsid)) continue;
    const HRESULT hr = module.GetClassObject(rclsid, riid, ppv);
    if (hr == CLASS_E_CLASSNOTAVAILABLE || (SUCCEEDED(hr) && !*ppv)) return CLASS_E_CLASSNOTAVAILABLE;
    return hr;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT ModuleShellRegister(const void* moduleAddress, const ModuleShell& shell, bool perUser) {
  std::u16string path;
  if (!ModulePathOf(moduleAddress, &path)) return SELFREG_E_CLASS;
  // A module loaded by a short load name is registered by its own file.
  std::error_code error;
  const std::filesystem::path file = std::filesystem::canonical(win::ToUtf8(path), error);
  if (!error) path = win::ToUtf16(file.string());
  const ClassesRoot where = ClassesRootOf(perUser);
  for (const ModuleClass& c : shell.classes)
    if (const HRESULT hr = ClassRegister(where, path, c); FAILED(hr)) return hr;
  return S_OK;
}

HRESULT ModuleShellUnregister(const ModuleShell& shell, bool perUser) {
  const ClassesRoot where = ClassesRootOf(perUser);
  HRESULT hr = S_OK;
  for (auto c = shell.classes.rbegin(); c != shell.classes.rend(); ++c) {
    const LSTATUS r = RegDeleteTreeW(where.root, (where.prefix + u"CLSID\\" + ::GuidText(*c->clsid)).c_str());
    if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND && SUCCEEDED(hr)) hr = HRESULT_FROM_WIN32(r);
  }
  return hr;
}

HRESULT ModuleShellInstall(const void* moduleAddress, const ModuleShell& shell, BOOL install, LPCWSTR cmdLine) {
  const bool perUser = cmdLine && _wcsicmp(cmdLine, u"user") == 0;
  if (!install) return ModuleShellUnregister(shell, perUser);
  const HRESULT hr = ModuleShellRegister(moduleAddress, shell, perUser);
  if (FAILED(hr)) ModuleShellUnregister(shell, perUser);
  return hr;
}

}  // namespace corvane::com
