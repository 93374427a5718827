/*
 * Converts between timecodes and seconds from the start of a file through one stored state: the
 * frame number of time 0, its source and its drop-frame option. Set and SetFromText replace that
 * state, and Stamp can also learn it from a timecode that a frame carries. ToSeconds subtracts the
 * stored frame number and FromSeconds adds it back.
 */
#include "Classes/VxFileTimecode.h"

#include <algorithm>
#include <cmath>

#include "Helpers/VxTimecode.h"

namespace {
// The frame at `seconds` from the start of the file, 10 ms early so that a time a little before a
// frame boundary counts as that frame.
LONGLONG FramesAt(double seconds, double rate) { return static_cast<LONGLONG>((seconds + 0.01) * rate); }
}  // namespace

void VxStartTC::Set(const State& state) {
  AcquireSRWLockExclusive(&m_lock);
  m_state = state;
  ReleaseSRWLockExclusive(&m_lock);
}

VxStartTC::State VxStartTC::Get() const {
  AcquireSRWLockShared(&m_lock);
  const State state = m_state;
  ReleaseSRWLockShared(&m_lock);
  return state;
}

void VxStartTC::SetFromText(LPCWSTR text, double fileRate, eVxStartTCSource source) {
  State state;
  if (text && *text) {
    const VX_TIMECODE tc = VxTimecode::FromString(text, Rate(fileRate));
    const LONGLONG frames = VxTimecode::ToFrames(tc, Rate(fileRate));
    if (frames >= 0) {
      state.frames = static_cast<LONG>(frames);
      state.source = source;
      state.drop = (tc.eTCFlags & eVxTCF_DropFrame) != 0;
    }
  }
  // Reached for null, empty or rejected text too, so such a call replaces an earlier start with a
  // default State.
  Set(state);
}

LONG VxStartTC::SourceFlag(eVxStartTCSource source) {
  if (source == eVxSTS_File) return eVxTCF_SrcTC;
  if (source == eVxSTS_User) return eVxTCF_UserTC;
  return 0;
}

double VxStartTC::ToSeconds(const VX_TIMECODE* tc, double fileRate, double def) const {
  if (!tc || (tc->eTCFlags & eVxTCF_Invalid)) return def;
  const double rate = Rate(fileRate);
  const LONGLONG n = VxTimecode::ToFrames(*tc, rate) - Get().frames;
  // A timecode before the stored start gives 0, not a negative time.
  double seconds = static_cast<double>(std::max<LONGLONG>(n, 0)) / rate;
  if (std::fabs(std::trunc(rate) - rate) > 0.001) seconds += 0.003;
  return seconds;
}

VX_TIMECODE VxStartTC::FromSeconds(double seconds, double fileRate) const {
  const double rate = Rate(fileRate);
  const State state = Get();
  const LONGLONG frames = FramesAt(seconds, rate) + state.frames;
  VX_TIMECODE tc = VxTimecode::FromFrames(frames, rate, state.drop);
  if (!(tc.eTCFlags & eVxTCF_Invalid))
    tc.eTCFlags = static_cast<eVxTimecodeFlags>(tc.eTCFlags | SourceFlag(state.source));
  return tc;
}

void VxStartTC::Stamp(VX_TIMECODE& tc, LONGLONG start, double fileRate) {
  const double rate = Rate(fileRate);
  const LONGLONG k = FramesAt(static_cast<double>(start) / 10000000.0, rate);
  // Test and update share one exclusive hold, so two threads cannot both set the start. SRW locks
  // are not recursive: calling Get or Set in here would deadlock.
  AcquireSRWLockExclusive(&m_lock);
  const bool fromFile = (tc.eTCFlags & eVxTCF_SrcTC) != 0 && !(tc.eTCFlags & eVxTCF_Invalid);
  if (fromFile && m_state.source == eVxSTS_None) {
    // At 25 fps, a timecode of frame 90000 on a frame starting at 2 s (k = 50) puts time 0 at
    // 89950.
    const LONGLONG first = VxTimecode::ToFrames(tc, rate) - k;
    if (first >= 0) m_state = State{static_cast<LONG>(first), eVxSTS_File, (tc.eTCFlags & eVxTCF_DropFrame) != 0};
    ReleaseSRWLockExclusive(&m_lock);
    return;
  }
  const State state = m_state;
  ReleaseSRWLockExclusive(&m_lock);
  // A file's own timecode stays as it came unless the start has another source, which then
  // overwrites it.
  if (state.source == eVxSTS_None || (fromFile && state.source == eVxSTS_File)) return;
  tc = VxTimecode::FromFrames(state.frames + k, rate, state.drop);
  tc.eTCFlags = static_cast<eVxTimecodeFlags>(tc.eTCFlags | SourceFlag(state.source));
}
