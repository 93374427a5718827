// Modules and their version records. HMODULE is the dlopen handle. A ".dll" name means the ".so"
// of the same stem and a name without extension gets ".so"; file names match without regard to
// ASCII case. A bare name is searched in the folder of the calling module, then in
// <executable's folder>/libs/, then in the executable's folder; a relative name with a folder is
// taken relative to the current folder.
// The calling module is found from an anchor that the inline LoadLibrary* wrappers below compile
// into each caller's own module, so that it is right whatever the compiler does with the call.
#pragma once
#include "win/base.h"

// Windows returns INT_PTR here; void() is the one function type that GCC lets callers cast to
// their own without a warning (-Wcast-function-type), and casting is all callers do with it.
using FARPROC = void (*)();

#define LOAD_LIBRARY_AS_DATAFILE 0x00000002
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008
#define LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR 0x00000100
#define LOAD_LIBRARY_SEARCH_DEFAULT_DIRS 0x00001000

#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004

#define SEM_FAILCRITICALERRORS 0x0001
#define SEM_NOGPFAULTERRORBOX 0x0002
#define SEM_NOALIGNMENTFAULTEXCEPT 0x0004
#define SEM_NOOPENFILEERRORBOX 0x8000

// ---- version information ----
#define VS_FFI_SIGNATURE 0xFEEF04BDu
#define VS_FFI_STRUCVERSION 0x00010000u
#define VS_FFI_FILEFLAGSMASK 0x0000003Fu
#define VS_FF_DEBUG 0x00000001u
#define VS_FF_PRERELEASE 0x00000002u
#define VS_FF_PATCHED 0x00000004u
#define VS_FF_PRIVATEBUILD 0x00000008u
#define VS_FF_INFOINFERRED 0x00000010u
#define VS_FF_SPECIALBUILD 0x00000020u
#define VOS_NT_WINDOWS32 0x00040004u
#define VFT_UNKNOWN 0x00000000u
#define VFT_APP 0x00000001u
#define VFT_DLL 0x00000002u

struct VS_FIXEDFILEINFO {
  DWORD dwSignature;
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;  // major << 16 | minor
  DWORD dwFileVersionLS;  // build << 16 | revision
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);

extern "C" {
// The loaders behind LoadLibraryW/A/ExW: `caller` is any address inside the calling module.
// hFile must be null. LOAD_WITH_ALTERED_SEARCH_PATH with a LOAD_LIBRARY_SEARCH_* flag is refused.
HMODULE CorvaneLoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags, const void* caller);
HMODULE CorvaneLoadLibraryA(LPCSTR lpLibFileName, const void* caller);
BOOL FreeLibrary(HMODULE hLibModule);
// TRUE once the process has begun to end (exit runs): a module that unloads then leaves what it
// shares with other modules alone, as the process takes it all back.
BOOLEAN RtlDllShutdownInProgress();
// Finds only what the module itself exports (not what it imports); ordinals are not supported.
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
// Null = the executable; a name finds a module already loaded, without adding a reference.
HMODULE GetModuleHandleW(LPCWSTR lpModuleName);
BOOL GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule);
// Null = the executable. Truncation gives nSize, a terminated prefix and ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
BOOL DisableThreadLibraryCalls(HMODULE hLibModule);
UINT SetErrorMode(UINT uMode);
UINT GetErrorMode();

// Version records of the modules and programs built here. Blocks answer "\" (VS_FIXEDFILEINFO),
// "\VarFileInfo\Translation" and "\StringFileInfo\040904B0\<name>" for FileVersion,
// ProductVersion, FileDescription, InternalName, OriginalFilename and ProductName.
// A file without a record gives ERROR_RESOURCE_TYPE_NOT_FOUND.
DWORD GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle);
BOOL GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData);
// *puLen: bytes for "\" and the translation, characters with the terminator for texts.
BOOL VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen);
}  // extern "C"

namespace corvane::win::detail {
// One per translation unit, so its address lies in the module that calls LoadLibrary*.
[[maybe_unused]] static const char kModuleAnchor = 0;
}  // namespace corvane::win::detail

[[maybe_unused]] static inline HMODULE LoadLibraryW(LPCWSTR lpLibFileName) {
  return CorvaneLoadLibraryExW(lpLibFileName, nullptr, 0, &corvane::win::detail::kModuleAnchor);
}
[[maybe_unused]] static inline HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
  return CorvaneLoadLibraryExW(lpLibFileName, hFile, dwFlags, &corvane::win::detail::kModuleAnchor);
}
[[maybe_unused]] static inline HMODULE LoadLibraryA(LPCSTR lpLibFileName) {
  return CorvaneLoadLibraryA(lpLibFileName, &corvane::win::detail::kModuleAnchor);
}
