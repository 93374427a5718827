// Uncompressed picture layouts of bitmap headers and image files: the DirectShow video subtypes that
// a DIB can describe, their row and picture sizes, and the checks of a BITMAPINFOHEADER.
#pragma once
#include "objbase.h"
#include "win/bitmap.h"

// One uncompressed layout; the code is the first 32 bits of the subtype.
struct VX_DIB_FORMAT {
  GUID subtype;
  WORD nBitCount;
  WORD nWidthMultiple;   // the width must be a multiple of this
  WORD nHeightMultiple;  // and the height of this
  bool bPlanar;
  bool bYUV;
};

inline constexpr INT kDibFormatRows = 13;

// The table (kDibFormatRows rows, in search order).
const VX_DIB_FORMAT* DibFormatTable();
// The row of a code (FourCC or RGB subtype code); null when the table has none.
const VX_DIB_FORMAT* DibFormatFind(DWORD code);

// Bytes of one row of `width` pixels (first plane of planar rows); 0 for null, a negative width or
// a row that does not fit 32 bits.
DWORD DibRowBytes(const VX_DIB_FORMAT* row, LONG width);
// Bytes of a whole picture (all planes). Sizes are computed in 64 bits: a negative width or a picture
// whose size does not fit 32 bits gives 0 instead of a wrapped, too short size.
DWORD DibImageSize(const VX_DIB_FORMAT* row, LONG width, LONG height);

// Fills a header for the code: E_POINTER for null, E_INVALIDARG for a code not in the table or a
// picture too large to describe.
HRESULT DibHeaderInit(DWORD code, LONG width, LONG height, BITMAPINFOHEADER* header);
// The picture size of the code: E_POINTER for null (else *size is first set to 0), E_INVALIDARG for
// an unknown code or a picture too large to describe.
HRESULT DibImageSizeGet(DWORD code, LONG width, LONG height, DWORD* size);
// True when the header describes a picture of the table (BI_RGB and BI_BITFIELDS by their bit count;
// any other code only with its layout's bit count); then biSizeImage is corrected to the picture's size.
bool DibHeaderCheck(BITMAPINFOHEADER* header);
