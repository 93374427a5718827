// Helpers over GDI+ for the character generator's pictures.
#pragma once
#include "gdiplus.h"

namespace GDIHelper {

// The index of the first GDI+ image encoder whose MIME type is exactly `mimeType`, with its class
// id in `clsid`; -1 for a missing argument, no encoders or none of that type.
int GetEncoderClsid(const WCHAR* mimeType, CLSID* clsid);

}  // namespace GDIHelper
