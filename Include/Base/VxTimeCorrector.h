// Turns the times of incoming frames into one continuous output time line: an offset is added to
// every incoming time, and re-computed on the first frame, on break and last-frame flags and on
// jumps beyond a threshold, so that the output continues where the previous frame ended.
#pragma once
#include "Base/VxClock.h"

class VxTimeCorrector {
 public:
  // Forgets the offset; the next frame continues at `last`.
  void ResetTime(LONGLONG last);
  // The output start of the frame `in` (null: a frame of the default duration after the last one).
  // `kind` receives how the offset was re-computed: 1 first frame, 2 break, 3 last frame, 4 jump;
  // it is left alone for a frame that keeps the offset.
  LONGLONG CalcTime(const VX_VID_PROPS* props, const VX_TIME* in, LONGLONG* outEnd, LONGLONG threshold,
                    LONG* kind = nullptr);
  // The corrected copy of `in`, with flags that mark the first frame (eQvF_Break) and a
  // discontinuity of the input (eQvF_SkippedFrame). `kind` as CalcTime's, 0 for a normal frame.
  VX_TIME* CalcTimeEx(VX_TIME* out, const VX_VID_PROPS* props, const VX_TIME* in, LONGLONG threshold,
                      LONG* kind = nullptr);

  LONGLONG OffsetGet() const { return m_llOffset; }
  double LastGet() const { return m_dblLast; }
  double LastStartGet() const { return m_dblLastStart; }

 private:
  LONGLONG m_llOffset = VX_TIME_NONE;
  double m_dblLast = 0;       // end of the last output frame
  double m_dblLastStart = 0;  // start of the last output frame
};
