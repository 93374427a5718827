// Whole-picture routines of the frame path: the background fill and the scaling of a picture's
// rectangle into another picture's rectangle (a frame, or one field of it).
#pragma once
#include <cstdint>
#include <vector>

#include "TypeLib/VxTypes.h"
#include "../CGFormat.h"
#include "TypeLib/ZRCHARGENLib.h"
#include "Video/PicturePersist.h"
#include "windows.h"
#include "wingdi.h"


// Saves a picture of any format the conversions read (ARGB32 with straight alpha; RGB rows top
// first with a negative height, bottom first with a positive one; `nRowWidth` pixels a row) as a
// file of the type, through premultiplied ARGB32 (a transparent pixel keeps no colour).
// E_UNEXPECTED without pixels or a size, the conversion's error for a format it cannot read,
// E_OUTOFMEMORY, CO_E_NOT_SUPPORTED for a type without an encoder, E_FAIL when the encoder fails.
HRESULT PictureSaveToFile(const BYTE* pixels, const PIC_PROPS* props, LPCWSTR file, eCG_FileType type);

// A loaded picture (ARGB32, or RGB24 made opaque; the bottom row first with a positive height;
// rows of `stride` bytes, 0 for `nRowWidth` pixels) as ARGB32 rows top row first, width x 4
// bytes a row.
std::vector<uint8_t> PictureTopDownARGB(const BYTE* pixels, const PIC_PROPS& props, size_t stride = 0);

// Fills the picture with the colour (0xAABBGGRR; the alpha byte goes to ARGB32 pictures only):
// RGB, packed 4:2:2 (BT.709 for HDYC, else BT.601 studio range) and planar 4:2:0. E_NOTIMPL for
// other formats.
HRESULT PictureColorFill(BYTE* pixels, const VX_VID_PROPS& props, DWORD colour);
// Scales the source rectangle of `from` into the target rectangle of `to` (both pictures of
// `props`; null rectangles: the whole picture). `field` 0 or 1 scales that field into the same
// field, -1 the frame. `quality` as "output_rect.scaling_quality".
HRESULT PictureScale(const BYTE* from, BYTE* to, const VX_VID_PROPS& props, const RECT* source, const RECT* target,
                     INT quality, INT field);
