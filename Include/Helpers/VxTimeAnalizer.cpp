/*
 * Splits a stream of frame times into segments and keeps totals, minimum, maximum and last value
 * of their wall time, media time and frame count. OnTime adds each frame to the open segment; a
 * break frame, or a null time, first goes through SegmentClose, which moves the current counts
 * into the statistics. StatText renders the result. Init must run first, since it sets the
 * minimums and parks the segment clock.
 */
#include "Helpers/VxTimeAnalizer.h"

#include <algorithm>
#include <climits>

#include "Base/VxLog.h"
#include "Base/VxText.h"

namespace {
constexpr const char* kSource = "Include\\Helpers\\VxStat";
// Parked: 10000 days before zero, so that any reading is negative and counts as no segment open.
constexpr LONGLONG kParked = -8640000000000000LL;

// Bit 0 must be set with bits 4 and 5 clear: 0x01 and 0x03 are breaks, 0x11 is not.
bool IsBreak(const VX_TIME& time) { return (time.eFFlags & 0x31) == 1; }
double Seconds(LONGLONG t) { return static_cast<double>(t) / 1e7; }
}  // namespace

void VxTimeAnalizer::CurrentClear() {
  m_llCurMedia = 0;
  m_llCurFrames = 0;
}

void VxTimeAnalizer::Init() {
  CurrentClear();
  std::fill(std::begin(m_min), std::end(m_min), LLONG_MAX);
  std::fill(std::begin(m_max), std::end(m_max), 0);
  std::fill(std::begin(m_last), std::end(m_last), 0);
  std::fill(std::begin(m_total), std::end(m_total), 0);
  m_nSegments = 0;
  SegmentTimeSet(kParked);
}

bool VxTimeAnalizer::SegmentClose(bool restart) {
  const LONGLONG wall = SegmentTime();
  if (wall <= 0) {
    // With no wall time measured nothing is recorded: frames counted before the first break are
    // dropped here on restart, but kept when restart is false.
    if (restart) {
      SegmentTimeSet(0);
      CurrentClear();
    }
    return false;
  }
  // The order must match kWall, kMedia and kFrames, by which StatText indexes the arrays.
  const LONGLONG values[3] = {wall, m_llCurMedia, m_llCurFrames};
  for (int k = 0; k < 3; ++k) {
    m_total[k] += values[k];
    m_last[k] = values[k];
    m_min[k] = std::min(m_min[k], values[k]);
    m_max[k] = std::max(m_max[k], values[k]);
  }
  ++m_nSegments;
  SegmentTimeSet(restart ? 0 : kParked);
  CurrentClear();
  return true;
}

// Discards the open segment without adding it to the statistics.
void VxTimeAnalizer::SegmentRestart(bool restart) {
  SegmentTimeSet(restart ? 0 : kParked);
  CurrentClear();
}

void VxTimeAnalizer::OnTime(const VX_TIME* time) {
  if (!time) {
    SegmentClose(false);
    return;
  }
  WCHAR frameText[128];
  WCHAR mediaText[64];
  if (IsBreak(*time)) {
    VX_TRACE_AT(kSource, eVxLL_Trace, "VxTimeAnalizer::OnTime", u"CLOSE SEG:%ws (%I64d Frames %ws len)",
                FrameTimeToStr(time, frameText, 128), m_llCurFrames, RefTimeToStr(m_llCurMedia, mediaText));
    // The break frame itself is counted below, as the first of the new segment.
    SegmentClose(true);
  }
  const bool first = m_llCurFrames == 0;
  m_llCurMedia += time->rtEndTime - time->rtStartTime;
  m_llCurFrames += 1;
  VX_TRACE_AT(kSource, eVxLL_Trace, "VxTimeAnalizer::OnTime", u"%wsSEG:%ws (%I64d Frames %ws len)",
              first ? u"OPEN " : u"", FrameTimeToStr(time, frameText, 128), m_llCurFrames,
              RefTimeToStr(m_llCurMedia, mediaText));
}

CComBSTR VxTimeAnalizer::StatText(int kind) {
  WCHAR text[256];
  if (kind == kFrames) {
    if (m_nSegments == 0) {
      swprintf_s(text, 256, u"cur:%I64d", m_llCurFrames);
    } else {
      swprintf_s(text, 256, u"%d seg (avg:%.3f min:%I64d max:%I64d last:%I64d) total:%I64d cur:%I64d",
                 static_cast<INT>(m_nSegments), static_cast<double>(m_total[kFrames]) / m_nSegments, m_min[kFrames],
                 m_max[kFrames], m_last[kFrames], m_total[kFrames] + m_llCurFrames, m_llCurFrames);
    }
  } else {
    const int k = kind == kMedia ? kMedia : kWall;
    LONGLONG cur = k == kMedia ? m_llCurMedia : SegmentTime();
    // A parked clock reads negative and is shown as 0.
    if (cur < 0) cur = 0;
    if (m_nSegments == 0) {
      swprintf_s(text, 256, u"cur:%.3f", Seconds(cur));
    } else {
      // The average covers closed segments only, while the total includes the open one: 2 s and 4
      // s closed with 1 s open give avg 3.000, total 7.000.
      swprintf_s(text, 256, u"%d seg (avg:%.3f min:%.3f max:%.3f last:%.3f) total:%.3f cur:%.3f",
                 static_cast<INT>(m_nSegments), Seconds(m_total[k]) / m_nSegments, Seconds(m_min[k]), Seconds(m_max[k]),
                 Seconds(m_last[k]), Seconds(m_total[k] + cur), Seconds(cur));
    }
  }
  CComBSTR out(text);
  if (!out) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  return out;
}
