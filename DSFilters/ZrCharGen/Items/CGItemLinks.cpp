// An item's links to other items of its generator: the item whose content it shows, the group it
// is in, and the settings it takes from its groups.
#include <algorithm>

#include "Base/VxLog.h"
#include "CGItem.h"
#include "XML/XMLProps.h"

namespace {

using Item = CCoCharGen::CCGItem;
constexpr char kSource[] = "DSFilters\\ZrCharGen\\CoZrCharGen";

LPCWSTR AttrOf(const Item* item, LPCWSTR path) { return XMLParse::PropsStrGetBuf(item->Node(), path); }

}  // namespace

// Copies and originals never count as real. An item marked for removal counts only when the caller
// passes true.
bool Item::IsRealItem(bool includeRemoving) const {
  return !m_bCopy && (!m_bRemove || includeRemoving) && !m_bOrgItem;
}

void Item::OrgItemMark() {
  XMLParse::PropsStringSet(Node(), u"internal::org-item", u"1", true, false);
  m_bOrgItem = true;
}

// Walks the chain of references that starts at `source`, so linking A to B is refused when B
// already shows A directly or through others. A null `source` gives false, which lets SetRefItem
// clear a link.
bool Item::IsRefLoop(const CCGItem* source) const {
  for (const CCGItem* item = source; item; item = item->m_pRefItem)
    if (item == this) {
      VX_ASSERT_TEXT_AT(kSource, false, "pRefItem != this");
      return true;
    }
  return false;
}

// The attribute goes even when no pointer is set. Otherwise both ends are undone: this item leaves
// the source's list before the pointer is cleared.
bool Item::ResetRefItem() {
  XMLParse::PropsRemove(Node(), u"ref-id");
  if (!m_pRefItem) return false;
  std::vector<CCGItem*>& referenced = m_pRefItem->m_arrReferencedItems;
  referenced.erase(std::remove(referenced.begin(), referenced.end(), this), referenced.end());
  m_pRefItem = nullptr;
  return true;
}

bool Item::SetRefItem(CCGItem* source) {
  if (IsRefLoop(source)) return false;
  if (source == m_pRefItem) {
    VX_ASSERT_TEXT_AT(kSource, !source || std::find(source->m_arrReferencedItems.begin(),
                                                    source->m_arrReferencedItems.end(), this) !=
                                              source->m_arrReferencedItems.end(),
                      "!pRefItem || m_pRefItem->m_arrReferencedItems.Find(this) >= 0");
    return false;
  }
  // Must come before the new "ref-id" is written, because it removes that attribute. With a null
  // source the work ends here.
  ResetRefItem();
  if (source) {
    XMLParse::PropsStringSet(Node(), u"ref-id", source->m_cbsItemID.m_str, true, false);
    source->m_arrReferencedItems.push_back(this);
    m_pRefItem = source;
  }
  return true;
}

// Each ResetRefItem call takes the caller out of m_arrReferencedItems, which is what ends the
// loop. It relies on every listed item still pointing back to this one.
void Item::LinksDrop() {
  ResetRefItem();
  ResetGroup();
  while (!m_arrReferencedItems.empty()) m_arrReferencedItems.back()->ResetRefItem();
}

bool Item::IsGroupLoop(const CCGItem* group) const {
  for (const CCGItem* item = group; item; item = item->m_pItemGroup)
    if (item == this) return true;
  return false;
}

// The group is told to forget its ticker extent while the pointer to it is still there. True means
// that there was a group to leave.
bool Item::ResetGroup() {
  XMLParse::PropsRemove(Node(), u"group-id");
  const bool had = m_pItemGroup != nullptr;
  if (had) m_pItemGroup->TickerExtentForget();
  m_pItemGroup = nullptr;
  return had;
}

bool Item::SetGroup(CCGItem* group) {
  if (IsGroupLoop(group) || group == m_pItemGroup) return false;
  ResetGroup();
  if (!group) return true;
  XMLParse::PropsStringSet(Node(), u"group-id", group->m_cbsItemID.m_str, true, false);
  m_pItemGroup = group;
  group->TickerExtentForget();
  if (IsRealItem()) m_pOwner->MemberBeforeHidden(this);
  return true;
}

// Gives the position after the last real member, not a tally: real, copy, real, copy gives 3.
// GetLastRealItem depends on this when it takes index count - 1.
int Item::GetRealItemsCount() const {
  const std::vector<CCGItem*> members = Members();
  for (size_t i = members.size(); i > 0; --i)
    if (members[i - 1]->IsRealItem()) return static_cast<int>(i);
  return 0;
}

Item* Item::GetLastRealItem() const {
  const int count = GetRealItemsCount();
  return count > 0 ? Members()[static_cast<size_t>(count - 1)] : nullptr;
}

Item* Item::FindParentWithNode(LPCWSTR name) const {
  for (CCGItem* group = m_pItemGroup; group; group = group->m_pItemGroup) {
    XMLNodePtr child;
    if (group->Node() && group->Node()->NodeGetByPath(child, name, false) && child.Peek()) return group;
  }
  return nullptr;
}

std::u16string Item::FontGet(const CCGItem* start) const {
  // Under the items lock: a new item is drawn, and asks its groups, before it enters the list.
  std::lock_guard<std::recursive_mutex> lock(m_pOwner->ItemsLock());
  // The nearest item wins over the order of paths: a plain "font" on the item beats a
  // "ticker::font" on its group.
  for (const CCGItem* item = start ? start : m_pItemGroup; item; item = item->m_pItemGroup)
    for (LPCWSTR path : {u"ticker::font", u"line::font", u"block::font", u"font"})
      if (LPCWSTR font = AttrOf(item, path)) return font;
  return m_pOwner->Settings().Text(u"Font.Default");
}

std::u16string Item::TableShowHideGet(bool show) const {
  if (LPCWSTR own = AttrOf(this, show ? u"on-show" : u"on-hide")) return own;
  if (const CCGItem* table = FindParentWithNode(u"table")) {
    // A direct member of the table is a row, and anything deeper is a cell. A cell inside a row
    // therefore finds the table one step further up and takes "cell-show" or "cell-hide".
    const bool row = table == m_pItemGroup;
    LPCWSTR path = row ? (show ? u"table::row-show" : u"table::row-hide") : (show ? u"table::cell-show" : u"table::cell-hide");
    if (LPCWSTR effect = AttrOf(table, path)) return effect;
  }
  for (const CCGItem* group = m_pItemGroup; group; group = group->m_pItemGroup)
    if (LPCWSTR effect = AttrOf(group, show ? u"group-show" : u"group-hide")) return effect;
  return {};
}
