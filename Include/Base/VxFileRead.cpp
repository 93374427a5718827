#include "Base/VxFileRead.h"

#include <new>

#include "windows.h"

namespace {

HRESULT ReadOpened(HANDLE file, std::vector<BYTE>& bytes) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) return HResultFromLastError();
  if (size.QuadPart > 0x3FFFFFFF) return E_OUTOFMEMORY;  // the text of such a file could not be held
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

HRESULT FileReadAll(LPCWSTR fileName, std::vector<BYTE>& bytes) {
  bytes.clear();
  if (!fileName) return E_INVALIDARG;
  SetLastError(0);
  HANDLE file = CreateFileW(fileName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return HResultFromLastError();
  const HRESULT hr = ReadOpened(file, bytes);
  CloseHandle(file);
  if (FAILED(hr)) bytes.clear();
  return hr;
}
