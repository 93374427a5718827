// Frames of the frame factory made from format records.
#pragma once
#include "TypeLib/Quorvel.h"

// A new frame with a picture of `props` (filled with the factory's default colour; zeroed instead
// when `fill` is false, for a caller that writes the whole picture) and no audio. E_POINTER without
// `out` or `props`; E_UNEXPECTED without the frame factory; otherwise the factory's error.
HRESULT FrameCreateFromProps(const VX_VID_PROPS* props, IQvFrame** out, bool fill = true);
