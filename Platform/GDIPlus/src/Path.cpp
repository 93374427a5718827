// Matrices, paths and regions: the geometry GDI+ keeps before anything is drawn. Arcs become
// Béziers of at most a quarter turn each, cardinal splines Béziers through their points.
#include <algorithm>
#include <cmath>
#include <limits>

#include "gdiplus.h"
#include "PathFlatten.h"

namespace Gdiplus {

namespace {
constexpr double kPi = 3.14159265358979323846;

// The product a then b (a point goes through a first).
Matrix Product(const REAL* a, const REAL* b) {
  return Matrix(a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3], a[2] * b[0] + a[3] * b[2],
                a[2] * b[1] + a[3] * b[3], a[4] * b[0] + a[5] * b[2] + b[4], a[4] * b[1] + a[5] * b[3] + b[5]);
}
}  // namespace

Status Matrix::GetElements(REAL* m) const {
  if (!m) return InvalidParameter;
  std::copy(m_m, m_m + 6, m);
  return Ok;
}

Status Matrix::SetElements(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy) {
  *this = Matrix(m11, m12, m21, m22, dx, dy);
  return Ok;
}

Status Matrix::Multiply(const Matrix* other, MatrixOrder order) {
  if (!other) return InvalidParameter;
  *this = order == MatrixOrderPrepend ? Product(other->m_m, m_m) : Product(m_m, other->m_m);
  return Ok;
}

Status Matrix::Translate(REAL dx, REAL dy, MatrixOrder order) {
  const Matrix t(1, 0, 0, 1, dx, dy);
  return Multiply(&t, order);
}

Status Matrix::Scale(REAL sx, REAL sy, MatrixOrder order) {
  const Matrix t(sx, 0, 0, sy, 0, 0);
  return Multiply(&t, order);
}

Status Matrix::Rotate(REAL angle, MatrixOrder order) {
  const double r = angle * kPi / 180.0;
  const REAL c = static_cast<REAL>(std::cos(r)), s = static_cast<REAL>(std::sin(r));
  const Matrix t(c, s, -s, c, 0, 0);
  return Multiply(&t, order);
}

Status Matrix::RotateAt(REAL angle, const PointF& center, MatrixOrder order) {
  Matrix t(1, 0, 0, 1, -center.X, -center.Y);
  t.Rotate(angle, MatrixOrderAppend);
  t.Translate(center.X, center.Y, MatrixOrderAppend);
  return Multiply(&t, order);
}

Status Matrix::Invert() {
  const double det = double(m_m[0]) * m_m[3] - double(m_m[1]) * m_m[2];
  if (std::fabs(det) < 1e-12) return InvalidParameter;
  const double a = m_m[3] / det, b = -m_m[1] / det, c = -m_m[2] / det, d = m_m[0] / det;
  const double dx = -(m_m[4] * a + m_m[5] * c), dy = -(m_m[4] * b + m_m[5] * d);
  *this = Matrix(REAL(a), REAL(b), REAL(c), REAL(d), REAL(dx), REAL(dy));
  return Ok;
}

BOOL Matrix::IsIdentity() const {
  return m_m[0] == 1 && m_m[1] == 0 && m_m[2] == 0 && m_m[3] == 1 && m_m[4] == 0 && m_m[5] == 0;
}

PointF Matrix::Apply(const PointF& p) const {
  return PointF(p.X * m_m[0] + p.Y * m_m[2] + m_m[4], p.X * m_m[1] + p.Y * m_m[3] + m_m[5]);
}

Status Matrix::TransformPoints(PointF* points, INT count) const {
  if (!points || count < 0) return InvalidParameter;
  for (INT i = 0; i < count; ++i) points[i] = Apply(points[i]);
  return Ok;
}

GraphicsPath::GraphicsPath(const PointF* points, const BYTE* types, INT count, FillMode fillMode) : m_fill(fillMode) {
  if (count < 0 || (count && (!points || !types))) {
    m_status = InvalidParameter;
    return;
  }
  m_points.assign(points, points + count);
  m_types.assign(types, types + count);
  m_newFigure = count == 0 || (m_types.back() & PathPointTypeCloseSubpath);
}

Status GraphicsPath::SetFillMode(FillMode mode) {
  if (mode != FillModeAlternate && mode != FillModeWinding) return InvalidParameter;
  m_fill = mode;
  return Ok;
}

Status GraphicsPath::Reset() {
  m_points.clear();
  m_types.clear();
  m_newFigure = true;
  return Ok;
}

Status GraphicsPath::StartFigure() {
  m_newFigure = true;
  return Ok;
}

Status GraphicsPath::CloseFigure() {
  if (!m_types.empty()) m_types.back() |= PathPointTypeCloseSubpath;
  m_newFigure = true;
  return Ok;
}

Status GraphicsPath::CloseAllFigures() {
  for (size_t i = 0; i < m_types.size(); ++i)
    if (i + 1 == m_types.size() || (m_types[i + 1] & PathPointTypePathTypeMask) == PathPointTypeStart)
      m_types[i] |= PathPointTypeCloseSubpath;
  m_newFigure = true;
  return Ok;
}

void GraphicsPath::LineTo(const PointF& p) {
  m_points.push_back(p);
  m_types.push_back(m_newFigure ? PathPointTypeStart : PathPointTypeLine);
  m_newFigure = false;
}

void GraphicsPath::BezierTo(const PointF& c1, const PointF& c2, const PointF& end) {
  for (const PointF& p : {c1, c2, end}) {
    m_points.push_back(p);
    m_types.push_back(PathPointTypeBezier);
  }
}

Status GraphicsPath::AddLine(REAL x1, REAL y1, REAL x2, REAL y2) {
  const PointF points[2] = {{x1, y1}, {x2, y2}};
  return AddLines(points, 2);
}

Status GraphicsPath::AddLines(const PointF* points, INT count) {
  if (!points || count < 1) return InvalidParameter;
  for (INT i = 0; i < count; ++i) LineTo(points[i]);
  return Ok;
}

Status GraphicsPath::AddBezier(const PointF& p1, const PointF& p2, const PointF& p3, const PointF& p4) {
  const PointF points[4] = {p1, p2, p3, p4};
  return AddBeziers(points, 4);
}

Status GraphicsPath::AddBeziers(const PointF* points, INT count) {
  if (!points || count < 4 || (count - 1) % 3) return InvalidParameter;
  LineTo(points[0]);
  for (INT i = 1; i + 2 < count; i += 3) BezierTo(points[i], points[i + 1], points[i + 2]);
  return Ok;
}

Status GraphicsPath::AddArc(const RectF& rect, REAL startAngle, REAL sweepAngle) {
  if (rect.Width <= 0 || rect.Height <= 0) return InvalidParameter;
  const double rx = rect.Width / 2.0, ry = rect.Height / 2.0;
  const double cx = rect.X + rx, cy = rect.Y + ry;
  const double sweep = std::clamp(double(sweepAngle), -360.0, 360.0);
  const int parts = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / 90.0 - 1e-9)));
  // Angles are taken on the ellipse as GDI+ does: the ray at that angle meets the ellipse.
  auto param = [&](double degrees) {
    const double a = degrees * kPi / 180.0;
    return std::atan2(std::sin(a) / ry, std::cos(a) / rx);
  };
  double t = param(startAngle);
  const double t0 = t;
  const double tEnd = sweep == 360.0 || sweep == -360.0 ? t0 + sweep * kPi / 180.0 : [&] {
    double e = param(startAngle + sweep);
    // Keep the sweep's direction and size (the parameter differs from the angle on an ellipse).
    while (sweep > 0 && e < t0) e += 2 * kPi;
    while (sweep < 0 && e > t0) e -= 2 * kPi;
    return e;
  }();
  const double dt = (tEnd - t0) / parts;
  auto at = [&](double u) { return PointF(REAL(cx + rx * std::cos(u)), REAL(cy + ry * std::sin(u))); };
  LineTo(at(t));
  const double k = 4.0 / 3.0 * std::tan(dt / 4.0);
  for (int i = 0; i < parts; ++i, t += dt) {
    const double u = t + dt;
    const PointF c1(REAL(cx + rx * (std::cos(t) - k * std::sin(t))), REAL(cy + ry * (std::sin(t) + k * std::cos(t))));
    const PointF c2(REAL(cx + rx * (std::cos(u) + k * std::sin(u))), REAL(cy + ry * (std::sin(u) - k * std::cos(u))));
    BezierTo(c1, c2, at(u));
  }
  return Ok;
}

Status GraphicsPath::AddEllipse(const RectF& rect) {
  if (rect.Width <= 0 || rect.Height <= 0) return InvalidParameter;
  StartFigure();
  AddArc(rect, 0, 360);
  return CloseFigure();
}

Status GraphicsPath::AddRectangle(const RectF& rect) {
  const PointF points[4] = {{rect.X, rect.Y},
                            {rect.X + rect.Width, rect.Y},
                            {rect.X + rect.Width, rect.Y + rect.Height},
                            {rect.X, rect.Y + rect.Height}};
  return AddPolygon(points, 4);
}

Status GraphicsPath::AddPolygon(const PointF* points, INT count) {
  if (!points || count < 3) return InvalidParameter;
  StartFigure();
  AddLines(points, count);
  return CloseFigure();
}

void GraphicsPath::AddCardinal(const PointF* p, INT count, REAL tension, bool closed) {
  // Each segment P[i] -> P[i+1] is a Bézier whose controls follow the neighbours' chord.
  const double t = tension / 3.0;
  auto point = [&](INT i) -> const PointF& {
    if (closed) return p[((i % count) + count) % count];
    return p[std::clamp(i, INT(0), count - 1)];
  };
  LineTo(p[0]);
  const INT segments = closed ? count : count - 1;
  for (INT i = 0; i < segments; ++i) {
    const PointF& a = point(i - 1);
    const PointF& b = point(i);
    const PointF& c = point(i + 1);
    const PointF& d = point(i + 2);
    const PointF c1(REAL(b.X + t * (c.X - a.X)), REAL(b.Y + t * (c.Y - a.Y)));
    const PointF c2(REAL(c.X - t * (d.X - b.X)), REAL(c.Y - t * (d.Y - b.Y)));
    BezierTo(c1, c2, c);
  }
}

Status GraphicsPath::AddCurve(const PointF* points, INT count, REAL tension) {
  if (!points || count < 2 || tension < 0) return InvalidParameter;
  AddCardinal(points, count, tension, false);
  return Ok;
}

Status GraphicsPath::AddClosedCurve(const PointF* points, INT count, REAL tension) {
  if (!points || count < 3 || tension < 0) return InvalidParameter;
  StartFigure();
  AddCardinal(points, count, tension, true);
  return CloseFigure();
}

Status GraphicsPath::AddPath(const GraphicsPath* other, BOOL connect) {
  if (!other) return InvalidParameter;
  if (other == this) {
    const GraphicsPath copy(*this);
    return AddPath(&copy, connect);
  }
  const bool join = connect && !m_newFigure;
  for (size_t i = 0; i < other->m_points.size(); ++i) {
    BYTE type = other->m_types[i];
    if (i == 0 && join && (type & PathPointTypePathTypeMask) == PathPointTypeStart)
      type = static_cast<BYTE>((type & ~PathPointTypePathTypeMask) | PathPointTypeLine);
    m_points.push_back(other->m_points[i]);
    m_types.push_back(type);
  }
  if (!other->m_points.empty()) m_newFigure = other->m_newFigure;
  return Ok;
}

Status GraphicsPath::Transform(const Matrix* matrix) {
  if (!matrix) return Ok;
  matrix->TransformPoints(m_points.data(), static_cast<INT>(m_points.size()));
  return Ok;
}

Status GraphicsPath::GetBounds(RectF* bounds, const Matrix* matrix, const Pen* pen) const {
  if (!bounds) return InvalidParameter;
  GraphicsPath moved(*this);
  moved.Transform(matrix);
  double x0 = std::numeric_limits<double>::max(), y0 = x0, x1 = -x0, y1 = -x0;
  detail::Flatten(moved, [&](const PointF& p, bool) {
    x0 = std::min(x0, double(p.X));
    y0 = std::min(y0, double(p.Y));
    x1 = std::max(x1, double(p.X));
    y1 = std::max(y1, double(p.Y));
  });
  if (x0 > x1) {
    *bounds = RectF();
    return Ok;
  }
  const double grow = pen ? pen->GetWidth() / 2.0 : 0.0;
  *bounds = RectF(REAL(x0 - grow), REAL(y0 - grow), REAL(x1 - x0 + 2 * grow), REAL(y1 - y0 + 2 * grow));
  return Ok;
}

Status GraphicsPath::GetPathPoints(PointF* points, INT count) const {
  if (!points || count < GetPointCount()) return InvalidParameter;
  std::copy(m_points.begin(), m_points.end(), points);
  return Ok;
}

Status GraphicsPath::GetPathTypes(BYTE* types, INT count) const {
  if (!types || count < GetPointCount()) return InvalidParameter;
  std::copy(m_types.begin(), m_types.end(), types);
  return Ok;
}

Status GraphicsPath::GetLastPoint(PointF* point) const {
  if (!point || m_points.empty()) return InvalidParameter;
  *point = m_points.back();
  return Ok;
}

Region::Region(const RectF& rect) {
  auto path = std::make_shared<GraphicsPath>();
  path->AddRectangle(rect);
  m_path = std::move(path);
}

Region::Region(const GraphicsPath* path) {
  if (path) m_path = std::make_shared<const GraphicsPath>(*path);
}

Status Region::MakeInfinite() {
  m_path.reset();
  return Ok;
}

namespace detail {

void Flatten(const GraphicsPath& path, const std::function<void(const PointF&, bool start)>& visit) {
  const auto& pts = path.Points();
  const auto& types = path.Types();
  PointF last;
  for (size_t i = 0; i < pts.size(); ++i) {
    const BYTE kind = types[i] & PathPointTypePathTypeMask;
    if (kind == PathPointTypeBezier && i + 2 < pts.size()) {
      const PointF &a = last, &b = pts[i], &c = pts[i + 1], &d = pts[i + 2];
      constexpr int kSteps = 16;
      for (int s = 1; s <= kSteps; ++s) {
        const double t = double(s) / kSteps, u = 1 - t;
        visit(PointF(REAL(u * u * u * a.X + 3 * u * u * t * b.X + 3 * u * t * t * c.X + t * t * t * d.X),
                     REAL(u * u * u * a.Y + 3 * u * u * t * b.Y + 3 * u * t * t * c.Y + t * t * t * d.Y)),
              false);
      }
      last = d;
      i += 2;
      continue;
    }
    visit(pts[i], kind == PathPointTypeStart);
    last = pts[i];
  }
}

}  // namespace detail

}  // namespace Gdiplus
