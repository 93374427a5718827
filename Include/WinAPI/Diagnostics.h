// Diagnostics of the module: its version record as the version queries of the platform report it.
#pragma once
#include <string>

#include "windows.h"

// Product and file version of a module, each as its most and least significant 32-bit parts
// (major << 16 | minor, build << 16 | revision).
struct VX_MODULE_VERSION {
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
};
static_assert(sizeof(VX_MODULE_VERSION) == 16);

// Largest version information read (bytes); a bigger one is refused instead of being read.
inline constexpr DWORD kModuleVersionInfoMax = 1u << 20;

// Reads the root block of the version information of the file `pszModule` into `pVerInfo` (cleared
// first). E_INVALIDARG for a null path, E_POINTER for a null record (each with an assertion line),
// 0x80070490 when the file has no version information or no root block, 0x800700DF when the
// information is larger than kModuleVersionInfoMax, E_OUTOFMEMORY when no buffer can be had, the
// last error as an HRESULT (E_FAIL when there is none) when the information cannot be read.
HRESULT ModuleVersionInfoGet(LPCWSTR pszModule, VX_MODULE_VERSION* pVerInfo);

// The product (or file) version of the module file `path` as "%d.%d.%d.%d"; "0.0.0.0" when its
// version information cannot be read.
std::u16string ModuleVersionText(LPCWSTR path, bool product);
// The build date and time of a module from its version record, as the compiler writes them:
// "Mmm dd yyyy hh:mm:ss"; empty when the module has no record.
std::u16string ModuleDateText(HMODULE module);
