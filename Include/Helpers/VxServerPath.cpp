#include "Helpers/VxServerPath.h"

#include <string>

#include "Base/VxModule.h"
#include "Base/VxPaths.h"
#include "TypeLib/Quorvel.h"
#include "win/file.h"
#include "win/module.h"

namespace {

constexpr DWORD kPathChars = 2600;

// The folder part of a path, its separator kept: up to the last "\" or "/", else up to a drive ":"
// (searched from the second character on); nothing for a path with neither.
std::u16string FolderOf(LPCWSTR path) {
  const std::u16string text(path ? path : u"");
  size_t cut = text.find_last_of(u"\\/");
  if (cut == std::u16string::npos && text.size() > 1) cut = text.find(u':', 1);
  return cut == std::u16string::npos ? std::u16string() : text.substr(0, cut + 1);
}

BSTR Copy(const std::u16string& text) {
  BSTR copy = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (!copy) throw E_OUTOFMEMORY;
  return copy;
}

}  // namespace

BSTR VxServerPath::Find(LPCWSTR setting, LPCWSTR modulePath, LPCWSTR dllPath, LPCWSTR exePath) {
  if (setting && *setting) return Copy(setting);
  for (LPCWSTR candidate : {modulePath, dllPath, exePath}) {
    const std::u16string path = FolderOf(candidate) + u"\\VxServer.exe";
    if (PathOpensExisting(path.c_str())) return Copy(path);
  }
  return nullptr;
}

BSTR VxServerPathGet() {
  CComBSTR setting;
  FactoryPropsGetBSTR(u"__vxserver_path_", &setting);
  WCHAR module[kPathChars] = {};
  ModulePathGet(module, kPathChars);
  CComBSTR dllPath;
  FactoryPropsGetBSTR(u"dll-path", &dllPath);
  WCHAR exe[kPathChars] = {};
  GetModuleFileNameW(nullptr, exe, kPathChars);
  return VxServerPath::Find(setting, module, dllPath, exe);
}
