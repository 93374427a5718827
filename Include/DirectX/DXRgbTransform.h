// The colour matrix that a receiver applies to the GPU frames it plays.
#pragma once
#include "XML/XMLNode.h"
#include "atlbase.h"

// For a frame in GPU memory: the matrix of "gpu.rgb_transform_matrix" in `props`, or, when that is
// empty, of the same key in `device`'s properties, attached to the frame as
// "__rgb_transform_matrix_"; returns its text in `out`. Null (nothing attached) for a frame in
// system memory or when no matrix applies.
BSTR ApplyRgbTransformMatrix(CComBSTR& out, IUnknown* frame, const XMLNodePtr& props, IUnknown* device);
