// Diagnostics of the module: its version record.
#include "WinAPI/Diagnostics.h"

#include <memory>
#include <new>

#include "Base/VxLog.h"

namespace {

constexpr const char* kSource = "Include\\WinAPI\\Diagnostics";
constexpr DWORD kErrorFileTooLarge = 223;  // ERROR_FILE_TOO_LARGE

}  // namespace

HRESULT ModuleVersionInfoGet(LPCWSTR pszModule, VX_MODULE_VERSION* pVerInfo) {
  // The assertion only reports (it answers non-zero while no log is open); the checks decide.
  VX_ASSERT_AT(kSource, pszModule != 0);
  if (!pszModule) return E_INVALIDARG;
  VX_ASSERT_AT(kSource, pVerInfo != 0);
  if (!pVerInfo) return E_POINTER;
  *pVerInfo = {};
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
    return error == 0 ? E_FAIL : HRESULT_FROM_WIN32(error & 0xFFFF);
  }

  void* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.get(), u"\\", &fixed, &length) || !fixed || length < sizeof(VS_FIXEDFILEINFO))
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
  pVerInfo->dwProductVersionMS = info->dwProductVersionMS;
  pVerInfo->dwProductVersionLS = info->dwProductVersionLS;
  pVerInfo->dwFileVersionMS = info->dwFileVersionMS;
  pVerInfo->dwFileVersionLS = info->dwFileVersionLS;
  return S_OK;
}
