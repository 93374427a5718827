// Output slots: the buffers' layout when a slot is locked, and its record when it is handed back.
#pragma once
#include "DcBoards.h"

namespace DcKit::Sim {

// Sizes the buffers of the slot just locked on an output stream (under the kit's lock).
void TxSlotStart(Stream& stream, const Standard& standard);
// Records the slot just handed back on the board's TX (under the kit's lock).
void TxSlotPlayed(Stream& stream);

}  // namespace DcKit::Sim
