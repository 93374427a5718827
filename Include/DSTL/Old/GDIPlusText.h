// Inside the GDI+ helpers: letter-case-blind text tests shared by the shape, fill and text code.
#pragma once
#include <string>
#include <string_view>

namespace XMLParse {
class CoXMLNode;
}

namespace GDIHelper {

// The sizes a text node asks for: "font-size" in points, and the em in pixels ("font-height", else
// the points at 96 / 72, else "size" 24ths of 0.9 frame heights, 576 rows without a frame).
struct TextSizes {
  double points = 0, em = 0;
};
TextSizes TextSizesGet(XMLParse::CoXMLNode* node, int frameHeight);
// Finite, the points from 0 to kCGFontSizeMax and the em from 0 to as many points in pixels. The
// font engine fails on far larger sizes and leaves the face unusable for the texts after them.
bool TextSizesAllowed(const TextSizes& sizes);

// Whether `text` holds `word` / equals `word`, ASCII letters compared without case.
bool TextHasNoCase(std::u16string_view text, std::u16string_view word);
bool TextIsNoCase(std::u16string_view text, std::u16string_view word);

}  // namespace GDIHelper
