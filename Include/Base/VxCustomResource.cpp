#include "Base/VxCustomResource.h"

#include <cstring>

#include "Base/VxDib.h"
#include "windows.h"

namespace {
constexpr DWORD kHeadersSize = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);  // 54

DWORD ReadU32(const BYTE* at) {
  DWORD v;
  std::memcpy(&v, at, sizeof(v));
  return v;
}

HRESULT LastErrorResult() {
  const DWORD error = GetLastError();
  return error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL;
}
}  // namespace

HRESULT CustomBitmapFromBlock(const void* block, DWORD size, BITMAPINFOHEADER* header, LPVOID* pixels) {
  if (!header) return E_INVALIDARG;
  if (!pixels) return E_POINTER;
  std::memset(header, 0, sizeof(*header));
  *pixels = nullptr;
  if (!block || size < kHeadersSize) return E_FAIL;
  const BYTE* data = static_cast<const BYTE*>(block);
  if (data[0] != 'B' || data[1] != 'M') return E_FAIL;
  const DWORD fileSize = ReadU32(data + 2);
  const DWORD offset = ReadU32(data + 10);
  if (offset < kHeadersSize || offset >= fileSize || ReadU32(data + 14) < sizeof(BITMAPINFOHEADER)) return E_FAIL;

  BITMAPINFOHEADER info;
  std::memcpy(&info, data + sizeof(BITMAPFILEHEADER), sizeof(info));
  if (!DibHeaderCheck(&info)) return E_FAIL;
  // Summed in 64 bits, so that a huge offset or picture cannot wrap past the checks.
  const ULONGLONG end = static_cast<ULONGLONG>(offset) + info.biSizeImage;
  if (end > fileSize || end > size) return E_FAIL;

  void* copy = CoTaskMemAlloc(info.biSizeImage);
  if (!copy) return E_OUTOFMEMORY;
  std::memcpy(copy, data + offset, info.biSizeImage);
  *header = info;
  *pixels = copy;
  return S_OK;
}

HRESULT ResourceLoadCustom(HMODULE module, WORD id, BITMAPINFOHEADER* header, LPVOID* pixels) {
  if (!header) return E_INVALIDARG;
  if (!pixels) return E_POINTER;
  std::memset(header, 0, sizeof(*header));
  *pixels = nullptr;
  SetLastError(0);
  if (!module) module = GetModuleHandleW(nullptr);
  if (!module) return LastErrorResult();
  // No resource section is kept for the modules of this platform: every lookup misses.
  (void)id;
  SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return LastErrorResult();
}
