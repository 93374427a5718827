// The walk over the kit's boards that both DELTACAST classes list their channels with: one entry
// per receive (capture) or transmit (render) channel of every board that opens, named after the
// board and the channel, with the board's IP configuration for IP boards.
#pragma once
#include <functional>

#include "DCIPConfig.h"
#include "XML/XMLNode.h"

namespace DCHelper {

// One channel as the walk found it.
struct DCChannelListing {
  LPCWSTR name = nullptr;  // "DELTA-3G-44 0 RX2 3G-SDI"
  ULONG boardType = 0;
  ULONG boardIndex = 0;
  int channel = 0;
  ULONG receivers = 0;  // nRX of the board
  ULONG transmitters = 0;
  bool keying = false;  // a board with the on-board keyer (types 1, 3, 7)
  const DC_IP_CONFIG* ipConfig = nullptr;  // the board's record when it is an IP board with a valid one
};

// The board types whose names carry "-key".
bool IsKeyingBoard(ULONG boardType);
// The name of a board type ("UNKNOWN board" for one the kit does not name).
LPCWSTR BoardTypeName(ULONG boardType);

// Walks every board of the kit, calling `onChannel` for each channel of the side. S_OK, or the
// HRESULT of a failed VHD_GetApiInfo (logged as the side logs it); E_OUTOFMEMORY when a name cannot
// be made. A board that does not open is logged and skipped.
HRESULT BoardsWalk(const XMLNodePtr& props, eIPSide side, const std::function<void(const DCChannelListing&)>& onChannel);

}  // namespace DCHelper
