#include "win/processmodules.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "ModuleUtil.h"
#include "win/kernel.h"
#include "win/utf.h"

namespace corvane::win::sys {
namespace {

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The loader's objects: the executable (empty name) first, then the libraries by file.
std::vector<dl_phdr_info> LoadedObjects() {
  std::vector<dl_phdr_info> objects;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        static_cast<std::vector<dl_phdr_info>*>(out)->push_back(*info);
        return 0;
      },
      &objects);
  return objects;
}

// The handle of a loaded library without keeping a reference: null for what dlopen does not know
// by name (the kernel's vDSO).
void* HandleOf(const char* path) {
  void* handle = dlopen(path, RTLD_LAZY | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle;
}

// The ".dll" name of a ".so" file, the name itself otherwise.
std::string WindowsFileName(const std::string& path) {
  std::string name = path.substr(path.find_last_of('/') + 1);
  constexpr std::string_view so = ".so";
  if (name.size() > so.size() && name.compare(name.size() - so.size(), so.size(), so) == 0)
    name.replace(name.size() - so.size(), so.size(), ".dll");
  return name;
}

}  // namespace
}  // namespace corvane::win::sys

using namespace corvane::win::sys;

extern "C" {

BOOL EnumProcessModules(HANDLE hProcess, HMODULE* lphModule, DWORD cb, LPDWORD lpcbNeeded) {
  if (hProcess != GetCurrentProcess()) return Fail(ERROR_ACCESS_DENIED);
  if (!lpcbNeeded || (cb && !lphModule)) return Fail(ERROR_INVALID_PARAMETER);
  std::vector<HMODULE> modules = {static_cast<HMODULE>(ExecutableModule())};
  for (const dl_phdr_info& object : LoadedObjects()) {
    if (!object.dlpi_name || !*object.dlpi_name) continue;
    if (void* handle = HandleOf(object.dlpi_name)) modules.push_back(static_cast<HMODULE>(handle));
  }
  modules.erase(std::unique(modules.begin(), modules.end()), modules.end());
  *lpcbNeeded = static_cast<DWORD>(modules.size() * sizeof(HMODULE));
  const size_t room = std::min<size_t>(cb / sizeof(HMODULE), modules.size());
  std::copy_n(modules.begin(), room, lphModule);
  return TRUE;
}

DWORD GetModuleBaseNameW(HANDLE hProcess, HMODULE hModule, LPWSTR lpBaseName, DWORD nSize) {
  if (hProcess != GetCurrentProcess()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  const std::string path = ModulePath(hModule);
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  return CopyTruncated(corvane::win::ToUtf16(WindowsFileName(path)), lpBaseName, nSize);
}

BOOL GetModuleInformation(HANDLE hProcess, HMODULE hModule, LPMODULEINFO lpmodinfo, DWORD cb) {
  if (hProcess != GetCurrentProcess()) return Fail(ERROR_ACCESS_DENIED);
  if (!lpmodinfo || cb < sizeof(MODULEINFO)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  const link_map* map = MapOfModule(hModule ? hModule : ExecutableModule());
  if (!map) return Fail(ERROR_MOD_NOT_FOUND);
  for (const dl_phdr_info& object : LoadedObjects()) {
    if (object.dlpi_addr != map->l_addr) continue;
    uintptr_t low = UINTPTR_MAX, high = 0;
    for (int i = 0; i < object.dlpi_phnum; ++i) {
      const ElfW(Phdr)& segment = object.dlpi_phdr[i];
      if (segment.p_type != PT_LOAD) continue;
      low = std::min<uintptr_t>(low, object.dlpi_addr + segment.p_vaddr);
      high = std::max<uintptr_t>(high, object.dlpi_addr + segment.p_vaddr + segment.p_memsz);
    }
    if (low >= high) break;
    lpmodinfo->lpBaseOfDll = reinterpret_cast<LPVOID>(low);
    lpmodinfo->SizeOfImage = static_cast<DWORD>(high - low);
    lpmodinfo->EntryPoint = nullptr;
    return TRUE;
  }
  return Fail(ERROR_MOD_NOT_FOUND);
}

}  // extern "C"
