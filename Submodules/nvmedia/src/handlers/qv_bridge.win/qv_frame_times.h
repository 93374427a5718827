// The times of a frame-level frame (VX_TIME) against a framework unit's times, both ways: start and
// end, the continuing times of a stream, segments (a new one where the frame carries eQvF_Break)
// and the timecode.
#pragma once
#include "TypeLib/VxTypes.h"
#include "nvkit/media/MediaObjects.h"

namespace nvkit {

// The unit times of frame-level time `time`, in 100-ns units. `templ` is the previous unit of the
// stream: with `continueTimes` the unit starts at its end; `segment` when given is the unit's own.
NvTime TimeFromQv(const VX_TIME& time, const NvTime* templ, const NvTime::Segment* segment, bool continueTimes);
// The frame-level time of unit times; eQvF_Break on the unit that holds its segment's start.
VX_TIME TimeToQv(const NvTime& times);

}  // namespace nvkit
