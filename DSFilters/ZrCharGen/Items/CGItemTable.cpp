// Tables: the cell records read from the "table" element and its columns, and the layout that
// sizes the rows and gives every cell its width, place, background and grid lines.
#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

#include "Base/VxLog.h"
#include "CGItem.h"
#include "CGItemLayout.h"
#include "CGWords.h"
#include "XML/XMLProps.h"

namespace {

using Item = CCoCharGen::CCGItem;
constexpr char kSource[] = "DSFilters\\ZrCharGen\\CoZrCharGen";
// Non-zero on purpose of the lookup: GetInheritedColor climbs past a colour of 0 but stops at this
// value, so a cell that carries it does not take a colour from its groups.
constexpr DWORD kNoColour = 0xFFFFFFFFu;

// The element children of a node (text nodes left out).
std::vector<XMLNodePtr> Elements(CoXMLNode* node) {
  std::vector<XMLNodePtr> children;
  // A null node fails the loop condition and gives an empty list, so callers can pass the result
  // of a failed lookup straight in.
  for (int i = 0; node && i < node->ChildCount(); ++i) {
    XMLNodePtr child;
    if (node->ChildAt(i, child) && child.Peek() && *child.Peek()->NameRef()) children.push_back(child);
  }
  return children;
}

// Empty for a null node or a failed lookup. With `create` the call may add the element to the
// description.
XMLNodePtr ChildOf(CoXMLNode* node, LPCWSTR name, bool create) {
  XMLNodePtr child;
  if (!node || !node->NodeGetByPath(child, name, create)) return {};
  return child;
}

}  // namespace

// Without `base` an absent attribute gives the built-in default, with it the value of `base`.
// Fields not assigned here, such as the position and the height, keep what `props` held.
void TableCellPropsRead(CoXMLNode* node, CG_ITEM_PROPS_INT* props, const CG_ITEM_PROPS_INT* base) {
  VX_ASSERT_TEXT_AT(kSource, node && props, "pNode && _pProps");
  if (!node || !props) return;
  RECT indent = base ? RectRound(base->rcIndent) : RECT{0, 0, 0, 0};
  if (LPCWSTR text = XMLParse::PropsStrGetBuf(node, u"cell-indent")) IntRectParse(text, indent);
  props->rcIndent = {static_cast<double>(indent.left), static_cast<double>(indent.top),
                     static_cast<double>(indent.right), static_cast<double>(indent.bottom)};
  ColourSplit(XMLParse::PropsColorGet(node, u"cell-bg", base ? ColourPack(base->clrBack) : 0), props->clrBack);
  props->clrContent = XMLParse::PropsColorGet(node, u"color", base ? base->clrContent : kNoColour);
  props->clrOutline = XMLParse::PropsColorGet(node, u"grid-color", base ? base->clrOutline : kNoColour);
  // A width past the item side bound is left out, as the item setters leave it.
  const double inherited = base ? base->szItem.cx : 0.0, width = XMLParse::PropsDoubleGet(node, u"width", inherited);
  props->szItem.cx = CGItemSizeAllowed(width, 0) ? width : inherited;
  // "vert" is tested first, so a text with both words gives 2; a text with neither word gives 3.
  if (LPCWSTR grid = XMLParse::PropsStrGetBuf(node, u"grid"))
    props->nOutlineSides = CGHasWord(grid, u"vert") ? 2 : CGHasWord(grid, u"horz") ? 1 : 3;
  else
    props->nOutlineSides = base ? base->nOutlineSides : 0;
  props->eAlign = base ? base->eAlign : eCGA_Left;
  // An unknown name leaves the inherited alignment, since CGAlignFromName changes its output only
  // on a match.
  if (LPCWSTR align = XMLParse::PropsStrGetBuf(node, u"align")) CGAlignFromName(align, props->eAlign);
}

// Record 0 holds the table's own values and record i + 1 those of column i, so three columns give
// four records. Record 0 is read first because it is the base of the others. On an error return
// `props` is left as it was.
HRESULT Item::TableColumnsPropsGet(std::vector<CG_ITEM_PROPS_INT>* props) const {
  VX_ASSERT_TEXT_AT(kSource, props, "_ppProps");
  if (!props) return E_INVALIDARG;
  const XMLNodePtr table = ChildOf(Node(), u"table", false);
  if (!table.Peek()) return E_UNEXPECTED;
  const std::vector<XMLNodePtr> columns = Elements(ChildOf(table.Peek(), u"columns", true).Peek());
  VX_ASSERT_TEXT_AT(kSource, !columns.empty(), "nColumns > 0");
  props->assign(columns.size() + 1, CG_ITEM_PROPS_INT{});
  TableCellPropsRead(table.Peek(), &(*props)[0], nullptr);
  for (size_t i = 0; i < columns.size(); ++i) TableCellPropsRead(columns[i].Peek(), &(*props)[i + 1], &(*props)[0]);
  return S_OK;
}

DWORD Item::GetInheritedColor() const {
  for (const CCGItem* item = this; item; item = item->m_pItemGroup)
    if (item->m_cgProps.clrContent != 0) return item->m_cgProps.clrContent;
  return kNoColour;
}

namespace {

// The template row: with a row given the last real row before it (the row itself when there is
// none), else the real row with the most members, the wider one of equals.
Item* TemplateRow(const Item* table, Item* row) {
  Item* best = nullptr;
  for (Item* member : table->Members()) {
    if (!member->IsRealItem() || member == row) continue;
    if (row) {
      // There is no break, so each match replaces the one before and the last real member other
      // than `row` is taken.
      best = member;
    } else if (!best || member->Members().size() > best->Members().size() ||
               (member->Members().size() == best->Members().size() &&
                member->m_cgProps.szItem.cx > best->m_cgProps.szItem.cx)) {
      best = member;
    }
  }
  return best ? best : row;
}

// The "column" children of the "columns" element, others removed.
std::vector<XMLNodePtr> ColumnsKept(CoXMLNode* table) {
  const XMLNodePtr columns = ChildOf(table, u"columns", true);
  std::vector<XMLNodePtr> kept;
  // Elements returns its own list, so removing a child here does not shift the positions being
  // walked.
  for (const XMLNodePtr& child : Elements(columns.Peek())) {
    if (std::u16string(child.Peek()->NameRef()) == u"column")
      kept.push_back(child);
    else
      columns.Peek()->ChildRemove(child.Peek());
  }
  return kept;
}

}  // namespace

// Without `row` all real rows are laid out again from the top; with it only that row is laid,
// below the last of the others. A negative `show` leaves the row's visibility alone.
void Item::UpdateGroupTable(const PIC_PROPS& format, CCGItem* row, INT show) {
  if (row && !row->IsRealItem()) return;
  if (row && show >= 0) row->m_cgProps.bShowItem = show > 0 ? 1 : 0;
  const XMLNodePtr table = ChildOf(Node(), u"table", false);
  if (!table.Peek()) return;
  const std::vector<Item*> members = Members();
  std::vector<Item*> rows;
  for (Item* member : members)
    if (member->IsRealItem() && member != row) rows.push_back(member);
  // Past this point there is a real row or `row` itself, so TemplateRow cannot return null.
  if (!row && rows.empty()) return;
  const CG_DRECT& gi = m_cgProps.rcGroupIndent;
  const double innerW = m_cgProps.szItem.cx - gi.left - gi.right, innerH = m_cgProps.szItem.cy - gi.top - gi.bottom;
  const int count = GetRealItemsCount();
  const double rowHeight = count > 0 ? innerH / count : 0;
  // Rounded down to an even number: an inner height of 90 over four rows is 22.5, half of it
  // truncates to 11, and the row gets 22.
  const double evenHeight = static_cast<double>(static_cast<LONG>(rowHeight / 2) * 2);
  const bool resizeTemplate = !row || count == 0;
  Item* templ = TemplateRow(this, row);
  CCGItemLock holdTemplate(templ);

  // Foreign children must go before the records are read, because TableColumnsPropsGet counts
  // every element child; only then do columnNodes[j] and columns[j + 1] mean the same column.
  const std::vector<XMLNodePtr> columnNodes = ColumnsKept(table.Peek());
  std::vector<CG_ITEM_PROPS_INT> columns;
  TableColumnsPropsGet(&columns);
  // The template row's line layout gives each column its width.
  const std::vector<Item*> templCells = templ->Members();
  for (size_t j = 0; j < std::min(columnNodes.size(), templCells.size()); ++j) {
    const XMLNodePtr content = templCells[j]->ContentElement();
    if (!content.Peek()) continue;
    if (LPCWSTR width = XMLParse::PropsStrGetBuf(columnNodes[j].Peek(), u"width"))
      XMLParse::PropsStringSet(content.Peek(), u"width", width, true, false);
    else
      XMLParse::NodeAttrRemove(content.Peek(), u"width");
  }
  // This must come before any row is laid, since TableCellsLay copies the cell sizes that result
  // here. A row added to a table that has rows skips it, and the template keeps its size.
  if (resizeTemplate && (innerW > 0 || evenHeight > 0)) {
    CG_ITEM_PROPS_INT props = templ->m_cgProps;
    props.szItem = {innerW, evenHeight};
    props.ptPos.x = gi.left;
    templ->m_cgProps.szItem.cx = 0;
    m_pOwner->SetItemProps_Int(templ, props, 0);
    templ->UpdateGroup(nullptr, format);
    templ->RedrawMark();
  } else {
    templ->m_cgProps.ptPos.x = gi.left;
  }

  const std::vector<XMLNodePtr> rowNodes = Elements(ChildOf(table.Peek(), u"rows", false).Peek());
  const auto rowElement = [&](Item* r) -> CoXMLNode* {
    // A row reads the row element at its own position among the rows.
    size_t index = 0;
    // Counts over `members`, not `rows`, which leaves out the row being added. The third real row
    // reads rowNodes[2]; a row past the last element gets null.
    for (Item* member : members) {
      if (member == r) break;
      if (member->IsRealItem()) ++index;
    }
    return index < rowNodes.size() ? rowNodes[index].Peek() : nullptr;
  };
  double y = gi.top;
  if (row && !rows.empty()) y = rows.back()->m_cgProps.ptPos.y + rows.back()->m_cgProps.szItem.cy;
  std::vector<Item*> laid = rows;
  if (row) laid.assign(1, row);
  for (Item* r : laid) {
    CCGItemLock hold(r);
    CoXMLNode* element = rowElement(r);
    TableCellsLay(format, r, templ, columns, element);
    r->UpdateGroupBounds(format);
    r->m_cgProps.ptPos = {templ->m_cgProps.ptPos.x, y};
    if (element) ColourSplit(XMLParse::PropsColorGet(element, u"bg-color", 0), r->m_cgProps.clrBack);
    // The height is read after UpdateGroupBounds, so the next row starts below the row as just
    // laid.
    y += r->m_cgProps.szItem.cy;
    r->RedrawMark();
  }
  // The table only grows here: at height 100, a row at 90 that is 22 high with a bottom indent of
  // 5 makes it 117.
  if (row)
    m_cgProps.szItem.cy = std::max(m_cgProps.szItem.cy, row->m_cgProps.ptPos.y + row->m_cgProps.szItem.cy + gi.bottom);
}

// The cells of a row take the template row's cell sizes (widths made even) side by side, and the
// column's cell properties, read over by the row element's attributes.
void Item::TableCellsLay(const PIC_PROPS&, CCGItem* row, const CCGItem* templ,
                         const std::vector<CG_ITEM_PROPS_INT>& columns, CoXMLNode* rowElement) {
  const std::vector<Item*> cells = row->Members(), templCells = templ->Members();
  const size_t nColumns = columns.empty() ? 0 : columns.size() - 1;
  const Item* previous = nullptr;
  for (size_t j = 0; j < std::min(cells.size(), templCells.size()); ++j) {
    Item* cell = cells[j];
    // A skipped member still uses up its column index, but `previous` stays, so the next cell
    // closes up to the last real one.
    if (!cell->IsRealItem()) continue;
    VX_ASSERT_TEXT_AT(kSource, j < nColumns, "j < nColumns");
    // A cell beyond the last column falls back to the table's record 0, or to plain defaults when
    // there are no records.
    CG_ITEM_PROPS_INT record = j + 1 < columns.size() ? columns[j + 1] : columns.empty() ? CG_ITEM_PROPS_INT{} : columns[0];
    if (rowElement && rowElement->HasAttributes()) {
      // The column's record serves as the base, so a row attribute wins and an absent one leaves
      // the column's value.
      const CG_ITEM_PROPS_INT base = record;
      TableCellPropsRead(rowElement, &record, &base);
    }
    CCGItemLock hold(cell);
    CG_ITEM_PROPS_INT props = cell->m_cgProps;
    props.ptPos.x = previous ? previous->m_cgProps.ptPos.x + previous->m_cgProps.szItem.cx : 0;
    // A width of 51 halves to 25.5, rounds to 26 and gives 52. An even width comes back unchanged,
    // so the template row can pass through here itself without drifting from the others.
    props.szItem = {static_cast<double>(CGRound(templCells[j]->m_cgProps.szItem.cx / 2) * 2),
                    templCells[j]->m_cgProps.szItem.cy};
    props.rcIndent = props.rcGroupIndent = record.rcIndent;
    std::copy(std::begin(record.clrBack), std::end(record.clrBack), std::begin(props.clrBack));
    props.clrContent = record.clrContent;
    props.nOutlineSides = record.nOutlineSides;
    props.clrOutline = record.clrOutline;
    props.eAlign = record.eAlign;
    props.bIndentForBg = 1;
    m_pOwner->SetItemProps_Int(cell, props, 0);
    cell->RedrawMark();
    // The next cell's position comes from this cell's stored properties, so it must be set after
    // SetItemProps_Int.
    previous = cell;
  }
}
