// The editing interface: the items under a point or inside a rectangle of the frame, an item's
// rectangle in frame pixels, and the selection whose outline the item drawing paints.
#include <algorithm>
#include <cwchar>
#include <mutex>
#include <shared_mutex>

#include "Base/VxColors.h"
#include "CoZrCharGen.h"
#include "Items/CGItem.h"

namespace {

// Answers picking queries and keeps the selection list. Both picks run one filter over the item
// map with a different geometric test, and the rectangle calls look up one item by its identifier;
// this work runs under m_csItems. The selection is a separate list of identifier, colour and width
// under m_csSelection, which lets readers share and writers exclude. No function here holds both
// locks, and an identifier is selected without a check that such an item exists.
constexpr size_t kSelectionIdMax = 511;
constexpr DWORD kSelectionColourDefault = 0xFF0000FF;  // opaque red

bool Empty(BSTR text) { return !text || !*text; }

// The identifier without leading and trailing blanks, tabs and line ends, cut to its limit.
std::u16string SelectionId(LPCWSTR id) {
  std::u16string text = id ? id : u"";
  const size_t first = text.find_first_not_of(u" \t\r\n");
  // Text of blanks alone ends here; otherwise substr would get npos as its start and throw.
  if (first == std::u16string::npos) return {};
  // For "  ab " first is 2 and the last kept index 3, so 2 characters remain.
  text = text.substr(first, text.find_last_not_of(u" \t\r\n") - first + 1);
  if (text.size() > kSelectionIdMax) text.resize(kSelectionIdMax);
  return text;
}

}  // namespace

// ---- picking ----

// The pickable items of the group (the top-level items without one) that `hit` takes, joined by
// ", " in item order.
template <class Hit>
HRESULT CCoCharGen::EditItemsPick(BSTR group, const Hit& hit, BSTR* ids) {
  if (!ids) return E_POINTER;
  *ids = nullptr;
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  CCGItem* parent = nullptr;
  // An unknown group is an error, while an empty one leaves parent null, which the loop matches
  // against items without a group.
  if (!Empty(group) && !(parent = FindItem(group))) return ZR_E_NO_ITEM;
  std::u16string joined;
  for (CCGItem* item : m_mapItems) {
    // m_bIgnore hides an item only from a top-level pick; naming its group still finds it.
    if (item->m_pItemGroup != parent || !item->IsRealItem() || (!parent && item->m_bIgnore)) continue;
    if (!hit(*item)) continue;
    if (!joined.empty()) joined += u", ";
    joined += item->m_cbsItemID.m_str;
  }
  // With no hit the caller gets S_FALSE and a null string, not an empty one.
  if (joined.empty()) return S_FALSE;
  *ids = SysAllocString(joined.c_str());
  return S_OK;
}

HRESULT CCoCharGen::EditItemGetByPoint(BSTR _bsGroupID, LONG _nX, LONG _nY, BSTR* _pbsItemIDs) {
  const CG_DPOINT point{static_cast<double>(_nX), static_cast<double>(_nY)};
  return EditItemsPick(_bsGroupID, [&point](const CCGItem& item) { return item.PointInside(&point); }, _pbsItemIDs);
}

HRESULT CCoCharGen::EditItemsGetByRect(BSTR _bsGroupID, LONG _nLeft, LONG _nTop, LONG _nRight, LONG _nBottom,
                                       BSTR* _pbsItemIDs) {
  // The corners may come in any order: left 300 and right 100 become 100 to 300.
  const CGRect rect{{static_cast<double>(std::min(_nLeft, _nRight)), static_cast<double>(std::min(_nTop, _nBottom)),
                     static_cast<double>(std::max(_nLeft, _nRight)), static_cast<double>(std::max(_nTop, _nBottom))}};
  return EditItemsPick(_bsGroupID, [&rect](const CCGItem& item) { return item.RectIntersects(&rect); }, _pbsItemIDs);
}

HRESULT CCoCharGen::EditItemAbsoluteRectGet(BSTR _bsItemID, RECT* _prcItem) {
  if (!_prcItem) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  // A null or empty identifier never reaches FindItem and gives the same error as an unknown one.
  const CCGItem* item = Empty(_bsItemID) ? nullptr : FindItem(_bsItemID);
  if (!item) return ZR_E_NO_ITEM;
  const CGRect rect = item->AbsoluteRect();
  *_prcItem = {CGRound(rect.v[0]), CGRound(rect.v[1]), CGRound(rect.v[2]), CGRound(rect.v[3])};
  return S_OK;
}

HRESULT CCoCharGen::EditItemAbsoluteRectSet(BSTR _bsItemID, RECT* _prcItem) {
  if (!_prcItem) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  CCGItem* item = Empty(_bsItemID) ? nullptr : FindItem(_bsItemID);
  if (!item) return ZR_E_NO_ITEM;
  return item->AbsoluteRectSet({{static_cast<double>(_prcItem->left), static_cast<double>(_prcItem->top),
                                 static_cast<double>(_prcItem->right), static_cast<double>(_prcItem->bottom)}});
}

// ---- the selection ----

HRESULT CCoCharGen::EditSelectionGetCount(LONG* _pnCount) {
  std::shared_lock<std::shared_mutex> lock(m_csSelection);
  if (_pnCount) *_pnCount = static_cast<LONG>(m_arrSelection.size());
  return S_OK;
}

HRESULT CCoCharGen::EditSelectionGetByIndex(LONG _nIndex, BSTR* _pbsItemID, BSTR* _pbsColor) {
  std::shared_lock<std::shared_mutex> lock(m_csSelection);
  // With 3 entries the indices 0 to 2 pass; any other leaves both outputs untouched.
  if (_nIndex < 0 || _nIndex >= static_cast<LONG>(m_arrSelection.size())) return HRESULT_FROM_WIN32(ERROR_INVALID_INDEX);
  const SelectionEntry& entry = m_arrSelection[static_cast<size_t>(_nIndex)];
  if (_pbsItemID) *_pbsItemID = SysAllocString(entry.id.c_str());
  if (_pbsColor) {
    // The text buffer lives only in this block, so the colour is copied into a string the caller
    // must free.
    WCHAR text[VX_COLOR_TEXT_MAX];
    *_pbsColor = SysAllocString(ColorToStr(entry.colour, text));
  }
  return S_OK;
}

HRESULT CCoCharGen::EditSelectionAdd(BSTR _bsItemID, BSTR _bsColor, LONG _bClear) {
  // One exclusive lock spans clearing and adding, so no reader sees the list emptied in between.
  std::unique_lock<std::shared_mutex> lock(m_csSelection);
  if (_bClear) m_arrSelection.clear();
  const std::u16string id = SelectionId(_bsItemID);
  // A blank identifier adds nothing, but a requested clear has already happened.
  if (id.empty()) return S_OK;
  DWORD colour = kSelectionColourDefault;
  LONG width = 1;
  if (_bsColor) {
    const std::u16string text = _bsColor;
    // The text is a colour, optionally followed by a comma and a width. A width of "2.9" is
    // truncated to 2; without a comma it stays 1.
    const size_t comma = text.find(u',');
    colour = ColorFromStr(text.substr(0, comma).c_str(), kSelectionColourDefault);
    if (comma != std::u16string::npos) width = static_cast<LONG>(_wtof(text.substr(comma + 1).c_str()));
  }
  SelectionSetLocked(id, colour, width);
  return S_OK;
}

HRESULT CCoCharGen::EditSelectionRemove(BSTR _bsItemID) {
  std::unique_lock<std::shared_mutex> lock(m_csSelection);
  const std::u16string id = SelectionId(_bsItemID);
  // A null or blank identifier removes the whole selection.
  if (id.empty()) {
    m_arrSelection.clear();
    return S_OK;
  }
  const auto found = std::find_if(m_arrSelection.begin(), m_arrSelection.end(),
                                  [&id](const SelectionEntry& entry) { return entry.id == id; });
  if (found == m_arrSelection.end()) return ZR_E_NO_ITEM;
  // Later entries move down, so indices obtained earlier through EditSelectionGetByIndex may now
  // name other entries.
  m_arrSelection.erase(found);
  return S_OK;
}

// Hands out copies made under the shared lock; when it returns false, colour and width keep the
// caller's values.
bool CCoCharGen::EditSelectionGet(LPCWSTR id, DWORD& colour, LONG& width) const {
  if (!id || !*id) return false;
  std::shared_lock<std::shared_mutex> lock(m_csSelection);
  for (const SelectionEntry& entry : m_arrSelection)
    if (entry.id == id) {
      colour = entry.colour;
      width = entry.width;
      return true;
    }
  return false;
}

void CCoCharGen::EditSelectionPut(LPCWSTR id, DWORD colour, LONG width) {
  std::unique_lock<std::shared_mutex> lock(m_csSelection);
  if (!id || !*id) {
    m_arrSelection.clear();
    return;
  }
  SelectionSetLocked(id, colour, width);
}

// The caller must hold m_csSelection exclusively; locking it again here would be undefined, since
// the mutex is not recursive. Updating an existing entry in place keeps its index and keeps
// identifiers unique, which is why removal can stop at the first match.
void CCoCharGen::SelectionSetLocked(const std::u16string& id, DWORD colour, LONG width) {
  for (SelectionEntry& entry : m_arrSelection)
    if (entry.id == id) {
      entry.colour = colour;
      entry.width = width;
      return;
    }
  m_arrSelection.push_back({id, colour, width});
}
