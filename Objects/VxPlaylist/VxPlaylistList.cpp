/*
 * Keeps the ordered list of playlist items in step with playback: it looks entries up, picks the
 * neighbour to play, lays start times along the list, turns a list time into an item and a
 * position, and takes entries out. The methods share m_deqFiles, and removal also rewrites the
 * current and next items. Lookups return an index that holds only until the next insert or erase.
 * Methods that change the schedule or drop items do not act on them here; they hand the affected
 * items back in lists for the caller to process.
 */
#include "VxPlaylistList.h"

#include <cmath>

#include "Base/VxClock.h"
#include "Base/VxLog.h"
#include "Helpers/VxTimecode.h"
#include "Classes/VxFileTimecode.h"
#include "XML/XMLProps.h"
#include "Video/VxComIdentity.h"

namespace {
constexpr char kSource[] = "VxPlaylistList.cpp";
constexpr HRESULT kNoSuchItem = static_cast<HRESULT>(0x80070585);  // ERROR_INVALID_INDEX
constexpr HRESULT kEmptyList = static_cast<HRESULT>(0x800710D2);   // ERROR_EMPTY

// Cut to 32 bits to fit the %X log formats; use it for logs, not to compare items.
UINT Address(const CVxItemRef& item) { return static_cast<UINT>(reinterpret_cast<uintptr_t>(item.Peek())); }

// One COM identity; null matches nothing.
bool Same(IUnknown* a, IUnknown* b) {
  return a && b && ComSameObject(a, b);
}

// Attach adds no reference, so this relies on Get() returning one already counted for the caller;
// the CComPtr then releases it.
CComPtr<CCoVxItem> Hold(const CVxItemRef& ref) {
  CComPtr<CCoVxItem> item;
  item.Attach(ref.Get());
  return item;
}
}  // namespace

// A null item counts as not skipped, so PlayableGet_I can return an entry that holds none.
bool VxItemSkipped(CCoVxItem* item) { return item && PropsBoolGet(item->Props(), u"skip", 0) != 0; }

LONG CVxPlaylistList::ItemIndexGet_I(const CVxItemRef& item) const {
  if (item.IsEmpty()) return -1;
  for (size_t i = 0; i < m_deqFiles.size(); ++i)
    if (m_deqFiles[i].IsEqualObject(item)) return static_cast<LONG>(i);
  return -1;
}

// Wider than ItemIndexGet_I: the object may be a listed item, the inner object of one, or another
// item around the same inner object. The first match in list order wins.
LONG CVxPlaylistList::ItemFind_I(IUnknown* object) const {
  if (!object) return -1;
  CComPtr<IUnknown> inner;  // the given item's inner object, when it is an item
  if (CComQIPtr<IVxItem> item{object}) item->ItemInnerGet(&inner.p);
  for (size_t i = 0; i < m_deqFiles.size(); ++i) {
    CComPtr<CCoVxItem> listed = Hold(m_deqFiles[i]);
    if (!listed) continue;
    if (Same(listed->GetUnknown(), object)) return static_cast<LONG>(i);
    CComPtr<IVxObject> own = listed->Inner();
    if (own && (Same(own, object) || (inner && Same(own, inner))))
      return static_cast<LONG>(i);
  }
  return -1;
}

// Gives an insert position, so the result may equal the size and must not be dereferenced
// unchecked. Negative values count back from the end: with 4 entries, -1 gives 4, -2 gives 3 and
// -9 is clamped to 0.
LONG CVxPlaylistList::IterAt_I(LONG index) const {
  const LONG count = static_cast<LONG>(m_deqFiles.size());
  if (index < 0) index += count + 1;
  return index < 0 ? 0 : index > count ? count : index;
}

bool CVxPlaylistList::ItemRemove_I(const CVxItemRef& item) {
  const LONG index = ItemIndexGet_I(item);
  if (index < 0) return false;
  m_deqFiles.erase(m_deqFiles.begin() + index);
  return true;
}

// The search begins beside `start`, not at it, and gives an empty result when `start` is not
// listed.
CVxItemRef CVxPlaylistList::PlayableGet_I(const CVxItemRef& start, bool loop, bool forward) const {
  const LONG from = ItemIndexGet_I(start);
  if (from < 0) return {};
  const LONG count = static_cast<LONG>(m_deqFiles.size());
  LONG at = from;
  bool wrapped = false;
  for (;;) {
    at += forward ? 1 : -1;
    if (at >= count || at < 0) {
      if (!loop || wrapped) return {};
      wrapped = true;
      at = forward ? 0 : count - 1;
    }
    CComPtr<CCoVxItem> item = Hold(m_deqFiles[at]);
    // With looping, a full circle ends at the start entry, so a lone unskipped item follows
    // itself; if it is skipped too, nothing is playable.
    if (at == from) return VxItemSkipped(item) ? CVxItemRef() : m_deqFiles[at];
    if (!VxItemSkipped(item)) return m_deqFiles[at];
  }
}

// Two sums run along the list: `offset` from the list's beginning and `start` on the clock, which
// a Specified item resets. With durations of 10, 5 and 20 s and the second item Specified at
// 12:00:00, the third starts at 12:00:05 and the first is set back to 11:59:50.
HRESULT CVxPlaylistList::ListTimesUpdate_I(const CVxItemRef& first, CVxItemRefs& add, CVxItemRefs& remove,
                                           INT middle) {
  LONGLONG offset = 0, start = 0;
  LONG index = 0;
  bool anchor = false;
  size_t at = 0;
  // Entries ahead of `first` only get their place refreshed and feed the sums, so the main loop
  // resumes with the right offset, clock and anchor.
  if (!first.IsEmpty()) {
    for (; at < m_deqFiles.size(); ++at) {
      CComPtr<CCoVxItem> item = Hold(m_deqFiles[at]);
      if (!item || m_deqFiles[at].IsEqualObject(first)) break;
      const LONGLONG duration = item->InOutDurationGet_I();
      item->ListPlaceSet(offset, index);
      if (item->StartTypeGet() == eVxST_Specified) {
        start = item->StartTimeGet();
        anchor = true;
      }
      start = VxTimeAdd(start, duration);
      offset = VxTimeAdd(offset, duration);
      ++index;
    }
    // When `first` is not reached, the list duration and the changed flag keep their previous
    // values.
    if (at >= m_deqFiles.size() || !m_deqFiles[at].IsEqualObject(first)) return S_OK;
    // Must run before the main loop, which can turn an Auto `first` into Off and report it for
    // removal; run afterwards, this would report it a second time.
    StartScheduleOf_I(first, add, remove);
  }
  for (; at < m_deqFiles.size(); ++at) {
    CComPtr<CCoVxItem> item = Hold(m_deqFiles[at]);
    if (!item) continue;
    item->ListPlaceSet(offset, index);
    item->UpdatePlayTime(false, false);
    const LONGLONG duration = item->InOutDurationGet_I();
    const eVxStartType mode = item->StartTypeGet();
    if (mode == eVxST_Specified) {
      start = item->StartTimeGet();
      if (!anchor) {
        // The items before the first anchor end exactly at it.
        LONGLONG back = start;
        // This walk can go back past `first`, since a new anchor also dates the entries before it.
        for (size_t j = at; j-- > 0;) {
          CComPtr<CCoVxItem> before = Hold(m_deqFiles[j]);
          if (!before || before->StartTypeGet() == eVxST_Specified) break;
          VX_ASSERT_TEXT_AT(kSource, before->StartTypeGet() == eVxST_Off, "(*IterRev)->m_eStartMode == eMST_Off");
          back = VxTimeSub(back, before->InOutDurationGet_I());
          before->StartSet(before->StartTypeGet(), back);
        }
      }
      anchor = true;
    } else if (mode == eVxST_Auto && !anchor) {
      // Without an earlier Specified item there is no clock time to follow, so the item drops to
      // Off and leaves the schedule.
      item->StartSet(eVxST_Off, start);
      remove.push_back(m_deqFiles[at]);
    } else {
      item->StartSet(mode, start);
      if (mode == eVxST_Auto) add.push_back(m_deqFiles[at]);
    }
    offset = VxTimeAdd(offset, duration);
    start = VxTimeAdd(start, duration);
    ++index;
  }
  // Times are in 100 ns units, so 150000000 becomes 15.0 seconds.
  m_dblListDuration = static_cast<double>(offset) / 1e7;
  m_bListChanged = middle;
  return S_OK;
}

// An Auto item goes into neither list here; ListTimesUpdate_I decides about it once it knows
// whether an anchor precedes it.
void CVxPlaylistList::StartScheduleOf_I(const CVxItemRef& item, CVxItemRefs& add, CVxItemRefs& remove) {
  CComPtr<CCoVxItem> held = Hold(item);
  if (!held) return;
  if (held->StartTypeGet() == eVxST_Specified) add.push_back(item);
  if (held->StartTypeGet() == eVxST_Off) remove.push_back(item);
}

// With an item, `seconds` is relative to that item and is not checked against its duration.
// Without one it runs over the whole list: for durations of 10, 5 and 20 s, 12 gives index 1 at 2
// s.
HRESULT CVxPlaylistList::DeqFilePosAndTimeGet_I(const CVxItemRef& item, double seconds, LONG* index,
                                                LONGLONG* position) const {
  LONGLONG pos = VxSecondsToTime(seconds);
  if (!item.IsEmpty()) {
    CComPtr<CCoVxItem> held = Hold(item);
    const LONG found = ItemFind_I(held ? held->GetUnknown() : nullptr);
    if (found < 0) return kNoSuchItem;
    VX_TRACE_AT(kSource, eVxLL_Info, "IVxPlaylistImpl2::PlaylistPosSet",
                u"IVxPlaylistImpl2::PlaylistPosSet(NULL,%.3f) GetByPtr_I:%X\n", seconds, Address(item));
    if (index) *index = found;
    if (position) *position = pos;
    return S_OK;
  }
  for (size_t i = 0; i < m_deqFiles.size(); ++i) {
    CComPtr<CCoVxItem> listed = Hold(m_deqFiles[i]);
    const LONGLONG duration = listed ? listed->InOutDurationGet_I() : 0;
    // Strictly less, so a time exactly on a boundary belongs to the following item at position 0.
    if (pos < duration) {
      if (index) *index = static_cast<LONG>(i);
      if (position) *position = pos;
      return S_OK;
    }
    pos = VxTimeSub(pos, duration);
  }
  VX_TRACE_AT(kSource, eVxLL_Warning, "IVxPlaylistImpl2::PlaylistPosSet",
              u"IVxPlaylistImpl2::PlaylistPosSet(NULL,%.3f) - WARNING !!! INVALID POS\n", seconds);
  if (m_deqFiles.empty()) return kEmptyList;
  CComPtr<CCoVxItem> last = Hold(m_deqFiles.back());
  if (index) *index = static_cast<LONG>(m_deqFiles.size() - 1);
  // Adds back the last duration subtracted by the loop, so the position lies at or past the last
  // item's end: 40 s in a 10, 5, 20 list gives index 2 at 25 s, still with S_OK.
  if (position) *position = VxTimeAdd(pos, last ? last->InOutDurationGet_I() : 0);
  return S_OK;
}

namespace {
// The first empty slot of the close list takes the item.
void CloseListAdd(CVxItemRef (&close)[2], const CVxItemRef& item) {
  // An empty item leaves its slot free for the next call. RemoveIter_I adds at most one item per
  // call.
  for (CVxItemRef& slot : close)
    if (slot.IsEmpty()) {
      slot = item;
      return;
    }
}
}  // namespace

// Two items without an inner object count as sharing; if just one lacks it, they do not.
bool VxItemsShareInner(const CVxItemRef& a, const CVxItemRef& b) {
  CComPtr<CCoVxItem> first = Hold(a), second = Hold(b);
  const CComPtr<IVxObject> x = first ? first->Inner() : nullptr;
  const CComPtr<IVxObject> y = second ? second->Inner() : nullptr;
  if (!x || !y) return !x && !y;
  return Same(x, y);
}

// Returns true only when no item is left to take over and playback has to stop. `target` is the
// replacement for the current item; one passed in already set is treated like the current item if
// it is removed in turn.
bool CVxPlaylistList::RemoveIter_I(LONG index, CVxItemRef& target, CVxItemRef& newNext, CVxItemRef (&close)[2],
                                   bool loop, double rate) {
  // The copy keeps the item referenced after its entry is erased. An index out of range throws
  // from at().
  const CVxItemRef element = m_deqFiles.at(static_cast<size_t>(index));
  VX_TRACE_AT(kSource, eVxLL_Info, "IVxPlaylistImpl2::RemoveIter_I", u"IVxPlaylistImpl2::RemoveIter_I(%08X) Cur:%08X Next:%08X\n",
              Address(element), Address(m_apCurItem), Address(m_apNextItem));
  if (!element.IsEqualObject(m_apCurItem) && !element.IsEqualObject(target)) {
    if (element.IsEqualObject(m_apNextItem)) {
      CloseListAdd(close, m_apNextItem);
      // Erased before choosing, so that the removed item cannot be picked as its own successor.
      m_deqFiles.erase(m_deqFiles.begin() + index);
      CVxItemRef chosen = NextItemGet_I(target.IsEmpty() ? m_apCurItem : target, true, rate);
      // A list that only leads back to the current item has no separate next item.
      if (chosen.IsEqualObject(m_apCurItem)) chosen = CVxItemRef();
      VX_TRACE_AT(kSource, eVxLL_Info, "IVxPlaylistImpl2::RemoveIter_I",
                  u"IVxPlaylistImpl2::RemoveIter_I() CHANGE NEXT:%08X->%08X(Init) (Close:%08X)\n", Address(m_apNextItem),
                  Address(chosen), Address(close[0]));
      newNext = chosen;
      m_apNextItem = chosen;
      return false;
    }
    VX_TRACE_AT(kSource, eVxLL_Info, "IVxPlaylistImpl2::RemoveIter_I", u"IVxPlaylistImpl2::RemoveIter_I() REMOVE:%08X\n",
                Address(element));
    CloseListAdd(close, element);
    m_deqFiles.erase(m_deqFiles.begin() + index);
    return false;
  }
  // After the erase the successor sits at the same index: removing index 1 of 4 makes the former
  // index 2 the target.
  m_deqFiles.erase(m_deqFiles.begin() + index);
  if (static_cast<size_t>(index) < m_deqFiles.size())
    target = m_deqFiles[index];
  else if (!m_deqFiles.empty() && loop)
    target = m_deqFiles.back();
  else
    target = CVxItemRef();
  if (target.IsEmpty()) {
    CloseListAdd(close, m_apCurItem);
    VX_TRACE_AT(kSource, eVxLL_Info, "IVxPlaylistImpl2::RemoveIter_I",
                u"IVxPlaylistImpl2::RemoveIter_I() LAST ITEM ->STOP (Close:%08X)\n", Address(m_apCurItem));
    newNext = CVxItemRef();
    m_apCurItem = CVxItemRef();
    m_apNextItem = CVxItemRef();
    return true;
  }
  // The prepared next item was chosen to follow the old current one, so it is closed and both next
  // references are cleared. m_apCurItem stays set; the caller learns its replacement from
  // `target`.
  CloseListAdd(close, m_apNextItem);
  VX_TRACE_AT(kSource, eVxLL_Info, "IVxPlaylistImpl2::RemoveIter_I",
              u"IVxPlaylistImpl2::RemoveIter_I() SWITCH CURRENT(%08X) -> (Set Next:%08X, Close Next:%08X)\n",
              Address(target), Address(newNext), Address(m_apNextItem));
  m_apNextItem = CVxItemRef();
  newNext = CVxItemRef();
  return false;
}

// The offset is narrowed to LONG, so it has to fit in 32 bits.
double VxPlaylistTCToTime(const VX_TIMECODE* tc, double rate, LONGLONG offsetFrames, double fallback) {
  VxStartTC start;
  start.Set(VxStartTC::State{static_cast<LONG>(offsetFrames), eVxSTS_None, false});
  return start.ToSeconds(tc, rate, fallback);
}

// A command is matched by its own object alone. Other items match by their inner object or by that
// of the break currently active in them, so media from a break still counts as the item's own.
bool VxItemIsSender(CCoVxItem* item, IUnknown* sender) {
  if (!item || !sender) return false;
  if (item->IsCommand()) return Same(item->GetUnknown(), sender);
  if (Same(item->Inner(), sender)) return true;
  const CVxItemRef active = item->Breaks_CurrentMediaGet();
  CComPtr<CCoVxItem> brk = Hold(active);
  return brk && Same(brk->Inner(), sender);
}
