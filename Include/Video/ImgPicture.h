// The layout of a picture described by a PIC_PROPS record: its planes, pixel offsets, the shared
// rectangle preparation of the pixel routines, a 1:1 rectangle copy and the colour word to YUV.
#pragma once
#include "TypeLib/VxTypes.h"
#include "TypeLib/ZRCHARGENLib.h"

// Plane offsets and row pitches in bytes of a picture; `bottomUp` is set for RGB pictures with a
// positive height. `packedAsPlanar` describes packed 4:2:2 as planar 4:2:2 of the same size. False
// for a negative width, a row width below the width, odd widths on YUV or a format outside the list.
bool Img_PlaneLayout(const PIC_PROPS* props, LONG offsets[3], LONG pitches[3], bool* bottomUp,
                     bool packedAsPlanar = false);
// Byte offsets of the stored pixel (x, y) from the start of each plane.
bool Img_PixelOffset(const PIC_PROPS* props, LONG x, LONG y, LONG offsets[3], bool packedAsPlanar = false);
// Source and target rectangles of an operation between two pictures (null rectangle: the whole
// picture). S_OK when both are usable, S_FALSE when either lies outside its picture, E_INVALIDARG
// for missing records or an empty given rectangle.
HRESULT Img_PrepareRects(const PIC_PROPS* src, const PIC_PROPS* dst, RECT* srcOut, RECT* dstOut, bool scale,
                         const RECT* srcRect, const RECT* dstRect);
// Copies the prepared rectangle between two pictures of one format, plane by plane.
HRESULT Img_CopyRect(const BYTE* src, BYTE* dst, const PIC_PROPS* srcProps, const PIC_PROPS* dstProps,
                     const RECT* srcRect, const RECT* dstRect);
// 0xAABBGGRR to Y | U << 8 | V << 16, BT.601 studio range.
DWORD Img_ColorToYUV(DWORD color);
// The same with the BT.709 studio-range matrix (HDYC pictures).
DWORD Img_ColorToYUV709(DWORD color);

// Facts of the formats that the pixel routines share.
bool Img_IsRGB(DWORD fcc);
bool Img_IsYUV(DWORD fcc);
bool Img_IsPlanar(DWORD fcc);
bool Img_IsPacked422(DWORD fcc);
bool Img_Is420(DWORD fcc);
// Bits per pixel of a format of the list, 0 for any other.
INT Img_Bits(DWORD fcc);
// The stored row width (nRowWidth, or nWidth when that is 0).
inline LONG Img_RowWidth(const PIC_PROPS* p) { return p->nRowWidth ? p->nRowWidth : p->nWidth; }
