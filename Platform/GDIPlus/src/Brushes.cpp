// Brushes and pens as cairo patterns: solid colours, linear gradients with their stops, blends and
// gamma, path gradients as mesh patterns of rings between the boundary and the centre, and
// textures tiled, mirrored or clamped under their transform.
#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "gdiplus.h"
#include "PathFlatten.h"

namespace Gdiplus {

namespace {
constexpr double kPi = 3.14159265358979323846;

// Channels run from 0 to 1 with alpha not multiplied in, the form in which cairo takes colours.
struct Rgba {
  double r, g, b, a;
};

Rgba ToRgba(const Color& c) { return {c.GetR() / 255.0, c.GetG() / 255.0, c.GetB() / 255.0, c.GetA() / 255.0}; }

// Mixes two colours; with gamma the colour channels mix in linear light (gamma 2.2).
Rgba Mix(const Rgba& a, const Rgba& b, double t, bool gamma) {
  auto mix = [&](double x, double y) {
    if (!gamma) return x + (y - x) * t;
    // Halfway from 0 to 1 this gives 0.5 to the power 1/2.2, about 0.73, where the plain mix gives
    // 0.5. Alpha is mixed straight in both cases.
    return std::pow(std::pow(x, 2.2) + (std::pow(y, 2.2) - std::pow(x, 2.2)) * t, 1 / 2.2);
  };
  return {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b), a.a + (b.a - a.a) * t};
}

// Places along a gradient with their colours, ascending.
struct Ramp {
  std::vector<double> pos;
  std::vector<Rgba> col;
  bool gamma = false;

  Rgba At(double t) const {
    if (pos.empty()) return {0, 0, 0, 0};
    // Outside the given places the nearest end colour holds, so a ramp with a single place has one
    // colour throughout.
    if (t <= pos.front()) return col.front();
    for (size_t i = 1; i < pos.size(); ++i)
      if (t <= pos[i]) {
        // With places 0, 0.5 and 1, a t of 0.25 lies in the first span and mixes its two colours
        // half and half. The test on span avoids a division by zero.
        const double span = pos[i] - pos[i - 1];
        return Mix(col[i - 1], col[i], span > 0 ? (t - pos[i - 1]) / span : 1, gamma);
      }
    return col.back();
  }
  // Every place where the colour bends, and more between them when gamma curves the mix.
  std::vector<double> Places() const {
    std::vector<double> out;
    for (size_t i = 0; i < pos.size(); ++i) {
      // Cairo mixes linearly between stops, so a gamma curve is followed in eight straight pieces:
      // between 0 and 1 this adds 0.125, 0.25 and so on up to 0.875.
      if (gamma && i > 0)
        for (int k = 1; k < 8; ++k) out.push_back(pos[i - 1] + (pos[i] - pos[i - 1]) * k / 8.0);
      out.push_back(pos[i]);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

// The ramp of a gradient between `from` (place 0) and `to` (place 1): the interpolation colours
// when given, else the blend factors, else a straight mix.
Ramp MakeRamp(const Color& from, const Color& to, const GradientStops& stops) {
  Ramp ramp;
  ramp.gamma = stops.gamma;
  // Interpolation colours win even when blend factors are set as well, and from and to then play
  // no part.
  if (!stops.colors.empty()) {
    for (size_t i = 0; i < stops.colors.size(); ++i) {
      ramp.pos.push_back(std::clamp(double(stops.colorPositions[i]), 0.0, 1.0));
      ramp.col.push_back(ToRgba(stops.colors[i]));
    }
    return ramp;
  }
  const Rgba a = ToRgba(from), b = ToRgba(to);
  if (!stops.factors.empty()) {
    for (size_t i = 0; i < stops.factors.size(); ++i) {
      ramp.pos.push_back(std::clamp(double(stops.factorPositions[i]), 0.0, 1.0));
      // A factor is the share of `to`: without gamma, 0.25 between black and white gives a quarter
      // grey. The gamma goes into these colours here and again between the places in At.
      ramp.col.push_back(Mix(a, b, std::clamp(double(stops.factors[i]), 0.0, 1.0), stops.gamma));
    }
    return ramp;
  }
  ramp.pos = {0.0, 1.0};
  ramp.col = {a, b};
  return ramp;
}

// Arguments are checked before anything is stored, so a refused call leaves the earlier colours in
// place. Colours and positions always get the same length, on which MakeRamp depends.
Status SetColors(GradientStops* stops, const Color* colors, const REAL* positions, INT count) {
  if (!colors || !positions || count < 2) return InvalidParameter;
  stops->colors.assign(colors, colors + count);
  stops->colorPositions.assign(positions, positions + count);
  return Ok;
}

Status SetFactors(GradientStops* stops, const REAL* factors, const REAL* positions, INT count) {
  // One factor is enough here, while colours need two.
  if (!factors || !positions || count < 1) return InvalidParameter;
  stops->factors.assign(factors, factors + count);
  stops->factorPositions.assign(positions, positions + count);
  return Ok;
}

void AddStop(cairo_pattern_t* pattern, double at, const Rgba& c) {
  cairo_pattern_add_color_stop_rgba(pattern, at, c.r, c.g, c.b, c.a);
}

void MeshCorner(cairo_pattern_t* mesh, unsigned corner, const Rgba& c) {
  cairo_mesh_pattern_set_corner_color_rgba(mesh, corner, c.r, c.g, c.b, c.a);
}

}  // namespace

// Returns a new pattern that the caller has to destroy, as the other Pattern methods do.
cairo_pattern_t* SolidBrush::Pattern() const {
  const Rgba c = ToRgba(m_color);
  return cairo_pattern_create_rgba(c.r, c.g, c.b, c.a);
}

LinearGradientBrush::LinearGradientBrush(const RectF& rect, const Color& color1, const Color& color2, REAL angle,
                                         BOOL isAngleScalable)
    : m_color1(color1), m_color2(color2) {
  // The angle is in degrees and, with y pointing down, turns clockwise from the x axis.
  const double a = angle * kPi / 180.0;
  // A scalable angle is taken in a unit square stretched to the rectangle: the lines of equal
  // colour stretch with it and the direction of change stays at right angles to them.
  double nx = std::cos(a), ny = std::sin(a);
  // In a 200 x 100 rectangle, 45 degrees becomes the direction (70.7, 141.4), which is (0.447,
  // 0.894) at length 1.
  if (isAngleScalable) {
    nx *= rect.Height;
    ny *= rect.Width;
  }
  const double len = std::hypot(nx, ny);
  // An empty rectangle with a scalable angle leaves the direction at zero, and both end points
  // fall on the centre.
  if (len > 0) nx /= len, ny /= len;
  // The rectangle's extent along the direction, so that the first and last colours meet its
  // outermost corners. In the example above it is 89.4 + 89.4, about 178.9, which puts the end
  // points at (60, -30) and (140, 130) for a rectangle at the origin.
  const double reach = std::fabs(rect.Width * nx) + std::fabs(rect.Height * ny);
  const double cx = rect.X + rect.Width / 2.0, cy = rect.Y + rect.Height / 2.0;
  m_p1 = PointF(REAL(cx - nx * reach / 2), REAL(cy - ny * reach / 2));
  m_p2 = PointF(REAL(cx + nx * reach / 2), REAL(cy + ny * reach / 2));
}

LinearGradientBrush::LinearGradientBrush(const PointF& p1, const PointF& p2, const Color& color1,
                                         const Color& color2)
    : m_p1(p1), m_p2(p2), m_color1(color1), m_color2(color2) {}

Status LinearGradientBrush::SetInterpolationColors(const Color* colors, const REAL* positions, INT count) {
  return SetColors(&m_stops, colors, positions, count);
}

Status LinearGradientBrush::SetBlend(const REAL* factors, const REAL* positions, INT count) {
  return SetFactors(&m_stops, factors, positions, count);
}

Status LinearGradientBrush::SetGammaCorrection(BOOL useGamma) {
  m_stops.gamma = useGamma != FALSE;
  return Ok;
}

Status LinearGradientBrush::SetWrapMode(WrapMode mode) {
  // The range test relies on the wrap modes being consecutive, from WrapModeTile to WrapModeClamp.
  if (mode < WrapModeTile || mode > WrapModeClamp) return InvalidParameter;
  m_wrap = mode;
  return Ok;
}

cairo_pattern_t* LinearGradientBrush::Pattern() const {
  cairo_pattern_t* pattern = cairo_pattern_create_linear(m_p1.X, m_p1.Y, m_p2.X, m_p2.Y);
  const Ramp ramp = MakeRamp(m_color1, m_color2, m_stops);
  // Each stop takes its colour from the ramp, so gamma is already worked in and cairo needs to
  // know nothing of it.
  for (double at : ramp.Places()) AddStop(pattern, at, ramp.At(at));
  // The colour changes along one direction only, so the three flip modes all come down to
  // reflecting.
  cairo_pattern_set_extend(pattern, m_wrap == WrapModeTile    ? CAIRO_EXTEND_REPEAT
                                    : m_wrap == WrapModeClamp ? CAIRO_EXTEND_PAD
                                                              : CAIRO_EXTEND_REFLECT);
  return pattern;
}

PathGradientBrush::PathGradientBrush(const GraphicsPath* path) { Init(path); }

// Shared by both constructors. On failure the boundary stays empty and m_status makes Pattern
// return an empty mesh.
void PathGradientBrush::Init(const GraphicsPath* path) {
  if (!path || path->GetPointCount() < 2) {
    m_status = InvalidParameter;
    return;
  }
  // Each flattened point remembers where it lies among the path's own points, so that surround
  // colours given per point spread along the curves between them.
  const auto& types = path->Types();
  // given is the index of the next path point; bezierLeft counts down the 16 flattened points
  // expected for each curve. This has to match the number of steps that detail::Flatten emits, or
  // the surround colours drift along the path.
  size_t given = 0;
  int bezierLeft = 0;
  detail::Flatten(*path, [&](const PointF& p, bool) {
    m_boundary.push_back(p);
    if (bezierLeft == 0 && given < types.size() &&
        (types[given] & PathPointTypePathTypeMask) == PathPointTypeBezier) bezierLeft = 16;
    if (bezierLeft > 0) {
      const double base = double(given) - 1;
      // For a start point 0 and a curve with points 1 to 3, the first flattened point lies at
      // 0.1875 and the sixteenth at 3, after which given moves on to 4.
      m_source.push_back(base + 3.0 * (17 - bezierLeft) / 16.0);
      if (--bezierLeft == 0) given += 3;
    } else {
      m_source.push_back(double(given++));
    }
  });
  // One colour per path point, white until SetSurroundColors replaces them.
  m_surround.assign(static_cast<size_t>(path->GetPointCount()), Color(0xFFFFFFFF));
  // Finds the centroid with the shoelace formula. area ends up as twice the signed area, hence the
  // 3 below instead of 6: a unit square gives area 2 and cx 3, so 3 / (3 * 2) = 0.5. The sign
  // cancels out, so either winding gives the same centre.
  double area = 0, cx = 0, cy = 0;
  for (size_t i = 0; i < m_boundary.size(); ++i) {
    const PointF& a = m_boundary[i];
    const PointF& b = m_boundary[(i + 1) % m_boundary.size()];
    const double cross = double(a.X) * b.Y - double(b.X) * a.Y;
    area += cross;
    cx += (a.X + b.X) * cross;
    cy += (a.Y + b.Y) * cross;
  }
  // A boundary without area, such as a straight line, would divide by zero, so the centre is taken
  // from the mean of its points.
  if (std::fabs(area) > 1e-9) {
    m_centerPoint = PointF(REAL(cx / (3 * area)), REAL(cy / (3 * area)));
  } else {
    for (const PointF& p : m_boundary) cx += p.X, cy += p.Y;
    m_centerPoint = PointF(REAL(cx / m_boundary.size()), REAL(cy / m_boundary.size()));
  }
}

namespace {
// Null or too few points give an empty path, which Init then refuses.
GraphicsPath PolygonOf(const PointF* points, INT count) {
  GraphicsPath path;
  if (points && count >= 2) path.AddLines(points, count);
  return path;
}
}  // namespace

PathGradientBrush::PathGradientBrush(const PointF* points, INT count, WrapMode) {
  const GraphicsPath path = PolygonOf(points, count);
  // The path may be a local, because Init keeps copies of the points and no pointer to it.
  Init(&path);
}

Status PathGradientBrush::SetCenterColor(const Color& color) {
  m_center = color;
  return Ok;
}

Status PathGradientBrush::SetSurroundColors(const Color* colors, INT* count) {
  if (!colors || !count || *count < 1 || *count > static_cast<INT>(m_surround.size())) return InvalidParameter;
  // The last colour given serves the remaining points: three colours on five points give 1, 2, 3,
  // 3, 3. More colours than points are refused above.
  for (size_t i = 0; i < m_surround.size(); ++i) m_surround[i] = colors[std::min<size_t>(i, *count - 1)];
  return Ok;
}

Status PathGradientBrush::SetCenterPoint(const PointF& point) {
  m_centerPoint = point;
  return Ok;
}

Status PathGradientBrush::SetInterpolationColors(const Color* colors, const REAL* positions, INT count) {
  return SetColors(&m_stops, colors, positions, count);
}

Status PathGradientBrush::SetBlend(const REAL* factors, const REAL* positions, INT count) {
  return SetFactors(&m_stops, factors, positions, count);
}

Status PathGradientBrush::SetGammaCorrection(BOOL useGamma) {
  m_stops.gamma = useGamma != FALSE;
  return Ok;
}

Status PathGradientBrush::SetWrapMode(WrapMode mode) {
  return mode < WrapModeTile || mode > WrapModeClamp ? InvalidParameter : Ok;
}

cairo_pattern_t* PathGradientBrush::Pattern() const {
  cairo_pattern_t* mesh = cairo_pattern_create_mesh();
  // An empty mesh paints nothing, so a failed brush still gives the caller a pattern to use and
  // destroy.
  if (m_status != Ok || m_boundary.size() < 2) return mesh;
  const size_t n = m_boundary.size();
  // The colour of boundary point i at the share s of the way to the centre.
  // Interpolation colours run from the boundary to the centre; else blend factors (or the place
  // itself) give the centre colour's share over the boundary colour.
  const Ramp interpolation = MakeRamp(Color(), Color(), m_stops);
  // Borrows the ramp to look up blend factors, carried in the r channel. Its gamma stays off so
  // that the factors themselves mix straight.
  Ramp shares;
  for (size_t k = 0; k < m_stops.factors.size(); ++k) {
    shares.pos.push_back(std::clamp(double(m_stops.factorPositions[k]), 0.0, 1.0));
    shares.col.push_back({std::clamp(double(m_stops.factors[k]), 0.0, 1.0), 0, 0, 0});
  }
  auto colour = [&](size_t i, double s) {
    if (!m_stops.colors.empty()) return interpolation.At(s);
    // A boundary point at 1.25 takes three quarters of point 1's colour and one quarter of point
    // 2's. After the last point, hi wraps round to the first.
    const double at = m_source[i];
    const size_t lo = std::min(static_cast<size_t>(std::floor(at)), m_surround.size() - 1);
    const size_t hi = (lo + 1) % m_surround.size();
    const Rgba edge = Mix(ToRgba(m_surround[lo]), ToRgba(m_surround[hi]), at - std::floor(at), false);
    return Mix(edge, ToRgba(m_center), shares.pos.empty() ? s : shares.At(s).r, m_stops.gamma);
  };
  // Rings between the places where the colour bends (eight at least, for curved mixes).
  std::vector<double> rings;
  // A patch blends its corner colours evenly, so each given position needs a ring of its own for
  // the bend to show where it belongs.
  for (int k = 0; k <= 8; ++k) rings.push_back(k / 8.0);
  for (float p : m_stops.colorPositions) rings.push_back(std::clamp(double(p), 0.0, 1.0));
  for (float p : m_stops.factorPositions) rings.push_back(std::clamp(double(p), 0.0, 1.0));
  std::sort(rings.begin(), rings.end());
  // Needs the sorted order. Places closer than 1e-6 are merged, as they would give patches with
  // practically no depth.
  rings.erase(std::unique(rings.begin(), rings.end(), [](double a, double b) { return b - a < 1e-6; }), rings.end());
  const PointF c = m_centerPoint;
  // The share s runs from 0 on the boundary to 1 at the centre: from (0, 0) towards (10, 20), 0.25
  // gives (2.5, 5).
  auto toward = [&](size_t i, double s) {
    const PointF& p = m_boundary[i % n];
    return PointF(REAL(p.X + (c.X - p.X) * s), REAL(p.Y + (c.Y - p.Y) * s));
  };
  for (size_t r = 0; r + 1 < rings.size(); ++r) {
    const double s0 = rings[r], s1 = rings[r + 1];
    for (size_t i = 0; i < n; ++i) {
      // Wraps to the first point, so the boundary is closed even when the path is open. Nine rings
      // around four points make 8 * 4 = 32 patches.
      const size_t j = (i + 1) % n;
      // The outer edge runs from a to b and the inner one back from d to e. Cairo numbers the
      // corners in this drawing order, so the colours below must keep to it. In the last ring d
      // and e meet at the centre and the patch becomes a triangle.
      const PointF a = toward(i, s0), b = toward(j, s0), d = toward(j, s1), e = toward(i, s1);
      cairo_mesh_pattern_begin_patch(mesh);
      cairo_mesh_pattern_move_to(mesh, a.X, a.Y);
      cairo_mesh_pattern_line_to(mesh, b.X, b.Y);
      cairo_mesh_pattern_line_to(mesh, d.X, d.Y);
      cairo_mesh_pattern_line_to(mesh, e.X, e.Y);
      MeshCorner(mesh, 0, colour(i, s0));
      MeshCorner(mesh, 1, colour(j, s0));
      MeshCorner(mesh, 2, colour(j, s1));
      MeshCorner(mesh, 3, colour(i, s1));
      cairo_mesh_pattern_end_patch(mesh);
    }
  }
  return mesh;
}

// Copies the picture into a surface of its own, so the brush doesn't need the image after
// construction.
TextureBrush::TextureBrush(Image* image, WrapMode wrapMode) : m_wrap(wrapMode) {
  INT stride = 0;
  // Cairo's ARGB32 surfaces hold premultiplied alpha, so the straight bits would give wrong
  // colours at translucent pixels.
  const BYTE* bits = image ? image->PremultipliedBits(&stride) : nullptr;
  const int w = image ? static_cast<int>(image->GetWidth()) : 0, h = image ? static_cast<int>(image->GetHeight()) : 0;
  if (!bits || w <= 0 || h <= 0 || wrapMode < WrapModeTile || wrapMode > WrapModeClamp) {
    m_status = InvalidParameter;
    return;
  }
  // A mirrored wrap repeats a tile of the picture beside its mirror image.
  const bool fx = wrapMode == WrapModeTileFlipX || wrapMode == WrapModeTileFlipXY;
  const bool fy = wrapMode == WrapModeTileFlipY || wrapMode == WrapModeTileFlipXY;
  m_tile = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, fx ? 2 * w : w, fy ? 2 * h : h);
  if (cairo_surface_status(m_tile) != CAIRO_STATUS_SUCCESS) {
    m_status = OutOfMemory;
    return;
  }
  BYTE* out = cairo_image_surface_get_data(m_tile);
  const int outStride = cairo_image_surface_get_stride(m_tile);
  for (int y = 0; y < (fy ? 2 * h : h); ++y) {
    // Rows past the height run backwards: with h = 3 the source rows are 0, 1, 2, 2, 1, 0. Columns
    // work the same way. The rows are copied one by one because the surface's stride may differ
    // from the image's.
    const BYTE* row = bits + static_cast<ptrdiff_t>(y < h ? y : 2 * h - 1 - y) * stride;
    BYTE* to = out + static_cast<ptrdiff_t>(y) * outStride;
    for (int x = 0; x < (fx ? 2 * w : w); ++x)
      std::copy_n(row + 4 * (x < w ? x : 2 * w - 1 - x), 4, to + 4 * x);
  }
  // Cairo must be told that the pixels were written without its drawing calls.
  cairo_surface_mark_dirty(m_tile);
}

TextureBrush::~TextureBrush() {
  if (m_tile) cairo_surface_destroy(m_tile);
}

Status TextureBrush::ScaleTransform(REAL sx, REAL sy, MatrixOrder order) { return m_transform.Scale(sx, sy, order); }
Status TextureBrush::RotateTransform(REAL angle, MatrixOrder order) { return m_transform.Rotate(angle, order); }
Status TextureBrush::TranslateTransform(REAL dx, REAL dy, MatrixOrder order) {
  return m_transform.Translate(dx, dy, order);
}

Status TextureBrush::SetTransform(const Matrix* matrix) {
  if (!matrix) return InvalidParameter;
  m_transform = *matrix;
  return Ok;
}

Status TextureBrush::GetTransform(Matrix* matrix) const {
  if (!matrix) return InvalidParameter;
  *matrix = m_transform;
  return Ok;
}

cairo_pattern_t* TextureBrush::Pattern() const {
  if (!m_tile) return cairo_pattern_create_rgba(0, 0, 0, 0);
  // The pattern holds its own reference to the surface, so it stays valid after the brush is gone.
  cairo_pattern_t* pattern = cairo_pattern_create_for_surface(m_tile);
  // Cairo's pattern matrix leads from the drawing back to the picture, the reverse of the brush's
  // transform: a texture scaled by 2 needs 0.5 here. If the transform can't be inverted, the
  // pattern keeps cairo's identity matrix.
  Matrix inverse = m_transform;
  REAL m[6];
  if (inverse.Invert() == Ok && inverse.GetElements(m) == Ok) {
    cairo_matrix_t cm;
    cairo_matrix_init(&cm, m[0], m[1], m[2], m[3], m[4], m[5]);
    cairo_pattern_set_matrix(pattern, &cm);
  }
  // The mirror images are already part of the tile, so plain repeating serves the flip modes too.
  // Clamped, the area outside the picture stays transparent.
  cairo_pattern_set_extend(pattern, m_wrap == WrapModeClamp ? CAIRO_EXTEND_NONE : CAIRO_EXTEND_REPEAT);
  cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
  return pattern;
}

// The temporary brush lives until the delegated constructor returns, which is long enough, since
// that one keeps only the pattern.
Pen::Pen(const Color& color, REAL width) : Pen(&static_cast<const Brush&>(SolidBrush(color)), width) {}

Pen::Pen(const Brush* brush, REAL width) : m_width(width) {
  if (!brush) {
    m_status = InvalidParameter;
    return;
  }
  // Taken once and owned by the pen, so later changes to the brush don't reach it.
  m_pattern = brush->Pattern();
}

Pen::~Pen() {
  if (m_pattern) cairo_pattern_destroy(m_pattern);
}

cairo_pattern_t* Pen::Pattern() const {
  // The extra reference lets the caller destroy the result just like a pattern from a brush,
  // without taking the pen's own away.
  return m_pattern ? cairo_pattern_reference(m_pattern) : cairo_pattern_create_rgba(0, 0, 0, 0);
}

Status Pen::SetWidth(REAL width) {
  m_width = width;
  return Ok;
}

Status Pen::SetMiterLimit(REAL limit) {
  // Limits below 1 are raised to 1.
  m_miter = std::max(1.0f, limit);
  return Ok;
}

Status Pen::SetLineJoin(LineJoin join) {
  m_join = join;
  return Ok;
}

Status Pen::SetAlignment(PenAlignment alignment) {
  m_alignment = alignment;
  return Ok;
}

Status Pen::ScaleTransform(REAL sx, REAL sy, MatrixOrder order) { return m_transform.Scale(sx, sy, order); }

Status Pen::SetTransform(const Matrix* matrix) {
  if (!matrix) return InvalidParameter;
  m_transform = *matrix;
  return Ok;
}

Status Pen::GetTransform(Matrix* matrix) const {
  if (!matrix) return InvalidParameter;
  *matrix = m_transform;
  return Ok;
}

}  // namespace Gdiplus
