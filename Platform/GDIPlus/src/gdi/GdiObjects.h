// The GDI object table's inside, shared by its bitmaps, its fonts and the DCs they are selected into.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "wingdi.h"

namespace gdi {

enum class ObjectKind { None, Bitmap, Font, Brush, Region };

// A font of the table: its logical description and the face fontconfig matched for it.
struct Font {
  LOGFONTW log{};
  std::string file;
  int faceIndex = 0;
};

HGDIOBJ EnterFont(std::unique_ptr<Font> font);
// A copy of the font under the handle; false for another kind or an unknown handle.
bool FindFont(HGDIOBJ handle, Font* copy);
ObjectKind KindOf(HGDIOBJ handle);
// The rectangle of a region of the table; false for another kind or an unknown handle.
bool FindRegion(HGDIOBJ handle, RECT* rect);

// Whether the DC records a path now, and the points that TextOutW adds to it; false for an
// unknown DC or one that does not record.
bool DcRecording(HDC dc);
bool DcPathAppend(HDC dc, const std::vector<POINT>& points, const std::vector<BYTE>& types);

}  // namespace gdi
