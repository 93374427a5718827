// The times of a frame-level frame (VX_TIME) against a framework unit's times, both ways: start and
// end, the continuing times of a stream, segments (a new one where the frame carries eQvF_Break)
// and the timecode; and the frame-level named strings and data blocks against a media frame's
// property node and side data (SEI user data as the block "sei_user").
#pragma once
#include <memory>
#include <vector>

#include "TypeLib/Quorvel.h"
#include "TypeLib/VxTypes.h"
#include "nvkit/media/MediaObjects.h"

namespace nvkit {

// The unit times of frame-level time `time`, in 100-ns units. `templ` is the previous unit of the
// stream: with `continueTimes` the unit starts at its end; `segment` when given is the unit's own.
NvTime TimeFromQv(const VX_TIME& time, const NvTime* templ, const NvTime::Segment* segment, bool continueTimes);
// The frame-level time of unit times; eQvF_Break on the unit that holds its segment's start.
VX_TIME TimeToQv(const NvTime& times);

struct QvSideDataRead {
  std::vector<NvFrameSideData> side_data;
  std::shared_ptr<INode> props;  // none when no string or block was kept
};

// The frame's strings as texts of the node; its blocks: byte count 0 as the integer of the address
// field, ids beginning with "sei_user" (any case) as SEI side data, others as media chunks.
QvSideDataRead SideDataFromQv(IQvSideData* frame);
// The frame's private props (integers as blocks of byte count 0, other scalars as strings, media
// chunks as blocks) and its SEI side data as "sei_user" onto the frame-level frame.
void SideDataToQv(const IMediaFrame& frame, IQvSideData* target);

}  // namespace nvkit
