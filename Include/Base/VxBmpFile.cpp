#include "Base/VxBmpFile.h"

#include <cstring>

#include "Base/VxDib.h"
#include "windows.h"

namespace {
constexpr DWORD kHeadersSize = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);  // 54

bool ReadExactly(HANDLE file, void* buffer, DWORD size, HRESULT* hr) {
  DWORD got = 0;
  SetLastError(0);
  if (!ReadFile(file, buffer, size, &got, nullptr)) {
    *hr = HResultFromLastError();
    return false;
  }
  if (got != size) {
    *hr = E_FAIL;
    return false;
  }
  return true;
}

HRESULT ReadOpen(HANDLE file, BITMAPINFOHEADER* header, LPVOID* pixels) {
  HRESULT hr = E_FAIL;
  BITMAPFILEHEADER fileHeader{};
  if (!ReadExactly(file, &fileHeader, sizeof(fileHeader), &hr)) return hr;
  if (fileHeader.bfType != 0x4D42 || fileHeader.bfOffBits < kHeadersSize ||
      fileHeader.bfOffBits >= fileHeader.bfSize)
    return E_FAIL;

  BITMAPINFOHEADER info{};
  if (!ReadExactly(file, &info, sizeof(info), &hr)) return hr;
  if (!DibHeaderCheck(&info)) return E_FAIL;
  // Summed in 64 bits: a 32-bit sum of a huge offset and picture could wrap below bfSize and let a
  // header through whose pixels cannot lie within the file.
  if (static_cast<ULONGLONG>(fileHeader.bfSize) <
      static_cast<ULONGLONG>(info.biSizeImage) + static_cast<ULONGLONG>(fileHeader.bfOffBits))
    return E_FAIL;

  // The declared size may lie: the pixels must lie within the file's real length before a buffer
  // for them is allocated.
  LARGE_INTEGER length{};
  SetLastError(0);
  if (!GetFileSizeEx(file, &length)) return HResultFromLastError();
  if (static_cast<ULONGLONG>(length.QuadPart) <
      static_cast<ULONGLONG>(info.biSizeImage) + static_cast<ULONGLONG>(fileHeader.bfOffBits))
    return E_FAIL;

  if (fileHeader.bfOffBits > kHeadersSize) {
    LARGE_INTEGER to{}, at{};
    to.QuadPart = fileHeader.bfOffBits;
    SetLastError(0);
    if (!SetFilePointerEx(file, to, &at, FILE_BEGIN)) return HResultFromLastError();
    if (at.QuadPart != to.QuadPart || at.QuadPart > 0xFFFFFFFFLL) return E_FAIL;
  }

  void* block = CoTaskMemAlloc(info.biSizeImage);
  if (!block) return E_OUTOFMEMORY;
  if (!ReadExactly(file, block, info.biSizeImage, &hr)) {
    CoTaskMemFree(block);
    return hr;
  }
  *header = info;
  *pixels = block;
  return S_OK;
}
}  // namespace

HRESULT BmpFileRead(LPCWSTR fileName, BITMAPINFOHEADER* header, LPVOID* pixels) {
  if (!fileName || !header) return E_INVALIDARG;
  if (!pixels) return E_POINTER;
  std::memset(header, 0, sizeof(*header));
  *pixels = nullptr;

  SetLastError(0);
  HANDLE file = CreateFileW(fileName, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return HResultFromLastError();
  const HRESULT hr = ReadOpen(file, header, pixels);
  CloseHandle(file);
  return hr;
}
