// The generator's per-frame pass: the frame's timing (OnFrame and its wait, compositions, the
// basic schedule and the timelines), then the pass over the items (timed actions, updates,
// removals and the drawing), and the items' automatic blinking.
#include <cmath>
#include <exception>

#include "Base/VxLog.h"
#include "CoZrCharGen.h"
#include "Items/CGItem.h"

namespace {

constexpr char kSource[] = "DSFilters\\ZrCharGen\\CoZrCharGenPass";

LPCWSTR Text(BSTR text) { return text ? text : u""; }

// One item's part of the frame pass. A failure that throws (memory that cannot be had) leaves the
// item without a picture, and the pass goes on with the other items.
template <typename Step>
HRESULT ItemStep(CCoCharGen::CCGItem* item, const Step& step) {
  try {
    return step();
  } catch (const std::exception&) {
    item->PictureRefuse();
    return E_OUTOFMEMORY;
  }
}

}  // namespace

void CCoCharGen::OutputTimingSet(eCG_Interlace interlace, LONGLONG frameDuration) {
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  m_eInterlace = interlace == eCGI_Auto ? eCGI_Progressive : interlace;
  m_rtFrameDuration = frameDuration;
}

LONG CCoCharGen::SecondsToFrames(double seconds) const {
  if (seconds <= 0) return -CGRound(seconds);
  return CGRound(seconds * 10000000.0 / static_cast<double>(FrameDuration()));
}

LONG CCoCharGen::MsecToFrames(LONG msec) const {
  if (msec <= 0) return -msec;
  return CGRound(msec * 10000.0 / static_cast<double>(FrameDuration()));
}

// ---- the frame's timing ----

HRESULT CCoCharGen::OnSampleTime(REFERENCE_TIME time) {
  const double t = static_cast<double>(time) / 10000000.0;
  OnFrameRaise(t);
  ++m_llSampleCalls;
  CompositionsDue();
  const double duration = static_cast<double>(FrameDuration()) / 10000000.0;
  std::lock_guard<std::recursive_mutex> lock(m_csSchedule);
  BasicScheduleRun(t, t + duration);
  // Time that went back starts the window again from the frame.
  if (m_dblLastWindowEnd > t + duration) m_dblLastWindowEnd = t;
  const double d = t + duration - m_dblLastWindowEnd;
  if (d < 0)
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoCharGen::OnSampleTime", u"###Assert### %ls\n", u"dblFrameTime >= 0");
  TimelinesRun(d);
  m_dblLastWindowEnd = t + duration;
  return S_OK;
}

// The frame number counts the calls and adds the offset in frames; the clients may hold the frame
// for "OnFrameEvent.MaxWait" ms by not answering.
void CCoCharGen::OnFrameRaise(double t) {
  if (m_settings.Int(u"OnFrameEvent.Enabled", 0) <= 0) return;
  const LONG n = static_cast<LONG>(m_llSampleCalls + TimeOffset() / FrameDuration());
  HANDLE ack = m_hFrameEvents[0];
  ResetEvent(ack);
  Put_OnFrame(t, static_cast<ULONG>(n), n, ack);
  const INT wait = m_settings.Int(u"OnFrameEvent.MaxWait", 0);
  if (wait <= 0) return;
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoCharGen::OnSampleTime", u"CCoCharGen::OnSampleTime - BEGIN EVENT WAIT (%d)\n",
              wait);
  const DWORD result = WaitForSingleObject(ack, static_cast<DWORD>(wait));
  VX_TRACE_AT(kSource, result ? eVxLL_Warning : eVxLL_Info, "CCoCharGen::OnSampleTime",
              u"%lsCCoCharGen::OnSampleTime - WAIT DONE res = %d\n", result ? u"WARNING !!! " : u"",
              static_cast<INT>(result));
}

void CCoCharGen::CompositionsDue() {
  std::lock_guard<std::mutex> lock(m_csCompositions);
  for (CGComposition& composition : m_arrCompositions) {
    CGTask task;
    task.bsComposition = composition.bsName;
    task.bsLayer = composition.bsLayer;
    if (composition.llPendingDisplay >= 0 && composition.llPendingDisplay < m_llFrameCounter) {
      // The display runs as a new one: the composition counts as off screen until it does.
      task.bsParam = composition.bsParam;
      composition.bsParam = kCompositionOffScreen;
      task.dblIntro = composition.dblIntro;
      task.dblShow = composition.dblShow;
      task.dblExit = composition.dblExit;
    } else if (composition.llPendingExit >= 0 && composition.llPendingExit < m_llFrameCounter) {
      task.dblIntro = -composition.dblExit;
      // Off screen the parameter text holds only that mark: the exit then has none of its own.
      if (composition.OnScreen()) task.bsParam = composition.bsParam;
    } else {
      continue;
    }
    composition.llPendingDisplay = composition.llPendingExit = -1;
    AddTask(task);
  }
}

// Entries of the window [last window end, t + frame) run; every entry before the window's end
// goes, the earlier ones without running.
void CCoCharGen::BasicScheduleRun(double t, double windowEnd) {
  if (m_mapTasks.empty() || m_mapTasks.rbegin()->first < t) return;
  const double windowStart = m_dblLastWindowEnd;
  auto it = m_mapTasks.begin();
  for (; it != m_mapTasks.end() && it->first < windowEnd; ++it) {
    if (it->first < windowStart) continue;
    VX_TRACE_AT(kSource, eVxLL_Info, "CCoCharGen::OnSampleTime",
                u"CCoCharGen::OnSampleTime - SCHEDULED TIME:%.3f [%.3f - %.3f), ID:%ls Param:%ls\n", it->first,
                windowStart, windowEnd, Text(it->second.bsComposition), Text(it->second.bsParam));
    CGTask task = it->second;
    task.dblTime = it->first;
    AddTask(task);
  }
  m_mapTasks.erase(m_mapTasks.begin(), it);
}

// Timeline entries stay: a cycle runs them again.
void CCoCharGen::TimelinesRun(double d) {
  for (CGTimeline& timeline : m_arrTimelines) {
    if (timeline.eState != eCGTS_Running) continue;
    if (timeline.dblCycle > 0 && timeline.dblPosition >= timeline.dblCycle)
      timeline.dblPosition -= std::floor(timeline.dblPosition / timeline.dblCycle) * timeline.dblCycle;
    if (timeline.dblPosition < d) timeline.dblPosition = 0;
    const double position = timeline.dblPosition, end = position + d;
    const bool skip = !timeline.entries.empty() && timeline.entries.begin()->first < position &&
                      timeline.entries.begin()->first >= 0;
    for (auto it = timeline.entries.begin(); !skip && it != timeline.entries.end() && it->first < end; ++it) {
      if (!(timeline.bJustStarted && it->first < 0) && it->first < position) continue;
      VX_TRACE_AT(kSource, eVxLL_Info, "CCoCharGen::OnSampleTime",
                  u"CCoCharGen::OnSampleTime - SCHEDULED(%ls) TIME:%.3f [%.3f - %.3f), ID:%ls Param:%ls\n",
                  Text(timeline.bsName), it->first, position, end, Text(it->second.bsComposition),
                  Text(it->second.bsParam));
      CGTask task = it->second;
      task.dblTime = it->first;
      AddTask(task);
    }
    timeline.bJustStarted = false;
    timeline.dblPosition += d;
  }
}

// ---- the pass over the items ----

eCG_Interlace CCoCharGen::ItemInterlace(const CCGItem* item) const {
  const eCG_Interlace own = item->m_cgProps.eInterlace;
  return own == eCGI_Auto ? m_eInterlace : own;
}

HRESULT CCoCharGen::OverlayItems(const PIC_PROPS& format, BYTE* pixels, REFERENCE_TIME time, DWORD timecode,
                                 IUnknown* frame, LONG* drawn) {
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  ++m_llFrameCounter;
  const INT passes = m_eInterlace == eCGI_Progressive ? 1 : 2;
  for (INT pass = 0; pass < passes; ++pass) {
    if (pass == 0) {
      std::vector<ItemAction> actions, links;
      std::vector<CCGItem*> removals;
      TimedActionsCollect(actions);
      VX_TRACE_AT(kSource, eVxLL_Trace, "CCoCharGen::OverlayItems", u"UPDATE ITEMS() - START\n");
      ItemsUpdate(format, time, pass, timecode, actions, removals, links);
      for (const ItemAction& link : links) LinkApply(link.item, link.action);
      // By identifier: a removal may take other queued items (members, references) along.
      std::vector<std::pair<CComBSTR, LONG>> shows;
      for (const ItemAction& a : actions) shows.emplace_back(a.item->m_cbsItemID, a.action);
      std::vector<CComBSTR> removed;
      for (CCGItem* item : removals) removed.push_back(item->m_cbsItemID);
      for (const CComBSTR& id : removed) RemoveItem_Int(id, 0, true);
      for (const auto& [id, action] : shows) {
        const bool show = action >= 0;
        const LONG frames = show ? action : ~action;
        // A show at once takes 1 ms; a hide over 0 frames takes none.
        ShowItem_Int(id, show, show && frames == 0 ? 1 : -frames, true);
      }
    } else {
      std::vector<ItemAction> actions, links;
      std::vector<CCGItem*> removals;
      ItemsUpdate(format, time, pass, timecode, actions, removals, links);
    }
    VX_TRACE_AT(kSource, eVxLL_Trace, "CCoCharGen::OverlayItems", u"DRAW ITEMS() - START\n");
    ItemsDraw(format, pixels, frame, pass, drawn);
  }
  return S_OK;
}

void CCoCharGen::TimedActionsCollect(std::vector<ItemAction>& actions) {
  for (CCGItem* item : m_mapItems) {
    if (item->m_bIgnore) continue;
    LONG action = 0;
    if (AutoBlendStep(item, &action) == S_FALSE) actions.push_back({item, action});
    CCGItem::DelayedShow& delayed = item->m_delayedShow;
    if (delayed.llDueFrame < 0 || delayed.llDueFrame > m_llFrameCounter) continue;
    actions.push_back({item, delayed.nAction});
    if (delayed.nPeriod < 1 || delayed.nAction < 0) {
      delayed = CCGItem::DelayedShow{};
    } else {
      delayed.llDueFrame = m_llFrameCounter + delayed.nPeriod;
      delayed.nAction = ~delayed.nNextAction;
    }
  }
}

// Only pass 0 collects: the second field advances the items without new requests.
void CCoCharGen::ItemsUpdate(const PIC_PROPS& format, REFERENCE_TIME time, INT pass, DWORD timecode,
                             std::vector<ItemAction>& actions, std::vector<CCGItem*>& removals,
                             std::vector<ItemAction>& links) {
  // The members have moved since the last pass: their extents are made again when asked for.
  for (CCGItem* item : m_mapItems) item->TickerExtentForget();
  struct PassMark {
    LONGLONG& pass;
    ~PassMark() { pass = 0; }
  } mark{m_llPass = ++m_llPasses};
  for (CCGItem* item : m_mapItems) {
    if (item->m_bIgnore) continue;
    const bool progressive = ItemInterlace(item) == eCGI_Progressive;
    if (progressive && pass > 0) continue;
    bool transitionDone = false;
    INT visibility = 0;
    const HRESULT hr = ItemStep(item, [&] {
      return item->NextFrame(&format, transitionDone, time, progressive ? -1 : pass, timecode, visibility);
    });
    if (pass > 0) continue;
    if (hr == CCGItem::kClipEnded) ClipEndHandle(item, actions);
    if (visibility != 0 && item->HasLink()) links.push_back({item, visibility});
    if (transitionDone) {
      if (!item->m_bRemove)
        Put_OnTransitionDone(item->m_cbsItemID, item->m_cgProps.bShowItem ? 1 : 0);
      else
        removals.push_back(item);
    } else if (!item->m_bVisible && item->m_bRemove) {
      removals.push_back(item);
    }
  }
}

// The end of an item's clip (or of its group's, when the group reports for its members).
void CCoCharGen::ClipEndHandle(CCGItem* item, std::vector<ItemAction>& actions) {
  CCGItem* owner = item;
  if (item->m_pItemGroup && XMLParse::PropsBoolGet(item->Node(), u"group-eos", 0)) owner = item->m_pItemGroup;
  if (!owner->m_bEndReported) {
    if (owner->m_bVisible) Put_OnEndOfClip(owner->m_cbsItemID);
    owner->m_bEndReported = true;
  }
  CCGItem::AutoBlend& blend = owner->m_autoBlend;
  if (blend.bEnabled && blend.nOn == 0) {
    ItemShowSet(owner, false, -blend.nRamp);
    blend.nCounter = -(blend.nRamp + blend.nOff);
  } else if (!blend.bEnabled && owner->PlayingMode() == eCGPM_OneTime_n_Hide) {
    const double exitTime = XMLParse::PropsDoubleGet(owner->Node(), u"exit-time", 0.5);
    actions.push_back({owner, ~SecondsToFrames(exitTime)});
    CComBSTR composition;
    XMLParse::PropsGetStr(owner->Node(), u"internal::composition", composition);
    if (XMLParse::PropsBoolGet(owner->Node(), u"composition-exit", 1) && composition.m_str && *composition.m_str) {
      std::lock_guard<std::mutex> lock(m_csCompositions);
      for (CGComposition& entry : m_arrCompositions)
        if (entry.bsName == composition) entry.llPendingExit = 0;
    }
  }
  const bool flash = owner->Kind() == eCGIT_Flash && m_settings.Bool(u"Flash.ForceRewind", false);
  if ((flash || owner->Kind() == eCGIT_MediaFile) && owner->PlayingMode() == eCGPM_Loop) ItemRewind_Int(owner);
}

// ---- links ----

CCoCharGen::CCGItem* CCoCharGen::TickerGroupOf(const CCGItem* item) {
  for (CCGItem* group = item->m_pItemGroup; group; group = group->m_pItemGroup)
    if (group->IsTicker()) return group;
  return nullptr;
}

// The targets are named by the ticker's "ticker::link" (the defaults without a ticker). A shown
// target cross-fades to the new content; a hidden one takes it at once and fades in with it.
void CCoCharGen::LinkApply(CCGItem* item, LONG change) {
  XMLNodePtr link;
  if (!item->Node()->NodeGetByPath(link, u"link", false) || !link.Peek()) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoCharGen::OverlayItems", u"###Assert### %ls\n", u"pLink");
    return;
  }
  CCGItem* ticker = TickerGroupOf(item);
  XMLNodePtr settings;
  if (ticker) ticker->Node()->NodeGetByPath(settings, u"ticker::link", false);
  CComBSTR imageId, textId;
  double transition = 0.5;
  if (CoXMLNode* node = settings.Peek()) {
    transition = XMLParse::PropsDoubleGet(node, u"transition-time", 0.5);
    XMLParse::PropsGetStr(node, u"image-id", imageId, u"ticker-id");
    XMLParse::PropsGetStr(node, u"text-id", textId, u"ticker-id");
  } else {
    imageId = u"ticker-id";
    textId = u"ticker-id";
  }
  CCGItem* picture = FindItem(imageId);
  CCGItem* text = FindItem(textId);
  if ((!picture && !text) || change <= 0) return;
  const LONG ms = CGRound(transition * 1000.0);
  struct Change {
    CCGItem* target;
    LPCWSTR name;
    CComBSTR value;
  };
  std::vector<Change> changes;
  if (picture) {
    CComBSTR ref, path;
    XMLParse::PropsGetStr(link.Peek(), u"ref-id", ref);
    if (ref.Length() > 0) {
      changes.push_back({picture, u"ref-id", ref});
    } else {
      XMLParse::PropsGetStr(link.Peek(), u"image-path", path);
      changes.push_back({picture, u"img::path", path});
    }
  }
  if (text) {
    CComBSTR value;
    XMLParse::PropsGetStr(link.Peek(), u"text", value);
    changes.push_back({text, u"text", value});
  }
  for (size_t i = 0; i < changes.size(); ++i) {
    CCGItem* target = changes[i].target;
    XMLParse::PropsStringSet(target->Node(), u"internal::link-owner", item->m_cbsItemID, true, false);
    const bool shown = target->Shown();
    SetItemProperties_Int(target, changes[i].name, changes[i].value, nullptr, shown ? ms : 0);
    // One target may take both the picture and the text: it is shown once, after the last.
    if (shown || (i + 1 < changes.size() && changes[i + 1].target == target)) continue;
    ItemShowSet(target, true, ms);
  }
}

// Later items are drawn over earlier ones; members are drawn by their groups.
void CCoCharGen::ItemsDraw(const PIC_PROPS& format, BYTE* pixels, IUnknown* frame, INT pass, LONG* drawn) {
  for (CCGItem* item : m_mapItems) {
    if (!item->m_bVisible || item->m_pItemGroup || item->m_bIgnore || !item->m_cgProps.bShowItem ||
        !item->IsRealItem())
      continue;
    INT field = -1;
    switch (ItemInterlace(item)) {
      case eCGI_Progressive:
        if (pass > 0) continue;
        break;
      case eCGI_Field2First: field = 1 - pass; break;
      default: field = pass; break;
    }
    const HRESULT hr =
        ItemStep(item, [&] { return item->OverlayItem_Complex(pixels, &format, &m_drawScratch, frame, field); });
    if (SUCCEEDED(hr) && drawn) *drawn = 1;
  }
}

// ---- automatic blinking ----

HRESULT CCoCharGen::AutoBlendStep(CCGItem* item, LONG* action) {
  if (!item) return E_UNEXPECTED;
  CCGItem::AutoBlend& blend = item->m_autoBlend;
  if (!blend.bEnabled) return S_OK;
  const LONG c = blend.nCounter, r = blend.nRamp, o = blend.nOn, f = blend.nOff;
  HRESULT hr = S_OK;
  if (c != 0) {
    if (o > 0 && c == r + o) {
      if (action) {
        *action = ~r;
        hr = S_FALSE;
      } else {
        ItemShowSet(item, false, -r);
      }
    }
  } else {
    if (item->m_bEndReported && (blend.bRewind || o == 0)) ItemRewind_Int(item);
    ItemShowSet(item, true, -r);
  }
  if (o > 0 && c == f + 2 * r + o && blend.bRepeat) {
    if (blend.bRewind) ItemRewind_Int(item);
    blend.nCounter = -1;
  }
  ++blend.nCounter;
  return hr;
}

// ---- show, hide and rewind ----

HRESULT CCoCharGen::ItemShowSet(CCGItem* item, bool show, LONG changeTime) {
  CG_ITEM_PROPS_INT props = item->PropsInForce();
  props.bShowItem = show ? 1 : 0;
  return SetItemProps_Int(item, props, changeTime);
}


HRESULT CCoCharGen::ItemRewind_Int(CCGItem* item) {
  if (!item) return E_POINTER;
  item->Reinit();
  // A media item asks its reader for the in frame again.
  if (item->Kind() == eCGIT_MediaFile) item->m_nSeekFrame = 0;
  item->m_bEndReported = false;
  return S_OK;
}
