// Diagnostics of the module: its version record.
#include "WinAPI/Diagnostics.h"

#include <memory>
#include <new>

#include "Base/VxLog.h"
#include "win/versionrecord.h"

namespace {

constexpr const char* kSource = "Include\\WinAPI\\Diagnostics";
constexpr DWORD kErrorFileTooLarge = 223;  // ERROR_FILE_TOO_LARGE

}  // namespace

// The fields are filled only after every check has passed, so a failure after the two null checks
// leaves the record zeroed.
HRESULT ModuleVersionInfoGet(LPCWSTR pszModule, VX_MODULE_VERSION* pVerInfo) {
  // The assertion only reports (it answers non-zero while no log is open); the checks decide.
  VX_ASSERT_AT(kSource, pszModule != 0);
  if (!pszModule) return E_INVALIDARG;
  VX_ASSERT_AT(kSource, pVerInfo != 0);
  if (!pVerInfo) return E_POINTER;
  *pVerInfo = {};
  // Clears an error left by earlier calls, so that it cannot be reported below as the reason for a
  // failed read.
  SetLastError(0);

  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(pszModule, &handle);
  if (size == 0) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  // The size comes from the file: read it into the heap, and only up to a sane limit.
  if (size > kModuleVersionInfoMax) return HRESULT_FROM_WIN32(kErrorFileTooLarge);
  std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[size]);
  if (!block) return E_OUTOFMEMORY;
  if (!GetFileVersionInfoW(pszModule, handle, size, block.get())) {
    const DWORD error = GetLastError();
    // HRESULT_FROM_WIN32(0) would be S_OK, so a failure without an error code has to become
    // E_FAIL.
    return error == 0 ? E_FAIL : HRESULT_FROM_WIN32(error & 0xFFFF);
  }

  void* fixed = nullptr;
  UINT length = 0;
  // `fixed` points into `block`, so the values are copied out before the block is freed. The
  // length is checked before the structure is read.
  if (!VerQueryValueW(block.get(), u"\\", &fixed, &length) || !fixed || length < sizeof(VS_FIXEDFILEINFO))
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
  pVerInfo->dwProductVersionMS = info->dwProductVersionMS;
  pVerInfo->dwProductVersionLS = info->dwProductVersionLS;
  pVerInfo->dwFileVersionMS = info->dwFileVersionMS;
  pVerInfo->dwFileVersionLS = info->dwFileVersionLS;
  return S_OK;
}

namespace {

// Each part is 16 bits: ms 0x00020005 and ls 0x000103E8 give "2.5.1.1000". The longest text has 23
// characters and fits the buffer.
std::u16string VersionText(DWORD ms, DWORD ls) {
  char16_t text[64];
  swprintf_s(text, 64, u"%d.%d.%d.%d", static_cast<INT>(HIWORD(ms)), static_cast<INT>(LOWORD(ms)),
             static_cast<INT>(HIWORD(ls)), static_cast<INT>(LOWORD(ls)));
  return text;
}

}  // namespace

std::u16string ModuleVersionText(LPCWSTR path, bool product) {
  VX_MODULE_VERSION info{};
  if (FAILED(ModuleVersionInfoGet(path, &info))) return u"0.0.0.0";
  return product ? VersionText(info.dwProductVersionMS, info.dwProductVersionLS)
                 : VersionText(info.dwFileVersionMS, info.dwFileVersionLS);
}

std::u16string ModuleDateText(HMODULE module) {
  // The record is found by its exported name. Its own size field is checked before the date and
  // time pointers, so a shorter record is not read past its end.
  const auto* record = reinterpret_cast<const CORVANE_VERSION_RECORD*>(
      reinterpret_cast<const void*>(GetProcAddress(module, "CorvaneVersionRecord")));
  std::u16string text;
  if (!record || record->size < sizeof(CORVANE_VERSION_RECORD) || !record->buildDate || !record->buildTime)
    return text;
  // The step through unsigned char keeps bytes above 0x7F from being sign-extended: 0xE9 becomes
  // 0x00E9, not 0xFFE9.
  for (const char* p = record->buildDate; *p; ++p) text += static_cast<char16_t>(static_cast<unsigned char>(*p));
  text += u' ';
  for (const char* p = record->buildTime; *p; ++p) text += static_cast<char16_t>(static_cast<unsigned char>(*p));
  return text;
}
