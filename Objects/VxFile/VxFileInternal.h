// Frames as the object layer's internal frame interface, whatever process made them.
#pragma once
#include "TypeLib/Internal.h"

// `frame` as IVxFrame_I of this process: a local frame is asked directly, another process's frame
// goes through the factory's local copy, and when neither works through its buffer copied into this
// process. E_INVALIDARG without a frame.
HRESULT Frame_VxFrameGet(IUnknown* frame, IVxFrame_I** out);
