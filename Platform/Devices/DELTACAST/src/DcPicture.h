// The pictures an RX delivers: colour bars, or slots read in a loop from a raw file.
#pragma once
#include <string>
#include <vector>

#include "DcModel.h"

namespace DcKit::Sim {

// Fills `slot` with frame `frame` of the source in the standard's slot layout.
void PictureFill(const Standard& standard, const std::string& raw, long long frame, std::vector<BYTE>& slot);

}  // namespace DcKit::Sim
