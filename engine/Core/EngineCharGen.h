// The character generator calls that the CharGen operations share. Identifiers and numbers go
// to the plug-in as given; its answers are not examined.
#pragma once
#include <cstdint>
#include <string>

#include "TypeLib/ZRCHARGENLib.h"

namespace corvane::engine {

// The item's base properties; all zero when the plug-in gives none.
CG_ITEM_PROPS BaseProps(IZrCharGen* chargen, const std::u16string& ident);
// Writes them back at once.
void BasePropsSet(IZrCharGen* chargen, const std::u16string& ident, CG_ITEM_PROPS props);
void ShowItem(IZrCharGen* chargen, const std::u16string& ident, bool show, int32_t ms);
// Absolute pixels, at once.
void ItemPlace(IZrCharGen* chargen, const std::u16string& ident, double x, double y);
void ItemSize(IZrCharGen* chargen, const std::u16string& ident, double width, double height);

// Values past the plug-in's bounds (TypeLib/ZRCHARGENLib.h) are error replies before any call: an
// item position past kCGItemPosMax pixels either way, a side past kCGItemSideMax pixels either way, a
// font size outside 0 .. kCGFontSizeMax, an outline past kCGOutlineMax pixels.
void ItemPositionCheck(int64_t x, int64_t y);
void ItemSizeCheck(int64_t width, int64_t height);
void TextLookCheck(int32_t fontSize, int32_t outline);
// A text the plug-in refuses for its laid-out size (wider or taller than kCGItemSideMax pixels at
// its font size) is an error reply naming the bound; any other answer passes.
void TextSizeChecked(HRESULT hr);
// The reference's texts of these errors, and of an add the plug-in refuses for such a value.
inline constexpr const char* kItemPositionErrorDoc =
    "`An item position of <x>, <y> is past 1000000 pixels either way` (nothing is changed)";
inline constexpr const char* kItemSizeErrorDoc =
    "`An item size of <width> x <height> is larger than 16384 x 16384` for a side past 16384 either way (nothing is "
    "changed)";
inline constexpr const char* kTextLookErrorDoc =
    "`A font size of <FontSize> is outside 0 .. 2000` and `An outline of <Outline> is larger than 1000` (nothing is "
    "changed)";
// `what` says what stays: "nothing is added" or "the item keeps its text".
inline std::string TextSizeErrorDoc(const char* what) {
  return std::string("`The text is larger than 16384 x 16384 pixels at its font size` when it is laid out wider or "
                     "taller than 16384 pixels (") +
         what + ")";
}
inline std::string OutOfRangeErrorDoc(const char* call) {
  return std::string("`") + call +
         " failed hr=8002000A: a position, size, font size, outline or number of sides is past its bound, or a "
         "number is not finite` when the description asks for a position past 1000000 pixels either way, an item "
         "side past 16384 pixels, a font size outside 0 .. 2000, an outline past 1000 pixels, more than 1000 sides, "
         "or a NaN or infinite number (nothing is added)";
}

}  // namespace corvane::engine
