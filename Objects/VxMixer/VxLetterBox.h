// The letter-box of a mixer input: each frame placed, centred and unscaled, on a new frame of the
// letter-box aspect ratio filled with a background colour.
#pragma once
#include "TypeLib/VxTypes.h"
#include "XML/XMLNode.h"
#include "windows.h"

// Reads "letter-box-ar" (two integers with one character between; without a digit the output's
// aspect) and "letter-box-bg" (default opaque black) from the input's property node. S_OK with a new
// frame in `out`; S_FALSE when fewer than 8 columns or rows would be added (out untouched);
// E_INVALIDARG without a frame or node; else the frame factory's or the overlay's error.
HRESULT LetterBoxFrame(IUnknown* frame, IUnknown** out, CoXMLNode* node, const VX_VID_PROPS& output);
