// The key of a live object's main picture: an 8-bit frame (RGB8, top-down, one byte a pixel) made
// from the mask source's picture, sized like the main picture when its properties are given.
#pragma once
#include "TypeLib/Quorvel.h"
#include "TypeLib/VxTypes.h"

// The 8-bit mask of `source` (any frame object) at the size of `target` when that is a valid
// picture description, else at the source's own size; it carries the source's time record.
// E_POINTER without a source, E_INVALIDARG for a source without a usable picture, E_UNEXPECTED
// without the frame factory; a failure of the factory or of the mask extraction unchanged.
HRESULT FrameMaskGet(IUnknown* source, const VX_VID_PROPS* target, IQvFrame** out);

// The properties of the mask frame made from `base`: RGB8, top-down, an even width for YUV, rows
// of whole pixels of the base row rounded up to 8 bytes.
VX_VID_PROPS MaskPropsFrom(const VX_VID_PROPS& base);
