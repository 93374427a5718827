// Video media types: building one from a pixel format and a size, checking one, and reading one into
// the system's VX_VID_PROPS.
#pragma once
#include "Base/VxDib.h"
#include "DSTL/DSMediaType.h"
#include "TypeLib/VxTypes.h"

// Greatest common divisor of the magnitudes; 1 when both are 0.
LONGLONG gcd(LONGLONG a, LONGLONG b);

// The row of DibFormatTable for a code (first 32 bits of the subtype) or a full subtype; -1 when absent.
INT DibSubtypeIndex(DWORD code);
INT DibSubtypeIndexByGuid(REFGUID subtype);
// The row when the code is in the table and the size fits its multiples (a non-zero stride is the
// bitmap width and must be at least the width); else -1.
INT DibSizeCheck(DWORD code, LONG width, LONG height, LONG stride);
// The subtype of a pixel format: the RGB subtypes for the RGB codes, else the FourCC subtype.
GUID FourCCToSubtype(DWORD code);

// Replaces the record by a video type with a copy of the block. E_OUTOFMEMORY leaves it unchanged.
HRESULT VideoMediaTypeSet(AM_MEDIA_TYPE* pmt, REFGUID subtype, REFGUID formattype, ULONG cb, const void* data);
// A FORMAT_VideoInfo or FORMAT_VideoInfo2 type of an uncompressed picture; a non-zero stride (in
// pixels) becomes the bitmap width. E_INVALIDARG for another format type or a size the code refuses.
HRESULT VideoMediaTypeCreate(AM_MEDIA_TYPE* pmt, DWORD code, REFGUID formattype, LONG width, LONG height,
                             LONG stride);
// AvgTimePerFrame of a video type's block (every video format record starts with it), else 0.
REFERENCE_TIME VideoMediaTypeFrameTime(const AM_MEDIA_TYPE* pmt);

// A video type with a subtype and a block that covers its format record (VideoInfo, VideoInfo2,
// MPEGVideo or MPEG2Video).
HRESULT VideoMediaTypeCheck(const AM_MEDIA_TYPE* pmt);
// The older check: only FORMAT_VideoInfo and FORMAT_VideoInfo2 are accepted.
HRESULT VideoMediaTypeCheckVI(const AM_MEDIA_TYPE* pmt);

// Code and picture size of a video type.
struct DS_VIDEO_SIZE {
  DWORD fcc;           // first 32 bits of the subtype
  LONG nWidth;         // the target rectangle's width, or the bitmap width
  LONG nHeight;        // the bitmap height
  LONG nBitmapWidth;   // biWidth: the stride in pixels
};

// The DibFormatTable row of an uncompressed VideoInfo or VideoInfo2 type whose sizes fit the row's
// multiples, with its width, height (positive for YUV rows) and bitmap width; -1 when it does not
// qualify (the outputs are then left alone). Null outputs are allowed.
INT VideoMediaTypeSize(const AM_MEDIA_TYPE* pmt, LONG* pWidth, LONG* pHeight, LONG* pBitmapWidth);
// The same with the code; E_POINTER for a null out.
INT VideoMediaTypeSizeGet(const AM_MEDIA_TYPE* pmt, DS_VIDEO_SIZE* pSize);
// The size of any type that passes VideoMediaTypeCheck (its error is returned and the out zeroed).
HRESULT VideoMediaTypeInfo(const AM_MEDIA_TYPE* pmt, DS_VIDEO_SIZE* pSize);
// Code, width (source rectangle, else bitmap width), bitmap height and stride of a video type with
// a VideoInfo or VideoInfo2 block. E_POINTER for a null argument; VFW_E_INVALID_MEDIA_TYPE for
// another major or format type, no block, a zero bitmap width or height or a width above the
// stride; -1 (asserted) for a block shorter than its record.
HRESULT VideoInfoFromMediaType(const AM_MEDIA_TYPE* pmt, DS_VIDEO_SIZE* pSize);
// A video type of pixel format `code` (0: the source's) over a valid source video type, as the
// wanted format type (VideoInfo or VideoInfo2; anything else: the source's), keeping the source's
// size, rectangles, bit rates and frame duration. A VideoInfo2 result takes the interlace flags
// (-1: the source's) and the aspect given when both parts are set, else the source's, else width : height
// reduced. VFW_E_INVALID_MEDIA_TYPE for an unusable source; E_INVALIDARG for a code the size does
// not fit.
HRESULT VideoMediaTypeConvert(AM_MEDIA_TYPE* pmt, const AM_MEDIA_TYPE* source, REFGUID formattype, DWORD code,
                              LONG interlaceFlags, LONG aspectX, LONG aspectY);
// Row bytes of the first plane for that size; 0 for null.
INT VideoInfoRowBytes(const DS_VIDEO_SIZE* pSize);

// Pixel format, size, row bytes, rate, interlace and aspect of a video type, normalised. E_INVALIDARG
// for a null argument; E_UNEXPECTED for a VideoInfo2 type whose block is shorter than its record.
HRESULT VidPropsFromMediaType(const AM_MEDIA_TYPE* _pMT, VX_VID_PROPS* pVidProps);

// True when the format's table row is standard definition.
bool VideoFormatIsSD(LONG format);
// A 720-wide picture of 576, 486 or 480 lines, or a standard-definition format.
bool VidPropsIsSD(const VX_VID_PROPS* pVidProps);
