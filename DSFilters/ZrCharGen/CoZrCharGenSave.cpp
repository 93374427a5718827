// Saving the live items into the generator's configuration: the "video-output" element with the
// output rectangles, and one element per top-level item under "cg-items", in the newer format (the
// item's own description) or the compatible one (a copy of its whole property tree). What would
// not let a reload start clean is left out: modification times of tracked content, rows read from
// files, the item's internal state.
#include <cstdlib>
#include <cwchar>
#include <vector>

#include "Base/VxColors.h"
#include "Base/VxLog.h"
#include "CGNodes.h"
#include "CoZrCharGen.h"
#include "Items/CGContent.h"
#include "Items/CGItem.h"
#include "XML/XMLProps.h"

namespace {
using CGNodes::Child;

constexpr char kSource[] = "DSFilters\\ZrCharGen\\CoZrCharGen";

// The element itself when it has that name, else its child of that name.
XMLNodePtr PartGet(CoXMLNode* element, LPCWSTR name) {
  if (_wcsicmp(element->NameRef(), name) == 0) return XMLNodePtr(element);
  return Child(element, name);
}

// The rectangle's sides against the output size.
void RectWrite(CoXMLNode* parent, LPCWSTR name, const RECT& rect, double width, double height) {
  XMLNodePtr node;
  if (!parent->NodeGetByPath(node, name, true) || !node.Peek()) return;
  const std::pair<LPCWSTR, std::u16string> sides[] = {{u"left", CGMeasureText(rect.left, width)},
                                                       {u"right", CGMeasureText(rect.right, width)},
                                                       {u"top", CGMeasureText(rect.top, height)},
                                                       {u"bottom", CGMeasureText(rect.bottom, height)}};
  for (const auto& [side, text] : sides) XMLParse::PropsStringSet(node.Peek(), side, text.c_str(), true, false);
}

// A ticker, block, line or table lays its members out from its own content; another group has its
// members written after itself.
bool MembersWritten(CoXMLNode* element) {
  for (LPCWSTR part : {u"ticker", u"block", u"line", u"table"})
    if (PartGet(element, part).Peek()) return false;
  return true;
}

// The members to write: not on their way out, not temporary copies.
std::vector<CCoCharGen::CCGItem*> SavedMembers(const CCoCharGen::CCGItem* group, CoXMLNode* element) {
  std::vector<CCoCharGen::CCGItem*> members;
  if (!MembersWritten(element)) return members;
  for (CCoCharGen::CCGItem* member : group->Members())
    if (!member->m_bRemove && !member->m_bCopy) members.push_back(member);
  return members;
}

// The writers assert that they were given an item.
bool ItemGiven(const CCoCharGen::CCGItem* item) {
  if (!item) VX_ASSERT_TEXT_AT(kSource, false, "pCGItem");
  return item != nullptr;
}

void DoubleSet(CoXMLNode* node, LPCWSTR name, double value) {
  XMLParse::PropsDoubleSet(node, name, &value, true, false);
}

}  // namespace

HRESULT CCoCharGen::ItemsSaveXML(CoXMLNode* parent, const std::vector<std::u16string>* ids, bool matchById,
                                 LPCWSTR basePath) {
  if (!parent) return E_POINTER;
  const CG_DSIZE output = ReferenceSizeGet(nullptr);
  XMLNodePtr video;
  if (!parent->NodeGetByPath(video, u"video-output", true) || !video.Peek()) return E_OUTOFMEMORY;
  {
    std::lock_guard<std::mutex> lock(m_csOutput);
    WCHAR colour[VX_COLOR_TEXT_MAX];
    XMLParse::PropsStringSet(video.Peek(), u"background", ColorToStr(BackColor(), colour), true, false);
    XMLParse::PropsStringSet(video.Peek(), u"top-video", m_bTopVideo ? u"yes" : u"no", true, false);
    // A rectangle never set (empty) covers the whole frame, and is written so: a document read
    // back and saved again then gives the same text.
    const LONG width = m_format.nWidth, height = std::abs(m_format.nHeight);
    const auto written = [&](const CGRect& r) {
      return RectFull(r, width, height) ? RECT{0, 0, width, height} : RectRound(r);
    };
    RectWrite(video.Peek(), u"input-rect", written(m_output.source), output.cx, output.cy);
    RectWrite(video.Peek(), u"output-rect", written(m_output.target), output.cx, output.cy);
  }
  XMLNodePtr items;
  if (!parent->NodeGetByPath(items, u"cg-items", true) || !items.Peek()) return E_OUTOFMEMORY;

  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  const auto save = [&](CCGItem* item) {
    if (item && !item->m_pItemGroup && item->IsListedItem(false)) ItemSaveXML(item, items.Peek(), matchById, output.cx, output.cy, basePath);
  };
  if (!ids) {
    for (CCGItem* item : m_mapItems) save(item);
  } else {
    for (const std::u16string& id : *ids) save(FindItem(id.c_str()));
  }
  return S_OK;
}

XMLNodePtr CCoCharGen::ItemElementGet(CoXMLNode* items, LPCWSTR id, bool matchById, LPCWSTR newName) {
  XMLNodePtr found;
  const auto first = [&](auto matches) {
    for (int i = 0; i < items->ChildCount() && !found.Peek(); ++i) {
      XMLNodePtr child;
      if (items->ChildAt(i, child) && child.Peek() && !child.Peek()->IsText() && matches(child.Peek())) found = child;
    }
  };
  first([id](CoXMLNode* child) { return _wcsicmp(child->NameRef(), id) == 0; });
  if (!found.Peek() && matchById)
    first([id](CoXMLNode* child) { return _wcsicmp(XMLParse::PropsStrGetBuf(child, u"id", u""), id) == 0; });
  if (found.Peek()) {
    found.Peek()->Clear();
    return found;
  }
  found = XMLParse::XMLNodeNew(newName);
  if (!found.Peek() || !items->ChildAppend(found)) return {};
  return found;
}

void CCoCharGen::SavedElementClean(CCGItem* item, CoXMLNode* element, LPCWSTR basePath) {
  if (basePath && *basePath) XMLPathsRebase(element, basePath, false);
  if (const XMLNodePtr ticker = PartGet(element, u"ticker"); ticker.Peek()) {
    // The first check after a reload stores the times again instead of reporting a change.
    std::lock_guard<std::recursive_mutex> lock(m_csContent);
    if (const XMLNodePtr content = Child(ticker.Peek(), u"content"); content.Peek())
      for (int i = 0; i < content.Peek()->ChildCount(); ++i) {
        XMLNodePtr entry;
        if (content.Peek()->ChildAt(i, entry) && entry.Peek() && !entry.Peek()->IsText())
          XMLParse::PropsRemove(entry.Peek(), u"modification-time");
      }
  }
  if (const XMLNodePtr table = PartGet(element, u"table"); table.Peek())
    if (const XMLNodePtr rows = Child(table.Peek(), u"rows"); rows.Peek() && XMLParse::PropsAttrHas(rows.Peek(), u"path"))
      rows.Peek()->NodeRemoveAllChildren();
  if (const CCGItem* shown = item->RefItem(); shown && shown->m_cbsItemID.m_str)
    XMLParse::PropsStringSet(element, u"ref-id", shown->m_cbsItemID.m_str, true, true);
}

HRESULT CCoCharGen::ItemSaveXML(CCGItem* pCGItem, CoXMLNode* items, bool matchById, double width, double height,
                                LPCWSTR basePath) {
  if (!ItemGiven(pCGItem) || !items) return E_POINTER;
  if (m_settings.Bool(u"CompatibleMode", true))
    return ItemSaveXMLCompatible(pCGItem, items, matchById, width, height, basePath);
  const XMLNodePtr element = ItemElementGet(items, pCGItem->m_cbsItemID.m_str, matchById, u"_cg-temp_");
  if (!element.Peek()) return E_OUTOFMEMORY;
  if (const HRESULT hr = pCGItem->BasePropsSave(element.Peek(), true); FAILED(hr)) return hr;
  SavedElementClean(pCGItem, element.Peek(), basePath);
  for (CCGItem* member : SavedMembers(pCGItem, element.Peek()))
    ItemSaveXML(member, items, matchById, width, height, basePath);
  return S_OK;
}

HRESULT CCoCharGen::ItemSaveXMLCompatible(CCGItem* pCGItem, CoXMLNode* items, bool matchById, double width,
                                          double height, LPCWSTR basePath) {
  if (!ItemGiven(pCGItem) || !items) return E_POINTER;
  const LPCWSTR id = pCGItem->m_cbsItemID.m_str ? pCGItem->m_cbsItemID.m_str : u"";
  const XMLNodePtr element = ItemElementGet(items, id, matchById, u"cg-item");
  if (!element.Peek()) return E_OUTOFMEMORY;
  if (const HRESULT hr = pCGItem->XMLPropsUpdate(); FAILED(hr)) return hr;
  pCGItem->Node()->CopyTo(element.Peek(), false, eVxUT_Update);
  CoXMLNode* e = element.Peek();
  XMLParse::PropsRemove(e, u"id");
  XMLParse::PropsStringSetAt(e, u"id", id, true, false, 0);
  XMLParse::PropsRemove(e, u"composition");
  XMLParse::PropsRemove(e, u"track-file::modification-time");
  CCGItem::DescriptionChildRemove(e, u"internal");
  SavedElementClean(pCGItem, e, basePath);
  SavedGeometryWrite(pCGItem, e, width, height);
  for (CCGItem* member : SavedMembers(pCGItem, e))
    ItemSaveXMLCompatible(member, items, matchById, width, height, basePath);
  return S_OK;
}

void CCoCharGen::SavedGeometryWrite(CCGItem* item, CoXMLNode* element, double width, double height) const {
  double aspect = PixelAspectGet();
  bool useAspect = XMLParse::PropsBoolGet(element, u"use-ar", false);
  if (const CCGItem* group = item->m_pItemGroup) {
    if (group->m_cbsItemID.m_str) XMLParse::PropsStringSet(element, u"group-id", group->m_cbsItemID.m_str, true, true);
    const CG_ITEM_PROPS_INT& g = group->m_cgProps;
    width = g.szItem.cx > 0 ? g.szItem.cx : 1;
    height = g.szItem.cy > 0 ? g.szItem.cy : 1;
    if (g.dblPixelAR > 0) aspect = g.dblPixelAR;
    if (XMLParse::PropsBoolGet(group->Node(), u"use-ar", false)) useAspect = true;
  }
  if (!useAspect) aspect = 1;
  const CG_ITEM_PROPS_INT& p = item->m_cgProps;
  DoubleSet(element, u"pos-x", p.ptPos.x / aspect / width);
  DoubleSet(element, u"pos-y", p.ptPos.y / height);
  DoubleSet(element, u"size-x", p.szItem.cx / aspect / width);
  DoubleSet(element, u"size-y", p.szItem.cy / height);
}
