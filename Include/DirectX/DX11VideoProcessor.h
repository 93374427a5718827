// GPU picture copies of the video processor's path: the RGB transform copy draws a rectangle of
// one RGB texture into a rectangle of another of the same device with a pixel shader written for
// the job, mirroring, scaling (through a mip-mapped cut when the picture shrinks by more than about
// 1.59 times) and multiplying by a colour matrix on the way.
#pragma once
#include <string>

#include "DirectX/DXBase.h"

// The pixel shader text of a transform copy: the PS_FLIP_CONVERT constants when a mirror applies
// or a matrix is given; the mirror lines; the colour matrix by its length (13 floats or more: each
// channel from all four plus vecShift; 1 to 12: red, green and blue from red, green and blue plus
// each row's fourth value, alpha kept).
std::string DX_TransformRGBShaderText(bool mirror, size_t matrixCount);

// Copies `sourceRect` of the source (null or empty: the whole texture; reversed sides mirror) into
// `destinationRect` of the destination (null: the whole texture; zero width or height: a position
// where the source rectangle lands unscaled; reversed sides mirror). A rectangle reversed on both
// sides is not mirrored. `matrix` holds up to 20 floats (rows vecR, vecG, vecB, vecA, vecShift); a
// clear colour fills the destination first; `store` keeps the compiled shaders (null: the frame
// factory's side data). S_FALSE when nothing of the source rectangle lies in the source texture;
// E_INVALIDARG without both textures; else the result of the cut or the draw.
HRESULT DX_TextureTransformRGB(IUnknown* source, IUnknown* destination, const RECT* sourceRect,
                               const RECT* destinationRect, const FLOAT* matrix, size_t matrixCount,
                               const FLOAT* clearColour, IQvSideData* store);
