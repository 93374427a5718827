// The switch to another item: commands that stand in the way run, the target is opened and made
// current, the frame path is handed over from the old item to the new one, the next item is
// chosen and prepared, and what is no longer needed is closed.
#include "Base/VxLog.h"
#include "Base/VxUrlMask.h"
#include "CoVxPlaylist.h"
#include "Helpers/CG/VxCGItemGraphics.h"
#include "XML/XMLProps.h"

namespace {
constexpr char kSource[] = "VxPlaylistSwitch.cpp";
constexpr HRESULT kCommandMoved = static_cast<HRESULT>(0x80040203);  // the command moved the list itself
constexpr HRESULT kPauseLast = static_cast<HRESULT>(0x00040268);     // "pause_last": the command stays current
constexpr HRESULT kLeadsNowhere = static_cast<HRESULT>(0x8007044C);  // commands lead to no playable item

UINT Address(const CVxItemRef& item) { return static_cast<UINT>(reinterpret_cast<uintptr_t>(item.Peek())); }

CComPtr<CCoVxItem> Hold(const CVxItemRef& ref) {
  CComPtr<CCoVxItem> item;
  item.Attach(ref.Get());
  return item;
}

std::u16string PathOf(CCoVxItem* item) {
  CComBSTR path;
  if (item) item->FileNameGet(&path.m_str);
  return MaskUrl(path.m_str ? path.m_str : u"");
}

// The item's current media break, or the item itself.
CVxItemRef ActiveOf(const CVxItemRef& ref) {
  CComPtr<CCoVxItem> item = Hold(ref);
  if (!item) return {};
  CVxItemRef active;
  item->ActiveItemOrSelfGet(active);
  return active;
}
}  // namespace

bool CCoVxPlaylist::IsPlaying_I() {
  const eVxState state = StateRead();
  return state == eVxS_Paused || state == eVxS_Running;
}

void CCoVxPlaylist::SwitchEvent_I(CCoVxItem* item, LPCWSTR param) {
  if (!item) return;
  CComQIPtr<IVxFile> file(item->GetUnknown());
  Events_OnEvent(PathOf(item).c_str(), u"switch", param, file, PropsBoolGet(m_nodes.object, u"on_event.sync", 0) != 0);
}

HRESULT CCoVxPlaylist::SwitchSource_I(const CVxItemRef& from, const CVxItemRef& to, LPCWSTR reason, INT mode) {
  VX_TRACE_AT(kSource, eVxLL_Info, "IVxPlaylistImpl2::SwitchSource_I", u"IVxPlaylistImpl2::SwitchSource_I(%08X->%08X, %d) (%ws)\n",
              Address(from), Address(to), mode, reason);
  // A transition takes the outgoing source: it stays attached until the transition ends.
  const bool transition = TransitionFromSourceStart_I(from, to, mode != 0);
  if (CComPtr<CCoVxItem> left = Hold(from)) {
    CVxItemRef brk = left->Breaks_CurrentMediaGet();
    CComPtr<CCoVxItem> leftBreak = Hold(brk);
    CComPtr<CCoVxItem> gone = leftBreak ? leftBreak : left;
    if (!leftBreak) left->Transition_Reset(true);
    if (!transition) VxObjectI_SetInterface(gone, nullptr, reason);
    if (leftBreak) left->SetCurrentBreak(brk, false);  // the item no longer plays its break
    SwitchEvent_I(gone, u"from");
  }
  CComPtr<CCoVxItem> entered = Hold(to);
  if (!entered) return PackerSet_(0, nullptr, GetUnknown(), CComBSTR(u"NULL"));
  if (entered->IsCommand()) return S_OK;
  CVxItemRef brk = entered->Breaks_CurrentMediaGet();
  CComPtr<CCoVxItem> enteredBreak = Hold(brk);
  if (enteredBreak) VxObjectI_SetInterface(entered, nullptr, reason);
  CComPtr<CCoVxItem> source = enteredBreak ? enteredBreak : entered;
  if (!to.IsEqualObject(from)) _UpdateItemFormat(entered->GetUnknown());
  SwitchEvent_I(entered, enteredBreak ? u"to-break" : u"to");
  PackerSet_(0, nullptr, source->Inner(), CComBSTR(PathOf(source).c_str()));
  source->UpdatePlayTime(false, false);
  const HRESULT hr = VxObjectI_SetInterface(source, GetUnknown(), reason);
  VX_ASSERT_TEXT_AT(kSource, SUCCEEDED(hr), "(((HRESULT)(hr)) >= 0)");
  return FAILED(hr) ? hr : S_OK;
}

// Positions the item at in point + seek, or at the seek as given when it is negative.
void CCoVxPlaylist::SeekInItem_I(CCoVxItem* item, double seek) {
  double in = 0, out = 0, length = 0;
  item->FileInOutGet(&in, &out, &length);
  item->FilePosSet_I(seek >= 0 ? in + seek : seek, false);
}

// A switch to the item that plays already: positioned and re-entered in the frame path.
bool CCoVxPlaylist::SwitchToCurrent_I(const CVxItemRef& target, bool setPos, double seek, LPCWSTR reason, HRESULT* result) {
  CRWSynchroLock lock(m_list.Lock(), false);
  CComPtr<CCoVxItem> current = Hold(m_list.m_apCurItem);
  CComPtr<CCoVxItem> item = Hold(target);
  if (!current || !item || current->Breaks_IsMediaBreakActive() || IsEmptyNested_I(item)) return false;
  const bool playing = IsPlaying_I();
  const bool activeIsTarget = ActiveOf(m_list.m_apCurItem).IsEqualObject(target);
  if (!target.IsEqualObject(m_list.m_apCurItem) && !(!current->IsCommand() && activeIsTarget && playing)) return false;
  if (setPos || activeIsTarget) SeekInItem_I(item, seek);
  if (playing) {
    eVxState state = eVxS_Closed;
    item->FileStateGet(&state, nullptr);
    if (state != eVxS_Running) item->FilePlayPause_I(item->IsPlaylist(), -1.0);
    ItemGraphicsUpdate_I(m_list.m_apCurItem, CVxItemRef(), false);
    *result = SwitchSource_I(m_list.m_apCurItem, target, reason, seek < 0);
    if (FAILED(*result)) return true;
    m_list.m_apCurItem = target;
    ItemGraphicsUpdate_I(SourceItemGet_I(false), UpcomingItemGet_I(), true);
  }
  *result = S_OK;
  return true;
}

// Runs the command items from `target` on; S_FALSE when a command item is the result (it moved or
// paused the list), S_OK with the playable target, or 0x8007044C.
HRESULT CCoVxPlaylist::RunCommands_I(CVxItemRef& target, bool dynamic) {
  for (size_t guard = 0;; ++guard) {
    CComPtr<CCoVxItem> item = Hold(target);
    if (!item || !item->IsCommand() || !IsPlaying_I()) return S_OK;
    CComBSTR command;
    item->ItemCommandGet(&command.m_str, nullptr, nullptr);
    Events_OnEvent(command.m_str ? command.m_str : u"", u"playlist-command", nullptr, item->GetUnknown(),
                   PropsBoolGet(m_nodes.object, u"on_event.sync", 0) != 0);
    HRESULT hr = S_OK;
    if (!m_bCommandGuard.exchange(true)) {
      hr = item->ItemCommandExecute(GetUnknown());
      m_bCommandGuard = false;
    }
    const bool current = target.IsEqualObject(m_list.m_apCurItem);
    if (hr == kCommandMoved) {
      if (dynamic && !current) {
        CRWSynchroLock lock(m_list.Lock(), true);
        m_list.ItemRemove_I(target);
      }
      return S_FALSE;
    }
    if (hr == kPauseLast) {
      CRWSynchroLock lock(m_list.Lock(), true);
      if (!m_list.m_apCurItem.IsEqualObject(m_list.m_apBGItem)) {
        item->ActiveItemSet(m_list.m_apCurItem);
        m_list.m_apCurItem = target;
      }
      return S_FALSE;
    }
    CVxItemRef following;
    {
      CRWSynchroLock lock(m_list.Lock(), true);
      following = m_list.NextItemGet_I(target, LoopGet_I(), RateGet_I());
      // A dynamic list goes on with the item that followed the command once it left the list.
      if (dynamic && !current) m_list.ItemRemove_I(target);
    }
    if (following.IsEmpty() || following.IsEqualObject(target) || guard > m_list.Count()) return kLeadsNowhere;
    target = following;
    const CComPtr<CCoVxItem> next = Hold(following);
    if (next && !next->IsCommand() && next->StartTypeGet() != eVxST_Off) {
      target = WaitStartAfterCommand_I(following);
      return S_OK;
    }
  }
}

HRESULT CCoVxPlaylist::SwitchToFile(CVxItemRef target, CVxItemRef brk, bool setPos, double seek, LPCWSTR reason) {
  if (!VX_CHECK_TEXT_AT(kSource, !target.IsEmpty(), "_upSwitchTo")) return E_POINTER;
  TasksReset_I();
  {
    CComPtr<CCoVxItem> item = Hold(target);
    CRWSynchroLock lock(m_list.Lock(), false);
    VX_TRACE_AT(kSource, eVxLL_Info, "IVxPlaylistImpl2::SwitchToFile",
                u"IVxPlaylistImpl2::SwitchToFile(%08X:%ws) Cur:%08X Next:%08X SetPos:%d Seek:%.3f (%ws)\n", Address(target),
                PathOf(item).c_str(), Address(m_list.m_apCurItem), Address(m_list.m_apNextItem), setPos ? 1 : 0, seek,
                reason);
  }
  HRESULT hr = S_OK;
  if (brk.IsEmpty() && SwitchToCurrent_I(target, setPos, seek, reason, &hr)) return hr;
  const bool dynamic = PropsBoolGet(m_pXMLProps, u"dynamic", 0) != 0;
  hr = RunCommands_I(target, dynamic);
  if (hr != S_OK) return hr == S_FALSE ? 1 : hr;
  if (BreakCommandRun_I(brk) == kCommandMoved) return 1;

  const CVxItemRef opened = InitItem_I(target, setPos, seek);
  CComPtr<CCoVxItem> item = Hold(opened);
  if (!item || IsEmptyNested_I(item)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "IVxPlaylistImpl2::SwitchToFile",
                u"###Err### IVxPlaylistImpl2::SwitchToFile(%08X Real:%08X) Cur:%08X Next:%08X InitItem() FAILED !!! (%ws)\n",
                Address(target), Address(opened), Address(m_list.m_apCurItem), Address(m_list.m_apNextItem), reason);
    return E_FAIL;
  }
  CVxItemRef closeList[2], prepare;
  CVxItemRefs schedule, unschedule;
  {
    CRWSynchroLock lock(m_list.Lock(), true);
    if (m_list.ItemFind_I(item->GetUnknown()) < 0) {
      VX_TRACE_AT(kSource, eVxLL_Warning, "IVxPlaylistImpl2::SwitchToFile",
                  u"WARNING !!! IVxPlaylistImpl2::SwitchToFile(%08X Real:%08X) Cur:%08X Next:%08X - NOT IN LIST (%ws)\n",
                  Address(target), Address(opened), Address(m_list.m_apCurItem), Address(m_list.m_apNextItem), reason);
      closeList[0] = opened;
    } else {
      hr = Commit_I(opened, brk, seek, reason, dynamic, closeList, prepare, unschedule);
    }
  }
  if (FAILED(hr)) return hr;
  if (!prepare.IsEmpty() && PropsBoolGet(m_nodes.object, u"playlist.init_next", 1) &&
      !CloseUnused(prepare, u"InitNext(next changed before init)", false))
    NextTaskStart_I(prepare);
  CloseItems_I(closeList[0], closeList[1]);
  ScheduleApply_I(schedule, unschedule);
  return S_OK;
}

// Under the list's write lock: the opened item becomes current, the next item is chosen, and the
// items no longer needed go to the close list.
// A command break given to the switch runs before the target opens, while the list plays.
HRESULT CCoVxPlaylist::BreakCommandRun_I(const CVxItemRef& brk) {
  CComPtr<CCoVxItem> command = Hold(brk);
  if (!command || !command->IsCommand() || m_bCommandGuard.load() || !IsPlaying_I()) return S_OK;
  CComBSTR text;
  command->ItemCommandGet(&text.m_str, nullptr, nullptr);
  Events_OnEvent(text.m_str ? text.m_str : u"", u"playlist-command", nullptr, command->GetUnknown(),
                 PropsBoolGet(m_nodes.object, u"on_event.sync", 0) != 0);
  if (m_bCommandGuard.exchange(true)) return S_OK;
  const HRESULT hr = command->ItemCommandExecute(GetUnknown());
  m_bCommandGuard = false;
  return hr;
}

// Under the write lock: the opened item plays its break `brk` from `seek`; a break that does not
// start leaves the item itself to play.
HRESULT CCoVxPlaylist::EnterBreak_I(const CVxItemRef& opened, const CVxItemRef& brk, double seek) {
  CComPtr<CCoVxItem> item = Hold(opened), entering = Hold(brk);
  const CVxItemRef from = opened.IsEqualObject(m_list.m_apCurItem) ? CVxItemRef() : m_list.m_apCurItem;
  if (FAILED(entering->FilePlayPause_I(false, -1.0)))
    return IsPlaying_I() ? SwitchSource_I(m_list.m_apCurItem, opened, u"BreakToFile", seek < 0) : S_OK;
  VX_ASSERT_TEXT_AT(kSource, !entering->IsCommand(), "!_upSwitchToBreak->IsCommand()");
  const bool ok = item->Breaks_SetActive(brk);
  VX_ASSERT_TEXT_AT(kSource, ok, "bOk");
  if (seek >= 0) entering->FilePosSet_I(seek, false);
  if (!IsPlaying_I()) return S_OK;
  const HRESULT hr = SwitchSource_I(from, opened, u"BreakToFile", seek < 0);
  VX_ASSERT_TEXT_AT(kSource, item->Breaks_IsMediaBreakActive(), "upSwitchTo->IsBreak()");
  return hr;
}

HRESULT CCoVxPlaylist::Commit_I(const CVxItemRef& opened, const CVxItemRef& brk, double seek, LPCWSTR reason, bool dynamic,
                                CVxItemRef (&closeList)[2], CVxItemRef& prepare, CVxItemRefs& unschedule) {
  CComPtr<CCoVxItem> item = Hold(opened);
  bool rewound = false;
  ItemGraphicsUpdate_I(SourceItemGet_I(false), CVxItemRef(), false);
  CComPtr<CCoVxItem> entering = Hold(brk);
  if (entering && !entering->IsCommand()) {
    const HRESULT hr = EnterBreak_I(opened, brk, seek);
    if (FAILED(hr)) return hr;
  } else if (opened.IsEqualObject(m_list.m_apCurItem)) {
    VX_TRACE_AT(kSource, eVxLL_Info, "IVxPlaylistImpl2::SwitchToFile",
                u"IVxPlaylistImpl2::SwitchToFile(%08X Real:%08X) Cur:%08X Next:%08X ALREADY SWITCHED->REWIND (%ws)\n",
                Address(opened), Address(opened), Address(m_list.m_apCurItem), Address(m_list.m_apNextItem), reason);
    if (item->Breaks_IsMediaBreakActive()) {
      SwitchSource_I(opened, opened, reason, seek < 0);
      rewound = true;
    }
    SeekInItem_I(item, seek);
    if (item->IsPlaylist()) item->FilePlayPause_I(true, -1.0);
  } else if (IsPlaying_I()) {
    const HRESULT hr = SwitchSource_I(m_list.m_apCurItem, opened, reason, seek < 0);
    VX_ASSERT_TEXT_AT(kSource, SUCCEEDED(hr), "(((HRESULT)(hr)) >= 0)");
    if (FAILED(hr)) return hr;
  }
  const CVxItemRef oldCurrent = m_list.m_apCurItem;
  m_list.m_apCurItem = opened;
  if (dynamic && !oldCurrent.IsEmpty() && !oldCurrent.IsEqualObject(opened)) {
    m_list.ItemRemove_I(oldCurrent);
    CVxItemRefs add;
    m_list.ListTimesUpdate_I(CVxItemRef(), add, unschedule, 1);
    unschedule.push_back(oldCurrent);
  }
  const CVxItemRef candidate = m_list.NextItemGet_I(opened, true, RateGet_I());
  auto queueClose = [&](const CVxItemRef& ref) {
    for (CVxItemRef& slot : closeList)
      if (slot.IsEmpty() || slot.IsEqualObject(ref)) {
        slot = ref;
        return;
      }
  };
  if (!oldCurrent.IsEmpty() && !oldCurrent.IsEqualObject(opened) && !oldCurrent.IsEqualObject(candidate))
    queueClose(oldCurrent);
  if (!m_list.m_apNextItem.IsEmpty() && !m_list.m_apNextItem.IsEqualObject(opened) &&
      !m_list.m_apNextItem.IsEqualObject(candidate)) {
    queueClose(m_list.m_apNextItem);
    m_list.m_apNextItem = CVxItemRef();
  }
  if (!m_list.m_apNextItem.IsEqualObject(candidate)) {
    m_list.m_apNextItem = candidate;
    prepare = candidate;
  }
  CComPtr<CCoVxItem> old = Hold(oldCurrent);
  if (!candidate.IsEmpty() && candidate.IsEqualObject(oldCurrent) && !rewound && old && !old->Breaks_IsMediaBreakActive() &&
      !IsEmptyNested_I(old)) {
    // A short looping list: the item just left is rewound for its next turn instead of reopened.
    PlaceAtStart_I(old);
    prepare = CVxItemRef();
  }
  if (m_list.m_apNextItem.IsEqualObject(m_list.m_apCurItem)) {
    m_list.m_apNextItem = CVxItemRef();
    prepare = CVxItemRef();
  }
  if (IsPlaying_I()) ItemGraphicsUpdate_I(SourceItemGet_I(false), UpcomingItemGet_I(), true);
  return S_OK;
}

HRESULT CCoVxPlaylist::ScheduleWaitStart_I(const CVxItemRef& item, bool setPos, double seek, LPCWSTR reason) {
  CComPtr<CCoVxItem> held = Hold(item);
  if (!VX_CHECK_TEXT_AT(kSource, held != nullptr, "upSwitch")) return E_INVALIDARG;
  CVxItemRef target = item;
  bool stopAfter = false;
  if (held->StartTypeGet() != eVxST_Off) {
    switch (WaitStartGet_I(held)) {
      case eVxWS_Skip:
        target = FirstUnscheduledAfter_I(item, stopAfter);
        break;
      case eVxWS_Stop:
        WaitStop_I();
        return 1;
      case eVxWS_PauseOut:
        PlaylistPause_I();
        return 1;
      case eVxWS_PauseIn:
        PlaylistPause_I();
        break;
      case eVxWS_Play:
        break;
    }
  }
  CComPtr<CCoVxItem> to = Hold(target), current = Hold(m_list.m_apCurItem);
  const bool isCurrent = to && current && CCoVxItem::IsSameItem(to->GetUnknown(), current->GetUnknown(), true);
  // A break that plays from the item's start is entered with it.
  const CVxItemRef opening = to ? to->Breaks_GetByPlaylistPos(0) : CVxItemRef();
  const HRESULT hr = SwitchToFile(target, opening, setPos || isCurrent, seek, reason);
  if (stopAfter) WaitStop_I();
  return hr;
}

CVxItemRef CCoVxPlaylist::FirstUnscheduledAfter_I(const CVxItemRef& item, bool& wrapped) {
  CRWSynchroLock lock(m_list.Lock(), false);
  CVxItemRef walk = item;
  for (size_t i = 0; i <= m_list.Count(); ++i) {
    walk = m_list.NextItemGet_I(walk, true, RateGet_I());
    CComPtr<CCoVxItem> w = Hold(walk);
    if (!w || walk.IsEqualObject(item)) break;
    if (w->StartTypeGet() == eVxST_Off) {
      wrapped = false;
      return walk;
    }
  }
  wrapped = true;
  return item;
}

// After a command the switch goes on in every case; "stop" stops only a list with a background
// item to fall back on, and "skip" goes on with the first item without a scheduled start.
CVxItemRef CCoVxPlaylist::WaitStartAfterCommand_I(const CVxItemRef& item) {
  bool wrapped = false;
  CVxItemRef target = item;
  switch (WaitStartGet_I(Hold(item))) {
    case eVxWS_Skip:
      target = FirstUnscheduledAfter_I(item, wrapped);
      if (wrapped && HasBackgroundPath_I()) FilePlayStop_I(0);
      break;
    case eVxWS_Stop:
      if (HasBackgroundPath_I()) FilePlayStop_I(0);
      break;
    case eVxWS_PauseIn:
    case eVxWS_PauseOut:
      PlaylistPause_I();
      break;
    case eVxWS_Play:
      break;
  }
  return target;
}

eVxWaitStart CCoVxPlaylist::WaitStartGet_I(CCoVxItem* item) {
  CComBSTR text;
  PropsGetStr(item->Props(), u"schedule_waitstart", text);
  if (!text.Length()) PropsGetStr(m_nodes.object, u"schedule_waitstart", text);
  static const LPCWSTR kNames[] = {u"pause-in", u"pause-out", u"stop", u"skip", u"play"};
  for (INT i = 0; i < 5; ++i)
    if (text.m_str && _wcsicmp(text.m_str, kNames[i]) == 0) return static_cast<eVxWaitStart>(i);
  return eVxWS_Play;
}

void CCoVxPlaylist::PlaylistPause_I() { FilePlayPause_I(0); }
// "stop" stops a list that has a background item to fall back on, and pauses any other.
void CCoVxPlaylist::WaitStop_I() {
  if (HasBackgroundPath_I())
    FilePlayStop_I(0);
  else
    PlaylistPause_I();
}

void CCoVxPlaylist::ItemGraphicsUpdate_I(const CVxItemRef& ref, const CVxItemRef& following, bool next) {
  CComPtr<CCoVxItem> item = Hold(ref);
  if (!item || (next && !IsPlaying_I())) return;
  CComPtr<IZrCharGen> charGen;
  if (FAILED(Plugins_CharGenGet(&charGen)) || !charGen) return;
  const CCoVxItem::PlayTimes times = item->TimesGet();
  CComPtr<CCoVxItem> after = Hold(following);
  CGItemGraphicsBuild(ChannelIdGet_I().c_str(), charGen, item->GetUnknown(), after ? after->GetUnknown() : nullptr,
                      static_cast<double>(times.rtPlayPos - times.rtIn) / 1e7, next, m_nodes.object);
}

// What plays after what plays now: the current item's upcoming media break; else, during a
// break, the current item itself (play returns to it); else the next item, else the current one.
CVxItemRef CCoVxPlaylist::UpcomingItemGet_I() {
  CComPtr<CCoVxItem> current = Hold(m_list.m_apCurItem);
  if (!current) return {};
  const CVxItemRef brk = current->Breaks_UpcomingGet(current->TimesGet().rtPlayPos);
  if (!brk.IsEmpty()) return brk;
  if (!current->Breaks_CurrentMediaGet().IsEmpty()) return m_list.m_apCurItem;
  return m_list.m_apNextItem.IsEmpty() ? m_list.m_apCurItem : m_list.m_apNextItem;
}
