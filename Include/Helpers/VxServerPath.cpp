#include "Helpers/VxServerPath.h"

#include <mutex>
#include <string>

#include "Base/VxModule.h"
#include "Base/VxModuleKept.h"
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

namespace {

// What the search beside this module, the "dll-path" folder and the host program found, kept for
// the "dll-path" it was made with: the module and the program stay where they are, so file objects
// made by the thousand do not look at the disk again.
class SearchKept {
 public:
  // The kept result for `dllPath` in `found` (empty for none found); false when none is kept.
  bool Get(const CComBSTR& dllPath, CComBSTR& found) {
    std::lock_guard guard(m_lock);
    if (!m_bKept || m_dllPath != Text(dllPath)) return false;
    found.Empty();
    if (!m_found.empty()) found.Attach(Copy(m_found));
    return true;
  }
  void Put(const CComBSTR& dllPath, const CComBSTR& found) {
    std::lock_guard guard(m_lock);
    m_dllPath = Text(dllPath);
    m_found = Text(found);
    m_bKept = true;
  }

 private:
  static std::u16string Text(const CComBSTR& text) { return text.m_str ? std::u16string(text.m_str, text.Length()) : u""; }
  std::mutex m_lock;
  bool m_bKept = false;
  std::u16string m_dllPath, m_found;
};

}  // namespace

BSTR VxServerPathGet() {
  CComBSTR setting;
  FactoryPropsGetBSTR(u"__vxserver_path_", &setting);
  if (setting.Length()) return VxServerPath::Find(setting, nullptr, nullptr, nullptr);
  CComBSTR dllPath;
  FactoryPropsGetBSTR(u"dll-path", &dllPath);
  // Nothing kept while the module unloads or the process exits: the search then looks again.
  SearchKept* kept = TVxModuleKept<SearchKept>::Known();
  CComBSTR found;
  if (kept && kept->Get(dllPath, found)) return found.Detach();
  WCHAR module[kPathChars] = {};
  ModulePathGet(module, kPathChars);
  WCHAR exe[kPathChars] = {};
  GetModuleFileNameW(nullptr, exe, kPathChars);
  found.Attach(VxServerPath::Find(nullptr, module, dllPath, exe));
  if (kept) kept->Put(dllPath, found);
  return found.Detach();
}
