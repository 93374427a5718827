// The generator's pixel library on raw memory: fills, borders and mixing of pictures described by
// PIC_PROPS records. None of them keeps state; any number of threads may run them on different
// pictures.
#pragma once
#include "TypeLib/VxTypes.h"
#include "TypeLib/ZRCHARGENLib.h"

// Fills the rectangle (null: the whole picture) with the colour 0xAABBGGRR at the opacity (clamped
// to 0-255); field -1 the whole picture, 0 or 1 that field.
HRESULT Img_FillColor(BYTE* dst, const PIC_PROPS* props, DWORD color, const RECT* rect, INT opacity, INT field);
// Draws the chosen sides (bit 0 top, 1 left, 2 bottom, 3 right as displayed; -1 all) of a border
// of `thickness` pixels inside the rectangle.
HRESULT Img_DrawBorder(BYTE* dst, const PIC_PROPS* props, DWORD color, INT thickness, const RECT* rect, INT opacity,
                       INT sides);
// Mixes the source rectangle onto the target rectangle of a picture of the same format through the
// alpha plane (an 8-bit plane of the source's sizes, stored bottom-up when `alphaBottomUp`); ARGB32
// takes the alpha from the source pixels. `globalAlpha` -1: straight per-pixel mixing; 0-255: the
// source is premultiplied and weighted by it (255 as 256). Field -1 the whole picture, 0 or 1 that
// field.
HRESULT Img_MixAlpha1Ch(const BYTE* src, const BYTE* alpha, BYTE* dst, INT globalAlpha, const PIC_PROPS* srcProps,
                        const PIC_PROPS* dstProps, bool alphaBottomUp, const RECT* srcRect, const RECT* dstRect,
                        INT field);
// second = (first x w1 + second x w2) / 256 over the common area of two pictures of one format.
HRESULT Img_MixWeighted(const BYTE* first, BYTE* second, INT w1, INT w2, const PIC_PROPS* firstProps,
                        const PIC_PROPS* secondProps);
// Converts the common top-left area of two pictures from the source's format to the target's.
// A bottom-up source shown on a top-down target is turned over: into scratch (the caller's or one
// of the call) with `keepSource`, else in place. Pairs without a conversion leave the target as it
// was (S_OK); pairs that have none to offer give E_NOTIMPL.
HRESULT Img_Convert2(const BYTE* src, BYTE* dst, const PIC_PROPS* srcProps, const PIC_PROPS* dstProps,
                     const RECT* unused1, const RECT* unused2, bool keepSource, BYTE* scratch);
// Resizes one plane (or one picture of 1, 3 or 4 interleaved channels) from the source rectangle
// onto the target rectangle, both in the plane's stored rows; the library's status as the result.
HRESULT Img_ResizePlane(const BYTE* src, INT srcStep, const RECT* srcRect, BYTE* dst, INT dstStep, const RECT* dstRect,
                        INT channels, INT interpolation);
// Resizes the source rectangle onto the target rectangle of a picture of the same format.
// Interpolation: 1 nearest, 2 linear, 4-7 cubic, 8 super-sampling, 16 Lanczos; 32 nearest, 33
// linear, 34 super-sampling when shrinking, else cubic. The first failing plane's error is returned.
HRESULT Img_Resize(const BYTE* src, BYTE* dst, const PIC_PROPS* srcProps, const PIC_PROPS* dstProps,
                   const RECT* srcRect, const RECT* dstRect, INT interpolation, BYTE* work);
// Resizes field by field: -1 both, 0 or 1 that field.
HRESULT Img_ResizeFields(const BYTE* src, BYTE* dst, const PIC_PROPS* srcProps, const PIC_PROPS* dstProps,
                         const RECT* srcRect, const RECT* dstRect, INT interpolation, BYTE* work, INT ignored,
                         INT field);
// Converts and resizes the source rectangle into the target rectangle.
HRESULT Img_ConvertScale(const BYTE* src, BYTE* dst, const PIC_PROPS* srcProps, const PIC_PROPS* dstProps,
                         const RECT* srcRect, const RECT* dstRect, INT unused, INT interpolation);
// The 3 x 3 Gaussian blur, `passes` times (at least once), the picture's edge pixels repeated.
HRESULT Img_Blur(const BYTE* src, BYTE* dst, const PIC_PROPS* srcProps, const PIC_PROPS* dstProps, INT passes,
                 BYTE* temp);
