// Cloning items (copies rebuilt from the description, references that draw another item's
// content, groups with their members) and moving items in the drawing order.
#include <algorithm>
#include <memory>

#include "Base/VxLog.h"
#include "CoZrCharGen.h"
#include "Items/CGItem.h"

namespace {

constexpr char kSource[] = "DSFilters\\ZrCharGen\\CoZrCharGenClone";
const HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
const HRESULT kIdTaken = HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);

void AttrCopy(CoXMLNode* from, CoXMLNode* to, LPCWSTR path) {
  CComBSTR value;
  if (XMLParse::PropsAttrHas(from, path) && XMLParse::PropsGetStr(from, path, value))
    XMLParse::PropsStringSet(to, path, value.m_str ? value.m_str : u"", true, false);
}

}  // namespace

HRESULT CCoCharGen::CloneItem(BSTR _bsOriginalItemID, LONG _bMakeReference, BSTR* _pbsNewItemID) {
  if (!_bsOriginalItemID || !*_bsOriginalItemID) return E_INVALIDARG;
  CCGItemLock source;
  {
    std::lock_guard<std::recursive_mutex> lock(m_csItems);
    if (!source.Attach(FindItem(_bsOriginalItemID))) return kNotFound;
  }
  return CloneItem_Int(std::move(source), _bMakeReference != 0, _pbsNewItemID, true, true, nullptr, nullptr, nullptr,
                       -1);
}

HRESULT CCoCharGen::CloneItem_Int(CCGItemLock source, bool reference, BSTR* id, bool copyMembers, bool placeAbove,
                                  CloneMap* map, CCGItemLock* result, CCGItem* parent, LONG showMode) {
  if (!VX_CHECK_TEXT_AT(kSource, static_cast<bool>(source), "pOrgItem")) return E_POINTER;
  if (source->m_bRemove) return E_FAIL;
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoCharGen::CloneItem_Int", u"CCoCharGen::CloneItem_Int( %ls, %ls)\n",
              source->m_cbsItemID.m_str ? source->m_cbsItemID.m_str : u"", reference ? u"REF" : u"CLONE");
  CloneMap local;
  const bool top = !map;
  if (!map) map = &local;
  const bool copy = !reference && !source->RefItem();
  std::u16string chosen;
  {
    std::lock_guard<std::recursive_mutex> lock(m_csItems);
    if (id && *id && **id) {
      chosen = *id;
      if (!GetFreeItemID(chosen, eFID_Exact)) return kIdTaken;
    } else {
      chosen = std::u16string(source->m_cbsItemID.m_str) + (copy ? u".clone" : u".ref");
      if (!GetFreeItemID(chosen, eFID_NumberedDash)) return kIdTaken;
    }
  }
  CCGItemLock made;
  const HRESULT hr = copy ? CloneCopy(source.Get(), chosen, parent, made) : CloneReference(source.Get(), chosen, parent,
                                                                                          showMode, made);
  if (FAILED(hr)) return hr;
  if (copy) (*map)[source.Get()] = made.Get();  // a reference keeps pointing at its content
  if (copy) CloneMembers(source.Get(), made.Get(), copyMembers, map, showMode);
  if (top) CloneRefsRemap(made.Get(), *map);
  if (top && copy && showMode >= 2) ItemShowSet(source.Get(), false, 0);
  if (placeAbove && !PlaceAbove(source.Get(), made.Get())) return E_UNEXPECTED;
  made->m_bIgnore = false;
  if (id) {
    SysFreeString(*id);
    *id = SysAllocString(chosen.c_str());
  }
  if (result) *result = std::move(made);
  return S_OK;
}

// A copy is a new item made from the source's description at its place, kept off the frame pass
// until the clone is complete.
HRESULT CCoCharGen::CloneCopy(CCGItem* source, const std::u16string& id, CCGItem* parent, CCGItemLock& made) {
  if (m_settings.Bool(u"Items.fast-clone", false) && !source->m_pFlash) return CloneFast(source, id, parent, made);
  CComBSTR xml;
  {
    std::lock_guard<std::recursive_mutex> lock(m_csItems);
    source->XMLPropsUpdate();
    if (FAILED(source->Node()->NodeSave(&xml))) return E_OUTOFMEMORY;
  }
  CComBSTR newId(id.c_str());
  const CG_DPOINT at = source->m_cgProps.ptPos;
  if (const HRESULT hr = AddNewItem_Int(xml, at.x, at.y, 0, 0, &newId, 0.0, 0.0, nullptr, true, &made, nullptr);
      FAILED(hr))
    return hr;
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  made->m_bIgnore = true;
  XMLParse::PropsRemove(made->Node(), u"group-eos");
  made->m_bEndReported = source->m_bEndReported;
  made->m_bVisible = source->m_bVisible;
  made->m_bShowSeen = source->m_bShowSeen;
  ItemGroupSet(made.Get(), parent ? parent : source->m_pItemGroup);
  return S_OK;
}

// A fast copy takes the source's state as it stands instead of loading its content again, and
// notes where the source's playback stood. A Flash item is loaded again for a player of its own.
HRESULT CCoCharGen::CloneFast(CCGItem* source, const std::u16string& id, CCGItem* parent, CCGItemLock& made) {
  std::unique_ptr<CCGItem> item(new (std::nothrow) CCGItem(this));
  if (!item || !item->Node()) return E_OUTOFMEMORY;
  LONG frame = -1;
  GetPlayingFrame(source->m_cbsItemID, &frame, nullptr);
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  source->XMLPropsUpdate();
  item->m_cbsItemID = id.c_str();
  item->CopyFrom(*source);
  XMLParse::PropsRemove(item->Node(), u"group-eos");
  const INT startPos = frame;
  XMLParse::PropsIntSet(item->Node(), u"internal::start_pos", &startPos, true, false);
  item->m_cgProps.bShowItem = 0;
  item->m_bEndReported = source->m_bEndReported;
  item->m_bVisible = source->m_bVisible;
  item->m_bShowSeen = source->m_bShowSeen;
  item->m_bIgnore = true;
  CCGItem* entered = item.release();
  ItemGroupSet(entered, parent ? parent : source->m_pItemGroup);
  AddToMap(entered);
  made.Attach(entered);
  m_bItemsChanged.store(true);
  return S_OK;
}

// A reference draws the content of the item at the end of the source's chain of references, with
// its own record and show state.
HRESULT CCoCharGen::CloneReference(CCGItem* source, const std::u16string& id, CCGItem* parent, LONG showMode,
                                   CCGItemLock& made) {
  std::unique_ptr<CCGItem> item(new (std::nothrow) CCGItem(this));
  if (!item || !item->Node()) return E_OUTOFMEMORY;
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  CCGItem* content = source;
  while (content->RefItem()) content = content->RefItem();
  item->m_cbsItemID = id.c_str();
  XMLParse::PropsStringSet(item->Node(), u"id", id.c_str(), true, false);
  item->m_cgProps = source->m_cgProps;
  item->m_szOriginal = source->m_szOriginal;
  item->m_eType = static_cast<eCG_ItemType>(source->m_eType | eCGIT_Reference);
  if (showMode >= 0) item->m_cgProps.bShowItem = showMode != 0 ? 1 : 0;
  AttrCopy(source->Node(), item->Node(), u"on-show");
  AttrCopy(source->Node(), item->Node(), u"on-hide");
  item->SetRefItem(content);
  item->m_bVisible = true;
  item->m_bShowSeen = true;
  item->m_bIgnore = true;
  CCGItem* entered = item.release();
  ItemGroupSet(entered, parent ? parent : source->m_pItemGroup);
  AddToMap(entered);
  entered->XMLPropsUpdate();
  made.Attach(entered);
  m_bItemsChanged.store(true);
  return S_OK;
}

// A copied group's members, each cloned into the copy (a Flash member, or every member without
// `copyMembers`, as a reference); with show mode 2 or -2 only the members that are in use.
void CCoCharGen::CloneMembers(CCGItem* source, CCGItem* made, bool copyMembers, CloneMap* map, LONG showMode) {
  std::vector<CCGItemLock> members;
  {
    std::lock_guard<std::recursive_mutex> lock(m_csItems);
    for (CCGItem* member : MembersOf(source)) {
      if (member->m_bRemove) continue;
      CCGItemLock hold;
      if (hold.Attach(member)) members.push_back(std::move(hold));
    }
  }
  const bool inUseOnly = showMode == 2 || showMode == -2;
  for (CCGItemLock& member : members) {
    if (inUseOnly && !(IsReferenced(source) || (source->m_cgProps.bShowItem && source->m_bVisible && !source->m_bRemove)))
      continue;
    const bool asReference = !copyMembers || member->m_pFlash;
    const LONG shown = member->m_cgProps.bShowItem;
    CCGItemLock clone;
    if (FAILED(CloneItem_Int(std::move(member), asReference, nullptr, copyMembers, false, map, &clone, made, showMode)))
      continue;
    std::lock_guard<std::recursive_mutex> lock(m_csItems);
    clone->m_cgProps.bShowItem = shown;
  }
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  made->m_cgProps.bShowItem = showMode >= 0 ? (showMode != 0 ? 1 : 0) : source->m_cgProps.bShowItem;
}

bool CCoCharGen::IsReferenced(const CCGItem* item) {
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  return !item->ReferencedItems().empty();
}

// References inside a cloned tree point at the clones of what they pointed at.
void CCoCharGen::CloneRefsRemap(CCGItem* item, const CloneMap& map) {
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  if (item->RefItem())
    if (const auto found = map.find(item->RefItem()); found != map.end()) item->SetRefItem(found->second);
  for (CCGItem* member : MembersOf(item)) CloneRefsRemap(member, map);
}

void CCoCharGen::ItemGroupSet(CCGItem* item, CCGItem* group) {
  if (group) item->SetGroup(group);
  else item->ResetGroup();
}

// The clone goes right above its source in the drawing order (its members stay after it).
bool CCoCharGen::PlaceAbove(CCGItem* source, CCGItem* clone) {
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  const auto from = std::find(m_mapItems.begin(), m_mapItems.end(), source);
  if (!VX_CHECK_TEXT_AT(kSource, from != m_mapItems.end(), "nOrgItem >= 0")) return false;
  const auto at = std::find(m_mapItems.begin(), m_mapItems.end(), clone);
  if (!VX_CHECK_TEXT_AT(kSource, at != m_mapItems.end(), "nCloneItem >= 0")) return false;
  const size_t sourceIndex = static_cast<size_t>(from - m_mapItems.begin());
  m_mapItems.erase(at);
  m_mapItems.insert(m_mapItems.begin() + static_cast<std::ptrdiff_t>(sourceIndex + 1), clone);
  UpdateMapIndex();
  m_bItemsChanged.store(true);
  return true;
}

// ---- the drawing order ----

HRESULT CCoCharGen::ChangeItemZOrder(BSTR _bsItemID, LONG _nChange) {
  if (!_bsItemID || !*_bsItemID) return E_INVALIDARG;
  if (_nChange == 0) return S_FALSE;
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  CCGItem* item = FindItem(_bsItemID, true);
  // The moved item may be one being built; the walk skips group members and those (group members
  // move among their group).
  if (!item || !item->IsListedItem(false)) return kNotFound;
  if (item->m_pItemGroup) return MemberZOrderChange(item, _nChange);
  const auto listed = [](const CCGItem* other) { return other->IsListedItem(true); };
  const LONG count = static_cast<LONG>(m_mapItems.size());
  const LONG index = static_cast<LONG>(std::find(m_mapItems.begin(), m_mapItems.end(), item) - m_mapItems.begin());
  LONG target = index;
  if (_nChange > 0) {
    if (index == count - 1) return S_OK;
    target = static_cast<LONG>(std::min<LONGLONG>(static_cast<LONGLONG>(index) + _nChange, count - 1));
    while (target < count - 1 && !listed(m_mapItems[static_cast<size_t>(target)])) ++target;
  } else {
    if (index == 0) return S_OK;
    target = static_cast<LONG>(std::max<LONGLONG>(static_cast<LONGLONG>(index) + _nChange, 0));
    while (target > 0 && !listed(m_mapItems[static_cast<size_t>(target)])) --target;
  }
  if (target != index) {
    m_mapItems.erase(m_mapItems.begin() + index);
    m_mapItems.insert(m_mapItems.begin() + target, item);
    UpdateMapIndex();
    m_bItemsChanged.store(true);
  }
  return S_OK;
}

// A member moves among its group's members (their order is the list order); the list keeps the
// other items where they are.
HRESULT CCoCharGen::MemberZOrderChange(CCGItem* item, LONG change) {
  std::vector<CCGItem*> members = MembersOf(item->m_pItemGroup);
  const LONG count = static_cast<LONG>(members.size());
  const LONG position = static_cast<LONG>(std::find(members.begin(), members.end(), item) - members.begin());
  const LONG target = static_cast<LONG>(std::clamp<LONGLONG>(static_cast<LONGLONG>(position) + change, 0, count - 1));
  if (target == position) return S_OK;
  std::vector<size_t> slots;
  for (size_t i = 0; i < m_mapItems.size(); ++i)
    if (m_mapItems[i]->m_pItemGroup == item->m_pItemGroup) slots.push_back(i);
  members.erase(members.begin() + position);
  members.insert(members.begin() + target, item);
  for (size_t i = 0; i < slots.size(); ++i) m_mapItems[slots[i]] = members[i];
  UpdateMapIndex();
  m_bItemsChanged.store(true);
  return S_OK;
}
