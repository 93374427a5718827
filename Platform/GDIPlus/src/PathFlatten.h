// Inside GDI+: a path walked as straight segments, and the cairo side shared by the drawing code.
#pragma once
#include <functional>

#include "gdiplus.h"

typedef struct _cairo cairo_t;

namespace Gdiplus::detail {

// Visits the path's points with every Bézier cut into short lines; `start` marks a figure's first
// point.
void Flatten(const GraphicsPath& path, const std::function<void(const PointF&, bool start)>& visit);

// Replaces cairo's current path with the path's figures and sets its fill rule.
void SetCairoPath(cairo_t* cr, const GraphicsPath& path);

}  // namespace Gdiplus::detail
