// Segments of a frame stream: a segment runs from one break frame to the next. For each segment
// the analyser keeps the wall-clock time it took, the media time its frames cover and the number
// of frames, and over the closed segments their count, average, minimum, maximum, last and total.
// Not locked: one thread feeds it, its owner reads the texts under its own lock.
#pragma once
#include "Base/VxClock.h"
#include "TypeLib/VxTypes.h"
#include "atlbase.h"

class VxTimeAnalizer {
 public:
  VxTimeAnalizer() { Init(); }

  // All statistics cleared, the clock parked (no segment open).
  void Init();
  // Adds the frame; a break frame first closes the open segment and starts a new one; no frame
  // closes the open segment and parks the clock.
  void OnTime(const VX_TIME* time);
  // True when a segment was open and was added to the statistics; the clock then reads 0
  // (restart) or is parked.
  bool SegmentClose(bool restart);
  // Drops the open segment; the clock reads 0 (restart) or is parked.
  void SegmentRestart(bool restart);
  // 0 wall time, 1 media time (seconds), 2 frames. Raises E_OUTOFMEMORY (an HRESULT) when the text
  // cannot be allocated.
  CComBSTR StatText(int kind);

  // The wall clock under the segment time (tests fix its time).
  VzUzaro& ClockGet() { return m_clock; }

 private:
  enum eKind { kWall = 0, kMedia = 1, kFrames = 2 };
  // Reading of the segment clock: the wall clock less the mark set when the segment started.
  LONGLONG SegmentTime() { return m_clock.TimeGet() - m_llZero; }
  void SegmentTimeSet(LONGLONG reading) { m_llZero = m_clock.TimeGet() - reading; }
  void CurrentClear();

  VzUzaro m_clock;
  LONGLONG m_llZero = 0;
  LONGLONG m_llCurMedia = 0;
  LONGLONG m_llCurFrames = 0;
  LONGLONG m_min[3] = {};
  LONGLONG m_max[3] = {};
  LONGLONG m_last[3] = {};
  LONGLONG m_total[3] = {};
  LONG m_nSegments = 0;
};
