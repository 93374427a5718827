// What the group layouts share: the group type, the attributes of an item's content element, the
// shown state written back, and the cell records of tables.
#pragma once
#include <string>

#include "CGItem.h"

namespace CGLayout {

// The item's "group-type" in lower case; empty for none.
std::u16string TypeOf(const CCoCharGen::CCGItem* item);
// An attribute of the item's content element, or null.
LPCWSTR ContentAttr(const CCoCharGen::CCGItem* item, LPCWSTR name);
double ContentNumber(const CCoCharGen::CCGItem* item, LPCWSTR name, double def);
// The content element's "ratio": a number or "a:b"; 0 for none.
double RatioGet(const CCoCharGen::CCGItem* item);
// "cg-props::show" from the item's show flag.
void ShowWrite(CCoCharGen::CCGItem* item);

}  // namespace CGLayout

// Reads the cell attributes of `node` ("cell-indent", "cell-bg", "color", "grid-color", "width",
// "grid", "align") over `base` (the defaults without one) into `props`.
void TableCellPropsRead(CoXMLNode* node, CG_ITEM_PROPS_INT* props, const CG_ITEM_PROPS_INT* base);
