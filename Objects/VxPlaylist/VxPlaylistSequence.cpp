// The list's sequencing: what happens when an item ends (pause, end of the list, the next item,
// the return from a break), the start and stop of the list and the switch into a due break.
#include <cmath>
#include <deque>

#include "Base/VxClock.h"
#include "Base/VxFormatText.h"
#include "Base/VxLog.h"
#include "Video/VxComIdentity.h"
#include "VxPlaylistPlay.h"
#include "XML/XMLValueText.h"

using namespace vxplay;

namespace {
constexpr char kSource[] = "VxPlaylistSequence.cpp";

DWORD WINAPI CloseOnThreadPool_Routine(LPVOID context) {
  auto* close = static_cast<IVxObject_I*>(context);
  if (!VX_CHECK_TEXT_AT(kSource, close != nullptr, "cpClose")) return 0;
  close->Close();
  close->Release();
  return 0;
}

// The inner object a break handed over when it was reloaded: cut from the list's input and closed
// on the thread pool.
void CloseReplacedInnerAsync(IVxObject* old) {
  CComQIPtr<IVxObject_I> inner(old);
  if (!inner) return;
  inner->SetInterface(nullptr, 1);
  CloseOnThreadPool_I(inner);
}

// Where the item's play position lies on the list's time line.
LONGLONG ListTimeOf(CCoVxItem* item) {
  const CCoVxItem::PlayTimes times = item->TimesGet();
  return VxTimeSub(VxTimeAdd(item->ListPosGet(), times.rtPlayPos), times.rtIn);
}
}  // namespace

void CloseOnThreadPool_I(IVxObject_I* object) {
  if (!VX_CHECK_TEXT_AT(kSource, object != nullptr, "_pObject")) return;
  object->AddRef();
  if (!QueueUserWorkItem(&CloseOnThreadPool_Routine, object, 0)) CloseOnThreadPool_Routine(object);
}

namespace vxplay {
ItemTiming ItemTimingGet(CCoVxItem* item, LPCWSTR key) {
  ItemTiming timing;
  if (!item) return timing;
  XMLNodePtr props = item->Props();
  timing.seconds = PropsDoubleGet(props, key, 0);
  const LPCWSTR text = PropsStrGetBuf(props, key);
  timing.isTrue = text && _wcsicmp(text, u"true") == 0;
  return timing;
}

std::u16string SecondsText(double seconds) {
  WCHAR text[XML_VALUE_TEXT_MAX];
  return DoubleToStr(seconds, text, 3);
}

std::u16string TimeText(LONGLONG time) {
  WCHAR text[64];
  return RefTimeToStr(time, text);
}
}  // namespace vxplay

bool CCoVxPlaylist::IsCurrentSender_I(const CVxItemRef& ref, IUnknown* sender) {
  CComPtr<CCoVxItem> item = Hold(ref);
  if (!item || !sender) return false;
  if (ComSameObject(item->GetUnknown(), sender) || VxItemIsSender(item, sender)) return true;
  CComPtr<CCoVxItem> brk = Hold(item->Breaks_CurrentMediaGet());
  return brk && ComSameObject(brk->GetUnknown(), sender);
}

// Tries the list lock while the sender still plays (the background item while the list is stopped,
// when asked); false as soon as it no longer does. A sender the output already takes waits too: a
// switch to it holds the lock from handing it the output until it has made its item current, and
// its first frame, which carries the break mark, must not be refused in between.
bool CCoVxPlaylist::TryListLock_I(bool write, IUnknown* sender, bool background) {
  for (;;) {
    if (write ? m_list.Lock().WriteLock(false) : m_list.Lock().ReadLock(false)) return true;
    const bool useBackground = background && StateRead() <= eVxS_Stopped;
    if (sender && !IsCurrentSender_I(useBackground ? m_list.m_apBGItem : m_list.m_apCurItem, sender) &&
        !Packer_IsSetSender(sender))
      return false;
    if (StateRead() == eVxS_Closed) return false;
    Pause_I(1);
  }
}

void CCoVxPlaylist::ListEvent_I(LPCWSTR name, LPCWSTR param) {
  Events_OnEvent(ChannelIdGet_I().c_str(), name, param, GetUnknown(), EventSync_I());
}

void CCoVxPlaylist::BackgroundTakeOver_I() {
  CComPtr<CCoVxItem> background = Hold(m_list.m_apBGItem);
  if (!background) return;
  CComBSTR path;
  background->FileNameGet(&path.m_str);
  if (path.Length())
    background->FilePlayPause_I(false, -1.0);
  else
    background->FilePlayStop(0);
}

bool CCoVxPlaylist::IsListEnd_I() {
  const bool loop = LoopGet_I();
  const bool dynamic = PropsBoolGet(m_pXMLProps, u"dynamic", 0) != 0;
  CComPtr<CCoVxItem> current = Hold(m_list.m_apCurItem);
  const bool single = (dynamic || !current || IsEmptyNested_I(current)) && m_list.Count() == 1;
  return (!loop || single) && m_list.NextItemGet_I(m_list.m_apCurItem, false, RateGet_I()).IsEmpty();
}

// What Playlist_Next leaves for after the list lock.
struct CCoVxPlaylist::NextWork {
  CVxItemRefs add, remove;
  CVxItemRef dropped;
  bool eol = false;
};

// Under the write lock: the background item takes the output, the list stops; a dynamic list
// loses the finished item.
HRESULT CCoVxPlaylist::EndOfList_I(bool dynamic, NextWork& work) {
  VX_TRACE_AT(kSource, eVxLL_Info, "IVxPlaylistImpl2::PlaylistNext", u"IVxPlaylistImpl2::PlaylistNext(%08X) SWITCH CURRENT(%08X) -> EOS\n",
              Address(this), Address(m_list.m_apCurItem));
  BackgroundTakeOver_I();
  StateSet_I(eVxS_Stopped);
  ItemGraphicsUpdate_I(m_list.m_apCurItem, CVxItemRef(), false);
  const HRESULT hr = SwitchSource_I(m_list.m_apCurItem, m_list.m_apBGItem, u"PlaylistStop", 1);
  work.eol = true;
  if (dynamic && !m_list.m_apCurItem.IsEmpty()) {
    if (m_list.m_apNextItem.IsEqualObject(m_list.m_apCurItem)) m_list.m_apNextItem = CVxItemRef();
    work.dropped = m_list.m_apCurItem;
    m_list.m_apCurItem = CVxItemRef();
    work.remove.push_back(work.dropped);
    m_list.ItemRemove_I(work.dropped);
    if (m_list.Count()) m_list.ListTimesUpdate_I(CVxItemRef(), work.add, work.remove, 1);
  }
  return hr;
}

// Under the write lock: the switch to the item after the current one, and its entry actions.
HRESULT CCoVxPlaylist::NextSwitch_I(INT action, double out, bool dynamic, NextWork& work) {
  VX_TRACE_AT(kSource, eVxLL_Info, "IVxPlaylistImpl2::PlaylistNext",
              u"IVxPlaylistImpl2::PlaylistNext(%08X) SWITCH CURRENT(%08X) -> Next:(%08X)\n", Address(this),
              Address(m_list.m_apCurItem), Address(m_list.m_apNextItem));
  ItemGraphicsUpdate_I(m_list.m_apCurItem, CVxItemRef(), false);
  const double rate = RateGet_I();
  // The list wraps inside its own out point: later frames count one more pass.
  if (out > 0 && out > m_list.DurationGet() && out > static_cast<double>(m_rtListTime.load()) / kSecond &&
      m_list.NextItemGet_I(m_list.m_apCurItem, false, rate).IsEmpty())
    ++m_nListLoops;
  const CVxItemRef previous = m_list.m_apCurItem;
  const CVxItemRef next = m_list.NextItemGet_I(m_list.m_apCurItem, true, rate);
  CComPtr<CCoVxItem> item = Hold(next);
  if (!item) {
    ItemGraphicsUpdate_I(m_list.m_apCurItem, CVxItemRef(), false);
    work.eol = true;
    return SwitchSource_I(m_list.m_apCurItem, m_list.m_apBGItem, u"PlaylistStop", 1);
  }
  double in = 0, itemOut = 0, duration = 0;
  item->FileInOutGet(&in, &itemOut, &duration);
  if (itemOut <= 0) itemOut = duration;
  const double target = rate > 0 ? in : itemOut;
  const double seek = rate > 0 ? -1.0 : itemOut;
  const bool position = static_cast<double>(item->TimesGet().rtPlayPos) / kSecond != target;
  const HRESULT hr = ScheduleWaitStart_I(next, position, seek, u"PlaylistNext()");
  if (FAILED(hr)) {
    EndOfList_I(dynamic, work);
    return hr;
  }
  EntryActions_I(action, previous);
  return hr;
}

// The entering item's pause and stop settings, with the finished item's stop_out.
void CCoVxPlaylist::EntryActions_I(INT action, const CVxItemRef& previous) {
  CComPtr<CCoVxItem> playing = Hold(SourceItemGet_I(false));
  if (!playing) return;
  if (StateRead() != eVxS_Stopped) {
    const ItemTiming pauseIn = ItemTimingGet(playing, u"pause_in");
    if (action == eON_PauseIn || pauseIn.Set()) FilePlayPause_I(pauseIn.Seconds());
  }
  const ItemTiming stopIn = ItemTimingGet(playing, u"stop_in");
  const ItemTiming stopOut = ItemTimingGet(Hold(previous), u"stop_out");
  if (action == eON_Stop || stopIn.isTrue || stopOut.isTrue)
    FilePlayStop_I(0);
  else if (stopIn.seconds > 0 || stopOut.seconds > 0)
    FilePlayStop_I(stopIn.seconds + stopOut.seconds);
}

// Under the write lock: the media break of the current item ended; the next adjacent break or the
// item itself plays on.
HRESULT CCoVxPlaylist::BreakReturn_I() {
  CComPtr<CCoVxItem> current = Hold(m_list.m_apCurItem);
  const CVxItemRef brk = current->Breaks_CurrentMediaGet();
  CComPtr<CCoVxItem> ended = Hold(brk);
  VX_TRACE_AT(kSource, eVxLL_Info, "IVxPlaylistImpl2::PlaylistNext",
              u"IVxPlaylistImpl2::PlaylistNext(%08X) SWITCH FROM BREAK:%08X (Cur:%08X Next:%08X)\n", Address(this),
              Address(brk), Address(m_list.m_apCurItem), Address(m_list.m_apNextItem));
  ItemGraphicsUpdate_I(brk, CVxItemRef(), false);
  // The next playing of the break starts on a fresh copy of its inner object.
  CComPtr<IVxObject> replaced;
  if (ended) ended->StartTaskRun_I(&replaced);
  CVxItemRef following = brk;
  double breakTime = 0;
  current->Breaks_NextAdjacent(following, breakTime);
  CComPtr<CCoVxItem> next = Hold(following);
  HRESULT hr = S_OK;
  if (!next) {
    hr = SwitchSource_I(brk, m_list.m_apCurItem, u"PlaylistNext", -1);
  } else if (!next->IsCommand()) {
    hr = SwitchSource_I(brk, m_list.m_apCurItem, u"PlaylistNext", 1);
  } else {
    hr = SwitchSource_I(m_list.m_apCurItem, m_list.m_apCurItem, u"PlaylistNext", 1);
    next->ItemCommandExecute(GetUnknown());
    current->Breaks_NextAdjacent(following, breakTime);  // the command break is done
  }
  if (replaced) CloseReplacedInnerAsync(replaced);
  ItemGraphicsUpdate_I(SourceItemGet_I(false), UpcomingItemGet_I(), true);
  return hr;
}

HRESULT CCoVxPlaylist::Playlist_Next(IUnknown* sender, bool forceEOL) {
  VX_TRACE_AT(kSource, eVxLL_Info, "IVxPlaylistImpl2::PlaylistNext",
              u"IVxPlaylistImpl2::PlaylistNext(%08X, Force EOL:%d) (Cur:%08X Next:%08X)\n", Address(sender),
              forceEOL ? 1 : 0, Address(m_list.m_apCurItem), Address(m_list.m_apNextItem));
  TasksReset_I();
  auto notCurrent = [&] {
    VX_TRACE_AT(kSource, eVxLL_Info, "IVxPlaylistImpl2::PlaylistNext",
                u"IVxPlaylistImpl2::PlaylistNext(%08X) NOT CURRENT (Cur:%08X Next:%08X)\n", Address(sender),
                Address(m_list.m_apCurItem), Address(m_list.m_apNextItem));
    return kNotCurrent;
  };
  if (!TryListLock_I(true, sender, false)) return notCurrent();
  ListHold hold(m_list.Lock(), true);
  hold.Adopt();
  NextWork work;
  HRESULT hr = S_OK;
  const bool dynamic = PropsBoolGet(m_pXMLProps, u"dynamic", 0) != 0;
  CComPtr<CCoVxItem> current = Hold(m_list.m_apCurItem);
  if (!IsCurrentSender_I(m_list.m_apCurItem, sender)) {
    hr = notCurrent();
  } else if (current->Breaks_IsMediaBreakActive()) {
    hr = BreakReturn_I();
  } else {
    static const LPCWSTR kActions[] = {u"pause_out", u"pause_in", u"stop"};
    const LPCWSTR actionText = PropsStrGetBuf(m_pXMLProps, u"playlist.on_next");
    INT action = eON_None;
    for (INT i = 0; i < 3 && actionText; ++i)
      if (_wcsicmp(actionText, kActions[i]) == 0) action = i;
    const double out = VxPropsSecondsGet(m_pXMLProps, u"out", 0);
    if (StateRead() != eVxS_Paused) {
      const ItemTiming pauseOut = ItemTimingGet(current, u"pause_out");
      if (action == eON_PauseOut || pauseOut.Set()) {
        VX_TRACE_AT(kSource, eVxLL_Info, "IVxPlaylistImpl2::PlaylistNext",
                    u"IVxPlaylistImpl2::PlaylistNext(%08X) PAUSE %.3f (Cur:%08X Next:%08X)\n", Address(sender),
                    pauseOut.seconds, Address(m_list.m_apCurItem), Address(m_list.m_apNextItem));
        FilePlayPause_I(pauseOut.Seconds());
        m_bNextOnStart = true;
        return S_FALSE;
      }
    }
    const bool single = (dynamic || IsEmptyNested_I(current)) && m_list.Count() == 1;
    const bool ends =
        forceEOL || ((!LoopGet_I() || single) && m_list.NextItemGet_I(m_list.m_apCurItem, false, RateGet_I()).IsEmpty());
    hr = ends ? EndOfList_I(dynamic, work) : NextSwitch_I(action, out, dynamic, work);
  }
  const CComPtr<CCoVxItem> playing = Hold(SourceItemGet_I(false));
  const bool pending = playing && playing->StartPending_I();
  hold.Release();
  ScheduleApply_I(work.add, work.remove);
  if (!work.dropped.IsEmpty()) CloseItems_I(work.dropped, CVxItemRef());
  FastRewindHint_I();
  if (work.eol) return kEndOfList;
  return pending ? kIntermediate : hr;
}

// The item that plays when the list starts on `item`: its active break, a break that covers its
// play time, else the item.
CVxItemRef CCoVxPlaylist::StartItemChoose_I(const CVxItemRef& ref) {
  CComPtr<CCoVxItem> item = Hold(ref);
  const CVxItemRef active = item->Breaks_CurrentMediaGet();
  if (CComPtr<CCoVxItem> brk = Hold(active)) return SUCCEEDED(brk->FilePlayPause_I(false, -1.0)) ? ref : CVxItemRef();
  const LONGLONG position = item->TimesGet().rtPlayPos;
  const CVxItemRef covering = item->Breaks_GetByPlaylistPos(item->Breaks_FileToPlayPos(position));
  CComPtr<CCoVxItem> brk = Hold(covering);
  if (!brk) return ref;
  CComBSTR path;
  item->FileNameGet(&path.m_str);
  const std::u16string time = SecondsText(brk->BreakTimeGet());
  CComQIPtr<IVxItem> event(brk->GetUnknown());
  if (brk->IsCommand()) {
    Events_OnEvent(path.m_str ? path.m_str : u"", u"break-command", time.c_str(), event, EventSync_I());
    brk->ItemCommandExecute(GetUnknown());
    return ref;
  }
  Events_OnEvent(path.m_str ? path.m_str : u"", u"break-start", time.c_str(), event, EventSync_I());
  if (SUCCEEDED(brk->FilePlayPause_I(false, -1.0))) item->Breaks_SetActive(covering);
  return ref;
}

HRESULT CCoVxPlaylist::Playlist_Start(eVxState newState) {
  VX_TRACE_AT(kSource, eVxLL_Info, "IVxPlaylistImpl2::PlaylistStart", u"IVxPlaylistImpl2::PlaylistStart() State:%s (Cur:%08X Next:%08X)\n",
              StateName(newState), Address(m_list.m_apCurItem), Address(m_list.m_apNextItem));
  const double in = VxPropsSecondsGet(m_pXMLProps, u"in", 0);
  double seek = -1.0;
  {
    CRWSynchroLock lock(m_list.Lock(), true);
    if (m_list.m_apCurItem.IsEmpty() && m_list.Count()) m_list.m_apCurItem = m_list.Items().front();
    if (VxItemSkipped(Hold(m_list.m_apCurItem)))
      m_list.m_apCurItem = m_list.NextItemGet_I(m_list.m_apCurItem, LoopGet_I(), RateGet_I());
    // A list with an in point starts there when it stands before it.
    if (CComPtr<CCoVxItem> current = Hold(m_list.m_apCurItem); current && in > 0) {
      if (ListTimeOf(current) < VxSecondsToTime(in)) seek = in;
    }
  }
  if (seek >= 0) PlaylistPosSet(-1, seek, 0);
  ListHold hold(m_list.Lock(), false);
  hold.Wait();
  CComPtr<CCoVxItem> current = Hold(m_list.m_apCurItem);
  if (!current || m_list.ItemIndexGet_I(m_list.m_apCurItem) < 0) {
    VX_TRACE_AT(kSource, eVxLL_Warning, "IVxPlaylistImpl2::Playlist_Start",
                u"WARNING !!! IVxPlaylistImpl2::Playlist_Start() Cur:%08X NULL/NOT IN LIST\n", Address(m_list.m_apCurItem));
    return kNotCurrent;
  }
  if (current->IsCommand()) {
    // The command may stop or move the list, which takes the list lock: it runs without it.
    hold.Release();
    current->ItemCommandExecute(GetUnknown());
    if (!IsPlaying_I()) return S_FALSE;  // the command stopped the list
    hold.Wait();
    current = Hold(m_list.m_apCurItem);
    if (!current || m_list.ItemIndexGet_I(m_list.m_apCurItem) < 0) return kNotCurrent;
  }
  CVxItemRef chosen = m_list.m_apCurItem;
  const CVxItemRef opened = InitItem_I(m_list.m_apCurItem, false, -1.0);
  if (!opened.IsEmpty()) {
    m_list.m_apCurItem = opened;
    chosen = StartItemChoose_I(opened);
  }
  HRESULT hr = chosen.IsEmpty() ? E_FAIL : SwitchSource_I(m_list.m_apBGItem, chosen, u"PlaylistStart", 1);
  current = Hold(m_list.m_apCurItem);
  if (SUCCEEDED(hr) && current) {
    if (ListTimeOf(current) == 0) {
      const LPCWSTR action = PropsStrGetBuf(m_pXMLProps, u"playlist.on_next");
      const ItemTiming pauseIn = ItemTimingGet(current, u"pause_in");
      if ((action && _wcsicmp(action, u"pause_in") == 0) || pauseIn.Set()) {
        FilePlayPause_I(pauseIn.Seconds());
        newState = StateRead();
      }
    }
  }
  hold.Release();
  if (FAILED(hr)) {
    Playlist_Stop();
    return hr;
  }
  ItemGraphicsUpdate_I(SourceItemGet_I(false), UpcomingItemGet_I(), true);
  FastRewindHint_I();
  StateSet_I(newState);
  return S_OK;
}

HRESULT CCoVxPlaylist::Playlist_Stop() {
  m_bNextOnStart = false;
  VX_TRACE_AT(kSource, eVxLL_Info, "IVxPlaylistImpl2::PlaylistStop", u"IVxPlaylistImpl2::PlaylistStop() State:%s (Cur:%08X Next:%08X)\n",
              StateName(StateRead()), Address(m_list.m_apCurItem), Address(m_list.m_apNextItem));
  ListHold hold(m_list.Lock(), false);
  hold.Wait();
  CComPtr<CCoVxItem> background = Hold(m_list.m_apBGItem);
  CComBSTR backgroundPath;
  if (background) background->FileNameGet(&backgroundPath.m_str);
  if (background && backgroundPath.Length()) {
    const HRESULT started = background->FilePlayPause_I(false, -1.0);
    if (FAILED(started)) return started;
    if (PropsBoolGet(m_pXMLProps, u"background_rewind", 0)) {
      const CCoVxItem::PlayTimes times = background->TimesGet();
      background->FilePosSet_I(static_cast<double>(times.rtIn) / kSecond, true);
    }
  } else if (background) {
    background->FilePlayStop(0);
  }
  if (StateRead() != eVxS_Closed) StateSet_I(eVxS_Stopped);
  const CVxItemRef leaving = SourceItemGet_I(false);
  ItemGraphicsUpdate_I(leaving, CVxItemRef(), false);
  const HRESULT hr = SwitchSource_I(leaving, m_list.m_apBGItem, u"PlaylistStop", 1);
  if (!backgroundPath.Length()) {
    if (CComPtr<CCoVxItem> left = Hold(leaving)) {
      const bool old = m_bPackerEnd.exchange(true);
      Packer_MediaEnd(nullptr, left->Inner(), 0);
      m_bPackerEnd = old;
    }
    Source_EOS();
  }
  return hr;
}

HRESULT CCoVxPlaylist::Playlist_Close() {
  VX_TRACE_AT(kSource, eVxLL_Info, "IVxPlaylistImpl2::PlaylistClose", u"IVxPlaylistImpl2::PlaylistClose() State:%s (Cur:%08X Next:%08X)\n",
              StateName(StateRead()), Address(m_list.m_apCurItem), Address(m_list.m_apNextItem));
  // Items are closed outside the list lock: their closes may call back into the list. The
  // caller's own objects ("external_object") are only let go, never closed.
  for (const CVxItemRef& ref : Playlist_ItemsToClose_I(u"PlaylistClose")) {
    CComPtr<CCoVxItem> item = Hold(ref);
    if (!item) continue;
    if (PropsBoolGet(item->Props(), u"external_object", 0))
      VxItem_Close(ref, u"PlaylistClose", false);
    else
      item->ObjectClose();
  }
  TasksReset_I();
  CRWSynchroLock lock(m_list.Lock(), true);
  if (PropsIntGet(m_pXMLProps, u"internal_receiver", 0) == 0) {
    m_list.m_apNextItem = CVxItemRef();
    m_list.m_apCurItem = CVxItemRef();
    m_list.m_apBGItem = CVxItemRef();
    m_list.Items().clear();
    XMLNodePtr stat = StatNodeGet(u"stat");
    if (!stat.IsEmpty()) stat.Peek()->AttrIntSet(u"playlist.items", 0, true);
  }
  PackerSet_(0, nullptr, nullptr, nullptr);
  StateSet_I(eVxS_Closed);
  return S_OK;
}

HRESULT CCoVxPlaylist::Playlist_Init() {
  VX_TRACE_AT(kSource, eVxLL_Info, "IVxPlaylistImpl2::PlaylistInit", u"IVxPlaylistImpl2::PlaylistInit() State:%s (Cur:%08X Next:%08X)\n",
              StateName(StateRead()), Address(m_list.m_apCurItem), Address(m_list.m_apNextItem));
  CVxItemRef current, next;
  {
    CRWSynchroLock lock(m_list.Lock(), false);
    VX_ASSERT_TEXT_AT(kSource, !m_list.Count() || !m_list.m_apCurItem.IsEmpty(), "!m_deqFiles.size() || m_apCurItem");
    current = m_list.m_apCurItem;
    next = m_list.m_apNextItem;
  }
  if (!current.IsEmpty()) InitCur(current);
  if (!next.IsEmpty()) InitNext(next);
  return Playlist_Stop();
}

HRESULT CCoVxPlaylist::Playlist_BreakToFile(IUnknown* sender, double seek, INT mode) {
  if (!VX_CHECK_TEXT_AT(kSource, sender != nullptr, "_pSender")) return E_POINTER;
  auto notCurrent = [&] {
    VX_TRACE_AT(kSource, eVxLL_Info, "IVxPlaylistImpl2::Playlist_BreakToFile",
                u"IVxPlaylistImpl2::Playlist_BreakToFile(%08X) NOT CURRENT (Cur:%08X)\n", Address(sender),
                Address(m_list.m_apCurItem));
    return kNotCurrent;
  };
  if (!TryListLock_I(true, sender, false)) return notCurrent();
  ListHold hold(m_list.Lock(), true);
  hold.Adopt();
  if (!IsCurrentSender_I(m_list.m_apCurItem, sender)) return notCurrent();
  CComPtr<CCoVxItem> current = Hold(m_list.m_apCurItem);
  if (!VX_CHECK_TEXT_AT(kSource, current != nullptr, "m_apCurItem")) return E_UNEXPECTED;
  CComPtr<CCoVxItem> brk = Hold(current->Breaks_CurrentMediaGet());
  if (!brk) return kNoBreak;
  HRESULT hr = brk->FilePlayPause_I(false, -1.0);
  if (FAILED(hr)) return hr;
  if (seek >= 0) brk->FilePosSet_I(seek, true);
  ItemGraphicsUpdate_I(m_list.m_apCurItem, CVxItemRef(), false);
  hr = SwitchSource_I(CVxItemRef(), m_list.m_apCurItem, u"BreakToFile", mode);
  // A live source runs on while its break plays: its time line goes on from where the break took over.
  if (SUCCEEDED(hr) && current->IsLiveOrNetwork())
    current->FilePosSet_I(static_cast<double>(current->LiveBreakOffsetGet()) / kSecond, true);
  ItemGraphicsUpdate_I(SourceItemGet_I(false), UpcomingItemGet_I(), true);
  return hr;
}
