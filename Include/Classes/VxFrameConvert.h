// The one entry through which the transport converts a picture to other video properties.
#pragma once
#include "TypeLib/Quorvel.h"

// A new frame of `props` holding the picture of `source` scaled and converted into it (scaling
// quality 2); the source's time comes along. E_POINTER without an argument; the frame creation's
// or the conversion's failure.
HRESULT FrameConvertTo(IUnknown* source, const VX_VID_PROPS* props, IQvFrame** out);
