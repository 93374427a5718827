// Drawing on a frame's picture: a layer of premultiplied colour (a solid rectangle, or a 32-bit
// ARGB picture scaled into a rectangle) blended over RGB, packed 4:2:2 and planar 4:2:0 pictures.
#pragma once
#include <vector>

#include "TypeLib/VxTypes.h"
#include "win/base.h"

namespace corvane::runtime {

// Premultiplied red, green, blue and alpha (0..1) of every pixel of a rectangle of the picture.
struct QvDrawLayer {
  RECT rect{};  // in picture pixels, top row 0, inside the picture
  std::vector<float> rgba;
  float* At(LONG x, LONG y) { return &rgba[4 * (static_cast<size_t>(y - rect.top) * (rect.right - rect.left) + (x - rect.left))]; }
};

// The rectangle of a QV_RECT in a picture of that size: pixels, fractions of the picture, or the
// 20-line grid (units of a twentieth of the height); a width or height of 0 takes the natural one.
RECT QvRectToPixels(const QV_RECT& rect, LONG width, LONG height, LONG naturalWidth, LONG naturalHeight);

// The shape (width over height, in target pixels) that keeps a picture's look: its display aspect
// (its size when the aspect is unknown) over the target's pixel aspect (the target's display aspect
// over its size; square pixels when unknown).
double QvPictureShape(double aspectX, double aspectY, LONG pictureWidth, LONG pictureHeight, double targetAspectX,
                      double targetAspectY, LONG targetWidth, LONG targetHeight);
// The largest rectangle of that shape (width over height) inside the target, centred in it.
RECT QvRectFit(RECT target, double shape);

// Which rows of the picture a blend touches: all of them, or one field's (rows counted from the top
// row 0: the first field the even rows, the second field the odd ones).
enum class QvFieldRows { All, First, Second };

// A layer of one colour (0xAABBGGRR) at an opacity over the rectangle (clipped to the picture).
bool QvLayerSolid(QvDrawLayer* layer, RECT target, LONG width, LONG height, DWORD color, double opacity);
// A layer of the picture (32-bit ARGB, straight alpha, top row first) scaled to the rectangle by area
// averaging, times the opacity; the part outside the picture is clipped.
bool QvLayerPicture(QvDrawLayer* layer, RECT target, LONG width, LONG height, const BYTE* bgra, LONG stride,
                    LONG pictureWidth, LONG pictureHeight, double opacity);

// Where and how a picture is turned: by `angle` degrees (clockwise on the picture) about the
// rectangle's centre shifted by `offsetX`, `offsetY` pixels, scaled by `scale` (0 or less: the
// largest scale at which the turned rectangle fits the rectangle); `crop` keeps the drawn part inside
// the rectangle, otherwise the turned corners reach past it.
struct QvTurn {
  double angle = 0, scale = 1, offsetX = 0, offsetY = 0;
  bool crop = false;
};
// A layer of the picture (as QvLayerPicture) stretched over the rectangle and turned as `turn`
// says, sampled bilinearly; the part outside the picture is clipped.
bool QvLayerTurned(QvDrawLayer* layer, RECT target, LONG width, LONG height, const BYTE* bgra, LONG stride,
                   LONG pictureWidth, LONG pictureHeight, const QvTurn& turn, double opacity);

// The picture (32-bit ARGB, straight alpha, top row first) at its own size with its top left pixel at
// (left, top), times the opacity, blended over the picture's rows of `rows`: exactly what a layer of
// it from QvLayerPicture through QvLayerBlend gives, without storing the layer. S_FALSE when nothing
// of it is inside the picture, VFW_E_INVALIDSUBTYPE for a pixel format that is not drawn on.
HRESULT QvPictureBlendOwnSize(const VX_VID_PROPS& props, const QV_VID_PTR& planes, const BYTE* bgra, LONG stride,
                              LONG pictureWidth, LONG pictureHeight, LONG left, LONG top, double opacity,
                              QvFieldRows rows = QvFieldRows::All);

// Blends the layer over the picture's rows of `rows` (plane pointers top row first, as a frame hands
// them out). In one field of a 4:2:0 picture the chroma rows alternate between the fields as the
// luma rows do. VFW_E_INVALIDSUBTYPE for a pixel format that is not drawn on.
HRESULT QvLayerBlend(const QvDrawLayer& layer, const VX_VID_PROPS& props, const QV_VID_PTR& planes,
                     QvFieldRows rows = QvFieldRows::All);

}  // namespace corvane::runtime
