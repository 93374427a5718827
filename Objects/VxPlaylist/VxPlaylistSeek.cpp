// Positioning the list: by element and time inside it, or by list time; into the playing item or
// break, into a break of the current item, or into another element with or without its break.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Base/VxClock.h"
#include "Base/VxLog.h"
#include "VxPlaylistPlay.h"

using namespace vxplay;

namespace {
constexpr char kSource[] = "VxPlaylistSeek.cpp";
constexpr HRESULT kBeforeIn = static_cast<HRESULT>(0x80070019);  // the element lies before the list's in point

// Where a position inside an element lands: in one of its breaks (`brk`, seconds inside it) or in
// the element itself (seconds from its in point).
struct SeekTarget {
  CVxItemRef brk;
  double inBreak = 0;
  double inElement = 0;
};

// Walks the element's breaks in order over `w` (100 ns on its timeline with the breaks counted).
SeekTarget TargetFind(CCoVxItem* element, LONGLONG w) {
  SeekTarget target;
  w = std::max<LONGLONG>(w, 0);
  const LONGLONG in = element->TimesGet().rtIn;
  LONG count = 0;
  element->BreaksGetCount(&count, nullptr);
  LONGLONG passed = 0;
  for (LONG i = 0; i < count; ++i) {
    double time = 0;
    CComPtr<IVxItem> brk;
    if (FAILED(element->BreaksGetByIndex(i, &time, nullptr, &brk)) || !brk) continue;
    double bin = 0, bout = 0, blen = 0;
    brk->FileInOutGet(&bin, &bout, &blen);
    CComPtr<IUnknown> inner;
    brk->ItemInnerGet(&inner);
    const LONGLONG length = inner ? VxSecondsToTime(bout > 0 ? bout - bin : blen - bin) : 1;
    const LONGLONG start = VxTimeAdd(VxTimeSub(VxSecondsToTime(time), in), passed);
    if (start > w) break;
    if (w < VxTimeAdd(start, length)) {
      target.brk = element->Breaks_GetByPlaylistPos(start);
      target.inBreak = bin + static_cast<double>(VxTimeSub(w, start)) / kSecond;
      target.inElement = time;
      return target;
    }
    if (inner) passed = VxTimeAdd(passed, length);
  }
  target.inElement = static_cast<double>(VxTimeSub(w, passed)) / kSecond;
  return target;
}

// A command break may call back into the list: the edit lock's holder name goes first, so that the
// command's own edit or seek does not count as a re-entry. Only a holder clears it (the scheduler
// and the container hooks seek without the lock).
void HolderNameClear(CTracer& tracer) {
  if (tracer.OwnerGet() == GetCurrentThreadId()) tracer.ResetLast();
}
}  // namespace

// Seeks and edits run one at a time: the seek holds the edit lock for the whole call.
STDMETHODIMP CCoVxPlaylist::PlaylistPosSet(LONG index, DOUBLE time, DOUBLE preroll) {
  CAutoTracer tracer(m_tracer, u"PlaylistPosSet");
  VX_TRACE_AT(kSource, eVxLL_Info, "IVxPlaylistImpl2::PlaylistPosSet", u"IVxPlaylistImpl2::PlaylistPosSet(%d,%.3f,%.3f)\n",
              index, time, preroll);
  CVxItemRef element;
  {
    CRWSynchroLock lock(m_list.Lock(), false);
    if (index < 0) {
      const double total = m_list.DurationGet();
      if (VxPropsSecondsGet(m_pXMLProps, u"out", 0) > 0 && total > 0) {
        // The passes of a time past any count are held to the count's range.
        m_nListLoops = static_cast<LONG>(std::clamp<LONGLONG>(VxTrunc(time / total), INT32_MIN, INT32_MAX));
        time -= m_nListLoops.load() * total;
      }
    } else {
      if (static_cast<size_t>(index) >= m_list.Count()) return kNotCurrent;
      CComPtr<CCoVxItem> listed = Hold(m_list.Items()[index]);
      const double in = VxPropsSecondsGet(m_pXMLProps, u"in", 0);
      if (time >= 0 && listed && listed->ListPosGet() < VxSecondsToTime(in)) return kBeforeIn;
      element = m_list.Items()[index];
      m_nListLoops = 0;
    }
  }
  return PlaylistPosSet_I(element, std::max(time, 0.0));
}

HRESULT CCoVxPlaylist::PosSetItem_I(const CVxItemRef& item) {
  CVxItemRef element;
  {
    CRWSynchroLock lock(m_list.Lock(), false);
    if (item.IsEmpty() || item.IsEqualObject(m_list.m_apCurItem)) return S_FALSE;
    CComPtr<CCoVxItem> held = Hold(item);
    const LONG found = m_list.ItemFind_I(held->GetUnknown());
    if (found < 0) return kNotCurrent;
    element = m_list.Items()[found];
  }
  return SwitchToFile(element, CVxItemRef(), false, -1.0, u"PlaylistPosSet_I(-1)");
}

HRESULT CCoVxPlaylist::PlaylistPosSet_I(const CAutoObj<CCoVxItem>& item, double seconds) {
  TasksReset_I();
  VX_TRACE_AT(kSource, eVxLL_Info, "IVxPlaylistImpl2::PlaylistPosSet_I", u"IVxPlaylistImpl2::PlaylistPosSet_I(%08X,%.3f)\n",
              Address(item), seconds);
  m_bNextOnStart = false;
  if (seconds < 0) return PosSetItem_I(item);
  enum class Act { SeekPlaying, BreakInCurrent, BreakInOther, SwitchCurrent, SwitchOther, Ended };
  Act act = Act::Ended;
  CVxItemRef element, seekItem;
  SeekTarget target;
  {
    CRWSynchroLock lock(m_list.Lock(), false);
    if (!m_list.Count()) return S_FALSE;
    LONG index = -1;
    LONGLONG position = 0;
    const HRESULT found = m_list.DeqFilePosAndTimeGet_I(item, seconds, &index, &position);
    if (FAILED(found)) return found;
    element = m_list.Items()[index];
    CComPtr<CCoVxItem> held = Hold(element);
    target = TargetFind(held, position);
    CComPtr<CCoVxItem> current = Hold(m_list.m_apCurItem);
    const CVxItemRef playing = current ? current->Breaks_CurrentMediaGet() : CVxItemRef();
    const bool isCurrent = element.IsEqualObject(m_list.m_apCurItem);
    if (!target.brk.IsEmpty() && target.brk.IsEqualObject(playing)) {
      VX_TRACE_AT(kSource, eVxLL_Info, "IVxPlaylistImpl2::PlaylistPosSet",
                  u"IVxPlaylistImpl2::PlaylistPosSet(%08X,%.3f) - SEEK BREAK:%08X (Pos: %.3f)\n", Address(item), seconds,
                  Address(target.brk), target.inBreak);
      act = Act::SeekPlaying;
      seekItem = target.brk;
    } else if (!target.brk.IsEmpty() && isCurrent) {
      VX_TRACE_AT(kSource, eVxLL_Info, "IVxPlaylistImpl2::PlaylistPosSet",
                  u"IVxPlaylistImpl2::PlaylistPosSet(%08X,%.3f) - SEEK BREAK(%08X) (CURRENT ITEM):%08X (Pos: %.3f)\n",
                  Address(item), seconds, Address(element), Address(target.brk), target.inBreak);
      act = Act::BreakInCurrent;
    } else if (!target.brk.IsEmpty()) {
      VX_TRACE_AT(kSource, eVxLL_Info, "IVxPlaylistImpl2::PlaylistPosSet",
                  u"IVxPlaylistImpl2::PlaylistPosSet(%d,%.3f) - SEEK BREAK(%08X) (NEW ITEM):%08X (Pos: %.3f)\n", index, seconds,
                  Address(element), Address(target.brk), target.inBreak);
      act = Act::BreakInOther;
    } else if (isCurrent) {
      VX_TRACE_AT(kSource, eVxLL_Info, "IVxPlaylistImpl2::PlaylistPosSet",
                  u"IVxPlaylistImpl2::PlaylistPosSet(%08X,%.3f) - SEEK CURRENT:%08X (Pos: %.3f)\n", Address(item), seconds,
                  Address(element), target.inElement);
      if (!playing.IsEmpty() || held->IsCommand()) {
        act = Act::SwitchCurrent;
      } else {
        act = Act::SeekPlaying;
        seekItem = element;
        target.inBreak = static_cast<double>(held->TimesGet().rtIn) / kSecond + target.inElement;
      }
    } else {
      VX_TRACE_AT(kSource, eVxLL_Info, "IVxPlaylistImpl2::PlaylistPosSet",
                  u"IVxPlaylistImpl2::PlaylistPosSet(%08X,%.3f) - SWITCH TO:%08X (Pos: %.3f)\n", Address(item), seconds,
                  Address(element), target.inElement);
      act = Act::SwitchOther;
      if (VxItemSkipped(held)) {
        element = m_list.NextItemGet_I(element, LoopGet_I(), RateGet_I());
        target.inElement = 0;
        if (element.IsEmpty()) act = Act::Ended;
      }
    }
  }
  switch (act) {
    case Act::SeekPlaying: {
      CComPtr<CCoVxItem> seek = Hold(seekItem);
      const HRESULT hr = seek->FilePosSet_I(target.inBreak, true);
      if (SUCCEEDED(hr)) {
        seek->FilePlayPause_I(false, -1.0);
        ItemGraphicsUpdate_I(seekItem, CVxItemRef(), false);
        ItemGraphicsUpdate_I(SourceItemGet_I(false), UpcomingItemGet_I(), true);
      }
      return hr;
    }
    case Act::BreakInCurrent: {
      CComPtr<CCoVxItem> brk = Hold(target.brk);
      CComPtr<CCoVxItem> held = Hold(element);
      VX_ASSERT_TEXT_AT(kSource, !held->IsCommand(), "!upSetItem->IsCommand()");
      HRESULT hr = S_OK;
      if (!brk->IsCommand()) {
        CRWSynchroLock lock(m_list.Lock(), true);
        if (element.IsEqualObject(m_list.m_apCurItem) && held->Breaks_SetActive(target.brk)) {
          hr = Playlist_BreakToFile(held->Inner(), target.inBreak, 0);
          // A break that does not start is not left active: the item plays on.
          if (!VX_CHECK_TEXT_AT(kSource, SUCCEEDED(hr), "(((HRESULT)(hr)) >= 0)"))
            held->SetCurrentBreak(CVxItemRef(), false);
        }
        return hr;
      }
      held->Breaks_SetActive(target.brk);
      HolderNameClear(m_tracer);
      return brk->ItemCommandExecute(GetUnknown());
    }
    case Act::BreakInOther: {
      CComPtr<CCoVxItem> brk = Hold(target.brk);
      if (!brk->IsCommand()) return SwitchToFile(element, target.brk, true, target.inBreak, u"PlaylistPosSet");
      const HRESULT hr = SwitchToFile(element, target.brk, true, target.inElement, u"PlaylistPosSet");
      HolderNameClear(m_tracer);
      brk->ItemCommandExecute(GetUnknown());
      return hr;
    }
    case Act::SwitchCurrent:
    case Act::SwitchOther:
      return SwitchToFile(element, CVxItemRef(), true, target.inElement, u"PlaylistPosSet");
    case Act::Ended:
      break;
  }
  ListEvent_I(u"EOL", nullptr);
  Playlist_Stop();
  return S_OK;
}
