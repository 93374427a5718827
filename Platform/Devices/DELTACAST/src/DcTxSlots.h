// Output slots: the buffers' layout when a slot is locked, and its record when it is handed back.
#pragma once
#include "DcBoards.h"

namespace DcKit::Sim {

// Sizes the buffers of the slot just locked on an output stream (under the kit's lock).
void TxSlotStart(Stream& stream, const Standard& standard);
// Records the slot just handed back on the board's TX (under the kit's lock).
void TxSlotPlayed(Stream& stream);
// Whether a TX of the board loops back into the RX.
bool RxLooped(const BoardState& state, int rx);
// Gives the RX slot just locked the oldest looped slot: its picture, packets, audio and timecode.
void RxLoopTake(BoardState& state, Stream& stream);

}  // namespace DcKit::Sim
