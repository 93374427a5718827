// The playlist's and the item's companions of a transition: starting one from an item's
// transition description, and the time-ordered map of the playlist's entries in which the next
// item is found. (The work routine that prepares or closes an item's breaks is the break list's,
// Classes/VxBreaksImpl.)
#pragma once
#include <map>
#include <mutex>

#include "XML/XMLNode.h"
#include "atlbase.h"

// What the playlist gives a transition start: the description of the item's transition (the
// outgoing item's "transition_out" node when `outgoing` is set, else the incoming item's
// "transition_in" node, with its times; empty when there is none) and the start itself.
class IVxTransPlaylist {
 public:
  virtual XMLNodePtr TransitionDescriptionGet(IUnknown* item, bool outgoing) = 0;
  virtual HRESULT TransitionBegin(IUnknown* item, INT mode, XMLNodePtr description) = 0;

 protected:
  ~IVxTransPlaylist() = default;
};

// Starts the transition that the item's description asks for; `item` is consumed. 1 when the
// item has no transition, else the playlist's result.
HRESULT TransitionStart_I(IVxTransPlaylist* playlist, CComPtr<IUnknown> item, INT mode, bool outgoing);

// The playlist's entries by start time (100 ns), each an object with a ready flag.
class CVxItemTimeMap {
 public:
  void EntrySet(LONGLONG start, IUnknown* object, bool ready);
  void EntryRemove(LONGLONG start);
  void Clear();

  // With a negative `time`: the first ready entry after the entry of `current` (by identity)
  // that starts less than one output frame duration (of `outputRate`, standard durations) after
  // it. With a time of 0 or more: the first ready entry at or after it. Else empty.
  CComPtr<IUnknown> ItemAtTimeFind_I(LONGLONG time, IUnknown* current, double outputRate);

 private:
  struct Entry {
    CComPtr<IUnknown> object;
    bool ready = false;
  };
  using Map = std::map<LONGLONG, Entry>;
  CComPtr<IUnknown> FirstReady(Map::const_iterator from, LONGLONG before) const;

  std::mutex m_lock;
  Map m_entries;
};
