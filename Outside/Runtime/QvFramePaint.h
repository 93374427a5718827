// Drawing on a picture in CPU memory, given by its properties and plane pointers (top row first, as
// a frame hands them out): overlays of other pictures or of a colour, and printed text; and writing
// a picture to an image file. Plain functions, so that a frame in memory and a GPU frame locked for
// the CPU draw with one code.
#pragma once
#include <vector>

#include "TypeLib/Quorvel.h"

namespace corvane::runtime {

// A picture as 32-bit ARGB rows (straight alpha, top row first, width x 4 bytes a row).
struct QvPicture {
  LONG width = 0, height = 0;
  SHORT aspectX = 0, aspectY = 0;  // display aspect, 0 when unknown
  bool alpha = false;              // the source carried an alpha channel (ARGB32)
  std::vector<BYTE> bgra;
};

// The frame's picture read into `out` (a GPU frame's through a read lock); pictures without alpha
// are opaque.
HRESULT QvPictureRead(IQvFrame* frame, QvPicture* out);

// Multiplies the picture's alpha by the mask stretched over it: the alpha of an ARGB32 mask, the
// grey of any other (white keeps the picture, black removes it).
void QvPictureMaskApply(QvPicture* picture, const QvPicture& mask);

// Draws `overlay` (or, when null, a rectangle of the colour "color=" of `options`) into the
// rectangle of the picture, at the opacity `alpha`. The rectangle null is the whole picture, a zero
// size takes the overlay's natural size. Without eQvOF_NoAR the overlay keeps its aspect ratio,
// centred in the rectangle; a field flag draws that field's rows only. `options` of an overlay:
// "src.x= src.y= src.w= src.h=" the part of it shown (pixels), "flip=horz|vert|both" mirrors it,
// "rotate.angle=" (degrees, clockwise) turns it about the rectangle's centre shifted by
// "rotate.horz=" and "rotate.vert=" (pixels), "rotate.scale=" scales it (0: the largest size whose
// turned rectangle fits the rectangle), "rotate.crop=true" keeps it inside the rectangle.
// S_FALSE when nothing of it falls into the picture.
HRESULT QvPictureOverlay(const VX_VID_PROPS& props, const QV_VID_PTR& planes, const QvPicture* overlay,
                         const QV_RECT* rect, eQvOverlayFlags flags, double alpha, LPCWSTR options);

// Fills the whole picture with the colour (0xAABBGGRR): RGB pictures take it with its alpha as it
// is, others take it blended at its alpha over what the picture holds. VFW_E_INVALIDSUBTYPE for a
// pixel format that is not drawn on.
HRESULT QvPictureFill(const VX_VID_PROPS& props, const QV_VID_PTR& planes, DWORD color);

// Prints the text (lines split at "\n") in white into its box: `size` 1.0 is one row of the
// 20-row grid of the picture's height. The box is the text with a small margin, placed at the
// rectangle's top-left corner, or centred in it with eQvTF_Center, and clipped to it when the
// rectangle has a size; no rectangle is the whole picture. `params`: "face=NAME" the font family
// (a monospace face when that family is not installed), "bg-color=COLOUR" the box's fill
// (transparent by default). The box's edges fall on even pixels, so that the subsampled colour of
// YUV pictures changes inside it only. `box`, when given, receives the box in pixels.
HRESULT QvPicturePrint(const VX_VID_PROPS& props, const QV_VID_PTR& planes, LPCWSTR text, double size,
                       const QV_RECT* rect, eQvTextFlags flags, LPCWSTR params, RECT* box = nullptr);

// Writes the picture to an image file whose kind the name's extension gives: ".png" (with its
// alpha when the picture has one), ".jpg" or ".jpeg", ".bmp". HRESULT_FROM_WIN32(ERROR_UNSUPPORTED_TYPE)
// for another extension.
HRESULT QvPictureSave(const QvPicture& picture, LPCWSTR path);

}  // namespace corvane::runtime
