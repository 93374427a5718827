// The list played like one file: start and pause with their events, the stop with a delay, the
// state with the time left, the rate with reverse play, and the rewind after the end of the list.
#include <cmath>

#include "Base/VxClock.h"
#include "Base/VxFormatText.h"
#include "Base/VxLog.h"
#include "Base/VxText.h"
#include "VxPlaylistPlay.h"

using namespace vxplay;

namespace {
constexpr char kSource[] = "VxPlaylistTransport.cpp";
}  // namespace

// Positions the list on its first item (the last in reverse play) on the thread pool, unless the
// playlist closes meanwhile.
class CCoVxPlaylist::RewinderTask final : public ::Task<IVxObject> {
 public:
  // `gen` is the value of m_nRewindGen at creation; this rewind is the latest while the two are
  // equal.
  RewinderTask(CCoVxPlaylist* playlist, IVxObject* owner, LONG gen)
      : ::Task<IVxObject>(owner), m_pPlaylist(playlist), m_nGen(gen) {}
  // The wait has to be here, in the most derived class: ThreadEntry uses the members below, which
  // are gone once this destructor has finished.
  ~RewinderTask() override { WaitForJob(); }
  void ThreadEntry() override {
    CCoVxPlaylist* p = m_pPlaylist;
    VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxPlaylist::Rewind_Thread_C", u"CCoVxPlaylist(%08X)::Rewind_Thread_C(%04X) - START\n",
                Address(p), static_cast<UINT>(GetCurrentThreadId() & 0xFFFF));
    if (p->m_nClosing.load()) {
      VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxPlaylist::Rewind_Thread_C",
                  u"CCoVxPlaylist(%08X)::Rewind_Thread_C(%04X) - CANCELED (closing is in progress)\n", Address(p),
                  static_cast<UINT>(GetCurrentThreadId() & 0xFFFF));
    } else if (EditLockEnter()) {
      // Starts as a failure so that the second seek also runs if the rate turns negative between
      // the two reads.
      HRESULT hr = E_FAIL;
      // With 5 items reverse play seeks to index 4; if that fails, the line below falls back to
      // index 0.
      if (p->RateGet_I() < 0) hr = p->PlaylistPosSet(static_cast<LONG>(p->m_list.Count()) - 1, 0, 0);
      if (p->RateGet_I() >= 0 || FAILED(hr)) hr = p->PlaylistPosSet(0, 0, 0);
      LeaveCriticalSection(&p->m_tracer.m_cs);
      VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxPlaylist::Rewind_Thread_C", u"pThis->PlaylistPosSet() = %08X", static_cast<UINT>(hr));
    }
    VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxPlaylist::Rewind_Thread_C", u"CCoVxPlaylist(%08X)::Rewind_Thread_C(%04X) - DONE\n",
                Address(p), static_cast<UINT>(GetCurrentThreadId() & 0xFFFF));
  }

 private:
  // The seek takes the edit lock. An edit or a seek that holds it may start or drop a rewind and
  // wait for this one meanwhile: the wait for the lock ends when this rewind is no longer the latest.
  bool EditLockEnter() {
    CCoVxPlaylist* p = m_pPlaylist;
    // A blocking enter could deadlock. Say the holder of the lock calls RewindDrop_I on rewind 7:
    // the counter becomes 8 and the destructor waits for this job. The loop sees 8 instead of 7
    // and returns false, the job ends, and the holder goes on.
    while (!TryEnterCriticalSection(&p->m_tracer.m_cs)) {
      if (p->m_nRewindGen.load() != m_nGen) {
        VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxPlaylist::Rewind_Thread_C",
                    u"CCoVxPlaylist(%08X)::Rewind_Thread_C(%04X) - CANCELED (dropped)\n", Address(p),
                    static_cast<UINT>(GetCurrentThreadId() & 0xFFFF));
        return false;
      }
      p->Pause_I(1);
    }
    return true;
  }

  CCoVxPlaylist* m_pPlaylist;
  const LONG m_nGen;
};

// Raising the counter gives the new task its number and also makes the older one give up its wait
// for the edit lock. `older` is declared outside the inner block, so its destructor waits for the
// old job only after m_mtxRewinder is released.
void CCoVxPlaylist::RewindStart_I() {
  auto task = std::make_unique<RewinderTask>(this, static_cast<IVxObject*>(this), ++m_nRewindGen);
  task->Start();
  std::unique_ptr<::Task<IVxObject>> older;
  {
    std::lock_guard lock(m_mtxRewinder);
    older = std::move(m_pRewinder);
    m_pRewinder = std::move(task);
  }
}

void CCoVxPlaylist::RewindDrop_I() {
  // Must come before the task is destroyed: a caller that holds the edit lock would otherwise wait
  // for a job that itself waits for that lock.
  ++m_nRewindGen;
  std::unique_ptr<::Task<IVxObject>> older;
  {
    std::lock_guard lock(m_mtxRewinder);
    older = std::move(m_pRewinder);
  }
}

// Negative `seconds` means play, zero or more means pause: -1.0 starts, 2.5 asks for a pause with
// that time. A closed list is opened first and then treated like a stopped one. A paused or
// running list only changes its state and doesn't go through Playlist_Start.
HRESULT CCoVxPlaylist::FilePlayPause_I(double seconds) {
  CComBSTR name;
  ObjectNameGet(&name.m_str);
  const LPCWSTR shown = name.m_str ? name.m_str : u"";
  const eVxState state = StateRead();
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxPlaylist::FilePlayStart", u"CCoVxPlaylist::FilePlayStart(%ws) State:%s\n", shown,
              StateName(state));
  const bool run = seconds < 0;
  const LONG request = run ? VX_PLAY : VX_PAUSE_ON;
  switch (state) {
    case eVxS_Closed: {
      VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxPlaylist::FilePlayStart",
                  u"CCoVxPlaylist::FilePlayStart(%ws) State:%s->eVxS_Stopped INIT OBJECT\n", shown, StateName(state));
      const HRESULT hr = ObjectStart(nullptr);
      if (FAILED(hr)) return hr;
      break;
    }
    case eVxS_Stopped:
      break;
    case eVxS_Paused:
    case eVxS_Running: {
      VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxPlaylist::FilePlayStart",
                  u"CCoVxPlaylist::FilePlayStart(%ws) State:%s->eVxS_Running RESET PAUSE\n", shown, StateName(state));
      CComPtr<CCoVxItem> current = Hold(m_list.m_apCurItem);
      // Leaving a pause moves the list on, instead of resuming, when the current item is a command
      // or m_bNextOnStart is set. The end of the list and S_FALSE finish the call here; other
      // results go on to the plain resume below.
      if (run && state == eVxS_Paused && current && (current->IsCommand() || m_bNextOnStart)) {
        const HRESULT hr = Playlist_Next(current->GetUnknown(), false);
        if (hr == kEndOfList) {
          Proxy_MediaEnd(nullptr, nullptr, 0);
          ListEvent_I(u"EOL", nullptr);
          if (PropsBoolGet(m_nodes.object, u"playlist.eol_rewind", 0)) RewindStart_I();
          return S_OK;
        }
        if (hr == S_FALSE) {
          m_bNextOnStart = false;
          return S_OK;
        }
      }
      Proxy_SetState(seconds, request);
      const eVxState target = run ? eVxS_Running : eVxS_Paused;
      // Compared before StateSet_I, so starting a list that already runs sends no second event,
      // though the proxy still gets the request.
      if (target != StateRead()) ListEvent_I(run ? u"start" : u"pause", SecondsText(seconds).c_str());
      StateSet_I(target);
      m_bNextOnStart = false;
      return S_OK;
    }
    default:
      VX_ASSERT_TEXT_AT(kSource, false, "!\"Wrong State\"");
      break;
  }
  Proxy_SetState(seconds, request);
  const eVxState target = run ? eVxS_Running : eVxS_Paused;
  // The target state is set before the start is tried; the failure path at the end takes it back
  // to stopped.
  StateSet_I(target);
  const HRESULT hr = Playlist_Start(target);
  if (SUCCEEDED(hr)) {
    if (hr == S_OK) ListEvent_I(u"start", nullptr);  // S_FALSE: a command item stopped the list
    return S_OK;
  }
  VX_TRACE_AT(kSource, eVxLL_Error, "CCoVxPlaylist::FilePlayStart",
              u"###Err### CCoVxPlaylist::FilePlayStart(%ws) Playlist_Start(%s) FAILED hr = %08X\n", shown, StateName(target),
              static_cast<UINT>(hr));
  StateSet_I(eVxS_Stopped);
  Playlist_Stop();
  return hr;
}

// The list stops at once. `seconds` isn't waited for here: it is kept in m_rtStopTime, from which
// FileStateGet_I reports it as the time left while the list is stopped.
HRESULT CCoVxPlaylist::FilePlayStop_I(double seconds) {
  CComBSTR name;
  ObjectNameGet(&name.m_str);
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxPlaylist::FilePlayStop", u"CCoVxPlaylist::FilePlayStop(%ws) State:%s\n",
              name.m_str ? name.m_str : u"", StateName(StateRead()));
  m_rtStopTime = VxSecondsToTime(seconds);
  m_bNextOnStart = false;
  Playlist_Stop();
  Proxy_SetState(0.0, VX_PLAY);
  {
    CRWSynchroLock lock(m_list.Lock(), true);
    // A closed list must stay closed: marked as stopped, it would make the next FilePlayPause_I
    // skip ObjectStart.
    if (StateRead() != eVxS_Closed) StateSet_I(eVxS_Stopped);
  }
  ListEvent_I(u"stop", SecondsText(seconds).c_str());
  return S_OK;
}

// Either pointer may be null. A media break of the current item shows only in `state`; `remaining`
// follows the list's own state, so a list paused during a break gives eVxS_Break together with its
// pause time.
HRESULT CCoVxPlaylist::FileStateGet_I(eVxState* state, double* remaining) {
  const eVxState own = StateRead();
  if (state) {
    ListHold hold(m_list.Lock(), false);
    hold.Try();  // without the lock the item comes through its own reference's lock
    CComPtr<CCoVxItem> current = Hold(m_list.m_apCurItem);
    *state = current && current->Breaks_IsMediaBreakActive() ? eVxS_Break : own;
  }
  if (remaining) {
    *remaining = own == eVxS_Paused    ? static_cast<double>(PauseDurationGet()) / kSecond
                 : own == eVxS_Stopped ? static_cast<double>(m_rtStopTime.load()) / kSecond
                                       : 0.0;
  }
  return S_OK;
}

// Changes below 0.01 are ignored with S_FALSE. A change of speed alone keeps the next item, while
// a change of direction picks a new one, prepares it and closes the former one.
HRESULT CCoVxPlaylist::FileRateSet_I(double rate) {
  const double old = RateGet_I();
  if (std::fabs(rate - old) < 0.01) return S_FALSE;
  // Keeps the rate away from zero without losing its direction: 0 becomes 0.01 and -0.004 becomes
  // -0.01.
  const double magnitude = std::max(std::fabs(rate), 0.01);
  const double next = rate < 0 ? -magnitude : magnitude;
  auto applyToCurrent = [&] {
    PlayRateSet(next);
    // The item's own rate scales the list's: a list rate of 2.0 with an item rate of 0.5 runs the
    // inner object at 1.0.
    if (CComPtr<CCoVxItem> current = Hold(m_list.m_apCurItem)) current->InnerRateSet_I(next * current->ItemRateGet_I());
  };
  // Zero counts as forward here.
  if ((old >= 0) == (next >= 0)) {
    CRWSynchroLock lock(m_list.Lock(), false);
    VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxPlaylist::FileRateSet", u"CCoVxPlaylist(%08X)::FileRateSet(%.3f->%.3f)\n",
                Address(this), old, next);
    applyToCurrent();
    return S_OK;
  }
  // In a list A, B, C with B current, forward play has C as next. At a rate of -1 the next item
  // becomes A, so A is prepared and C closed. With "reverse.init_next" off, the next item stays
  // and neither happens.
  CVxItemRef former, prepare;
  {
    CRWSynchroLock lock(m_list.Lock(), true);
    applyToCurrent();
    if (PropsBoolGet(m_nodes.object, u"reverse.init_next", 1)) {
      former = m_list.m_apNextItem;
      m_list.m_apNextItem = m_list.NextItemGet_I(m_list.m_apCurItem, true, next);
      // An item that would follow itself, as in a list of one, isn't kept as next.
      if (m_list.m_apNextItem.IsEqualObject(m_list.m_apCurItem))
        m_list.m_apNextItem = CVxItemRef();
      else
        prepare = m_list.m_apNextItem;
    }
    m_bNextOnStart = false;
  }
  // Both calls take the list lock themselves, so they stand outside the block above. The next item
  // must already be replaced by then, since CloseUnused can refuse to close an item that is still
  // next.
  if (!prepare.IsEmpty()) InitNext(prepare);
  if (!former.IsEmpty() && !former.IsEqualObject(prepare)) CloseUnused(former, u"FileRateSet", false);
  return S_OK;
}

HRESULT CCoVxPlaylist::FileRateGet_I(double* rate) {
  if (!rate) return E_POINTER;
  *rate = RateGet_I();
  return S_OK;
}

// A failure of Playlist_OnTime is passed on unchanged; its success codes all become S_OK. The
// step, name and time text are worked out only while the log is open.
HRESULT CCoVxPlaylist::OnFrameTime(IUnknown* sender, VX_TIME* time, IUnknown* frame) {
  const HRESULT hr = Playlist_OnTime(sender, time, frame);
  if (FAILED(hr)) return hr;
  if (VxLogIsOpen()) {
    WCHAR step[64], times[160];
    RefTimeToStr(m_clockFrameTime.MarkStep(), step);
    CComBSTR name;
    ObjectNameGet(&name.m_str);
    VX_TRACE_AT(kSource, eVxLL_Trace, "CCoVxPlaylist::OnFrameTime", u"CCoVxPlaylist(%ws)::OnFrameTime(%ws) FStep:%ws - OK\n",
                name.m_str ? name.m_str : u"", time ? FrameTimeToStr(time, times) : u"NULL", step);
  }
  return S_OK;
}

// `_dblPos` counts along the whole list. If it falls 3 s into an item whose in point is 10 s, that
// item is asked for its frame at 13 s.
STDMETHODIMP CCoVxPlaylist::FileFrameGet(DOUBLE _dblPos, DOUBLE _dblPreroll, IVxFrame** _ppFrame) {
  CComPtr<IVxItem> item;
  CComBSTR path;
  double inside = 0;
  HRESULT hr = PlaylistGetByOffset(_dblPos, nullptr, &inside, &path.m_str, &item);
  if (FAILED(hr)) return hr;
  // The lookup may succeed without giving an item; the cast below needs one.
  if (!item) return E_UNEXPECTED;
  // The offset counts from the item's in point; its object counts from its own start.
  const double in = static_cast<double>(static_cast<CCoVxItem*>(item.p)->TimesGet().rtIn) / kSecond;
  return item->FileFrameGet(inside + in, _dblPreroll, _ppFrame);
}

// While a preview object exists and no background item is set, the "background" text makes one.
void CCoVxPlaylist::StartBackground_I() {
  if (!m_list.m_apBGItem.IsEmpty() || !PreviewObjectGet()) return;
  CComBSTR path;
  PropsGetStr(m_nodes.object, u"background", path);
  // Without a "background" text the list simply stays without a background item.
  if (path.Length()) PlaylistBackgroundSet(nullptr, path, nullptr, nullptr);
}
