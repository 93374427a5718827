// Conversion of the Flash picture (32-bit B G R A rows, top row first) into the pixel formats a Flash
// item reads: packed 4:2:2, planar 4:2:2 and 4:2:0 (chroma by fields), NV12 and the RGB layouts.
// YUV is studio-range BT.601; the alpha byte is ignored, so premultiplied pixels convert as
// darkened colours.
#pragma once
#include "win/base.h"

// A picture size: a negative height asks for the orientation of a caller's positive stride (RGB
// rows bottom-up, YUV rows top-down), a positive one for the other way.
struct FlashFrameSize {
  LONG width;
  LONG height;
};

// The code itself when known, the format an alias stands for (YUNV and YUYV: YUY2; UYNV and HDYC:
// UYVY), 0 otherwise.
DWORD NormalizeFormat(DWORD format);
// Bytes of one row (the luma row of planar layouts); 0 for an unknown format.
DWORD RowBytes(DWORD format, LONG width);
// Whether a picture of `format` with `rowStep` bytes a row and `size` can be converted.
bool IsValidFrameLayout(DWORD format, LONG rowStep, FlashFrameSize size);
// Bytes of scratch the conversion from ARGB32 into `format` needs (0 for most).
size_t ConversionScratchSize(DWORD format, FlashFrameSize size);
// Converts an ARGB32 picture into `format`. E_POINTER for a null picture, E_INVALIDARG for a layout
// either side cannot take (or a missing scratch where one is needed), and 0x84950000 OR the
// library's status when a routine reports one.
HRESULT ConvertArgbFrame(const BYTE* source, LONG sourceStep, DWORD format, BYTE* destination, LONG destinationStep,
                         FlashFrameSize size, BYTE* scratch);
