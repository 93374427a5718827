// The playlist's items in play order with the current, next and background item, and the list
// routines on them: look-ups by identity, the next playable item in either direction, the list
// times that give every item its offset, index and start time, the item and position of a list
// time, and the removal of one element with what the caller must then do.
//
// The routines take no lock: the owner calls them under its list lock (`Lock()`, re-entrant for
// its owning thread) as each one says.
#pragma once
#include <deque>
#include <vector>

#include "Base/VxAutoObj.h"
#include "Base/VxSynchro.h"
#include "CoVxItem.h"

using CVxItemRef = CAutoObj<CCoVxItem>;
using CVxItemRefs = std::vector<CVxItemRef>;

class CVxPlaylistList {
 public:
  CVxPlaylistList() = default;
  CVxPlaylistList(const CVxPlaylistList&) = delete;
  CVxPlaylistList& operator=(const CVxPlaylistList&) = delete;

  CRWSynchroLiteRW& Lock() { return m_lock; }
  std::deque<CVxItemRef>& Items() { return m_deqFiles; }
  size_t Count() const { return m_deqFiles.size(); }
  CVxItemRef m_apCurItem;
  CVxItemRef m_apNextItem;
  CVxItemRef m_apBGItem;

  // Index of the first element that is that item (object identity); -1 when absent or empty.
  LONG ItemIndexGet_I(const CVxItemRef& item) const;
  // Index of the first element that is `object`, or whose inner object is it (or the given item's
  // inner object); -1 when none matches or for null.
  LONG ItemFind_I(IUnknown* object) const;
  // The insertion index of `index`: negative counts from the end (-1 is the end), clamped to
  // 0 ... count.
  LONG IterAt_I(LONG index) const;
  // Erases the first element that is the item; true when one was.
  bool ItemRemove_I(const CVxItemRef& item);

  // The following (`forward`) or preceding item after `start` that is not skipped ("skip" true),
  // wrapping once with `loop`; `start` itself when the walk comes back to it unskipped; empty
  // when `start` is not listed or nothing else plays.
  CVxItemRef PlayableGet_I(const CVxItemRef& start, bool loop, bool forward) const;
  // The next item in play direction: forward for a rate above 0.
  CVxItemRef NextItemGet_I(const CVxItemRef& start, bool loop, double rate) const {
    return PlayableGet_I(start, loop, rate > 0);
  }

  // Re-times the list from `first` (the whole list when empty): offsets, indexes, start times
  // and the total duration. Items whose scheduled start appeared go to `add`, those whose one
  // went to `remove`; the caller hands them to its scheduler after the list lock.
  HRESULT ListTimesUpdate_I(const CVxItemRef& first, CVxItemRefs& add, CVxItemRefs& remove, INT middle);
  // The scheduler change that `item`'s own start asks for: a specified start to `add`, no start
  // to `remove` (what a re-time from the item gives the item itself).
  static void StartScheduleOf_I(const CVxItemRef& item, CVxItemRefs& add, CVxItemRefs& remove);
  double DurationGet() const { return m_dblListDuration; }

  // The element (`index`) and the position in it (100 ns) of `seconds`: inside `item` when one is
  // given (0x80070585 when it is not listed), else the list time's element; past the end the last
  // element with the position beyond its out point; 0x800710D2 for an empty list.
  HRESULT DeqFilePosAndTimeGet_I(const CVxItemRef& item, double seconds, LONG* index, LONGLONG* position) const;

  // Erases the element at `index`. `target` (the switch target), `newNext` and the close list (its
  // first empty slot) are filled as the caller must then act: switch to `target`, or stop the list
  // when the result is true (current and next cleared). `loop`: removing the last current item
  // switches to the first one. Removing an item that shares its inner object with the prepared
  // next item prepares the one after the current item instead.
  bool RemoveIter_I(LONG index, CVxItemRef& target, CVxItemRef& newNext, CVxItemRef (&close)[2], bool loop,
                    double rate);

 private:
  CRWSynchroLiteRW m_lock;
  std::deque<CVxItemRef> m_deqFiles;
  double m_dblListDuration = 0;
  INT m_bListChanged = 0;
};

// Seconds of a timecode for the playlist's timecode file calls at `rate` (25 when not above 0):
// its frame number less `offsetFrames`, never below 0, over the rate, plus 0.003 for a rate that
// is not whole (within 0.001). `fallback` for no timecode or an invalid one (negative flags).
double VxPlaylistTCToTime(const VX_TIMECODE* tc, double rate, LONGLONG offsetFrames, double fallback);

// True when `sender` sent for the item: its inner object or that of its active break; for a
// command item the item itself.
bool VxItemIsSender(CCoVxItem* item, IUnknown* sender);

// True when both items have the same inner object, or neither has one (empty references too).
bool VxItemsShareInner(const CVxItemRef& a, const CVxItemRef& b);

// True when the item's property "skip" is true.
bool VxItemSkipped(CCoVxItem* item);
