// The table of GDI objects: bitmaps, each with its own pixels, under handles that stay unique
// while the object lives.
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "wingdi.h"

namespace {

struct GdiBitmap {
  LONG width = 0, height = 0;  // height as given: positive for a bottom-up section
  bool section = false;
  std::vector<BYTE> bits;
  LONG Rows() const { return height < 0 ? -height : height; }
  LONG Stride() const { return width * 4; }
};

std::mutex& TableLock() {
  static std::mutex lock;
  return lock;
}
std::map<uintptr_t, std::unique_ptr<GdiBitmap>>& Table() {
  static std::map<uintptr_t, std::unique_ptr<GdiBitmap>> table;
  return table;
}

HBITMAP Enter(std::unique_ptr<GdiBitmap> bitmap) {
  std::lock_guard<std::mutex> lock(TableLock());
  static uintptr_t next = 0x4000;
  next += 4;
  Table()[next] = std::move(bitmap);
  return reinterpret_cast<HBITMAP>(next);
}

GdiBitmap* Find(const void* handle) {
  const auto found = Table().find(reinterpret_cast<uintptr_t>(handle));
  return found == Table().end() ? nullptr : found->second.get();
}

constexpr LONG kMaxSide = 32768;

std::unique_ptr<GdiBitmap> Made(LONG width, LONG height, bool section) {
  const LONG rows = height < 0 ? -height : height;
  if (width <= 0 || rows <= 0 || width > kMaxSide || rows > kMaxSide) return nullptr;
  auto bitmap = std::unique_ptr<GdiBitmap>(new (std::nothrow) GdiBitmap);
  if (!bitmap) return nullptr;
  bitmap->width = width;
  bitmap->height = height;
  bitmap->section = section;
  try {
    bitmap->bits.assign(static_cast<size_t>(width) * rows * 4, 0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return bitmap;
}

}  // namespace

extern "C" {

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* pbmi, UINT, void** ppvBits, HANDLE, DWORD) {
  if (ppvBits) *ppvBits = nullptr;
  const BITMAPINFOHEADER* h = pbmi ? &pbmi->bmiHeader : nullptr;
  std::unique_ptr<GdiBitmap> bitmap;
  if (h && h->biBitCount == 32 && h->biPlanes == 1 && h->biCompression == BI_RGB)
    bitmap = Made(h->biWidth, h->biHeight, true);
  if (!bitmap) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  BYTE* bits = bitmap->bits.data();
  HBITMAP handle = Enter(std::move(bitmap));
  if (ppvBits) *ppvBits = bits;
  return handle;
}

HBITMAP CreateBitmap(INT nWidth, INT nHeight, UINT nPlanes, UINT nBitCount, const void* lpBits) {
  std::unique_ptr<GdiBitmap> bitmap;
  if (nPlanes == 1 && nBitCount == 32 && nHeight > 0) bitmap = Made(nWidth, -nHeight, false);
  if (!bitmap) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (lpBits) std::memcpy(bitmap->bits.data(), lpBits, bitmap->bits.size());
  return Enter(std::move(bitmap));
}

INT GetObjectW(HANDLE h, INT c, LPVOID pv) {
  std::lock_guard<std::mutex> lock(TableLock());
  const GdiBitmap* bitmap = Find(h);
  if (!bitmap) return 0;
  if (!pv) return sizeof(BITMAP);
  BITMAP info{0, bitmap->width, bitmap->Rows(), bitmap->Stride(), 1, 32,
              bitmap->section ? const_cast<BYTE*>(bitmap->bits.data()) : nullptr};
  const INT bytes = c < static_cast<INT>(sizeof info) ? c : static_cast<INT>(sizeof info);
  if (bytes <= 0) return 0;
  std::memcpy(pv, &info, static_cast<size_t>(bytes));
  return bytes;
}

BOOL DeleteObject(HGDIOBJ ho) {
  std::unique_ptr<GdiBitmap> gone;
  std::lock_guard<std::mutex> lock(TableLock());
  const auto found = Table().find(reinterpret_cast<uintptr_t>(ho));
  if (found == Table().end()) return FALSE;
  gone = std::move(found->second);
  Table().erase(found);
  return TRUE;
}

INT GetDIBits(HDC, HBITMAP hbm, UINT uStartScan, UINT cLines, LPVOID lpvBits, BITMAPINFO* lpbmi, UINT) {
  std::lock_guard<std::mutex> lock(TableLock());
  const GdiBitmap* bitmap = Find(hbm);
  if (!bitmap || !lpbmi) {
    SetLastError(bitmap ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return 0;
  }
  BITMAPINFOHEADER& h = lpbmi->bmiHeader;
  const LONG rows = bitmap->Rows();
  if (!lpvBits) {
    h.biWidth = bitmap->width;
    h.biHeight = rows;
    h.biPlanes = 1;
    h.biBitCount = 32;
    h.biCompression = BI_RGB;
    h.biSizeImage = static_cast<DWORD>(bitmap->Stride()) * static_cast<DWORD>(rows);
    return 1;
  }
  if (h.biBitCount != 32 || h.biWidth != bitmap->width) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const bool bottomUp = h.biHeight > 0;
  UINT copied = 0;
  for (UINT line = uStartScan; line < uStartScan + cLines && line < static_cast<UINT>(rows); ++line, ++copied) {
    // The stored row that this scan line names: scan lines of a bottom-up request count from the
    // bottom; a section stored bottom-up keeps its bottom row first.
    const LONG top = bottomUp ? rows - 1 - static_cast<LONG>(line) : static_cast<LONG>(line);
    const LONG stored = bitmap->height > 0 ? rows - 1 - top : top;
    std::memcpy(static_cast<BYTE*>(lpvBits) + static_cast<size_t>(copied) * bitmap->Stride(),
                bitmap->bits.data() + static_cast<size_t>(stored) * bitmap->Stride(), bitmap->Stride());
  }
  return static_cast<INT>(copied);
}

}  // extern "C"

BYTE* CorvaneBitmapBits(HBITMAP handle, LONG* width, LONG* height, LONG* stride) {
  std::lock_guard<std::mutex> lock(TableLock());
  GdiBitmap* bitmap = Find(handle);
  if (!bitmap) return nullptr;
  *width = bitmap->width;
  *height = bitmap->Rows();
  *stride = bitmap->Stride();
  // A bottom-up section's top row is its last one: the caller walks it with a negative step.
  if (bitmap->height > 0) {
    *stride = -*stride;
    return bitmap->bits.data() + static_cast<size_t>(bitmap->Rows() - 1) * bitmap->Stride();
  }
  return bitmap->bits.data();
}
