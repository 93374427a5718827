#include "Base/VxCustomResource.h"

#include <cstring>
#include <map>
#include <mutex>
#include <span>
#include <vector>

#include "Base/VxDib.h"
#include "windows.h"

namespace {
constexpr DWORD kHeadersSize = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);  // 54

DWORD ReadU32(const BYTE* at) {
  DWORD v;
  std::memcpy(&v, at, sizeof(v));
  return v;
}

std::mutex g_tablesLock;
// The tables each module's parts entered, in the order they came.
using ModuleTables = std::vector<std::span<const CustomResourceBlock>>;
// Made on first use and kept for the life of the image, except that removing the last module's
// tables frees it: a module that enters its tables at load and removes them at unload leaves
// nothing behind.
std::map<HMODULE, ModuleTables>*& TablesPtr() {
  static std::map<HMODULE, ModuleTables>* tables = nullptr;
  return tables;
}
std::map<HMODULE, ModuleTables>& Tables() {
  auto*& tables = TablesPtr();
  if (!tables) tables = new std::map<HMODULE, ModuleTables>;
  return *tables;
}

bool TypeIs(const CustomResourceBlock& block, LPCWSTR type) {
  return lstrcmpiW(block.type ? block.type : u"CUSTOM", type ? type : u"CUSTOM") == 0;
}

// The block of `id` of `type` in the module's tables: 0, or the Win32 error of the lookup.
DWORD BlockFind(HMODULE module, LPCWSTR type, WORD id, CustomResourceBlock* out) {
  std::lock_guard guard(g_tablesLock);
  const auto tables = Tables().find(module);
  if (tables == Tables().end()) return ERROR_RESOURCE_TYPE_NOT_FOUND;
  bool typeFound = false;
  for (const auto& table : tables->second)
    for (const CustomResourceBlock& b : table) {
      if (!TypeIs(b, type)) continue;
      typeFound = true;
      if (b.id != id) continue;
      *out = b;
      return 0;
    }
  return typeFound ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND;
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
  CustomResourceBlock block{};
  if (const DWORD error = BlockFind(module, u"CUSTOM", id, &block)) {
    SetLastError(error);
    return LastErrorResult();
  }
  return CustomBitmapFromBlock(block.data, block.size, header, pixels);
}

void CustomResourceTableSet(HMODULE module, const CustomResourceBlock* blocks, size_t count) {
  std::lock_guard guard(g_tablesLock);
  if (!blocks || !count) {
    if (auto*& tables = TablesPtr()) {
      tables->erase(module);
      if (tables->empty()) {
        delete tables;
        tables = nullptr;
      }
    }
    return;
  }
  ModuleTables& tables = Tables()[module];
  const std::span<const CustomResourceBlock> table(blocks, count);
  for (auto& entered : tables)
    if (entered.data() == blocks) {
      entered = table;
      return;
    }
  tables.push_back(table);
}

HRESULT ResourceBytesGet(HMODULE module, LPCWSTR type, WORD id, const void** data, DWORD* size) {
  if (!data || !size) return E_POINTER;
  *data = nullptr;
  *size = 0;
  if (!module) module = GetModuleHandleW(nullptr);
  CustomResourceBlock block{};
  if (const DWORD error = BlockFind(module, type, id, &block)) return HRESULT_FROM_WIN32(error);
  *data = block.data;
  *size = block.size;
  return S_OK;
}
