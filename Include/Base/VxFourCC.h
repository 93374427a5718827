// Facts about the pixel formats (eQvCC FourCC codes) that the core needs to measure rows.
#pragma once
#include "TypeLib/VxTypes.h"

// Bits per pixel of a pixel format; 0 for codes without a fixed size (MJPG and the unknown ones).
INT FourCCBitsPerPixel(DWORD fcc);

// How many pixels a row of `rowBytes` bytes holds: 0 for code 0; v210 in whole groups of 128 bytes
// (48 pixels each); one byte per luma pixel for the planar YUV codes; otherwise from the bits per
// pixel, or the row bytes themselves when the code has none.
INT FourCCRowPixels(DWORD fcc, INT rowBytes);
