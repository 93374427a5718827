// Text pictures: lines of coloured text drawn into a transparent 32-bit ARGB frame of the frame
// factory (top row first), sized to the text.
#pragma once
#include "TypeLib/Quorvel.h"

namespace VxTextPicture {
// `markup` holds lines separated by "\n"; a line holds runs "<text color=NAME>words</text>" (the
// colour as colour texts are read, quotes allowed; text outside a run is white). Within a line,
// "\t" separates cells: every cell of the picture gets the width of the widest one and its text is
// centred there, so that cells of a row line up with evenly spaced marks. `textSize` is the font's
// size in pixels. `options`: "padding=N" pixels of free border (default an eighth of the size),
// "face=NAME" the font family (default "Sans"). E_INVALIDARG for no markup or a size not above 0.
HRESULT Create(LPCWSTR markup, double textSize, LPCWSTR options, IQvFrame** out);
}  // namespace VxTextPicture
