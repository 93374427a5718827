// The generator's item list: the identifier index, free identifiers, the list readers and the
// reference size of item geometry.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwctype>

#include "CGWords.h"
#include "CoZrCharGen.h"
#include "Base/VxLog.h"
#include "Items/CGItem.h"

namespace {

// Keeps the generator's items in two structures under one recursive lock: m_mapItems holds them in
// order, and m_mapIndex maps the lowercased identifier to the same item pointers. AddToMap and
// RemoveFromMap change both together, while code that renames a listed item has to call
// UpdateMapIndex afterwards, as ExactIdReclaim does. Lookups by identifier go through the index,
// and GetFreeItemID tests its candidates there before an item is added. The size and aspect
// getters work from m_format and the configured aspect.
constexpr char kSource[] = "DSFilters\\ZrCharGen\\CoZrCharGen";
// The candidate buffer of generated identifiers; a base that leaves no room for a number gives way.
constexpr size_t kMaxIdLength = 260;
constexpr char16_t kForbidden[] = u" \t\r\n&;,<>?*'\"[]{}()\\/";

}  // namespace

// A null or empty identifier passes. The search length leaves out the array's closing zero, and a
// colon passes only where the caller allows it, since it joins group and member names.
bool CCoCharGen::IsValidItemID(LPCWSTR id, bool colonAllowed) {
  if (!id) return true;
  for (; *id; ++id) {
    if (std::char_traits<char16_t>::find(kForbidden, std::size(kForbidden) - 1, *id)) return false;
    if (*id == u':' && !colonAllowed) return false;
  }
  return true;
}

// False means the lowercased identifier is already indexed; the item is then in neither structure
// and stays with the caller. A null identifier is indexed as the empty string.
bool CCoCharGen::AddToMap(CCGItem* item) {
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  const std::u16string id = CGLower(item->m_cbsItemID.m_str ? item->m_cbsItemID.m_str : u"");
  VX_TRACE_AT(kSource, eVxLL_Debug, "CCoCharGen::AddToMap", u"[CG MAP] (ADD) %ls\n", id.c_str());
  if (m_mapIndex.count(id)) return false;
  VX_TRACE_AT(kSource, eVxLL_Debug, "CCoCharGen::AddToMap", u"[CG MAP] (ADD) %ls->%d\n", id.c_str(),
              static_cast<int>(m_mapItems.size()));
  m_mapIndex.emplace(id, item);
  m_mapItems.push_back(item);
  return true;
}

void CCoCharGen::RemoveFromMap(CCGItem* item) {
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  if (std::erase(m_mapItems, item)) {
    // Its own entry goes; an index that names it otherwise is made again.
    const auto entry = m_mapIndex.find(CGLower(item->m_cbsItemID.m_str ? item->m_cbsItemID.m_str : u""));
    // The identifier may have changed since it was indexed, so the entry is erased only when it
    // names this very item. Otherwise the rebuild from the list, which no longer holds the item,
    // drops the stale pointer.
    if (entry != m_mapIndex.end() && entry->second == item) m_mapIndex.erase(entry);
    else UpdateMapIndex();
  }
  for (CCGItem* other : m_mapItems)
    if (other->m_pItemGroup == item) other->m_pItemGroup = nullptr;
}

// When two items share an identifier, emplace keeps the one that stands earlier in the list.
void CCoCharGen::UpdateMapIndex() {
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  m_mapIndex.clear();
  for (CCGItem* item : m_mapItems)
    m_mapIndex.emplace(CGLower(item->m_cbsItemID.m_str ? item->m_cbsItemID.m_str : u""), item);
}

void CCoCharGen::ItemMove(size_t from, size_t to) {
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  if (from >= m_mapItems.size() || to >= m_mapItems.size() || from == to) return;
  const auto at = m_mapItems.begin();
  // Rotating shifts the items between the two places by one and keeps their order. With A B C D,
  // moving 1 to 3 gives A C D B, and moving 3 to 1 gives A D B C. The index holds pointers, not
  // positions, so it needs no update.
  if (from < to) std::rotate(at + static_cast<std::ptrdiff_t>(from), at + static_cast<std::ptrdiff_t>(from) + 1,
                             at + static_cast<std::ptrdiff_t>(to) + 1);
  else std::rotate(at + static_cast<std::ptrdiff_t>(to), at + static_cast<std::ptrdiff_t>(from),
                   at + static_cast<std::ptrdiff_t>(from) + 1);
}

// The position comes from a linear search and holds only until the list changes, so a caller that
// uses it should keep the items lock.
int CCoCharGen::FindItemIndex(LPCWSTR id) {
  if (!id) return -1;
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  const auto found = m_mapIndex.find(CGLower(id));
  if (found == m_mapIndex.end()) return -1;
  const auto at = std::find(m_mapItems.begin(), m_mapItems.end(), found->second);
  const bool inList = VX_ASSERT_TEXT_AT(kSource, at != m_mapItems.end(), "Iter->second < m_mapItems.GetSize()") == 1;
  if (!inList) return -1;
  return static_cast<int>(at - m_mapItems.begin());
}

CCoCharGen::CCGItem* CCoCharGen::FindItem(LPCWSTR id, bool withCopies) {
  if (!id) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  const auto found = m_mapIndex.find(CGLower(id));
  if (found == m_mapIndex.end()) return nullptr;
  CCGItem* item = found->second;
  const CComBSTR& own = item->m_cbsItemID;
  VX_ASSERT_TEXT_AT(kSource, CGLower(own.m_str ? own.m_str : u"") == found->first,
                    "m_mapItems[Iter->second]->m_cbsItemID == Iter->first");
  // An indexed item can still be withheld here: one whose lock count is negative, or a copy when
  // copies were not asked for. ItemExists looks at the index alone and reports such items too.
  if (item->m_nLocked.load() < 0 || (!withCopies && item->m_bCopy)) return nullptr;
  return item;
}

bool CCoCharGen::ItemExists(LPCWSTR id) {
  if (!id) return false;
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  return m_mapIndex.count(CGLower(id)) > 0;
}

bool CCoCharGen::IdTaken(LPCWSTR id) {
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  const CCGItem* item = FindItem(id);
  return item && !item->m_bRemove;
}

namespace {

// Pads to three digits but does not cut longer numbers: 7 with a colon gives "base:007", 1234
// gives "base:1234".
std::u16string Numbered(const std::u16string& base, char16_t separator, unsigned number) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%03u", number);
  return base + separator + std::u16string(digits, digits + std::char_traits<char>::length(digits));
}

}  // namespace

// The result is lowercased and is not reserved: it stays free only while the caller holds the
// items lock up to AddToMap. On failure, which only the exact mode can give, id is left as it was.
bool CCoCharGen::GetFreeItemID(std::u16string& id, eFreeIdMode mode) {
  std::u16string base = id;
  if (base.empty() || (mode <= 0 && base.size() + 10 > kMaxIdLength)) base = u"item";
  base = CGLower(base);
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  const char16_t separator = mode <= eFID_NumberedColon ? u':' : u'-';
  // A negative mode starts with number 000 at once; the others try the bare name first.
  std::u16string candidate = mode < 0 ? Numbered(base, separator, 0) : base;
  const auto taken = [this](const std::u16string& name) { return m_mapIndex.count(name) > 0; };
  if (!taken(candidate)) {
    id = candidate;
    return true;
  }
  for (unsigned counter = 0;;) {
    VX_TRACE_AT(kSource, eVxLL_Debug, "CCoCharGen::GetFreeItemID", u"FindByID(%ls) - EXIST\n", candidate.c_str());
    if (mode >= eFID_Exact) return ExactIdReclaim(candidate, id);
    // Runs of taken numbers are skipped by tens, hundreds and thousands.
    if (taken(Numbered(base, separator, counter + 10))) {
      const unsigned skip = !taken(Numbered(base, separator, counter + 100))    ? 10
                            : !taken(Numbered(base, separator, counter + 1000)) ? 100
                                                                                 : 1000;
      VX_TRACE_AT(kSource, eVxLL_Debug, "CCoCharGen::GetFreeItemID", u"FindByID(%ls) - EXIST - SKIP %u\n",
                  candidate.c_str(), skip);
      counter += skip;
    }
    candidate = Numbered(base, separator, counter++);
    if (!taken(candidate)) {
      id = candidate;
      return true;
    }
  }
}

// An exact identifier held by an item on its way out: that item takes a new one (its identifier
// with ".rm-addnew", numbered when taken) where it stands, and the caller gets the identifier.
bool CCoCharGen::ExactIdReclaim(const std::u16string& candidate, std::u16string& id) {
  const auto entry = m_mapIndex.find(candidate);
  CCGItem* holder = entry != m_mapIndex.end() ? entry->second : nullptr;
  if (!holder || !holder->m_bRemove) {
    VX_TRACE_AT(kSource, eVxLL_Debug, "CCoCharGen::GetFreeItemID", u"FindByID(%ls, Exact) - EXIST\n",
                candidate.c_str());
    return false;
  }
  VX_TRACE_AT(kSource, eVxLL_Debug, "CCoCharGen::GetFreeItemID", u"FindByID(%ls, Exact) - EXIST BUT REMOVE\n",
              candidate.c_str());
  std::u16string departing = candidate + u".rm-addnew";
  GetFreeItemID(departing, eFID_BaseFirst);
  holder->m_cbsItemID = departing.c_str();
  // Without this the index would still hold the old name, and adding the caller's item under it
  // would be refused.
  UpdateMapIndex();
  id = candidate;
  return true;
}

// Takes off rcIndent, where ReferenceSizeGet takes off rcGroupIndent. A parent 400 wide with
// indents of 10 on both sides leaves 380.
void CCoCharGen::ReferenceAreaGet(CG_DSIZE& size, CCGItem* parent) {
  if (parent) {
    const CG_ITEM_PROPS_INT& p = parent->m_cgProps;
    size = {p.szItem.cx - p.rcIndent.left - p.rcIndent.right, p.szItem.cy - p.rcIndent.top - p.rcIndent.bottom};
    return;
  }
  size = ReferenceSizeGet(nullptr);
}

CG_DSIZE CCoCharGen::ReferenceSizeGet(CCGItem* group) {
  if (group) {
    const CG_ITEM_PROPS_INT& p = group->m_cgProps;
    return {p.szItem.cx - p.rcGroupIndent.left - p.rcGroupIndent.right,
            p.szItem.cy - p.rcGroupIndent.top - p.rcGroupIndent.bottom};
  }
  // The height may carry a sign, so its absolute value is used. Each axis that is zero falls back
  // to its own default.
  CG_DSIZE size{static_cast<double>(m_format.nWidth), static_cast<double>(std::abs(m_format.nHeight))};
  if (size.cx == 0) size.cx = m_dblDefaultWidth;
  if (size.cy == 0) size.cy = m_dblDefaultHeight;
  return size;
}

// A configured aspect wins; with both values zero the frame's own ratio counts, and a half-set
// aspect or a missing frame gives 4:3.
double CCoCharGen::DisplayAspectGet() const {
  if (m_nAspectX > 0 && m_nAspectY > 0) return static_cast<double>(m_nAspectX) / m_nAspectY;
  const LONG height = std::abs(m_format.nHeight);
  if (m_nAspectX == 0 && m_nAspectY == 0 && m_format.nWidth > 0 && height > 0)
    return static_cast<double>(m_format.nWidth) / height;
  return 4.0 / 3.0;
}

// The frame ratio over the display ratio: 720x576 shown at 16:9 gives 1.25 / 1.778, about 0.70,
// and AspectFactorGet returns the inverse, about 1.42.
double CCoCharGen::PixelAspectGet() const {
  const LONG height = std::abs(m_format.nHeight);
  if (m_format.nWidth <= 0 || height <= 0) return 1.0;
  const double aspect = (static_cast<double>(m_format.nWidth) / height) / DisplayAspectGet();
  return aspect > 0 ? aspect : 1.0;
}

double CCoCharGen::AspectFactorGet() const {
  if (m_nAspectX <= 0 || m_nAspectY <= 0) return 1.0;
  // The display aspect over the picture's own: above 1 for pixels wider than high.
  return 1.0 / PixelAspectGet();
}

HRESULT CCoCharGen::GetItemsCount(LONG* _pnItems) {
  if (!_pnItems) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  LONG count = 0;
  for (const CCGItem* item : m_mapItems)
    if (item->IsListedItem(true)) ++count;
  *_pnItems = count;
  return S_OK;
}

// Counts with the same filter and order as GetItemsCount, so the indexes run from 0 to that count
// less one while the list is unchanged. A negative or too large index gives E_INVALIDARG with the
// output null.
HRESULT CCoCharGen::GetItem(LONG _nIndex, BSTR* _pbsItemID) {
  if (!_pbsItemID) return E_POINTER;
  *_pbsItemID = nullptr;
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  LONG index = 0;
  for (const CCGItem* item : m_mapItems) {
    if (!item->IsListedItem(true)) continue;
    if (index++ == _nIndex) return item->m_cbsItemID.CopyTo(_pbsItemID);
  }
  return E_INVALIDARG;
}

// The list owns its items: this is where they are deleted, and the lock is held until both
// structures are empty, so no other holder of the lock meets a deleted pointer.
void CCoCharGen::ItemsRelease() {
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  // Each item keeps its state while every item it links to is there; only then do the links go
  // and the items with them.
  for (CCGItem* item : m_mapItems) item->Close(u"ItemsRelease");
  for (CCGItem* item : m_mapItems) {
    item->ResetGroup();
    item->ResetRefItem();
  }
  for (CCGItem* item : m_mapItems) delete item;
  m_mapItems.clear();
  m_mapIndex.clear();
}
