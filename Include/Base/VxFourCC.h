// Facts about the pixel formats (eQvCC FourCC codes): sizes, layout kinds and names.
#pragma once
#include <cstddef>
#include <utility>

#include "TypeLib/VxTypes.h"

// Bits per pixel of a pixel format; 0 for codes without a fixed size (MJPG and the unknown ones).
INT FourCCBitsPerPixel(DWORD fcc);

// How many pixels a row of `rowBytes` bytes holds: 0 for code 0; v210 in whole groups of 128 bytes
// (48 pixels each); one byte per luma pixel for the planar YUV codes; otherwise from the bits per
// pixel, or the row bytes themselves when the code has none.
INT FourCCRowPixels(DWORD fcc, INT rowBytes);

// True for the codes with a row-bytes rule: r210, v210, I420, NV12, YV12, I422, YUY2, YV16, HDYC,
// YVYU, UYVY, ARGB32, RGB8, RGB24, RGB32.
bool FourCCIsKnown(DWORD fcc);
bool FourCCIsKnown(const DWORD* fcc);  // false for null

// Bytes of one row of `width` pixels (first plane of the planar codes); 0 for codes without a rule.
INT FourCCRowBytes(DWORD fcc, INT width);

// Planar YUV codes: I420, YV12, I422, Y422, Y444, YV16; NV12 counts when `nv12Counts`.
bool FourCCIsPlanarYUV(DWORD fcc, bool nv12Counts);
// r210, ARGB32, RGB8, RGB565, RGB555, RGB24, RGB32.
bool FourCCIsRGB(DWORD fcc);
// r210 and v210.
bool FourCCIs10Bit(DWORD fcc);

// Horizontal and vertical sub-sampling of chroma plane 1 or 2 against the first plane; (1, 1) for
// packed codes and other planes.
std::pair<INT, INT> FourCCPlaneDivisors(DWORD fcc, INT plane);

// Same memory layout: HDYC counts as UYVY and RGB32 as ARGB32.
bool FourCCSameFamily(DWORD a, DWORD b);
bool FourCCSameFamily2(DWORD a, DWORD b);

// Code of a pixel format name (case-insensitive), or of any other four-character ASCII text taken as
// its four bytes; 0 for null and every other text.
DWORD FourCCFromName(LPCWSTR name);

// The four letters of a code whose bytes (lowest first) are all printable ASCII; else an empty text.
// `text` holds at least `count` characters (5 are enough); returns `text`.
LPWSTR FourCCLetters(DWORD fcc, LPWSTR text, size_t count = 5);

// Text of a code: its letters, else its name ("BI_RGB", "RGB24", "ARGB32", ...), else "0x%X".
// `text` holds at least `count` characters (16 are enough); returns `text`, null for a null buffer.
LPWSTR FourCCToStr(DWORD fcc, LPWSTR text, size_t count = 16);
LPWSTR FourCCToStr2(DWORD fcc, LPWSTR text, size_t count = 16);
