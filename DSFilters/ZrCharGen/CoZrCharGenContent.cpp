// Table rows: a table's rows replaced row by row or cell by cell with their delays, or an item's
// lines, block or table rebuilt from new content with the old content fading out.
#include <algorithm>
#include <cmath>

#include "Base/VxLog.h"
#include "Base/VxPaths.h"
#include "CoZrCharGen.h"
#include "Items/CGContent.h"
#include "Items/CGItem.h"
#include "Items/CGItemLayout.h"
#include "XML/XMLProps.h"

namespace {

constexpr char kSource[] = "DSFilters\\ZrCharGen\\CoZrCharGenContent";

std::u16string Attr(CoXMLNode* node, LPCWSTR path) {
  LPCWSTR text = node ? XMLParse::PropsStrGetBuf(node, path) : nullptr;
  return text ? text : u"";
}

std::u16string NameOf(CoXMLNode* node) { return node && node->NameRef() ? node->NameRef() : u""; }

std::vector<XMLNodePtr> ElementChildren(CoXMLNode* node) {
  std::vector<XMLNodePtr> children;
  for (int i = 0; node && i < node->ChildCount(); ++i) {
    XMLNodePtr child;
    if (node->ChildAt(i, child) && child.Peek() && !child.Peek()->IsText()) children.push_back(child);
  }
  return children;
}

XMLNodePtr ChildNamed(CoXMLNode* node, LPCWSTR name) {
  for (const XMLNodePtr& child : ElementChildren(node))
    if (NameOf(child.Peek()) == name) return child;
  return {};
}

// A time in seconds as milliseconds, half away from zero.
LONG Ms(double seconds) { return CGRound(seconds * 1000.0); }

// A number of the element, else of the table element, else `def`.
double Either(CoXMLNode* element, CoXMLNode* table, LPCWSTR name, double def) {
  if (XMLParse::PropsAttrHas(element, name)) return XMLParse::PropsDoubleGet(element, name, def);
  if (table && XMLParse::PropsAttrHas(table, name)) return XMLParse::PropsDoubleGet(table, name, def);
  return def;
}

// How new rows come in and old ones go.
enum class RowsMode { kPlain, kRows, kCells };

}  // namespace

HRESULT CCoCharGen::TableRowsUpdate(CCGItem* item, CoXMLNode* element, LPCWSTR defaultText, LPCWSTR folder,
                                    LONG timeMs, CCGItem* parent) {
  if (!item || !element) return E_POINTER;
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoCharGen::TableRowsUpdate", u"CCoCharGen::TableRowsUpdate('%ls', <%ls>, %d)\n",
              item->m_cbsItemID.m_str ? item->m_cbsItemID.m_str : u"", NameOf(element).c_str(),
              static_cast<INT>(timeMs));
  XMLNodePtr fallback;
  if (defaultText && *defaultText) {
    fallback = XMLParse::XMLNodeNew(u"default-text");
    if (fallback.Peek() && FAILED(fallback.Peek()->ParseElement(defaultText, nullptr, false))) fallback = {};
  }
  if (!parent) parent = item;
  bool incremental = false;
  {
    std::lock_guard<std::recursive_mutex> lock(m_csItems);
    incremental = CCGItem::DescriptionChildGet(item->Node(), u"table").Peek() && NameOf(element) == u"table" &&
                  item->GetRealItemsCount() > 0;
  }
  if (incremental) return TableRowsChange(item, element, fallback.Peek(), folder, timeMs, parent);
  return TableRebuild(item, element, fallback.Peek(), folder, timeMs, parent);
}

HRESULT CCoCharGen::TableRowsChange(CCGItem* item, CoXMLNode* element, CoXMLNode* fallback, LPCWSTR folder,
                                    LONG timeMs, CCGItem* parent) {
  const XMLNodePtr table = CCGItem::DescriptionChildGet(item->Node(), u"table");
  const std::u16string type = XMLParse::PropsAttrHas(element, u"update-type") ? Attr(element, u"update-type")
                                                                                : Attr(table.Peek(), u"update-type");
  const RowsMode mode = type == u"cells" ? RowsMode::kCells : type == u"rows" ? RowsMode::kRows : RowsMode::kPlain;
  const double rowDelay = Either(element, table.Peek(), u"row-delay", timeMs / 1000.0);
  const double cellDelay = Either(element, table.Peek(), u"cell-delay", 0.0);
  XMLNodePtr rows = ChildNamed(element, u"rows");
  if (!rows.Peek() && !element->NodeGetByPath(rows, u"rows", true)) return E_OUTOFMEMORY;
  if (ElementChildren(rows.Peek()).empty() && XMLParse::PropsAttrHas(rows.Peek(), u"path")) {
    if (!TableRowsLoad(element, Attr(rows.Peek(), u"path"), folder)) return E_UNEXPECTED;
    rows = ChildNamed(element, u"rows");
    if (!rows.Peek()) return E_UNEXPECTED;
  }
  const XMLNodePtr own = ChildNamed(element, u"default-text");
  CoXMLNode* defaults = own.Peek() ? own.Peek() : fallback;
  const std::vector<XMLNodePtr> elements = ElementChildren(rows.Peek());
  std::vector<CCGItem*> existing;
  {
    std::lock_guard<std::recursive_mutex> lock(m_csItems);
    const std::vector<CCGItem*> members = item->Members();
    existing.assign(members.begin(), members.begin() + item->GetRealItemsCount());
  }
  double d = 0;
  const size_t kept = std::min(elements.size(), existing.size());
  for (size_t i = 0; i < kept; ++i)
    if (UpdateLineGroup_Int(existing[i], elements[i].Peek(), defaults, folder, timeMs, d, cellDelay,
                            mode == RowsMode::kRows, parent) == S_OK &&
        cellDelay != 0)
      d += rowDelay;
  if (elements.size() > existing.size()) {
    std::vector<CCGItem*> added;
    for (size_t i = existing.size(); i < elements.size(); ++i)
      if (CCGItem* row = TableRowAdd(item, elements[i].Peek(), defaults, folder)) added.push_back(row);
    for (CCGItem* row : added) {
      if (mode == RowsMode::kCells) {
        CellsShowInTurn(row, true, timeMs, d, cellDelay);
        if (cellDelay == 0) d += rowDelay;
      } else {
        ShowItemWithDelay(row->m_cbsItemID, 1, Ms(d), timeMs);
        d += rowDelay;
      }
    }
  } else if (elements.size() < existing.size()) {
    std::vector<CCGItem*> taken(existing.rbegin(), existing.rend() - static_cast<std::ptrdiff_t>(elements.size()));
    if (mode == RowsMode::kCells) {
      for (CCGItem* row : taken) {
        CellsShowInTurn(row, false, timeMs, d, cellDelay);
        if (cellDelay == 0) d += rowDelay;
      }
      d += timeMs / 1000.0;
    }
    for (CCGItem* row : taken) {
      RemoveItemWithDelay(row->m_cbsItemID, Ms(d), mode == RowsMode::kCells ? 0 : timeMs);
      if (mode != RowsMode::kCells) d += rowDelay;
    }
  }
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  XMLNodePtr kept_rows;
  if (table.Peek() && table.Peek()->NodeGetByPath(kept_rows, u"rows", true) && kept_rows.Peek()) {
    kept_rows.Peek()->NodeRemoveAllChildren();
    for (const XMLNodePtr& row : elements) {
      XMLNodePtr copy;
      if (SUCCEEDED(row.Peek()->CloneDeep(copy))) kept_rows.Peek()->ChildAppend(copy);
    }
  }
  return S_OK;
}

// A new row at the end of the table, hidden (an empty one when the element gives no cell).
CCoCharGen::CCGItem* CCoCharGen::TableRowAdd(CCGItem* table, CoXMLNode* element, CoXMLNode* defaults, LPCWSTR folder) {
  CCGItemLock row;
  if (FAILED(CreateLineGroup_Int(element, &row, defaults, table->m_cbsItemID, false, folder, nullptr, nullptr, u"line",
                                 false)) ||
      !row) {
    XMLNodePtr empty = XMLParse::XMLNodeNew(u"line");
    XMLParse::PropsStringSet(empty.Peek(), u"text", u"", true, false);
    if (FAILED(CreateLineGroup_Int(empty.Peek(), &row, defaults, table->m_cbsItemID, false, folder, nullptr, nullptr,
                                   u"line", false)) ||
        !row)
      return nullptr;
  }
  std::u16string tableId = table->m_cbsItemID.m_str;
  if (FAILED(GroupAddItem_Int(row->m_cbsItemID, false, u"table, not-show", tableId, nullptr))) return nullptr;
  return row.Get();
}

// Shows (or hides) the row's cells one after the other from `d` on, `step` seconds apart; a row to
// show is made visible with its cells hidden first.
void CCoCharGen::CellsShowInTurn(CCGItem* row, bool show, LONG timeMs, double& d, double step) {
  std::vector<CComBSTR> cells;
  {
    std::lock_guard<std::recursive_mutex> lock(m_csItems);
    for (CCGItem* cell : row->Members())
      if (cell->IsRealItem() && (show || cell->Shown())) cells.emplace_back(cell->m_cbsItemID);
  }
  if (show) {
    for (const CComBSTR& cell : cells) ShowItem_Int(cell, false, 0, true);
    ShowItem_Int(row->m_cbsItemID, true, 0, true);
  }
  for (const CComBSTR& cell : cells) {
    ShowItemWithDelay(cell, show ? 1 : 0, Ms(d), timeMs);
    d += step;
  }
}

HRESULT CCoCharGen::TableRebuild(CCGItem* item, CoXMLNode* element, CoXMLNode* fallback, LPCWSTR folder, LONG timeMs,
                                 CCGItem* parent) {
  const bool visible = item->Shown();
  if (timeMs > 0 && visible) {
    CComBSTR copy;
    if (SUCCEEDED(CloneItem(item->m_cbsItemID, 0, &copy))) RemoveItemWithDelay(copy, 0, timeMs);
  }
  CG_DSIZE kept{0, 0};
  {
    std::lock_guard<std::recursive_mutex> lock(m_csItems);
    item->m_cgProps.bShowItem = 0;
    XMLParse::PropsStringSet(item->Node(), u"cg-props::show", u"no", true, false);
    item->m_bIgnore = true;
    kept = item->m_cgProps.szItem;
  }
  GroupRemoveAll(item->m_cbsItemID, eCGRT_RemoveOnlyItems);
  const std::u16string kind = NameOf(element);
  CCGItemLock built;
  const HRESULT hr = CreateLineGroup_Int(element, &built, fallback, nullptr, false, folder, item,
                                         parent == item ? nullptr : parent, kind.c_str(), true);
  {
    std::lock_guard<std::recursive_mutex> lock(m_csItems);
    if (SUCCEEDED(hr)) {
      const CG_DSIZE produced = item->m_cgProps.szItem;
      if (kept.cx > 0 && kept.cy > 0) item->m_cgProps.szItem = kept;
      item->UpdateGroup(&produced, m_format);
      item->RedrawMark();
    }
    item->m_bIgnore = false;
  }
  if (FAILED(hr)) return hr;
  if (visible) ShowItem_Int(item->m_cbsItemID, true, timeMs, true);
  return S_OK;
}

HRESULT CCoCharGen::ContentPropertySet(CCGItem* item, LPCWSTR value, LONG changeMs) {
  XMLNodePtr content = XMLParse::XMLNodeNew(u"");
  if (!content.Peek() || !TableContentParse(value, content.Peek())) return E_INVALIDARG;
  CCGItemLock hold(item);
  return TableRowsUpdate(item, content.Peek(), nullptr, nullptr, changeMs);
}

// ---- content readers ----

bool CCoCharGen::TableContentParse(LPCWSTR value, CoXMLNode* content) {
  if (!value || !*value) return false;
  if (ContentToXML(value, content, nullptr, nullptr, -1)) return true;
  content->NameSet(u"block");
  return ContentTextToBlock(value, content, Settings().Bool(u"Ticker.UseSharpForLinks", false));
}

bool CCoCharGen::TableRowsLoad(CoXMLNode* element, const std::u16string& path, LPCWSTR folder) {
  CComBSTR absolute(path.c_str());
  if (folder && *folder) PathMakeAbsolute(absolute, folder);
  XMLNodePtr loaded = XMLParse::XMLNodeNew(u"table");
  if (!loaded.Peek() || !ContentToXML(absolute, loaded.Peek(), nullptr, nullptr, 1)) return false;
  const XMLNodePtr rows = ChildNamed(loaded.Peek(), u"rows");
  if (!rows.Peek()) return false;
  CCGItem::DescriptionChildRemove(element, u"rows");
  XMLNodePtr copy;
  return SUCCEEDED(rows.Peek()->CloneDeep(copy)) && element->ChildAppend(copy);
}

HRESULT CCoCharGen::TickerAddContent_Int(CCGItem*, LPCWSTR, LPCWSTR) { return E_NOTIMPL; }
