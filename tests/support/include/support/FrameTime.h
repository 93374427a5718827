// A frame's time record from its start, end and flags, for tests that feed frames through time.
#pragma once
#include "TypeLib/VxTypes.h"

namespace corvane::test {

inline VX_TIME FrameTime(LONGLONG start, LONGLONG end, LONG flags = 0) {
  VX_TIME t{};
  t.rtStartTime = start;
  t.rtEndTime = end;
  t.eFFlags = static_cast<eVxFrameFlags>(flags);
  return t;
}

}  // namespace corvane::test
