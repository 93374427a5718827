// Graph-clock time to audio time: pairs (clock, real) of a live source's audio, with the mean slope
// of a window of the last 100, so that video stamped on the graph clock follows the audio clock.
#pragma once
#include <deque>
#include <utility>

#include "win/sync.h"

class VxRealTimeMap {
 public:
  static constexpr size_t kWindow = 100;

  VxRealTimeMap();
  ~VxRealTimeMap();
  VxRealTimeMap(const VxRealTimeMap&) = delete;
  VxRealTimeMap& operator=(const VxRealTimeMap&) = delete;

  // Appends a pair; -1 when it goes back in either time (refused), else the pairs held.
  INT Add(LONGLONG clock, LONGLONG real);
  // The real time of a clock time: itself without pairs, shifted by the oldest pair's offset
  // until 8 slopes exist, then along the mean slope from the oldest pair.
  LONGLONG ClockToReal(LONGLONG clock);
  void Clear();
  size_t Count();

 private:
  CRITICAL_SECTION m_cs;
  std::deque<std::pair<LONGLONG, LONGLONG>> m_pairs;
  std::deque<double> m_slopes;
  double m_dblSlopeSum = 0.0;
};
