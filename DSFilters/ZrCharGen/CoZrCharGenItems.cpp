// The generator's item list: the identifier index, free identifiers, the list readers and the
// reference size of item geometry.
#include <cstdio>
#include <cwctype>

#include "CoZrCharGen.h"
#include "Items/CGItem.h"

namespace {

constexpr size_t kMaxBaseLength = 250;
constexpr char16_t kForbidden[] = u" \t\r\n&;,<>?*'\"[]{}()\\/";

std::u16string Lower(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = static_cast<char16_t>(std::towlower(c));
  return out;
}

}  // namespace

bool CCoCharGen::IsValidItemID(LPCWSTR id, bool colonAllowed) {
  if (!id) return true;
  for (; *id; ++id) {
    if (std::char_traits<char16_t>::find(kForbidden, std::size(kForbidden) - 1, *id)) return false;
    if (*id == u':' && !colonAllowed) return false;
  }
  return true;
}

void CCoCharGen::AddToMap(CCGItem* item) {
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  m_mapItems.push_back(item);
  m_mapIndex[Lower(item->m_cbsItemID.m_str ? item->m_cbsItemID.m_str : u"")] = item;
}

void CCoCharGen::RemoveFromMap(CCGItem* item) {
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  const auto found = m_mapIndex.find(Lower(item->m_cbsItemID.m_str ? item->m_cbsItemID.m_str : u""));
  if (found != m_mapIndex.end() && found->second == item) m_mapIndex.erase(found);
  std::erase(m_mapItems, item);
  for (CCGItem* other : m_mapItems)
    if (other->m_pItemGroup == item) other->m_pItemGroup = nullptr;
}

CCoCharGen::CCGItem* CCoCharGen::FindItem(LPCWSTR id, bool withCopies) {
  if (!id) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  const auto found = m_mapIndex.find(Lower(id));
  if (found == m_mapIndex.end()) return nullptr;
  CCGItem* item = found->second;
  if (item->m_nLocked.load() < 0 || (!withCopies && item->m_bCopy)) return nullptr;
  return item;
}

bool CCoCharGen::IdTaken(LPCWSTR id) {
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  const CCGItem* item = FindItem(id);
  return item && !item->m_bRemove;
}

bool CCoCharGen::GetFreeItemID(std::u16string& id, eFreeIdMode mode) {
  std::u16string base = Lower(id);
  if (base.empty() || base.size() > kMaxBaseLength) base = u"item";
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  if (mode > 0) {
    CCGItem* taken = FindItem(base.c_str(), true);
    if (taken && !taken->m_bRemove) return false;
    if (taken) {
      // An item on its way out gives its identifier up.
      m_mapIndex.erase(base);
      taken->m_cbsItemID = (base + u".rm-addnew").c_str();
      m_mapIndex[Lower(taken->m_cbsItemID.m_str)] = taken;
    }
    id = base;
    return true;
  }
  const char separator = mode == eFID_NumberedDash ? '-' : ':';
  for (unsigned counter = 0; counter < 1000000; ++counter) {
    char number[16];
    std::snprintf(number, sizeof number, "%c%03u", separator, counter);
    const std::u16string candidate = base + std::u16string(number, number + std::char_traits<char>::length(number));
    if (!FindItem(candidate.c_str(), true)) {
      id = candidate;
      return true;
    }
  }
  return false;
}

void CCoCharGen::ReferenceAreaGet(CG_DSIZE& size, CCGItem* parent) {
  if (parent) {
    const CG_ITEM_PROPS_INT& p = parent->m_cgProps;
    size = {p.szItem.cx - p.rcIndent.left - p.rcIndent.right, p.szItem.cy - p.rcIndent.top - p.rcIndent.bottom};
    return;
  }
  size = {static_cast<double>(m_format.nWidth), static_cast<double>(m_format.nHeight < 0 ? -m_format.nHeight : m_format.nHeight)};
  if (size.cx == 0 || size.cy == 0) size = {m_dblDefaultWidth, m_dblDefaultHeight};
}

double CCoCharGen::AspectFactorGet() const {
  const LONG height = m_format.nHeight < 0 ? -m_format.nHeight : m_format.nHeight;
  if (m_nAspectX <= 0 || m_nAspectY <= 0 || m_format.nWidth <= 0 || height <= 0) return 1.0;
  // The display aspect over the picture's own: above 1 for pixels wider than high.
  return (static_cast<double>(m_nAspectX) / m_nAspectY) / (static_cast<double>(m_format.nWidth) / height);
}

HRESULT CCoCharGen::GetItemsCount(LONG* _pnItems) {
  if (!_pnItems) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  LONG count = 0;
  for (const CCGItem* item : m_mapItems)
    if (item->IsListedItem()) ++count;
  *_pnItems = count;
  return S_OK;
}

HRESULT CCoCharGen::GetItem(LONG _nIndex, BSTR* _pbsItemID) {
  if (!_pbsItemID) return E_POINTER;
  *_pbsItemID = nullptr;
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  LONG index = 0;
  for (const CCGItem* item : m_mapItems) {
    if (!item->IsListedItem()) continue;
    if (index++ == _nIndex) return item->m_cbsItemID.CopyTo(_pbsItemID);
  }
  return E_INVALIDARG;
}

void CCoCharGen::ItemsRelease() {
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  for (CCGItem* item : m_mapItems) {
    item->m_pItemGroup = nullptr;
    delete item;
  }
  m_mapItems.clear();
  m_mapIndex.clear();
}
