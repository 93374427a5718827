// The GDI object table's inside, shared by its bitmaps, its fonts and the DCs they are selected into.
#pragma once
#include <memory>
#include <string>

#include "wingdi.h"

namespace gdi {

enum class ObjectKind { None, Bitmap, Font };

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

}  // namespace gdi
