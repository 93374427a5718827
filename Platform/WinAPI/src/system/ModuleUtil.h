// What the module and version sources share about loaded modules.
#pragma once
#include <link.h>

#include <string>
#include <string_view>

#include "win/base.h"

namespace corvane::win::sys {

// The executable's handle (dlopen(nullptr)); kept for the life of the process.
void* ExecutableModule();
// The loader's map of a module handle, and of the module holding an address (null if none).
link_map* MapOfModule(void* module);
link_map* MapOfAddress(const void* address);
// The path of a loaded module (not the executable) whose file name is `fileName`, ASCII case
// ignored; "" if none is loaded.
std::string LoadedModulePath(std::string_view fileName);
// The file of a module handle; null is the executable. "" if unknown.
std::string ModulePath(HMODULE module);
// GetModuleFileNameW's rule: a truncated, terminated copy gives `size` and ERROR_INSUFFICIENT_BUFFER.
DWORD CopyTruncated(std::u16string_view text, char16_t* buffer, DWORD size);

}  // namespace corvane::win::sys
