// The table of GDI objects: bitmaps, each with its own pixels, and fonts, under handles that stay
// unique while the object lives (values count up and are never reused).
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "GdiObjects.h"
#include "wingdi.h"

namespace {

struct GdiBitmap {
  LONG width = 0, height = 0;  // height as given: positive for a bottom-up section
  WORD depth = 32;             // bits a pixel: 24 or 32
  bool section = false;
  std::vector<BYTE> bits;
  LONG Rows() const { return height < 0 ? -height : height; }
  // Rows take whole 4-byte words.
  LONG Stride() const { return (width * depth + 31) / 32 * 4; }
};

std::mutex& TableLock() {
  static std::mutex lock;
  return lock;
}
// One object of the table: a bitmap, a font or a solid brush (its colour).
struct GdiObject {
  std::unique_ptr<GdiBitmap> bitmap;
  std::unique_ptr<gdi::Font> font;
  std::optional<COLORREF> brush;
  std::unique_ptr<RECT> region;
};

std::map<uintptr_t, GdiObject>& Table() {
  static std::map<uintptr_t, GdiObject> table;
  return table;
}

uintptr_t EnterLocked(GdiObject object) {
  static uintptr_t next = 0x4000;
  next += 4;
  Table()[next] = std::move(object);
  return next;
}

HBITMAP Enter(std::unique_ptr<GdiBitmap> bitmap) {
  std::lock_guard<std::mutex> lock(TableLock());
  return reinterpret_cast<HBITMAP>(EnterLocked(GdiObject{std::move(bitmap), nullptr, std::nullopt, nullptr}));
}

GdiObject* FindObject(const void* handle) {
  const auto found = Table().find(reinterpret_cast<uintptr_t>(handle));
  return found == Table().end() ? nullptr : &found->second;
}

GdiBitmap* Find(const void* handle) {
  GdiObject* object = FindObject(handle);
  return object ? object->bitmap.get() : nullptr;
}

// Copies at most `c` bytes of `info` out; the bytes written, the size with a null `pv`.
template <class T>
INT CopyOut(const T& info, INT c, LPVOID pv) {
  if (!pv) return sizeof(T);
  const INT bytes = c < static_cast<INT>(sizeof info) ? c : static_cast<INT>(sizeof info);
  if (bytes <= 0) return 0;
  std::memcpy(pv, &info, static_cast<size_t>(bytes));
  return bytes;
}

constexpr LONG kMaxSide = 32768;

std::unique_ptr<GdiBitmap> Made(LONG width, LONG height, bool section, WORD depth = 32) {
  const LONG rows = height < 0 ? -height : height;
  if (width <= 0 || rows <= 0 || width > kMaxSide || rows > kMaxSide) return nullptr;
  auto bitmap = std::unique_ptr<GdiBitmap>(new (std::nothrow) GdiBitmap);
  if (!bitmap) return nullptr;
  bitmap->width = width;
  bitmap->height = height;
  bitmap->section = section;
  bitmap->depth = depth;
  try {
    bitmap->bits.assign(static_cast<size_t>(bitmap->Stride()) * rows, 0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return bitmap;
}

// Whether a section header names a layout the bitmaps hold: 24 or 32 bits of B G R (A) in one
// plane; a 32-bit BI_BITFIELDS header must give the masks of that order (red 0xFF0000, green
// 0xFF00, blue 0xFF) in the three words after the 40-byte header.
bool SectionLayout(const BITMAPINFO* pbmi) {
  const BITMAPINFOHEADER& h = pbmi->bmiHeader;
  if (h.biPlanes != 1) return false;
  if (h.biCompression == BI_RGB) return h.biBitCount == 24 || h.biBitCount == 32;
  if (h.biCompression != BI_BITFIELDS || h.biBitCount != 32) return false;
  DWORD masks[3];
  std::memcpy(masks, reinterpret_cast<const BYTE*>(pbmi) + sizeof h, sizeof masks);
  return masks[0] == 0x00FF0000 && masks[1] == 0x0000FF00 && masks[2] == 0x000000FF;
}

}  // namespace

extern "C" {

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* pbmi, UINT, void** ppvBits, HANDLE, DWORD) {
  if (ppvBits) *ppvBits = nullptr;
  const BITMAPINFOHEADER* h = pbmi ? &pbmi->bmiHeader : nullptr;
  std::unique_ptr<GdiBitmap> bitmap;
  if (h && SectionLayout(pbmi)) bitmap = Made(h->biWidth, h->biHeight, true, h->biBitCount);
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

HRGN CreateRectRgn(INT x1, INT y1, INT x2, INT y2) {
  auto rect = std::make_unique<RECT>(RECT{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)});
  std::lock_guard<std::mutex> lock(TableLock());
  return reinterpret_cast<HRGN>(EnterLocked(GdiObject{nullptr, nullptr, std::nullopt, std::move(rect)}));
}

INT GetObjectW(HANDLE h, INT c, LPVOID pv) {
  std::lock_guard<std::mutex> lock(TableLock());
  const GdiObject* object = FindObject(h);
  if (!object) return 0;
  if (object->font) return CopyOut(object->font->log, c, pv);
  if (object->brush) return CopyOut(LOGBRUSH{BS_SOLID, *object->brush, 0}, c, pv);
  if (object->region) return 0;
  const GdiBitmap* bitmap = object->bitmap.get();
  const BITMAP info{0, bitmap->width, bitmap->Rows(), bitmap->Stride(), 1, bitmap->depth,
                    bitmap->section ? const_cast<BYTE*>(bitmap->bits.data()) : nullptr};
  return CopyOut(info, c, pv);
}

HBRUSH CreateSolidBrush(COLORREF color) {
  std::lock_guard<std::mutex> lock(TableLock());
  return reinterpret_cast<HBRUSH>(EnterLocked(GdiObject{nullptr, nullptr, color & 0x00FFFFFFu, nullptr}));
}

BOOL DeleteObject(HGDIOBJ ho) {
  GdiObject gone;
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
    h.biBitCount = bitmap->depth;
    h.biCompression = BI_RGB;
    h.biSizeImage = static_cast<DWORD>(bitmap->Stride()) * static_cast<DWORD>(rows);
    return 1;
  }
  if (h.biBitCount != bitmap->depth || h.biWidth != bitmap->width) {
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

namespace gdi {

HGDIOBJ EnterFont(std::unique_ptr<Font> font) {
  std::lock_guard<std::mutex> lock(TableLock());
  return reinterpret_cast<HGDIOBJ>(EnterLocked(GdiObject{nullptr, std::move(font), std::nullopt, nullptr}));
}

bool FindFont(HGDIOBJ handle, Font* copy) {
  std::lock_guard<std::mutex> lock(TableLock());
  const GdiObject* object = FindObject(handle);
  if (!object || !object->font) return false;
  *copy = *object->font;
  return true;
}

ObjectKind KindOf(HGDIOBJ handle) {
  std::lock_guard<std::mutex> lock(TableLock());
  const GdiObject* object = FindObject(handle);
  if (!object) return ObjectKind::None;
  if (object->brush) return ObjectKind::Brush;
  if (object->font) return ObjectKind::Font;
  return object->region ? ObjectKind::Region : ObjectKind::Bitmap;
}

bool FindRegion(HGDIOBJ handle, RECT* rect) {
  std::lock_guard<std::mutex> lock(TableLock());
  const GdiObject* object = FindObject(handle);
  if (!object || !object->region) return false;
  *rect = *object->region;
  return true;
}

}  // namespace gdi
