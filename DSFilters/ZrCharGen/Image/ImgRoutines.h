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
