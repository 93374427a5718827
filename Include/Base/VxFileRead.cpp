#include "Base/VxFileRead.h"

#include <new>

#include "windows.h"

namespace {

constexpr LONGLONG kHeldMax = 0x3FFFFFFF;  // the text of a larger file could not be held

HRESULT ReadOpened(HANDLE file, std::vector<BYTE>& bytes, LONGLONG maxBytes) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) return HResultFromLastError();
  if (size.QuadPart > kHeldMax) return E_OUTOFMEMORY;
  if (size.QuadPart > maxBytes) return HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
  try {
    bytes.resize(static_cast<size_t>(size.QuadPart));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  DWORD got = 0;
  if (!bytes.empty() && !ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr))
    return HResultFromLastError();
  bytes.resize(got);
  return S_OK;
}

}  // namespace

LONGLONG FileWriteStamp(LPCWSTR fileName) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!fileName || !GetFileAttributesExW(fileName, GetFileExInfoStandard, &data)) return 0;
  return (static_cast<LONGLONG>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
}

HRESULT FileReadAll(LPCWSTR fileName, std::vector<BYTE>& bytes) { return FileReadAll(fileName, bytes, kHeldMax); }

HRESULT FileReadAll(LPCWSTR fileName, std::vector<BYTE>& bytes, LONGLONG maxBytes) {
  bytes.clear();
  if (!fileName) return E_INVALIDARG;
  SetLastError(0);
  HANDLE file = CreateFileW(fileName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return HResultFromLastError();
  const HRESULT hr = ReadOpened(file, bytes, maxBytes);
  CloseHandle(file);
  if (FAILED(hr)) bytes.clear();
  return hr;
}
