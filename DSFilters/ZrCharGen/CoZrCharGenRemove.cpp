// Items made from a bitmap, renamed and removed: the removal collects an item's group members and
// the references to it, and leaves items that someone still holds to a delete thread.
#include <algorithm>

#include "Base/VxLog.h"
#include "CGWords.h"
#include "CoZrCharGen.h"
#include "Items/CGItem.h"

namespace {

// Takes items out of the generator at once, after a fade or after a delay, and also renames items
// and adds new ones from a bitmap handle. The public removal calls end in RemoveItem_Int or in a
// delayed hide that marks the item for the frame pass. RemoveItem_Int gathers the dependent items,
// takes them out of the list under m_csItems, and deletes those it can claim. Claiming means
// moving m_nLocked from 0 to -1, and an item is closed and freed only after that. The rest go to a
// detached thread running ThreadDeleteSet, which DeleteThreadsJoin waits for through a counter
// under m_csDeleteThreads.
constexpr char kSource[] = "DSFilters\\ZrCharGen\\CoZrCharGenRemove";
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
// The pause between two passes of ThreadDeleteSet over items that are still held.
constexpr DWORD kDeletePollMs = 10;

// A null BSTR counts as an empty string, so both helpers accept one.
LPCWSTR Text(BSTR text) { return text ? text : u""; }
bool Empty(BSTR text) { return !text || !*text; }

}  // namespace

// ---- removal ----

HRESULT CCoCharGen::RemoveItem_Int(LPCWSTR id, LONG fadeOut, bool force) {
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoCharGen::RemoveItem_Int", u"CCoCharGen::RemoveItem_Int('%ls', %d) - BEGIN\n",
              id ? id : u"", static_cast<INT>(fadeOut));
  if (!id || !*id) return E_INVALIDARG;
  std::vector<CCGItem*> deferred;
  {
    // The lock covers the lookup, the collecting and the unlinking, so the list cannot change
    // between them. Its scope ends before the delete thread is started.
    std::lock_guard<std::recursive_mutex> lock(m_csItems);
    CCGItem* item = FindItem(id, true);
    if (!item) return kNotFound;
    if (fadeOut != 0 && item->Shown()) {
      // The pass takes it away once it is hidden; a hidden or hiding item goes at once.
      item->m_bRemove = true;
      ItemShowSet(item, false, fadeOut);
      VX_TRACE_AT(kSource, eVxLL_Info, "CCoCharGen::RemoveItem_Int", u"CCoCharGen::RemoveItem_Int('%ls', %d) - END (HIDE)\n",
                  id, static_cast<INT>(fadeOut));
      return S_OK;
    }
    LONG unused = 0;
    // The exchange runs before force is looked at, so a free item is claimed in both cases. It
    // succeeds only from 0; any other value means the item is in use, and without force the
    // removal is put off.
    if (!item->m_nLocked.compare_exchange_strong(unused, -1) && !force) {
      // In use: hidden now, taken away by the next frame's pass.
      item->m_cgProps.bShowItem = 0;
      // Due on the next frame. ~0 is -1, a hide that takes zero frames, whereas a plain 0 would be
      // a show.
      item->m_delayedShow = {m_llFrameCounter + 1, ~0, 0, 0};
      item->m_bRemove = true;
      VX_TRACE_AT(kSource, eVxLL_Info, "CCoCharGen::RemoveItem_Int",
                  u"CCoCharGen::RemoveItem_Int('%ls', %d) - END (LOCKED)\n", id, static_cast<INT>(fadeOut));
      return S_OK;
    }
    std::vector<CCGItem*> set;
    CollectRemovingItems_Int(item, set);
    // Later items first, as they stand in the list.
    std::sort(set.begin(), set.end(), [this](CCGItem* a, CCGItem* b) {
      return std::find(m_mapItems.begin(), m_mapItems.end(), a) > std::find(m_mapItems.begin(), m_mapItems.end(), b);
    });
    for (CCGItem* removed : set) {
      VX_TRACE_AT(kSource, eVxLL_Info, "CCoCharGen::RemoveItem_Int", u"CCoCharGen::RemoveItem_Int('%ls') - Remove:%ls (%d)\n",
                  id, Text(removed->m_cbsItemID),
                  static_cast<INT>(std::find(m_mapItems.begin(), m_mapItems.end(), removed) - m_mapItems.begin()));
      RemoveFromMap(removed);
      LONG free = 0;
      // The item the call was made for may already be at -1 from the claim above, so a negative
      // count is accepted as claimed. The expected value is declared anew for each item because a
      // failed exchange overwrites it with the current count.
      const bool claimed = removed->m_nLocked.load() < 0 || removed->m_nLocked.compare_exchange_strong(free, -1);
      // A Flash item goes to the delete thread even when it was claimed here; ThreadDeleteSet sees
      // the negative count and deletes it on its first pass.
      if (!claimed || removed->Kind() == eCGIT_Flash) {
        deferred.push_back(removed);
        continue;
      }
      removed->Close(force ? u"RemoveItem_Int" : u"RemoveItem");
      delete removed;
    }
    m_bItemsChanged.store(true);
  }
  if (!deferred.empty()) {
    std::lock_guard<std::mutex> lock(m_csDeleteThreads);
    // Counted before the thread exists, so a DeleteThreadsJoin that starts right after this cannot
    // miss it.
    ++m_nDeleteThreads;
    // The thread is detached but uses this object, so the object has to outlive it;
    // DeleteThreadsJoin is the way to wait for that.
    std::thread([this, set = std::move(deferred)]() mutable {
      ThreadDeleteSet(std::move(set));
      std::lock_guard<std::mutex> done(m_csDeleteThreads);
      --m_nDeleteThreads;
      // Notified with the mutex still held, so the waiter cannot return from its wait before this
      // call has finished.
      m_cvDeleteThreads.notify_all();
    }).detach();
  }
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoCharGen::RemoveItem_Int", u"CCoCharGen::RemoveItem_Int('%ls') - END\n", id);
  m_bModified.store(true);
  return S_OK;
}

// Adds the item and, recursively, its group members and the items that refer to it. The caller
// holds m_csItems. Nothing is freed during the walk, so the pointers in the set stay good until
// the caller's loop.
void CCoCharGen::CollectRemovingItems_Int(CCGItem* item, std::vector<CCGItem*>& set) {
  if (std::find(set.begin(), set.end(), item) != set.end()) return;
  const LPCWSTR id = Text(item->m_cbsItemID);
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoCharGen::RemoveItem_Int", u"CCoCharGen::RemoveItem_Int('%ls') COLLECT( %d ) Set:%d\n",
              id, static_cast<INT>(std::find(m_mapItems.begin(), m_mapItems.end(), item) - m_mapItems.begin()),
              static_cast<INT>(set.size()));
  // The links go before any item of the set is closed, so that no close reads an item freed
  // before it.
  if (item->m_pItemGroup) {
    VX_TRACE_AT(kSource, eVxLL_Trace, "CCoCharGen::RemoveItem_Int",
                u"CCoCharGen::RemoveItem_Int('%ls') - REMOVE FROM GROUP %ls\n", id, Text(item->m_pItemGroup->m_cbsItemID));
    item->ResetGroup();
  }
  if (CCGItem* source = item->RefItem()) {
    VX_TRACE_AT(kSource, eVxLL_Trace, "CCoCharGen::RemoveItem_Int",
                u"CCoCharGen::RemoveItem_Int('%ls') - REMOVE FROM REF SET %ls\n", id, Text(source->m_cbsItemID));
    item->ResetRefItem();
  }
  // Entered before the recursion, so an item reached again by another path, as both a member and a
  // reference, is stopped by the check at the top.
  set.push_back(item);
  // Members are copied out first because each recursive call resets the member's m_pItemGroup, the
  // very field this search goes by.
  std::vector<CCGItem*> members;
  for (CCGItem* other : m_mapItems)
    if (other->m_pItemGroup == item) members.push_back(other);
  // A copy too, since the recursion calls ResetRefItem on each of these items.
  const std::vector<CCGItem*> references = item->ReferencedItems();
  if (!members.empty()) {
    VX_TRACE_AT(kSource, eVxLL_Trace, "CCoCharGen::RemoveItem_Int",
                u"CCoCharGen::RemoveItem_Int('%ls') - COLLECT GROUP ITEMS:%d\n", id, static_cast<INT>(members.size()));
    for (CCGItem* member : members) CollectRemovingItems_Int(member, set);
    VX_TRACE_AT(kSource, eVxLL_Trace, "CCoCharGen::RemoveItem_Int",
                u"CCoCharGen::RemoveItem_Int('%ls') - COLLECT GROUP ITEMS DONE:%d\n", id, static_cast<INT>(set.size()));
  }
  if (!references.empty()) {
    VX_TRACE_AT(kSource, eVxLL_Trace, "CCoCharGen::RemoveItem_Int",
                u"CCoCharGen::RemoveItem_Int('%ls') - COLLECT REF ITEMS:%d\n", id, static_cast<INT>(references.size()));
    for (CCGItem* reference : references) CollectRemovingItems_Int(reference, set);
    VX_TRACE_AT(kSource, eVxLL_Trace, "CCoCharGen::RemoveItem_Int",
                u"CCoCharGen::RemoveItem_Int('%ls') - COLLECT REF ITEMS DONE:%d\n", id, static_cast<INT>(set.size()));
  }
}

// An item is deleted only once it is claimed (no holds left), so a late holder never finds it
// freed.
void CCoCharGen::ThreadDeleteSet(std::vector<CCGItem*> set) {
  while (!set.empty()) {
    for (auto it = set.begin(); it != set.end();) {
      CCGItem* item = *it;
      LONG free = 0;
      if (item->m_nLocked.load() < 0 || item->m_nLocked.compare_exchange_strong(free, -1)) {
        VX_TRACE_AT(kSource, eVxLL_Info, "CCoCharGen::ThreadDeleteSet", u"CCoCharGen::ThreadDeleteSet() DELETE: '%ls'\n",
                    Text(item->m_cbsItemID));
        item->Close(u"ThreadDeleteSet");
        delete item;
        it = set.erase(it);
        continue;
      }
      VX_TRACE_AT(kSource, eVxLL_Trace, "CCoCharGen::ThreadDeleteSet",
                  u"CCoCharGen::ThreadDeleteSet() '%ls'- LOCKED -> TRY NEXT\n", Text(item->m_cbsItemID));
      ++it;
    }
    if (set.empty()) break;
    VX_TRACE_AT(kSource, eVxLL_Trace, "CCoCharGen::ThreadDeleteSet",
                u"CCoCharGen::ThreadDeleteSet() '%ls'- LOCKED -> TRY NEXT (CICLE)\n", Text(set.back()->m_cbsItemID));
    Sleep(kDeletePollMs);
  }
}

// The items they still wait for are held by someone who has to give them back first.
void CCoCharGen::DeleteThreadsJoin() {
  std::unique_lock<std::mutex> lock(m_csDeleteThreads);
  m_cvDeleteThreads.wait(lock, [this] { return m_nDeleteThreads == 0; });
}

// Members and references are left out because removing their group or source takes them along. The
// names are returned as copies, so the caller can remove items without walking a list that changes
// under it.
std::vector<CComBSTR> CCoCharGen::TopLevelItems() {
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  std::vector<CComBSTR> ids;
  for (const CCGItem* item : m_mapItems)
    if (!item->m_pItemGroup && !item->RefItem()) ids.push_back(item->m_cbsItemID);
  return ids;
}

HRESULT CCoCharGen::RemoveItem(BSTR _bsItemID, LONG _nMsecFadeOut) {
  // Set here as well because RemoveItem_Int returns early for a fading or locked item without
  // setting it.
  m_bModified.store(true);
  if (!Empty(_bsItemID)) return RemoveItem_Int(_bsItemID, _nMsecFadeOut, false);
  const std::vector<CComBSTR> ids = TopLevelItems();
  // An item that went away since the names were read just gives kNotFound, which does not stop the
  // others. The result tells only whether there was anything to remove.
  for (const CComBSTR& id : ids) RemoveItem_Int(id, _nMsecFadeOut, false);
  return ids.empty() ? S_FALSE : S_OK;
}

// The delayed form hides the item at its frame and lets the pass take it away then.
HRESULT CCoCharGen::RemoveItemWithDelay(BSTR _bsItemID, LONG _nMsecDelay, LONG _nMsecFadeOut) {
  if (Empty(_bsItemID)) {
    const std::vector<CComBSTR> ids = TopLevelItems();
    for (const CComBSTR& id : ids) RemoveItemWithDelay(id, _nMsecDelay, _nMsecFadeOut);
    return ids.empty() ? S_FALSE : S_OK;
  }
  if (_nMsecDelay == 0) return RemoveItem(_bsItemID, _nMsecFadeOut);
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  CCGItem* item = FindItem(_bsItemID, true);
  if (!item) return kNotFound;
  // The complement of the fade length marks a hide. With the counter at 1000, a delay of 10 frames
  // and a fade of 5, the item is due at frame 1010 with action -6.
  item->m_delayedShow = {m_llFrameCounter + MsecToFrames(_nMsecDelay), ~MsecToFrames(_nMsecFadeOut), 0, 0};
  item->m_bRemove = true;
  m_bModified.store(true);
  return S_OK;
}

// ---- renaming ----

HRESULT CCoCharGen::ChangeItemID(BSTR _bsItemID, BSTR _bsNewItemID) {
  if (Empty(_bsItemID) || Empty(_bsNewItemID)) return E_INVALIDARG;
  // A name with blanks, quotes or brackets could not be found again nor saved.
  if (!IsValidItemID(_bsNewItemID, true)) return ZR_E_BAD_IDENTIFIER;
  const std::u16string id = CGLower(_bsNewItemID);
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  CCGItem* item = FindItem(_bsItemID, true);
  if (!item || item->m_bRemove) return kNotFound;
  // Finding the item itself is allowed, so renaming it to its own name, perhaps in another case,
  // succeeds.
  if (CCGItem* taken = FindItem(id.c_str(), true); taken && taken != item) return ZR_E_IDENTIFIER_IN_USE;
  // The item leaves the list under its old name and enters it under the new one. The member and
  // the node's "id" attribute are changed together in between, so that they agree.
  RemoveFromMap(item);
  item->m_cbsItemID = id.c_str();
  XMLParse::PropsStringSet(item->Node(), u"id", id.c_str(), true, false);
  AddToMap(item);
  m_bModified.store(true);
  return S_OK;
}

// ---- pictures from bitmaps ----

HRESULT CCoCharGen::AddImageByHandle(LONG _hBitmap, DOUBLE _dblPosX, DOUBLE _dblPosY, LONG _bRelativePosAndSize,
                                     LONG _bShow, BSTR* _pbsItemID) {
  if (!_hBitmap) return E_INVALIDARG;
  const bool requested = _pbsItemID && !Empty(*_pbsItemID);
  if (requested && !IsValidItemID(*_pbsItemID, false)) return ZR_E_BAD_IDENTIFIER;
  // The pointer owns the item until AddToMap takes it, so every earlier return frees it.
  std::unique_ptr<CCGItem> item(new (std::nothrow) CCGItem(this));
  if (!item || !item->Node()) return E_OUTOFMEMORY;
  const HRESULT loaded = item->InitBitmap(reinterpret_cast<HBITMAP>(static_cast<intptr_t>(_hBitmap)));
  double x = _dblPosX, y = _dblPosY;
  // Relative positions are fractions of the output: 0.25 on a width of 1920 gives 480.
  if (_bRelativePosAndSize) {
    const CG_DSIZE output = OutputSize();
    x *= output.cx;
    y *= output.cy;
  }
  item->m_cgProps.ptPos = {static_cast<double>(CGRound(x)), static_cast<double>(CGRound(y))};
  item->m_cgProps.dblAlpha = 255;
  item->m_cgProps.bShowItem = _bShow ? 1 : 0;
  item->m_cgProps.eMoveType = eCGMT_AccelBoth;
  item->XMLPropsUpdate();
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  std::u16string id = requested ? std::u16string(*_pbsItemID) : u"image-handle";
  // A requested name must be free exactly as given; otherwise "image-handle" is the stem of a
  // numbered name. This comes before the check of the bitmap result, so a taken name is reported
  // first.
  if (!GetFreeItemID(id, requested ? eFID_Exact : eFID_NumberedDash)) return ZR_E_IDENTIFIER_IN_USE;
  if (FAILED(loaded)) return loaded;
  item->m_cbsItemID = id.c_str();
  XMLParse::PropsStringSet(item->Node(), u"id", id.c_str(), true, false);
  if (StateGet() != State_Stopped) item->FieldCountersRestart();
  AddToMap(item.release());
  m_bItemsChanged.store(true);
  m_bModified.store(true);
  if (_pbsItemID) {
    // The argument goes both ways: the caller's string is freed and replaced, so it must be null
    // or a real BSTR, and the caller frees the new one.
    SysFreeString(*_pbsItemID);
    *_pbsItemID = SysAllocString(id.c_str());
  }
  return S_OK;
}
