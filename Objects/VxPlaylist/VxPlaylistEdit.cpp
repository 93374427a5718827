// Editing the list while it plays: removing a range of elements or every element that is one item,
// and moving an element. Each edit keeps the current and the prepared next item in step with the
// list, hands a removed current item over to the element that followed it (or stops the list
// with "EOL"), tells the packer when a removed item was its sender, keeps the scheduler's tasks in
// step and raises "playlist_remove".
#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Base/VxTracer.h"
#include "CoVxPlaylist.h"
#include "VxPlaylistPlay.h"
#include "XML/XMLProps.h"

using vxplay::Hold;

namespace {
constexpr char kSource[] = "VxPlaylistEdit.cpp";
constexpr HRESULT kNotListed = static_cast<HRESULT>(0x80070002);  // ERROR_FILE_NOT_FOUND
constexpr HRESULT kEmptyList = static_cast<HRESULT>(0x800710D2);  // ERROR_EMPTY

const void* Ptr(const CVxItemRef& item) { return item.Peek(); }

}  // namespace

// Without a prepared next item the current one may rewind fast at its end. The hint goes to the
// current item's inner object, or to the frame factory's global settings for a command item,
// through IQvProps; an inner object without it takes the hint through its IVxProps.
void CCoVxPlaylist::FastRewindHint_I() {
  if (!m_list.m_apNextItem.IsEmpty()) return;
  CComPtr<CCoVxItem> current = Hold(m_list.m_apCurItem);
  if (!current || !PropsBoolGet(m_nodes.object, u"experimental.fast_rewind", 1)) return;
  VX_TRACE_AT(kSource, eVxLL_Info, "IVxPlaylistImpl2::FastRewind", u"FAST REWIND ENABLED");
  const CComPtr<IVxObject> inner = current->Inner();
  CComQIPtr<IQvProps> global(inner ? static_cast<IUnknown*>(inner.p) : QvFactory_Get());
  CComQIPtr<IVxProps> own(inner);
  IVxProps* props = global ? static_cast<IVxProps*>(global.p) : own.p;
  if (props) props->PropsSet(CComBSTR(u"_fast_rewind_"), CComBSTR(u"true"));
}

// What a removal leaves for after the list lock.
struct CCoVxPlaylist::RemoveWork {
  CVxItemRefs removed;   // in removal order
  CVxItemRef target;     // the new current item
  CVxItemRef newNext;    // the new next item to prepare
  CVxItemRef close[2];   // items to close at the end
  CVxItemRefs add, remove;  // scheduler tasks to file and to drop
  bool stop = false;
  bool restart = false;
};

// One removal step at `index` under the write lock, then the follow-up of a command item that
// stood for the element now at `index`.
void CCoVxPlaylist::RemoveStep_I(LONG index, RemoveWork& work) {
  VX_ASSERT_TEXT_AT(kSource, !work.stop, "!bStop");
  const CVxItemRef element = m_list.Items()[static_cast<size_t>(index)];
  const bool stop = m_list.RemoveIter_I(index, work.target, work.newNext, work.close, LoopGet_I(), RateGet_I());
  work.stop = work.stop || stop;
  if (VX_CHECK_TEXT_AT(kSource, !element.IsEmpty(), "arrRemove[i]")) work.removed.push_back(element);
  if (work.restart || static_cast<size_t>(index) >= m_list.Count()) return;
  CComPtr<CCoVxItem> current = Hold(m_list.m_apCurItem);
  if (!current || !current->IsCommand()) return;
  CVxItemRef active;
  current->ActiveItemGet(active);
  if (!active.IsEqualObject(m_list.Items()[static_cast<size_t>(index)])) return;
  current->ActiveItemSet(CVxItemRef());
  if (m_list.Count() > 1)
    work.restart = true;
  else
    work.stop = true;
}

// The common tail after the list lock: event, restart, the new current or next item, the removed
// items' tasks and closes, the stop with "EOL", the scheduler, the statistic and the fast-rewind hint.
void CCoVxPlaylist::RemoveFinish_I(RemoveWork& work, LPCWSTR reason, LPCWSTR eventParam) {
  if (!work.removed.empty()) {
    CComPtr<CCoVxItem> first = Hold(work.removed.front());
    Events_OnEvent(ChannelIdGet_I().c_str(), u"playlist_remove", eventParam, first ? first->GetUnknown() : nullptr,
                   EventSync_I());
  }
  if (work.restart) FilePlayPause_I(-1.0);
  if (!work.target.IsEmpty() && !work.stop) {
    if (FAILED(ScheduleWaitStart_I(work.target, true, -1.0, reason))) {
      CRWSynchroLock lock(m_list.Lock(), true);
      if (!work.close[0].IsEqualObject(m_list.m_apCurItem)) work.close[1] = m_list.m_apCurItem;
      m_list.m_apCurItem = CVxItemRef();
      work.stop = true;
    }
  } else if (!work.newNext.IsEmpty() && !work.stop) {
    InitNext(work.newNext);
  }
  for (const CVxItemRef& item : work.removed) {
    CComPtr<CCoVxItem> held = Hold(item);
    if (!held) continue;
    RemoveFileTask_I(held->GetUnknown());
    if (!VxItemsShareInner(item, m_list.m_apCurItem))
      if (const CComPtr<IVxObject> inner = held->Inner()) Packer_SetNotValidSender(inner);
    CloseUnused(item, reason, true);
  }
  if (work.stop) ListStopAfterRemove_I(work);
  for (const CVxItemRef& item : work.close) CloseUnused(item, reason, false);
  ScheduleApply_I(work.add, work.remove);
  if (XMLNodePtr stat = StatNodeGet(u"stat"); !stat.IsEmpty())
    stat.Peek()->AttrIntSet(u"playlist.items", static_cast<INT>(m_list.Count()), true);
  FastRewindHint_I();
}

// The list stops because nothing is left to play: "EOL", the output goes to the background (or
// ends), the closed items' streams end at the packer, then "EOL" again once they have ended.
void CCoVxPlaylist::ListStopAfterRemove_I(RemoveWork& work) {
  ListEvent_I(u"EOL", nullptr);
  Playlist_Stop();
  for (const CVxItemRef& item : work.close) {
    CComPtr<CCoVxItem> held = Hold(item);
    const CComPtr<IVxObject> inner = held ? held->Inner() : nullptr;
    if (!inner) continue;
    const bool old = m_bPackerEnd.exchange(true);
    Packer_MediaEnd(nullptr, inner, 0);
    m_bPackerEnd = old;
  }
  ListEvent_I(u"EOL", nullptr);
}

STDMETHODIMP CCoVxPlaylist::PlaylistRemoveByIndex(LONG _nIndex, LONG _nExtraRemove) {
  CAutoTracer tracer(m_tracer, u"PlaylistRemoveByIndex");
  RemoveWork work;
  WCHAR range[48] = {};
  {
    CRWSynchroLock lock(m_list.Lock(), true);
    const LONG n = static_cast<LONG>(m_list.Count());
    if (n == 0) return _nIndex == 0 && _nExtraRemove < 0 ? S_FALSE : kEmptyList;
    const LONG f = _nIndex < 0 ? _nIndex + n : _nIndex;
    LONG low = _nExtraRemove >= 0 ? f : f + _nExtraRemove;
    LONG high = _nExtraRemove >= 0 ? f + _nExtraRemove : f;
    if (_nIndex == 0 && _nExtraRemove < 0) {
      low = 0;
      high = n - 1;
    }
    low = std::max<LONG>(low, 0);
    high = std::min<LONG>(high, n - 1);
    low = std::min(low, high);
    VX_TRACE_AT(kSource, eVxLL_Info, "IVxPlaylistImpl2::PlaylistRemoveByIndex",
                u"PlaylistRemoveByIndex(%d -> [%d...%d]) Cur:%08p Next:%08p Deq Size:%zd", _nIndex, low, high,
                Ptr(m_list.m_apCurItem), Ptr(m_list.m_apNextItem), m_list.Count());
    swprintf_s(range, 48, u"[%d..%d]", low, high);
    for (LONG step = low; step <= high && static_cast<size_t>(low) < m_list.Count(); ++step) RemoveStep_I(low, work);
    m_list.ListTimesUpdate_I(CVxItemRef(), work.add, work.remove, !work.target.IsEmpty() && !work.stop ? 1 : 0);
    VX_TRACE_AT(kSource, eVxLL_Info, "IVxPlaylistImpl2::PlaylistRemoveByIndex",
                u"IVxPlaylistImpl2::PlaylistRemoveByIdex(%d,%d) Cur:%08p Next:%08p Deq Size:%zd", _nIndex,
                _nExtraRemove, Ptr(m_list.m_apCurItem), Ptr(m_list.m_apNextItem), m_list.Count());
  }
  RemoveFinish_I(work, u"PlaylistRemoveByIndex", range);
  return S_OK;
}

STDMETHODIMP CCoVxPlaylist::PlaylistRemove(IVxItem* _pFile) {
  CAutoTracer tracer(m_tracer, u"PlaylistRemove");
  RemoveWork work;
  WCHAR position[16] = {};
  CComPtr<IUnknown> identity;
  if (_pFile) _pFile->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
  {
    CRWSynchroLock lock(m_list.Lock(), true);
    VX_TRACE_AT(kSource, eVxLL_Info, "IVxPlaylistImpl2::PlaylistRemove",
                u"IVxPlaylistImpl2::PlaylistRemove(%08p IUnk(File):%08p) Cur:%08p Next:%08p Deq Size:%zd\n",
                static_cast<void*>(this), identity.p, Ptr(m_list.m_apCurItem), Ptr(m_list.m_apNextItem),
                m_list.Count());
    if (!m_list.Count()) return kEmptyList;
    LONG passed = 0;
    for (size_t at = 0; at < m_list.Count();) {
      CComPtr<CCoVxItem> listed = Hold(m_list.Items()[at]);
      const bool match = listed ? identity && listed->GetUnknown() == identity.p : !identity;
      if (!match) {
        ++at;
        if (work.removed.empty()) ++passed;
        continue;
      }
      RemoveStep_I(static_cast<LONG>(at), work);
    }
    swprintf_s(position, 16, u"%d", static_cast<INT>(passed));
    if (!work.removed.empty())
      m_list.ListTimesUpdate_I(CVxItemRef(), work.add, work.remove, !work.target.IsEmpty() && !work.stop ? 1 : 0);
    VX_TRACE_AT(kSource, eVxLL_Info, "IVxPlaylistImpl2::PlaylistRemove",
                u"IVxPlaylistImpl2::PlaylistRemove(%08p) DONE Cur:%08p Next:%08p Deq Size:%zd\n",
                static_cast<void*>(this), Ptr(m_list.m_apCurItem), Ptr(m_list.m_apNextItem), m_list.Count());
  }
  if (work.removed.empty()) return kNotListed;
  RemoveFinish_I(work, u"PlaylistRemove", position);
  return S_OK;
}

STDMETHODIMP CCoVxPlaylist::PlaylistReorder(LONG _nIndex, LONG _nIndexAdd) {
  CAutoTracer tracer(m_tracer, u"PlaylistReorder");
  VX_TRACE_AT(kSource, eVxLL_Info, "IVxPlaylistImpl2::PlaylistReorder", u"IVxPlaylistImpl2::PlaylistReorder(%d,%d)\n",
              _nIndex, _nIndexAdd);
  CVxItemRefs add, remove;
  CVxItemRef oldNext, newNext;
  bool nextChanged = false;
  {
    CRWSynchroLock lock(m_list.Lock(), true);
    const LONG n = static_cast<LONG>(m_list.Count());
    const LONG from = std::clamp<LONG>(_nIndex < 0 ? _nIndex + n : _nIndex, 0, std::max<LONG>(n - 1, 0));
    const LONG to = std::clamp<LONG>(from + _nIndexAdd, 0, std::max<LONG>(n - 1, 0));
    if (to == from) return S_FALSE;
    const LONG currentBefore = m_list.ItemIndexGet_I(m_list.m_apCurItem);
    std::deque<CVxItemRef>& items = m_list.Items();
    const CVxItemRef moved = items[static_cast<size_t>(from)];
    items.erase(items.begin() + from);
    items.insert(items.begin() + to, moved);
    newNext = m_list.NextItemGet_I(m_list.m_apCurItem, true, RateGet_I());
    if (newNext.IsEqualObject(m_list.m_apCurItem)) newNext = CVxItemRef();
    if (!newNext.IsEqualObject(m_list.m_apNextItem)) {
      oldNext = m_list.m_apNextItem;
      m_list.m_apNextItem = newNext;
      nextChanged = true;
    }
    const bool currentMoved = m_list.ItemIndexGet_I(m_list.m_apCurItem) != currentBefore;
    m_list.ListTimesUpdate_I(CVxItemRef(), add, remove, currentMoved ? 1 : 0);
  }
  ScheduleApply_I(add, remove);
  if (nextChanged) {
    InitNext(newNext);
    CloseUnused(oldNext, u"PlaylistReorder", false);
  }
  return S_OK;
}
