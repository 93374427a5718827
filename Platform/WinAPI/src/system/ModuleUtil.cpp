#include "system/ModuleUtil.h"

#include <dlfcn.h>

#include "system/SystemUtil.h"

namespace corvane::win::sys {

void* ExecutableModule() {
  static void* const module = dlopen(nullptr, RTLD_LAZY);
  return module;
}

link_map* MapOfModule(void* module) {
  link_map* map = nullptr;
  return module && dlinfo(module, RTLD_DI_LINKMAP, &map) == 0 ? map : nullptr;
}

link_map* MapOfAddress(const void* address) {
  Dl_info info{};
  link_map* map = nullptr;
  return dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) ? map : nullptr;
}

std::string LoadedModulePath(std::string_view fileName) {
  struct Search {
    std::string_view name;
    std::string found;
  } search{fileName, {}};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        if (!info->dlpi_name || !info->dlpi_name[0] || !AsciiCaseEqual(BaseName(info->dlpi_name), s->name)) return 0;
        s->found = info->dlpi_name;
        return 1;
      },
      &search);
  return search.found;
}

std::string ModulePath(HMODULE module) {
  if (!module || module == ExecutableModule()) return ExecutablePath();
  link_map* map = MapOfModule(module);
  if (!map) return {};
  return (map->l_name && map->l_name[0]) ? FullPath(map->l_name) : ExecutablePath();
}

DWORD CopyTruncated(std::u16string_view text, char16_t* buffer, DWORD size) {
  if (size == 0 || !buffer) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (text.size() < size) {
    text.copy(buffer, text.size());
    buffer[text.size()] = 0;
    return static_cast<DWORD>(text.size());
  }
  text.copy(buffer, size - 1);
  buffer[size - 1] = 0;
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return size;
}

}  // namespace corvane::win::sys
