// Module icons and strings held under their resource ids, and the image lists that copy icons.
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "commctrl.h"

namespace corvane::win {

namespace {

// Stores icons and strings by module and id, and image lists by handle, in one set of tables
// behind a single lock. A handle is the address of the stored object, but it is looked up in the
// tables before use, so an unknown one is refused instead of followed. Icons and strings are added
// once and stay; image lists go with ImageList_Destroy. Putting an icon into a list copies its
// pixels.
struct Icon {
  INT cx = 0, cy = 0;
  std::vector<DWORD> pixels;
};

struct ImageList {
  INT cx = 0, cy = 0;
  UINT flags = 0;
  COLORREF background = CLR_NONE;
  std::vector<Icon> images;
};

// The one lock guards all three maps. The Find helpers do not take it: the exported calls hold it
// around them, and since it is not recursive a helper must not lock again.
struct ResourceTables {
  std::mutex lock;
  std::map<std::pair<HINSTANCE, WORD>, std::unique_ptr<Icon>> icons;  // held for the process's life
  std::map<std::pair<HINSTANCE, UINT>, std::u16string> strings;
  std::map<HIMAGELIST, std::unique_ptr<ImageList>> imageLists;
};

ResourceTables& Tables() {
  static auto* tables = new ResourceTables;  // never destroyed: shared icons outlive every caller
  return *tables;
}

// The entry of a module, or with a null module the first of any module with that id.
template <class Map, class Id>
auto FindEntry(Map& map, HINSTANCE module, Id id) {
  // A named module stops here with the end iterator on a miss; only a null module goes on to
  // search by id alone.
  if (auto it = map.find({module, id}); it != map.end() || module) return it;
  return std::find_if(map.begin(), map.end(), [&](const auto& entry) { return entry.first.second == id; });
}

ImageList* FindImageList(HIMAGELIST handle) {
  auto it = Tables().imageLists.find(handle);
  return it == Tables().imageLists.end() ? nullptr : it->second.get();
}

const Icon* FindIcon(HICON handle) {
  for (const auto& [key, icon] : Tables().icons)
    if (reinterpret_cast<HICON>(icon.get()) == handle) return icon.get();
  return nullptr;
}

}  // namespace

}  // namespace corvane::win

using namespace corvane::win;

extern "C" {

BOOL CorvaneAddIconResource(HINSTANCE module, WORD id, INT cx, INT cy, const DWORD* argb) {
  if (cx <= 0 || cy <= 0 || !argb) return FALSE;
  auto icon = std::make_unique<Icon>();
  icon->cx = cx;
  icon->cy = cy;
  // The caller's array must hold cx * cy values, 1024 for a 32 by 32 icon. Widening before
  // multiplying avoids INT overflow.
  icon->pixels.assign(argb, argb + static_cast<size_t>(cx) * static_cast<size_t>(cy));
  std::lock_guard lock(Tables().lock);
  // A taken module and id keeps its first icon, so handles already given out stay valid; the new
  // one is freed.
  return Tables().icons.emplace(std::make_pair(module, id), std::move(icon)).second ? TRUE : FALSE;
}

BOOL CorvaneAddStringResource(HINSTANCE module, UINT id, LPCWSTR text) {
  if (!text) return FALSE;
  std::lock_guard lock(Tables().lock);
  return Tables().strings.emplace(std::make_pair(module, id), text).second ? TRUE : FALSE;
}

HICON LoadIconW(HINSTANCE module, LPCWSTR name) {
  if (!IS_INTRESOURCE(name)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  const WORD id = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name));
  std::lock_guard lock(Tables().lock);
  auto it = FindEntry(Tables().icons, module, id);
  if (it == Tables().icons.end()) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  // Each load of the same entry gives the same handle, with no count of its users.
  return reinterpret_cast<HICON>(it->second.get());
}

BOOL DestroyIcon(HICON icon) {
  std::lock_guard lock(Tables().lock);
  return FindIcon(icon) ? TRUE : FALSE;  // loaded icons are shared and stay
}

INT LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, INT capacity) {
  if (!buffer) return 0;
  std::lock_guard lock(Tables().lock);
  auto it = FindEntry(Tables().strings, module, id);
  if (it == Tables().strings.end()) {
    if (capacity > 0) buffer[0] = 0;
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  const std::u16string& text = it->second;
  // Capacity 0 asks for the text itself: the buffer receives a pointer, not characters, and must
  // have room for one. The pointer lasts because strings are neither replaced nor removed. The
  // text must not be written through it.
  if (capacity == 0) {
    *reinterpret_cast<LPCWSTR*>(buffer) = text.c_str();
    return static_cast<INT>(text.size());
  }
  const size_t n = std::min(text.size(), static_cast<size_t>(capacity - 1));
  std::copy_n(text.data(), n, buffer);
  buffer[n] = 0;
  return static_cast<INT>(n);
}

HIMAGELIST ImageList_Create(INT cx, INT cy, UINT flags, INT cInitial, INT /*cGrow*/) {
  if (cx <= 0 || cy <= 0) return nullptr;
  auto list = std::make_unique<ImageList>();
  list->cx = cx;
  list->cy = cy;
  list->flags = flags;
  list->images.reserve(static_cast<size_t>(std::max(0, cInitial)));
  // Taken before the move below empties the unique_ptr; the list itself stays at this address.
  const auto handle = reinterpret_cast<HIMAGELIST>(list.get());
  std::lock_guard lock(Tables().lock);
  Tables().imageLists.emplace(handle, std::move(list));
  return handle;
}

BOOL ImageList_Destroy(HIMAGELIST handle) {
  std::lock_guard lock(Tables().lock);
  return Tables().imageLists.erase(handle) ? TRUE : FALSE;
}

INT ImageList_ReplaceIcon(HIMAGELIST handle, INT i, HICON hicon) {
  std::lock_guard lock(Tables().lock);
  ImageList* list = FindImageList(handle);
  const Icon* icon = FindIcon(hicon);
  // Both handles are checked before anything changes, so a failure leaves the list as it was.
  if (!list || !icon) return -1;
  // Index -1 appends and returns the new position: 2 when two images were there. Other indexes
  // must already exist.
  if (i == -1) {
    list->images.push_back(*icon);
    return static_cast<INT>(list->images.size()) - 1;
  }
  if (i < 0 || static_cast<size_t>(i) >= list->images.size()) return -1;
  list->images[static_cast<size_t>(i)] = *icon;
  return i;
}

INT ImageList_GetImageCount(HIMAGELIST handle) {
  std::lock_guard lock(Tables().lock);
  const ImageList* list = FindImageList(handle);
  return list ? static_cast<INT>(list->images.size()) : 0;
}

COLORREF ImageList_SetBkColor(HIMAGELIST handle, COLORREF color) {
  std::lock_guard lock(Tables().lock);
  ImageList* list = FindImageList(handle);
  // Returns the previous colour. CLR_NONE is both the answer for an unknown list and the colour a
  // new list starts with.
  return list ? std::exchange(list->background, color) : CLR_NONE;
}

COLORREF ImageList_GetBkColor(HIMAGELIST handle) {
  std::lock_guard lock(Tables().lock);
  const ImageList* list = FindImageList(handle);
  return list ? list->background : CLR_NONE;
}

BOOL ImageList_GetIconSize(HIMAGELIST handle, INT* cx, INT* cy) {
  std::lock_guard lock(Tables().lock);
  const ImageList* list = FindImageList(handle);
  // Both pointers are required; on failure neither is written.
  if (!list || !cx || !cy) return FALSE;
  *cx = list->cx;
  *cy = list->cy;
  return TRUE;
}

}  // extern "C"
