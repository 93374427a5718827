// Groups of items: adding an item (or a reference to it) to an existing or a new group, listing
// and counting members, taking members out, dissolving a group, laying a group out again, and
// the order of a composition's groups.
#include <algorithm>
#include <map>
#include <set>

#include "Base/VxLog.h"
#include "CGNodes.h"
#include "CGWords.h"
#include "CoZrCharGen.h"
#include "Items/CGItem.h"
#include "Items/CGItemLayout.h"
#include "XML/XMLProps.h"

namespace {

using namespace CGNodes;

constexpr char kSource[] = "DSFilters\\ZrCharGen\\CoZrCharGenGroups";
// Returned when an item would join a group that already lies inside that item; the loop is refused
// before anything is changed.
constexpr HRESULT kLoop = HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);

// A null BSTR and a zero-length one count as the same thing, so every check below treats both as
// "not given".
bool Empty(BSTR text) { return !text || !*text; }

// What a new group is made as for a group type: its kind, content element and identifier base.
struct NewGroupKind {
  LPCWSTR kind;     // "group-type"; empty for a plain group
  LPCWSTR element;  // content element, or null
  std::u16string base;
};

// The tests run in order and the first match wins, so a type with both "line" and "block" makes a
// line. For the item "clock", "line" gives the base "clock-line", while a view area or a plain
// group takes a fixed base that ignores the item.
NewGroupKind NewGroupKindOf(LPCWSTR groupType, const std::u16string& itemId) {
  if (CGHasWord(groupType, u"line")) return {u"line", u"line", itemId + u"-line"};
  if (CGHasWord(groupType, u"block")) return {u"block", u"block", itemId + u"-block"};
  if (CGHasWord(groupType, u"background")) return {u"background", nullptr, itemId + u"-bg"};
  if (CGHasWord(groupType, u"view-area")) return {u"view-area", nullptr, u"view-area"};
  return {u"", nullptr, u"group"};
}

}  // namespace

// ---- IZrCharGen ----

HRESULT CCoCharGen::GroupAddItem(BSTR _bsItemID, LONG _bAddAsReference, BSTR _bsGroupType, BSTR* _pbsGroupID) {
  if (Empty(_bsItemID)) return E_INVALIDARG;
  if (!_pbsGroupID) return E_POINTER;
  // _pbsGroupID is read as well as written: on entry it may name the wanted group, and null or
  // empty leaves the choice of a new one to GroupAddItem_Int.
  if (!Empty(*_pbsGroupID) && !IsValidItemID(*_pbsGroupID, true)) return ZR_E_BAD_IDENTIFIER;
  std::u16string groupId = Empty(*_pbsGroupID) ? u"" : *_pbsGroupID;
  const HRESULT hr = GroupAddItem_Int(_bsItemID, _bAddAsReference != 0, _bsGroupType, groupId, nullptr);
  if (SUCCEEDED(hr)) {
    // The caller's string is replaced only on success, and groupId is already a separate copy, so
    // freeing the old string here loses nothing. After a failure the caller still owns the string
    // it passed in.
    SysFreeString(*_pbsGroupID);
    *_pbsGroupID = SysAllocString(groupId.c_str());
  }
  return hr;
}

HRESULT CCoCharGen::GroupItemsCount(BSTR _bsGroupID, LONG* _pnItemsCount) {
  if (Empty(_bsGroupID)) return E_INVALIDARG;
  if (!_pnItemsCount) return E_POINTER;
  // The item pointers found below are used only while m_csItems is held; the mutex is recursive,
  // so helpers that lock it again do not block.
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  CCGItem* group = FindItem(_bsGroupID, true);
  if (!group) return ZR_E_NO_ITEM;
  const std::vector<CCGItem*> members = MembersOf(group);
  // An empty group answers S_FALSE and the count is left unwritten.
  if (members.empty()) return S_FALSE;
  *_pnItemsCount = static_cast<LONG>(members.size());
  return S_OK;
}

HRESULT CCoCharGen::GroupGetItem(BSTR _bsGroupID, LONG _nIndex, BSTR* _pbsItemID) {
  if (Empty(_bsGroupID)) return E_INVALIDARG;
  if (!_pbsItemID) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  CCGItem* group = FindItem(_bsGroupID, true);
  if (!group) return ZR_E_NO_ITEM;
  const std::vector<CCGItem*> members = MembersOf(group);
  if (_nIndex < 0 || _nIndex >= static_cast<LONG>(members.size())) return E_INVALIDARG;
  const CCGItem* member = members[static_cast<size_t>(_nIndex)];
  *_pbsItemID = nullptr;
  // A member marked for removal, or one whose m_nLocked is negative, still takes up its index but
  // comes back as a null identifier with S_OK. Callers walking from 0 to the count must therefore
  // expect gaps.
  if (!member->m_bRemove && member->m_nLocked.load() >= 0) *_pbsItemID = SysAllocString(member->m_cbsItemID.m_str);
  return S_OK;
}

HRESULT CCoCharGen::GroupRemoveItem(BSTR _bsGroupID, BSTR _bsItemID) {
  if (Empty(_bsGroupID) || Empty(_bsItemID)) return E_INVALIDARG;
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  CCGItem* group = FindItem(_bsGroupID, true);
  CCGItem* item = FindItem(_bsItemID, true);
  // Only a direct member qualifies: an item held by a group nested inside this one has another
  // m_pItemGroup and gives ZR_E_NO_ITEM.
  if (!group || !item || group->m_bRemove || item->m_bRemove || item->m_pItemGroup != group) return ZR_E_NO_ITEM;
  const std::u16string kind = CGLayout::TypeOf(group);
  // Outside a view area the item keeps its place on screen; a view area's member keeps its stored
  // position as it is.
  MemberDetach(item, kind != u"view-area");
  if (kind != u"view-area" && !group->IsTicker()) GroupRelayout(group);
  // Losing the last member clears the group flag but leaves the item itself in the composition;
  // MemberAppend sets the flag again when a member joins.
  if (MembersOf(group).empty()) group->m_eType = static_cast<eCG_ItemType>(group->m_eType & ~eCGIT_Group);
  m_bItemsChanged.store(true);
  return S_OK;
}

// There are three outcomes: eCGRT_RemoveOnlyItems removes the members and leaves the group item,
// eCGRT_RemoveOnlyGroup frees the members and removes the group, and any other value frees the
// members and keeps the former group as an ordinary item.
HRESULT CCoCharGen::GroupRemoveAll(BSTR _bsGroupID, eCG_GroupItemsRemoveType _eRemoveType) {
  if (Empty(_bsGroupID)) return E_INVALIDARG;
  if (_eRemoveType == eCGRT_RemoveOnlyItems) {
    // Identifiers are collected under the lock and the removals run after it is released. Pointers
    // could go stale in between, whereas an identifier is looked up afresh.
    std::vector<CComBSTR> ids;
    {
      std::lock_guard<std::recursive_mutex> lock(m_csItems);
      CCGItem* group = FindItem(_bsGroupID, true);
      if (!group) return ZR_E_NO_ITEM;
      for (CCGItem* member : MembersOf(group)) ids.emplace_back(member->m_cbsItemID);
    }
    for (const CComBSTR& id : ids) RemoveItem_Int(id, 0, false);
    return ids.empty() ? S_FALSE : S_OK;
  }
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  CCGItem* group = FindItem(_bsGroupID, true);
  if (!group || group->m_bRemove) return ZR_E_NO_ITEM;
  // This is a local list, so detaching members in the loop below does not disturb the iteration.
  const std::vector<CCGItem*> members = MembersOf(group);
  if (members.empty()) return E_INVALIDARG;
  // The kind is read once, before the members leave, and decides for all of them whether the
  // screen place is written back.
  const bool keepPlace = CGLayout::TypeOf(group) != u"view-area";
  for (CCGItem* member : members) MemberDetach(member, keepPlace);
  group->m_eType = static_cast<eCG_ItemType>(group->m_eType & ~eCGIT_Group);
  m_bItemsChanged.store(true);
  // A group still held by another call waits in the delete set until it is given back; its own
  // group and the references to it go with it.
  if (_eRemoveType == eCGRT_RemoveOnlyGroup) return RemoveItem_Int(CComBSTR(group->m_cbsItemID), 0, true);
  return S_OK;
}

HRESULT CCoCharGen::GroupGetItemGroup(BSTR _bsItemID, BSTR* _pbsGroupID) {
  if (Empty(_bsItemID)) return E_INVALIDARG;
  if (!_pbsGroupID) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  CCGItem* item = FindItem(_bsItemID, true);
  if (!item || item->m_bRemove) return ZR_E_NO_ITEM;
  *_pbsGroupID = nullptr;
  // An item outside any group is not an error: the result is S_FALSE with a null identifier.
  if (!item->m_pItemGroup) return S_FALSE;
  *_pbsGroupID = SysAllocString(item->m_pItemGroup->m_cbsItemID.m_str);
  return S_OK;
}

// ---- the internal forms ----

HRESULT CCoCharGen::GroupAddItem_Int(LPCWSTR itemId, bool asReference, LPCWSTR groupType, std::u16string& groupId,
                                     CCGItemLock* holder) {
  // The lock spans the whole operation, so the item, its reference and the group cannot change
  // between the steps. The item joins an existing group if one is found; otherwise a new group is
  // made around it.
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  CCGItem* item = FindItem(itemId);
  if (!item) return ZR_E_NO_ITEM;
  CCGItemLock member;
  // With asReference the original stays where it is and a clone of it becomes the member. That
  // clone exists only for this call's purpose, so the failure paths below remove it again.
  if (asReference) {
    CCGItemLock source(item);
    CComBSTR none;
    if (const HRESULT hr = CloneItem_Int(std::move(source), true, &none, false, false, nullptr, &member, nullptr, 1);
        FAILED(hr))
      return hr;
  } else {
    member.Attach(item);
  }
  // A group already held by the caller takes precedence over groupId. An identifier that finds no
  // item is not an error: it becomes the wanted name of the new group.
  CCGItem* group = holder && *holder ? holder->Get() : nullptr;
  if (!group && !groupId.empty()) group = FindItem(groupId.c_str());
  if (group) {
    const HRESULT hr = GroupAttachItem_Int(group, member.Get(), groupType, true);
    if (FAILED(hr) && asReference) RemoveItem_Int(CComBSTR(member->m_cbsItemID), 0, true);
    return hr;
  }
  // The item leaves its former group with its screen position written into ptPos, because the new
  // group is built around where the item is now.
  MemberDetach(member.Get(), true);

  // A reference made for a group that cannot be made goes again.
  const auto fail = [&](HRESULT hr) {
    if (asReference) RemoveItem_Int(CComBSTR(member->m_cbsItemID), 0, true);
    return hr;
  };
  const NewGroupKind kind = NewGroupKindOf(groupType, std::u16string(member->m_cbsItemID.m_str));
  std::u16string id = groupId.empty() ? kind.base : groupId;
  // The identifier is settled before the group is created, and groupId receives id as it stands
  // after this call, so callers must use the returned name and not the one they asked for.
  if (!GetFreeItemID(id, eFID_NumberedDash)) return fail(ZR_E_IDENTIFIER_IN_USE);
  CCGItem* alignFrom = holder && *holder ? holder->Get()->m_pItemGroup : nullptr;
  CCGItemLock made;
  // A group made for a caller that passes a holder starts hidden; without a holder it starts
  // shown.
  if (const HRESULT hr = GroupItemNew(id, kind.kind, kind.element, !holder, alignFrom, made); FAILED(hr)) return fail(hr);
  // Only line and block groups have a content element, so only they set the member's show flag
  // here; for the other kinds it stays as it was.
  if (kind.element) member->m_cgProps.bShowItem = CGHasWord(groupType, u"not-show") ? 0 : 1;
  // The group must take the member's place before the member is appended. With the list [A, M, B,
  // G], this step gives [A, G, M, B], and MemberAppend then finds M already right after its group.
  GroupPlaceAt(made.Get(), member.Get());
  MemberAppend(member.Get(), made.Get());
  member->m_bGroupEOS = true;
  member->XMLPropsUpdate();
  // A view area spans the whole output from its origin, whatever its member's size; other kinds
  // take their bounds from what they hold.
  if (std::u16string(kind.kind) == u"view-area") {
    const CG_DSIZE output = OutputSize();
    made->m_cgProps.ptPos = {0, 0};
    made->m_cgProps.szItem = output;
  } else {
    made->UpdateGroupBounds(m_format);
  }
  made->XMLPropsUpdate();
  groupId = id;
  // Moving the lock out keeps the group held for the caller after return; without a holder, made
  // gives it up at the end of this method.
  if (holder) *holder = std::move(made);
  return S_OK;
}

HRESULT CCoCharGen::GroupAttachItem_Int(CCGItem* group, CCGItem* member, LPCWSTR groupType, bool correctPos) {
  if (!group || !member) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  // A reference cannot take members, whether it is known by its source item or by its type flag.
  if (group->RefItem() || (group->m_eType & eCGIT_Reference)) return E_INVALIDARG;
  if (member->IsGroupLoop(group)) return kLoop;
  // The screen rectangle has to be read before the detach, since it depends on the old group. It
  // is used further down to put the member back in the same spot.
  const CGRect onScreen = member->AbsoluteRect();
  MemberDetach(member, false);
  const bool notShow = CGHasWord(groupType, u"not-show");
  member->m_cgProps.bShowItem = notShow ? 0 : 1;
  const std::u16string kind = CGLayout::TypeOf(group);
  if (kind != u"view-area" && kind != u"layer") member->m_bGroupEOS = true;
  MemberAppend(member, group);
  // A group with a ticker child is treated as a ticker whatever its type said: the node and the
  // cached type are both set, so they agree. The ticker places the member itself, hence the early
  // return past the position and bounds steps.
  if (CCGItem::DescriptionChildGet(group->Node(), u"ticker").Peek()) {
    XMLParse::PropsStringSet(group->Node(), u"group-type", u"ticker", true, false);
    group->m_cbsGroupType = u"ticker";
    group->UpdateGroupTicker(m_format, member, groupType, true, 0);
    member->XMLPropsUpdate();
    return S_OK;
  }
  const INT show = notShow ? 0 : 1;
  // These kinds place their members themselves, so restoring the old screen position would undo
  // their layout.
  const bool laidOut = kind == u"line" || kind == u"text-line" || kind == u"block" || kind == u"table";
  if (kind == u"line" || kind == u"text-line") group->UpdateTextLine(m_format, member, false, show);
  else if (kind == u"block") group->UpdateTextBlock(m_format, member, false, show);
  else if (kind == u"table") group->UpdateGroupTable(m_format, member, show);
  bool corrected = false;
  if (correctPos && kind != u"view-area" && !CGHasWord(groupType, u"not-correct-pos") && !laidOut) {
    // The origin is taken after the member has joined, so it includes the new group. A member seen
    // at (300, 200) under an origin of (100, 50) gets the position (200, 150) and does not move on
    // screen.
    const CG_DPOINT origin = member->ParentsOrigin();
    member->m_cgProps.ptPos = {onScreen.v[0] - origin.x, onScreen.v[1] - origin.y};
    corrected = true;
  }
  const CG_DSIZE size = group->m_cgProps.szItem;
  // Bounds are recomputed after a corrected position or when the group has no size yet; a layer is
  // left out in both cases.
  if ((corrected || size.cx == 0 || size.cy == 0) && kind != u"layer") group->UpdateGroupBounds(m_format);
  member->XMLPropsUpdate();
  group->XMLPropsUpdate();
  return S_OK;
}

HRESULT CCoCharGen::GroupUpdateLayout(LPCWSTR groupId) {
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  CCGItem* group = FindItem(groupId, true);
  if (!group) return ZR_E_NO_ITEM;
  // Asking for a layout of an item without members is an error here, unlike the S_FALSE of
  // GroupItemsCount.
  if (MembersOf(group).empty()) return E_INVALIDARG;
  GroupRelayout(group);
  return S_OK;
}

void CCoCharGen::OrderGroupNodes(const std::vector<XMLNodePtr>& elements, std::vector<XMLNodePtr>& ordered) {
  ordered.clear();
  std::set<std::u16string> ids, groups;
  // Identifiers are lowered on both sides, so "Title" and "title" match as the same group.
  for (const XMLNodePtr& element : elements) ids.insert(CGLower(Attr(element.Peek(), u"id")));
  for (const XMLNodePtr& element : elements)
    if (const std::u16string group = CGLower(Attr(element.Peek(), u"group-id")); !group.empty()) groups.insert(group);
  // The nested groups of each group, in the elements' order.
  std::map<std::u16string, std::vector<size_t>> nested;
  std::vector<bool> placed(elements.size(), false);
  std::vector<size_t> outline;
  for (size_t i = 0; i < elements.size(); ++i) {
    const std::u16string id = CGLower(Attr(elements[i].Peek(), u"id"));
    const std::u16string holder = CGLower(Attr(elements[i].Peek(), u"group-id"));
    // An element counts as a group when some element names it in "group-id"; its own "group-type"
    // plays no part.
    const bool isGroup = !id.empty() && groups.count(id);
    // Only a group whose holder is in the list, and is not itself, waits for that holder. Ordinary
    // items stay in the outline at their own turn, even when they belong to a group.
    if (isGroup && !holder.empty() && ids.count(holder) && holder != id)
      nested[holder].push_back(i);
    else
      outline.push_back(i);
  }
  // Each group is followed by the groups it holds, depth first, so every group comes after its
  // holder.
  std::vector<size_t> stack;
  // For inner (held by outer), text (held by inner) and outer, the outline is text, outer, and the
  // result is text, outer, inner: the nested group moves behind its holder while the plain item
  // keeps its turn.
  for (const size_t entry : outline) {
    stack.assign(1, entry);
    while (!stack.empty()) {
      const size_t at = stack.back();
      stack.pop_back();
      // Two elements with the same identifier lead to the same nested list; this check keeps the
      // second from adding those groups twice.
      if (placed[at]) continue;
      placed[at] = true;
      ordered.push_back(elements[at]);
      const auto found = nested.find(CGLower(Attr(elements[at].Peek(), u"id")));
      if (found == nested.end()) continue;
      // Pushing in reverse makes the stack give the nested groups back in their original order.
      for (auto it = found->second.rbegin(); it != found->second.rend(); ++it) stack.push_back(*it);
    }
  }
  // Groups that hold each other in a ring have no top: they keep their order at the end.
  for (size_t i = 0; i < elements.size(); ++i)
    if (!placed[i]) ordered.push_back(elements[i]);
  VX_ASSERT_TEXT_AT(kSource, ordered.size() == elements.size(), "arrNodesOrdered.size() == arrNodes.size()");
}

// ---- the steps ----

HRESULT CCoCharGen::GroupItemNew(const std::u16string& id, LPCWSTR kind, LPCWSTR element, bool shown,
                                 const CCGItem* alignFrom, CCGItemLock& made) {
  // The unique_ptr frees the item on the early returns, until it is released for entry into the
  // map.
  std::unique_ptr<CCGItem> item(new (std::nothrow) CCGItem(this));
  if (!item || !item->Node()) return E_OUTOFMEMORY;
  CoXMLNode* node = item->Node();
  XMLParse::PropsStringSet(node, u"id", id.c_str(), true, false);
  if (kind && *kind) XMLParse::PropsStringSet(node, u"group-type", kind, true, false);
  XMLNodePtr child;
  if (element && !node->NodeGetByPath(child, element, true)) return E_OUTOFMEMORY;
  // The node is filled before the lock is taken, as no other code can reach the item until
  // AddToMap.
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  item->m_cbsItemID = id.c_str();
  item->m_cbsGroupType = kind ? kind : u"";
  item->m_cgProps.bShowItem = shown ? 1 : 0;
  item->m_cgProps.dblAlpha = 255.0;
  item->m_cgProps.eAlign = alignFrom ? alignFrom->m_cgProps.eAlign : eCGA_TopLeft;
  item->m_cgProps.eMoveType = alignFrom ? alignFrom->m_cgProps.eMoveType : eCGMT_AccelBoth;
  item->m_bVisible = shown;
  item->m_bShowSeen = shown;
  item->XMLPropsUpdate();
  // Ownership leaves the unique_ptr before the item is entered, so a refused identifier must
  // delete it by hand; once entered, it must not be deleted here.
  CCGItem* entered = item.release();
  if (!AddToMap(entered)) {
    delete entered;
    return ZR_E_IDENTIFIER_IN_USE;
  }
  made.Attach(entered);
  m_bItemsChanged.store(true);
  return S_OK;
}

// Shown callers hold m_csItems, as no lock is taken here. An item without a group is left
// untouched.
void CCoCharGen::MemberDetach(CCGItem* member, bool keepPlace) {
  if (!member->m_pItemGroup) return;
  // This has to come before ResetGroup: afterwards the old group no longer contributes to the
  // rectangle.
  const CGRect onScreen = member->AbsoluteRect();
  member->ResetGroup();
  member->m_bGroupEOS = false;
  if (keepPlace) member->m_cgProps.ptPos = {onScreen.v[0], onScreen.v[1]};
}

// The member joins the group after its other members, a live member before the hidden source
// items that only references show.
void CCoCharGen::MemberAppend(CCGItem* member, CCGItem* group) {
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  if (!member->SetGroup(group)) return;
  group->m_eType = static_cast<eCG_ItemType>(group->m_eType | eCGIT_Group);
  const auto at = std::find(m_mapItems.begin(), m_mapItems.end(), member);
  if (at == m_mapItems.end()) return;
  const size_t from = static_cast<size_t>(at - m_mapItems.begin());
  // The place after the group's last other member, else right after the group, counted in the
  // list without the member.
  const auto others = [&](const CCGItem* other) { return other != member && other->m_pItemGroup == group; };
  // The search runs from the back to find the last other member. In a list of five with that
  // member at index 2, the distance to rend is 3, the index just after it.
  const auto last = std::find_if(m_mapItems.rbegin(), m_mapItems.rend(), others);
  size_t to = 0;
  if (last != m_mapItems.rend()) {
    to = static_cast<size_t>(m_mapItems.rend() - last);
  } else {
    const auto holder = std::find(m_mapItems.begin(), m_mapItems.end(), group);
    to = holder != m_mapItems.end() ? static_cast<size_t>(holder - m_mapItems.begin()) + 1 : m_mapItems.size();
  }
  // Taking the member out shifts later places down by one. In [M, G, A, B, C] with B the last
  // other member, the target 4 becomes 3 and the result is [G, A, B, M, C].
  if (to > from) --to;
  ItemMove(from, std::min(to, m_mapItems.size() - 1));
  if (member->IsRealItem()) MemberBeforeHidden(member);
}

void CCoCharGen::GroupRelayout(CCGItem* group) {
  const std::u16string kind = CGLayout::TypeOf(group);
  // The ticker test comes first because it does not depend on the kind. View areas and layers have
  // no layout to redo, and a plain group only needs its bounds.
  if (group->IsTicker()) return group->UpdateGroupTicker(m_format, nullptr, nullptr, true, 0);
  if (kind == u"view-area" || kind == u"layer") return;
  if (kind.empty()) return group->UpdateGroupBounds(m_format);
  group->UpdateGroup(nullptr, m_format);
}

// A new group takes its first member's place in the drawing order.
void CCoCharGen::GroupPlaceAt(CCGItem* group, const CCGItem* member) {
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  const auto from = std::find(m_mapItems.begin(), m_mapItems.end(), group);
  if (from == m_mapItems.end()) return;
  const size_t at = static_cast<size_t>(from - m_mapItems.begin());
  // A member missing from the list gives the list's size as the target, which ends up as the last
  // place.
  size_t to = static_cast<size_t>(std::find(m_mapItems.begin(), m_mapItems.end(), member) - m_mapItems.begin());
  // The same shift as in MemberAppend: in [G, A, M] the target 2 becomes 1, giving [A, G, M], with
  // the group directly before its member.
  if (to > at) --to;
  ItemMove(at, std::min(to, m_mapItems.size() - 1));
}
