// The key a new entry of a time-keyed map takes: its wanted key, or 100 ns later for each entry
// already there. Many entries of one time form a run of keys; the probe remembers, per wanted key,
// how far the run reached, so that adding to a long run does not walk it again for every entry.
// The map's owner calls Forget whenever it erases an entry (a freed key may be the first free one
// again) or empties the map.
#pragma once
#include <limits>
#include <unordered_map>

#include "windows.h"

class VxFreeKeys {
 public:
  // The first free key at or after `wanted`, or when the run reaches the last key of the range
  // (a saturated time), the last free key before `wanted`; the caller fills it before the next probe.
  template <class Map>
  LONGLONG Find(const Map& map, LONGLONG wanted) {
    const auto known = m_reached.find(wanted);
    LONGLONG key = known == m_reached.end() ? wanted : known->second;
    for (auto it = map.lower_bound(key); it != map.end() && it->first == key; ++it) {
      if (key == std::numeric_limits<LONGLONG>::max()) return FreeBelow(map, wanted);
      ++key;
    }
    m_reached[wanted] = key;
    return key;
  }
  void Forget() { m_reached.clear(); }

 private:
  template <class Map>
  static LONGLONG FreeBelow(const Map& map, LONGLONG wanted) {
    LONGLONG key = wanted;
    while (key > std::numeric_limits<LONGLONG>::min() && map.count(key)) --key;
    return key;
  }

  std::unordered_map<LONGLONG, LONGLONG> m_reached;  // wanted key -> first key not known to be taken
};
