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

}  // namespace corvane::engine
