/*
 * Fits a line to the pairs of clock and audio time that Add collects, and ClockToReal reads times
 * off that line. Both keep to one lock, since they may be called from different streaming threads.
 * The line is anchored at the oldest pair held, so it moves along with the window.
 */
#include "VxRealTimeMap.h"

#include <cmath>

#include "Base/VxSynchro.h"

VxRealTimeMap::VxRealTimeMap() { InitializeCriticalSection(&m_cs); }
VxRealTimeMap::~VxRealTimeMap() { DeleteCriticalSection(&m_cs); }

INT VxRealTimeMap::Add(LONGLONG clock, LONGLONG real) {
  CAutoCS lock(&m_cs);
  // Equal times are accepted, so both columns stay in non-falling order and the span below is
  // never negative.
  if (!m_pairs.empty() && (m_pairs.back().first > clock || m_pairs.back().second > real)) return -1;
  m_pairs.emplace_back(clock, real);
  if (m_pairs.size() > kWindow) m_pairs.pop_front();
  if (m_pairs.size() > 2) {
    const auto& oldest = m_pairs.front();
    const auto& newest = m_pairs.back();
    const LONGLONG span = newest.first - oldest.first;
    if (span > 0) {  // equal clock times give no slope
      const double slope = static_cast<double>(newest.second - oldest.second) / static_cast<double>(span);
      m_slopes.push_back(slope);
      // The running sum must change together with the queue, as the mean is taken from it without
      // a loop.
      m_dblSlopeSum += slope;
      if (m_slopes.size() > kWindow) {
        m_dblSlopeSum -= m_slopes.front();
        m_slopes.pop_front();
      }
    }
  }
  return static_cast<INT>(m_pairs.size());
}

LONGLONG VxRealTimeMap::ClockToReal(LONGLONG clock) {
  CAutoCS lock(&m_cs);
  if (m_pairs.empty()) return clock;
  const auto& oldest = m_pairs.front();
  if (m_slopes.size() < 8) return clock + (oldest.second - oldest.first);
  // With a slope of 1.001 and an oldest pair of (0, 500), clock 10000 gives 10010 + 500 = 10510.
  const double slope = m_dblSlopeSum / static_cast<double>(m_slopes.size());
  return static_cast<LONGLONG>(std::llround(slope * static_cast<double>(clock - oldest.first))) + oldest.second;
}

void VxRealTimeMap::Clear() {
  CAutoCS lock(&m_cs);
  m_pairs.clear();
  m_slopes.clear();
  m_dblSlopeSum = 0.0;
}

size_t VxRealTimeMap::Count() {
  CAutoCS lock(&m_cs);
  return m_pairs.size();
}
