// The colour transform matrix that the GPU conversion applies to a frame, from the object's
// setting "gpu.rgb_transform_matrix": a preset name ("RGB_YUV_709", ...) or a list of numbers.
#pragma once
#include <cstddef>
#include <vector>

#include "XML/XMLNode.h"
#include "atlbase.h"

// The matrix of a setting text: 12 values (3 rows of coefficients and an offset), or 20 when 13
// or more numbers are given. A preset name (any case) gives its matrix; numbers fill it: 1 the
// diagonal, 2 the diagonal and the offsets, 3 to 6 the diagonal then the offsets of rows 1 to 3,
// 7 to 12 the values in row order. False (matrix empty) for a text without a number.
bool RgbMatrixFromText(LPCWSTR text, std::vector<float>& matrix);
// "\r\n\t" before every row of 4 values, each value "%.4f "; at most 511 characters.
CComBSTR RgbMatrixToStr(const std::vector<float>& matrix);

// For a frame in GPU memory: reads "gpu.rgb_transform_matrix" from the object's property tree,
// attaches the matrix text to the frame as the side-data string "__rgb_transform_matrix_" and
// returns a copy of it in `out`. Null (nothing attached) for a frame in system memory, a setting
// without a matrix, or a frame that refuses the string.
BSTR FrameRgbMatrixAttach(CComBSTR& out, IUnknown* frame, const XMLNodePtr& props);
// The same for a setting text given by the caller.
BSTR FrameRgbMatrixAttachText(CComBSTR& out, IUnknown* frame, LPCWSTR setting);
// Shows the matrix text as "gpu.rgb_transform_matrix" in a statistics node, or removes that entry
// for an empty text (no matrix applied to the frame).
void RgbMatrixStatSet(const XMLNodePtr& stat, LPCWSTR matrix);
