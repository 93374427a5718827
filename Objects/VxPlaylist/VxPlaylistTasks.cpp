// The work the playlist hands to the thread pool so that the playback path never waits: preparing
// the next item and closing items no longer needed. Also the opening of an item with its fallback
// to later items, and the rules that close, stop or keep an unused item.
#include <algorithm>

#include "Base/VxLog.h"
#include "Base/VxThreads.h"
#include "CoVxPlaylist.h"
#include "XML/XMLProps.h"

namespace {
constexpr char kSource[] = "VxPlaylistTasks.cpp";

UINT Address(const void* p) { return static_cast<UINT>(reinterpret_cast<uintptr_t>(p)); }
UINT Address(const CVxItemRef& item) { return Address(item.Peek()); }

CComPtr<CCoVxItem> Hold(const CVxItemRef& ref) {
  CComPtr<CCoVxItem> item;
  item.Attach(ref.Get());
  return item;
}
}  // namespace

// Prepares the next item after the configured delay.
class CCoVxPlaylist::SNextInfo final : public ::Task<IVxObject> {
 public:
  SNextInfo(CCoVxPlaylist* owner, CVxItemRef item, double rate, INT delay)
      : ::Task<IVxObject>(static_cast<IVxObject*>(owner)), m_pPlaylist(owner), m_dblRate(rate), m_apItem(item),
        m_nDelay(delay) {}
  ~SNextInfo() override { WaitForJob(); }

  void ThreadEntry() override {
    CVxPlaylistList& list = m_pPlaylist->m_list;
    VX_TRACE_AT(kSource, eVxLL_Info, "IVxPlaylistImpl2::NextFile_Thread",
                u"IVxPlaylistImpl2::NextFile_Thread(%08X) Cur:%08X Next:%08X Delay:%d\n", Address(m_apItem),
                Address(list.m_apCurItem), Address(list.m_apNextItem), m_nDelay);
    if (m_nDelay != 0) {
      m_pPlaylist->Pause_I(static_cast<DWORD>(m_nDelay));
      VX_TRACE_AT(kSource, eVxLL_Info, "IVxPlaylistImpl2::NextFile_Thread",
                  u"IVxPlaylistImpl2::NextFile_Thread(%08X) Cur:%08X Next:%08X Delay:%d DELAY DONE\n",
                  Address(m_apItem), Address(list.m_apCurItem), Address(list.m_apNextItem), m_nDelay);
    }
    if (CComPtr<CCoVxItem> item = Hold(m_apItem)) m_pPlaylist->_ItemStartPrepare(item.p, true, -1.0, m_dblRate);
  }

 private:
  CCoVxPlaylist* m_pPlaylist;
  double m_dblRate;
  CVxItemRef m_apItem;
  INT m_nDelay;
};

// Closes (a live item: stops) up to two items.
class CCoVxPlaylist::SCloseInfo final : public ::Task<IVxObject> {
 public:
  SCloseInfo(CCoVxPlaylist* owner, CVxItemRef first, CVxItemRef second)
      : ::Task<IVxObject>(static_cast<IVxObject*>(owner)), m_pPlaylist(owner) {
    m_apItems[0] = first;
    m_apItems[1] = second;
  }
  ~SCloseInfo() override { WaitForJob(); }

  void ThreadEntry() override {
    VX_TRACE_AT(kSource, eVxLL_Info, "SCloseInfo::ThreadEntry", u"[P-START] SCloseInfo(%08p), ThreadEntry",
                static_cast<void*>(this));
    for (CVxItemRef& slot : m_apItems) {
      if (slot.IsEmpty()) continue;
      m_pPlaylist->CloseItemNow_I(slot, u"SCloseInfo", false);
      slot = CVxItemRef();
    }
  }

 private:
  CCoVxPlaylist* m_pPlaylist;
  CVxItemRef m_apItems[2];
};

// Under the task mutex, so that two tasks of one kind never run at once; each deletion waits for
// a running task (not for the one that runs this, if any).
void CCoVxPlaylist::TasksReset_I() {
  std::lock_guard<std::mutex> lock(m_mtxTasks);
  m_apTaskNext.reset();
  m_apTaskClose.reset();
}

void CCoVxPlaylist::PauseSet(Pause pause) {
  std::lock_guard<std::mutex> lock(m_mtxPause);
  m_pause = std::move(pause);
}

void CCoVxPlaylist::Pause_I(DWORD ms) {
  Pause pause;
  {
    std::lock_guard<std::mutex> lock(m_mtxPause);
    pause = m_pause;
  }
  if (pause)
    pause(ms);
  else
    Sleep(ms);
}

bool CCoVxPlaylist::KeepItemsOpen_I() { return PropsIntGet(m_nodes.object, u"playlist.init_next", 1) > 1; }

double CCoVxPlaylist::RateGet_I() { return ProxyRateGet_I(); }

void CCoVxPlaylist::CloseItemNow_I(const CVxItemRef& ref, LPCWSTR reason, bool force) {
  CComPtr<CCoVxItem> item = Hold(ref);
  if (!item) return;
  eVxItemType type = eVxPIT_File;
  item->ItemTypeGet(&type);
  item->Transition_Reset(true);
  if (type == eVxPIT_Live && !force) {
    // The live object stays open, only stopped; its breaks close as an unused file's do. Nothing
    // else closes them once the item has left the list, and a break's started playlist and its
    // items hold each other.
    item->Breaks_Close(false);
    item->FilePlayStop(0);
  } else {
    VxItem_Close(ref, reason, false);
  }
}

void CCoVxPlaylist::CloseItems_I(const CVxItemRef& first, const CVxItemRef& second) {
  if (first.IsEmpty()) return;
  if (KeepItemsOpen_I() && !PropsBoolGet(m_pXMLProps, u"dynamic", 0)) return;
  std::unique_ptr<::Task<IVxObject>> old;
  std::lock_guard<std::mutex> lock(m_mtxTasks);
  old = std::move(m_apTaskClose);
  old.reset();  // waits for the earlier close
  m_apTaskClose = std::make_unique<SCloseInfo>(this, first, second);
  m_apTaskClose->Start();
}

void CCoVxPlaylist::NextTaskStart_I(const CVxItemRef& item) {
  if (item.IsEmpty()) return;
  const INT delay = PropsIntGet(m_nodes.object, u"playlist.init_next_delay", 0);
  std::lock_guard<std::mutex> lock(m_mtxTasks);
  m_apTaskNext.reset();  // waits for the earlier preparation
  m_apTaskNext = std::make_unique<SNextInfo>(this, item, RateGet_I(), delay);
  m_apTaskNext->Start();
}

bool CCoVxPlaylist::InitNext(const CVxItemRef& ref) {
  if (ref.IsEmpty()) return false;
  if (CloseUnused(ref, u"InitNext(next changed before init)", false)) return false;
  {
    CRWSynchroLock lock(m_list.Lock(), false);
    if (ref.IsEqualObject(m_list.m_apCurItem)) return true;
  }
  CVxItemRef item = ref;
  if (PropsBoolGet(m_nodes.object, u"playlist.init_next", 1)) {
    const CVxItemRef prepared = InitItem_I(ref, true, -1.0);
    if (prepared.IsEmpty()) return false;
    CComPtr<CCoVxItem> given = Hold(ref);
    // An item that failed to open gave way to a later one: that one is the next item now.
    if (!prepared.IsEqualObject(ref) && !(given && given->IsLive())) {
      CRWSynchroLock lock(m_list.Lock(), true);
      if (m_list.m_apNextItem.IsEqualObject(ref)) m_list.m_apNextItem = prepared;
      item = prepared;
    }
  }
  return !CloseUnused(item, u"InitNext(next changed after init)", false);
}

bool CCoVxPlaylist::CloseUnused(const CVxItemRef& ref, LPCWSTR reason, bool force) {
  if (ref.IsEmpty()) return false;
  if (!force && KeepItemsOpen_I()) return false;
  {
    CRWSynchroLock lock(m_list.Lock(), false);
    const bool initNext = PropsBoolGet(m_nodes.object, u"playlist.init_next", 1) != 0;
    if (ref.IsEqualObject(m_list.m_apCurItem) || (initNext && ref.IsEqualObject(m_list.m_apNextItem))) {
      VX_TRACE_AT(kSource, eVxLL_Info, "IVxPlaylistImpl2::CloseUnused",
                  u"IVxPlaylistImpl2::CloseUnused(%08X) CANCEL(NOT LOCKED) Cur:%08X Next:%08X (%ws)\n", Address(ref),
                  Address(m_list.m_apCurItem), Address(m_list.m_apNextItem), reason);
      return false;
    }
    VX_TRACE_AT(kSource, eVxLL_Info, "IVxPlaylistImpl2::CloseUnused",
                u"IVxPlaylistImpl2::CloseUnused(%08X) CLOSE Cur:%08X Next:%08X (%ws)\n", Address(ref),
                Address(m_list.m_apCurItem), Address(m_list.m_apNextItem), reason);
  }
  CloseItemNow_I(ref, reason, false);
  return true;
}

CVxItemRef CCoVxPlaylist::InitItem_I(const CVxItemRef& first, bool position, double seek) {
  CVxItemRef item = first;
  size_t attempts = 1;
  {
    CRWSynchroLock lock(m_list.Lock(), false);
    attempts = std::max<size_t>(m_list.Count(), 1);
  }
  for (size_t attempt = 0; attempt < attempts; ++attempt) {
    {
      CRWSynchroLock lock(m_list.Lock(), false);
      if (!VX_CHECK_TEXT_AT(kSource, !item.IsEqualObject(m_list.m_apBGItem) || item.IsEmpty(),
                            "!upInitItem.IsEqualObject( m_apBGItem )"))
        return {};
    }
    CComPtr<CCoVxItem> held = Hold(item);
    if (!held) return {};
    if (!IsEmptyNested_I(held)) {
      if (SUCCEEDED(_ItemStartPrepare(held.p, position, seek, RateGet_I()))) {
        if (position && seek < 0) PlaceAtStart_I(held);
        return item;
      }
      CComBSTR path;
      held->FileNameGet(&path.m_str);
      Events_OnEvent(path.m_str ? path.m_str : u"", u"file-open", u"error", GetUnknown(),
                     PropsBoolGet(m_nodes.object, u"on_event.sync", 0) != 0);
    }
    CRWSynchroLock lock(m_list.Lock(), false);
    item = m_list.NextItemGet_I(item, true, RateGet_I());
    if (item.IsEqualObject(m_list.m_apCurItem) && m_list.Count() > 1) {
      CComPtr<CCoVxItem> current = Hold(m_list.m_apCurItem);
      eVxState state = eVxS_Closed;
      CComPtr<IVxObject> inner = current ? current->Inner() : nullptr;
      if (inner) inner->ObjectStateGet(&state);
      return state != eVxS_Closed && state != eVxS_Error ? m_list.m_apCurItem : CVxItemRef();
    }
  }
  return {};
}

// A nested playlist without items is passed over.
bool CCoVxPlaylist::IsEmptyNested_I(CCoVxItem* item) {
  CComQIPtr<IVxPlaylist> nested(item->Inner().p);
  if (!nested) return false;
  LONG count = 0;
  return SUCCEEDED(nested->PlaylistGetCount(&count, nullptr)) && count == 0;
}

// An item prepared without a seek starts at its in point (at its out point when playing back).
void CCoVxPlaylist::PlaceAtStart_I(CCoVxItem* item) {
  double in = 0, out = 0, length = 0;
  if (FAILED(item->FileInOutGet(&in, &out, &length))) return;
  if (out <= in) out = length;
  item->FilePosSet_I(RateGet_I() > 0 ? in : out, true);
}

void CCoVxPlaylist::InitCur(const CVxItemRef& item) {
  if (item.IsEmpty()) return;
  if (CloseUnused(item, u"InitCur(current changed before init)", false)) return;
  CVxItemRef opened = InitItem_I(item, true, 0);
  CVxItemRef current = item;
  if (!opened.IsEmpty() && !opened.IsEqualObject(item)) {
    CRWSynchroLock lock(m_list.Lock(), true);
    // Still current when the current entry plays the same inner object as the one opened for.
    CCoVxItem* const now = m_list.m_apCurItem.Peek();
    if (now && IsEqualItems(now->GetUnknown(), item.Peek()->GetUnknown())) m_list.m_apCurItem = opened;
    current = opened;
  }
  CloseUnused(current, u"InitCur(next changed after init)", false);
}
