// What a received slot carries besides its picture: the input's audio channels, its ancillary
// packets and its timecodes.
#pragma once
#include "DcBoards.h"

namespace DcKit::Sim {

// Gathers the ancillary packets of the slot just locked on `stream` (under the kit's lock).
void SlotAncFill(const RxConfig& rx, Stream& stream);

}  // namespace DcKit::Sim
