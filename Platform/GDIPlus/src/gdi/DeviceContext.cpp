// The process's table of device contexts. A window has one DC for its whole life (the pixel format
// recorded on it is the window's, as on Windows); the entries of windows that are gone are dropped
// at the next GetDC (window handles are never reused). A screen DC lives until it is released.
#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "win/message.h"
#include "GdiObjects.h"
#include "wingdi.h"

namespace {

// Hands out device context handles as plain numbers and keeps what is selected or recorded on each
// in one table shared by all threads. The exported calls that touch this state take the table's
// lock, find the entry by its number and read or change it; an unknown handle gives an error
// result. Nothing is drawn here. A path runs through BeginPath, gdi::DcPathAppend, EndPath and
// GetPath in that order, with two flags on the entry telling which step is allowed.
struct DeviceContext {
  HWND window = nullptr;  // null: the screen
  INT pixelFormat = 0;    // 0: none set
  PIXELFORMATDESCRIPTOR descriptor{};
  HGDIOBJ bitmap = nullptr;  // the objects selected into it
  HGDIOBJ font = nullptr;
  HGDIOBJ brush = nullptr;
  INT backgroundMode = OPAQUE;
  bool memory = false;     // made by CreateCompatibleDC
  bool clipped = false;    // a clip region is selected
  // Holds a meaningful rectangle only while clipped is true; otherwise it is all zeros.
  RECT clip{};
  bool recording = false;  // between BeginPath and EndPath
  bool pathDone = false;   // a finished path waits for GetPath
  // Runs parallel to pathTypes: entry i of one belongs to entry i of the other.
  std::vector<POINT> pathPoints;
  std::vector<BYTE> pathTypes;
};

struct DcTable {
  std::mutex lock;
  std::unordered_map<uintptr_t, DeviceContext> dcs;
  std::unordered_map<uintptr_t, uintptr_t> byWindow;  // window -> its DC
  uintptr_t next = 0x1010;  // handle values count up and are never reused
};

DcTable& Table() {
  static DcTable* table = new DcTable;  // never destroyed: DCs may be released during exit
  return *table;
}

// The caller holds the lock, which is not recursive. The first handle is 0x1010, the next 0x1014.
// Without a window no byWindow entry is made, so each such call yields a separate DC.
HDC NewDcLocked(DcTable& t, HWND window) {
  const uintptr_t value = t.next;
  t.next += 4;
  DeviceContext dc;
  dc.window = window;
  t.dcs.emplace(value, std::move(dc));
  if (window) t.byWindow.emplace(reinterpret_cast<uintptr_t>(window), value);
  return reinterpret_cast<HDC>(value);
}

void DropGoneWindowsLocked(DcTable& t) {
  for (auto it = t.byWindow.begin(); it != t.byWindow.end();) {
    if (IsWindow(reinterpret_cast<HWND>(it->first))) {
      ++it;
      continue;
    }
    // The DC goes first, because its number is read from the byWindow entry that the next line
    // erases.
    t.dcs.erase(it->second);
    it = t.byWindow.erase(it);
  }
}

// The pointer is good only while the caller keeps the lock, since another thread could erase the
// entry afterwards.
DeviceContext* FindLocked(DcTable& t, HDC dc) {
  auto it = t.dcs.find(reinterpret_cast<uintptr_t>(dc));
  return it == t.dcs.end() ? nullptr : &it->second;
}

}  // namespace

extern "C" {

HDC GetDC(HWND window) {
  if (window && !IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  DcTable& t = Table();
  std::lock_guard lock(t.lock);
  DropGoneWindowsLocked(t);
  if (window) {
    auto it = t.byWindow.find(reinterpret_cast<uintptr_t>(window));
    if (it != t.byWindow.end()) return reinterpret_cast<HDC>(it->second);
  }
  return NewDcLocked(t, window);
}

// The window must be the one the DC was made for, or 0 is returned. A window's DC stays in the
// table with its state, so the next GetDC returns the same handle.
INT ReleaseDC(HWND window, HDC dc) {
  DcTable& t = Table();
  std::lock_guard lock(t.lock);
  DeviceContext* entry = FindLocked(t, dc);
  if (!entry || entry->window != window) return 0;
  if (!window) t.dcs.erase(reinterpret_cast<uintptr_t>(dc));
  return 1;
}

HWND WindowFromDC(HDC dc) {
  DcTable& t = Table();
  std::lock_guard lock(t.lock);
  DeviceContext* entry = FindLocked(t, dc);
  return entry ? entry->window : nullptr;
}

BOOL CorvaneDcSetPixelFormat(HDC dc, INT format, const PIXELFORMATDESCRIPTOR* descriptor) {
  DcTable& t = Table();
  std::lock_guard lock(t.lock);
  DeviceContext* entry = FindLocked(t, dc);
  if (!entry) {
    SetLastError(ERROR_DC_NOT_FOUND);
    return FALSE;
  }
  // The format can be set once: after 3, a second 3 succeeds and 5 fails. A repeat with a
  // descriptor replaces the stored one, a null descriptor leaves it.
  if (format <= 0 || (entry->pixelFormat != 0 && entry->pixelFormat != format)) {
    SetLastError(ERROR_INVALID_PIXEL_FORMAT);
    return FALSE;
  }
  entry->pixelFormat = format;
  if (descriptor) entry->descriptor = *descriptor;
  return TRUE;
}

// A result of 0 has two meanings: no format set yet, or an unknown DC, and only the latter sets
// the last error.
INT CorvaneDcGetPixelFormat(HDC dc, PIXELFORMATDESCRIPTOR* descriptor) {
  DcTable& t = Table();
  std::lock_guard lock(t.lock);
  DeviceContext* entry = FindLocked(t, dc);
  if (!entry) {
    SetLastError(ERROR_DC_NOT_FOUND);
    return 0;
  }
  if (descriptor) *descriptor = entry->descriptor;
  return entry->pixelFormat;
}

HDC CreateCompatibleDC(HDC) {
  DcTable& t = Table();
  std::lock_guard lock(t.lock);
  HDC made = NewDcLocked(t, nullptr);
  FindLocked(t, made)->memory = true;
  return made;
}

BOOL DeleteDC(HDC dc) {
  DcTable& t = Table();
  std::lock_guard lock(t.lock);
  DeviceContext* entry = FindLocked(t, dc);
  // A window's DC is refused here, as erasing it would leave byWindow pointing to a missing entry.
  if (!entry || entry->window) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  t.dcs.erase(reinterpret_cast<uintptr_t>(dc));
  return TRUE;
}

BOOL BeginPath(HDC dc) {
  DcTable& t = Table();
  std::lock_guard lock(t.lock);
  DeviceContext* entry = FindLocked(t, dc);
  if (!entry) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Starting again while recording, or before a finished path was fetched, discards the earlier
  // points.
  entry->recording = true;
  entry->pathDone = false;
  entry->pathPoints.clear();
  entry->pathTypes.clear();
  return TRUE;
}

BOOL EndPath(HDC dc) {
  DcTable& t = Table();
  std::lock_guard lock(t.lock);
  DeviceContext* entry = FindLocked(t, dc);
  if (!entry || !entry->recording) {
    SetLastError(ERROR_CAN_NOT_COMPLETE);
    return FALSE;
  }
  entry->recording = false;
  entry->pathDone = true;
  return TRUE;
}

INT GetPath(HDC dc, POINT* points, BYTE* types, INT count) {
  DcTable& t = Table();
  std::lock_guard lock(t.lock);
  DeviceContext* entry = FindLocked(t, dc);
  if (!entry || !entry->pathDone) {
    SetLastError(ERROR_CAN_NOT_COMPLETE);
    return -1;
  }
  const INT have = static_cast<INT>(entry->pathPoints.size());
  // A count of 0 asks for the size. With 5 points recorded, 0 returns 5, 4 fails with -1, and 8
  // copies 5 and returns 5. The path is kept, so the size query and the copy can follow each
  // other.
  if (count == 0) return have;
  if (count < have || !points || !types) {
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return -1;
  }
  std::copy(entry->pathPoints.begin(), entry->pathPoints.end(), points);
  std::copy(entry->pathTypes.begin(), entry->pathTypes.end(), types);
  return have;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  const gdi::ObjectKind kind = gdi::KindOf(object);
  DcTable& t = Table();
  std::lock_guard lock(t.lock);
  DeviceContext* entry = FindLocked(t, dc);
  if (!entry || kind == gdi::ObjectKind::None || kind == gdi::ObjectKind::Region) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // A kind that is neither font nor brush lands in the bitmap slot. Only the handle is stored, and
  // the previous one goes back to the caller for restoring later.
  HGDIOBJ& slot = kind == gdi::ObjectKind::Font    ? entry->font
                  : kind == gdi::ObjectKind::Brush ? entry->brush
                                                   : entry->bitmap;
  HGDIOBJ previous = slot;
  slot = object;
  return previous;
}

INT SetBkMode(HDC dc, INT mode) {
  DcTable& t = Table();
  std::lock_guard lock(t.lock);
  DeviceContext* entry = FindLocked(t, dc);
  if (!entry || (mode != TRANSPARENT && mode != OPAQUE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return std::exchange(entry->backgroundMode, mode);
}

INT GetBkMode(HDC dc) {
  DcTable& t = Table();
  std::lock_guard lock(t.lock);
  DeviceContext* entry = FindLocked(t, dc);
  return entry ? entry->backgroundMode : 0;
}

INT GetDeviceCaps(HDC dc, INT index) {
  switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY: return 96;  // every DC stands for a screen of 96 dpi
    default: return 0;
  }
}

// A null region removes the clip. An empty one, say left 10 and right 10, is still stored as a
// clip, so GetClipBox then reports NULLREGION.
INT SelectClipRgn(HDC dc, HRGN region) {
  RECT rect{};
  if (region && !gdi::FindRegion(region, &rect)) return RGN_ERROR;
  DcTable& t = Table();
  std::lock_guard lock(t.lock);
  DeviceContext* entry = FindLocked(t, dc);
  if (!entry) return RGN_ERROR;
  entry->clipped = region != nullptr;
  entry->clip = rect;
  return region && (rect.left >= rect.right || rect.top >= rect.bottom) ? NULLREGION : SIMPLEREGION;
}

INT GetClipBox(HDC dc, LPRECT box) {
  if (!box) return RGN_ERROR;
  HGDIOBJ bitmap = nullptr;
  bool clipped = false;
  RECT clip{};
  {
    DcTable& t = Table();
    std::lock_guard lock(t.lock);
    DeviceContext* entry = FindLocked(t, dc);
    if (!entry) return RGN_ERROR;
    bitmap = entry->bitmap;
    clipped = entry->clipped;
    clip = entry->clip;
  }
  LONG width = 0, height = 0, stride = 0;
  if (!bitmap || !CorvaneBitmapBits(static_cast<HBITMAP>(bitmap), &width, &height, &stride)) width = height = 0;
  RECT r{0, 0, width, height};
  // The clip is cut to the bitmap: for 100 by 50 pixels and a clip of (20, -10, 150, 40) the box
  // is (20, 0, 100, 40).
  if (clipped) {
    r.left = std::max(r.left, clip.left);
    r.top = std::max(r.top, clip.top);
    r.right = std::min(r.right, clip.right);
    r.bottom = std::min(r.bottom, clip.bottom);
  }
  if (r.left >= r.right || r.top >= r.bottom) {
    *box = RECT{};
    return NULLREGION;
  }
  *box = r;
  return SIMPLEREGION;
}

}  // extern "C"

namespace gdi {

// The answer may be outdated once the lock is released, which is why DcPathAppend checks the flag
// again itself.
bool DcRecording(HDC dc) {
  DcTable& t = Table();
  std::lock_guard lock(t.lock);
  DeviceContext* entry = FindLocked(t, dc);
  return entry && entry->recording;
}

// Both vectors must have the same length, because GetPath checks the caller's buffers against the
// number of points alone.
bool DcPathAppend(HDC dc, const std::vector<POINT>& points, const std::vector<BYTE>& types) {
  DcTable& t = Table();
  std::lock_guard lock(t.lock);
  DeviceContext* entry = FindLocked(t, dc);
  if (!entry || !entry->recording) return false;
  entry->pathPoints.insert(entry->pathPoints.end(), points.begin(), points.end());
  entry->pathTypes.insert(entry->pathTypes.end(), types.begin(), types.end());
  return true;
}

}  // namespace gdi

// Null means either an unknown DC or one with no font selected.
HFONT CorvaneDcFont(HDC dc) {
  DcTable& t = Table();
  std::lock_guard lock(t.lock);
  DeviceContext* entry = FindLocked(t, dc);
  return entry ? static_cast<HFONT>(entry->font) : nullptr;
}
