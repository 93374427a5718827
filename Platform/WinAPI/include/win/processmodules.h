// The modules loaded in this process, as the process-status calls list them: the executable first,
// then each shared library the loader holds. A ".so" file answers by the ".dll" name of its stem.
// Only the current process (GetCurrentProcess()) can be asked; another gives ERROR_ACCESS_DENIED.
#pragma once
#include "win/base.h"

struct MODULEINFO {
  LPVOID lpBaseOfDll;  // the lowest address of the module's loaded segments
  DWORD SizeOfImage;   // from there to the end of its highest segment
  LPVOID EntryPoint;   // null: modules here have no entry point of their own
};
using LPMODULEINFO = MODULEINFO*;
static_assert(sizeof(MODULEINFO) == 24);

extern "C" {
// Fills up to cb / sizeof(HMODULE) handles; *lpcbNeeded gets the bytes all of them take.
BOOL EnumProcessModules(HANDLE hProcess, HMODULE* lphModule, DWORD cb, LPDWORD lpcbNeeded);
// The file name of the module (null: the executable) without its folder; truncation as
// GetModuleFileNameW's.
DWORD GetModuleBaseNameW(HANDLE hProcess, HMODULE hModule, LPWSTR lpBaseName, DWORD nSize);
BOOL GetModuleInformation(HANDLE hProcess, HMODULE hModule, LPMODULEINFO lpmodinfo, DWORD cb);
}  // extern "C"
