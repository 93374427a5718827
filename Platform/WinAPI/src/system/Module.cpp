// Loading modules and finding them again: LoadLibraryW, GetProcAddress, GetModuleHandle(Ex)W, ...
// A handle that is not a loaded module's is not detected (dlclose/dlinfo would take it as one).
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "system/ModuleUtil.h"
#include "system/SystemUtil.h"
#include "win/module.h"
#include "win/utf.h"

using namespace corvane::win;
using namespace corvane::win::sys;

namespace {

#if defined(__x86_64__)
constexpr uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t kMachine = EM_AARCH64;
#else
#error "the ELF machine type of this processor's libraries is needed here"
#endif

std::atomic<UINT> g_errorMode{0};
std::atomic<bool> g_processEnding{false};

void MarkProcessEnding() { g_processEnding.store(true); }

// The C library finalises the loaded modules from an exit handler of its own, registered before the
// program starts; a handler registered later runs before it. The first module load is later, so
// every module that unloads at exit finds the mark set.
void WatchProcessEnd() {
  static const bool registered = std::atexit(MarkProcessEnding) == 0;
  (void)registered;
}

HMODULE FailModule(DWORD error) {
  SetLastError(error);
  return nullptr;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

bool Contains(const char* text, const char* part) { return text && std::strstr(text, part); }

// Why a file that exists did not load: not a library of this machine (ERROR_BAD_EXE_FORMAT), or
// something it needs is missing (a symbol: ERROR_PROC_NOT_FOUND, a library: ERROR_MOD_NOT_FOUND).
DWORD LoadFailure(const std::string& path, const char* message) {
  Elf64_Ehdr header{};
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool read = fd >= 0 && pread(fd, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
  if (fd >= 0) close(fd);
  if (!read || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_machine != kMachine || header.e_type != ET_DYN || Contains(message, "executable"))
    return ERROR_BAD_EXE_FORMAT;
  if (Contains(message, "undefined symbol")) return ERROR_PROC_NOT_FOUND;
  return ERROR_MOD_NOT_FOUND;
}

HMODULE LoadModule(LPCWSTR lpLibFileName, const void* caller) {
  if (!lpLibFileName) return FailModule(ERROR_INVALID_PARAMETER);
  WatchProcessEnd();
  const std::string name = ModuleFileName(PathToNative(lpLibFileName));
  // As on Windows, a bare name that a loaded module already has gives that module.
  if (name.find('/') == std::string::npos) {
    const std::string loaded = LoadedModulePath(name);
    if (!loaded.empty())
      if (void* h = dlopen(loaded.c_str(), RTLD_NOW | RTLD_NOLOAD)) return static_cast<HMODULE>(h);
  }
  const std::string path = LocateModuleFile(name, FolderOfAddress(caller));
  if (path.empty()) return FailModule(ERROR_MOD_NOT_FOUND);
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) return FailModule(LoadFailure(path, dlerror()));
  return static_cast<HMODULE>(h);
}

// The loaded module a name stands for: a path is looked up as a file, a bare name among the
// modules loaded. "" when there is none.
std::string LoadedPathOfName(LPCWSTR lpModuleName) {
  const std::string name = ModuleFileName(PathToNative(lpModuleName));
  if (name.find('/') == std::string::npos) return LoadedModulePath(name);
  return LocateModuleFile(name, {});
}

}  // namespace

extern "C" {

BOOLEAN RtlDllShutdownInProgress() { return g_processEnding.load() ? TRUE : FALSE; }

HMODULE CorvaneLoadLibraryA(LPCSTR lpLibFileName, const void* caller) {
  if (!lpLibFileName) return FailModule(ERROR_INVALID_PARAMETER);
  const std::u16string wide = ToUtf16(lpLibFileName);
  return LoadModule(wide.c_str(), caller);
}

HMODULE CorvaneLoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags, const void* caller) {
  constexpr DWORD kSearch = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
  constexpr DWORD kKnown = LOAD_LIBRARY_AS_DATAFILE | LOAD_WITH_ALTERED_SEARCH_PATH | kSearch;
  // Dependencies are found by the modules' run paths here, so the search flags change nothing.
  if (hFile || (dwFlags & ~kKnown) || ((dwFlags & LOAD_WITH_ALTERED_SEARCH_PATH) && (dwFlags & kSearch)))
    return FailModule(ERROR_INVALID_PARAMETER);
  return LoadModule(lpLibFileName, caller);
}

BOOL FreeLibrary(HMODULE hLibModule) {
  if (!hLibModule) return Fail(ERROR_INVALID_HANDLE);
  if (hLibModule == ExecutableModule()) return TRUE;
  return dlclose(hLibModule) == 0 ? TRUE : Fail(ERROR_INVALID_HANDLE);
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  void* module = hModule ? static_cast<void*>(hModule) : ExecutableModule();
  void* symbol = nullptr;
  if (reinterpret_cast<uintptr_t>(lpProcName) >= 0x10000) symbol = dlsym(module, lpProcName);  // no ordinals
  // dlsym also finds what the module's dependencies define; Windows finds only its own exports.
  if (!symbol || MapOfAddress(symbol) != MapOfModule(module)) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

HMODULE GetModuleHandleW(LPCWSTR lpModuleName) {
  if (!lpModuleName) return static_cast<HMODULE>(ExecutableModule());
  const std::string path = LoadedPathOfName(lpModuleName);
  void* h = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (!h) return FailModule(ERROR_MOD_NOT_FOUND);
  dlclose(h);  // found, not referenced
  return static_cast<HMODULE>(h);
}

BOOL GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule) {
  constexpr DWORD kKnown = GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT |
                           GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS;
  if (phModule) *phModule = nullptr;
  const bool pin = dwFlags & GET_MODULE_HANDLE_EX_FLAG_PIN;
  const bool unchanged = dwFlags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
  if (!phModule || (dwFlags & ~kKnown) || (pin && unchanged)) return Fail(ERROR_INVALID_PARAMETER);
  std::string path;
  if (dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
    link_map* map = MapOfAddress(lpModuleName);
    if (!map) return Fail(ERROR_MOD_NOT_FOUND);
    if (map != MapOfModule(ExecutableModule())) path = map->l_name;
  } else if (lpModuleName) {
    path = LoadedPathOfName(lpModuleName);
    if (path.empty()) return Fail(ERROR_MOD_NOT_FOUND);
  }
  if (path.empty()) {  // the executable, which is never unloaded
    *phModule = static_cast<HMODULE>(ExecutableModule());
    return TRUE;
  }
  void* h = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD | (pin ? RTLD_NODELETE : 0));
  if (!h) return Fail(ERROR_MOD_NOT_FOUND);
  if (unchanged) dlclose(h);
  *phModule = static_cast<HMODULE>(h);
  return TRUE;
}

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  const std::string path = ModulePath(hModule);
  if (path.empty()) return Fail(ERROR_MOD_NOT_FOUND);
  return CopyTruncated(ToUtf16(path), lpFilename, nSize);
}

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  const std::string path = ModulePath(hModule);
  if (path.empty()) return Fail(ERROR_MOD_NOT_FOUND);
  if (nSize == 0 || !lpFilename) return Fail(ERROR_INSUFFICIENT_BUFFER);
  if (path.size() < nSize) {
    std::memcpy(lpFilename, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
  }
  std::memcpy(lpFilename, path.data(), nSize - 1);
  lpFilename[nSize - 1] = 0;
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return nSize;
}

BOOL DisableThreadLibraryCalls(HMODULE hLibModule) { return TRUE; }

UINT SetErrorMode(UINT uMode) { return g_errorMode.exchange(uMode); }
UINT GetErrorMode() { return g_errorMode.load(); }

}  // extern "C"
