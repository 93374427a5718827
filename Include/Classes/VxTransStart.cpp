/*
 * Starts an item's transition from its description, and keeps a time-ordered map where a search
 * begins at a time or just after a known object.
 */
#include "Classes/VxTransStart.h"

#include <limits>

#include "Classes/VxProxy2.h"
#include "Video/VxComIdentity.h"

HRESULT TransitionStart_I(IVxTransPlaylist* playlist, CComPtr<IUnknown> item, INT mode, bool outgoing) {
  if (!playlist || !item) return E_POINTER;
  XMLNodePtr description = playlist->TransitionDescriptionGet(item, outgoing);
  if (description.IsEmpty()) return 1;
  return playlist->TransitionBegin(item, mode, description);
}

void CVxItemTimeMap::EntrySet(LONGLONG start, IUnknown* object, bool ready) {
  std::lock_guard lock(m_lock);
  m_entries[start] = Entry{CComPtr<IUnknown>(object), ready};
}

void CVxItemTimeMap::EntryRemove(LONGLONG start) {
  std::lock_guard lock(m_lock);
  m_entries.erase(start);
}

void CVxItemTimeMap::Clear() {
  // Entries are swapped out under the lock and released after it, so an object whose last release
  // calls back into this map does not meet a held lock.
  Map gone;
  {
    std::lock_guard lock(m_lock);
    gone.swap(m_entries);
  }
}

CComPtr<IUnknown> CVxItemTimeMap::FirstReady(Map::const_iterator from, LONGLONG before) const {
  for (auto it = from; it != m_entries.end() && it->first < before; ++it)
    if (it->second.ready) return it->second.object;
  return {};
}

CComPtr<IUnknown> CVxItemTimeMap::ItemAtTimeFind_I(LONGLONG time, IUnknown* current, double outputRate) {
  std::lock_guard lock(m_lock);
  if (time >= 0) return FirstReady(m_entries.lower_bound(time), std::numeric_limits<LONGLONG>::max());
  for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
    if (!ComSameObject(it->second.object, current)) continue;
    // The bound is exclusive: with `current` at 0 and a frame duration of 400000, a ready entry at
    // 399999 is found and one at 400000 is not.
    return FirstReady(std::next(it), it->first + ActiveFrameDuration(outputRate));
  }
  return {};
}
